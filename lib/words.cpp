// Reading the words of a packed list in place.
#include "format.h"

#include <cstring>

namespace wl {

int next_word(const std::uint8_t* packed, std::size_t size, std::size_t& pos,
              std::uint8_t* word, std::size_t& word_len, errc& kind)
{
    if (pos >= size)
        return 0;
    const std::uint8_t* entry = packed + pos;
    std::size_t remaining = size - pos;
    // An entry's terminator lies within its first MAX_ENTRY_LEN bytes.
    const void* zero = std::memchr(entry, 0, remaining < MAX_ENTRY_LEN ? remaining : MAX_ENTRY_LEN);
    if (!zero) {
        // Either a run too long for any entry, or a cut-off last entry.
        if (remaining <= MAX_WORD_LEN)
            return 0;
        kind = errc::entry_too_long;
        return -1;
    }
    std::size_t body_len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - entry);
    kind = expand_entry(entry, body_len, word, word_len, word, word_len);
    if (kind != errc::none)
        return -1;
    pos += body_len + 1;
    return 1;
}

bool words::next(std::string_view& word)
{
    if (err_)
        return false;
    errc kind = errc::none;
    int read = next_word(packed_.data(), packed_.size(), pos_, word_, word_len_, kind);
    if (read < 0)
        err_ = {kind, pos_};
    if (read <= 0)
        return false;
    word = std::string_view(reinterpret_cast<const char*>(word_), word_len_);
    return true;
}

} // namespace wl
