// SPDX-License-Identifier: MIT
// The library's loops on buffers in memory, without the disk: packing,
// unpacking and reading words, whole and in the programs' piece sizes. Each
// reports the bytes of text per second: the text packed, or the lines that
// unpacking writes and that the words read stand for.
//
// Three inputs: the benchmarks' generated word list (16 MB, sorted, mostly
// words of 1 to 8 bytes), the same of words of every length up to 24 bytes
// packed with them all (wlpack -l 255), and the sample English word list,
// with many longer words.
//
// Then the index's lookups against the structures that a program would
// otherwise hold the same words in: a hash set, a sorted vector and, when
// built with it, a marisa trie; each reports the bytes it holds. The list is
// a generated one of words of 1 to 8 bytes and, when named, a word list on
// disk; small by default, so that CI's run stays short; and each again with
// words of every length ("_long": the generated list's of 1 to 24 bytes, the
// file's up to 255), packed with wlpack -l 255. From the environment:
//
//   WL_BENCH_WORDS=N      words of each generated list (default 200000)
//   WL_BENCH_QUESTIONS=N  questions asked of each list (default 100000)
//   WL_BENCH_DICT=FILE    a word list too, such as
//                         /usr/share/dict/american-english-huge: its words
//                         of 1 to 8 bytes, and of every length, sorted
//                         bytewise
#include "word_list.h"

#include <wlpack/wlpack.h>

#include <benchmark/benchmark.h>
#ifdef WL_BENCH_MARISA
#include <marisa.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// The pieces that the programs hand over: wlpack's read block and
// wlunpack's largest chunk.
constexpr std::size_t pack_piece = 1 << 18;
constexpr std::size_t unpack_piece = 64512;

struct input {
    std::size_t max_length; // the longest word packed
    std::string text;
    std::vector<std::uint8_t> packed;
    std::size_t lines_size = 0;
};

std::span<const std::uint8_t> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

input make_input(std::string text, std::size_t max_length)
{
    input in;
    in.max_length = max_length;
    in.text = std::move(text);
    in.packed = wl::pack(bytes_of(in.text), nullptr, nullptr, max_length);
    in.lines_size = wl::unpack(std::span<const std::uint8_t>(in.packed)).size();
    return in;
}

const input& generated()
{
    static const input in = [] {
        std::string text;
        word_list::make(16, [&](const char* line, std::size_t len) { text.append(line, len); });
        return make_input(std::move(text), wl::DEFAULT_MAX_LENGTH);
    }();
    return in;
}

const input& generated_long()
{
    static const input in = [] {
        std::string text;
        word_list::make(
            16, [&](const char* line, std::size_t len) { text.append(line, len); }, word_list::every_length);
        return make_input(std::move(text), wl::MAX_WORD_LEN);
    }();
    return in;
}

const input& sample()
{
    static const input in = [] {
        std::ifstream file(SAMPLE_WORDS, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text.empty()) {
            std::fprintf(stderr, "cannot read %s\n", SAMPLE_WORDS);
            std::exit(1);
        }
        return make_input(std::move(text), wl::DEFAULT_MAX_LENGTH);
    }();
    return in;
}

// The bytes handed over each iteration, as a rate in 10^9 bytes a second.
void report_rate(benchmark::State& state, std::size_t bytes)
{
    state.counters["bytes_per_second"] = benchmark::Counter(
        static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::OneK::kIs1000);
}

void pack_whole(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::pack_bound(in.text.size()));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::result result = wl::pack(bytes_of(in.text), out, nullptr, in.max_length);
        benchmark::DoNotOptimize(result);
    }
    report_rate(state, in.text.size());
}

void pack_pieces(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::pack_bound(pack_piece));
    std::span<const std::uint8_t> text = bytes_of(in.text);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::packer text_packer(in.max_length);
        for (std::size_t at = 0; at < text.size(); at += pack_piece) {
            wl::result piece = text_packer.pack(text.subspan(at, std::min(pack_piece, text.size() - at)), out);
            benchmark::DoNotOptimize(piece);
        }
        benchmark::DoNotOptimize(text_packer.finish(out));
    }
    report_rate(state, in.text.size());
}

