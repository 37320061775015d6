// SPDX-License-Identifier: MIT
// The streaming merge of sorted packed lists, and the set operations and
// the merge of sorted runs as small rules over it.
//
// Every list has a head: the next word of it not yet merged. The lists with
// a head wait in a heap, smallest head first (ties by list number). A step
// takes the smallest head as the current word, with every list whose head
// equals it (the holders), then reads each holder on past its copies of the
// word before the word is given out, so that repeats within a list count as
// copies and a word is given once. A holder's next word is checked against
// the current word, which is the word it follows: below it is out of order.
//
// A list comes in pieces that the caller keeps; an entry cut by the end of a
// piece is copied aside and finished from the next one. When a holder's piece
// runs out, the step stops and resumes where it was once the piece is given.
//
// A set operation over a few lists, the common case, goes a faster way
// while every list has a head: each list's next words are read ahead a block
// at a time into numbers of their first 8 bytes, and a step takes the
// smallest with compares and masks and no branch on which lists hold it; the
// rest of a longer word is compared only where those 8 bytes are equal.
// Anything else (a repeat within a list, an entry that is not valid or out
// of order, the end of a piece) is left to the steps above.
#include "format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace wl {

namespace detail {

struct merge_input {
    const std::uint8_t* piece = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::uint64_t piece_offset = 0; // the offset in the list of the piece's first byte
    // The head word, with room for the 8-byte stores of the fast reading.
    std::uint8_t head[MAX_WORD_LEN + 8] = {};
    std::size_t head_len = 0;
    // The beginning of an entry cut off by the end of a piece.
    std::uint8_t carry[MAX_ENTRY_LEN] = {};
    std::size_t carry_len = 0;
    bool ended = false;
    std::uint64_t words = 0;
    std::size_t truncated = 0;
};

struct merge_lists {
    std::vector<merge_input> inputs;
    std::vector<std::size_t> heap;    // lists with a head, smallest first
    std::vector<std::size_t> holders; // lists that held the current word
    std::size_t refilled = 0;         // holders before this one have read on past it
    std::uint8_t current[MAX_WORD_LEN] = {};
    std::size_t current_len = 0;
    std::uint64_t copies = 0;
    bool word_ready = false; // a word is taken; it is given once its holders have read on
    merge_state state = merge_state::needs_input;
    std::size_t wanted = 0;
    error err;
    std::size_t err_list = 0;
    merge_how how = merge_how::union_of;
    // The first bytes of the word written last, which the next entry counts
    // against, and the copies of the current word still to write.
    std::uint8_t written_last[MAX_COUNT] = {};
    std::size_t written_last_len = 0;
    std::uint64_t copies_to_write = 0;
    std::uint64_t words_written = 0;
};

} // namespace detail

namespace {

using detail::merge_input;
using detail::merge_lists;

// Bytewise order, a beginning first.
inline int compare_words(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len)
{
    int order = std::memcmp(a, b, std::min(a_len, b_len));
    if (order != 0)
        return order;
    return a_len < b_len ? -1 : a_len > b_len ? 1 : 0;
}

// What reading a list's next word came to.
enum class read_result { word, needs_input, ended, fault };

// Finishes the entry carried from the piece before with the bytes of this
// one, or carries more of it when this piece ends first.
read_result finish_carried(merge_input& in, error& err)
{
    std::uint64_t entry_offset = in.piece_offset - in.carry_len;
    std::size_t take = std::min(in.size - in.pos, MAX_ENTRY_LEN - in.carry_len);
    const std::uint8_t* from = in.piece + in.pos;
    const void* zero = std::memchr(from, 0, take);
    if (zero == nullptr) {
        std::memcpy(in.carry + in.carry_len, from, take);
        in.carry_len += take;
        in.pos += take;
        errc kind = check_unended(in.carry, in.carry_len);
        if (kind == errc::none && in.carry_len < MAX_ENTRY_LEN)
            return read_result::needs_input;
        err = {kind != errc::none ? kind : errc::entry_too_long, entry_offset};
        return read_result::fault;
    }
    std::size_t used = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - from);
    std::memcpy(in.carry + in.carry_len, from, used);
    errc kind = expand_entry(in.carry, in.carry_len + used, in.head, in.head_len, in.head, in.head_len);
    if (kind != errc::none) {
        err = {kind, entry_offset};
        return read_result::fault;
    }
    in.carry_len = 0;
    in.pos += used + 1;
    return read_result::word;
}

