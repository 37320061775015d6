// The command line that both programs begin with: check the arguments,
// check that the input exists, and ask before an existing output is
// overwritten.
#pragma once

struct file_names {
    const char* input;
    const char* output;
};

// What follows an accepted answer on the screen.
enum class after_yes { same_line, new_line };

// True when the file-status query succeeds for name. Names that hold a
// wildcard character ("*" or "?") are never found.
bool file_exists(const char* name);

// Asks whether output may be overwritten and reads a one-key answer, echoed.
// True only for "y" or "Y"; end of input is a no.
bool confirm_overwrite(const char* output);

// Runs the checks in order. Returns false when the run is refused (the
// program then ends with status 0); otherwise fills names and returns true.
bool run_command_line(int argc, char** argv, const char* program, after_yes layout, file_names& names);
