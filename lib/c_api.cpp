// SPDX-License-Identifier: MIT
// The C interface over the packer, the unpacker and the word reader. Each
// C struct holds its C++ state in its reserved block, created there by the
// init call; the fields that callers read are copied out after every call.
#include "wlpack/wlpack_c.h"

#include "format.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <type_traits>

namespace {

// These checks keep every static_cast between an errc and a C int below meaningful. A kind
// renumbered on either side stops the build instead of handing C callers the wrong code.
static_assert(WLPACK_MAX_WORD_LEN == wl::MAX_WORD_LEN);
static_assert(WLPACK_MAX_COUNT == wl::MAX_COUNT);
static_assert(WLPACK_DEFAULT_MAX_LENGTH == wl::DEFAULT_MAX_LENGTH);
static_assert(WLPACK_EMPTY_ENTRY == static_cast<int>(wl::errc::empty_entry));
static_assert(WLPACK_COUNT_BEYOND_PREVIOUS == static_cast<int>(wl::errc::count_beyond_previous));
static_assert(WLPACK_ENTRY_TOO_LONG == static_cast<int>(wl::errc::entry_too_long));
static_assert(WLPACK_WORD_TOO_LONG == static_cast<int>(wl::errc::word_too_long));
static_assert(WLPACK_OUTPUT_TOO_SMALL == static_cast<int>(wl::errc::output_too_small));
static_assert(WLPACK_NOT_A_WORD_BYTE == static_cast<int>(wl::errc::not_a_word_byte));
static_assert(WLPACK_TOO_LARGE == static_cast<int>(wl::errc::too_large));
static_assert(WLPACK_OUT_OF_ORDER == static_cast<int>(wl::errc::out_of_order));
static_assert(WLPACK_OUT_OF_MEMORY == static_cast<int>(wl::errc::out_of_memory));

// The word reader's state: the reader, and the word it gave last, which the
// caller's pointer points into.
struct words_state {
    wl::words reader;
    // Each successful next overwrites this word. A word handed to the caller therefore stays valid
    // only until the next wlpack_words_next on the same list, or until a new start_reading over
    // it.
    wl::word current;
};

// The state of type T in a reserved block; it is never destroyed, so it must
// need no destructor.
template <typename T>
T* state_in(wlpack_reserved& reserved)
{
    // The block must be large enough for T and aligned for it, because T is built in place there
    // by placement new.
    static_assert(sizeof(T) <= sizeof reserved.bytes);
    static_assert(alignof(T) <= alignof(wlpack_reserved));
    // Re-initialising builds a new T over the old one without destroying it. That is only sound
    // for trivially destructible types.
    static_assert(std::is_trivially_destructible_v<T>);
    // std::launder is needed because the T was made by placement new inside the byte array, and a
    // plain reinterpret_cast of the array would not reach that object.
    return std::launder(reinterpret_cast<T*>(reserved.bytes));
}

std::span<const std::uint8_t> in_bytes(const void* data, std::size_t size)
{
    return {static_cast<const std::uint8_t*>(data), size};
}

std::span<std::uint8_t> out_bytes(void* data, std::size_t size) { return {static_cast<std::uint8_t*>(data), size}; }

std::string_view text_of(const void* data, std::size_t size)
{
    // Size 0 yields an empty view without touching data, so a null pointer with zero length is
    // accepted.
    return size == 0 ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
}

void start_reading(wlpack_words* list, const wl::words& reader)
{
    // Builds the state over whatever the block held before, with an empty current word. It resets
    // error and truncated so that a reused struct starts clean, and offset starts where the reader
    // starts.
    new (list->reserved.bytes) words_state{reader, {}};
    list->offset = reader.offset();
    list->error = WLPACK_OK;
    list->truncated = 0;
}

// Called after each packer call so that the caller-visible fields mirror the C++ packer. ended
// becomes 0 or 1.
void copy_counts(wlpack_packer* packer, const wl::packer& state)
{
    const wl::pack_counts& counts = state.counts();
    packer->words_read = counts.words_read;
    packer->words_kept = counts.words_kept;
    packer->too_long = counts.too_long;
    packer->with_zero_byte = counts.with_zero_byte;
    packer->with_count_byte = counts.with_count_byte;
    packer->ended = state.ended() ? 1 : 0;
}

} // namespace