// Reads the next word of a list into its head, expanded against the head
// before. entry_offset gets where its entry begins in the list.
read_result read_head(merge_input& in, error& err, std::uint64_t& entry_offset)
{
    if (in.pos == in.size)
        return in.ended ? read_result::ended : read_result::needs_input;
    if (in.carry_len > 0) {
        entry_offset = in.piece_offset - in.carry_len;
        read_result got = finish_carried(in, err);
        in.words += got == read_result::word ? 1 : 0;
        return got;
    }
    entry_offset = in.piece_offset + in.pos;
    errc kind = errc::none;
    int read = next_word(in.piece, in.size, in.pos, in.head, in.head_len, kind);
    if (read > 0) {
        ++in.words;
        return read_result::word;
    }
    if (read < 0) {
        err = {kind, entry_offset};
        return read_result::fault;
    }
    // The rest of the piece begins an entry that the next piece finishes.
    in.carry_len = in.size - in.pos;
    std::memcpy(in.carry, in.piece + in.pos, in.carry_len);
    in.pos = in.size;
    return read_result::needs_input;
}

// The heap's order: the greater head, or the greater number for equal
// heads, comes later.
struct head_after {
    const std::vector<merge_input>* inputs;
    bool operator()(std::size_t a, std::size_t b) const
    {
        const merge_input& x = (*inputs)[a];
        const merge_input& y = (*inputs)[b];
        int order = compare_words(x.head, x.head_len, y.head, y.head_len);
        return order != 0 ? order > 0 : a > b;
    }
};

merge_state fail(merge_lists& m, std::size_t list, error err)
{
    m.err = err;
    m.err_list = list;
    m.state = merge_state::failed;
    return m.state;
}

// Reads every holder of the current word on past its copies of it. Returns
// merge_state::word when all have, or why one could not.
merge_state read_holders_on(merge_lists& m)
{
    head_after order{&m.inputs};
    while (m.refilled < m.holders.size()) {
        std::size_t list = m.holders[m.refilled];
        merge_input& in = m.inputs[list];
        error err;
        std::uint64_t entry_offset = 0;
        read_result got = read_head(in, err, entry_offset);
        if (got == read_result::needs_input) {
            m.wanted = list;
            m.state = merge_state::needs_input;
            return m.state;
        }
        if (got == read_result::fault)
            return fail(m, list, err);
        if (got == read_result::word) {
            int against = compare_words(in.head, in.head_len, m.current, m.current_len);
            if (against < 0)
                return fail(m, list, {errc::out_of_order, entry_offset});
            if (against == 0) {
                ++m.copies;
                continue;
            }
            m.heap.push_back(list);
            std::push_heap(m.heap.begin(), m.heap.end(), order);
        }
        ++m.refilled;
    }
    return merge_state::word;
}

// Takes the smallest head as the current word, with every list that holds it.
bool take_smallest(merge_lists& m)
{
    if (m.heap.empty())
        return false;
    head_after order{&m.inputs};
    const merge_input& first = m.inputs[m.heap.front()];
    std::memcpy(m.current, first.head, first.head_len);
    m.current_len = first.head_len;
    m.holders.clear();
    do {
        std::pop_heap(m.heap.begin(), m.heap.end(), order);
        m.holders.push_back(m.heap.back());
        m.heap.pop_back();
    } while (!m.heap.empty() && compare_words(m.inputs[m.heap.front()].head, m.inputs[m.heap.front()].head_len,
                                              m.current, m.current_len) == 0);
    m.copies = m.holders.size();
    m.refilled = 0;
    m.word_ready = true;
    return true;
}

// ---- Two lists ---------------------------------------------------------------

// Room a step of the fast way may write in: an entry, and the 8-byte store
// of its first bytes.
inline constexpr std::size_t step_room = MAX_ENTRY_LEN + SHORT_WORD_LEN;

