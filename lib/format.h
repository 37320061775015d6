// SPDX-License-Identifier: MIT
// The entry rules of the packed word-list format, one entry at a time: the
// shared beginning, encoding a word, expanding an entry. docs/format.md
// describes the format; the loops over whole lists build on these rules.
#pragma once

#include "blocks.h"
#include "wlpack/wlpack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace wl {

// The fast paths hold a word of up to 8 bytes in a 64-bit number, and read
// its entry of up to 9 bytes with one load and a byte: longer words go the
// plain way. Counts reach no further than a number's bytes.
inline constexpr std::size_t SHORT_WORD_LEN = 8;
inline constexpr std::size_t SHORT_ENTRY_LEN = SHORT_WORD_LEN + 1;
static_assert(MAX_COUNT == SHORT_WORD_LEN);

// True when an entry's first byte reads back as a shared-prefix count.
constexpr bool is_count_byte(std::uint8_t b) { return b >= 1 && b <= MAX_COUNT; }

// True for the bytes that separate words (9 to 13 and 32) and the byte 26
// that ends a word list: no word holds them.
constexpr bool is_never_in_word(std::uint8_t b)
{
    constexpr std::uint64_t separators = 0x3e00 | (1ull << 26) | (1ull << 32);
    return b <= 32 && ((separators >> b) & 1) != 0;
}

// The number of leading bytes that word and previous have in common, up to
// MAX_COUNT: the most that a count says.
inline std::size_t shared_prefix(const std::uint8_t* word, std::size_t word_len, const std::uint8_t* previous,
                                 std::size_t previous_len)
{
    std::size_t limit = word_len < previous_len ? word_len : previous_len;
    limit = limit < MAX_COUNT ? limit : MAX_COUNT;
    std::size_t count = 0;
    while (count < limit && word[count] == previous[count])
        ++count;
    return count;
}

// Writes the entry for word (1 to MAX_WORD_LEN bytes) against previous into
// entry, terminator included, and returns the entry's length (at most
// MAX_ENTRY_LEN).
inline std::size_t encode_entry(const std::uint8_t* word, std::size_t word_len, const std::uint8_t* previous,
                                std::size_t previous_len, std::uint8_t* entry)
{
    std::size_t count = shared_prefix(word, word_len, previous, previous_len);
    std::size_t entry_len = 0;
    if (count > 0)
        entry[entry_len++] = static_cast<std::uint8_t>(count);
    std::memcpy(entry + entry_len, word + count, word_len - count);
    entry_len += word_len - count;
    entry[entry_len++] = 0;
    return entry_len;
}

// The fault of len bytes that begin an entry, as far as they go: a byte that
// no word holds among the first MAX_WORD_LEN (which a text file given as a
// packed list has: its words are separated), else more than an entry holds
// before its terminator. In that order, so that a reader that sees only the
// beginning of an entry, cut off by its piece, finds the fault that a reader
// of the whole entry finds.
inline errc check_unended(const std::uint8_t* bytes, std::size_t len)
{
    std::size_t held = len < MAX_WORD_LEN ? len : MAX_WORD_LEN;
    for (std::size_t i = 0; i < held; ++i) {
        if (is_never_in_word(bytes[i]))
            return errc::not_a_word_byte;
    }
    return len > MAX_WORD_LEN ? errc::entry_too_long : errc::none;
}

// Expands the body of one entry (its bytes before the terminator) against
// previous into word, which has room for MAX_WORD_LEN bytes and may be
// previous itself, and sets word_len. Returns the fault, if the body is not
// one that the format carries. A whole word where a shared beginning could
// have been counted, which our packer never writes, is accepted: lists
// packed elsewhere may hold it.
inline errc expand_entry(const std::uint8_t* body, std::size_t body_len, const std::uint8_t* previous,
                         std::size_t previous_len, std::uint8_t* word, std::size_t& word_len)
{
    if (body_len == 0)
        return errc::empty_entry;
    if (errc kind = check_unended(body, body_len); kind != errc::none)
        return kind;
    if (!is_count_byte(body[0])) {
        std::memcpy(word, body, body_len);
        word_len = body_len;
        return errc::none;
    }
    std::size_t count = body[0];
    std::size_t tail_len = body_len - 1;
    if (count > previous_len)
        return errc::count_beyond_previous;
    if (count + tail_len > MAX_WORD_LEN)
        return errc::word_too_long;
    // word may be previous itself: then the shared bytes are already there.
    if (word != previous)
        std::memcpy(word, previous, count);
    std::memcpy(word + count, body + 1, tail_len);
    word_len = count + tail_len;
    return errc::none;
}

