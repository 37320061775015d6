/* SPDX-License-Identifier: MIT */
/** \file
 * The C interface of wlpack: packs word lists into the front-coded packed
 * word-list format, unpacks them, and reads their words in memory; the
 * format is described in format.md, installed with the headers' package
 * (share/doc). No I/O, no global state: every call works on the caller's
 * buffers, and a size of 0 may come with a null pointer.
 *
 * The structs below show only the fields that callers may read; the rest
 * of their state lies in the block named reserved, which callers neither
 * read nor write. */
#ifndef WLPACK_C_H
#define WLPACK_C_H

#include <stddef.h>
#include <stdint.h>

#include "wlpack_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The longest word that the format carries, and that every reader reads. */
#define WLPACK_MAX_WORD_LEN 255
/** The largest count: an entry shares at most this many bytes with the word
 * before it. */
#define WLPACK_MAX_COUNT 8
/** The longest word that the packer keeps unless told otherwise. */
#define WLPACK_DEFAULT_MAX_LENGTH 8

/** Results of the calls below; the same values as wl::errc in wlpack.h. */
enum wlpack_error {
    WLPACK_OK = 0,                    /**< no fault */
    WLPACK_EMPTY_ENTRY = 1,           /**< a zero byte where an entry should begin */
    WLPACK_COUNT_BEYOND_PREVIOUS = 2, /**< a count longer than the word before */
    WLPACK_ENTRY_TOO_LONG = 3,        /**< more than 255 bytes before the terminator, or none */
    WLPACK_WORD_TOO_LONG = 4,         /**< the count and the tail make more than 255 bytes */
    WLPACK_OUTPUT_TOO_SMALL = 5,      /**< the output buffer is smaller than the bound */
    WLPACK_NOT_A_WORD_BYTE = 6,       /**< a whitespace byte or a byte 26 in an entry */
    WLPACK_TOO_LARGE = 7,             /**< an input whose bound does not fit in a size_t */
    WLPACK_OUT_OF_ORDER = 8,          /**< a word before the word it follows, in bytewise order (index) */
    WLPACK_OUT_OF_MEMORY = 9          /**< the memory for an index could not be had */
};

/** A short description of an error, such as "empty entry". */
WLPACK_API const char* wlpack_error_text(int error);

/** The output room that packing text_size bytes of text needs, or 0 when it
 * does not fit in a size_t (the calls refuse such input with
 * WLPACK_TOO_LARGE). */
WLPACK_API size_t wlpack_pack_bound(size_t text_size);
/** The output room that unpacking packed_size bytes needs, or 0 when it does
 * not fit in a size_t. */
WLPACK_API size_t wlpack_unpack_bound(size_t packed_size);

/** Packs a whole word list (whitespace-separated words) into out, which holds
 * out_capacity bytes, and sets *out_size. Returns WLPACK_OK,
 * WLPACK_OUTPUT_TOO_SMALL when out_capacity < wlpack_pack_bound(text_size),
 * or WLPACK_TOO_LARGE. */
WLPACK_API int wlpack_pack(const void* text, size_t text_size, void* out, size_t out_capacity, size_t* out_size);
/** As wlpack_pack, keeping the words of 1 to max_length bytes (taken as 1 to
 * WLPACK_MAX_WORD_LEN) rather than WLPACK_DEFAULT_MAX_LENGTH. A list packed
 * with a max_length above 8 may hold entries longer than 9 bytes, which a
 * reader held to 8-byte words can't take. */
WLPACK_API int wlpack_pack_max_length(const void* text, size_t text_size, void* out, size_t out_capacity,
                                      size_t* out_size, size_t max_length);

/** Unpacks a whole packed list into out, one word and a line feed per entry,
 * and sets *out_size. Returns WLPACK_OK or the first fault; for a bad entry
 * *bad_offset (when not NULL) is where it begins and out holds the lines
 * before it. */
WLPACK_API int wlpack_unpack(const void* packed, size_t packed_size, void* out, size_t out_capacity, size_t* out_size,
                             uint64_t* bad_offset);

