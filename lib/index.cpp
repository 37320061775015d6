// SPDX-License-Identifier: MIT
// An index over a packed list in bytewise order. A word's key is its first
// 8 bytes read as a big-endian number, zeros after its end; every STEP-th
// word is a sample. From the smallest table to the list:
//
//   table on the leading bytes  4 bytes per value of a key's first (up to)
//                               16 bits: which top keys to halve
//   top keys                    8 bytes per node: each node's first key
//   nodes                       FANOUT = 8 keys, 64 bytes: the first keys
//                               of FANOUT lines
//   lines                       64 bytes: LINE = 7 sample keys and the gaps
//                               between their entries' ends, and 8 bytes
//                               apart (ends_) where the line's entries lie;
//                               lists of long words, 16 bytes more apart
//                               (long_starts_): where each sample begins
//   runs                        the STEP - 1 entries after a sample, read in
//                               the list itself
//
// A question waits on a node and then on its line, whose entries are asked
// for with it; the batch runs LANES questions a step at a time, asking for
// what each reads next. bench/micro_bench times it (README: benchmarks).
#include "format.h"

#include <algorithm>
#include <bit>

namespace wl {

namespace {

// Words from one sample to the next.
constexpr std::size_t STEP = 12;

// Samples to a line: their keys and the gaps between their entries' ends.
constexpr std::size_t LINE = 7;
// A gap spans STEP entries at most.
static_assert(STEP * SHORT_ENTRY_LEN <= UINT8_MAX);

// The bytes from the start of a list whose entries tell how much room to
// make for its samples.
constexpr std::size_t SAMPLE_LEN = std::size_t{1} << 16;

// Questions searched side by side.
constexpr std::size_t LANES = 32;

// Keys to a node of the search over the lines' first keys: one cache line.
constexpr std::size_t FANOUT = 8;

inline void prefetch(const void* p) { __builtin_prefetch(p); }

// Reads the entry at pos of a list already read through once, so known to
// be valid, expanding it against word (the word before, held lowest first)
// into word itself. Where the entry has 7 bytes before it and 16 from it, it
// is expanded in a number without a branch on its kind.
inline void next_valid_word(std::span<const std::uint8_t> packed, std::size_t& pos, std::uint64_t& word)
{
    const std::uint8_t* entry = packed.data() + pos;
    if (pos >= SHORT_WORD_LEN - 1 && packed.size() - pos >= 2 * SHORT_WORD_LEN) {
        std::uint64_t zeros = zero_bytes(load_bytes(entry));
        std::size_t body_len = static_cast<unsigned>(std::countr_zero(zeros)) / 8;
        word = expand_valid_entry(entry, body_len, word);
        pos += body_len + 1;
        return;
    }
    std::uint8_t bytes[MAX_WORD_LEN];
    store_bytes(bytes, word);
    std::size_t word_len = length_of_word(word);
    errc kind = errc::none;
    next_word(packed.data(), packed.size(), pos, bytes, word_len, kind);
    word = load_bytes(bytes) & low_bytes(word_len);
}

// Bytes that reading the entries after a sample (a run) may touch past the
// run's start: two blocks, and 8 bytes loaded at the last entry.
constexpr std::size_t RUN_REACH = 2 * block_len + SHORT_WORD_LEN;
static_assert((STEP - 1) * SHORT_ENTRY_LEN <= 2 * block_len);

// Reads the entries of a valid list at pos, entries of them (at most
// STEP - 1), expanding each against the word before (word, held lowest
// first) and calling seen with it. A scan finds every terminator of a block
// at once, so that where an entry begins does not wait on the entry before;
// and no branch depends on the words read, so that no misprediction throws
// away the work of the questions after.
template <typename word_seen>
[[gnu::always_inline]] inline void read_run(std::span<const std::uint8_t> packed, std::size_t pos, std::uint64_t word,
                                            std::size_t entries, word_seen seen)
{
    if (pos < SHORT_WORD_LEN - 1 || packed.size() - pos < RUN_REACH) {
        for (std::size_t read = 0; read < entries; ++read) {
            next_valid_word(packed, pos, word);
            seen(word);
        }
        return;
    }
    const std::uint8_t* entry = packed.data() + pos;
    std::uint64_t terminators = zero_byte_bits(entry);
    std::size_t block = 0; // where the block of terminators begins, past entry
    std::size_t start = 0;
    for (std::size_t read = 0; read < entries; ++read) {
        // Most runs end within the first block: the second is read only
        // when they do not.
        if (terminators == 0) {
            block += block_len;
            terminators = zero_byte_bits(entry + block);
        }
        std::size_t end = block + static_cast<unsigned>(std::countr_zero(terminators));
        terminators &= terminators - 1;
        word = expand_valid_entry(entry + start, end - start, word);
        start = end + 1;
        seen(word);
    }
}

// What a question asks for: the number of words whose key is below key, or
// every word when beyond.
struct question {
    std::uint64_t key = 0;
    bool beyond = false;
    bool is_word = false; // 1 to SHORT_WORD_LEN bytes, none zero: it may be in a list of short words
};

[[gnu::always_inline]] inline question question_of(std::string_view q)
{
    std::size_t len = std::min(q.size(), SHORT_WORD_LEN);
    std::uint64_t loaded = first_bytes(reinterpret_cast<const std::uint8_t*>(q.data()), len);
    question asked;
    asked.key = swap_bytes(loaded);
    asked.is_word = !q.empty() && q.size() <= SHORT_WORD_LEN && (zero_bytes(loaded) & low_bytes(len)) == 0;
    // A question ending in a zero byte, or longer than a word, is not a
    // word: the words not less than it are those greater than its first 8
    // bytes, which its key then stands for.
    if (q.size() > SHORT_WORD_LEN || (!q.empty() && q.back() == '\0')) {
        if (asked.key == UINT64_MAX)
            asked.beyond = true;
        else
            ++asked.key;
    }
    return asked;
}

// The number of the FANOUT keys at keys that are below key.
inline std::size_t count_below_in_node(const std::uint64_t* keys, std::uint64_t key)
{
    std::size_t below = 0;
    for (std::size_t i = 0; i < FANOUT; ++i)
        below += static_cast<std::size_t>(keys[i] < key);
    return below;
}

// The word held lowest first of a key.
inline std::uint64_t word_bytes(std::uint64_t key) { return swap_bytes(key); }

// LINE samples: their keys (UINT64_MAX past the last sample of the list,
// which no question's count goes past) and how far each entry's end lies
// past the one before.
struct alignas(64) sample_line {
    std::uint64_t keys[LINE];
    std::uint8_t gaps[LINE + 1]; // gaps[0] and gaps[LINE] are 0: the line's first end is held apart
};
static_assert(sizeof(sample_line) == 64);

// Where each sample of a line of a long-word list begins, past where the
// line's first one does: a line's entries span less than 2^16 bytes.
struct alignas(16) line_starts {
    std::uint16_t past_first[LINE + 1];
};
static_assert((LINE - 1) * STEP * (MAX_ENTRY_LEN + 1) <= UINT16_MAX);

} // namespace

namespace detail {

// The parts of an index.
struct index_tables {
    std::span<const std::uint8_t> packed_;
    // The lines, and after them a line of UINT64_MAX keys, which every
    // search may read.
    std::vector<sample_line> lines_;
    // Where every line's first sample's entry ends, and the end of the list.
    std::vector<std::uint64_t> ends_;
    // The search for a question's line: every line's first key, padded
    // with UINT64_MAX to whole nodes, and every FANOUT-th of those (small
    // enough to stay in the nearest cache).
    std::vector<std::uint64_t> firsts_;
    std::vector<std::uint64_t> tops_; // and UINT64_MAX after them
    // For each value of a key's leading bits (up to 16, fewer for fewer top
    // keys), the top keys whose leading bits are less: those with the same
    // bits lie from there to the next value's.
    std::vector<std::uint32_t> tops_by_lead_;
    unsigned lead_shift_ = 63;
    std::uint64_t samples_ = 0;
    std::uint64_t size_ = 0;
    error err_;
    std::size_t truncated_ = 0;

