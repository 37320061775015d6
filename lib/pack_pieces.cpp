// SPDX-License-Identifier: MIT
// Packing on several threads, byte for byte as one thread packs.
//
// The text is cut just after whitespace, so that every piece begins where a
// word or whitespace begins. A piece's first kept word is coded against the
// last kept word before the cut, which a look back from the cut finds (or,
// after a long run of words left out, the pieces before, once they are
// done). Each thread packs its pieces with a packer of its own into a buffer
// of its own; the buffers are copied out in the pieces' order by the thread
// whose turn it is, which also hands the packer's state on. A byte 26 ends
// the text in its piece: the pieces after it are left.
#include "format.h"
#include "pieces.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace wl {

namespace {

// Pieces of this size keep a thread busy for about a millisecond.
constexpr std::size_t default_piece_len = std::size_t{1} << 20;

// How far back a piece looks for the kept word before it, in pieces: past
// that it waits for the pieces before.
constexpr std::size_t look_back_pieces = 2;

constexpr bool is_space(std::uint8_t b) { return b == ' ' || (b >= 9 && b <= 13); }

// The first whitespace byte of text from at on, or end.
std::size_t first_space(const std::uint8_t* text, std::size_t at, std::size_t end)
{
    while (at < end && !is_space(text[at]))
        ++at;
    return at;
}

enum class look_back { found, none, too_far };

// Looks back from at (just after whitespace) down to floor (where a word
// begins), no further than limit, for the last word that the packer keeps:
// found (word and len set), none down to floor, or too far to tell.
look_back find_kept_word(const std::uint8_t* text, std::size_t floor, std::size_t limit, std::size_t at,
                         std::size_t max_length, const std::uint8_t*& word, std::size_t& len)
{
    std::size_t end = at;
    for (;;) {
        while (end > limit && is_space(text[end - 1]))
            --end;
        if (end == limit)
            return limit == floor ? look_back::none : look_back::too_far;
        std::size_t begin = end;
        bool clean = true; // no zero byte and no byte 26, after which nothing counts
        while (begin > limit && !is_space(text[begin - 1])) {
            --begin;
            clean = clean && text[begin] != 0 && text[begin] != 26;
        }
        if (begin == limit && limit != floor)
            return look_back::too_far;
        if (clean && end - begin <= max_length && !is_count_byte(text[begin])) {
            word = text + begin;
            len = end - begin;
            return look_back::found;
        }
        end = begin;
    }
}

} // namespace

// The packing of the text between two cuts, shared by the threads.
struct pack_pieces {
    packer& whole; // the state up to the last piece copied out; the turn's
    const std::uint8_t* text;
    std::size_t begin; // where a word begins, after the text's first whitespace
    std::size_t end;   // just after the text's last whitespace
    std::size_t piece_len;
    std::size_t pieces;
    std::uint8_t* out; // where the next piece's entries go; the turn's
    std::atomic<std::size_t> next_piece{0};
    piece_turns turn{};             // the pieces copied out
    std::atomic<bool> ended{false}; // a byte 26 has ended the text

    // The room a thread packs into: two pieces' bound, so that a piece cut
    // a little after its nominal end is packed before its turn comes.
    std::size_t scratch_len() const { return 2 * pack_bound(piece_len); }

    std::size_t piece_start(std::size_t piece) const
    {
        return wl::piece_start<first_space>(text, begin, end, piece_len, piece);
    }

    std::size_t piece_end(std::size_t piece, std::size_t from) const
    {
        return wl::piece_end<first_space>(text, begin, end, piece_len, piece, from);
    }

    // Starts the piece's packer at the kept word before from; false when
    // that lies too far back, to be taken from the pieces before.
    bool start_piece(packer& piece, std::size_t from) const
    {
        std::size_t reach = look_back_pieces * piece_len;
        std::size_t limit = from - std::min(from - begin, reach);
        const std::uint8_t* word = nullptr;
        std::size_t len = 0;
        switch (find_kept_word(text, begin, limit, from, whole.max_length_, word, len)) {
        case look_back::found:
            piece.previous_len_ = std::min(len, MAX_COUNT);
            std::memcpy(piece.previous_, word, piece.previous_len_);
            return true;
        case look_back::none:
            piece.previous_len_ = first_previous_len;
            std::memcpy(piece.previous_, first_previous, MAX_COUNT);
            return true;
        case look_back::too_far:
            break;
        }
        return false;
    }

