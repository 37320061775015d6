// SPDX-License-Identifier: MIT
// The signals that end a run early (interrupt, quit, terminate, hang-up):
// while something is registered here, such a signal first puts the terminal
// back and removes the named temporary output, then ends the process as it
// would have without us. A signal that the parent set to be ignored stays
// ignored, and the previous handlers come back once nothing is registered.
#pragma once

#include <csignal>
#include <cstddef>
#include <termios.h>

// Set once at start-up: a file-size limit makes a write fail (EFBIG), so
// that the run ends with a message like any other failed write instead of
// being killed half-way.
void ignore_file_size_signal();

// The settings to restore on the terminal fd; nullptr when there is nothing
// to restore.
void guard_terminal(int fd, const termios* saved);

// The named files that a signal removes: the new content before it gets
// the output's name, and the copy of the old content made before an output
// is written in place, until the write begins; and the sorted runs, for the
// moment between their file's creation and the removal of its name.
enum class temp_kind { new_content, old_content, sort_runs };

// The named temporary file of that kind to remove, name within the folder
// folder_fd. The name is copied.
void guard_temp_file(temp_kind which, int folder_fd, const char* name);
// No file of that kind is to be removed any more.
void unguard_temp_file(temp_kind which);

// The ending signals, for a thread that leaves them to the main one.
sigset_t ending_signal_set();

// Blocks the ending signals on this thread while it lives, so that the
// threads started meanwhile, which inherit the mask, leave them to this one;
// one that comes meanwhile acts once it ends.
class ending_signals_blocked {
public:
    ending_signals_blocked();
    ~ending_signals_blocked();
    ending_signals_blocked(const ending_signals_blocked&) = delete;
    ending_signals_blocked& operator=(const ending_signals_blocked&) = delete;

private:
    sigset_t previous_;
};

// Holds the ending signals off until release_ending_signals, so that what
// runs between cannot be left half done; a signal that comes meanwhile acts
// once they are released. Holds nest.
void hold_ending_signals();
void release_ending_signals();

// While a stored file is mapped at [base, base + length): a read past its
// end, once the file was cut short under the map, finds a page of zeros
// instead of ending the process with SIGBUS, and mapped_file_cut_short()
// says so from then on. Any other SIGBUS acts as before. Up to
// most_guarded_maps maps are guarded at once, from one thread: false where
// as many are, and the map is not guarded. unguard_mapped_file ends the
// guard of the map at base, before the map is removed; with the last, the
// previous action is back.
inline constexpr std::size_t most_guarded_maps = 8;
bool guard_mapped_file(const void* base, std::size_t length);
void unguard_mapped_file(const void* base);
bool mapped_file_cut_short();
