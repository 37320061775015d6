// SPDX-License-Identifier: MIT
// wlpack: packs a word list into the front-coded packed word-list format.
//
//   wlpack [options] <infile name> <outfile name>

#include "command_line.h"
#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "stream.h"

#include <wlpack/wlpack.h>

namespace {

constexpr std::size_t block_size = 1 << 17;

std::uint8_t text[stream_slots][block_size];
std::uint8_t packed[stream_slots][wl::pack_bound(block_size)];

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
    stream pass(settings.input_fd, out.fd, buffers_of(text), buffers_of(packed), out.flushed_before_named());
    stream_block block;
    // A byte 26 ends the word list: what follows it is not packed.
    while (!text_packer.ended() && next_block(pass, block)) {
        bytes_in += block.input.size();
        finish_block(pass, text_packer.pack(block.input, block.output).size);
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
        report_packing(text_packer.counts(), settings.max_length, bytes_in, pass.bytes_written + last.size);
    return 0;
}
