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
#include <poll.h>
#include <string_view>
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

// many_words() and its packed list, made once for the tests that need no
// fixture.
const std::string& the_words()
{
    static const std::string words = many_words();
    return words;
}

const std::string& the_words_packed()
{
    static const std::string packed = wl::pack(the_words());
    return packed;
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
        way{"without_a_second_thread", "LD_PRELOAD=" NO_THREADS_PATH R"( exec "$0" -f "$1" "$2")", true, false, true},
        // The same bytes on any number of threads; without a further
        // thread, on the one there is.
        way{"one_thread", R"(exec "$0" -T 1 "$1" "$2")", false, false},
        way{"three_threads", R"(exec "$0" --threads=3 "$1" "$2")", false, false},
        way{"three_threads_pipe_to_pipe", R"(cat "$1" | "$0" -T3 - - | cat > "$2")", false, false},
        way{"four_threads_without_a_second", "LD_PRELOAD=" NO_THREADS_PATH R"( exec "$0" -T 4 "$1" "$2")", false,
            false, true}),
    [](const testing::TestParamInfo<way>& info) { return std::string(info.param.name); });
// clang-format on

// A bad entry deep in a long list: on any number of threads the lines
// before it are written, and the run ends with the message and status of
// one thread.
TEST_F(LongList, ABadEntryEndsTheRunOnAnyThreads)
{
    std::string broken = *packed;
    broken[broken.size() * 3 / 4] = '\t';
    scratch_dir scratch;
    std::string in = scratch.path("in");
    write_file(in, broken);
    run_options options;
    options.writes_errors = true;
    run_result one = run_program(wlunpack, {"-T", "1", in, "-"}, "", options);
    EXPECT_EQ(one.exit_status, 1);
    EXPECT_NE(one.errors, "");
    EXPECT_LT(one.output.size(), lines->size());
    for (const char* threads : {"2", "3", "5"}) {
        run_result parallel = run_program(wlunpack, {"-T", threads, in, "-"}, "", options);
        EXPECT_EQ(parallel.exit_status, one.exit_status) << threads << " threads";
        EXPECT_EQ(parallel.errors, one.errors) << threads << " threads";
        EXPECT_TRUE(parallel.output == one.output) << threads << " threads: the lines differ";
    }
}

// Twice the words: more than the largest ring of blocks either program
// reads ahead, so that a stored input is mapped rather than read, whatever
// the threads.
const std::string& mapped_words()
{
    static const std::string words = the_words() + the_words();
    return words;
}

// A mapped input begins where standard input stands, as a read one does:
// here after the line that the shell's read took.
TEST(MappedInput, BeginsWhereStandardInputStands)
{
    const std::string& words = mapped_words();
    ASSERT_GT(words.size(), std::size_t{5} << 20);
    std::string expected = wl::pack(words.substr(words.find('\n') + 1));
    for (const char* threads : {"-T1", "-T2"}) {
        SCOPED_TRACE(threads);
        scratch_dir scratch;
        std::string in = scratch.path("in"), out = scratch.path("out");
        write_file(in, words);
        run_result result = run_shell(R"((read -r skipped; exec "$0" "$3" - "$2") < "$1")", {wlpack, in, out, threads});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(read_file(out) == expected) << "the output differs from the library's";
    }
}

// Bytes added to a mapped input while it is read (by a preloaded shim, right
// after the map is made) are read after the map's, as reading would have.
TEST(MappedInput, ReadsWhatTheInputGainedMeanwhile)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    const std::string added = "zzadded words\n";
    std::string expected = wl::pack(mapped_words() + added);
    for (const char* threads : {"-T1", "-T2"}) {
        SCOPED_TRACE(threads);
        scratch_dir scratch;
        std::string in = scratch.path("in"), out = scratch.path("out");
        write_file(in, mapped_words());
        ASSERT_EQ(chmod(in.c_str(), 0644), 0);
        run_options options;
        options.environment = {"LD_PRELOAD=" CUTTING_MAP_PATH, "WL_CUT_FILE=" + in, "WL_ADD=" + added};
        run_result result = run_program(wlpack, {threads, in, out}, "", options);
        if (read_file(in).size() != mapped_words().size() + added.size())
            GTEST_SKIP() << "the input could not be added to here";
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(read_file(out) == expected) << "the output differs from the library's";
    }
}