// The one checked reading of an entry that every reader uses: reads the
// entry of packed (size bytes) at pos against previous (its previous_len
// bytes: a count beyond them is a fault) into word, as expand_entry does, and
// moves pos past it. An entry that no terminator ends within MAX_ENTRY_LEN
// bytes is too long: the callers tell a cut-off last entry apart first.
inline errc read_entry(const std::uint8_t* packed, std::size_t size, std::size_t& pos, const std::uint8_t* previous,
                       std::size_t previous_len, std::uint8_t* word, std::size_t& word_len)
{
    const std::uint8_t* entry = packed + pos;
    std::size_t remaining = size - pos;
    const void* zero = std::memchr(entry, 0, remaining < MAX_ENTRY_LEN ? remaining : MAX_ENTRY_LEN);
    if (!zero) {
        errc kind = check_unended(entry, remaining);
        return kind != errc::none ? kind : errc::entry_too_long;
    }
    std::size_t body_len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - entry);
    errc kind = expand_entry(entry, body_len, previous, previous_len, word, word_len);
    if (kind == errc::none)
        pos += body_len + 1;
    return kind;
}

// ---- One entry in a 64-bit number, for the fast paths ------------------

// How an entry's first byte reads: the bytes it shares with the previous
// word, how much longer the word is than the body (and so how far before
// the body 8 bytes load its own bytes where they go in the word), and the
// places of the shared bytes in a word held as a number.
struct entry_kind_table {
    std::uint8_t shared[256];
    std::uint8_t longer_by[256];
    std::uint64_t shared_bytes[256];
};

constexpr entry_kind_table entry_kinds = [] {
    entry_kind_table kinds{};
    for (std::size_t first = 1; first <= MAX_COUNT; ++first) {
        // The tail, one byte into the entry, goes after the shared bytes.
        kinds.shared[first] = static_cast<std::uint8_t>(first);
        kinds.longer_by[first] = static_cast<std::uint8_t>(first - 1);
        kinds.shared_bytes[first] = ~0ull >> (64 - 8 * first);
    }
    return kinds;
}();

// The smallest word, as a number, that is at least shared bytes long: words
// hold no zero byte.
constexpr std::uint64_t shortest_with[MAX_COUNT + 1] = {
    0, 1, 1ull << 8, 1ull << 16, 1ull << 24, 1ull << 32, 1ull << 40, 1ull << 48, 1ull << 56,
};

// The length of a word held as a number: words hold no zero byte.
inline std::size_t length_of_word(std::uint64_t word) { return static_cast<std::size_t>(std::bit_width(word) + 7) / 8; }

// The word of a valid entry whose body is the len bytes at body, ended by
// a zero byte, expanded against previous, without a branch on the kind of
// entry: for lists already read through once, and for expand_entry_bytes
// once it has checked the entry. Reads from 7 bytes before body to 8 bytes
// after its start.
inline std::uint64_t expand_valid_entry(const std::uint8_t* body, std::size_t len, std::uint64_t previous)
{
    std::size_t first = body[0];
    // The entry's own bytes begin as many bytes before their place in the
    // word as the word is longer than the body.
    std::size_t longer_by = entry_kinds.longer_by[first];
    std::uint64_t shared = entry_kinds.shared_bytes[first];
    std::uint64_t own = load_bytes(body - longer_by);
    return (previous & shared) | (own & low_bytes(len + longer_by) & ~shared);
}

// Expands the entry whose body is the len bytes at body, ended by a zero
// byte, against previous, a word held as a number, into word and word_len,
// as expand_entry does. False for an entry that expand_entry refuses or whose
// word is longer than SHORT_WORD_LEN, but
// for one holding a byte that no word holds: the caller rules those out. Reads from 7 bytes before body to
// 8 bytes after its start, and takes no branch on the kind of entry.
inline bool expand_entry_bytes(const std::uint8_t* body, std::size_t len, std::uint64_t previous, std::uint64_t& word,
                               std::size_t& word_len)
{
    std::size_t first = body[0];
    word_len = len + entry_kinds.longer_by[first];
    // A word of 1 to 8 bytes rules out a body of 0 or more than 8 bytes too:
    // an empty body's first byte is its terminator, a whole word. A longer
    // word goes the plain way.
    if (word_len - 1 >= SHORT_WORD_LEN || previous < shortest_with[entry_kinds.shared[first]])
        return false;
    word = expand_valid_entry(body, len, previous);
    return true;
}

// The fault of unpacking packed_size bytes at offset into out_size bytes,
// fewer than unpack_bound asks; none where they are enough.
inline error unpack_room_fault(std::size_t packed_size, std::size_t out_size, std::uint64_t offset)
{
    std::size_t bound = unpack_bound(packed_size);
    if (bound == 0)
        return {errc::too_large, offset};
    if (out_size < bound)
        return {errc::output_too_small, offset};
    return {};
}

