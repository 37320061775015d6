#include "pack_words.h"

#include <array>
#include <cstring>

namespace {

enum byte_class : std::uint8_t { word_byte, space_byte, zero_byte, end_byte };

constexpr std::array<std::uint8_t, 256> byte_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t b = 9; b <= 13; ++b)
        classes[b] = space_byte;
    classes[' '] = space_byte;
    classes[0] = zero_byte;
    classes[26] = end_byte;
    return classes;
}();

// Ends the current word: writes its entry if it is kept, and returns the
// number of bytes written.
std::size_t finish_word(pack_state& state, std::uint8_t* out)
{
    std::size_t len = state.word_len;
    bool kept = len >= 1 && len <= MAX_WORD_LEN && !state.word_has_zero && !is_count_byte(state.word[0]);
    state.word_len = 0;
    state.word_has_zero = false;
    if (!kept)
        return 0;
    std::size_t written = encode_entry(state.word, len, state.previous, state.previous_len, out);
    std::memcpy(state.previous, state.word, len);
    state.previous_len = len;
    return written;
}

} // namespace

std::size_t pack_text(pack_state& state, const std::uint8_t* text, std::size_t n, std::uint8_t* out)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < n && !state.text_ended; ++i) {
        std::uint8_t b = text[i];
        switch (byte_classes[b]) {
        case word_byte:
            if (state.word_len < MAX_WORD_LEN)
                state.word[state.word_len] = b;
            ++state.word_len;
            break;
        case space_byte:
            if (state.word_len > 0)
                written += finish_word(state, out + written);
            break;
        case zero_byte:
            state.word_has_zero = true;
            ++state.word_len;
            break;
        case end_byte:
            state.text_ended = true;
            break;
        }
    }
    return written;
}

std::size_t pack_end(pack_state& state, std::uint8_t* out)
{
    return state.word_len > 0 ? finish_word(state, out) : 0;
}
