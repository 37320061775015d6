// SPDX-License-Identifier: MIT
#include "program_runner.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

// Paths to the two programs under test, taken from macros that the build defines.
const std::string wlpack = WLPACK_PATH;
const std::string wlunpack = WLUNPACK_PATH;

// A known content put in the existing output, so a test can tell whether a refused or declined run
// left that file untouched.
const std::string old_content = "old content\n";

// Before each test, packed holds the worked example, existing holds old_content, and fresh does
// not exist yet, so a test can check whether fresh was ever created.
class Wlunpack : public testing::Test {
protected:
    void SetUp() override
    {
        write_file(packed, example_packed);
        write_file(existing, old_content);
    }
    scratch_dir scratch;
    std::string packed = scratch.path("words.wlp");
    std::string existing = scratch.path("existing.txt");
    std::string fresh = scratch.path("fresh.txt");
};

TEST_F(Wlunpack, RestoresTheWorkedExampleSilently)
{
    run_result result = run_program(wlunpack, {packed, fresh});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(fresh), example_words);
}

TEST_F(Wlunpack, EmptyPackedFileGivesEmptyOutput)
{
    // Reading an empty input ends the loop on its first read, so the output is committed with
    // nothing in it; the "y" answers the overwrite question for existing.
    write_file(packed, "");
    EXPECT_EQ(run_program(wlunpack, {packed, existing}, "y").exit_status, 0);
    EXPECT_TRUE(exists(existing));
    EXPECT_EQ(read_file(existing), "");
}

TEST_F(Wlunpack, UsesItsOwnNameInTheUsage)
{
    run_result result = run_program(wlunpack, {packed});
    EXPECT_EQ(result.output, "\nYou need to specify the filenames:\nwlunpack <infile name> <outfile name>\n");
    EXPECT_EQ(result.exit_status, 1);
}

// Unlike wlpack, wlunpack starts a new line after an accepted answer.
TEST_F(Wlunpack, BreaksTheLineAfterYes)
{
    // After "y" the expected output ends with the answer and a line feed; after "n" it ends with
    // the bare answer.
    run_result result = run_program(wlunpack, {packed, existing}, "y");
    EXPECT_EQ(result.output, overwrite_question(existing) + "y\n");
    EXPECT_EQ(read_file(existing), example_words);

    write_file(existing, old_content);
    result = run_program(wlunpack, {packed, existing}, "n");
    EXPECT_EQ(result.output, overwrite_question(existing) + "n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(existing), old_content);
}

TEST_F(Wlunpack, BreaksTheLineAfterYesOnATerminal)
{
    // On a terminal the line feed shows up as "\r\n" through the terminal's output translation,
    // and the run must leave the terminal in canonical mode.
    run_result result = run_on_terminal(wlunpack, {packed, existing}, "(y/n) ", "y");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, overwrite_question(existing) + "y\r\n");
    EXPECT_EQ(read_file(existing), example_words);
    EXPECT_TRUE(result.canonical_after);
}

TEST_F(Wlunpack, DropsACutOffLastEntry)
{
    // The first 23 of the 24 bytes keep every entry up to "abcdefgh\0" but leave "\2" without its
    // terminator, so the last word "ab" is dropped and nothing is reported.
    write_file(packed, example_packed.substr(0, 23));
    run_result result = run_program(wlunpack, {packed, fresh});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(read_file(fresh), "ab\nabc\nabd\nb\nb\nabcdefgh\n");
}

TEST_F(Wlunpack, ReadsAPipe)
{
    // Here the packed list comes through a pipe on standard input instead of a regular file.
    run_result result = run_program(wlunpack, {"/dev/stdin", fresh}, example_packed);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(fresh), example_words);
}

// One refused input: a case name, the bytes to unpack, and the byte offset the error message must
// name.
struct malformed_file {
    const char* name;
    std::string packed;
    unsigned offset;
};

// Makes gtest print the case name instead of dumping the raw packed bytes.
void PrintTo(const malformed_file& c, std::ostream* os) { *os << c.name; }

class WlunpackRefuses : public Wlunpack, public testing::WithParamInterface<malformed_file> {};

// A file that no packer writes stops the run with a message that gives the
// offset of the bad entry and a non-zero status; no output is left behind and
// an existing output is kept as it was.
TEST_P(WlunpackRefuses, AFileNoPackerWrites)
{
    const malformed_file& c = GetParam();
    write_file(packed, c.packed);
    // The offset is where the bad entry starts. For example, in "ab\0abc\0\4\0" the entry at byte
    // 7 asks for four bytes of the three-byte previous word "abc". In long_run_late_in_file, the
    // run of 100000 bytes with no zero byte starts at byte 24, just past the worked example.
    std::string message =
        "The file " + packed + " is not a packed word list (bad entry at byte " + std::to_string(c.offset) + ")\n";

    run_result result = run_program(wlunpack, {packed, fresh});
    EXPECT_EQ(result.output, message);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(exists(fresh));

    // The refusal comes only after the overwrite is accepted, yet existing keeps old_content, and
    // the directory listing shows no leftover temporary file.
    result = run_program(wlunpack, {packed, existing}, "y");
    EXPECT_EQ(result.output, overwrite_question(existing) + "y\n" + message);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(existing), old_content);
    EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"existing.txt", "words.wlp"}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, WlunpackRefuses,
    testing::Values(
        malformed_file{"count_entry_first", "\3abc\0"s, 0},
        malformed_file{"count_beyond_previous_word", "ab\0abc\0\4\0"s, 7},
        malformed_file{"empty_entry", "ab\0\0"s, 3},
        malformed_file{"entry_too_long", "ab\0"s + std::string(256, 'k') + "\0"s, 3},
        malformed_file{"expanded_word_too_long", "abcdefgh\0\7"s + std::string(249, 'y') + "\0"s, 9},
        malformed_file{"no_zero_byte", std::string(200000, 'x'), 0},
        malformed_file{"two_words_in_one_entry", "ab\0a b\0"s, 3},
        malformed_file{"long_run_late_in_file", example_packed + std::string(100000, 'x') + "\0"s, 24}),
    [](const testing::TestParamInfo<malformed_file>& info) { return std::string(info.param.name); });
