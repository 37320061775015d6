// SPDX-License-Identifier: MIT
// Sorting words in bounded memory, and dropping repeats in input order.
//
// The words come from text by the packer's rules (word_splitter below keeps
// and counts them as the packer does). A word of up to 8 bytes holds no zero
// byte, so its bytes read big-endian into a 64-bit number, zeros after it,
// order as the words do bytewise: a beginning of a word is the smaller
// number. Those numbers are sorted by radix, a byte at a time from the
// lowest, skipping the bytes that every number shares. Longer words (under
// a max_length above 8) lie in an arena and are sorted by comparison; the
// two sorted sequences are merged as the run is written.
#include "format.h"
#include "pieces.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace wl {

namespace {

// Takes the words out of text pieces as the packer does: separated by
// whitespace, a byte 26 ends the text; a word left out is counted under the
// first of its reasons. A word cut at the end of a piece is carried.
struct word_splitter {
    std::uint8_t carried[MAX_WORD_LEN + 1] = {}; // the first bytes of a word cut at a piece's end
    std::size_t carried_len = 0;                 // its whole length so far
    bool carried_zero = false;
    bool ended = false;
    std::size_t max_length = DEFAULT_MAX_LENGTH;
    pack_counts counts;

    // Counts the word and hands it to keep when it is kept; keep returns
    // false to stop the text after it.
    template <typename Keep>
    bool take(const std::uint8_t* word, std::size_t len, bool has_zero, Keep& keep)
    {
        ++counts.words_read;
        if (len > max_length) {
            ++counts.too_long;
        } else if (has_zero) {
            ++counts.with_zero_byte;
        } else if (is_count_byte(word[0])) {
            ++counts.with_count_byte;
        } else {
            ++counts.words_kept;
            return keep(word, len);
        }
        return true;
    }

    void carry(const std::uint8_t* bytes, std::size_t len, bool has_zero)
    {
        if (carried_len < sizeof carried) {
            std::size_t room = sizeof carried - carried_len;
            std::memcpy(carried + carried_len, bytes, len < room ? len : room);
        }
        carried_len += len;
        carried_zero |= has_zero;
    }

    // Where the word from at ends in text (size bytes): the next byte that
    // no word holds, or size; has_zero is set where the word holds a zero
    // byte. Eight bytes at a time while eight remain.
    static std::size_t word_end(const std::uint8_t* text, std::size_t at, std::size_t size, bool& has_zero)
    {
        for (; size - at >= 8; at += 8) {
            std::uint64_t bytes = load_bytes(text + at);
            std::uint64_t ends = never_in_word_bytes(bytes);
            if (ends != 0) {
                // The bytes before the first end are the word's.
                std::size_t len = static_cast<unsigned>(std::countr_zero(ends)) / 8;
                has_zero |= (zero_bytes(bytes) & low_bytes(len)) != 0;
                return at + len;
            }
            has_zero |= zero_bytes(bytes) != 0;
        }
        while (at < size && !is_never_in_word(text[at])) {
            has_zero |= text[at] == 0;
            ++at;
        }
        return at;
    }

    // Splits text until its end, a byte 26, or keep asks to stop: returns the
    // bytes read.
    template <typename Keep>
    std::size_t split(const std::uint8_t* text, std::size_t size, Keep& keep)
    {
        std::size_t at = 0;
        while (at < size && !ended) {
            std::size_t start = at;
            bool has_zero = false;
            at = word_end(text, at, size, has_zero);
            if (at == size) {
                carry(text + start, at - start, has_zero);
                break;
            }
            // A separator, or the byte 26 that ends the text.
            ended = text[at] == 26;
            ++at;
            bool go_on = true;
            if (carried_len > 0) {
                carry(text + start, at - 1 - start, has_zero);
                go_on = take(carried, carried_len, carried_zero, keep);
                carried_len = 0;
                carried_zero = false;
            } else if (at - 1 > start) {
                go_on = take(text + start, at - 1 - start, has_zero, keep);
            }
            if (!go_on)
                break;
        }
        return ended ? size : at;
    }

