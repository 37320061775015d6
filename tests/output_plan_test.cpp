// SPDX-License-Identifier: MIT
// What the programs decide to do with an output name, from what they found
// there: every owner, mode and link count, whoever runs the test.
#include "file_metadata.h"
#include "output_plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fixed user ids, so each case gives the same plan whoever runs the test: root is uid 0, me is the
// euid that usual() gives by default, and other owns the files and folders that are someone
// else's.
constexpr uid_t root = 0, me = 1000, other = 2000;

// Only the type and mode, owner, link count, device 1 and inode are set, and every other field is
// zero; the default inode 10 differs from the 99 that usual() gives its input, so target and input
// are different files unless a case copies one over the other.
struct stat file(mode_t mode, uid_t owner, nlink_t links = 1, ino_t inode = 10)
{
    struct stat st {};
    st.st_mode = mode;
    st.st_uid = owner;
    st.st_nlink = links;
    st.st_dev = 1;
    st.st_ino = inode;
    return st;
}

// Type bits are added to the given mode, and a folder always has 2 links and inode 2; for example,
// folder(01777, root) is a sticky, world-writable folder that root owns.
struct stat folder(mode_t mode, uid_t owner) { return file(S_IFDIR | mode, owner, 2, 2); }

// A regular file of the caller's with one name, in a folder of the
// caller's, writable and readable: replaced by a rename.
output_facts usual(uid_t euid = me)
{
    // Fields not set here, such as write_error and kernel_follows, keep their defaults from
    // output_facts, and each case below changes one or two fields of this base.
    output_facts f;
    f.exists = true;
    f.target = file(S_IFREG | 0644, euid);
    f.folder = folder(0755, euid);
    f.input_is_file = true;
    f.input = file(S_IFREG | 0644, euid, 1, 99);
    f.euid = euid;
    f.readable = true;
    f.folder_writable = true;
    return f;
}

// The error field is compared only when the expected action is refuse, and temp_elsewhere says
// whether temporary files go outside the output's folder.
struct plan_case {
    const char* name;
    output_facts facts;
    output_action action;
    output_fault fault;
    int error;
    bool temp_elsewhere;
};

// gtest prints a failing parameter with this, so a report shows the case's name rather than the
// raw bytes of its facts.
void PrintTo(const plan_case& c, std::ostream* os) { *os << c.name; }

// The facts are taken by value and the change is applied to that copy, so each case starts from a
// fresh usual() and no case alters another.
template <typename Change>
output_facts with(output_facts f, Change change)
{
    change(f);
    return f;
}