// clang-format on

// A word list of words drawn from every byte a word may hold, with repeats,
// beginnings of the word before, and words too long to keep, in any layout.
// Returns the text and the lines that its kept words make.
std::pair<std::string, std::string> generate_word_list(std::mt19937& random, const std::string& alphabet,
                                                       std::size_t words)
{
    // The separators include "\r\n" and runs of blank lines, so the packer's splitting on
    // whitespace gets exercised, not just single line feeds.
    const char* separators[] = {"\n", " ", "\t", "\r\n", "  \n\n"};
    std::string text, lines, previous;
    for (std::size_t i = 0; i < words; ++i) {
        std::string word;
        // Case 0 repeats the previous word, case 1 takes a non-empty beginning of it, case 2
        // extends a beginning of it with random bytes, and the other three cases make a fresh word
        // of 1 to 10 bytes.
        switch (random() % 6) {
        case 0:
            word = previous;
            break;
        case 1:
            word = previous.substr(0, 1 + random() % std::max<std::size_t>(previous.size(), 1));
            break;
        case 2:
            word = previous.substr(0, random() % (previous.size() + 1));
            [[fallthrough]];
        default:
            // When case 2's prefix is already at least len bytes long, nothing is appended.
            // Lengths up to 10 make some words too long to keep.
            for (std::size_t len = 1 + random() % 10; word.size() < len;)
                word += alphabet[random() % alphabet.size()];
        }
        // A first byte from 1 to 8 would read as a prefix count, like the "\2" in the worked
        // example's "\2c", so such words are never generated.
        if (word.empty() || (word[0] >= 1 && word[0] <= 8))
            continue;
        text += word + separators[random() % std::size(separators)];
        // Only words of at most 8 bytes are expected in the output and become the previous word; a
        // longer word leaves previous as it was.
        if (word.size() <= 8) {
            lines += word + "\n";
            previous = word;
        }
    }
    return {text, lines};
}

// Collects bytes 1 to 255 except space, the control bytes 9 to 13, and byte 26.
std::string all_word_bytes()
{
    std::string bytes;
    for (int b = 1; b < 256; ++b) {
        bool whitespace = b == ' ' || (b >= 9 && b <= 13);
        if (!whitespace && b != 26)
            bytes += static_cast<char>(b);
    }
    return bytes;
}

TEST_F(Wlunpack, EveryWordListMakesTheRoundTrip)
{
    struct {
        const char* name;
        std::string alphabet;
    } alphabets[] = {
        {"letters", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"few_letters", "ab"},
        {"digits_and_punctuation", "0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
        {"utf8", "a\xc3\xa9\xc3\xbc\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {"every_word_byte", all_word_bytes()},
    };
    // A fixed seed makes every run draw the same lists, so a failure can be reproduced.
    std::mt19937 random(20261212);
    for (const auto& [name, alphabet] : alphabets) {
        auto [text, lines] = generate_word_list(random, alphabet, 20000);
        std::string words = scratch.path(std::string(name) + ".txt");
        std::string packed_words = scratch.path(std::string(name) + ".wlp");
        std::string unpacked = scratch.path(std::string(name) + ".out");
        write_file(words, text);
        ASSERT_EQ(run_program(wlpack, {words, packed_words}).exit_status, 0) << name;
        ASSERT_EQ(run_program(wlunpack, {packed_words, unpacked}).exit_status, 0) << name;
        // Comparing with == keeps gtest from printing both texts, which run to thousands of lines,
        // when they differ.
        EXPECT_TRUE(read_file(unpacked) == lines) << name;
    }
}

TEST_F(Wlunpack, TheSampleWordListMakesTheRoundTrip)
{
    std::istringstream sample(read_file(SAMPLE_WORDS));
    std::string kept;
    // Extraction with >> splits on whitespace, so kept holds the words of at most 8 bytes in
    // order, one per line.
    for (std::string word; sample >> word;) {
        if (word.size() <= 8)
            kept += word + "\n";
    }
    // The "y" answers the overwrite question, since SetUp already wrote packed.
    ASSERT_EQ(run_program(wlpack, {SAMPLE_WORDS, packed}, "y").exit_status, 0);
    ASSERT_EQ(run_program(wlunpack, {packed, fresh}).exit_status, 0);
    EXPECT_TRUE(read_file(fresh) == kept);
}

} // namespace