    // A list holding a word longer than SHORT_WORD_LEN bytes, whose keys
    // don't tell every two words apart, is searched by the same tables of
    // its samples' keys (lines_ without gaps, ends_ holding where each
    // line's first sample's entry begins), then among samples
    // of the question's key by their words, then through the run after a
    // sample with words compared whole. A count reaches no further than its
    // word's first 8 bytes, so a sample's word is the first bytes of its key
    // and then its entry's: where each sample's entry begins is all it takes.
    bool long_words_ = false;
    std::vector<line_starts> long_starts_;

    void build(std::span<const std::uint8_t> packed);
    void build_long(std::span<const std::uint8_t> packed);
    void add_sample(std::uint64_t key, std::size_t end);
    void add_long_sample(std::uint64_t key, std::size_t start);
    void make_search_tables();
};

} // namespace detail

namespace {

using detail::index_tables;

// The word whose key is key.
word word_of_key(std::uint64_t key)
{
    std::uint8_t bytes[MAX_WORD_LEN];
    store_bytes(bytes, word_bytes(key));
    return word(std::string_view(reinterpret_cast<const char*>(bytes), length_of_word(word_bytes(key))));
}

// The samples of line whose keys are below key.
inline std::size_t samples_below(const sample_line& line, std::uint64_t key)
{
    std::size_t below = 0;
    for (std::uint64_t sample_key : line.keys)
        below += static_cast<std::size_t>(sample_key < key);
    return below;
}

// Where the entry of sample i of line ends: the gaps up to i summed as
// numbers of 16 bits, so that no branch depends on i.
inline std::size_t end_in_line(const sample_line& line, std::uint64_t line_end, std::size_t i)
{
    constexpr std::uint64_t even_bytes = 0x00ff00ff00ff00ffull;
    std::uint64_t gaps = load_bytes(line.gaps) & low_bytes(i + 1);
    std::uint64_t pairs = (gaps & even_bytes) + ((gaps >> 8) & even_bytes);
    return static_cast<std::size_t>(line_end) + static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
}

// Where the words that a question may be among lie: after the last sample
// whose key is below the question's, up to the next sample.
struct run_place {
    std::uint64_t number; // the sample's word number
    std::uint64_t sample_key;
    std::uint64_t next_key; // the next sample's key (UINT64_MAX past the last)
    std::size_t pos;        // where the run's first entry begins
    std::size_t entries;
};

// The search over an index's parts, in the steps that a question takes
// (each reads one table, and the batch runs each step for all its questions
// before the next): the top keys, a node of the lines' first keys, a line's
// samples, then the run after a sample.
struct index_search {
    const index_tables& dict;

    // The top keys below key: those with lesser leading bits, then those
    // with the same, by halves without branches.
    std::size_t tops_below(std::uint64_t key) const
    {
        const std::uint64_t* tops = dict.tops_.data();
        std::size_t lead = static_cast<std::size_t>(key >> dict.lead_shift_);
        std::size_t first = dict.tops_by_lead_[lead];
        std::size_t n = dict.tops_by_lead_[lead + 1] - first;
        while (n > 1) {
            std::size_t half = n / 2;
            first = tops[first + half] < key ? first + half : first;
            n -= half;
        }
        return first + (tops[first] < key ? 1 : 0);
    }

    const std::uint64_t* node_of(std::size_t tops) const { return &dict.firsts_[(tops - 1) * FANOUT]; }

    // The lines whose first key is below key, given the tops below it (at
    // least one).
    std::size_t lines_below(std::size_t tops, std::uint64_t key) const
    {
        return (tops - 1) * FANOUT + count_below_in_node(node_of(tops), key);
    }

