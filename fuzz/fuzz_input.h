// SPDX-License-Identifier: MIT
// What the fuzzers share: the input cut into its split and its data, the
// library's loops run piece by piece along that split, and an independent
// statement of which words the format carries.
#pragma once

#include "pieces.h"

#include <wlpack/wlpack.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Stops the fuzzer with a message when a property does not hold.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

struct fuzz_input {
    std::vector<std::size_t> piece_sizes; // taken in turn, over and over
    std::string data;
};

// The first byte says how many of the next bytes give piece sizes (1 to 4
// of them, each 1 to 64); the rest is the data.
inline fuzz_input split_input(const std::uint8_t* bytes, std::size_t size)
{
    fuzz_input input;
    std::size_t count = size > 0 ? bytes[0] % 4 + 1 : 0;
    std::size_t at = size > 0 ? 1 : 0;
    for (; input.piece_sizes.size() < count && at < size; ++at)
        input.piece_sizes.push_back(bytes[at] % 64 + 1);
    if (input.piece_sizes.empty())
        input.piece_sizes.push_back(1);
    input.data.assign(reinterpret_cast<const char*>(bytes) + at, size - at);
    return input;
}

// Packs the input's words of up to max_length bytes whole and in pieces along
// its split, checks that both give the same bytes and counts, and returns the
// bytes and the counts.
inline std::string pack_whole_and_in_pieces(const fuzz_input& input, wl::pack_counts& counts,
                                            std::size_t max_length = wl::DEFAULT_MAX_LENGTH)
{
    std::string whole = wl::pack(input.data, nullptr, &counts, max_length);
    packed_pieces pieces = pack_in_pieces(input.data, input.piece_sizes, max_length);
    FUZZ_CHECK(pieces.within_bounds);
    FUZZ_CHECK(pieces.packed == whole);
    FUZZ_CHECK(pieces.counts.words_read == counts.words_read);
    FUZZ_CHECK(pieces.counts.words_kept == counts.words_kept);
    FUZZ_CHECK(pieces.counts.too_long == counts.too_long);
    FUZZ_CHECK(pieces.counts.with_zero_byte == counts.with_zero_byte);
    FUZZ_CHECK(pieces.counts.with_count_byte == counts.with_count_byte);
    // On 2 to 4 threads, in pieces of the first piece size: the same bytes.
    std::string parallel(wl::pack_bound(input.data.size()), '\0');
    wl::pack_counts parallel_counts;
    unsigned threads = 2 + static_cast<unsigned>(input.piece_sizes.size() % 3);
    wl::result res = wl::pack(std::span(reinterpret_cast<const std::uint8_t*>(input.data.data()), input.data.size()),
                              std::span(reinterpret_cast<std::uint8_t*>(parallel.data()), parallel.size()),
                              &parallel_counts, max_length, threads, input.piece_sizes[0]);
    parallel.resize(res.size);
    FUZZ_CHECK(!res.err && parallel == whole);
    FUZZ_CHECK(parallel_counts.words_read == counts.words_read);
    FUZZ_CHECK(parallel_counts.words_kept == counts.words_kept);
    FUZZ_CHECK(parallel_counts.too_long == counts.too_long);
    FUZZ_CHECK(parallel_counts.with_zero_byte == counts.with_zero_byte);
    FUZZ_CHECK(parallel_counts.with_count_byte == counts.with_count_byte);
    return whole;
}

struct unpacked_lines {
    std::string lines;
    wl::error err;
    std::size_t truncated = 0;
};

inline unpacked_lines unpack_whole(const std::string& packed)
{
    unpacked_lines result;
    wl::result res;
    result.lines = wl::unpack(packed, &res);
    result.err = res.err;
    result.truncated = res.truncated;
    return result;
}

// Unpacks in pieces along the split, checking that no piece oversteps its
// bound.
inline unpacked_lines unpack_along(const std::string& packed, const std::vector<std::size_t>& piece_sizes)
{
    unpacked_pieces pieces = unpack_in_pieces(packed, piece_sizes);
    FUZZ_CHECK(pieces.within_bounds);
    return {pieces.lines, pieces.err, pieces.truncated};
}

inline bool separates_words(unsigned char b) { return b == ' ' || (b >= 9 && b <= 13); }

// A word that wlpack keeps, asked for words of up to max_length bytes, and
// the format carries: 1 to max_length bytes, none of them a zero, a
// separator or a byte 26, and a first byte that is not a count (1 to 8).
inline bool is_kept_word(std::string_view word, std::size_t max_length = wl::DEFAULT_MAX_LENGTH)
{
    if (word.empty() || word.size() > max_length)
        return false;
    for (unsigned char b : word) {
        if (b == 0 || b == 26 || separates_words(b))
            return false;
    }
    return !(word[0] >= 1 && word[0] <= 8);
}
