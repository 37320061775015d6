// SPDX-License-Identifier: MIT
// wlpack -s, -u and -S as a user meets them: the bytes that sorting the
// words by hand and packing them give, at buffer sizes that make one, two
// and many runs; nothing left in TMPDIR, however the run ends; progress on
// a terminal only.
#include "program_runner.h"
#include "random_words.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string wlpack = WLPACK_PATH;

// The words that wlpack keeps by default (1 to 8 bytes), split by hand.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + "\n") {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty() && word.size() <= 8)
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::string packed(const std::vector<std::string>& words)
{
    std::string lines;
    for (const std::string& w : words)
        lines += w + '\n';
    return wl::pack(lines);
}

std::string sorted_packed(const std::string& text, bool unique)
{
    std::vector<std::string> words = words_of(text);
    std::sort(words.begin(), words.end());
    if (unique)
        words.erase(std::unique(words.begin(), words.end()), words.end());
    return packed(words);
}

std::string first_occurrences_packed(const std::string& text)
{
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const std::string& w : words_of(text)) {
        if (seen.insert(w).second)
            kept.push_back(w);
    }
    return packed(kept);
}

// A scratch folder with its own TMPDIR, which the runs must leave empty.
struct sort_scratch {
    scratch_dir dir;
    std::string tmp = dir.path("tmp");
    std::string input = dir.path("words.txt");
    std::string output = dir.path("out.wlp");
    run_options options;

    sort_scratch()
    {
        EXPECT_EQ(mkdir(tmp.c_str(), 0700), 0);
        options.environment = {"TMPDIR=" + tmp};
    }
};

struct sort_case {
    const char* name;
    std::vector<std::string> options;
};

class SortProgram : public testing::TestWithParam<sort_case> {};

// 60000 words, some repeated: about 960 KB of the buffer's keys, so that
// 600K makes two runs and 16K many.
TEST_P(SortProgram, PacksWhatSortingByHandPacks)
{
    const sort_case& c = GetParam();
    sort_scratch s;
    std::string text = random_words(11, 60000);
    write_file(s.input, text);
    bool unique = std::find(c.options.begin(), c.options.end(), "-su") != c.options.end();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {s.input, s.output});
    run_result r = run_program(wlpack, args, "", s.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(read_file(s.output), sorted_packed(text, unique));
    EXPECT_TRUE(list_directory(s.tmp).empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Buffers, SortProgram, testing::Values(
    sort_case{"sort_one_run", {"-s"}},
    sort_case{"sort_two_runs", {"-s", "-S", "600K"}},
    sort_case{"sort_many_runs", {"-s", "-S16K"}},
    sort_case{"unique_one_run", {"-su"}},
    sort_case{"unique_two_runs", {"-su", "--buffer-size=600K"}},
    sort_case{"unique_many_runs", {"-su", "-S", "16384b"}}),
    [](const testing::TestParamInfo<sort_case>& info) { return info.param.name; });
// clang-format on

// From standard input to standard output, as in a pipeline, and the same
// bytes as `LC_ALL=C sort -u | wlpack - out` where sort is at hand.
TEST(SortPipeline, SortsStandardInputToStandardOutput)
{
    sort_scratch s;
    std::string text = random_words(5, 20000);
    run_result r = run_program(wlpack, {"-su", "-S", "16K", "-", "-"}, text, s.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, sorted_packed(text, true));
    run_result peer = run_shell("command -v sort >/dev/null || exit 99; LC_ALL=C sort -u | \"$0\" - -", {wlpack}, text);
    if (peer.exit_status != 99) {
        EXPECT_EQ(peer.output, r.output);
    }
    EXPECT_TRUE(list_directory(s.tmp).empty());
}

// A list of a thousand times the buffer sorts.
TEST(SortProgramSize, SortsAListOfAThousandBuffers)
{
    sort_scratch s;
    std::string text = random_words(3, 3000000);
    ASSERT_GT(text.size(), 1000u * 16384);
    write_file(s.input, text);
    run_result r = run_program(wlpack, {"-su", "-S", "16K", s.input, s.output}, "", s.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(s.output), sorted_packed(text, true));
    EXPECT_TRUE(list_directory(s.tmp).empty());
}

TEST(UniqueProgram, KeepsFirstOccurrencesAndSaysHowManyRepeatsWent)
{
    sort_scratch s;
    std::string text = "b a b c a b\n";
    write_file(s.input, text);
    run_options options = s.options;
    options.writes_errors = true;
    run_result r = run_program(wlpack, {"-uv", s.input, s.output}, "", options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(s.output), first_occurrences_packed(text));
    EXPECT_EQ(r.errors, "6 words read, 6 kept, 0 left out (0 longer than 8 bytes, 0 holding a zero byte, 0 starting "
                        "with a byte 1 to 8)\n12 bytes in, 6 bytes out\n3 repeats dropped\n");
    r = run_program(wlpack, {"-fsuv", s.input, s.output}, "", options);
    EXPECT_EQ(read_file(s.output), sorted_packed(text, true));
    EXPECT_NE(r.errors.find("\n3 repeats dropped\n"), std::string::npos) << r.errors;
}

TEST(UniqueProgram, KeepsFirstOccurrencesOfManyWords)
{
    sort_scratch s;
    std::string text = random_words(9, 50000);
    write_file(s.input, text);
    run_result r = run_program(wlpack, {"-u", s.input, s.output}, "", s.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(s.output), first_occurrences_packed(text));
}

// Input order kept needs every word seen in the buffer: more fails, saying
// so, and no output is made.
TEST(UniqueProgram, FailsWhenTheWordsSeenOutgrowTheBuffer)
{
    sort_scratch s;
    write_file(s.input, random_words(9, 50000));
    run_options options = s.options;
    options.writes_errors = true;
    run_result r = run_program(wlpack, {"-u", "-S", "16K", s.input, s.output}, "", options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, "I can not drop the repeats in input order: the words seen outgrow the buffer of 16384 bytes "
                        "(-S sets it; -su sorts them in any size)\n");
    EXPECT_FALSE(exists(s.output));
}

TEST(SortOptions, RefusesABufferSizeThatIsNoSize)
{
    for (const char* size : {"0", "", "12Q", "1.5M", "-3", "M", "99999999999T"}) {
        SCOPED_TRACE(size);
        run_options options;
        options.writes_errors = true;
        run_result r = run_program(wlpack, {"-S", size, "in", "out"}, "", options);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.output, "The option -S needs a size, a whole number of KiB or one with a suffix: b (bytes), K, M, "
                            "G, T\n\nYou need to specify the filenames:\nwlpack <infile name> <outfile name>\n");
    }
}

