// SPDX-License-Identifier: MIT
// The unpacking loop: the packed list goes in piece by piece, one line per
// word comes out.
//
// Each piece is split after its last zero byte: the entries before that are
// whole (but for the first, which may finish an entry that the piece before
// cut off) and are expanded; the bytes after it begin an entry that a later
// piece finishes, and are carried over. A piece with no zero byte at all
// continues the carried entry.
//
// Two paths give the same lines. The fast one takes whole 64-byte blocks of
// complete entries: one scan finds the terminators and any byte that no
// entry holds, and each entry is read with one 8-byte load, expanded in a
// 64-bit number and written with one 8-byte store (a longer word's entry is
// copied 8 bytes at a time after its shared bytes). The plain one takes the
// rest: the carried entry, the last bytes of the piece, and any entry that
// is not valid, whose fault it reports.
#include "blocks.h"
#include "format.h"

#include <algorithm>
#include <cstring>

namespace wl {

namespace {

// The most that the lines of the entries ending in one block take, with the
// stores past the last: up to 33 entries end in it (each takes 2 bytes but
// the first, begun before), whose bytes are the block's and those of the
// first before it (a whole entry at most), each line longer than its entry
// by up to 8 shared bytes and the newline; a line's last 8-byte store
// reaches 8 bytes past it.
constexpr std::size_t most_lines = block_len + MAX_ENTRY_LEN + 33 * (SHORT_WORD_LEN + 1) + 2 * SHORT_WORD_LEN;

// Writes the line of a valid entry whose body is the len bytes at body, of
// a word of word_len bytes (over 8) sharing shared bytes with the word
// before (previous, its first 8 bytes), which becomes the new word's; returns
// where the line ends.
[[gnu::noinline]] std::uint8_t* write_long_line(std::uint8_t* out, const std::uint8_t* body, std::size_t len,
                                                std::size_t word_len, std::size_t shared, std::uint64_t& previous)
{
    std::size_t own = shared != 0 ? 1 : 0;
    store_bytes(out, previous);
    for (std::size_t from = own; from < len; from += 8)
        store_bytes(out + shared + from - own, load_bytes(body + from));
    out[word_len] = '\n';
    previous = load_bytes(out);
    return out + word_len + 1;
}

// The blocks' loop of unpack_blocks, with the entries of longer words or
// without: out of line, so that the loop of short words keeps its registers.
template <bool takes_longer>
[[gnu::noinline]] std::size_t expand_lines(std::uint8_t*& out_next, std::uint64_t& previous, std::uint64_t& words,
                                           const std::uint8_t* packed, std::size_t at, std::size_t limit,
                                           const std::uint8_t* out_end)
{
    // Locals: out may alias anything, so that what it points to would be
    // read again after every byte written.
    std::uint8_t* out = out_next;
    std::uint64_t lines = words;
    std::uint64_t last = previous;
    auto room = [&] { return most_lines <= static_cast<std::size_t>(out_end - out); };
    auto take = [&](std::uint64_t word, std::size_t word_len, std::size_t, std::size_t) {
        store_bytes(out, word);
        out[word_len] = '\n';
        out += word_len + 1;
        ++lines;
        return true;
    };
    std::size_t stop = at;
    if constexpr (takes_longer) {
        stop = expand_blocks(packed, at, limit, last, room, take,
                             [&](const std::uint8_t* body, std::size_t len, std::size_t word_len, std::size_t shared,
                                 std::uint64_t& word_before) {
                                 out = write_long_line(out, body, len, word_len, shared, word_before);
                                 ++lines;
                                 return true;
                             });
    } else {
        stop = expand_blocks(packed, at, limit, last, room, take);
    }
    out_next = out;
    words = lines;
    previous = last;
    return stop;
}

// Expands the entries from at, where an entry begins at least 7 bytes into
// packed, a block at a time while the blocks lie before complete_end, their
// entries' loads within size and their lines before out_end; each entry's
// line goes to out, a short one written as 8 bytes even for a shorter line,
// a longer word's 8 bytes at a time after its shared bytes (8 bytes are
// readable past its terminator, and the room for the block's lines takes
// the stores past it). Returns where it stopped: the start of an entry,
// which the plain path takes on.
std::size_t unpack_blocks(std::uint8_t*& out_next, std::uint64_t& previous, std::uint64_t& words,
                          const std::uint8_t* packed, std::size_t at, std::size_t complete_end, std::size_t size,
                          const std::uint8_t* out_end)
{
    std::size_t limit = std::min(complete_end, size - std::min(size, SHORT_WORD_LEN));
    // Short words the tightest way; where a longer word's entry stops that,
    // on with the way that takes both, which costs the short ones a little.
    std::size_t stop = expand_lines<false>(out_next, previous, words, packed, at, limit, out_end);
    return expand_lines<true>(out_next, previous, words, packed, stop, limit, out_end);
}

} // namespace

// Expands one entry body into out as a line and makes its word the previous
// one; false, recording the fault, for a body that the format does not carry.
bool unpacker::expand_line(const std::uint8_t* body, std::size_t body_len, std::uint64_t entry_offset,
                           std::uint8_t* out, std::size_t& written)
{
    std::size_t word_len = 0;
    errc kind = expand_entry(body, body_len, previous_, previous_len_, out + written, word_len);
    if (kind != errc::none) {
        err_ = {kind, entry_offset};
        return false;
    }
    previous_len_ = std::min(word_len, MAX_COUNT);
    std::memcpy(previous_, out + written, previous_len_);
    out[written + word_len] = '\n';
    written += word_len + 1;
    ++words_;
    return true;
}

result unpacker::unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out)
{
    if (err_)
        return {0, err_};
    if (error fault = unpack_room_fault(packed.size(), out.size(), offset_))
        return {0, fault};
    return unpack_text(packed, out);
}

