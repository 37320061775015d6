// SPDX-License-Identifier: MIT
// wllook as a user meets it: every list and string from a file, a pipe and a
// file on standard input, against the lines of the unpacked list that begin
// with the string; lists out of order or holding a bad entry; the calls that
// fail, and the outputs that can't be written.
#include "program_runner.h"
#include "worked_example.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string wllook = WLLOOK_PATH;

const std::string usage = "\nYou need to specify the string and the list:\nwllook <string> <list name>\n";

// The lines of unpacked (one word a line) that begin with string, or under
// exact are string; count gets their number.
std::string matching_lines(const std::string& unpacked, const std::string& string, bool exact, std::size_t& count)
{
    std::string lines;
    count = 0;
    std::istringstream in(unpacked);
    for (std::string line; std::getline(in, line);) {
        if (exact ? line == string : line.rfind(string, 0) == 0) {
            lines += line + "\n";
            ++count;
        }
    }
    return lines;
}

std::string sorted_bytewise(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words(std::istream_iterator<std::string>(in), {});
    // std::string compares its bytes as unsigned char, as LC_ALL=C does.
    std::sort(words.begin(), words.end());
    std::string sorted;
    for (const std::string& word : words)
        sorted += word + "\n";
    return sorted;
}

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): the table reads in this order
struct list_case {
    const char* name;
    std::string words;    // the text packed; "SAMPLE" for the sample word list
    bool sorted;          // put in bytewise order before packing
    std::size_t cut = 0;  // bytes cut off the end of the packed list
    bool in_order = true; // packed in bytewise order: a stored list is answered from the entries near the string
};

const list_case lists[] = {
    {"sample", "SAMPLE", false, 0, false},
    {"sample_bytewise", "SAMPLE", true},
    {"empty", "", false},
    {"duplicates", "a a ab ab ab abc abc b ba ba", false},
    {"bytes_above_127", "caf\xc3\xa9 z \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9 \xfe \xff \xff\xfe \x80", true},
    {"every_length", "a ab abc abcd abcde abcdef abcdefg abcdefgh abcdefghi b bc bcd bcdefgh", false},
    {"punctuation", ". .a * *.* [ab] \\x ^a a a.b a* - -x", true},
    {"out_of_order", "b a ab abc a zz abd", false, 0, false},
    {"cut_off", "ab abc abd", false, 2},
};

std::string packed_list(const list_case& list)
{
    std::string text = list.words == "SAMPLE" ? read_file(SAMPLE_WORDS) : list.words;
    std::string packed = wl::pack(list.sorted ? sorted_bytewise(text) : text);
    return packed.substr(0, packed.size() - std::min(list.cut, packed.size()));
}

struct string_case {
    const char* name;
    std::string string;
};

const string_case strings[] = {
    {"empty", ""},
    {"one_byte", "a"},
    {"one_byte_above_127", "\xc3"},
    {"whole_word", "ab"},
    {"longest_word", "abcdefgh"},
    {"word_of_the_sample", "zebra"},
    {"common_beginning", "s"},
    {"absent", "abx"},
    {"before_the_first_word", "!"},
    {"after_the_last_word", "\xff\xff"},
    {"upper_case", "A"},
    {"nine_bytes", "abcdefghi"},
    {"longer_than_any_entry", std::string(300, 'a')},
    {"dot", "."},
    {"star", "*"},
    {"pattern", "a.*"},
    {"brackets", "[ab]"},
    {"caret", "^a"},
    {"backslash", "\\"},
    {"dash", "-"},
    {"across_two_lines", "ab\nabc"},
};

struct form {
    const char* name;
    std::vector<std::string> options;
    bool exact;
    bool count;
};

const form forms[] = {
    {"plain", {}, false, false},
    {"exact", {"-x"}, true, false},
    {"count", {"-c"}, false, true},
    {"exact_count", {"--exact", "--count"}, true, true},
};

// How the list reaches wllook: $0 is the list, the arguments follow.
struct way {
    const char* name;
    const char* command;
    bool by_name;
    bool stored; // a stored file, which is read near the string only
};

const way ways[] = {
    {"file", R"(exec "$@")", true, true},
    {"pipe", R"(cat "$0" | "$@")", false, false},
    {"file_on_standard_input", R"(exec "$@" < "$0")", false, true},
};

class WllookAnswers : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

