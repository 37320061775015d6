/*
 * Runs the same expected entries through the lower-level pack_text and pack_end. A pack_state
 * carries a word that is cut across calls, each block's output is appended to the list, and
 * pack_end writes out whatever the state still holds. Splitting the text into blocks of any size
 * must give the same bytes as packing it in one block.
 */
#include "pack_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

using bytes = std::vector<std::uint8_t>;

bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Packs text handed over in blocks of block_size bytes.
bytes pack(const std::string& text, std::size_t block_size)
{
    // The state lives across every block, and the out buffer, sized for a full block, is reused
    // and copied out after each call.
    pack_state state;
    bytes packed;
    std::vector<std::uint8_t> out(pack_out_capacity(block_size));
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t at = 0; at < text.size(); at += block_size) {
        std::size_t n = std::min(block_size, text.size() - at);
        std::size_t len = pack_text(state, p + at, n, out.data());
        // A short last block must keep within the capacity for its own length, not just that of a
        // full block.
        EXPECT_LE(len, pack_out_capacity(n));
        packed.insert(packed.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
    }
    // A word that runs to the end of the text, like the last b of "b\nb", can only be known to be
    // complete here.
    std::size_t len = pack_end(state, out.data());
    packed.insert(packed.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
    return packed;
}

// A block one byte longer than the text takes it in a single call; an empty text makes no
// pack_text call at all, only pack_end.
bytes pack(const std::string& text) { return pack(text, text.size() + 1); }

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
    EXPECT_EQ(pack(c.text), c.packed);
}

// Cutting the text into blocks anywhere must not change a byte of the output.
TEST_P(PackText, IsTheSameForSmallBlockSizes)
{
    // Block sizes go from 1 up to the text's length, capped at 40.
    const pack_case& c = GetParam();
    for (std::size_t block_size = 1; block_size <= std::min<std::size_t>(c.text.size(), 40); ++block_size)
        EXPECT_EQ(pack(c.text, block_size), c.packed) << "block size " << block_size;
}

// This token is 100000 bytes long, so any block size tried cuts it many times.
const std::string long_token(100000, 'x');

// Hex escapes are split from the letters after them ("\x1a" "abd"), because "\x1aabd" would read
// a, b and d as more hex digits of one escape.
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
        pack_case{"ctrl_z_ends_the_list", "ab\nabc\x1a" "abd\nxyz\n", {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"ctrl_z_first", "\x1a" "ab", {}},
        pack_case{"word_with_zero_byte_dropped", "ab a\0b abc"s, {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"first_byte_one_to_eight_dropped", "ab \x01" "ab \x08 abc", {'a', 'b', 0x00, 0x02, 'c', 0x00}},
        pack_case{"count_byte_later_in_word_kept", "a\x01", {'a', 0x01, 0x00}},
        pack_case{"control_and_high_bytes_kept", "\x1b[ \xc3\xa9t\xc3\xa9",
                  {0x1b, '[', 0x00, 0xc3, 0xa9, 't', 0xc3, 0xa9, 0x00}}),
    [](const testing::TestParamInfo<pack_case>& info) { return std::string(info.param.name); });

} // namespace
