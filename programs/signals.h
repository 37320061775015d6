// The signals that end a run early (interrupt, quit, terminate, hang-up):
// while something is registered here, such a signal first puts the terminal
// back and removes the partial output, then ends the process as it would
// have without us. A signal that the parent set to be ignored stays ignored,
// and the previous handlers come back once nothing is registered.
#pragma once

#include <termios.h>

// The settings to restore on the terminal fd; nullptr when there is nothing
// to restore.
void guard_terminal(int fd, const termios* saved);

// Creates a temporary file from name, a mkstemp template, and registers it to
// be removed, with no moment between the two at which an ending signal would
// leave it behind. Returns its descriptor, or -1.
int create_guarded_temp_file(char* name);

// The temporary file to remove; nullptr when there is none.
void guard_temp_file(const char* name);
