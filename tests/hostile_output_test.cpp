// SPDX-License-Identifier: MIT
// The programs against what a hostile or careless world puts around a run:
// links and files of other users in shared folders, an output that is the
// input, closed standard descriptors, questions nobody answers, file-size
// limits, full disks, names that change under a run, runs that race or are
// killed, and names made of control characters.
#include "program_runner.h"
#include "random_words.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const std::string wlpack = WLPACK_PATH;
const std::string wlunpack = WLUNPACK_PATH;
const std::string old_content = "old content\n";
constexpr uid_t nobody = 65534;

std::string program_name(const std::string& program) { return program.substr(program.rfind('/') + 1); }

// What a program reads, and what it makes of it.
struct work {
    std::string input;
    std::string result;
};

work example_work(const std::string& program)
{
    return program == wlpack ? work{example_words, example_packed} : work{example_packed, example_words};
}

// The program's example input many times over: what it makes of it is well
// over a kilobyte, packed or unpacked. A packed list may start again with a
// whole word after any word.
std::string big_input(const std::string& program)
{
    std::string input;
    for (int i = 0; i < 1000; ++i)
        input += example_work(program).input;
    return input;
}

// What program makes of input, as it writes it to standard output.
std::string result_of(const std::string& program, const std::string& input_path)
{
    run_result run = run_program(program, {input_path, "-"});
    EXPECT_EQ(run.exit_status, 0) << "the reference run failed";
    return run.output;
}

// One entry of a folder tree, as lstat and its content show it.
struct entry {
    mode_t mode;
    uid_t owner;
    gid_t group;
    ino_t inode;
    nlink_t links;
    std::string content; // a file's bytes, a link's target
    bool operator==(const entry&) const = default;
};

// Long contents are cut short, so that a failure stays readable.
std::string shown_content(const std::string& content)
{
    constexpr std::size_t shown = 48;
    if (content.size() <= shown)
        return testing::PrintToString(content);
    return testing::PrintToString(content.substr(0, shown)) + "... (" + std::to_string(content.size()) + " bytes)";
}

void PrintTo(const entry& e, std::ostream* os)
{
    *os << "{mode " << std::oct << e.mode << std::dec << ", owner " << e.owner << ":" << e.group << ", inode "
        << e.inode << ", links " << e.links << ", content " << shown_content(e.content) << "}";
}

// Whether two contents are the same bytes; on failure, where they part.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << shown_content(actual) << " is not " << shown_content(expected)
                                       << ": they part at byte " << (parted.first - actual.begin());
}

using tree = std::map<std::string, entry>;

std::string path_in(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

// Every entry under dir, by its path from dir, links not followed.
tree snapshot(const std::string& dir)
{
    tree entries;
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        std::string folder = relative.empty() ? dir : dir + "/" + relative;
        for (const std::string& name : list_directory(folder)) {
            std::string path = relative.empty() ? name : path_in(relative, name);
            std::string full = path_in(dir, path);
            struct stat st {};
            if (lstat(full.c_str(), &st) != 0) {
                ADD_FAILURE() << "lstat " << full << ": " << std::strerror(errno);
                continue;
            }
            entry e{st.st_mode, st.st_uid, st.st_gid, st.st_ino, st.st_nlink, {}};
            if (S_ISREG(st.st_mode)) {
                e.content = read_file(full);
            } else if (S_ISLNK(st.st_mode)) {
                char target[PATH_MAX];
                ssize_t len = readlink(full.c_str(), target, sizeof target);
                if (len > 0)
                    e.content.assign(target, static_cast<std::size_t>(len));
            }
            entries[path] = e;
            if (S_ISDIR(st.st_mode))
                walk(path);
        }
    };
    walk("");
    return entries;
}

