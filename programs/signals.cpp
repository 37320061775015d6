// SPDX-License-Identifier: MIT
#include "signals.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The position of each signal here is its index in previous_actions and taken.
const int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

struct sigaction previous_actions[std::size(ending_signals)];
bool taken[std::size(ending_signals)];
sigset_t mask_before_hold;
// Counts the nested holds, so only the outermost hold saves the mask into mask_before_hold and
// only the matching release restores it.
int hold_depth;

termios saved_terminal;
// The handler reads this, so -1 means no terminal to put back, and settings are stored before the
// descriptor is set.
volatile sig_atomic_t terminal_fd = -1;
// One slot for each kind of temporary file.
volatile sig_atomic_t temp_folder_fds[3] = {-1, -1, -1};
// Indexed by the temp_kind value; NAME_MAX + 1 leaves room for the terminating zero.
char temp_names[3][NAME_MAX + 1];

bool guarding_temp_files()
{
    for (sig_atomic_t fd : temp_folder_fds) {
        if (fd >= 0)
            return true;
    }
    return false;
}

// Puts the terminal back and removes each guarded name within its folder descriptor, then restores
// this signal's previous action and raises it again, so the process ends as it would have with no
// handler.
void clean_up_and_end(int sig)
{
    if (terminal_fd >= 0)
        tcsetattr(terminal_fd, TCSANOW, &saved_terminal);
    for (std::size_t i = 0; i < std::size(temp_names); ++i) {
        if (temp_folder_fds[i] >= 0)
            unlinkat(temp_folder_fds[i], temp_names[i], 0);
    }
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (ending_signals[i] == sig)
            sigaction(sig, &previous_actions[i], nullptr);
    }
    // Blocked until this handler returns; then it acts as it did before.
    raise(sig);
}

} // namespace

sigset_t ending_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    return set;
}

// Only the calling thread's mask changes, and previous_ lets the destructor restore it exactly,
// even if some signals were blocked already.
ending_signals_blocked::ending_signals_blocked()
{
    sigset_t ending = ending_signal_set();
    pthread_sigmask(SIG_BLOCK, &ending, &previous_);
}

ending_signals_blocked::~ending_signals_blocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

namespace {

// Each call reads the current action afresh; a signal set to SIG_IGN stays untaken, so
// give_back_signals leaves it alone and a later call checks it again.
void take_signals()
{
    struct sigaction action {};
    action.sa_handler = clean_up_and_end;
    // All the ending signals are blocked while the handler runs, so a second one cannot interrupt
    // the clean-up.
    action.sa_mask = ending_signal_set();
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (taken[i])
            continue;
        sigaction(ending_signals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN)
            continue;
        sigaction(ending_signals[i], &action, nullptr);
        taken[i] = true;
    }
}

// Nothing is given back while a terminal or any temporary file is still guarded; clearing taken
// makes the next take_signals save the then current action.
void give_back_signals()
{
    if (terminal_fd >= 0 || guarding_temp_files())
        return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (taken[i])
            sigaction(ending_signals[i], &previous_actions[i], nullptr);
        taken[i] = false;
    }
}

} // namespace

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

void guard_terminal(int fd, const termios* saved)
{
    if (saved) {
        saved_terminal = *saved;
        terminal_fd = fd;
        take_signals();
    } else {
        terminal_fd = -1;
        give_back_signals();
    }
}

// A name of NAME_MAX bytes or more is not guarded at all and returns quietly.
void guard_temp_file(temp_kind which, int folder_fd, const char* name)
{
    auto slot = static_cast<std::size_t>(which);
    std::size_t len = std::strlen(name);
    if (len >= sizeof temp_names[slot])
        return;
    // The handler must never see a half-copied name.
    hold_ending_signals();
    std::memcpy(temp_names[slot], name, len + 1);
    temp_folder_fds[slot] = folder_fd;
    take_signals();
    release_ending_signals();
}

void unguard_temp_file(temp_kind which)
{
    hold_ending_signals();
    temp_folder_fds[static_cast<std::size_t>(which)] = -1;
    give_back_signals();
    release_ending_signals();
}

void hold_ending_signals()
{
    // For example, hold, hold, release, release: the mask is saved at the first hold and restored
    // at the second release.
    if (hold_depth++ > 0)
        return;
    sigset_t set = ending_signal_set();
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_ending_signals()
{
    if (--hold_depth == 0)
        sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

namespace {

// The maps guarded, each [base, base + length); a free place has length 0.
// The handler may run on any thread while another guards a map, so each
// place is written with its length last and cleared with it first.
struct guarded_map {
    std::atomic<std::uintptr_t> base{0};
    std::atomic<std::size_t> length{0};
};
guarded_map guarded_maps[most_guarded_maps];
int guards_held;
struct sigaction bus_action_before;
std::uintptr_t page_size;
volatile sig_atomic_t cut_short;

bool in_guarded_map(std::uintptr_t at)
{
    for (const guarded_map& map : guarded_maps) {
        // Length is loaded first with acquire, pairing with the release store in
        // guard_mapped_file, so a nonzero length comes with its base.
        std::size_t length = map.length.load(std::memory_order_acquire);
        std::uintptr_t base = map.base.load(std::memory_order_relaxed);
        // Subtracting avoids overflowing base + length: with base 0x1000 and length 0x2000, 0x2fff
        // is inside and 0x3000 is not.
        if (length > 0 && at >= base && at - base < length)
            return true;
    }
    return false;
}

// A read of a mapped file past its new end: a private page of zeros takes
// the place of the page that is gone, so that the read completes.
void fill_cut_page(int sig, siginfo_t* info, void*)
{
    auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code == BUS_ADRERR && in_guarded_map(at)) {
        // Rounds down to the page start: with 4096-byte pages, 0x5123 gives 0x5000.
        void* page = static_cast<char*>(info->si_addr) - (at & (page_size - 1));
        // MAP_FIXED puts the zero page in place of the lost one at the same address, so the
        // faulting read is retried there and succeeds.
        if (mmap(page, page_size, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            cut_short = 1;
            return;
        }
    }
    // Blocked until this handler returns; then it acts as it did before.
    sigaction(sig, &bus_action_before, nullptr);
    raise(sig);
}

} // namespace

bool guard_mapped_file(const void* base, std::size_t length)
{
    for (guarded_map& map : guarded_maps) {
        if (map.length.load(std::memory_order_relaxed) != 0)
            continue;
        // The first guard installs the handler and clears cut_short; later ones only take a place.
        if (guards_held++ == 0) {
            page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
            cut_short = 0;
            struct sigaction action {};
            action.sa_sigaction = fill_cut_page;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGBUS, &action, &bus_action_before);
        }
        map.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
        map.length.store(length, std::memory_order_release);
        return true;
    }
    return false;
}

void unguard_mapped_file(const void* base)
{
    for (guarded_map& map : guarded_maps) {
        if (map.length.load(std::memory_order_relaxed) == 0 ||
            map.base.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(base))
            continue;
        // The length is cleared before the action is restored, so the handler no longer counts
        // this map.
        map.length.store(0, std::memory_order_release);
        if (--guards_held == 0)
            sigaction(SIGBUS, &bus_action_before, nullptr);
        return;
    }
}

// Stays true until the next first guard resets it.
bool mapped_file_cut_short() { return cut_short != 0; }
