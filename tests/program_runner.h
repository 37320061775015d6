// Runs a built program as a user would, and a scratch directory to run it in.
#pragma once

#include <string>
#include <vector>

struct run_result {
    std::string output;          // standard output, or all that the terminal showed
    std::string errors;          // standard error
    int exit_status;             // the exit status, or 128 + the signal that ended it
    bool canonical_after = true; // the terminal was back in line mode at the end
};

// How the child is started, beyond its arguments.
struct run_options {
    std::vector<std::string> environment; // "NAME=value" added to the test's own
    bool as_nobody = false;               // run as user and group 65534
    bool without_terminal = false;        // in a new session, with no terminal to open
    std::string directory;                // the working folder, if not the test's own
    bool writes_errors = false;           // standard error may carry text
};

// Runs program with args, standard input fed from input (then closed), and
// unless options allow it, checks that it wrote nothing to standard error.
run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                       const run_options& options = {});

// Runs program with args on a new pseudo-terminal; keys are typed once the
// screen shows prompt.
run_result run_on_terminal(const std::string& program, const std::vector<std::string>& args, const std::string& prompt,
                           const std::string& keys);

// Runs a shell command line with sh -c; $0, $1, ... are args.
run_result run_shell(const std::string& command, const std::vector<std::string>& args, const std::string& input = "",
                     const run_options& options = {});

// The question both programs ask before they replace an existing output.
inline std::string overwrite_question(const std::string& output)
{
    return "Are you sure you want to overwrite " + output + "? (y/n) ";
}

// Replaces the stand-ins in text in one pass from the left, the first that
// matches at a place winning: a replacement is never looked at again, so a
// path that holds a stand-in's letters stays as it is.
std::string substitute(const std::string& text, const std::vector<std::pair<std::string, std::string>>& stand_ins);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool exists(const std::string& path);
std::vector<std::string> list_directory(const std::string& path);

// A fresh empty directory, removed with its contents at the end of the test.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};
