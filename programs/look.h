// SPDX-License-Identifier: MIT
// wllook's work: the words of a packed list that begin with a string, looked
// up through an index over the mapped list where the list allows it, else
// read through.
#pragma once

#include "command_line.h"

// Prints the words that settings ask for, or their number, on standard
// output. Returns the exit status: 0 when a word was found, 1 when none was,
// 2 on an error, which it says.
int look_up(const look_settings& settings);