void unpack_whole(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::unpack_bound(in.packed.size()));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::result result = wl::unpack(in.packed, out);
        benchmark::DoNotOptimize(result);
    }
    report_rate(state, in.lines_size);
}

void unpack_pieces(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::unpack_bound(unpack_piece));
    std::span<const std::uint8_t> packed(in.packed);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::unpacker list;
        for (std::size_t at = 0; at < packed.size(); at += unpack_piece) {
            wl::result piece = list.unpack(packed.subspan(at, std::min(unpack_piece, packed.size() - at)), out);
            benchmark::DoNotOptimize(piece);
        }
    }
    report_rate(state, in.lines_size);
}

// The whole buffer on state.range(0) threads, in the library's pieces; the
// rate per thread is the rate over the threads.
void pack_threads(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    auto threads = static_cast<unsigned>(state.range(0));
    std::vector<std::uint8_t> out(wl::pack_bound(in.text.size()));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::result result = wl::pack(bytes_of(in.text), out, nullptr, in.max_length, threads);
        benchmark::DoNotOptimize(result);
    }
    report_rate(state, in.text.size());
    state.counters["bytes_per_second_per_thread"] =
        benchmark::Counter(static_cast<double>(in.text.size()) / threads, benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::OneK::kIs1000);
}

void unpack_threads(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    auto threads = static_cast<unsigned>(state.range(0));
    std::vector<std::uint8_t> out(wl::unpack_bound(in.packed.size()));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::result result = wl::unpack(in.packed, out, threads);
        benchmark::DoNotOptimize(result);
    }
    report_rate(state, in.lines_size);
    state.counters["bytes_per_second_per_thread"] =
        benchmark::Counter(static_cast<double>(in.lines_size) / threads, benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::OneK::kIs1000);
}

void read_words(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::words list{std::span<const std::uint8_t>(in.packed)};
        std::size_t letters = 0;
        for (const wl::word& word : list)
            letters += word.size();
        benchmark::DoNotOptimize(letters);
    }
    report_rate(state, in.lines_size);
}

// ---- Merging sorted lists ---------------------------------------------------

// Two lists from the generated word list, sharing a third of their words:
// the first of every three words in the first list, the last in the second,
// the middle one in both. The rate is of the packed bytes of both.
struct list_pair {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
};

const list_pair& generated_pair()
{
    static const list_pair pair = [] {
        std::string first;
        std::string second;
        std::size_t line = 0;
        word_list::make(16, [&](const char* word, std::size_t len) {
            if (line % 3 != 2)
                first.append(word, len);
            if (line % 3 != 0)
                second.append(word, len);
            ++line;
        });
        return list_pair{wl::pack(bytes_of(first)), wl::pack(bytes_of(second))};
    }();
    return pair;
}

// Merges the pair in the pieces that wlmerge reads, into wlmerge's output
// block.
void merge_pieces(benchmark::State& state, wl::merge_how how)
{
    const list_pair& pair = generated_pair();
    const std::span<const std::uint8_t> lists[] = {pair.first, pair.second};
    std::vector<std::uint8_t> out(unpack_piece);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::merger merge(2, how);
        std::size_t at[2] = {0, 0};
        std::size_t written = 0;
        for (;;) {
            wl::merge_result step = merge.merge(out);
            written += step.size;
            if (step.state == wl::merge_state::needs_input) {
                std::size_t list = merge.wanted();
                std::size_t n = std::min(unpack_piece, lists[list].size() - at[list]);
                merge.give(list, lists[list].subspan(at[list], n));
                at[list] += n;
            } else if (step.state != wl::merge_state::out_full) {
                break;
            }
        }
        benchmark::DoNotOptimize(written);
    }
    report_rate(state, pair.first.size() + pair.second.size());
}

// ---- Sorting and dropping repeats -------------------------------------------

