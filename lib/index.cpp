// SPDX-License-Identifier: MIT
// An index over a packed list in bytewise order.
//
// A word of at most 8 bytes, none of them zero, read as a big-endian number
// with zeros after its end (its key) orders as the word does, so that the
// search compares numbers. The index keeps the key of every STEP-th word
// (a kept word) and where its entry ends; the first key of every GROUP kept
// words (a group); and a table of the first group for every value of a
// key's top bits (a bucket). A question looks up its bucket, searches the
// groups in it, then the kept words of one group, which share a cache line
// or two, and reads on from the kept word before the answer through at most
// STEP - 1 entries.
//
// The batch form runs LANES questions side by side, one step of each
// search at a time, and asks for the memory that each will read next before
// going on to the others, so that the cache misses of many questions wait
// together rather than one after the other.
#include "format.h"

#include <algorithm>
#include <bit>

namespace wl {

namespace {

// Words between two kept ones, plus one.
constexpr std::size_t STEP = 8;

// Kept words per stored start offset: their entries' ends are stored as 16
// bits past it.
constexpr std::size_t BLOCK = 256;
static_assert((BLOCK - 1) * STEP * MAX_ENTRY_LEN <= UINT16_MAX);
static_assert(std::has_single_bit(STEP));

// The bytes from the start of a list whose entries tell how much room to
// make for its kept words.
constexpr std::size_t SAMPLE_LEN = std::size_t{1} << 16;

// Kept words per group: the search finds the group, then the kept word
// among the group's, which share a cache line or two.
constexpr std::size_t GROUP = 8;

// Questions searched side by side.
constexpr std::size_t LANES = 32;

// The largest bucket table: 2^16 + 1 entries of 4 bytes.
constexpr unsigned MAX_BUCKET_BITS = 16;

inline void prefetch(const void* p) { __builtin_prefetch(p); }

// Reads the entry at pos of a list already read through once, so known to
// be valid, expanding it against the word held lowest first in word;
// returns the new word's key. Where the entry has 7 bytes before it and 16
// from it, it is expanded in a number without a branch on its kind.
inline std::uint64_t next_key(std::span<const std::uint8_t> packed, std::size_t& pos, std::uint64_t& word,
                              std::size_t& word_len)
{
    const std::uint8_t* entry = packed.data() + pos;
    if (pos >= MAX_WORD_LEN - 1 && packed.size() - pos >= 2 * MAX_WORD_LEN) {
        std::uint64_t zeros = zero_bytes(load_bytes(entry));
        std::size_t body_len = zeros != 0 ? static_cast<unsigned>(std::countr_zero(zeros)) / 8 : MAX_WORD_LEN;
        std::size_t first = entry[0];
        std::size_t shared = entry_kinds.shared[first];
        word_len = body_len + static_cast<std::size_t>(entry_kinds.longer_by[first]);
        std::uint64_t own = load_bytes(entry + entry_kinds.own_offset[first]);
        word = merge_word(own, word, shared, word_len);
        pos += body_len + 1;
        return swap_bytes(word);
    }
    std::uint8_t bytes[MAX_WORD_LEN];
    store_bytes(bytes, word);
    errc kind = errc::none;
    next_word(packed.data(), packed.size(), pos, bytes, word_len, kind);
    word = load_bytes(bytes) & low_bytes(word_len);
    return swap_bytes(word);
}

// The four bytes at p, the first lowest.
inline std::uint32_t load_four(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = static_cast<std::uint32_t>(swap_bytes(v) >> 32);
    return v;
}

// The first len bytes at p (0 to 8), lowest first, without reading past
// them: two loads that may overlap, rather than a call to copy a few bytes.
inline std::uint64_t first_bytes(const std::uint8_t* p, std::size_t len)
{
    if (len >= 4)
        return load_four(p) | (std::uint64_t{load_four(p + len - 4)} << (8 * (len - 4)));
    if (len == 0)
        return 0;
    return p[0] | (std::uint64_t{p[len / 2]} << (8 * (len / 2))) | (std::uint64_t{p[len - 1]} << (8 * (len - 1)));
}

// Bytes that reading the entries after a kept word (a run) in one block may
// touch past the run's start: the block, and 8 bytes loaded at its last
// entry.
constexpr std::size_t RUN_REACH = block_len + MAX_WORD_LEN;

// Reads the entries of a valid list at pos, entries of them (at most
// STEP - 1), expanding each against the word before (word, held lowest first)
// and calling seen with its key; stops when seen returns true. One scan
// finds every terminator of the block from pos, so that where an entry
// begins does not wait on the entry before. Returns the entries read.
template <typename key_seen>
inline std::size_t read_run(std::span<const std::uint8_t> packed, std::size_t pos, std::uint64_t word,
                            std::size_t word_len, std::size_t entries, key_seen seen)
{
    if (pos < MAX_WORD_LEN - 1 || packed.size() - pos < RUN_REACH) {
        for (std::size_t read = 0; read < entries; ++read) {
            if (seen(next_key(packed, pos, word, word_len)))
                return read + 1;
        }
        return entries;
    }
    const std::uint8_t* entry = packed.data() + pos;
    std::uint64_t terminators = zero_byte_bits(entry);
    std::size_t start = 0;
    for (std::size_t read = 0; read < entries; ++read) {
        std::size_t end = static_cast<unsigned>(std::countr_zero(terminators));
        terminators &= terminators - 1;
        const std::uint8_t* body = entry + start;
        std::size_t first = body[0];
        std::size_t shared = entry_kinds.shared[first];
        word_len = end - start + static_cast<std::size_t>(entry_kinds.longer_by[first]);
        std::uint64_t own = load_bytes(body + entry_kinds.own_offset[first]);
        word = merge_word(own, word, shared, word_len);
        start = end + 1;
        if (seen(swap_bytes(word)))
            return read + 1;
    }
    return entries;
}

// What a question asks for: the number of words whose key is below key, or
// every word when beyond.
struct question {
    std::uint64_t key = 0;
    bool beyond = false;
    bool is_word = false; // 1 to MAX_WORD_LEN bytes, none zero: it may be in the list
};

question question_of(std::string_view q)
{
    std::size_t len = std::min(q.size(), MAX_WORD_LEN);
    std::uint64_t loaded = first_bytes(reinterpret_cast<const std::uint8_t*>(q.data()), len);
    question asked;
    asked.key = swap_bytes(loaded);
    asked.is_word = !q.empty() && q.size() <= MAX_WORD_LEN && (zero_bytes(loaded) & low_bytes(len)) == 0;
    // A question ending in a zero byte, or longer than a word, is not a
    // word: the words not less than it are those greater than its first 8
    // bytes, which its key then stands for.
    if (q.size() > MAX_WORD_LEN || (!q.empty() && q.back() == '\0')) {
        if (asked.key == UINT64_MAX)
            asked.beyond = true;
        else
            ++asked.key;
    }
    return asked;
}

} // namespace

namespace detail {

// The parts of an index.
struct index_tables {
    std::span<const std::uint8_t> packed_;
    std::vector<std::uint64_t> keys_;    // every STEP-th word, as a number in bytewise order
    std::vector<std::uint16_t> ends_;    // where its entry ends, past its block's start
    std::vector<std::uint64_t> starts_;  // the end of every BLOCK-th kept word's entry
    std::vector<std::uint64_t> groups_;  // every GROUP-th kept word's key
    std::vector<std::uint32_t> buckets_; // the first group of every value of a key's top bits
    unsigned bucket_shift_ = 63;
    std::uint64_t size_ = 0;
    error err_;
    std::size_t truncated_ = 0;