// Writes the entry of a word against last, the first 8 bytes of the word
// written before it and below it, as encode_entry does; returns its length.
// key holds the word's first 8 bytes from the high end down, tail the bytes
// after them (len in all).
inline std::size_t write_entry(std::uint8_t* out, std::uint64_t key, std::size_t len, const std::uint8_t* tail,
                               std::uint64_t last)
{
    // Words hold no zero byte and last is below the word: the first byte
    // that differs is within both, or just past last; none does where both
    // are longer words that share their first 8 bytes.
    std::size_t shared = static_cast<unsigned>(std::countr_zero(swap_bytes(key) ^ last)) / 8;
    std::size_t entry_len = write_short_entry(out, key, shared);
    if (len > SHORT_WORD_LEN) [[unlikely]] {
        std::memcpy(out + entry_len - 1, tail, len - SHORT_WORD_LEN);
        entry_len += len - SHORT_WORD_LEN;
        out[entry_len - 1] = 0;
    }
    return entry_len;
}

// The most lists that the fast way merges.
inline constexpr std::size_t most_read_ahead = 8;

// True where the merge may go the fast way: at the choice of the next word,
// every list with a head, a set operation and few lists.
bool all_heads(const merge_lists& m)
{
    return m.inputs.size() >= 2 && m.inputs.size() <= most_read_ahead && m.heap.size() == m.inputs.size() &&
           !m.word_ready && m.refilled == m.holders.size() && m.copies_to_write == 0 &&
           m.how != merge_how::every_copy && m.state != merge_state::failed;
}

// One list's side of the fast way: its head and the words after it read
// ahead, each as a key (the word's first 8 bytes from the high end down, so
// that keys order as the words' beginnings do, and a short word's length is
// where its zero bytes begin), its length, where its entry ends in the
// piece, and for a word of over 8 bytes where the rest of it lies.
struct read_ahead_list {
    static constexpr std::size_t capacity = 512;
    const std::uint8_t* piece = nullptr;
    std::size_t size = 0;
    std::uint64_t keys[capacity];
    std::uint8_t lens[capacity];
    std::size_t ends[capacity];
    const std::uint8_t* tails[capacity];
    std::size_t count = 1; // words read ahead, the head's among them
    std::size_t at = 0;    // the head's
    std::uint64_t words = 0;

    void start(const merge_input& in)
    {
        piece = in.piece;
        size = in.size;
        count = 1;
        at = 0;
        words = 0;
        keys[0] = swap_bytes(load_bytes(in.head) & low_bytes(std::min(in.head_len, SHORT_WORD_LEN)));
        lens[0] = static_cast<std::uint8_t>(in.head_len);
        ends[0] = in.pos;
        tails[0] = in.head + SHORT_WORD_LEN;
    }

    std::size_t ahead() const { return count - 1 - at; }

    // Adds a word read after the last one, if it is above it; tail is read
    // only for a word of over 8 bytes.
    bool add(std::uint64_t key, std::size_t len, std::size_t end, const std::uint8_t* tail)
    {
        std::uint64_t last_key = keys[count - 1];
        if (key <= last_key) [[unlikely]] {
            std::size_t last_len = lens[count - 1];
            if (key < last_key || len <= SHORT_WORD_LEN || last_len <= SHORT_WORD_LEN ||
                compare_words(tails[count - 1], last_len - SHORT_WORD_LEN, tail, len - SHORT_WORD_LEN) >= 0)
                return false;
        }
        keys[count] = key;
        lens[count] = static_cast<std::uint8_t>(len);
        ends[count] = end;
        tails[count] = tail;
        ++count;
        return true;
    }

