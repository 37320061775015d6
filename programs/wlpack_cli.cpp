// SPDX-License-Identifier: MIT
// wlpack: packs a word list into the front-coded packed word-list format.
//
//   wlpack [options] <infile name> <outfile name>

#include "command_line.h"
#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "signals.h"
#include "stream.h"

#include <wlpack/wlpack.h>

#include <memory>
#include <new>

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

} // namespace

int main(int argc, char** argv)
{
    run_settings settings;
    output_file out;
    int status = 0;
    if (!start_run(argc, argv, tool::wlpack, settings, out, status))
        return status;

    wl::packer text_packer(settings.max_length);
    std::uint64_t bytes_in = 0;
    std::unique_ptr<shared_blocks> shared(settings.threads > 1 ? new (std::nothrow) shared_blocks : nullptr);
    unsigned threads = shared ? settings.threads : 1;
    stream pass(settings.input_fd, out.fd, shared ? buffers_of(shared->text) : buffers_of(text),
                shared ? buffers_of(shared->packed) : buffers_of(packed), out.flushed_before_named());
    stream_block block;
    // A byte 26 ends the word list: what follows it is not packed.
    while (!text_packer.ended() && next_block(pass, block)) {
        bytes_in += block.input.size();
        finish_block(pass, pack_block(text_packer, block, threads).size);
    }
    if (!end_stream_saying_why(pass, settings.input, &out, settings.output))
        return 1;
    wl::result last = text_packer.finish(packed[0]);
    if (!write_block(out.fd, packed[0], last.size)) {
        say_new_content_not_written(out, settings.output);
        return 1;
    }
    if (!finish_output(out, settings.output))
        return 1;
    if (settings.verbose)
        report_packing(text_packer.counts(), settings.max_length, bytes_in, pass.bytes_written() + last.size);
    return 0;
}
