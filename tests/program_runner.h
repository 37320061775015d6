// SPDX-License-Identifier: MIT
// Runs a built program as a user would, and a scratch directory to run it in.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct run_result {
    std::string output;              // standard output, or all that the terminal showed
    std::string errors;              // standard error
    int exit_status;                 // the exit status, or 128 + the signal that ended it
    bool canonical_after = true;     // the terminal was back in line mode at the end
    bool canonical_at_prompt = true; // the terminal was in line mode when the prompt showed
};

// How the child is started, beyond its arguments.
struct run_options {
    std::vector<std::string> environment; // "NAME=value" added to the test's own
    bool as_nobody = false;               // run as user and group 65534
    std::vector<gid_t> groups;            // with as_nobody: its supplementary groups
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

// Who must be able to reach a scratch directory.
enum class reach {
    owner,   // the test alone: under TMPDIR (or /tmp), mode 0700
    everyone // also a program run as another user: mode 0755, under the first of TMPDIR, /tmp, /var/tmp and
             // /dev/shm whose every folder up to / others may search
};

// A fresh empty directory, removed with its contents at the end of the test.
// For reach::everyone it may not be made (made() is false) when no such
// folder exists; the test then skips.
class scratch_dir {
public:
    explicit scratch_dir(reach who = reach::owner);
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    bool made() const { return !dir_.empty(); }

private:
    std::string dir_;
};

// Checks condition every few milliseconds until it holds or timeout has
// passed; false if it never held. Nothing waits without a bound.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The exit status of pid, or 128 + the signal that ended it. A process that
// has not ended within timeout is killed, and the test fails.
int wait_for_end(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A program started in the background, standard input from /dev/null, its
// standard output and error collected in files of their own (not in any
// folder the test watches). Killed at the end if it is still running.
class background_run {
public:
    background_run(const std::string& program, const std::vector<std::string>& args, const run_options& options = {});
    ~background_run();
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;

    pid_t pid() const { return pid_; }
    // Its exit status, as wait_for_end gives it; the same on later calls.
    int wait();
    std::string output() const { return read_file(logs_.path("output")); }
    std::string errors() const { return read_file(logs_.path("errors")); }
    // The paths of the files it holds open, as /proc/PID/fd shows them: a
    // file without a name shows as "FOLDER/#INODE (deleted)".
    std::vector<std::string> open_paths() const;
    // Whether it holds open the file (the inode) that path names now.
    bool holds(const std::string& path) const;

private:
    scratch_dir logs_;
    pid_t pid_ = -1;
    int status_ = -1;
};