    // Reads the entry at pos the checked way, a word of any length; false
    // where it is not whole in the piece or not valid.
    bool read_one(std::size_t& pos, std::uint64_t& previous)
    {
        std::size_t body_max = std::min(size - pos, MAX_ENTRY_LEN);
        const void* zero = std::memchr(piece + pos, 0, body_max);
        if (zero == nullptr)
            return false;
        std::size_t body_len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (piece + pos));
        std::uint8_t word[MAX_WORD_LEN + SHORT_WORD_LEN];
        store_bytes(word, previous);
        std::size_t word_len = std::min<std::size_t>(lens[count - 1], SHORT_WORD_LEN);
        if (expand_entry(piece + pos, body_len, word, word_len, word, word_len) != errc::none)
            return false;
        std::uint64_t first = load_bytes(word) & low_bytes(std::min(word_len, SHORT_WORD_LEN));
        // A word's bytes after the 8th end its entry's body.
        const std::uint8_t* tail = piece + pos + body_len - (word_len > SHORT_WORD_LEN ? word_len - SHORT_WORD_LEN : 0);
        if (!add(swap_bytes(first), word_len, pos + body_len + 1, tail))
            return false;
        pos += body_len + 1;
        previous = first;
        return true;
    }

    // Reads ahead after the head while entries are valid, each word above
    // the one before, whole in the piece: a repeat, a fault or the end of
    // the piece is left to the plain way. False when not one more word
    // could be read.
    bool read_ahead()
    {
        words += at;
        keys[0] = keys[at];
        lens[0] = lens[at];
        ends[0] = ends[at];
        tails[0] = tails[at];
        at = 0;
        count = 1;
        std::uint64_t previous = swap_bytes(keys[0]);
        std::size_t pos = ends[0];
        if (pos < SHORT_WORD_LEN - 1)
            return false;
        // Whole blocks of short words, whose terminators one scan finds, so
        // that an entry's place does not wait for the entry before; a word
        // of over 8 bytes, and the last entries of the piece, one by one.
        auto take = [this](std::uint64_t word, std::size_t len, std::size_t, std::size_t end) {
            return add(swap_bytes(word), len, end + 1, piece);
        };
        auto room = [this] { return count + block_len <= capacity; };
        while (room()) {
            if (size >= SHORT_WORD_LEN)
                pos = expand_blocks(piece, pos, size - SHORT_WORD_LEN, previous, room, take);
            if (!read_one(pos, previous))
                break;
        }
        return count > 1;
    }

    void store(merge_input& in) const
    {
        store_bytes(in.head, swap_bytes(keys[at]));
        in.head_len = lens[at];
        if (lens[at] > SHORT_WORD_LEN)
            std::memmove(in.head + SHORT_WORD_LEN, tails[at], lens[at] - SHORT_WORD_LEN);
        in.pos = ends[at];
        in.words += words + at;
    }
};

// Of the lists in holders (bit i for list i), whose heads begin with the
// same 8 bytes and one of which is longer, those that hold the smallest.
template <std::size_t lists>
unsigned smallest_holders(const read_ahead_list (&in)[lists], const std::size_t (&at)[lists], unsigned holders)
{
    std::size_t best = static_cast<unsigned>(std::countr_zero(holders));
    unsigned smallest = 1U << best;
    for (std::size_t i = best + 1; i < lists; ++i) {
        if ((holders >> i & 1) == 0)
            continue;
        std::size_t best_len = in[best].lens[at[best]];
        std::size_t len = in[i].lens[at[i]];
        int order = compare_words(in[best].tails[at[best]], best_len - std::min(best_len, SHORT_WORD_LEN),
                                  in[i].tails[at[i]], len - std::min(len, SHORT_WORD_LEN));
        if (order > 0) {
            best = i;
            smallest = 0;
        }
        if (order >= 0)
            smallest |= 1U << i;
    }
    return smallest;
}

