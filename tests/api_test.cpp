// SPDX-License-Identifier: MIT
// The public interface as a new user meets it: words that can be kept and
// collected, one-shot calls that meet in a round trip, bounds that refuse
// what they cannot represent, and empty inputs without a buffer behind them.
#include "worked_example.h"

#include <wlpack/wlpack.h>
#include <wlpack/wlpack_c.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ranges>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using wl::errc;

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

static_assert(std::ranges::common_range<wl::words>);
static_assert(std::ranges::input_range<wl::words>);
static_assert(std::is_trivially_copyable_v<wl::word>);

const std::vector<std::string> example_list = {"ab", "abc", "abd", "b", "b", "abcdefgh", "ab"};

// A word goes wherever text does, an output stream too.
TEST(Words, WriteToStreamsAsText)
{
    std::ostringstream out;
    for (const wl::word& w : wl::words(example_packed))
        out << w << ' ';
    EXPECT_EQ(out.str(), "ab abc abd b b abcdefgh ab ");
    EXPECT_EQ(wl::word(std::string(300, 'a')).view(), std::string(255, 'a'));
}

// Collected words stay what they were read as, though the reader moves on.
TEST(Words, CollectIntoContainersInOneLine)
{
    const std::string packed = example_packed;
    wl::words strings(packed);
    std::vector<std::string> all(strings.begin(), strings.end());
    EXPECT_EQ(all, example_list);

    wl::words values(packed);
    std::vector<wl::word> kept(values.begin(), values.end());
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()), example_list);

    wl::words distinct(packed);
    std::unordered_set<std::string> set(distinct.begin(), distinct.end());
    EXPECT_EQ(set, (std::unordered_set<std::string>{"ab", "abc", "abd", "b", "abcdefgh"}));

    wl::words hashed(packed);
    std::unordered_set<wl::word> word_set(hashed.begin(), hashed.end());
    EXPECT_EQ(word_set.size(), 5u);
}

TEST(Words, WorkWithRangeAlgorithms)
{
    wl::words list(example_packed);
    std::vector<wl::word> sorted;
    std::ranges::copy(list, std::back_inserter(sorted));
    std::ranges::sort(sorted);
    std::vector<std::string> as_strings(sorted.begin(), sorted.end());
    EXPECT_EQ(as_strings, (std::vector<std::string>{"ab", "ab", "abc", "abcdefgh", "abd", "b", "b"}));

    wl::words again(example_packed);
    EXPECT_EQ(std::ranges::count(again, std::string_view("b")), 2);
}

struct order_case {
    std::string smaller;
    std::string larger;
};

// Words compare as unsigned bytes, as the list's order does, and equal words
// are equal whatever the reader left behind them.
TEST(Words, CompareBytewise)
{
    for (const order_case& c : {order_case{"a", "b"}, order_case{"ab", "abc"}, order_case{"z", "\xc3\xa9"},
                                order_case{"abcdefgh", "abcdefgi"}}) {
        std::string packed = c.smaller + "\0"s + c.larger + "\0"s + c.smaller + "\0"s;
        wl::words list(packed);
        std::vector<wl::word> read(list.begin(), list.end());
        ASSERT_EQ(read.size(), 3u) << c.smaller;
        EXPECT_LT(read[0], read[1]) << c.smaller << " < " << c.larger;
        EXPECT_GT(read[1], read[2]) << c.larger << " > " << c.smaller;
        EXPECT_EQ(read[0], read[2]) << c.smaller;
        EXPECT_EQ(read[1], std::string_view(c.larger));
        EXPECT_EQ(std::string(read[1]), c.larger);
        EXPECT_EQ(read[1].size(), c.larger.size());
    }
}

TEST(Words, NextGivesTheSameWordsAsTheIterators)
{
    wl::words list(example_packed);
    std::vector<std::string> read;
    wl::word word;
    while (list.next(word))
        read.emplace_back(word);
    EXPECT_EQ(read, example_list);
    EXPECT_FALSE(list.err());
    EXPECT_EQ(list.truncated(), 0u);
}

struct round_trip_case {
    const char* name;
    std::string text;
    std::string lines;
};

class RoundTrip : public testing::TestWithParam<round_trip_case> {};

