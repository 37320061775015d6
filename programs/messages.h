// SPDX-License-Identifier: MIT
// Every text that the programs print, in one place. Messages go to standard
// output, or to standard error while the data does (wllook's words always
// do); the help and the version go to standard output. File names are shown
// with control characters escaped, so that no name can drive the terminal.
#pragma once

#include <wlpack/wlpack.h>

#include <cstdint>

enum class tool { wlpack, wlunpack, wllook, wlmerge };

// From here on, messages go to standard error: the data takes standard output.
void send_messages_to_stderr();
// The descriptor that messages go to.
int message_fd();

void print_usage(tool program);
void print_help(tool program);
void print_version(tool program);
void say_unknown_option(tool program, const char* option);
void say_extra_name(tool program, const char* name);
// -t or --terminate with nothing after it.
void say_option_needs_character(tool program, const char* option);
// -l or --max-length without a whole number from 1 to 255 after it.
void say_option_needs_length(tool program, const char* option);
// The most threads that -T takes.
inline constexpr unsigned most_threads = 1024;
// -T or --threads without a whole number from 1 to most_threads after it.
void say_option_needs_thread_count(tool program, const char* option);
// -S or --buffer-size without a size after it.
void say_option_needs_size(tool program, const char* option);
void say_cannot_find(const char* name);
// wlmerge given - for more than one list.
void say_standard_input_twice();

// The question about an existing output, and its echoed key, go to fd: the
// terminal that the key is read from when the messages go elsewhere.
void ask_overwrite(const char* name, int fd);
// Echoes the answer key where the terminal does not.
void echo_key(char key);
// After an accepted answer: wlunpack ends the line; wlpack leaves it open,
// and a later message or report starts on a new line.
// On a terminal, wlpack's open line is ended when the run ends, so that the
// shell's prompt starts a line of its own.
void end_answer_line();
void leave_answer_line_open();
// After a "no": the line is ended where the question was shown on a
// terminal; elsewhere the output stays the question and the key.
void end_answer_line_on_terminal();
// No answer can be had: no terminal to ask on, or the end of input where the
// key is read.
void say_no_terminal(const char* name);
void say_no_answer(const char* name);

// Failures: each prints one line naming the file, with the reason that errno
// holds. Like every say_ call, they only print: the caller ends the run with
// its own status.
void say_cannot_read(const char* name);
void say_cannot_write(const char* name);
void say_cannot_write_standard_output();
void say_cannot_write_in_folder(const char* name, const char* folder);
void say_cannot_write_in_folder_of_new_content(const char* name, const char* folder);
void say_cannot_keep_old_content(const char* name, const char* folder);
// A write into an output with other names failed: old_content_back when the
// output holds its old content again, else old_copy names the file that
// does (nullptr where the output was not touched); new_copy the file that
// holds the new content, if one was kept.
void say_write_in_place_failed(const char* name, bool old_content_back, const char* old_copy, const char* new_copy);
void say_link_of_other_user(const char* name);
void say_input_link_of_other_user(const char* name);
void say_file_of_other_user(const char* name);
void say_other_names_in_shared_folder(const char* name);
void say_output_is_input(const char* name);
void say_output_changed(const char* name);
// An output to be written in place that can't be read, so that its old
// content can't be kept meanwhile (errno says why).
void say_cannot_read_to_keep_old_content(const char* name);
// The temporary folder, where an output's old and new content would go, can
// be changed by another user.
void say_temp_folder_of_other_user(const char* name, const char* folder);
// On standard error: another program holds the output locked, and the run
// waits for it; holder is its process, or 0 where the system does not tell.
void say_waiting_for_lock(const char* name, long holder, const char* command);
void say_out_of_memory();
void say_not_packed(const char* name, std::uint64_t bad_offset);
// A list whose entry at offset holds a word before the word it follows.
void say_not_sorted(const char* name, std::uint64_t offset);
// A stored file that shrank while it was mapped and read.
void say_cut_short(const char* name);

// Sorting: the runs that did not fit in memory could not be written to, or
// read back from, the temporary folder (errno says why).
void say_cannot_sort_in_folder(const char* folder);
// -u alone: the words seen outgrew the buffer (-S size in bytes).
void say_repeats_outgrew_buffer(std::size_t buffer_size);

// Progress on standard error, drawn over the line before: the bytes done of
// total (0 where unknown), at rate bytes a second, seconds_left when known
// (negative else); merging says so, reading the input is the default.
void show_progress(bool merging, std::uint64_t done, std::uint64_t total, double rate, double seconds_left);
// Erases the progress line, if one is drawn; every message does this first.
void erase_progress();

// What a verbose run reports at its end, on standard error.
void report_packing(const wl::pack_counts& counts, std::size_t max_length, std::uint64_t bytes_in,
                    std::uint64_t bytes_out);
// Under -u, after the packing report.
void report_repeats_dropped(std::uint64_t repeats);
// dropped: the bytes of a cut-off last entry, if any.
void report_unpacking(std::uint64_t words, std::uint64_t bytes_in, std::uint64_t bytes_out, std::uint64_t dropped);
// What wlmerge read from one list: the words, and the bytes of a cut-off
// last entry.
struct list_counts {
    std::uint64_t words = 0;
    std::uint64_t dropped = 0;
};
// wlmerge: the words read from each of count lists (names), the words
// written, the bytes in and out, and the bytes of each cut-off last entry.
void report_merging(const char* const* names, const list_counts* lists, std::size_t count, std::uint64_t written,
                    std::uint64_t bytes_in, std::uint64_t bytes_out);
// words: the words read, which for a stored list are those near the string.
void report_looking(std::uint64_t words, std::uint64_t found, std::uint64_t dropped);

// What a verbose wllook says, on standard error, when it reads a stored list
// through because the entries it read were out of order.
void note_out_of_order(const char* name, std::uint64_t offset);
