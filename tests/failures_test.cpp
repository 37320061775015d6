// SPDX-License-Identifier: MIT
#include "program_runner.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const std::string old_content = "old content\n";

struct failure_case {
    const char* name;
    std::string input;   // "IN" for a good input of the program, "dir" for a directory
    std::string output;  // "OUT" for an existing output
    std::string message; // NAME stands for the file that failed
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

// Each case runs twice: with unnamed temporary files, and as on a file
// system that has none, with named ones.
class Failure : public testing::TestWithParam<std::tuple<std::string, bool, failure_case>> {};

// A failed run of either program says what failed, naming the file, ends
// with status 1, and leaves the existing output as it was and no partial file
// behind.
TEST_P(Failure, GivesAMessageAndLosesNothing)
{
    const auto& [program, named_temp, c] = GetParam();
#ifdef WL_SANITIZED
    if (named_temp)
        GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
    scratch_dir scratch;
    bool packing = program == WLPACK_PATH;
    std::string good_input = scratch.path("input");
    std::string existing = scratch.path("existing");
    write_file(good_input, packing ? example_words : example_packed);
    write_file(existing, old_content);
    ASSERT_EQ(mkdir(scratch.path("dir").c_str(), 0755), 0);
    auto resolve = [&](const std::string& name) {
        return name == "IN" ? good_input : name == "OUT" ? existing : name[0] == '/' ? name : scratch.path(name);
    };
    std::string input = resolve(c.input), output = resolve(c.output);
    std::string message = c.message;
    message.replace(message.find("NAME"), 4, message.find("read") != std::string::npos ? input : output);
    std::vector<std::string> before = list_directory(scratch.dir());

    run_options options;
    if (named_temp)
        options.environment = {"LD_PRELOAD=" FILE_SYSTEM_FAULTS_PATH, "WL_NO_TMPFILE=1"};
    run_result result = run_program(program, {input, output}, "y", options);
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
    ASSERT_FALSE(result.output.empty());
    EXPECT_EQ(result.output.back(), '\n');
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_file(existing), old_content);
    EXPECT_EQ(list_directory(scratch.dir()), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    testing::Combine(
        testing::Values(WLPACK_PATH, WLUNPACK_PATH), testing::Bool(),
        testing::Values(
            failure_case{"full_disk", "IN", "/dev/full", "I can not write the file NAME (No space left on device)\n"},
            failure_case{"directory_as_input", "dir", "OUT", "I can not read the file NAME (Is a directory)\n"},
            failure_case{"directory_as_output", "IN", "dir", "I can not write the file NAME (Is a directory)\n"},
            failure_case{"output_in_missing_directory", "IN", "nodir/out",
                         "I can not write the file NAME (No such file or directory)\n"})),
    [](const testing::TestParamInfo<std::tuple<std::string, bool, failure_case>>& info) {
        const std::string& program = std::get<0>(info.param);
        return program.substr(program.rfind('/') + 1) + (std::get<1>(info.param) ? "_named_temp_" : "_") +
               std::get<2>(info.param).name;
    });
// clang-format on

} // namespace