// Everything is as it was before, but for the files named in written: they
// hold content, and those that existed keep their owner, group and mode. A
// new entry anywhere else (a temporary file left behind, a file created
// through a link) fails.
void expect_only_written(const tree& before, const tree& after, const std::vector<std::string>& written,
                         const std::string& content)
{
    for (const auto& [path, was] : before) {
        bool is_written = std::find(written.begin(), written.end(), path) != written.end();
        auto now = after.find(path);
        if (now == after.end()) {
            ADD_FAILURE() << path << " is gone";
        } else if (!is_written) {
            EXPECT_EQ(now->second, was) << path << " changed";
        }
    }
    for (const auto& [path, now] : after) {
        bool is_written = std::find(written.begin(), written.end(), path) != written.end();
        if (!is_written && before.count(path) == 0)
            ADD_FAILURE() << path << " was left behind";
    }
    for (const std::string& path : written) {
        auto now = after.find(path);
        if (now == after.end()) {
            ADD_FAILURE() << path << " was not written";
            continue;
        }
        EXPECT_TRUE(S_ISREG(now->second.mode)) << path;
        EXPECT_TRUE(same_bytes(now->second.content, content)) << path;
        if (auto was = before.find(path); was != before.end()) {
            EXPECT_EQ(now->second.mode, was->second.mode) << path;
            EXPECT_EQ(now->second.owner, was->second.owner) << path;
            EXPECT_EQ(now->second.group, was->second.group) << path;
        }
    }
}

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// Staging, with modes set by chmod so that the umask has no say. Each fails
// the test (fatally) if the system refuses.
void make_dir(const std::string& path, mode_t mode, uid_t owner = geteuid(), gid_t group = getegid())
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void make_file(const std::string& path, const std::string& content, mode_t mode, uid_t owner = geteuid(),
               gid_t group = getegid())
{
    write_file(path, content);
    ASSERT_EQ(read_file(path), content) << path;
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void make_link(const std::string& target, const std::string& path, uid_t owner = geteuid())
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

// A copy of program that another user can run wherever the build is.
std::string copy_program(const std::string& program, const scratch_dir& dir)
{
    std::string copy = dir.path(program_name(program));
    std::filesystem::copy_file(program, copy);
    EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
    return copy;
}

// A temporary folder of the user a program runs as, set as its TMPDIR: the
// test's own may be one that user cannot write.
std::string private_tmp(const scratch_dir& dir, uid_t user, run_options& options)
{
    std::string tmp = dir.path("tmp-" + std::to_string(user));
    if (!exists(tmp)) {
        make_dir(tmp, 0700, user, user == nobody ? nobody : getegid());
    }
    options.environment.push_back("TMPDIR=" + tmp);
    return tmp;
}

std::string question(const std::string& name) { return overwrite_question(name); }

// ---------------------------------------------------------------------------
// Calls that must be refused, or that must go through, around shared
// folders, outputs that are the input, closed descriptors, unanswered
// questions and file-size limits. Each case runs for both programs with its
// own folder as the working folder; "in" holds the program's input there,
// and the run may change nothing but the files the case names as written.

// The folder a case runs in.
struct stage {
    std::string dir;
    work job;        // what "in" holds, and what the program makes of it
    std::string big; // an input whose result is well over a kilobyte
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

struct hostile_case {
    const char* name;
    bool needs_root; // stages files of another user
    std::function<void(const stage&)> prepare;
    std::string command; // for sh -c, "$0" being the program
    std::string input;   // standard input, a pipe
    int exit_status;
    std::string output; // standard output; <eol> stands for the line break that only wlunpack puts after a "y"
    std::string errors; // standard error
    std::vector<std::string> written; // files that get the new content
};

void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

// Each case runs twice: with unnamed temporary files, and as on a file
// system that has none, with named ones.
class Hostile : public testing::TestWithParam<std::tuple<std::string, bool, hostile_case>> {};

TEST_P(Hostile, CallGivesItsMessageStatusAndFiles)
{
    const auto& [program, named_temp, c] = GetParam();
    if (c.needs_root && geteuid() != 0)
        GTEST_SKIP() << "only root can give files and links to another user";
#ifdef WL_SANITIZED
    if (named_temp)
        GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    scratch_dir scratch;
    stage s{scratch.dir(), example_work(program), big_input(program)};
    ASSERT_NO_FATAL_FAILURE(make_file(s.path("in"), s.job.input, 0644));
    ASSERT_NO_FATAL_FAILURE(make_file(s.path("big"), s.big, 0644));
    if (c.prepare) {
        ASSERT_NO_FATAL_FAILURE(c.prepare(s));
    }
    tree before = snapshot(s.dir);
    run_options options;
    options.directory = s.dir;
    options.writes_errors = true;
    // No case may depend on a terminal where the tests happen to run.
    options.without_terminal = true;
    if (named_temp)
        options.environment = {"LD_PRELOAD=" FILE_SYSTEM_FAULTS_PATH, "WL_NO_TMPFILE=1"};

    run_result result = run_shell(c.command, {program}, c.input, options);
    std::string eol = program == wlunpack ? "\n" : "";
    EXPECT_EQ(result.output, substitute(c.output, {{"<eol>", eol}}));
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.exit_status, c.exit_status);
    expect_only_written(before, snapshot(s.dir), c.written, s.job.result);
}

// A folder like /tmp: sticky and world-writable, owned by owner.
void shared_folder(const stage& s, uid_t owner) { make_dir(s.path("shared"), 01777, owner, owner); }

const std::string link_refusal =
    "I can not write the file shared/out (it is a link owned by another user in a shared folder)\n";
const std::string file_refusal =
    "I can not write the file shared/out (it belongs to another user in a shared folder)\n";
const std::string no_answer = "\nI did not overwrite out: no answer came (-f replaces it)\n";

// clang-format off
const std::vector<hostile_case> hostile_cases = {
    // Links in a shared folder: one planted by another user is not followed,
    // whether its file exists or not; the caller's own and the folder
    // owner's are, and so is anyone's in a folder that is not shared.
    {"link_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("target"), old_content, 0644));
         make_link("../target", s.path("shared/out"), nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 1, link_refusal, "", {}},
    {"dangling_link_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         make_link("../created", s.path("shared/out"), nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 1, link_refusal, "", {}},
    {"absolute_dangling_link_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         make_link(s.path("created"), s.path("shared/out"), nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 1, link_refusal, "", {}},
    {"link_of_the_caller_in_a_shared_folder_of_another_user", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, nobody));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("target"), old_content, 0640));
         make_link("../target", s.path("shared/out"), 0);
     },
     R"(exec "$0" -f in shared/out)", "", 0, "", "", {"target"}},
    {"link_of_the_folders_owner_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, nobody));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("target"), old_content, 0640));
         make_link("../target", s.path("shared/out"), nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 0, "", "", {"target"}},
    {"dangling_link_of_the_folders_owner_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, nobody));
         make_link("../created", s.path("shared/out"), nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 0, "", "", {"created"}},
    {"link_of_another_user_in_a_folder_that_is_not_sticky", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("shared"), 0777, 0, 0));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("target"), old_content, 0640));
         make_link("../target", s.path("shared/out"), nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 0, "", "", {"target"}},
    {"link_of_another_user_in_a_sticky_folder_only_its_owner_writes", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("shared"), 01755, 0, 0));
         make_link("../created", s.path("shared/out"), nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 0, "", "", {"created"}},

    // Links anywhere on the path are followed as the kernel's
    // protected_symlinks rule allows, whatever its setting: a folder link
    // planted by another user in a shared folder is not followed, for a file
    // that exists or a new one; the caller's own is.
    {"folder_link_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("private"), 0700));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("private/victim"), old_content, 0600));
         make_link("../private", s.path("shared/mydir"), nobody);
     },
     R"(exec "$0" -f in shared/mydir/victim)", "", 1,
     "I can not write the file shared/mydir/victim (it is a link owned by another user in a shared folder)\n", "",
     {}},
    {"folder_link_of_another_user_in_a_shared_folder_to_a_new_file", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("private"), 0700));
         make_link("../private", s.path("shared/mydir"), nobody);
     },
     R"(exec "$0" -f in shared/mydir/new)", "", 1,
     "I can not write the file shared/mydir/new (it is a link owned by another user in a shared folder)\n", "", {}},
    {"folder_link_of_another_user_behind_a_link_of_the_caller", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("private"), 0700));
         make_link("../private", s.path("shared/mydir"), nobody);
         make_link("shared/mydir", s.path("mine"));
     },
     R"(exec "$0" -f in mine/new)", "", 1,
     "I can not write the file mine/new (it is a link owned by another user in a shared folder)\n", "", {}},
    {"folder_link_of_the_caller_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, nobody));
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("private"), 0700));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("private/target"), old_content, 0640));
         make_link("../private", s.path("shared/mydir"));
     },
     R"(exec "$0" -f in shared/mydir/target)", "", 0, "", "", {"private/target"}},
    // The input is opened under the same rule: a link planted to a private
    // file does not hand its content to a new, readable output.
    {"input_a_link_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("private"), 0700));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("private/passwords"), s.job.input, 0600));
         make_link("../private/passwords", s.path("shared/words"), nobody);
     },
     R"(exec "$0" shared/words out)", "", 1,
     "I can not read the file shared/words (it is a link owned by another user in a shared folder)\n", "", {}},
    {"input_behind_a_folder_link_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("private"), 0700));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("private/passwords"), s.job.input, 0600));
         make_link("../private", s.path("shared/mydir"), nobody);
     },
     R"(exec "$0" shared/mydir/passwords out)", "", 1,
     "I can not read the file shared/mydir/passwords (it is a link owned by another user in a shared folder)\n", "",
     {}},
    {"input_a_link_of_the_folders_owner_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, nobody));
         make_link("../in", s.path("shared/words"), nobody);
     },
     R"(exec "$0" shared/words out)", "", 0, "", "", {"out"}},

    // A FIFO, socket or device planted by another user in a shared folder
    // (the kernel's protected_fifos rule): refused before it is opened, so
    // that the content neither goes to that user nor waits for a reader.
    {"fifo_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_EQ(mkfifo(s.path("shared/out").c_str(), 0600), 0);
         ASSERT_EQ(chown(s.path("shared/out").c_str(), nobody, nobody), 0);
         ASSERT_EQ(chmod(s.path("shared/out").c_str(), 0622), 0);
     },
     R"(exec "$0" -f in shared/out)", "", 1, file_refusal, "", {}},

    // Files in a shared folder: another user's is left alone, even by root
    // and with -f; the folder owner's is replaced, keeping its owner and mode.
    {"file_of_another_user_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         make_file(s.path("shared/out"), old_content, 0666, nobody, nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 1, file_refusal, "", {}},
    {"file_of_another_user_with_other_names_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, 0));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("shared/out"), old_content, 0666, nobody, nobody));
         ASSERT_EQ(link(s.path("shared/out").c_str(), s.path("shared/other").c_str()), 0);
     },
     R"(exec "$0" -f in shared/out)", "", 1, file_refusal, "", {}},
    // A file of the caller's with other names, linked into a shared folder
    // by anyone: written in place it would carry the content to them.
    {"file_with_other_names_in_a_shared_folder", false,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, geteuid()));
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("app.log"), old_content, 0644));
         ASSERT_EQ(link(s.path("app.log").c_str(), s.path("shared/out").c_str()), 0);
     },
     R"(exec "$0" -f in shared/out)", "", 1,
     "I can not write the file shared/out (it has other names, and lies in a shared folder)\n", "", {}},
    {"file_of_the_folders_owner_in_a_shared_folder", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(shared_folder(s, nobody));
         make_file(s.path("shared/out"), old_content, 0666, nobody, nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 0, "", "", {"shared/out"}},
    {"file_of_another_user_in_a_folder_that_is_not_sticky", true,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(make_dir(s.path("shared"), 0777, 0, 0));
         make_file(s.path("shared/out"), old_content, 0666, nobody, nobody);
     },
     R"(exec "$0" -f in shared/out)", "", 0, "", "", {"shared/out"}},

    // The output is the input under any name: refused before the question
    // and before a byte is written, so the input survives.
    {"output_named_as_the_input", false, nullptr,
     R"(exec "$0" -f in in)", "", 1, "I can not write the file in (it is the input file)\n", "", {}},
    {"output_named_as_the_input_without_force", false, nullptr,
     R"(exec "$0" in in)", "y", 1, "I can not write the file in (it is the input file)\n", "", {}},
    {"output_on_another_path_to_the_input", false, nullptr,
     R"(exec "$0" -f in ./in)", "", 1, "I can not write the file ./in (it is the input file)\n", "", {}},
    {"output_another_name_of_the_input", false,
     [](const stage& s) { ASSERT_EQ(link(s.path("in").c_str(), s.path("hard").c_str()), 0); },
     R"(exec "$0" -f in hard)", "", 1, "I can not write the file hard (it is the input file)\n", "", {}},
    {"output_a_link_to_the_input", false,
     [](const stage& s) { make_link("in", s.path("link")); },
     R"(exec "$0" -f in link)", "", 1, "I can not write the file link (it is the input file)\n", "", {}},
    {"output_a_descriptor_appending_to_the_input", false, nullptr,
     R"(exec "$0" in /dev/fd/5 5>>in)", "", 1, "I can not write the file /dev/fd/5 (it is the input file)\n", "", {}},
    {"output_a_proc_descriptor_appending_to_the_input", false, nullptr,
     R"(exec "$0" in /proc/self/fd/5 5>>in)", "", 1,
     "I can not write the file /proc/self/fd/5 (it is the input file)\n", "", {}},
    {"standard_output_appending_to_the_input", false, nullptr,
     R"(exec "$0" in - >>in)", "", 1, "", "I can not write the file - (it is the input file)\n", {}},
    {"standard_input_read_from_the_output", false, nullptr,
     R"(exec "$0" - in <in)", "", 1, "I can not write the file in (it is the input file)\n", "", {}},
    {"standard_input_read_from_the_output_forced", false, nullptr,
     R"(exec "$0" -f - in <in)", "", 1, "I can not write the file in (it is the input file)\n", "", {}},
    {"dev_stdin_read_from_the_output", false, nullptr,
     R"(exec "$0" -f /dev/stdin in <in)", "", 1, "I can not write the file in (it is the input file)\n", "", {}},

    // Closed standard descriptors: the file that takes the free number is
    // never mistaken for the closed stream, nor written through it.
    {"standard_output_closed", false, nullptr,
     R"(exec "$0" in - >&-)", "", 1, "", "I can not write the file - (Bad file descriptor)\n", {}},
    {"standard_input_closed", false, nullptr,
     R"(exec "$0" - new <&-)", "", 1, "I can not read the file - (Bad file descriptor)\n", "", {}},

    // A file-size limit ends the run with a message, not by SIGXFSZ, and
    // leaves no partial file.
    {"file_size_limit_on_a_new_output", false, nullptr,
     R"(ulimit -f 1 && exec "$0" big new)", "", 1, "I can not write the file new (File too large)\n", "", {}},
    {"file_size_limit_on_an_existing_output", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0644); },
     R"(ulimit -f 1 && exec "$0" -f big out)", "", 1, "I can not write the file out (File too large)\n", "", {}},
    {"file_size_limit_on_an_output_with_other_names", false,
     [](const stage& s) {
         ASSERT_NO_FATAL_FAILURE(make_file(s.path("out"), old_content, 0644));
         ASSERT_EQ(link(s.path("out").c_str(), s.path("other").c_str()), 0);
     },
     R"(ulimit -f 1 && exec "$0" -f big out)", "", 1, "I can not write the file out (File too large)\n", "", {}},

    // The question: end of input is no answer, and says so; a key piped
    // in still answers.
    {"no_answer_from_dev_null", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0644); },
     R"(exec "$0" in out </dev/null)", "", 1, question("out") + no_answer, "", {}},
    {"no_answer_from_an_empty_pipe", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0644); },
     R"(exec "$0" in out)", "", 1, question("out") + no_answer, "", {}},
    {"no_answer_from_a_closed_input", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0644); },
     R"(exec "$0" in out <&-)", "", 1, question("out") + no_answer, "", {}},
    {"no_terminal_for_the_answer", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0644); },
     R"(exec "$0" - out <in)", "", 1, "I did not overwrite out: there is no terminal to ask on (-f replaces it)\n",
     "", {}},
    {"yes_piped_in", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0604); },
     R"(exec "$0" in out)", "y", 0, question("out") + "y<eol>", "", {"out"}},
    {"no_piped_in", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0644); },
     R"(exec "$0" in out)", "n", 0, question("out") + "n", "", {}},

    // Names that can't be a file to write or read: said as the kernel says
    // them, and nothing made.
    {"trailing_slash_after_a_files_name", false,
     [](const stage& s) { make_file(s.path("out"), old_content, 0644); },
     R"(exec "$0" -f in out/)", "", 1, "I can not write the file out/ (Not a directory)\n", "", {}},
    {"trailing_slash_after_a_new_name", false, nullptr,
     R"(exec "$0" in new/)", "", 1, "I can not write the file new/ (Is a directory)\n", "", {}},
    {"input_a_loop_of_links", false,
     [](const stage& s) {
         make_link("b", s.path("a"));
         make_link("a", s.path("b"));
     },
     R"(exec "$0" a out)", "", 1, "I can not read the file a (Too many levels of symbolic links)\n", "", {}},
    // A descriptor's name for one that is not open is an ordinary name,
    // which names nothing.
    {"input_a_closed_descriptor", false, nullptr,
     R"(exec "$0" /dev/fd/9 out 9<&-)", "", 1, "I can not find the file /dev/fd/9\n", "", {}},
    {"output_a_closed_descriptor", false, nullptr,
     R"(exec "$0" in /dev/fd/9 9>&-)", "", 1,
     "I can not write the file /dev/fd/9 (can not create a file in the folder /proc/self/fd: No such file or directory)\n",
     "", {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, Hostile,
                         testing::Combine(testing::Values(wlpack, wlunpack), testing::Bool(),
                                          testing::ValuesIn(hostile_cases)),
                         [](const testing::TestParamInfo<std::tuple<std::string, bool, hostile_case>>& info) {
                             return program_name(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_named_temp_" : "_") + std::get<2>(info.param).name;
                         });

// wllook opens its list under the same rule as the other programs' input.
TEST(HostileLook, AListLinkedByAnotherUserInASharedFolderIsNotRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give links to another user";
    scratch_dir scratch;
    std::string shared = scratch.path("shared"), hidden = scratch.path("private");
    ASSERT_NO_FATAL_FAILURE(make_dir(shared, 01777));
    ASSERT_NO_FATAL_FAILURE(make_dir(hidden, 0700));
    ASSERT_NO_FATAL_FAILURE(make_file(hidden + "/list", example_packed, 0600));
    ASSERT_NO_FATAL_FAILURE(make_link("../private/list", shared + "/list", nobody));
    ASSERT_NO_FATAL_FAILURE(make_link("../private", shared + "/folder", nobody));
    run_options options;
    options.directory = scratch.dir();
    options.writes_errors = true;
    for (const std::string list : {"shared/list", "shared/folder/list"}) {
        SCOPED_TRACE(list);
        run_result result = run_program(WLLOOK_PATH, {"ab", list}, "", options);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors,
                  "I can not read the file " + list + " (it is a link owned by another user in a shared folder)\n");
        EXPECT_EQ(result.exit_status, 2);
    }
}

// ---------------------------------------------------------------------------
// Names in messages: control characters are shown escaped, as `ls -b` shows
// them, so that a name cannot move the cursor, colour the terminal or fake a
// line of its own.

struct name_case {
    const char* label;
    std::string name;  // as the file is called
    std::string shown; // as messages show it
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.label; }

class HostileName : public testing::TestWithParam<std::tuple<std::string, name_case>> {};

TEST_P(HostileName, IsShownEscaped)
{
    const auto& [program, c] = GetParam();
    scratch_dir scratch;
    run_options options;
    options.directory = scratch.dir();

    run_result missing = run_program(program, {c.name, "new"}, "", options);
    EXPECT_EQ(missing.output, "I can not find the file " + c.shown + "\n");
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(list_directory(scratch.dir()), std::vector<std::string>{});

    ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("in"), example_work(program).input, 0644));
    ASSERT_NO_FATAL_FAILURE(make_file(scratch.path(c.name), old_content, 0644));
    run_result asked = run_program(program, {"in", c.name}, "n", options);
    EXPECT_EQ(asked.output, question(c.shown) + "n");
    EXPECT_EQ(asked.exit_status, 0);
    EXPECT_EQ(read_file(scratch.path(c.name)), old_content);
    EXPECT_EQ(list_directory(scratch.dir()).size(), 2u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, HostileName,
    testing::Combine(
        testing::Values(wlpack, wlunpack),
        testing::Values(
            name_case{"plain", "plain.txt", "plain.txt"},
            name_case{"terminal_escape", "a\033[31mb", "a\\033[31mb"},
            name_case{"named_controls", "a\a\b\t\n\v\f\rz", "a\\a\\b\\t\\n\\v\\f\\rz"},
            name_case{"backslash", "back\\slash", "back\\\\slash"},
            name_case{"other_controls_and_delete", "x\001y\037z\177", "x\\001y\\037z\\177"},
            name_case{"bytes_above_ascii", "caf\xc3\xa9\xff", "caf\xc3\xa9\xff"})),
    [](const testing::TestParamInfo<std::tuple<std::string, name_case>>& info) {
        return program_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
    });
