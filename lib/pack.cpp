// SPDX-License-Identifier: MIT
// The packing loop: text goes in piece by piece, entries come out.
//
// Two paths give the same bytes. The fast one takes whole 64-byte blocks
// that hold no byte 0 to 8 and no byte 26 (built twice on x86-64: for any
// processor, and for those with AVX2): one scan finds the separators,
// and each word of up to 8 bytes is one 64-bit number, compared with the
// previous word, its tail written with one 8-byte store; a longer word kept
// (under a max_length above 8) is compared by its first 8 bytes, as far as
// a count reaches, and copied. The plain one, a byte at a time, takes the
// rest: a word carried from the piece before, blocks with a zero byte, a
// byte that reads as a count or a byte 26, and the end of the piece.
#include "blocks.h"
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

// The state that the fast path works on, held in locals: out may alias
// anything, so members would be reloaded after every byte written.
struct fast_pack {
    std::uint8_t* out;      // where the next entry goes
    std::uint64_t previous; // the previous kept word's first 8 bytes, its later bytes zero
    std::size_t previous_len;
    std::uint64_t words_kept;
    std::uint64_t too_long;
    std::size_t max_length;
};

// Writes the entry of the word of len bytes (1 to SHORT_WORD_LEN, none of them
// 0 to 8 or 26) at word. Reads 8 bytes at word and 8 at its tail, and writes
// up to SHORT_ENTRY_LEN + 1 bytes at out, even for a shorter entry.
[[gnu::always_inline]] inline void pack_short_word(fast_pack& state, const std::uint8_t* word, std::size_t len)
{
    std::uint64_t bytes = load_bytes(word) & low_bytes(len);
    // Neither word holds a zero byte, so the first difference lies within
    // both, or there is none and they are the same word.
    std::uint64_t differ = bytes ^ state.previous;
    std::size_t shared = differ != 0 ? static_cast<unsigned>(std::countr_zero(differ)) / 8 : len;
    std::uint8_t* entry = state.out;
    entry[0] = static_cast<std::uint8_t>(shared);
    entry += shared != 0;
    // The tail straight from the text; the terminator cuts what follows it.
    std::memcpy(entry, word + shared, 8);
    entry[len - shared] = 0;
    state.out = entry + (len - shared) + 1;
    state.previous = bytes;
    state.previous_len = len;
    ++state.words_kept;
}

// Writes the entry of the word of len bytes (more than SHORT_WORD_LEN, none
// of them 0 to 8 or 26) at word against previous, the first 8 bytes of the
// previous kept word, at out, and returns where it ends: its count is the
// shared beginning of the first 8 bytes, as far as a count reaches. Reads 8
// bytes at word and writes the entry's bytes alone. Apart and given values,
// not the loop's state, whose members then stay in registers.
[[gnu::noinline]] std::uint8_t* write_long_entry(std::uint8_t* out, const std::uint8_t* word, std::size_t len,
                                                 std::uint64_t previous)
{
    std::uint64_t differ = load_bytes(word) ^ previous;
    std::size_t shared = differ != 0 ? static_cast<unsigned>(std::countr_zero(differ)) / 8 : MAX_COUNT;
    out[0] = static_cast<std::uint8_t>(shared);
    out += shared != 0;
    std::memcpy(out, word + shared, len - shared);
    out[len - shared] = 0;
    return out + (len - shared) + 1;
}

inline void pack_long_word(fast_pack& state, const std::uint8_t* word, std::size_t len)
{
    state.out = write_long_entry(state.out, word, len, state.previous);
    state.previous = load_bytes(word);
    state.previous_len = SHORT_WORD_LEN;
    ++state.words_kept;
}

// The default loop's words of 1 to DEFAULT_MAX_LENGTH bytes are all short.
static_assert(DEFAULT_MAX_LENGTH <= SHORT_WORD_LEN);

