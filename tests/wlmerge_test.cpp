// SPDX-License-Identifier: MIT
// wlmerge as a user meets it: lists packed by wlpack, merged, and read back
// by wlunpack, against what sets of the same words give.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The three program paths come from build-time macros; every test runs the built programs as
// separate processes and checks what they print and write.
const std::string wlpack = WLPACK_PATH;
const std::string wlunpack = WLUNPACK_PATH;
const std::string wlmerge = WLMERGE_PATH;

using word_lists = std::vector<std::vector<std::string>>;

// Ends every word, the last one included, with a line feed, so an empty list gives an empty
// string. This is the text wlpack is fed and the text wlunpack is expected to print.
std::string lines_of(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += w + '\n';
    return text;
}

// The words that wlmerge with option ("", "-i" or "-d") keeps, by the rules
// of sets.
std::string expected_lines(const word_lists& lists, const std::string& option)
{
    // Maps each distinct word to the indexes of the lists that hold it. The set absorbs repeats
    // inside one list, and std::map keeps the words in bytewise order, which is the order the
    // merged output is compared in.
    std::map<std::string, std::set<std::size_t>> holders;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (const std::string& w : lists[i])
            holders[w].insert(i);
    }
    std::vector<std::string> kept;
    for (const auto& [w, in] : holders) {
        // Worked with {"b","d"}, {"a","b","c","d"}, {"b","d","e"}: no option keeps a, b, c, d and
        // e; -i keeps b and d, the only words held by all three lists; -d keeps nothing, since b
        // and d are also in later lists and a, c and e are not in list 0.
        if (option.empty() || (option == "-i" && in.size() == lists.size()) ||
            (option == "-d" && in.size() == 1 && *in.begin() == 0))
            kept.push_back(w);
    }
    return lines_of(kept);
}

// Each test gets a scratch directory of its own, so the list names and merged.wlp never clash
// between tests.
class Wlmerge : public testing::Test {
protected:
    // Packs each list into a file of its own (with -l 255, so that words of
    // every length are kept) and returns their names.
    std::vector<std::string> pack_lists(const word_lists& lists)
    {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            names.push_back(scratch.path("list" + std::to_string(i) + ".wlp"));
            // -f lets the packs of a later case replace the list files of an earlier one without a
            // question. The input name "-" makes wlpack read the words from the text passed in.
            // EXPECT rather than ASSERT reports a failed pack but lets the test go on.
            run_result packed = run_program(wlpack, {"-fl", "255", "-", names.back()}, lines_of(lists[i]));
            EXPECT_EQ(packed.exit_status, 0);
        }
        return names;
    }
    // wlunpack writes the words to standard output ("-"), and that text is returned for comparison
    // with expected_lines.
    std::string unpacked(const std::string& packed_name) { return run_program(wlunpack, {packed_name, "-"}).output; }
    scratch_dir scratch;
    // Declared after scratch on purpose: members are initialized in declaration order, and this
    // path is built with scratch.path.
    std::string merged = scratch.path("merged.wlp");
};

struct list_case {
    const char* name;
    word_lists lists;
};

// The cases cover empty lists, repeats that sets drop, words sharing 8 or more leading bytes, and
// a first list held entirely in the others, where -d keeps nothing.
const std::vector<list_case> list_cases = {
    {"empty lists", {{}, {}}},
    {"one list", {{"apple", "pear", "plum"}}},
    {"repeats inside one list", {{"a", "a", "b", "c", "c"}, {"b", "b", "d"}}},
    {"identical lists", {{"ab", "abc", "b"}, {"ab", "abc", "b"}}},
    {"disjoint lists", {{"a", "c", "e"}, {"b", "d", "f"}}},
    {"a prefix chain", {{"a", "ab", "abc"}, {"ab", "abcd"}, {"a", "abc", "abcde"}}},
    {"words sharing 8 bytes", {{"abcdefgh", "abcdefghij", "abcdefgi"}, {"abcdefghi", "abcdefghij", "abcdefgj"}}},
    {"the first list in the others", {{"b", "d"}, {"a", "b", "c", "d"}, {"b", "d", "e"}}},
};