    template <typename Keep>
    void finish(Keep& keep)
    {
        if (carried_len > 0 && !ended)
            take(carried, carried_len, carried_zero, keep);
        carried_len = 0;
        carried_zero = false;
    }
};

// A word's first 8 bytes, big-endian, zeros after a shorter word.
std::uint64_t key_of(const std::uint8_t* word, std::size_t len)
{
    return swap_bytes(first_bytes(word, std::min(len, SHORT_WORD_LEN)));
}

// The bytes of a short word's key, and its length.
std::size_t bytes_of_key(std::uint64_t key, std::uint8_t (&bytes)[8])
{
    std::uint64_t rest = key;
    for (int i = 7; i >= 0; --i, rest >>= 8)
        bytes[i] = static_cast<std::uint8_t>(rest);
    return 8 - static_cast<std::size_t>(std::countr_zero(key)) / 8;
}

// Sorts keys[0, n) by their low bytes (1 to 8 of them), a byte at a time
// from the lowest, through scratch of the same size; the bytes that every
// key shares are skipped. Returns where the sorted keys lie: keys or
// scratch.
std::uint64_t* sort_low_bytes(std::uint64_t* keys, std::uint64_t* scratch, std::size_t n, int bytes)
{
    std::size_t counts[8][256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t k = keys[i];
        for (int b = 0; b < bytes; ++b)
            ++counts[b][(k >> (8 * b)) & 0xff];
    }
    std::uint64_t* from = keys;
    std::uint64_t* to = scratch;
    for (int b = 0; b < bytes; ++b) {
        std::size_t* count = counts[b];
        if (count[(from[0] >> (8 * b)) & 0xff] == n)
            continue;
        std::size_t offset = 0;
        for (std::size_t d = 0; d < 256; ++d) {
            std::size_t c = count[d];
            count[d] = offset;
            offset += c;
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t k = from[i];
            to[count[(k >> (8 * b)) & 0xff]++] = k;
        }
        std::swap(from, to);
    }
    return from;
}

// Below this many keys a bucket is sorted by comparison.
constexpr std::size_t small_bucket = 64;

// Sorts keys by radix through scratch of the same size: first by the
// highest byte into buckets, then each bucket by its other bytes from the
// lowest, which a bucket small enough for the caches does fast. The result
// is in keys.
// Sorts the keys of one top-byte bucket, len of them at start in scratch,
// into keys.
void sort_bucket(std::uint64_t* keys, std::uint64_t* scratch, std::size_t start, std::size_t len)
{
    if (len < small_bucket) {
        std::copy(scratch + start, scratch + start + len, keys + start);
        std::sort(keys + start, keys + start + len);
        return;
    }
    std::uint64_t* sorted = sort_low_bytes(scratch + start, keys + start, len, 7);
    if (sorted != keys + start)
        std::copy(sorted, sorted + len, keys + start);
}

// The buckets of the top byte, as pieces for threads to take.
struct bucket_sorts {
    std::uint64_t* keys;
    std::uint64_t* scratch;
    const std::size_t* starts;
    std::size_t pieces = 256;
    std::atomic<std::size_t> next_piece{0};

    static std::size_t scratch_len() { return 1; }
    void do_piece(std::size_t bucket, std::uint8_t* /*scratch*/) const
    {
        sort_bucket(keys, scratch, starts[bucket], starts[bucket + 1] - starts[bucket]);
    }
};

// Sorts keys[0, n) through scratch of the same size: by the top byte into
// buckets, then each bucket, on up to threads threads.
void radix_sort(std::uint64_t* keys, std::uint64_t* scratch, std::size_t n, unsigned threads)
{
    if (n < small_bucket) {
        std::sort(keys, keys + n);
        return;
    }
    std::size_t starts[257] = {};
    for (std::size_t i = 0; i < n; ++i)
        ++starts[(keys[i] >> 56) + 1];
    for (std::size_t d = 1; d <= 256; ++d)
        starts[d] += starts[d - 1];
    std::size_t next[256];
    std::copy(starts, starts + 256, next);
    for (std::size_t i = 0; i < n; ++i)
        scratch[next[keys[i] >> 56]++] = keys[i];
    bucket_sorts buckets{keys, scratch, starts};
    std::uint8_t unused = 0;
    do_pieces_on_threads(buckets, threads, &unused);
}

// A long word in the arena: its offset and length in one number.
constexpr std::uint64_t long_ref(std::size_t offset, std::size_t len) { return std::uint64_t{offset} << 8 | len; }
constexpr std::size_t ref_offset(std::uint64_t ref) { return static_cast<std::size_t>(ref >> 8); }
constexpr std::size_t ref_len(std::uint64_t ref) { return static_cast<std::size_t>(ref & 0xff); }

// Writes packed entries against the word written before, which it keeps.
struct entry_writer {
    std::uint8_t previous[MAX_WORD_LEN] = {};
    std::size_t previous_len = 0;
    std::uint64_t previous_key = 0;

