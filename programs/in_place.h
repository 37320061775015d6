// SPDX-License-Identifier: MIT
// Writing new content into an existing file, so that every name of the file
// sees it: a file with other names, or one whose folder takes no new name.
// The old content is first kept in a whole copy, flushed to the disk before
// it gets its name, so that a file named as such a copy is always whole;
// a write that fails puts the old content back from the copy's own
// descriptor, never from a name that someone else could have replaced.
#pragma once

#include "output_plan.h"
#include "temp_file.h"

struct in_place_result {
    output_fault fault = output_fault::none; // file: the write failed; folder: no copy could be kept
    bool old_content_back = false;           // the write failed, and the target holds its old content again
    bool old_copy_kept = false;              // the write failed, and old_copy keeps the only whole old content
};

// Writes the content of new_content_fd into target_fd, with the old content
// kept meanwhile in old_copy, made in the temporary folder temp_folder_fd.
// name is the target's, for a notice while another program holds it
// locked. errno says why a write failed.
in_place_result write_in_place(int target_fd, const char* name, int new_content_fd, int temp_folder_fd,
                               temp_file& old_copy);
