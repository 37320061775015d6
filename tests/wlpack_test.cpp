// SPDX-License-Identifier: MIT
#include "program_runner.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string wlpack = WLPACK_PATH;

// Starts with a blank line, and is appended after the message of every wrong call.
const std::string usage = "\nYou need to specify the filenames:\nwlpack <infile name> <outfile name>\n";
// Written to existing before each test, so any change to that file shows.
const std::string old_content = "old content\n";

// 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file-type bits.
// EXPECT is used because gtest's ASSERT cannot be used in a function that returns a value.
mode_t mode_of(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class Wlpack : public testing::Test {
protected:
    // Runs before every test, so each one starts from the same input and the same old output.
    void SetUp() override
    {
        write_file(input, example_words);
        write_file(existing, old_content);
    }
    // keys is the text on standard input that answers the overwrite question; empty means no
    // answer comes.
    run_result run(const std::vector<std::string>& args, const std::string& keys = "")
    {
        return run_program(wlpack, args, keys);
    }

    // Declared first because input, existing and fresh are built from it, and members are
    // initialized in declaration order.
    scratch_dir scratch;
    std::string input = scratch.path("words.txt");
    std::string existing = scratch.path("existing.wlp");
    // Never written by SetUp, so it names a file that does not exist yet.
    std::string fresh = scratch.path("fresh.wlp");
};

TEST_F(Wlpack, PacksTheWorkedExampleSilently)
{
    run_result result = run({input, fresh});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(fresh), example_packed);
}

// A list saved with CR LF line ends and a closing Ctrl-Z packs as the same
// list with plain line feeds; nothing after the Ctrl-Z is read.
TEST_F(Wlpack, PacksADosTextFileToTheSameBytes)
{
    std::string dos_words;
    // Turns each line feed into CR LF and leaves every other byte as it was.
    for (char c : example_words)
        dos_words += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // \032 is Ctrl-Z; the text after it must not be packed.
    write_file(input, dos_words + "\032after the end\r\n");
    EXPECT_EQ(run({input, fresh}).exit_status, 0);
    EXPECT_EQ(read_file(fresh), example_packed);
}

TEST_F(Wlpack, EmptyInputGivesEmptyOutput)
{
    // Only white space, so there are no words.
    write_file(input, " \n\t\n");
    // existing exists, so "y" answers the overwrite question; the result must be an empty file,
    // not a removed one.
    EXPECT_EQ(run({input, existing}, "y").exit_status, 0);
    EXPECT_TRUE(exists(existing));
    EXPECT_EQ(read_file(existing), "");
}

struct refusal_case {
    const char* name;
    std::vector<std::string> args; // "IN", "OUT" and "MISSING" stand for files of the fixture
    std::string keys;
    std::string output; // with the same stand-ins
    int exit_status;    // 0 for a "no", 1 for a wrong call or a missing input
};

// gtest's print hook for a parameter: failure messages show the case name rather than the struct's
// raw bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class WlpackRefuses : public Wlpack, public testing::WithParamInterface<refusal_case> {
protected:
    std::string substitute(const std::string& text)
    {
        // MISSING contains IN, and it is listed ahead of it.
        return ::substitute(
            text, {{"MISSING", scratch.path("missing.txt")}, {"WILD", wild}, {"OUT", existing}, {"IN", input}});
    }
    void SetUp() override
    {
        Wlpack::SetUp();
        // Creates the wildcard-named file, so extra_name passes a name that really exists.
        write_file(wild, example_words);
    }

    // As a pattern, "word?.txt" would match words.txt, so this name only works if it is taken
    // literally.
    std::string wild = scratch.path("word?.txt");
};

