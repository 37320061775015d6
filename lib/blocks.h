// SPDX-License-Identifier: MIT
// Bytes many at a time, for the fast paths of the loops: eight bytes in one
// 64-bit number, and 64-byte blocks scanned into bit masks (one bit a byte)
// of the bytes that the format cares about.
//
// A number holds its bytes with the first in the lowest eight bits, on any
// machine, so that a word of up to 8 bytes (as far as a count reaches) is one
// number and its shared beginning with another is where the two first differ.
//
// The block scanners have a portable form, built everywhere and compared
// with the others by a fuzzer, an SSE2 form where the target has it, and an
// AVX2 form of the text scan on x86-64.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define WL_HAVE_SSE2 1
#endif

namespace wl {

inline constexpr std::uint64_t every_byte = 0x0101010101010101ull;
inline constexpr std::uint64_t high_bits = 0x8080808080808080ull;
inline constexpr std::uint64_t low_seven_bits = 0x7f7f7f7f7f7f7f7full;

inline std::uint64_t swap_bytes(std::uint64_t v)
{
    v = ((v & 0x00ff00ff00ff00ffull) << 8) | ((v >> 8) & 0x00ff00ff00ff00ffull);
    v = ((v & 0x0000ffff0000ffffull) << 16) | ((v >> 16) & 0x0000ffff0000ffffull);
    return (v << 32) | (v >> 32);
}

// The eight bytes at p, the first lowest.
inline std::uint64_t load_bytes(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = swap_bytes(v);
    return v;
}

// Writes the eight bytes of v at p, the lowest first.
inline void store_bytes(std::uint8_t* p, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = swap_bytes(v);
    std::memcpy(p, &v, sizeof v);
}

// Internal to each file, so that position-independent code reaches it directly.
constexpr std::uint64_t low_byte_masks[9] = {
    0, 0xff, 0xffff, 0xffffff, 0xffffffff, 0xffffffffff, 0xffffffffffff, 0xffffffffffffff, ~0ull,
};

// The lowest len bytes set, for len 0 to 8: a table, as a shift by 64 is
// undefined and a shift by a variable costs more than a load.
constexpr std::uint64_t low_bytes(std::size_t len) { return low_byte_masks[len]; }

// The high bit of every byte of v that is zero. Exact in every byte: no
// borrow runs from one byte into the next.
constexpr std::uint64_t zero_bytes(std::uint64_t v)
{
    return ~(((v & low_seven_bits) + low_seven_bits) | v) & high_bits;
}

// The high bit of every byte of v that equals b.
constexpr std::uint64_t bytes_equal_to(std::uint64_t v, std::uint8_t b) { return zero_bytes(v ^ (every_byte * b)); }

// The high bit of every byte of v that is less than limit (1 to 128).
constexpr std::uint64_t bytes_below(std::uint64_t v, std::uint8_t limit)
{
    // Setting each byte's high bit first keeps the subtraction inside it.
    return ~((v | high_bits) - every_byte * limit) & ~v & high_bits;
}

// The high bit of every byte of v that separates words: 9 to 13 and 32.
constexpr std::uint64_t whitespace_bytes(std::uint64_t v)
{
    return (bytes_below(v, 14) & ~bytes_below(v, 9)) | bytes_equal_to(v, 32);
}

// The high bit of every byte of v that no word holds: whitespace and 26.
constexpr std::uint64_t never_in_word_bytes(std::uint64_t v) { return whitespace_bytes(v) | bytes_equal_to(v, 26); }

// One bit for each byte's high bit, byte i to bit i: the eight high bits
// are multiplied into the top byte without any two meeting.
constexpr std::uint32_t high_bits_mask(std::uint64_t flags)
{
    return static_cast<std::uint32_t>(((flags >> 7) * 0x0102040810204080ull) >> 56);
}

// ---- 64-byte blocks ------------------------------------------------------

inline constexpr std::size_t block_len = 64;

// A block of text to pack: bit i of separators is set when byte i separates
// words; stops is nonzero when the block holds a byte 0 to 8 (a zero, or a
// count if it began a word) or a byte 26, which the packing fast path
// leaves to the plain one.
struct text_block {
    std::uint64_t separators;
    std::uint64_t stops;
};

// A block of a packed list: bit i of terminators is set when byte i is a
// zero; strays is nonzero when the block holds a byte that no entry holds,
// which the unpacking fast path leaves to the plain one to report.
struct packed_block {
    std::uint64_t terminators;
    std::uint64_t strays;
};

inline text_block scan_text_block_portable(const std::uint8_t* block)
{
    text_block scan{0, 0};
    for (std::size_t at = 0; at < block_len; at += 8) {
        std::uint64_t v = load_bytes(block + at);
        scan.separators |= std::uint64_t(high_bits_mask(whitespace_bytes(v))) << at;
        scan.stops |= bytes_below(v, 9) | bytes_equal_to(v, 26);
    }
    return scan;
}

inline packed_block scan_packed_block_portable(const std::uint8_t* block)
{
    packed_block scan{0, 0};
    for (std::size_t at = 0; at < block_len; at += 8) {
        std::uint64_t v = load_bytes(block + at);
        scan.terminators |= std::uint64_t(high_bits_mask(zero_bytes(v))) << at;
        scan.strays |= never_in_word_bytes(v);
    }
    return scan;
}

#ifdef WL_HAVE_SSE2

// Bytes 9 to 13 moved to the lowest signed values -128 to -124, so that one
// signed comparison finds them.
inline __m128i whitespace_lanes(__m128i v)
{
    __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 9)));
    __m128i nine_to_thirteen = _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 5)));
    return _mm_or_si128(nine_to_thirteen, _mm_cmpeq_epi8(v, _mm_set1_epi8(32)));
}

