// SPDX-License-Identifier: MIT
#include "pieces.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

using bytes = std::vector<std::uint8_t>;

// The input goes through a std::string, so zero bytes made with ""s literals survive into the
// expected output.
bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Packs text handed to a packer in pieces of piece_size bytes.
std::string pack_pieces(const std::string& text, std::size_t piece_size, wl::pack_counts* counts = nullptr)
{
    // Every piece size must keep within_bounds, and counts are copied out only when a caller asks
    // for them.
    packed_pieces pieces = pack_in_pieces(text, {piece_size});
    EXPECT_TRUE(pieces.within_bounds) << "pieces of " << piece_size;
    if (counts)
        *counts = pieces.counts;
    return pieces.packed;
}

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

struct pack_case {
    const char* name;
    std::string text;
    bytes packed;
};

void PrintTo(const pack_case& c, std::ostream* os) { *os << c.name; }

class PackText : public testing::TestWithParam<pack_case> {};

TEST_P(PackText, GivesTheEntriesOfTheKeptWords)
{
    const pack_case& c = GetParam();
    // Each entry is an optional count byte (how many bytes it shares with the word before it),
    // then the rest of the word, then 0. In the worked example, "abc" after "ab" is 0x02 'c' 0x00;
    // "b" after "abd" shares nothing and has no count byte; and a second "b" is 0x01 0x00. Both
    // the string and the byte overloads must give these bytes.
    EXPECT_EQ(wl::pack(c.text), as_text(c.packed));
    EXPECT_EQ(wl::pack(bytes_of(c.text)), c.packed);
}

// Cutting the text into pieces anywhere must not change a byte of the output.
TEST_P(PackText, IsTheSameForSmallPieceSizes)
{
    const pack_case& c = GetParam();
    // Piece sizes run from 1 to the text's length, capped at 40, so an empty text tries none.
    for (std::size_t piece_size = 1; piece_size <= std::min<std::size_t>(c.text.size(), 40); ++piece_size)
        EXPECT_EQ(pack_pieces(c.text, piece_size), as_text(c.packed)) << "piece size " << piece_size;
}