TEST_F(Wlmerge, KeepsWhatSetsKeep)
{
    for (const list_case& c : list_cases) {
        std::vector<std::string> names = pack_lists(c.lists);
        for (const std::string option : {"", "-i", "-d"}) {
            // -f is needed because merged already exists from the previous option or case.
            std::vector<std::string> args = {"-f"};
            if (!option.empty())
                args.push_back(option);
            args.insert(args.end(), names.begin(), names.end());
            args.push_back(merged);
            run_result result = run_program(wlmerge, args);
            EXPECT_EQ(result.exit_status, 0) << c.name << " " << option;
            // A successful merge prints nothing on standard output.
            EXPECT_EQ(result.output, "") << c.name << " " << option;
            EXPECT_EQ(unpacked(merged), expected_lines(c.lists, option)) << c.name << " " << option;
        }
    }
}

TEST_F(Wlmerge, WritesAsWlpackWritesTheSameWords)
{
    word_lists lists = {{"ab", "abc", "abcdefghijk", "b"}, {"abcdefghijl", "abd", "b", "zz"}};
    std::vector<std::string> names = pack_lists(lists);
    // No -f here: merged does not exist yet in this test's scratch directory, so no question comes
    // up.
    ASSERT_EQ(run_program(wlmerge, {names[0], names[1], merged}).exit_status, 0);
    std::string repacked = scratch.path("repacked.wlp");
    // Packs the union with wlpack, with -l 255 like the lists. Equal bytes show that wlmerge
    // front-codes the union exactly as wlpack does, including the two 11-byte words that share
    // their first 10 bytes.
    ASSERT_EQ(run_program(wlpack, {"-l", "255", "-", repacked}, expected_lines(lists, "")).exit_status, 0);
    EXPECT_EQ(read_file(merged), read_file(repacked));
}

TEST_F(Wlmerge, ReadsOneListFromStandardInputAndWritesToStandardOutput)
{
    std::vector<std::string> names = pack_lists({{"a", "b", "c"}, {"b", "c", "d"}});
    std::string first = read_file(names[0]);
    // Standard input holds list 0's bytes and is named first, so -i intersects {a,b,c} with
    // {b,c,d}, giving b and c. The merged output ("-") is piped into wlunpack.
    run_result result = run_shell(R"("$0" -i - "$1" - | "$2" - -)", {wlmerge, names[1], wlunpack}, first);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "b\nc\n");
    // Here standard input holds the second list, so -d takes list 0, {a,b,c}, minus list 1,
    // {b,c,d}, leaving a. The order of the names decides what -d keeps.
    result = run_shell(R"("$0" -d "$1" - - | "$2" - -)", {wlmerge, names[0], wlunpack}, read_file(names[1]));
    EXPECT_EQ(result.output, "a\n");
}

TEST_F(Wlmerge, ReportsTheWordsOfEachListWithVerbose)
{
    std::vector<std::string> names = pack_lists({{"a", "a", "b"}, {"b", "c"}});
    run_options options;
    options.writes_errors = true;
    // With writes_errors set, the verbose report is checked in result.errors, apart from the
    // output.
    run_result result = run_program(wlmerge, {"-v", names[0], names[1], merged}, "", options);
    EXPECT_EQ(result.exit_status, 0);
    // Worked counts: list 0 packs as "a\0", then "\x01\0" for the repeat (sharing one byte), then
    // "b\0": 6 bytes and 3 words, the repeat counted. List 1 is "b\0c\0", 4 bytes, so 10 bytes in.
    // The merge keeps a, b and c once each, "a\0b\0c\0", 6 bytes out.
    EXPECT_EQ(result.errors, "3 words read from " + names[0] + "\n2 words read from " + names[1] +
                                 "\n3 words written\n10 bytes in, 6 bytes out\n");
}

