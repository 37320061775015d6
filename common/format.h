// The packed word-list format.
//
// A packed word list is a plain sequence of entries, one per word, with no
// header or trailer. Each word (1 to MAX_WORD_LEN bytes, no zero byte, no
// whitespace) is stored against the word before it (the empty word before the
// first entry) as:
//
//   [count] tail 00
//
// count  one byte, the number of leading bytes shared with the previous word,
//        present only when that number is 1 to 8;
// tail   the word's bytes after the shared ones (may be empty);
// 00     the terminator.
//
// So an entry is 2 to MAX_ENTRY_LEN bytes, and an entry whose first byte is
// 1 to 8 is a count entry; any other first byte starts a whole word.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t MAX_WORD_LEN = 8;
// The longest entry, terminator included: an 8-byte word and its zero byte.
inline constexpr std::size_t MAX_ENTRY_LEN = MAX_WORD_LEN + 1;

// True when a first byte reads back as a shared-prefix count.
constexpr bool is_count_byte(std::uint8_t b) { return b >= 1 && b <= MAX_WORD_LEN; }

// The number of leading bytes that word and previous have in common.
std::size_t shared_prefix(const std::uint8_t* word, std::size_t word_len,
                          const std::uint8_t* previous, std::size_t previous_len);

// Writes the entry for word (1 to MAX_WORD_LEN bytes) against previous into
// entry, terminator included, and returns its length (at most MAX_ENTRY_LEN).
std::size_t encode_entry(const std::uint8_t* word, std::size_t word_len,
                         const std::uint8_t* previous, std::size_t previous_len,
                         std::uint8_t* entry);

// Expands one entry (its bytes before the terminator) against previous into
// word, which has room for MAX_WORD_LEN bytes. Returns the word's length, or 0
// when the entry is none that the packer writes: empty, longer than
// MAX_ENTRY_LEN, a count beyond the previous word, or a word over MAX_WORD_LEN.
std::size_t expand_entry(const std::uint8_t* entry, std::size_t entry_len,
                         const std::uint8_t* previous, std::size_t previous_len,
                         std::uint8_t* word);