// The generated list's words in no order, with a third as many again
// repeated, the same on every run.
const std::string& unsorted_words()
{
    static const std::string text = [] {
        std::vector<std::string_view> words;
        const std::string& sorted = generated().text;
        for (std::size_t at = 0; at < sorted.size();) {
            std::size_t end = sorted.find('\n', at);
            words.emplace_back(sorted.data() + at, end - at);
            at = end + 1;
        }
        std::mt19937_64 random(20261214);
        std::size_t distinct = words.size();
        for (std::size_t i = 0; i < distinct / 3; ++i)
            words.push_back(words[random() % distinct]);
        std::shuffle(words.begin(), words.end(), random);
        std::string joined;
        for (std::string_view w : words) {
            joined += w;
            joined += '\n';
        }
        return joined;
    }();
    return text;
}

// Sorts the words in one buffer and writes the run, as wlpack -s does
// before it would spill.
void sort_words(benchmark::State& state, wl::repeats policy)
{
    const std::string& text = unsorted_words();
    std::vector<std::uint8_t> out(unpack_piece);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::word_sorter sorter(wl::DEFAULT_SORT_MEMORY, policy);
        sorter.add(bytes_of(text));
        sorter.finish();
        std::size_t written = 0;
        while (std::size_t n = sorter.take_run(out))
            written += n;
        benchmark::DoNotOptimize(written);
    }
    report_rate(state, text.size());
}

// Keeps the first occurrences, in the pieces that wlpack reads.
void first_occurrences(benchmark::State& state)
{
    const std::string& text = unsorted_words();
    std::vector<std::uint8_t> out(wl::pack_bound(pack_piece));
    std::span<const std::uint8_t> all = bytes_of(text);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::repeat_filter filter;
        std::size_t written = 0;
        for (std::size_t at = 0; at < all.size(); at += pack_piece)
            written += filter.pack(all.subspan(at, std::min(pack_piece, all.size() - at)), out).size;
        written += filter.finish(out).size;
        benchmark::DoNotOptimize(written);
    }
    report_rate(state, text.size());
}

// ---- Looking words up -------------------------------------------------------

// Counts the bytes that a container asks for, so that a hash set's nodes and
// buckets are measured rather than guessed.
template <typename T>
struct counting_allocator {
    using value_type = T;
    std::size_t* bytes;

    explicit counting_allocator(std::size_t* counter) : bytes(counter) {}
    template <typename U>
    counting_allocator(const counting_allocator<U>& other) // NOLINT(google-explicit-constructor): rebinding needs it
        : bytes(other.bytes)
    {
    }
    T* allocate(std::size_t n)
    {
        *bytes += n * sizeof(T); // NOLINT(bugprone-sizeof-expression): buckets are arrays of pointers
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n)
    {
        *bytes -= n * sizeof(T); // NOLINT(bugprone-sizeof-expression): as above
        std::allocator<T>{}.deallocate(p, n);
    }
    friend bool operator==(const counting_allocator& a, const counting_allocator& b) { return a.bytes == b.bytes; }
};

using word_set =
    std::unordered_set<std::string, std::hash<std::string>, std::equal_to<>, counting_allocator<std::string>>;

// The heap bytes of a string too long to be held inside it.
std::size_t string_heap(const std::string& s)
{
    static const std::size_t inside = std::string().capacity();
    return s.capacity() > inside ? s.capacity() + 1 : 0;
}

// One list's words in every structure, and the questions asked of it: half
// words of the list, half absent words of the same shape (a word of the list
// with one byte changed to a byte of another word), in random order. Built
// in place once, as the index points into the packed list.
struct lookup_list {
    std::string name;
    std::string path; // empty for a generated list
    // The longest word kept: wlpack's default, or every length (wlpack -l 255).
    std::size_t max_length = wl::DEFAULT_MAX_LENGTH;
    std::vector<std::string> words;
    std::vector<std::uint8_t> packed;
    wl::word_index dict;
    std::size_t set_bytes = 0;
    word_set set{counting_allocator<std::string>(&set_bytes)};
#ifdef WL_BENCH_MARISA
    marisa::Trie trie;
#endif
    std::vector<std::string> question_text;
    std::vector<std::string_view> questions;
    std::size_t present = 0;
    std::vector<std::string> prefixes;
    std::size_t prefix_words = 0; // the words that all the prefixes give
    bool built = false;
};

