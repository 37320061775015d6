/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: the file WL_CUT_FILE is cut to WL_CUT_TO bytes
 * right before the program first reads it (WL_CUT_BEFORE=read) or first
 * writes to standard output (WL_CUT_BEFORE=write), as another program
 * cutting it short between two steps of the run would. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);

static int is_the_file(int fd, const char* path)
{
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && stat(path, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

/* Cuts the file when this call to the step is the one asked for. */
static void cut_before(const char* step, int fd)
{
    const char* before = getenv("WL_CUT_BEFORE");
    const char* path = getenv("WL_CUT_FILE");
    const char* size = getenv("WL_CUT_TO");
    if (!before || !path || !size || strcmp(before, step) != 0)
        return;
    if (strcmp(step, "read") == 0 ? is_the_file(fd, path) : fd == STDOUT_FILENO)
        (void)truncate(path, strtoll(size, NULL, 10));
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
ssize_t read(int fd, void* buffer, size_t count)
{
    read_fn next = (read_fn)dlsym(RTLD_NEXT, "read");
    cut_before("read", fd);
    return next(fd, buffer, count);
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
ssize_t write(int fd, const void* buffer, size_t count)
{
    write_fn next = (write_fn)dlsym(RTLD_NEXT, "write");
    cut_before("write", fd);
    return next(fd, buffer, count);
}
