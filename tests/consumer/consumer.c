/* SPDX-License-Identifier: MIT */
/* Uses the installed wlpack from C: packs, unpacks and reads the format's
 * worked example, and reads a list with a bad entry. Prints nothing and exits
 * 0 when everything matches; otherwise prints what differed and exits 1. */
#include <wlpack/wlpack_c.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Unpacking must give back exactly these bytes, final line break included, since strlen gives the
   size compared against lines_size. */
static const char example_text[] = "ab\nabc\nabd\nb\nb\nabcdefgh\nab\n";
static const unsigned char example_packed[] = {0x61, 0x62, 0x00, 0x02, 0x63, 0x00, 0x02, 0x64, 0x00, 0x62, 0x00, 0x01,
                                               0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x02, 0x00};
/* The same seven words without line breaks, in order and with the repeats kept, so that
   check_example_words can compare them one by one. */
static const char* const example_words[] = {"ab", "abc", "abd", "b", "b", "abcdefgh", "ab"};
/* Counts by dividing sizes, which gives 7 here and works only because example_words is an array,
   not a pointer. */
#define EXAMPLE_WORD_COUNT (sizeof example_words / sizeof example_words[0])

/* A list whose second entry, at byte 3, is empty. */
static const unsigned char bad_list[] = {'a', 'b', 0, 0};
#define BAD_ENTRY_OFFSET 3

/* Shared by every check: each mismatch adds one instead of stopping, so a single run reports all
   differences, and main turns the count into the exit status. */
static int failures = 0;

static void fail(const char* what)
{
    fprintf(stderr, "consumer_c: %s\n", what);
    failures++;
}

/* Writes the label, then each byte as two hex digits on one line, so the packed bytes and the
   expected bytes print in the same form. */
static void print_bytes(const char* label, const unsigned char* bytes, size_t size)
{
    size_t i;
    fprintf(stderr, "consumer_c: %s:", label);
    for (i = 0; i < size; i++)
        fprintf(stderr, " %02x", bytes[i]);
    fputc('\n', stderr);
}

/* Checks that the words of packed are the example's words, in order. */
static void check_example_words(const unsigned char* packed, size_t packed_size)
{
    struct wlpack_words list;
    const char* word;
    size_t len;
    size_t count = 0;

    wlpack_words_init(&list, packed, packed_size);
    /* Stops both at the end (0) and on an error (negative); the loop cannot tell which, so
       list.error is checked after it. */
    while (wlpack_words_next(&list, &word, &len) > 0) {
        /* The count guard keeps the index inside example_words when more than seven words come
           back; the extra words are still caught by the count check below. */
        if (count < EXAMPLE_WORD_COUNT &&
            (len != strlen(example_words[count]) || memcmp(word, example_words[count], len) != 0)) {
            fprintf(stderr, "consumer_c: word %zu is \"%.*s\", not \"%s\"\n", count + 1, (int)len, word,
                    example_words[count]);
            failures++;
        }
        count++;
    }
    if (list.error != WLPACK_OK) {
        fprintf(stderr, "consumer_c: reading the example's words failed: %s at byte %zu\n",
                wlpack_error_text(list.error), list.offset);
        failures++;
    }
    if (count != EXAMPLE_WORD_COUNT) {
        fprintf(stderr, "consumer_c: read %zu words, not %zu\n", count, EXAMPLE_WORD_COUNT);
        failures++;
    }
}

static void check_example(void)
{
    /* The bounds: the text and an entry; each pair of bytes and an entry. */
    unsigned char packed[64 + WLPACK_MAX_WORD_LEN + 1];
    /* 64 / 2 * 9 is 288 bytes, plus room for one word and one more byte. */
    char lines[64 / 2 * 9 + WLPACK_MAX_WORD_LEN + 1];
    size_t packed_size = 0;
    size_t lines_size = 0;
    uint64_t bad_offset = 0;
    int result;

    result = wlpack_pack(example_text, strlen(example_text), packed, sizeof packed, &packed_size);
    if (result != WLPACK_OK) {
        fprintf(stderr, "consumer_c: packing the example failed: %s\n", wlpack_error_text(result));
        failures++;
        /* Without a packed result there is nothing to unpack or read, so the rest of this check is
           skipped. */
        return;
    }
    if (packed_size != sizeof example_packed || memcmp(packed, example_packed, packed_size) != 0) {
        print_bytes("packed to", packed, packed_size);
        print_bytes("not", example_packed, sizeof example_packed);
        failures++;
    }

    result = wlpack_unpack(packed, packed_size, lines, sizeof lines, &lines_size, &bad_offset);
    if (result != WLPACK_OK)
        fprintf(stderr, "consumer_c: unpacking the example failed: %s at byte %llu\n", wlpack_error_text(result),
                (unsigned long long)bad_offset);
    /* A failed unpack also prints what was written so far; lines_size starts at 0, so nothing
       prints if the call wrote no size. */
    if (result != WLPACK_OK || lines_size != strlen(example_text) || memcmp(lines, example_text, lines_size) != 0) {
        fprintf(stderr, "consumer_c: unpacked to \"%.*s\", not \"%s\"\n", (int)lines_size, lines, example_text);
        failures++;
    }

    check_example_words(packed, packed_size);
}

static void check_bad_list(void)
{
    struct wlpack_words list;
    const char* word;
    size_t len;
    char lines[64 / 2 * 9 + WLPACK_MAX_WORD_LEN + 1];
    size_t lines_size = 0;
    uint64_t bad_offset = 0;
    int result;

    wlpack_words_init(&list, bad_list, sizeof bad_list);
    /* The entry before the fault must still be read normally: 1 with the word "ab". */
    if (wlpack_words_next(&list, &word, &len) != 1 || len != 2 || memcmp(word, "ab", 2) != 0)
        fail("the bad list's first word is not \"ab\"");
    /* The next call must fail with -1 and record both the reason and the byte where the empty
       entry starts. */
    if (wlpack_words_next(&list, &word, &len) != -1 || list.error != WLPACK_EMPTY_ENTRY ||
        list.offset != BAD_ENTRY_OFFSET) {
        fprintf(stderr, "consumer_c: reading the bad list gave %s at byte %zu, not %s at byte %d\n",
                wlpack_error_text(list.error), list.offset, wlpack_error_text(WLPACK_EMPTY_ENTRY), BAD_ENTRY_OFFSET);
        failures++;
    }

    result = wlpack_unpack(bad_list, sizeof bad_list, lines, sizeof lines, &lines_size, &bad_offset);
    if (result != WLPACK_EMPTY_ENTRY || bad_offset != BAD_ENTRY_OFFSET) {
        fprintf(stderr, "consumer_c: unpacking the bad list gave %s at byte %llu, not %s at byte %d\n",
                wlpack_error_text(result), (unsigned long long)bad_offset, wlpack_error_text(WLPACK_EMPTY_ENTRY),
                BAD_ENTRY_OFFSET);
        failures++;
    }
    /* The lines before the fault stay in the buffer: "ab" and its line break, 3 bytes. */
    if (lines_size != 3 || memcmp(lines, "ab\n", 3) != 0)
        fail("unpacking the bad list did not give the line \"ab\" before the fault");
}

int main(void)
{
    check_example();
    check_bad_list();
    /* The exit status is 0 only when no check added a failure. */
    return failures == 0 ? 0 : 1;
}
