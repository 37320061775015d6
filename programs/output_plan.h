// SPDX-License-Identifier: MIT
// What to do with an output name, decided from what was found there alone:
// no call to the system, so that every decision can be checked from a table,
// whoever runs the check.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Why an output is refused; for file, error holds the reason.
enum class output_fault {
    none,
    file,
    folder,
    link_of_other_user,
    file_of_other_user,
    other_names_in_shared_folder,
    is_input,
    unreadable_for_copy,
    temp_folder_of_other_user,
    changed
};

enum class output_action {
    refuse,
    device,   // an existing file that is not stored (a device, a pipe): written as opened
    new_file, // no file by that name: the new content gets the name once complete
    replace,  // an existing file with one name: the new content is renamed over it
    in_place, // a file with other names, or one that can't be renamed over: written into, its old
              // content kept meanwhile in a whole copy
};

// What the walk to the output found, and who runs.
struct output_facts {
    bool exists = false;
    // A link in /proc that stands for an open file: only the kernel can open
    // it, and there is no name to replace.
    bool kernel_follows = false;
    struct stat target {}; // the file, where it exists
    struct stat folder {}; // the folder that holds it
    bool input_is_file = false;
    struct stat input {};
    uid_t euid = 0;
    int write_error = 0;          // why the caller may not write the target (0: it may)
    bool readable = false;        // the caller may read the target
    bool folder_writable = false; // the caller may add and remove names in the folder
};

struct output_plan {
    output_action action = output_action::refuse;
    output_fault fault = output_fault::none; // for refuse
    int error = 0;                           // for output_fault::file
    // in_place: the temporary files go to the temporary folder, as the
    // output's own folder can't take them.
    bool temp_elsewhere = false;
};

output_plan plan_output(const output_facts& facts);

// Whether folder is sticky and everyone may write it, as /tmp is.
bool shared_folder(const struct stat& folder);

// Whether file, in folder, may have been planted there by another user: the
// folder is sticky and everyone may write it, and the file belongs neither
// to euid nor to the folder's owner.
bool planted_by_another_user(const struct stat& folder, const struct stat& file, uid_t euid);

// Whether a user other than euid and root may add, remove or rename names in
// folder, or owns it: a folder to keep no private file in.
bool controlled_by_another_user(const struct stat& folder, uid_t euid);

bool same_file(const struct stat& a, const struct stat& b);
