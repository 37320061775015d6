/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: another process's rename, landing between a
 * program's look at a name and its open of that name for writing. The first
 * openat that opens WL_SWAP_NAME for writing (or at all, with WL_SWAP_READS
 * set) first renames WL_SWAP_FROM over it, in the folder that openat is
 * given, then opens what the name now is. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int swapped;

static int open_after_swap(const char* next_name, int dirfd, const char* pathname, int flags, mode_t mode)
{
    typedef int (*openat_fn)(int, const char*, int, ...);
    openat_fn next = (openat_fn)dlsym(RTLD_NEXT, next_name);
    const char* name = getenv("WL_SWAP_NAME");
    const char* from = getenv("WL_SWAP_FROM");
    int writes = (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR || getenv("WL_SWAP_READS");
    if (!swapped && writes && name && from && strcmp(pathname, name) == 0) {
        swapped = 1;
        if (renameat(AT_FDCWD, from, dirfd, pathname) != 0)
            perror("swap_on_open: renameat");
    }
    return next(dirfd, pathname, flags, mode);
}

static mode_t mode_of(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int openat(int dirfd, const char* pathname, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_after_swap("openat", dirfd, pathname, flags, mode);
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int openat64(int dirfd, const char* pathname, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_after_swap("openat64", dirfd, pathname, flags, mode);
}
