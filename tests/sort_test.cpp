// SPDX-License-Identifier: MIT
// Sorting in bounded memory and dropping repeats, against a plain reference
// written here: the packer's word rules applied to text split by hand, then
// std::sort (bytewise, as std::string compares) and a seen-set.
#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// Separators are the space and the bytes 9 to 13; every other byte, the zero byte and 26 included,
// counts as part of a word here, and kept_words deals with 26 before asking.
bool is_separator(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The words that the packer keeps, in input order.
std::vector<std::string> kept_words(const std::string& text, std::size_t max_length)
{
    std::vector<std::string> words;
    std::string word;
    // Closes the word in progress and keeps it only if it is not empty, is at most max_length
    // bytes long, holds no zero byte and does not start with a byte 1 to 8: in "a\0b \x03x ok"
    // only "ok" is kept.
    auto take = [&] {
        bool count_byte = !word.empty() && word[0] >= 1 && word[0] <= 8;
        if (!word.empty() && word.size() <= max_length && word.find('\0') == std::string::npos && !count_byte)
            words.push_back(word);
        word.clear();
    };
    // A byte 26 ends the text at once, but the word before it still counts: "c bb\x1a" + "a"
    // yields c and bb, never a.
    for (char c : text) {
        if (c == 26)
            break;
        if (is_separator(c))
            take();
        else
            word += c;
    }
    // Takes the last word, which has no separator after it when the text does not end in one, or
    // when a byte 26 cut it off.
    take();
    return words;
}

// Sorts bytewise, as std::string compares, and under repeats::drop keeps each word once: "b a b"
// gives a b, or a b b under keep.
std::vector<std::string> reference(const std::string& text, std::size_t max_length, wl::repeats policy)
{
    std::vector<std::string> words = kept_words(text, max_length);
    std::sort(words.begin(), words.end());
    if (policy == wl::repeats::drop)
        words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// The set's insert reports true only for a word's first sighting, so "b a b c a b" gives b a c in
// input order.
std::vector<std::string> first_occurrences(const std::string& text, std::size_t max_length)
{
    std::vector<std::string> words;
    std::set<std::string> seen;
    for (const std::string& w : kept_words(text, max_length)) {
        if (seen.insert(w).second)
            words.push_back(w);
    }
    return words;
}

// Joins the words one per line and packs them with the same max_length, so words longer than the
// default of 8 survive as the sorter keeps them.
std::string packed_of(const std::vector<std::string>& words, std::size_t max_length)
{
    std::string lines;
    for (const std::string& w : words)
        lines += w + '\n';
    return wl::pack(lines, nullptr, nullptr, max_length);
}

// Reads a packed list back into its words; the list must read without error, which also checks
// that a run, or a slice of one, stands on its own.
std::vector<std::string> words_of(const std::string& packed)
{
    std::vector<std::string> words;
    wl::words list(packed);
    for (const wl::word& w : list)
        words.push_back(w);
    EXPECT_FALSE(list.err());
    return words;
}

// The sorter's runs, each one packed list, text fed in pieces of piece bytes.
// Where each run's words of each first byte begin, as the sorter says.
using first_byte_splits = std::vector<std::array<std::uint64_t, 256>>;

// Feeds text to a word_sorter piece bytes at a time and gathers each run it spills; counts and
// splits are filled only when their pointers are given.
std::vector<std::string> sorted_runs(const std::string& text, std::size_t memory, wl::repeats policy,
                                     std::size_t max_length, std::size_t piece, wl::pack_counts* counts = nullptr,
                                     unsigned threads = 1, first_byte_splits* splits = nullptr)
{
    wl::word_sorter sorter(memory, policy, max_length);
    sorter.set_threads(threads);
    std::vector<std::string> runs;
    std::uint8_t out[3 * wl::MAX_ENTRY_LEN];
    // Drains the sorter into one string, take_run giving the next bytes into out until it returns
    // 0. A drain that yields nothing adds no run, so empty text gives no runs at all.
    auto take_run = [&] {
        std::string run;
        while (std::size_t n = sorter.take_run(out))
            run.append(reinterpret_cast<const char*>(out), n);
        if (run.empty())
            return;
        runs.push_back(run);
        // Records, for every first byte b, the offset where the run's words starting with b or
        // above begin, as run_bytes_below reports it right after the run was taken.
        if (splits) {
            splits->emplace_back();
            for (unsigned b = 0; b < 256; ++b)
                splits->back()[b] = sorter.run_bytes_below(static_cast<std::uint8_t>(b));
        }
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // Stops feeding once the sorter has ended, as after a byte 26, even if text remains.
    for (std::size_t start = 0; start < text.size() && !sorter.ended(); start += piece) {
        std::span<const std::uint8_t> rest(bytes + start, std::min(piece, text.size() - start));
        while (!rest.empty() && !sorter.ended()) {
            // add returns how many bytes it took; when the buffer fills it may take fewer, so the
            // run is spilled and the rest of the piece is offered again.
            rest = rest.subspan(sorter.add(rest));
            if (sorter.full())
                take_run();
        }
    }
    // finish closes any last word; the drain after it collects the final run.
    sorter.finish();
    take_run();
    if (counts)
        *counts = sorter.counts();
    return runs;
}

struct sort_case {
    const char* name;
    std::string text;
    std::size_t max_length;
};

// clang-format off
const sort_case sort_cases[] = {
    {"empty", "", 8},
    {"blank", " \n\t \r\n", 8},
    {"one_word", "b", 8},
    {"repeats", "b a b a a c b", 8},
    {"prefix_chain", "abc ab a abc a ab", 8},
    {"sharing_eight_bytes", "abcdefgh abcdefgz abcdefga abcdefgh", 8},
    {"high_bytes", "\xff \x80 z \xff\xfe \x7f \x09x", 8},
    {"left_out", "abcdefghi a\0b \x03x ok \x09"s, 8},
    {"ended_by_26", "c b a\x1a z y", 8},
    {"word_before_26", "c bb\x1a""a", 8},
    {"long_words", "abcdefghij abcdefgh abcdefghi abcdefghij abcdefgh abcdefghijkl b", 12},
    {"long_sharing_first_eight", "abcdefghZ abcdefgh abcdefghA abcdefgh\xff abcdefghA", 9},
    {"longest", std::string(255, 'z') + " " + std::string(254, 'z') + " " + std::string(255, 'z') + " zz", 255},
    {"max_length_1", "a ab b a bc", 1},
};
// clang-format on

class SortCases : public testing::TestWithParam<sort_case> {};

// With the default memory each case fits one run, so the whole output must equal the reference
// packed, whatever the piece size and policy.
TEST_P(SortCases, OneRunPacksAsSortedWordsWouldInEveryPiecing)
{
    const sort_case& c = GetParam();
    for (wl::repeats policy : {wl::repeats::keep, wl::repeats::drop}) {
        std::string expected = packed_of(reference(c.text, c.max_length, policy), c.max_length);
        // Pieces of 1, 3 and 7 bytes split words and separators at every point; text.size() + 1
        // feeds the text in one piece.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.text.size() + 1}) {
            std::vector<std::string> runs =
                sorted_runs(c.text, wl::DEFAULT_SORT_MEMORY, policy, c.max_length, std::max<std::size_t>(piece, 1));
            // Empty or blank text yields no run, hence the empty string.
            std::string all = runs.empty() ? "" : runs[0];
            EXPECT_LE(runs.size(), 1u) << piece;
            EXPECT_EQ(all, expected) << "policy " << static_cast<int>(policy) << ", pieces of " << piece;
        }
    }
}

TEST_P(SortCases, CountsAsThePackerCounts)
{
    const sort_case& c = GetParam();
    wl::pack_counts packed_counts;
    wl::pack(c.text, nullptr, &packed_counts, c.max_length);
    wl::pack_counts sorted_counts;
    // Counting is checked under keep only, fed in pieces of 5.
    sorted_runs(c.text, wl::DEFAULT_SORT_MEMORY, wl::repeats::keep, c.max_length, 5, &sorted_counts);
    EXPECT_EQ(sorted_counts.words_read, packed_counts.words_read);
    EXPECT_EQ(sorted_counts.words_kept, packed_counts.words_kept);
    EXPECT_EQ(sorted_counts.too_long, packed_counts.too_long);
    EXPECT_EQ(sorted_counts.with_zero_byte, packed_counts.with_zero_byte);
    EXPECT_EQ(sorted_counts.with_count_byte, packed_counts.with_count_byte);
}

TEST_P(SortCases, FilterKeepsFirstOccurrencesInInputOrder)
{
    const sort_case& c = GetParam();
    std::string expected = packed_of(first_occurrences(c.text, c.max_length), c.max_length);
    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, c.text.size() + 1}) {
        // MIN_SORT_MEMORY is enough for these short cases, so the filter never reports it is out
        // of memory here.
        wl::repeat_filter filter(wl::MIN_SORT_MEMORY, c.max_length);
        std::string packed;
        // pack_bound(piece) is room for what one piece can pack to; each piece's output is
        // appended before the next call reuses the buffer.
        std::vector<std::uint8_t> out(wl::pack_bound(piece));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.text.data());
        for (std::size_t start = 0; start < c.text.size(); start += piece) {
            wl::result r = filter.pack({bytes + start, std::min(piece, c.text.size() - start)}, out);
            ASSERT_FALSE(r.err);
            packed.append(reinterpret_cast<const char*>(out.data()), r.size);
        }
        // finish emits the word still open at the end of the text.
        wl::result last = filter.finish(out);
        packed.append(reinterpret_cast<const char*>(out.data()), last.size);
        EXPECT_EQ(packed, expected) << "pieces of " << piece;
        std::size_t kept = kept_words(c.text, c.max_length).size();
        // Dropped repeats are the kept words less the distinct ones: "b a b a a c b" keeps 7 and
        // has 3 distinct, so 4 dropped.
        EXPECT_EQ(filter.repeats_dropped(), kept - first_occurrences(c.text, c.max_length).size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SortCases, testing::ValuesIn(sort_cases),
                         [](const testing::TestParamInfo<sort_case>& info) { return info.param.name; });

// Random words of 1 to max_length bytes over a few letters (so that they
// repeat and share beginnings), with some bytes of every value (from 27 on,
// wrapping round to 0 to 25).
std::string random_text(std::uint32_t seed, std::size_t count, std::size_t max_length)
{
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t len = 1 + random() % max_length;
        for (std::size_t j = 0; j < len; ++j) {
            // Any byte but the 26 that would end the text.
            char any = static_cast<char>(random() % 255 + 27);
            // One byte in 16 is any such byte; the rest are a, b or c, so words repeat and share
            // beginnings.
            text += random() % 16 == 0 ? any : static_cast<char>('a' + random() % 3);
        }
        text += random() % 2 ? '\n' : ' ';
    }
    return text;
}

