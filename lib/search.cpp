// SPDX-License-Identifier: MIT
// The search of a packed list in bytewise order without an index: only the
// entries near the string are read. A list in order splits at every
// whole-word entry, and the words of all the entries between two whose words
// share a beginning share it too: so an entry whose count lies within that
// beginning can be read on its own, against the beginning alone.
#include "format.h"

#include <algorithm>
#include <cstring>

namespace wl {

namespace {

// True for an entry's first byte when its word can be had from the first
// `known` bytes of the word before it: a whole word, or a count up to known.
// A zero byte (an empty entry, which is bad) counts too, so that it is read
// and refused.
bool readable_with(std::uint8_t first, std::size_t known) { return !is_count_byte(first) || first <= known; }

// The first entry that begins at or after pos: entries begin at 0 and after
// each zero byte.
std::size_t entry_at_or_after(std::span<const std::uint8_t> list, std::size_t pos)
{
    if (pos == 0)
        return 0;
    const void* zero = std::memchr(list.data() + pos - 1, 0, list.size() - (pos - 1));
    return zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - list.data()) + 1 : list.size();
}

// The first entry in [from, limit) readable with `known` bytes (from begins
// an entry), or limit where none is. A count above known is the only kind
// skipped, so that the scan goes 16 bytes at a time where it can.
std::size_t find_readable(std::span<const std::uint8_t> list, std::size_t from, std::size_t limit, std::size_t known)
{
    const std::uint8_t* bytes = list.data();
    if (from >= limit || readable_with(bytes[from], known))
        return std::min(from, limit);
    std::size_t at = from + 1;
#ifdef WL_HAVE_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowest_skipped = _mm_set1_epi8(static_cast<char>(known + 1));
    const __m128i highest_skipped = _mm_set1_epi8(static_cast<char>(MAX_COUNT));
    for (; at + 16 <= limit; at += 16) {
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at - 1));
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        __m128i begins = _mm_cmpeq_epi8(before, zero);
        __m128i clamped = _mm_min_epu8(_mm_max_epu8(here, lowest_skipped), highest_skipped);
        __m128i skipped = _mm_cmpeq_epi8(clamped, here);
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(skipped, begins)));
        if (hits != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(hits));
    }
#endif
    for (; at < limit; ++at) {
        if (bytes[at - 1] == 0 && readable_with(bytes[at], known))
            return at;
    }
    return limit;
}

// Reads the entry at `at` against `known`, the first bytes of the word
// before it; the fault, for a bad entry or one that needs more of the word
// before.
errc read_entry_at(std::span<const std::uint8_t> list, std::size_t at, std::string_view known, sorted_place& entry)
{
    std::uint8_t word[MAX_WORD_LEN];
    std::size_t word_len = 0;
    std::size_t next = at;
    errc kind = read_entry(list.data(), list.size(), next, reinterpret_cast<const std::uint8_t*>(known.data()),
                           known.size(), word, word_len);
    if (kind != errc::none)
        return kind;
    entry.entry = at;
    entry.next = next;
    entry.found = wl::word(std::string_view(reinterpret_cast<const char*>(word), word_len));
    return errc::none;
}

// How many bytes where a search ends are checked to be possible in a list at
// all: a file of another kind (a binary one, whose first bytes may well read
// as a word) is told from a list there, without reading it all.
constexpr std::size_t checked_window = 4096;

// The first byte in [from, to) that no list holds there: one that no word
// holds, or one that makes a run without a terminator longer than any
// entry; to where there is none.
std::size_t first_impossible(std::span<const std::uint8_t> list, std::size_t from, std::size_t to)
{
    std::size_t run = 0;
    for (std::size_t at = from; at < to; ++at) {
        run = list[at] == 0 ? 0 : run + 1;
        if (is_never_in_word(list[at]) || run >= MAX_ENTRY_LEN)
            return at;
    }
    return to;
}

// Where the entry that holds the byte at `at` begins, entries being read
// from `from` on.
std::size_t entry_holding(std::span<const std::uint8_t> list, std::size_t from, std::size_t at)
{
    while (at > from && list[at - 1] != 0)
        --at;
    return at;
}

sorted_place fault_at(errc kind, std::size_t at)
{
    sorted_place place;
    place.err = {kind, at};
    return place;
}

