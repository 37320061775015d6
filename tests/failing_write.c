/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: standard output that fails one write with EIO,
 * the write numbered WL_FAILING_WRITE (from 1), as a disk that fails would;
 * the writes before and after it go through. */
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

static int writes_to_standard_output;

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
ssize_t write(int fd, const void* buffer, size_t size)
{
    typedef ssize_t (*write_fn)(int, const void*, size_t);
    write_fn next = (write_fn)dlsym(RTLD_NEXT, "write");
    const char* failing = getenv("WL_FAILING_WRITE");
    if (fd == STDOUT_FILENO && failing &&
        __atomic_add_fetch(&writes_to_standard_output, 1, __ATOMIC_SEQ_CST) == strtol(failing, NULL, 10)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, size);
}
