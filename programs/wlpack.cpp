// wlpack: packs a word list into the front-coded packed word-list format.
//
//   wlpack <infile name> <outfile name>

#include "command_line.h"
#include "messages.h"
#include "safe_output.h"

#include <wlpack/wlpack.h>

#include <unistd.h>

namespace {

constexpr std::size_t block_size = 1 << 18;

std::uint8_t text[block_size];
std::uint8_t packed[wl::pack_bound(block_size)];

} // namespace

int main(int argc, char** argv)
{
    file_names names;
    if (!run_command_line(argc, argv, "wlpack", after_yes::same_line, names))
        return 0;

    int input;
    output_file out;
    if (!open_files(names.input, names.output, input, out))
        return 1;

    wl::packer words;
    // A byte 26 ends the word list: what follows it is not read.
    while (!words.ended()) {
        ssize_t n = read_block(input, text, block_size);
        if (n < 0)
            return say_cannot_read(names.input);
        if (n == 0)
            break;
        wl::pack_result piece = words.pack({text, static_cast<std::size_t>(n)}, packed);
        if (!write_block(out.fd, packed, piece.size))
            return say_cannot_write(names.output);
    }
    if (!write_block(out.fd, packed, words.finish(packed).size))
        return say_cannot_write(names.output);
    close(input);
    if (!commit_output(out))
        return say_cannot_write(names.output);
    return 0;
}
