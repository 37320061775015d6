// wlpack: packs a word list into the front-coded packed word-list format.
//
//   wlpack <infile name> <outfile name>

#include "files.h"
#include "front_end.h"
#include "pack_words.h"

#include <unistd.h>

namespace {

constexpr std::size_t block_size = 1 << 18;

std::uint8_t text[block_size];
std::uint8_t packed[pack_out_capacity(block_size)];

} // namespace

int main(int argc, char** argv)
{
    file_names names;
    if (!run_front_end(argc, argv, "wlpack", false, names))
        return 0;

    int input;
    output_file out;
    if (!open_files(names.input, names.output, input, out))
        return 1;

    pack_state state;
    // A byte 26 ends the word list: what follows it is not read.
    while (!state.text_ended) {
        ssize_t n = read_block(input, text, block_size);
        if (n < 0)
            return report_read_failure(names.input);
        if (n == 0)
            break;
        std::size_t len = pack_text(state, text, static_cast<std::size_t>(n), packed);
        if (!write_block(out.fd, packed, len))
            return report_write_failure(names.output);
    }
    if (!write_block(out.fd, packed, pack_end(state, packed)))
        return report_write_failure(names.output);
    close(input);
    if (!commit_output(out))
        return report_write_failure(names.output);
    return 0;
}
