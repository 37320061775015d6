/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: the file WL_CUT_FILE is cut to WL_CUT_TO bytes
 * right after a map of it is made, as another program cutting it short
 * while it is read would. */
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);

static void cut_if_mapped(void* map, int fd)
{
    const char* path = getenv("WL_CUT_FILE");
    const char* size = getenv("WL_CUT_TO");
    struct stat mapped, named;
    if (map == MAP_FAILED || fd < 0 || !path || !size || fstat(fd, &mapped) != 0 || stat(path, &named) != 0 ||
        mapped.st_dev != named.st_dev || mapped.st_ino != named.st_ino)
        return;
    (void)truncate(path, strtoll(size, NULL, 10));
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    mmap_fn next = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
    void* map = next(address, length, protection, flags, fd, offset);
    cut_if_mapped(map, fd);
    return map;
}
