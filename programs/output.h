// SPDX-License-Identifier: MIT
// The output of one run, decided once: what the output name stands for, how
// it is written, and how the new content becomes the output, so that a run
// that fails leaves any existing file exactly as it was. Everything after the
// first look works relative to the output folder's descriptor and the
// descriptors opened then: a name is never resolved twice.
#pragma once

#include "descriptors.h"

#include <climits>
#include <sys/stat.h>

enum class output_kind {
    descriptor, // already open ("-", /dev/fd/N): written as it is
    device,     // an existing file that is not stored (a device, a pipe): written as opened
    new_file,   // no file by that name: the new content gets the name once complete
    replace,    // an existing file with one name: the new content is renamed over it
    in_place,   // a file with other names, or in a folder that can't be written: written into,
                // its old content kept meanwhile in a named copy
};

// The new content goes to fd. For a new file, a replacement and an in-place
// write, fd is a temporary file (unnamed where the system allows it) in the
// output's folder, or for an in-place write in a folder that can't be
// written, in the temporary folder. A temporary file that is not committed
// is gone when this goes out of scope or a signal ends the run.
struct output_file {
    output_kind kind = output_kind::descriptor;
    int fd = -1;
    int folder_fd = -1;      // the output's folder
    int target_fd = -1;      // in_place: the target, opened when it was examined
    int temp_folder_fd = -1; // the folder that holds the temporary file and, in place, the old content's copy
    bool temp_unnamed = false;
    bool temp_kept = false;        // named and kept: the only whole copy of the new content
    bool old_copy_kept = false;    // in place: the copy of the old content kept, as the target lost it
    bool old_content_back = false; // in place: the write failed, and the target holds its old content again
    struct stat target {};         // the existing target as examined
    struct stat target_folder {};  // the folder that holds it
    char target_name[NAME_MAX + 1] = {};
    char temp_name[NAME_MAX + 1] = {};     // a named temporary file, within temp_folder_fd
    char old_copy_name[NAME_MAX + 1] = {}; // in place: the copy of the old content, within temp_folder_fd
    char folder_path[PATH_MAX] = {};       // for messages
    char temp_folder_path[PATH_MAX] = {};  // likewise

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // An existing stored file, which the run replaces or writes into: the one
    // output that is asked about.
    bool replaces_a_file() const { return kind == output_kind::replace || kind == output_kind::in_place; }
    // Flushed to the disk before it gets its name.
    bool flushed_before_named() const { return kind == output_kind::replace; }
};

// Looks at the output name once and prepares the output: walks its path as
// the shared-folder rule allows, refuses an output that is the input file,
// a file, FIFO or device in a shared folder that belongs to another user, a
// file with other names there, and an existing file that can't be written,
// and creates the temporary file. On failure says what failed and returns
// false.
bool open_output(const char* name, int input_fd, output_file& out);

// Says that the new content could not be written (errno says why), naming
// the folder that holds it where that is not the output's own: the
// temporary folder, which may be the one that is full.
int say_new_content_not_written(const output_file& out, const char* name);

// Makes the new content the output's. On failure says what failed, and
// where the old and the new content are, and returns false.
bool finish_output(output_file& out, const char* name);
