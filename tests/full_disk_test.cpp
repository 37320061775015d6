// SPDX-License-Identifier: MIT
// Full disks on real file systems, while an output with two names is written
// in place: a memory file system, ext2 (which cannot reserve space ahead)
// and btrfs (whose every overwrite takes new space). Each disk is made and
// mounted in a private mount namespace; what the test looks at is copied
// out before the namespace goes, and checked outside it.
#include "program_runner.h"
#include "random_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string wlpack = WLPACK_PATH;
const std::string wlunpack = WLUNPACK_PATH;

std::string program_name(const std::string& program) { return program.substr(program.rfind('/') + 1); }

enum class file_system { tmpfs, ext2, btrfs };

const char* name_of(file_system fs)
{
    switch (fs) {
    case file_system::tmpfs:
        return "tmpfs";
    case file_system::ext2:
        return "ext2";
    case file_system::btrfs:
        return "btrfs";
    }
    return "";
}

// How a run that meets the full disk ends.
enum class outcome {
    put_back,    // the in-place write failed; the output holds its old content again
    refused,     // no room to keep the old content: the output is not touched
    not_written, // no room for the new content itself: the output is not touched
    written,     // the disk held the write after all
};

struct disk_case {
    const char* name;
    file_system fs;
    // The original staging: "old content\n", a new content of about 36 KB,
    // on a 64 KB memory file system and no filler. Else an old content of
    // 2 MB, a new one of about 3 MB, and a filler leaving free_space bytes.
    bool small;
    std::function<long long(long long old_size, long long new_size)> free_space;
    outcome expected;
    // Whether the disk surely leaves room to give the new content's file a
    // name once the write has failed; btrfs may have none left at all.
    bool temp_named;
};

void PrintTo(const disk_case& c, std::ostream* os) { *os << c.name; }

// The run, step by step: the new content's file (N bytes) is written first;
// at the end the old content (O bytes) is copied aside, then the output is
// written in place.
// clang-format off
const std::vector<disk_case> disk_cases = {
    // The whole new size can't be reserved: room for N and a page of old
    // content's copy, not for 2N.
    {"tmpfs_64k", file_system::tmpfs, true, nullptr, outcome::put_back, true},
    // N + O fit, the N - O more that the in-place write takes do not.
    {"tmpfs", file_system::tmpfs, false, [](long long o, long long n) { return n + o + (n - o) / 2; },
     outcome::put_back, true},
    // ext2 reserves nothing ahead: the write overwrites the old content,
    // then runs out partway.
    {"ext2", file_system::ext2, false, [](long long o, long long n) { return n + o + (n - o) / 2; },
     outcome::put_back, true},
    // Copy-on-write: overwriting the old O bytes byte by byte would take O
    // new ones, which are not there. But the copy of the old content and the
    // write of the new one are clones of blocks already on the disk, which
    // take no room for the data: a disk that held the new content's file
    // takes the write.
    {"btrfs", file_system::btrfs, false, [](long long o, long long n) { return 2 * n + o; },
     outcome::written, false},
    // Room for the new content's file, not for it and the old content's copy.
    {"tmpfs_no_room_for_the_copy", file_system::tmpfs, false, [](long long o, long long n) { return n + o / 2; },
     outcome::refused, true},
    {"ext2_no_room_for_the_copy", file_system::ext2, false, [](long long o, long long n) { return n + o / 2; },
     outcome::refused, true},
    // On btrfs the copy takes no room; with its metadata, the new content's
    // file does not fit in N + O / 2.
    {"btrfs_no_room_for_the_new_content", file_system::btrfs, false,
     [](long long o, long long n) { return n + o / 2; }, outcome::not_written, false},
};
// clang-format on

// Makes the disk in $2, mounts it, stages the output with two names and the
// filler in its folder "d", runs the program, and copies out to $3 what the
// test looks at: "before" and "links" (inode and links of each name),
// "status", "output", "errors", "names" (the folder's), "free" (bytes free
// before the run) and "copy" (the folder's files but the filler). Exits 0,
// or 90 and up when the disk can't be had.
const char* const stage_script = R"(
program=$0 input=$1 work=$2 after=$3 fs=$4 old=$5 free=$6
PATH=$PATH:/usr/sbin:/sbin
export LC_ALL=C
mnt=$work/mnt d=$work/mnt/d image=$work/image
mkdir "$mnt" || exit 90
case $fs in
tmpfs)
    size=16m
    [ -z "$free" ] && size=64k
    mount -t tmpfs -o size=$size none "$mnt" || exit 91 ;;