    std::size_t write(const std::uint8_t* word, std::size_t len, std::uint64_t key, std::uint8_t* out)
    {
        // Neither word holds a zero byte: the first byte that differs lies
        // within both, or one is the beginning of the other.
        std::size_t shared = static_cast<std::size_t>(std::countl_zero(key ^ previous_key)) / 8;
        shared = std::min({shared, len, previous_len});
        std::size_t at = 0;
        if (shared > 0)
            out[at++] = static_cast<std::uint8_t>(shared);
        std::memcpy(out + at, word + shared, len - shared);
        at += len - shared;
        out[at++] = 0;
        std::memcpy(previous, word, std::min(len, MAX_COUNT));
        previous_len = len;
        previous_key = key;
        return at;
    }
};

// Grows v by doubling, to at most limit elements; false when it is at the
// limit already.
template <typename T>
bool grow_within(std::vector<T>& v, std::size_t limit)
{
    if (v.size() < v.capacity())
        return true;
    std::size_t wanted = std::min(std::max<std::size_t>(v.capacity() * 2, 64), limit);
    if (wanted <= v.capacity())
        return false;
    v.reserve(wanted);
    return true;
}

} // namespace

namespace detail {

struct sort_state {
    word_splitter splitter;
    repeats policy = repeats::keep;
    std::size_t memory = DEFAULT_SORT_MEMORY;
    std::vector<std::uint64_t> keys;       // the short words
    std::vector<std::uint64_t> scratch;    // the radix sort's room
    std::vector<std::uint8_t> arena;       // the long words' bytes
    std::vector<std::uint64_t> long_words; // their references
    bool is_full = false;
    bool sorted = false;
    std::size_t next_short = 0;
    std::size_t next_long = 0;
    entry_writer writer;
    std::uint64_t dropped = 0;
    unsigned threads = 1;
    // Of the run being taken: the bytes written, and where the words of each
    // first byte from 0 up to marked - 1 or above begin.
    std::uint64_t run_written = 0;
    std::uint64_t words_from[256] = {};
    unsigned marked = 0;

    // The bytes that the held words may take: each key twice (the sort's
    // room), the arena and the references.
    std::size_t used() const { return keys.capacity() * 16 + arena.capacity() + long_words.capacity() * 8; }

    // The most elements of elem_bytes each that v may grow to, besides what
    // the rest holds.
    template <typename T>
    std::size_t limit_for(const std::vector<T>& v, std::size_t elem_bytes) const
    {
        std::size_t own = v.capacity() * elem_bytes;
        std::size_t rest = used() - own;
        return memory > rest ? (memory - rest) / elem_bytes : 0;
    }

    // The room is made before: room_for_next() said so.
    void hold_short(const std::uint8_t* word, std::size_t len)
    {
        if (keys.size() == keys.capacity())
            grow_within(keys, limit_for(keys, 16));
        keys.push_back(key_of(word, len));
    }

    void hold_long(const std::uint8_t* word, std::size_t len)
    {
        if (arena.size() + len > arena.capacity())
            arena.reserve(std::min(std::max(arena.capacity() * 2, arena.size() + len + 4096), limit_for(arena, 1)));
        grow_within(long_words, limit_for(long_words, 8));
        long_words.push_back(long_ref(arena.size(), len));
        arena.insert(arena.end(), word, word + len);
    }

    // Whether one more word, of any length kept, fits in the budget.
    bool room_for_next() const
    {
        bool short_room = keys.size() < keys.capacity() || limit_for(keys, 16) > keys.capacity();
        if (splitter.max_length <= SHORT_WORD_LEN)
            return short_room;
        bool arena_room =
            arena.capacity() - arena.size() >= MAX_WORD_LEN || limit_for(arena, 1) >= arena.size() + MAX_WORD_LEN;
        bool ref_room = long_words.size() < long_words.capacity() || limit_for(long_words, 8) > long_words.capacity();
        return short_room && arena_room && ref_room;
    }

