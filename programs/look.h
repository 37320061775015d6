// SPDX-License-Identifier: MIT
// wllook's work: the words of a packed list that begin with a string, found
// by the library's search over the mapped list where the list is stored and
// in bytewise order, else read through in blocks.
#pragma once

#include "command_line.h"

// Prints the words that settings ask for, or their number, on standard
// output. Returns the exit status: 0 when a word was found, 1 when none was,
// 2 on an error, which it says.
int look_up(const look_settings& settings);
