// SPDX-License-Identifier: MIT
// wlmerge: merges packed word lists in bytewise order into one packed list
// of distinct words: their union, intersection or difference.
//
//   wlmerge [options] <list name>... <outfile name>

#include "command_line.h"
#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "progress.h"

#include <wlpack/wlpack.h>

#include <memory>
#include <sys/stat.h>

namespace {

// Each list is read a piece at a time into a buffer of its own, which the
// merger reads in place; the output is written a block at a time.
constexpr std::size_t piece_size = 1 << 17;
std::uint8_t merged[1 << 18];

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

// The -v report: what was read from each list, and written.
void report(const merge_settings& settings, const wl::merger& merge, std::uint64_t bytes_in, std::uint64_t bytes_out)
{
    std::unique_ptr<list_counts[]> lists(new (std::nothrow) list_counts[settings.list_count]);
    if (!lists)
        return;
    for (std::size_t i = 0; i < settings.list_count; ++i)
        lists[i] = {merge.words_read(i), merge.truncated(i)};
    report_merging(settings.lists, lists.get(), settings.list_count, merge.words_written(), bytes_in, bytes_out);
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

} // namespace

int main(int argc, char** argv)
{
    merge_settings settings;
    output_file out;
    int status = 0;
    if (!start_merge(argc, argv, settings, out, status))
        return status;

    std::unique_ptr<std::uint8_t[]> pieces(new (std::nothrow) std::uint8_t[settings.list_count * piece_size]);
    if (!pieces) {
        say_out_of_memory();
        return 1;
    }
    wl::merger merge(settings.list_count, settings.how);
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    progress shown;
    start_progress(shown, settings.quiet, lists_size(settings));
    for (;;) {
        wl::merge_result step = merge.merge(merged);
        if (step.size > 0 && !write_block(out.fd, merged, step.size)) {
            say_new_content_not_written(out, settings.output);
            return 1;
        }
        bytes_out += step.size;
        if (step.state == wl::merge_state::out_full)
            continue;
        if (step.state != wl::merge_state::needs_input)
            break;
        std::size_t list = merge.wanted();
        std::uint8_t* piece = pieces.get() + list * piece_size;
        ssize_t got = read_block(settings.list_fds[list].fd, piece, piece_size);
        if (got < 0) {
            say_cannot_read(settings.lists[list]);
            return 1;
        }
        bytes_in += static_cast<std::uint64_t>(got);
        update_progress(shown, bytes_in);
        merge.give(list, {piece, static_cast<std::size_t>(got)});
    }
    end_progress(shown);
    if (merge.err()) {
        say_list_fault(settings, merge);
        return 1;
    }
    if (!finish_output(out, settings.output))
        return 1;
    if (settings.verbose)
        report(settings, merge, bytes_in, bytes_out);
    return 0;
}