// A mapped input cut short while it is read (by the shim, right after the
// map is made) would end the run with SIGBUS: the run says what happened and
// fails, its output not made.
TEST(MappedInput, SaysWhenTheInputIsCutShort)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    const std::string packed = wl::pack(mapped_words());
    for (auto [program, input] : {std::pair{wlpack, mapped_words()}, {wlunpack, packed}}) {
        for (const char* threads : {"-T1", "-T2"}) {
            SCOPED_TRACE(program + " " + threads);
            scratch_dir scratch;
            std::string in = scratch.path("in"), out = scratch.path("out");
            write_file(in, input);
            ASSERT_EQ(chmod(in.c_str(), 0644), 0);
            run_options options;
            options.environment = {"LD_PRELOAD=" CUTTING_MAP_PATH, "WL_CUT_FILE=" + in, "WL_CUT_TO=65536"};
            run_result result = run_program(program, {threads, in, out}, "", options);
            if (read_file(in).size() != 65536)
                GTEST_SKIP() << "the input could not be cut short here";
            EXPECT_EQ(result.output, "I can not read the file " + in + " (it was cut short while I read it)\n");
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_FALSE(exists(out));
        }
    }
}

// A number of threads that is not a whole number from 1 to 1024 is a wrong
// call, to either program: status 1, the message, and no output.
TEST(Threads, AWrongNumberIsRefused)
{
    for (const std::string& program : {wlpack, wlunpack}) {
        for (const char* count : {"-T0", "-T1025", "--threads=two", "--threads=", "-T-1"}) {
            scratch_dir scratch;
            write_file(scratch.path("in"), "ab\n");
            run_result r = run_program(program, {count, scratch.path("in"), scratch.path("out")});
            EXPECT_EQ(r.exit_status, 1) << program << " " << count;
            std::string shown = std::string(count).starts_with("--") ? "--threads" : "-T";
            EXPECT_TRUE(r.output.starts_with("The option " + shown +
                                             " needs a number of threads, a whole number from 1 to 1024\n"))
                << program << " " << count << ": " << r.output;
            struct stat st;
            EXPECT_NE(stat(scratch.path("out").c_str(), &st), 0) << program << " " << count;
        }
    }
}

// A write that fails ends the output there: nothing of a later block is
// written after it, and the run says why. The write numbered WL_FAILING_WRITE
// to standard output fails once; the input is many blocks, from a stored
// file or a pipe.
TEST_F(LongList, WritesNothingAfterAFailedWrite)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    run_options options;
    options.writes_errors = true;
    for (auto [program, input, expected] : {std::tuple{wlpack, *words, *packed}, {wlunpack, *packed, *lines}}) {
        scratch_dir scratch;
        std::string in = scratch.path("in"), out = scratch.path("out");
        write_file(in, input);
        // $3 and $4 set the program's environment, not cat's.
        for (const char* way :
             {R"(exec env "$3" "$4" "$0" - - < "$1" > "$2")", R"(cat "$1" | env "$3" "$4" "$0" - - > "$2")"}) {
            for (const char* number : {"2", "3"}) {
                SCOPED_TRACE(program + ", " + way + ", write " + number);
                const std::string preload = "LD_PRELOAD=" FAILING_WRITE_PATH;
                run_result result =
                    run_shell(way, {program, in, out, preload, "WL_FAILING_WRITE="s + number}, "", options);
                EXPECT_EQ(result.exit_status, 1);
                EXPECT_EQ(result.output, "");
                EXPECT_EQ(result.errors, "I can not write the file - (Input/output error)\n");
                std::string got = read_file(out);
                EXPECT_GT(got.size(), 0u);
                EXPECT_LT(got.size(), expected.size());
                EXPECT_TRUE(expected.compare(0, got.size(), got) == 0) << "the output is not a beginning of the whole";
            }
        }
    }
}

