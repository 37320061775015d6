#include "unpack_words.h"

#include <cstring>

namespace {

// The most bytes an entry holds before its terminator.
constexpr std::size_t max_entry_body = MAX_ENTRY_LEN - 1;

// Expands one entry into out as a line and makes its word the previous one.
// Returns the line's length, or 0 for an entry that no packer writes.
std::size_t expand_line(unpack_state& state, const std::uint8_t* entry, std::size_t len, std::uint8_t* out)
{
    std::size_t word_len = expand_entry(entry, len, state.previous, state.previous_len, out);
    if (word_len == 0)
        return 0;
    std::memcpy(state.previous, out, word_len);
    state.previous_len = word_len;
    out[word_len] = '\n';
    return word_len + 1;
}

bool refuse(unpack_state& state, std::uint64_t entry_offset)
{
    state.bad_offset = entry_offset;
    return false;
}

} // namespace

bool unpack_chunk(unpack_state& state, const std::uint8_t* chunk, std::size_t n,
                  std::uint8_t* out, std::size_t& written)
{
    written = 0;
    // The complete end: just past the last zero byte of the chunk; 0 when the
    // whole chunk continues the carried entry.
    std::size_t complete_end = n;
    while (complete_end > 0 && chunk[complete_end - 1] != 0)
        --complete_end;

    std::size_t pos = 0;
    if (state.carry_len > 0 && complete_end > 0) {
        std::uint64_t carried_offset = state.offset - state.carry_len;
        std::size_t first_len = std::strlen(reinterpret_cast<const char*>(chunk));
        if (state.carry_len + first_len > max_entry_body)
            return refuse(state, carried_offset);
        std::memcpy(state.carry + state.carry_len, chunk, first_len);
        std::size_t line_len = expand_line(state, state.carry, state.carry_len + first_len, out);
        if (line_len == 0)
            return refuse(state, carried_offset);
        written = line_len;
        state.carry_len = 0;
        pos = first_len + 1;
    }

    while (pos < complete_end) {
        // A zero byte lies at complete_end - 1 at the latest.
        std::size_t len = 0;
        while (chunk[pos + len] != 0)
            ++len;
        std::size_t line_len = expand_line(state, chunk + pos, len, out + written);
        if (line_len == 0)
            return refuse(state, state.offset + pos);
        written += line_len;
        pos += len + 1;
    }

    // The bytes after the complete end begin an entry that a later chunk
    // finishes.
    std::size_t rest = n - complete_end;
    if (state.carry_len + rest > max_entry_body)
        return refuse(state, state.offset + complete_end - state.carry_len);
    std::memcpy(state.carry + state.carry_len, chunk + complete_end, rest);
    state.carry_len += rest;
    state.offset += n;
    return true;
}
