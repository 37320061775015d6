// SPDX-License-Identifier: MIT
#include "output.h"

#include "descriptors.h"
#include "file_metadata.h"
#include "in_place.h"
#include "messages.h"
#include "path_walk.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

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

// What the walk found at the output's name, and what the caller may do
// there.
output_facts facts_of(const walked_path& walked, int input_fd)
{
    output_facts f;
    f.exists = walked.exists;
    f.kernel_follows = walked.kernel_follows;
    f.target = walked.target;
    f.folder = walked.folder;
    f.input_is_file = fstat(input_fd, &f.input) == 0 && S_ISREG(f.input.st_mode);
    f.euid = geteuid();
    if (f.exists && S_ISREG(f.target.st_mode)) {
        // A /proc link is asked about as the file it stands for.
        int flags = AT_EACCESS | (walked.kernel_follows ? 0 : AT_SYMLINK_NOFOLLOW);
        f.write_error = faccessat(walked.folder_fd, walked.name, W_OK, flags) == 0 ? 0 : errno;
        f.readable = faccessat(walked.folder_fd, walked.name, R_OK, flags) == 0;
    }
    f.folder_writable = faccessat(walked.folder_fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    return f;
}

// Opens the examined target for writing (and reading, where it is to be
// copied), checked to be the file examined.
output_fault open_target(output_file& out, bool kernel_follows, bool for_copy)
{
    // No O_TRUNC: it means nothing to a FIFO or a device, and would empty a
    // file swapped in before the check below.
    int follow = kernel_follows ? 0 : O_NOFOLLOW;
    out.target.fd = openat(out.folder.fd, out.target_name, (for_copy ? O_RDWR : O_WRONLY) | follow | O_CLOEXEC);
    struct stat opened {};
    if (out.target.fd < 0 || fstat(out.target.fd, &opened) != 0)
        return output_fault::file;
    return same_file(opened, out.examined) ? output_fault::none : output_fault::changed;
}

// An in-place write whose own folder can't take the temporary files keeps
// them in the temporary folder (create_in_temp_folder).
output_fault create_temp_elsewhere(output_file& out)
{
    return create_in_temp_folder(out.new_content, out.temp_folder, out.temp_folder_path);
}

// The output named as a descriptor already open.
output_fault prepare_descriptor(int named, int input_fd, output_file& out)
{
    if (closed_at_start(named)) {
        errno = EBADF;
        return output_fault::file;
    }
    struct stat st {};
    struct stat input {};
    if (fstat(named, &st) == 0 && S_ISREG(st.st_mode) && fstat(input_fd, &input) == 0 && S_ISREG(input.st_mode) &&
        same_file(st, input))
        return output_fault::is_input;
    out.kind = output_kind::descriptor;
    out.fd = named;
    return output_fault::none;
}

// Carries out the plan: opens what is to be written, and creates the
// temporary file.
output_fault carry_out(const output_plan& plan, bool kernel_follows, output_file& out)
{
    switch (plan.action) {
    case output_action::refuse:
        errno = plan.error;
        return plan.fault;
    case output_action::device:
        out.kind = output_kind::device;
        if (output_fault fault = open_target(out, kernel_follows, false); fault != output_fault::none)
            return fault;
        out.fd = out.target.fd;
        return output_fault::none;
    case output_action::new_file:
        out.kind = output_kind::new_file;
        // The kernel applies the umask or the folder's default ACL.
        if (!out.new_content.create(out.folder.fd, 0666))
            return output_fault::folder;
        break;
    case output_action::replace:
        out.kind = output_kind::replace;
        if (!out.new_content.create(out.folder.fd, 0600))
            return output_fault::folder;
        carry_metadata(out.folder.fd, out.target_name, out.examined, out.new_content.fd());
        break;
    case output_action::in_place:
        out.kind = output_kind::in_place;
        if (output_fault fault = open_target(out, kernel_follows, true); fault != output_fault::none)
            return fault;
        if (plan.temp_elsewhere) {
            if (output_fault fault = create_temp_elsewhere(out); fault != output_fault::none)
                return fault;
        } else {
            copy_text(out.temp_folder_path, out.folder_path);
            if (!out.new_content.create(out.folder.fd, 0600))
                return output_fault::folder;
        }
        break;
    }
    out.fd = out.new_content.fd();
    return output_fault::none;
}

output_fault prepare_output(const char* name, int input_fd, output_file& out)
{
    if (int named = named_descriptor(name, STDOUT_FILENO); named >= 0)
        return prepare_descriptor(named, input_fd, out);
    walked_path walked;
    walk_fault fault = walk_path(name, walked);
    if (fault == walk_fault::link_of_other_user)
        return output_fault::link_of_other_user;
    if (fault != walk_fault::none)
        return output_fault::file;
    out.folder.fd = walked.folder_fd;
    out.examined = walked.target;
    copy_text(out.target_name, walked.name);
    copy_text(out.folder_path, walked.folder_path);
    return carry_out(plan_output(facts_of(walked, input_fd)), walked.kernel_follows, out);
}

// The temporary folder, where the temporary files are.
const char* temp_folder_path(const output_file& out)
{
    return out.temp_folder_path[0] ? out.temp_folder_path : out.folder_path;
}

// A path within the temporary folder, for a message.
void temp_path(const output_file& out, const char* name, char (&path)[PATH_MAX + NAME_MAX + 2])
{
    const char* folder = temp_folder_path(out);
    std::snprintf(path, sizeof path, "%s%s%s", folder, std::strcmp(folder, "/") == 0 ? "" : "/", name);
}

bool close_fd(int& fd)
{
    int result = close(fd);
    fd = -1;
    return result == 0;
}

output_fault commit_output(output_file& out, const char* name, in_place_result& in_place)
{
    switch (out.kind) {
    case output_kind::descriptor:
        return close_fd(out.fd) ? output_fault::none : output_fault::file;
    case output_kind::device:
        out.fd = -1;
        return close_fd(out.target.fd) ? output_fault::none : output_fault::file;
    case output_kind::new_file: {
        // A new file is not flushed: a crash can then lose only the new
        // output, which its input still holds. A named temporary file is
        // renamed, and the folder flushed, so that its name is never what a
        // crash brings back.
        bool was_named = out.new_content.named();
        bool named = out.new_content.take_free_name(out.target_name) && (!was_named || sync_folder(out.folder.fd));
        return named ? output_fault::none : output_fault::file;
    }
    case output_kind::replace:
        // A file that is replaced is flushed to the disk first, so that a
        // crash right after the rename cannot leave it empty, and the folder
        // after, so that the rename itself holds.
        return fsync(out.fd) == 0 && out.new_content.replace(out.target_name) && sync_folder(out.folder.fd)
                   ? output_fault::none
                   : output_fault::file;
    case output_kind::in_place: {
        int temp_folder = out.temp_folder.fd >= 0 ? out.temp_folder.fd : out.folder.fd;
        in_place = write_in_place(out.target.fd, name, out.fd, temp_folder, out.old_copy);
        return in_place.fault;
    }
    }
    return output_fault::file;
}

// Says why the in-place write failed, and where the old and the new content
// are: only files that are kept are named. The new content is kept under a
// name of its own.
void say_in_place_failed(output_file& out, const in_place_result& in_place, const char* name)
{
    int error = errno;
    char old_copy[PATH_MAX + NAME_MAX + 2] = {};
    char new_copy[PATH_MAX + NAME_MAX + 2] = {};
    if (in_place.old_copy_kept)
        temp_path(out, out.old_copy.name(), old_copy);
    out.new_content.keep();
    if (out.new_content.named() || out.new_content.take_fresh_name(new_content_prefix))
        temp_path(out, out.new_content.name(), new_copy);
    errno = error;
    say_write_in_place_failed(name, in_place.old_content_back, old_copy[0] ? old_copy : nullptr,
                              new_copy[0] ? new_copy : nullptr);
}

} // namespace

