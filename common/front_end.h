// The command-line front end that both programs run first: check the
// arguments, check that the input exists, and ask before an existing output
// is overwritten.
#pragma once

struct file_names {
    const char* input;
    const char* output;
};

// Writes the two usage lines for program to standard output.
void print_usage(const char* program);

// True when the file-status query succeeds for name. Names that hold a
// wildcard character ("*" or "?") are never found.
bool file_exists(const char* name);

// Asks whether output may be overwritten and reads a one-key answer, echoed.
// True only for "y" or "Y"; end of input is a no.
bool confirm_overwrite(const char* output);

// Runs the checks in order. Returns false when the run is refused (the
// program then ends with status 0); otherwise fills names and returns true.
// newline_after_yes: write a line break after an accepted answer.
bool run_front_end(int argc, char** argv, const char* program,
                   bool newline_after_yes, file_names& names);
