// Writes the benchmarks' word list of about the given number of megabytes
// (10^6 bytes) to standard output; see word_list.h.
//
//   make_word_list <megabytes>
#include "word_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    char* end = nullptr;
    double megabytes = argc == 2 ? std::strtod(argv[1], &end) : 0;
    if (end == nullptr || *end != '\0' || megabytes <= 0) {
        std::fprintf(stderr, "usage: make_word_list <megabytes>\n");
        return 2;
    }
    static char buffer[1 << 16];
    std::size_t used = 0;
    word_list::make(megabytes, [&](const char* line, std::size_t len) {
        if (used + len > sizeof buffer) {
            std::fwrite(buffer, 1, used, stdout);
            used = 0;
        }
        std::memcpy(buffer + used, line, len);
        used += len;
    });
    std::fwrite(buffer, 1, used, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