    void build(std::span<const std::uint8_t> packed);
};

} // namespace detail

namespace {

using detail::index_tables;

// The word whose key is key.
word word_of_key(std::uint64_t key)
{
    std::uint8_t bytes[MAX_WORD_LEN];
    store_bytes(bytes, swap_bytes(key));
    std::size_t len = MAX_WORD_LEN - static_cast<std::size_t>(std::countr_zero(key)) / 8;
    return word(std::string_view(reinterpret_cast<const char*>(bytes), len));
}

// The search over an index's parts.
struct index_search {
    const index_tables& dict;

    std::size_t end_of(std::size_t kept) const { return dict.starts_[kept / BLOCK] + dict.ends_[kept]; }

    // The first group whose first key is not below key, from its bucket on:
    // a search without branches over [first, first + n).
    std::size_t group_not_below(std::uint64_t key) const
    {
        std::size_t bucket = key >> dict.bucket_shift_;
        std::size_t first = dict.buckets_[bucket];
        std::size_t n = dict.buckets_[bucket + 1] - first;
        if (n == 0)
            return first;
        const std::uint64_t* groups = dict.groups_.data();
        while (n > 1) {
            std::size_t half = n / 2;
            first = groups[first + half] < key ? first + half : first;
            n -= half;
        }
        return first + (groups[first] < key ? 1 : 0);
    }

