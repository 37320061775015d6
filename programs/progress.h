// SPDX-License-Identifier: MIT
// Progress of a long run, for the person watching: drawn on standard error
// only when it is a terminal and the run was not asked to be quiet, only
// once the run has lasted a second, redrawn in place a few times a second,
// and erased at the end (and before any message: see messages.h). Fed the
// bytes done and, where known, the bytes in all.
#pragma once

#include <cstdint>

struct progress {
    bool shown = false;           // drawn at all in this run
    bool merging = false;         // the phase: reading the input, or merging runs
    std::uint64_t total = 0;      // the bytes of the phase, 0 where unknown
    std::uint64_t next_check = 0; // the bytes done at which the clock is looked at again
    double start = 0;             // when the run began, in seconds
    double phase_start = 0;       // when the phase began
    double next_draw = 0;         // the earliest time of the next drawing
};

// Starts the run's progress: nothing is ever drawn when quiet or when
// standard error is no terminal. total is the input's size, 0 where unknown.
void start_progress(progress& p, bool quiet, std::uint64_t total);
// A new phase of the run, of total bytes: merging the sorted runs.
void start_merging(progress& p, std::uint64_t total);
// The bytes done so far in the phase; cheap when nothing is to be drawn.
void update_progress(progress& p, std::uint64_t done);
// Erases what was drawn.
void end_progress(progress& p);
