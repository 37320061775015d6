// SPDX-License-Identifier: MIT
// Packing on several threads against one thread: pieces of a few bytes, so
// that every kind of word and fault meets a cut, on 2 to 4 threads.
#include "pieces.h"
#include "random_words.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct packed_list {
    std::string packed;
    wl::pack_counts counts;
    wl::error err;
};

packed_list pack_with(const std::string& text, std::size_t max_length, unsigned threads, std::size_t piece_len)
{
    packed_list list;
    list.packed.resize(wl::pack_bound(text.size()));
    wl::result res =
        wl::pack(bytes_of(text), std::span(reinterpret_cast<std::uint8_t*>(list.packed.data()), list.packed.size()),
                 &list.counts, max_length, threads, piece_len);
    list.packed.resize(res.size);
    list.err = res.err;
    return list;
}

void expect_same(const packed_list& parallel, const packed_list& one, const std::string& what)
{
    EXPECT_EQ(parallel.packed, one.packed) << what;
    EXPECT_EQ(parallel.err, one.err) << what;
    EXPECT_EQ(parallel.counts.words_read, one.counts.words_read) << what;
    EXPECT_EQ(parallel.counts.words_kept, one.counts.words_kept) << what;
    EXPECT_EQ(parallel.counts.too_long, one.counts.too_long) << what;
    EXPECT_EQ(parallel.counts.with_zero_byte, one.counts.with_zero_byte) << what;
    EXPECT_EQ(parallel.counts.with_count_byte, one.counts.with_count_byte) << what;
}

