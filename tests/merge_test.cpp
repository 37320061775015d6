// SPDX-License-Identifier: MIT
// The streaming merge of sorted lists, against sets and sorted vectors of the
// same words, whole and handed over in pieces of every small size.
#include "pieces.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using word_lists = std::vector<std::vector<std::string>>;

// Joins the words with newlines and packs them with the longest length allowed, so every word here
// up to 255 bytes is kept whole; tests use the result both as merger input and as the expected
// output.
std::string pack_words(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += w + '\n';
    return wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN);
}

// What how keeps of the lists, by the plain rules of sets.
std::vector<std::string> reference(const word_lists& lists, wl::merge_how how)
{
    // all gathers every copy from every list for every_copy; holders maps each distinct word to
    // the set of lists holding it, so repeats inside one list count once. For {a,b,b} and {b,c}:
    // union keeps a,b,c, intersection keeps b, difference keeps a, every_copy gives a,b,b,b,c.
    std::vector<std::string> all;
    std::map<std::string, std::set<std::size_t>> holders;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        all.insert(all.end(), lists[i].begin(), lists[i].end());
        for (const std::string& w : lists[i])
            holders[w].insert(i);
    }
    std::sort(all.begin(), all.end());
    if (how == wl::merge_how::every_copy)
        return all;
    std::vector<std::string> kept;
    for (const auto& [w, in] : holders) {
        bool keep = how == wl::merge_how::union_of ||
                    (how == wl::merge_how::intersection && in.size() == lists.size()) ||
                    (how == wl::merge_how::difference && in.size() == 1 && *in.begin() == 0);
        if (keep)
            kept.push_back(w);
    }
    return kept;
}

// Per-list counters are indexed like the input lists; truncated holds the bytes each list's
// cut-off last entry lost.
struct merged {
    std::string packed;
    wl::error err;
    std::size_t err_list = 0;
    std::vector<std::uint64_t> words_read;
    std::vector<std::size_t> truncated;
    std::uint64_t words_written = 0;
};

// Merges the packed lists, each handed over in pieces of piece_size bytes,
// into an output buffer of out_size bytes.
merged merge_in_pieces(const std::vector<std::string>& lists, wl::merge_how how, std::size_t piece_size,
                       std::size_t out_size = wl::MAX_ENTRY_LEN)
{
    // Each round drains whatever the merger wrote into result.packed; on needs_input it hands the
    // list the merger names its next piece, which is empty once that list is used up; out_full
    // just loops again, and any other state ends the run.
    wl::merger merge(lists.size(), how);
    std::vector<std::size_t> at(lists.size());
    std::vector<std::uint8_t> out(out_size);
    merged result;
    for (;;) {
        wl::merge_result step = merge.merge(out);
        // The merger must never claim to have written more bytes than the buffer holds.
        EXPECT_LE(step.size, out.size());
        result.packed.append(reinterpret_cast<const char*>(out.data()), step.size);
        if (step.state == wl::merge_state::needs_input) {
            std::size_t list = merge.wanted();
            std::size_t n = std::min(piece_size, lists[list].size() - at[list]);
            merge.give(list, std::string_view(lists[list]).substr(at[list], n));
            at[list] += n;
        } else if (step.state != wl::merge_state::out_full) {
            break;
        }
    }
    result.err = merge.err();
    result.err_list = merge.err_list();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        result.words_read.push_back(merge.words_read(i));
        result.truncated.push_back(merge.truncated(i));
    }
    result.words_written = merge.words_written();
    return result;
}

struct merge_case {
    const char* name;
    word_lists lists;
};

// Both are 255 bytes long and share their first 254, so they differ only in the last byte.
const std::string long_a(255, 'a');
const std::string long_b = std::string(254, 'a') + 'b';

