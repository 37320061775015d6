// The packing loop: text goes in piece by piece, entries come out.
#include "format.h"

#include <array>
#include <cstring>

namespace wl {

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

} // namespace

// Ends the current word of len bytes: writes its entry if it is kept, and
// returns the number of bytes written.
std::size_t packer::finish_word(std::size_t len, bool has_zero, std::uint8_t* out)
{
    ++counts_.words_read;
    if (len > MAX_WORD_LEN) {
        ++counts_.too_long;
        return 0;
    }
    if (has_zero) {
        ++counts_.with_zero_byte;
        return 0;
    }
    if (is_count_byte(word_[0])) {
        ++counts_.with_count_byte;
        return 0;
    }
    ++counts_.words_kept;
    std::size_t entry_len = encode_entry(word_, len, previous_, previous_len_, out);
    std::memcpy(previous_, word_, len);
    previous_len_ = len;
    return entry_len;
}

pack_result packer::pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out)
{
    if (out.size() < pack_bound(text.size()))
        return {0, errc::output_too_small};
    // The word's state is worked on in locals: out may alias anything, so the
    // compiler would otherwise reload it after every byte written.
    const std::uint8_t* p = text.data();
    std::size_t n = text.size();
    std::size_t written = 0;
    std::size_t word_len = word_len_;
    bool word_has_zero = word_has_zero_;
    std::size_t i = 0;
    while (i < n && !text_ended_) {
        switch (byte_classes[p[i]]) {
        case word_byte: {
            // The rest of the word's run in this piece.
            std::size_t run_end = i + 1;
            while (run_end < n && byte_classes[p[run_end]] == word_byte)
                ++run_end;
            if (word_len < MAX_WORD_LEN) {
                std::size_t room = MAX_WORD_LEN - word_len;
                std::size_t take = run_end - i < room ? run_end - i : room;
                std::memcpy(word_ + word_len, p + i, take);
            }
            word_len += run_end - i;
            i = run_end;
            continue;
        }
        case space_byte:
            if (word_len > 0) {
                written += finish_word(word_len, word_has_zero, out.data() + written);
                word_len = 0;
                word_has_zero = false;
            }
            break;
        case zero_byte:
            word_has_zero = true;
            ++word_len;
            break;
        case end_byte:
            text_ended_ = true;
            break;
        }
        ++i;
    }
    word_len_ = word_len;
    word_has_zero_ = word_has_zero;
    return {written, errc::none};
}

pack_result packer::finish(std::span<std::uint8_t> out)
{
    if (out.size() < MAX_ENTRY_LEN)
        return {0, errc::output_too_small};
    std::size_t len = word_len_;
    bool has_zero = word_has_zero_;
    word_len_ = 0;
    word_has_zero_ = false;
    return {len > 0 ? finish_word(len, has_zero, out.data()) : 0, errc::none};
}

pack_result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, pack_counts* counts)
{
    if (out.size() < pack_bound(text.size()))
        return {0, errc::output_too_small};
    packer words;
    std::size_t size = words.pack(text, out).size;
    size += words.finish(out.subspan(size)).size;
    if (counts)
        *counts = words.counts();
    return {size, errc::none};
}

std::vector<std::uint8_t> pack(std::string_view text, pack_counts* counts)
{
    std::vector<std::uint8_t> out(pack_bound(text.size()));
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    out.resize(pack(bytes, out, counts).size);
    return out;
}

} // namespace wl
