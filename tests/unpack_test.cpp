#include "worked_example.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a way of reading a packed list gives: its lines, and the fault that
// stopped it.
struct unpacked {
    std::string lines;
    wl::error err;
};

// Unpacks packed handed to an unpacker in pieces of piece_size bytes.
unpacked unpack_in_pieces(const std::string& packed, std::size_t piece_size)
{
    wl::unpacker list;
    unpacked result;
    std::vector<std::uint8_t> out(wl::unpack_bound(piece_size));
    const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
    for (std::size_t at = 0; at < packed.size(); at += piece_size) {
        std::size_t n = std::min(piece_size, packed.size() - at);
        wl::unpack_result piece = list.unpack({p + at, n}, out);
        EXPECT_LE(piece.size, wl::unpack_bound(n));
        result.lines.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(piece.size));
        if (piece.err) {
            result.err = piece.err;
            break;
        }
    }
    return result;
}

unpacked unpack_whole(const std::string& packed)
{
    unpacked result;
    result.lines = wl::unpack(packed, &result.err);
    return result;
}

// The words that the in-memory reader gives, as lines.
unpacked read_words(const std::string& packed)
{
    unpacked result;
    wl::words list(packed);
    for (std::string_view word : list) {
        result.lines += word;
        result.lines += '\n';
    }
    result.err = list.err();
    return result;
}

void expect_same(const unpacked& got, const std::string& lines, wl::error err, const std::string& how)
{
    EXPECT_EQ(got.lines, lines) << how;
    EXPECT_EQ(got.err.kind, err.kind) << how;
    EXPECT_EQ(got.err.offset, err.offset) << how;
}

struct unpack_case {
    const char* name;
    std::string packed;
    std::string lines; // the lines before the fault, if any
    wl::error err = {};
};

void PrintTo(const unpack_case& c, std::ostream* os) { *os << c.name; }

class Unpack : public testing::TestWithParam<unpack_case> {};

// Unpacking whole, unpacking in pieces of every size (which cuts every entry
// at every position: right after a count, just before a terminator so that
// the next piece starts with the zero byte, exactly on a terminator), and
// reading the words in memory all give the same lines and the same fault.
TEST_P(Unpack, GivesTheSameLinesAndFaultEveryWay)
{
    const unpack_case& c = GetParam();
    expect_same(unpack_whole(c.packed), c.lines, c.err, "whole");
    expect_same(read_words(c.packed), c.lines, c.err, "word reader");
    for (std::size_t piece_size = 1; piece_size <= c.packed.size() + 1; ++piece_size)
        expect_same(unpack_in_pieces(c.packed, piece_size), c.lines, c.err, "piece size " + std::to_string(piece_size));
}

using wl::errc;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Unpack,
    testing::Values(
        unpack_case{"worked_example", example_packed, example_words},
        unpack_case{"empty", "", ""},
        unpack_case{"longest_entries", "abcdefgh\0\1bcdefgx\0\7y\0"s, "abcdefgh\nabcdefgx\nabcdefgy\n"},
        unpack_case{"whole_words_of_any_first_byte",
                    "42\0\0017\0'tis\0\xc3\xa9t\xc3\xa9\0\4\xa0\0\x7f\0"s,
                    "42\n47\n'tis\n\xc3\xa9t\xc3\xa9\n\xc3\xa9t\xc3\xa0\n\x7f\n"},
        unpack_case{"count_byte_inside_word", "a\1\0\2\0"s, "a\1\na\1\n"},
        unpack_case{"count_shorter_than_previous", "abcdefgh\0\3x\0\2\0"s, "abcdefgh\nabcx\nab\n"},
        unpack_case{"cut_off_last_entry_dropped", "ab\0\2c"s, "ab\n"},
        unpack_case{"only_a_cut_off_entry", "abc", ""},
        unpack_case{"missing_final_zero", example_packed.substr(0, 23), "ab\nabc\nabd\nb\nb\nabcdefgh\n"},
        unpack_case{"count_entry_first", "\1a\0"s, "", {errc::count_beyond_previous, 0}},
        unpack_case{"count_beyond_previous_word", "ab\0\3\0"s, "ab\n", {errc::count_beyond_previous, 3}},
        unpack_case{"empty_entry_first", "\0ab\0"s, "", {errc::empty_entry, 0}},
        unpack_case{"empty_entry", "ab\0\0ab\0"s, "ab\n", {errc::empty_entry, 3}},
        unpack_case{"whole_word_too_long", "abcdefghi\0"s, "", {errc::entry_too_long, 0}},
        unpack_case{"expanded_word_too_long", "abcdefgh\0\10x\0"s, "abcdefgh\n", {errc::word_too_long, 9}},
        unpack_case{"count_entry_too_long", "a\0\1bcdefghi\0"s, "a\n", {errc::entry_too_long, 2}},
        unpack_case{"long_run_without_zero_at_end", "ab\0"s + std::string(20, 'x'), "ab\n", {errc::entry_too_long, 3}},
        unpack_case{"long_run_without_zero", std::string(100, 'x') + "\0"s, "", {errc::entry_too_long, 0}},
        unpack_case{"blank_inside_word", "a b\0"s, "", {errc::not_a_word_byte, 0}},
        unpack_case{"tab_in_count_tail", "ab\0\1\t\0"s, "ab\n", {errc::not_a_word_byte, 3}},
        unpack_case{"line_feed_as_whole_word", "ab\0\n\0"s, "ab\n", {errc::not_a_word_byte, 3}},
        unpack_case{"ctrl_z_ends_no_word", "ab\0\2\x1a\0"s, "ab\n", {errc::not_a_word_byte, 3}},
        unpack_case{"carriage_return_at_end_of_word", "abc\r\0"s, "", {errc::not_a_word_byte, 0}},
        unpack_case{"whole_word_that_could_have_been_counted", "ab\0abc\0"s, "ab\nabc\n"},
        unpack_case{"nine_bytes_without_zero_at_end", "ab\0"s + std::string(9, 'x'), "ab\n", {errc::entry_too_long, 3}}),
    [](const testing::TestParamInfo<unpack_case>& info) { return std::string(info.param.name); });
// clang-format on

TEST(UnpackBuffers, ARoomSmallerThanTheBoundIsRefused)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(example_packed.data());
    std::vector<std::uint8_t> out(wl::unpack_bound(example_packed.size()) - 1);
    wl::unpack_result result = wl::unpack({p, example_packed.size()}, out);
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
    wl::unpack_result after = list.unpack(good, out);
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
