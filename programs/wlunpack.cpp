// wlunpack: restores a packed word list to a text file, one word per line.
//
//   wlunpack <infile name> <outfile name>

#include "chunk_buffer.h"
#include "command_line.h"
#include "messages.h"
#include "safe_output.h"

#include <wlpack/wlpack.h>

#include <unistd.h>

namespace {

// The lines that the largest chunk expands to; a fixed buffer, so that the
// chunk buffer alone competes for the heap.
std::uint8_t lines[wl::unpack_bound(largest_chunk)];

} // namespace

int main(int argc, char** argv)
{
    file_names names;
    if (!run_command_line(argc, argv, "wlunpack", after_yes::new_line, names))
        return 0;

    std::size_t chunk_size;
    chunk_buffer chunk = take_chunk_buffer(chunk_size);
    if (!chunk)
        return say_out_of_memory();

    int input;
    output_file out;
    if (!open_files(names.input, names.output, input, out))
        return 1;

    wl::unpacker list;
    for (;;) {
        ssize_t n = read_block(input, chunk.get(), chunk_size);
        if (n < 0)
            return say_cannot_read(names.input);
        if (n == 0)
            break;
        wl::unpack_result piece = list.unpack({chunk.get(), static_cast<std::size_t>(n)}, lines);
        if (piece.err)
            return say_not_packed(names.input, piece.err.offset);
        if (!write_block(out.fd, lines, piece.size))
            return say_cannot_write(names.output);
    }
    close(input);
    if (!commit_output(out))
        return say_cannot_write(names.output);
    return 0;
}
