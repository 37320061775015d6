// SPDX-License-Identifier: MIT
// A file made for one run in a folder: unnamed where the file system allows
// it, so that a run that dies leaves nothing; else under a fresh name that
// an ending signal removes. The object owns its descriptor and its name:
// unless the run keeps the file or gives it a name of the caller's, the name
// goes with the object.
#pragma once

#include "signals.h"

#include <climits>
#include <sys/types.h>

// The prefixes of the names a run gives its files: the new content before
// it becomes the output's, and a whole copy of an output's old content.
inline constexpr char new_content_prefix[] = ".wltmp-";
inline constexpr char old_content_prefix[] = ".wlold-";
// The sorted runs (and the second part of a merge on two threads), named
// only where the file system has no unnamed files, and then only until the
// name is removed, right after.
inline constexpr char sort_runs_prefix[] = ".wlrun-";

class temp_file {
public:
    explicit temp_file(temp_kind kind) : kind_(kind) {}
    ~temp_file();
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // Creates the file, readable and writable, in folder_fd (which must
    // outlive this object) with mode, under the umask.
    bool create(int folder_fd, mode_t mode);

    int fd() const { return fd_; }
    int folder_fd() const { return folder_fd_; }
    bool named() const { return name_[0] != '\0'; }
    // Within folder_fd(); empty while the file has no name.
    const char* name() const { return name_; }

    // Gives the file a fresh name of prefix and six random letters in its
    // folder, in place of its name if it has one; an ending signal removes
    // it under that name, until keep().
    bool take_fresh_name(const char* prefix);
    // Gives the file the name target in its folder, only while that name is
    // free (EEXIST else). The name is then no longer this object's.
    bool take_free_name(const char* target);
    // Renames the file over target in its folder. The name is then no
    // longer this object's.
    bool replace(const char* target);
    // The file keeps its name past the run: nothing removes it.
    void keep();
    // Removes the file's name now, if it still names this file.
    void remove_name();

private:
    void forget_name();

    temp_kind kind_;
    int fd_ = -1;
    int folder_fd_ = -1;
    char name_[NAME_MAX + 1] = {};
    bool kept_ = false;
};

// Flushes a folder's entries to the disk, so that a name given there stays
// after a crash. A folder that can't be read can't be flushed either: true
// then, as its entries reach the disk in the file system's own time.
bool sync_folder(int folder_fd);