    // Holds a kept word; false when the budget takes no other after it: the
    // run is to be taken then.
    bool hold(const std::uint8_t* word, std::size_t len)
    {
        if (len <= SHORT_WORD_LEN)
            hold_short(word, len);
        else
            hold_long(word, len);
        is_full = !room_for_next();
        return !is_full;
    }

    std::string_view long_view(std::uint64_t ref) const
    {
        return {reinterpret_cast<const char*>(arena.data() + ref_offset(ref)), ref_len(ref)};
    }

    void sort_words()
    {
        scratch.resize(keys.size());
        radix_sort(keys.data(), scratch.data(), keys.size(), threads);
        std::sort(long_words.begin(), long_words.end(),
                  [this](std::uint64_t a, std::uint64_t b) { return long_view(a) < long_view(b); });
        if (policy == repeats::drop) {
            std::size_t before = keys.size() + long_words.size();
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            long_words.erase(
                std::unique(long_words.begin(), long_words.end(),
                            [this](std::uint64_t a, std::uint64_t b) { return long_view(a) == long_view(b); }),
                long_words.end());
            dropped += before - keys.size() - long_words.size();
        }
        sorted = true;
        next_short = next_long = 0;
        writer = entry_writer{};
        run_written = 0;
        marked = 0;
    }

    void clear_run()
    {
        keys.clear();
        arena.clear();
        long_words.clear();
        sorted = false;
        is_full = false;
    }

    // Notes that a word of first byte first_byte is written at offset in the
    // run: the words of that first byte, and of those below it not yet met,
    // begin there.
    void mark_first_byte(unsigned first_byte, std::uint64_t offset)
    {
        while (marked <= first_byte)
            words_from[marked++] = offset;
    }

    // Writes the entries of the short words left when no long one is, with
    // 8-byte stores; returns the bytes written.
    std::size_t write_short_run(std::uint8_t* out, std::size_t room)
    {
        std::size_t steps = std::min(keys.size() - next_short, room / (SHORT_ENTRY_LEN + 1));
        if (steps == 0)
            return 0;
        std::uint64_t previous_key = writer.previous_key;
        std::size_t at = 0;
        for (const std::uint64_t* key = keys.data() + next_short; steps > 0; --steps, ++key) {
            // A key is never 0, and one below it ends where they differ:
            // the bytes they share end within both.
            std::size_t shared = static_cast<std::size_t>(std::countl_zero(*key ^ previous_key)) / 8;
            std::size_t len = SHORT_WORD_LEN - static_cast<unsigned>(std::countr_zero(*key)) / 8;
            if (*key >> 56 >= marked)
                mark_first_byte(static_cast<unsigned>(*key >> 56), run_written + at);
            at += write_short_entry(out + at, *key, std::min(shared, len));
            previous_key = *key;
            ++next_short;
        }
        std::uint8_t bytes[8];
        std::size_t len = bytes_of_key(previous_key, bytes);
        std::memcpy(writer.previous, bytes, len);
        writer.previous_len = len;
        writer.previous_key = previous_key;
        run_written += at;
        return at;
    }

    std::size_t write_run(std::uint8_t* out, std::size_t room)
    {
        if (next_long == long_words.size())
            return write_short_run(out, room);
        std::size_t at = 0;
        while (room - at >= MAX_ENTRY_LEN) {
            bool short_left = next_short < keys.size();
            bool long_left = next_long < long_words.size();
            if (!short_left && !long_left)
                break;
            std::uint8_t bytes[8];
            std::uint64_t short_key = short_left ? keys[next_short] : 0;
            std::uint64_t long_key = 0;
            const std::uint8_t* long_word = nullptr;
            std::size_t long_len = 0;
            if (long_left) {
                std::uint64_t ref = long_words[next_long];
                long_word = arena.data() + ref_offset(ref);
                long_len = ref_len(ref);
                long_key = key_of(long_word, long_len);
            }
            // A short word whose bytes begin a long one comes first.
            bool short_first = short_left && (!long_left || short_key <= long_key);
            std::uint64_t key = short_first ? short_key : long_key;
            if (key >> 56 >= marked)
                mark_first_byte(static_cast<unsigned>(key >> 56), run_written + at);
            if (short_first) {
                std::size_t len = bytes_of_key(short_key, bytes);
                at += writer.write(bytes, len, short_key, out + at);
                ++next_short;
            } else {
                at += writer.write(long_word, long_len, long_key, out + at);
                ++next_long;
            }
        }
        run_written += at;
        return at;
    }
};

// A set of the words seen, in open-addressed tables: short words by their
// keys, long ones by references into an arena. Empty slots hold 0, which no
// key or reference (offset + 1) is.
struct filter_state {
    word_splitter splitter;
    std::size_t memory = DEFAULT_SORT_MEMORY;
    std::vector<std::uint64_t> short_set;
    std::size_t short_count = 0;
    std::vector<std::uint64_t> long_set;
    std::size_t long_count = 0;
    std::vector<std::uint8_t> arena;
    entry_writer writer;
    std::uint64_t dropped = 0;
    bool over_memory = false;

