/*
 * Handles block reads and writes that retry after EINTR, and an output built in a temporary file
 * beside its target. open_output either writes straight to the target or creates the temporary and
 * registers it through guard_temp. commit_output then flushes, closes and renames it, and the
 * destructor unlinks any temporary still named. pending_temp is shared by the signal handler, the
 * destructor and commit_output, and it holds only the latest temporary.
 */
#include "files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary output of this run, removed if a signal ends the process
// before it is complete.
const char* volatile pending_temp = nullptr;

void remove_temp_and_die(int sig)
{
    if (pending_temp)
        unlink(pending_temp);
    // Restoring the default action and raising again ends the process by the same signal, so its
    // parent sees the usual cause of exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void guard_temp(const char* name)
{
    pending_temp = name;
    struct sigaction action {};
    action.sa_handler = name ? remove_temp_and_die : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : fatal_signals)
        sigaction(sig, &action, nullptr);
}

mode_t new_file_mode()
{
    // umask can only be read by setting it, so it is set to 0 and put back at once; a mask of 022
    // gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

int open_input(const char* name)
{
    return open(name, O_RDONLY | O_CLOEXEC);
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
    if (fd >= 0)
        close(fd);
    if (temp_name[0] != '\0') {
        unlink(temp_name);
        guard_temp(nullptr);
    }
}

bool open_output(output_file& out, const char* name)
{
    // A link is followed, so that the file it points at gets the new content
    // and the link stays a link.
    static char resolved[PATH_MAX];
    // out.target may point into the static resolved buffer, which every call shares.
    const char* target = name;
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode) && realpath(name, resolved))
        target = resolved;

    bool exists = stat(target, &st) == 0;
    // A device or a pipe can't be replaced by a rename, so it is truncated and written in place,
    // with no temporary.
    if (exists && !S_ISREG(st.st_mode)) {
        out.fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
        return out.fd >= 0;
    }

    const char* slash = std::strrchr(target, '/');
    // The temporary goes in the target's directory so the rename stays on one file system: for
    // out/list, dir_len is 4 and the template is out/.wltmp-XXXXXX.
    int dir_len = slash ? static_cast<int>(slash - target + 1) : 0;
    int len = std::snprintf(out.temp_name, sizeof out.temp_name, "%.*s.wltmp-XXXXXX", dir_len, target);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof out.temp_name) {
        out.temp_name[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    out.fd = mkstemp(out.temp_name);
    if (out.fd < 0) {
        out.temp_name[0] = '\0';
        return false;
    }
    guard_temp(out.temp_name);
    out.target = target;
    out.replaces_target = true;
    // mkstemp creates the file with mode 0600, so an existing target's permission bits are copied
    // and a new file gets the umask's default.
    return fchmod(out.fd, exists ? st.st_mode & 07777 : new_file_mode()) == 0;
}

bool commit_output(output_file& out)
{
    if (!out.replaces_target) {
        int result = close(out.fd);
        out.fd = -1;
        return result == 0;
    }
    // Flushed to the disk before the rename, so that a crash right after it
    // cannot leave the target empty.
    int error = fsync(out.fd) == 0 ? 0 : errno;
    // The fsync error is kept over a close error, so errno reports the first failure.
    if (close(out.fd) != 0 && error == 0)
        error = errno;
    out.fd = -1;
    if (error != 0) {
        errno = error;
        return false;
    }
    if (rename(out.temp_name, out.target) != 0)
        return false;
    // Clearing the name stops the destructor from unlinking, and the guard is dropped because no
    // temporary is left.
    out.temp_name[0] = '\0';
    guard_temp(nullptr);
    return true;
}

namespace {

int report_failure(const char* what, const char* name)
{
    std::printf("I can not %s the file %s (%s)\n", what, name, std::strerror(errno));
    std::fflush(stdout);
    return 1;
}

} // namespace

int report_read_failure(const char* name) { return report_failure("read", name); }

int report_write_failure(const char* name) { return report_failure("write", name); }

bool open_files(const char* input_name, const char* output_name, int& input, output_file& out)
{
    input = open_input(input_name);
    if (input < 0) {
        report_read_failure(input_name);
        return false;
    }
    if (!open_output(out, output_name)) {
        report_write_failure(output_name);
        return false;
    }
    return true;
}