// Every form, every way, prints the lines of the unpacked list that begin
// with the string (those of LC_ALL=C grep -F's lines that it begins), byte
// for byte, with look's status.
TEST_P(WllookAnswers, PrintsTheLinesOfTheUnpackedListThatBeginWithTheString)
{
    const list_case& list = lists[std::get<0>(GetParam())];
    const std::string& string = strings[std::get<1>(GetParam())].string;
    scratch_dir scratch;
    std::string path = scratch.path("list.wlp");
    std::string packed = packed_list(list);
    write_file(path, packed);
    wl::result unpacked;
    std::string lines = wl::unpack(packed, &unpacked);
    ASSERT_FALSE(unpacked.err);

    for (const form& f : forms) {
        std::size_t count = 0;
        std::string expected = matching_lines(lines, string, f.exact, count);
        if (f.count)
            expected = std::to_string(count) + "\n";
        for (const way& w : ways) {
            // A stored list out of order is answered from the entries near
            // the string alone: the tests below cover it.
            if (w.stored && !list.in_order)
                continue;
            SCOPED_TRACE(std::string(f.name) + ", " + w.name);
            std::vector<std::string> args = {path, wllook};
            args.insert(args.end(), f.options.begin(), f.options.end());
            args.push_back(string);
            args.push_back(w.by_name ? path : "-");
            run_result result = run_shell(w.command, args);
            EXPECT_TRUE(result.output == expected)
                << "got " << result.output.size() << " bytes, expected " << expected.size() << ":\n"
                << result.output.substr(0, 200);
            EXPECT_EQ(result.exit_status, count > 0 ? 0 : 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, WllookAnswers,
                         testing::Combine(testing::Range<std::size_t>(0, std::size(lists)),
                                          testing::Range<std::size_t>(0, std::size(strings))),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
                             return std::string(lists[std::get<0>(info.param)].name) + "_" +
                                    strings[std::get<1>(info.param)].name;
                         });

// Every word of four letters a to p, packed in bytewise order: many blocks
// long.
std::string many_sorted_words()
{
    std::string text;
    for (char a = 'a'; a <= 'p'; ++a)
        for (char b = 'a'; b <= 'p'; ++b)
            for (char c = 'a'; c <= 'p'; ++c)
                for (char d = 'a'; d <= 'p'; ++d)
                    text += {a, b, c, d, '\n'};
    return wl::pack(text);
}

struct bad_list {
    const char* name;
    std::string packed;
    unsigned offset;
};

void PrintTo(const bad_list& c, std::ostream* os) { *os << c.name; }

class WllookBadEntry : public testing::TestWithParam<bad_list> {};

// A list holding a bad entry ends the run with the message the other
// programs give and status 2; the words found before it are printed. A list
// read through meets it whatever the string; a stored list, where the words
// read reach it: for the empty string, every word (but under -x).
TEST_P(WllookBadEntry, EndsTheRunAfterTheWordsBeforeIt)
{
    const bad_list& c = GetParam();
    scratch_dir scratch;
    std::string path = scratch.path("bad.wlp");
    write_file(path, c.packed);
    std::string before = wl::unpack(c.packed);
    for (std::string string : {"", "a", "zz"}) {
        for (const form& f : forms) {
            std::size_t count = 0;
            std::string expected = matching_lines(before, string, f.exact, count);
            if (f.count)
                expected = std::to_string(count) + "\n";
            for (const way& w : ways) {
                if (w.stored && (!string.empty() || f.exact))
                    continue;
                SCOPED_TRACE("[" + string + "] " + f.name + ", " + w.name);
                std::vector<std::string> args = {path, wllook};
                args.insert(args.end(), f.options.begin(), f.options.end());
                args.push_back(string);
                args.push_back(w.by_name ? path : "-");
                run_options options;
                options.writes_errors = true;
                run_result result = run_shell(w.command, args, "", options);
                EXPECT_EQ(result.output, expected);
                EXPECT_EQ(result.errors, "The file " + (w.by_name ? path : "-") +
                                             " is not a packed word list (bad entry at byte " +
                                             std::to_string(c.offset) + ")\n");
                EXPECT_EQ(result.exit_status, 2);
            }
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, WllookBadEntry,
    testing::Values(
        bad_list{"count_entry_first", "\3abc\0"s, 0},
        bad_list{"count_beyond_previous_word", "ab\0abc\0\4\0"s, 7},
        bad_list{"empty_entry", "ab\0\2c\0\0xy\0"s, 6},
        bad_list{"entry_too_long", "ab\0"s + std::string(256, 'k') + "\0"s, 3},
        bad_list{"expanded_word_too_long", "abcdefgh\0\7"s + std::string(249, 'y') + "\0"s, 9},
        bad_list{"no_zero_byte", std::string(200000, 'x'), 0},
        bad_list{"two_words_in_one_entry", "ab\0a b\0"s, 3},
        bad_list{"out_of_order_then_bad", "b\0a\0ab\0\0"s, 7},
        bad_list{"long_run_late_in_a_long_sorted_list", many_sorted_words() + std::string(100000, 'x') + "\0"s,
                 static_cast<unsigned>(many_sorted_words().size())}),
    [](const testing::TestParamInfo<bad_list>& info) { return std::string(info.param.name); });
// clang-format on

// A stored list out of order where wllook reads it (here "aba" after "abd",
// among the words that begin with "ab") is read through: the answer is that
// of the whole list, and -v says where it fell out of order.
TEST(Wllook, ReadsAListOutOfOrderInTheWordsItReadsThrough)
{
    scratch_dir scratch;
    std::string path = scratch.path("words.wlp");
    std::string packed = wl::pack("a ab abc abd aba b c");
    write_file(path, packed);
    std::string found = "ab\nabc\nabd\naba\n";
    std::string note = "The file " + path +
                       " is not in bytewise order (the entry at byte 11 is out of order), so I "
                       "read it through\n";
    run_options options;
    options.writes_errors = true;
    for (const std::string& string : {"ab"s, "abd"s}) {
        SCOPED_TRACE(string);
        std::size_t count = 0;
        std::string expected = matching_lines(wl::unpack(packed), string, false, count);
        run_result result = run_program(wllook, {"-v", string, path}, "", options);
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.errors, note + "7 words read, " + std::to_string(count) + " found\n");
        EXPECT_EQ(result.exit_status, 0);
    }
    run_result result = run_program(wllook, {"ab", path});
    EXPECT_EQ(result.output, found);
    EXPECT_EQ(result.exit_status, 0);

    // A list on a pipe is read through anyway: nothing to say of its order.
    result = run_shell(R"(cat "$1" | exec "$0" --verbose ab -)", {wllook, path}, "", options);
    EXPECT_EQ(result.output, found);
    EXPECT_EQ(result.errors, "7 words read, 4 found\n");
    EXPECT_EQ(result.exit_status, 0);
}

// A stored list out of order away from the words that begin with the string
// is answered from the entries near them, as look answers from an unsorted
// file: the worked example falls out of order at byte 13, after the words
// read for "ab".
TEST(Wllook, AnswersFromTheWordsItReadsWhereTheListIsOutOfOrderElsewhere)
{
    scratch_dir scratch;
    std::string path = scratch.path("words.wlp");
    write_file(path, example_packed);
    run_options options;
    options.writes_errors = true;
    run_result result = run_program(wllook, {"-v", "ab", path}, "", options);
    EXPECT_EQ(result.output, "ab\nabc\nabd\n");
    EXPECT_EQ(result.errors, "4 words read, 3 found\n");
    EXPECT_EQ(result.exit_status, 0);
    // Read through from a pipe, the whole list answers.
    result = run_shell(R"(cat "$1" | exec "$0" ab -)", {wllook, path});
    EXPECT_EQ(result.output, "ab\nabc\nabd\nabcdefgh\nab\n");
}

// Repeated words are in order: -v says nothing of the order of a list that
// holds "ba" 150 times, whether the words read for the string repeat ("ba")
// or the search meets the copies on its way ("bab"), and the answer comes
// from the entries near the string, fewer words than the list's 155.
TEST(Wllook, TakesRepeatedWordsAsInOrder)
{
    scratch_dir scratch;
    std::string path = scratch.path("words.wlp");
    std::string text = "a b";
    std::string found_ba;
    for (int copy = 0; copy < 150; ++copy) {
        text += " ba";
        found_ba += "ba\n";
    }
    write_file(path, wl::pack(text + " bab bb c"));
    run_options options;
    options.writes_errors = true;
    run_result result = run_program(wllook, {"-v", "ba", path}, "", options);
    EXPECT_TRUE(result.output == found_ba + "bab\n") << result.output.substr(0, 200);
    EXPECT_EQ(result.errors, "153 words read, 151 found\n");
    EXPECT_EQ(result.exit_status, 0);
    result = run_program(wllook, {"-v", "bab", path}, "", options);
    EXPECT_EQ(result.output, "bab\n");
    EXPECT_EQ(result.errors, "3 words read, 1 found\n");
    EXPECT_EQ(result.exit_status, 0);
}

// A bad entry among the entries read for the string ends the run, after the
// A file of another kind given as a stored list (a program, whose first
// bytes read as a word) is not answered "not found": the bytes where the
// search ends are no list, and the run says so as wlunpack does.
TEST(Wllook, SaysABinaryFileIsNotAPackedList)
{
    scratch_dir scratch;
    std::string path = scratch.path("program.wlp");
    write_file(path, read_file(wllook).substr(0, 65536));
    run_options options;
    options.writes_errors = true;
    run_result unpacked = run_program(WLUNPACK_PATH, {path, "-"}, "", options);
    ASSERT_EQ(unpacked.exit_status, 1);
    ASSERT_EQ(unpacked.errors.rfind("The file " + path + " is not a packed word list (bad entry at byte ", 0), 0u)
        << unpacked.errors;
    for (const std::vector<std::string>& call :
         {std::vector<std::string>{"abc"}, {"-c", "abc"}, {"-v", "\x7f"}, {"-x", "ELF"}, {"~~"}}) {
        std::vector<std::string> args = call;
        args.push_back(path);
        SCOPED_TRACE(args.front());
        run_result result = run_program(wllook, args, "", options);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.errors.substr(result.errors.find("The file ")), unpacked.errors);
    }
}

// words found before it; one far from them is not read.
TEST(Wllook, SaysABadEntryAmongTheWordsItReads)
{
    scratch_dir scratch;
    std::string path = scratch.path("bad.wlp");
    // "ab", "abc", "abd", then a count beyond the word before at byte 9, then
    // words up to "zz" and another bad entry.
    std::string packed = "ab\0\2c\0\2d\0\4\0"s + wl::pack("b c d e f g h zz") + "\3q\0"s;
    write_file(path, packed);
    run_options options;
    options.writes_errors = true;
    run_result result = run_program(wllook, {"ab", path}, "", options);
    EXPECT_EQ(result.output, "ab\nabc\nabd\n");
    EXPECT_EQ(result.errors, "The file " + path + " is not a packed word list (bad entry at byte 9)\n");
    EXPECT_EQ(result.exit_status, 2);
    result = run_program(wllook, {"-c", "abd", path}, "", options);
    EXPECT_EQ(result.output, "1\n");
    EXPECT_EQ(result.exit_status, 2);
    // "e" lies between the two, and neither is read.
    result = run_program(wllook, {"e", path}, "", options);
    EXPECT_EQ(result.output, "e\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exit_status, 0);
}

// -v reports the words read and those found, and a cut-off last entry as
// wlunpack does, once the words read reach it.
TEST(Wllook, ReportsTheWordsAndACutOffEntryUnderVerbose)
{
    scratch_dir scratch;
    std::string path = scratch.path("words.wlp");
    write_file(path, "ab\0\2c\0\2d\0b\0\2x"s);
    run_options options;
    options.writes_errors = true;
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        // A stored list is read from the entries near "b": the last two.
        run_result result = run_shell(w.command, {path, wllook, "-v", "b", w.by_name ? path : "-"}, "", options);
        EXPECT_EQ(result.output, "b\n");
        EXPECT_EQ(result.errors, std::string(w.stored ? "1 word" : "4 words") +
                                     " read, 1 found\n2 bytes of a cut-off last entry dropped\n");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// A list that standard input holds from the middle of a file starts where
// standard input stands.
TEST(Wllook, ReadsStandardInputFromWhereItStandsInAFile)
{
    scratch_dir scratch;
    std::string path = scratch.path("two.wlp");
    // In bytewise order as a whole too, so that it is looked up either way.
    std::string first = wl::pack("aa ab");
    write_file(path, first + wl::pack("ab abd"));
    run_result result = run_shell(R"(exec < "$1"; dd bs=1 count="$2" of=/dev/null 2>/dev/null; exec "$0" ab -)",
                                  {wllook, path, std::to_string(first.size())});
    EXPECT_EQ(result.output, "ab\nabd\n");
    EXPECT_EQ(result.exit_status, 0);
}

// A file under /proc shows 0 bytes and holds more: it is read through. Its
// own command line, run as "w", is the list "w", "ab", "cmdline".
TEST(Wllook, ReadsAFileThatShowsNoSizeThrough)
{
    scratch_dir scratch;
    ASSERT_EQ(symlink(wllook.c_str(), scratch.path("w").c_str()), 0);
    run_options options;
    options.writes_errors = true;
    run_result result = run_shell(R"(cd /proc/self && PATH="$0" exec w -v ab cmdline)", {scratch.dir()}, "", options);
    if (result.exit_status == 2)
        GTEST_SKIP() << "no command line under /proc here: " << result.errors;
    EXPECT_EQ(result.output, "ab\n");
    EXPECT_EQ(result.errors, "4 words read, 1 found\n");
    EXPECT_EQ(result.exit_status, 0);
}

// A run that meets a bad entry ends at once, though more of the list may
// come: the writer here keeps its end of the pipe open.
TEST(Wllook, StopsAtABadEntryWithoutWaitingForTheRest)
{
    scratch_dir scratch;
    std::string fifo = scratch.path("list.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_options options;
    options.writes_errors = true;
    background_run run(wllook, {"a", fifo}, options);
    int fd = -1;
    // Non-blocking, so that a run that never opens the pipe cannot hang the
    // test.
    ASSERT_TRUE(wait_until([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    std::string list = "ab\0\2c\0\0"s;
    EXPECT_EQ(write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    EXPECT_EQ(run.wait(), 2);
    close(fd);
    EXPECT_EQ(run.output(), "ab\nabc\n");
    EXPECT_EQ(run.errors(), "The file " + fifo + " is not a packed word list (bad entry at byte 6)\n");
}

// A stored list cut short while it is mapped (a preloaded shim cuts it to
// 64 KiB, a whole number of pages, right after the map is made): the reads
// past its new end would end the run with SIGBUS; the run says what happened
// and fails, however the words are asked for.
TEST(Wllook, SaysWhenTheListIsCutShortWhileMapped)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    scratch_dir scratch;
    std::string path = scratch.path("sample.wlp");
    std::string packed = wl::pack(sorted_bytewise(read_file(SAMPLE_WORDS)));
    const std::size_t cut = 64 << 10;
    ASSERT_GT(packed.size(), 2 * cut);
    run_options options;
    options.writes_errors = true;
    options.environment = {"LD_PRELOAD=" CUTTING_MAP_PATH, "WL_CUT_FILE=" + path, "WL_CUT_TO=" + std::to_string(cut)};
    for (std::vector<std::string> asked : {std::vector<std::string>{"ab"}, {"-c", "zo"}, {"-x", "zebra"}, {""}}) {
        SCOPED_TRACE(asked.front());
        write_file(path, packed);
        // The shim cuts it as the program's user, whatever the umask left.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        asked.push_back(path);
        run_result result = run_program(wllook, asked, "", options);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != cut)
            GTEST_SKIP() << "the list could not be cut short here";
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "I can not read the file " + path + " (it was cut short while I read it)\n");
        EXPECT_EQ(result.exit_status, 2);
    }
}

// A stored list of one page cut short right after it is mapped, at each
// byte in turn: no read of it faults, and the bytes cut off read as zeros,
// which look like bad entries or words out of order. Where the words read
// meet them, the run says the list was cut short and prints nothing; where
// they do not, it answers as the whole list does.
TEST(Wllook, SaysWhenTheListIsCutShortWithinItsLastPage)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    scratch_dir scratch;
    std::string whole = scratch.path("whole.wlp");
    std::string path = scratch.path("list.wlp");
    std::string packed = wl::pack("a ab abc abd b ba bb bc c ca cab cb d da db dc");
    write_file(whole, packed);
    run_options options;
    options.writes_errors = true;
    std::size_t said_cut_short = 0;
    for (const std::string& string : {""s, "a"s, "bc"s, "dc"s}) {
        for (const std::string& option : {"-v"s, "-vx"s}) {
            run_result answer = run_program(wllook, {option, string, whole}, "", options);
            for (std::size_t cut = 1; cut < packed.size(); ++cut) {
                std::string trace = option;
                trace += " [" + string + "] cut to " + std::to_string(cut);
                SCOPED_TRACE(trace);
                write_file(path, packed);
                // The shim cuts it as the program's user, whatever the umask left.
                ASSERT_EQ(chmod(path.c_str(), 0644), 0);
                run_options cutting = options;
                cutting.environment = {"LD_PRELOAD=" CUTTING_MAP_PATH, "WL_CUT_FILE=" + path,
                                       "WL_CUT_TO=" + std::to_string(cut)};
                run_result result = run_program(wllook, {option, string, path}, "", cutting);
                struct stat st {};
                if (stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != cut)
                    GTEST_SKIP() << "the list could not be cut short here";
                if (result.exit_status == 2) {
                    ++said_cut_short;
                    EXPECT_EQ(result.output, "");
                    EXPECT_EQ(result.errors,
                              "I can not read the file " + path + " (it was cut short while I read it)\n");
                } else {
                    EXPECT_EQ(result.output, answer.output);
                    EXPECT_EQ(result.errors, answer.errors);
                    EXPECT_EQ(result.exit_status, answer.exit_status);
                }
            }
        }
    }
    EXPECT_GT(said_cut_short, 0U);
}

// A stored list out of order where it is read ("aba" after "abd") is read
// through. Cut short after that was found and before it is read through (a
// preloaded shim cuts it right before its first read), it reads through as a
// shorter list, whole or with a cut-off last entry: the run says it was cut
// short, after the lines that it has sent on.
TEST(Wllook, SaysWhenTheListIsCutShortBeforeItIsReadThrough)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    scratch_dir scratch;
    std::string path = scratch.path("words.wlp");
    std::string packed = wl::pack("a ab abc abd aba b c");
    run_options options;
    options.writes_errors = true;
    // "a", "ab", "abc" whole; then a cut-off "abd" too.
    for (std::size_t cut : {8U, 10U}) {
        for (const std::string& option : {"-v"s, "-c"s}) {
            SCOPED_TRACE(option + " cut to " + std::to_string(cut));
            write_file(path, packed);
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
            options.environment = {"LD_PRELOAD=" CUTTING_LATER_PATH, "WL_CUT_BEFORE=read", "WL_CUT_FILE=" + path,
                                   "WL_CUT_TO=" + std::to_string(cut)};
            run_result result = run_program(wllook, {option, "ab", path}, "", options);
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != cut)
                GTEST_SKIP() << "the list could not be cut short here";
            std::string note = option == "-v" ? "The file " + path +
                                                    " is not in bytewise order (the entry at byte 11 is out of "
                                                    "order), so I read it through\n"
                                              : "";
            EXPECT_EQ(result.output, option == "-v" ? "ab\nabc\n" : "");
            std::string cut_short = note;
            cut_short += "I can not read the file " + path + " (it was cut short while I read it)\n";
            EXPECT_EQ(result.errors, cut_short);
            EXPECT_EQ(result.exit_status, 2);
        }
    }
}

// A stored list cut short after the words asked for were read and before
// they are all printed (a preloaded shim cuts its last entry off right
// before the first write to standard output; the words fill more than one
// block, and each block is unpacked as it is printed): the run says the
// list was cut short, after the lines that it has sent on.
TEST(Wllook, SaysWhenTheListIsCutShortWhileItsWordsArePrinted)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    scratch_dir scratch;
    std::string path = scratch.path("words.wlp");
    std::string packed = many_sorted_words();
    write_file(path, packed);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // The last entry, "pppp" after "pppo", is 3 bytes.
    std::size_t cut = packed.size() - 3;
    run_options options;
    options.writes_errors = true;
    options.environment = {"LD_PRELOAD=" CUTTING_LATER_PATH, "WL_CUT_BEFORE=write", "WL_CUT_FILE=" + path,
                           "WL_CUT_TO=" + std::to_string(cut)};
    run_result result = run_program(wllook, {"", path}, "", options);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != cut)
        GTEST_SKIP() << "the list could not be cut short here";
    std::string sent = wl::unpack(packed.substr(0, cut));
    EXPECT_TRUE(result.output == sent) << "got " << result.output.size() << " bytes, expected " << sent.size();
    EXPECT_EQ(result.errors, "I can not read the file " + path + " (it was cut short while I read it)\n");
    EXPECT_EQ(result.exit_status, 2);
}

struct call_case {
    const char* name;
    std::string command; // $0 wllook, $1 the scratch folder, which holds the lists below
    std::string output;
    std::string errors; // DIR stands for the scratch folder
    int exit_status;
};

void PrintTo(const call_case& c, std::ostream* os) { *os << c.name; }

class WllookCall : public testing::TestWithParam<call_case> {};

// Each call gives exactly its standard output and error and its status.
TEST_P(WllookCall, GivesItsStreamsAndStatus)
{
    const call_case& c = GetParam();
    scratch_dir scratch;
    write_file(scratch.path("words.wlp"), wl::pack("ab abc abd b ba"));
    write_file(scratch.path("bad.wlp"), "ab\0\2c\0\0"s);
    write_file(scratch.path("bad\001.wlp"), "ab\0\0"s);
    ASSERT_EQ(mkdir(scratch.path("folder").c_str(), 0700), 0);
    run_options options;
    options.writes_errors = true;
    run_result result = run_shell(c.command, {wllook, scratch.dir()}, "", options);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, substitute(c.errors, {{"DIR", scratch.dir()}}));
    EXPECT_EQ(result.exit_status, c.exit_status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Calls, WllookCall,
    testing::Values(
        call_case{"no_names", R"(exec "$0")", "", usage, 2},
        call_case{"string_alone", R"(exec "$0" ab)", "", usage, 2},
        call_case{"extra_name", R"(exec "$0" ab "$1/words.wlp" more)", "",
                  "I take a string and a filename; more is one too many\n" + usage, 2},
        call_case{"unknown_letter", R"(exec "$0" -q ab "$1/words.wlp")", "", "I do not know the option -q\n" + usage, 2},
        call_case{"unknown_long_option", R"(exec "$0" --quiet ab "$1/words.wlp")", "",
                  "I do not know the option --quiet\n" + usage, 2},
        call_case{"force_is_not_wllooks", R"(exec "$0" --force ab "$1/words.wlp")", "",
                  "I do not know the option --force\n" + usage, 2},
        call_case{"options_together", R"(exec "$0" -xcv ab "$1/words.wlp")", "1\n", "2 words read, 1 found\n", 0},
        call_case{"terminate_last", R"(exec "$0" -t)", "", "The option -t needs a character\n" + usage, 2},
        call_case{"long_terminate_last", R"(exec "$0" --terminate)", "", "The option --terminate needs a character\n" + usage, 2},
        call_case{"terminate_joined", R"(exec "$0" -ctb abd "$1/words.wlp")", "3\n", "", 0},
        call_case{"terminate_long_equals", R"(exec "$0" -c --terminate=b abd "$1/words.wlp")", "3\n", "", 0},
        call_case{"ignore_case_and_alphanum", R"(exec "$0" --ignore-case --alphanum -- -A-B "$1/words.wlp")",
                  "ab\nabc\nabd\n", "", 0},
        call_case{"double_dash_ends_the_options", R"(exec "$0" -- -x "$1/words.wlp")", "", "", 1},
        call_case{"missing_file", R"(exec "$0" ab "$1/missing.wlp")", "", "I can not find the file DIR/missing.wlp\n", 2},
        call_case{"missing_file_name_escaped", R"(exec "$0" ab "$1/no
such")", "", "I can not find the file DIR/no\\nsuch\n", 2},
        call_case{"folder", R"(exec "$0" ab "$1/folder")", "", "I can not read the file DIR/folder (Is a directory)\n", 2},
        call_case{"bad_entry_name_escaped", R"(exec "$0" a "$1/bad)" "\001" R"(.wlp")", "ab\n",
                  "The file DIR/bad\\001.wlp is not a packed word list (bad entry at byte 3)\n", 2},
        call_case{"bad_entry_count", R"(exec "$0" -c a "$1/bad.wlp")", "2\n",
                  "The file DIR/bad.wlp is not a packed word list (bad entry at byte 6)\n", 2},
        call_case{"bad_entry_verbose", R"(exec "$0" -v zz "$1/bad.wlp")", "",
                  "The file DIR/bad.wlp is not a packed word list (bad entry at byte 6)\n", 2},
        call_case{"count_of_none", R"(exec "$0" -c zz "$1/words.wlp")", "0\n", "", 1},
        call_case{"closed_standard_input", R"(exec "$0" ab - <&-)", "", "I can not read the file - (Bad file descriptor)\n", 2},
        call_case{"closed_standard_output", R"(exec "$0" ab "$1/words.wlp" >&-)", "",
                  "I can not write to standard output (Bad file descriptor)\n", 2},
        call_case{"closed_standard_output_nothing_found", R"(exec "$0" zz "$1/words.wlp" >&-)", "", "", 1},
        call_case{"full_disk", R"(exec "$0" ab "$1/words.wlp" > /dev/full)", "",
                  "I can not write to standard output (No space left on device)\n", 2},
        call_case{"full_disk_from_a_pipe", R"(cat "$1/words.wlp" | exec "$0" ab - > /dev/full)", "",
                  "I can not write to standard output (No space left on device)\n", 2},
        call_case{"full_disk_count", R"(exec "$0" -c zz "$1/words.wlp" > /dev/full)", "",
                  "I can not write to standard output (No space left on device)\n", 2},
        call_case{"version", R"(exec "$0" -V ab "$1/words.wlp")", "wllook " WL_VERSION "\n", "", 0},
        call_case{"long_version", R"(exec "$0" --version)", "wllook " WL_VERSION "\n", "", 0}),
    [](const testing::TestParamInfo<call_case>& info) { return std::string(info.param.name); });
// clang-format on

TEST(Wllook, ShowsTheHelpOnStandardOutput)
{
    for (const char* option : {"-h", "--help"}) {
        run_result result = run_program(wllook, {option, "ignored"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output.rfind("Usage: wllook [options] <string> <list name>\n", 0), 0u) << result.output;
        for (const char* listed : {"-x, --exact", "-c, --count", "-f, --ignore-case", "-d, --alphanum",
                                   "-t, --terminate CHAR", "-v, --verbose", "-h, --help", "-V, --version", "--  "})
            EXPECT_NE(result.output.find(listed), std::string::npos) << listed;
        EXPECT_EQ(result.output.find("--force"), std::string::npos);
    }
}

// A reader that goes away: with SIGPIPE ignored, the failed write is said
// and the status is 2; else the signal ends the run, as it ends cat.
TEST(Wllook, EndsTheRunWhenTheReaderGoesAway)
{
    scratch_dir scratch;
    std::string path = scratch.path("sample.wlp");
    std::string packed = wl::pack(sorted_bytewise(read_file(SAMPLE_WORDS)));
    write_file(path, packed);
    // Many times what a pipe holds, so that writes are left when head ends.
    ASSERT_GT(wl::unpack(packed).size(), std::size_t{256} << 10);
    run_options options;
    options.writes_errors = true;
    // $0 wllook, $1 the list; bash gives the status of wllook, the last
    // command but one.
    for (const char* reading : {R"("$0" '' "$1")", R"(cat "$1" 2>/dev/null | "$0" '' -)"}) {
        SCOPED_TRACE(reading);
        std::string ignoring =
            R"(trap '' PIPE; )" + std::string(reading) + R"( | head -c 1 >/dev/null; exit "${PIPESTATUS[-2]}")";
        run_result result = run_program("/bin/bash", {"-c", ignoring, wllook, path}, "", options);
        EXPECT_EQ(result.errors, "I can not write to standard output (Broken pipe)\n");
        EXPECT_EQ(result.exit_status, 2);

        std::string dying = std::string(reading) + R"( | head -c 1 >/dev/null; exit "${PIPESTATUS[-2]}")";
        result = run_program("/bin/bash", {"-c", dying, wllook, path}, "", options);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exit_status, 128 + SIGPIPE);
    }
}

// A list that the user may not read.
TEST(Wllook, SaysWhenTheListCannotBeRead)
{
    scratch_dir scratch(reach::everyone);
    if (!scratch.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    std::string path = scratch.path("words.wlp");
    write_file(path, example_packed);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // A copy of the program in the scratch folder, which that user can run
    // wherever the build is.
    std::string program = scratch.path("wllook");
    std::filesystem::copy_file(wllook, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    run_options options;
    options.writes_errors = true;
    // Root reads any file: the run goes as another user.
    options.as_nobody = geteuid() == 0;
    run_result result = run_program(program, {"ab", path}, "", options);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "I can not read the file " + path + " (Permission denied)\n");
    EXPECT_EQ(result.exit_status, 2);
}

} // namespace