// Merges the lists into out while it has room for an entry and every list
// can be read ahead; returns the bytes written. Leaves the lists at their
// next heads, waiting to be chosen from, as the plain way leaves them.
template <std::size_t lists>
std::size_t merge_read_ahead(merge_lists& m, std::uint8_t* out, std::size_t room)
{
    read_ahead_list in[lists];
    for (std::size_t i = 0; i < lists; ++i)
        in[i].start(m.inputs[i]);
    std::uint64_t last = load_bytes(m.written_last) & low_bytes(m.written_last_len);
    constexpr unsigned every_list = (1U << lists) - 1;
    std::uint64_t keep_any = m.how == merge_how::union_of ? 1 : 0;
    std::uint64_t keep_all = m.how == merge_how::intersection ? 1 : 0;
    std::uint64_t keep_first = m.how == merge_how::difference ? 1 : 0;
    std::uint64_t kept = 0;
    std::size_t written = 0;
    for (;;) {
        bool read = true;
        for (std::size_t i = 0; i < lists && read; ++i)
            read = in[i].ahead() > 0 || in[i].read_ahead();
        // A step moves each list by one word at most: this many steps leave
        // every list with a head, and the output with room.
        std::size_t steps = read ? (room - written) / step_room : 0;
        for (std::size_t i = 0; i < lists; ++i)
            steps = std::min(steps, in[i].ahead());
        if (steps == 0)
            break;
        // In locals, which the output's stores can't alias. No branch on
        // which lists hold the next word: the lists interleave as they will,
        // and a wrong guess costs more than the step.
        std::size_t at[lists];
        for (std::size_t i = 0; i < lists; ++i)
            at[i] = in[i].at;
        for (; steps > 0; --steps) {
            std::uint64_t key = in[0].keys[at[0]];
            for (std::size_t i = 1; i < lists; ++i)
                key = std::min(key, in[i].keys[at[i]]);
            unsigned holders = 0;
            bool longer = false;
            for (std::size_t i = 0; i < lists; ++i) {
                bool holds = in[i].keys[at[i]] == key;
                holders |= (holds ? 1U : 0U) << i;
                longer |= holds && in[i].lens[at[i]] > SHORT_WORD_LEN;
            }
            // Equal beginnings of a longer word: the rest decides.
            if (longer) [[unlikely]]
                holders = smallest_holders(in, at, holders);
            // The first list that holds it (one does: the top bit only
            // tells the compiler so).
            std::size_t first = static_cast<unsigned>(std::countr_zero(holders | 1U << (lists - 1)));
            std::size_t len = in[first].lens[at[first]];
            std::uint64_t keep =
                keep_any | (keep_all & (holders == every_list ? 1 : 0)) | (keep_first & (holders == 1 ? 1 : 0));
            std::size_t entry_len = write_entry(out + written, key, len, in[first].tails[at[first]], last);
            written += entry_len & (0 - keep);
            last ^= (last ^ swap_bytes(key)) & (0 - keep);
            kept += keep;
            for (std::size_t i = 0; i < lists; ++i)
                at[i] += holders >> i & 1;
        }
        for (std::size_t i = 0; i < lists; ++i)
            in[i].at = at[i];
    }
    for (std::size_t i = 0; i < lists; ++i)
        in[i].store(m.inputs[i]);
    store_bytes(m.written_last, last);
    m.written_last_len = (std::bit_width(last) + 7) / 8;
    m.words_written += kept;
    std::make_heap(m.heap.begin(), m.heap.end(), head_after{&m.inputs});
    return written;
}

// The fast way for each number of lists from 2 to most_read_ahead.
template <std::size_t... more_than_two>
constexpr auto fast_merges(std::index_sequence<more_than_two...>)
{
    return std::array{&merge_read_ahead<more_than_two + 2>...};
}

// The fast way for the merge's number of lists, which all_heads allows.
std::size_t merge_fast(merge_lists& m, std::uint8_t* out, std::size_t room)
{
    static constexpr auto by_lists = fast_merges(std::make_index_sequence<most_read_ahead - 1>());
    return by_lists[m.inputs.size() - 2](m, out, room);
}

merge_state next_word_of(merge_lists& m)
{
    if (m.state == merge_state::failed || m.state == merge_state::done)
        return m.state;
    for (;;) {
        if (merge_state got = read_holders_on(m); got != merge_state::word)
            return got;
        if (m.word_ready) {
            m.word_ready = false;
            m.state = merge_state::word;
            return m.state;
        }
        if (!take_smallest(m)) {
            m.state = merge_state::done;
            return m.state;
        }
    }
}

// How many times how writes the current word.
std::uint64_t copies_kept(const merge_lists& m)
{
    switch (m.how) {
    case merge_how::intersection:
        return m.holders.size() == m.inputs.size() ? 1 : 0;
    case merge_how::difference:
        return m.holders.size() == 1 && m.holders.front() == 0 ? 1 : 0;
    case merge_how::every_copy:
        return m.copies;
    case merge_how::union_of:
        break;
    }
    return 1;
}