ext2)
    command -v mkfs.ext2 >/dev/null || exit 92
    truncate -s 16M "$image" && mkfs.ext2 -q -m 0 -F "$image" >/dev/null 2>&1 || exit 93
    mount -o loop "$image" "$mnt" || exit 91 ;;
btrfs)
    command -v mkfs.btrfs >/dev/null || exit 94
    truncate -s 32M "$image" && mkfs.btrfs -q -M "$image" >/dev/null 2>&1 || exit 93
    mount -o loop "$image" "$mnt" || exit 91 ;;
esac
# The disk goes with the namespace in any case; unmounted here, its loop
# device is let go at once.
trap 'umount "$mnt"' EXIT
mkdir "$d" && cp "$old" "$d/out" && ln "$d/out" "$d/other" || exit 1
if [ -n "$free" ]; then
    sync
    avail=$(( $(stat -f -c "%a * %S" "$mnt") ))
    [ "$avail" -gt "$free" ] || exit 95
    head -c $((avail - free)) /dev/zero > "$d/filler" && sync || exit 1
fi
echo $(( $(stat -f -c "%a * %S" "$mnt") )) > "$after/free"
stat -c "%i %h" "$d/out" > "$after/before"
"$program" -f "$input" "$d/out" > "$after/output" 2> "$after/errors"
echo $? > "$after/status"
stat -c "%i %h" "$d/out" "$d/other" > "$after/links"
ls -A "$d" > "$after/names"
mkdir "$after/copy" || exit 1
for f in "$d"/* "$d"/.[!.]*; do
    [ -e "$f" ] && [ "$f" != "$d/filler" ] && { cp -a "$f" "$after/copy/" || exit 1; }
done
exit 0
)";

// Why the disk could not be had, by the script's exit status.
const char* skip_reason(int status)
{
    switch (status) {
    case 90:
        return "the mount point could not be made";
    case 91:
        return "the mount was refused";
    case 92:
        return "mkfs.ext2 is missing (e2fsprogs)";
    case 93:
        return "the disk image could not be made";
    case 94:
        return "mkfs.btrfs is missing (btrfs-progs)";
    case 95:
        return "the disk is too small for the free space wanted";
    }
    return nullptr;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << actual.size() << " bytes are not the " << expected.size()
                                       << " expected: they part at byte " << (parted.first - actual.begin());
}

// The loop devices that hold the image, as losetup lists them.
std::string loop_devices_of(const std::string& image)
{
    run_options options;
    options.writes_errors = true;
    return run_shell(R"(PATH=$PATH:/usr/sbin:/sbin; losetup -j "$0")", {image}, "", options).output;
}

class FullDisk : public testing::TestWithParam<std::tuple<std::string, disk_case>> {};

// A disk that fills up while an output with two names is written in place:
// the run keeps a private copy of the old content beside the output, and
// when the write fails puts the old content back, so that both names hold
// it again, and names the file that keeps the new content where it could
// keep one. Where even the copy does not fit, the output is not touched; on
// btrfs, where the copy and the write clone blocks, the write goes through.
TEST_P(FullDisk, LeavesEveryNameWithTheOldContent)
{
    const auto& [program, c] = GetParam();
    bool loop = c.fs != file_system::tmpfs;
    if (loop && geteuid() != 0)
        GTEST_SKIP() << "only root can mount a disk image on a loop device";
    if (loop && access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "no loop devices here (/dev/loop-control is missing)";
    scratch_dir scratch;
    std::string words_path = scratch.path("words"), packed_path = scratch.path("packed");
    std::string old_path = scratch.path("old"), after = scratch.path("after");
    // Either way the new content is about 36 KB, or about 3 MB.
    write_file(words_path, c.small ? random_words(2026, 4000, 8) : random_words(5, 340000, 8));
    run_result packing = run_program(wlpack, {words_path, packed_path});
    ASSERT_EQ(packing.exit_status, 0);
    std::string old_content = "old content\n";
    if (!c.small) {
        old_content.clear();
        for (int line = 0; old_content.size() < 2000000; ++line) {
            char text[32];
            std::snprintf(text, sizeof text, "old content %07d\n", line);
            old_content += text;
        }
    }
    write_file(old_path, old_content);
    std::string input = program == wlpack ? words_path : packed_path;
    std::string expected = read_file(program == wlpack ? packed_path : words_path);
    ASSERT_EQ(mkdir(after.c_str(), 0755), 0);
    std::string free_space = c.small ? ""
                                     : std::to_string(c.free_space(static_cast<long long>(old_content.size()),
                                                                   static_cast<long long>(expected.size())));

    run_options options;
    options.writes_errors = true;
    std::string unshare = loop ? "unshare -m" : "unshare -rm";
    run_result result = run_shell(
        unshare + R"( sh -c "$0" "$@")",
        {stage_script, program, input, scratch.dir(), after, name_of(c.fs), old_path, free_space}, "", options);
    if (loop) {
        // The loop device goes with the unmount, though the kernel may take a moment.
        EXPECT_TRUE(
            wait_until([&] { return loop_devices_of(scratch.path("image")).empty(); }, std::chrono::seconds(10)))
            << "a loop device was left attached: " << loop_devices_of(scratch.path("image"));
    }
    if (const char* reason = skip_reason(result.exit_status))
        GTEST_SKIP() << reason << ": " << result.errors;
    if (result.exit_status == 1 && !exists(after + "/status"))
        GTEST_SKIP() << "no mount namespace to be had here: " << result.errors;
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    SCOPED_TRACE("bytes free before the run: " + read_file(after + "/free"));

    std::string folder = scratch.path("mnt/d"), out = folder + "/out";
    bool written = c.expected == outcome::written;
    EXPECT_EQ(read_file(after + "/status"), written ? "0\n" : "1\n");
    EXPECT_EQ(read_file(after + "/errors"), "");
    EXPECT_TRUE(same_bytes(read_file(after + "/copy/out"), written ? expected : old_content));
    EXPECT_TRUE(same_bytes(read_file(after + "/copy/other"), written ? expected : old_content));
    std::string before = read_file(after + "/before");
    EXPECT_EQ(read_file(after + "/links"), before + before) << "the output is not the same file with two names";

    std::vector<std::string> names = lines_of(read_file(after + "/names"));
    std::vector<std::string> kept;
    std::copy_if(names.begin(), names.end(), std::back_inserter(kept),
                 [](const std::string& name) { return name.rfind(".wltmp-", 0) == 0; });
    std::vector<std::string> expected_names = kept;
    if (!c.small)
        expected_names.emplace_back("filler");
    expected_names.insert(expected_names.end(), {"other", "out"});
    std::sort(names.begin(), names.end());
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);

    std::string message = "I can not write the file " + out;
    if (written) {
        EXPECT_EQ(kept, std::vector<std::string>{});
        message.clear();
    } else if (c.expected == outcome::not_written) {
        EXPECT_EQ(kept, std::vector<std::string>{});
        message += " (No space left on device)\n";
    } else if (c.expected == outcome::refused) {
        EXPECT_EQ(kept, std::vector<std::string>{});
        message += " (can not keep its old content in the folder " + folder + ": No space left on device)\n";
    } else {
        ASSERT_LE(kept.size(), 1u);
        if (c.temp_named) {
            EXPECT_EQ(kept.size(), 1u) << "no file holds the new content";
        }
        message += " (No space left on device); it holds its old content again";
        if (!kept.empty()) {
            message += ", and its new content is in " + folder + "/" + kept[0];
            EXPECT_TRUE(same_bytes(read_file(after + "/copy/" + kept[0]), expected));
        }
        message += "\n";
    }
    EXPECT_EQ(read_file(after + "/output"), message);
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk,
                         testing::Combine(testing::Values(wlpack, wlunpack), testing::ValuesIn(disk_cases)),
                         [](const testing::TestParamInfo<std::tuple<std::string, disk_case>>& info) {
                             return program_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
