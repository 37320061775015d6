#include "command_line.h"

#include "messages.h"
#include "signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool name_exists(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0;
}

// Puts the terminal into non-canonical mode with echo for one key, and back
// again on every path out, an ending signal included.
class one_key_mode {
public:
    explicit one_key_mode(const termios& original) : original_(original)
    {
        guard_terminal(&original_);
        termios one_key = original;
        one_key.c_lflag &= static_cast<tcflag_t>(~ICANON);
        one_key.c_lflag |= ECHO;
        one_key.c_cc[VMIN] = 1;
        one_key.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &one_key);
    }
    ~one_key_mode()
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &original_);
        guard_terminal(nullptr);
    }
    one_key_mode(const one_key_mode&) = delete;
    one_key_mode& operator=(const one_key_mode&) = delete;

private:
    termios original_;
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

bool file_exists(const char* name)
{
    return std::strpbrk(name, "*?") == nullptr && name_exists(name);
}

bool confirm_overwrite(const char* output)
{
    ask_overwrite(output);
    char key = 0;
    bool have_key;
    termios original;
    if (tcgetattr(STDIN_FILENO, &original) == 0) {
        one_key_mode mode(original);
        have_key = read_key(key);
    } else {
        have_key = read_key(key);
        if (have_key)
            echo_key(key);
    }
    return have_key && (key == 'y' || key == 'Y');
}

bool run_command_line(int argc, char** argv, const char* program, after_yes layout, file_names& names)
{
    if (argc < 3) {
        print_usage(program);
        return false;
    }
    names.input = argv[1];
    names.output = argv[2];
    if (!file_exists(names.input)) {
        say_cannot_find(names.input);
        return false;
    }
    // The real name is looked up here, wildcards and all: a file whose name
    // holds "*" or "?" is still not overwritten without asking.
    if (name_exists(names.output)) {
        if (!confirm_overwrite(names.output))
            return false;
        if (layout == after_yes::new_line)
            end_answer_line();
    }
    std::fflush(stdout);
    return true;
}