std::size_t from_environment(const char* name, std::size_t fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    char* end = nullptr;
    unsigned long long n = std::strtoull(value, &end, 10);
    if (*end != '\0' || n == 0) {
        std::fprintf(stderr, "%s: not a positive number: %s\n", name, value);
        std::exit(2);
    }
    return static_cast<std::size_t>(n);
}

// A line that the packer keeps as one word: 1 to max_length bytes, no
// separator, zero byte or end-of-text byte 26, not beginning with a byte that
// reads back as a count.
bool is_packed_word(std::string_view w, std::size_t max_length)
{
    if (w.empty() || w.size() > max_length || (w[0] >= 1 && w[0] <= 8))
        return false;
    return std::none_of(w.begin(), w.end(),
                        [](char c) { return c == '\0' || c == ' ' || (c >= 9 && c <= 13) || c == 26; });
}

void read_words_of(lookup_list& list)
{
    if (list.path.empty()) {
        const word_list::word_lengths& lengths =
            list.max_length > wl::DEFAULT_MAX_LENGTH ? word_list::every_length : word_list::mostly_short;
        word_list::make_words(
            static_cast<double>(from_environment("WL_BENCH_WORDS", 200000)), list.max_length,
            [&](const char* line, std::size_t len) { list.words.emplace_back(line, len - 1); }, lengths);
        return;
    }
    std::ifstream file(list.path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", list.path.c_str());
        std::exit(1);
    }
    for (std::string line; std::getline(file, line);) {
        if (is_packed_word(line, list.max_length))
            list.words.push_back(line);
    }
    // Dictionaries come in their language's order; the index wants bytes'.
    std::sort(list.words.begin(), list.words.end());
}

void ask_questions(lookup_list& list)
{
    std::size_t count = from_environment("WL_BENCH_QUESTIONS", 100000);
    std::mt19937_64 random(20240601);
    auto any_word = [&]() -> const std::string& { return list.words[random() % list.words.size()]; };
    for (std::size_t i = 0; i < count; ++i) {
        std::string question = any_word();
        if (i % 2 == 1) {
            do {
                question = any_word();
                const std::string& other = any_word();
                question[random() % question.size()] = other[random() % other.size()];
            } while (std::binary_search(list.words.begin(), list.words.end(), question));
        }
        list.question_text.push_back(std::move(question));
    }
    list.present = (count + 1) / 2;
    std::shuffle(list.question_text.begin(), list.question_text.end(), random);
    list.questions.assign(list.question_text.begin(), list.question_text.end());
    // Prefixes of 2 to 4 bytes of words of the list.
    for (int i = 0; i < 1000; ++i) {
        const std::string& w = any_word();
        list.prefixes.push_back(w.substr(0, std::min(w.size(), 2 + random() % 3)));
    }
}

const lookup_list& ready(lookup_list& list)
{
    if (list.built)
        return list;
    read_words_of(list);
    list.words.erase(std::unique(list.words.begin(), list.words.end()), list.words.end());
    // The sorted vector at its least, not as its growth left it.
    list.words.shrink_to_fit();
    if (list.words.empty()) {
        std::fprintf(stderr, "%s: no words of 1 to %zu bytes\n", list.name.c_str(), list.max_length);
        std::exit(1);
    }
    std::string text;
    for (const std::string& w : list.words)
        text.append(w).push_back('\n');
    list.packed = wl::pack(bytes_of(text), nullptr, nullptr, list.max_length);
    list.dict = wl::word_index(list.packed);
    if (list.dict.err() || list.dict.size() != list.words.size()) {
        std::fprintf(stderr, "%s: the index holds %llu words of %zu\n", list.name.c_str(),
                     static_cast<unsigned long long>(list.dict.size()), list.words.size());
        std::exit(1);
    }
    list.set.insert(list.words.begin(), list.words.end());
#ifdef WL_BENCH_MARISA
    marisa::Keyset keys;
    for (const std::string& w : list.words)
        keys.push_back(w.data(), w.size());
    list.trie.build(keys);
#endif
    ask_questions(list);
    for (const std::string& p : list.prefixes)
        list.prefix_words += static_cast<std::size_t>(list.dict.count_prefix(p));
    list.built = true;
    return list;
}