// The search itself, over whole entries only: it starts with the whole
// words, then narrows the range between the entry below the string and the
// first readable one not below it, a byte of beginning at a time.
sorted_place search(std::span<const std::uint8_t> list, std::string_view string)
{
    sorted_place below;
    if (errc kind = read_entry_at(list, 0, {}, below); kind != errc::none)
        return fault_at(kind, 0);
    if (below.found >= string)
        return below;
    sorted_place above; // the first readable entry not below string, when above_known
    bool above_known = false;
    std::size_t range_end = list.size(); // the first readable entry after below, or the end
    // The beginning that every word between below and range_end shares.
    std::size_t known = 0;
    for (;;) {
        // No readable entry lies in [limit, range_end).
        std::size_t limit = range_end;
        while (below.next < limit) {
            std::size_t probe = entry_at_or_after(list, below.next + (limit - below.next) / 2);
            if (probe >= limit)
                probe = below.next;
            std::size_t at = find_readable(list, probe, limit, known);
            if (at == limit) {
                limit = probe;
                continue;
            }
            sorted_place entry;
            if (errc kind = read_entry_at(list, at, string.substr(0, known), entry); kind != errc::none)
                return fault_at(kind, at);
            if (entry.found < below.found || (above_known && entry.found > above.found))
                return fault_at(errc::out_of_order, at);
            if (entry.found < string) {
                below = entry;
            } else {
                above = entry;
                above_known = true;
                range_end = at;
                limit = probe;
            }
        }
        // Every entry between below and range_end counts more than known
        // bytes: their words share one byte more with below's.
        bool shares_more =
            below.found.size() > known && string.size() > known && below.found.view()[known] == string[known];
        if (below.next == range_end || !shares_more || range_end - below.next <= 256) {
            if (below.next == range_end || shares_more)
                return below;
            if (above_known)
                return above;
            sorted_place none;
            none.past_end = true;
            return none;
        }
        ++known;
    }
}

} // namespace

namespace {

// The last entry in [from, limit) readable with `known` bytes (as
// find_readable, from the other end; from begins an entry), or limit where
// none is.
std::size_t find_readable_before(std::span<const std::uint8_t> list, std::size_t from, std::size_t limit,
                                 std::size_t known)
{
    const std::uint8_t* bytes = list.data();
    std::size_t at = limit;
#ifdef WL_HAVE_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowest_skipped = _mm_set1_epi8(static_cast<char>(known + 1));
    const __m128i highest_skipped = _mm_set1_epi8(static_cast<char>(MAX_COUNT));
    for (; at >= from + 17; at -= 16) {
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at - 17));
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at - 16));
        __m128i begins = _mm_cmpeq_epi8(before, zero);
        __m128i clamped = _mm_min_epu8(_mm_max_epu8(here, lowest_skipped), highest_skipped);
        __m128i skipped = _mm_cmpeq_epi8(clamped, here);
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(skipped, begins)));
        if (hits != 0)
            return at - 16 + static_cast<std::size_t>(31 - __builtin_clz(hits));
    }
#endif
    for (; at > from + 1; --at) {
        if (bytes[at - 2] == 0 && readable_with(bytes[at - 1], known))
            return at - 1;
    }
    return from < limit && readable_with(bytes[from], known) ? from : limit;
}

} // namespace

sorted_split split_sorted(std::span<const std::uint8_t> packed, std::uint8_t first, std::size_t near)
{
    std::size_t whole = packed.size();
    while (whole > 0 && packed[whole - 1] != 0)
        --whole;
    std::span<const std::uint8_t> list = packed.first(whole);
    // On from near to a whole entry at or above first, or the end; then
    // back over those before it, to one below first. The entries between
    // count on the first byte of the whole one before them.
    std::size_t split = entry_at_or_after(list, std::min(near, whole));
    for (;;) {
        split = find_readable(list, split, whole, 0);
        if (split == whole || list[split] == 0 || list[split] >= first)
            break;
        split = entry_at_or_after(list, split + 1);
    }
    for (;;) {
        if (split < whole && list[split] == 0)
            return {};
        std::size_t before = find_readable_before(list, 0, split, 0);
        if (before == split)
            return split == 0 ? sorted_split{true, 0} : sorted_split{};
        if (list[before] != 0 && list[before] < first)
            return {true, split};
        split = before;
    }
}

std::uint8_t first_byte_after(std::span<const std::uint8_t> packed, std::size_t near)
{
    std::size_t whole = packed.size();
    while (whole > 0 && packed[whole - 1] != 0)
        --whole;
    std::span<const std::uint8_t> list = packed.first(whole);
    std::size_t at = find_readable(list, entry_at_or_after(list, std::min(near, whole)), whole, 0);
    return at < whole ? list[at] : 0;
}

sorted_place find_in_sorted(std::span<const std::uint8_t> packed, std::string_view string)
{
    // Whole entries only: a cut-off last entry is left to the reader, which
    // drops it.
    std::size_t whole = packed.size();
    while (whole > 0 && packed[whole - 1] != 0)
        --whole;
    if (whole == 0)
        return fault_at(errc::empty_entry, 0);
    sorted_place place = search(packed.first(whole), string);
    if (place.err)
        return place;
    // The bytes where the search ends, and where the reading goes on.
    std::size_t from = place.past_end ? whole - std::min(whole, checked_window) : place.entry;
    std::size_t to = std::min(whole, from + checked_window);
    if (std::size_t bad = first_impossible(packed, from, to); bad < to)
        return fault_at(errc::not_a_word_byte, entry_holding(packed, from, bad));
    return place;
}

} // namespace wl
