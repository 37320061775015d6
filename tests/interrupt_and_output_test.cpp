// SPDX-License-Identifier: MIT
// How the programs meet what happens around a run: signals while they work,
// outputs behind links, folders they may not write, a heap that says no.
#include "program_runner.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string wlpack = WLPACK_PATH;
const std::string wlunpack = WLUNPACK_PATH;
const std::string old_content = "old content\n";

using namespace std::chrono_literals;

// Waits up to ten seconds for condition; false if it never came.
template <typename Condition>
bool wait_for(Condition condition)
{
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The exit status of pid (128 + signal when a signal ended it); kills it if
// it has not ended within ten seconds.
int wait_for_exit(pid_t pid)
{
    int status = 0;
    if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether process pid holds a file in dir open other than except: its
// output, named or not.
bool holds_file_in(pid_t pid, const std::string& dir, const std::string& except)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (const std::string& fd : list_directory(fds)) {
        char target[4096];
        ssize_t len = readlink((fds + fd).c_str(), target, sizeof target - 1);
        if (len <= 0)
            continue;
        std::string path(target, static_cast<std::size_t>(len));
        if (path.rfind(dir + "/", 0) == 0 && path != except)
            return true;
    }
    return false;
}

// wlpack reading a named pipe, so that the test decides when its input
// comes: the run is caught half-way, its output open, and sent a signal.
class Interrupted : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        write_file(output, old_content);
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts wlpack with sig ignored or not, and waits until it holds its
    // output open. Returns the writing end of its input, or -1.
    int start(int sig, bool ignored)
    {
        pid = fork();
        if (pid == 0) {
            std::signal(SIGPIPE, SIG_DFL);
            std::signal(sig, ignored ? SIG_IGN : SIG_DFL);
            // The answer to the question about the existing output.
            int answer[2];
            if (pipe(answer) != 0 || write(answer[1], "y", 1) != 1)
                _exit(126);
            dup2(answer[0], STDIN_FILENO);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            execl(wlpack.c_str(), wlpack.c_str(), fifo.c_str(), output.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int fd = -1;
        // Non-blocking, so that a child that never opens its input cannot
        // hang the test.
        wait_for([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        EXPECT_GE(fd, 0) << "wlpack never opened its input";
        EXPECT_TRUE(wait_for([&] { return holds_file_in(pid, scratch.dir(), fifo); })) << "no output was opened";
        return fd;
    }

    scratch_dir scratch;
    std::string fifo = scratch.path("words.fifo");
    std::string output = scratch.path("out.wlp");
    pid_t pid = -1;
};

// An ending signal removes the partial output, leaves the old one as it was,
// and ends the process by that signal.
TEST_F(Interrupted, RunRemovesItsPartialOutput)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        write_file(output, old_content);
        int fd = start(sig, false);
        ASSERT_GE(fd, 0);
        kill(pid, sig);
        EXPECT_EQ(wait_for_exit(pid), 128 + sig) << strsignal(sig);
        close(fd);
        EXPECT_EQ(read_file(output), old_content) << strsignal(sig);
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"out.wlp", "words.fifo"})) << strsignal(sig);
    }
}

// A signal that the parent ignores (as nohup does with SIGHUP) stays
// ignored: the run goes on to the end.
TEST_F(Interrupted, RunIgnoresWhatItsParentIgnores)
{
    for (int sig : {SIGHUP, SIGINT}) {
        write_file(output, old_content);
        int fd = start(sig, true);
        ASSERT_GE(fd, 0);
        kill(pid, sig);
        ASSERT_EQ(write(fd, example_words.data(), example_words.size()), static_cast<ssize_t>(example_words.size()));
        close(fd);
        EXPECT_EQ(wait_for_exit(pid), 0) << strsignal(sig);
        EXPECT_EQ(read_file(output), example_packed) << strsignal(sig);
    }
}

class Output : public testing::Test {
protected:
    void SetUp() override { write_file(input, example_words); }
    scratch_dir scratch;
    std::string input = scratch.path("words.txt");
};