    // The first kept word whose key is not below key, given the first group
    // not below it: one of the group before's, or the group's first.
    std::size_t kept_not_below(std::uint64_t key, std::size_t group) const
    {
        if (group == 0)
            return 0;
        std::size_t kept = (group - 1) * GROUP + 1;
        std::size_t end = std::min(group * GROUP, dict.keys_.size());
        std::size_t below = kept;
        for (; kept < end; ++kept)
            below += static_cast<std::size_t>(dict.keys_[kept] < key);
        return below;
    }

    // The number of words below key, given the first kept word not below it;
    // *at gets the key of the word with that number, if there is one.
    std::uint64_t words_below(std::uint64_t key, std::size_t kept, std::uint64_t* at) const
    {
        if (kept == 0) {
            *at = dict.keys_[0];
            return 0;
        }
        std::uint64_t number = (kept - 1) * STEP;
        std::uint64_t last = std::min(dict.size_, number + STEP);
        std::uint64_t word = swap_bytes(dict.keys_[kept - 1]);
        std::size_t word_len = MAX_WORD_LEN - static_cast<std::size_t>(std::countr_zero(dict.keys_[kept - 1])) / 8;
        std::size_t entries = static_cast<std::size_t>(last - number - 1);
        std::uint64_t found = 0;
        std::size_t read = read_run(dict.packed_, end_of(kept - 1), word, word_len, entries, [&](std::uint64_t k) {
            found = k;
            return k >= key;
        });
        if (read > 0 && found >= key) {
            *at = found;
            return number + read;
        }
        number = last;
        if (number < dict.size_)
            *at = dict.keys_[kept];
        return number;
    }

    std::uint64_t count_below(const question& asked, std::uint64_t* at) const
    {
        if (asked.beyond || dict.size_ == 0)
            return dict.size_;
        return words_below(asked.key, kept_not_below(asked.key, group_not_below(asked.key)), at);
    }

    bool holds(const question& asked) const
    {
        std::uint64_t at = 0;
        return asked.is_word && count_below(asked, &at) < dict.size_ && at == asked.key;
    }