// This token is far longer than any kept word, so it must be dropped even when it is spread over
// thousands of small pieces.
const std::string long_token(100000, 'x');

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PackText,
    testing::Values(
        pack_case{"worked_example", "ab\nabc\nabd\nb\nb\nabcdefgh\nab\n",
                  {0x61, 0x62, 0x00, 0x02, 0x63, 0x00, 0x02, 0x64, 0x00, 0x62, 0x00, 0x01, 0x00,
                   0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x02, 0x00}},
        pack_case{"empty", "", {}},
        pack_case{"only_whitespace", " \t\n\v\f\r \n", {}},
        pack_case{"only_long_words", "abcdefghi\nwordsarelong " + long_token, {}},
        pack_case{"eight_bytes_kept_nine_dropped", "abcdefgh abcdefghi", to_bytes("abcdefgh\0"s)},
        pack_case{"dropped_word_is_not_previous", "abcdefgh abcdefghij abcdefgx",
                  {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 0x07, 'x', 0x00}},
        pack_case{"very_long_token_dropped", "ab " + long_token + " abc", {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"any_whitespace_separates", "  ab\tabc \v\f\r\n\n\nabd", {'a', 'b', 0x00, 0x02, 'c', 0x00, 0x02, 'd', 0x00}},
        pack_case{"crlf_like_lf", "ab\r\nabc\r\n", {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"no_final_line_break", "b\nb", {'b', 0x00, 0x01, 0x00}},
        pack_case{"case_matters", "apple Apple", {'a', 'p', 'p', 'l', 'e', 0x00, 'A', 'p', 'p', 'l', 'e', 0x00}},
        pack_case{"unsorted_packs_in_order", "b a ab", {'b', 0x00, 'a', 0x00, 0x01, 'b', 0x00}},
        pack_case{"ctrl_z_ends_the_list", "ab\nabc\032abd\nxyz\n", {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"ctrl_z_first", "\032ab", {}},
        pack_case{"word_with_zero_byte_dropped", "ab a\0b abc"s, {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"first_byte_one_to_eight_dropped", "ab \001ab \010 abc", {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"count_byte_later_in_word_kept", "a\x01", {'a', 0x01, 0x00}},
        pack_case{"control_and_high_bytes_kept", "\x1b[ \xc3\xa9t\xc3\xa9",
                  {0x1b, '[', 0x00, 0xc3, 0xa9, 't', 0xc3, 0xa9, 0x00}}),
    [](const testing::TestParamInfo<pack_case>& info) { return std::string(info.param.name); });
// clang-format on

// The counts say why each word was left out, the same at every piece size; a
// word with several faults counts under the first of too long, zero byte,
// count byte.
TEST(PackCounts, GiveEachLeftOutWordItsReason)
{
    // Words read: ab, abcdefghi, a\0b, \003x, abc, \002\0, \005abcdefghi\0 and ab (Ctrl-Z ends
    // that one), which makes 8, and zz is never read. Of these, 3 are kept (ab, abc, ab), 2 are
    // too long, 2 have a zero byte (\002\0 counts here, before its count byte), and 1 has a count
    // byte.
    std::string text = "ab abcdefghi a\0b \003x abc \002\0 \005abcdefghi\0 ab\032 zz"s;
    wl::pack_counts expected;
    expected.words_read = 8;
    expected.words_kept = 3;
    expected.too_long = 2;
    expected.with_zero_byte = 2;
    expected.with_count_byte = 1;
    // pack_counts is compared field by field, so any field added to it is not checked here.
    auto same = [](const wl::pack_counts& a, const wl::pack_counts& b) {
        return a.words_read == b.words_read && a.words_kept == b.words_kept && a.too_long == b.too_long &&
               a.with_zero_byte == b.with_zero_byte && a.with_count_byte == b.with_count_byte;
    };
    wl::pack_counts whole;
    wl::pack(text, nullptr, &whole);
    EXPECT_TRUE(same(whole, expected));
    // Piece sizes go up to the whole text, so every cut point inside each faulty word is tried.
    for (std::size_t piece_size = 1; piece_size <= text.size(); ++piece_size) {
        wl::pack_counts pieces;
        pack_pieces(text, piece_size, &pieces);
        EXPECT_TRUE(same(pieces, expected)) << "piece size " << piece_size;
    }
}

TEST(PackBuffers, ARoomSmallerThanTheBoundIsRefusedUntouched)
{
    std::string text = "ab abc";
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    // Filling the room with 0xee shows afterwards whether any byte was written before the refusal.
    bytes out(wl::pack_bound(text.size()) - 1, 0xee);
    wl::result result = wl::pack({p, text.size()}, out);
    EXPECT_EQ(result.err.kind, wl::errc::output_too_small);
    EXPECT_EQ(result.size, 0u);
    EXPECT_EQ(out, bytes(out.size(), 0xee));

    wl::packer text_packer;
    // The packer refuses before reading anything, so its counts stay at zero and the same text
    // could be passed again with a larger room.
    EXPECT_EQ(text_packer.pack({p, text.size()}, out).err.kind, wl::errc::output_too_small);
    EXPECT_EQ(text_packer.counts().words_read, 0u);
    // finish needs a room of at least MAX_ENTRY_LEN, even when no word is waiting.
    bytes small(wl::MAX_ENTRY_LEN - 1);
    EXPECT_EQ(text_packer.finish(small).err.kind, wl::errc::output_too_small);

    // At exactly pack_bound(6) the room is accepted, and "ab abc" packs to ab\0 02 c \0.
    out.push_back(0);
    result = wl::pack({p, text.size()}, out);
    EXPECT_FALSE(result.err);
    EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(result.size)),
              (bytes{'a', 'b', 0, 2, 'c', 0}));
}

// The last word may need all of MAX_ENTRY_LEN bytes, and finish takes a
// room of exactly that.
TEST(PackBuffers, FinishWritesTheLongestEntryIntoExactlyItsRoom)
{
    wl::packer text_packer;
    std::string text = "abcdefgh";
    bytes out(wl::pack_bound(text.size()));
    // No whitespace follows "abcdefgh", so the word may still go on, and pack writes nothing yet.
    EXPECT_EQ(text_packer.pack(bytes_of(text), out).size, 0u);
    bytes last(wl::MAX_ENTRY_LEN);
    wl::result result = text_packer.finish(last);
    EXPECT_FALSE(result.err);
    // The nine bytes of the longest kept word and its terminator come out of finish alone.
    EXPECT_EQ(as_text(bytes(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(result.size))), "abcdefgh\0"s);
}

} // namespace