/** The internal state of the structs below, aligned for any of its fields. */
union wlpack_reserved {
    unsigned char bytes[1024]; /**< the state itself */
    uint64_t align_u64;        /**< aligns it for 64-bit fields */
    void* align_pointer;       /**< and for pointers */
};

/** Packs text handed over in pieces of any size, cut anywhere:
 *
 *     struct wlpack_packer packer;
 *     wlpack_packer_init(&packer);
 *     while (there is text)
 *         wlpack_packer_pack(&packer, text, n, out, wlpack_pack_bound(n), &out_size);
 *     wlpack_packer_finish(&packer, out, WLPACK_MAX_WORD_LEN + 1, &out_size);
 */
struct wlpack_packer {
    uint64_t words_read;            /**< every word so far */
    uint64_t words_kept;            /**< the words packed */
    uint64_t too_long;              /**< left out: longer than the max_length asked for */
    uint64_t with_zero_byte;        /**< left out: holding a zero byte */
    uint64_t with_count_byte;       /**< left out: beginning with a byte 1 to 8 */
    int ended;                      /**< 1 once a byte 26 has ended the text */
    union wlpack_reserved reserved; /**< internal */
};

/** Starts a packer at the beginning of a text, keeping the words of up to
 * WLPACK_DEFAULT_MAX_LENGTH bytes. */
WLPACK_API void wlpack_packer_init(struct wlpack_packer* packer);
/** Starts a packer that keeps the words of 1 to max_length bytes (taken as 1
 * to WLPACK_MAX_WORD_LEN). */
WLPACK_API void wlpack_packer_init_max_length(struct wlpack_packer* packer, size_t max_length);
/** Packs the next piece into out, which must hold wlpack_pack_bound(text_size)
 * bytes, and sets *out_size; a word cut at the end of the piece is finished
 * by a later call. Returns WLPACK_OK, WLPACK_OUTPUT_TOO_SMALL or
 * WLPACK_TOO_LARGE (nothing read or written). */
WLPACK_API int wlpack_packer_pack(struct wlpack_packer* packer, const void* text, size_t text_size, void* out,
                                  size_t out_capacity, size_t* out_size);
/** Finishes the last word into out, which must hold WLPACK_MAX_WORD_LEN + 1
 * bytes, and sets *out_size. */
WLPACK_API int wlpack_packer_finish(struct wlpack_packer* packer, void* out, size_t out_capacity, size_t* out_size);

/** Unpacks a packed list handed over in pieces of any size, cut anywhere. */
struct wlpack_unpacker {
    uint64_t words;      /**< the words unpacked so far */
    size_t truncated;    /**< bytes of an entry not yet ended: at the end of the list, a cut-off entry, dropped */
    int error;           /**< WLPACK_OK, or the fault that stopped the list */
    uint64_t bad_offset; /**< where the bad entry begins, for a fault in the list */
    union wlpack_reserved reserved; /**< internal */
};

/** Starts an unpacker at the beginning of a list. */
WLPACK_API void wlpack_unpacker_init(struct wlpack_unpacker* unpacker);
/** Unpacks the entries that the next piece completes into out, which must
 * hold wlpack_unpack_bound(packed_size) bytes, and sets *out_size. Returns
 * WLPACK_OK or the fault; after a fault in the list every call returns it
 * and writes nothing. */
WLPACK_API int wlpack_unpacker_unpack(struct wlpack_unpacker* unpacker, const void* packed, size_t packed_size,
                                      void* out, size_t out_capacity, size_t* out_size);

/** Reads the words of a packed list in place:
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
    size_t offset;                  /**< the next entry to read, or the bad entry */
    int error;                      /**< WLPACK_OK, or the fault at offset */
    size_t truncated;               /**< at the end: bytes of a cut-off last entry, dropped */
    union wlpack_reserved reserved; /**< internal */
};

/** Starts reading the packed_size bytes at packed, which must outlive the
 * reader. */
