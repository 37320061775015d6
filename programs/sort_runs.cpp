// SPDX-License-Identifier: MIT
#include "sort_runs.h"

#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "signals.h"
#include "temp_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t block_size = 1 << 17;

std::uint8_t text[block_size];
std::uint8_t packed[block_size];

// The least and the most of a run that the merge reads at once: the
// buffer is shared out among the runs within these bounds.
constexpr std::size_t least_piece = 4096;
constexpr std::size_t most_piece = 1 << 20;

struct run_extent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Of a run, the bytes before its first word of each first byte or above.
using first_byte_splits = std::array<std::uint64_t, 256>;

// The most runs whose splits are kept for a merge on two threads (2 KiB a
// run); a sort of more merges them on one.
constexpr std::size_t most_split_runs = 64;

// The runs, one after another in one file of the temporary folder.
struct spill_file {
    owned_fd folder;
    temp_file file{temp_kind::sort_runs};
    char folder_path[PATH_MAX] = {};
    std::vector<run_extent> runs;
    std::vector<first_byte_splits> splits; // of the runs while there are few
    std::uint64_t size = 0;
};

// Creates the file on the first run. A name the file system made it take
// goes at once: the descriptor is all the run needs.
bool open_spill(spill_file& spill)
{
    if (spill.file.fd() >= 0)
        return true;
    if (create_in_temp_folder(spill.file, spill.folder, spill.folder_path) != output_fault::none)
        return false;
    spill.file.remove_name();
    return true;
}

// Writes the sorter's run to fd; false when a write failed (errno).
bool write_run(wl::word_sorter& sorter, int fd, std::uint64_t& written)
{
    while (std::size_t n = sorter.take_run(packed)) {
        if (!write_block(fd, packed, n))
            return false;
        written += n;
    }
    return true;
}

bool spill_run(wl::word_sorter& sorter, spill_file& spill)
{
    if (!open_spill(spill))
        return false;
    run_extent run{spill.size, 0};
    if (!write_run(sorter, spill.file.fd(), run.size))
        return false;
    spill.size += run.size;
    spill.runs.push_back(run);
    if (spill.runs.size() <= most_split_runs) {
        first_byte_splits& split = spill.splits.emplace_back();
        for (std::size_t byte = 0; byte < split.size(); ++byte)
            split[byte] = sorter.run_bytes_below(static_cast<std::uint8_t>(byte));
    }
    return true;
}