// clang-format on

// ---------------------------------------------------------------------------
// What -v reports: "word" for one, "words" for any other count.

TEST(HostileReport, CountsTakeTheirSingularAndPlural)
{
    const std::string reasons = " (0 longer than 8 bytes, 0 holding a zero byte, 0 starting with a byte 1 to 8)\n";
    struct report_case {
        std::string program;
        std::string input;
        std::string result;
        std::string report;
    };
    // clang-format off
    const std::vector<report_case> cases = {
        {wlpack, "", "", "0 words read, 0 kept, 0 left out" + reasons + "0 bytes in, 0 bytes out\n"},
        {wlpack, "ab\n", "ab\0"s, "1 word read, 1 kept, 0 left out" + reasons + "3 bytes in, 3 bytes out\n"},
        {wlpack, "abcdefghi\n", "",
         "1 word read, 0 kept, 1 left out (1 longer than 8 bytes, 0 holding a zero byte, 0 starting with a byte 1 to 8)\n"
         "10 bytes in, 0 bytes out\n"},
        {wlpack, "ab abc\n", "ab\0\2c\0"s, "2 words read, 2 kept, 0 left out" + reasons + "7 bytes in, 6 bytes out\n"},
        {wlunpack, "", "", "0 words\n0 bytes in, 0 bytes out\n"},
        {wlunpack, "ab\0"s, "ab\n", "1 word\n3 bytes in, 3 bytes out\n"},
        {wlunpack, "ab\0\2c\0"s, "ab\nabc\n", "2 words\n6 bytes in, 7 bytes out\n"},
    };
    // clang-format on
    for (const report_case& c : cases) {
        SCOPED_TRACE(program_name(c.program) + " " + testing::PrintToString(c.input));
        scratch_dir scratch;
        ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("in"), c.input, 0644));
        run_options options;
        options.writes_errors = true;
        run_result result = run_program(c.program, {"-v", scratch.path("in"), scratch.path("new")}, "", options);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.report);
        EXPECT_TRUE(exists(scratch.path("new")));
        EXPECT_EQ(read_file(scratch.path("new")), c.result);
    }
}

// ---------------------------------------------------------------------------
// The modes of new and replaced files, whatever the umask.

TEST(HostileMode, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode)
{
    struct mode_case {
        const char* umask;
        mode_t old_mode; // 0: there is no old file
        mode_t mode;
    };
    const std::vector<mode_case> cases = {
        {"027", 0, 0640},    {"022", 0, 0644},    {"077", 0, 0600},    {"000", 0, 0666},
        {"077", 0604, 0604}, {"022", 0604, 0604}, {"000", 0600, 0600}, {"027", 0646, 0646},
    };
    for (const std::string& program : {wlpack, wlunpack}) {
        for (const mode_case& c : cases) {
            SCOPED_TRACE(program_name(program) + " umask " + c.umask + " old mode " + std::to_string(c.old_mode));
            scratch_dir scratch;
            work job = example_work(program);
            ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("in"), job.input, 0644));
            std::string out = scratch.path("out");
            if (c.old_mode != 0) {
                ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, c.old_mode));
            }
            run_result result = run_shell(std::string("umask ") + c.umask + R"(; exec "$0" "$@")",
                                          {program, "-f", scratch.path("in"), out});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(read_file(out), job.result);
            struct stat st = stat_of(out);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"in", "out"}));
        }
    }
}