// The questions a second, the structure's bytes, and whether it found what
// it should have.
void report_lookups(benchmark::State& state, const lookup_list& list, std::size_t found, std::size_t bytes)
{
    if (found != list.present)
        state.SkipWithError("found another number of words than the list holds");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.questions.size()));
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kDefaults,
                                                 benchmark::Counter::OneK::kIs1024);
    state.counters["bytes_per_word"] = static_cast<double>(bytes) / static_cast<double>(list.words.size());
    state.counters["words"] = static_cast<double>(list.words.size());
}

void contains_index(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    std::size_t found = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        found = 0;
        for (std::string_view q : list.questions)
            found += list.dict.contains(q) ? 1U : 0U;
        benchmark::DoNotOptimize(found);
    }
    report_lookups(state, list, found, list.dict.memory() + list.packed.size());
    state.counters["index_bytes"] = static_cast<double>(list.dict.memory());
}

void contains_index_batch(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    auto answers = std::make_unique<bool[]>(list.questions.size());
    std::span<bool> found_each(answers.get(), list.questions.size());
    std::size_t found = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        found = list.dict.contains(list.questions, found_each);
        benchmark::DoNotOptimize(answers.get());
    }
    report_lookups(state, list, found, list.dict.memory() + list.packed.size());
    state.counters["index_bytes"] = static_cast<double>(list.dict.memory());
}

void contains_unordered_set(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    std::size_t found = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        found = 0;
        for (const std::string& q : list.question_text)
            found += list.set.contains(q) ? 1U : 0U;
        benchmark::DoNotOptimize(found);
    }
    std::size_t bytes = list.set_bytes;
    for (const std::string& w : list.set)
        bytes += string_heap(w);
    report_lookups(state, list, found, bytes);
}

std::size_t vector_bytes(const std::vector<std::string>& words)
{
    std::size_t bytes = words.capacity() * sizeof(std::string);
    for (const std::string& w : words)
        bytes += string_heap(w);
    return bytes;
}

void contains_sorted_vector(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    std::size_t found = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        found = 0;
        for (const std::string& q : list.question_text)
            found += std::binary_search(list.words.begin(), list.words.end(), q) ? 1U : 0U;
        benchmark::DoNotOptimize(found);
    }
    report_lookups(state, list, found, vector_bytes(list.words));
}

// The words a second that the prefixes' words are read at, and the prefixes
// a second.
void report_prefixes(benchmark::State& state, const lookup_list& list, std::size_t words)
{
    if (words != list.prefix_words)
        state.SkipWithError("gave another number of words than the index counts");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words));
    state.counters["prefixes_per_second"] =
        benchmark::Counter(static_cast<double>(list.prefixes.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void prefix_index(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    std::size_t words = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        words = 0;
        std::size_t letters = 0;
        for (const std::string& p : list.prefixes) {
            for (const wl::word& w : list.dict.prefix(p)) {
                letters += w.size();
                ++words;
            }
        }
        benchmark::DoNotOptimize(letters);
    }
    report_prefixes(state, list, words);
}

void prefix_sorted_vector(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    std::size_t words = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        words = 0;
        std::size_t letters = 0;
        for (const std::string& p : list.prefixes) {
            for (auto w = std::lower_bound(list.words.begin(), list.words.end(), p);
                 w != list.words.end() && w->starts_with(p); ++w) {
                letters += w->size();
                ++words;
            }
        }
        benchmark::DoNotOptimize(letters);
    }
    report_prefixes(state, list, words);
}

#ifdef WL_BENCH_MARISA
void contains_marisa(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    marisa::Agent agent;
    std::size_t found = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        found = 0;
        for (std::string_view q : list.questions) {
            agent.set_query(q.data(), q.size());
            found += list.trie.lookup(agent) ? 1U : 0U;
        }
        benchmark::DoNotOptimize(found);
    }
    report_lookups(state, list, found, list.trie.io_size());
}