    // Answers up to LANES questions side by side.
    std::size_t holds_each(const std::string_view* questions, bool* found, std::size_t count) const
    {
        question asked[LANES];
        std::size_t first[LANES];
        std::size_t n[LANES];
        const std::uint64_t* groups = dict.groups_.data();
        for (std::size_t i = 0; i < count; ++i) {
            asked[i] = question_of(questions[i]);
            prefetch(&dict.buckets_[asked[i].key >> dict.bucket_shift_]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t bucket = asked[i].key >> dict.bucket_shift_;
            first[i] = dict.buckets_[bucket];
            n[i] = dict.buckets_[bucket + 1] - first[i];
            prefetch(&groups[first[i] + n[i] / 2]);
        }
        // One step of every search at a time; each asks for its next key.
        for (bool searching = true; searching;) {
            searching = false;
            for (std::size_t i = 0; i < count; ++i) {
                if (n[i] <= 1)
                    continue;
                std::size_t half = n[i] / 2;
                first[i] = groups[first[i] + half] < asked[i].key ? first[i] + half : first[i];
                n[i] -= half;
                prefetch(&groups[first[i] + n[i] / 2]);
                searching = searching || n[i] > 1;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (n[i] == 1 && groups[first[i]] < asked[i].key)
                ++first[i];
            if (first[i] > 0) {
                const std::uint64_t* keys = &dict.keys_[(first[i] - 1) * GROUP];
                prefetch(keys);
                prefetch(keys + GROUP - 1);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            first[i] = kept_not_below(asked[i].key, first[i]);
            if (first[i] > 0) {
                prefetch(&dict.ends_[first[i] - 1]);
                prefetch(&dict.starts_[(first[i] - 1) / BLOCK]);
            }
        }
        // The question is a kept word, or one of the entries after the kept
        // word before it: those are read for every question, without an
        // early end, so that no branch depends on the words.
        std::size_t pos[LANES];
        for (std::size_t i = 0; i < count; ++i) {
            if (asked[i].is_word && first[i] > 0) {
                pos[i] = end_of(first[i] - 1);
                prefetch(dict.packed_.data() + pos[i]);
                prefetch(dict.packed_.data() + pos[i] + block_len - 1);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t kept = first[i];
            std::uint64_t key = asked[i].key;
            bool hit = asked[i].is_word && kept < dict.keys_.size() && dict.keys_[kept] == key;
            if (asked[i].is_word && kept > 0) {
                std::uint64_t word = swap_bytes(dict.keys_[kept - 1]);
                std::size_t word_len =
                    MAX_WORD_LEN - static_cast<std::size_t>(std::countr_zero(dict.keys_[kept - 1])) / 8;
                std::size_t entries =
                    static_cast<std::size_t>(std::min<std::uint64_t>(dict.size_ - (kept - 1) * STEP, STEP)) - 1;
                read_run(dict.packed_, pos[i], word, word_len, entries, [&](std::uint64_t k) {
                    hit = hit | (k == key);
                    return false;
                });
            }
            found[i] = hit;
        }
        std::size_t hits = 0;
        for (std::size_t i = 0; i < count; ++i)
            hits += found[i] ? 1 : 0;
        return hits;
    }

    // The words from number first on, at most left of them.
    words words_from(std::uint64_t first, std::uint64_t left) const
    {
        if (first >= dict.size_ || left == 0)
            return words(dict.packed_, dict.packed_.size(), word{}, 0);
        std::size_t kept = first / STEP;
        // The kept word, then the words after it up to the first one given.
        words from_kept(dict.packed_, end_of(kept), word_of_key(dict.keys_[kept]), UINT64_MAX);
        word current;
        for (std::uint64_t read = 0; read <= first % STEP; ++read)
            from_kept.next(current);
        return words(dict.packed_, from_kept.offset(), current, std::min(left, dict.size_ - first));
    }
};

} // namespace

void index_tables::build(std::span<const std::uint8_t> packed)
{
    packed_ = packed;
    // Room for the kept words that the list's first bytes promise, so that
    // the tables are written once rather than copied as they grow.
    std::size_t sample = std::min(packed.size(), SAMPLE_LEN);
    std::size_t sampled_entries = static_cast<std::size_t>(std::count(packed.data(), packed.data() + sample, 0));
    std::size_t kept_estimate = (sampled_entries + 1) * (packed.size() / (sample + 1) + 1) / STEP * 9 / 8 + 1;
    keys_.reserve(kept_estimate);
    ends_.reserve(kept_estimate);
    std::uint64_t previous = 0; // the key of the word before
    std::uint64_t word = 0;     // the word before, its first byte lowest
    std::size_t word_len = 0;
    std::uint64_t number = 0;
    // Takes the word whose entry runs from entry to end; false when it is
    // out of order.
    auto take = [&](std::size_t entry, std::size_t end) {
        std::uint64_t key = swap_bytes(word);
        if (key < previous) {
            err_ = {errc::out_of_order, entry};
            return false;
        }
        previous = key;
        if ((number & (STEP - 1)) == 0) {
            if (keys_.size() % BLOCK == 0)
                starts_.push_back(end);
            ends_.push_back(static_cast<std::uint16_t>(end - starts_.back()));
            keys_.push_back(key);
        }
        ++number;
        return true;
    };
    std::size_t pos = 0;
    for (;;) {
        // Whole 64-byte blocks of valid entries, as the unpacking loop takes
        // them: one scan finds the terminators, and each entry is expanded
        // in a number. Entries read from 7 bytes before them to 8 after.
        bool taking = pos >= MAX_WORD_LEN - 1;
        for (std::size_t at = pos; taking && at + block_len + MAX_WORD_LEN <= packed.size(); at += block_len) {
            packed_block block = scan_packed_block(packed.data() + at);
            taking = block.strays == 0;
            for (std::uint64_t ends = block.terminators; taking && ends != 0; ends &= ends - 1) {
                std::size_t end = at + static_cast<unsigned>(std::countr_zero(ends));
                // A refused entry leaves the word before as it was, for the
                // plain way to read the entry against.
                std::uint64_t expanded = 0;
                std::size_t expanded_len = 0;
                taking = expand_entry_bytes(packed.data() + pos, end - pos, word, expanded, expanded_len);
                if (taking) {
                    word = expanded;
                    word_len = expanded_len;
                    taking = take(pos, end + 1);
                    pos = end + 1;
                }
            }
        }
        if (err_)
            break;
        // The rest, an entry at a time: the list's first and last bytes, and
        // an entry that the blocks leave, whose fault this tells.
        std::size_t entry = pos;
        std::uint8_t bytes[MAX_WORD_LEN];
        store_bytes(bytes, word);
        errc kind = errc::none;
        int read = next_word(packed.data(), packed.size(), pos, bytes, word_len, kind);
        if (read <= 0) {
            if (read < 0)
                err_ = {kind, entry};
            else
                truncated_ = packed.size() - pos;
            break;
        }
        word = load_bytes(bytes) & low_bytes(word_len);
        if (!take(entry, pos))
            break;
    }
    if (err_) {
        error found = err_;
        *this = index_tables();
        err_ = found;
        return;
    }
    size_ = number;
    if (keys_.capacity() - keys_.size() > keys_.size() / 4) {
        keys_.shrink_to_fit();
        ends_.shrink_to_fit();
    }
    groups_.reserve(keys_.size() / GROUP + 1);
    for (std::size_t kept = 0; kept < keys_.size(); kept += GROUP)
        groups_.push_back(keys_[kept]);
    // About one bucket per group, up to 2^16 of them.
    unsigned bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(groups_.size())), 1, MAX_BUCKET_BITS);
    bucket_shift_ = 64 - bits;
    buckets_.resize((std::size_t{1} << bits) + 1);
    std::size_t group = 0;
    for (std::size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
        while (group < groups_.size() && (groups_[group] >> bucket_shift_) < bucket)
            ++group;
        buckets_[bucket] = static_cast<std::uint32_t>(group);
    }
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
    return sizeof t + t.keys_.capacity() * sizeof t.keys_[0] + t.groups_.capacity() * sizeof t.groups_[0] +
           t.ends_.capacity() * sizeof t.ends_[0] + t.starts_.capacity() * sizeof t.starts_[0] +
           t.buckets_.capacity() * sizeof t.buckets_[0];
}

bool word_index::contains(std::string_view w) const
{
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
    for (std::size_t done = 0; done < count; done += LANES)
        hits += index_search{*tables_}.holds_each(&questions[done], &found[done], std::min(LANES, count - done));
    return hits;
}

std::uint64_t word_index::lower_bound(std::string_view w) const
{
    std::uint64_t at = 0;
    return size() > 0 ? index_search{*tables_}.count_below(question_of(w), &at) : 0;
}

words word_index::words_from(std::uint64_t first) const
{
    if (size() == 0)
        return words(std::span<const std::uint8_t>(), 0, word(), 0);
    return index_search{*tables_}.words_from(first, UINT64_MAX);
}

words word_index::prefix(std::string_view p) const
{
    if (size() == 0)
        return words_from(0);
    return index_search{*tables_}.words_from(lower_bound(p), count_prefix(p));
}

std::uint64_t word_index::count_prefix(std::string_view p) const
{
    if (p.empty() || size() == 0)
        return size();
    question asked = question_of(p);
    if (!asked.is_word)
        return 0;
    // The words that begin with p are those from p's key up to the key that
    // follows the last word beginning with p.
    std::uint64_t at = 0;
    index_search search{*tables_};
    std::uint64_t first = search.count_below(asked, &at);
    std::uint64_t span = std::uint64_t{1} << (8 * (MAX_WORD_LEN - p.size()));
    question after = asked;
    after.beyond = asked.key > UINT64_MAX - span;
    after.key = asked.key + span;
    return search.count_below(after, &at) - first;
}

} // namespace wl
