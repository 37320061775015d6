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
constexpr std::size_t map_step = std::size_t{1} << 19;
constexpr std::size_t read_ahead = 8 * map_step;

// The start of the page that holds at.
const std::uint8_t* page_of(const std::uint8_t* at)
{
    static const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return at - (reinterpret_cast<std::uintptr_t>(at) & (page_size - 1));
}

// Asks the kernel to do advice on the pages of [from, to).
void advise(const std::uint8_t* from, const std::uint8_t* to, int advice)
{
    const std::uint8_t* start = page_of(from);
    if (to > start)
        madvise(const_cast<std::uint8_t*>(start), static_cast<std::size_t>(to - start), advice);
}

} // namespace

std::span<const std::uint8_t> take(map_reader& reader, std::size_t most)
{
    std::size_t n = std::min(most, reader.bytes.size() - reader.taken);
    if (n == 0)
        return {};
    std::span<const std::uint8_t> stretch = reader.bytes.subspan(reader.taken, n);
    reader.taken += n;
    if (reader.taken > reader.read_in) {
        // Asked in ahead of the reading; a call that fails (a file cut
        // short, a system without the call) leaves the pages to be read in
        // as they are touched.
        const std::uint8_t* from = reader.bytes.data() + reader.read_in;
        reader.read_in = std::min(reader.bytes.size(), std::max(reader.taken, reader.read_in + map_step));
        const std::uint8_t* to = reader.bytes.data() + reader.read_in;
        // A file not in the page cache yet is read from the disk a few steps
        // ahead, while the steps before are worked.
        advise(to, to + std::min(reader.bytes.size() - reader.read_in, read_ahead), MADV_WILLNEED);
        advise(from, to, MADV_POPULATE_READ);
    }
    return stretch;
}

void drop_to(map_reader& reader, const std::uint8_t* end)
{
    std::size_t to = static_cast<std::size_t>(end - reader.bytes.data());
    // Whole pages only, short of the end; none before the bytes' own.
    if (to < reader.bytes.size())
        to = static_cast<std::size_t>(std::max(page_of(end), reader.bytes.data()) - reader.bytes.data());
    // Given back a step at a time, and at the end.
    if (to <= reader.dropped || (to - reader.dropped < map_step && to < reader.bytes.size()))
        return;
    advise(reader.bytes.data() + reader.dropped, reader.bytes.data() + to, MADV_DONTNEED);
    reader.dropped = to;
}

std::span<const std::uint8_t> take_next(map_reader& reader, std::size_t most)
{
    drop_to(reader, reader.bytes.data() + reader.taken);
    return take(reader, most);
}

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
    auto page_size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t from = static_cast<std::uint64_t>(start) & ~(page_size - 1);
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
    std::size_t skipped = static_cast<std::size_t>(static_cast<std::uint64_t>(start) - from);
    reader_ = {{base_ + skipped, length_ - skipped}};
    return true;
}

std::span<const std::uint8_t> mapped_input::take(std::size_t most)
{
    std::span<const std::uint8_t> stretch = ::take(reader_, most);
    if (!stretch.empty() && reader_.taken == reader_.bytes.size())
        lseek(fd_, static_cast<off_t>(file_offset_ + length_), SEEK_SET);
    return stretch;
}

bool mapped_input::shrank() const
{
    struct stat st {};
    return base_ && fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < file_offset_ + length_;
}