// A run whose standard input is a pipe that the test writes and keeps open,
// its standard output the file output.
struct piped_run {
    pid_t pid = -1;
    int input = -1; // the pipe's writing end, which never blocks
};

piped_run start_on_open_pipe(const std::string& program, const std::string& output)
{
    piped_run run;
    int in[2];
    if (pipe(in) != 0)
        return run;
    // A run that ends before it has read all is met with EPIPE, not killed by
    // the signal.
    std::signal(SIGPIPE, SIG_IGN);
    run.pid = fork();
    if (run.pid == 0) {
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
    run.input = in[1];
    fcntl(run.input, F_SETFL, O_NONBLOCK);
    return run;
}

// Writes data into the pipe fd as the run makes room, for at most thirty
// seconds; false if not all of it went.
bool feed(int fd, std::string_view data)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, 100);
    }
    return true;
}

// A run on a pipe that its writer keeps open, standard output to a file.
// Returns the exit status; a run that waits for the end of its input fails
// the test (and is killed) after twenty seconds.
int run_on_open_pipe(const std::string& program, const std::string& data, const std::string& output)
{
    piped_run run = start_on_open_pipe(program, output);
    if (run.pid < 0)
        return -1;
    EXPECT_TRUE(feed(run.input, data));
    int status = wait_for_end(run.pid, std::chrono::seconds(20));
    close(run.input);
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

// The same with the byte 26 after several rings of blocks, so that the
// thread that reads ahead waits on the open pipe when the run ends: the run
// still ends, with the words before the byte 26.
TEST(StopsEarly, AtAByte26FarIntoAnOpenPipe)
{
    for (std::size_t length : {std::size_t{1} << 20, (std::size_t{2} << 20) + 12345}) {
        SCOPED_TRACE(length);
        const std::string& words = the_words();
        ASSERT_LT(length, words.size());
        std::string text = words.substr(0, length) + "\032more words\n";
        scratch_dir scratch;
        std::string out = scratch.path("out");
        EXPECT_EQ(run_on_open_pipe(wlpack, text, out), 0);
        EXPECT_TRUE(read_file(out) == wl::pack(words.substr(0, length))) << "not the words before the byte 26";
    }
}

// Each block worked goes out at once, though the input stays open and no
// more of it comes: after each piece of input, ended where a word or an
// entry ends, the output holds exactly what that much input gives, while the
// pipe is still open. The pieces are a few words, many blocks and a few
// words again.
TEST(OpenPipe, WritesEachBlockWorkedWhileTheInputStaysOpen)
{
    using convert = std::string (*)(const std::string&);
    convert pack_text = [](const std::string& text) { return wl::pack(text); };
    convert unpack_list = [](const std::string& list) { return wl::unpack(list); };
    for (auto [program, input, output_of, ends] :
         {std::tuple{wlpack, the_words(), pack_text, " \n"s}, {wlunpack, the_words_packed(), unpack_list, "\0"s}}) {
        SCOPED_TRACE(program);
        scratch_dir scratch;
        std::string out = scratch.path("out");
        piped_run run = start_on_open_pipe(program, out);
        ASSERT_GE(run.pid, 0);
        std::size_t sent = 0;
        for (std::size_t at : {std::size_t{4}, std::size_t{700000}, std::size_t{700010}}) {
            std::size_t cut = input.find_first_of(ends, at) + 1;
            ASSERT_TRUE(feed(run.input, std::string_view(input).substr(sent, cut - sent)));
            sent = cut;
            std::string expected = output_of(input.substr(0, cut));
            EXPECT_TRUE(wait_until([&] { return read_file(out) == expected; }, std::chrono::seconds(10)))
                << "after " << cut << " bytes of input the output is " << read_file(out).size() << " bytes, not "
                << expected.size();
        }
        EXPECT_TRUE(feed(run.input, std::string_view(input).substr(sent)));
        close(run.input);
        EXPECT_EQ(wait_for_end(run.pid), 0);
        EXPECT_TRUE(read_file(out) == output_of(input)) << "the whole output differs from the library's";
    }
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
