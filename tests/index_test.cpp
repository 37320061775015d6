// SPDX-License-Identifier: MIT
// The index answers every question as a plain scan of the same words does:
// lists of every shape, questions before, between, on and after the words,
// prefixes of every length; lists out of order or with a bad entry are
// refused at the right offset and answer nothing.
#include "pieces.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using wl::errc;

std::string packed_from(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += w + '\n';
    return wl::pack(text);
}

std::vector<std::string> words_of(wl::words range) { return {range.begin(), range.end()}; }

// Sorted random words of 1 to max_len bytes from the given bytes.
std::vector<std::string> random_words(std::size_t count, std::string_view alphabet, std::size_t max_len, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        std::string w(1 + rng() % max_len, ' ');
        for (char& c : w)
            c = alphabet[rng() % alphabet.size()];
        words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    return words;
}

std::string every_high_byte()
{
    std::string bytes;
    for (int b = 0x7f; b <= 0xff; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

struct list_case {
    const char* name;
    std::vector<std::string> words;
};

std::vector<list_case> list_cases()
{
    std::vector<list_case> cases = {
        {"empty", {}},
        {"one word", {"word"}},
        {"one word of 8 bytes", {"\xff\xff\xff\xff\xff\xff\xff\xff"}},
        {"duplicates", {"a", "a", "a", "ab", "ab", "b", "b", "b", "b"}},
        {"every length", {"a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg", "abcdefgh"}},
        {"every length, longest first", {"a", "abcdefgh", "b", "bcdefgh", "c", "cdefgh", "d", "def"}},
        {"bytes above 127", {"\x7f", "\x80", "\x80\x80", "\xc3\xa9t\xc3\xa9", "\xfe", "\xff", "\xff\xff"}},
    };
    // Around the words that an index keeps whole, every 8th or 16th, and
    // several groups of them; all the same word across groups.
    for (std::size_t n : {7, 8, 9, 15, 16, 17, 31, 33, 133})
        cases.push_back({"random, around a kept word", random_words(n, "abc", 4, static_cast<unsigned>(n))});
    cases.push_back({"one word many times", std::vector<std::string>(301, "same")});
    // More kept words than one block of stored offsets, over few buckets.
    cases.push_back({"many, short", random_words(9000, "abcdefghij", 3, 1)});
    cases.push_back({"many, long", random_words(20000, "ab\x80\xff", 8, 2)});
    std::string high = every_high_byte();
    cases.push_back({"many, high bytes", random_words(6000, high, 8, 3)});
    return cases;
}

// Questions around every word: itself, each of its beginnings, it with a
// byte after, it with its last byte one up or down, and questions no word
// can be.
std::vector<std::string> questions_for(const std::vector<std::string>& words)
{
    std::set<std::string> questions = {"",
                                       std::string(1, '\0'),
                                       std::string("a\0", 2),
                                       std::string("a\0b", 3),
                                       "\x01",
                                       "0",
                                       "~",
                                       "\xff",
                                       "\xff\xff\xff\xff\xff\xff\xff\xff",
                                       "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
                                       "abcdefghi",
                                       "abcdefgh\x01"};
    for (const std::string& w : words) {
        for (std::size_t len = 1; len <= w.size(); ++len)
            questions.insert(w.substr(0, len));
        questions.insert(w + 'a');
        questions.insert(w + std::string(1, '\0'));
        questions.insert(w + "zzzzzzzz");
        std::string up = w;
        up.back() = static_cast<char>(static_cast<unsigned char>(up.back()) + 1);
        questions.insert(up);
        std::string down = w;
        down.back() = static_cast<char>(static_cast<unsigned char>(down.back()) - 1);
        questions.insert(down);
        if (questions.size() > 3000)
            break;
    }
    return {questions.begin(), questions.end()};
}

bool begins_with(std::string_view w, std::string_view p) { return w.substr(0, p.size()) == p; }

class IndexAnswers : public testing::TestWithParam<list_case> {};

TEST_P(IndexAnswers, AsAPlainScanDoes)
{
    const std::vector<std::string>& words = GetParam().words;
    const std::string packed = packed_from(words);
    const wl::word_index dict(packed);
    ASSERT_FALSE(dict.err()) << wl::error_text(dict.err().kind) << " at " << dict.err().offset;
    ASSERT_EQ(dict.size(), words.size());
    EXPECT_EQ(words_of(dict.words_from(0)), words);
    EXPECT_EQ(words_of(dict.prefix("")), words);

    std::vector<std::string> questions = questions_for(words);
    std::vector<std::string_view> views(questions.begin(), questions.end());
    std::unique_ptr<bool[]> found(new bool[views.size()]);
    std::size_t hits = dict.contains(views, std::span<bool>(found.get(), views.size()));
    std::size_t expected_hits = 0;
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const std::string& q = questions[i];
        SCOPED_TRACE(testing::PrintToString(q));
        bool present = std::binary_search(words.begin(), words.end(), q);
        expected_hits += present ? 1 : 0;
        EXPECT_EQ(dict.contains(q), present);
        EXPECT_EQ(found[i], present);

        auto below = std::lower_bound(words.begin(), words.end(), q);
        std::uint64_t number = static_cast<std::uint64_t>(below - words.begin());
        EXPECT_EQ(dict.lower_bound(q), number);
        std::vector<std::string> rest(below, words.end());
        if (rest.size() > 40)
            rest.resize(40);
        std::vector<std::string> from;
        wl::words reader = dict.words_from(number);
        for (const wl::word& w : reader) {
            if (from.size() == rest.size())
                break;
            from.emplace_back(w);
        }
        EXPECT_EQ(from, rest);

        std::vector<std::string> with_prefix;
        std::copy_if(words.begin(), words.end(), std::back_inserter(with_prefix),
                     [&](const std::string& w) { return begins_with(w, q); });
        EXPECT_EQ(dict.count_prefix(q), with_prefix.size());
        if (with_prefix.size() <= 200) {
            EXPECT_EQ(words_of(dict.prefix(q)), with_prefix);
        }
    }
    EXPECT_EQ(hits, expected_hits);
    // The batch takes the containers callers hold, with the same answers.
    std::vector<bool> found_bits(questions.size());
    EXPECT_EQ(dict.contains(questions, found_bits), expected_hits);
    EXPECT_TRUE(std::equal(found_bits.begin(), found_bits.end(), found.get()));
}

INSTANTIATE_TEST_SUITE_P(Lists, IndexAnswers, testing::ValuesIn(list_cases()),
                         [](const testing::TestParamInfo<list_case>& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name + "_" + std::to_string(info.index);
                         });

// A list packed elsewhere may hold a whole word where a count could stand,
// and may end in a cut-off entry, which is dropped as the reader drops it.
// Temporaries are refused at compile time: the index and the reader read the
// list in place, and a temporary container would be gone.
static_assert(!std::is_constructible_v<wl::word_index, std::string>);
static_assert(!std::is_constructible_v<wl::word_index, std::vector<std::uint8_t>>);
static_assert(!std::is_constructible_v<wl::words, std::string>);
static_assert(!std::is_constructible_v<wl::words, std::vector<std::uint8_t>>);
static_assert(std::is_constructible_v<wl::word_index, std::string&>);
static_assert(std::is_constructible_v<wl::words, const std::vector<std::uint8_t>&>);

// The batch of questions from what callers hold, answers into what they
// hold; beyond the shorter of the two, nothing is asked or written.
TEST(Index, BatchTakesWhatCallersHold)
{
    const std::string packed = packed_from({"apple", "apricot", "banana", "cherry"});
    const wl::word_index dict(packed);
    const std::vector<std::string> asked = {"apple", "pear", "cherry", "ap", "banana"};
    const std::vector<char> expected = {1, 0, 1, 0, 1};

    std::vector<char> as_chars(asked.size(), 7);
    EXPECT_EQ(dict.contains(asked, as_chars), 3u);
    EXPECT_EQ(as_chars, expected);

    wl::words list(packed);
    std::vector<wl::word> kept(list.begin(), list.end());
    std::array<bool, 3> first_three{};
    EXPECT_EQ(dict.contains(kept, first_three), 3u);
    EXPECT_EQ(first_three, (std::array<bool, 3>{true, true, true}));

    // More questions than the batch takes at once, answers in the right places.
    std::vector<std::string_view> many(1000, "grape");
    for (std::size_t i = 0; i < many.size(); i += 3)
        many[i] = "banana";
    std::vector<bool> found(many.size());
    EXPECT_EQ(dict.contains(many, found), 334u);
    for (std::size_t i = 0; i < many.size(); ++i)
        EXPECT_EQ(found[i], i % 3 == 0) << i;
}

// A copy answers as the original; a moved-from index is the empty list's.
TEST(Index, CopiesAndMovesKeepTheirAnswers)
{
    const std::string packed = packed_from({"a", "ab", "b"});
    wl::word_index original(packed);
    wl::word_index copy(original);
    EXPECT_TRUE(copy.contains("ab"));
    EXPECT_EQ(copy.size(), 3u);
    wl::word_index moved(std::move(original));
    EXPECT_TRUE(moved.contains("b"));
    EXPECT_EQ(original.size(), 0u); // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_FALSE(original.contains("b"));
    EXPECT_EQ(original.count_prefix(""), 0u);
    EXPECT_EQ(words_of(original.prefix("")), std::vector<std::string>{});
    copy = wl::word_index();
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(copy.memory(), 0u);
    copy = moved;
    EXPECT_EQ(copy.lower_bound("b"), 2u);
}

TEST(Index, ReadsWholeWordsWhereCountsCouldStandAndDropsACutOffEntry)
{
    const std::string packed("ab\0abc\0\x02"
                             "d\0abd\0b\0ab",
                             18);
    const wl::word_index dict(packed);
    ASSERT_FALSE(dict.err());
    EXPECT_EQ(dict.size(), 5u);
    EXPECT_EQ(dict.truncated(), 2u);
    EXPECT_EQ(words_of(dict.prefix("ab")), (std::vector<std::string>{"ab", "abc", "abd", "abd"}));
    EXPECT_TRUE(dict.contains("b"));
    EXPECT_FALSE(dict.contains(std::string_view("ab\0", 3)));
}

// The first entry out of order or the first bad entry is named, and the
// index answers nothing rather than something wrong.
TEST(Index, RefusesAListOutOfOrderOrWithABadEntry)
{
    struct bad_case {
        const char* name;
        std::string packed;
        wl::error err;
    };
    std::vector<bad_case> cases = {
        {"two words out of order", std::string("b\0a\0", 4), {errc::out_of_order, 2}},
        {"a shorter word after its beginning's longer one", std::string("ab\0\x01\0", 5), {errc::out_of_order, 3}},
        {"out of order after a kept word",
         packed_from({"a", "b", "c", "d"}) + std::string("a\0", 2),
         {errc::out_of_order, 8}},
        {"out of order far in",
         packed_from(random_words(1000, "xyz", 5, 9)) + std::string("a\0", 2),
         {errc::out_of_order, packed_from(random_words(1000, "xyz", 5, 9)).size()}},
        {"an empty entry", std::string("ab\0\0", 4), {errc::empty_entry, 3}},
        {"a count beyond the word before", std::string("a\0\x03x\0", 5), {errc::count_beyond_previous, 2}},
        {"a count beyond the word before, with whole blocks after it",
         std::string("&ab\0\2c\0f\0\2d\0b\0", 14) + std::string(100, 'x'),
         {errc::count_beyond_previous, 9}},
        {"a run longer than any entry", std::string(256, 'a') + '\0', {errc::entry_too_long, 0}},
        {"a byte no word holds", std::string("a\0b c\0", 6), {errc::not_a_word_byte, 2}},
    };
    // Far into a list in order, where whole blocks of entries are read at
    // once: a blank inside an entry, and the first of two entries out of
    // order.
    const std::string in_order = packed_from(random_words(2000, "klmn", 6, 4));
    // An entry that has a byte after its first, half way in.
    std::size_t far = in_order.size() / 2;
    while (far + 1 < in_order.size() && (in_order[far - 1] != '\0' || in_order[far + 1] == '\0'))
        ++far;
    ASSERT_LT(far + 1, in_order.size());
    std::string with_blank = in_order;
    with_blank[far + 1] = ' ';
    cases.push_back({"a blank inside an entry far in", with_blank, {errc::not_a_word_byte, far}});
    const std::string twice_out_of_order =
        in_order + std::string("a\0", 2) + packed_from(random_words(300, "xyz", 5, 5)) + std::string("b\0", 2);
    cases.push_back(
        {"the first of two entries out of order", twice_out_of_order, {errc::out_of_order, in_order.size()}});
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        const wl::word_index dict(c.packed);
        EXPECT_EQ(dict.err(), c.err);
        EXPECT_EQ(dict.size(), 0u);
        EXPECT_FALSE(dict.contains("a"));
        EXPECT_FALSE(dict.contains("b"));
        EXPECT_EQ(dict.count_prefix(""), 0u);
        EXPECT_EQ(words_of(dict.prefix("")), std::vector<std::string>{});
    }
}

// Beyond the end every question answers as for a word past the last.
TEST(Index, ReadsNothingPastTheEnd)
{
    const std::string packed = packed_from({"a", "b"});
    const wl::word_index dict(packed);
    EXPECT_EQ(words_of(dict.words_from(2)), std::vector<std::string>{});
    EXPECT_EQ(words_of(dict.words_from(UINT64_MAX)), std::vector<std::string>{});
    EXPECT_EQ(words_of(dict.words_from(1)), std::vector<std::string>{"b"});
    const wl::word_index none;
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.contains("a"));
    EXPECT_EQ(none.lower_bound("a"), 0u);
    EXPECT_EQ(words_of(none.prefix("")), std::vector<std::string>{});
}

} // namespace
