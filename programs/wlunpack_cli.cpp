// SPDX-License-Identifier: MIT
// wlunpack: restores a packed word list to a text file, one word per line.
//
//   wlunpack [options] <infile name> <outfile name>

#include "chunk_buffer.h"
#include "command_line.h"
#include "messages.h"
#include "output.h"
#include "signals.h"
#include "stream.h"

#include <wlpack/wlpack.h>

#include <algorithm>
#include <cstdlib>
#include <span>

namespace {

// Several threads share larger chunks, each a few pieces a thread, so that
// a thread started per chunk has work enough.
constexpr std::size_t shared_chunk = std::size_t{1} << 18;

// The lines that the largest chunk expands to; fixed buffers, so that the
// chunk buffers alone compete for the heap.
std::uint8_t lines[stream_slots][wl::unpack_bound(shared_chunk)];

// Chunk buffers of shared_chunk bytes; false, with none kept, when the heap
// refuses one.
bool take_shared_chunks(chunk_buffer (&chunks)[stream_slots])
{
    for (chunk_buffer& chunk : chunks) {
        chunk.reset(static_cast<std::uint8_t*>(std::malloc(shared_chunk)));
        if (!chunk) {
            for (chunk_buffer& taken : chunks)
                taken.reset();
            return false;
        }
    }
    return true;
}

// Unpacks a chunk on threads threads, the signals that end a run left to
// this thread, which cleans up.
wl::result unpack_chunk(wl::unpacker& list, const stream_block& block, unsigned threads)
{
    if (threads == 1)
        return list.unpack(block.input, block.output);
    ending_signals_blocked on_this_thread;
    return list.unpack(block.input, block.output, threads, block.input.size() / (std::size_t{2} * threads));
}

} // namespace

int main(int argc, char** argv)
{
    run_settings settings;
    output_file out;
    int status = 0;
    if (!start_run(argc, argv, tool::wlunpack, settings, out, status))
        return status;

    // A chunk buffer for each block that is read ahead; all are read to the
    // size of the smallest.
    chunk_buffer chunks[stream_slots];
    unsigned threads = settings.threads > 1 && take_shared_chunks(chunks) ? settings.threads : 1;
    std::size_t chunk_size = threads > 1 ? shared_chunk : largest_chunk;
    for (chunk_buffer& chunk : threads > 1 ? std::span<chunk_buffer>() : std::span(chunks)) {
        std::size_t granted = 0;
        chunk = take_chunk_buffer(granted);
        if (!chunk) {
            say_out_of_memory();
            return 1;
        }
        chunk_size = std::min(chunk_size, granted);
    }

    wl::unpacker list;
    std::uint64_t bytes_in = 0;
    wl::error bad_entry;
    stream pass(settings.input_fd, out.fd, buffers_of(chunks, chunk_size),
                first_bytes(buffers_of(lines), wl::unpack_bound(chunk_size)), out.flushed_before_named());
    stream_block block;
    while (!bad_entry && next_block(pass, block)) {
        bytes_in += block.input.size();
        wl::result piece = unpack_chunk(list, block, threads);
        // The words before a bad entry are written, so that an output that
        // is not replaced (standard output, a pipe) ends exactly before it.
        finish_block(pass, piece.size);
        bad_entry = piece.err;
    }
    if (!end_stream_saying_why(pass, settings.input, &out, settings.output))
        return 1;
    if (bad_entry) {
        say_not_packed(settings.input, bad_entry.offset);
        return 1;
    }
    if (!finish_output(out, settings.output))
        return 1;
    if (settings.verbose)
        report_unpacking(list.words(), bytes_in, pass.bytes_written(), list.pending());
    return 0;
}
