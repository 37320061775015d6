// SPDX-License-Identifier: MIT
#include "format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace wl;

using bytes = std::vector<std::uint8_t>;

// Turns expected bodies written as text into byte vectors.
bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Views a string's characters as unsigned bytes for the format functions; the pointer is valid
// only while the string lives.
const std::uint8_t* data(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

bytes encode(const std::string& word, const std::string& previous)
{
    // MAX_ENTRY_LEN is taken as room enough for any entry; encode_entry returns how many bytes it
    // wrote, and only those are kept.
    std::uint8_t entry[MAX_ENTRY_LEN];
    std::size_t len = encode_entry(data(word), word.size(), data(previous), previous.size(), entry);
    return bytes(entry, entry + len);
}

// Encodes words one after another, each against the one before.
bytes encode_all(const std::vector<std::string>& words)
{
    bytes packed;
    // Starts empty, so the first word is encoded against nothing and, as the
    // first_word_shares_nothing case expects, written whole.
    std::string previous;
    for (const std::string& word : words) {
        bytes entry = encode(word, previous);
        packed.insert(packed.end(), entry.begin(), entry.end());
        // Set only after the entry is made, so each word is encoded against the word just before
        // it and no other.
        previous = word;
    }
    return packed;
}

// The expanded word, or the fault for which expand_entry refuses the entry.
std::string expand(const bytes& body, const std::string& previous)
{
    std::uint8_t word[MAX_WORD_LEN];
    std::size_t len = 0;
    // len is read only when kind is errc::none; otherwise the word buffer is ignored.
    errc kind = expand_entry(body.data(), body.size(), data(previous), previous.size(), word, len);
    // A refusal becomes its error text in angle brackets, so one string comparison covers both
    // words and faults; an empty body, for instance, gives "<empty entry>".
    return kind != errc::none ? std::string("<") + error_text(kind) + ">" : std::string(word, word + len);
}

TEST(Format, WorkedExamplePacksToItsTwentyFourBytes)
{
    bytes expected = {0x61, 0x62, 0x00, 0x02, 0x63, 0x00, 0x02, 0x64, 0x00, 0x62, 0x00, 0x01,
                      0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x02, 0x00};
    // Each word is encoded against the one before it, and the joined entries must equal the
    // expected bytes in full.
    EXPECT_EQ(encode_all({"ab", "abc", "abd", "b", "b", "abcdefgh", "ab"}), expected);
}

// One encode_entry call: word encoded against previous must give exactly entry, terminator
// included.
struct encode_case {
    const char* name;
    std::string previous;
    std::string word;
    bytes entry;
};

// Lets gtest name a failing case by its name field rather than printing its strings and bytes.
void PrintTo(const encode_case& c, std::ostream* os) { *os << c.name; }

class EncodeEntry : public testing::TestWithParam<encode_case> {};

TEST_P(EncodeEntry, WritesCountTailAndTerminator)
{
    const encode_case& c = GetParam();
    EXPECT_EQ(encode(c.word, c.previous), c.entry);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeEntry,
    testing::Values(
        encode_case{"first_word_shares_nothing", "", "a", {0x61, 0x00}},
        encode_case{"repeated_word_is_count_and_zero", "b", "b", {0x01, 0x00}},
        encode_case{"beginning_of_previous", "abcdefgh", "ab", {0x02, 0x00}},
        encode_case{"count_capped_by_word_length", "abcdefgh", "abcdefg", {0x07, 0x00}},
        encode_case{"count_capped_by_previous_length", "ab", "abcdefgh", {0x02, 'c', 'd', 'e', 'f', 'g', 'h', 0x00}},
        encode_case{"full_length_repeat", "abcdefgh", "abcdefgh", {0x08, 0x00}},
        encode_case{"last_byte_differs", "abcdefgh", "abcdefgx", {0x07, 'x', 0x00}},
        encode_case{"case_matters", "apple", "Apple", {'A', 'p', 'p', 'l', 'e', 0x00}},
        encode_case{"bytes_above_127_compare_raw", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa0",
                    {0x04, 0xa0, 0x00}},
        encode_case{"first_byte_differs", "abc", "xbc", {'x', 'b', 'c', 0x00}}),
    [](const testing::TestParamInfo<encode_case>& info) { return std::string(info.param.name); });
// clang-format on

TEST(Format, OnlyTheImmediatelyPreviousWordCounts)
{
    // "abc" shares with "abx" two places back, but not with "z" before it.
    bytes packed = encode_all({"abx", "z", "abc"});
    // The entry for "abc" is the last four bytes; the expected whole word with no count shows that
    // "abx", two words back, is not used.
    bytes tail(packed.end() - 4, packed.end());
    EXPECT_EQ(tail, (bytes{'a', 'b', 'c', 0x00}));
}

// One expand_entry call on an entry body against the given previous word; word holds either the
// expected word or the bracketed fault text that expand() produces.
struct expand_case {
    const char* name;
    std::string previous;
    bytes body; // the bytes before the terminator
    std::string word;
};

void PrintTo(const expand_case& c, std::ostream* os) { *os << c.name; }

class ExpandEntry : public testing::TestWithParam<expand_case> {};

TEST_P(ExpandEntry, GivesTheWordOrRefuses)
{
    const expand_case& c = GetParam();
    // On a mismatch, both strings are shown, whether they hold a word or a bracketed fault.
    EXPECT_EQ(expand(c.body, c.previous), c.word);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandEntry,
    testing::Values(
        expand_case{"whole_word", "", to_bytes("ab"), "ab"},
        expand_case{"count_and_tail", "ab", {0x02, 'c'}, "abc"},
        expand_case{"empty_tail_repeats_word", "b", {0x01}, "b"},
        expand_case{"empty_tail_gives_beginning", "abcdefgh", {0x02}, "ab"},
        expand_case{"longest_count_entry", "a", {0x01, 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "abcdefgh"},
        expand_case{"longest_whole_word", "", to_bytes("abcdefgh"), "abcdefgh"},
        expand_case{"digit_first_is_whole_word", "x", to_bytes("42"), "42"},
        expand_case{"punctuation_first_is_whole_word", "x", to_bytes("'tis"), "'tis"},
        expand_case{"byte_above_127_first_is_whole_word", "x", {0xc3, 0xa9}, "\xc3\xa9"},
        expand_case{"empty_entry", "ab", {}, "<empty entry>"},
        expand_case{"separator_in_word", "", {'a', ' ', 'b'}, "<byte that no word holds>"},
        expand_case{"ctrl_z_in_tail", "ab", {0x01, 0x1a}, "<byte that no word holds>"},
        expand_case{"vertical_tab_first", "", {0x0b, 'a'}, "<byte that no word holds>"},
        expand_case{"count_first_in_file", "", {0x01, 'a'}, "<count beyond the previous word>"},
        expand_case{"count_beyond_previous_word", "ab", {0x03}, "<count beyond the previous word>"},
        expand_case{"whole_word_of_255_bytes", "", to_bytes(std::string(255, 'a')), std::string(255, 'a')},
        expand_case{"counted_word_of_255_bytes", "abcdefgh", to_bytes("\x08" + std::string(247, 'x')), "abcdefgh" + std::string(247, 'x')},
        expand_case{"whole_word_too_long", "", to_bytes(std::string(256, 'a')), "<entry too long>"},
        expand_case{"expanded_word_too_long", "abcdefgh", to_bytes("\x08" + std::string(248, 'x')), "<word too long>"},
        expand_case{"entry_too_long", "abcdefgh", to_bytes("\x01" + std::string(255, 'b')), "<entry too long>"}),
    [](const testing::TestParamInfo<expand_case>& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
