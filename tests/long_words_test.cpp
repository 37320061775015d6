// SPDX-License-Identifier: MIT
// Words longer than 8 bytes, packed when asked for: the count stays at most
// 8 however much two words share, every reader reads such entries back, in
// one piece or cut anywhere, and the index answers on them as a plain
// reading of the same words does.
#include "pieces.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct capped_case {
    const char* name;
    std::string text;
    std::size_t max_length;
    std::string packed;
};

class CountCap : public testing::TestWithParam<capped_case> {};

TEST_P(CountCap, SharesAtMostEightBytesAndReadsBack)
{
    const capped_case& c = GetParam();
    std::string packed = wl::pack(c.text, nullptr, nullptr, c.max_length);
    EXPECT_EQ(packed, c.packed);
    std::string lines;
    for (const wl::word& w : wl::words(packed))
        lines += std::string(w) + '\n';
    EXPECT_EQ(wl::unpack(packed), lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, CountCap,
    testing::Values(
        capped_case{"issue_example", "abcdefghij abcdefghijkl b", 12, "abcdefghij\0\x08ijkl\0b\0"s},
        capped_case{"shared_7", "abcdefgXYZ abcdefgQRS", 10, "abcdefgXYZ\0\x07QRS\0"s},
        capped_case{"shared_8", "abcdefghXY abcdefghQR", 10, "abcdefghXY\0\x08QR\0"s},
        capped_case{"shared_9", "abcdefghiX abcdefghiQ", 10, "abcdefghiX\0\x08iQ\0"s},
        capped_case{"shared_20", "abcdefghijklmnopqrstX abcdefghijklmnopqrstQ", 21,
                    "abcdefghijklmnopqrstX\0\x08ijklmnopqrstQ\0"s},
        capped_case{"shorter_after_long", "abcdefghijkl abc", 12, "abcdefghijkl\0\x03\0"s},
        capped_case{"eight_after_long", "abcdefghijkl abcdefgh", 12, "abcdefghijkl\0\x08\0"s},
        capped_case{"repeats", "abcdefghijkl abcdefghijkl abcdefghijkl", 12,
                    "abcdefghijkl\0\x08ijkl\0\x08ijkl\0"s},
        capped_case{"max_length_1", "a ab b bc", 1, "a\0b\0"s},
        capped_case{"max_length_8", "abcdefgh abcdefghi", 8, "abcdefgh\0"s},
        capped_case{"max_length_9", "abcdefgh abcdefghi abcdefghij", 9, "abcdefgh\0\x08i\0"s},
        capped_case{"max_length_255", std::string(255, 'a') + " " + std::string(256, 'a'), 255,
                    std::string(255, 'a') + "\0"s}),
    [](const testing::TestParamInfo<capped_case>& info) { return info.param.name; });
// clang-format on

// Words of every length from 1 to 255, each sharing a beginning of its own
// length with the one before, packed with -l 255.
std::string every_length_text()
{
    std::string text;
    for (std::size_t len = 1; len <= wl::MAX_WORD_LEN; ++len) {
        std::string w(len, 'a');
        w.back() = static_cast<char>('b' + len % 20);
        text += w + '\n';
    }
    return text;
}

// The streaming unpacker, given the list cut at every place into two pieces
// and then into pieces of every size, gives the lines that one call gives.
TEST(LongWords, UnpackCutAtEveryPlace)
{
    std::string text = every_length_text();
    std::string packed = wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN);
    ASSERT_EQ(wl::unpack(packed), text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed.data());
    auto unpack_in_pieces = [&](const std::vector<std::size_t>& cuts) {
        wl::unpacker list;
        std::string lines;
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            std::vector<std::uint8_t> out(wl::unpack_bound(cut - from));
            wl::result r = list.unpack({bytes + from, cut - from}, out);
            EXPECT_FALSE(r.err) << wl::error_text(r.err.kind);
            lines.append(reinterpret_cast<const char*>(out.data()), r.size);
            from = cut;
        }
        EXPECT_EQ(list.pending(), 0u);
        return lines;
    };
    for (std::size_t cut = 0; cut <= packed.size(); ++cut)
        ASSERT_EQ(unpack_in_pieces({cut, packed.size()}), text) << "cut at " << cut;
    for (std::size_t piece = 1; piece <= 300; ++piece) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = piece; at < packed.size(); at += piece)
            cuts.push_back(at);
        cuts.push_back(packed.size());
        ASSERT_EQ(unpack_in_pieces(cuts), text) << "pieces of " << piece;
    }
}

