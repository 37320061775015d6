// SPDX-License-Identifier: MIT
// wlpack: packs a word list into the front-coded packed word-list format.
//
//   wlpack [options] <infile name> <outfile name>

#include "command_line.h"
#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "signals.h"
#include "sort_runs.h"
#include "stream.h"

#include <wlpack/wlpack.h>

#include <memory>
#include <new>
#include <sys/stat.h>

namespace {

// One thread packs a block that stays in the cache; several share larger
// ones, each a few pieces a thread, so that a thread started per block has
// work enough.
constexpr std::size_t block_size = 1 << 17;
constexpr std::size_t shared_block_size = 1 << 20;

std::uint8_t text[stream_slots][block_size];
std::uint8_t packed[stream_slots][wl::pack_bound(block_size)];

// The larger blocks, from the heap; when it refuses them, one thread packs.
struct shared_blocks {
    std::uint8_t text[stream_slots][shared_block_size];
    std::uint8_t packed[stream_slots][wl::pack_bound(shared_block_size)];
};

// Packs a block on threads threads, the signals that end a run left to
// this thread, which cleans up.
wl::result pack_block(wl::packer& text_packer, const stream_block& block, unsigned threads)
{
    if (threads == 1)
        return text_packer.pack(block.input, block.output);
    ending_signals_blocked on_this_thread;
    return text_packer.pack(block.input, block.output, threads, block.input.size() / (std::size_t{2} * threads));
}

// The filter of repeats packs on one thread.
wl::result pack_block(wl::repeat_filter& filter, const stream_block& block, unsigned /*threads*/)
{
    return filter.pack(block.input, block.output);
}

// The input's size where it is a stored file, for the progress; else 0.
std::uint64_t input_size(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Packs the words in input order: all of them, or under -u each once. Words
// is the packer, or the filter of repeats; false on a failure, said.
template <typename Words>
bool pack_in_order(run_settings& settings, output_file& out, Words& words, progress& shown, sort_outcome& outcome)
{
    std::unique_ptr<shared_blocks> shared(settings.threads > 1 ? new (std::nothrow) shared_blocks : nullptr);
    unsigned threads = shared ? settings.threads : 1;
    stream pass(settings.input_fd, out.fd, shared ? buffers_of(shared->text) : buffers_of(text),
                shared ? buffers_of(shared->packed) : buffers_of(packed), out.flushed_before_named());
    stream_block block;
    bool outgrew = false;
    // A byte 26 ends the word list: what follows it is not packed.
    while (!words.ended() && !outgrew && next_block(pass, block)) {
        outcome.bytes_in += block.input.size();
        update_progress(shown, outcome.bytes_in);
        wl::result r = pack_block(words, block, threads);
        outgrew = r.err.kind == wl::errc::out_of_memory;
        finish_block(pass, r.size);
    }
    if (!end_stream_saying_why(pass, settings.input, &out, settings.output))
        return false;
    if (outgrew) {
        say_repeats_outgrew_buffer(settings.buffer_size);
        return false;
    }
    wl::result last = words.finish(packed[0]);
    if (last.err.kind == wl::errc::out_of_memory) {
        say_repeats_outgrew_buffer(settings.buffer_size);
        return false;
    }
    if (!write_block(out.fd, packed[0], last.size)) {
        say_new_content_not_written(out, settings.output);
        return false;
    }
    outcome.bytes_out = pass.bytes_written() + last.size;
    outcome.counts = words.counts();
    return true;
}

bool pack_run(run_settings& settings, output_file& out, progress& shown, sort_outcome& outcome)
{
    if (settings.sort) {
        bool write_failed = false;
        wl::repeats policy = settings.unique ? wl::repeats::drop : wl::repeats::keep;
        if (sort_words(settings.input_fd, out.fd, settings.buffer_size, policy, settings.max_length, settings.threads,
                       shown, settings.input, outcome, write_failed))
            return true;
        if (write_failed)
            say_new_content_not_written(out, settings.output);
        return false;
    }
    if (settings.unique) {
        wl::repeat_filter filter(settings.buffer_size, settings.max_length);
        bool packed_all = pack_in_order(settings, out, filter, shown, outcome);
        outcome.repeats_dropped = filter.repeats_dropped();
        return packed_all;
    }
    wl::packer text_packer(settings.max_length);
    return pack_in_order(settings, out, text_packer, shown, outcome);
}

} // namespace

int main(int argc, char** argv)
{
    run_settings settings;
    output_file out;
    int status = 0;
    if (!start_run(argc, argv, tool::wlpack, settings, out, status))
        return status;

    progress shown;
    start_progress(shown, settings.quiet, input_size(settings.input_fd));
    sort_outcome outcome;
    bool packed_all = false;
    try {
        packed_all = pack_run(settings, out, shown, outcome);
    } catch (const std::bad_alloc&) {
        say_out_of_memory();
        return 1;
    }
    end_progress(shown);
    if (!packed_all || !finish_output(out, settings.output))
        return 1;
    if (settings.verbose) {
        report_packing(outcome.counts, settings.max_length, outcome.bytes_in, outcome.bytes_out);
        if (settings.unique)
            report_repeats_dropped(outcome.repeats_dropped);
    }
    return 0;
}