bool is_link(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link that points at no file yet stays a link, and the file it points at
// is created; a relative link is read from its own folder.
TEST_F(Output, ADanglingLinkGetsTheFileItPointsAt)
{
    ASSERT_EQ(mkdir(scratch.path("sub").c_str(), 0755), 0);
    std::string link = scratch.path("sub/link.wlp");
    std::string chain = scratch.path("chain.wlp");
    ASSERT_EQ(symlink("target.wlp", link.c_str()), 0);
    ASSERT_EQ(symlink("sub/link.wlp", chain.c_str()), 0);

    for (const std::string& name : {link, chain}) {
        std::filesystem::remove(scratch.path("sub/target.wlp"));
        run_result result = run_program(wlpack, {input, name});
        EXPECT_EQ(result.exit_status, 0) << name;
        EXPECT_EQ(result.output, "") << name;
        EXPECT_TRUE(is_link(link)) << name;
        EXPECT_TRUE(is_link(chain)) << name;
        EXPECT_EQ(read_file(scratch.path("sub/target.wlp")), example_packed) << name;
    }
}

TEST_F(Output, ALinkLoopIsRefused)
{
    std::string loop = scratch.path("loop.wlp");
    ASSERT_EQ(symlink("loop.wlp", loop.c_str()), 0);
    run_result result = run_program(wlpack, {input, loop});
    EXPECT_EQ(result.output, "I can not write the file " + loop + " (Too many levels of symbolic links)\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(is_link(loop));
}

// A new output in a folder that is not writable: the message names the
// folder as what can't be written, and nothing changes. The program runs as
// an ordinary user, whom the folder's permissions bind.
TEST_F(Output, AFolderThatCannotBeWrittenIsNamed)
{
    // A folder that user can reach whatever TMPDIR is.
    scratch_dir shared(reach::everyone);
    if (!shared.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    std::string words = shared.path("words.txt");
    write_file(words, example_words);
    std::string folder = shared.path("locked");
    std::string output = folder + "/out.wlp";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(shared.dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(words.c_str(), 0644), 0);
    run_options options;
    options.as_nobody = geteuid() == 0;
    // A copy of the program in the scratch folder, which that user can run
    // wherever the build is.
    std::string program = shared.path("wlpack");
    std::filesystem::copy_file(wlpack, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    run_result result = run_program(program, {words, output}, "", options);
    EXPECT_EQ(result.output, "I can not write the file " + output + " (can not create a file in the folder " + folder +
                                 ": Permission denied)\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(list_directory(folder), std::vector<std::string>{});
}

struct file_state {
    ino_t inode;
    nlink_t links;
    uid_t owner;
    gid_t group;
    mode_t mode;
};

file_state state_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode & 07777};
}

// A write-protected output is refused as opening it for writing would be,
// with or without -f, and before the question, though the folder would let a rename replace it. The
// program runs as an ordinary user, whom the protection binds.
TEST_F(Output, AWriteProtectedOutputIsRefused)
{
    // A folder that user can reach whatever TMPDIR is.
    scratch_dir shared(reach::everyone);
    if (!shared.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    std::string words = shared.path("words.txt");
    write_file(words, example_words);
    std::string output = shared.path("out.wl");
    write_file(output, old_content);
    ASSERT_EQ(chmod(output.c_str(), 0444), 0);
    ASSERT_EQ(chmod(shared.dir().c_str(), 0777), 0);
    ASSERT_EQ(chmod(words.c_str(), 0644), 0);
    std::string program = shared.path("wlpack");
    std::filesystem::copy_file(wlpack, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    run_options options;
    options.as_nobody = geteuid() == 0;
    std::vector<std::string> before = list_directory(shared.dir());

    // Refused before the question, which it would be no use to answer.
    std::string refusal = "I can not write the file " + output + " (Permission denied)\n";
    run_result asked = run_program(program, {words, output}, "y", options);
    EXPECT_EQ(asked.output, refusal);
    EXPECT_EQ(asked.exit_status, 1);
    run_result forced = run_program(program, {"-f", words, output}, "", options);
    EXPECT_EQ(forced.output, refusal);
    EXPECT_EQ(forced.exit_status, 1);
    EXPECT_EQ(read_file(output), old_content);
    EXPECT_EQ(state_of(output).mode, 0444u);
    EXPECT_EQ(list_directory(shared.dir()), before);
}

TEST_F(Output, RootReplacingAnotherUsersFileKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string output = scratch.path("out.wl");
    write_file(output, old_content);
    ASSERT_EQ(chown(output.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);

    EXPECT_EQ(run_program(wlpack, {"-f", input, output}).exit_status, 0);
    EXPECT_EQ(read_file(output), example_packed);
    file_state after = state_of(output);
    EXPECT_EQ(after.owner, 65534u);
    EXPECT_EQ(after.group, 65534u);
    EXPECT_EQ(after.mode, 0640u);
}

// An output with other names is written into, so that every name sees the
// new content; nothing is left beside it.
TEST_F(Output, EveryNameOfTheOutputSeesTheNewContent)
{
    std::string output = scratch.path("out.wl");
    std::string other = scratch.path("other.wl");
    write_file(output, old_content);
    ASSERT_EQ(link(output.c_str(), other.c_str()), 0);
    file_state before = state_of(output);

    run_result result = run_program(wlpack, {input, output}, "y");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(output), example_packed);
    EXPECT_EQ(read_file(other), example_packed);
    EXPECT_EQ(state_of(output).inode, before.inode);
    EXPECT_EQ(state_of(other).links, 2u);
    EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"other.wl", "out.wl", "words.txt"}));
}

// An existing output with one name gets the new content as a new file
// renamed over it, so that a reader of the old file never sees half of each.
TEST_F(Output, AnOutputWithOneNameIsReplacedByANewFile)
{
    std::string output = scratch.path("out.wl");
    write_file(output, old_content);
    file_state before = state_of(output);

    EXPECT_EQ(run_program(wlpack, {"-f", input, output}).exit_status, 0);
    EXPECT_EQ(read_file(output), example_packed);
    EXPECT_NE(state_of(output).inode, before.inode);
    EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"out.wl", "words.txt"}));
}