    // Asks for the line after lines lines and for its entries' bytes, up to
    // where the last run that it begins may be read.
    // Inlined: a call that only asks for memory is taken for one without
    // effect, and dropped.
    [[gnu::always_inline]] void ask_for_line(std::size_t lines) const
    {
        prefetch(&dict.lines_[lines - 1]);
        std::size_t from = static_cast<std::size_t>(dict.ends_[lines - 1]) & ~(block_len - 1);
        std::size_t to = static_cast<std::size_t>(dict.ends_[lines]) + RUN_REACH;
        for (std::size_t at = from; at < to && at < dict.packed_.size(); at += block_len)
            prefetch(dict.packed_.data() + at);
    }

    // The lines whose first key is below key, 0 when none is; asks for the
    // last of them and its entries.
    std::size_t find_line(std::uint64_t key) const
    {
        std::size_t tops = tops_below(key);
        if (tops == 0)
            return 0;
        // Where the node's lines begin, read as soon as the node says which
        // (every node begins with a line).
        std::size_t node_lines = (tops - 1) * FANOUT;
        prefetch(&dict.ends_[node_lines]);
        prefetch(&dict.ends_[std::min(node_lines + FANOUT, dict.ends_.size() - 1)]);
        std::size_t lines = lines_below(tops, key);
        ask_for_line(lines);
        return lines;
    }

    // The run that key lies in or after, given the lines below it (at least
    // one).
    run_place run_of(std::size_t lines, std::uint64_t key) const
    {
        const sample_line& line = dict.lines_[lines - 1];
        std::size_t below = samples_below(line, key);
        // The line after holds the next sample when this one's are all below.
        const std::uint64_t* next = below < LINE ? &line.keys[below] : &dict.lines_[lines].keys[0];
        run_place run;
        run.number = ((lines - 1) * LINE + below - 1) * STEP;
        run.sample_key = line.keys[below - 1];
        run.next_key = *next;
        run.pos = end_in_line(line, dict.ends_[lines - 1], below - 1);
        run.entries = static_cast<std::size_t>(std::min<std::uint64_t>(dict.size_ - run.number, STEP)) - 1;
        return run;
    }

    // The words of the run whose key is below key.
    std::size_t count_in_run(const run_place& run, std::uint64_t key) const
    {
        std::size_t below = 0;
        read_run(dict.packed_, run.pos, word_bytes(run.sample_key), run.entries,
                 [&](std::uint64_t read) { below += static_cast<std::size_t>(swap_bytes(read) < key); });
        return below;
    }

    // Whether key is a word of the run or its next sample.
    [[gnu::always_inline]] bool run_holds(const run_place& run, std::uint64_t key) const
    {
        bool seen = (run.next_key == key) & (run.number + STEP < dict.size_);
        std::uint64_t asked = word_bytes(key);
        read_run(dict.packed_, run.pos, word_bytes(run.sample_key), run.entries,
                 [&](std::uint64_t read) { seen |= read == asked; });
        return seen;
    }

    // The number of words below the question.
    std::uint64_t count_below(const question& asked) const
    {
        if (asked.beyond || dict.size_ == 0)
            return dict.size_;
        std::size_t lines = find_line(asked.key);
        if (lines == 0)
            return 0;
        run_place run = run_of(lines, asked.key);
        return run.number + 1 + count_in_run(run, asked.key);
    }

    bool holds(const question& asked) const
    {
        if (!asked.is_word)
            return false;
        std::size_t lines = find_line(asked.key);
        if (lines == 0)
            return dict.lines_[0].keys[0] == asked.key;
        return run_holds(run_of(lines, asked.key), asked.key);
    }

    // Answers up to LANES questions side by side: each step for every
    // question, asking for what the next step will read.
    std::size_t holds_each(const std::string_view* questions, bool* found, std::size_t count) const
    {
        question asked[LANES];
        std::size_t at_step[LANES]; // the tops, then the lines below each question
        for (std::size_t i = 0; i < count; ++i) {
            asked[i] = question_of(questions[i]);
            at_step[i] = tops_below(asked[i].key);
            if (at_step[i] > 0)
                prefetch(node_of(at_step[i]));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (at_step[i] == 0)
                continue;
            at_step[i] = lines_below(at_step[i], asked[i].key);
            prefetch(&dict.lines_[at_step[i] - 1]);
            prefetch(&dict.ends_[at_step[i] - 1]);
        }
        run_place runs[LANES];
        for (std::size_t i = 0; i < count; ++i) {
            if (!asked[i].is_word || at_step[i] == 0)
                continue;
            runs[i] = run_of(at_step[i], asked[i].key);
            prefetch(dict.packed_.data() + runs[i].pos);
            prefetch(dict.packed_.data() + runs[i].pos + block_len);
        }
        std::size_t hits = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // No line below: the question can only be the first word.
            bool hit = asked[i].is_word && dict.lines_[0].keys[0] == asked[i].key;
            if (asked[i].is_word && at_step[i] > 0)
                hit = run_holds(runs[i], asked[i].key);
            found[i] = hit;
            hits += hit ? 1 : 0;
        }
        return hits;
    }

    // The words from number first on, at most left of them.
    words words_from(std::uint64_t first, std::uint64_t left) const
    {
        if (first >= dict.size_ || left == 0)
            return words(dict.packed_, dict.packed_.size(), word{}, 0);
        std::uint64_t sample = first / STEP;
        const sample_line& line = dict.lines_[sample / LINE];
        std::size_t i = static_cast<std::size_t>(sample % LINE);
        std::size_t end = end_in_line(line, dict.ends_[sample / LINE], i);
        // The sample, then the words after it up to the first one given.
        words from_sample(dict.packed_, end, word_of_key(line.keys[i]), UINT64_MAX);
        word current;
        for (std::uint64_t read = 0; read <= first % STEP; ++read)
            from_sample.next(current);
        return words(dict.packed_, from_sample.offset(), current, std::min(left, dict.size_ - first));
    }
};

// The key of the first SHORT_WORD_LEN bytes of text, zeros after its end.
// A word whose key is below a text's is below the text.
std::uint64_t key_of(std::string_view text)
{
    return swap_bytes(
        first_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), std::min(text.size(), SHORT_WORD_LEN)));
}