TEST_F(Wlmerge, RefusesAListOutOfOrderNamingItAndTheEntry)
{
    // The second list is packed unsorted. Its entries sit at bytes 0 ("a"), 2 ("c") and 4 ("b"),
    // so the entry at byte 4 is the first one that falls below the entry before it.
    std::vector<std::string> names = pack_lists({{"a", "b"}, {"a", "c", "b"}});
    // Even with -f, the refusal must come before merged is replaced, so its old content stays.
    write_file(merged, "old");
    run_result result = run_program(wlmerge, {"-f", names[0], names[1], merged});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "The file " + names[1] +
                                 " is not in bytewise order (the entry at byte 4 is out of order); wlpack -s sorts a "
                                 "list\n");
    EXPECT_EQ(read_file(merged), "old");
    // Three entries, the two lists and merged, show that no other file is left behind.
    EXPECT_EQ(list_directory(scratch.dir()).size(), 3u);
}

TEST_F(Wlmerge, RefusesABadEntryAsWlunpackDoes)
{
    std::vector<std::string> names = pack_lists({{"a"}});
    std::string text = scratch.path("text.txt");
    // Plain text given in place of a packed list is refused at its first byte.
    write_file(text, "b\nc\n");
    run_result result = run_program(wlmerge, {names[0], text, merged});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "The file " + text + " is not a packed word list (bad entry at byte 0)\n");
    EXPECT_FALSE(exists(merged));
}

TEST_F(Wlmerge, DropsTheCutOffLastEntryOfAList)
{
    // {"ab","abcdef"} packs as "ab\0" then "\x02cdef\0", 9 bytes. Dropping the last byte leaves
    // the 5 bytes "\x02cdef" without their closing zero; the merge drops them and keeps ab.
    std::vector<std::string> names = pack_lists({{"ab", "abcdef"}, {"b"}});
    std::string cut = read_file(names[0]);
    write_file(names[0], cut.substr(0, cut.size() - 1));
    run_options options;
    options.writes_errors = true;
    run_result result = run_program(wlmerge, {"-v", names[0], names[1], merged}, "", options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(unpacked(merged), "ab\nb\n");
    // find is used because the verbose report holds other lines as well.
    EXPECT_NE(result.errors.find("5 bytes of a cut-off last entry of " + names[0] + " dropped\n"), std::string::npos)
        << result.errors;
}

TEST_F(Wlmerge, AsksBeforeReplacingAndRefusesAListAsOutput)
{
    std::vector<std::string> names = pack_lists({{"a"}, {"b"}});
    write_file(merged, "old");
    // The "n" on standard input answers the question. Declining gives status 0, with the key
    // echoed right after the question.
    run_result result = run_program(wlmerge, {names[0], names[1], merged}, "n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, overwrite_question(merged) + "n");
    EXPECT_EQ(read_file(merged), "old");
    result = run_program(wlmerge, {names[0], names[1], merged}, "y");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(unpacked(merged), "a\nb\n");

    std::string first = read_file(names[0]);
    // -f skips the question, yet an output that is also an input is still refused, and the other
    // input is left as it was.
    result = run_program(wlmerge, {"-f", names[0], names[1], names[1]});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "I can not write the file " + names[1] + " (it is the input file)\n");
    EXPECT_EQ(read_file(names[0]), first);
}

TEST_F(Wlmerge, RefusesAWrongCall)
{
    const std::string usage =
        "\nYou need to specify the lists and the output:\nwlmerge <list name>... <outfile name>\n";
    // A single name gives no list at all.
    run_result result = run_program(wlmerge, {merged});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, usage);
    result = run_program(wlmerge, {"-", "-", merged});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "I can read standard input (-) as one list only\n" + usage);
    // The refusal comes before any file is opened, so merged, named twice here, is never created.
    result = run_program(wlmerge, {"-x", merged, merged});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "I do not know the option -x\n" + usage);
    EXPECT_FALSE(exists(merged));
}