// The C handle holds the C++ index.
struct wlpack_index {
    // Allocated by wlpack_index_new and released by wlpack_index_free. The other index calls take
    // it as given and never check it for null.
    wl::word_index index;
};

struct wlpack_merger {
    wl::merger merge;
};

// These let the caller's int how, and the merge state returned, be cast directly between the C and
// C++ enumerations.
static_assert(WLPACK_MERGE_UNION == static_cast<int>(wl::merge_how::union_of));
static_assert(WLPACK_MERGE_INTERSECTION == static_cast<int>(wl::merge_how::intersection));
static_assert(WLPACK_MERGE_DIFFERENCE == static_cast<int>(wl::merge_how::difference));
static_assert(WLPACK_MERGE_EVERY_COPY == static_cast<int>(wl::merge_how::every_copy));
static_assert(WLPACK_MERGE_NEEDS_INPUT == static_cast<int>(wl::merge_state::needs_input));
static_assert(WLPACK_MERGE_OUT_FULL == static_cast<int>(wl::merge_state::out_full));
static_assert(WLPACK_MERGE_DONE == static_cast<int>(wl::merge_state::done));
static_assert(WLPACK_MERGE_FAILED == static_cast<int>(wl::merge_state::failed));

extern "C" {

// An int outside the error kinds falls through error_text's switch and gets "unknown error".
const char* wlpack_error_text(int error) { return wl::error_text(static_cast<wl::errc>(error)); }

size_t wlpack_pack_bound(size_t text_size) { return wl::pack_bound(text_size); }

size_t wlpack_unpack_bound(size_t packed_size) { return wl::unpack_bound(packed_size); }

// out_size is written on every call, error or not, so it must not be null. The return value is the
// errc, which the asserts above tie to the C codes.
int wlpack_pack(const void* text, size_t text_size, void* out, size_t out_capacity, size_t* out_size)
{
    wl::result result = wl::pack(in_bytes(text, text_size), out_bytes(out, out_capacity));
    *out_size = result.size;
    return static_cast<int>(result.err.kind);
}

int wlpack_pack_max_length(const void* text, size_t text_size, void* out, size_t out_capacity, size_t* out_size,
                           size_t max_length)
{
    wl::result result = wl::pack(in_bytes(text, text_size), out_bytes(out, out_capacity), nullptr, max_length);
    *out_size = result.size;
    return static_cast<int>(result.err.kind);
}

int wlpack_unpack(const void* packed, size_t packed_size, void* out, size_t out_capacity, size_t* out_size,
                  uint64_t* bad_offset)
{
    wl::result result = wl::unpack(in_bytes(packed, packed_size), out_bytes(out, out_capacity));
    *out_size = result.size;
    // bad_offset is optional, and a null pointer skips it.
    if (bad_offset)
        *bad_offset = result.err.offset;
    return static_cast<int>(result.err.kind);
}

void wlpack_packer_init(struct wlpack_packer* packer)
{
    // The packer is built in the reserved block and its counts are copied at once, so the fields
    // read as a fresh packer's before any pack call.
    copy_counts(packer, *new (packer->reserved.bytes) wl::packer());
}

void wlpack_packer_init_max_length(struct wlpack_packer* packer, size_t max_length)
{
    copy_counts(packer, *new (packer->reserved.bytes) wl::packer(max_length));
}

int wlpack_packer_pack(struct wlpack_packer* packer, const void* text, size_t text_size, void* out, size_t out_capacity,
                       size_t* out_size)
{
    // Assumes one of the packer init calls ran on this struct; otherwise the block is raw bytes.
    wl::packer& state = *state_in<wl::packer>(packer->reserved);
    wl::result result = state.pack(in_bytes(text, text_size), out_bytes(out, out_capacity));
    copy_counts(packer, state);
    *out_size = result.size;
    return static_cast<int>(result.err.kind);
}

int wlpack_packer_finish(struct wlpack_packer* packer, void* out, size_t out_capacity, size_t* out_size)
{
    wl::packer& state = *state_in<wl::packer>(packer->reserved);
    wl::result result = state.finish(out_bytes(out, out_capacity));
    copy_counts(packer, state);
    *out_size = result.size;
    return static_cast<int>(result.err.kind);
}

void wlpack_unpacker_init(struct wlpack_unpacker* unpacker)
{
    new (unpacker->reserved.bytes) wl::unpacker();
    unpacker->words = 0;
    unpacker->truncated = 0;
    unpacker->error = WLPACK_OK;
    unpacker->bad_offset = 0;
}

int wlpack_unpacker_unpack(struct wlpack_unpacker* unpacker, const void* packed, size_t packed_size, void* out,
                           size_t out_capacity, size_t* out_size)
{
    wl::unpacker& state = *state_in<wl::unpacker>(unpacker->reserved);
    wl::result result = state.unpack(in_bytes(packed, packed_size), out_bytes(out, out_capacity));
    *out_size = result.size;
    unpacker->words = state.words();
    unpacker->truncated = state.pending();
    // output_too_small and too_large concern the caller's buffer, not the list, so they are
    // returned but not recorded. Any other fault is stored, and since a success never clears error
    // and bad_offset, they keep the last list fault.
    bool list_fault =
        result.err && result.err.kind != wl::errc::output_too_small && result.err.kind != wl::errc::too_large;
    if (list_fault) {
        unpacker->error = static_cast<int>(result.err.kind);
        unpacker->bad_offset = result.err.offset;
    }
    return static_cast<int>(result.err.kind);
}

void wlpack_words_init(struct wlpack_words* list, const void* packed, size_t packed_size)
{
    start_reading(list, wl::words(in_bytes(packed, packed_size)));
}

int wlpack_words_next(struct wlpack_words* list, const char** word, size_t* len)
{
    // Once a fault is recorded, every later call returns -1 at once, and error and offset stay as
    // they were.
    if (list->error != WLPACK_OK)
        return -1;
    words_state& state = *state_in<words_state>(list->reserved);
    if (state.reader.next(state.current)) {
        // On a word, offset moves past its entry and the returned pointer points into
        // state.current.
        list->offset = state.reader.offset();
        *word = state.current.data();
        *len = state.current.size();
        return 1;
    }
    // next gave no word. A reader error turns that into -1 with the fault's offset; otherwise the
    // list ended cleanly, and 0 is returned with truncated taken from the reader.
    if (wl::error err = state.reader.err()) {
        list->error = static_cast<int>(err.kind);
        list->offset = err.offset;
        return -1;
    }
    list->offset = state.reader.offset();
    list->truncated = state.reader.truncated();
    return 0;
}

int wlpack_find_in_sorted(const void* packed, size_t packed_size, const void* string, size_t len,
                          struct wlpack_words* list, uint64_t* bad_offset)
{
    std::span<const std::uint8_t> bytes = in_bytes(packed, packed_size);
    wl::sorted_place place = wl::find_in_sorted(bytes, text_of(string, len));
    // On a fault, or on a place past the end, the list still gets a reader starting at packed_size
    // with no previous word, so the block always holds a state. Otherwise reading starts at
    // place.next with place.found as the word before.
    bool nothing_to_read = place.err || place.past_end;
    start_reading(list, nothing_to_read ? wl::words(bytes, packed_size, {}, 0)
                                        : wl::words(bytes, place.next, place.found, UINT64_MAX));
    // bad_offset receives place.err's offset even when place.err reports no fault.
    if (bad_offset)
        *bad_offset = place.err.offset;
    return static_cast<int>(place.err.kind);
}

struct wlpack_index* wlpack_index_new(const void* packed, size_t packed_size, int* error, uint64_t* bad_offset)
{
    wl::error err;
    wlpack_index* index = nullptr;
    // Only bad_alloc is caught, and it becomes out_of_memory. index is still null then, so the
    // delete below does nothing.
    try {
        index = new wlpack_index{wl::word_index(in_bytes(packed, packed_size))};
        err = index->index.err();
    } catch (const std::bad_alloc&) {
        index = nullptr;
        err.kind = wl::errc::out_of_memory;
    }
    if (error)
        *error = static_cast<int>(err.kind);
    if (bad_offset)
        *bad_offset = err.offset;
    // An index that was built but reports a fault is freed. The caller gets either a usable handle
    // or null, with error set when error is given.
    if (err) {
        delete index;
        return nullptr;
    }
    return index;
}

void wlpack_index_free(struct wlpack_index* index) { delete index; }

// Index queries take the handle as given: it must come from a successful wlpack_index_new.
uint64_t wlpack_index_size(const struct wlpack_index* index) { return index->index.size(); }

int wlpack_index_contains(const struct wlpack_index* index, const void* word, size_t len)
{
    return index->index.contains(text_of(word, len)) ? 1 : 0;
}

size_t wlpack_index_contains_many(const struct wlpack_index* index, const char* const* words, const size_t* lens,
                                  size_t count, unsigned char* found)
{
    // In slices, so that the questions need no room but the stack's.
    constexpr std::size_t slice = 256;
    std::string_view questions[slice];
    bool answers[slice];
    std::size_t hits = 0;
    // For example, count 600 runs as slices of 256, 256 and 88. found gets 1 or 0 for each word in
    // input order.
    for (std::size_t done = 0; done < count; done += slice) {
        std::size_t n = std::min(slice, count - done);
        for (std::size_t i = 0; i < n; ++i)
            questions[i] = text_of(words[done + i], lens[done + i]);
        // contains answers the whole slice in one call, and its returned count of words found is
        // added to hits.
        hits += index->index.contains(std::span<const std::string_view>(questions, n), std::span<bool>(answers, n));
        for (std::size_t i = 0; i < n; ++i)
            found[done + i] = answers[i] ? 1 : 0;
    }
    return hits;
}

uint64_t wlpack_index_lower_bound(const struct wlpack_index* index, const void* word, size_t len)
{
    return index->index.lower_bound(text_of(word, len));
}

uint64_t wlpack_index_count_prefix(const struct wlpack_index* index, const void* prefix, size_t len)
{
    return index->index.count_prefix(text_of(prefix, len));
}

void wlpack_index_words_from(const struct wlpack_index* index, uint64_t first, struct wlpack_words* list)
{
    start_reading(list, index->index.words_from(first));
}

void wlpack_index_prefix(const struct wlpack_index* index, const void* prefix, size_t len, struct wlpack_words* list)
{
    start_reading(list, index->index.prefix(text_of(prefix, len)));
}

struct wlpack_merger* wlpack_merger_new(size_t lists, int how)
{
    try {
        // Only bad_alloc is caught, giving null. how is cast straight to merge_how, whose values
        // the asserts above tie to the WLPACK_MERGE_ constants.
        return new wlpack_merger{wl::merger(lists, static_cast<wl::merge_how>(how))};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void wlpack_merger_free(struct wlpack_merger* merger) { delete merger; }

void wlpack_merger_give(struct wlpack_merger* merger, size_t list, const void* piece, size_t size)
{
    // An empty piece is passed with a null pointer, so its address is never used.
    merger->merge.give(list, in_bytes(size == 0 ? nullptr : piece, size));
}

int wlpack_merger_merge(struct wlpack_merger* merger, void* out, size_t out_capacity, size_t* out_size)
{
    // out_size is written on every call. The return is the merge_state, which matches
    // WLPACK_MERGE_NEEDS_INPUT and the rest by the asserts above.
    wl::merge_result result = merger->merge.merge(out_bytes(out, out_capacity));
    *out_size = result.size;
    return static_cast<int>(result.state);
}

size_t wlpack_merger_wanted(const struct wlpack_merger* merger) { return merger->merge.wanted(); }

int wlpack_merger_error(const struct wlpack_merger* merger, size_t* list, uint64_t* bad_offset)
{
    // list and bad_offset are optional outputs. The return is the fault's kind, in the same code
    // space as the other calls.
    wl::error err = merger->merge.err();
    if (list)
        *list = merger->merge.err_list();
    if (bad_offset)
        *bad_offset = err.offset;
    return static_cast<int>(err.kind);
}

uint64_t wlpack_merger_words_read(const struct wlpack_merger* merger, size_t list)
{
    return merger->merge.words_read(list);
}

size_t wlpack_merger_truncated(const struct wlpack_merger* merger, size_t list)
{
    return merger->merge.truncated(list);
}

uint64_t wlpack_merger_words_written(const struct wlpack_merger* merger) { return merger->merge.words_written(); }

} // extern "C"