// The unpacking loop, for out of at least unpack_bound(packed.size()) bytes.
result unpacker::unpack_text(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out)
{
    if (err_)
        return {0, err_};
    // An empty piece may come without any bytes behind it.
    if (packed.empty())
        return {0, {}, carry_len_};
    const std::uint8_t* chunk = packed.data();
    std::size_t n = packed.size();
    std::size_t written = 0;

    // The complete end: just past the last zero byte of the piece; 0 when
    // the whole piece continues the carried entry.
    std::size_t complete_end = n;
    while (complete_end > 0 && chunk[complete_end - 1] != 0)
        --complete_end;

    std::size_t pos = 0;
    if (carry_len_ > 0 && complete_end > 0) {
        // The carried entry ends at the piece's first zero byte.
        std::uint64_t carried_offset = offset_ - carry_len_;
        std::size_t first_len =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(std::memchr(chunk, 0, complete_end)) - chunk);
        if (carry_len_ + first_len > MAX_WORD_LEN) {
            // The carried bytes hold no stray byte: those of the piece that
            // the entry could still hold are looked at first.
            errc kind = check_unended(chunk, MAX_WORD_LEN - carry_len_);
            err_ = {kind != errc::none ? kind : errc::entry_too_long, carried_offset};
            return {0, err_};
        }
        std::uint8_t body[MAX_WORD_LEN];
        std::memcpy(body, carry_, carry_len_);
        std::memcpy(body + carry_len_, chunk, first_len);
        if (!expand_line(body, carry_len_ + first_len, carried_offset, out.data(), written))
            return {written, err_};
        carry_len_ = 0;
        pos = first_len + 1;
    }

    bool fast_done = false;
    while (pos < complete_end) {
        // The fast path reads up to 7 bytes before an entry: the entries
        // that begin sooner go the plain way.
        if (!fast_done && pos >= SHORT_WORD_LEN - 1) {
            fast_done = true;
            std::uint8_t* next = out.data() + written;
            std::uint64_t previous = load_bytes(previous_) & low_bytes(previous_len_);
            pos = unpack_blocks(next, previous, words_, chunk, pos, complete_end, n, out.data() + out.size());
            written = static_cast<std::size_t>(next - out.data());
            store_bytes(previous_, previous);
            previous_len_ = length_of_word(previous);
            continue;
        }
        // A zero byte lies at complete_end - 1 at the latest.
        std::size_t body_len = 0;
        while (chunk[pos + body_len] != 0)
            ++body_len;
        if (!expand_line(chunk + pos, body_len, offset_ + pos, out.data(), written))
            return {written, err_};
        pos += body_len + 1;
    }

    // The bytes after the complete end begin an entry that a later piece
    // finishes, or go on with the carried one: checked as check_unended
    // checks the whole entry so far, the carried bytes being clean.
    std::size_t rest = n - complete_end;
    std::size_t room = MAX_WORD_LEN - carry_len_;
    errc kind = check_unended(chunk + complete_end, std::min(rest, room));
    if (kind == errc::none && rest > room)
        kind = errc::entry_too_long;
    if (kind != errc::none) {
        err_ = {kind, offset_ + complete_end - carry_len_};
        return {written, err_};
    }
    std::memcpy(carry_ + carry_len_, chunk + complete_end, rest);
    carry_len_ += rest;
    offset_ += n;
    return {written, {}, carry_len_};
}

result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out)
{
    unpacker list;
    return list.unpack(packed, out);
}

result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out, unsigned threads,
              std::size_t piece_len)
{
    unpacker list;
    return list.unpack(packed, out, threads, piece_len);
}

namespace {

// Unpacks packed into a new container of bytes of the given kind.
template <typename bytes>
bytes unpack_into(std::span<const std::uint8_t> packed, result* res)
{
    bytes lines;
    result unpacked{0, {errc::too_large, 0}};
    if (std::size_t bound = unpack_bound(packed.size())) {
        lines.resize(bound);
        unpacked = unpack(packed, std::span(reinterpret_cast<std::uint8_t*>(lines.data()), lines.size()));
        lines.resize(unpacked.size);
    }
    if (res)
        *res = unpacked;
    return lines;
}

} // namespace

std::string unpack(std::string_view packed, result* res)
{
    return unpack_into<std::string>(std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()),
                                    res);
}

std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> packed, result* res)
{
    return unpack_into<std::vector<std::uint8_t>>(packed, res);
}

} // namespace wl