WLPACK_API void wlpack_words_init(struct wlpack_words* list, const void* packed, size_t packed_size);

/** 1 with the next word in *word and *len; 0 at the end of the list (a
 * cut-off last entry is dropped, and list->truncated gives its bytes); -1 at
 * a bad entry, with list->error set. */
WLPACK_API int wlpack_words_next(struct wlpack_words* list, const char** word, size_t* len);

/** Searches a packed list in bytewise order (as LC_ALL=C sort puts it)
 * without an index, reading only the entries near the len bytes at string,
 * and starts list at a word near them that is below them, or the first not
 * below them,
 * to read on with wlpack_words_next: in a list in order, the words not below
 * the string follow, in order, each entry checked as it is read; list is at
 * the end when every word is below the string. Returns WLPACK_OK, or
 * WLPACK_OUT_OF_ORDER or the fault of a bad entry found by the search, with
 * *bad_offset (when not NULL) where the entry begins: such a list is to be
 * read through from its start instead, and list is at the end. */
WLPACK_API int wlpack_find_in_sorted(const void* packed, size_t packed_size, const void* string, size_t len,
                                     struct wlpack_words* list, uint64_t* bad_offset);

/** An index over a packed list in bytewise order (as LC_ALL=C sort puts it;
 * a word may repeat), answering questions without unpacking the list:
 *
 *     int error;
 *     uint64_t bad_offset;
 *     struct wlpack_index* index = wlpack_index_new(packed, packed_size, &error, &bad_offset);
 *     if (!index) { ... error (WLPACK_OUT_OF_MEMORY when memory ran out), bad_offset ... }
 *     if (wlpack_index_contains(index, "word", 4)) { ... }
 *     wlpack_index_free(index);
 *
 * Words are numbered by their place in the list, from 0. The list is not
 * copied and must outlive the index. A question may hold any bytes. */
struct wlpack_index;

/** Reads the packed_size bytes at packed through once and indexes them.
 * NULL when the list is out of order or holds a bad entry (*error is
 * WLPACK_OUT_OF_ORDER or the fault, *bad_offset where the entry begins) or
 * when memory ran out (*error is WLPACK_OUT_OF_MEMORY); error and bad_offset
 * may be NULL. */
WLPACK_API struct wlpack_index* wlpack_index_new(const void* packed, size_t packed_size, int* error,
                                                 uint64_t* bad_offset);
/** Frees an index; NULL is let be. */
WLPACK_API void wlpack_index_free(struct wlpack_index* index);
/** The number of words. */
WLPACK_API uint64_t wlpack_index_size(const struct wlpack_index* index);
/** 1 when the len bytes at word are one of the words, else 0. */
WLPACK_API int wlpack_index_contains(const struct wlpack_index* index, const void* word, size_t len);
/** Answers count questions at once, faster than one by one: found[i] is 1
 * when the lens[i] bytes at words[i] are one of the words, else 0. Returns
 * the number found. */
WLPACK_API size_t wlpack_index_contains_many(const struct wlpack_index* index, const char* const* words,
                                             const size_t* lens, size_t count, unsigned char* found);
/** The number of the first word not less than the len bytes at word: the
 * number of words less than them. */
WLPACK_API uint64_t wlpack_index_lower_bound(const struct wlpack_index* index, const void* word, size_t len);
/** The number of words that begin with the len bytes at prefix. */
WLPACK_API uint64_t wlpack_index_count_prefix(const struct wlpack_index* index, const void* prefix, size_t len);
/** Starts list at word number first, to read on to the end of the list with
 * wlpack_words_next. */
WLPACK_API void wlpack_index_words_from(const struct wlpack_index* index, uint64_t first, struct wlpack_words* list);
/** Starts list at the words that begin with the len bytes at prefix, to read
 * them in order with wlpack_words_next; every word for len 0. */
WLPACK_API void wlpack_index_prefix(const struct wlpack_index* index, const void* prefix, size_t len,
                                    struct wlpack_words* list);