// Two lists many pieces long, which wlmerge maps rather than reads where
// they are stored, with an output of many blocks, written behind the
// merge: every word of 300000 in 8 hexadecimal digits, each third left out
// of one list or the other (the words in the order the digits give).
word_lists long_lists()
{
    std::vector<std::string> words;
    // The fixed seed gives the same words on every run. Each step is a linear congruential update
    // in unsigned 32-bit arithmetic, so it wraps modulo 2^32.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 300000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        char word[9];
        // %08x pads to exactly 8 lowercase hexadecimal digits, so every word fills the 9-byte
        // buffer with its terminator.
        std::snprintf(word, sizeof word, "%08x", seed);
        words.emplace_back(word);
    }
    std::sort(words.begin(), words.end());
    // The generator can repeat a value, and the packed lists must be sorted and free of repeats.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    word_lists lists(2);
    // Words at indexes with i % 3 == 0 go only to list 1, those with 1 only to list 0, and those
    // with 2 to both. So -i keeps one third of the words and -d keeps the i % 3 == 1 ones.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i % 3 != 0)
            lists[0].push_back(words[i]);
        if (i % 3 != 1)
            lists[1].push_back(words[i]);
    }
    return lists;
}

// On one thread, and on two (each list split at a first byte, the parts
// merged apart): the same words.
TEST_F(Wlmerge, KeepsWhatSetsKeepOfLongLists)
{
    word_lists lists = long_lists();
    std::vector<std::string> names = pack_lists(lists);
    // The list must exceed 1 MiB (1 << 20 bytes) to count as long.
    ASSERT_GT(read_file(names[0]).size(), std::size_t{1} << 20);
    for (const std::string threads : {"-T1", "-T2"}) {
        for (const std::string option : {"", "-i", "-d"}) {
            // Labels every failure in this pass with, for example, "-T2-i".
            SCOPED_TRACE(threads + option);
            std::string expected = expected_lines(lists, option);
            // -f replaces merged from the previous pass, and -v produces the report checked below.
            std::vector<std::string> args = {threads, "-fv", names[0], names[1], merged};
            if (!option.empty())
                args.insert(args.begin(), option);
            run_options options;
            options.writes_errors = true;
            run_result result = run_program(wlmerge, args, "", options);
            EXPECT_EQ(result.exit_status, 0);
            // Comparing with == inside EXPECT_TRUE keeps a failure from printing two
            // multi-megabyte strings.
            EXPECT_TRUE(unpacked(merged) == expected) << "the words differ from the sets'";
            std::string report;
            for (std::size_t i : {0, 1})
                report += std::to_string(lists[i].size()) + " words read from " + names[i] + "\n";
            // The count of words written is the number of lines in the expected text.
            report += std::to_string(std::count(expected.begin(), expected.end(), '\n')) + " words written\n";
            report += std::to_string(read_file(names[0]).size() + read_file(names[1]).size()) + " bytes in, ";
            report += std::to_string(read_file(merged).size()) + " bytes out\n";
            EXPECT_EQ(result.errors, report);
            // A list on standard input is read, not mapped.
            std::string command = "\"$0\" ";
            command += threads;
            command += " ";
            command += option;
            // With no option, the command holds two spaces in a row, which the shell ignores. List
            // 1 comes in on standard input, after list 0 named as a file.
            command += R"( "$1" - - < "$2" | "$3" - -)";
            result = run_shell(command, {wlmerge, names[0], names[1], wlunpack});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_TRUE(result.output == expected) << "the words differ from the sets' with a list read";
        }
    }
}

