/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: a heap that refuses every request larger than
 * WL_HEAP_LIMIT bytes, for testing how a program meets a tight heap. */
#include <errno.h>
#include <stdlib.h>

/* glibc's own allocator, which this one hands the requests it grants to. */
extern void* __libc_malloc(size_t size); /* NOLINT(bugprone-reserved-identifier) */

void* malloc(size_t size)
{
    const char* limit = getenv("WL_HEAP_LIMIT");
    if (limit && size > strtoul(limit, NULL, 10)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
