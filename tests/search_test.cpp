// SPDX-License-Identifier: MIT
// The search of a sorted list without an index: reading on from the place it
// finds gives every word not below the string, as a plain reading of the
// same words does; a list out of order or with a bad entry near the string
// is told, with the entry's offset. The C call gives the same words.
#include <wlpack/wlpack.h>
#include <wlpack/wlpack_c.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using wl::errc;

std::string packed_from(const std::vector<std::string>& words, std::size_t max_length = wl::MAX_COUNT)
{
    std::string text;
    for (const std::string& w : words)
        text += w + '\n';
    wl::result res;
    return wl::pack(text, &res, nullptr, max_length);
}

std::span<const std::uint8_t> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sorted random words of 1 to max_len bytes from a few letters, so that
// neighbours share long beginnings.
std::vector<std::string> sorted_words(std::size_t count, std::size_t max_len, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        std::string w(1 + rng() % max_len, ' ');
        for (char& c : w)
            c = "abc"[rng() % 3];
        words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    return words;
}

// The words that reading on from the place gives, or none past the end.
std::vector<std::string> read_from(const std::string& packed, const wl::sorted_place& place)
{
    if (place.past_end)
        return {};
    wl::words reader(bytes_of(packed), place.next, place.found, UINT64_MAX);
    return {reader.begin(), reader.end()};
}

struct sorted_case {
    const char* name;
    std::vector<std::string> words;
    std::size_t max_length;
};

class SortedSearch : public testing::TestWithParam<sorted_case> {};

