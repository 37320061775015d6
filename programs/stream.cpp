// SPDX-License-Identifier: MIT
#include "stream.h"

#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

enum : std::uint32_t { slot_free, slot_read, slot_worked };

// How long a thread looks at a value before it sleeps: about as long as
// the other thread takes with a block, since waking a sleeping thread costs
// more than that.
constexpr int spins_before_sleep = 512;

// Waits until value is no longer old: looks first, then sleeps in
// std::atomic::wait, which compares the value as it puts the thread to
// sleep, so that a change made just before is never missed.
void wait_while(const std::atomic<std::uint32_t>& value, std::uint32_t old)
{
    for (int spin = 0; spin < spins_before_sleep; ++spin) {
        if (value.load(std::memory_order_acquire) != old)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    value.wait(old, std::memory_order_acquire);
}

// Sets value and wakes the thread that may sleep on it: one thread waits on
// each value.
void set_and_wake(std::atomic<std::uint32_t>& value, std::uint32_t to)
{
    value.store(to, std::memory_order_release);
    value.notify_one();
}

// How much output is left to the kernel between two starts of write-back:
// small steps keep the disk busy from the start (on a 100 MB list, 1 MiB
// took about 0.8 of the time that 8 MiB did, flush included).
constexpr std::uint64_t write_back_step = std::uint64_t{1} << 20;

} // namespace

// The stream's two sides, which reach its state.
struct stream_io {
    // Waits, on the I/O thread, until the input can be read without
    // blocking: true. False when the caller woke it meanwhile (a block
    // worked, which is to be written at once whatever the input does, or the
    // caller done); the wake is taken, so that the next wait sleeps again.
    static bool input_readable(const stream& s)
    {
        if (s.wake_fd_ < 0)
            return true;
        pollfd fds[2] = {{s.input_fd_, POLLIN, 0}, {s.wake_fd_, POLLIN, 0}};
        for (;;) {
            int ready = poll(fds, 2, -1);
            if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
                eventfd_t wakes = 0;
                eventfd_read(s.wake_fd_, &wakes);
                return false;
            }
            if (ready > 0 || errno != EINTR)
                return true;
        }
    }

    // Wakes the I/O thread where it may poll the input, which a notify of
    // progress does not reach.
    static void wake_from_input(const stream& s)
    {
        if (s.wake_fd_ >= 0)
            eventfd_write(s.wake_fd_, 1);
    }

    // Reads the next block of input into slot, the next one to read into,
    // by the thread that holds the reading, and marks it read. A failed
    // write ends the input: nothing more could be written of it.
    static void read_next(stream& s, stream_slot& slot)
    {
        bool wanted = s.write_error_.load(std::memory_order_acquire) == 0;
        std::span<const std::uint8_t> mapped =
            wanted ? s.map_.take(slot.input.size()) : std::span<const std::uint8_t>();
        slot.input_bytes = mapped.empty() ? slot.input.data() : mapped.data();
        ssize_t n = !mapped.empty() ? static_cast<ssize_t>(mapped.size())
                    : wanted        ? read_block(s.input_fd_, slot.input.data(), slot.input.size())
                                    : 0;
        slot.input_size = n > 0 ? static_cast<std::size_t>(n) : 0;
        slot.read_errno = n < 0 ? errno : 0;
        s.input_ended_.store(slot.input_size == 0, std::memory_order_relaxed);
        s.next_to_read_.store((s.next_to_read_.load(std::memory_order_relaxed) + 1) % stream_slots,
                              std::memory_order_relaxed);
        slot.state.store(slot_read, std::memory_order_release);
    }

    // The slot to read into next, while the input goes on and that slot is
    // free; nullptr otherwise.
    static stream_slot* slot_to_read(stream& s)
    {
        stream_slot& slot = s.slots_[s.next_to_read_.load(std::memory_order_relaxed)];
        bool free = slot.state.load(std::memory_order_acquire) == slot_free;
        return free && !s.input_ended_.load(std::memory_order_relaxed) ? &slot : nullptr;
    }

    // Takes the reading, when no other thread holds it.
    static bool take_reading(stream& s)
    {
        bool idle = false;
        return s.reading_.compare_exchange_strong(idle, true, std::memory_order_acquire);
    }

    // After a failed write nothing more is written, but the blocks still
    // come back free, so that the caller meets the end of the input and
    // stops.
    static void write_out(stream& s, stream_slot& slot)
    {
        if (slot.input_bytes != slot.input.data())
            s.map_.drop_to(slot.input_bytes + slot.input_size);
        if (s.write_error_.load(std::memory_order_relaxed) != 0)
            return;
        if (!write_block(s.output_fd_, slot.output.data(), slot.output_size)) {
            s.write_error_.store(errno, std::memory_order_release);
            return;
        }
        s.bytes_written_ += slot.output_size;
        if (s.write_back_ && s.bytes_written_ - s.written_back_ >= write_back_step) {
            sync_file_range(s.output_fd_, static_cast<off_t>(s.written_back_),
                            static_cast<off_t>(s.bytes_written_ - s.written_back_), SYNC_FILE_RANGE_WRITE);
            s.written_back_ = s.bytes_written_;
        }
    }

    // The I/O thread: writes each worked block as soon as it can, so that
    // its slot is free again, and reads ahead into free slots while it has
    // nothing to write, unless the caller is reading.
    static void move_bytes(stream& s)
    {
        std::size_t to_write = 0;
        for (;;) {
            std::uint32_t seen = s.progress_.load(std::memory_order_acquire);
            stream_slot& writable = s.slots_[to_write];
            if (writable.state.load(std::memory_order_acquire) == slot_worked) {
                write_out(s, writable);
                set_and_wake(writable.state, slot_free);
                to_write = (to_write + 1) % stream_slots;
                continue;
            }
            // Looked at first without the reading, then again with it.
            if (!s.caller_done_.load(std::memory_order_acquire) && slot_to_read(s) && take_reading(s)) {
                stream_slot* readable = slot_to_read(s);
                // Woken while it waited for the input: back to writing, the
                // slot left unread.
                if (readable && input_readable(s)) {
                    read_next(s, *readable);
                    readable->state.notify_one();
                }
                s.reading_.store(false, std::memory_order_release);
                if (readable)
                    continue;
            }
            // Every block worked before the caller was done is written by now.
            if (s.caller_done_.load(std::memory_order_acquire) &&
                writable.state.load(std::memory_order_acquire) != slot_worked)
                return;
            wait_while(s.progress_, seen);
        }
    }

    // The caller's side: waits for its slot to be read, reading it itself
    // when the I/O thread is not.
    static void wait_until_read(stream& s, stream_slot& slot)
    {
        for (std::uint32_t state; (state = slot.state.load(std::memory_order_acquire)) != slot_read;) {
            // Not read yet: the slots before it are all worked, so it is the
            // next to read into, once its last output is written. Unless the
            // caller can read it, the I/O thread is reading into it or
            // writing that output, and wakes the caller when it has.
            if (state == slot_free && take_reading(s)) {
                if (slot_to_read(s) == &slot)
                    read_next(s, slot);
                s.reading_.store(false, std::memory_order_release);
            } else {
                wait_while(slot.state, state);
            }
        }
    }

    // Tells the I/O thread that the caller's side changed.
    static void wake_io(stream& s)
    {
        set_and_wake(s.progress_, s.progress_.load(std::memory_order_relaxed) + 1);
        wake_from_input(s);
    }
};

