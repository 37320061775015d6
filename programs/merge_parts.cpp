// SPDX-License-Identifier: MIT
#include "merge_parts.h"

#include "descriptors.h"
#include "output.h"
#include "signals.h"
#include "temp_file.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The merge's output is written a block at a time.
constexpr std::size_t block_size = std::size_t{1} << 18;

// The bytes below which a split is not worth a thread and a file.
constexpr std::uint64_t least_split_bytes = std::uint64_t{2} << 20;

// Where the lists split at a first byte that halves the largest near its
// middle, each list searched from where that split lies in its bytes; the
// bytes below. 0 where there is no such byte, or a list does not split.
std::uint64_t split_near_half(std::span<const std::span<const std::uint8_t>> lists, std::vector<std::size_t>& at)
{
    std::size_t largest = 0;
    for (std::size_t i = 1; i < lists.size(); ++i) {
        if (lists[i].size() > lists[largest].size())
            largest = i;
    }
    std::span<const std::uint8_t> guide = lists[largest];
    std::uint8_t first = wl::first_byte_after(guide, guide.size() / 2);
    wl::sorted_split guide_split = wl::split_sorted(guide, first, guide.size() / 2);
    if (first == 0 || !guide_split.found)
        return 0;
    double share = static_cast<double>(guide_split.at) / static_cast<double>(guide.size());
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto near = static_cast<std::size_t>(share * static_cast<double>(lists[i].size()));
        wl::sorted_split split = wl::split_sorted(lists[i], first, near);
        if (!split.found)
            return 0;
        at[i] = split.at;
        below += split.at;
    }
    return below;
}

// One part of the merge: each list's part, read from its map in order.
struct merge_part {
    wl::merger merge;
    std::atomic<std::uint64_t>* all_read = nullptr; // by both parts, for the progress
    progress* shown = nullptr;                      // where this thread shows it
    // The bytes written so far, with done_bit once the part is done, where
    // another thread copies them as they come.
    std::atomic<std::uint64_t>* published = nullptr;
    std::vector<map_reader> readers;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::unique_ptr<std::uint8_t[]> block{new (std::nothrow) std::uint8_t[block_size]};

    merge_part(std::size_t lists, wl::merge_how how) : merge(lists, how), readers(lists) {}
};

// Merges part into fd. A fault in writing is write_failed (errno set).
parts_outcome merge_part_into(merge_part& part, int fd)
{
    for (;;) {
        wl::merge_result step = part.merge.merge({part.block.get(), block_size});
        if (step.size > 0 && !write_block(fd, part.block.get(), step.size))
            return parts_outcome::write_failed;
        part.bytes_out += step.size;
        if (part.published && step.size > 0) {
            part.published->store(part.bytes_out, std::memory_order_release);
            part.published->notify_one();
        }
        if (step.state == wl::merge_state::out_full)
            continue;
        if (step.state != wl::merge_state::needs_input)
            break;
        std::size_t list = part.merge.wanted();
        // The merge is done with the stretch given before.
        std::span<const std::uint8_t> piece = take_next(part.readers[list], mapped_piece);
        part.bytes_in += piece.size();
        std::uint64_t read = part.all_read->fetch_add(piece.size(), std::memory_order_relaxed) + piece.size();
        if (part.shown)
            update_progress(*part.shown, read);
        part.merge.give(list, piece);
    }
    return part.merge.err() || mapped_file_cut_short() ? parts_outcome::again : parts_outcome::merged;
}

constexpr std::uint64_t done_bit = std::uint64_t{1} << 63;

// Copies the output of the part that another thread writes to from_fd
// (published) to to_fd's position as it comes, until that part is done.
// False where a copy failed (errno set).
bool copy_as_published(std::atomic<std::uint64_t>& published, int from_fd, int to_fd)
{
    for (std::uint64_t copied = 0;;) {
        std::uint64_t seen = published.load(std::memory_order_acquire);
        std::uint64_t written = seen & ~done_bit;
        if (written > copied) {
            if (!copy_bytes(from_fd, static_cast<off_t>(copied), to_fd, nullptr, static_cast<off_t>(written - copied)))
                return false;
            copied = written;
        } else if ((seen & done_bit) != 0) {
            return true;
        } else {
            published.wait(seen, std::memory_order_acquire);
        }
    }
}