// The set-ID bits belonged to the old content: new content, whether it
// replaces the file or is written into it, does not run as its owner or
// group. A set-group-ID bit without the group's execute bit marks no
// program, and stays.
TEST(HostileMode, NewContentDropsTheSetIdBits)
{
    struct set_id_case {
        mode_t old_mode;
        mode_t mode;
    };
    const std::vector<set_id_case> cases = {{06755, 0755}, {04700, 0700}, {02750, 0750}, {02640, 02640}};
    for (const std::string& program : {wlpack, wlunpack}) {
        for (bool other_names : {false, true}) {
            for (const set_id_case& c : cases) {
                SCOPED_TRACE(program_name(program) + (other_names ? " written in place, " : " replaced, ") +
                             "old mode " + std::to_string(c.old_mode));
                scratch_dir scratch;
                work job = example_work(program);
                ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("in"), job.input, 0644));
                std::string out = scratch.path("out");
                ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, c.old_mode));
                if (other_names) {
                    ASSERT_EQ(link(out.c_str(), scratch.path("other").c_str()), 0);
                }
                run_result result = run_program(program, {"-f", scratch.path("in"), out});
                EXPECT_EQ(result.exit_status, 0);
                EXPECT_EQ(read_file(out), job.result);
                EXPECT_EQ(stat_of(out).st_mode & 07777, c.mode);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Metadata that a replaced file carries over: extended attributes, the
// access control list, owner, group and mode.

// The xattrs named in names, with their values; missing ones are absent.
std::map<std::string, std::string> attributes(const std::string& path, const std::vector<std::string>& names)
{
    std::map<std::string, std::string> values;
    for (const std::string& name : names) {
        char value[4096];
        ssize_t len = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        if (len >= 0)
            values[name].assign(value, static_cast<std::size_t>(len));
    }
    return values;
}

// A POSIX access ACL as the kernel takes it in the xattr: version 2, then
// {tag, permissions, id} entries, little-endian, sorted by tag and id.
std::string access_acl(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& entries)
{
    std::string bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}

TEST(HostileMetadata, ReplacingAFileKeepsItsAttributesAndAcl)
{
    constexpr std::uint32_t undefined_id = 0xFFFFFFFF;
    const std::string acl = access_acl({{0x01, 6, undefined_id},
                                        {0x02, 4, nobody},
                                        {0x04, 4, undefined_id},
                                        {0x10, 6, undefined_id},
                                        {0x20, 0, undefined_id}});
    const std::vector<std::string> names = {"user.note", "user.binary", "system.posix_acl_access"};
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        scratch_dir scratch;
        work job = example_work(program);
        std::string in = scratch.path("in"), out = scratch.path("out");
        ASSERT_NO_FATAL_FAILURE(make_file(in, job.input, 0644));
        // As root, another user's file, whose owner must stay too.
        uid_t owner = geteuid() == 0 ? nobody : geteuid();
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0640, owner, geteuid() == 0 ? nobody : getegid()));
        const std::string binary = "\0\1\2 value\xff"s;
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"user.note", "keep me"},
                                          {"user.binary", binary},
                                          {"system.posix_acl_access", acl}}) {
            if (setxattr(out.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
                if (errno == ENOTSUP || errno == EOPNOTSUPP)
                    GTEST_SKIP() << "the file system under " << scratch.dir() << " refuses " << name;
                FAIL() << "setxattr " << name << ": " << std::strerror(errno);
            }
        }
        std::map<std::string, std::string> attributes_before = attributes(out, names);
        ASSERT_EQ(attributes_before.size(), names.size());
        ASSERT_EQ(attributes_before["user.binary"], binary);
        struct stat before = stat_of(out);

        run_result result = run_program(program, {"-f", in, out});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(read_file(out), job.result);
        EXPECT_EQ(attributes(out, names), attributes_before);
        struct stat after = stat_of(out);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"in", "out"}));
    }
}

// A folder's default ACL is applied to every file made in it, the new
// content's temporary file too: a replaced file that had no ACL must not
// come out with one, granting a named user what the old file did not.
TEST(HostileMetadata, AFoldersDefaultAclIsNotLeftOnAFileThatHadNone)
{
    constexpr std::uint32_t undefined_id = 0xFFFFFFFF;
    // The same layout as an access ACL: user::rwx, user:65534:rwx,
    // group::r-x, mask::rwx, other::r-x.
    const std::string default_acl = access_acl({{0x01, 7, undefined_id},
                                                {0x02, 7, nobody},
                                                {0x04, 5, undefined_id},
                                                {0x10, 7, undefined_id},
                                                {0x20, 5, undefined_id}});
    const std::vector<std::string> acls = {"system.posix_acl_access", "system.posix_acl_default"};
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        scratch_dir scratch;
        work job = example_work(program);
        std::string in = scratch.path("in"), folder = scratch.path("folder"), out = folder + "/out";
        ASSERT_NO_FATAL_FAILURE(make_file(in, job.input, 0644));
        ASSERT_NO_FATAL_FAILURE(make_dir(folder, 0755));
        // Made before the folder has its default ACL, so it has none.
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0640));
        if (setxattr(folder.c_str(), "system.posix_acl_default", default_acl.data(), default_acl.size(), 0) != 0) {
            if (errno == ENOTSUP || errno == EOPNOTSUPP)
                GTEST_SKIP() << "the file system under " << scratch.dir() << " refuses ACLs";
            FAIL() << "setxattr system.posix_acl_default: " << std::strerror(errno);
        }
        ASSERT_EQ(attributes(out, acls), (std::map<std::string, std::string>{}));
        // The folder passes it on: a file made there now has an access ACL.
        ASSERT_NO_FATAL_FAILURE(make_file(folder + "/probe", "", 0600));
        ASSERT_EQ(attributes(folder + "/probe", acls).count("system.posix_acl_access"), 1u)
            << "the folder's default ACL is not applied to new files";
        ASSERT_EQ(unlink((folder + "/probe").c_str()), 0);

        run_result result = run_program(program, {"-f", in, out});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(same_bytes(read_file(out), job.result));
        EXPECT_EQ(attributes(out, acls), (std::map<std::string, std::string>{})) << "the file has an ACL";
        struct stat after = stat_of(out);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(list_directory(folder), std::vector<std::string>{"out"});
    }
}

// An ordinary user replacing a file of root's in a group the user belongs
// to (not its own group): the new file is the user's, in the old group.
TEST(HostileMetadata, AnOrdinaryUserKeepsTheGroupOfTheFileItReplaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the programs as another user with another group";
    constexpr gid_t shared_group = 4242;
    scratch_dir scratch(reach::everyone);
    if (!scratch.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        std::string folder = scratch.path("mine-" + program_name(program));
        std::string in = folder + "/in", out = folder + "/out";
        ASSERT_NO_FATAL_FAILURE(make_dir(folder, 0755, nobody, nobody));
        ASSERT_NO_FATAL_FAILURE(make_file(in, example_work(program).input, 0644));
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0664, 0, shared_group));
        std::string copy = copy_program(program, scratch);
        run_options options;
        options.as_nobody = true;
        options.groups = {shared_group};
        std::string tmp = private_tmp(scratch, nobody, options);
        ASSERT_FALSE(HasFatalFailure());

        run_result result = run_program(copy, {"-f", in, out}, "", options);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(read_file(out), example_work(program).result);
        struct stat after = stat_of(out);
        EXPECT_EQ(after.st_uid, nobody);
        EXPECT_EQ(after.st_gid, shared_group);
        EXPECT_EQ(after.st_mode & 07777, 0664u);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(list_directory(folder), (std::vector<std::string>{"in", "out"}));
        EXPECT_EQ(list_directory(tmp), std::vector<std::string>{});
    }
}

// A file the user may write, in a folder the user may not: written in
// place, as the folder has no room for a new name.
TEST(HostileMetadata, AWritableFileInAFolderTheUserCannotWriteIsWrittenInPlace)
{
    scratch_dir scratch(reach::everyone);
    if (!scratch.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        std::string folder = scratch.path("locked-" + program_name(program));
        std::string in = scratch.path("in-" + program_name(program)), out = folder + "/out";
        ASSERT_NO_FATAL_FAILURE(make_dir(folder, 0755));
        ASSERT_NO_FATAL_FAILURE(make_file(in, example_work(program).input, 0644));
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0666));
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        std::string copy = copy_program(program, scratch);
        struct stat before = stat_of(out);
        run_options options;
        // Root writes any folder; an ordinary user is bound by 0555.
        options.as_nobody = geteuid() == 0;
        std::string tmp = private_tmp(scratch, options.as_nobody ? nobody : geteuid(), options);
        ASSERT_FALSE(HasFatalFailure());

        run_result result = run_program(copy, {"-f", in, out}, "", options);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(read_file(out), example_work(program).result);
        struct stat after = stat_of(out);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(list_directory(folder), std::vector<std::string>{"out"});
        EXPECT_EQ(list_directory(tmp), std::vector<std::string>{});
    }
}

