// SPDX-License-Identifier: MIT
#include "output.h"

#include "messages.h"
#include "signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Linux gives up after as many links in a chain.
constexpr int max_link_hops = 40;

bool standard_closed[3];

// Why an output is refused; errno holds the reason for file and folder.
enum class output_fault { none, file, folder, link_of_other_user, file_of_other_user, is_input, changed };

// The folder part of path without its last slash ("." for none, "/" for the
// root), and the name after it.
void split_path(const char* path, char (&folder)[PATH_MAX], const char*& name)
{
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        std::memcpy(folder, ".", 2);
        name = path;
        return;
    }
    std::size_t len = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(folder, path, len);
    folder[len] = '\0';
    name = slash + 1;
}

// In a sticky folder that everyone may write, a file or link that belongs
// neither to us nor to the folder's owner may have been planted by another
// user: the kernel's protected_symlinks and protected_regular rules, applied
// here whatever the system's setting.
bool planted_by_another_user(const struct stat& folder, const struct stat& file)
{
    bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && file.st_uid != geteuid() && file.st_uid != folder.st_uid;
}

// Copies text into to; false when it does not fit.
template <std::size_t size>
bool copy_text(char (&to)[size], const char* text)
{
    std::size_t len = std::strlen(text);
    if (len >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(to, text, len + 1);
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

// A fresh ".wltmp-XXXXXX" name in temp_name, made by make, which returns
// false with errno EEXIST when the name is taken.
template <typename Make>
bool with_fresh_temp_name(char (&temp_name)[NAME_MAX + 1], Make make)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return false;
        std::memcpy(temp_name, ".wltmp-", 7);
        for (std::size_t i = 0; i < sizeof random; ++i)
            temp_name[7 + i] = letters[random[i] % (sizeof letters - 1)];
        temp_name[7 + sizeof random] = '\0';
        if (make(temp_name))
            return true;
        if (errno != EEXIST)
            break;
    }
    temp_name[0] = '\0';
    return false;
}

// Gives the unnamed temporary file a name, registered to be removed, with
// no moment between the two at which an ending signal would leave it.
bool name_temp_file(output_file& out, bool guarded)
{
    hold_ending_signals();
    bool named = with_fresh_temp_name(out.temp_name,
                                      [&](const char* name) { return link_unnamed(out.fd, out.temp_folder_fd, name); });
    if (named && guarded)
        guard_temp_file(out.temp_folder_fd, out.temp_name);
    out.temp_unnamed = !named;
    release_ending_signals();
    return named;
}

// Creates the temporary file in folder: unnamed where the file system
// allows it, so that a run that dies leaves nothing; else named, and
// registered to be removed.
bool create_temp_file(output_file& out, int folder, mode_t mode)
{
    out.temp_folder_fd = folder;
    out.fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (out.fd >= 0) {
        out.temp_unnamed = true;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    hold_ending_signals();
    bool created = with_fresh_temp_name(out.temp_name, [&](const char* name) {
        out.fd = openat(folder, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        return out.fd >= 0;
    });
    if (created)
        guard_temp_file(folder, out.temp_name);
    release_ending_signals();
    return created;
}

// An in-place write whose own folder can't be written keeps its temporary
// file in the temporary folder: TMPDIR, or /tmp where TMPDIR can't be
// written (another user's, say).
bool create_temp_elsewhere(output_file& out)
{
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* folder : {tmpdir, "/tmp"}) {
        if (!folder || !*folder || !copy_text(out.temp_folder_path, folder))
            continue;
        int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && create_temp_file(out, fd, 0600))
            return true;
        if (fd >= 0)
            close(fd);
        out.temp_folder_fd = -1;
    }
    return false;
}

// What the owning group may do by the old file's ACL: its own entry, as the
// ACL's mask allows. 0 when there is no ACL to read this from.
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

