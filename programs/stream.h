// SPDX-License-Identifier: MIT
// Moves a run's bytes between its files and the library's loop, overlapped:
// one thread of its own writes the output behind and, when it has nothing
// to write, reads the input ahead, through a ring of blocks, while the
// caller's thread turns each block of input into a block of output. A
// caller that finds its next block not yet read reads it itself: copying
// bytes in and out of the kernel costs about as much as the library's
// loop, so whichever thread is free takes the reading. The caller's loop
// stays plain:
//
//   stream s(input_fd, output_fd, buffers_of(inputs), buffers_of(outputs), write_back);
//   while (next_block(s, block)) { ...; finish_block(s, output_size); }
//   end_stream(s);   // or end_stream_saying_why
//
// Blocks come in input order and their outputs are written in that order.
// A stored input larger than the ring is mapped rather than read, its
// blocks handed out from the map (mapped_input.h).
#pragma once

#include "mapped_input.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>

inline constexpr std::size_t stream_slots = 4;

// Each slot's buffer, of the input or of the output.
using stream_buffers = std::array<std::span<std::uint8_t>, stream_slots>;

// Fixed-size buffers, one a slot.
template <std::size_t Size>
stream_buffers buffers_of(std::uint8_t (&buffers)[stream_slots][Size])
{
    stream_buffers spans;
    for (std::size_t i = 0; i < stream_slots; ++i)
        spans[i] = buffers[i];
    return spans;
}

// Buffers that own size bytes each (such as heap buffers), one a slot.
template <typename Owner>
stream_buffers buffers_of(const Owner (&buffers)[stream_slots], std::size_t size)
{
    stream_buffers spans;
    for (std::size_t i = 0; i < stream_slots; ++i)
        spans[i] = {buffers[i].get(), size};
    return spans;
}

// The first size bytes of each buffer.
inline stream_buffers first_bytes(stream_buffers buffers, std::size_t size)
{
    for (std::span<std::uint8_t>& buffer : buffers)
        buffer = buffer.first(size);
    return buffers;
}

// One block of the ring: the input as read, and the room for its output.
struct stream_slot {
    std::span<std::uint8_t> input;
    std::span<std::uint8_t> output;
    const std::uint8_t* input_bytes = nullptr; // input's, or the map's
    std::size_t input_size = 0;                // 0: the end of the input
    int read_errno = 0;                        // why the input ended, when a read failed
    std::size_t output_size = 0;
    // free -> read (by the reading thread) -> worked (by the caller) ->
    // free (once written).
    std::atomic<std::uint32_t> state{0};
};

// A block to work on: the input read, and where its output goes.
struct stream_block {
    std::span<const std::uint8_t> input;
    std::span<std::uint8_t> output;
};

struct output_file;
struct stream_io;

class stream {
public:
    // inputs[i] and outputs[i] are slot i's buffers; each output must hold
    // what its input's largest block turns into.
    stream(int input, int output, const stream_buffers& inputs, const stream_buffers& outputs, bool start_write_back);
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    ~stream();

    // The output bytes written so far; all of them once the stream is ended.
    std::uint64_t bytes_written() const { return bytes_written_; }

private:
    friend struct stream_io;
    friend bool next_block(stream& s, stream_block& block);
    friend void finish_block(stream& s, std::size_t output_size);
    friend bool end_stream(stream& s);
    friend bool end_stream_saying_why(stream& s, const char* input_name, const output_file* out,
                                      const char* output_name);

    stream_slot slots_[stream_slots];
    std::size_t next_to_work_ = 0;
    // Only the thread that holds the reading changes the next slot to read
    // into and whether the input has ended; the other may look at them to
    // see whether reading is worth asking for.
    std::atomic<std::size_t> next_to_read_{0};
    std::uint64_t bytes_written_ = 0; // by the thread that writes; read once it is joined
    std::uint64_t written_back_ = 0;  // the output that write-back was started for
    mapped_input map_;
    std::thread io_;
    int input_fd_ = -1;
    int output_fd_ = -1;
    // Raised, with a notify, each time the caller's side changes: a block
    // worked, or the caller done.
    std::atomic<std::uint32_t> progress_{0};
    // Wakes the I/O thread from polling an input that may never end (a
    // pipe, a terminal): each block worked, so that it is written at once,
    // and the caller done, who needs no more of the input.
    int wake_fd_ = -1;
    int read_error_ = 0; // errno of a failed read, once the caller has met it
    // errno of a failed write, set by the thread that writes, so that
    // reading stops; end_stream returns it.
    std::atomic<int> write_error_{0};
    // Ask the kernel to start writing the output to the disk as it goes, so
    // that a flush before the output is named finds little left to do.
    bool write_back_ = false;
    std::atomic<bool> reading_{false}; // held by the thread that reads
    std::atomic<bool> input_ended_{false};
    std::atomic<bool> caller_done_{false};
};

// Waits for the next block of input; false at the end of the input, or when
// reading failed (read_error set).
bool next_block(stream& s, stream_block& block);

// Hands the output of the block last given back to be written.
void finish_block(stream& s, std::size_t output_size);

// Writes what is left of the outputs handed back, and stops the thread; no
// further block is read. False if a write failed (write_error set).
bool end_stream(stream& s);

// Ends the stream and says what failed, a read first: false then, and the
// run fails. An out of nullptr is standard output, which the user did not
// name; else output_name is its name.
bool end_stream_saying_why(stream& s, const char* input_name, const output_file* out, const char* output_name);
