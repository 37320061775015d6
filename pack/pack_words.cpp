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

// Ends the current word of len bytes: writes its entry if it is kept, and
// returns the number of bytes written.
std::size_t finish_word(pack_state& state, std::size_t len, bool has_zero, std::uint8_t* out)
{
    bool kept = len >= 1 && len <= MAX_WORD_LEN && !has_zero && !is_count_byte(state.word[0]);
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
    // The state is worked on in locals: out may alias anything, so the
    // compiler would otherwise reload it after every byte written.
    std::size_t written = 0;
    std::size_t word_len = state.word_len;
    bool word_has_zero = state.word_has_zero;
    std::size_t i = 0;
    while (i < n && !state.text_ended) {
        std::uint8_t b = text[i];
        switch (byte_classes[b]) {
        case word_byte: {
            // The rest of the word's run in this block.
            std::size_t run_end = i + 1;
            while (run_end < n && byte_classes[text[run_end]] == word_byte)
                ++run_end;
            if (word_len < MAX_WORD_LEN) {
                std::size_t room = MAX_WORD_LEN - word_len;
                std::size_t take = run_end - i < room ? run_end - i : room;
                std::memcpy(state.word + word_len, text + i, take);
            }
            word_len += run_end - i;
            i = run_end;
            continue;
        }
        case space_byte:
            if (word_len > 0) {
                written += finish_word(state, word_len, word_has_zero, out + written);
                word_len = 0;
                word_has_zero = false;
            }
            break;
        case zero_byte:
            word_has_zero = true;
            ++word_len;
            break;
        case end_byte:
            state.text_ended = true;
            break;
        }
        ++i;
    }
    state.word_len = word_len;
    state.word_has_zero = word_has_zero;
    return written;
}

std::size_t pack_end(pack_state& state, std::uint8_t* out)
{
    std::size_t len = state.word_len;
    bool has_zero = state.word_has_zero;
    state.word_len = 0;
    state.word_has_zero = false;
    return len > 0 ? finish_word(state, len, has_zero, out) : 0;
}
