// SPDX-License-Identifier: MIT
// Unpacking on several threads, line for line as one thread unpacks.
//
// The list is cut just after terminators, so that every piece begins with
// an entry. An entry takes at most MAX_COUNT bytes of the word before it,
// in their places: a piece is expanded against a stand-in word of byte 26,
// which no word holds, so that its lines begin with the stand-in's bytes
// wherever they come from the word before the piece. Once the piece before
// is done, that word is known (the piece's last word is its own, the
// stand-in's bytes replaced): the piece hands its own last word on, puts
// the word's bytes in place of the stand-in's in its lines, and copies them
// out in its turn. A count beyond the word before can only be the piece's
// first entry's, and is checked then. The first fault in list order ends
// the run: the pieces after it are left.
#include "blocks.h"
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
constexpr std::size_t default_piece_len = std::size_t{1} << 18;

// The byte that stands for one of the unknown word before a piece.
constexpr std::uint8_t stand_in = 26;

// The first zero byte of packed from at on, or end.
std::size_t first_zero(const std::uint8_t* packed, std::size_t at, std::size_t end)
{
    const void* zero = at < end ? std::memchr(packed + at, 0, end - at) : nullptr;
    return zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - packed) : end;
}

// The stand-in's bytes among the 16 bytes at p, one bit a byte.
inline std::uint32_t stand_ins_of(const std::uint8_t* p)
{
#ifdef WL_HAVE_SSE2
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(stand_in))));
#else
    std::uint32_t found = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        std::uint64_t high = bytes_equal_to(load_bytes(p + 8 * half), stand_in);
        for (; high != 0; high &= high - 1)
            found |= 1u << (8 * half + static_cast<unsigned>(std::countr_zero(high)) / 8);
    }
    return found;
#endif
}

// Puts the bytes of previous in place of the stand-in's in the lines: each
// run of them begins a line, where the word before had them. 16 bytes at a
// time, the last few one at a time.
void fill_in(std::uint8_t* lines, std::size_t size, const std::uint8_t* previous)
{
    std::size_t run_end = SIZE_MAX; // just after the last stand-in byte met
    std::size_t place = 0;          // its place in its line
    auto fill = [&](std::size_t at) {
        place = at == run_end ? place + 1 : 0;
        lines[at] = previous[place & (MAX_COUNT - 1)];
        run_end = at + 1;
    };
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        for (std::uint32_t found = stand_ins_of(lines + at); found != 0; found &= found - 1)
            fill(at + static_cast<unsigned>(std::countr_zero(found)));
    }
    for (; at < size; ++at) {
        if (lines[at] == stand_in)
            fill(at);
    }
}

} // namespace

// The unpacking of the entries between two terminators, shared by the
// threads.
struct unpack_pieces {
    unpacker& whole; // the state up to the last piece copied out; the turn's
    const std::uint8_t* packed;
    std::size_t begin;  // just after the first terminator
    std::size_t end;    // just after the last one
    std::uint64_t base; // the offset in the list of packed[begin]
    std::size_t piece_len;
    std::size_t pieces;
    std::uint8_t* out; // where the next piece's lines go; the turn's
    std::atomic<std::size_t> next_piece{0};
    // The pieces whose last word is known: the word before the next piece
    // lies in known_word.
    piece_turns known{};
    std::uint8_t known_word[MAX_COUNT] = {};
    std::size_t known_len = 0;
    piece_turns turn{};             // the pieces copied out
    std::atomic<bool> ended{false}; // a fault has ended the list

    std::size_t scratch_len() const { return unpack_bound(piece_len + 2 * MAX_ENTRY_LEN); }

    std::size_t piece_start(std::size_t piece) const
    {
        return wl::piece_start<first_zero>(packed, begin, end, piece_len, piece);
    }

    std::size_t piece_end(std::size_t piece, std::size_t from) const
    {
        return wl::piece_end<first_zero>(packed, begin, end, piece_len, piece, from);
    }

    // Takes the word before the piece, once known, into previous and
    // previous_len, and hands on the piece's last word, the stand-in's bytes
    // replaced, which it also puts into last and last_len.
    void hand_on_last_word(std::size_t piece_number, const unpacker& piece, std::uint8_t* previous,
                           std::size_t& previous_len, std::uint8_t* last, std::size_t& last_len)
    {
        known.wait_for(piece_number);
        std::memcpy(previous, known_word, MAX_COUNT);
        previous_len = known_len;
        std::memcpy(last, previous, MAX_COUNT);
        last_len = previous_len;
        if (piece.words_ > 0) {
            for (std::size_t place = 0; place < MAX_COUNT; ++place)
                last[place] = piece.previous_[place] == stand_in ? previous[place] : piece.previous_[place];
            last_len = piece.previous_len_;
        }
        std::memcpy(known_word, last, MAX_COUNT);
        known_len = last_len;
        known.pass(piece_number);
    }

