// The entry rules of the packed word-list format, one entry at a time: the
// shared beginning, encoding a word, expanding an entry. docs/format.md
// describes the format; the loops over whole lists build on these rules.
#pragma once

#include "wlpack/wlpack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wl {

// True when an entry's first byte reads back as a shared-prefix count.
constexpr bool is_count_byte(std::uint8_t b) { return b >= 1 && b <= MAX_WORD_LEN; }

// True for the bytes that separate words (9 to 13 and 32) and the byte 26
// that ends a word list: no word holds them.
constexpr bool is_never_in_word(std::uint8_t b)
{
    constexpr std::uint64_t separators = 0x3e00 | (1ull << 26) | (1ull << 32);
    return b <= 32 && ((separators >> b) & 1) != 0;
}

// The number of leading bytes that word and previous have in common.
inline std::size_t shared_prefix(const std::uint8_t* word, std::size_t word_len,
                                 const std::uint8_t* previous, std::size_t previous_len)
{
    std::size_t limit = word_len < previous_len ? word_len : previous_len;
    std::size_t count = 0;
    while (count < limit && word[count] == previous[count])
        ++count;
    return count;
}

// Writes the entry for word (1 to MAX_WORD_LEN bytes) against previous into
// entry, terminator included, and returns the entry's length (at most
// MAX_ENTRY_LEN).
inline std::size_t encode_entry(const std::uint8_t* word, std::size_t word_len,
                                const std::uint8_t* previous, std::size_t previous_len,
                                std::uint8_t* entry)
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

// Expands the body of one entry (its bytes before the terminator) against
// previous into word, which has room for MAX_WORD_LEN bytes and may be
// previous itself, and sets word_len. Returns the fault, if the body is not
// one that the format carries. A whole word where a shared beginning could
// have been counted, which our packer never writes, is accepted: lists
// packed elsewhere may hold it.
inline errc expand_entry(const std::uint8_t* body, std::size_t body_len,
                         const std::uint8_t* previous, std::size_t previous_len,
                         std::uint8_t* word, std::size_t& word_len)
{
    if (body_len == 0)
        return errc::empty_entry;
    if (body_len > MAX_WORD_LEN)
        return errc::entry_too_long;
    for (std::size_t i = 0; i < body_len; ++i) {
        if (is_never_in_word(body[i]))
            return errc::not_a_word_byte;
    }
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

// Reads the entry of packed (size bytes) at pos, expanding it against word,
// the word before it, into word itself. Returns 1 and moves pos past the
// entry; 0 at the end of the list, where a cut-off last entry is dropped; -1
// at a bad entry, setting kind and leaving pos at the entry.
int next_word(const std::uint8_t* packed, std::size_t size, std::size_t& pos,
              std::uint8_t* word, std::size_t& word_len, errc& kind);

} // namespace wl