// least_runs and most_runs bound how many runs the memory may give for that many words.
struct run_case {
    const char* name;
    std::size_t memory;
    std::size_t words;
    std::size_t max_length;
    std::size_t least_runs;
    std::size_t most_runs;
};

class RunCases : public testing::TestWithParam<run_case> {};

// Each run is sorted (each word once under repeats::drop) and the runs
// together hold the words of the text, as many runs as the memory asks for,
// on one thread or several.
TEST_P(RunCases, RunsAreSortedAndHoldEveryWord)
{
    const run_case& c = GetParam();
    std::string text = random_text(7, c.words, c.max_length);
    // Each policy runs on 1 and on 3 threads; the same checks hold for both.
    for (auto [policy, threads] : {std::pair{wl::repeats::keep, 1U}, std::pair{wl::repeats::drop, 1U},
                                   std::pair{wl::repeats::keep, 3U}, std::pair{wl::repeats::drop, 3U}}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        first_byte_splits splits;
        std::vector<std::string> runs =
            sorted_runs(text, c.memory, policy, c.max_length, 1000, nullptr, threads, &splits);
        EXPECT_GE(runs.size(), c.least_runs);
        EXPECT_LE(runs.size(), c.most_runs);
        std::vector<std::string> all;
        for (const std::string& run : runs) {
            std::vector<std::string> words = words_of(run);
            EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
            if (policy == wl::repeats::drop) {
                EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
            }
            EXPECT_EQ(run, packed_of(words, c.max_length));
            all.insert(all.end(), words.begin(), words.end());
            // Split at any first byte, a run is two lists that read on
            // their own: the words below that byte, and the others.
            const auto& from = splits[&run - runs.data()];
            for (unsigned b = 0; b < 256; ++b) {
                // The words are sorted, so partition_point finds the first word whose first byte
                // is b or above; the split offset must cut the run exactly there.
                auto below = std::partition_point(words.begin(), words.end(), [b](const std::string& w) {
                    return static_cast<unsigned char>(w[0]) < b;
                });
                ASSERT_LE(from[b], run.size());
                ASSERT_EQ(words_of(run.substr(0, from[b])), std::vector<std::string>(words.begin(), below)) << b;
                ASSERT_EQ(words_of(run.substr(from[b])), std::vector<std::string>(below, words.end())) << b;
            }
        }
        // The runs together, sorted again (and repeats dropped again, as a word may appear in
        // several runs), must be the reference.
        std::sort(all.begin(), all.end());
        if (policy == wl::repeats::drop)
            all.erase(std::unique(all.begin(), all.end()), all.end());
        EXPECT_EQ(all, reference(text, c.max_length, policy));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Memory, RunCases, testing::Values(
    run_case{"one_run", wl::DEFAULT_SORT_MEMORY, 20000, 8, 1, 1},
    run_case{"two_runs", 256 << 10, 20000, 8, 2, 2},
    run_case{"many_runs", wl::MIN_SORT_MEMORY, 20000, 8, 15, 40},
    run_case{"many_runs_long_words", wl::MIN_SORT_MEMORY, 20000, 20, 15, 400}),
    [](const testing::TestParamInfo<run_case>& info) { return info.param.name; });
// clang-format on

TEST(RepeatFilter, RefusesMoreWordsThanItsMemoryHolds)
{
    // 100000 distinct six-digit words, too many to hold in MIN_SORT_MEMORY.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(100000 + i) + "\n";
    wl::repeat_filter filter(wl::MIN_SORT_MEMORY);
    std::vector<std::uint8_t> out(wl::pack_bound(text.size()));
    wl::result r = filter.pack({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out);
    // Fed all at once, the filter must stop with out_of_memory rather than pass repeats through.
    EXPECT_EQ(r.err.kind, wl::errc::out_of_memory);
    // What was written is right, as far as it goes.
    std::vector<std::string> words = words_of(std::string(reinterpret_cast<const char*>(out.data()), r.size));
    ASSERT_FALSE(words.empty());
    std::vector<std::string> all = kept_words(text, 8);
    // Every word is distinct, so the output must be a leading stretch of the kept words in input
    // order.
    EXPECT_TRUE(std::equal(words.begin(), words.end(), all.begin()));
}

} // namespace