// An output written in place keeps its new content in TMPDIR when its own
// folder can't be written: when TMPDIR fills up, the message names that
// folder, not the output, which is left as it was. TMPDIR is a small memory
// file system of the user's, in a mount namespace of the test's own.
TEST(HostileMetadata, AFullTemporaryFolderIsNamedAsTheOneThatIsFull)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can mount a small TMPDIR and run the programs as another user";
    scratch_dir scratch(reach::everyone);
    if (!scratch.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        std::string folder = scratch.path("locked-" + program_name(program));
        std::string tmp = scratch.path("tmp-" + program_name(program));
        std::string in = scratch.path("in-" + program_name(program)), out = folder + "/out";
        // About 36 KB either way: more than the 16 KB TMPDIR holds.
        std::string words = random_words(2026, 4000, 8);
        ASSERT_NO_FATAL_FAILURE(make_file(in, words, 0644));
        if (program == wlunpack) {
            ASSERT_NO_FATAL_FAILURE(make_file(in, result_of(wlpack, in), 0644));
        }
        ASSERT_NO_FATAL_FAILURE(make_dir(folder, 0755));
        ASSERT_NO_FATAL_FAILURE(make_dir(tmp, 0755));
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0666));
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        std::string copy = copy_program(program, scratch);
        run_options options;
        options.writes_errors = true;

        // $0 the program, $1 TMPDIR, $2 the input, $3 the output.
        run_result result = run_shell(
            R"(unshare -m sh -c '
                mount -t tmpfs -o size=16k,mode=0700,uid=65534,gid=65534 none "$1" || exit 99
                TMPDIR="$1" exec setpriv --reuid=65534 --regid=65534 --clear-groups "$0" -f "$2" "$3"' "$0" "$@")",
            {copy, tmp, in, out}, "", options);
        if (result.exit_status == 99)
            GTEST_SKIP() << "no mount namespace with a memory file system to be had here: " << result.errors;
        std::string message = "I can not write the file " + out;
        message += " (can not write its new content in the folder " + tmp + ": No space left on device)\n";
        EXPECT_EQ(result.output, message);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(read_file(out), old_content);
        EXPECT_EQ(list_directory(folder), std::vector<std::string>{"out"});
    }
}

// An output written in place keeps its temporary files in TMPDIR where its
// own folder can't take them; TMPDIR is walked as any other path. One that
// another user can change (a folder others may write that is not sticky,
// one another user owns, one reached through another user's link in a
// shared folder) is refused, naming it, and the output is left as it was.
TEST(HostileMetadata, ATemporaryFolderThatAnotherUserControlsIsRefused)
{
    scratch_dir scratch(reach::everyone);
    if (!scratch.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    bool root = geteuid() == 0;
    constexpr uid_t stranger = 12345;
    struct tmp_case {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& tmp)> make;
    } const cases[] = {
        {"writable by all, not sticky", false, [](const std::string& tmp) { make_dir(tmp, 0777); }},
        {"owned by another user", true, [&](const std::string& tmp) { make_dir(tmp, 01777, stranger, stranger); }},
        {"another user's link in a shared folder", true,
         [&](const std::string& tmp) {
             std::string shared = tmp + "-shared";
             ASSERT_NO_FATAL_FAILURE(make_dir(shared, 01777, 0, 0));
             ASSERT_NO_FATAL_FAILURE(make_dir(tmp + "-private", 0700, nobody, nobody));
             make_link(tmp + "-private", shared + "/tmp", stranger);
         }},
    };
    for (const std::string& program : {wlpack, wlunpack}) {
        std::string copy = copy_program(program, scratch);
        for (const tmp_case& c : cases) {
            SCOPED_TRACE(program_name(program) + ", TMPDIR " + c.name);
            if (c.needs_root && !root) {
                std::cout << "skipped: only root can give a folder or a link to another user\n";
                continue;
            }
            std::string base = scratch.path(program_name(program) + "-" + std::to_string(&c - cases));
            std::string folder = base + "-locked", in = base + "-in", out = folder + "/out", tmp = base + "-tmp";
            ASSERT_NO_FATAL_FAILURE(make_dir(folder, 0755));
            ASSERT_NO_FATAL_FAILURE(make_file(in, example_work(program).input, 0644));
            ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0666));
            ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
            ASSERT_NO_FATAL_FAILURE(c.make(tmp));
            std::string tmpdir = exists(tmp) ? tmp : tmp + "-shared/tmp";
            run_options options;
            options.as_nobody = root;
            options.environment = {"TMPDIR=" + tmpdir};

            run_result result = run_program(copy, {"-f", in, out}, "", options);
            EXPECT_EQ(result.exit_status, 1);
            std::string message = "I can not write the file " + out;
            message += " (another user controls the temporary folder " + tmpdir + ")\n";
            EXPECT_EQ(result.output, message);
            EXPECT_EQ(read_file(out), old_content);
            EXPECT_EQ(list_directory(folder), std::vector<std::string>{"out"});
            EXPECT_EQ(list_directory(tmpdir), std::vector<std::string>{});
        }
    }
}

// A /proc name of an open file is an output as it is an input: the kernel
// opens the file, which is written in place, its temporary files in TMPDIR.
TEST(HostileMetadata, AProcNameOfAnOpenFileIsWrittenAsThatFile)
{
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        scratch_dir scratch, tmp;
        std::string in = scratch.path("in"), out = scratch.path("out");
        ASSERT_NO_FATAL_FAILURE(make_file(in, example_work(program).input, 0644));
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
        struct stat before = stat_of(out);
        int fd = open(out.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
        run_options options;
        options.environment = {"TMPDIR=" + tmp.dir()};

        run_result result = run_program(program, {"-f", in, name}, "", options);
        close(fd);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(same_bytes(read_file(out), example_work(program).result));
        EXPECT_EQ(stat_of(out).st_ino, before.st_ino);
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"in", "out"}));
        EXPECT_EQ(list_directory(tmp.dir()), std::vector<std::string>{});
    }
}

// A file with two names that the user may write but not read (mode 0622,
// another user's): its old content can't be kept while it is written in
// place, so the run refuses it before any work, and says why.
TEST(HostileMetadata, AFileThatCanNotBeReadIsNotWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can stage a file that the user running the program may write but not read";
    scratch_dir scratch(reach::everyone);
    if (!scratch.made())
        GTEST_SKIP() << "no temporary folder that another user can reach";
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        std::string folder = scratch.path("folder-" + program_name(program));
        std::string in = scratch.path("in-" + program_name(program)), out = folder + "/out";
        ASSERT_NO_FATAL_FAILURE(make_dir(folder, 0755, nobody, nobody));
        ASSERT_NO_FATAL_FAILURE(make_file(in, example_work(program).input, 0644));
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0622));
        ASSERT_EQ(link(out.c_str(), (folder + "/other").c_str()), 0);
        std::string copy = copy_program(program, scratch);
        run_options options;
        options.as_nobody = true;

        run_result result = run_program(copy, {"-f", in, out}, "", options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.output, "I can not write the file " + out +
                                     " (can not read it to keep its old content: Permission denied)\n");
        EXPECT_EQ(read_file(out), old_content);
        EXPECT_EQ(list_directory(folder), (std::vector<std::string>{"other", "out"}));
    }
}

// ---------------------------------------------------------------------------
// Runs caught half-way: the input is a named pipe that the test feeds, so
// the run waits on it with its output open.

