// SPDX-License-Identifier: MIT
// The start that the programs share: read the options and the names, check
// that the input exists and open it; for wlpack and wlunpack also prepare the
// output, and ask before an existing output file is replaced.
#pragma once

#include "messages.h"
#include "output.h"

#include <memory>

struct run_settings {
    const char* input = nullptr;
    const char* output = nullptr;
    int input_fd = -1;
    bool force = false;                                // replace an existing output without asking
    bool verbose = false;                              // report the counts on standard error at the end
    std::size_t max_length = wl::DEFAULT_MAX_LENGTH;   // wlpack: the longest word kept
    unsigned threads = 1;                              // the threads that pack or unpack
    bool sort = false;                                 // wlpack: the words in bytewise order
    bool unique = false;                               // wlpack: each word once
    bool quiet = false;                                // wlpack: no progress on the terminal
    std::size_t buffer_size = wl::DEFAULT_SORT_MEMORY; // wlpack: the memory that sorting takes
    owned_fd terminal; // the terminal opened for the question, kept for the answer's line
};

// The cores that the process may run on, at least 1.
unsigned usable_cores();

// True when the run goes on, with settings filled in and the input and
// output open; otherwise the program ends with status: 0 for help, the
// version or a "no", 1 for a wrong call or a failure, said.
bool start_run(int argc, char** argv, tool program, run_settings& settings, output_file& out, int& status);

struct merge_settings {
    char** lists = nullptr; // the lists' names
    std::size_t list_count = 0;
    std::unique_ptr<owned_fd[]> list_fds; // one a list, opened
    const char* output = nullptr;
    bool force = false;
    bool verbose = false;
    wl::merge_how how = wl::merge_how::union_of;
    unsigned threads = 1; // the threads that merge
    bool quiet = false;   // no progress on the terminal
    owned_fd terminal;    // the terminal opened for the question, kept for the answer's line
};

// wlmerge's start, as start_run: true when the run goes on, with every list
// and the output open (standard input at most once, and no list the
// output); otherwise the program ends with status, said.
bool start_merge(int argc, char** argv, merge_settings& settings, output_file& out, int& status);

struct look_settings {
    const char* string = nullptr; // the beginning of the words looked for
    const char* list = nullptr;   // the packed list's name
    int list_fd = -1;
    bool exact = false;              // only the words that are the string itself
    bool count = false;              // only the number of words found
    bool verbose = false;            // report on standard error
    bool ignore_case = false;        // ASCII letters compared folded
    bool alphanum = false;           // only letters, digits and blanks compared
    const char* terminate = nullptr; // the string is compared up to its first byte of this, if given
};

// wllook's start: true when the run goes on, with settings filled in and the
// list open; otherwise the program ends with status: 0 for help or the
// version, 2 for a wrong call or a list that can't be opened, said.
bool start_look(int argc, char** argv, look_settings& settings, int& status);