// Reads size bytes at offset; false on an error or a file cut short.
bool read_at(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        ssize_t n = pread(fd, into, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            return false;
        }
        into += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

enum class merge_fault { none, runs, output };

// Where a merge writes: at fd's position, or from offset on where at_offset.
struct merge_sink {
    int fd = -1;
    bool at_offset = false;
    std::uint64_t offset = 0;
    std::uint8_t* block = nullptr; // of block_size bytes
    std::uint64_t written = 0;
};

bool write_to(merge_sink& sink, std::size_t size)
{
    if (!sink.at_offset) {
        if (!write_block(sink.fd, sink.block, size))
            return false;
    } else {
        off_t at = static_cast<off_t>(sink.offset + sink.written);
        for (std::size_t done = 0; done < size;) {
            ssize_t n = pwrite(sink.fd, sink.block + done, size - done, at + static_cast<off_t>(done));
            if (n < 0 && errno != EINTR)
                return false;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    sink.written += size;
    return true;
}

// What a merge read and wrote, for the counts.
struct merge_tally {
    std::uint64_t words_read = 0;
    std::uint64_t words_written = 0;
};

// Merges the extents of the runs in runs_fd (each a packed list of its own)
// into sink with the library's merge, each read a piece at a time into its
// share of buffer_size bytes; runs_read counts the bytes read, shown (where
// given) shows them. A fault in writing to sink is fault_of_sink.
merge_fault merge_extents(int runs_fd, const std::vector<run_extent>& extents, merge_sink& sink,
                          merge_fault fault_of_sink, std::size_t buffer_size, wl::repeats policy,
                          std::atomic<std::uint64_t>& runs_read, progress* shown, merge_tally& tally)
{
    std::size_t count = extents.size();
    std::size_t piece = std::clamp(buffer_size / count, least_piece, most_piece);
    std::vector<std::uint8_t> pieces(count * piece);
    std::vector<std::uint64_t> read(count, 0);
    wl::merger merge(count, policy == wl::repeats::drop ? wl::merge_how::union_of : wl::merge_how::every_copy);
    for (;;) {
        wl::merge_result step = merge.merge(std::span<std::uint8_t>(sink.block, block_size));
        if (!write_to(sink, step.size))
            return fault_of_sink;
        if (step.state == wl::merge_state::out_full)
            continue;
        if (step.state != wl::merge_state::needs_input)
            break;
        std::size_t list = merge.wanted();
        const run_extent& run = extents[list];
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, run.size - read[list]));
        std::uint8_t* into = pieces.data() + list * piece;
        if (!read_at(runs_fd, into, n, run.offset + read[list]))
            return merge_fault::runs;
        read[list] += n;
        std::uint64_t done = runs_read.fetch_add(n, std::memory_order_relaxed) + n;
        if (shown)
            update_progress(*shown, done);
        merge.give(list, std::span<const std::uint8_t>(into, n));
    }
    if (merge.err()) {
        // The runs are this run's own: a fault in them is the file's.
        errno = EIO;
        return merge_fault::runs;
    }
    for (std::size_t list = 0; list < count; ++list)
        tally.words_read += merge.words_read(list);
    tally.words_written += merge.words_written();
    return merge_fault::none;
}

// Merges the first count runs into output_fd; written counts the bytes
// written.
merge_fault merge_runs(spill_file& spill, std::size_t count, int output_fd, std::size_t buffer_size, wl::repeats policy,
                       progress& shown, std::atomic<std::uint64_t>& runs_read, std::uint64_t& written,
                       std::uint64_t& repeats_dropped)
{
    std::vector<run_extent> extents(spill.runs.begin(), spill.runs.begin() + static_cast<std::ptrdiff_t>(count));
    merge_sink sink{output_fd, false, 0, packed};
    merge_tally tally;
    merge_fault fault = merge_extents(spill.file.fd(), extents, sink, merge_fault::output, buffer_size, policy,
                                      runs_read, &shown, tally);
    written += sink.written;
    repeats_dropped += tally.words_read - tally.words_written;
    return fault;
}

// The first byte that splits the runs' bytes most nearly in half, or 0
// where none leaves each half an eighth of them at least: the words below
// it and the others merge apart, and their outputs, one after the other,
// are the merge of all.
unsigned halving_first_byte(const spill_file& spill)
{
    std::uint64_t total = spill.size;
    unsigned best = 0;
    std::uint64_t best_off = total;
    for (unsigned byte = 1; byte < 256; ++byte) {
        std::uint64_t below = 0;
        for (const first_byte_splits& split : spill.splits)
            below += split[byte];
        std::uint64_t off = below > total / 2 ? below - total / 2 : total / 2 - below;
        if (off < best_off) {
            best = byte;
            best_off = off;
        }
    }
    return best_off <= total / 2 - total / 8 ? best : 0;
}

// Merges all the runs into output_fd on two threads: the words below a
// first byte on this one, straight to the output; the others on a second,
// to the end of the runs' file, then copied after them. False where the
// runs don't split so (fault left none): the caller merges on one thread.
bool merge_runs_halved(spill_file& spill, int output_fd, std::size_t buffer_size, wl::repeats policy, progress& shown,
                       std::atomic<std::uint64_t>& runs_read, sort_outcome& outcome, merge_fault& fault)
{
    fault = merge_fault::none;
    unsigned split_byte = spill.splits.size() == spill.runs.size() ? halving_first_byte(spill) : 0;
    if (split_byte == 0)
        return false;
    std::vector<run_extent> below, above;
    for (std::size_t i = 0; i < spill.runs.size(); ++i) {
        const run_extent& run = spill.runs[i];
        std::uint64_t at = spill.splits[i][split_byte];
        below.push_back({run.offset, at});
        above.push_back({run.offset + at, run.size - at});
    }
    std::unique_ptr<std::uint8_t[]> above_block(new (std::nothrow) std::uint8_t[block_size]);
    if (!above_block)
        return false;
    merge_sink above_sink{spill.file.fd(), true, spill.size, above_block.get()};
    merge_tally above_tally;
    merge_fault above_fault = merge_fault::none;
    std::thread above_thread;
    try {
        ending_signals_blocked left_to_this_thread;
        above_thread = std::thread([&] {
            above_fault = merge_extents(spill.file.fd(), above, above_sink, merge_fault::runs, buffer_size / 2, policy,
                                        runs_read, nullptr, above_tally);
        });
    } catch (const std::system_error&) {
        return false;
    }
    merge_sink below_sink{output_fd, false, 0, packed};
    merge_tally below_tally;
    fault = merge_extents(spill.file.fd(), below, below_sink, merge_fault::output, buffer_size / 2, policy, runs_read,
                          &shown, below_tally);
    above_thread.join();
    if (fault == merge_fault::none)
        fault = above_fault;
    if (fault == merge_fault::none && !copy_bytes(spill.file.fd(), static_cast<off_t>(above_sink.offset), output_fd,
                                                  nullptr, static_cast<off_t>(above_sink.written)))
        fault = merge_fault::output;
    outcome.bytes_out += below_sink.written + above_sink.written;
    outcome.repeats_dropped +=
        below_tally.words_read + above_tally.words_read - below_tally.words_written - above_tally.words_written;
    return true;
}

// Merges the runs into output_fd. More runs than the buffer gives each its
// least piece are first merged a buffer's worth at a time into longer runs
// at the end of the file, the space of those merged given back, so that the
// memory stays the buffer's whatever the input's size. Few runs merge on two
// threads where more are given and the runs split.
merge_fault merge_all_runs(spill_file& spill, int output_fd, std::size_t buffer_size, wl::repeats policy,
                           unsigned threads, progress& shown, sort_outcome& outcome)
{
    std::size_t fan_in = std::max<std::size_t>(buffer_size / least_piece, 2);
    std::atomic<std::uint64_t> runs_read = 0;
    start_merging(shown, spill.size);
    merge_fault fault = merge_fault::none;
    if (threads > 1 && spill.runs.size() <= fan_in &&
        merge_runs_halved(spill, output_fd, buffer_size, policy, shown, runs_read, outcome, fault))
        return fault;
    while (spill.runs.size() > fan_in) {
        run_extent merged{spill.size, 0};
        fault = merge_runs(spill, fan_in, spill.file.fd(), buffer_size, policy, shown, runs_read, merged.size,
                           outcome.repeats_dropped);
        if (fault != merge_fault::none)
            return merge_fault::runs;
        for (std::size_t i = 0; i < fan_in; ++i)
            fallocate(spill.file.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                      static_cast<off_t>(spill.runs[i].offset), static_cast<off_t>(spill.runs[i].size));
        spill.runs.erase(spill.runs.begin(), spill.runs.begin() + static_cast<std::ptrdiff_t>(fan_in));
        spill.runs.push_back(merged);
        spill.size += merged.size;
    }
    return merge_runs(spill, spill.runs.size(), output_fd, buffer_size, policy, shown, runs_read, outcome.bytes_out,
                      outcome.repeats_dropped);
}

} // namespace

