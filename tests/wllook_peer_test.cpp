// SPDX-License-Identifier: MIT
// wllook against look(1) from util-linux, run as a peer on the same words:
// look on the text, wllook on the text packed. Standard output byte for
// byte, and the status, for a table of strings over a few lists.
#include "program_runner.h"
#include "random_words.h"

#include <wlpack/wlpack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string wllook = WLLOOK_PATH;

bool have_look() { return run_shell("command -v look >/dev/null", {"sh"}).exit_status == 0; }

// The words of text that the format carries (1 to 8 bytes), sorted by sort
// with the options given, with LC_ALL=C.
std::string sorted_text(const scratch_dir& scratch, const std::string& text, const std::string& sort_options)
{
    std::istringstream in(text);
    std::string kept;
    for (std::string word; in >> word;) {
        if (word.size() <= wl::MAX_WORD_LEN && static_cast<unsigned char>(word[0]) > 8)
            kept += word + "\n";
    }
    write_file(scratch.path("unsorted.txt"), kept);
    return run_shell("LC_ALL=C exec sort $1 \"$0\"", {scratch.path("unsorted.txt"), sort_options}).output;
}

// About 100,000 words of 1 to 8 letters, some capitalised, some with a
// byte above 127 or an apostrophe.
std::string generated_words()
{
    std::string words = random_words(11, 100000);
    for (std::size_t i = 0; i < words.size(); i += 37) {
        if (words[i] != '\n')
            words[i] = i % 3 == 0 ? static_cast<char>(words[i] - 'a' + 'A') : i % 3 == 1 ? '\'' : '\xe9';
    }
    return words;
}

struct list_case {
    const char* name;
    std::string text; // "SAMPLE" for the sample word list
};

const list_case lists[] = {
    {"sample", "SAMPLE"},
    {"generated", generated_words()},
    {"duplicates", "a a ab ab ab abc abc b ba ba ba bb c C \xc3\xa9 \xc3\xa9 \xff"},
};

std::string text_of(const list_case& list) { return list.text == "SAMPLE" ? read_file(SAMPLE_WORDS) : list.text; }

const std::vector<std::string> strings = {
    "",  "a",   "ab",    "q",          "zzzzzzz", "\xff\xff", "!", "A",  "Ab",
    "b", "abc", "zebra", "abcdefghij", "\xc3",    "\xc3\xa9", "'", "ba", "c",
};

// Runs look and wllook with options on string; compares what they print
// and their statuses. sort_output compares the lines in bytewise order.
void expect_as_look(const std::string& options, const std::string& string, const std::string& text_path,
                    const std::string& packed_path, bool sort_output = false)
{
    SCOPED_TRACE("[" + string + "] " + options);
    std::string sorted = sort_output ? R"( | LC_ALL=C sort; exit "${PIPESTATUS[0]}")" : "";
    std::string run = std::string(R"(LC_ALL=C "$0" )") + options + R"( -- "$1" "$2")" + sorted;
    run_result theirs = run_program("/bin/bash", {"-c", run, "look", string, text_path});
    run_result ours = run_program("/bin/bash", {"-c", run, wllook, string, packed_path});
    EXPECT_TRUE(ours.output == theirs.output)
        << "wllook printed " << ours.output.size() << " bytes, look " << theirs.output.size();
    EXPECT_EQ(ours.exit_status, theirs.exit_status);
}

class WllookAsLook : public testing::TestWithParam<std::size_t> {};

// On a list in bytewise order, wllook answers as look does on the text, -t
// included; -x as grep -Fx does.
TEST_P(WllookAsLook, AnswersAsLookOnAListInBytewiseOrder)
{
    if (!have_look())
        GTEST_SKIP() << "look is not installed (bsdextrautils)";
    const list_case& list = lists[GetParam()];
    scratch_dir scratch;
    std::string text = sorted_text(scratch, text_of(list), "");
    std::string text_path = scratch.path("list.txt");
    std::string packed_path = scratch.path("list.wlp");
    write_file(text_path, text);
    write_file(packed_path, wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN));
    ASSERT_EQ(wl::unpack(read_file(packed_path)), text);
    for (const std::string& string : strings) {
        expect_as_look("", string, text_path, packed_path);
        expect_as_look("-t b", string, text_path, packed_path);
        // The words that are the string itself, as grep -Fx finds them.
        run_result grep = run_shell(R"(LC_ALL=C exec grep -Fx -e "$0" "$1")", {string, text_path});
        run_result exact = run_program(wllook, {"-x", "--", string, packed_path});
        EXPECT_EQ(exact.output, grep.output) << string;
        EXPECT_EQ(exact.exit_status, grep.output.empty() ? 1 : 0) << string;
    }
}

// -f, -d and both, as look answers on the text sorted as it needs them
// (sort -f, -d, -df): on that list packed, wllook prints the same bytes; on
// the list in bytewise order, the same words, in the list's order.
TEST_P(WllookAsLook, AnswersAsLookIgnoringCaseAndPunctuation)
{
    if (!have_look())
        GTEST_SKIP() << "look is not installed (bsdextrautils)";
    const list_case& list = lists[GetParam()];
    scratch_dir scratch;
    std::string bytewise_path = scratch.path("bytewise.wlp");
    write_file(bytewise_path, wl::pack(sorted_text(scratch, text_of(list), ""), nullptr, nullptr, wl::MAX_WORD_LEN));
    for (const std::string options : {"-f", "-d", "-df"}) {
        std::string text = sorted_text(scratch, text_of(list), options);
        std::string text_path = scratch.path("list.txt");
        std::string packed_path = scratch.path("list.wlp");
        write_file(text_path, text);
        write_file(packed_path, wl::pack(text, nullptr, nullptr, wl::MAX_WORD_LEN));
        for (const std::string& string : {""s, "a"s, "AB"s, "a-b"s, "-"s, "Zz"s, "q"s, "'s"s, "\xc3"s}) {
            expect_as_look(options, string, text_path, packed_path);
            expect_as_look(options, string, text_path, bytewise_path, true);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, WllookAsLook, testing::Range<std::size_t>(0, std::size(lists)),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(lists[info.param].name);
                         });

} // namespace