inline std::uint64_t lane_bits(__m128i lanes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes)); }

inline text_block scan_text_block_sse2(const std::uint8_t* block)
{
    text_block scan{0, 0};
    __m128i stops = _mm_setzero_si128();
    for (std::size_t at = 0; at < block_len; at += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
        scan.separators |= lane_bits(whitespace_lanes(v)) << at;
        __m128i below_nine = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(8)), v);
        stops = _mm_or_si128(stops, _mm_or_si128(below_nine, _mm_cmpeq_epi8(v, _mm_set1_epi8(26))));
    }
    scan.stops = lane_bits(stops);
    return scan;
}

inline packed_block scan_packed_block_sse2(const std::uint8_t* block)
{
    packed_block scan{0, 0};
    __m128i strays = _mm_setzero_si128();
    for (std::size_t at = 0; at < block_len; at += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
        scan.terminators |= lane_bits(_mm_cmpeq_epi8(v, _mm_setzero_si128())) << at;
        strays = _mm_or_si128(strays, _mm_or_si128(whitespace_lanes(v), _mm_cmpeq_epi8(v, _mm_set1_epi8(26))));
    }
    scan.strays = lane_bits(strays);
    return scan;
}

// Written out in full: the lookups call it on every question, and a loop
// shifting by its counter costs twice the instructions.
inline std::uint64_t zero_byte_bits_sse2(const std::uint8_t* block)
{
    auto zeros_at = [block](std::size_t at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
        return lane_bits(_mm_cmpeq_epi8(v, _mm_setzero_si128())) << at;
    };
    return zeros_at(0) | zeros_at(16) | zeros_at(32) | zeros_at(48);
}

// x86-64 code built for any such processor has SSE2 alone; the packing
// loop is built a second time for processors with AVX2 and BMI2, and chosen
// when the program runs.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define WL_HAVE_AVX2_TARGET 1

// True when the processor running this has AVX2 and BMI2.
inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"); }

// The text scan 32 bytes at a time, for code built for AVX2.
[[gnu::target("avx2")]] inline text_block scan_text_block_avx2(const std::uint8_t* block)
{
    text_block scan{0, 0};
    __m256i stops = _mm256_setzero_si256();
    for (std::size_t at = 0; at < block_len; at += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
        __m256i moved = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - 9)));
        __m256i nine_to_thirteen = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + 5)), moved);
        __m256i space = _mm256_or_si256(nine_to_thirteen, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(32)));
        scan.separators |= std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(space))) << at;
        __m256i below_nine = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(8)), v);
        stops = _mm256_or_si256(stops, _mm256_or_si256(below_nine, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(26))));
    }
    scan.stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(stops));
    return scan;
}
#endif

inline text_block scan_text_block(const std::uint8_t* block) { return scan_text_block_sse2(block); }
inline packed_block scan_packed_block(const std::uint8_t* block) { return scan_packed_block_sse2(block); }
inline std::uint64_t zero_byte_bits(const std::uint8_t* block) { return zero_byte_bits_sse2(block); }

#else

inline text_block scan_text_block(const std::uint8_t* block) { return scan_text_block_portable(block); }
inline packed_block scan_packed_block(const std::uint8_t* block) { return scan_packed_block_portable(block); }
inline std::uint64_t zero_byte_bits(const std::uint8_t* block) { return scan_packed_block_portable(block).terminators; }

#endif

} // namespace wl