// Cases include zero lists, empty lists, repeats within a list, words that are beginnings of
// others, words sharing 8 or more bytes, the longest words and bytes above 127.
const std::vector<merge_case> merge_cases = {
    {"no lists", {}},
    {"empty lists", {{}, {}, {}}},
    {"one list", {{"apple", "banana", "cherry"}}},
    {"one empty, one not", {{}, {"a", "b"}}},
    {"repeats inside one list", {{"a", "a", "a", "b", "c", "c"}, {"b", "b", "c", "d", "d"}}},
    {"identical lists", {{"ab", "abc", "b", "zz"}, {"ab", "abc", "b", "zz"}}},
    {"disjoint lists", {{"a", "c", "e", "g"}, {"b", "d", "f", "h"}}},
    {"prefix chains", {{"a", "ab", "abc", "abcd"}, {"ab", "abcde"}, {"a", "abc", "abcdef"}}},
    {"words sharing 8 bytes",
     {{"abcdefgh", "abcdefghij", "abcdefghik", "abcdefgi"}, {"abcdefghi", "abcdefghij", "abcdefgi", "abcdefgj"}}},
    {"long words", {{long_a, long_b}, {"a", long_a, long_b, "b"}, {long_b}}},
    {"first list in the others", {{"b", "d"}, {"a", "b", "c", "d"}, {"b", "d", "e"}}},
    {"others empty", {{"x", "y"}, {}}},
    {"bytes above 127", {{"a\xc3\xa9", "\xff"}, {"a\x7f", "a\xc3\xa9", "\xfe\xff"}}},
};

constexpr wl::merge_how every_how[] = {wl::merge_how::union_of, wl::merge_how::intersection, wl::merge_how::difference,
                                       wl::merge_how::every_copy};

TEST(Merge, KeepsWhatSetsKeepInPiecesOfEverySize)
{
    for (const merge_case& c : merge_cases) {
        std::vector<std::string> packed;
        for (const auto& words : c.lists)
            packed.push_back(pack_words(words));
        for (wl::merge_how how : every_how) {
            std::string expected = pack_words(reference(c.lists, how));
            // 1 << 20 is larger than any list here, so that size gives each list in one piece.
            for (std::size_t piece : {1, 2, 3, 5, 9, 64, 1 << 20}) {
                merged got = merge_in_pieces(packed, how, piece);
                EXPECT_EQ(got.packed, expected)
                    << c.name << ", how " << static_cast<int>(how) << ", pieces of " << piece;
                EXPECT_FALSE(got.err) << c.name;
                for (std::size_t i = 0; i < c.lists.size(); ++i)
                    EXPECT_EQ(got.words_read[i], c.lists[i].size()) << c.name << ", list " << i;
                EXPECT_EQ(got.words_written, reference(c.lists, how).size()) << c.name;
            }
            // The one-shot wl::merge over the same lists must give the bytes the streaming merger
            // gave.
            std::vector<std::string_view> views(packed.begin(), packed.end());
            wl::error err;
            EXPECT_EQ(wl::merge(views, how, &err), expected) << c.name << ", at once";
            EXPECT_FALSE(err) << c.name;
        }
    }
}

TEST(Merge, GivesEachWordOnceWithItsHoldersAndCopies)
{
    std::vector<std::string> packed = {pack_words({"a", "b", "b", "c"}), pack_words({"b", "c", "c", "c"}),
                                       pack_words({"a", "c"})};
    struct step {
        std::string word;
        std::vector<std::size_t> holders;
        std::uint64_t copies;
    };
    // Each word's holders are the lists that have it and copies is its total count: "b" is twice
    // in list 0 and once in list 1, giving 3; "c" is 1 + 3 + 1 = 5.
    const std::vector<step> expected = {{"a", {0, 2}, 2}, {"b", {0, 1}, 3}, {"c", {0, 1, 2}, 5}};
    for (std::size_t piece : {1, 3, 100}) {
        wl::merger merge(packed.size());
        std::vector<std::size_t> at(packed.size());
        std::vector<step> got;
        // next() stops once per distinct word; a needs_input stop is answered and skipped, so only
        // word stops are recorded.
        for (wl::merge_state state; (state = merge.next()) != wl::merge_state::done;) {
            ASSERT_NE(state, wl::merge_state::failed);
            if (state == wl::merge_state::needs_input) {
                std::size_t list = merge.wanted();
                std::size_t n = std::min(piece, packed[list].size() - at[list]);
                merge.give(list, std::string_view(packed[list]).substr(at[list], n));
                at[list] += n;
                continue;
            }
            got.push_back(
                {std::string(merge.current()), {merge.holders().begin(), merge.holders().end()}, merge.copies()});
        }
        ASSERT_EQ(got.size(), expected.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].word, expected[i].word);
            EXPECT_EQ(got[i].holders, expected[i].holders) << got[i].word;
            EXPECT_EQ(got[i].copies, expected[i].copies) << got[i].word;
        }
    }
}

struct fault_case {
    const char* name;
    std::vector<std::string> lists; // packed
    wl::error err;
    std::size_t err_list;
};

