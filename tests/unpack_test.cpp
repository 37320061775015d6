// SPDX-License-Identifier: MIT
#include "worked_example.h"

#include "format.h"
#include "pieces.h"

#include <wlpack/wlpack.h>
#include <wlpack/wlpack_c.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a way of reading a packed list gives: its lines, the fault that
// stopped it, and the bytes of a cut-off last entry.
struct unpacked {
    std::string lines;
    wl::error err;
    std::size_t truncated = 0;
};

unpacked unpack_pieces(const std::string& packed, std::size_t piece_size)
{
    unpacked_pieces pieces = unpack_in_pieces(packed, {piece_size});
    EXPECT_TRUE(pieces.within_bounds) << "pieces of " << piece_size;
    return {pieces.lines, pieces.err, pieces.truncated};
}

unpacked unpack_whole(const std::string& packed)
{
    unpacked result;
    wl::result res;
    result.lines = wl::unpack(packed, &res);
    result.err = res.err;
    result.truncated = res.truncated;
    EXPECT_EQ(res.size, result.lines.size());
    return result;
}

// The words that the in-memory reader gives, as lines.
unpacked read_words(const std::string& packed)
{
    unpacked result;
    wl::words list(packed);
    for (const wl::word& word : list) {
        result.lines += word.view();
        result.lines += '\n';
    }
    result.err = list.err();
    result.truncated = list.truncated();
    return result;
}

// The words that the C reader gives, as lines.
unpacked read_words_in_c(const std::string& packed)
{
    unpacked result;
    wlpack_words list;
    wlpack_words_init(&list, packed.data(), packed.size());
    const char* word = nullptr;
    std::size_t len = 0;
    while (wlpack_words_next(&list, &word, &len) > 0)
        result.lines += std::string(word, len) + "\n";
    result.err = {static_cast<wl::errc>(list.error), list.error != WLPACK_OK ? list.offset : 0};
    result.truncated = list.truncated;
    return result;
}

void expect_same(const unpacked& got, const std::string& lines, wl::error err, std::size_t truncated,
                 const std::string& how)
{
    EXPECT_EQ(got.lines, lines) << how;
    EXPECT_EQ(got.err.kind, err.kind) << how;
    EXPECT_EQ(got.err.offset, err.offset) << how;
    EXPECT_EQ(got.truncated, truncated) << how;
}

struct unpack_case {
    const char* name;
    std::string packed;
    std::string lines; // the lines before the fault, if any
    wl::error err = {};
    std::size_t truncated = 0; // the bytes of a cut-off last entry
};

void PrintTo(const unpack_case& c, std::ostream* os) { *os << c.name; }

class Unpack : public testing::TestWithParam<unpack_case> {};

// Unpacking whole, unpacking in pieces of every size (which cuts every entry
// at every position: right after a count, just before a terminator so that
// the next piece starts with the zero byte, exactly on a terminator), and
// reading the words in memory, in C++ and in C, all give the same lines, the
// same fault and the same cut-off bytes.
TEST_P(Unpack, GivesTheSameLinesAndFaultEveryWay)
{
    const unpack_case& c = GetParam();
    expect_same(unpack_whole(c.packed), c.lines, c.err, c.truncated, "whole");
    expect_same(read_words(c.packed), c.lines, c.err, c.truncated, "word reader");
    expect_same(read_words_in_c(c.packed), c.lines, c.err, c.truncated, "C word reader");
    for (std::size_t piece_size = 1; piece_size <= c.packed.size() + 1; ++piece_size)
        expect_same(unpack_pieces(c.packed, piece_size), c.lines, c.err, c.truncated,
                    "piece size " + std::to_string(piece_size));
}

// A list of entries of three bytes after a whole word of first_len bytes:
// long enough that the fast paths take blocks of it, and the row put after
// it lands at any place in a block.
std::string long_list(std::size_t first_len, std::size_t entries, std::string& lines)
{
    std::string packed = std::string(first_len, 'q') + "\0"s;
    lines = std::string(first_len, 'q') + "\n";
    for (std::size_t i = 0; i < entries; ++i) {
        packed += "\1z\0"s;
        lines += "qz\n";
    }
    return packed;
}