class HostileRun : public testing::Test {
protected:
    // Opens the writing end of fifo once program has opened it to read;
    // non-blocking, so that a program that never opens it cannot hang the
    // test. -1 if it never did.
    static int feed(const std::string& fifo)
    {
        int fd = -1;
        wait_until([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        return fd;
    }

    static void make_fifo(const std::string& path)
    {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }

    static bool write_all(int fd, const std::string& data)
    {
        return write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    // Whether run holds open a file in folder, other than except: the
    // output, or a new file with or without a name.
    static bool holds_file_in(const background_run& run, const std::string& folder, const std::string& except)
    {
        char real_folder[PATH_MAX], real_except[PATH_MAX];
        if (!realpath(folder.c_str(), real_folder) || !realpath(except.c_str(), real_except))
            return false;
        std::string prefix = std::string(real_folder) + "/";
        const std::vector<std::string> paths = run.open_paths();
        return std::any_of(paths.begin(), paths.end(),
                           [&](const std::string& path) { return path.rfind(prefix, 0) == 0 && path != real_except; });
    }
};

// Killed mid-run, by a signal it can catch or one it cannot, a run leaves
// its folder as it was: no partial or temporary file, the old output whole.
TEST_F(HostileRun, AKilledRunLeavesItsFolderAsItWas)
{
    for (const std::string& program : {wlpack, wlunpack}) {
        for (bool other_names : {false, true}) {
            for (int sig : {SIGKILL, SIGTERM}) {
                SCOPED_TRACE(program_name(program) + (other_names ? " output with two names, " : " output, ") +
                             strsignal(sig));
                scratch_dir scratch;
                std::string fifo = scratch.path("words.fifo"), out = scratch.path("out");
                ASSERT_NO_FATAL_FAILURE(make_fifo(fifo));
                ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
                if (other_names) {
                    ASSERT_EQ(link(out.c_str(), scratch.path("other").c_str()), 0);
                }
                tree before = snapshot(scratch.dir());

                background_run run(program, {"-f", fifo, out});
                int fd = feed(fifo);
                ASSERT_GE(fd, 0) << "the program never opened its input";
                const std::string& input = example_work(program).input;
                EXPECT_TRUE(write_all(fd, input.substr(0, input.size() / 2)));
                if (!wait_until([&] { return holds_file_in(run, scratch.dir(), fifo); })) {
                    close(fd);
                    GTEST_SKIP() << "the run never held a file in its folder before its input ended";
                }
                ASSERT_EQ(kill(run.pid(), sig), 0);
                EXPECT_EQ(run.wait(), 128 + sig);
                close(fd);
                EXPECT_EQ(snapshot(scratch.dir()), before);
            }
        }
    }
}

// The output's folder renamed while the run works, then the run ended by
// SIGTERM: the folder, under its new name, holds only what it held, and
// nothing appears under the old name.
TEST_F(HostileRun, AFolderRenamedDuringTheRunHoldsOnlyWhatItHeld)
{
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        scratch_dir scratch;
        std::string fifo = scratch.path("words.fifo"), folder = scratch.path("folder");
        ASSERT_NO_FATAL_FAILURE(make_fifo(fifo));
        ASSERT_NO_FATAL_FAILURE(make_dir(folder, 0755));
        ASSERT_NO_FATAL_FAILURE(make_file(folder + "/out", old_content, 0644));
        tree before = snapshot(folder);

        background_run run(program, {"-f", fifo, folder + "/out"});
        int fd = feed(fifo);
        ASSERT_GE(fd, 0) << "the program never opened its input";
        const std::string& input = example_work(program).input;
        EXPECT_TRUE(write_all(fd, input.substr(0, input.size() / 2)));
        if (!wait_until([&] { return holds_file_in(run, folder, fifo); })) {
            close(fd);
            GTEST_SKIP() << "the run never held a file in the output's folder before its input ended";
        }
        ASSERT_EQ(rename(folder.c_str(), scratch.path("moved").c_str()), 0);
        ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
        EXPECT_EQ(run.wait(), 128 + SIGTERM);
        close(fd);
        EXPECT_EQ(snapshot(scratch.path("moved")), before);
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"moved", "words.fifo"}));
    }
}

// An output with two names is opened before the work starts and written
// through that descriptor: a symbolic link put in place of its name during
// the run does not send the content to the link's target.
TEST_F(HostileRun, AnOutputSwappedForALinkDuringTheRunDoesNotRedirectTheWrite)
{
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        scratch_dir scratch;
        std::string fifo = scratch.path("words.fifo"), out = scratch.path("out"), other = scratch.path("other");
        std::string victim = scratch.path("victim");
        ASSERT_NO_FATAL_FAILURE(make_fifo(fifo));
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
        ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(make_file(victim, "the victim's own content\n", 0644));
        struct stat output_before = stat_of(out);
        tree victim_before = snapshot(scratch.dir());

        background_run run(program, {"-f", fifo, out});
        int fd = feed(fifo);
        ASSERT_GE(fd, 0) << "the program never opened its input";
        // Opening two files takes no time at all: a short bound will do.
        bool opened = wait_until([&] { return run.holds(out); }, std::chrono::seconds(10));
        if (!opened) {
            close(fd);
            FAIL() << "the output was not open while the input was still to come";
        }
        ASSERT_NO_FATAL_FAILURE(make_link("victim", scratch.path("swap")));
        ASSERT_EQ(rename(scratch.path("swap").c_str(), out.c_str()), 0);
        EXPECT_TRUE(write_all(fd, example_work(program).input));
        close(fd);

        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(run.output(), "");
        EXPECT_EQ(run.errors(), "");
        tree after = snapshot(scratch.dir());
        EXPECT_EQ(after["victim"], victim_before["victim"]);
        EXPECT_TRUE(S_ISLNK(after["out"].mode));
        EXPECT_EQ(after["out"].content, "victim");
        EXPECT_TRUE(same_bytes(after["other"].content, example_work(program).result));
        EXPECT_EQ(after["other"].inode, output_before.st_ino);
        EXPECT_EQ(after["other"].links, 1u);
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"other", "out", "victim", "words.fifo"}));
    }
}

// A new output gets its name only while the name is still free: a file
// that someone else creates under it during the run is left alone, with or
// without -f, which answers only for a file that was there when the run
// looked.
// The same holds for a named temporary file where the file system can't
// rename without replacing (renameat2 refused with EINVAL): it is linked
// under the name, which fails on a name that is taken.
TEST_F(HostileRun, ANameThatAppearsDuringTheRunIsNotOverwritten)
{
    const std::vector<std::string> file_systems[] = {
        {}, {"LD_PRELOAD=" FILE_SYSTEM_FAULTS_PATH, "WL_NO_TMPFILE=1", "WL_NO_RENAME_NOREPLACE=1"}};
    for (const std::string& program : {wlpack, wlunpack}) {
        for (bool force : {false, true}) {
            for (const std::vector<std::string>& environment : file_systems) {
#ifdef WL_SANITIZED
                if (!environment.empty())
                    continue; // the sanitizers' runtime must be loaded before any other library
#endif
                SCOPED_TRACE(program_name(program) + (force ? " -f" : " without -f") +
                             (environment.empty() ? "" : ", named temporary file, no rename without replacing"));
                scratch_dir scratch;
                std::string fifo = scratch.path("words.fifo"), out = scratch.path("out");
                ASSERT_NO_FATAL_FAILURE(make_fifo(fifo));
                std::vector<std::string> args = {"words.fifo", "out"};
                if (force)
                    args.insert(args.begin(), "-f");
                run_options options;
                options.directory = scratch.dir();
                options.environment = environment;

                background_run run(program, args, options);
                int fd = feed(fifo);
                ASSERT_GE(fd, 0) << "the program never opened its input";
                // Its new file is made once it has looked at the name.
                if (!wait_until([&] { return holds_file_in(run, scratch.dir(), fifo); })) {
                    close(fd);
                    FAIL() << "the run held no new file while its input was still to come";
                }
                ASSERT_NO_FATAL_FAILURE(make_file(out, "someone else's\n", 0644));
                // A named temporary file goes with the run.
                tree before = snapshot(scratch.dir());
                std::erase_if(before, [](const auto& entry) { return entry.first.rfind(".wltmp-", 0) == 0; });
                EXPECT_TRUE(write_all(fd, example_work(program).input));
                close(fd);

                EXPECT_EQ(run.wait(), 1);
                EXPECT_EQ(run.output(), "I can not write the file out (File exists)\n");
                EXPECT_EQ(run.errors(), "");
                EXPECT_EQ(snapshot(scratch.dir()), before);
            }
        }
    }
}

// An output is looked at, then opened: a file swapped in for its name
// between the two is not written, and the file looked at is left as it
// was. The swap is made by a preloaded openat, which renames "swap" over
// the name just before the run opens it for writing. Cases: an output with
// two names, written in place, and a named pipe, written as opened (the
// test holds each pipe's reading end, so that no open waits).
TEST_F(HostileRun, AFileSwappedInBetweenTheLookAndTheOpenIsNotWritten)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    for (const std::string& program : {wlpack, wlunpack}) {
        for (bool pipes : {false, true}) {
            SCOPED_TRACE(program_name(program) + (pipes ? " named pipe" : " output with two names"));
            scratch_dir scratch;
            std::string out = scratch.path("out"), swap = scratch.path("swap");
            ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("in"), example_work(program).input, 0644));
            std::vector<int> readers;
            if (pipes) {
                for (const std::string& path : {out, swap}) {
                    ASSERT_NO_FATAL_FAILURE(make_fifo(path));
                    readers.push_back(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                    ASSERT_GE(readers.back(), 0) << path;
                }
            } else {
                ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
                ASSERT_EQ(link(out.c_str(), scratch.path("other").c_str()), 0);
                ASSERT_NO_FATAL_FAILURE(make_file(swap, "the swapped-in file\n", 0644));
            }
            // What the swap alone makes of the folder.
            tree expected = snapshot(scratch.dir());
            expected["out"] = expected["swap"];
            expected.erase("swap");
            if (expected.count("other"))
                --expected["other"].links;
            run_options options;
            options.directory = scratch.dir();
            options.environment = {"LD_PRELOAD=" FILE_SYSTEM_FAULTS_PATH, "WL_SWAP_NAME=out", "WL_SWAP_FROM=" + swap};

            run_result result = run_program(program, {"-f", "in", "out"}, "", options);
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.output, "I can not write the file out (it changed while I was opening it)\n");
            EXPECT_EQ(snapshot(scratch.dir()), expected);
            for (int reader : readers) {
                char byte;
                EXPECT_EQ(read(reader, &byte, 1), 0) << "a pipe was written";
                close(reader);
            }
        }
    }
}

// The input is looked at, then opened: a link swapped in for its name
// between the two is not followed, so no file that the walk did not check
// is read.
TEST_F(HostileRun, AnInputSwappedForALinkBetweenTheLookAndTheOpenIsNotRead)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    for (const std::string& program : {wlpack, wlunpack}) {
        SCOPED_TRACE(program_name(program));
        scratch_dir scratch;
        ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("in"), example_work(program).input, 0644));
        ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("secret"), example_work(program).input, 0600));
        ASSERT_NO_FATAL_FAILURE(make_link("secret", scratch.path("swap")));
        run_options options;
        options.directory = scratch.dir();
        options.environment = {"LD_PRELOAD=" FILE_SYSTEM_FAULTS_PATH, "WL_SWAP_NAME=in",
                               "WL_SWAP_FROM=" + scratch.path("swap"), "WL_SWAP_READS=1"};

        run_result result = run_program(program, {"in", "out"}, "", options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.output, "I can not read the file in (Too many levels of symbolic links)\n");
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"in", "secret"}));
    }
}

