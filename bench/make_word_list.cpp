// SPDX-License-Identifier: MIT
// Writes the benchmarks' word list to standard output; see word_list.h. With
// a size, about that many megabytes (10^6 bytes); with -w, about that many
// words, all of 1 to 8 bytes, as the lookup benchmarks ask for; with -l,
// about that many words of 1 to 24 bytes, for lists packed with wlpack -l;
// with -r, about that many megabytes of words of 1 to 8 bytes in no order,
// about a third of them repeats of words before them, for wlpack -s and -u.
//
//   make_word_list <megabytes>
//   make_word_list -w <words>
//   make_word_list -l <words>
//   make_word_list -r <megabytes>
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

// The word numbered n: 1 to 8 letters, digits and capitals, mostly 5 to 8.
std::size_t unsorted_word(std::uint64_t n, char* word)
{
    static const char symbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Per hundred, the words of each length from 1 to 8.
    static const unsigned length_share[] = {1, 2, 5, 10, 17, 20, 22, 23};
    std::uint64_t state = n;
    std::uint64_t bits = word_list::next_random(state);
    unsigned pick = static_cast<unsigned>(bits % 100);
    std::size_t len = 1;
    for (unsigned share : length_share) {
        if (pick < share)
            break;
        pick -= share;
        ++len;
    }
    bits = word_list::next_random(state);
    for (std::size_t i = 0; i < len; ++i, bits /= 62)
        word[i] = symbols[bits % 62];
    return len;
}

// Words in no order: about a third of the time a repeat of a word before it
// (numbered again), else a new one, so that any size takes constant memory.
void make_unsorted(double megabytes)
{
    auto bytes = static_cast<std::uint64_t>(megabytes * 1e6);
    std::uint64_t state = 20261214;
    char line[10];
    for (std::uint64_t written = 0, n = 0; written < bytes; ++n) {
        std::uint64_t r = word_list::next_random(state);
        std::uint64_t number = n > 0 && r % 100 < 35 ? (r >> 8) % n : n;
        std::size_t len = unsorted_word(number, line);
        line[len++] = '\n';
        write_line(line, len);
        written += len;
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool long_words = argc == 3 && std::strcmp(argv[1], "-l") == 0;
    bool unsorted = argc == 3 && std::strcmp(argv[1], "-r") == 0;
    bool by_words = long_words || (argc == 3 && std::strcmp(argv[1], "-w") == 0);
    const char* size = argc == 2 ? argv[1] : by_words || unsorted ? argv[2] : "";
    char* end = nullptr;
    double amount = std::strtod(size, &end);
    if (*size == '\0' || *end != '\0' || amount <= 0 || (by_words && amount < 1)) {
        std::fprintf(
            stderr,
            "usage: make_word_list <megabytes>\n       make_word_list -w <words>\n       make_word_list -l <words>\n"
            "       make_word_list -r <megabytes>\n");
        return 2;
    }
    if (unsorted)
        make_unsorted(amount);
    else if (long_words)
        word_list::make_words(amount, word_list::longest_word_len, write_line, word_list::every_length);
    else if (by_words)
        word_list::make_words(amount, 8, write_line);
    else
        word_list::make(amount, write_line);
    std::fwrite(buffer, 1, used, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
