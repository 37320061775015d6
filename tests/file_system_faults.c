/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD: a file system and a world around a program that
 * the test chooses, each by an environment variable:
 *   WL_NO_TMPFILE=1          opening an unnamed file (O_TMPFILE) fails with EOPNOTSUPP
 *   WL_NO_RENAME_NOREPLACE=1 renameat2 with flags fails with EINVAL
 *   WL_FAIL_FALLOCATE=1      fallocate fails with ENOSPC, as a full disk would
 *   WL_KILL_AT_COPY=1        the first copy_file_range ends the process with SIGKILL
 *   WL_PLANT=PREFIX          a file holding "planted\n" is made under the first name
 *                            beginning with PREFIX that the program creates, links
 *                            or renames to, just before it does
 *   WL_SWAP_NAME=NAME, WL_SWAP_FROM=PATH
 *                            another process's rename between a look at a name and
 *                            its open: the first openat of NAME for writing (or at
 *                            all, with WL_SWAP_READS=1) first renames PATH over it,
 *                            in the folder openat is given
 *   WL_SWAP_OLD_COPY=PATH    the file at PATH is renamed over the first name
 *                            beginning with ".wlold-" just after the program gives it
 *   WL_CALL_LOG=PATH         "fsync INODE" and "name INODE NAME" lines appended to PATH
 *                            for each fsync and each name given by linkat, renameat
 *                            or renameat2 that succeeds, in the order they happen */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int planted;
static int swapped;
static int swapped_on_open;

static const char* setting(const char* name)
{
    const char* value = getenv(name);
    return value && *value ? value : NULL;
}

static void* next_function(const char* name) { return dlsym(RTLD_NEXT, name); }

static void log_line(const char* format, unsigned long long inode, const char* name)
{
    const char* path = setting("WL_CALL_LOG");
    if (!path)
        return;
    FILE* log = fopen(path, "ae");
    if (!log)
        return;
    fprintf(log, format, inode, name);
    fclose(log);
}

static const char* base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

typedef int (*openat_fn)(int, const char*, int, ...);

/* Makes the planted file under name in folder, once. */
static void plant(int folder, const char* name)
{
    const char* prefix = setting("WL_PLANT");
    if (!prefix || planted || strncmp(base_name(name), prefix, strlen(prefix)) != 0)
        return;
    planted = 1;
    openat_fn real_openat = (openat_fn)next_function("openat");
    int fd = real_openat(folder, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("file_system_faults: plant");
        return;
    }
    if (write(fd, "planted\n", 8) != 8)
        perror("file_system_faults: plant");
    close(fd);
}

/* Another user's file put in place of the old content's copy, just named. */
static void swap_old_copy(int folder, const char* name)
{
    const char* from = setting("WL_SWAP_OLD_COPY");
    if (!from || swapped || strncmp(base_name(name), ".wlold-", 7) != 0)
        return;
    swapped = 1;
    if (renameat(AT_FDCWD, from, folder, name) != 0)
        perror("file_system_faults: swap");
}

/* Another process's rename, landing just before the program opens name. */
static void swap_on_open(int folder, const char* name, int flags)
{
    const char* wanted = setting("WL_SWAP_NAME");
    const char* from = setting("WL_SWAP_FROM");
    int writes = (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR || setting("WL_SWAP_READS");
    if (swapped_on_open || !writes || !wanted || !from || strcmp(name, wanted) != 0)
        return;
    swapped_on_open = 1;
    if (renameat(AT_FDCWD, from, folder, name) != 0)
        perror("file_system_faults: swap on open");
}

static unsigned long long inode_of(int folder, const char* name, int flags)
{
    struct stat st;
    return fstatat(folder, name, &st, flags) == 0 ? (unsigned long long)st.st_ino : 0;
}

static int open_checked(const char* next_name, int dirfd, const char* pathname, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE && setting("WL_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (flags & O_CREAT)
        plant(dirfd, pathname);
    swap_on_open(dirfd, pathname, flags);
    openat_fn next = (openat_fn)next_function(next_name);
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
    return open_checked("openat", dirfd, pathname, flags, mode);
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int openat64(int dirfd, const char* pathname, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_checked("openat64", dirfd, pathname, flags, mode);
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    typedef int (*linkat_fn)(int, const char*, int, const char*, int);
    plant(newdirfd, newpath);
    int stat_flags = (flags & AT_EMPTY_PATH) ? AT_EMPTY_PATH : (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW;
    unsigned long long inode = inode_of(olddirfd, oldpath, stat_flags);
    int result = ((linkat_fn)next_function("linkat"))(olddirfd, oldpath, newdirfd, newpath, flags);
    if (result == 0) {
        log_line("name %llu %s\n", inode, base_name(newpath));
        swap_old_copy(newdirfd, newpath);
    }
    return result;
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);
    if (flags != 0 && setting("WL_NO_RENAME_NOREPLACE")) {
        errno = EINVAL;
        return -1;
    }
    plant(newdirfd, newpath);
    unsigned long long inode = inode_of(olddirfd, oldpath, AT_SYMLINK_NOFOLLOW);
    int result = ((renameat2_fn)next_function("renameat2"))(olddirfd, oldpath, newdirfd, newpath, flags);
    if (result == 0) {
        log_line("name %llu %s\n", inode, base_name(newpath));
        swap_old_copy(newdirfd, newpath);
    }
    return result;
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath)
{
    typedef int (*renameat_fn)(int, const char*, int, const char*);
    unsigned long long inode = inode_of(olddirfd, oldpath, AT_SYMLINK_NOFOLLOW);
    int result = ((renameat_fn)next_function("renameat"))(olddirfd, oldpath, newdirfd, newpath);
    if (result == 0)
        log_line("name %llu %s\n", inode, base_name(newpath));
    return result;
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int fsync(int fd)
{
    typedef int (*fsync_fn)(int);
    int result = ((fsync_fn)next_function("fsync"))(fd);
    if (result == 0)
        log_line("fsync %llu%s\n", inode_of(fd, "", AT_EMPTY_PATH), "");
    return result;
}

static int fail_fallocate(const char* next_name, int fd, int mode, off_t offset, off_t len)
{
    typedef int (*fallocate_fn)(int, int, off_t, off_t);
    if (setting("WL_FAIL_FALLOCATE")) {
        errno = ENOSPC;
        return -1;
    }
    return ((fallocate_fn)next_function(next_name))(fd, mode, offset, len);
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int fallocate(int fd, int mode, off_t offset, off_t len) { return fail_fallocate("fallocate", fd, mode, offset, len); }

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
int fallocate64(int fd, int mode, off_t offset, off_t len)
{
    return fail_fallocate("fallocate64", fd, mode, offset, len);
}

/* NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved ones */
ssize_t copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len, unsigned int flags)
{
    typedef ssize_t (*copy_fn)(int, off_t*, int, off_t*, size_t, unsigned int);
    if (setting("WL_KILL_AT_COPY"))
        raise(SIGKILL);
    return ((copy_fn)next_function("copy_file_range"))(fd_in, off_in, fd_out, off_out, len, flags);
}
