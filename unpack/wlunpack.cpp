// wlunpack: restores a packed word list to a text file, one word per line.
//
//   wlunpack <infile name> <outfile name>

#include "files.h"
#include "front_end.h"
#include "unpack_words.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

constexpr std::size_t largest_chunk = 64512;
constexpr std::size_t chunk_step = 1024;

struct free_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using heap_buffer = std::unique_ptr<std::uint8_t[], free_deleter>;

// Takes the chunk buffer, with room for the lines a chunk expands to after
// it: the largest size that the heap grants, stepping down from
// largest_chunk. Empty when not even chunk_step bytes can be had.
heap_buffer take_chunk_buffer(std::size_t& chunk_size)
{
    for (chunk_size = largest_chunk; chunk_size >= chunk_step; chunk_size -= chunk_step) {
        if (void* buffer = std::malloc(chunk_size + unpack_out_capacity(chunk_size)))
            return heap_buffer(static_cast<std::uint8_t*>(buffer));
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    file_names names;
    if (!run_front_end(argc, argv, "wlunpack", true, names))
        return 0;

    int input;
    output_file out;
    if (!open_files(names.input, names.output, input, out))
        return 1;

    std::size_t chunk_size;
    heap_buffer buffer = take_chunk_buffer(chunk_size);
    if (!buffer) {
        errno = ENOMEM;
        return report_read_failure(names.input);
    }
    std::uint8_t* chunk = buffer.get();
    std::uint8_t* lines = chunk + chunk_size;

    unpack_state state;
    for (;;) {
        ssize_t n = read_block(input, chunk, chunk_size);
        if (n < 0)
            return report_read_failure(names.input);
        if (n == 0)
            break;
        std::size_t len;
        if (!unpack_chunk(state, chunk, static_cast<std::size_t>(n), lines, len)) {
            std::printf("The file %s is not a packed word list (bad entry at byte %llu)\n", names.input,
                        static_cast<unsigned long long>(state.bad_offset));
            return 1;
        }
        if (!write_block(out.fd, lines, len))
            return report_write_failure(names.output);
    }
    close(input);
    if (!commit_output(out))
        return report_write_failure(names.output);
    return 0;
}