// The packer, given the text in pieces of every size, writes what one call
// writes.
TEST(LongWords, PackInPiecesAsWhole)
{
    std::string text = every_length_text();
    std::string whole = wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t piece = 1; piece <= 300; piece += 7) {
        wl::packer p(wl::MAX_WORD_LEN);
        std::string packed;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            std::size_t n = std::min(piece, text.size() - at);
            std::vector<std::uint8_t> out(wl::pack_bound(n));
            packed.append(reinterpret_cast<const char*>(out.data()), p.pack({bytes + at, n}, out).size);
        }
        std::vector<std::uint8_t> last(wl::MAX_ENTRY_LEN);
        packed.append(reinterpret_cast<const char*>(last.data()), p.finish(last).size);
        ASSERT_EQ(packed, whole) << "pieces of " << piece;
    }
}

struct faulty_case {
    const char* name;
    std::string packed;
    wl::error err;
};

class FaultAnyCut : public testing::TestWithParam<faulty_case> {};

// An entry with two faults, a byte that no word holds and more bytes than
// an entry holds, gives the same one to every reader however it is cut: the
// stray byte when it lies within the first 255 bytes, where a piece may end.
TEST_P(FaultAnyCut, IsTheSameForEveryReader)
{
    const faulty_case& c = GetParam();
    wl::result whole;
    std::string lines = wl::unpack(c.packed, &whole);
    EXPECT_EQ(whole.err, c.err);
    wl::words list(c.packed);
    std::string read;
    for (const wl::word& w : list)
        read += std::string(w) + '\n';
    EXPECT_EQ(list.err(), c.err);
    EXPECT_EQ(read, lines);
    for (std::size_t piece = 1; piece <= c.packed.size(); ++piece) {
        unpacked_pieces pieces = unpack_in_pieces(c.packed, {piece});
        ASSERT_EQ(pieces.err, c.err) << "pieces of " << piece;
        ASSERT_EQ(pieces.lines, lines) << "pieces of " << piece;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Entries, FaultAnyCut,
    testing::Values(
        faulty_case{"stray_then_too_long", "a\0\x02"s + std::string(10, 'c') + "\t" + std::string(300, 'c') + "\0"s,
                    {wl::errc::not_a_word_byte, 2}},
        faulty_case{"stray_at_the_255th_byte", "a\0"s + std::string(254, 'c') + "\t" + std::string(10, 'c') + "\0"s,
                    {wl::errc::not_a_word_byte, 2}},
        faulty_case{"stray_past_the_255th_byte", "a\0"s + std::string(255, 'c') + "\t" + std::string(10, 'c') + "\0"s,
                    {wl::errc::entry_too_long, 2}},
        faulty_case{"too_long_alone", "a\0"s + std::string(300, 'c') + "\0"s, {wl::errc::entry_too_long, 2}},
        faulty_case{"text_without_zero", std::string(60, 'w') + "\n" + std::string(300, 'w') + "\n",
                    {wl::errc::not_a_word_byte, 0}},
        faulty_case{"short_text", "ab cd\n", {wl::errc::not_a_word_byte, 0}}),
    [](const testing::TestParamInfo<faulty_case>& info) { return info.param.name; });
// clang-format on

// Sorted random words of 1 to max_len bytes from a few letters.
std::vector<std::string> sorted_words(std::size_t count, std::size_t max_len, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        std::string w(1 + rng() % max_len, ' ');
        for (char& c : w)
            c = "ab"[rng() % 2];
        words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    return words;
}

// The index on the sorted words, packed with -l 255, answers every
// question as the words themselves do.
void expect_answers_as_sorted(const std::vector<std::string>& words, const std::vector<std::string>& questions)
{
    std::string text;
    for (const std::string& w : words)
        text += w + '\n';
    std::string packed = wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN);
    wl::word_index dict(packed);
    ASSERT_FALSE(dict.err());
    ASSERT_EQ(dict.size(), words.size());
    std::vector<bool> found(questions.size());
    dict.contains(questions, found);
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const std::string& q = questions[i];
        auto lower = std::lower_bound(words.begin(), words.end(), q);
        bool present = lower != words.end() && *lower == q;
        EXPECT_EQ(dict.contains(q), present) << q;
        EXPECT_EQ(found[i], present) << q;
        EXPECT_EQ(dict.lower_bound(q), static_cast<std::uint64_t>(lower - words.begin())) << q;
        std::vector<std::string> with_prefix;
        std::copy_if(words.begin(), words.end(), std::back_inserter(with_prefix),
                     [&](const std::string& w) { return w.starts_with(q); });
        EXPECT_EQ(dict.count_prefix(q), with_prefix.size()) << q;
        wl::words from_index = dict.prefix(q);
        EXPECT_EQ(std::vector<std::string>(from_index.begin(), from_index.end()), with_prefix) << q;
    }
}