// A refusal ends the run with its status, its messages and nothing else, and
// no file changed or created.
TEST_P(WlpackRefuses, WithItsStatusAndNoFileTouched)
{
    const refusal_case& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(substitute(arg));
    // Taken after SetUp, so the files the fixture made are part of the listing.
    std::vector<std::string> before = list_directory(scratch.dir());

    run_result result = run(args, c.keys);
    EXPECT_EQ(result.output, substitute(c.output));
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(read_file(existing), old_content);
    EXPECT_EQ(list_directory(scratch.dir()), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, WlpackRefuses,
    testing::Values(
        refusal_case{"no_arguments", {}, "", usage, 1},
        refusal_case{"one_argument", {"MISSING"}, "", usage, 1},
        refusal_case{"missing_input", {"MISSING", "OUT"}, "y", "I can not find the file MISSING\n", 1},
        refusal_case{"extra_name", {"IN", "WILD", "OUT"}, "y", "I take two filenames; OUT is one too many\n" + usage, 1},
        refusal_case{"unknown_option", {"-x", "IN", "OUT"}, "y", "I do not know the option -x\n" + usage, 1},
        refusal_case{"unknown_long_option", {"--fast", "IN", "OUT"}, "y", "I do not know the option --fast\n" + usage, 1},
        refusal_case{"option_after_the_names", {"IN", "OUT", "-f"}, "y", "I take two filenames; -f is one too many\n" + usage, 1},
        refusal_case{"answer_n", {"IN", "OUT"}, "n", "Are you sure you want to overwrite OUT? (y/n) n", 0},
        refusal_case{"answer_N", {"IN", "OUT"}, "N", "Are you sure you want to overwrite OUT? (y/n) N", 0},
        refusal_case{"answer_enter", {"IN", "OUT"}, "\n", "Are you sure you want to overwrite OUT? (y/n) \n", 0},
        refusal_case{"answer_other_key", {"IN", "OUT"}, "q", "Are you sure you want to overwrite OUT? (y/n) q", 0},
        refusal_case{"only_first_key_counts", {"IN", "OUT"}, "ny", "Are you sure you want to overwrite OUT? (y/n) n", 0},
        refusal_case{"end_of_input", {"IN", "OUT"}, "",
                     "Are you sure you want to overwrite OUT? (y/n) \nI did not overwrite OUT: no answer came (-f replaces it)\n", 1}),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Wlpack, OverwritesOnYesWithoutALineBreak)
{
    for (const char* key : {"y", "Y"}) {
        // Written back each pass, because the first pass replaces it.
        write_file(existing, old_content);
        run_result result = run({input, existing}, key);
        // The key is echoed right after the question, with no line break.
        EXPECT_EQ(result.output, overwrite_question(existing) + key);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(read_file(existing), example_packed);
    }
}

TEST_F(Wlpack, AnExistingFileWhoseNameHasAWildcardIsNotOverwrittenUnasked)
{
    // A file really named with "*" that already exists must still bring up the question.
    std::string wild = scratch.path("out*.wlp");
    write_file(wild, old_content);
    run_result result = run({input, wild}, "n");
    EXPECT_EQ(result.output, overwrite_question(wild) + "n");
    EXPECT_EQ(read_file(wild), old_content);
}

TEST_F(Wlpack, KeepsThePermissionBitsOfTheFileItReplaces)
{
    // 0604 is an unusual mode, so a default mode cannot match it by chance.
    ASSERT_EQ(chmod(existing.c_str(), 0604), 0);
    EXPECT_EQ(run({input, existing}, "y").exit_status, 0);
    EXPECT_EQ(read_file(existing), example_packed);
    EXPECT_EQ(mode_of(existing), 0604u);
}

// Under each umask, set for the run alone, a new file gets the bits that the
// umask leaves of 0666.
TEST_F(Wlpack, GivesANewFileTheBitsTheUmaskLeaves)
{
    // Worked: 022 leaves 0644, 077 leaves 0600, 002 leaves 0664, 027 leaves 0640 and 0 leaves
    // 0666. std::to_string writes the mask in decimal, so 022 gives the name new18.wlp.
    for (mode_t mask : {022u, 077u, 002u, 027u, 0u}) {
        std::string output = scratch.path("new" + std::to_string(mask) + ".wlp");
        char octal[8];
        // The umask builtin takes octal, such as "000" for a zero mask.
        std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
        // The umask holds only in this shell, and exec makes the run's status wlpack's own.
        run_result result = run_shell(R"(umask "$0" && exec "$1" "$2" "$3")", {octal, wlpack, input, output});
        EXPECT_EQ(result.exit_status, 0) << "umask " << octal;
        EXPECT_EQ(mode_of(output), 0666u & ~mask) << "umask " << octal;
    }
}

// Packing a word list into itself would drop its long words for good.
TEST_F(Wlpack, RefusesItsInputAsOutput)
{
    // The "y" is never read: the output shows no question, so the refusal comes before it.
    run_result result = run({input, input}, "y");
    EXPECT_EQ(result.output, "I can not write the file " + input + " (it is the input file)\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(input), example_words);
    // Only the two files from SetUp, so no partial or temporary output was left.
    EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"existing.wlp", "words.txt"}));
}

