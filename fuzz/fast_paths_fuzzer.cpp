// SPDX-License-Identifier: MIT
// The fast paths against the plain ones. The packing and unpacking loops take
// whole 64-byte blocks the fast way and the rest a byte or an entry at a
// time: packed or unpacked whole, a list long enough goes the fast way, and
// in pieces of at most 64 bytes always the plain way, so the two must give
// the same bytes, counts and faults. The input becomes text of short words
// over four letters, which the fast paths take, with now and then a byte
// they leave to the plain ones; the packed list is then spoilt at one place
// of the input's choosing. The block scanners, portable, SSE2 and AVX2, must agree
// with each other and with a byte-by-byte reading.
#include "blocks.h"
#include "fuzz_input.h"

#include <cstring>

namespace {

// The text that the data stands for: mostly letters and line feeds, so that
// most words are 1 to 8 bytes long and share beginnings.
std::string word_text(std::string_view data)
{
    static constexpr char rare[] = {' ', '\t', '\r', '\0', '\3', '\x1a', '\x80', '\xff'};
    std::string text;
    for (unsigned char b : data) {
        if (b < 64)
            text += '\n';
        else if (b < 248)
            text += static_cast<char>('a' + b % 4);
        else
            text += rare[b - 248];
    }
    return text;
}

void check_scanners(const std::uint8_t* block)
{
    std::uint64_t separators = 0;
    std::uint64_t terminators = 0;
    bool stops = false;
    bool strays = false;
    for (std::size_t i = 0; i < wl::block_len; ++i) {
        std::uint8_t b = block[i];
        bool whitespace = b == 32 || (b >= 9 && b <= 13);
        separators |= std::uint64_t(whitespace) << i;
        terminators |= std::uint64_t(b == 0) << i;
        stops = stops || b <= 8 || b == 26;
        strays = strays || whitespace || b == 26;
    }
    wl::text_block text = wl::scan_text_block_portable(block);
    FUZZ_CHECK(text.separators == separators);
    FUZZ_CHECK((text.stops != 0) == stops);
    wl::packed_block packed = wl::scan_packed_block_portable(block);
    FUZZ_CHECK(packed.terminators == terminators);
    FUZZ_CHECK((packed.strays != 0) == strays);
#ifdef WL_HAVE_SSE2
    text = wl::scan_text_block_sse2(block);
    FUZZ_CHECK(text.separators == separators);
    FUZZ_CHECK((text.stops != 0) == stops);
    packed = wl::scan_packed_block_sse2(block);
    FUZZ_CHECK(packed.terminators == terminators);
    FUZZ_CHECK((packed.strays != 0) == strays);
#endif
#ifdef WL_HAVE_AVX2_TARGET
    if (wl::cpu_has_avx2()) {
        text = wl::scan_text_block_avx2(block);
        FUZZ_CHECK(text.separators == separators);
        FUZZ_CHECK((text.stops != 0) == stops);
    }
#endif
}

void check_unpacking(const std::string& packed, const std::vector<std::size_t>& piece_sizes)
{
    unpacked_lines whole = unpack_whole(packed);
    unpacked_lines pieces = unpack_along(packed, piece_sizes);
    FUZZ_CHECK(whole.lines == pieces.lines);
    FUZZ_CHECK(whole.err == pieces.err);
    FUZZ_CHECK(whole.truncated == pieces.truncated);

    wl::words list(packed);
    std::string lines;
    for (const wl::word& word : list) {
        lines += word;
        lines += '\n';
    }
    FUZZ_CHECK(lines == whole.lines);
    FUZZ_CHECK(list.err() == whole.err);
    FUZZ_CHECK(list.truncated() == whole.truncated);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    std::uint8_t block[wl::block_len] = {};
    std::memcpy(block, bytes, size < wl::block_len ? size : wl::block_len);
    check_scanners(block);

    fuzz_input input = split_input(bytes, size);
    input.data = word_text(input.data);
    wl::pack_counts counts;
    std::string whole = pack_whole_and_in_pieces(input, counts);

    check_unpacking(whole, input.piece_sizes);
    // The same list spoilt at one place: the first bytes of the input say
    // where and with what.
    if (!whole.empty() && size >= 3) {
        std::string spoilt = whole;
        spoilt[(bytes[1] * 256u + bytes[2]) % spoilt.size()] = static_cast<char>(bytes[size - 1]);
        check_unpacking(spoilt, input.piece_sizes);
    }
    return 0;
}
