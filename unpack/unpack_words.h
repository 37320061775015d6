// The unpacking loop as a pure function on byte buffers: the packed word list
// goes in chunk by chunk, one line per word comes out.
//
// Each chunk is split at its last zero byte: the entries before it are whole
// (but for the first, which may finish an entry that the previous chunk cut
// off) and are expanded; the bytes after it begin an entry that the next
// chunk finishes, and are carried over. A chunk with no zero byte at all
// continues the carried entry. A cut-off entry at the end of the file (one
// with no terminator) is dropped, as nothing can tell what it would have been.
#pragma once

#include "format.h"

#include <cstddef>
#include <cstdint>

struct unpack_state {
    std::uint8_t previous[MAX_WORD_LEN] = {};
    std::size_t previous_len = 0;
    std::uint8_t carry[MAX_ENTRY_LEN] = {}; // the cut-off beginning of an entry
    std::size_t carry_len = 0;
    std::uint64_t offset = 0;     // file offset of the next chunk's first byte
    std::uint64_t bad_offset = 0; // file offset of the entry that stopped the run
};

// The room that unpack_chunk needs in out for a chunk of n bytes: every entry
// but a carried one takes at least two bytes of the chunk, and gives at most
// MAX_WORD_LEN bytes and a line feed.
constexpr std::size_t unpack_out_capacity(std::size_t n) { return (n / 2 + 1) * (MAX_WORD_LEN + 1); }

// Expands the entries that the next n bytes of the packed word list complete
// into out, a word and a line feed each, and sets written to the number of
// bytes written. Returns false at the first entry that no packer writes
// (see expand_entry), setting bad_offset to where that entry starts.
bool unpack_chunk(unpack_state& state, const std::uint8_t* chunk, std::size_t n,
                  std::uint8_t* out, std::size_t& written);
