#include "stream.h"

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
void set_and_wake(std::atomic<std::uint32_t>& value, std::uint32_t to)
{
    value.store(to, std::memory_order_release);
    syscall(SYS_futex, futex_word(value), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// How much output is left to the kernel between two starts of write-back:
// small steps keep the disk busy from the start (on a 100 MB list, 1 MiB
// took about 0.8 of the time that 8 MiB did, flush included).
constexpr std::uint64_t write_back_step = std::uint64_t{1} << 20;

// Waits until the input can be read without blocking, or the caller needs
// no more of it; false then.
bool input_wanted(const stream& s)
{
    if (s.wake_fd < 0)
        return true;
    pollfd fds[2] = {{s.input_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, -1);
        if (ready > 0)
            return (fds[1].revents & POLLIN) == 0;
        if (ready < 0 && errno != EINTR)
            return true;
    }
}

// A failed write ends the input: nothing more could be written of it.
void read_into(stream& s, stream_slot& slot)
{
    bool wanted = !s.write_failed.load(std::memory_order_acquire) && input_wanted(s);
    ssize_t n = wanted ? read_block(s.input_fd, slot.input.data(), slot.input.size()) : 0;
    slot.input_size = n > 0 ? static_cast<std::size_t>(n) : 0;
    slot.read_errno = n < 0 ? errno : 0;
}

// After a failed write nothing more is written, but the blocks still come
// back free, so that the caller meets the end of the input and stops.
void write_out(stream& s, stream_slot& slot)
{
    if (s.write_error != 0)
        return;
    if (!write_block(s.output_fd, slot.output.data(), slot.output_size)) {
        s.write_error = errno;
        s.write_failed.store(true, std::memory_order_release);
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
// slot is free again, and reads into free slots ahead of the caller, unless
// the caller reads for itself; then it wakes the caller for each slot freed.
void* move_bytes(void* arg)
{
    stream& s = *static_cast<stream*>(arg);
    std::size_t to_write = 0;
    std::size_t to_read = 0;
    bool reading = true;
    for (;;) {
        std::uint32_t seen = s.progress.load(std::memory_order_acquire);
        stream_slot& writable = s.slots[to_write];
        if (writable.state.load(std::memory_order_acquire) == slot_worked) {
            write_out(s, writable);
            if (s.caller_reads)
                set_and_wake(writable.state, slot_free);
            else
                writable.state.store(slot_free, std::memory_order_release);
            to_write = (to_write + 1) % stream_slots;
            continue;
        }
        stream_slot& readable = s.slots[to_read];
        if (reading && !s.caller_reads && !s.caller_done.load(std::memory_order_acquire) &&
            readable.state.load(std::memory_order_acquire) == slot_free) {
            read_into(s, readable);
            reading = readable.input_size > 0;
            set_and_wake(readable.state, slot_read);
            to_read = (to_read + 1) % stream_slots;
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

stream::stream(int input, int output, const std::span<std::uint8_t> (&inputs)[stream_slots],
               const std::span<std::uint8_t> (&outputs)[stream_slots], bool start_write_back, stream_reader reader)
    : input_fd(input), output_fd(output), write_back(start_write_back), caller_reads(reader == stream_reader::caller)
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
    if (!stored && !caller_reads)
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
    if (!s.io_running) {
        read_into(s, slot);
    } else if (s.caller_reads) {
        // The slot is free once the I/O thread has written its last output.
        for (std::uint32_t state; (state = slot.state.load(std::memory_order_acquire)) != slot_free;)
            wait_while(slot.state, state);
        read_into(s, slot);
    } else {
        for (std::uint32_t state; (state = slot.state.load(std::memory_order_acquire)) != slot_read;)
            wait_while(slot.state, state);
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
}

bool end_stream(stream& s)
{
    if (s.io_running) {
        s.caller_done.store(true, std::memory_order_release);
        if (s.wake_fd >= 0) {
            std::uint64_t one = 1;
            (void)write(s.wake_fd, &one, sizeof one);
        }
        set_and_wake(s.progress, s.progress.load(std::memory_order_relaxed) + 1);
        pthread_join(s.io, nullptr);
        s.io_running = false;
    }
    errno = s.write_error;
    return s.write_error == 0;
}

bool end_stream_saying_why(stream& s, const char* input_name, const char* output_name)
{
    bool written = end_stream(s);
    if (s.read_error != 0) {
        errno = s.read_error;
        say_cannot_read(input_name);
        return false;
    }
    if (!written && output_name)
        say_cannot_write(output_name);
    else if (!written)
        say_cannot_write_standard_output();
    return written;
}
