// SPDX-License-Identifier: MIT
#include "in_place.h"

#include "descriptors.h"
#include "file_metadata.h"
#include "messages.h"
#include "signals.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Copies the first size bytes of from over the start of to.
bool copy_content(int from, int to, off_t size)
{
    off_t at = 0;
    return copy_bytes(from, 0, to, &at, size);
}

// The process that holds a lock on the file, as /proc/locks tells; 0 where
// it does not (another namespace's process, or no such file).
long lock_holder(const struct stat& file, char (&command)[64])
{
    command[0] = '\0';
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    char line[256];
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%ju", major(file.st_dev), minor(file.st_dev),
                  static_cast<std::uintmax_t>(file.st_ino));
    long holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        // "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE START END"; a waiter's
        // line has "->" after the number.
        const char* field[6] = {};
        char* rest = nullptr;
        std::size_t fields = 0;
        for (char* token = strtok_r(line, " \t\n", &rest); token && fields < std::size(field);
             token = strtok_r(nullptr, " \t\n", &rest))
            field[fields++] = token;
        if (fields < std::size(field) || std::strcmp(field[1], "->") == 0 || std::strcmp(field[5], id) != 0)
            continue;
        holder = std::strtol(field[4], nullptr, 10);
    }
    std::fclose(locks);
    if (holder > 0) {
        char comm_path[64];
        std::snprintf(comm_path, sizeof comm_path, "/proc/%ld/comm", holder);
        if (FILE* comm = std::fopen(comm_path, "re")) {
            if (std::fgets(command, sizeof command, comm))
                command[std::strcspn(command, "\n")] = '\0';
            std::fclose(comm);
        }
    }
    return holder;
}

// Two runs serialize on an exclusive lock (advisory: it binds only programs
// that take it too). A reader may hold the file for as long as it likes: after
// a second the run says who holds it and that it waits, once. The wait ends
// as an ending signal ends the run, with nothing changed.
bool lock_for_writing(int fd, const char* name)
{
    for (int tries = 0; tries < 20; ++tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        timespec pause{0, 50'000'000};
        nanosleep(&pause, nullptr);
    }
    struct stat st {};
    char command[64] = {};
    long holder = fstat(fd, &st) == 0 ? lock_holder(st, command) : 0;
    say_waiting_for_lock(name, holder, command);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Keeps the old content of the target in old_copy, readable by its owner
// alone: copied and flushed while it has no name, or a name that says it is
// not yet whole; then named as the old content's copy, and the folder
// flushed. Whatever happens to the write that follows, even a crash, the
// old content is there; a signal before the write removes the copy.
bool keep_old_content(int target_fd, off_t size, int temp_folder_fd, temp_file& old_copy)
{
    return old_copy.create(temp_folder_fd, 0600) && copy_content(target_fd, old_copy.fd(), size) &&
           fsync(old_copy.fd()) == 0 && old_copy.take_fresh_name(old_content_prefix) && sync_folder(temp_folder_fd);
}

// Puts the old content back into the target from the copy's descriptor.
bool put_old_content_back(int target_fd, off_t size, const temp_file& old_copy)
{
    return copy_content(old_copy.fd(), target_fd, size) && ftruncate(target_fd, size) == 0 && fsync(target_fd) == 0;
}

} // namespace

in_place_result write_in_place(int target_fd, const char* name, int new_content_fd, int temp_folder_fd,
                               temp_file& old_copy)
{
    in_place_result result;
    if (!lock_for_writing(target_fd, name)) {
        result.fault = output_fault::file;
        return result;
    }
    struct stat fresh {};
    struct stat old {};
    if (fstat(new_content_fd, &fresh) != 0 || fstat(target_fd, &old) != 0) {
        result.fault = output_fault::file;
        return result;
    }
    if (!keep_old_content(target_fd, old.st_size, temp_folder_fd, old_copy)) {
        int error = errno;
        old_copy.remove_name();
        errno = error;
        result.fault = output_fault::folder;
        return result;
    }
    // The new size is reserved first, beyond the end and so unseen, where
    // the file system can; the ending signals are held off, so that the
    // write is never left half done by them.
    off_t size = fresh.st_size;
    hold_ending_signals();
    bool reserved =
        size == 0 || fallocate(target_fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
    bool written = reserved && copy_content(new_content_fd, target_fd, size) && ftruncate(target_fd, size) == 0 &&
                   fsync(target_fd) == 0;
    int error = errno;
    if (written) {
        mode_t mode = old.st_mode & 07777;
        if (mode_for_new_content(mode) != mode)
            fchmod(target_fd, mode_for_new_content(mode));
        old_copy.remove_name();
    } else {
        result.fault = output_fault::file;
        result.old_content_back = put_old_content_back(target_fd, old.st_size, old_copy);
        if (result.old_content_back) {
            old_copy.remove_name();
        } else {
            // The copy is now the only whole old content: nothing removes it.
            result.old_copy_kept = true;
            old_copy.keep();
        }
    }
    release_ending_signals();
    errno = error;
    return result;
}
