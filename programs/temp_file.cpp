// SPDX-License-Identifier: MIT
#include "temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the unnamed file fd the name in folder; fails with EEXIST if the
// name is taken.
bool link_unnamed(int fd, int folder, const char* name)
{
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
        return true;
    // Without the right to link a descriptor, through its /proc name.
    if (errno != ENOENT && errno != EPERM)
        return false;
    char proc_name[32];
    std::snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc_name, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Renames from to to within folder, only while to is free (EEXIST else).
// Where the file system can't rename so, the file is linked under to, which
// fails just the same on a name that is taken, and from is removed.
bool rename_noreplace(int folder, const char* from, const char* to)
{
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (linkat(folder, from, folder, to, 0) != 0)
        return false;
    unlinkat(folder, from, 0);
    return true;
}

// A fresh name of prefix and six random letters in name, made by make,
// which returns false with errno EEXIST when the name is taken.
template <typename Make>
bool with_fresh_name(const char* prefix, char (&name)[NAME_MAX + 1], Make make)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::size_t prefix_len = std::strlen(prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return false;
        std::memcpy(name, prefix, prefix_len);
        for (std::size_t i = 0; i < sizeof random; ++i)
            name[prefix_len + i] = letters[random[i] % (sizeof letters - 1)];
        name[prefix_len + sizeof random] = '\0';
        if (make(name))
            return true;
        if (errno != EEXIST)
            break;
    }
    name[0] = '\0';
    return false;
}

} // namespace

temp_file::~temp_file()
{
    if (named() && !kept_)
        remove_name();
    if (fd_ >= 0)
        close(fd_);
}

bool temp_file::create(int folder_fd, mode_t mode)
{
    folder_fd_ = folder_fd;
    fd_ = openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ >= 0)
        return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    // A name that a signal removes, with no moment between the two at
    // which it would leave the file.
    hold_ending_signals();
    const char* prefix = kind_ == temp_kind::sort_runs ? sort_runs_prefix : new_content_prefix;
    bool created = with_fresh_name(prefix, name_, [&](const char* name) {
        fd_ = openat(folder_fd, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd_ >= 0;
    });
    if (created)
        guard_temp_file(kind_, folder_fd_, name_);
    release_ending_signals();
    return created;
}

bool temp_file::take_fresh_name(const char* prefix)
{
    hold_ending_signals();
    char fresh[NAME_MAX + 1];
    bool named_now = with_fresh_name(prefix, fresh, [&](const char* name) {
        return named() ? rename_noreplace(folder_fd_, name_, name) : link_unnamed(fd_, folder_fd_, name);
    });
    if (named_now) {
        std::memcpy(name_, fresh, sizeof fresh);
        if (!kept_)
            guard_temp_file(kind_, folder_fd_, name_);
    }
    release_ending_signals();
    return named_now;
}

bool temp_file::take_free_name(const char* target)
{
    bool taken = named() ? rename_noreplace(folder_fd_, name_, target) : link_unnamed(fd_, folder_fd_, target);
    if (taken)
        forget_name();
    return taken;
}

bool temp_file::replace(const char* target)
{
    if (!named() && !take_fresh_name(new_content_prefix))
        return false;
    if (renameat(folder_fd_, name_, folder_fd_, target) != 0)
        return false;
    forget_name();
    return true;
}

void temp_file::keep()
{
    kept_ = true;
    unguard_temp_file(kind_);
}

void temp_file::remove_name()
{
    if (!named())
        return;
    // A name in a folder that others may write may have been given to
    // another file meanwhile: only this file's own name is removed.
    struct stat own {};
    struct stat named_now {};
    if (fstat(fd_, &own) == 0 && fstatat(folder_fd_, name_, &named_now, AT_SYMLINK_NOFOLLOW) == 0 &&
        own.st_dev == named_now.st_dev && own.st_ino == named_now.st_ino)
        unlinkat(folder_fd_, name_, 0);
    forget_name();
}

void temp_file::forget_name()
{
    name_[0] = '\0';
    if (!kept_)
        unguard_temp_file(kind_);
}

bool sync_folder(int folder_fd)
{
    int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}
