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

bool has_temp_file(const std::string& dir)
{
    for (const std::string& name : list_directory(dir)) {
        if (name.rfind(".wltmp-", 0) == 0)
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

    // Starts wlpack with sig ignored or not, and waits until its temporary
    // output exists. Returns the writing end of its input, or -1.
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
        EXPECT_TRUE(wait_for([&] { return has_temp_file(scratch.dir()); })) << "no temporary output appeared";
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
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"out.wlp", "words.fifo"}))
            << strsignal(sig);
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
        ASSERT_EQ(write(fd, example_words.data(), example_words.size()),
                  static_cast<ssize_t>(example_words.size()));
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

// A writable output in a folder that is not writable: the message names the
// folder as what can't be written, and nothing changes. The programs run as
// an ordinary user, whom the folder's permissions bind.
TEST_F(Output, AFolderThatCannotBeWrittenIsNamed)
{
    std::string folder = scratch.path("locked");
    std::string output = folder + "/out.wlp";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(output, old_content);
    ASSERT_EQ(chmod(output.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(scratch.dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
    run_options options;
    options.as_nobody = geteuid() == 0;
    // A copy of the program in the scratch folder, which that user can run
    // wherever the build is.
    std::string program = scratch.path("wlpack");
    std::filesystem::copy_file(wlpack, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    run_result result = run_program(program, {input, output}, "y", options);
    EXPECT_EQ(result.output, overwrite_question(output) + "y\nI can not write the file " + output +
                                 " (can not create a file in the folder " + folder + ": Permission denied)\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(output), old_content);
    EXPECT_EQ(list_directory(folder), std::vector<std::string>{"out.wlp"});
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
    EXPECT_EQ(result.output, overwrite_question(existing) + "y\nI can not get the memory to work in (Cannot allocate memory)\n");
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