std::string sample_words()
{
    std::ifstream file(SAMPLE_WORDS, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct text_case {
    const char* name;
    std::string text;
    std::size_t max_length;
};

void PrintTo(const text_case& c, std::ostream* os) { *os << c.name; }

class PackOnThreads : public testing::TestWithParam<text_case> {};

// Every cut from 1 to 24 bytes after the text's first whitespace, on 2 to 4
// threads: the bytes, the counts and the end are those of one thread.
TEST_P(PackOnThreads, GivesTheBytesOfOneThread)
{
    const text_case& c = GetParam();
    packed_list one = pack_with(c.text, c.max_length, 1, 0);
    ASSERT_FALSE(one.err);
    for (unsigned threads = 2; threads <= 4; ++threads) {
        for (std::size_t piece_len = 1; piece_len <= 24; ++piece_len)
            expect_same(pack_with(c.text, c.max_length, threads, piece_len), one,
                        std::to_string(threads) + " threads, pieces of " + std::to_string(piece_len));
    }
}

// A text handed over in parts of any size, each packed on threads, gives
// what the whole does on one: a word under way at a part's start or end.
TEST_P(PackOnThreads, InPartsGivesTheBytesOfOneThread)
{
    const text_case& c = GetParam();
    packed_list one = pack_with(c.text, c.max_length, 1, 0);
    for (std::size_t part_len : {7, 31, 100}) {
        wl::packer text_packer(c.max_length);
        std::string packed;
        std::vector<std::uint8_t> out;
        for (std::size_t at = 0; at < c.text.size(); at += part_len) {
            std::string_view part = std::string_view(c.text).substr(at, part_len);
            out.resize(wl::pack_bound(part.size()));
            wl::result res = text_packer.pack(bytes_of(part), out, 3, 2);
            packed.append(reinterpret_cast<const char*>(out.data()), res.size);
        }
        out.resize(wl::MAX_ENTRY_LEN);
        packed.append(reinterpret_cast<const char*>(out.data()), text_packer.finish(out).size);
        EXPECT_EQ(packed, one.packed) << "parts of " << part_len;
        EXPECT_EQ(text_packer.counts().words_kept, one.counts.words_kept) << "parts of " << part_len;
    }
}

const std::string long_token(3000, 'x');

// Long runs of words left out between kept ones: the word before a cut lies
// further back than a look reaches.
std::string left_out_runs()
{
    std::string text = "alpha ";
    for (int i = 0; i < 200; ++i)
        text += "\001x abcdefghijk a\0b "s;
    text += "alphabet beta ";
    for (int i = 0; i < 200; ++i)
        text += "\002y ";
    return text + "betamax\n";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PackOnThreads,
    testing::Values(
        text_case{"worked_example", "ab\nabc\nabd\nb\nb\nabcdefgh\nab\n", 8},
        text_case{"every_whitespace", "  ab\tabc \v\f\r\n\n\nabd  abde\r\nabdf", 8},
        text_case{"no_whitespace", "abcdefgh", 8},
        text_case{"ctrl_z_ends_the_list", "ab\nabc\nabd\nabcd ab\032abd\nxyz\nxyzzy ab\n", 8},
        text_case{"ctrl_z_inside_a_word", "ab abc abcd abcde ab\032cd abcdef abcdefg\n", 8},
        text_case{"ctrl_z_after_whitespace", "ab abc abcd abcde ab \032 cd abcdef abcdefg\n", 8},
        text_case{"zero_and_count_bytes", "ab abc a\0b \003x abcd \002\0 \005abcdefghi\0 abcde zz zzz"s, 8},
        text_case{"long_words_left_out", "abc abcdefghi abcd abcdefghijklmnop abcde " + long_token + " abcdef x", 8},
        text_case{"token_longer_than_pieces", "ab abc " + long_token + " abcd " + long_token, 8},
        text_case{"left_out_runs", left_out_runs(), 8},
        text_case{"long_words_kept", "abcdefghijklmnop abcdefghijklmnoq abcdefghij abcdefgh abcdefghijklmnop"
                                     "qrstuvwxyz0123456789 ab " + std::string(255, 'w') + " " +
                                     std::string(256, 'w') + " " + std::string(254, 'w') + "v wwwwwwwwwx\n", 255},
        text_case{"long_words_twelve", "abcdefghijkl abcdefghijklm abcdefghijk abcdefghijkx abc\n", 12},
        text_case{"random_words", random_words(7, 300), 8},
        text_case{"sample_list", sample_words().substr(0, 6000), 8},
        text_case{"sample_list_long", sample_words().substr(0, 6000), 255}),
    [](const testing::TestParamInfo<text_case>& info) { return std::string(info.param.name); });
// clang-format on

// A whole real list in pieces of a library's size, on every thread count.
TEST(PackOnThreadsWhole, SampleListGivesTheBytesOfOneThread)
{
    std::string text = sample_words();
    for (std::size_t max_length : {std::size_t{8}, std::size_t{255}}) {
        packed_list one = pack_with(text, max_length, 1, 0);
        for (unsigned threads : {0u, 2u, 3u, 8u}) {
            for (std::size_t piece_len : {std::size_t{0}, std::size_t{977}, std::size_t{65536}})
                expect_same(pack_with(text, max_length, threads, piece_len), one,
                            std::to_string(threads) + " threads, pieces of " + std::to_string(piece_len));
        }
    }
}

// The room asked for is the one-thread bound, and a smaller one is refused.
TEST(PackOnThreadsWhole, ARoomSmallerThanTheBoundIsRefused)
{
    std::string text = random_words(3, 200);
    std::vector<std::uint8_t> out(wl::pack_bound(text.size()) - 1, 0xaa);
    wl::result res = wl::pack(bytes_of(text), out, nullptr, 8, 2, 16);
    EXPECT_EQ(res.err.kind, wl::errc::output_too_small);
    EXPECT_EQ(res.size, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xaa), static_cast<std::ptrdiff_t>(out.size()));
}

} // namespace