    std::size_t used() const { return (short_set.size() + long_set.size()) * 8 + arena.capacity(); }

    // The high bits of the product: a short word's key has its low bytes
    // zero, which the low bits of any product keep.
    static std::size_t slot_of(std::uint64_t hash, std::size_t slots)
    {
        return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ull) >> (64 - std::countr_zero(slots)));
    }

    std::string_view long_view(std::uint64_t ref) const
    {
        return {reinterpret_cast<const char*>(arena.data() + ref_offset(ref) - 1), ref_len(ref)};
    }

    // Doubles table (of count entries), placing its entries again by hash;
    // false when the budget can't take it.
    template <typename Hash>
    bool grow(std::vector<std::uint64_t>& table, std::size_t count, Hash hash)
    {
        if (!table.empty() && (count + 1) * 4 <= table.size() * 3)
            return true;
        std::size_t slots = std::max<std::size_t>(table.size() * 2, 64);
        // Old and new tables are held at once while the entries move.
        if (used() + slots * 8 > memory)
            return false;
        std::vector<std::uint64_t> bigger(slots);
        for (std::uint64_t entry : table) {
            if (entry == 0)
                continue;
            std::size_t at = slot_of(hash(entry), slots);
            while (bigger[at] != 0)
                at = (at + 1) & (slots - 1);
            bigger[at] = entry;
        }
        table.swap(bigger);
        return true;
    }

    static std::uint64_t hash_of(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

    // 1: the word is new (now held); 0: seen before; -1: no room to tell.
    int insert_short(std::uint64_t key)
    {
        if (!grow(short_set, short_count, [](std::uint64_t k) { return k; }))
            return -1;
        std::size_t mask = short_set.size() - 1;
        for (std::size_t at = slot_of(key, short_set.size());; at = (at + 1) & mask) {
            if (short_set[at] == key)
                return 0;
            if (short_set[at] == 0) {
                short_set[at] = key;
                ++short_count;
                return 1;
            }
        }
    }

    int insert_long(const std::uint8_t* word, std::size_t len)
    {
        std::string_view bytes(reinterpret_cast<const char*>(word), len);
        if (!grow(long_set, long_count, [this](std::uint64_t ref) { return hash_of(long_view(ref)); }))
            return -1;
        std::size_t mask = long_set.size() - 1;
        std::size_t at = slot_of(hash_of(bytes), long_set.size());
        for (; long_set[at] != 0; at = (at + 1) & mask) {
            if (long_view(long_set[at]) == bytes)
                return 0;
        }
        if (arena.size() + len > arena.capacity()) {
            std::size_t wanted = std::max(arena.capacity() * 2, arena.size() + len + 1024);
            if (used() - arena.capacity() + wanted > memory)
                return -1;
            arena.reserve(wanted);
        }
        long_set[at] = long_ref(arena.size() + 1, len);
        arena.insert(arena.end(), word, word + len);
        ++long_count;
        return 1;
    }

    // Writes the word's entry at out when it is new; false when the set is
    // full.
    bool pass(const std::uint8_t* word, std::size_t len, std::uint8_t* out, std::size_t& at)
    {
        std::uint64_t key = key_of(word, len);
        int fresh = len <= SHORT_WORD_LEN ? insert_short(key) : insert_long(word, len);
        if (fresh < 0) {
            over_memory = true;
            return false;
        }
        if (fresh == 0)
            ++dropped;
        else
            at += writer.write(word, len, key, out + at);
        return true;
    }
};

} // namespace detail

