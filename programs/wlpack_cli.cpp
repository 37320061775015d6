// wlpack: packs a word list into the front-coded packed word-list format.
//
//   wlpack [options] <infile name> <outfile name>

#include "command_line.h"
#include "messages.h"
#include "output.h"

#include <wlpack/wlpack.h>

#include <unistd.h>

namespace {

constexpr std::size_t block_size = 1 << 18;

std::uint8_t text[block_size];
std::uint8_t packed[wl::pack_bound(block_size)];

} // namespace

int main(int argc, char** argv)
{
    run_settings settings;
    output_file out;
    int status = 0;
    if (!start_run(argc, argv, tool::wlpack, settings, out, status))
        return status;
    int input = settings.input_fd;

    wl::packer text_packer;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    // A byte 26 ends the word list: what follows it is not read.
    while (!text_packer.ended()) {
        ssize_t n = read_block(input, text, block_size);
        if (n < 0)
            return say_cannot_read(settings.input);
        if (n == 0)
            break;
        bytes_in += static_cast<std::size_t>(n);
        wl::result piece = text_packer.pack({text, static_cast<std::size_t>(n)}, packed);
        if (!write_block(out.fd, packed, piece.size))
            return say_cannot_write(settings.output);
        bytes_out += piece.size;
    }
    wl::result last = text_packer.finish(packed);
    if (!write_block(out.fd, packed, last.size))
        return say_cannot_write(settings.output);
    bytes_out += last.size;
    close(input);
    if (!finish_output(out, settings.output))
        return 1;
    if (settings.verbose)
        report_packing(text_packer.counts(), bytes_in, bytes_out);
    return 0;
}
