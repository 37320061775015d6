// Files for one run: block reads and writes that retry after interruptions,
// and an output that replaces its target only once it is complete, so that a
// failed run leaves any existing file exactly as it was.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The descriptor that name stands for when it names one that is already
// open: "-" for standard_fd (standard input or output), /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N. Such a name is
// used through its descriptor, so that an output opened for appending
// (">>") is appended to. -1 for any other name.
int named_descriptor(const char* name, int standard_fd);

// Reads up to size bytes; returns the number read, 0 at end of file, -1 on error.
ssize_t read_block(int fd, std::uint8_t* buffer, std::size_t size);

// Writes all size bytes; false on error.
bool write_block(int fd, const std::uint8_t* buffer, std::size_t size);

// The output of one run. A regular file (or a new name) is written to a
// temporary file in the same folder and renamed over the target by
// commit_output; anything else (a device, a pipe, a named descriptor) is
// written as it is opened.
// Symbolic links are followed, dangling ones included, so that the file a
// link points to gets the content and the link stays a link. An output that
// is not committed is removed when this goes out of scope, and also when a
// signal ends the process.
struct output_file {
    int fd = -1;
    bool replaces_target = false; // written to temp_name, then made the target
    bool target_existed = false;
    bool target_has_other_names = false; // hard links: written into, not renamed over
    bool temp_kept = false;              // the only whole copy of the new content
    char target[PATH_MAX] = {};
    char temp_name[PATH_MAX] = {};

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();
};

// Makes the written output the target's content. A target with other names
// (hard links) gets the content written into it, so that every name sees it;
// any other target is replaced by a rename. False on failure: after a failed
// rename nothing has changed at the target; after a failed write into it,
// temp_kept is set and the temporary file holds the new content.
bool commit_output(output_file& out);

// Commits the output, and on failure says what failed; false then, and the
// program ends with status 1.
bool finish_output(output_file& out, const char* output_name);

// Opens the input and the output of a run. On failure says what failed and
// returns false; the program then ends with status 1.
bool open_files(const char* input_name, const char* output_name, int& input, output_file& out);
