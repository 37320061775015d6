// SPDX-License-Identifier: MIT
#include "sort_runs.h"

#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "temp_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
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

// The runs, one after another in one file of the temporary folder.
struct spill_file {
    owned_fd folder;
    temp_file file{temp_kind::sort_runs};
    char folder_path[PATH_MAX] = {};
    std::vector<run_extent> runs;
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

// Merges the first count runs into output_fd with the library's merge,
// each run read a piece at a time into its share of the buffer; written
// counts the bytes written.
merge_fault merge_runs(spill_file& spill, std::size_t count, int output_fd, std::size_t buffer_size, wl::repeats policy,
                       progress& shown, std::uint64_t& runs_read, std::uint64_t& written,
                       std::uint64_t& repeats_dropped)
{
    std::size_t piece = std::clamp(buffer_size / count, least_piece, most_piece);
    std::vector<std::uint8_t> pieces(count * piece);
    std::vector<std::uint64_t> read(count, 0);
    wl::merger merge(count, policy == wl::repeats::drop ? wl::merge_how::union_of : wl::merge_how::every_copy);
    for (;;) {
        wl::merge_result step = merge.merge(packed);
        if (!write_block(output_fd, packed, step.size))
            return merge_fault::output;
        written += step.size;
        if (step.state == wl::merge_state::out_full)
            continue;
        if (step.state != wl::merge_state::needs_input)
            break;
        std::size_t list = merge.wanted();
        const run_extent& run = spill.runs[list];
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, run.size - read[list]));
        std::uint8_t* into = pieces.data() + list * piece;
        if (!read_at(spill.file.fd(), into, n, run.offset + read[list]))
            return merge_fault::runs;
        read[list] += n;
        runs_read += n;
        update_progress(shown, runs_read);
        merge.give(list, std::span<const std::uint8_t>(into, n));
    }
    if (merge.err()) {
        // The runs are this run's own: a fault in them is the file's.
        errno = EIO;
        return merge_fault::runs;
    }
    std::uint64_t words_in_runs = 0;
    for (std::size_t list = 0; list < count; ++list)
        words_in_runs += merge.words_read(list);
    repeats_dropped += words_in_runs - merge.words_written();
    return merge_fault::none;
}

// Merges the runs into output_fd. More runs than the buffer gives each its
// least piece are first merged a buffer's worth at a time into longer runs
// at the end of the file, the space of those merged given back, so that the
// memory stays the buffer's whatever the input's size.
merge_fault merge_all_runs(spill_file& spill, int output_fd, std::size_t buffer_size, wl::repeats policy,
                           progress& shown, sort_outcome& outcome)
{
    std::size_t fan_in = std::max<std::size_t>(buffer_size / least_piece, 2);
    std::uint64_t runs_read = 0;
    start_merging(shown, spill.size);
    while (spill.runs.size() > fan_in) {
        run_extent merged{spill.size, 0};
        merge_fault fault = merge_runs(spill, fan_in, spill.file.fd(), buffer_size, policy, shown, runs_read,
                                       merged.size, outcome.repeats_dropped);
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
    switch (merge_all_runs(spill, output_fd, buffer_size, policy, shown, outcome)) {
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