// Two runs writing one output with two names at once take turns: the output
// ends as one run's whole list, never a mix.
TEST_F(HostileRun, TwoRunsOnOneOutputWithTwoNamesTakeTurns)
{
    scratch_dir scratch;
    std::string first = scratch.path("first"), second = scratch.path("second");
    std::string out = scratch.path("out"), other = scratch.path("other");
    // About 140 KB each, packing to lists of different lengths.
    ASSERT_NO_FATAL_FAILURE(make_file(first, random_words(11, 25000), 0644));
    ASSERT_NO_FATAL_FAILURE(make_file(second, random_words(29, 30000), 0644));
    std::string first_packed = result_of(wlpack, first), second_packed = result_of(wlpack, second);
    ASSERT_NE(first_packed, second_packed);
    ASSERT_GT(first_packed.size(), 100000u);
    ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
    ino_t inode = stat_of(out).st_ino;

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(out, old_content);
        // Either may start first.
        const std::string& a = round % 2 ? first : second;
        const std::string& b = round % 2 ? second : first;
        background_run run_a(wlpack, {"-f", a, out});
        background_run run_b(wlpack, {"-f", b, out});
        EXPECT_EQ(run_a.wait(), 0);
        EXPECT_EQ(run_b.wait(), 0);
        EXPECT_EQ(run_a.output() + run_a.errors() + run_b.output() + run_b.errors(), "");
        std::string content = read_file(out);
        EXPECT_TRUE(content == first_packed || content == second_packed)
            << "the output is neither list: " << content.size() << " bytes";
        EXPECT_TRUE(same_bytes(read_file(other), content));
        struct stat after = stat_of(out);
        EXPECT_EQ(after.st_ino, inode);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"first", "other", "out", "second"}));
        if (HasFailure())
            break;
    }
}

enum class lock_state { none, holds, waits };

// The name the system gives this process, as /proc shows it.
std::string own_command()
{
    std::string command = read_file("/proc/self/comm");
    return command.substr(0, command.find('\n'));
}

// How pid stands with the file locks, as /proc/locks lists them: a line
// "N: FLOCK ADVISORY WRITE PID ..." for a lock held, "N: -> FLOCK ..." for
// one waited for.
lock_state lock_state_of(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    std::string owner = std::to_string(pid);
    lock_state state = lock_state::none;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        bool waiting = field.size() > 1 && field[1] == "->";
        std::size_t at = waiting ? 5 : 4;
        if (field.size() > at && field[at] == owner)
            state = waiting ? lock_state::waits : lock_state::holds;
    }
    return state;
}

// Whether the background run is still running (not yet waited for).
bool running(const background_run& run)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Waits, without sleeping, up to 30 s for run to stand so with the locks;
// false if it ended or never did.
bool wait_for_lock_state(const background_run& run, lock_state state)
{
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         running(run) && std::chrono::steady_clock::now() < deadline;) {
        if (lock_state_of(run.pid()) == state)
            return true;
    }
    return false;
}

// A run waits while another holds the lock on an output with two names,
// exclusive or shared (a reader's), and writes nothing meanwhile; then it
// writes its whole list.
TEST_F(HostileRun, AWriteIntoAnOutputWaitsForTheLockAnotherHolds)
{
    for (int held_lock : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(held_lock == LOCK_EX ? "an exclusive lock held" : "a shared lock held");
        scratch_dir scratch;
        std::string words = scratch.path("words"), out = scratch.path("out"), other = scratch.path("other");
        ASSERT_NO_FATAL_FAILURE(make_file(words, example_words, 0644));
        ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
        ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
        int held = open(out.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, held_lock), 0);

        background_run run(wlpack, {"-f", words, out});
        EXPECT_TRUE(wait_for_lock_state(run, lock_state::waits)) << "the run did not wait for the lock";
        EXPECT_TRUE(same_bytes(read_file(out), old_content));
        // It says who holds the lock before it waits; once, as standard
        // error is not a terminal.
        std::string waiting = "The file " + out + " is locked by process " + std::to_string(getpid()) + " (" +
                              own_command() + "); I wait until it is free (Ctrl-C stops the run, changing nothing)\n";
        EXPECT_EQ(run.errors(), waiting);
        close(held);
        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(run.errors(), waiting);
        EXPECT_TRUE(same_bytes(read_file(out), example_packed));
        EXPECT_TRUE(same_bytes(read_file(other), example_packed));
    }
}

// A run that waits for a lock ends on Ctrl-C as any other, having changed
// nothing.
TEST_F(HostileRun, ARunWaitingForALockEndsOnAnInterruptWithNothingChanged)
{
    struct sigaction interrupt {};
    sigaction(SIGINT, nullptr, &interrupt);
    // A run keeps an interrupt that its parent ignores ignored.
    int sig = interrupt.sa_handler == SIG_IGN ? SIGTERM : SIGINT;
    scratch_dir scratch;
    std::string words = scratch.path("words"), out = scratch.path("out"), other = scratch.path("other");
    ASSERT_NO_FATAL_FAILURE(make_file(words, example_words, 0644));
    ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
    tree before = snapshot(scratch.dir());
    int held = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);

    background_run run(wlpack, {"-f", words, out});
    EXPECT_TRUE(wait_for_lock_state(run, lock_state::waits)) << "the run did not wait for the lock";
    ASSERT_EQ(kill(run.pid(), sig), 0);
    EXPECT_EQ(run.wait(), 128 + sig);
    close(held);
    EXPECT_EQ(snapshot(scratch.dir()), before);
}

// A signal that comes while the new content is written into an output with
// two names waits until the content is whole: the output is never left
// half old, half new. The run is signalled as soon as it takes its lock,
// which it holds for the length of the write.
TEST_F(HostileRun, ASignalDuringTheWriteIntoAnOutputWaitsForItsEnd)
{
    scratch_dir scratch;
    std::string words = scratch.path("words"), out = scratch.path("out"), other = scratch.path("other");
    // About 18 MB, packing to about as much: long enough to write that the
    // signal lands in the middle.
    ASSERT_NO_FATAL_FAILURE(make_file(words, random_words(7, 2000000, 8), 0644));
    std::string packed = result_of(wlpack, words);
    ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);

    background_run run(wlpack, {"-f", words, out});
    bool locked = wait_for_lock_state(run, lock_state::holds);
    if (!locked)
        GTEST_SKIP() << "the run was never seen holding its lock";
    kill(run.pid(), SIGTERM);
    int status = run.wait();
    EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
    std::string content = read_file(out);
    EXPECT_TRUE(content == packed || content == old_content)
        << "the output is neither the old content nor the new: " << content.size() << " bytes";
    EXPECT_TRUE(same_bytes(read_file(other), content));
    EXPECT_EQ(list_directory(scratch.dir()), (std::vector<std::string>{"other", "out", "words"}));
}

// SIGKILL, which no program can hold off, while the new content is written
// into an output with two names: the old content is never lost. Either the
// write was whole (both names hold the new content, and no copy of the old
// one is left), or the old content is there whole: in the output, or in
// the one private copy (".wlold-" and six letters or digits, mode 0600)
// that the run keeps beside it while it writes.
TEST_F(HostileRun, AKilledRunKeepsTheOldContentWhileWritingInPlace)
{
    scratch_dir scratch;
    std::string words = scratch.path("words"), out = scratch.path("out"), other = scratch.path("other");
    // As in the test above: long enough to write that the kill lands in
    // the middle.
    ASSERT_NO_FATAL_FAILURE(make_file(words, random_words(7, 2000000, 8), 0644));
    std::string packed = result_of(wlpack, words);
    ASSERT_NO_FATAL_FAILURE(make_file(out, old_content, 0644));
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);

    background_run run(wlpack, {"-f", words, out});
    if (!wait_for_lock_state(run, lock_state::holds))
        GTEST_SKIP() << "the run was never seen holding its lock";
    ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
    EXPECT_EQ(run.wait(), 128 + SIGKILL);

    std::string content = read_file(out);
    EXPECT_TRUE(same_bytes(read_file(other), content));
    std::vector<std::string> copies;
    for (const std::string& name : list_directory(scratch.dir())) {
        if (name.rfind(".wlold-", 0) == 0)
            copies.push_back(name);
    }
    std::vector<std::string> names = {"other", "out", "words"};
    names.insert(names.begin(), copies.begin(), copies.end());
    EXPECT_EQ(list_directory(scratch.dir()), names);
    if (content == old_content) {
        // Killed before the write began; a copy may have been under way.
        EXPECT_LE(copies.size(), 1u);
        return;
    }
    // Killed once the new content was written but while it was flushed, or
    // before the copy was removed: the copy may stay, whole.
    if (content == packed && copies.empty())
        return;
    ASSERT_EQ(copies.size(), 1u) << "the output is neither the old content nor the new (" << content.size()
                                 << " bytes), and no single copy of the old one is left";
    const std::string& copy = copies[0];
    EXPECT_EQ(copy.size(), 13u) << copy;
    EXPECT_TRUE(std::all_of(copy.begin() + 7, copy.end(), [](unsigned char c) { return std::isalnum(c); })) << copy;
    EXPECT_TRUE(same_bytes(read_file(scratch.path(copy)), old_content));
    EXPECT_EQ(stat_of(scratch.path(copy)).st_mode & 07777, 0600u);
}

