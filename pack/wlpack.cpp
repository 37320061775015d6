// wlpack: packs a word list into the front-coded packed word-list format.
//
//   wlpack <infile name> <outfile name>

#include "files.h"
#include "front_end.h"
#include "pack_words.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr std::size_t block_size = 1 << 18;

std::uint8_t text[block_size];
std::uint8_t packed[pack_out_capacity(block_size)];

const char read_failure[] = "I can not read the file %s";
const char write_failure[] = "I can not write the file %s";

} // namespace

int main(int argc, char** argv)
{
    file_names names;
    if (!run_front_end(argc, argv, "wlpack", false, names))
        return 0;

    int input = open_input(names.input);
    if (input < 0)
        return report_failure(read_failure, names.input, errno);
    output_file out;
    if (!open_output(out, names.output))
        return report_failure(write_failure, names.output, errno);

    pack_state state;
    for (;;) {
        ssize_t n = read_block(input, text, block_size);
        if (n < 0)
            return report_failure(read_failure, names.input, errno);
        std::size_t len = n == 0 ? pack_end(state, packed)
                                 : pack_text(state, text, static_cast<std::size_t>(n), packed);
        if (!write_block(out.fd, packed, len))
            return report_failure(write_failure, names.output, errno);
        if (n == 0)
            break;
    }
    close(input);
    if (!commit_output(out))
        return report_failure(write_failure, names.output, errno);
    return 0;
}
