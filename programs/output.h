// SPDX-License-Identifier: MIT
// The output of one run, decided once: what the output name stands for, how
// it is written, and how the new content becomes the output, so that a run
// that fails leaves any existing file exactly as it was. Everything after the
// first look works relative to the output folder's descriptor and the
// descriptors opened then: a name is never resolved twice.
#pragma once

#include "output_plan.h"
#include "temp_file.h"

#include <climits>
#include <sys/stat.h>

enum class output_kind {
    descriptor, // already open ("-", /dev/fd/N): written as it is
    device,     // written as opened
    new_file,
    replace,
    in_place,
};

// A descriptor that this object closes, unless it is a standard one.
struct owned_fd {
    int fd = -1;
    owned_fd() = default;
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd();
};

// The new content goes to fd: for a new file, a replacement and an in-place
// write, new_content, a temporary file in the output's folder, or for an
// in-place write whose folder can't take it, in the temporary folder. A
// temporary file that is not committed is gone when this goes out of scope
// or a signal ends the run.
struct output_file {
    output_kind kind = output_kind::descriptor;
    int fd = -1;
    owned_fd folder;      // the output's folder
    owned_fd target;      // device or in_place: the target, opened once examined
    owned_fd temp_folder; // the temporary folder, where the temporary files go elsewhere
    temp_file new_content{temp_kind::new_content};
    temp_file old_copy{temp_kind::old_content}; // in place: the old content's copy
    struct stat examined {};                    // the existing target as examined
    char target_name[NAME_MAX + 1] = {};
    char folder_path[PATH_MAX] = {};      // for messages
    char temp_folder_path[PATH_MAX] = {}; // likewise: where the temporary files are

    // An existing stored file, which the run replaces or writes into: the one
    // output that is asked about.
    bool replaces_a_file() const { return kind == output_kind::replace || kind == output_kind::in_place; }
    // Flushed to the disk before it gets its name.
    bool flushed_before_named() const { return kind == output_kind::replace; }
};

// Creates file in the temporary folder: TMPDIR, walked under the
// shared-folder rules, or /tmp where TMPDIR can't take it; folder_fd gets
// the folder, folder_path its path for messages. A folder that another user
// controls is refused: the file would be theirs to take or replace.
output_fault create_in_temp_folder(temp_file& file, owned_fd& folder_fd, char (&folder_path)[PATH_MAX]);

// Looks at the output name once and prepares the output: walks its path as
// the shared-folder rule allows, refuses what plan_output refuses, and
// creates the temporary file. On failure says what failed and returns
// false.
bool open_output(const char* name, int input_fd, output_file& out);

// True when the output is the stored file that input_fd reads, under any
// name: open_output compares one input; a run of several compares the rest.
bool output_is_file_of(const output_file& out, int input_fd);

// Says that the new content could not be written (errno says why), naming
// the folder that holds it where that is not the output's own: the
// temporary folder, which may be the one that is full.
void say_new_content_not_written(const output_file& out, const char* name);

// Makes the new content the output's. On failure says what failed, and
// where the old and the new content are, and returns false.
bool finish_output(output_file& out, const char* name);
