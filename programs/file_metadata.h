// SPDX-License-Identifier: MIT
// What a file keeps when its content is replaced by a new file: owner,
// group, extended attributes with the ACL among them, and permission bits,
// less the set-ID bits, which belonged to the old content.
#pragma once

#include <cstddef>
#include <sys/stat.h>

// Gives new_fd the metadata of old, the file name within folder_fd as it
// was examined. Where the file there is no longer old, new_fd gets old's
// permission bits without the group's, and nothing else.
void carry_metadata(int folder_fd, const char* name, const struct stat& old, int new_fd);

// The permission bits that new content keeps of mode: set-user-ID and
// set-group-ID (where it means running as the group) are dropped, as the
// kernel drops them when another user writes the file.
mode_t mode_for_new_content(mode_t mode);

// What the owning group may do by a file's ACL (the bytes of its
// system.posix_acl_access attribute): its own entry, as the ACL's mask
// allows, as permission bits of the group. 0 when there is no ACL to read
// this from.
mode_t acl_group_bits(const unsigned char* acl, std::size_t size);