bool sort_words(int input_fd, int output_fd, std::size_t buffer_size, wl::repeats policy, std::size_t max_length,
                unsigned threads, progress& shown, const char* input_name, sort_outcome& outcome, bool& write_failed)
{
    write_failed = false;
    spill_file spill;
    wl::word_sorter sorter(buffer_size, policy, max_length);
    sorter.set_threads(threads);
    // A byte 26 ends the word list: what follows it is not read.
    while (!sorter.ended()) {
        ssize_t n = read_block(input_fd, text, sizeof text);
        if (n < 0) {
            say_cannot_read(input_name);
            return false;
        }
        if (n == 0)
            break;
        outcome.bytes_in += static_cast<std::uint64_t>(n);
        update_progress(shown, outcome.bytes_in);
        std::span<const std::uint8_t> rest(text, static_cast<std::size_t>(n));
        while (!rest.empty() && !sorter.ended()) {
            rest = rest.subspan(sorter.add(rest));
            if (sorter.full() && !spill_run(sorter, spill)) {
                say_cannot_sort_in_folder(spill.folder_path);
                return false;
            }
        }
    }
    sorter.finish();
    outcome.counts = sorter.counts();
    if (spill.runs.empty()) {
        write_failed = !write_run(sorter, output_fd, outcome.bytes_out);
        outcome.repeats_dropped = sorter.repeats_dropped();
        return !write_failed;
    }
    if (!spill_run(sorter, spill)) {
        say_cannot_sort_in_folder(spill.folder_path);
        return false;
    }
    outcome.repeats_dropped = sorter.repeats_dropped();
    // The sorter's memory is given back before the merge takes its own.
    sorter = wl::word_sorter(wl::MIN_SORT_MEMORY);
    switch (merge_all_runs(spill, output_fd, buffer_size, policy, threads, shown, outcome)) {
    case merge_fault::none:
        return true;
    case merge_fault::runs:
        say_cannot_sort_in_folder(spill.folder_path);
        return false;
    case merge_fault::output:
        write_failed = true;
        return false;
    }
    return false;
}