class LongIndex : public testing::TestWithParam<std::size_t> {};

// The index on a list with long words answers as the sorted words do.
TEST_P(LongIndex, AnswersAsAPlainReading)
{
    std::vector<std::string> words = sorted_words(3000, GetParam(), static_cast<unsigned>(GetParam()));
    std::vector<std::string> questions = {"", "a", "b", "c", "ab", "ba"};
    for (std::size_t i = 0; i < words.size(); i += 7) {
        questions.push_back(words[i]);
        questions.push_back(words[i] + "a");
        questions.push_back(words[i].substr(0, words[i].size() / 2));
    }
    expect_answers_as_sorted(words, questions);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongIndex, testing::Values(12, 24, 255));

// Each word, and near it: one byte more (a zero byte, the least; 0xff, the
// most), its last byte one down and one up, and its beginnings.
std::vector<std::string> questions_near(const std::vector<std::string>& words)
{
    std::vector<std::string> questions = {"", "\xff"};
    for (const std::string& w : words) {
        questions.push_back(w);
        questions.push_back(w + '\0');
        questions.push_back(w + '\xff');
        for (int step : {-1, 1}) {
            std::string near = w;
            near.back() = static_cast<char>(static_cast<unsigned char>(near.back()) + step);
            questions.push_back(near);
        }
        for (std::size_t len : {1, 7, 8, 9, 15, 16, 17})
            questions.push_back(w.substr(0, len));
    }
    return questions;
}

struct long_list_case {
    const char* name;
    std::vector<std::string> words; // sorted
};

class LongIndexCases : public testing::TestWithParam<long_list_case> {};

TEST_P(LongIndexCases, AnswersAsAPlainReading)
{
    expect_answers_as_sorted(GetParam().words, questions_near(GetParam().words));
}

// count words: the head, then i's number in base letters of width digits,
// then the tail.
std::vector<std::string> numbered(const std::string& head, std::size_t count, std::size_t width,
                                  const std::string& tail)
{
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        std::string number(width, 'a');
        for (std::size_t n = i, at = width; at-- > 0; n /= 26)
            number[at] = static_cast<char>('a' + n % 26);
        std::string word = head;
        word += number;
        word += tail;
        words.push_back(word);
    }
    return words;
}

// Runs of 13 words of 8, 9, 16 and 255 bytes sharing 6 or more, so that
// over 13 runs each stands at every place from one sample of the index to
// the next.
std::vector<std::string> lengths_around_samples()
{
    std::string longest_tail(wl::MAX_WORD_LEN - 8, 'z');
    std::vector<std::string> tails = {
        "ab",  "ab" + longest_tail, "abc", "abcdefghij", "abd", "ac", "ac" + longest_tail, "acd", "ad",
        "ada", "ad" + longest_tail, "ae",  "b"};
    std::vector<std::string> words;
    for (const std::string& head : numbered("pqrs", std::size_t{13} * 4, 2, "")) {
        for (const std::string& tail : tails)
            words.push_back(head + tail);
    }
    std::sort(words.begin(), words.end());
    return words;
}

INSTANTIATE_TEST_SUITE_P(Lists, LongIndexCases,
                         testing::Values(
                             // Hundreds of words sharing their first 8 bytes: many samples of one
                             // key, told apart by their words.
                             long_list_case{"first_8_shared", numbered("abcdefgh", 700, 3, "")},
                             // Their first 16 bytes shared too: told apart past the second key.
                             long_list_case{"first_16_shared", numbered("abcdefghijklmnop", 400, 2, "xyz")},
                             // Of one key: shorter words, an 8-byte word and longer ones.
                             long_list_case{"key_of_8_byte_word",
                                            []() {
                                                std::vector<std::string> words = {"abcdefg", "abcdefgh"};
                                                for (const std::string& w : numbered("abcdefgh", 60, 2, ""))
                                                    words.push_back(w);
                                                words.emplace_back("abcdefgi");
                                                return words;
                                            }()},
                             long_list_case{"lengths_around_samples", lengths_around_samples()},
                             // Words of 255 bytes all, differing at their end.
                             long_list_case{"longest_words", numbered(std::string(252, 'w'), 40, 3, "")}),
                         [](const testing::TestParamInfo<long_list_case>& info) { return info.param.name; });

// A list out of order among its long words is refused where it goes wrong.
TEST(LongIndexOrder, RefusesTwoLongWordsOutOfOrder)
{
    std::string packed = wl::pack("abcdefghijb abcdefghija", nullptr, nullptr, 12);
    wl::word_index dict(packed);
    EXPECT_EQ(dict.err(), (wl::error{wl::errc::out_of_order, 12}));
    EXPECT_EQ(dict.size(), 0u);
}

} // namespace
