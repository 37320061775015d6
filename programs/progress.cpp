// SPDX-License-Identifier: MIT
#include "progress.h"

#include "messages.h"

#include <ctime>
#include <unistd.h>

namespace {

// A run shorter than this shows nothing.
constexpr double quiet_start = 1.0;
// Between two drawings.
constexpr double redraw_every = 0.25;
// The clock is looked at after this many bytes, so that a caller may feed
// every block.
constexpr std::uint64_t check_every = 1 << 20;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

void start_progress(progress& p, bool quiet, std::uint64_t total)
{
    p.shown = !quiet && isatty(STDERR_FILENO) == 1;
    p.total = total;
    p.next_check = 0;
    p.start = p.phase_start = now();
    p.next_draw = p.start + quiet_start;
}

void start_merging(progress& p, std::uint64_t total)
{
    p.merging = true;
    p.total = total;
    p.next_check = 0;
    p.phase_start = now();
}

void update_progress(progress& p, std::uint64_t done)
{
    if (!p.shown || done < p.next_check)
        return;
    p.next_check = done + check_every;
    double t = now();
    if (t < p.next_draw)
        return;
    p.next_draw = t + redraw_every;
    double elapsed = t - p.phase_start;
    double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    double left = p.total >= done && rate > 0 ? static_cast<double>(p.total - done) / rate : -1;
    show_progress(p.merging, done, p.total, rate, left);
}

void end_progress(progress& /*p*/) { erase_progress(); }