// Packs whole blocks of text from at, where a word begins or whitespace
// lies, while they hold no byte that the plain path must see. Returns where
// it stopped, and sets word_start to the start of the word that runs on
// there, if any, else to that same place. Built apart for a max_length
// other than the default, so that the default loop compares with a
// constant and carries nothing for long words.
template <text_block (*scan)(const std::uint8_t*), bool keeps_long>
[[gnu::always_inline]] inline std::size_t pack_blocks_in(fast_pack& state_out, const std::uint8_t* text,
                                                         std::size_t text_size, std::size_t at,
                                                         const std::uint8_t* out_end, std::size_t& word_start)
{
    // A copy whose address the stores through out cannot reach.
    fast_pack state = state_out;
    word_start = at;
    // A word ending in a block may begin before it; 8 bytes are read at a
    // short word's start and 8 at its tail. A block's entries take at most
    // the block and the word begun before it, and the last store reaches a
    // short entry further.
    std::size_t short_limit = keeps_long ? std::min(state.max_length, SHORT_WORD_LEN) : DEFAULT_MAX_LENGTH;
    while (at + block_len + 2 * SHORT_WORD_LEN <= text_size &&
           block_len + MAX_ENTRY_LEN + SHORT_ENTRY_LEN + 1 <= static_cast<std::size_t>(out_end - state.out)) {
        // A text mapped rather than read is not in the cache: asked for
        // ahead, as a copy into a buffer would have fetched it.
        __builtin_prefetch(text + at + 4096);
        text_block block = scan(text + at);
        if (block.stops)
            break;
        for (std::uint64_t ends = block.separators; ends != 0; ends &= ends - 1) {
            std::size_t end = at + static_cast<unsigned>(std::countr_zero(ends));
            std::size_t len = end - word_start;
            if (len - 1 < short_limit)
                pack_short_word(state, text + word_start, len);
            else if (len > (keeps_long ? state.max_length : DEFAULT_MAX_LENGTH))
                ++state.too_long;
            else if (keeps_long && len > SHORT_WORD_LEN)
                pack_long_word(state, text + word_start, len);
            word_start = end + 1;
        }
        at += block_len;
    }
    state_out = state;
    return at;
}

// The loop as the target's baseline builds it: SSE2 on x86-64.
std::size_t pack_blocks_baseline(fast_pack& state, const std::uint8_t* text, std::size_t text_size, std::size_t at,
                                 const std::uint8_t* out_end, std::size_t& word_start)
{
    if (state.max_length != DEFAULT_MAX_LENGTH)
        return pack_blocks_in<scan_text_block, true>(state, text, text_size, at, out_end, word_start);
    return pack_blocks_in<scan_text_block, false>(state, text, text_size, at, out_end, word_start);
}

#ifdef WL_HAVE_AVX2_TARGET
// The same loop with 32-byte scans, and BMI's bit counts and shifts.
[[gnu::target("avx2,bmi,bmi2")]] std::size_t pack_blocks_avx2(fast_pack& state, const std::uint8_t* text,
                                                              std::size_t text_size, std::size_t at,
                                                              const std::uint8_t* out_end, std::size_t& word_start)
{
    if (state.max_length != DEFAULT_MAX_LENGTH)
        return pack_blocks_in<scan_text_block_avx2, true>(state, text, text_size, at, out_end, word_start);
    return pack_blocks_in<scan_text_block_avx2, false>(state, text, text_size, at, out_end, word_start);
}
#endif

std::size_t pack_blocks(fast_pack& state, const std::uint8_t* text, std::size_t text_size, std::size_t at,
                        const std::uint8_t* out_end, std::size_t& word_start)
{
#ifdef WL_HAVE_AVX2_TARGET
    if (cpu_has_avx2())
        return pack_blocks_avx2(state, text, text_size, at, out_end, word_start);
#endif
    return pack_blocks_baseline(state, text, text_size, at, out_end, word_start);
}

} // namespace

