// SPDX-License-Identifier: MIT
// The cuts and turns that packing and unpacking on several threads share.
//
// A stretch of bytes is cut into pieces of a nominal length, each just
// after a separator (whitespace for the packer, a terminator for the
// unpacker), so that every piece begins where an item begins. The pieces
// are done on any thread, and handed on in their order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace wl {

// The first separator in bytes from at on, before to; or to.
using separator_finder = std::size_t (*)(const std::uint8_t* bytes, std::size_t at, std::size_t to);

// Where a piece of [begin, end) begins: just after the first separator of
// its nominal stretch; end for one that lies within an item, and is empty.
// Each piece looks at its own stretch, so that an item longer than many
// pieces is looked through once.
template <separator_finder first_separator>
std::size_t piece_start(const std::uint8_t* bytes, std::size_t begin, std::size_t end, std::size_t piece_len,
                        std::size_t piece)
{
    if (piece == 0)
        return begin;
    std::size_t from = begin + piece * piece_len;
    std::size_t stretch_end = std::min(end, from + piece_len);
    std::size_t separator = first_separator(bytes, from, stretch_end);
    return separator < stretch_end ? separator + 1 : end;
}

// Where the piece that begins at from ends: where the next piece with a
// separator in its stretch begins.
template <separator_finder first_separator>
std::size_t piece_end(const std::uint8_t* bytes, std::size_t begin, std::size_t end, std::size_t piece_len,
                      std::size_t piece, std::size_t from)
{
    std::size_t next = std::max(from, begin + (piece + 1) * piece_len);
    return next >= end ? end : first_separator(bytes, next, end) + 1;
}

// A hand-over in the pieces' order: the count of pieces that have passed.
// What a piece writes before it passes, the next reads after its wait.
struct piece_turns {
    std::atomic<std::size_t> passed{0};

    // Waits until the pieces before piece have passed.
    void wait_for(std::size_t piece)
    {
        for (std::size_t seen = passed.load(std::memory_order_acquire); seen != piece;
             seen = passed.load(std::memory_order_acquire))
            passed.wait(seen, std::memory_order_acquire);
    }

    void pass(std::size_t piece)
    {
        passed.store(piece + 1, std::memory_order_release);
        passed.notify_all();
    }
};

// Does every piece of run, each once, on up to threads threads, this one
// among them: run.do_piece(piece, scratch) with a scratch buffer of
// run.scratch_len() bytes a thread, the pieces taken in order from
// run.next_piece. Where no further thread (or its scratch) can be had, those
// started and this one do the work.
template <typename Run>
void do_pieces_on_threads(Run& run, unsigned threads, std::uint8_t* scratch)
{
    auto work = [&run](std::uint8_t* own_scratch) {
        for (std::size_t piece = run.next_piece.fetch_add(1, std::memory_order_relaxed); piece < run.pieces;
             piece = run.next_piece.fetch_add(1, std::memory_order_relaxed))
            run.do_piece(piece, own_scratch);
    };
    std::vector<std::jthread> helpers;
    try {
        unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, run.pieces));
        helpers.reserve(workers - 1);
        for (unsigned i = 1; i < workers; ++i)
            helpers.emplace_back([&run, &work] {
                std::unique_ptr<std::uint8_t[]> own(new (std::nothrow) std::uint8_t[run.scratch_len()]);
                if (own)
                    work(own.get());
            });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    work(scratch);
}

} // namespace wl
