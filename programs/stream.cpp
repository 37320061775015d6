// SPDX-License-Identifier: MIT
#include "stream.h"

#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum : std::uint32_t { slot_free, slot_read, slot_worked };

// How long a thread spins on a value before it sleeps: about as long as the
// other thread takes with a block, since waking a sleeping thread costs
// more than that.
constexpr int spins_before_sleep = 512;

// The futex word of an atomic value.
std::uint32_t* futex_word(std::atomic<std::uint32_t>& value)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&value);
}

// Waits until value is no longer old: spins first, then sleeps. The kernel
// compares the value as it puts the thread to sleep, so a change made just
// before is never missed.
void wait_while(std::atomic<std::uint32_t>& value, std::uint32_t old)
{
    for (int spin = 0; spin < spins_before_sleep; ++spin) {
        if (value.load(std::memory_order_acquire) != old)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    while (value.load(std::memory_order_acquire) == old)
        syscall(SYS_futex, futex_word(value), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

// Sets value and wakes the thread that may sleep on it. The wake is never
// left out: a library's shortcut that skips it when no sleeper is counted
// can miss one that is about to sleep.
void wake(std::atomic<std::uint32_t>& value)
{
    syscall(SYS_futex, futex_word(value), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void set_and_wake(std::atomic<std::uint32_t>& value, std::uint32_t to)
{
    value.store(to, std::memory_order_release);
    wake(value);
}

// How much output is left to the kernel between two starts of write-back:
// small steps keep the disk busy from the start (on a 100 MB list, 1 MiB
// took about 0.8 of the time that 8 MiB did, flush included).
constexpr std::uint64_t write_back_step = std::uint64_t{1} << 20;

// Waits, on the I/O thread, until the input can be read without blocking:
// true. False when the caller woke it meanwhile (a block worked, which is to
// be written at once whatever the input does, or the caller done); the wake
// is taken, so that the next wait sleeps again.
bool input_readable(const stream& s)
{
    if (s.wake_fd < 0)
        return true;
    pollfd fds[2] = {{s.input_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, -1);
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            eventfd_t wakes = 0;
            eventfd_read(s.wake_fd, &wakes);
            return false;
        }
        if (ready > 0 || errno != EINTR)
            return true;
    }
}

// Wakes the I/O thread where it may wait on the input, which the futex of
// progress does not reach.
void wake_from_input(const stream& s)
{
    if (s.wake_fd < 0)
        return;
    eventfd_write(s.wake_fd, 1);
}

// Reads the next block of input into slot, the next one to read into, by
// the thread that holds the reading, and marks it read. A failed write ends
// the input: nothing more could be written of it.
void read_next(stream& s, stream_slot& slot)
{
    bool wanted = s.write_error.load(std::memory_order_acquire) == 0;
    ssize_t n = wanted ? read_block(s.input_fd, slot.input.data(), slot.input.size()) : 0;
    slot.input_size = n > 0 ? static_cast<std::size_t>(n) : 0;
    slot.read_errno = n < 0 ? errno : 0;
    s.input_ended.store(slot.input_size == 0, std::memory_order_relaxed);
    s.next_to_read.store((s.next_to_read.load(std::memory_order_relaxed) + 1) % stream_slots,
                         std::memory_order_relaxed);
    slot.state.store(slot_read, std::memory_order_release);
}

// The slot to read into next, while the input goes on and that slot is
// free; nullptr otherwise.
stream_slot* slot_to_read(stream& s)
{
    stream_slot& slot = s.slots[s.next_to_read.load(std::memory_order_relaxed)];
    bool free = slot.state.load(std::memory_order_acquire) == slot_free;
    return free && !s.input_ended.load(std::memory_order_relaxed) ? &slot : nullptr;
}

// Takes the reading, when no other thread holds it.
bool take_reading(stream& s)
{
    bool idle = false;
    return s.reading.compare_exchange_strong(idle, true, std::memory_order_acquire);
}

// After a failed write nothing more is written, but the blocks still come
// back free, so that the caller meets the end of the input and stops.
void write_out(stream& s, stream_slot& slot)
{
    if (s.write_error.load(std::memory_order_relaxed) != 0)
        return;
    if (!write_block(s.output_fd, slot.output.data(), slot.output_size)) {
        s.write_error.store(errno, std::memory_order_release);
        return;
    }
    s.bytes_written += slot.output_size;
    if (s.write_back && s.bytes_written - s.written_back >= write_back_step) {
        sync_file_range(s.output_fd, static_cast<off_t>(s.written_back),
                        static_cast<off_t>(s.bytes_written - s.written_back), SYNC_FILE_RANGE_WRITE);
        s.written_back = s.bytes_written;
    }
}

// The I/O thread: writes each worked block as soon as it can, so that its
// slot is free again, and reads ahead into free slots while it has nothing
// to write, unless the caller is reading.
void* move_bytes(void* arg)
{
    stream& s = *static_cast<stream*>(arg);
    std::size_t to_write = 0;
    for (;;) {
        std::uint32_t seen = s.progress.load(std::memory_order_acquire);
        stream_slot& writable = s.slots[to_write];
        if (writable.state.load(std::memory_order_acquire) == slot_worked) {
            write_out(s, writable);
            set_and_wake(writable.state, slot_free);
            to_write = (to_write + 1) % stream_slots;
            continue;
        }
        // Looked at first without the reading, then again with it.
        if (!s.caller_done.load(std::memory_order_acquire) && slot_to_read(s) && take_reading(s)) {
            stream_slot* readable = slot_to_read(s);
            // Woken while it waited for the input: back to writing, the slot
            // left unread.
            if (readable && input_readable(s)) {
                read_next(s, *readable);
                wake(readable->state);
            }
            s.reading.store(false, std::memory_order_release);
            if (readable)
                continue;
        }
        // Every block worked before the caller was done is written by now.
        if (s.caller_done.load(std::memory_order_acquire) &&
            writable.state.load(std::memory_order_acquire) != slot_worked)
            return nullptr;
        wait_while(s.progress, seen);
    }
}

} // namespace

stream::stream(int input, int output, const stream_buffers& inputs, const stream_buffers& outputs,
               bool start_write_back)
    : input_fd(input), output_fd(output), write_back(start_write_back)
{
    for (std::size_t i = 0; i < stream_slots; ++i) {
        slots[i].input = inputs[i];
        slots[i].output = outputs[i];
    }
    struct stat st {};
    bool stored = fstat(input, &st) == 0 && S_ISREG(st.st_mode);
    // A stored input that the ring holds whole is quicker read and written
    // on the caller's thread than a second thread is started.
    std::size_t ring = 0;
    for (const stream_slot& slot : slots)
        ring += slot.input.size();
    if (stored && st.st_size <= static_cast<off_t>(ring))
        return;
    if (!stored)
        wake_fd = eventfd(0, EFD_CLOEXEC);
    // The signals that end a run are taken on the caller's thread, which
    // knows what to clean up; a broken pipe still ends the run where it
    // happens, as it did.
    sigset_t ending = ending_signal_set(), previous;
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    // Without a thread to be had, the caller's thread reads and writes.
    io_running = pthread_create(&io, nullptr, move_bytes, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

stream::~stream()
{
    end_stream(*this);
    if (wake_fd >= 0)
        close(wake_fd);
}

bool next_block(stream& s, stream_block& block)
{
    stream_slot& slot = s.slots[s.next_to_work];
    if (!s.io_running)
        read_next(s, slot);
    for (std::uint32_t state; (state = slot.state.load(std::memory_order_acquire)) != slot_read;) {
        // Not read yet: the slots before it are all worked, so it is the
        // next to read into, once its last output is written. Unless the
        // caller can read it, the I/O thread is reading into it or writing
        // that output, and wakes the caller when it has.
        if (state == slot_free && take_reading(s)) {
            if (slot_to_read(s) == &slot)
                read_next(s, slot);
            s.reading.store(false, std::memory_order_release);
        } else {
            wait_while(slot.state, state);
        }
    }
    if (slot.input_size == 0) {
        s.read_error = slot.read_errno;
        return false;
    }
    block.input = slot.input.first(slot.input_size);
    block.output = slot.output;
    return true;
}

void finish_block(stream& s, std::size_t output_size)
{
    stream_slot& slot = s.slots[s.next_to_work];
    slot.output_size = output_size;
    if (!s.io_running) {
        write_out(s, slot);
        s.next_to_work = (s.next_to_work + 1) % stream_slots;
        return;
    }
    slot.state.store(slot_worked, std::memory_order_release);
    s.next_to_work = (s.next_to_work + 1) % stream_slots;
    set_and_wake(s.progress, s.progress.load(std::memory_order_relaxed) + 1);
    wake_from_input(s);
}

bool end_stream(stream& s)
{
    if (s.io_running) {
        s.caller_done.store(true, std::memory_order_release);
        wake_from_input(s);
        set_and_wake(s.progress, s.progress.load(std::memory_order_relaxed) + 1);
        pthread_join(s.io, nullptr);
        s.io_running = false;
    }
    errno = s.write_error.load(std::memory_order_relaxed);
    return errno == 0;
}

bool end_stream_saying_why(stream& s, const char* input_name, const output_file* out, const char* output_name)
{
    bool written = end_stream(s);
    if (s.read_error != 0) {
        errno = s.read_error;
        say_cannot_read(input_name);
        return false;
    }
    if (!written && out)
        say_new_content_not_written(*out, output_name);
    else if (!written)
        say_cannot_write_standard_output();
    return written;
}