/** The words that a merge writes, from lists in bytewise order (as LC_ALL=C
 * sort puts them; a word may repeat within a list); the same values as
 * wl::merge_how in wlpack.h. */
enum wlpack_merge_how {
    WLPACK_MERGE_UNION = 0,        /**< every word found in any list, once */
    WLPACK_MERGE_INTERSECTION = 1, /**< the words found in every list, once */
    WLPACK_MERGE_DIFFERENCE = 2,   /**< the words of the first list found in none of the others, once */
    WLPACK_MERGE_EVERY_COPY = 3    /**< every word as often as the lists hold it, all lists together */
};

/** Where a merge stopped; the same values as wl::merge_state in wlpack.h. */
enum wlpack_merge_state {
    WLPACK_MERGE_NEEDS_INPUT = 1, /**< the next piece of list wlpack_merger_wanted() is needed */
    WLPACK_MERGE_OUT_FULL = 2,    /**< out has less room than WLPACK_MAX_WORD_LEN + 1 bytes left */
    WLPACK_MERGE_DONE = 3,        /**< every list has ended */
    WLPACK_MERGE_FAILED = 4       /**< a list is out of order or holds a bad entry */
};

/** A streaming merge of any number of packed lists in bytewise order, each
 * handed over in pieces of any size, in memory that does not grow with the
 * lists; it writes the words that how keeps, packed:
 *
 *     struct wlpack_merger* merger = wlpack_merger_new(2, WLPACK_MERGE_INTERSECTION);
 *     if (!merger) { ... memory ran out ... }
 *     for (;;) {
 *         int state = wlpack_merger_merge(merger, out, sizeof out, &out_size);
 *         ... write out_size bytes of out ...
 *         if (state == WLPACK_MERGE_NEEDS_INPUT) {
 *             size_t list = wlpack_merger_wanted(merger);
 *             wlpack_merger_give(merger, list, piece, piece_size); // 0 bytes: the list ends
 *         } else if (state != WLPACK_MERGE_OUT_FULL) {
 *             break; // WLPACK_MERGE_DONE, or WLPACK_MERGE_FAILED: wlpack_merger_error
 *         }
 *     }
 *     wlpack_merger_free(merger);
 *
 * A piece is read in place: it must stay as it is until the merger asks for
 * its list again. A cut-off last entry of a list is dropped. */
struct wlpack_merger;

/** A merge of lists lists, numbered from 0, keeping what how
 * (enum wlpack_merge_how) says; NULL when memory ran out. */
WLPACK_API struct wlpack_merger* wlpack_merger_new(size_t lists, int how);
/** Frees a merger; NULL is let be. */
WLPACK_API void wlpack_merger_free(struct wlpack_merger* merger);
/** Hands over the next size bytes of list list; 0 bytes end the list. */
WLPACK_API void wlpack_merger_give(struct wlpack_merger* merger, size_t list, const void* piece, size_t size);
/** Writes merged entries into out while it has room for an entry, sets
 * *out_size, and returns why it stopped (enum wlpack_merge_state). */
WLPACK_API int wlpack_merger_merge(struct wlpack_merger* merger, void* out, size_t out_capacity, size_t* out_size);
/** The list whose next piece is needed. */
WLPACK_API size_t wlpack_merger_wanted(const struct wlpack_merger* merger);
/** The fault that failed the merge (WLPACK_OK when none), with the list
 * that holds it in *list and where its entry begins in *bad_offset (either
 * may be NULL). */
WLPACK_API int wlpack_merger_error(const struct wlpack_merger* merger, size_t* list, uint64_t* bad_offset);
/** The words read from list so far, repeats included. */
WLPACK_API uint64_t wlpack_merger_words_read(const struct wlpack_merger* merger, size_t list);
/** Once list has ended: the bytes of its cut-off last entry, dropped. */
WLPACK_API size_t wlpack_merger_truncated(const struct wlpack_merger* merger, size_t list);
/** The words written so far. */
WLPACK_API uint64_t wlpack_merger_words_written(const struct wlpack_merger* merger);

#ifdef __cplusplus
}
#endif

#endif
