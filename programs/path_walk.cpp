// SPDX-License-Identifier: MIT
#include "path_walk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Linux gives up after as many links on one path.
constexpr int max_link_hops = 40;

// What is left to walk, and the folder reached so far as a path for
// messages.
struct walk_state {
    char pending[PATH_MAX] = {};
    std::size_t at = 0; // the next component in pending
    char shown[PATH_MAX] = {};
    int folder = -1;
};

bool on_proc(int folder)
{
    struct statfs fs {};
    return fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Starts again from the root or, for a relative path, stays where it is.
bool restart_at_root(walk_state& w)
{
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return false;
    close(w.folder);
    w.folder = root;
    std::memcpy(w.shown, "/", 2);
    return true;
}

// Adds a component to the path shown for the folder.
bool show_component(walk_state& w, const char* component, std::size_t len)
{
    std::size_t used = std::strlen(w.shown);
    bool slash = used > 0 && w.shown[used - 1] != '/';
    if (used + slash + len >= sizeof w.shown) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (slash)
        w.shown[used++] = '/';
    std::memcpy(w.shown + used, component, len);
    w.shown[used + len] = '\0';
    return true;
}

// Puts the text of a link in place of the component that was the link:
// what is left to walk becomes the text, then the rest.
bool replace_with_link(walk_state& w, const char* text, std::size_t len)
{
    // The rest starts with the slash after the link's name, if anything.
    const char* rest = w.pending + w.at;
    std::size_t rest_len = std::strlen(rest);
    char joined[PATH_MAX];
    if (len + rest_len >= sizeof joined) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(joined, text, len);
    std::memcpy(joined + len, rest, rest_len + 1);
    std::memcpy(w.pending, joined, len + rest_len + 1);
    w.at = 0;
    if (text[0] == '/')
        return restart_at_root(w);
    return true;
}

// Reads the link name in the folder, checked against the shared-folder rule
// on the link itself, opened once so that what is checked is what is read.
walk_fault read_link(walk_state& w, const char* name, char (&text)[PATH_MAX], std::size_t& len)
{
    int link = openat(w.folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat link_st {};
    struct stat folder_st {};
    if (link < 0)
        return walk_fault::failed;
    walk_fault fault = walk_fault::none;
    if (fstat(link, &link_st) != 0 || fstat(w.folder, &folder_st) != 0) {
        fault = walk_fault::failed;
    } else if (!S_ISLNK(link_st.st_mode)) {
        errno = ENOTDIR;
        fault = walk_fault::failed;
    } else if (planted_by_another_user(folder_st, link_st, geteuid())) {
        fault = walk_fault::link_of_other_user;
    } else {
        ssize_t n = readlinkat(link, "", text, sizeof text - 1);
        if (n < 0) {
            fault = walk_fault::failed;
        } else if (n == 0) {
            errno = ENOENT;
            fault = walk_fault::failed;
        } else {
            len = static_cast<std::size_t>(n);
            text[len] = '\0';
        }
    }
    int error = errno;
    close(link);
    errno = error;
    return fault;
}

// The next component of what is left, and whether more follow; false when
// nothing is left but slashes. trailing_slash: the path ends with one.
bool next_component(walk_state& w, char (&component)[NAME_MAX + 1], bool& last, bool& trailing_slash)
{
    while (w.pending[w.at] == '/')
        ++w.at;
    if (w.pending[w.at] == '\0')
        return false;
    std::size_t len = std::strcspn(w.pending + w.at, "/");
    if (len > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(component, w.pending + w.at, len);
    component[len] = '\0';
    w.at += len;
    std::size_t after = w.at;
    while (w.pending[after] == '/')
        ++after;
    last = w.pending[after] == '\0';
    trailing_slash = last && after > w.at;
    return true;
}

// Walks on from the link component in the folder reached: what is left to
// walk becomes the link's text, then the rest.
walk_fault follow_link(walk_state& w, const char* component, int& hops)
{
    if (++hops > max_link_hops) {
        errno = ELOOP;
        return walk_fault::failed;
    }
    char text[PATH_MAX];
    std::size_t text_len = 0;
    if (walk_fault fault = read_link(w, component, text, text_len); fault != walk_fault::none)
        return fault;
    return replace_with_link(w, text, text_len) ? walk_fault::none : walk_fault::failed;
}

// A trailing slash, "." or ".." after the last name: a folder is named.
// For a name that is a file, the kernel says it is not a folder.
int folder_named_error(const walk_state& w, const char* component)
{
    struct stat st {};
    bool file = fstatat(w.folder, component, &st, 0) == 0 && !S_ISDIR(st.st_mode);
    return file ? ENOTDIR : EISDIR;
}

// Walks into the folder component of the folder reached, or on through the
// link that it is; anything else fails (ENOTDIR for a file).
walk_fault enter_folder(walk_state& w, const char* component, int& hops)
{
    int next = openat(w.folder, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ENOTDIR || errno == ELOOP) && on_proc(w.folder))
        next = openat(w.folder, component, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next >= 0) {
        if (!show_component(w, component, std::strlen(component))) {
            close(next);
            return walk_fault::failed;
        }
        close(w.folder);
        w.folder = next;
        return walk_fault::none;
    }
    // Not a folder: a link to follow by hand, or the end of the walk.
    if (errno != ENOTDIR && errno != ELOOP)
        return walk_fault::failed;
    return follow_link(w, component, hops);
}

walk_fault walk(walk_state& w, walked_path& walked)
{
    for (int hops = 0;;) {
        char component[NAME_MAX + 1];
        bool last = false;
        bool trailing_slash = false;
        if (!next_component(w, component, last, trailing_slash)) {
            // A path of slashes alone, or an empty one, names a folder.
            if (errno != ENAMETOOLONG)
                errno = w.pending[0] == '\0' ? ENOENT : EISDIR;
            return walk_fault::failed;
        }
        std::size_t len = std::strlen(component);
        bool dots = std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0;
        if (last && (trailing_slash || dots)) {
            errno = folder_named_error(w, component);
            return walk_fault::failed;
        }
        if (last) {
            if (fstatat(w.folder, component, &walked.target, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    return walk_fault::failed;
                walked.exists = false;
            } else if (S_ISLNK(walked.target.st_mode) && on_proc(w.folder)) {
                // /proc/PID/fd/N and the like stand for open files, not paths.
                walked.kernel_follows = true;
                walked.exists = fstatat(w.folder, component, &walked.target, 0) == 0;
            } else if (S_ISLNK(walked.target.st_mode)) {
                if (walk_fault fault = follow_link(w, component, hops); fault != walk_fault::none)
                    return fault;
                continue;
            } else {
                walked.exists = true;
            }
            std::memcpy(walked.name, component, len + 1);
            return walk_fault::none;
        }
        if (walk_fault fault = enter_folder(w, component, hops); fault != walk_fault::none)
            return fault;
    }
}

// Walks every component as a folder; the end of the path is the folder.
walk_fault walk_to_folder(walk_state& w)
{
    for (int hops = 0;;) {
        char component[NAME_MAX + 1];
        bool last = false;
        bool trailing_slash = false;
        errno = 0;
        if (!next_component(w, component, last, trailing_slash))
            return errno == ENAMETOOLONG ? walk_fault::failed : walk_fault::none;
        if (walk_fault fault = enter_folder(w, component, hops); fault != walk_fault::none)
            return fault;
    }
}

// Starts a walk of path at the root or the working folder.
bool start_walk(walk_state& w, const char* path)
{
    std::size_t len = std::strlen(path);
    if (len >= sizeof w.pending) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(w.pending, path, len + 1);
    w.folder = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (path[0] == '/')
        std::memcpy(w.shown, "/", 2);
    return w.folder >= 0;
}

// Ends a walk: where it went well, the folder reached is handed over with
// its status; else it is closed, errno kept.
walk_fault hand_over_folder(walk_state& w, walk_fault fault, int& folder_fd, struct stat& folder)
{
    if (fault == walk_fault::none && fstat(w.folder, &folder) != 0)
        fault = walk_fault::failed;
    if (fault != walk_fault::none) {
        int error = errno;
        close(w.folder);
        errno = error;
        return fault;
    }
    folder_fd = w.folder;
    return walk_fault::none;
}

} // namespace

walk_fault walk_path(const char* path, walked_path& walked)
{
    walk_state w;
    if (!start_walk(w, path))
        return walk_fault::failed;
    walk_fault fault = hand_over_folder(w, walk(w, walked), walked.folder_fd, walked.folder);
    if (fault != walk_fault::none)
        return fault;
    if (w.shown[0] == '\0')
        std::memcpy(walked.folder_path, ".", 2);
    else
        std::memcpy(walked.folder_path, w.shown, std::strlen(w.shown) + 1);
    return walk_fault::none;
}

walk_fault walk_folder(const char* path, int& folder_fd, struct stat& folder)
{
    walk_state w;
    if (!start_walk(w, path))
        return walk_fault::failed;
    return hand_over_folder(w, walk_to_folder(w), folder_fd, folder);
}
