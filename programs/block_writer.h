// SPDX-License-Identifier: MIT
// Writes a run's output on a thread of its own while the caller makes the
// next block: a ring of blocks, written in the order they were filled.
//
//   block_writer out(fd);
//   for (...) { std::span<std::uint8_t> b = out.free_block(); ...; if (!out.write(size)) break; }
//   if (!out.finish()) { ... errno ... }
//
// Without a thread to be had, each block is written as it is handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

class block_writer {
public:
    static constexpr std::size_t slots = 4;
    static constexpr std::size_t block_size = std::size_t{1} << 18;

    // Writes to fd; the blocks come from the heap, and where it refuses
    // them, one block of the caller's (of block_size bytes) serves alone.
    block_writer(int fd, std::uint8_t* fallback_block);
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;
    ~block_writer();

    // The block to fill next, of block_size bytes, once it is free.
    std::span<std::uint8_t> free_block();
    // Hands the first size bytes of that block over to be written; false
    // once a write has failed, errno set.
    bool write(std::size_t size);
    // Writes what is left and stops the thread; false if a write failed,
    // errno set.
    bool finish();
    // The bytes written so far; all of them once finished.
    std::uint64_t bytes_written() const { return written_; }

private:
    void write_behind();

    int fd_;
    std::unique_ptr<std::uint8_t[]> ring_;
    std::uint8_t* blocks_[slots] = {};
    std::size_t sizes_[slots] = {};
    std::size_t filled_ = 0; // blocks handed over, counted from the start
    std::size_t written_blocks_ = 0;
    std::uint64_t written_ = 0;
    int error_ = 0;
    bool done_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
};