// Feeds a FIFO from a thread of its own: first, then after a pause, the
// rest, so that the run lasts longer than the pause.
class slow_feed {
public:
    slow_feed(const std::string& fifo, const std::string& first, const std::string& rest,
              std::chrono::milliseconds pause)
        : thread_([=] {
              int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd < 0)
                  return;
              write_all(fd, first);
              std::this_thread::sleep_for(pause);
              write_all(fd, rest);
              close(fd);
          })
    {
    }
    ~slow_feed() { thread_.join(); }
    slow_feed(const slow_feed&) = delete;
    slow_feed& operator=(const slow_feed&) = delete;

private:
    static void write_all(int fd, const std::string& data)
    {
        for (std::size_t at = 0; at < data.size();) {
            ssize_t n = write(fd, data.data() + at, data.size() - at);
            if (n <= 0)
                return;
            at += static_cast<std::size_t>(n);
        }
    }
    std::thread thread_;
};

// A run that lasts over a second shows progress on a terminal, and erases
// it at the end; -q shows none.
TEST(SortProgress, ShowsProgressOnATerminalAndErasesIt)
{
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "no -q");
        sort_scratch s;
        std::string fifo = s.dir.path("words.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string text = random_words(4, 600000);
        std::size_t half = text.find('\n', text.size() / 2) + 1;
        run_result r;
        {
            slow_feed feed(fifo, text.substr(0, half), text.substr(half), std::chrono::milliseconds(1300));
            std::vector<std::string> args = {"-su", fifo, s.output};
            if (quiet)
                args.insert(args.begin(), "-q");
            r = run_on_terminal(wlpack, args, "", "");
        }
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(read_file(s.output), sorted_packed(text, true));
        std::size_t drawn = r.output.find(" read, ");
        if (quiet) {
            EXPECT_EQ(r.output, "");
            continue;
        }
        EXPECT_NE(drawn, std::string::npos) << r.output;
        // Drawn from the line's start, and erased last.
        EXPECT_EQ(r.output.substr(0, 1), "\r");
        EXPECT_EQ(r.output.substr(r.output.size() - 4), "\r\033[K");
    }
}

// Never on standard error that is no terminal, however long the run.
TEST(SortProgress, ShowsNothingElsewhere)
{
    sort_scratch s;
    std::string fifo = s.dir.path("words.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string text = random_words(4, 600000);
    std::size_t half = text.find('\n', text.size() / 2) + 1;
    slow_feed feed(fifo, text.substr(0, half), text.substr(half), std::chrono::milliseconds(1300));
    run_result r = run_program(wlpack, {"-s", fifo, s.output}, "", s.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
}

// Whether run holds open a file in folder, with a name or without.
bool holds_file_in(const background_run& run, const std::string& folder)
{
    char real_folder[PATH_MAX];
    if (!realpath(folder.c_str(), real_folder))
        return false;
    std::string prefix = std::string(real_folder) + "/";
    const std::vector<std::string> paths = run.open_paths();
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) { return path.rfind(prefix, 0) == 0; });
}

// Killed while it spills runs, by a signal it can catch or one it cannot,
// with unnamed files or with named ones, a run leaves TMPDIR as it was.
TEST(SortSpill, AKilledSortLeavesTmpdirAsItWas)
{
    for (bool named : {false, true}) {
#ifdef WL_SANITIZED
        if (named) {
            std::printf("named temporary files not staged: the sanitizers' runtime must be loaded before any other "
                        "library\n");
            continue;
        }
#endif
        for (int sig : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporary files, " + strsignal(sig));
            sort_scratch s;
            std::string fifo = s.dir.path("words.fifo");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            run_options options = s.options;
            if (named) {
                options.environment.emplace_back("LD_PRELOAD=" FILE_SYSTEM_FAULTS_PATH);
                options.environment.emplace_back("WL_NO_TMPFILE=1");
            }
            background_run run(wlpack, {"-s", "-S", "16K", fifo, s.output}, options);
            int fd = -1;
            ASSERT_TRUE(wait_until([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
            // Blocking from here: the run reads as the test writes.
            ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
            std::string text = random_words(8, 20000);
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            EXPECT_TRUE(wait_until([&] { return holds_file_in(run, s.tmp); })) << "the runs never went to TMPDIR";
            ASSERT_EQ(kill(run.pid(), sig), 0);
            EXPECT_EQ(run.wait(), 128 + sig);
            close(fd);
            EXPECT_TRUE(list_directory(s.tmp).empty());
            EXPECT_FALSE(exists(s.output));
        }
    }
}

} // namespace