class UnpackInLongList : public testing::TestWithParam<unpack_case> {};

// A fault row put inside a long list, at each place of a block, with more
// entries after it: the fast paths meet the bad entry and must leave it to
// the plain ones, which report it at the same place.
TEST_P(UnpackInLongList, FindsTheFaultAtTheSamePlace)
{
    const unpack_case& c = GetParam();
    std::string after_lines;
    std::string after = long_list(1, 60, after_lines);
    for (std::size_t entries = 30; entries < 30 + wl::block_len; ++entries) {
        std::string before_lines;
        std::string before = long_list(2, entries, before_lines);
        std::string packed = before;
        packed += c.packed;
        packed += after;
        std::string lines = before_lines + c.lines;
        wl::error err{c.err.kind, before.size() + c.err.offset};
        std::string how = "after " + std::to_string(before.size()) + " bytes";
        expect_same(unpack_whole(packed), lines, err, 0, how + ", whole");
        expect_same(read_words(packed), lines, err, 0, how + ", word reader");
        expect_same(read_words_in_c(packed), lines, err, 0, how + ", C word reader");
        for (std::size_t piece_size : {64, 100})
            expect_same(unpack_pieces(packed, piece_size), lines, err, 0,
                        how + ", pieces of " + std::to_string(piece_size));
    }
}

using wl::errc;

// clang-format off
const std::vector<unpack_case> unpack_cases = {
        unpack_case{"worked_example", example_packed, example_words},
        unpack_case{"empty", "", ""},
        unpack_case{"longest_entries", "abcdefgh\0\1bcdefgx\0\7y\0"s, "abcdefgh\nabcdefgx\nabcdefgy\n"},
        unpack_case{"whole_words_of_any_first_byte",
                    "42\0\0017\0'tis\0\xc3\xa9t\xc3\xa9\0\4\xa0\0\x7f\0"s,
                    "42\n47\n'tis\n\xc3\xa9t\xc3\xa9\n\xc3\xa9t\xc3\xa0\n\x7f\n"},
        unpack_case{"count_byte_inside_word", "a\1\0\2\0"s, "a\1\na\1\n"},
        unpack_case{"count_shorter_than_previous", "abcdefgh\0\3x\0\2\0"s, "abcdefgh\nabcx\nab\n"},
        unpack_case{"cut_off_last_entry_dropped", "ab\0\2c"s, "ab\n", {}, 2},
        unpack_case{"only_a_cut_off_entry", "abc", "", {}, 3},
        unpack_case{"cut_off_eight_byte_entry", "ab\0abcdefgh"s, "ab\n", {}, 8},
        unpack_case{"missing_final_zero", example_packed.substr(0, 23), "ab\nabc\nabd\nb\nb\nabcdefgh\n", {}, 1},
        unpack_case{"count_entry_first", "\1a\0"s, "", {errc::count_beyond_previous, 0}},
        unpack_case{"count_beyond_previous_word", "ab\0\3\0"s, "ab\n", {errc::count_beyond_previous, 3}},
        unpack_case{"empty_entry_first", "\0ab\0"s, "", {errc::empty_entry, 0}},
        unpack_case{"empty_entry", "ab\0\0ab\0"s, "ab\n", {errc::empty_entry, 3}},
        unpack_case{"whole_word_too_long", std::string(256, 'a') + "\0"s, "", {errc::entry_too_long, 0}},
        unpack_case{"expanded_word_too_long", "abcdefgh\0\10"s + std::string(248, 'x') + "\0"s, "abcdefgh\n", {errc::word_too_long, 9}},
        unpack_case{"count_entry_too_long", "a\0\1"s + std::string(255, 'b') + "\0"s, "a\n", {errc::entry_too_long, 2}},
        unpack_case{"long_run_without_zero_at_end", "ab\0"s + std::string(300, 'x'), "ab\n", {errc::entry_too_long, 3}},
        unpack_case{"long_run_without_zero", std::string(300, 'x') + "\0"s, "", {errc::entry_too_long, 0}},
        unpack_case{"cut_off_long_entry", "ab\0"s + std::string(20, 'x'), "ab\n", {}, 20},
        unpack_case{"text_without_zero", "ab\ncd\n"s, "", {errc::not_a_word_byte, 0}},
        unpack_case{"cut_off_entry_with_a_blank", "ab\0c d"s, "ab\n", {errc::not_a_word_byte, 3}},
        unpack_case{"blank_inside_word", "a b\0"s, "", {errc::not_a_word_byte, 0}},
        unpack_case{"tab_in_count_tail", "ab\0\1\t\0"s, "ab\n", {errc::not_a_word_byte, 3}},
        unpack_case{"line_feed_as_whole_word", "ab\0\n\0"s, "ab\n", {errc::not_a_word_byte, 3}},
        unpack_case{"ctrl_z_ends_no_word", "ab\0\2\x1a\0"s, "ab\n", {errc::not_a_word_byte, 3}},
        unpack_case{"carriage_return_at_end_of_word", "abc\r\0"s, "", {errc::not_a_word_byte, 0}},
        unpack_case{"whole_word_that_could_have_been_counted", "ab\0abc\0"s, "ab\nabc\n"},
        unpack_case{"longest_entry_and_one_without_zero_at_end", "ab\0"s + std::string(256, 'x'), "ab\n", {errc::entry_too_long, 3}}};