TEST_F(Wlpack, WritesThroughALinkAndKeepsTheLink)
{
    std::string link = scratch.path("link.wlp");
    ASSERT_EQ(symlink(existing.c_str(), link.c_str()), 0);
    EXPECT_EQ(run({input, link}, "y").exit_status, 0);
    EXPECT_EQ(read_file(existing), example_packed);
    struct stat st;
    // lstat looks at the link itself, which must still be a link and not a regular file that took
    // its place.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Wlpack, WritesANonRegularOutputWithoutAsking)
{
    // /dev/null exists, yet no keys are given and no question may be printed.
    run_result result = run({input, "/dev/null"});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, 0);
}

// The sample's words of up to 8 bytes, each written as its shared beginning
// with the kept word before (a count byte when there is one), the rest and a
// zero byte: the format stated plainly, without the library.
std::string front_coded(const std::string& text)
{
    std::istringstream words(text);
    std::string packed;
    std::string previous;
    for (std::string word; words >> word;) {
        // Words longer than 8 bytes are left out, and a skipped word never becomes previous.
        if (word.size() > 8)
            continue;
        // The shared count is at most 8 here, because every kept word is 8 bytes or less.
        std::size_t shared = 0;
        while (shared < word.size() && shared < previous.size() && word[shared] == previous[shared])
            ++shared;
        // No count byte when nothing is shared. For example, "abc" after "ab" gives "\x02c\0", "b"
        // after that gives "b\0", and a repeated word gives its count and a bare zero.
        if (shared > 0)
            packed += static_cast<char>(shared);
        packed += word.substr(shared) + '\0';
        previous = word;
    }
    return packed;
}

TEST_F(Wlpack, PacksTheSampleWordList)
{
    EXPECT_EQ(run({SAMPLE_WORDS, fresh}).exit_status, 0);
    std::string expected = front_coded(read_file(SAMPLE_WORDS));
    std::string packed = read_file(fresh);
    // Sizes are compared first so that a length mismatch shows as two numbers, and EXPECT_TRUE
    // avoids dumping both lists.
    EXPECT_EQ(packed.size(), expected.size());
    EXPECT_TRUE(packed == expected);
}

// On a terminal the answer is one key, taken without Enter and echoed, and
// the terminal is back in line mode afterwards, its line ended.
TEST_F(Wlpack, TakesOneKeyWithoutEnterOnATerminal)
{
    // "y" must replace the file with the packed words; "n" must leave the old content.
    for (auto [key, content] : {std::pair<std::string, std::string>{"y", example_packed}, {"n", old_content}}) {
        write_file(existing, old_content);
        run_result result = run_on_terminal(wlpack, {input, existing}, "(y/n) ", key);
        EXPECT_EQ(result.exit_status, 0);
        // The line ends by the run's end, so that the shell's prompt starts
        // a line of its own (the terminal shows a line feed as CR LF).
        EXPECT_EQ(result.output, overwrite_question(existing) + key + "\r\n");
        EXPECT_EQ(read_file(existing), content) << "after " << key;
        // The terminal must be back in line mode after the run.
        EXPECT_TRUE(result.canonical_after);
    }
}

TEST_F(Wlpack, RestoresTheTerminalWhenInterruptedAtTheQuestion)
{
    // \x03 is the Ctrl-C key, sent at the question.
    run_result result = run_on_terminal(wlpack, {input, existing}, "(y/n) ", "\x03");
    // 128 + SIGINT is the status of a process ended by SIGINT (130 where SIGINT is 2).
    EXPECT_EQ(result.exit_status, 128 + SIGINT);
    EXPECT_EQ(read_file(existing), old_content);
    EXPECT_TRUE(result.canonical_after);
}

} // namespace

