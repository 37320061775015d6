// SPDX-License-Identifier: MIT
// Packing arbitrary text, cut into pieces along the input's own split: the
// same bytes and counts as packing it whole, and unpacking gives exactly the
// words that the format carries, in input order.
#include "fuzz_input.h"

namespace {

// The words of text as wlpack reads them, stated plainly: whitespace
// separates them and a byte 26 ends the text. Counts every word read.
std::string kept_lines(std::string_view text, std::uint64_t& words_read)
{
    std::string lines;
    words_read = 0;
    text = text.substr(0, text.find('\x1a'));
    std::size_t at = 0;
    while (at < text.size()) {
        if (separates_words(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !separates_words(static_cast<unsigned char>(text[end])))
            ++end;
        std::string_view word = text.substr(at, end - at);
        ++words_read;
        if (is_kept_word(word)) {
            lines += word;
            lines += '\n';
        }
        at = end;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz_input input = split_input(bytes, size);
    wl::pack_counts counts;
    std::string whole = pack_whole_and_in_pieces(input, counts);

    std::uint64_t words_read = 0;
    std::string expected = kept_lines(input.data, words_read);
    FUZZ_CHECK(counts.words_read == words_read);
    FUZZ_CHECK(counts.words_kept + counts.too_long + counts.with_zero_byte + counts.with_count_byte == words_read);
    FUZZ_CHECK(whole.size() <= wl::pack_bound(input.data.size()));

    unpacked_lines unpacked = unpack_whole(whole);
    FUZZ_CHECK(!unpacked.err);
    FUZZ_CHECK(unpacked.lines == expected);
    return 0;
}
