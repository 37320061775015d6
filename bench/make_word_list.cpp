// SPDX-License-Identifier: MIT
// Writes the benchmarks' word list to standard output; see word_list.h. With
// a size, about that many megabytes (10^6 bytes); with -w, about that many
// words, all of 1 to 8 bytes, as the lookup benchmarks ask for; with -l,
// about that many words of 1 to 24 bytes, for lists packed with wlpack -l.
//
//   make_word_list <megabytes>
//   make_word_list -w <words>
//   make_word_list -l <words>
#include "word_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char buffer[1 << 16];
std::size_t used = 0;

void write_line(const char* line, std::size_t len)
{
    if (used + len > sizeof buffer) {
        std::fwrite(buffer, 1, used, stdout);
        used = 0;
    }
    std::memcpy(buffer + used, line, len);
    used += len;
}

} // namespace

int main(int argc, char** argv)
{
    bool long_words = argc == 3 && std::strcmp(argv[1], "-l") == 0;
    bool by_words = long_words || (argc == 3 && std::strcmp(argv[1], "-w") == 0);
    const char* size = argc == 2 ? argv[1] : by_words ? argv[2] : "";
    char* end = nullptr;
    double amount = std::strtod(size, &end);
    if (*size == '\0' || *end != '\0' || amount <= 0 || (by_words && amount < 1)) {
        std::fprintf(
            stderr,
            "usage: make_word_list <megabytes>\n       make_word_list -w <words>\n       make_word_list -l <words>\n");
        return 2;
    }
    if (long_words)
        word_list::make_words(amount, word_list::longest_word_len, write_line, word_list::every_length);
    else if (by_words)
        word_list::make_words(amount, 8, write_line);
    else
        word_list::make(amount, write_line);
    std::fwrite(buffer, 1, used, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