// The new file takes the old one's owner and group where the system allows
// it (root replacing another user's file), else at least its group, then
// its attributes and permission bits.
void carry_metadata(output_file& out)
{
    const struct stat& old = out.target;
    if (fchown(out.fd, old.st_uid, old.st_gid) != 0)
        (void)fchown(out.fd, static_cast<uid_t>(-1), old.st_gid);
    // The old file's descriptor, checked to be the file examined; a file
    // that can't be read is reached through its /proc name.
    int old_fd = openat(out.folder_fd, out.target_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int path_fd = -1;
    char proc_name[32] = {};
    if (old_fd < 0) {
        path_fd = openat(out.folder_fd, out.target_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        std::snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", path_fd);
    }
    struct stat now {};
    int checked = old_fd >= 0 ? old_fd : path_fd;
    if (checked >= 0 && fstat(checked, &now) == 0 && same_file(now, old))
        copy_attributes(old_fd, proc_name, out.fd, old.st_mode & 07777);
    else
        fchmod(out.fd, old.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXG));
    for (int fd : {old_fd, path_fd}) {
        if (fd >= 0)
            close(fd);
    }
}

// Finds the file that name stands for, following links as the shared-folder
// rule allows. Sets out.folder_fd, out.target_name and out.folder_path, and
// exists with out.target when there is a file by that name.
output_fault find_target(const char* name, output_file& out, bool& exists)
{
    char path[PATH_MAX];      // what is left to resolve, from the folder from
    char shown[PATH_MAX];     // the same as a path from where the run started
    char link_text[PATH_MAX]; // the text of a link
    if (!copy_text(path, name) || !copy_text(shown, name))
        return output_fault::file;
    int from = AT_FDCWD;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        char folder[PATH_MAX];
        const char* base = nullptr;
        const char* shown_base = nullptr;
        split_path(path, folder, base);
        split_path(shown, out.folder_path, shown_base);
        out.folder_fd = openat(from, folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (from != AT_FDCWD)
            close(from);
        if (out.folder_fd < 0)
            return output_fault::file;
        // "name/" and "." name the folder itself.
        if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
            errno = EISDIR;
            return output_fault::file;
        }
        if (!copy_text(out.target_name, base))
            return output_fault::file;
        struct stat folder_st {};
        if (fstat(out.folder_fd, &folder_st) != 0)
            return output_fault::file;
        if (fstatat(out.folder_fd, base, &out.target, AT_SYMLINK_NOFOLLOW) != 0) {
            exists = false;
            return errno == ENOENT ? output_fault::none : output_fault::file;
        }
        exists = true;
        if (!S_ISLNK(out.target.st_mode))
            return output_fault::none;
        if (planted_by_another_user(folder_st, out.target))
            return output_fault::link_of_other_user;
        ssize_t len = readlinkat(out.folder_fd, base, link_text, sizeof link_text - 1);
        if (len < 0)
            return output_fault::file;
        link_text[len] = '\0';
        // A relative link is read from the folder that holds it.
        bool relative = link_text[0] != '/';
        std::size_t keep = relative ? static_cast<std::size_t>(shown_base - shown) : 0;
        if (keep + static_cast<std::size_t>(len) >= sizeof shown) {
            errno = ENAMETOOLONG;
            return output_fault::file;
        }
        std::memcpy(shown + keep, link_text, static_cast<std::size_t>(len) + 1);
        std::memcpy(path, link_text, static_cast<std::size_t>(len) + 1);
        from = relative ? out.folder_fd : AT_FDCWD;
        if (!relative)
            close(out.folder_fd);
        out.folder_fd = -1;
    }
    errno = ELOOP;
    return output_fault::file;
}

