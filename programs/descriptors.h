// SPDX-License-Identifier: MIT
// The descriptors a run starts with and the blocks it moves: the standard
// descriptors kept from being taken by the files the run opens, names that
// stand for a descriptor already open, the input opened, and whole blocks
// read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Start-up: reopens descriptors 0, 1 and 2 on /dev/null where they are
// closed, so that no file the run opens takes their place, and remembers
// which were closed: "-" meeting one of them is a failure.
void protect_standard_descriptors();

// Whether fd is a standard descriptor that the caller had closed, and that
// only holds /dev/null in its place.
bool closed_at_start(int fd);

// The descriptor that name stands for when it names one that is already
// open: "-" for standard_fd (standard input or output), /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N. Such a name is
// used through its descriptor, so that an output opened for appending
// (">>") is appended to. -1 for any other name.
int named_descriptor(const char* name, int standard_fd);

// Opens the input, its path walked as the shared-folder rule allows; on
// failure says what failed and returns -1.
int open_input(const char* name);

// Reads up to size bytes; returns the number read, 0 at end of file, -1 on error.
ssize_t read_block(int fd, std::uint8_t* buffer, std::size_t size);

// Writes all size bytes; false on error.
bool write_block(int fd, const std::uint8_t* buffer, std::size_t size);

// Copies size bytes of from, from from_offset on, to to at to_offset (at
// to's own position, which moves, where to_offset is null: a file or a
// pipe): within the file system without reading them where the system can
// (a clone of the blocks on a copy-on-write one), else through a buffer.
// False on an error, errno set (EIO where from ends first).
bool copy_bytes(int from, off_t from_offset, int to, off_t* to_offset, off_t size);