// clang-format on

std::string case_name(const testing::TestParamInfo<unpack_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, Unpack, testing::ValuesIn(unpack_cases), case_name);

// The fault rows that mean the same after a word: those whose first entry is
// not a count.
std::vector<unpack_case> fault_rows()
{
    std::vector<unpack_case> rows;
    for (const unpack_case& c : unpack_cases) {
        if (c.err && !wl::is_count_byte(static_cast<std::uint8_t>(c.packed[0])))
            rows.push_back(c);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, UnpackInLongList, testing::ValuesIn(fault_rows()), case_name);

TEST(UnpackBuffers, ARoomSmallerThanTheBoundIsRefused)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(example_packed.data());
    std::vector<std::uint8_t> out(wl::unpack_bound(example_packed.size()) - 1);
    wl::result result = wl::unpack({p, example_packed.size()}, out);
    EXPECT_EQ(result.err.kind, errc::output_too_small);
    EXPECT_EQ(result.size, 0u);

    wl::unpacker list;
    EXPECT_EQ(list.unpack({p, example_packed.size()}, out).err.kind, errc::output_too_small);
    out.push_back(0);
    result = list.unpack({p, example_packed.size()}, out);
    EXPECT_FALSE(result.err);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(result.size)), example_words);
    EXPECT_EQ(list.words(), 7u);
}

// After a fault the unpacker stays stopped, whatever follows.
TEST(UnpackFaults, StopTheUnpackerForGood)
{
    wl::unpacker list;
    std::vector<std::uint8_t> out(wl::unpack_bound(16));
    const std::uint8_t bad[] = {0, 'a', 'b', 0};
    const std::uint8_t good[] = {'c', 'd', 0};
    EXPECT_EQ(list.unpack(bad, out).err, (wl::error{errc::empty_entry, 0}));
    wl::result after = list.unpack(good, out);
    EXPECT_EQ(after.err, (wl::error{errc::empty_entry, 0}));
    EXPECT_EQ(after.size, 0u);
}

TEST(UnpackPending, HoldsTheBytesOfACutEntry)
{
    wl::unpacker list;
    std::vector<std::uint8_t> out(wl::unpack_bound(8));
    const std::uint8_t piece[] = {'a', 'b', 0, 2, 'c'};
    EXPECT_FALSE(list.unpack(piece, out).err);
    EXPECT_EQ(list.pending(), 2u);
    EXPECT_EQ(list.words(), 1u);
}

} // namespace