// Bytes that reading the entries from a sample up to the next may touch
// past the sample's start: every entry at its longest, and the rest of the
// last block scanned.
constexpr std::size_t LONG_RUN_REACH = (STEP + 1) * MAX_ENTRY_LEN + block_len;

// Samples of a question's key whose entries are asked for at once.
constexpr std::size_t TIED_ASKED = 8;

// What reading on from a sample found: the number of words below a
// question, and whether the first word not below it is the question.
struct long_count {
    std::uint64_t below = 0;
    bool holds = false;
};

// The bytes of the body at body of a whole entry, up to its terminator, in
// a list that ends at end: 8 bytes at a time where 8 remain.
inline std::size_t body_length(const std::uint8_t* body, const std::uint8_t* end)
{
    const std::uint8_t* at = body;
    for (; end - at >= 8; at += 8) {
        if (std::uint64_t zeros = zero_bytes(load_bytes(at)))
            return static_cast<std::size_t>(at - body) + static_cast<unsigned>(std::countr_zero(zeros)) / 8;
    }
    return static_cast<std::size_t>(
        static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at))) - body);
}

// How the word made of q's first shared bytes, then the tail_len bytes at
// tail, orders against q: below 0, equal 0, or above.
inline int order_after(std::size_t shared, const std::uint8_t* tail, std::size_t tail_len, std::string_view q)
{
    const auto* rest = reinterpret_cast<const std::uint8_t*>(q.data()) + shared;
    std::size_t rest_len = q.size() - shared;
    std::size_t n = std::min(tail_len, rest_len);
    std::size_t i = 0;
    // 8 bytes at a time while both have them: long words share long starts.
    while (i + SHORT_WORD_LEN <= n && load_bytes(tail + i) == load_bytes(rest + i))
        i += SHORT_WORD_LEN;
    while (i < n && tail[i] == rest[i])
        ++i;
    if (i < n)
        return tail[i] < rest[i] ? -1 : 1;
    return tail_len < rest_len ? -1 : static_cast<int>(tail_len > rest_len);
}

// The search over a list holding long words: the last sample whose word is
// below the question (by the keys, then among the samples of the
// question's key by their words), then the words from there, each compared
// with the question from where the word before it first differs.
struct long_search {
    const index_tables& dict;

    std::uint64_t key_at(std::size_t sample) const { return dict.lines_[sample / LINE].keys[sample % LINE]; }

    // Where the entry of sample begins.
    std::size_t sample_start(std::size_t sample) const
    {
        return static_cast<std::size_t>(dict.ends_[sample / LINE]) +
               dict.long_starts_[sample / LINE].past_first[sample % LINE];
    }

    // The lines whose first key is below key, 0 when none is; asks for the
    // last of them, its entries and where its samples begin.
    std::size_t find_line(std::uint64_t key) const
    {
        std::size_t lines = index_search{dict}.find_line(key);
        if (lines > 0)
            prefetch(&dict.long_starts_[lines - 1]);
        return lines;
    }

    // Asks for the first blocks of the run from sample on, where most
    // questions stop.
    void ask_for_run(std::size_t sample) const
    {
        const std::uint8_t* run = dict.packed_.data() + sample_start(sample);
        prefetch(run);
        prefetch(run + block_len);
    }

    // The samples whose key is below key.
    std::size_t samples_below_key(std::uint64_t key) const
    {
        index_search search{dict};
        std::size_t tops = search.tops_below(key);
        return tops > 0 ? samples_below_in(search.lines_below(tops, key), key) : 0;
    }

    // How the word of sample orders against q, as order_after tells.
    int sample_order(std::size_t sample, std::string_view q) const
    {
        const std::uint8_t* entry = dict.packed_.data() + sample_start(sample);
        std::size_t shared = is_count_byte(entry[0]) ? entry[0] : 0;
        const std::uint8_t* body = entry + (shared != 0 ? 1 : 0);
        std::size_t body_len = body_length(body, dict.packed_.data() + dict.packed_.size());
        // The shared bytes are the key's first.
        std::uint8_t head[SHORT_WORD_LEN];
        store_bytes(head, word_bytes(key_at(sample)));
        std::size_t n = std::min(shared, q.size());
        if (int order = order_after(0, head, n, q.substr(0, n)))
            return order;
        return n < shared ? 1 : order_after(shared, body, body_len, q);
    }

    // The end of the samples from first on whose key is key (first's): the
    // next few read in turn, more found by the search.
    std::size_t tied_end(std::size_t first, std::uint64_t key) const
    {
        std::size_t end = first + 1;
        for (std::size_t i = 0; i < TIED_ASKED && end < dict.samples_ && key_at(end) == key; ++i)
            ++end;
        if (end < dict.samples_ && key_at(end) == key)
            end = key == UINT64_MAX ? static_cast<std::size_t>(dict.samples_) : samples_below_key(key + 1);
        return end;
    }

    // Asks for where the samples from first to end begin, and the sample
    // before (whose run follows), as far as TIED_ASKED of them.
    void ask_for_starts(std::size_t first, std::size_t end) const
    {
        std::size_t from = first > 0 ? first - 1 : 0;
        std::size_t last = std::min({end, from + TIED_ASKED, static_cast<std::size_t>(dict.samples_) - 1});
        prefetch(&dict.ends_[from / LINE]);
        prefetch(&dict.long_starts_[from / LINE]);
        prefetch(&dict.ends_[last / LINE]);
        prefetch(&dict.long_starts_[last / LINE]);
    }

