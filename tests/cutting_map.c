/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: the file WL_CUT_FILE is cut to WL_CUT_TO bytes
 * right after a map of it is made, as another program cutting it short
 * while it is read would; or, without WL_CUT_TO, has the bytes of WL_ADD
 * added at its end then, as one adding to it would. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);

static void cut_if_mapped(void* map, int fd)
{
    const char* path = getenv("WL_CUT_FILE");
    const char* size = getenv("WL_CUT_TO");
    const char* added = getenv("WL_ADD");
    struct stat mapped, named;
    if (map == MAP_FAILED || fd < 0 || !path || (!size && !added) || fstat(fd, &mapped) != 0 ||
        stat(path, &named) != 0 || mapped.st_dev != named.st_dev || mapped.st_ino != named.st_ino)
        return;
    if (size) {
        (void)truncate(path, strtoll(size, NULL, 10));
        return;
    }
    int end = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (end >= 0) {
        (void)write(end, added, strlen(added));
        (void)close(end);
    }
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    mmap_fn next = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
    void* map = next(address, length, protection, flags, fd, offset);
    cut_if_mapped(map, fd);
    return map;
}
