// File handling shared by both programs: block reads and writes that retry
// after interruptions, and an output that replaces its target only once it is
// complete, so that a failed run leaves any existing file exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Opens name for reading; -1 on failure.
int open_input(const char* name);

// Reads up to size bytes; returns the number read, 0 at end of file, -1 on error.
ssize_t read_block(int fd, std::uint8_t* buffer, std::size_t size);

// Writes all size bytes; false on error.
bool write_block(int fd, const std::uint8_t* buffer, std::size_t size);

// The output of one run. A regular file (or a new name) is written to a
// temporary file in the same directory and renamed over the target by
// commit_output; anything else (a device, a pipe) is written directly.
// An output that is not committed is removed when this goes out of scope,
// and also when the process is interrupted by a signal.
struct output_file {
    int fd = -1;
    const char* target = nullptr;
    bool replaces_target = false;
    char temp_name[4096] = {};

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();
};

// Opens the output for name; false on failure.
bool open_output(output_file& out, const char* name);

// Makes the written output the target's content; false on failure, after
// which nothing has changed at the target.
bool commit_output(output_file& out);

// Write a failure message that names the file and gives the reason errno
// holds to standard output, and return the exit status of a failed run.
int report_read_failure(const char* name);
int report_write_failure(const char* name);

// Opens the input and the output of a run. On failure reports it and returns
// false; the program then ends with status 1.
bool open_files(const char* input_name, const char* output_name, int& input, output_file& out);