// The reading starts at a word below the string or at the first not below
// it, and runs to the end; past the end only when every word is below.
TEST_P(SortedSearch, ReadsOnFromTheLastWordBelowTheString)
{
    const sorted_case& c = GetParam();
    std::string packed = packed_from(c.words, c.max_length);
    std::vector<std::string> questions = {"", "a", "b", "c", "d", "\x7f", "ab", "ba", "cc", "abc", "bca"};
    for (const std::string& w : c.words) {
        questions.push_back(w);
        questions.push_back(w + "a");
        questions.push_back(w.substr(0, w.size() - 1) + "\x7f");
    }
    for (const std::string& q : questions) {
        wl::sorted_place place = wl::find_in_sorted(bytes_of(packed), q);
        ASSERT_FALSE(place.err) << q;
        auto below = static_cast<std::size_t>(std::lower_bound(c.words.begin(), c.words.end(), q) - c.words.begin());
        if (place.past_end) {
            EXPECT_EQ(below, c.words.size()) << q;
            continue;
        }
        // From a word below the string, or from the first not below it.
        std::vector<std::string> read = read_from(packed, place);
        auto from = static_cast<std::ptrdiff_t>(c.words.size() - read.size());
        EXPECT_LE(from, static_cast<std::ptrdiff_t>(below)) << q;
        if (from < static_cast<std::ptrdiff_t>(below)) {
            EXPECT_LT(c.words[static_cast<std::size_t>(from)], q);
        }
        EXPECT_TRUE(std::equal(read.begin(), read.end(), c.words.begin() + from, c.words.end())) << q;
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, SortedSearch,
                         testing::Values(sorted_case{"one_word", {"ab"}, 8},
                                         sorted_case{"repeats", {"a", "a", "ab", "ab", "ab", "b"}, 8},
                                         sorted_case{"short_words", sorted_words(3000, 8, 1), 8},
                                         sorted_case{"long_words", sorted_words(3000, 24, 2), 24},
                                         sorted_case{"longest_words", sorted_words(400, 255, 3), 255}),
                         [](const testing::TestParamInfo<sorted_case>& info) { return info.param.name; });

struct faulty_case {
    const char* name;
    std::string packed;
    std::string string;
    wl::error err;
};

class SortedSearchFaults : public testing::TestWithParam<faulty_case> {};

TEST_P(SortedSearchFaults, SayWhereTheSearchMetThem)
{
    const faulty_case& c = GetParam();
    wl::sorted_place place = wl::find_in_sorted(bytes_of(c.packed), c.string);
    EXPECT_EQ(place.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Lists, SortedSearchFaults,
                         testing::Values(faulty_case{"no_whole_entry", "ab"s, "a", {errc::empty_entry, 0}},
                                         faulty_case{"bad_first_entry", "a b\0"s, "a", {errc::not_a_word_byte, 0}},
                                         faulty_case{"out_of_order", "b\0a\0c\0"s, "bb", {errc::out_of_order, 2}},
                                         faulty_case{
                                             "bad_entry_near_the_string", "a\0b\0\0c\0"s, "bb", {errc::empty_entry, 4}},
                                         // Words read well, but the bytes after them are no list:
                                         // a binary file, say, which starts with a word.
                                         faulty_case{"no_terminator_after_the_words",
                                                     "ab\0zz\0"s + std::string(300, 'q') + "\0"s,
                                                     "ab",
                                                     {errc::not_a_word_byte, 6}}),
                         [](const testing::TestParamInfo<faulty_case>& info) { return info.param.name; });

// The words of a packed list, read from its start.
std::vector<std::string> words_of(std::span<const std::uint8_t> packed)
{
    wl::words reader(packed);
    return {reader.begin(), reader.end()};
}

// Split at every byte, each part reads as a list of its own: the words below
// the byte, then the others. The lists hold words of several first bytes,
// runs of entries that count on their first byte, and a cut-off last entry.
TEST(SortedSplit, GivesTheWordsBelowAByteThenTheOthers)
{
    std::vector<std::string> mixed = sorted_words(3000, 24, 4);
    for (std::string& w : mixed)
        w[0] = static_cast<char>('a' + (w.size() * 7 + static_cast<unsigned char>(w[1 % w.size()])) % 20);
    std::sort(mixed.begin(), mixed.end());
    std::vector<std::pair<const char*, std::string>> lists = {
        {"empty", ""},
        {"one word", packed_from({"m"})},
        {"repeats", packed_from({"a", "a", "b", "b", "b", "c"})},
        {"one first byte", packed_from(sorted_words(500, 8, 5))},
        {"several first bytes", packed_from(mixed, 24)},
        {"cut off", packed_from({"ab", "b", "c"}) + "d"},
    };
    for (const auto& [name, packed] : lists) {
        std::vector<std::string> words = words_of(bytes_of(packed));
        for (unsigned first = 0; first < 256; ++first) {
            SCOPED_TRACE(std::string(name) + ", split at byte " + std::to_string(first));
            // Wherever the search starts.
            wl::sorted_split split = wl::split_sorted(bytes_of(packed), static_cast<std::uint8_t>(first));
            for (std::size_t near : {packed.size() / 3, packed.size()}) {
                wl::sorted_split from_near = wl::split_sorted(bytes_of(packed), static_cast<std::uint8_t>(first), near);
                EXPECT_EQ(from_near.found, split.found);
                EXPECT_EQ(from_near.at, split.at) << "from " << near;
            }
            ASSERT_TRUE(split.found);
            ASSERT_LE(split.at, packed.size());
            auto above = std::find_if(words.begin(), words.end(),
                                      [&](const std::string& w) { return static_cast<unsigned char>(w[0]) >= first; });
            EXPECT_EQ(words_of(bytes_of(packed).first(split.at)), std::vector<std::string>(words.begin(), above));
            EXPECT_EQ(words_of(bytes_of(packed).subspan(split.at)), std::vector<std::string>(above, words.end()));
        }
    }
}

// A list whose entries before the split hold no whole word, or an empty
// entry, does not split: reading it through tells the fault.
TEST(SortedSplit, IsNotFoundWhereTheWordBeforeItIsUnknown)
{
    for (const std::string& packed : {"\2ab\0c\0"s, "a\0\0c\0"s, "a\0\0\2b\0c\0"s}) {
        for (std::size_t near : {std::size_t{0}, packed.size()}) {
            EXPECT_FALSE(wl::split_sorted(bytes_of(packed), 'c', near).found) << testing::PrintToString(packed);
        }
    }
}

// The C call starts a word reader at the same place, and tells the faults.
TEST(SortedSearchC, GivesTheWordsThatTheCxxCallGives)
{
    std::vector<std::string> words = sorted_words(2000, 20, 4);
    std::string packed = packed_from(words, 20);
    for (const std::string& q : {"b"s, "bca"s, words[700], ""s}) {
        wlpack_words list;
        uint64_t bad_offset = 1;
        ASSERT_EQ(wlpack_find_in_sorted(packed.data(), packed.size(), q.data(), q.size(), &list, &bad_offset),
                  WLPACK_OK);
        std::vector<std::string> read;
        const char* w = nullptr;
        std::size_t len = 0;
        while (wlpack_words_next(&list, &w, &len) > 0)
            read.emplace_back(w, len);
        EXPECT_EQ(read, read_from(packed, wl::find_in_sorted(bytes_of(packed), q))) << q;
    }
    std::string bad = "b\0a\0c\0"s;
    wlpack_words list;
    uint64_t bad_offset = 0;
    EXPECT_EQ(wlpack_find_in_sorted(bad.data(), bad.size(), "bb", 2, &list, &bad_offset), WLPACK_OUT_OF_ORDER);
    EXPECT_EQ(bad_offset, 2u);
    const char* w = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(wlpack_words_next(&list, &w, &len), 0);
}

} // namespace
