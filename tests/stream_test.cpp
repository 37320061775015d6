// SPDX-License-Identifier: MIT
// The programs on lists many blocks long, the size at which reading,
// packing or unpacking, and writing overlap: every way in and out gives
// exactly the bytes that the library's one-shot calls give, and a run that
// stops early does not wait for the rest of its input.
#include "program_runner.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

const std::string wlpack = WLPACK_PATH;
const std::string wlunpack = WLUNPACK_PATH;
const std::string old_content = "old content\n";

// About 3 MB of words of 1 to 12 letters from a fixed seed, sorted in
// stretches so that neighbours share beginnings: many blocks of any size the
// programs read in, long words left out among them.
std::string many_words()
{
    std::string words;
    std::uint32_t seed = 77;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    std::string stem = "a";
    for (int i = 0; i < 400000; ++i) {
        if (next() % 16 == 0)
            stem.assign(1, static_cast<char>('a' + next() % 26));
        std::string word = stem;
        for (std::uint32_t extra = next() % 12; extra > 0 && word.size() < 12; --extra)
            word += static_cast<char>('a' + next() % 26);
        words += word;
        words += next() % 8 == 0 ? ' ' : '\n';
        if (next() % 4 == 0 && stem.size() < 6)
            stem = word.substr(0, stem.size() + 1);
    }
    return words;
}

struct way {
    const char* name;
    std::string command;   // $0 the program, $1 its input, $2 the output
    bool output_exists;    // the output is there before the run
    bool other_name;       // and has another name
    bool preloads = false; // loads a library into the program
};

void PrintTo(const way& w, std::ostream* os) { *os << w.name; }

class LongList : public testing::TestWithParam<way> {
protected:
    static void SetUpTestSuite()
    {
        words = new std::string(many_words());
        packed = new std::string(wl::pack(*words));
        wl::result unpacked;
        lines = new std::string(wl::unpack(*packed, &unpacked));
        ASSERT_FALSE(unpacked.err);
    }
    static void TearDownTestSuite()
    {
        delete words;
        delete packed;
        delete lines;
    }
    static std::string* words;
    static std::string* packed;
    static std::string* lines;
};

std::string* LongList::words = nullptr;
std::string* LongList::packed = nullptr;
std::string* LongList::lines = nullptr;

TEST_P(LongList, GivesTheLibrarysBytesEveryWay)
{
    const way& w = GetParam();
#ifdef WL_SANITIZED
    if (w.preloads)
        GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    // Many times the ring of blocks either program reads ahead.
    ASSERT_GT(packed->size(), std::size_t{512} << 10);
    for (auto [program, input, expected] : {std::tuple{wlpack, *words, *packed}, {wlunpack, *packed, *lines}}) {
        SCOPED_TRACE(program);
        scratch_dir scratch;
        std::string in = scratch.path("in"), out = scratch.path("out");
        write_file(in, input);
        if (w.output_exists)
            write_file(out, old_content);
        if (w.other_name) {
            ASSERT_EQ(link(out.c_str(), scratch.path("other").c_str()), 0);
        }

        run_result result = run_shell(w.command, {program, in, out});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        std::string got = read_file(out);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the output differs from the library's";
        if (w.other_name) {
            EXPECT_TRUE(read_file(scratch.path("other")) == expected) << "the other name differs";
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Ways, LongList,
    testing::Values(
        way{"file_to_new_file", R"(exec "$0" "$1" "$2")", false, false},
        way{"file_replacing_a_file", R"(exec "$0" -f "$1" "$2")", true, false},
        way{"file_into_a_file_with_two_names", R"(exec "$0" -f "$1" "$2")", true, true},
        way{"pipe_to_pipe", R"(cat "$1" | "$0" - - | cat > "$2")", false, false},
        way{"file_on_standard_input_to_standard_output", R"(exec "$0" - - < "$1" > "$2")", false, false},
        // Reading and writing fall back to the one thread there is.
        way{"without_a_second_thread", "LD_PRELOAD=" NO_THREADS_PATH R"( exec "$0" -f "$1" "$2")", true, false, true}),
    [](const testing::TestParamInfo<way>& info) { return std::string(info.param.name); });
// clang-format on

// A run on a pipe that its writer keeps open, standard output to a file.
// Returns the exit status; a run that waits for the end of its input fails
// the test (and is killed) after ten seconds.
int run_on_open_pipe(const std::string& program, const std::string& data, const std::string& output)
{
    int in[2];
    if (pipe(in) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        close(in[0]);
        close(in[1]);
        std::signal(SIGPIPE, SIG_DFL);
        execl(program.c_str(), program.c_str(), "-", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    EXPECT_EQ(write(in[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    int status = wait_for_end(pid, std::chrono::seconds(10));
    close(in[1]);
    return status;
}

// A run that has what it needs (a byte 26 ends the word list; a bad entry
// ends the packed list) ends at once, though more input may come.
TEST(StopsEarly, WithoutWaitingForTheRestOfItsInput)
{
    scratch_dir scratch;
    std::string out = scratch.path("out");
    EXPECT_EQ(run_on_open_pipe(wlpack, "ab\nabc\n\032more\n", out), 0);
    EXPECT_EQ(read_file(out), "ab\0\2c\0"s);
    EXPECT_EQ(run_on_open_pipe(wlunpack, "ab\0\2c\0\0"s, out), 1);
    EXPECT_EQ(read_file(out), "ab\nabc\n");
}

// A run whose output can take nothing more stops reading its input, though
// the input never ends: each program's input comes from an endless pipe,
// its output is a full disk. A run that reads on is killed after 20 seconds.
TEST(StopsEarly, WhenItsOutputCanTakeNoMore)
{
    for (auto [program, endless] : {std::pair{wlpack, "yes abc"}, {wlunpack, "yes a | tr '\\n' '\\0'"}}) {
        SCOPED_TRACE(program);
        run_result result =
            run_shell(std::string(endless) + R"( | exec timeout -s KILL 20 "$0" -f - /dev/full)", {program});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.output, "I can not write the file /dev/full (No space left on device)\n");
    }
}

} // namespace