namespace {

using namespace std::string_literals;

struct max_length_case {
    const char* name;
    std::vector<std::string> options;
    std::string packed; // of "ab abcdefghij abcdefghijkl b"
    std::string counts; // the first line of -v
};

class WlpackMaxLength : public testing::TestWithParam<max_length_case> {};

// -l keeps the words up to its length, and -v says which were longer.
TEST_P(WlpackMaxLength, KeepsTheWordsUpToTheLength)
{
    const max_length_case& c = GetParam();
    scratch_dir scratch;
    // The words are 2, 10, 12 and 1 bytes long.
    write_file(scratch.path("in.txt"), "ab abcdefghij abcdefghijkl b\n");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-v", scratch.path("in.txt"), scratch.path("out.wlp")});
    run_options options;
    options.writes_errors = true;
    run_result r = run_program(wlpack, args, "", options);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(read_file(scratch.path("out.wlp")), c.packed);
    // Only the first line of the -v report is compared.
    EXPECT_EQ(r.errors.substr(0, r.errors.find('\n')), c.counts);
}

// Worked through "longest": ab gives "ab\0"; abcdefghij shares 2 bytes with it, giving
// "\x02cdefghij\0"; abcdefghijkl shares 10 bytes with that, but the count stays at 8, leaving
// "ijkl"; b shares nothing. "\x02"s is split off because a hexadecimal escape would swallow the c,
// d, e and f that follow, and the s suffix keeps the zero bytes in the string.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WlpackMaxLength,
    testing::Values(
        max_length_case{"default",
                        {},
                        "ab\0b\0"s,
                        "4 words read, 2 kept, 2 left out (2 longer than 8 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"},
        max_length_case{"one",
                        {"-l", "1"},
                        "b\0"s,
                        "4 words read, 1 kept, 3 left out (3 longer than 1 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"},
        max_length_case{"eight",
                        {"-l", "8"},
                        "ab\0b\0"s,
                        "4 words read, 2 kept, 2 left out (2 longer than 8 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"},
        max_length_case{"nine",
                        {"-l9"},
                        "ab\0b\0"s,
                        "4 words read, 2 kept, 2 left out (2 longer than 9 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"},
        max_length_case{"ten",
                        {"-l10"},
                        "ab\0\x02"s + "cdefghij\0b\0"s,
                        "4 words read, 3 kept, 1 left out (1 longer than 10 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"},
        max_length_case{"longest",
                        {"--max-length=255"},
                        "ab\0\x02"s + "cdefghij\0\x08ijkl\0b\0"s,
                        "4 words read, 4 kept, 0 left out (0 longer than 255 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"},
        max_length_case{"bundled_as_in_readme",
                        {"-fl", "12"},
                        "ab\0\x02"s + "cdefghij\0\x08ijkl\0b\0"s,
                        "4 words read, 4 kept, 0 left out (0 longer than 12 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"},
        max_length_case{"long_form_apart",
                        {"--max-length", "12"},
                        "ab\0\x02"s + "cdefghij\0\x08ijkl\0b\0"s,
                        "4 words read, 4 kept, 0 left out (0 longer than 12 bytes, 0 holding a zero byte, 0 "
                        "starting with a byte 1 to 8)"}),
    [](const testing::TestParamInfo<max_length_case>& info) { return info.param.name; });

class WlpackMaxLengthRefused : public testing::TestWithParam<std::vector<std::string>> {};

// A length that is not a whole number from 1 to 255 is a wrong call: status
// 1, the message and the usage, and no output.
TEST_P(WlpackMaxLengthRefused, AsAWrongCall)
{
    scratch_dir scratch;
    write_file(scratch.path("in.txt"), "ab\n");
    std::vector<std::string> args = GetParam();
    // The file names go after the option under test.
    args.insert(args.end(), {scratch.path("in.txt"), scratch.path("out.wlp")});
    run_result r = run_program(wlpack, args);
    EXPECT_EQ(r.exit_status, 1);
    // The message names the option in the form the call used: long if the first argument starts
    // with "--", else -l.
    std::string shown = GetParam()[0].starts_with("--") ? "--max-length" : "-l";
    EXPECT_EQ(r.output, "The option " + shown + " needs a length, a whole number from 1 to 255\n" + usage);
    struct stat st;
    // stat failing shows that out.wlp was never created.
    EXPECT_NE(stat(scratch.path("out.wlp").c_str(), &st), 0);
}

// Values just outside the range, trailing or non-digit text, a sign, an empty value, a 20-digit
// value and a leading space must all be refused alike.
INSTANTIATE_TEST_SUITE_P(
    Values, WlpackMaxLengthRefused,
    testing::Values(std::vector<std::string>{"-l", "0"}, std::vector<std::string>{"-l256"},
                    std::vector<std::string>{"--max-length=abc"}, std::vector<std::string>{"--max-length=8x"},
                    std::vector<std::string>{"-l", "-5"}, std::vector<std::string>{"--max-length="},
                    std::vector<std::string>{"-l", "18446744073709551617"}, std::vector<std::string>{"-l", " 9"}));

} // namespace
