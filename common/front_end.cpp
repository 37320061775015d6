#include "front_end.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool name_exists(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0;
}

// The terminal settings in force before the question, for the signal
// handler to put back if the user interrupts while the key is awaited.
struct termios saved_terminal;

void restore_terminal_and_die(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

const int interrupt_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Puts the terminal into non-canonical mode with echo for one key and back
// again on every path out, an interrupting signal included.
class one_key_mode {
public:
    explicit one_key_mode(const struct termios& original)
    {
        saved_terminal = original;
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_die;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(interrupt_signals); ++i)
            sigaction(interrupt_signals[i], &action, &previous_actions_[i]);

        struct termios raw = original;
        raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
        raw.c_lflag |= ECHO;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~one_key_mode()
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        for (std::size_t i = 0; i < std::size(interrupt_signals); ++i)
            sigaction(interrupt_signals[i], &previous_actions_[i], nullptr);
    }
    one_key_mode(const one_key_mode&) = delete;
    one_key_mode& operator=(const one_key_mode&) = delete;

private:
    struct sigaction previous_actions_[std::size(interrupt_signals)];
};

// Reads one byte from standard input; false at end of input or on error.
bool read_key(char& key)
{
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &key, 1);
        if (n == 1)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

void print_usage(const char* program)
{
    std::printf("\nYou need to specify the filenames:\n%s <infile name> <outfile name>\n", program);
}

bool file_exists(const char* name)
{
    return std::strpbrk(name, "*?") == nullptr && name_exists(name);
}

bool confirm_overwrite(const char* output)
{
    std::printf("Are you sure you want to overwrite %s? (y/n) ", output);
    std::fflush(stdout);

    char key = 0;
    bool have_key;
    struct termios original;
    if (tcgetattr(STDIN_FILENO, &original) == 0) {
        one_key_mode mode(original);
        have_key = read_key(key);
    } else {
        have_key = read_key(key);
        if (have_key) {
            std::putchar(key);
            std::fflush(stdout);
        }
    }
    return have_key && (key == 'y' || key == 'Y');
}

bool run_front_end(int argc, char** argv, const char* program,
                   bool newline_after_yes, file_names& names)
{
    if (argc < 3) {
        print_usage(program);
        return false;
    }
    names.input = argv[1];
    names.output = argv[2];
    if (!file_exists(names.input)) {
        std::printf("I can not find the file %s\n", names.input);
        return false;
    }
    // The real name is looked up here, wildcards and all: a file whose name
    // holds "*" or "?" is still not overwritten without asking.
    if (name_exists(names.output)) {
        if (!confirm_overwrite(names.output))
            return false;
        if (newline_after_yes)
            std::putchar('\n');
    }
    std::fflush(stdout);
    return true;
}
