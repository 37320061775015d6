// SPDX-License-Identifier: MIT
// Packing arbitrary text, cut into pieces along the input's own split, keeping
// the words up to a length that the input gives: the same bytes and counts as
// packing it whole, and unpacking gives exactly the words of up to that length
// that the format carries, in input order.
#include "fuzz_input.h"

namespace {

struct plain_reading {
    std::string lines; // the kept words, one a line
    std::uint64_t words_read = 0;
    std::uint64_t too_long = 0;
};

// The words of text as wlpack reads them, stated plainly: whitespace
// separates them and a byte 26 ends the text; those of up to max_length
// bytes that the format carries are kept.
plain_reading read_plainly(std::string_view text, std::size_t max_length)
{
    plain_reading reading;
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
        ++reading.words_read;
        reading.too_long += word.size() > max_length;
        if (is_kept_word(word, max_length)) {
            reading.lines += word;
            reading.lines += '\n';
        }
        at = end;
    }
    return reading;
}

// The longest word to keep, from the byte after the input's split: 0 for the
// default, else 1 to 255. The rest is the text.
std::size_t take_max_length(fuzz_input& input)
{
    if (input.data.empty())
        return wl::DEFAULT_MAX_LENGTH;
    auto given = static_cast<unsigned char>(input.data[0]);
    input.data.erase(0, 1);
    return given == 0 ? wl::DEFAULT_MAX_LENGTH : given;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz_input input = split_input(bytes, size);
    std::size_t max_length = take_max_length(input);
    wl::pack_counts counts;
    std::string whole = pack_whole_and_in_pieces(input, counts, max_length);

    plain_reading expected = read_plainly(input.data, max_length);
    FUZZ_CHECK(counts.words_read == expected.words_read);
    FUZZ_CHECK(counts.too_long == expected.too_long);
    FUZZ_CHECK(counts.words_kept + counts.too_long + counts.with_zero_byte + counts.with_count_byte ==
               expected.words_read);
    FUZZ_CHECK(whole.size() <= wl::pack_bound(input.data.size()));
    if (max_length == wl::DEFAULT_MAX_LENGTH)
        FUZZ_CHECK(whole == wl::pack(input.data));

    unpacked_lines unpacked = unpack_whole(whole);
    FUZZ_CHECK(!unpacked.err);
    FUZZ_CHECK(unpacked.lines == expected.lines);
    return 0;
}