word_sorter::word_sorter(std::size_t memory, repeats policy, std::size_t max_length)
    : state_(std::make_unique<detail::sort_state>())
{
    state_->splitter.max_length = std::clamp<std::size_t>(max_length, 1, MAX_WORD_LEN);
    state_->memory = std::max(memory, MIN_SORT_MEMORY);
    state_->policy = policy;
}

word_sorter::~word_sorter() = default;
word_sorter::word_sorter(word_sorter&& other) noexcept = default;
word_sorter& word_sorter::operator=(word_sorter&& other) noexcept = default;

std::size_t word_sorter::add(std::span<const std::uint8_t> text)
{
    detail::sort_state& s = *state_;
    if (s.is_full || s.sorted)
        return 0;
    auto keep = [&s](const std::uint8_t* word, std::size_t len) { return s.hold(word, len); };
    return s.splitter.split(text.data(), text.size(), keep);
}

void word_sorter::finish()
{
    detail::sort_state& s = *state_;
    auto keep = [&s](const std::uint8_t* word, std::size_t len) { return s.hold(word, len); };
    s.splitter.finish(keep);
}

bool word_sorter::full() const { return state_->is_full; }
bool word_sorter::ended() const { return state_->splitter.ended; }
std::size_t word_sorter::held() const { return state_->keys.size() + state_->long_words.size(); }
const pack_counts& word_sorter::counts() const { return state_->splitter.counts; }
std::uint64_t word_sorter::repeats_dropped() const { return state_->dropped; }

std::uint64_t word_sorter::run_bytes_below(std::uint8_t first_byte) const
{
    if (!state_)
        return 0;
    const detail::sort_state& s = *state_;
    return first_byte < s.marked ? s.words_from[first_byte] : s.run_written;
}

void word_sorter::set_threads(unsigned threads)
{
    if (state_)
        state_->threads = std::max(threads, 1U);
}

std::size_t word_sorter::take_run(std::span<std::uint8_t> out)
{
    detail::sort_state& s = *state_;
    if (!s.sorted)
        s.sort_words();
    std::size_t written = s.write_run(out.data(), out.size());
    if (written == 0 && out.size() >= MAX_ENTRY_LEN)
        s.clear_run();
    return written;
}

repeat_filter::repeat_filter(std::size_t memory, std::size_t max_length)
    : state_(std::make_unique<detail::filter_state>())
{
    state_->splitter.max_length = std::clamp<std::size_t>(max_length, 1, MAX_WORD_LEN);
    state_->memory = std::max(memory, MIN_SORT_MEMORY);
}

repeat_filter::~repeat_filter() = default;
repeat_filter::repeat_filter(repeat_filter&& other) noexcept = default;
repeat_filter& repeat_filter::operator=(repeat_filter&& other) noexcept = default;

result repeat_filter::pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out)
{
    detail::filter_state& s = *state_;
    result res;
    if (out.size() < pack_bound(text.size()) || pack_bound(text.size()) == 0) {
        res.err.kind = pack_bound(text.size()) == 0 ? errc::too_large : errc::output_too_small;
        return res;
    }
    if (s.over_memory) {
        res.err.kind = errc::out_of_memory;
        return res;
    }
    auto keep = [&](const std::uint8_t* word, std::size_t len) { return s.pass(word, len, out.data(), res.size); };
    s.splitter.split(text.data(), text.size(), keep);
    if (s.over_memory)
        res.err.kind = errc::out_of_memory;
    return res;
}

result repeat_filter::finish(std::span<std::uint8_t> out)
{
    detail::filter_state& s = *state_;
    result res;
    if (out.size() < MAX_ENTRY_LEN) {
        res.err.kind = errc::output_too_small;
        return res;
    }
    if (s.over_memory) {
        res.err.kind = errc::out_of_memory;
        return res;
    }
    auto keep = [&](const std::uint8_t* word, std::size_t len) { return s.pass(word, len, out.data(), res.size); };
    s.splitter.finish(keep);
    if (s.over_memory)
        res.err.kind = errc::out_of_memory;
    return res;
}

bool repeat_filter::ended() const { return state_->splitter.ended; }
const pack_counts& repeat_filter::counts() const { return state_->splitter.counts; }
std::uint64_t repeat_filter::repeats_dropped() const { return state_->dropped; }

} // namespace wl
