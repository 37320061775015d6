// SPDX-License-Identifier: MIT
// wlpack -s: the words sorted in the library's bounded memory; the sorted
// runs that do not fit are written one after another to one file in the
// temporary folder, without a name (or with one only for the moment it is
// made, where the file system has no unnamed files), so that no way a run
// ends leaves it behind; then they are merged into the output.
#pragma once

#include "progress.h"

#include <wlpack/wlpack.h>

#include <cstdint>

struct sort_outcome {
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t repeats_dropped = 0;
    wl::pack_counts counts;
};

// Reads input_fd through, sorts its words within buffer_size bytes (each
// run on up to threads threads) and writes them packed to output_fd; false on a failure, said (input_name and
// output_name for the messages; a failed write to the output is left to the
// caller, with errno: write_failed is then set).
bool sort_words(int input_fd, int output_fd, std::size_t buffer_size, wl::repeats policy, std::size_t max_length,
                unsigned threads, progress& shown, const char* input_name, sort_outcome& outcome, bool& write_failed);
