/* wlpack: the C interface. Packs word lists into the front-coded packed
 * word-list format, unpacks them, and reads their words in memory; see
 * docs/format.md for the format. No I/O, no global state: every call works
 * on the caller's buffers. */
#ifndef WLPACK_C_H
#define WLPACK_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest word that the format carries. */
#define WLPACK_MAX_WORD_LEN 8

/* Results of the calls below; the same values as wl::errc in wlpack.h. */
enum wlpack_error {
    WLPACK_OK = 0,
    WLPACK_EMPTY_ENTRY = 1,
    WLPACK_COUNT_BEYOND_PREVIOUS = 2,
    WLPACK_ENTRY_TOO_LONG = 3,
    WLPACK_WORD_TOO_LONG = 4,
    WLPACK_OUTPUT_TOO_SMALL = 5,
    WLPACK_NOT_A_WORD_BYTE = 6
};

/* A short description of an error, such as "empty entry". */
const char* wlpack_error_text(int error);

/* The output room that packing text_size bytes of text, or unpacking
 * packed_size bytes, needs. */
size_t wlpack_pack_bound(size_t text_size);
size_t wlpack_unpack_bound(size_t packed_size);

/* Packs a whole word list (whitespace-separated words) into out, which holds
 * out_capacity bytes, and sets *out_size. Returns WLPACK_OK, or
 * WLPACK_OUTPUT_TOO_SMALL when out_capacity < wlpack_pack_bound(text_size). */
int wlpack_pack(const void* text, size_t text_size, void* out, size_t out_capacity, size_t* out_size);

/* Unpacks a whole packed list into out, one word and a line feed per entry,
 * and sets *out_size. Returns WLPACK_OK or the first fault; for a bad entry
 * *bad_offset (when not NULL) is where it begins and out holds the lines
 * before it. */
int wlpack_unpack(const void* packed, size_t packed_size, void* out, size_t out_capacity, size_t* out_size,
                  uint64_t* bad_offset);

/* Reads the words of a packed list in place:
 *
 *     struct wlpack_words list;
 *     const char* word;
 *     size_t len;
 *     wlpack_words_init(&list, packed, packed_size);
 *     while (wlpack_words_next(&list, &word, &len) > 0) { ... }
 *     if (list.error != WLPACK_OK) { ... list.offset is the bad entry ... }
 *
 * A word is not zero-terminated and stays valid until the next call. */
struct wlpack_words {
    const unsigned char* packed;
    size_t size;
    size_t offset; /* the next entry to read, or the bad entry */
    unsigned char word[WLPACK_MAX_WORD_LEN];
    size_t word_len;
    int error;
};

void wlpack_words_init(struct wlpack_words* list, const void* packed, size_t packed_size);

/* 1 with the next word in *word and *len; 0 at the end of the list (a cut-off
 * last entry is dropped); -1 at a bad entry, with list->error set. */
int wlpack_words_next(struct wlpack_words* list, const char** word, size_t* len);

#ifdef __cplusplus
}
#endif

#endif