// Reads the valid entry of a word of up to SHORT_WORD_LEN bytes at entry (7
// bytes readable before it, SHORT_ENTRY_LEN from it) against previous, a
// word held as a number, into word; returns its length with the
// terminator, or 0 for any other entry, which the plain way reads. Bytes 9
// to 32 are rare in words: the plain way tells whether one is a byte that
// no word holds.
inline std::size_t read_short_entry(const std::uint8_t* entry, std::uint64_t previous, std::uint64_t& word,
                                    std::size_t& word_len)
{
    std::uint64_t bytes = load_bytes(entry);
    std::uint64_t zeros = zero_bytes(bytes);
    // No zero among the first eight: an 8-byte body if the ninth is one.
    std::size_t len = zeros != 0 ? static_cast<unsigned>(std::countr_zero(zeros)) / 8 : SHORT_WORD_LEN;
    if (entry[len] != 0)
        return 0;
    std::uint64_t body = bytes & low_bytes(len);
    if (bytes_below(body, 33) & ~bytes_below(body, 9))
        return 0;
    if (!expand_entry_bytes(entry, len, previous, word, word_len))
        return 0;
    return len + 1;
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

// Writes the entry of a word of up to 8 bytes that shares shared bytes
// (at most its length) with the word before it, key holding the word's
// bytes from the high end down, with 8-byte stores and no branch; returns
// the entry's length. Writes up to SHORT_ENTRY_LEN + 1 bytes.
inline std::size_t write_short_entry(std::uint8_t* out, std::uint64_t key, std::size_t shared)
{
    std::uint64_t word = swap_bytes(key);
    std::size_t len = SHORT_WORD_LEN - static_cast<unsigned>(__builtin_ctzll(key)) / 8;
    std::size_t counted = (shared + 7) / 8;
    // Without a count, the word's own bytes go over the count's place; a
    // shift in two halves gives nothing for all 8 bytes shared.
    out[0] = static_cast<std::uint8_t>(shared);
    store_bytes(out + counted, (word >> (4 * shared)) >> (4 * shared));
    out[counted + len - shared] = 0;
    return counted + len - shared + 1;
}

// The fast path of the loops that read a list: expands the entries from
// entry (the start of one, at least 7 bytes into packed) a 64-byte block at
// a time, while a block ends by limit and room() allows one more. One scan
// finds a block's terminators and any byte that no word holds; each entry of
// a word of up to 8 bytes is expanded in a number against previous and
// handed to take(word, word_len, entry, end), which may refuse it; any other
// valid entry, of a longer word, goes to take_long(body, len, word_len,
// shared, previous), which returns false to refuse it or sets previous to
// the word's first 8 bytes. Stops before a block holding a byte that no word
// holds, and at an entry that is not valid or that a taker refuses; returns
// where it stopped: the start of an entry, which the plain way reads on.
// Reads 8 bytes past limit.
template <typename room_for_block, typename word_taker, typename long_word_taker>
[[gnu::always_inline]] inline std::size_t expand_blocks(const std::uint8_t* packed, std::size_t entry,
                                                        std::size_t limit, std::uint64_t& previous, room_for_block room,
                                                        word_taker take, long_word_taker take_long)
{
    constexpr bool takes_longer = !std::is_same_v<long_word_taker, std::nullptr_t>;
    for (std::size_t at = entry; at + block_len <= limit && room(); at += block_len) {
        // A list mapped rather than read is not in the cache: asked for
        // ahead, as a copy into a buffer would have fetched it.
        __builtin_prefetch(packed + at + 1024);
        packed_block block = scan_packed_block(packed + at);
        if (block.strays)
            break;
        for (std::uint64_t ends = block.terminators; ends != 0; ends &= ends - 1) {
            std::size_t end = at + static_cast<unsigned>(std::countr_zero(ends));
            // A refused entry leaves the word before as it was, for the
            // plain way to read the entry against.
            std::uint64_t word = 0;
            std::size_t word_len = 0;
            if (!expand_entry_bytes(packed + entry, end - entry, previous, word, word_len) ||
                !take(word, word_len, entry, end)) {
                if constexpr (!takes_longer) {
                    return entry;
                } else {
                    std::size_t shared = entry_kinds.shared[packed[entry]];
                    if (word_len <= SHORT_WORD_LEN || word_len > MAX_WORD_LEN || previous < shortest_with[shared] ||
                        !take_long(packed + entry, end - entry, word_len, shared, previous))
                        return entry;
                    entry = end + 1;
                    continue;
                }
            }
            previous = word;
            entry = end + 1;
        }
    }
    return entry;
}

// The same, for readers that take words of up to 8 bytes only: a longer
// word's entry stops it.
template <typename room_for_block, typename word_taker>
[[gnu::always_inline]] inline std::size_t expand_blocks(const std::uint8_t* packed, std::size_t entry,
                                                        std::size_t limit, std::uint64_t& previous, room_for_block room,
                                                        word_taker take)
{
    return expand_blocks(packed, entry, limit, previous, room, take, nullptr);
}

// Reads the entry of packed (size bytes) at pos, expanding it against word,
// the word before it, into word itself. Returns 1 and moves pos past the
// entry; 0 at the end of the list, where a cut-off last entry is dropped; -1
// at a bad entry, setting kind and leaving pos at the entry.
int next_word(const std::uint8_t* packed, std::size_t size, std::size_t& pos, std::uint8_t* word, std::size_t& word_len,
              errc& kind);

} // namespace wl
