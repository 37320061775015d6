// The start that both programs share: read the options and the two names,
// check that the input exists, open it, prepare the output, and ask before
// an existing output file is replaced.
#pragma once

#include "messages.h"
#include "output.h"

struct run_settings {
    const char* input = nullptr;
    const char* output = nullptr;
    int input_fd = -1;
    bool force = false;   // replace an existing output without asking
    bool verbose = false; // report the counts on standard error at the end
};

// True when the run goes on, with settings filled in and the input and
// output open; otherwise the program ends with status: 0 for help, the
// version or a "no", 1 for a wrong call or a failure, said.
bool start_run(int argc, char** argv, tool program, run_settings& settings, output_file& out, int& status);
