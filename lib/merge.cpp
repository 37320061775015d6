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
// Two lists of short words, the common set operation, go a faster way while
// both heads are words of up to 8 bytes deep inside their pieces: each word
// is a 64-bit number, read with one load, compared as one number and written
// with one store; anything else (a longer word, an entry that is not valid or
// out of order, the end of a piece) is left to the steps above.
#include "format.h"

#include <algorithm>
#include <cstring>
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

// ---- Two lists of short words -------------------------------------------

// A list's next word above word, which it moves to from pos in piece (size
// bytes), reading past its copies of word, with words the entries read:
// false, leaving all as it was, where an entry is not one that
// read_short_entry takes, lies too near the end of the piece, or holds a word
// below word.
inline bool read_short_past(const std::uint8_t* piece, std::size_t size, std::size_t& pos, std::uint64_t& word,
                            std::size_t& word_len, std::uint64_t& words)
{
    std::size_t at = pos;
    std::uint64_t next = word;
    std::size_t next_len = word_len;
    std::uint64_t read = 0;
    do {
        if (at < SHORT_WORD_LEN - 1 || size - at < SHORT_ENTRY_LEN)
            return false;
        std::size_t entry_len = read_short_entry(piece + at, next, next, next_len);
        if (entry_len == 0)
            return false;
        at += entry_len;
        ++read;
    } while (next == word);
    if (swap_bytes(next) < swap_bytes(word))
        return false;
    pos = at;
    word = next;
    word_len = next_len;
    words += read;
    return true;
}

// Writes the entry of word (len bytes, up to 8) against last, as
// encode_entry does, with 8-byte stores and no branch; returns its length.
inline std::size_t write_short_entry(std::uint8_t* out, std::uint64_t word, std::size_t len, std::uint64_t last)
{
    // Words hold no zero byte: the first byte that differs is within both,
    // or just past the shorter, and an equal word shares its length.
    std::uint64_t differ = word ^ last;
    std::size_t shared = differ != 0 ? static_cast<unsigned>(std::countr_zero(differ)) / 8 : len;
    std::size_t counted = shared != 0 ? 1 : 0;
    // Without a count, the word's own bytes go over the count's place.
    out[0] = static_cast<std::uint8_t>(shared);
    store_bytes(out + counted, shared < SHORT_WORD_LEN ? word >> (8 * shared) : 0);
    out[counted + len - shared] = 0;
    return counted + len - shared + 1;
}

// True where the merge of two lists may go the fast way: at the choice of
// the next word, both lists with a head of up to 8 bytes, and how a set
// operation.
bool two_short_heads(const merge_lists& m)
{
    return m.inputs.size() == 2 && m.heap.size() == 2 && !m.word_ready && m.refilled == m.holders.size() &&
           m.copies_to_write == 0 && m.how != merge_how::every_copy && m.state != merge_state::failed &&
           m.inputs[0].head_len <= SHORT_WORD_LEN && m.inputs[1].head_len <= SHORT_WORD_LEN;
}

// One list's side of the fast way, in locals: the output's stores may alias
// anything in memory.
struct short_list {
    const std::uint8_t* piece;
    std::size_t size;
    std::size_t pos;
    std::uint64_t word;
    std::size_t len;
    std::uint64_t words = 0;

    explicit short_list(const merge_input& in)
        : piece(in.piece), size(in.size), pos(in.pos), word(load_bytes(in.head) & low_bytes(in.head_len)),
          len(in.head_len)
    {
    }
    void store(merge_input& in) const
    {
        store_bytes(in.head, word);
        in.head_len = len;
        in.pos = pos;
        in.words += words;
    }
};

// Merges two lists of short words into out while it has room for an entry
// and both lists can be read the fast way; returns the bytes written. Leaves
// the lists at their next heads, waiting to be chosen from, as the plain way
// leaves them.
std::size_t merge_two_short(merge_lists& m, std::uint8_t* out, std::size_t room)
{
    short_list a(m.inputs[0]);
    short_list b(m.inputs[1]);
    std::uint64_t last = load_bytes(m.written_last) & low_bytes(m.written_last_len);
    std::size_t last_len = m.written_last_len;
    bool keep_first_alone = m.how != merge_how::intersection;
    bool keep_second_alone = m.how == merge_how::union_of;
    bool keep_both = m.how != merge_how::difference;
    std::uint64_t kept = 0;
    std::size_t written = 0;
    while (room - written >= MAX_ENTRY_LEN) {
        std::uint64_t key_a = swap_bytes(a.word);
        std::uint64_t key_b = swap_bytes(b.word);
        std::uint64_t word = key_a <= key_b ? a.word : b.word;
        std::size_t len = key_a <= key_b ? a.len : b.len;
        bool keep = key_a < key_b ? keep_first_alone : key_b < key_a ? keep_second_alone : keep_both;
        // A step that a list can't take is left whole to the plain way.
        short_list next_a = a;
        short_list next_b = b;
        if ((key_a <= key_b && !read_short_past(a.piece, a.size, next_a.pos, next_a.word, next_a.len, next_a.words)) ||
            (key_b <= key_a && !read_short_past(b.piece, b.size, next_b.pos, next_b.word, next_b.len, next_b.words)))
            break;
        a = next_a;
        b = next_b;
        std::size_t entry_len = write_short_entry(out + written, word, len, last);
        written += keep ? entry_len : 0;
        last = keep ? word : last;
        last_len = keep ? len : last_len;
        kept += keep ? 1 : 0;
    }
    a.store(m.inputs[0]);
    b.store(m.inputs[1]);
    store_bytes(m.written_last, last);
    m.written_last_len = last_len;
    m.words_written += kept;
    std::make_heap(m.heap.begin(), m.heap.end(), head_after{&m.inputs});
    return written;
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
        if (two_short_heads(m))
            result.size += merge_two_short(m, at + result.size, room - result.size);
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
