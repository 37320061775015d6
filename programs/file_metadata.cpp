// SPDX-License-Identifier: MIT
#include "file_metadata.h"

#include "path_walk.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr const char acl_name[] = "system.posix_acl_access";

// Copies the old file's extended attributes, its ACL among them, to fd.
// Where the ACL could not be copied, the new file's group gets no more than
// the old ACL gave the group; the mode is set last, as it would otherwise
// change the ACL's mask.
void copy_attributes(int old_fd, const char* old_proc_name, int fd, mode_t mode)
{
    static char names[XATTR_LIST_MAX];
    static unsigned char value[XATTR_SIZE_MAX];
    ssize_t names_len =
        old_fd >= 0 ? flistxattr(old_fd, names, sizeof names) : listxattr(old_proc_name, names, sizeof names);
    bool had_acl = false;
    bool acl_copied = false;
    mode_t acl_group = 0;
    for (ssize_t at = 0; at < names_len; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char* name = names + at;
        ssize_t len = old_fd >= 0 ? fgetxattr(old_fd, name, value, sizeof value)
                                  : getxattr(old_proc_name, name, value, sizeof value);
        bool is_acl = std::strcmp(name, acl_name) == 0;
        bool copied = len >= 0 && fsetxattr(fd, name, value, static_cast<std::size_t>(len), 0) == 0;
        if (is_acl) {
            had_acl = true;
            acl_copied = copied;
            acl_group = len >= 0 ? acl_group_bits(value, static_cast<std::size_t>(len)) : 0;
        }
    }
    // A default ACL of the folder must not give the new file what the old
    // one did not have.
    if (!had_acl)
        fremovexattr(fd, acl_name);
    if (had_acl && !acl_copied)
        mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | acl_group;
    fchmod(fd, mode);
}

} // namespace

mode_t acl_group_bits(const unsigned char* acl, std::size_t size)
{
    // A version word, then entries of tag (2 bytes), permissions (2 bytes)
    // and id (4 bytes), little-endian.
    constexpr unsigned group_obj = 0x04, mask = 0x10;
    unsigned group = 0, allowed = 7;
    for (std::size_t at = 4; at + 8 <= size; at += 8) {
        unsigned tag = acl[at] | static_cast<unsigned>(acl[at + 1]) << 8;
        unsigned perm = acl[at + 2] & 7u;
        if (tag == group_obj)
            group = perm;
        else if (tag == mask)
            allowed = perm;
    }
    return static_cast<mode_t>((group & allowed) << 3);
}

mode_t mode_for_new_content(mode_t mode)
{
    mode &= ~static_cast<mode_t>(S_ISUID);
    if (mode & S_IXGRP)
        mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

void carry_metadata(int folder_fd, const char* name, const struct stat& old, int new_fd)
{
    // The owner and group where the system allows it (root replacing
    // another user's file), else at least the group.
    // Where neither is allowed, the new file keeps the caller's.
    [[maybe_unused]] bool carried =
        fchown(new_fd, old.st_uid, old.st_gid) == 0 || fchown(new_fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    mode_t mode = mode_for_new_content(old.st_mode & 07777);
    // The old file's descriptor, checked to be the file examined; a file
    // that can't be read is reached through its /proc name.
    int old_fd = openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int path_fd = -1;
    char proc_name[32] = {};
    if (old_fd < 0) {
        path_fd = openat(folder_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        std::snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", path_fd);
    }
    struct stat now {};
    int checked = old_fd >= 0 ? old_fd : path_fd;
    if (checked >= 0 && fstat(checked, &now) == 0 && same_file(now, old))
        copy_attributes(old_fd, proc_name, new_fd, mode);
    else
        fchmod(new_fd, mode & ~static_cast<mode_t>(S_IRWXG));
    for (int fd : {old_fd, path_fd}) {
        if (fd >= 0)
            close(fd);
    }
}