    // The entries packed so far, copied out in their turn.
    void copy_out(const std::uint8_t* packed, std::size_t size)
    {
        std::memcpy(out, packed, size);
        out += size;
    }

    // Hands the piece's state on, its counts added, in its turn.
    void finish_piece(const packer& piece)
    {
        pack_counts sum = whole.counts_;
        sum.words_read += piece.counts_.words_read;
        sum.words_kept += piece.counts_.words_kept;
        sum.too_long += piece.counts_.too_long;
        sum.with_zero_byte += piece.counts_.with_zero_byte;
        sum.with_count_byte += piece.counts_.with_count_byte;
        whole = piece;
        whole.counts_ = sum;
        if (piece.text_ended_)
            ended.store(true, std::memory_order_relaxed);
    }

    // Packs one piece into scratch, and copies it out in its turn; a piece
    // that outgrows scratch (a word longer than a piece) waits for its turn
    // and copies out as it goes.
    void do_piece(std::size_t piece_number, std::uint8_t* scratch)
    {
        std::size_t from = piece_start(piece_number);
        if (from == end) {
            turn.wait_for(piece_number);
            turn.pass(piece_number);
            return;
        }
        std::size_t to = piece_end(piece_number, from);
        packer piece(whole.max_length_);
        bool has_turn = false;
        if (!start_piece(piece, from)) {
            turn.wait_for(piece_number);
            has_turn = true;
            std::memcpy(piece.previous_, whole.previous_, MAX_COUNT);
            piece.previous_len_ = whole.previous_len_;
        }
        std::size_t used = 0;
        for (std::size_t at = from; at < to && !piece.text_ended_ && !ended.load(std::memory_order_relaxed);) {
            std::size_t len = std::min(piece_len, to - at);
            if (scratch_len() - used < pack_bound(len)) {
                if (!has_turn)
                    turn.wait_for(piece_number);
                has_turn = true;
                if (ended.load(std::memory_order_relaxed))
                    break;
                copy_out(scratch, used);
                used = 0;
            }
            used += piece.pack_text(std::span(text + at, len), std::span(scratch + used, scratch_len() - used));
            at += len;
        }
        if (!has_turn)
            turn.wait_for(piece_number);
        if (!ended.load(std::memory_order_relaxed)) {
            copy_out(scratch, used);
            finish_piece(piece);
        }
        turn.pass(piece_number);
    }

    // The previous word where the pieces begin, for a piece with no kept
    // word before it.
    std::uint8_t first_previous[MAX_COUNT] = {};
    std::size_t first_previous_len = 0;
};

result packer::pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, unsigned threads,
                    std::size_t piece_len)
{
    std::size_t bound = pack_bound(text.size());
    if (bound == 0)
        return {0, {errc::too_large, 0}};
    if (out.size() < bound)
        return {0, {errc::output_too_small, 0}};
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    if (piece_len == 0)
        piece_len = default_piece_len;
    // The word under way is finished first, and the last one left under
    // way: the pieces lie between whitespace.
    std::size_t begin = first_space(text.data(), 0, text.size()) + 1;
    std::size_t end = text.size();
    while (end > begin && !is_space(text[end - 1]))
        --end;
    if (threads == 1 || end <= begin || end - begin <= piece_len)
        return {pack_text(text, out), {}};
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[2 * pack_bound(piece_len)]);
    if (!scratch)
        return {pack_text(text, out), {}};

    std::size_t written = pack_text(text.first(begin), out);
    if (text_ended_)
        return {written, {}};
    pack_pieces run{
        *this, text.data(), begin, end, piece_len, (end - begin + piece_len - 1) / piece_len, out.data() + written};
    std::memcpy(run.first_previous, previous_, MAX_COUNT);
    run.first_previous_len = previous_len_;
    do_pieces_on_threads(run, threads, scratch.get());
    written = static_cast<std::size_t>(run.out - out.data());
    if (!text_ended_)
        written += pack_text(text.subspan(end), out.subspan(written));
    return {written, {}};
}

} // namespace wl
