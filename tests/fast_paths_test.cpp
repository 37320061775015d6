// SPDX-License-Identifier: MIT
// The fast paths against the plain ones. Packed or unpacked whole, a long
// list goes through the fast paths, which take whole 64-byte blocks; handed
// over in pieces of at most 64 bytes, it goes the plain way. Both must give
// the same bytes, counts and faults, on lists of short words with now and
// then a byte that the fast paths leave to the plain ones, and on packed
// lists spoilt at many places. The block scanners, portable and SSE2, must
// agree with each other and with a byte-by-byte reading.
#include "blocks.h"

#include "pieces.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A small generator whose output is the same everywhere.
struct random_numbers {
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

// Words of 1 to 12 letters over four letters, one a line, with a blank, a
// tab, a CR, a zero byte, a count byte or a high byte now and then.
std::string word_list(std::uint64_t seed, std::size_t size, bool with_odd_bytes)
{
    static constexpr char odd[] = {' ', '\t', '\r', '\0', '\5', '\x80', '\xfe'};
    random_numbers random{seed};
    std::string text;
    while (text.size() < size) {
        std::size_t len = 1 + random.next() % 12;
        for (std::size_t i = 0; i < len; ++i)
            text += static_cast<char>('a' + random.next() % 4);
        if (with_odd_bytes && random.next() % 16 == 0)
            text += odd[random.next() % sizeof odd];
        text += '\n';
    }
    return text;
}

struct unpacked_list {
    std::string lines;
    wl::error err;
    std::size_t truncated = 0;
};

unpacked_list unpack_whole(const std::string& packed)
{
    unpacked_list result;
    wl::result res;
    result.lines = wl::unpack(packed, &res);
    result.err = res.err;
    result.truncated = res.truncated;
    return result;
}

unpacked_list read_words(const std::string& packed)
{
    unpacked_list result;
    wl::words list(packed);
    for (const wl::word& word : list) {
        result.lines += word.view();
        result.lines += '\n';
    }
    result.err = list.err();
    result.truncated = list.truncated();
    return result;
}

void expect_same_unpacking(const std::string& packed, const std::string& what)
{
    unpacked_list whole = unpack_whole(packed);
    for (std::size_t piece_size : {1, 9, 64}) {
        unpacked_pieces pieces = unpack_in_pieces(packed, {piece_size});
        EXPECT_TRUE(pieces.within_bounds);
        EXPECT_EQ(pieces.lines, whole.lines) << what << ", pieces of " << piece_size;
        EXPECT_EQ(pieces.err, whole.err) << what << ", pieces of " << piece_size;
        EXPECT_EQ(pieces.truncated, whole.truncated) << what << ", pieces of " << piece_size;
    }
    unpacked_list words = read_words(packed);
    EXPECT_EQ(words.lines, whole.lines) << what << ", word reader";
    EXPECT_EQ(words.err, whole.err) << what << ", word reader";
    EXPECT_EQ(words.truncated, whole.truncated) << what << ", word reader";
}

class FastPaths : public testing::TestWithParam<bool> {};

TEST_P(FastPaths, PackWholeAsInSmallPieces)
{
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::string text = word_list(seed, 20000, GetParam());
        wl::pack_counts counts;
        std::string whole = wl::pack(text, nullptr, &counts);
        for (std::size_t piece_size : {1, 5, 64}) {
            packed_pieces pieces = pack_in_pieces(text, {piece_size});
            EXPECT_TRUE(pieces.within_bounds);
            EXPECT_EQ(pieces.packed, whole) << "seed " << seed << ", pieces of " << piece_size;
            EXPECT_EQ(pieces.counts.words_read, counts.words_read);
            EXPECT_EQ(pieces.counts.words_kept, counts.words_kept);
            EXPECT_EQ(pieces.counts.too_long, counts.too_long);
            EXPECT_EQ(pieces.counts.with_zero_byte, counts.with_zero_byte);
            EXPECT_EQ(pieces.counts.with_count_byte, counts.with_count_byte);
        }
    }
}

TEST_P(FastPaths, UnpackWholeAsInSmallPieces)
{
    std::string packed = wl::pack(word_list(5, 20000, GetParam()));
    expect_same_unpacking(packed, "as packed");
    EXPECT_FALSE(unpack_whole(packed).err);
}

// Every kind of fault, at places all through the blocks.
TEST_P(FastPaths, UnpackSpoiltListsWholeAsInSmallPieces)
{
    std::string packed = wl::pack(word_list(6, 3000, GetParam()));
    for (std::size_t at = 0; at < packed.size(); at += 7) {
        for (char spoiler : {'\x00', '\x08', '\x05', '\x0a', '\x1a', '\x20', '\x61'}) {
            std::string spoilt = packed;
            spoilt[at] = spoiler;
            expect_same_unpacking(spoilt,
                                  "byte " + std::to_string(at) + " made " + std::to_string(static_cast<int>(spoiler)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, FastPaths, testing::Values(false, true), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "with_odd_bytes" : "short_words";
});

// Each byte value at each place of a block, among letters and among line
// feeds.
TEST(BlockScanners, AgreeWithAByteByByteReading)
{
    for (std::uint8_t background : {'a', '\n'}) {
        for (std::size_t at = 0; at < wl::block_len; ++at) {
            for (unsigned value = 0; value < 256; ++value) {
                std::uint8_t block[wl::block_len];
                std::fill(block, block + wl::block_len, background);
                block[at] = static_cast<std::uint8_t>(value);
                std::uint64_t separators = 0;
                std::uint64_t terminators = 0;
                for (std::size_t i = 0; i < wl::block_len; ++i) {
                    std::uint8_t b = block[i];
                    separators |= std::uint64_t(b == 32 || (b >= 9 && b <= 13)) << i;
                    terminators |= std::uint64_t(b == 0) << i;
                }
                bool stops = value <= 8 || value == 26;
                bool strays = background == '\n' || value == 26 || value == 32 || (value >= 9 && value <= 13);

                wl::text_block text = wl::scan_text_block_portable(block);
                EXPECT_EQ(text.separators, separators);
                EXPECT_EQ(text.stops != 0, stops) << "byte " << value << " at " << at;
                wl::packed_block packed = wl::scan_packed_block_portable(block);
                EXPECT_EQ(packed.terminators, terminators);
                EXPECT_EQ(packed.strays != 0, strays) << "byte " << value << " at " << at;
#ifdef WL_HAVE_SSE2
                text = wl::scan_text_block_sse2(block);
                EXPECT_EQ(text.separators, separators);
                EXPECT_EQ(text.stops != 0, stops) << "byte " << value << " at " << at;
                packed = wl::scan_packed_block_sse2(block);
                EXPECT_EQ(packed.terminators, terminators);
                EXPECT_EQ(packed.strays != 0, strays) << "byte " << value << " at " << at;
#endif
#ifdef WL_HAVE_AVX2_TARGET
                if (wl::cpu_has_avx2()) {
                    text = wl::scan_text_block_avx2(block);
                    EXPECT_EQ(text.separators, separators);
                    EXPECT_EQ(text.stops != 0, stops) << "byte " << value << " at " << at;
                }
#endif
            }
        }
    }
}

} // namespace
