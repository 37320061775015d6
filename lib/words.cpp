// SPDX-License-Identifier: MIT
// Reading the words of a packed list in place.
//
// Where nine bytes remain, an entry is read with one 8-byte load and its
// ninth byte, and a valid one expanded in a 64-bit number; anything else,
// the first bytes and the end of the list and every entry that is not
// valid, goes the plain way.
#include "format.h"

#include <cstring>

namespace wl {

namespace {

// read_short_entry against the word in word, which it takes on; word is
// left as it was where the entry is left to the plain way.
inline std::size_t read_valid_entry(const std::uint8_t* entry, std::uint8_t* word, std::size_t& word_len)
{
    std::size_t known = word_len < SHORT_WORD_LEN ? word_len : SHORT_WORD_LEN;
    std::uint64_t expanded = 0;
    std::size_t expanded_len = 0;
    std::size_t entry_len = read_short_entry(entry, load_bytes(word) & low_bytes(known), expanded, expanded_len);
    if (entry_len != 0) {
        store_bytes(word, expanded);
        word_len = expanded_len;
    }
    return entry_len;
}

// The rest of next_word: the first and last bytes of the list, and entries
// that the fast way does not take. Apart, so that the fast way saves no
// registers.
[[gnu::noinline]] int next_word_plain(const std::uint8_t* packed, std::size_t size, std::size_t& pos,
                                      std::uint8_t* word, std::size_t& word_len, errc& kind)
{
    if (pos >= size)
        return 0;
    // A run with no terminator at the end of the list is a cut-off last
    // entry, unless no entry can begin so.
    std::size_t remaining = size - pos;
    if (remaining <= MAX_WORD_LEN && !std::memchr(packed + pos, 0, remaining)) {
        kind = check_unended(packed + pos, remaining);
        return kind == errc::none ? 0 : -1;
    }
    kind = read_entry(packed, size, pos, word, word_len, word, word_len);
    return kind == errc::none ? 1 : -1;
}

} // namespace

int next_word(const std::uint8_t* packed, std::size_t size, std::size_t& pos, std::uint8_t* word, std::size_t& word_len,
              errc& kind)
{
    // The fast way reads from 7 bytes before the entry to 9 into it.
    if (pos >= SHORT_WORD_LEN - 1 && pos < size && size - pos >= SHORT_ENTRY_LEN) {
        if (std::size_t entry_len = read_valid_entry(packed + pos, word, word_len)) {
            pos += entry_len;
            return 1;
        }
    }
    return next_word_plain(packed, size, pos, word, word_len, kind);
}

bool words::advance()
{
    if (err_ || left_ == 0)
        return false;
    --left_;
    if (held_) {
        held_ = false;
        return true;
    }
    errc kind = errc::none;
    std::size_t len = current_.size_;
    int read = next_word(packed_.data(), packed_.size(), pos_, current_.bytes_, len, kind);
    current_.size_ = static_cast<std::uint8_t>(len);
    if (read > 0)
        return true;
    if (read < 0)
        err_ = {kind, pos_};
    else
        truncated_ = packed_.size() - pos_;
    return false;
}

} // namespace wl