output_fault prepare_output(const char* name, int input_fd, output_file& out)
{
    struct stat input {};
    bool input_is_file = fstat(input_fd, &input) == 0 && S_ISREG(input.st_mode);

    int named = named_descriptor(name, STDOUT_FILENO);
    if (named >= 0) {
        if (closed_at_start(named)) {
            errno = EBADF;
            return output_fault::file;
        }
        struct stat st {};
        if (fstat(named, &st) == 0 && S_ISREG(st.st_mode) && input_is_file && same_file(st, input))
            return output_fault::is_input;
        out.kind = output_kind::descriptor;
        out.fd = named;
        return output_fault::none;
    }

    bool exists = false;
    if (output_fault fault = find_target(name, out, exists); fault != output_fault::none)
        return fault;
    const struct stat& st = out.target;
    if (!exists) {
        out.kind = output_kind::new_file;
        // The kernel applies the umask or the folder's default ACL.
        return create_temp_file(out, out.folder_fd, 0666) ? output_fault::none : output_fault::folder;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return output_fault::file;
    }
    if (!S_ISREG(st.st_mode)) {
        out.kind = output_kind::device;
        out.fd = openat(out.folder_fd, out.target_name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (out.fd < 0 || fstat(out.fd, &opened) != 0)
            return output_fault::file;
        return same_file(opened, st) ? output_fault::none : output_fault::changed;
    }

    struct stat folder {};
    if (fstat(out.folder_fd, &folder) != 0)
        return output_fault::file;
    if (planted_by_another_user(folder, st))
        return output_fault::file_of_other_user;
    if (input_is_file && same_file(st, input))
        return output_fault::is_input;
    // A file that this process may not write is refused, as opening it for
    // writing would be, though a rename could replace it.
    if (faccessat(out.folder_fd, out.target_name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return output_fault::file;

    // A rename needs a folder that can be written, and in a sticky folder a
    // file of our own or of the folder's owner.
    bool sticky_foreign = (folder.st_mode & S_ISVTX) && st.st_uid != geteuid() && folder.st_uid != geteuid();
    bool can_rename =
        faccessat(out.folder_fd, ".", W_OK | X_OK, AT_EACCESS) == 0 && (!sticky_foreign || geteuid() == 0);
    if (st.st_nlink == 1 && can_rename) {
        out.kind = output_kind::replace;
        if (!create_temp_file(out, out.folder_fd, 0600))
            return output_fault::folder;
        carry_metadata(out);
        return output_fault::none;
    }

    out.kind = output_kind::in_place;
    out.target_fd = openat(out.folder_fd, out.target_name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (out.target_fd < 0 || fstat(out.target_fd, &opened) != 0)
        return output_fault::file;
    if (!same_file(opened, st))
        return output_fault::changed;
    if (can_rename) {
        copy_text(out.temp_folder_path, out.folder_path);
        return create_temp_file(out, out.folder_fd, 0600) ? output_fault::none : output_fault::folder;
    }
    if (!create_temp_elsewhere(out)) {
        copy_text(out.folder_path, out.temp_folder_path);
        return output_fault::folder;
    }
    return output_fault::none;
}

// The temporary file's path, for a message.
void temp_path(const output_file& out, char (&path)[PATH_MAX + NAME_MAX + 2])
{
    const char* folder = out.temp_folder_path[0] ? out.temp_folder_path : out.folder_path;
    std::snprintf(path, sizeof path, "%s%s%s", folder, std::strcmp(folder, "/") == 0 ? "" : "/", out.temp_name);
}

// Names the temporary file and keeps it: the new content, which could not
// be written into the output. errno is kept for the message.
bool keep_temp_file(output_file& out)
{
    int error = errno;
    out.temp_kept = !out.temp_unnamed || name_temp_file(out, false);
    // Kept, it is no longer removed when a signal ends the run.
    if (out.temp_kept)
        guard_temp_file(-1, nullptr);
    errno = error;
    return out.temp_kept;
}

// Copies the first size bytes of from over the start of to.
bool copy_content(int from, int to, off_t size)
{
    std::uint8_t block[1 << 16];
    for (off_t offset = 0; offset < size;) {
        ssize_t n = pread(from, block, sizeof block, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t written = pwrite(to, block + done, static_cast<std::size_t>(n - done), offset + done);
            if (written < 0 && errno != EINTR)
                return false;
            done += written > 0 ? written : 0;
        }
        offset += n;
    }
    return true;
}

// Writes the complete temporary file into the target, so that every name
// of the target sees the new content. Two runs serialize on an exclusive
// lock (advisory: it binds only programs that take it too). The new size is
// reserved first, beyond the end and so unseen, so that a full disk leaves
// the old content whole; from there the ending signals are held off, so
// that the write is never left half done.
bool write_in_place(output_file& out)
{
    while (flock(out.target_fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    struct stat temp {};
    if (fstat(out.fd, &temp) != 0)
        return false;
    off_t size = temp.st_size;
    hold_ending_signals();
    bool reserved = size == 0 || fallocate(out.target_fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 || errno == EOPNOTSUPP ||
                    errno == ENOSYS;
    bool written = reserved && copy_content(out.fd, out.target_fd, size) && ftruncate(out.target_fd, size) == 0 &&
                   fsync(out.target_fd) == 0;
    int error = errno;
    release_ending_signals();
    errno = error;
    return written;
}

bool close_fd(int& fd)
{
    int result = close(fd);
    fd = -1;
    return result == 0;
}

// Gives the new content the target's name: the name is taken only when it
// is still free, unless the run may replace what is there.
bool name_new_content(output_file& out, bool may_replace)
{
    if (!may_replace && out.temp_unnamed)
        return link_unnamed(out.fd, out.folder_fd, out.target_name);
    if (out.temp_unnamed && !name_temp_file(out, true))
        return false;
    int renamed = may_replace
                      ? renameat(out.folder_fd, out.temp_name, out.folder_fd, out.target_name)
                      : renameat2(out.folder_fd, out.temp_name, out.folder_fd, out.target_name, RENAME_NOREPLACE);
    if (renamed != 0 && !may_replace && errno == EINVAL)
        renamed = renameat(out.folder_fd, out.temp_name, out.folder_fd, out.target_name);
    if (renamed != 0)
        return false;
    out.temp_name[0] = '\0';
    guard_temp_file(-1, nullptr);
    return true;
}

bool commit_output(output_file& out)
{
    switch (out.kind) {
    case output_kind::descriptor:
    case output_kind::device:
        return close_fd(out.fd);
    case output_kind::new_file:
        // A new file is not flushed: a crash can then lose only the new
        // output, which its input still holds.
        return name_new_content(out, false);
    case output_kind::replace:
        // A file that is replaced is flushed to the disk first, so that a
        // crash right after the rename cannot leave it empty.
        return fsync(out.fd) == 0 && name_new_content(out, true);
    case output_kind::in_place:
        return write_in_place(out);
    }
    return false;
}

} // namespace

void protect_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one.
        standard_closed[fd] = open("/dev/null", O_RDWR) == fd;
    }
}

ssize_t read_block(int fd, std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool write_block(int fd, const std::uint8_t* buffer, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, buffer, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

output_file::~output_file()
{
    if (temp_name[0] != '\0' && !temp_kept) {
        unlinkat(temp_folder_fd, temp_name, 0);
        guard_temp_file(-1, nullptr);
    }
    if (temp_folder_fd >= 0 && temp_folder_fd != folder_fd)
        close(temp_folder_fd);
    for (int open_fd : {fd, folder_fd, target_fd}) {
        if (open_fd > STDERR_FILENO)
            close(open_fd);
    }
}

bool closed_at_start(int fd) { return fd >= 0 && fd <= STDERR_FILENO && standard_closed[fd]; }

int named_descriptor(const char* name, int standard_fd)
{
    int fd = -1;
    if (std::strcmp(name, "-") == 0)
        fd = standard_fd;
    else if (std::strcmp(name, "/dev/stdin") == 0)
        fd = STDIN_FILENO;
    else if (std::strcmp(name, "/dev/stdout") == 0)
        fd = STDOUT_FILENO;
    else if (std::strcmp(name, "/dev/stderr") == 0)
        fd = STDERR_FILENO;
    else {
        const char* number = nullptr;
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
                number = name + std::strlen(prefix);
        }
        if (!number || *number < '0' || *number > '9')
            return -1;
        char* end = nullptr;
        long value = std::strtol(number, &end, 10);
        if (*end != '\0' || value > 1024)
            return -1;
        fd = static_cast<int>(value);
    }
    // A name for a descriptor that is not open is an ordinary name.
    return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

int open_input(const char* name)
{
    int named = named_descriptor(name, STDIN_FILENO);
    if (closed_at_start(named)) {
        errno = EBADF;
        named = -1;
    } else if (named < 0) {
        named = open(name, O_RDONLY | O_CLOEXEC);
    }
    if (named < 0)
        say_cannot_read(name);
    return named;
}

bool open_output(const char* name, int input_fd, output_file& out)
{
    switch (prepare_output(name, input_fd, out)) {
    case output_fault::none:
        return true;
    case output_fault::file:
        say_cannot_write(name);
        return false;
    case output_fault::folder:
        say_cannot_write_in_folder(name, out.folder_path);
        return false;
    case output_fault::link_of_other_user:
        say_link_of_other_user(name);
        return false;
    case output_fault::file_of_other_user:
        say_file_of_other_user(name);
        return false;
    case output_fault::is_input:
        say_output_is_input(name);
        return false;
    case output_fault::changed:
        say_output_changed(name);
        return false;
    }
    return false;
}

bool finish_output(output_file& out, const char* name)
{
    if (commit_output(out))
        return true;
    char kept[PATH_MAX + NAME_MAX + 2];
    if (out.kind == output_kind::in_place && keep_temp_file(out)) {
        temp_path(out, kept);
        say_new_content_kept(name, kept);
    } else {
        say_cannot_write(name);
    }
    return false;
}
