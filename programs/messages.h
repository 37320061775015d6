// Every text that the programs print, in one place. All of it goes to
// standard output.
#pragma once

#include <cstdint>

void print_usage(const char* program);
void say_cannot_find(const char* name);
void ask_overwrite(const char* name);
// Echoes the answer key where the terminal does not.
void echo_key(char key);
void end_answer_line();

// Failures: each prints one line naming the file, with the reason that errno
// holds, and returns the exit status of a failed run.
int say_cannot_read(const char* name);
int say_cannot_write(const char* name);
int say_cannot_write_in_folder(const char* name, const char* folder);
int say_out_of_memory();
int say_not_packed(const char* name, std::uint64_t bad_offset);