// ---------------------------------------------------------------------------
// The output's files step by step, with the file system's answers and
// another user's moves put where the test wants them by a preloaded
// library (file_system_faults.c). Each runs with unnamed temporary files
// and, as on file systems that have none, with named ones.

struct file_system_mode {
    const char* name;
    std::vector<std::string> environment;
};

const file_system_mode file_system_modes[] = {{"unnamed temporary files", {}},
                                              {"named temporary files", {"WL_NO_TMPFILE=1"}}};

run_options faulty_file_system(const std::string& dir, const file_system_mode& mode,
                               const std::vector<std::string>& settings)
{
    run_options options;
    options.directory = dir;
    options.writes_errors = true;
    options.environment = {"LD_PRELOAD=" FILE_SYSTEM_FAULTS_PATH};
    options.environment.insert(options.environment.end(), mode.environment.begin(), mode.environment.end());
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
    return options;
}

std::vector<std::string> names_beginning(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const std::string& name : list_directory(dir)) {
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

// An output with two names, "out" and "other", holding the old content,
// and the program's input "in".
void stage_two_names(const scratch_dir& scratch, const std::string& program)
{
    ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("in"), example_work(program).input, 0644));
    ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("out"), old_content, 0600));
    ASSERT_EQ(link(scratch.path("out").c_str(), scratch.path("other").c_str()), 0);
}

// Another user renames a file of theirs over the old content's copy as soon
// as it has its name, and the write into the output then fails (a full
// disk): the output gets its old content back from the copy the run made,
// never their bytes; their file is left where they put it.
TEST(HostileInPlace, ACopyReplacedByAnotherUserIsNeverPutBack)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    const std::string theirs = "someone else's bytes\n";
    for (const std::string& program : {wlpack, wlunpack}) {
        for (const file_system_mode& mode : file_system_modes) {
            SCOPED_TRACE(program_name(program) + ", " + mode.name);
            scratch_dir scratch;
            ASSERT_NO_FATAL_FAILURE(stage_two_names(scratch, program));
            ASSERT_NO_FATAL_FAILURE(make_file(scratch.path("theirs"), theirs, 0644));
            run_options options = faulty_file_system(
                scratch.dir(), mode, {"WL_FAIL_FALLOCATE=1", "WL_SWAP_OLD_COPY=" + scratch.path("theirs")});

            run_result result = run_program(program, {"-f", "in", "out"}, "", options);
            EXPECT_EQ(result.exit_status, 1);
            std::vector<std::string> kept = names_beginning(scratch.dir(), ".wltmp-");
            ASSERT_EQ(kept.size(), 1u) << "no single file keeps the new content";
            EXPECT_EQ(result.output, "I can not write the file out (No space left on device); it holds its old "
                                     "content again, and its new content is in ./" +
                                         kept[0] + "\n");
            EXPECT_EQ(result.errors, "");
            EXPECT_TRUE(same_bytes(read_file(scratch.path("out")), old_content));
            EXPECT_TRUE(same_bytes(read_file(scratch.path("other")), old_content));
            EXPECT_TRUE(same_bytes(read_file(scratch.path(kept[0])), example_work(program).result));
            std::vector<std::string> copies = names_beginning(scratch.dir(), ".wlold-");
            ASSERT_EQ(copies.size(), 1u) << "their file was removed";
            EXPECT_EQ(read_file(scratch.path(copies[0])), theirs);
        }
    }
}

// A run killed while it copies the old content aside leaves no file named
// as that copy: a ".wlold-" file is always a whole copy. The output is as
// it was.
TEST(HostileInPlace, ARunKilledWhileItCopiesTheOldContentLeavesNoHalfCopy)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    for (const std::string& program : {wlpack, wlunpack}) {
        for (const file_system_mode& mode : file_system_modes) {
            SCOPED_TRACE(program_name(program) + ", " + mode.name);
            scratch_dir scratch;
            ASSERT_NO_FATAL_FAILURE(stage_two_names(scratch, program));
            run_options options = faulty_file_system(scratch.dir(), mode, {"WL_KILL_AT_COPY=1"});

            run_result result = run_program(program, {"-f", "in", "out"}, "", options);
            EXPECT_EQ(result.exit_status, 128 + SIGKILL);
            EXPECT_EQ(names_beginning(scratch.dir(), ".wlold-"), std::vector<std::string>{});
            EXPECT_TRUE(same_bytes(read_file(scratch.path("out")), old_content));
            EXPECT_TRUE(same_bytes(read_file(scratch.path("other")), old_content));
        }
    }
}

// Content that a crash must not lose is on the disk before its name is:
// the new content before it replaces the output, the old content's copy
// before it is named as such; the folder is flushed after, so that the
// name holds too.
TEST(HostileInPlace, FilesAreFlushedBeforeTheyAreNamedAndTheFolderAfter)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    for (const std::string& program : {wlpack, wlunpack}) {
        for (const file_system_mode& mode : file_system_modes) {
            for (bool two_names : {false, true}) {
                SCOPED_TRACE(program_name(program) + ", " + mode.name + (two_names ? ", in place" : ", replaced"));
                scratch_dir scratch, logs;
                ASSERT_NO_FATAL_FAILURE(stage_two_names(scratch, program));
                if (!two_names) {
                    ASSERT_EQ(unlink(scratch.path("other").c_str()), 0);
                }
                run_options options = faulty_file_system(scratch.dir(), mode, {"WL_CALL_LOG=" + logs.path("calls")});
                run_result result = run_program(program, {"-f", "in", "out"}, "", options);
                ASSERT_EQ(result.exit_status, 0) << result.output;

                // "fsync INODE" and "name INODE NAME", in order.
                std::vector<std::vector<std::string>> calls;
                std::istringstream lines(read_file(logs.path("calls")));
                for (std::string line; std::getline(lines, line);) {
                    std::istringstream fields(line);
                    calls.emplace_back(std::istream_iterator<std::string>(fields),
                                       std::istream_iterator<std::string>());
                }
                std::string folder = std::to_string(stat_of(scratch.dir()).st_ino);
                auto flushed = [&](const std::string& inode, std::size_t from, std::size_t to) {
                    return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(from),
                                       calls.begin() + static_cast<std::ptrdiff_t>(to),
                                       [&](const auto& call) { return call[0] == "fsync" && call[1] == inode; });
                };
                int checked = 0;
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    const std::vector<std::string>& call = calls[i];
                    bool watched =
                        call[0] == "name" && (two_names ? call[2].rfind(".wlold-", 0) == 0 : call[2] == "out");
                    if (!watched)
                        continue;
                    ++checked;
                    EXPECT_TRUE(flushed(call[1], 0, i)) << call[2] << " named before its content was flushed";
                    EXPECT_TRUE(flushed(folder, i + 1, calls.size())) << "the folder not flushed after " << call[2];
                }
                EXPECT_EQ(checked, 1) << read_file(logs.path("calls"));
            }
        }
    }
}

// A file that another user puts under the name the run picks for one of
// its own files is neither opened nor replaced: the run picks another.
TEST(HostileInPlace, AFilePlantedUnderAChosenNameIsLeftAlone)
{
#ifdef WL_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    struct plant_case {
        const char* name;
        const file_system_mode& mode;
        const char* prefix;
        int names; // of the output: 0 new, 1 replaced, 2 written in place
    } const cases[] = {
        {"new content, new output", file_system_modes[1], ".wltmp-", 0},
        {"new content, replaced output", file_system_modes[1], ".wltmp-", 1},
        {"new content, output in place", file_system_modes[1], ".wltmp-", 2},
        {"old content's copy, unnamed first", file_system_modes[0], ".wlold-", 2},
        {"old content's copy, named first", file_system_modes[1], ".wlold-", 2},
    };
    for (const std::string& program : {wlpack, wlunpack}) {
        for (const plant_case& c : cases) {
            SCOPED_TRACE(program_name(program) + ", " + c.name);
            scratch_dir scratch;
            ASSERT_NO_FATAL_FAILURE(stage_two_names(scratch, program));
            if (c.names < 2) {
                ASSERT_EQ(unlink(scratch.path("other").c_str()), 0);
            }
            if (c.names < 1) {
                ASSERT_EQ(unlink(scratch.path("out").c_str()), 0);
            }
            run_options options = faulty_file_system(scratch.dir(), c.mode, {std::string("WL_PLANT=") + c.prefix});

            run_result result = run_program(program, {"-f", "in", "out"}, "", options);
            EXPECT_EQ(result.exit_status, 0) << result.output;
            std::vector<std::string> planted = names_beginning(scratch.dir(), c.prefix);
            ASSERT_EQ(planted.size(), 1u) << "the planted file is gone";
            EXPECT_EQ(read_file(scratch.path(planted[0])), "planted\n");
            EXPECT_TRUE(same_bytes(read_file(scratch.path("out")), example_work(program).result));
            std::vector<std::string> names = {planted[0], "in", "out"};
            if (c.names == 2)
                names.insert(names.begin() + 2, "other");
            EXPECT_EQ(list_directory(scratch.dir()), names);
        }
    }
}

} // namespace