const std::vector<plan_case> plan_cases = {
    {"missing_file", with(usual(), [](output_facts& f) { f.exists = false; }), output_action::new_file,
     output_fault::none, 0, false},
    {"proc_link_to_nothing",
     with(usual(),
          [](output_facts& f) {
              // Nothing is found at the name, yet the kernel follows it as a /proc link, so there
              // is no file to open and the plan refuses with ENOENT rather than creating a new
              // file.
              f.exists = false;
              f.kernel_follows = true;
          }),
     output_action::refuse, output_fault::file, ENOENT, false},
    {"file_with_one_name", usual(), output_action::replace, output_fault::none, 0, false},
    {"folder", with(usual(), [](output_facts& f) { f.target = folder(0755, me); }), output_action::refuse,
     output_fault::file, EISDIR, false},
    {"pipe", with(usual(), [](output_facts& f) { f.target = file(S_IFIFO | 0600, me); }), output_action::device,
     output_fault::none, 0, false},
    {"pipe_of_another_user_in_a_shared_folder",
     with(usual(),
          [](output_facts& f) {
              // The folder is sticky and world-writable and belongs to root, while the pipe
              // belongs to a third user, so even a device target is refused here.
              f.folder = folder(01777, root);
              f.target = file(S_IFIFO | 0622, other);
          }),
     output_action::refuse, output_fault::file_of_other_user, 0, false},
    {"file_of_another_user_in_a_shared_folder_as_root",
     with(usual(root),
          [](output_facts& f) {
              // Being root does not change the outcome: another user's file in a shared sticky
              // folder is still refused.
              f.folder = folder(01777, root);
              f.target = file(S_IFREG | 0666, other);
          }),
     output_action::refuse, output_fault::file_of_other_user, 0, false},
    {"file_of_the_shared_folders_owner",
     with(usual(),
          [](output_facts& f) {
              // When the file and the shared folder have the same owner, nobody else can swap the
              // name, so the file is written in place rather than refused.
              f.folder = folder(01777, other);
              f.target = file(S_IFREG | 0666, other);
          }),
     output_action::in_place, output_fault::none, 0, false},
    {"the_input", with(usual(), [](output_facts& f) { f.input = f.target; }), output_action::refuse,
     output_fault::is_input, 0, false},
    {"the_input_when_the_input_is_a_pipe",
     with(usual(),
          [](output_facts& f) {
              // The target and input are the same file, but the input is not a regular file, so
              // there is no input file to clobber and the usual replace applies.
              f.input = f.target;
              f.input_is_file = false;
          }),
     output_action::replace, output_fault::none, 0, false},
    {"other_names_in_a_shared_folder",
     with(usual(),
          [](output_facts& f) {
              // In a shared sticky folder of the caller's, a second link (st_nlink 2) means
              // another name for this file may exist where others can reach it, which is refused.
              f.folder = folder(01777, me);
              f.target.st_nlink = 2;
          }),
     output_action::refuse, output_fault::other_names_in_shared_folder, 0, false},
    {"not_writable", with(usual(), [](output_facts& f) { f.write_error = EACCES; }), output_action::refuse,
     output_fault::file, EACCES, false},
    {"other_names", with(usual(), [](output_facts& f) { f.target.st_nlink = 3; }), output_action::in_place,
     output_fault::none, 0, false},
    {"other_names_and_not_readable",
     with(usual(),
          [](output_facts& f) {
              // Keeping other names means copying the file before writing in place, and that copy
              // needs to read it; with a single name, an unreadable file is simply replaced (see
              // the next case).
              f.target.st_nlink = 2;
              f.readable = false;
          }),
     output_action::refuse, output_fault::unreadable_for_copy, EACCES, false},
    {"one_name_and_not_readable", with(usual(), [](output_facts& f) { f.readable = false; }), output_action::replace,
     output_fault::none, 0, false},
    {"folder_not_writable", with(usual(), [](output_facts& f) { f.folder_writable = false; }), output_action::in_place,
     output_fault::none, 0, true},
    // In a sticky folder only the file's owner, the folder's owner and root
    // may rename over a name.
    {"another_users_file_in_a_sticky_folder",
     with(usual(),
          [](output_facts& f) {
              // In a 01775 folder owned by root, the caller owns neither the folder nor the file,
              // so it may not rename over the name and writes in place instead.
              f.folder = folder(01775, root);
              f.target = file(S_IFREG | 0666, other);
          }),
     output_action::in_place, output_fault::none, 0, false},
    {"another_users_file_in_a_sticky_folder_as_root",
     with(usual(root),
          [](output_facts& f) {
              // Root may rename over any name in a sticky folder, so the file is replaced.
              f.folder = folder(01775, me);
              f.target = file(S_IFREG | 0666, other);
          }),
     output_action::replace, output_fault::none, 0, false},
    {"another_users_file_in_a_sticky_folder_of_the_callers",
     with(usual(),
          [](output_facts& f) {
              // The folder's owner may rename over any name in it, even another user's file.
              f.folder = folder(01775, me);
              f.target = file(S_IFREG | 0666, other);
          }),
     output_action::replace, output_fault::none, 0, false},
    // A /proc link stands for an open file: no name to rename over, so
    // written in place, with the temporary files elsewhere.
    {"proc_link_to_a_file", with(usual(), [](output_facts& f) { f.kernel_follows = true; }), output_action::in_place,
     output_fault::none, 0, true},
    {"proc_link_to_a_pipe",
     with(usual(),
          [](output_facts& f) {
              // A pipe behind a /proc link is treated as a device, and unlike a /proc link to a
              // file it puts no temporary files elsewhere.
              f.kernel_follows = true;
              f.target = file(S_IFIFO | 0600, me);
          }),
     output_action::device, output_fault::none, 0, false},
};