    // The piece's fault as one thread finds it: a count beyond the word
    // before can only be the first entry's, and comes before any fault of a
    // later entry and before its own word too long.
    error fault_of(const unpacker& piece, std::size_t from, std::size_t previous_len) const
    {
        std::uint8_t first = packed[from];
        bool count_beyond = is_count_byte(first) && first > previous_len;
        std::uint64_t at = base + (from - begin);
        if (count_beyond && (!piece.err_ || piece.err_.offset != at || piece.err_.kind == errc::word_too_long))
            return {errc::count_beyond_previous, at};
        return piece.err_;
    }

    // Copies the piece's lines out, or those before its fault, and hands
    // its state on; in the piece's turn.
    void finish_in_turn(const unpacker& piece, std::size_t from, std::size_t previous_len, const std::uint8_t* lines,
                        std::size_t size, const std::uint8_t* last, std::size_t last_len)
    {
        if (ended.load(std::memory_order_relaxed))
            return;
        error fault = fault_of(piece, from, previous_len);
        if (fault.kind == errc::count_beyond_previous && fault.offset == base + (from - begin)) {
            // Its first entry is bad: nothing of the piece is written.
            whole.err_ = fault;
            ended.store(true, std::memory_order_relaxed);
            return;
        }
        std::memcpy(out, lines, size);
        out += size;
        whole.words_ += piece.words_;
        std::memcpy(whole.previous_, last, MAX_COUNT);
        whole.previous_len_ = last_len;
        if (fault) {
            whole.err_ = fault;
            ended.store(true, std::memory_order_relaxed);
        }
    }

    // Expands one piece into scratch against the stand-in, fills in the
    // word before once known, and copies the lines out in its turn. A piece
    // is cut 2 entries' length after its stretch: a run without a
    // terminator that goes on past that holds a fault within the cut.
    void do_piece(std::size_t piece_number, std::uint8_t* scratch)
    {
        std::size_t from = piece_start(piece_number);
        if (from == end) {
            known.wait_for(piece_number);
            known.pass(piece_number);
            turn.wait_for(piece_number);
            turn.pass(piece_number);
            return;
        }
        std::size_t to = std::min(piece_end(piece_number, from), from + piece_len + 2 * MAX_ENTRY_LEN);
        unpacker piece;
        std::memset(piece.previous_, stand_in, MAX_COUNT);
        piece.previous_len_ = MAX_COUNT;
        piece.offset_ = base + (from - begin);
        std::size_t size = 0;
        if (!ended.load(std::memory_order_relaxed))
            size = piece.unpack_text(std::span(packed + from, to - from), std::span(scratch, scratch_len())).size;
        std::uint8_t previous[MAX_COUNT];
        std::uint8_t last[MAX_COUNT];
        std::size_t previous_len = 0;
        std::size_t last_len = 0;
        hand_on_last_word(piece_number, piece, previous, previous_len, last, last_len);
        fill_in(scratch, size, previous);
        turn.wait_for(piece_number);
        finish_in_turn(piece, from, previous_len, scratch, size, last, last_len);
        turn.pass(piece_number);
    }
};

result unpacker::unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out, unsigned threads,
                        std::size_t piece_len)
{
    if (err_)
        return {0, err_};
    if (error fault = unpack_room_fault(packed.size(), out.size(), offset_))
        return {0, fault};
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    if (piece_len == 0)
        piece_len = default_piece_len;
    // The entry under way is finished first, and the last one left under
    // way: the pieces lie between terminators.
    std::size_t begin = first_zero(packed.data(), 0, packed.size()) + 1;
    std::size_t end = packed.size();
    while (end > begin && packed[end - 1] != 0)
        --end;
    if (threads == 1 || end <= begin || end - begin <= piece_len)
        return unpack_text(packed, out);
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow)
                                                std::uint8_t[unpack_bound(piece_len + 2 * MAX_ENTRY_LEN)]);
    if (!scratch)
        return unpack_text(packed, out);

    result head = unpack_text(packed.first(begin), out);
    if (head.err)
        return head;
    unpack_pieces run{*this,
                      packed.data(),
                      begin,
                      end,
                      offset_,
                      piece_len,
                      (end - begin + piece_len - 1) / piece_len,
                      out.data() + head.size};
    std::memcpy(run.known_word, previous_, MAX_COUNT);
    run.known_len = previous_len_;
    do_pieces_on_threads(run, threads, scratch.get());
    std::size_t written = static_cast<std::size_t>(run.out - out.data());
    if (err_)
        return {written, err_};
    offset_ += end - begin;
    result tail = unpack_text(packed.subspan(end), out.subspan(written));
    return {written + tail.size, tail.err, tail.truncated};
}

} // namespace wl