// Packing and unpacking take strings and bytes alike, and each gives back
// the kind it was given, so the two calls meet without a cast.
TEST_P(RoundTrip, GivesTheKeptWordsBackAsStringsAndBytes)
{
    const round_trip_case& c = GetParam();
    wl::result packed_res;
    wl::result lines_res;
    std::string lines = wl::unpack(wl::pack(c.text, &packed_res), &lines_res);
    EXPECT_EQ(lines, c.lines);
    EXPECT_FALSE(packed_res.err);
    EXPECT_FALSE(lines_res.err);
    EXPECT_EQ(lines_res.size, c.lines.size());

    std::vector<std::uint8_t> text_bytes(c.text.begin(), c.text.end());
    std::vector<std::uint8_t> line_bytes = wl::unpack(wl::pack(text_bytes));
    EXPECT_EQ(std::string(line_bytes.begin(), line_bytes.end()), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip,
                         testing::Values(round_trip_case{"worked_example", example_words, example_words},
                                         round_trip_case{"empty", "", ""},
                                         round_trip_case{"long_words_left_out", "abcdefghi ab", "ab\n"}),
                         [](const testing::TestParamInfo<round_trip_case>& info) { return info.param.name; });

// Both one-shot results say the same way what went wrong.
TEST(Results, CarryTheErrorTheSameWayBothWays)
{
    std::vector<std::uint8_t> small(1);
    wl::result packed = wl::pack(std::span(small), std::span(small));
    wl::result unpacked = wl::unpack(std::span(small).first(0), std::span(small));
    EXPECT_EQ(packed.err.kind, errc::output_too_small);
    EXPECT_EQ(unpacked.err.kind, errc::output_too_small);

    wl::result cut;
    EXPECT_EQ(wl::unpack("ab\0\2c"s, &cut), "ab\n");
    EXPECT_FALSE(cut.err);
    EXPECT_EQ(cut.truncated, 2u);
}

struct bound_case {
    const char* name;
    std::size_t (*bound)(std::size_t);
    std::size_t largest; // the largest input whose bound fits in a size_t
    std::size_t bound_of_largest;
};

class Bounds : public testing::TestWithParam<bound_case> {};

// The largest input has a bound; one byte more has none, rather than one
// that wrapped around.
TEST_P(Bounds, AreExactUpToTheLargestInputAndZeroPastIt)
{
    const bound_case& c = GetParam();
    EXPECT_EQ(c.bound(c.largest), c.bound_of_largest);
    EXPECT_EQ(c.bound(c.largest + 1), 0u);
    EXPECT_EQ(c.bound(size_max), 0u);
    EXPECT_GT(c.bound(0), 0u);
}

std::size_t pack_bound_of(std::size_t n) { return wl::pack_bound(n); }
std::size_t unpack_bound_of(std::size_t n) { return wl::unpack_bound(n); }
std::size_t c_pack_bound_of(std::size_t n) { return wlpack_pack_bound(n); }
std::size_t c_unpack_bound_of(std::size_t n) { return wlpack_unpack_bound(n); }

// Each pair of bytes may give 9 bytes of lines, and an entry carried in 256.
constexpr std::size_t largest_packed = (size_max - 257) / 9 * 2 + 1;
constexpr std::size_t bound_of_largest_packed = largest_packed / 2 * 9 + 1 + 256;

INSTANTIATE_TEST_SUITE_P(Edges, Bounds,
                         testing::Values(bound_case{"pack", pack_bound_of, size_max - 256, size_max},
                                         bound_case{"unpack", unpack_bound_of, largest_packed, bound_of_largest_packed},
                                         bound_case{"c_pack", c_pack_bound_of, size_max - 256, size_max},
                                         bound_case{"c_unpack", c_unpack_bound_of, largest_packed,
                                                    bound_of_largest_packed}),
                         [](const testing::TestParamInfo<bound_case>& info) { return info.param.name; });

// An input whose bound does not fit is refused before a byte of it is read:
// the spans below claim sizes that no memory holds.
TEST(Bounds, InputsPastTheLargestAreRefusedAsTooLarge)
{
    std::uint8_t byte = 'a';
    std::vector<std::uint8_t> out(64);
    for (std::size_t size : {size_max - 8, size_max}) {
        std::span<const std::uint8_t> huge(&byte, size);
        EXPECT_EQ(wl::pack(huge, out).err.kind, errc::too_large) << size;
        wl::packer text_packer;
        EXPECT_EQ(text_packer.pack(huge, out).err.kind, errc::too_large) << size;
        wl::result res;
        EXPECT_TRUE(wl::pack(huge, &res).empty());
        EXPECT_EQ(res.err.kind, errc::too_large);
        std::size_t out_size = 99;
        EXPECT_EQ(wlpack_pack(&byte, size, out.data(), out.size(), &out_size), WLPACK_TOO_LARGE);
        EXPECT_EQ(out_size, 0u);
    }
    for (std::size_t size : {largest_packed + 1, size_max}) {
        std::span<const std::uint8_t> huge(&byte, size);
        EXPECT_EQ(wl::unpack(huge, out).err.kind, errc::too_large) << size;
        wl::unpacker list;
        EXPECT_EQ(list.unpack(huge, out).err.kind, errc::too_large) << size;
        wl::result res;
        EXPECT_TRUE(wl::unpack(huge, &res).empty());
        EXPECT_EQ(res.err.kind, errc::too_large);
        std::size_t out_size = 99;
        EXPECT_EQ(wlpack_unpack(&byte, size, out.data(), out.size(), &out_size, nullptr), WLPACK_TOO_LARGE);
    }
    EXPECT_STREQ(wl::error_text(errc::too_large), "input too large for its output bound");
}

// Empty input may come as a null pointer: nothing is read or written, and
// the sanitizers watch that no call passes it on.
TEST(EmptyInput, WithoutABufferGivesNothing)
{
    std::span<const std::uint8_t> none;
    std::vector<std::uint8_t> out(wl::unpack_bound(0));
    EXPECT_EQ(wl::pack(none, out).size, 0u);
    EXPECT_EQ(wl::unpack(none, out).size, 0u);
    EXPECT_FALSE(wl::unpack(none, out).err);
    EXPECT_TRUE(wl::pack(none).empty());
    EXPECT_TRUE(wl::unpack(none).empty());
    EXPECT_TRUE(wl::unpack(std::string_view()).empty());
    wl::unpacker list;
    EXPECT_FALSE(list.unpack(none, out).err);
    wl::words words(none);
    EXPECT_EQ(words.begin(), words.end());

    std::size_t size = 99;
    EXPECT_EQ(wlpack_pack(nullptr, 0, out.data(), out.size(), &size), WLPACK_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(wlpack_unpack(nullptr, 0, out.data(), out.size(), &size, nullptr), WLPACK_OK);
    EXPECT_EQ(size, 0u);
    wlpack_words c_words;
    wlpack_words_init(&c_words, nullptr, 0);
    const char* word = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(wlpack_words_next(&c_words, &word, &len), 0);
}

} // namespace
