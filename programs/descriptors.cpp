// SPDX-License-Identifier: MIT
#include "descriptors.h"

#include "messages.h"
#include "path_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

// Indexed by descriptor 0 to 2; set by protect_standard_descriptors and read by closed_at_start.
bool standard_closed[3];

// Opens for reading the file that name leads to. A file swapped for a link
// after the walk is not followed: O_NOFOLLOW refuses it.
int open_walked(const char* name)
{
    walked_path walked;
    switch (walk_path(name, walked)) {
    case walk_fault::none:
        break;
    case walk_fault::failed:
        say_cannot_read(name);
        return -1;
    case walk_fault::link_of_other_user:
        say_input_link_of_other_user(name);
        return -1;
    }
    // O_NOFOLLOW is added only where the walk found the kernel must not follow a link at the last
    // step.
    int flags = O_RDONLY | O_CLOEXEC | (walked.kernel_follows ? 0 : O_NOFOLLOW);
    int fd = walked.exists ? openat(walked.folder_fd, walked.name, flags) : -1;
    // A name the walk found missing gets ENOENT, so that say_cannot_read reports it as a missing
    // file.
    if (!walked.exists)
        errno = ENOENT;
    // errno is saved around close, so that closing the folder does not replace the open's error
    // that say_cannot_read reports.
    int error = errno;
    close(walked.folder_fd);
    errno = error;
    if (fd < 0)
        say_cannot_read(name);
    return fd;
}

} // namespace

void protect_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only EBADF marks a closed descriptor; any other failure of fcntl leaves it alone.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one.
        standard_closed[fd] = open("/dev/null", O_RDWR) == fd;
    }
}

// The range check keeps the index within standard_closed.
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
        // The number must begin with a digit, which rules out the sign and blanks that strtol
        // would accept.
        if (!number || *number < '0' || *number > '9')
            return -1;
        char* end = nullptr;
        long value = std::strtol(number, &end, 10);
        // Trailing bytes are refused, and the limit keeps the cast to int in range: "/dev/fd/3"
        // gives 3, "/dev/fd/3x" gives -1.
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
    if (named < 0)
        return open_walked(name);
    // Such a descriptor only holds /dev/null and would read as an empty input, so it is reported
    // as EBADF.
    if (closed_at_start(named)) {
        errno = EBADF;
        say_cannot_read(name);
        return -1;
    }
    return named;
}

ssize_t read_block(int fd, std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        // Only EINTR is retried; a short read is returned as it is.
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
        // A partial write moves the buffer on and writes the rest.
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copy_bytes(int from, off_t from_offset, int to, off_t* to_offset, off_t size)
{
    off_t end = from_offset + size;
    // copy_file_range moves from_offset and *to_offset, or to's own position where to_offset is
    // null; on an error or 0 bytes the buffered loop below goes on from where it stopped.
    while (from_offset < end) {
        ssize_t n = copy_file_range(from, &from_offset, to, to_offset, static_cast<std::size_t>(end - from_offset), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    // Static keeps 64 KiB off the stack; thread_local gives each thread its own block.
    static thread_local std::uint8_t block[1 << 16];
    while (from_offset < end) {
        ssize_t n =
            pread(from, block, static_cast<std::size_t>(std::min<off_t>(sizeof block, end - from_offset)), from_offset);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before size bytes: from was shorter than asked.
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        if (to_offset == nullptr) {
            if (!write_block(to, block, static_cast<std::size_t>(n)))
                return false;
        } else {
            // A pwrite interrupted by a signal adds nothing and is tried again.
            for (ssize_t done = 0; done < n;) {
                ssize_t written = pwrite(to, block + done, static_cast<std::size_t>(n - done), *to_offset);
                if (written < 0 && errno != EINTR)
                    return false;
                done += written > 0 ? written : 0;
                *to_offset += written > 0 ? written : 0;
            }
        }
        from_offset += n;
    }
    return true;
}
