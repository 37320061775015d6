#include "safe_output.h"

#include "messages.h"
#include "signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Linux gives up after as many links in a chain.
constexpr int max_link_hops = 40;

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The length of the folder part of path, its last slash included.
std::size_t folder_len(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? static_cast<std::size_t>(slash - path + 1) : 0;
}

// Follows name through symbolic links, a dangling last one included, to the
// path that the content is written to.
bool resolve_links(const char* name, char (&path)[PATH_MAX])
{
    std::size_t name_len = std::strlen(name);
    if (name_len >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(path, name, name_len + 1);
    for (int hop = 0; hop < max_link_hops; ++hop) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char link[PATH_MAX];
        ssize_t link_len = readlink(path, link, sizeof link);
        if (link_len < 0)
            return false;
        // A relative link is read from the folder that holds it.
        std::size_t keep = link[0] == '/' ? 0 : folder_len(path);
        if (keep + static_cast<std::size_t>(link_len) >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(path + keep, link, static_cast<std::size_t>(link_len));
        path[keep + static_cast<std::size_t>(link_len)] = '\0';
    }
    errno = ELOOP;
    return false;
}

enum class open_fault { none, file, folder };

open_fault open_output(output_file& out, const char* name)
{
    int named = named_descriptor(name, STDOUT_FILENO);
    if (named >= 0) {
        out.fd = named;
        return open_fault::none;
    }
    if (!resolve_links(name, out.target))
        return open_fault::file;

    struct stat st;
    bool exists = stat(out.target, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        out.fd = open(out.target, O_WRONLY | O_TRUNC | O_CLOEXEC);
        return out.fd >= 0 ? open_fault::none : open_fault::file;
    }
    // A file that this process may not write is refused, as opening it for
    // writing would be, though the rename could replace it.
    if (exists && faccessat(AT_FDCWD, out.target, W_OK, AT_EACCESS) != 0)
        return open_fault::file;

    int dir_len = static_cast<int>(folder_len(out.target));
    int len = std::snprintf(out.temp_name, sizeof out.temp_name, "%.*s.wltmp-XXXXXX", dir_len, out.target);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof out.temp_name) {
        out.temp_name[0] = '\0';
        errno = ENAMETOOLONG;
        return open_fault::file;
    }
    out.fd = create_guarded_temp_file(out.temp_name);
    if (out.fd < 0) {
        out.temp_name[0] = '\0';
        // A missing folder is a wrong name; anything else is the folder's.
        return errno == ENOENT || errno == ENOTDIR ? open_fault::file : open_fault::folder;
    }
    out.replaces_target = true;
    out.target_existed = exists;
    out.target_has_other_names = exists && st.st_nlink > 1;
    // The owner and group carry over where the system allows it (root
    // replacing another user's file); otherwise the new file is the user's.
    if (exists && fchown(out.fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        return open_fault::file;
    if (fchmod(out.fd, exists ? st.st_mode & 07777 : new_file_mode()) != 0)
        return open_fault::file;
    return open_fault::none;
}

} // namespace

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
    if (fd >= 0)
        close(fd);
    if (temp_name[0] != '\0' && !temp_kept) {
        unlink(temp_name);
        guard_temp_file(nullptr);
    }
}

namespace {

// Writes the complete temporary file into the target itself, so that every
// name of the target sees the new content.
bool copy_into_target(output_file& out)
{
    int target = open(out.target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (target < 0)
        return false;
    std::uint8_t block[1 << 16];
    off_t offset = 0;
    bool copied = true;
    for (;;) {
        ssize_t n = pread(out.fd, block, sizeof block, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        if (!write_block(target, block, static_cast<std::size_t>(n))) {
            copied = false;
            break;
        }
        offset += n;
    }
    int error = copied ? 0 : errno;
    if (copied && fsync(target) != 0)
        error = errno;
    if (close(target) != 0 && error == 0)
        error = errno;
    errno = error;
    return error == 0;
}

} // namespace

bool commit_output(output_file& out)
{
    if (out.replaces_target && out.target_has_other_names) {
        // From here the temporary file may be the only whole copy of the new
        // content: it is kept if the copy fails or a signal stops it.
        guard_temp_file(nullptr);
        if (!copy_into_target(out)) {
            out.temp_kept = true;
            return false;
        }
        close(out.fd);
        out.fd = -1;
        unlink(out.temp_name);
        out.temp_name[0] = '\0';
        return true;
    }

    if (!out.replaces_target) {
        int result = close(out.fd);
        out.fd = -1;
        return result == 0;
    }
    // A file that is replaced is flushed to the disk before the rename, so
    // that a crash right after it cannot leave it empty. A new one is not:
    // a crash can then lose only the new output, which its input still holds.
    int error = !out.target_existed || fsync(out.fd) == 0 ? 0 : errno;
    if (close(out.fd) != 0 && error == 0)
        error = errno;
    out.fd = -1;
    if (error != 0) {
        errno = error;
        return false;
    }
    if (rename(out.temp_name, out.target) != 0)
        return false;
    out.temp_name[0] = '\0';
    guard_temp_file(nullptr);
    return true;
}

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

bool finish_output(output_file& out, const char* output_name)
{
    if (commit_output(out))
        return true;
    if (out.temp_kept)
        say_new_content_kept(output_name, out.temp_name);
    else
        say_cannot_write(output_name);
    return false;
}

bool open_files(const char* input_name, const char* output_name, int& input, output_file& out)
{
    int named = named_descriptor(input_name, STDIN_FILENO);
    input = named >= 0 ? named : open(input_name, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        say_cannot_read(input_name);
        return false;
    }
    switch (open_output(out, output_name)) {
    case open_fault::none:
        return true;
    case open_fault::file:
        say_cannot_write(output_name);
        return false;
    case open_fault::folder: {
        std::size_t len = folder_len(out.target);
        char folder[PATH_MAX] = ".";
        if (len > 0) {
            std::memcpy(folder, out.target, len == 1 ? 1 : len - 1);
            folder[len == 1 ? 1 : len - 1] = '\0';
        }
        say_cannot_write_in_folder(output_name, folder);
        return false;
    }
    }
    return false;
}
