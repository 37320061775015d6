#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

namespace {

const int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

struct sigaction previous_actions[std::size(ending_signals)];
bool taken[std::size(ending_signals)];

termios saved_terminal;
volatile sig_atomic_t terminal_fd = -1;
const char* volatile temp_file = nullptr;

void clean_up_and_end(int sig)
{
    if (terminal_fd >= 0)
        tcsetattr(terminal_fd, TCSANOW, &saved_terminal);
    if (temp_file)
        unlink(temp_file);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (ending_signals[i] == sig)
            sigaction(sig, &previous_actions[i], nullptr);
    }
    // Blocked until this handler returns; then it acts as it did before.
    raise(sig);
}

void take_signals()
{
    struct sigaction action {};
    action.sa_handler = clean_up_and_end;
    sigemptyset(&action.sa_mask);
    for (int sig : ending_signals)
        sigaddset(&action.sa_mask, sig);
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

void give_back_signals()
{
    if (terminal_fd >= 0 || temp_file)
        return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (taken[i])
            sigaction(ending_signals[i], &previous_actions[i], nullptr);
        taken[i] = false;
    }
}

} // namespace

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

int create_guarded_temp_file(char* name)
{
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int sig : ending_signals)
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &previous);
    int fd = mkstemp(name);
    int error = errno;
    if (fd >= 0)
        guard_temp_file(name);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

void guard_temp_file(const char* name)
{
    temp_file = name;
    if (name)
        take_signals();
    else
        give_back_signals();
}
