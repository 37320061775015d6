// The C interface over the packer, the unpacker and the word reader.
#include "wlpack/wlpack_c.h"

#include "format.h"

namespace {

static_assert(WLPACK_MAX_WORD_LEN == wl::MAX_WORD_LEN);
static_assert(WLPACK_EMPTY_ENTRY == static_cast<int>(wl::errc::empty_entry));
static_assert(WLPACK_COUNT_BEYOND_PREVIOUS == static_cast<int>(wl::errc::count_beyond_previous));
static_assert(WLPACK_ENTRY_TOO_LONG == static_cast<int>(wl::errc::entry_too_long));
static_assert(WLPACK_WORD_TOO_LONG == static_cast<int>(wl::errc::word_too_long));
static_assert(WLPACK_OUTPUT_TOO_SMALL == static_cast<int>(wl::errc::output_too_small));
static_assert(WLPACK_NOT_A_WORD_BYTE == static_cast<int>(wl::errc::not_a_word_byte));

std::span<const std::uint8_t> in_bytes(const void* data, std::size_t size)
{
    return {static_cast<const std::uint8_t*>(data), size};
}

std::span<std::uint8_t> out_bytes(void* data, std::size_t size) { return {static_cast<std::uint8_t*>(data), size}; }

} // namespace

extern "C" {

const char* wlpack_error_text(int error) { return wl::error_text(static_cast<wl::errc>(error)); }

size_t wlpack_pack_bound(size_t text_size) { return wl::pack_bound(text_size); }

size_t wlpack_unpack_bound(size_t packed_size) { return wl::unpack_bound(packed_size); }

int wlpack_pack(const void* text, size_t text_size, void* out, size_t out_capacity, size_t* out_size)
{
    wl::pack_result result = wl::pack(in_bytes(text, text_size), out_bytes(out, out_capacity));
    *out_size = result.size;
    return static_cast<int>(result.kind);
}

int wlpack_unpack(const void* packed, size_t packed_size, void* out, size_t out_capacity, size_t* out_size,
                  uint64_t* bad_offset)
{
    wl::unpack_result result = wl::unpack(in_bytes(packed, packed_size), out_bytes(out, out_capacity));
    *out_size = result.size;
    if (bad_offset)
        *bad_offset = result.err.offset;
    return static_cast<int>(result.err.kind);
}

void wlpack_words_init(struct wlpack_words* list, const void* packed, size_t packed_size)
{
    list->packed = static_cast<const unsigned char*>(packed);
    list->size = packed_size;
    list->offset = 0;
    list->word_len = 0;
    list->error = WLPACK_OK;
}

int wlpack_words_next(struct wlpack_words* list, const char** word, size_t* len)
{
    if (list->error != WLPACK_OK)
        return -1;
    wl::errc kind = wl::errc::none;
    int read = wl::next_word(list->packed, list->size, list->offset, list->word, list->word_len, kind);
    list->error = static_cast<int>(kind);
    if (read > 0) {
        *word = reinterpret_cast<const char*>(list->word);
        *len = list->word_len;
    }
    return read;
}

} // extern "C"