// Lists with bad entries in either part, or both: on two threads the run
// fails as on one, with the message of the fault that one thread meets
// first, and the output is not made.
TEST_F(Wlmerge, FailsOnTwoThreadsAsOnOne)
{
    std::vector<std::string> names = pack_lists(long_lists());
    // Untouched copies, written back in every pass, so a byte broken in one pass does not carry
    // into the next.
    const std::string lists[2] = {read_file(names[0]), read_file(names[1])};
    // Where each list is broken, in quarters of its bytes: 0 for nowhere.
    for (auto [first, second] : {std::pair{3, 0}, {0, 1}, {3, 1}, {1, 3}, {1, 1}}) {
        SCOPED_TRACE(std::to_string(first) + " " + std::to_string(second));
        for (int i : {0, 1}) {
            std::string list = lists[i];
            int quarter = i == 0 ? first : second;
            if (quarter > 0)
                list[list.size() * static_cast<std::size_t>(quarter) / 4] = '\t';
            write_file(names[i], list);
        }
        // No -f is needed, since merged is never created, as the end of each pass checks.
        run_result one = run_program(wlmerge, {"-T1", names[0], names[1], merged});
        EXPECT_EQ(one.exit_status, 1);
        EXPECT_NE(one.output.find("is not a packed word list"), std::string::npos) << one.output;
        run_result two = run_program(wlmerge, {"-T2", names[0], names[1], merged});
        EXPECT_EQ(two.exit_status, one.exit_status);
        // The two-thread run must print exactly the message of the one-thread run.
        EXPECT_EQ(two.output, one.output);
        EXPECT_FALSE(exists(merged));
    }
}

// A write that fails while the merge goes on ends the output there: nothing
// of a later block is written after it, and the run says why. The write
// numbered WL_FAILING_WRITE to standard output fails once.
TEST_F(Wlmerge, WritesNothingAfterAFailedWrite)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    std::vector<std::string> names = pack_lists(long_lists());
    // The whole output of an unbroken run, against which each cut-short output is checked.
    ASSERT_EQ(run_program(wlmerge, {names[0], names[1], merged}).exit_status, 0);
    std::string whole = read_file(merged);
    std::string out = scratch.path("out");
    run_options options;
    options.writes_errors = true;
    for (const char* number : {"2", "3"}) {
        SCOPED_TRACE(number);
        const std::string preload = "LD_PRELOAD=" FAILING_WRITE_PATH;
        // env puts the preload and the write number on wlmerge alone, not on the shell. The output
        // "-" is redirected into out, and exec makes the shell's status wlmerge's.
        run_result result =
            run_shell(R"(exec env "$3" "$4" "$0" "$1" "$2" - > "$5")",
                      {wlmerge, names[0], names[1], preload, "WL_FAILING_WRITE="s + number, out}, "", options);
        EXPECT_EQ(result.exit_status, 1);
        // Standard output went to the file, so the message is looked for in errors only.
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "I can not write the file - (Input/output error)\n");
        std::string got = read_file(out);
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), whole.size());
        // What was written must be a proper, non-empty beginning of the whole output.
        EXPECT_TRUE(whole.compare(0, got.size(), got) == 0) << "the output is not a beginning of the whole";
    }
}

// A mapped list cut short while it is merged (by a preloaded shim, right
// after the map is made) would end the run with SIGBUS: the run names the
// list, says what happened and fails, its output not made.
TEST_F(Wlmerge, SaysWhichListWasCutShort)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    std::vector<std::string> names = pack_lists(long_lists());
    for (const std::string& cut : names) {
        SCOPED_TRACE(cut);
        std::string saved = read_file(cut);
        // Mode 0644 lets the owner write the file, so it can be shortened while it is mapped.
        ASSERT_EQ(chmod(cut.c_str(), 0644), 0);
        run_options options;
        options.environment = {"LD_PRELOAD=" CUTTING_MAP_PATH, "WL_CUT_FILE=" + cut, "WL_CUT_TO=65536"};
        run_result result = run_program(wlmerge, {names[0], names[1], merged}, "", options);
        // If the file was not cut to 65536 bytes here, nothing the test checks can be relied on.
        if (read_file(cut).size() != 65536)
            GTEST_SKIP() << "the list could not be cut short here";
        EXPECT_EQ(result.output, "I can not read the file " + cut + " (it was cut short while I read it)\n");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_FALSE(exists(merged));
        // Restores the list, so the next pass's merge reads it whole.
        write_file(cut, saved);
    }
}

} // namespace
