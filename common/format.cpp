/*
 * Builds and reads back single entries of the packed format. encode_entry measures the prefix
 * shared with the previous word through shared_prefix, then writes a count byte, the tail and a
 * zero. expand_entry undoes this against the same previous word.
 */
#include "format.h"

#include <cstring>

std::size_t shared_prefix(const std::uint8_t* word, std::size_t word_len,
                          const std::uint8_t* previous, std::size_t previous_len)
{
    std::size_t limit = word_len < previous_len ? word_len : previous_len;
    std::size_t count = 0;
    while (count < limit && word[count] == previous[count])
        ++count;
    return count;
}

std::size_t encode_entry(const std::uint8_t* word, std::size_t word_len,
                         const std::uint8_t* previous, std::size_t previous_len,
                         std::uint8_t* entry)
{
    std::size_t count = shared_prefix(word, word_len, previous, previous_len);
    std::size_t len = 0;
    // A zero count is left out, so a word sharing nothing is stored whole; previous cats and word
    // catch give 03 'c' 'h' 00, length 4.
    if (count > 0)
        entry[len++] = static_cast<std::uint8_t>(count);
    std::memcpy(entry + len, word + count, word_len - count);
    len += word_len - count;
    entry[len++] = 0;
    return len;
}

std::size_t expand_entry(const std::uint8_t* entry, std::size_t entry_len,
                         const std::uint8_t* previous, std::size_t previous_len,
                         std::uint8_t* word)
{
    // entry_len excludes the terminator, so 9 or more bytes can't hold a word of at most 8 bytes.
    if (entry_len == 0 || entry_len >= MAX_ENTRY_LEN)
        return 0;
    if (!is_count_byte(entry[0])) {
        std::memcpy(word, entry, entry_len);
        return entry_len;
    }
    std::size_t count = entry[0];
    std::size_t tail_len = entry_len - 1;
    if (count > previous_len || count + tail_len > MAX_WORD_LEN)
        return 0;
    std::memcpy(word, previous, count);
    std::memcpy(word + count, entry + 1, tail_len);
    return count + tail_len;
}
