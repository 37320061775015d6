// SPDX-License-Identifier: MIT
#include "output_plan.h"

#include <cerrno>

namespace {

output_plan refuse(output_fault fault, int error = 0) { return {output_action::refuse, fault, error, false}; }

} // namespace

bool shared_folder(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

bool planted_by_another_user(const struct stat& folder, const struct stat& file, uid_t euid)
{
    return shared_folder(folder) && file.st_uid != euid && file.st_uid != folder.st_uid;
}

bool controlled_by_another_user(const struct stat& folder, uid_t euid)
{
    if (folder.st_uid != euid && folder.st_uid != 0)
        return true;
    // In a sticky folder others may add names, but not remove or rename ours.
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) && !(folder.st_mode & S_ISVTX);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

output_plan plan_output(const output_facts& f)
{
    if (!f.exists) {
        // A /proc link to a file that is gone names nothing to create.
        if (f.kernel_follows)
            return refuse(output_fault::file, ENOENT);
        return {output_action::new_file, output_fault::none, 0, false};
    }
    const struct stat& st = f.target;
    if (S_ISDIR(st.st_mode))
        return refuse(output_fault::file, EISDIR);
    // A FIFO, socket or device that another user may have planted in a
    // shared folder (the kernel's protected_fifos rule) could hand the
    // content to that user, or hold the run for ever.
    if (planted_by_another_user(f.folder, st, f.euid))
        return refuse(output_fault::file_of_other_user);
    if (!S_ISREG(st.st_mode))
        return {output_action::device, output_fault::none, 0, false};
    if (f.input_is_file && same_file(st, f.input))
        return refuse(output_fault::is_input);
    // Written in place, a file with other names that another user linked
    // into a shared folder would take the content wherever its other names
    // are.
    if (st.st_nlink > 1 && shared_folder(f.folder))
        return refuse(output_fault::other_names_in_shared_folder);
    // A file that may not be written is refused, as opening it for writing
    // would be, though a rename could replace it.
    if (f.write_error != 0)
        return refuse(output_fault::file, f.write_error);

    // A rename needs a folder that can be written, and in a sticky folder a
    // file of the caller's or of the folder's owner, unless root runs.
    bool sticky_foreign = (f.folder.st_mode & S_ISVTX) && st.st_uid != f.euid && f.folder.st_uid != f.euid;
    bool can_rename = !f.kernel_follows && f.folder_writable && (!sticky_foreign || f.euid == 0);
    if (st.st_nlink == 1 && can_rename)
        return {output_action::replace, output_fault::none, 0, false};
    // Written in place, the file's old content is first kept in a copy: a
    // file that can't be read can't be copied.
    if (!f.readable)
        return refuse(output_fault::unreadable_for_copy, EACCES);
    bool temp_elsewhere = f.kernel_follows || !f.folder_writable;
    return {output_action::in_place, output_fault::none, 0, temp_elsewhere};
}
