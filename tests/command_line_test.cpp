// SPDX-License-Identifier: MIT
// The programs' command line as scripts and pipelines meet it: options, "-"
// both ways, outputs that are not stored files, names with wildcard
// characters, and the question's key when the data takes standard input.
#include "program_runner.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const std::string wlpack = WLPACK_PATH;
const std::string wlunpack = WLUNPACK_PATH;
const std::string old_content = "old content\n";
const std::string pack_usage = "\nYou need to specify the filenames:\nwlpack <infile name> <outfile name>\n";
const std::string example_report = "7 words read, 7 kept, 0 left out (0 longer than 8 bytes, 0 holding a zero byte, "
                                   "0 starting with a byte 1 to 8)\n27 bytes in, 24 bytes out\n";

struct call_case {
    const char* name;
    std::string program;
    std::vector<std::string> args; // stand-ins: WORDS, PACKED, BAD, OUT (exists), NEW (does not)
    std::string input;             // standard input
    std::string output;            // standard output, with the same stand-ins
    std::string errors;            // standard error, likewise
    int exit_status;
    std::optional<std::string> out_after; // OUT's content afterwards
    std::optional<std::string> new_after; // NEW's content, or nullopt: not created
};

void PrintTo(const call_case& c, std::ostream* os) { *os << c.name; }

class Call : public testing::TestWithParam<call_case> {
protected:
    void SetUp() override
    {
        write_file(scratch.path("words.txt"), example_words);
        write_file(scratch.path("words.wlp"), example_packed);
        write_file(scratch.path("bad.wlp"), "ab\0\0"s);
        write_file(scratch.path("out"), old_content);
        // Names that look like options or patterns are still names.
        write_file(scratch.path("-dash.txt"), example_words);
        write_file(scratch.path("w?.txt"), example_words);
        write_file(scratch.path("o*.wlp"), old_content);
    }
    std::string substitute(const std::string& text)
    {
        return ::substitute(text, {{"WORDS", scratch.path("words.txt")},
                                   {"PACKED", scratch.path("words.wlp")},
                                   {"BAD", scratch.path("bad.wlp")},
                                   {"OUT", scratch.path("out")},
                                   {"NEW", scratch.path("new")}});
    }
    scratch_dir scratch;
};

// Each call gives exactly its output streams, its status and its files. No
// run has a terminal to ask on, so that none depends on where the tests run.
TEST_P(Call, GivesItsStreamsStatusAndFiles)
{
    const call_case& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(substitute(arg));
    run_options options;
    options.without_terminal = true;
    options.directory = scratch.dir();
    options.writes_errors = true;

    run_result result = run_program(c.program, args, c.input, options);
    EXPECT_EQ(result.output, substitute(c.output));
    EXPECT_EQ(result.errors, substitute(c.errors));
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(read_file(scratch.path("out")), c.out_after.value_or(old_content));
    EXPECT_EQ(exists(scratch.path("new")), c.new_after.has_value());
    if (c.new_after) {
        EXPECT_EQ(read_file(scratch.path("new")), *c.new_after);
    }
    std::vector<std::string> names = list_directory(scratch.dir());
    EXPECT_EQ(names.size(), c.new_after ? 8u : 7u) << "a file was left behind";
}

