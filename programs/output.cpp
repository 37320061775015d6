// SPDX-License-Identifier: MIT
#include "output.h"

#include "file_metadata.h"
#include "messages.h"
#include "path_walk.h"
#include "signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Why an output is refused; errno holds the reason for file and folder.
enum class output_fault {
    none,
    file,
    folder,
    link_of_other_user,
    file_of_other_user,
    other_names_in_shared_folder,
    is_input,
    changed
};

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

constexpr const char new_content_prefix[] = ".wltmp-";
constexpr const char old_content_prefix[] = ".wlold-";

// Gives the unnamed temporary file a name, registered to be removed, with
// no moment between the two at which an ending signal would leave it.
bool name_temp_file(output_file& out, bool guarded)
{
    hold_ending_signals();
    bool named = with_fresh_name(new_content_prefix, out.temp_name,
                                 [&](const char* name) { return link_unnamed(out.fd, out.temp_folder_fd, name); });
    if (named && guarded)
        guard_temp_file(temp_file::new_content, out.temp_folder_fd, out.temp_name);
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
    bool created = with_fresh_name(new_content_prefix, out.temp_name, [&](const char* name) {
        out.fd = openat(folder, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        return out.fd >= 0;
    });
    if (created)
        guard_temp_file(temp_file::new_content, folder, out.temp_name);
    release_ending_signals();
    return created;
}

// An in-place write whose own folder can't be written keeps its temporary
// files in the temporary folder: TMPDIR, or /tmp where TMPDIR can't be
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

// Flushes a folder's entries to the disk, so that a name given there stays
// after a crash.
bool sync_folder(int folder_fd)
{
    // A folder that can't be read can't be flushed either: its entries
    // reach the disk in the file system's own time.
    int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// An output that is not stored: a FIFO, a socket or a device. In a shared
// folder, one that another user may have planted is refused (the kernel's
// protected_fifos rule): it could hand the content to that user, or hold
// the run for ever.
output_fault open_device(output_file& out)
{
    if (planted_by_another_user(out.target_folder, out.target))
        return output_fault::file_of_other_user;
    out.kind = output_kind::device;
    // No O_TRUNC: it means nothing to a FIFO or a device, and would empty a
    // file swapped in before the check below.
    out.fd = openat(out.folder_fd, out.target_name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (out.fd < 0 || fstat(out.fd, &opened) != 0)
        return output_fault::file;
    return same_file(opened, out.target) ? output_fault::none : output_fault::changed;
}

// Finds the output's file, as the shared-folder rules allow, into out.
output_fault find_target(const char* name, output_file& out, bool& exists)
{
    walked_path walked;
    walk_fault fault = walk_path(name, walked);
    if (fault == walk_fault::link_of_other_user)
        return output_fault::link_of_other_user;
    if (fault != walk_fault::none)
        return output_fault::file;
    out.folder_fd = walked.folder_fd;
    out.target = walked.target;
    out.target_folder = walked.folder;
    exists = walked.exists;
    copy_text(out.target_name, walked.name);
    copy_text(out.folder_path, walked.folder_path);
    return output_fault::none;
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
    const struct stat& folder = out.target_folder;
    if (!exists) {
        out.kind = output_kind::new_file;
        // The kernel applies the umask or the folder's default ACL.
        return create_temp_file(out, out.folder_fd, 0666) ? output_fault::none : output_fault::folder;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return output_fault::file;
    }
    if (!S_ISREG(st.st_mode))
        return open_device(out);

    if (planted_by_another_user(folder, st))
        return output_fault::file_of_other_user;
    if (input_is_file && same_file(st, input))
        return output_fault::is_input;
    // Written in place, a file with other names that another user linked
    // into a shared folder would take the content wherever its other names
    // are.
    if (st.st_nlink > 1 && shared_folder(folder))
        return output_fault::other_names_in_shared_folder;
    // A file that this process may not write is refused, as opening it for
    // writing would be, though a rename could replace it.
    if (faccessat(out.folder_fd, out.target_name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return output_fault::file;

    // A rename needs a folder that can be written, and in a sticky folder a
    // file of our own or of the folder's owner.
    bool folder_writable = faccessat(out.folder_fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    bool sticky_foreign = (folder.st_mode & S_ISVTX) && st.st_uid != geteuid() && folder.st_uid != geteuid();
    bool can_rename = folder_writable && (!sticky_foreign || geteuid() == 0);
    if (st.st_nlink == 1 && can_rename) {
        out.kind = output_kind::replace;
        if (!create_temp_file(out, out.folder_fd, 0600))
            return output_fault::folder;
        carry_metadata(out.folder_fd, out.target_name, out.target, out.fd);
        return output_fault::none;
    }

    out.kind = output_kind::in_place;
    out.target_fd = openat(out.folder_fd, out.target_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (out.target_fd < 0 && errno == EACCES)
        out.target_fd = openat(out.folder_fd, out.target_name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (out.target_fd < 0 || fstat(out.target_fd, &opened) != 0)
        return output_fault::file;
    if (!same_file(opened, st))
        return output_fault::changed;
    if (folder_writable) {
        copy_text(out.temp_folder_path, out.folder_path);
        return create_temp_file(out, out.folder_fd, 0600) ? output_fault::none : output_fault::folder;
    }
    if (!create_temp_elsewhere(out)) {
        copy_text(out.folder_path, out.temp_folder_path);
        return output_fault::folder;
    }
    return output_fault::none;
}

// A path within the temporary folder, for a message.
void temp_path(const output_file& out, const char* name, char (&path)[PATH_MAX + NAME_MAX + 2])
{
    const char* folder = out.temp_folder_path[0] ? out.temp_folder_path : out.folder_path;
    std::snprintf(path, sizeof path, "%s%s%s", folder, std::strcmp(folder, "/") == 0 ? "" : "/", name);
}

// Names the temporary file and keeps it: the new content, which could not
// be written into the output. errno is kept for the message.
bool keep_temp_file(output_file& out)
{
    int error = errno;
    out.temp_kept = !out.temp_unnamed || name_temp_file(out, false);
    // Kept, it is no longer removed when a signal ends the run.
    if (out.temp_kept)
        guard_temp_file(temp_file::new_content, -1, nullptr);
    errno = error;
    return out.temp_kept;
}

// Copies the first size bytes of from over the start of to: within the
// file system without reading them where the system can (a clone of the
// blocks on a copy-on-write one, which needs no room for the data), else
// through a buffer.
bool copy_content(int from, int to, off_t size)
{
    static std::uint8_t block[1 << 16];
    off_t offset = 0;
    while (offset < size) {
        off_t in = offset, out = offset;
        ssize_t n = copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - offset), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        offset += n;
    }
    while (offset < size) {
        ssize_t n = pread(from, block, sizeof block, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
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

bool remove_old_copy(output_file& out)
{
    guard_temp_file(temp_file::old_content, -1, nullptr);
    bool removed = unlinkat(out.temp_folder_fd, out.old_copy_name, 0) == 0;
    out.old_copy_name[0] = '\0';
    return removed;
}

// Keeps the old content of the target under a name of its own, created for
// this run alone and readable by its owner alone, flushed to the disk with
// its name: whatever happens to the write that follows, even a crash, the
// old content is there. A signal before the write removes it.
bool keep_old_content(output_file& out, off_t size)
{
    hold_ending_signals();
    int copy = -1;
    bool created = with_fresh_name(old_content_prefix, out.old_copy_name, [&](const char* name) {
        copy = openat(out.temp_folder_fd, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        return copy >= 0;
    });
    if (created)
        guard_temp_file(temp_file::old_content, out.temp_folder_fd, out.old_copy_name);
    release_ending_signals();
    if (!created)
        return false;
    bool kept = copy_content(out.target_fd, copy, size) && fsync(copy) == 0 && sync_folder(out.temp_folder_fd);
    int error = errno;
    close(copy);
    if (!kept)
        remove_old_copy(out);
    errno = error;
    return kept;
}

// Writes the complete temporary file into the target, so that every name
// of the target sees the new content. Two runs serialize on an exclusive
// lock (advisory: it binds only programs that take it too). The old content
// is kept under a name first; then the new size is reserved, beyond the end
// and so unseen, where the file system can, and the ending signals are held
// off, so that the write is never left half done by them. A write that
// fails puts the old content back from its copy.
output_fault write_in_place(output_file& out)
{
    while (flock(out.target_fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return output_fault::file;
    }
    struct stat temp {};
    struct stat old {};
    if (fstat(out.fd, &temp) != 0 || fstat(out.target_fd, &old) != 0)
        return output_fault::file;
    if (!keep_old_content(out, old.st_size))
        return output_fault::folder;
    off_t size = temp.st_size;
    hold_ending_signals();
    bool reserved = size == 0 || fallocate(out.target_fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 || errno == EOPNOTSUPP ||
                    errno == ENOSYS;
    bool written = reserved && copy_content(out.fd, out.target_fd, size) && ftruncate(out.target_fd, size) == 0 &&
                   fsync(out.target_fd) == 0;
    int error = errno;
    if (written) {
        mode_t mode = old.st_mode & 07777;
        if (mode_for_new_content(mode) != mode)
            fchmod(out.target_fd, mode_for_new_content(mode));
        remove_old_copy(out);
    } else {
        int copy = openat(out.temp_folder_fd, out.old_copy_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        out.old_content_back = copy >= 0 && copy_content(copy, out.target_fd, old.st_size) &&
                               ftruncate(out.target_fd, old.st_size) == 0 && fsync(out.target_fd) == 0;
        if (copy >= 0)
            close(copy);
        if (out.old_content_back) {
            remove_old_copy(out);
        } else {
            // The copy is now the only whole old content: no signal removes it.
            out.old_copy_kept = true;
            guard_temp_file(temp_file::old_content, -1, nullptr);
        }
    }
    release_ending_signals();
    errno = error;
    return written ? output_fault::none : output_fault::file;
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
    guard_temp_file(temp_file::new_content, -1, nullptr);
    return true;
}

output_fault commit_output(output_file& out)
{
    switch (out.kind) {
    case output_kind::descriptor:
    case output_kind::device:
        return close_fd(out.fd) ? output_fault::none : output_fault::file;
    case output_kind::new_file: {
        // A new file is not flushed: a crash can then lose only the new
        // output, which its input still holds. A named temporary file is
        // renamed, and the folder flushed, so that its name is never what a
        // crash brings back.
        bool was_named = !out.temp_unnamed;
        bool named = name_new_content(out, false) && (!was_named || sync_folder(out.folder_fd));
        return named ? output_fault::none : output_fault::file;
    }
    case output_kind::replace:
        // A file that is replaced is flushed to the disk first, so that a
        // crash right after the rename cannot leave it empty, and the folder
        // after, so that the rename itself holds.
        return fsync(out.fd) == 0 && name_new_content(out, true) && sync_folder(out.folder_fd) ? output_fault::none
                                                                                               : output_fault::file;
    case output_kind::in_place:
        return write_in_place(out);
    }
    return output_fault::file;
}

// Says why the in-place write failed, and where the old and the new content
// are: only files that are kept are named.
void say_in_place_failed(output_file& out, const char* name)
{
    char old_copy[PATH_MAX + NAME_MAX + 2] = {};
    char new_copy[PATH_MAX + NAME_MAX + 2] = {};
    if (out.old_copy_kept)
        temp_path(out, out.old_copy_name, old_copy);
    if (keep_temp_file(out))
        temp_path(out, out.temp_name, new_copy);
    say_write_in_place_failed(name, out.old_content_back, old_copy[0] ? old_copy : nullptr,
                              new_copy[0] ? new_copy : nullptr);
}

} // namespace

output_file::~output_file()
{
    if (temp_name[0] != '\0' && !temp_kept) {
        unlinkat(temp_folder_fd, temp_name, 0);
        guard_temp_file(temp_file::new_content, -1, nullptr);
    }
    if (temp_folder_fd >= 0 && temp_folder_fd != folder_fd)
        close(temp_folder_fd);
    for (int open_fd : {fd, folder_fd, target_fd}) {
        if (open_fd > STDERR_FILENO)
            close(open_fd);
    }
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
    case output_fault::other_names_in_shared_folder:
        say_other_names_in_shared_folder(name);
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

int say_new_content_not_written(const output_file& out, const char* name)
{
    bool elsewhere = out.kind == output_kind::in_place && out.temp_folder_fd != out.folder_fd;
    return elsewhere ? say_cannot_write_in_folder_of_new_content(name, out.temp_folder_path) : say_cannot_write(name);
}

bool finish_output(output_file& out, const char* name)
{
    switch (commit_output(out)) {
    case output_fault::none:
        return true;
    case output_fault::folder: {
        const char* folder = out.temp_folder_path[0] ? out.temp_folder_path : out.folder_path;
        say_cannot_keep_old_content(name, folder);
        return false;
    }
    default:
        break;
    }
    if (out.kind == output_kind::in_place)
        say_in_place_failed(out, name);
    else
        say_cannot_write(name);
    return false;
}