class OutputPlan : public testing::TestWithParam<plan_case> {};

TEST_P(OutputPlan, FollowsFromWhatWasFound)
{
    const plan_case& c = GetParam();
    output_plan plan = plan_output(c.facts);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.fault, c.fault);
    // Actions other than refuse may leave any value in error, so it is compared only on refusal.
    if (c.action == output_action::refuse) {
        EXPECT_EQ(plan.error, c.error);
    }
    EXPECT_EQ(plan.temp_elsewhere, c.temp_elsewhere);
}

// The name generator gives each instance its case's name, so the names must stay unique and be
// valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, OutputPlan, testing::ValuesIn(plan_cases),
                         [](const testing::TestParamInfo<plan_case>& info) { return info.param.name; });

// A temporary folder is safe from others only where no one else owns it and
// no one else may remove or rename what it holds.
TEST(OutputPlan, TemporaryFolderIsAnotherUsersWhereTheyCanChangeIt)
{
    // Expected results: without the sticky bit, a folder that group or others may write counts as
    // controlled by others (for example 0775 or 0770), the sticky bit protects it (01775, 01770),
    // a folder that another user owns always counts (0700 or 01777 owned by other), and root's
    // 0755 or 01777 does not.
    struct {
        mode_t mode;
        uid_t owner;
        bool controlled;
    } const cases[] = {
        {0700, me, false},    {0755, root, false}, {01777, root, false}, {0777, root, true}, {0770, root, true},
        {01770, root, false}, {0700, other, true}, {01777, other, true}, {0775, me, true},   {01775, me, false},
    };
    for (const auto& c : cases) {
        // to_string prints the mode in decimal, so 01777 shows as 1023 and 0755 as 493 in the
        // trace.
        SCOPED_TRACE(std::to_string(c.mode) + " owned by " + std::to_string(c.owner));
        EXPECT_EQ(controlled_by_another_user(folder(c.mode, c.owner), me), c.controlled);
    }
}

// Where a file's ACL can't be carried over, its group gets what the ACL gave
// the owning group, within the ACL's mask.
TEST(OutputPlan, AclGroupBitsAreTheOwningGroupsWithinTheMask)
{
    // The bytes are a 32-bit little-endian version 2, followed by 8 bytes per entry: a 16-bit
    // little-endian tag, a permission whose high byte is 0, and a 32-bit id of all ones.
    auto acl = [](const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries) {
        std::vector<unsigned char> bytes = {2, 0, 0, 0};
        for (auto [tag_value, perm_value] : entries) {
            unsigned tag = tag_value, perm = perm_value;
            for (unsigned value : {tag & 0xffu, tag >> 8u, perm & 0xffu, 0u, 0xffu, 0xffu, 0xffu, 0xffu})
                bytes.push_back(static_cast<unsigned char>(value));
        }
        return bytes;
    };
    // The cases: an ACL with no mask gives the owning group's 7 as 070; a mask of 4 cuts 7 down to
    // 040; 5 within a mask of 6 is 5 & 6 = 4, giving 040; and an empty buffer gives 0.
    constexpr std::uint16_t user_obj = 0x01, user = 0x02, group_obj = 0x04, mask = 0x10, other_entry = 0x20;
    struct {
        std::vector<unsigned char> acl;
        mode_t group_bits;
    } const cases[] = {
        {acl({{user_obj, 6}, {group_obj, 7}, {other_entry, 4}}), 070},
        {acl({{user_obj, 6}, {user, 7}, {group_obj, 7}, {mask, 4}, {other_entry, 0}}), 040},
        {acl({{user_obj, 6}, {user, 7}, {group_obj, 5}, {mask, 6}, {other_entry, 0}}), 040},
        {{}, 0},
    };
    for (const auto& c : cases) {
        // With the empty case, data() may be null and size 0, and acl_group_bits must then return
        // 0.
        EXPECT_EQ(acl_group_bits(c.acl.data(), c.acl.size()), c.group_bits);
    }
}

} // namespace
