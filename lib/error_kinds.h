// SPDX-License-Identifier: MIT
// The error kinds in one list: wl::errc's enumerator, the C interface's code
// and the text error_text gives. Each use below switches over every kind
// with -Wswitch made an error, so a kind added to errc (or to the C enum)
// and not here, or here and not there, stops the build.
#pragma once

// X(enumerator, C code, text)
#define WL_ERROR_KINDS(X)                                                                    \
    X(none, WLPACK_OK, "no error")                                                           \
    X(empty_entry, WLPACK_EMPTY_ENTRY, "empty entry")                                        \
    X(count_beyond_previous, WLPACK_COUNT_BEYOND_PREVIOUS, "count beyond the previous word") \
    X(entry_too_long, WLPACK_ENTRY_TOO_LONG, "entry too long")                               \
    X(word_too_long, WLPACK_WORD_TOO_LONG, "word too long")                                  \
    X(output_too_small, WLPACK_OUTPUT_TOO_SMALL, "output buffer too small")                  \
    X(not_a_word_byte, WLPACK_NOT_A_WORD_BYTE, "byte that no word holds")                    \
    X(too_large, WLPACK_TOO_LARGE, "input too large for its output bound")                   \
    X(out_of_order, WLPACK_OUT_OF_ORDER, "word out of order")                                \
    X(out_of_memory, WLPACK_OUT_OF_MEMORY, "out of memory")