// Each offset is where the bad entry starts within its own list: "a\0c\0" takes 4 bytes, so the
// "b" entry begins at 4, and "abcdefghik\0" takes 11. In "ab\0\x05x\0" the count 5 at offset 3 is
// more than the 2 bytes of the word before it.
const std::vector<fault_case> fault_cases = {
    {"out of order in the second list",
     {pack_words({"a", "b"}), pack_words({"a", "c", "b"})},
     {wl::errc::out_of_order, 4},
     1},
    {"out of order in the first list", {pack_words({"b", "a"}), pack_words({"c"})}, {wl::errc::out_of_order, 2}, 0},
    {"a beginning after its word", {pack_words({"abc", "ab"})}, {wl::errc::out_of_order, 4}, 0},
    {"out of order past 8 shared bytes",
     {pack_words({"a"}), pack_words({"abcdefghik", "abcdefghij"})},
     {wl::errc::out_of_order, 11},
     1},
    {"a bad entry", {pack_words({"a"}), std::string("ab\0\x05x\0", 6)}, {wl::errc::count_beyond_previous, 3}, 1},
    {"an empty entry", {std::string("a\0\0", 3)}, {wl::errc::empty_entry, 2}, 0},
    {"a text given as a list", {pack_words({"a"}), "b\nc\n"}, {wl::errc::not_a_word_byte, 0}, 1},
    {"an entry without end", {std::string(300, 'a')}, {wl::errc::entry_too_long, 0}, 0},
};

TEST(Merge, RefusesTheFirstFaultNamingItsListAndOffset)
{
    for (const fault_case& c : fault_cases) {
        for (wl::merge_how how : every_how) {
            // Pieces of 1, 2 and 7 bytes cut entries at different places, and the fault reported
            // must be the same for each.
            for (std::size_t piece : {1, 2, 7, 1 << 20}) {
                merged got = merge_in_pieces(c.lists, how, piece);
                EXPECT_EQ(got.err, c.err) << c.name << ", pieces of " << piece;
                EXPECT_EQ(got.err_list, c.err_list) << c.name << ", pieces of " << piece;
            }
            std::vector<std::string_view> views(c.lists.begin(), c.lists.end());
            wl::error err;
            // Set to a value no case expects, so the check proves wl::merge wrote it.
            std::size_t err_list = 99;
            wl::merge(views, how, &err, &err_list);
            EXPECT_EQ(err, c.err) << c.name << ", at once";
            EXPECT_EQ(err_list, c.err_list) << c.name << ", at once";
        }
    }
}

TEST(Merge, DropsTheCutOffLastEntryOfAList)
{
    std::string cut = pack_words({"ab", "abcdef"});
    cut.pop_back(); // the terminator of "abcdef"'s entry: 02 'cdef'
    std::vector<std::string> lists = {cut, pack_words({"b"})};
    for (std::size_t piece : {1, 4, 1 << 20}) {
        merged got = merge_in_pieces(lists, wl::merge_how::union_of, piece);
        EXPECT_EQ(got.packed, pack_words({"ab", "b"})) << "pieces of " << piece;
        EXPECT_FALSE(got.err);
        // After the pop, list 0's last entry is 02 'cdef', 5 bytes, all dropped; list 1 loses
        // nothing. Only "ab" counts as read from list 0.
        EXPECT_EQ(got.truncated, (std::vector<std::size_t>{5, 0})) << "pieces of " << piece;
        EXPECT_EQ(got.words_read, (std::vector<std::uint64_t>{1, 1}));
    }
}

TEST(Merge, WritesWhenOutHasRoomForAnEntryAndCarriesCopiesOver)
{
    // Three copies of long_a and one of long_b, with an output buffer of one entry's size, check
    // that repeats of a long word are written across rounds without losing copies.
    std::vector<std::string> lists = {pack_words({long_a, long_a, long_b}), pack_words({long_a})};
    std::string expected = pack_words({long_a, long_a, long_a, long_b});
    merged got = merge_in_pieces(lists, wl::merge_how::every_copy, 5, wl::MAX_ENTRY_LEN);
    EXPECT_EQ(got.packed, expected);
    // A buffer one byte short of MAX_ENTRY_LEN gets out_full back before the merger asks for any
    // input, so room for a whole entry is checked first.
    std::vector<std::uint8_t> small(wl::MAX_ENTRY_LEN - 1);
    wl::merger merge(1);
    EXPECT_EQ(merge.merge(small).state, wl::merge_state::out_full);
}

} // namespace
