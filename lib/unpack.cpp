// The unpacking loop: the packed list goes in piece by piece, one line per
// word comes out.
//
// Each piece is split after its last zero byte: the entries before that are
// whole (but for the first, which may finish an entry that the piece before
// cut off) and are expanded; the bytes after it begin an entry that a later
// piece finishes, and are carried over. A piece with no zero byte at all
// continues the carried entry.
#include "format.h"

#include <cstring>

namespace wl {

// Expands one entry body into out as a line and makes its word the previous
// one; false, recording the fault, for a body that the format does not carry.
bool unpacker::expand_line(const std::uint8_t* body, std::size_t body_len, std::uint64_t entry_offset,
                           std::uint8_t* out, std::size_t& written)
{
    std::size_t word_len = 0;
    errc kind = expand_entry(body, body_len, previous_, previous_len_, out + written, word_len);
    if (kind != errc::none) {
        err_ = {kind, entry_offset};
        return false;
    }
    std::memcpy(previous_, out + written, word_len);
    previous_len_ = word_len;
    out[written + word_len] = '\n';
    written += word_len + 1;
    ++words_;
    return true;
}

unpack_result unpacker::unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out)
{
    if (err_)
        return {0, err_};
    if (out.size() < unpack_bound(packed.size()))
        return {0, {errc::output_too_small, offset_}};
    const std::uint8_t* chunk = packed.data();
    std::size_t n = packed.size();
    std::size_t written = 0;

    // The complete end: just past the last zero byte of the piece; 0 when
    // the whole piece continues the carried entry.
    std::size_t complete_end = n;
    while (complete_end > 0 && chunk[complete_end - 1] != 0)
        --complete_end;

    std::size_t pos = 0;
    if (carry_len_ > 0 && complete_end > 0) {
        // The carried entry ends at the piece's first zero byte.
        std::uint64_t carried_offset = offset_ - carry_len_;
        std::size_t first_len =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(std::memchr(chunk, 0, complete_end)) - chunk);
        if (carry_len_ + first_len > MAX_WORD_LEN) {
            err_ = {errc::entry_too_long, carried_offset};
            return {0, err_};
        }
        std::uint8_t body[MAX_WORD_LEN];
        std::memcpy(body, carry_, carry_len_);
        std::memcpy(body + carry_len_, chunk, first_len);
        if (!expand_line(body, carry_len_ + first_len, carried_offset, out.data(), written))
            return {written, err_};
        carry_len_ = 0;
        pos = first_len + 1;
    }

    while (pos < complete_end) {
        // A zero byte lies at complete_end - 1 at the latest.
        std::size_t body_len = 0;
        while (chunk[pos + body_len] != 0)
            ++body_len;
        if (!expand_line(chunk + pos, body_len, offset_ + pos, out.data(), written))
            return {written, err_};
        pos += body_len + 1;
    }

    // The bytes after the complete end begin an entry that a later piece
    // finishes; no entry body is longer than MAX_WORD_LEN.
    std::size_t rest = n - complete_end;
    if (carry_len_ + rest > MAX_WORD_LEN) {
        err_ = {errc::entry_too_long, offset_ + complete_end - carry_len_};
        return {written, err_};
    }
    std::memcpy(carry_ + carry_len_, chunk + complete_end, rest);
    carry_len_ += rest;
    offset_ += n;
    return {written, {}};
}

unpack_result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out)
{
    if (out.size() < unpack_bound(packed.size()))
        return {0, {errc::output_too_small, 0}};
    unpacker list;
    return list.unpack(packed, out);
}

std::string unpack(std::string_view packed, error* err)
{
    std::string lines(unpack_bound(packed.size()), '\0');
    auto in = std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    auto out = std::span(reinterpret_cast<std::uint8_t*>(lines.data()), lines.size());
    unpack_result result = unpack(in, out);
    lines.resize(result.size);
    if (err)
        *err = result.err;
    return lines;
}

} // namespace wl