    // Asks for the entries of the same samples, so that halving them waits
    // on one cache miss rather than one a step.
    void ask_for_entries(std::size_t first, std::size_t end) const
    {
        std::size_t from = first > 0 ? first - 1 : 0;
        for (std::size_t sample = from; sample < end && sample <= from + TIED_ASKED; ++sample)
            prefetch(dict.packed_.data() + sample_start(sample));
    }

    // The samples whose word is below q, among the tied ones from first to
    // end (those whose key is q's), found by halves.
    std::size_t samples_below_among_tied(std::size_t first, std::size_t end, std::string_view q) const
    {
        std::size_t n = end - first;
        while (n > 0) {
            std::size_t half = n / 2;
            if (sample_order(first + half, q) < 0) {
                first += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        return first;
    }

    // The first 8 bytes of the word of the entry at pos (len bytes before
    // its terminator), held lowest first, expanded against those of the word
    // before, a byte at a time: for the list's first and last bytes.
    std::uint64_t key_bytes(std::size_t pos, std::size_t len, std::uint64_t previous) const
    {
        const std::uint8_t* entry = dict.packed_.data() + pos;
        std::size_t first = entry[0];
        std::size_t longer_by = entry_kinds.longer_by[first];
        std::size_t own_len = std::min(len + longer_by, SHORT_WORD_LEN);
        std::uint64_t own = 0;
        for (std::size_t i = entry_kinds.shared[first]; i < own_len; ++i)
            own |= std::uint64_t{entry[i - longer_by]} << (8 * i);
        std::uint64_t shared = entry_kinds.shared_bytes[first];
        return (previous & shared) | (own & ~shared);
    }

    // Adds the word of the entry at entry (len bytes before its terminator,
    // its first 8 bytes word) to count: below q, whose key is key, by its
    // key, but for one of q's key, which is compared whole.
    static void count_word(long_count& count, const std::uint8_t* entry, std::size_t len, std::uint64_t word,
                           std::string_view q, std::uint64_t key)
    {
        std::uint64_t word_key = swap_bytes(word);
        bool below = word_key < key;
        if (word_key == key) {
            int order = tied_order(entry, len, q);
            below = order < 0;
            count.holds |= order == 0;
        }
        count.below += below ? 1 : 0;
    }

    // Reads entries entries from pos, the first expanded against the word
    // whose first 8 bytes are previous: the words below q, whose key is
    // key, and whether one is q. Where the run has room around it, a scan
    // finds every terminator of a block at once, a load expands each word's
    // first 8 bytes, as read_run does, and for a word of q's key another
    // loads its next 8, its second key, which tells most such words apart.
    // Reading stops at the first word not below q: a run's words are long,
    // and half of them on average are left unread.
    long_count read_run(std::size_t pos, std::uint64_t previous, std::uint64_t entries, std::string_view q,
                        std::uint64_t key) const
    {
        long_count count;
        std::uint64_t second_key = q.size() > SHORT_WORD_LEN ? key_of(q.substr(SHORT_WORD_LEN)) : 0;
        const std::uint8_t* list = dict.packed_.data();
        if (pos < SHORT_WORD_LEN - 1 || dict.packed_.size() - pos < LONG_RUN_REACH) {
            for (std::uint64_t read = 0; read < entries; ++read) {
                const std::uint8_t* entry = list + pos;
                std::size_t len = body_length(entry, list + dict.packed_.size());
                previous = key_bytes(pos, len, previous);
                count_word(count, entry, len, previous, q, key);
                pos += len + 1;
            }
            return count;
        }
        const std::uint8_t* run = list + pos;
        std::uint64_t terminators = zero_byte_bits(run);
        std::size_t block = 0; // where the block of terminators begins, past run
        std::size_t start = 0;
        for (std::uint64_t read = 0; read < entries; ++read) {
            while (terminators == 0) {
                block += block_len;
                terminators = zero_byte_bits(run + block);
            }
            std::size_t end = block + static_cast<unsigned>(std::countr_zero(terminators));
            terminators &= terminators - 1;
            const std::uint8_t* entry = run + start;
            std::size_t len = end - start;
            std::size_t first = entry[0];
            std::size_t longer_by = entry_kinds.longer_by[first];
            std::uint64_t shared = entry_kinds.shared_bytes[first];
            std::size_t word_len = len + longer_by;
            std::uint64_t own = load_bytes(entry - longer_by) & low_bytes(std::min(word_len, SHORT_WORD_LEN));
            previous = (previous & shared) | (own & ~shared);
            std::uint64_t word_key = swap_bytes(previous);
            // This word and the ones after it are above q.
            if (word_key > key)
                return count;
            if (word_key == key) {
                // No count reaches past the first 8 bytes: the next are the
                // entry's.
                std::size_t next_len = std::min(word_len, 2 * SHORT_WORD_LEN) - std::min(word_len, SHORT_WORD_LEN);
                std::uint64_t word_second_key =
                    swap_bytes(load_bytes(entry + SHORT_WORD_LEN - longer_by) & low_bytes(next_len));
                int order = word_second_key < second_key ? -1 : 1;
                if (word_second_key == second_key)
                    order = tied_order(entry, len, q);
                if (order >= 0) {
                    count.holds = order == 0;
                    return count;
                }
            }
            ++count.below;
            start = end + 1;
        }
        return count;
    }

    // How the word of the entry at entry (len bytes before its terminator)
    // orders against q, whose first 8 bytes are the word's, or those of
    // the word and zeros after it.
    static int tied_order(const std::uint8_t* entry, std::size_t len, std::string_view q)
    {
        std::size_t longer_by = entry_kinds.longer_by[entry[0]];
        std::size_t word_len = len + longer_by;
        if (word_len <= SHORT_WORD_LEN)
            return q.size() == word_len ? 0 : -1;
        // No count reaches past the first 8 bytes: the rest is the entry's.
        return order_after(SHORT_WORD_LEN, entry + SHORT_WORD_LEN - longer_by, word_len - SHORT_WORD_LEN, q);
    }

    // The samples whose word is below q, whose key is key, given those
    // whose key is below key.
    std::size_t past_ties(std::size_t below, std::uint64_t key, std::string_view q) const
    {
        if (!is_tied(below, key))
            return below;
        std::size_t end = tied_end(below, key);
        ask_for_starts(below, end);
        ask_for_entries(below, end);
        return samples_below_among_tied(below, end, q);
    }

    // Whether the sample after those below a question has the question's
    // key: then its word, and those of the samples after it of that key,
    // tell whether they are below the question.
    bool is_tied(std::size_t below, std::uint64_t key) const { return below < dict.samples_ && key_at(below) == key; }

    long_count count_below(std::string_view q) const
    {
        std::uint64_t key = key_of(q);
        return count_from(past_ties(samples_below_in(find_line(key), key), key, q), q, key);
    }

    // The samples whose key is below key, given the lines whose first key
    // is.
    std::size_t samples_below_in(std::size_t lines, std::uint64_t key) const
    {
        return lines > 0 ? (lines - 1) * LINE + samples_below(dict.lines_[lines - 1], key) : 0;
    }

    // What the run after the last of the samples below q tells, given
    // their number.
    long_count count_from(std::size_t below, std::string_view q, std::uint64_t key) const
    {
        // Below the first word, q can only be that word.
        if (below == 0)
            return read_run(0, 0, 1, q, key);
        // The sample and the words after it, up to the next sample.
        std::size_t sample = below - 1;
        std::uint64_t number = std::uint64_t{sample} * STEP;
        long_count count = read_run(sample_start(sample), word_bytes(key_at(sample)),
                                    std::min<std::uint64_t>(STEP + 1, dict.size_ - number), q, key);
        count.below += number;
        return count;
    }

    // Answers up to LANES questions side by side, as index_search's
    // holds_each does: each step for every question, asking for what the
    // next step will read.
    std::size_t holds_each(const std::string_view* questions, bool* found, std::size_t count) const
    {
        index_search search{dict};
        std::uint64_t keys[LANES];
        std::size_t at_step[LANES]; // the tops, the lines, then the samples below each question
        for (std::size_t i = 0; i < count; ++i) {
            keys[i] = key_of(questions[i]);
            at_step[i] = search.tops_below(keys[i]);
            if (at_step[i] > 0)
                prefetch(search.node_of(at_step[i]));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (at_step[i] == 0)
                continue;
            at_step[i] = search.lines_below(at_step[i], keys[i]);
            search.ask_for_line(at_step[i]);
            prefetch(&dict.long_starts_[at_step[i] - 1]);
        }
        std::size_t tied_ends[LANES]; // for a tied question, the end of its samples' key
        for (std::size_t i = 0; i < count; ++i) {
            at_step[i] = samples_below_in(at_step[i], keys[i]);
            tied_ends[i] = is_tied(at_step[i], keys[i]) ? tied_end(at_step[i], keys[i]) : 0;
            if (tied_ends[i] > 0)
                ask_for_starts(at_step[i], tied_ends[i]);
            else if (at_step[i] > 0)
                ask_for_run(at_step[i] - 1);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (tied_ends[i] > 0)
                ask_for_entries(at_step[i], tied_ends[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (tied_ends[i] == 0)
                continue;
            at_step[i] = samples_below_among_tied(at_step[i], tied_ends[i], questions[i]);
            if (at_step[i] > 0)
                ask_for_run(at_step[i] - 1);
        }
        std::size_t hits = 0;
        for (std::size_t i = 0; i < count; ++i) {
            found[i] = count_from(at_step[i], questions[i], keys[i]).holds;
            hits += found[i] ? 1 : 0;
        }
        return hits;
    }

    // The words from number first on, at most left of them.
    words words_from(std::uint64_t first, std::uint64_t left) const
    {
        if (first >= dict.size_ || left == 0)
            return words(dict.packed_, dict.packed_.size(), word{}, 0);
        std::size_t sample = static_cast<std::size_t>(first / STEP);
        // The sample's key stands for the word before it: the entry counts
        // no more of it than the key holds.
        words reader(dict.packed_, sample_start(sample), word_of_key(key_at(sample)), UINT64_MAX);
        word current;
        for (std::uint64_t read = 0; read <= first % STEP + 1; ++read)
            reader.next(current);
        return words(dict.packed_, reader.offset(), current, std::min(left, dict.size_ - first));
    }

    // The number of words that begin with p: those from p up to the least
    // text past every text that begins with p.
    std::uint64_t count_prefix(std::string_view p) const
    {
        std::string_view kept = p;
        while (!kept.empty() && static_cast<std::uint8_t>(kept.back()) == 0xff)
            kept.remove_suffix(1);
        std::uint64_t first = count_below(p).below;
        if (kept.empty())
            return dict.size_ - first;
        char past[MAX_WORD_LEN + 1];
        std::size_t len = std::min(kept.size(), sizeof past);
        std::copy_n(kept.data(), len, past);
        past[len - 1] = static_cast<char>(static_cast<std::uint8_t>(past[len - 1]) + 1);
        return count_below(std::string_view(past, len)).below - first;
    }
};

} // namespace

void index_tables::add_sample(std::uint64_t key, std::size_t end)
{
    std::size_t i = static_cast<std::size_t>(samples_ % LINE);
    if (i == 0) {
        sample_line fresh;
        std::fill(std::begin(fresh.keys), std::end(fresh.keys), UINT64_MAX);
        std::fill(std::begin(fresh.gaps), std::end(fresh.gaps), std::uint8_t{0});
        lines_.push_back(fresh);
        ends_.push_back(end);
    } else {
        sample_line& line = lines_.back();
        line.gaps[i] = static_cast<std::uint8_t>(end - end_in_line(line, ends_.back(), i - 1));
    }
    lines_.back().keys[i] = key;
    ++samples_;
}

void index_tables::add_long_sample(std::uint64_t key, std::size_t start)
{
    std::size_t i = static_cast<std::size_t>(samples_ % LINE);
    if (i == 0) {
        sample_line fresh;
        std::fill(std::begin(fresh.keys), std::end(fresh.keys), UINT64_MAX);
        std::fill(std::begin(fresh.gaps), std::end(fresh.gaps), std::uint8_t{0});
        lines_.push_back(fresh);
        ends_.push_back(start);
        long_starts_.push_back(line_starts{});
    }
    lines_.back().keys[i] = key;
    long_starts_.back().past_first[i] = static_cast<std::uint16_t>(start - ends_.back());
    ++samples_;
}

void index_tables::make_search_tables()
{
    std::size_t line_count = lines_.size();
    sample_line beyond;
    std::fill(std::begin(beyond.keys), std::end(beyond.keys), UINT64_MAX);
    std::fill(std::begin(beyond.gaps), std::end(beyond.gaps), std::uint8_t{0});
    // Reserved first, so that a table read through whole is not made
    // twice as large as it grows.
    lines_.reserve(line_count + 1);
    lines_.resize(line_count + 1, beyond);
    std::size_t nodes = (lines_.size() + FANOUT - 1) / FANOUT;
    firsts_.reserve(nodes * FANOUT);
    for (const sample_line& line : lines_)
        firsts_.push_back(line.keys[0]);
    firsts_.resize(nodes * FANOUT, UINT64_MAX);
    tops_.reserve(firsts_.size() / FANOUT + 1);
    for (std::size_t node = 0; node < firsts_.size(); node += FANOUT)
        tops_.push_back(firsts_[node]);
    // A few top keys for each value of the leading bits, where keys spread:
    // at most 2^16 values, 256 KiB for a list of millions of words.
    unsigned lead_bits = std::min(16U, static_cast<unsigned>(std::bit_width(tops_.size())) + 2);
    lead_shift_ = 64 - lead_bits;
    tops_by_lead_.resize((std::size_t{1} << lead_bits) + 1);
    std::size_t top = 0;
    for (std::size_t lead = 0; lead < tops_by_lead_.size(); ++lead) {
        while (top < tops_.size() && (tops_[top] >> lead_shift_) < lead)
            ++top;
        tops_by_lead_[lead] = static_cast<std::uint32_t>(top);
    }
    // Read where no top key has a question's leading bits: above them all.
    tops_.push_back(UINT64_MAX);
}

namespace {

// What reading a list through found: the first fault, and the bytes of a
// last entry cut off.
struct list_read {
    error err;
    std::size_t truncated = 0;
    bool long_word = false; // stopped at a word longer than a number holds
};

// Reads the entries of packed in order, handing take(word, entry, end) each
// word (held lowest first), where its entry begins and where the next one
// does; take returns a fault to stop at, or errc::none. Stops at the first
// word longer than SHORT_WORD_LEN, which a number can't hold.
template <typename word_taker>
list_read read_entries(std::span<const std::uint8_t> packed, word_taker take)
{
    list_read read;
    std::uint64_t word = 0; // the word before, its first byte lowest
    std::size_t pos = 0;
    for (;;) {
        // Whole 64-byte blocks of valid entries, as the unpacking loop takes
        // them; entries are read from 7 bytes before them to 8 after.
        if (pos >= SHORT_WORD_LEN - 1 && packed.size() >= SHORT_WORD_LEN) {
            pos = expand_blocks(
                packed.data(), pos, packed.size() - SHORT_WORD_LEN, word, [] { return true; },
                [&](std::uint64_t expanded, std::size_t, std::size_t entry, std::size_t end) {
                    errc kind = take(expanded, entry, end + 1);
                    if (kind != errc::none)
                        read.err = {kind, entry};
                    return kind == errc::none;
                });
            if (read.err)
                return read;
        }
        // The rest, an entry at a time: the list's first and last bytes, and
        // an entry that the blocks leave, whose fault this tells.
        std::size_t entry = pos;
        std::uint8_t bytes[MAX_WORD_LEN];
        store_bytes(bytes, word);
        std::size_t word_len = length_of_word(word);
        errc kind = errc::none;
        int found = next_word(packed.data(), packed.size(), pos, bytes, word_len, kind);
        if (found <= 0) {
            if (found < 0)
                read.err = {kind, entry};
            else
                read.truncated = packed.size() - pos;
            return read;
        }
        if (word_len > SHORT_WORD_LEN) {
            read.long_word = true;
            return read;
        }
        word = load_bytes(bytes) & low_bytes(word_len);
        kind = take(word, entry, pos);
        if (kind != errc::none) {
            read.err = {kind, entry};
            return read;
        }
    }
}

} // namespace

void index_tables::build(std::span<const std::uint8_t> packed)
{
    packed_ = packed;
    // Room for the samples that the list's first bytes promise, so that the
    // tables are written once rather than copied as they grow.
    std::size_t sample = std::min(packed.size(), SAMPLE_LEN);
    std::size_t sampled_entries = static_cast<std::size_t>(std::count(packed.data(), packed.data() + sample, 0));
    std::size_t lines_estimate = (sampled_entries + 1) * (packed.size() / (sample + 1) + 1) / (STEP * LINE) * 9 / 8 + 1;
    lines_.reserve(lines_estimate);
    ends_.reserve(lines_estimate);
    std::uint64_t previous = 0; // the key of the word before
    std::uint64_t number = 0;
    std::uint64_t next_sample = 0;
    list_read read = read_entries(packed, [&](std::uint64_t word, std::size_t, std::size_t end) {
        std::uint64_t key = swap_bytes(word);
        if (key < previous)
            return errc::out_of_order;
        previous = key;
        if (number == next_sample) {
            add_sample(key, end);
            next_sample += STEP;
        }
        ++number;
        return errc::none;
    });
    if (read.long_word) {
        *this = index_tables();
        build_long(packed);
        return;
    }
    if (read.err) {
        *this = index_tables();
        err_ = read.err;
        return;
    }
    truncated_ = read.truncated;
    size_ = number;
    if (lines_.capacity() - lines_.size() > lines_.size() / 4) {
        lines_.shrink_to_fit();
        ends_.shrink_to_fit();
    }
    ends_.reserve(lines_.size() + 1);
    ends_.resize(lines_.size() + 1, packed_.size());
    make_search_tables();
}

void index_tables::build_long(std::span<const std::uint8_t> packed)
{
    packed_ = packed;
    long_words_ = true;
    words reader(packed);
    char previous[MAX_WORD_LEN];
    std::size_t previous_len = 0;
    std::uint64_t number = 0;
    std::size_t entry = 0;
    for (const word& w : reader) {
        if (number > 0 && w.view() < std::string_view(previous, previous_len)) {
            *this = index_tables();
            err_ = {errc::out_of_order, entry};
            return;
        }
        if (number % STEP == 0)
            add_long_sample(key_of(w.view()), entry);
        std::copy_n(w.data(), w.size(), previous);
        previous_len = w.size();
        entry = reader.offset();
        ++number;
    }
    if (reader.err()) {
        *this = index_tables();
        err_ = reader.err();
        return;
    }
    truncated_ = reader.truncated();
    size_ = number;
    lines_.shrink_to_fit();
    long_starts_.shrink_to_fit();
    ends_.reserve(lines_.size() + 1);
    ends_.resize(lines_.size() + 1, packed_.size());
    make_search_tables();
}

word_index::word_index() noexcept = default;

word_index::word_index(std::span<const std::uint8_t> packed) : tables_(std::make_unique<index_tables>())
{
    tables_->build(packed);
}

word_index::word_index(const word_index& other)
    : tables_(other.tables_ ? std::make_unique<index_tables>(*other.tables_) : nullptr)
{
}

word_index& word_index::operator=(const word_index& other)
{
    if (this != &other)
        tables_ = other.tables_ ? std::make_unique<index_tables>(*other.tables_) : nullptr;
    return *this;
}

word_index::word_index(word_index&& other) noexcept = default;
word_index& word_index::operator=(word_index&& other) noexcept = default;
word_index::~word_index() = default;

// An index without tables (made empty, or moved from) is the empty list's.

error word_index::err() const { return tables_ ? tables_->err_ : error{}; }

std::size_t word_index::truncated() const { return tables_ ? tables_->truncated_ : 0; }

std::uint64_t word_index::size() const { return tables_ ? tables_->size_ : 0; }

std::size_t word_index::memory() const
{
    if (!tables_)
        return 0;
    const index_tables& t = *tables_;
    return sizeof t + t.lines_.capacity() * sizeof t.lines_[0] + t.ends_.capacity() * sizeof t.ends_[0] +
           t.firsts_.capacity() * sizeof t.firsts_[0] + t.tops_.capacity() * sizeof t.tops_[0] +
           t.tops_by_lead_.capacity() * sizeof t.tops_by_lead_[0] +
           t.long_starts_.capacity() * sizeof t.long_starts_[0];
}

bool word_index::contains(std::string_view w) const
{
    if (size() > 0 && tables_->long_words_)
        return long_search{*tables_}.count_below(w).holds;
    return size() > 0 && index_search{*tables_}.holds(question_of(w));
}

std::size_t word_index::contains(std::span<const std::string_view> questions, std::span<bool> found) const
{
    std::size_t count = std::min(questions.size(), found.size());
    if (size() == 0) {
        std::fill_n(found.begin(), count, false);
        return 0;
    }
    std::size_t hits = 0;
    for (std::size_t done = 0; done < count; done += LANES) {
        std::size_t lanes = std::min(LANES, count - done);
        hits += tables_->long_words_ ? long_search{*tables_}.holds_each(&questions[done], &found[done], lanes)
                                     : index_search{*tables_}.holds_each(&questions[done], &found[done], lanes);
    }
    return hits;
}

std::uint64_t word_index::lower_bound(std::string_view w) const
{
    if (size() > 0 && tables_->long_words_)
        return long_search{*tables_}.count_below(w).below;
    return size() > 0 ? index_search{*tables_}.count_below(question_of(w)) : 0;
}

words word_index::words_from(std::uint64_t first) const
{
    if (size() == 0)
        return words(std::span<const std::uint8_t>(), 0, word(), 0);
    if (tables_->long_words_)
        return long_search{*tables_}.words_from(first, UINT64_MAX);
    return index_search{*tables_}.words_from(first, UINT64_MAX);
}

words word_index::prefix(std::string_view p) const
{
    if (size() == 0)
        return words_from(0);
    if (tables_->long_words_)
        return long_search{*tables_}.words_from(lower_bound(p), count_prefix(p));
    return index_search{*tables_}.words_from(lower_bound(p), count_prefix(p));
}

std::uint64_t word_index::count_prefix(std::string_view p) const
{
    if (p.empty() || size() == 0)
        return size();
    if (tables_->long_words_)
        return long_search{*tables_}.count_prefix(p);
    question asked = question_of(p);
    if (!asked.is_word)
        return 0;
    // The words that begin with p are those from p's key up to the key that
    // follows the last word beginning with p.
    index_search search{*tables_};
    std::uint64_t first = search.count_below(asked);
    std::uint64_t span = std::uint64_t{1} << (8 * (SHORT_WORD_LEN - p.size()));
    question after = asked;
    after.beyond = asked.key > UINT64_MAX - span;
    after.key = asked.key + span;
    return search.count_below(after) - first;
}

} // namespace wl