namespace {

struct unpacked_list {
    std::string lines;
    wl::result res;
};

unpacked_list unpack_with(const std::string& packed, unsigned threads, std::size_t piece_len)
{
    unpacked_list list;
    list.lines.resize(wl::unpack_bound(packed.size()));
    list.res =
        wl::unpack(bytes_of(packed), std::span(reinterpret_cast<std::uint8_t*>(list.lines.data()), list.lines.size()),
                   threads, piece_len);
    list.lines.resize(list.res.size);
    return list;
}

// Every cut from 1 to 24 bytes, on 2 to 4 threads: the lines, the fault and
// its offset, and a cut-off last entry are those of one thread.
void expect_unpacked_as_one(const std::string& packed, const std::string& what)
{
    unpacked_list one = unpack_with(packed, 1, 0);
    for (unsigned threads = 2; threads <= 4; ++threads) {
        for (std::size_t piece_len = 1; piece_len <= 24; ++piece_len) {
            unpacked_list parallel = unpack_with(packed, threads, piece_len);
            std::string how =
                what + ", " + std::to_string(threads) + " threads, pieces of " + std::to_string(piece_len);
            EXPECT_EQ(parallel.lines, one.lines) << how;
            EXPECT_EQ(parallel.res.err, one.res.err) << how;
            EXPECT_EQ(parallel.res.truncated, one.res.truncated) << how;
        }
    }
}

TEST_P(PackOnThreads, UnpackGivesTheLinesOfOneThread)
{
    const text_case& c = GetParam();
    std::string packed = pack_with(c.text, c.max_length, 1, 0).packed;
    expect_unpacked_as_one(packed, "whole");
    // Cut off inside its last entry.
    if (packed.size() > 2)
        expect_unpacked_as_one(packed.substr(0, packed.size() - 2), "cut off");
}

// A bad byte put in every place of a list: the first fault is found where
// one thread finds it, whichever piece holds it.
TEST(UnpackOnThreads, EveryFaultAtItsOffset)
{
    const std::string packed = pack_with("ab abc abcd abd b bcdefgh bcdefgz bc c cde cdef\n", 8, 1, 0).packed;
    const std::string long_packed =
        pack_with("abcdefghijklm abcdefghijklx abcdefgh abcdefghzzzzzzzzzz ab abcdefghijk\n", 255, 1, 0).packed;
    for (const std::string* list : {&packed, &long_packed}) {
        for (std::size_t place = 0; place < list->size(); ++place) {
            for (char bad : {'\0', '\t', '\x1a', '\x01', '\x03', '\x08', 'q'}) {
                std::string broken = *list;
                broken[place] = bad;
                expect_unpacked_as_one(broken, "byte " + std::to_string(static_cast<int>(bad)) + " at " +
                                                   std::to_string(place));
            }
        }
    }
}

// Two bad bytes: the first fault is reported, a count beyond the word
// before at a piece's first entry among them, whatever comes after it.
TEST(UnpackOnThreads, TheFirstOfTwoFaults)
{
    const std::string packed = pack_with("b abc abcd abd b bc c cde\n", 8, 1, 0).packed;
    for (std::size_t first = 0; first < packed.size(); ++first) {
        for (std::size_t second = first + 1; second < packed.size(); ++second) {
            std::string broken = packed;
            broken[first] = '\x08';
            broken[second] = '\0';
            expect_unpacked_as_one(broken, "bytes at " + std::to_string(first) + " and " + std::to_string(second));
        }
    }
}

// A run longer than any entry, and entries longer than a word, across cuts.
TEST(UnpackOnThreads, RunsWithoutATerminator)
{
    std::string packed = pack_with("ab abc abcd b bc\n", 8, 1, 0).packed;
    expect_unpacked_as_one(packed + std::string(300, 'x') + '\0' + packed, "a run of 300");
    expect_unpacked_as_one(packed + '\x08' + std::string(250, 'x') + '\0' + packed, "a word too long");
    expect_unpacked_as_one(packed + std::string(255, 'x') + '\0' + "\x08y" + '\0', "the longest entry");
}

// A real list in pieces of a library's size, on every thread count, and
// handed over in parts.
TEST(UnpackOnThreads, SampleListGivesTheLinesOfOneThread)
{
    for (std::size_t max_length : {std::size_t{8}, std::size_t{255}}) {
        std::string packed = pack_with(sample_words(), max_length, 1, 0).packed;
        unpacked_list one = unpack_with(packed, 1, 0);
        ASSERT_FALSE(one.res.err);
        for (unsigned threads : {0u, 2u, 3u, 8u}) {
            for (std::size_t piece_len : {std::size_t{0}, std::size_t{301}, std::size_t{4096}}) {
                unpacked_list parallel = unpack_with(packed, threads, piece_len);
                EXPECT_EQ(parallel.lines, one.lines) << threads << " threads, pieces of " << piece_len;
                EXPECT_FALSE(parallel.res.err);
            }
        }
        wl::unpacker list;
        std::string lines;
        std::vector<std::uint8_t> out;
        for (std::size_t at = 0; at < packed.size(); at += 1000) {
            std::string_view part = std::string_view(packed).substr(at, 1000);
            out.resize(wl::unpack_bound(part.size()));
            wl::result res = list.unpack(bytes_of(part), out, 2, 64);
            ASSERT_FALSE(res.err);
            lines.append(reinterpret_cast<const char*>(out.data()), res.size);
        }
        EXPECT_EQ(lines, one.lines);
    }
}

} // namespace