void prefix_marisa(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    marisa::Agent agent;
    std::size_t words = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        words = 0;
        std::size_t letters = 0;
        for (const std::string& p : list.prefixes) {
            agent.set_query(p.data(), p.size());
            while (list.trie.predictive_search(agent)) {
                letters += agent.key().length();
                ++words;
            }
        }
        benchmark::DoNotOptimize(letters);
    }
    report_prefixes(state, list, words);
}
#endif

// Building the index against the least any user of the list does: reading
// it through once.
void index_build(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::word_index dict(list.packed);
        benchmark::DoNotOptimize(dict.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.words.size()));
}

void read_through(benchmark::State& state, lookup_list* which)
{
    const lookup_list& list = ready(*which);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::words reader{std::span<const std::uint8_t>(list.packed)};
        std::size_t letters = 0;
        for (const wl::word& w : reader)
            letters += w.size();
        benchmark::DoNotOptimize(letters);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.words.size()));
}

void register_lookups(lookup_list* list)
{
    using lookup_benchmark = void (*)(benchmark::State&, lookup_list*);
    struct named {
        const char* name;
        lookup_benchmark run;
    };
    static const named all[] = {
        {"contains_index", contains_index},
        {"contains_index_batch", contains_index_batch},
        {"contains_unordered_set", contains_unordered_set},
        {"contains_sorted_vector", contains_sorted_vector},
#ifdef WL_BENCH_MARISA
        {"contains_marisa", contains_marisa},
#endif
        {"prefix_index", prefix_index},
        {"prefix_sorted_vector", prefix_sorted_vector},
#ifdef WL_BENCH_MARISA
        {"prefix_marisa", prefix_marisa},
#endif
        {"index_build", index_build},
        {"read_through", read_through},
    };
    for (const named& b : all)
        benchmark::RegisterBenchmark((std::string(b.name) + "/" + list->name).c_str(), b.run, list);
}

} // namespace

BENCHMARK_CAPTURE(pack_whole, generated, generated);
BENCHMARK_CAPTURE(pack_pieces, generated, generated);
BENCHMARK_CAPTURE(unpack_whole, generated, generated);
BENCHMARK_CAPTURE(unpack_pieces, generated, generated);
BENCHMARK_CAPTURE(read_words, generated, generated);
BENCHMARK_CAPTURE(pack_threads, generated, generated)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK_CAPTURE(unpack_threads, generated, generated)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK_CAPTURE(pack_whole, generated_long, generated_long);
BENCHMARK_CAPTURE(pack_pieces, generated_long, generated_long);
BENCHMARK_CAPTURE(unpack_whole, generated_long, generated_long);
BENCHMARK_CAPTURE(unpack_pieces, generated_long, generated_long);
BENCHMARK_CAPTURE(read_words, generated_long, generated_long);
BENCHMARK_CAPTURE(pack_whole, sample, sample);
BENCHMARK_CAPTURE(pack_pieces, sample, sample);
BENCHMARK_CAPTURE(unpack_whole, sample, sample);
BENCHMARK_CAPTURE(unpack_pieces, sample, sample);
BENCHMARK_CAPTURE(read_words, sample, sample);
BENCHMARK_CAPTURE(merge_pieces, union, wl::merge_how::union_of);
BENCHMARK_CAPTURE(merge_pieces, intersection, wl::merge_how::intersection);
BENCHMARK_CAPTURE(merge_pieces, difference, wl::merge_how::difference);
BENCHMARK_CAPTURE(sort_words, keep, wl::repeats::keep);
BENCHMARK_CAPTURE(sort_words, drop, wl::repeats::drop);
BENCHMARK(first_occurrences);

int main(int argc, char** argv)
{
    static lookup_list lists[4];
    lists[0].name = "generated";
    lists[1].name = "generated_long";
    std::size_t count = 2;
    if (const char* path = std::getenv("WL_BENCH_DICT"); path != nullptr && *path != '\0') {
        lists[2].path = path;
        lists[2].name = lists[2].path.substr(lists[2].path.find_last_of('/') + 1);
        lists[3].path = path;
        lists[3].name = lists[2].name + "_long";
        count = 4;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The second of each pair keeps words of every length.
        if (i % 2 == 1)
            lists[i].max_length = wl::MAX_WORD_LEN;
        register_lookups(&lists[i]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
