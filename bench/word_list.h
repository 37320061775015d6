// SPDX-License-Identifier: MIT
// A deterministic word list, one word per line, sorted bytewise, no word
// twice: most words of 1 to 8 bytes, some longer (or, when asked, words of
// every length up to 24 bytes, most of 6 to 14), letters in English
// frequencies, a few capitalised and a few with an apostrophe. The benchmarks
// make their input with it, so that every run and every machine times the
// same bytes.
//
// The words come out already in order, so that any size takes constant
// memory: sorted points of [0, 1) are walked with random gaps, and each point
// is decoded into a word as an arithmetic decoder would, with the end of the
// word as the smallest symbol and the others in byte order. The decoding is
// monotone, so sorted points give sorted words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace word_list {

// 128 bits, so that deep words still split their interval finely.
__extension__ using u128 = unsigned __int128;

// splitmix64: a small generator whose output is the same everywhere.
inline std::uint64_t next_random(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

constexpr int max_word_len = 16;
constexpr int longest_word_len = 24;
constexpr int weight_bits = 20;

struct symbol {
    int byte; // -1 ends the word
    std::uint32_t weight;
};

// Per mille, English letter frequencies a to z.
constexpr std::uint32_t letter_freq[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,
                                           67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1};

// Chance that a word ends after this many bytes, in thousandths: most words
// end by 8 bytes, a few go on.
constexpr std::uint32_t end_chance[max_word_len + 1] = {0,   2,   10,  30,  80,  150, 250, 350, 900,
                                                        300, 300, 300, 300, 300, 300, 300, 1000};

// The same for words of every length, as a dictionary's run: few end
// before 6 bytes, and the chance grows slowly after.
constexpr std::uint32_t long_end_chance[longest_word_len + 1] = {
    0, 2, 5, 10, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 300, 300, 300, 300, 300, 1000};

// How long the words run: the chance of ending after each length, up to
// the longest, where every word ends.
struct word_lengths {
    int longest;
    const std::uint32_t* end_chance;
};
constexpr word_lengths mostly_short{max_word_len, end_chance};
constexpr word_lengths every_length{longest_word_len, long_end_chance};

struct alphabet {
    symbol symbols[60];
    int count = 0;
};

// The symbols after depth bytes, in byte order with the end first, their
// weights summing to 2^weight_bits.
inline alphabet symbols_at(int depth, const word_lengths& lengths)
{
    alphabet a;
    std::uint32_t end = depth == 0 ? 0 : lengths.end_chance[depth];
    std::uint32_t total = 1u << weight_bits;
    std::uint32_t end_weight = static_cast<std::uint32_t>(std::uint64_t(total) * end / 1000);
    if (end_weight > 0)
        a.symbols[a.count++] = {-1, end_weight};
    if (end_weight == total)
        return a;
    // Raw weights: capitals first (byte order), then the apostrophe, then
    // lower case; scaled to the weight that the end leaves.
    std::uint32_t raw[60];
    int bytes[60];
    int n = 0;
    if (depth == 0) {
        for (int c = 0; c < 26; ++c) {
            bytes[n] = 'A' + c;
            raw[n++] = letter_freq[c] * 8;
        }
    } else {
        bytes[n] = '\'';
        raw[n++] = 40;
    }
    for (int c = 0; c < 26; ++c) {
        bytes[n] = 'a' + c;
        raw[n++] = letter_freq[c] * 100;
    }
    std::uint64_t raw_total = 0;
    for (int i = 0; i < n; ++i)
        raw_total += raw[i];
    std::uint32_t left = total - end_weight;
    std::uint32_t given = 0;
    for (int i = 0; i < n; ++i) {
        std::uint32_t w = static_cast<std::uint32_t>(std::uint64_t(left) * raw[i] / raw_total);
        if (w == 0)
            w = 1;
        if (i == n - 1)
            w = left - given;
        given += w;
        a.symbols[a.count++] = {bytes[i], w};
    }
    return a;
}

inline alphabet alphabets[longest_word_len + 1];
inline int longest_now = max_word_len; // the longest word of the alphabets filled

// Decodes point (a fraction of 2^128) into word; returns its length.
inline int decode(u128 point, char* word)
{
    u128 low = 0;
    u128 width = ~u128(0);
    int len = 0;
    // The last depth's alphabet is the end alone: the loop stops before it.
    for (int depth = 0; depth < longest_now; ++depth) {
        const alphabet& a = alphabets[depth];
        u128 unit = width >> weight_bits;
        u128 start = low;
        int chosen = a.count - 1;
        for (int i = 0; i < a.count; ++i) {
            u128 w = unit * a.symbols[i].weight;
            if (point - start < w || i == a.count - 1) {
                chosen = i;
                width = i == a.count - 1 ? width - (start - low) : w;
                break;
            }
            start += w;
        }
        low = start;
        if (a.symbols[chosen].byte < 0)
            break;
        word[len++] = static_cast<char>(a.symbols[chosen].byte);
    }
    return len;
}

constexpr std::uint64_t seed = 20240601;

// Walks about points sorted points from a fixed seed, handing each line
// (word and line feed) to write, and returns the bytes of the list.
template <typename Write>
double walk(double points, Write write)
{
    // Gaps uniform in [0, 2 * mean): the points spread evenly over [0, 1).
    u128 mean_gap = ~u128(0) / static_cast<u128>(points);
    std::uint64_t state = seed;
    double bytes = 0;
    char line[longest_word_len + 1];
    char previous[longest_word_len];
    int previous_len = -1;
    u128 point = 0;
    for (;;) {
        u128 gap = (mean_gap >> 32) * (next_random(state) >> 31);
        if (point + gap < point)
            break;
        point += gap;
        int len = decode(point, line);
        // Neighbouring points often give the same short word.
        if (len == previous_len && std::memcmp(line, previous, static_cast<std::size_t>(len)) == 0)
            continue;
        std::memcpy(previous, line, static_cast<std::size_t>(len));
        previous_len = len;
        line[len] = '\n';
        write(line, static_cast<std::size_t>(len) + 1);
        bytes += len + 1;
    }
    return bytes;
}

inline void fill_alphabets(const word_lengths& lengths)
{
    for (int depth = 0; depth <= lengths.longest; ++depth)
        alphabets[depth] = symbols_at(depth, lengths);
    longest_now = lengths.longest;
}

// Writes a list of about megabytes * 10^6 bytes through write. A first walk
// at a guessed density measures the bytes per point, which repeated words
// make hard to foresee; the second walk writes.
template <typename Write>
void make(double megabytes, Write write, const word_lengths& lengths = mostly_short)
{
    fill_alphabets(lengths);
    double target = megabytes * 1e6;
    double guess = target / 8;
    double points = guess * target / walk(guess, [](const char*, std::size_t) {});
    walk(points, write);
}

// Writes about count (at least 1) words of at most max_len bytes through
// write, leaving out the walk's longer words: a list of a given number of
// words that a packer keeps whole. As in make, a first walk measures the
// words kept per point.
template <typename Write>
void make_words(double count, std::size_t max_len, Write write, const word_lengths& lengths = mostly_short)
{
    fill_alphabets(lengths);
    double kept = 0;
    walk(count, [&](const char*, std::size_t len) { kept += len <= max_len + 1 ? 1 : 0; });
    walk(count * count / std::max(kept, 1.0), [&](const char* line, std::size_t len) {
        if (len <= max_len + 1)
            write(line, len);
    });
}

} // namespace word_list