output_fault create_in_temp_folder(temp_file& file, owned_fd& folder_fd, char (&folder_path)[PATH_MAX])
{
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* path : {tmpdir, "/tmp"}) {
        if (!path || !*path || !copy_text(folder_path, path))
            continue;
        struct stat folder {};
        walk_fault fault = walk_folder(path, folder_fd.fd, folder);
        if (fault == walk_fault::link_of_other_user)
            return output_fault::temp_folder_of_other_user;
        if (fault != walk_fault::none)
            continue;
        if (controlled_by_another_user(folder, geteuid()))
            return output_fault::temp_folder_of_other_user;
        if (file.create(folder_fd.fd, 0600))
            return output_fault::none;
        close(folder_fd.fd);
        folder_fd.fd = -1;
    }
    return output_fault::folder;
}

owned_fd::~owned_fd()
{
    if (fd > STDERR_FILENO)
        close(fd);
}

bool output_is_file_of(const output_file& out, int input_fd)
{
    struct stat input {};
    if (fstat(input_fd, &input) != 0 || !S_ISREG(input.st_mode))
        return false;
    if (out.replaces_a_file())
        return same_file(out.examined, input);
    struct stat written {};
    return out.kind == output_kind::descriptor && fstat(out.fd, &written) == 0 && S_ISREG(written.st_mode) &&
           same_file(written, input);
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
        say_cannot_write_in_folder(name, temp_folder_path(out));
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
    case output_fault::unreadable_for_copy:
        say_cannot_read_to_keep_old_content(name);
        return false;
    case output_fault::temp_folder_of_other_user:
        say_temp_folder_of_other_user(name, out.temp_folder_path);
        return false;
    case output_fault::changed:
        say_output_changed(name);
        return false;
    }
    return false;
}

void say_new_content_not_written(const output_file& out, const char* name)
{
    if (out.kind == output_kind::in_place && out.temp_folder.fd >= 0)
        say_cannot_write_in_folder_of_new_content(name, out.temp_folder_path);
    else
        say_cannot_write(name);
}

bool finish_output(output_file& out, const char* name)
{
    in_place_result in_place;
    switch (commit_output(out, name, in_place)) {
    case output_fault::none:
        return true;
    case output_fault::folder:
        say_cannot_keep_old_content(name, temp_folder_path(out));
        return false;
    default:
        break;
    }
    if (out.kind == output_kind::in_place)
        say_in_place_failed(out, in_place, name);
    else
        say_cannot_write(name);
    return false;
}
