// SPDX-License-Identifier: MIT
#include "block_writer.h"

#include "descriptors.h"
#include "signals.h"

#include <cerrno>
#include <new>
#include <system_error>

block_writer::block_writer(int fd, std::uint8_t* fallback_block) : fd_(fd)
{
    ring_.reset(new (std::nothrow) std::uint8_t[slots * block_size]);
    if (ring_) {
        try {
            // The signals that end a run are taken on the caller's thread,
            // which knows what to clean up.
            ending_signals_blocked left_to_the_caller;
            thread_ = std::thread(&block_writer::write_behind, this);
        } catch (const std::system_error&) {
            // Without the thread the ring goes too, so every slot points at the fallback block and
            // write() writes each block itself.
            ring_.reset();
        }
    }
    for (std::size_t i = 0; i < slots; ++i)
        blocks_[i] = ring_ ? ring_.get() + i * block_size : fallback_block;
}

block_writer::~block_writer() { finish(); }

std::span<std::uint8_t> block_writer::free_block()
{
    std::unique_lock<std::mutex> held(lock_);
    // A slot is free once the block filled slots before it is written.
    changed_.wait(held, [this] { return filled_ - written_blocks_ < slots || !thread_.joinable(); });
    return {blocks_[filled_ % slots], block_size};
}

bool block_writer::write(std::size_t size)
{
    if (!thread_.joinable()) {
        if (error_ == 0 && !write_block(fd_, blocks_[0], size))
            error_ = errno;
        written_ += error_ == 0 ? size : 0;
        errno = error_;
        return error_ == 0;
    }
    std::lock_guard<std::mutex> held(lock_);
    // The size is stored before filled_ grows, under the lock, so write_behind never reads a
    // slot's size before it is set.
    sizes_[filled_ % slots] = size;
    ++filled_;
    changed_.notify_all();
    // This reports only an earlier failure on the thread; this block has not been written yet.
    errno = error_;
    return error_ == 0;
}

bool block_writer::finish()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> held(lock_);
            done_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    errno = error_;
    return error_ == 0;
}

void block_writer::write_behind()
{
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        changed_.wait(held, [this] { return written_blocks_ < filled_ || done_; });
        if (written_blocks_ == filled_)
            return;
        std::size_t slot = written_blocks_ % slots;
        // The lock is let go for the write so the caller can fill other slots; this slot stays
        // busy because written_blocks_ has not moved.
        held.unlock();
        // After a failed write nothing more is written.
        bool ok = error_ == 0 && write_block(fd_, blocks_[slot], sizes_[slot]);
        int why = errno;
        held.lock();
        if (error_ == 0 && !ok)
            error_ = why;
        written_ += ok ? sizes_[slot] : 0;
        // Counted even when the write failed, so that free_block and finish never wait on it.
        ++written_blocks_;
        changed_.notify_all();
    }
}
