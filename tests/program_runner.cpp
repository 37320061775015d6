// SPDX-License-Identifier: MIT
#include "program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Builds the null-terminated argument vector that execv takes, with program as argv[0]; the
// pointers borrow from program and args, so both must outlive the exec.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Sets up a child before it runs the program: a test runner that ignores
// SIGPIPE must not hand that on.
void prepare_child(const run_options& options)
{
    std::signal(SIGPIPE, SIG_DFL);
    // putenv keeps the given string itself in the environment rather than a copy, so each setting
    // must stay alive until the exec that follows.
    for (const std::string& setting : options.environment)
        putenv(const_cast<char*>(setting.c_str()));
    // The order matters: once setuid gives up root, setgroups and setgid would no longer be
    // allowed. Exit status 126 marks a child that could not be set up, apart from 127 for a failed
    // exec.
    if (options.as_nobody &&
        (setgroups(options.groups.size(), options.groups.data()) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
    // setsid starts a new session with no controlling terminal, so the program has no terminal to
    // open.
    if (options.without_terminal && setsid() < 0)
        _exit(126);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
        _exit(126);
}

// Writing to a child that has already exited must fail with EPIPE, not end
// the test runner.
void ignore_broken_pipes()
{
    // A function-local static is initialised once, so the handler is set only on the first run in
    // the test process.
    static const bool ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// For example, exit(3) gives 3, and a child ended by SIGKILL (9) gives 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Reads fd until end of file (or EIO, which a pseudo-terminal gives once
// the other side is closed), waiting at most ten seconds for each piece.
bool read_some(int fd, std::string& into)
{
    pollfd p{fd, POLLIN, 0};
    // Ten seconds of silence, or a poll error, ends the reading as end of file would, so a hung
    // child cannot stall its caller's loop for ever.
    if (poll(&p, 1, 10000) <= 0)
        return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // Zero is end of file; a negative count covers the EIO a closed pseudo-terminal gives.
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

} // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                       const run_options& options)
{
    ignore_broken_pipes();
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv = make_argv(program, args);
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, the pipe ends go onto descriptors 0, 1 and 2, and then all six originals
        // are closed; were in[1] left open, the child would hold a write end of its own input and
        // never see end of file.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        prepare_child(options);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails.
        _exit(127);
    }
    // The parent closes the ends the child uses; without closing out[1] and err[1], read_some
    // would never see end of file once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The programs read at most one key, so a small input fits the pipe.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // EPIPE means the child ended before it read its input; any other failure fails the test.
        EXPECT_EQ(errno, EPIPE) << "writing the child's input";
    }
    // Closing the write end gives the child end of file on standard input.
    close(in[1]);

    run_result result;
    // Standard output is read to its end before standard error is read.
    while (read_some(out[0], result.output)) {
    }
    while (read_some(err[0], result.errors)) {
    }
    close(out[0]);
    close(err[0]);
    // The child is reaped only after both pipes were read to their end.
    result.exit_status = wait_for_end(pid);
    // Messages go to standard output unless the data takes it.
    if (!options.writes_errors) {
        EXPECT_EQ(result.errors, "");
    }
    return result;
}

run_result run_on_terminal(const std::string& program, const std::vector<std::string>& args, const std::string& prompt,
                           const std::string& keys)
{
    std::vector<char*> argv = make_argv(program, args);
    int master = -1;
    ignore_broken_pipes();
    // forkpty makes the pseudo-terminal the child's controlling terminal and its standard streams;
    // master is the parent's side of it.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Default options: only SIGPIPE is reset.
        prepare_child({});
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("forkpty failed");

    run_result result;
    // The whole collected output is searched each time, since the prompt may arrive split across
    // reads.
    while (result.output.find(prompt) == std::string::npos && read_some(master, result.output)) {
    }
    EXPECT_NE(result.output.find(prompt), std::string::npos) << "the prompt never came: " << result.output;
    termios at_prompt;
    // Records whether the program had left line mode while it waited for the keys.
    if (tcgetattr(master, &at_prompt) == 0)
        result.canonical_at_prompt = (at_prompt.c_lflag & ICANON) != 0;
    EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    while (read_some(master, result.output)) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_status = decode_status(status);
    termios settings;
    // Read after the child has ended, to tell whether it put the terminal back into line mode.
    if (tcgetattr(master, &settings) == 0)
        result.canonical_after = (settings.c_lflag & ICANON) != 0;
    close(master);
    return result;
}

run_result run_shell(const std::string& command, const std::vector<std::string>& args, const std::string& input,
                     const run_options& options)
{
    // With sh -c, the first of args becomes $0 and the rest $1, $2 and so on.
    std::vector<std::string> sh_args = {"-c", command};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    return run_program("/bin/sh", sh_args, input, options);
}

std::string substitute(const std::string& text, const std::vector<std::pair<std::string, std::string>>& stand_ins)
{
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : stand_ins) {
            if (text.compare(at, from.size(), from) == 0) {
                result += to;
                at += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += text[at++];
    }
    return result;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// lstat does not follow a final symbolic link, so a dangling link counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A folder that cannot be opened gives an empty list; names are sorted so that tests can compare
// lists whatever the order readdir gives.
std::vector<std::string> list_directory(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Whether a user other than the owner may search path and every folder
// above it.
bool others_may_reach(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath resolves links and "..", so the walk checks the folders actually passed through.
    if (!realpath(path.c_str(), resolved))
        return false;
    for (std::string folder = resolved;;) {
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == "/")
            return true;
        // For example, "/tmp/a" leads to "/tmp" and then, its slash being at 0, to "/".
        std::size_t slash = folder.rfind('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
}

} // namespace

scratch_dir::scratch_dir(reach who)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string own = tmp && *tmp ? tmp : "/tmp";
    if (who == reach::owner) {
        std::string templ = own + "/wltest-XXXXXX";
        // mkdtemp makes the folder with mode 0700.
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = templ;
        return;
    }
    for (const std::string& base : {own, std::string("/tmp"), std::string("/var/tmp"), std::string("/dev/shm")}) {
        // Candidates that others cannot reach are skipped; when none works, dir_ stays empty and
        // made() is false.
        if (!others_may_reach(base))
            continue;
        std::string templ = base + "/wltest-XXXXXX";
        if (!mkdtemp(templ.data()))
            continue;
        // Not subject to the umask: chmod, not mkdir's mode.
        if (chmod(templ.c_str(), 0755) != 0) {
            // A folder that cannot be opened up is removed, and the next base is tried.
            rmdir(templ.c_str());
            continue;
        }
        dir_ = templ;
        return;
    }
}

scratch_dir::~scratch_dir()
{
    if (dir_.empty())
        return;
    // Every filesystem call takes this error_code rather than throwing, so a destructor failure
    // only leaves files behind.
    std::error_code error;
    // A test may leave folders that even their owner may not write.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    // Gives each real subfolder owner rwx so that remove_all can list and delete inside it;
    // symbolic links to folders are not followed, and the walk stops at its first error.
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (it->is_directory(error) && !it->is_symlink(error))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(dir_, error);
}

int wait_for_end(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    pid_t ended = -1;
    // waitpid with WNOHANG returns 0 while the child runs; a pid or -1 ends the wait, so a failed
    // waitpid is told apart just below.
    if (!wait_until([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }, timeout)) {
        // Killing and then reaping without a bound leaves no zombie; the status then decodes to
        // 137.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms";
    } else if (ended < 0) {
        ADD_FAILURE() << "waiting for process " << pid << " failed: " << std::strerror(errno);
        return -1;
    }
    return decode_status(status);
}

background_run::background_run(const std::string& program, const std::vector<std::string>& args,
                               const run_options& options)
{
    ignore_broken_pipes();
    // O_CLOEXEC closes these descriptors at exec, while the dup2 copies on 0, 1 and 2 do not carry
    // the flag and survive, so the child needs no closes of its own.
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // logs_ is a member, built before this body runs, so its paths already exist.
    int out = open(logs_.path("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(logs_.path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0)
        throw std::runtime_error("the background run's streams could not be opened");
    std::vector<char*> argv = make_argv(program, args);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        prepare_child(options);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

background_run::~background_run()
{
    // status_ below zero means wait() never reaped the child, so it is killed and reaped here.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int background_run::wait()
{
    // The status is kept, since a second waitpid on a reaped pid would fail.
    if (status_ < 0)
        status_ = wait_for_end(pid_);
    return status_;
}

std::vector<std::string> background_run::open_paths() const
{
    std::vector<std::string> paths;
    std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (const std::string& fd : list_directory(fds)) {
        char target[PATH_MAX];
        std::string link = fds;
        link += '/';
        link += fd;
        // readlink does not add a terminating null, so the returned length bounds the path.
        ssize_t len = readlink(link.c_str(), target, sizeof target);
        if (len > 0)
            paths.emplace_back(target, static_cast<std::size_t>(len));
    }
    return paths;
}

bool background_run::holds(const std::string& path) const
{
    struct stat file;
    if (stat(path.c_str(), &file) != 0)
        return false;
    std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (const std::string& fd : list_directory(fds)) {
        std::string link = fds;
        link += '/';
        link += fd;
        struct stat open_file;
        // stat follows the /proc link to the open file itself, so matching device and inode finds
        // it under any name, while a new file since put at path does not match.
        if (stat(link.c_str(), &open_file) == 0 && open_file.st_dev == file.st_dev && open_file.st_ino == file.st_ino)
            return true;
    }
    return false;
}
