// wlunpack: restores a packed word list to a text file, one word per line.
//
//   wlunpack [options] <infile name> <outfile name>

#include "chunk_buffer.h"
#include "command_line.h"
#include "messages.h"
#include "output.h"

#include <wlpack/wlpack.h>

#include <unistd.h>

namespace {

// The lines that the largest chunk expands to; a fixed buffer, so that the
// chunk buffer alone competes for the heap.
std::uint8_t lines[wl::unpack_bound(largest_chunk)];

} // namespace

int main(int argc, char** argv)
{
    run_settings settings;
    output_file out;
    int status = 0;
    if (!start_run(argc, argv, tool::wlunpack, settings, out, status))
        return status;
    int input = settings.input_fd;

    std::size_t chunk_size;
    chunk_buffer chunk = take_chunk_buffer(chunk_size);
    if (!chunk)
        return say_out_of_memory();

    wl::unpacker list;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    for (;;) {
        ssize_t n = read_block(input, chunk.get(), chunk_size);
        if (n < 0)
            return say_cannot_read(settings.input);
        if (n == 0)
            break;
        bytes_in += static_cast<std::size_t>(n);
        wl::result piece = list.unpack({chunk.get(), static_cast<std::size_t>(n)}, lines);
        // The words before a bad entry are written, so that an output that is
        // not replaced (standard output, a pipe) ends exactly before it.
        if (!write_block(out.fd, lines, piece.size))
            return say_cannot_write(settings.output);
        if (piece.err)
            return say_not_packed(settings.input, piece.err.offset);
        bytes_out += piece.size;
    }
    close(input);
    if (!finish_output(out, settings.output))
        return 1;
    if (settings.verbose)
        report_unpacking(list.words(), bytes_in, bytes_out, list.pending());
    return 0;
}