stream::stream(int input, int output, const stream_buffers& inputs, const stream_buffers& outputs,
               bool start_write_back)
    : input_fd_(input), output_fd_(output), write_back_(start_write_back)
{
    for (std::size_t i = 0; i < stream_slots; ++i) {
        slots_[i].input = inputs[i];
        slots_[i].output = outputs[i];
    }
    struct stat st {};
    bool stored = fstat(input, &st) == 0 && S_ISREG(st.st_mode);
    // A stored input that the ring holds whole is quicker read and written
    // on the caller's thread than a second thread is started.
    std::size_t ring = 0;
    for (const stream_slot& slot : slots_)
        ring += slot.input.size();
    if (stored && st.st_size <= static_cast<off_t>(ring))
        return;
    if (!stored)
        wake_fd_ = eventfd(0, EFD_CLOEXEC);
    else
        map_.map(input, ring);
    // The signals that end a run are taken on the caller's thread, which
    // knows what to clean up; a broken pipe still ends the run where it
    // happens, as it did.
    sigset_t ending = ending_signal_set(), previous;
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    try {
        io_ = std::thread(stream_io::move_bytes, std::ref(*this));
    } catch (const std::system_error&) {
        // Without a thread to be had, the caller's thread reads and writes.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

stream::~stream()
{
    end_stream(*this);
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

bool next_block(stream& s, stream_block& block)
{
    stream_slot& slot = s.slots_[s.next_to_work_];
    if (!s.io_.joinable())
        stream_io::read_next(s, slot);
    stream_io::wait_until_read(s, slot);
    if (slot.input_size == 0) {
        s.read_error_ = slot.read_errno;
        return false;
    }
    block.input = {slot.input_bytes, slot.input_size};
    block.output = slot.output;
    return true;
}

void finish_block(stream& s, std::size_t output_size)
{
    stream_slot& slot = s.slots_[s.next_to_work_];
    slot.output_size = output_size;
    s.next_to_work_ = (s.next_to_work_ + 1) % stream_slots;
    if (!s.io_.joinable()) {
        stream_io::write_out(s, slot);
        return;
    }
    slot.state.store(slot_worked, std::memory_order_release);
    stream_io::wake_io(s);
}

bool end_stream(stream& s)
{
    if (s.io_.joinable()) {
        s.caller_done_.store(true, std::memory_order_release);
        stream_io::wake_io(s);
        s.io_.join();
    }
    errno = s.write_error_.load(std::memory_order_relaxed);
    return errno == 0;
}

bool end_stream_saying_why(stream& s, const char* input_name, const output_file* out, const char* output_name)
{
    bool written = end_stream(s);
    if (s.map_.mapped() && mapped_file_cut_short()) {
        say_cut_short(input_name);
        return false;
    }
    if (s.read_error_ != 0) {
        errno = s.read_error_;
        say_cannot_read(input_name);
        return false;
    }
    if (!written && out)
        say_new_content_not_written(*out, output_name);
    else if (!written)
        say_cannot_write_standard_output();
    return written;
}
