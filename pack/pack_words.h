// The packing loop as a pure function on byte buffers: text goes in block by
// block, packed entries come out.
//
// The text is split into words the way "%s" splits it: whitespace (bytes 9 to
// 13 and 32) separates them, and anything else belongs to a word. A byte 26
// ends the word list, as the text mode of the system the format comes from
// does; CR LF needs no care since CR is whitespace too. Left out are words
// longer than MAX_WORD_LEN, and words the format cannot carry: those holding
// a zero byte, and those whose first byte is 1 to 8 (it would read back as a
// count). A left-out word does not become the previous word.
#pragma once

#include "format.h"

#include <cstddef>
#include <cstdint>

struct pack_state {
    std::uint8_t previous[MAX_WORD_LEN] = {};
    std::size_t previous_len = 0;
    std::uint8_t word[MAX_WORD_LEN] = {};
    std::size_t word_len = 0;     // bytes of the current word so far, kept or not
    bool word_has_zero = false;
    bool text_ended = false;      // a byte 26 has been seen
};

// The room that pack_text needs in out for n bytes of text.
constexpr std::size_t pack_out_capacity(std::size_t n) { return n + MAX_ENTRY_LEN; }

// Packs the next n bytes of text into out, which has room for
// pack_out_capacity(n) bytes, and returns the number of bytes written.
// A word cut at the end of the block is finished by the next call.
std::size_t pack_text(pack_state& state, const std::uint8_t* text, std::size_t n, std::uint8_t* out);

// Finishes the last word at the end of the text; writes at most
// MAX_ENTRY_LEN bytes to out and returns their number.
std::size_t pack_end(pack_state& state, std::uint8_t* out);