const std::string question = "Are you sure you want to overwrite OUT? (y/n) ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Calls, Call,
    testing::Values(
        call_case{"force_short", wlpack, {"-f", "WORDS", "OUT"}, "", "", "", 0, example_packed, {}},
        call_case{"force_long", wlpack, {"--force", "WORDS", "OUT"}, "", "", "", 0, example_packed, {}},
        call_case{"verbose", wlpack, {"-v", "WORDS", "NEW"}, "", "", example_report, 0, {}, example_packed},
        call_case{"verbose_long_after_a_yes", wlpack, {"--verbose", "WORDS", "OUT"}, "y", question + "y\n",
                  example_report, 0, example_packed, {}},
        call_case{"options_together", wlpack, {"-fv", "WORDS", "OUT"}, "", "", example_report, 0, example_packed, {}},
        call_case{"double_dash_ends_options", wlpack, {"--", "-dash.txt", "NEW"}, "", "", "", 0, {}, example_packed},
        call_case{"dash_name_without_double_dash", wlpack, {"-dash.txt", "NEW"}, "", "I do not know the option -d\n" + pack_usage,
                  "", 1, {}, {}},
        call_case{"names_with_wildcards", wlpack, {"w?.txt", "o*.wlp"}, "n", "Are you sure you want to overwrite o*.wlp? (y/n) n",
                  "", 0, {}, {}},
        call_case{"standard_input", wlpack, {"-", "NEW"}, example_words, "", "", 0, {}, example_packed},
        call_case{"standard_output", wlpack, {"WORDS", "-"}, "", example_packed, "", 0, {}, {}},
        call_case{"both_standard", wlpack, {"-", "-"}, example_words, example_packed, "", 0, {}, {}},
        call_case{"dev_stdout_in_a_pipeline", wlpack, {"WORDS", "/dev/stdout"}, "y", example_packed, "", 0, {}, {}},
        call_case{"dev_stdin", wlpack, {"/dev/stdin", "NEW"}, example_words, "", "", 0, {}, example_packed},
        call_case{"messages_beside_standard_output", wlpack, {"NEW", "-"}, "", "", "I can not find the file NEW\n", 1, {}, {}},
        call_case{"data_on_standard_input_no_terminal", wlpack, {"-", "OUT"}, example_words,
                  "I did not overwrite OUT: there is no terminal to ask on (-f replaces it)\n", "", 1, {}, {}},
        call_case{"data_on_standard_input_forced", wlpack, {"-f", "-", "OUT"}, example_words, "", "", 0, example_packed, {}},
        call_case{"unpack_to_standard_output", wlunpack, {"PACKED", "-"}, "", example_words, "", 0, {}, {}},
        call_case{"unpack_from_standard_input", wlunpack, {"-", "NEW"}, example_packed, "", "", 0, {}, example_words},
        call_case{"unpack_verbose", wlunpack, {"-v", "PACKED", "NEW"}, "", "", "7 words\n24 bytes in, 27 bytes out\n", 0,
                  {}, example_words},
        call_case{"verbose_counts_each_reason_and_the_last_word", wlpack, {"-v", "-", "NEW"},
                  "ab abcdefghi abcdefghij abcdefghijk a\0b c\0d \3x abc"s, "",
                  "8 words read, 2 kept, 6 left out (3 longer than 8 bytes, 2 holding a zero byte, "
                  "1 starting with a byte 1 to 8)\n50 bytes in, 6 bytes out\n", 0, {}, "ab\0\2c\0"s},
        call_case{"unpack_verbose_cut_off_entry", wlunpack, {"-v", "-", "NEW"}, "ab\0\2cd"s, "",
                  "1 word\n6 bytes in, 3 bytes out\n3 bytes of a cut-off last entry dropped\n", 0, {}, "ab\n"},
        call_case{"unpack_verbose_one_byte_cut_off", wlunpack, {"-v", "-", "NEW"}, "ab\0\2"s, "",
                  "1 word\n4 bytes in, 3 bytes out\n1 byte of a cut-off last entry dropped\n", 0, {}, "ab\n"},
        call_case{"unpack_bad_list_to_standard_output", wlunpack, {"BAD", "-"}, "", "ab\n",
                  "The file BAD is not a packed word list (bad entry at byte 3)\n", 1, {}, {}},
        call_case{"unpack_extra_name", wlunpack, {"PACKED", "NEW", "OUT"}, "",
                  "I take two filenames; OUT is one too many\n\nYou need to specify the filenames:\n"
                  "wlunpack <infile name> <outfile name>\n",
                  "", 1, {}, {}}),
    [](const testing::TestParamInfo<call_case>& info) { return std::string(info.param.name); });
// clang-format on

TEST(Call, HelpAndVersion)
{
    for (const std::string& program : {wlpack, wlunpack}) {
        std::string name = program.substr(program.rfind('/') + 1);
        for (const char* option : {"-h", "--help"}) {
            run_result result = run_program(program, {option, "ignored"});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.output.rfind("Usage: " + name + " [options] <infile name> <outfile name>\n", 0), 0u)
                << result.output;
            for (const char* listed : {"-f, --force", "-v, --verbose", "-h, --help", "-V, --version", "--  "})
                EXPECT_NE(result.output.find(listed), std::string::npos) << listed;
        }
        for (const char* option : {"-V", "--version"}) {
            run_result result = run_program(program, {option});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.output, name + " " + WL_VERSION + "\n");
        }
    }
}

