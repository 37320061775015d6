// Every text that the programs print, in one place. Messages go to standard
// output, or to standard error while the data does.
#pragma once

#include <wlpack/wlpack.h>

#include <cstdint>

enum class tool { wlpack, wlunpack };

// From here on, messages go to standard error: the data takes standard output.
void send_messages_to_stderr();

void print_usage(tool program);
void print_help(tool program);
void print_version(tool program);
void say_unknown_option(tool program, const char* option);
void say_extra_name(tool program, const char* name);
void say_cannot_find(const char* name);
void ask_overwrite(const char* name);
// Echoes the answer key where the terminal does not.
void echo_key(char key);
// After an accepted answer: wlunpack ends the line; wlpack leaves it open,
// and a later message starts on a new line.
void end_answer_line();
void leave_answer_line_open();
int say_not_overwritten(const char* name);

// Failures: each prints one line naming the file, with the reason that errno
// holds, and returns the exit status of a failed run.
int say_cannot_read(const char* name);
int say_cannot_write(const char* name);
int say_cannot_write_in_folder(const char* name, const char* folder);
int say_new_content_kept(const char* name, const char* temp_name);
int say_out_of_memory();
int say_not_packed(const char* name, std::uint64_t bad_offset);

// What a verbose run reports at its end, on standard error.
void report_packing(const wl::pack_counts& counts, std::uint64_t bytes_in, std::uint64_t bytes_out);
void report_unpacking(std::uint64_t words, std::uint64_t bytes_in, std::uint64_t bytes_out);