void add_up(const merge_part& below, const merge_part& above, parts_tally& tally)
{
    std::size_t lists = below.readers.size();
    tally.lists.reset(new (std::nothrow) list_counts[lists]);
    for (std::size_t i = 0; tally.lists && i < lists; ++i)
        tally.lists[i] = {below.merge.words_read(i) + above.merge.words_read(i),
                          below.merge.truncated(i) + above.merge.truncated(i)};
    tally.words_written = below.merge.words_written() + above.merge.words_written();
    tally.bytes_in = below.bytes_in + above.bytes_in;
    tally.bytes_out = below.bytes_out + above.bytes_out;
}

} // namespace

parts_outcome merge_in_parts(std::span<const std::span<const std::uint8_t>> lists, wl::merge_how how, int output_fd,
                             progress& shown, parts_tally& tally)
{
    std::uint64_t total = 0;
    for (std::span<const std::uint8_t> list : lists)
        total += list.size();
    std::vector<std::size_t> at(lists.size());
    if (total < least_split_bytes)
        return parts_outcome::not_split;
    std::uint64_t below_bytes = split_near_half(lists, at);
    // The search read the pages near the splits: given back, so that only
    // the parts' readers hold pages.
    for (std::span<const std::uint8_t> list : lists) {
        map_reader searched{list};
        drop_to(searched, list.data() + list.size());
    }
    if (below_bytes < total / 8 || total - below_bytes < total / 8)
        return parts_outcome::not_split;
    std::unique_ptr<merge_part> below, above;
    try {
        below = std::make_unique<merge_part>(lists.size(), how);
        above = std::make_unique<merge_part>(lists.size(), how);
    } catch (const std::bad_alloc&) {
        return parts_outcome::not_split;
    }
    if (!below->block || !above->block)
        return parts_outcome::not_split;
    std::atomic<std::uint64_t> all_read = 0;
    for (merge_part* part : {below.get(), above.get()})
        part->all_read = &all_read;
    below->shown = &shown;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        below->readers[i].bytes = lists[i].first(at[i]);
        above->readers[i].bytes = lists[i].subspan(at[i]);
    }
    owned_fd folder;
    char folder_path[PATH_MAX];
    temp_file above_file(temp_kind::sort_runs);
    if (create_in_temp_folder(above_file, folder, folder_path) != output_fault::none)
        return parts_outcome::not_split;
    above_file.remove_name();
    parts_outcome above_outcome = parts_outcome::not_split;
    std::atomic<std::uint64_t> published = 0;
    above->published = &published;
    std::thread above_thread;
    try {
        ending_signals_blocked left_to_this_thread;
        above_thread = std::thread([&] {
            above_outcome = merge_part_into(*above, above_file.fd());
            published.store(above->bytes_out | done_bit, std::memory_order_release);
            published.notify_one();
        });
    } catch (const std::system_error&) {
        return parts_outcome::not_split;
    }
    // The second part's output follows the first's as the second thread
    // writes it, once the first is written.
    parts_outcome outcome = merge_part_into(*below, output_fd);
    bool copied_all = outcome == parts_outcome::merged && copy_as_published(published, above_file.fd(), output_fd);
    above_thread.join();
    if (outcome != parts_outcome::merged)
        return outcome;
    // A list fault, or a temporary folder that took no more: made again on
    // one thread.
    if (above_outcome != parts_outcome::merged)
        return parts_outcome::again;
    if (!copied_all)
        return parts_outcome::write_failed;
    add_up(*below, *above, tally);
    return parts_outcome::merged;
}
