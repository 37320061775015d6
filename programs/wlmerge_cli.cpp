// SPDX-License-Identifier: MIT
// wlmerge: merges packed word lists in bytewise order into one packed list
// of distinct words: their union, intersection or difference.
//
//   wlmerge [options] <list name>... <outfile name>

#include "block_writer.h"
#include "command_line.h"
#include "descriptors.h"
#include "mapped_input.h"
#include "merge_parts.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "signals.h"

#include <wlpack/wlpack.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each list is read a piece at a time into a buffer of its own, which the
// merger reads in place; a stored list longer than that is mapped instead,
// and handed over a larger stretch of the map at a time, without a copy.
// The output is written a block at a time, on a thread of its own where one
// can be had, while the next is merged.
constexpr std::size_t piece_size = 1 << 17;
std::uint8_t merged[block_writer::block_size];

// The next piece of list into piece; false, said, where it can't be read.
bool next_piece(const merge_settings& settings, std::size_t list, mapped_input& map, std::uint8_t* buffer,
                std::span<const std::uint8_t>& piece)
{
    if (map.mapped()) {
        // The merger is done with the stretch given before.
        piece = map.take_next(mapped_piece);
        if (!piece.empty())
            return true;
    }
    ssize_t got = read_block(settings.list_fds[list].fd, buffer, piece_size);
    if (got < 0) {
        say_cannot_read(settings.lists[list]);
        return false;
    }
    piece = {buffer, static_cast<std::size_t>(got)};
    return true;
}

// The mapped list that was cut short while it was read, said; false where
// none was.
bool said_cut_short(const merge_settings& settings, const mapped_input* maps)
{
    if (!mapped_file_cut_short())
        return false;
    std::size_t cut = 0;
    while (cut + 1 < settings.list_count && !maps[cut].shrank())
        ++cut;
    say_cut_short(settings.lists[cut]);
    return true;
}

// Why a merge ends early: a list that could not be read, or one that is
// not a sorted packed list.
void say_list_fault(const merge_settings& settings, const wl::merger& merge)
{
    const char* name = settings.lists[merge.err_list()];
    wl::error err = merge.err();
    if (err.kind == wl::errc::out_of_order)
        say_not_sorted(name, err.offset);
    else
        say_not_packed(name, err.offset);
}

// What the merge read from each list and wrote, for the -v report.
parts_tally tally_of(const wl::merger& merge, std::size_t lists, std::uint64_t bytes_in, std::uint64_t bytes_out)
{
    parts_tally tally;
    tally.lists.reset(new (std::nothrow) list_counts[lists]);
    for (std::size_t i = 0; tally.lists && i < lists; ++i)
        tally.lists[i] = {merge.words_read(i), merge.truncated(i)};
    tally.words_written = merge.words_written();
    tally.bytes_in = bytes_in;
    tally.bytes_out = bytes_out;
    return tally;
}

// The bytes of the lists where every one is a stored file, for the
// progress; else 0.
std::uint64_t lists_size(const merge_settings& settings)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < settings.list_count; ++i) {
        struct stat st {};
        if (fstat(settings.list_fds[i].fd, &st) != 0 || !S_ISREG(st.st_mode))
            return 0;
        total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

// Merges the lists on this thread, their pieces read or taken from their
// maps, the output written behind; true with the tally, false when said
// why not.
bool merge_on_one_thread(const merge_settings& settings, mapped_input* maps, output_file& out, progress& shown,
                         parts_tally& tally)
{
    std::unique_ptr<std::uint8_t[]> pieces(new (std::nothrow) std::uint8_t[settings.list_count * piece_size]);
    if (!pieces) {
        say_out_of_memory();
        return false;
    }
    wl::merger merge(settings.list_count, settings.how);
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    block_writer merged_blocks(out.fd, merged);
    for (;;) {
        wl::merge_result step = merge.merge(merged_blocks.free_block());
        if (step.size > 0 && !merged_blocks.write(step.size)) {
            say_new_content_not_written(out, settings.output);
            return false;
        }
        bytes_out += step.size;
        if (step.state == wl::merge_state::out_full)
            continue;
        if (step.state != wl::merge_state::needs_input)
            break;
        std::size_t list = merge.wanted();
        std::span<const std::uint8_t> piece;
        if (!next_piece(settings, list, maps[list], pieces.get() + list * piece_size, piece))
            return false;
        bytes_in += piece.size();
        update_progress(shown, bytes_in);
        merge.give(list, piece);
    }
    end_progress(shown);
    if (said_cut_short(settings, maps))
        return false;
    // A write that failed while the merge went on came before any fault
    // the merge found after it.
    if (!merged_blocks.finish()) {
        say_new_content_not_written(out, settings.output);
        return false;
    }
    if (merge.err()) {
        say_list_fault(settings, merge);
        return false;
    }
    tally = tally_of(merge, settings.list_count, bytes_in, bytes_out);
    return true;
}

// Merges stored lists that split on two threads, into an output of the
// run's own: merged, true with the tally; else, false, the output is as it
// was, to be merged on one thread, unless failed is set (said).
bool merged_in_parts(const merge_settings& settings, const mapped_input* maps, output_file& out, progress& shown,
                     parts_tally& tally, bool& failed)
{
    failed = false;
    bool own_output =
        out.kind == output_kind::new_file || out.kind == output_kind::replace || out.kind == output_kind::in_place;
    if (settings.threads < 2 || !own_output)
        return false;
    std::vector<std::span<const std::uint8_t>> lists;
    for (std::size_t i = 0; i < settings.list_count; ++i) {
        if (!maps[i].mapped())
            return false;
        lists.push_back(maps[i].bytes());
    }
    switch (merge_in_parts(lists, settings.how, out.fd, shown, tally)) {
    case parts_outcome::merged:
        end_progress(shown);
        return true;
    case parts_outcome::write_failed:
        say_new_content_not_written(out, settings.output);
        failed = true;
        return false;
    case parts_outcome::again:
        if (ftruncate(out.fd, 0) != 0 || lseek(out.fd, 0, SEEK_SET) != 0) {
            say_new_content_not_written(out, settings.output);
            failed = true;
        }
        return false;
    case parts_outcome::not_split:
        return false;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    merge_settings settings;
    output_file out;
    int status = 0;
    if (!start_merge(argc, argv, settings, out, status))
        return status;

    std::unique_ptr<mapped_input[]> maps(new (std::nothrow) mapped_input[settings.list_count]);
    if (!maps) {
        say_out_of_memory();
        return 1;
    }
    for (std::size_t list = 0; list < settings.list_count; ++list)
        maps[list].map(settings.list_fds[list].fd, piece_size);
    progress shown;
    start_progress(shown, settings.quiet, lists_size(settings));
    parts_tally tally;
    bool failed = false;
    if (!merged_in_parts(settings, maps.get(), out, shown, tally, failed) &&
        (failed || !merge_on_one_thread(settings, maps.get(), out, shown, tally)))
        return 1;
    if (!finish_output(out, settings.output))
        return 1;
    if (settings.verbose && tally.lists)
        report_merging(settings.lists, tally.lists.get(), settings.list_count, tally.words_written, tally.bytes_in,
                       tally.bytes_out);
    return 0;
}