// Ends the current word of len bytes: writes its entry if it is kept, and
// returns the number of bytes written.
std::size_t packer::finish_word(std::size_t len, bool has_zero, std::uint8_t* out)
{
    ++counts_.words_read;
    if (len > max_length_) {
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
    previous_len_ = std::min(len, MAX_COUNT);
    std::memcpy(previous_, word_, previous_len_);
    return entry_len;
}

// Hands the text from at over to the block path, when no word is under way,
// and takes back the state it leaves: the word that runs on past where it
// stopped becomes the current word, as the byte path would hold it. Returns
// the bytes written.
std::size_t packer::pack_blocks_from(const std::uint8_t* text, std::size_t size, std::size_t& at, std::uint8_t* out,
                                     const std::uint8_t* out_end)
{
    fast_pack state{out, load_bytes(previous_) & low_bytes(previous_len_), previous_len_, 0, 0, max_length_};
    std::size_t word_start = 0;
    std::size_t stop = pack_blocks(state, text, size, at, out_end, word_start);
    if (stop == at)
        return 0;
    store_bytes(previous_, state.previous);
    previous_len_ = state.previous_len;
    counts_.words_read += state.words_kept + state.too_long;
    counts_.words_kept += state.words_kept;
    counts_.too_long += state.too_long;
    word_len_ = stop - word_start;
    std::memcpy(word_, text + word_start, std::min(word_len_, max_length_));
    at = stop;
    return static_cast<std::size_t>(state.out - out);
}

// The byte path: takes the run of word bytes from at, or the one byte there
// that is not a word byte, and returns the bytes written. The current word is
// worked on in locals: out may alias anything, so the compiler would
// otherwise reload it after every byte written.
std::size_t packer::pack_bytes(const std::uint8_t* text, std::size_t size, std::size_t& at, std::uint8_t* out)
{
    std::size_t word_len = word_len_;
    std::size_t written = 0;
    switch (byte_classes[text[at]]) {
    case word_byte: {
        std::size_t run_end = at + 1;
        while (run_end < size && byte_classes[text[run_end]] == word_byte)
            ++run_end;
        if (word_len < max_length_) {
            std::size_t room = max_length_ - word_len;
            std::size_t take = run_end - at < room ? run_end - at : room;
            std::memcpy(word_ + word_len, text + at, take);
        }
        word_len_ = word_len + (run_end - at);
        at = run_end;
        return 0;
    }
    case space_byte:
        if (word_len > 0) {
            written = finish_word(word_len, word_has_zero_, out);
            word_len_ = 0;
            word_has_zero_ = false;
        }
        break;
    case zero_byte:
        word_has_zero_ = true;
        word_len_ = word_len + 1;
        break;
    case end_byte:
        text_ended_ = true;
        break;
    }
    ++at;
    return written;
}

result packer::pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out)
{
    std::size_t bound = pack_bound(text.size());
    if (bound == 0)
        return {0, {errc::too_large, 0}};
    if (out.size() < bound)
        return {0, {errc::output_too_small, 0}};
    return {pack_text(text, out), {}};
}

// The packing loop, for out of at least pack_bound(text.size()) bytes.
std::size_t packer::pack_text(std::span<const std::uint8_t> text, std::span<std::uint8_t> out)
{
    std::size_t written = 0;
    std::size_t at = 0;
    // The block path stops short of the end of the text, so a byte remains
    // for the byte path after it.
    while (at < text.size() && !text_ended_) {
        if (word_len_ == 0)
            written += pack_blocks_from(text.data(), text.size(), at, out.data() + written, out.data() + out.size());
        written += pack_bytes(text.data(), text.size(), at, out.data() + written);
    }
    return written;
}

result packer::finish(std::span<std::uint8_t> out)
{
    if (out.size() < MAX_ENTRY_LEN)
        return {0, {errc::output_too_small, 0}};
    std::size_t len = word_len_;
    bool has_zero = word_has_zero_;
    word_len_ = 0;
    word_has_zero_ = false;
    return {len > 0 ? finish_word(len, has_zero, out.data()) : 0, {}};
}

result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, pack_counts* counts,
            std::size_t max_length)
{
    std::size_t bound = pack_bound(text.size());
    if (bound == 0)
        return {0, {errc::too_large, 0}};
    if (out.size() < bound)
        return {0, {errc::output_too_small, 0}};
    return pack(text, out, counts, max_length, 1);
}

result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, pack_counts* counts,
            std::size_t max_length, unsigned threads, std::size_t piece_len)
{
    std::size_t bound = pack_bound(text.size());
    if (bound == 0)
        return {0, {errc::too_large, 0}};
    if (out.size() < bound)
        return {0, {errc::output_too_small, 0}};
    packer text_packer(max_length);
    std::size_t size = text_packer.pack(text, out, threads, piece_len).size;
    size += text_packer.finish(out.subspan(size)).size;
    if (counts)
        *counts = text_packer.counts();
    return {size, {}};
}

namespace {

// Packs text into a new container of bytes of the given kind.
template <typename bytes>
bytes pack_into(std::span<const std::uint8_t> text, result* res, pack_counts* counts, std::size_t max_length)
{
    bytes out;
    result packed{0, {errc::too_large, 0}};
    if (std::size_t bound = pack_bound(text.size())) {
        out.resize(bound);
        packed = pack(text, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), counts, max_length);
        out.resize(packed.size);
    }
    if (res)
        *res = packed;
    return out;
}

} // namespace

std::string pack(std::string_view text, result* res, pack_counts* counts, std::size_t max_length)
{
    return pack_into<std::string>(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), res,
                                  counts, max_length);
}

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> text, result* res, pack_counts* counts,
                               std::size_t max_length)
{
    return pack_into<std::vector<std::uint8_t>>(text, res, counts, max_length);
}

} // namespace wl
