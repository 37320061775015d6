// The command line that both programs begin with: read the options and the
// two names, check that the input exists, and ask before an existing output
// file is replaced.
#pragma once

#include "messages.h"

struct run_settings {
    const char* input = nullptr;
    const char* output = nullptr;
    bool force = false;   // replace an existing output without asking
    bool verbose = false; // report the counts on standard error at the end
};

// True when the run goes on with settings filled in; otherwise the program
// ends with status: 0 for help, the version or a "no", 1 for a wrong call or
// a missing input.
bool run_command_line(int argc, char** argv, tool program, run_settings& settings, int& status);
