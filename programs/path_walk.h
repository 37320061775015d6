// SPDX-License-Identifier: MIT
// Opening a name as the kernel would, one component at a time, but with the
// shared-folder rules applied whatever the system's settings: every folder
// on the way is opened relative to the one before it without following a
// link, and a link met anywhere on the path is read and followed by hand,
// unless it lies in a sticky folder that everyone may write and belongs
// neither to the caller nor to the folder's owner (the kernel's
// protected_symlinks rule). Input and output are walked alike.
#pragma once

#include "output_plan.h"

#include <climits>
#include <sys/stat.h>

enum class walk_fault {
    none,
    failed,            // errno says why
    link_of_other_user // a link that another user may have planted
};

// Where a name leads: the folder that holds its last component, open, and
// that component as it stands there, links followed.
struct walked_path {
    int folder_fd = -1;    // O_PATH descriptor of the folder; the caller closes it
    struct stat folder {}; // the folder as opened
    char name[NAME_MAX + 1] = {};
    bool exists = false; // and then target is the file, not a link
    struct stat target {};
    // The last component is a link in /proc that names an open file, not a
    // path: the kernel must follow it.
    bool kernel_follows = false;
    char folder_path[PATH_MAX] = {}; // the folder as a path from where the run started, for messages
};

// Walks path; a trailing slash, "." or ".." as the last component names a
// folder, not a file, and fails with EISDIR (ENOTDIR after a file's name, as
// the kernel says).
walk_fault walk_path(const char* path, walked_path& walked);

// Opens the folder that path names, O_PATH, walked as above; a link to a
// folder is followed under the same rule.
walk_fault walk_folder(const char* path, int& folder_fd, struct stat& folder);
