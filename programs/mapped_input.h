// SPDX-License-Identifier: MIT
// A stored input read through a map of it instead of copied by read: the
// bytes from the descriptor's offset to the file's size when mapped, handed
// out a stretch at a time, their pages read in a step ahead and dropped
// once done, so that the memory held stays a few steps whatever the file's
// size. A file cut short meanwhile reads as zeros past its new end
// (mapped_file_cut_short says so); the bytes it gained meanwhile are left
// to read, the descriptor's offset being set to the map's end once every
// byte of the map is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bytes of a map read in order, a stretch at a time.
struct map_reader {
    std::span<const std::uint8_t> bytes;
    std::size_t taken = 0;   // handed out: [0, taken)
    std::size_t read_in = 0; // pages asked in up to here
    std::size_t dropped = 0; // pages given back up to here
};

// The next up to most bytes of reader, their pages read in; empty at the end.
std::span<const std::uint8_t> take(map_reader& reader, std::size_t most);
// Gives back the pages of the bytes handed out before end, in the order
// they were handed out. A page that the bytes share with others may go too:
// read again, it is read in again.
void drop_to(map_reader& reader, const std::uint8_t* end);
// The next stretch, as take, where the stretches before it are done with:
// their pages given back first.
std::span<const std::uint8_t> take_next(map_reader& reader, std::size_t most);

class mapped_input {
public:
    mapped_input() = default;
    mapped_input(const mapped_input&) = delete;
    mapped_input& operator=(const mapped_input&) = delete;
    ~mapped_input();

    // Maps fd's bytes from its offset on, where it is a stored file with at
    // least least bytes left and the system grants the map and its guard;
    // false, nothing mapped, otherwise.
    bool map(int fd, std::size_t least);
    bool mapped() const { return base_ != nullptr; }
    // The bytes mapped, from the descriptor's offset on.
    std::span<const std::uint8_t> bytes() const { return reader_.bytes; }

    // The next up to most bytes, read in order, their pages read in; empty
    // at the end.
    std::span<const std::uint8_t> take(std::size_t most);
    void drop_to(const std::uint8_t* end) { ::drop_to(reader_, end); }
    // take, where the stretches before are done with.
    std::span<const std::uint8_t> take_next(std::size_t most)
    {
        drop_to(reader_.bytes.data() + reader_.taken);
        return take(most);
    }
    // Whether the file holds fewer bytes now than the map does.
    bool shrank() const;

private:
    int fd_ = -1;
    std::uint8_t* base_ = nullptr; // the map: from a page's start
    std::size_t length_ = 0;
    std::uint64_t file_offset_ = 0; // of base_
    map_reader reader_;
};