// /dev/fd/N names a descriptor that the caller opened: it is written as it
// is, without the question, so that one opened to append keeps what it held.
TEST_F(Output, ADescriptorNamedInDevFdIsWrittenAsOpened)
{
    std::string output = scratch.path("out.wl");
    write_file(output, old_content);
    run_result result = run_shell(R"(exec "$0" "$1" /dev/fd/3 3>>"$2")", {wlpack, input, output});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(output), old_content + example_packed);
}

// When there is no room to write into an output with other names (here a
// small memory file system fills up), it keeps its old content, the
// temporary file keeps the new content and the message names it. Runs in its own mount namespace, where it may mount.
TEST_F(Output, AFailedWriteIntoTheOutputKeepsTheNewContent)
{
    // About 36 KB packed: room for it once in the 64 KB file system, not twice.
    std::string words;
    std::uint32_t seed = 2026;
    for (int i = 0; i < 4000; ++i) {
        for (int letter = 0; letter < 8; ++letter) {
            seed = seed * 1664525u + 1013904223u;
            words += static_cast<char>('a' + (seed >> 24) % 26);
        }
        words += '\n';
    }
    write_file(input, words);
    std::string expected = scratch.path("expected.wlp");
    ASSERT_EQ(run_program(wlpack, {input, expected}).exit_status, 0);
    std::string mount_point = scratch.path("small");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    run_options may_write_errors;
    may_write_errors.writes_errors = true;

    run_result result = run_shell(
        "unshare -rm sh -c '"
        "mount -t tmpfs -o size=64k,mode=0755 none \"$1\" || exit 99; "
        "printf \"old content\\n\" > \"$1/out.wl\" && ln \"$1/out.wl\" \"$1/other.wl\" || exit 98; "
        "\"$0\" -f \"$2\" \"$1/out.wl\"; echo \"STATUS=$?\"; "
        "for kept in \"$1\"/.wltmp-*; do cmp -s \"$kept\" \"$3\" && echo KEPT; done; "
        "for name in out.wl other.wl; do [ \"$(cat \"$1/$name\")\" = \"old content\" ] && echo \"OLD $name\"; done; "
        "ls -a \"$1\"' \"$0\" \"$@\"",
        {wlpack, mount_point, input, expected}, "", may_write_errors);
    if (result.exit_status != 0)
        GTEST_SKIP() << "no mount namespace to be had here: " << result.errors;
    std::string message = "I can not write the file " + mount_point +
                          "/out.wl (No space left on device); "
                          "it holds its old content again, and its new content is in " +
                          mount_point + "/.wltmp-";
    EXPECT_EQ(result.output.rfind(message, 0), 0u) << result.output;
    EXPECT_NE(result.output.find("STATUS=1\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("KEPT\n"), std::string::npos) << result.output;
    // The space is reserved before the first byte is written: both names
    // still show the old content whole.
    EXPECT_NE(result.output.find("OLD out.wl\nOLD other.wl\n"), std::string::npos) << result.output;
}

// With a heap that refuses even the smallest chunk, wlunpack says that memory
// ran out, and writes or replaces nothing.
TEST_F(Output, WlunpackSaysWhenMemoryRunsOut)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' own heap cannot be replaced";
#endif
    std::string packed = scratch.path("words.wlp");
    std::string existing = scratch.path("existing.txt");
    write_file(packed, example_packed);
    write_file(existing, old_content);
    run_options options;
    options.environment = {"LD_PRELOAD=" REFUSING_HEAP_PATH, "WL_HEAP_LIMIT=1023"};

    run_result result = run_program(wlunpack, {packed, existing}, "y", options);
    EXPECT_EQ(result.output,
              overwrite_question(existing) + "y\nI can not get the memory to work in (Cannot allocate memory)\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(existing), old_content);
    EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"existing.txt", "words.txt", "words.wlp"}));

    // The smallest chunk is enough.
    options.environment.back() = "WL_HEAP_LIMIT=1024";
    result = run_program(wlunpack, {packed, existing}, "y", options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(existing), example_words);
}

} // namespace