// An output named for a descriptor is written through it: ">>" appends.
TEST(Pipeline, AppendsWhereTheShellOpenedTheOutputToAppend)
{
    scratch_dir scratch;
    std::string words = scratch.path("words.txt");
    std::string app = scratch.path("app.wlp");
    write_file(words, example_words);
    write_file(app, "HEAD");
    for (const char* name : {"/dev/stdout", "-"}) {
        run_options in_scratch;
        in_scratch.directory = scratch.dir();
        run_result result = run_shell(R"(exec "$0" "$1" "$2" >> "$3")", {wlpack, words, name, app}, "", in_scratch);
        EXPECT_EQ(result.exit_status, 0) << name;
        EXPECT_EQ(result.output, "") << name;
    }
    EXPECT_EQ(read_file(app), "HEAD" + example_packed + example_packed);
}

// With the data on standard input, the answer comes from the terminal.
TEST(Pipeline, AsksTheTerminalWhenTheDataIsOnStandardInput)
{
    scratch_dir scratch;
    std::string existing = scratch.path("existing.wlp");
    for (auto [key, content] : {std::pair<std::string, std::string>{"y", "ab\0\2c\0"s}, {"n", old_content}}) {
        write_file(existing, old_content);
        run_result result = run_on_terminal(
            "/bin/sh", {"-c", R"(printf 'ab\nabc\n' | exec "$0" - "$1")", wlpack, existing}, "(y/n) ", key);
        EXPECT_EQ(result.exit_status, 0) << key;
        EXPECT_EQ(result.output, overwrite_question(existing) + key + "\r\n") << key;
        EXPECT_EQ(read_file(existing), content) << key;
        EXPECT_TRUE(result.canonical_after);
    }
}

// The terminal is in one-key mode before the question shows, so that a key
// typed at once is read, and echoed, in that mode. The terminal is made slow
// to enter it, so that the other order would show.
TEST(Pipeline, TakesOneKeyModeBeforeTheQuestionShows)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    scratch_dir scratch;
    std::string words = scratch.path("words.txt");
    std::string existing = scratch.path("existing.wlp");
    write_file(words, example_words);
    write_file(existing, old_content);
    run_result result =
        run_on_terminal("/usr/bin/env", {"LD_PRELOAD=" SLOW_ONE_KEY_MODE_PATH, wlpack, words, existing}, "(y/n) ", "y");
    EXPECT_FALSE(result.canonical_at_prompt);
    EXPECT_EQ(result.output, overwrite_question(existing) + "y\r\n");
    EXPECT_TRUE(result.canonical_after);
    EXPECT_EQ(read_file(existing), example_packed);
}

// With standard output in a log, the question shows on the terminal that
// the key comes from, and the log gets nothing of it; a report after the
// echoed answer starts on a line of its own.
TEST(Pipeline, AsksOnTheTerminalWhenStandardOutputIsNotOne)
{
    scratch_dir scratch;
    std::string words = scratch.path("words.txt");
    std::string existing = scratch.path("existing.wlp");
    std::string log = scratch.path("log");
    write_file(words, example_words);
    write_file(existing, old_content);
    run_result result = run_on_terminal(
        "/bin/sh", {"-c", R"(exec "$0" -v "$1" "$2" > "$3")", wlpack, words, existing, log}, "(y/n) ", "y");
    EXPECT_EQ(result.exit_status, 0);
    // The terminal shows each line break as a carriage return and a line feed.
    EXPECT_EQ(result.output, overwrite_question(existing) + "y\r\n" + substitute(example_report, {{"\n", "\r\n"}}));
    EXPECT_EQ(read_file(log), "");
    EXPECT_EQ(read_file(existing), example_packed);
}

// "yes" and Enter typed at the question: the "y" answers it, and the rest is
// dropped instead of reaching the shell. bash waits two seconds for a line.
TEST(Pipeline, DropsWhatWasTypedAfterTheKey)
{
    scratch_dir scratch;
    std::string words = scratch.path("words.txt");
    std::string existing = scratch.path("existing.wlp");
    write_file(words, example_words);
    write_file(existing, old_content);
    run_result result = run_on_terminal(
        "/bin/bash",
        {"-c", R"("$0" "$1" "$2"; echo "STATUS=$?"; read -r -t 2 rest; echo "REST=[$rest]")", wlpack, words, existing},
        "(y/n) ", "yes\n");
    EXPECT_NE(result.output.find("STATUS=0"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("REST=[]"), std::string::npos) << result.output;
    EXPECT_EQ(read_file(existing), example_packed);
}

} // namespace
