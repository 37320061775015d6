// SPDX-License-Identifier: MIT
// Unpacking arbitrary bytes, cut into pieces along the input's own split:
// never out of bounds (the sanitizers watch), the same lines and fault however
// it is cut or however many threads unpack it, and where the list is
// accepted, every line a word of up to 255 bytes that wlpack -l 255 keeps,
// which packs and unpacks to the same lines again.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    fuzz_input input = split_input(bytes, size);
    unpacked_lines whole = unpack_whole(input.data);
    unpacked_lines pieces = unpack_along(input.data, input.piece_sizes);
    FUZZ_CHECK(pieces.lines == whole.lines);
    FUZZ_CHECK(pieces.err == whole.err);
    FUZZ_CHECK(pieces.truncated == whole.truncated);
    // On 2 to 4 threads, in pieces of the first piece size: the same lines,
    // the same first fault at the same offset.
    std::string lines(wl::unpack_bound(input.data.size()), '\0');
    unsigned threads = 2 + static_cast<unsigned>(input.piece_sizes.size() % 3);
    wl::result parallel = wl::unpack(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data.data()), input.data.size()),
        std::span(reinterpret_cast<std::uint8_t*>(lines.data()), lines.size()), threads, input.piece_sizes[0]);
    lines.resize(parallel.size);
    FUZZ_CHECK(lines == whole.lines);
    FUZZ_CHECK(parallel.err == whole.err);
    FUZZ_CHECK(parallel.truncated == whole.truncated);
    if (whole.err)
        return 0;

    std::string_view rest = whole.lines;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        FUZZ_CHECK(end != std::string_view::npos);
        FUZZ_CHECK(is_kept_word(rest.substr(0, end), wl::MAX_WORD_LEN));
        rest.remove_prefix(end + 1);
    }
    unpacked_lines again = unpack_whole(wl::pack(whole.lines, nullptr, nullptr, wl::MAX_WORD_LEN));
    FUZZ_CHECK(!again.err);
    FUZZ_CHECK(again.lines == whole.lines);
    return 0;
}
