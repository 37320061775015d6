// SPDX-License-Identifier: MIT
#include "mapped_input.h"

#include "signals.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pages are asked in and given back this many bytes at a time: a call per
// block of a few hundred KiB would cost more than the copy it saves.
constexpr std::size_t map_step = std::size_t{1} << 20;
constexpr std::size_t read_ahead = 8 * map_step;

} // namespace

mapped_input::~mapped_input()
{
    if (!base_)
        return;
    unguard_mapped_file(base_);
    munmap(base_, length_);
}

bool mapped_input::map(int fd, std::size_t least)
{
    struct stat st {};
    if (base_ || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    off_t start = lseek(fd, 0, SEEK_CUR);
    if (start < 0 || st.st_size - start < static_cast<off_t>(least))
        return false;
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t from = static_cast<std::uint64_t>(start) & ~std::uint64_t{page_ - 1};
    std::uint64_t length = static_cast<std::uint64_t>(st.st_size) - from;
    if (length > SIZE_MAX)
        return false;
    void* at = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(from));
    if (at == MAP_FAILED)
        return false;
    if (!guard_mapped_file(at, static_cast<std::size_t>(length))) {
        munmap(at, static_cast<std::size_t>(length));
        return false;
    }
    fd_ = fd;
    base_ = static_cast<std::uint8_t*>(at);
    length_ = static_cast<std::size_t>(length);
    file_offset_ = from;
    taken_ = static_cast<std::size_t>(static_cast<std::uint64_t>(start) - from);
    read_in_ = dropped_ = 0;
    return true;
}

std::span<const std::uint8_t> mapped_input::take(std::size_t most)
{
    std::size_t n = std::min(most, length_ - taken_);
    if (n == 0)
        return {};
    std::span<const std::uint8_t> stretch(base_ + taken_, n);
    taken_ += n;
    if (taken_ > read_in_) {
        // Asked in ahead of the reading; a call that fails (a file cut
        // short, a system without the call) leaves the pages to be read in
        // as they are touched.
        std::size_t from = read_in_ & ~(page_ - 1);
        read_in_ = std::min(length_, std::max(taken_, read_in_ + map_step));
        // A file not in the page cache yet is read from the disk a few steps
        // ahead, while the steps before are worked.
        std::size_t ahead = std::min(length_ - read_in_, read_ahead);
        if (ahead > 0)
            madvise(base_ + (read_in_ & ~(page_ - 1)), ahead, MADV_WILLNEED);
        madvise(base_ + from, read_in_ - from, MADV_POPULATE_READ);
    }
    if (taken_ == length_)
        lseek(fd_, static_cast<off_t>(file_offset_ + length_), SEEK_SET);
    return stretch;
}

void mapped_input::drop_to(const std::uint8_t* end)
{
    std::size_t to = static_cast<std::size_t>(end - base_);
    if (to < length_)
        to &= ~(page_ - 1);
    // Given back a step at a time, and at the end.
    if (to <= dropped_ || (to - dropped_ < map_step && to < length_))
        return;
    madvise(base_ + dropped_, to - dropped_, MADV_DONTNEED);
    dropped_ = to;
}

bool mapped_input::shrank() const
{
    struct stat st {};
    return base_ && fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < file_offset_ + length_;
}