// Writes one entry of the current word at out; returns its length.
std::size_t write_current(merge_lists& m, std::uint8_t* out)
{
    std::size_t len = encode_entry(m.current, m.current_len, m.written_last, m.written_last_len, out);
    m.written_last_len = std::min(m.current_len, MAX_COUNT);
    std::memcpy(m.written_last, m.current, m.written_last_len);
    ++m.words_written;
    return len;
}

} // namespace

merger::merger(std::size_t lists, merge_how how) : state_(std::make_unique<detail::merge_lists>())
{
    state_->inputs.resize(lists);
    state_->heap.reserve(lists);
    state_->holders.reserve(lists);
    state_->how = how;
    // Every list reads its first word as a holder of the empty word, which
    // comes before any word.
    for (std::size_t list = 0; list < lists; ++list)
        state_->holders.push_back(list);
}

merger::merger(merger&& other) noexcept = default;
merger& merger::operator=(merger&& other) noexcept = default;
merger::~merger() = default;

void merger::give(std::size_t list, std::span<const std::uint8_t> piece)
{
    if (!state_ || list >= state_->inputs.size())
        return;
    merge_input& in = state_->inputs[list];
    if (in.ended)
        return;
    in.piece_offset += in.size;
    in.piece = piece.data();
    in.size = piece.size();
    in.pos = 0;
    if (piece.empty()) {
        in.ended = true;
        in.truncated = in.carry_len;
        in.carry_len = 0;
    }
}

merge_state merger::next()
{
    if (!state_)
        return merge_state::done;
    state_->copies_to_write = 0;
    return next_word_of(*state_);
}

merge_result merger::merge(std::span<std::uint8_t> out)
{
    merge_result result;
    if (!state_)
        return result;
    merge_lists& m = *state_;
    std::uint8_t* at = out.data();
    std::size_t room = out.size();
    for (;;) {
        if (room - result.size < MAX_ENTRY_LEN) {
            result.state = merge_state::out_full;
            return result;
        }
        if (m.copies_to_write > 0) {
            --m.copies_to_write;
            result.size += write_current(m, at + result.size);
            continue;
        }
        if (all_heads(m))
            result.size += merge_fast(m, at + result.size, room - result.size);
        if (room - result.size < MAX_ENTRY_LEN)
            continue;
        merge_state got = next_word_of(m);
        if (got != merge_state::word) {
            result.state = got;
            return result;
        }
        m.copies_to_write = copies_kept(m);
    }
}

std::size_t merger::wanted() const { return state_ ? state_->wanted : 0; }

std::string_view merger::current() const
{
    if (!state_)
        return {};
    return {reinterpret_cast<const char*>(state_->current), state_->current_len};
}

std::span<const std::size_t> merger::holders() const
{
    if (!state_)
        return {};
    return state_->holders;
}

std::uint64_t merger::copies() const { return state_ ? state_->copies : 0; }
error merger::err() const { return state_ ? state_->err : error{}; }
std::size_t merger::err_list() const { return state_ ? state_->err_list : 0; }
std::size_t merger::lists() const { return state_ ? state_->inputs.size() : 0; }

std::uint64_t merger::words_read(std::size_t list) const
{
    return state_ && list < state_->inputs.size() ? state_->inputs[list].words : 0;
}

std::size_t merger::truncated(std::size_t list) const
{
    return state_ && list < state_->inputs.size() ? state_->inputs[list].truncated : 0;
}

std::uint64_t merger::words_written() const { return state_ ? state_->words_written : 0; }

std::string merge(std::span<const std::string_view> lists, merge_how how, error* err, std::size_t* err_list)
{
    merger merge_lists(lists.size(), how);
    std::string packed;
    std::uint8_t out[1 << 14];
    // A whole list is one piece, then the empty piece that ends it.
    std::vector<bool> given(lists.size());
    for (;;) {
        merge_result step = merge_lists.merge(out);
        packed.append(reinterpret_cast<const char*>(out), step.size);
        if (step.state == merge_state::needs_input) {
            std::size_t list = merge_lists.wanted();
            merge_lists.give(list, given[list] ? std::string_view() : lists[list]);
            given[list] = true;
        } else if (step.state != merge_state::out_full) {
            break;
        }
    }
    if (err)
        *err = merge_lists.err();
    if (err_list)
        *err_list = merge_lists.err_list();
    return packed;
}

} // namespace wl
