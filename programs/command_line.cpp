#include "command_line.h"

#include "safe_output.h"
#include "signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool name_exists(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0;
}

// Only a stored file is replaced, and only it is asked about: anything else
// (a device, a pipe) is written as it is opened.
bool is_existing_file(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// Puts a terminal into non-canonical mode with echo for one key, and back
// again on every path out, an ending signal included.
class one_key_mode {
public:
    one_key_mode(int fd, const termios& original) : fd_(fd), original_(original)
    {
        guard_terminal(fd, &original_);
        termios one_key = original;
        one_key.c_lflag &= static_cast<tcflag_t>(~ICANON);
        one_key.c_lflag |= ECHO;
        one_key.c_cc[VMIN] = 1;
        one_key.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &one_key);
    }
    ~one_key_mode()
    {
        // What was typed after the key is dropped, so that it never reaches
        // the shell as a command.
        tcflush(fd_, TCIFLUSH);
        tcsetattr(fd_, TCSANOW, &original_);
        guard_terminal(fd_, nullptr);
    }
    one_key_mode(const one_key_mode&) = delete;
    one_key_mode& operator=(const one_key_mode&) = delete;

private:
    int fd_;
    termios original_;
};

// Reads one byte; false at end of input or on error.
bool read_key(int fd, char& key)
{
    for (;;) {
        ssize_t n = read(fd, &key, 1);
        if (n == 1)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Asks whether output may be replaced and reads a one-key answer from fd,
// echoed. True only for "y" or "Y"; end of input is a no.
bool confirm_overwrite(const char* output, int fd)
{
    ask_overwrite(output);
    char key = 0;
    bool have_key;
    termios original;
    if (tcgetattr(fd, &original) == 0) {
        one_key_mode mode(fd, original);
        have_key = read_key(fd, key);
    } else {
        have_key = read_key(fd, key);
        if (have_key)
            echo_key(key);
    }
    return have_key && (key == 'y' || key == 'Y');
}

enum class parse_result { names, help, version, wrong };

// Reads the options before the names; sets first_name to the index of the
// first name.
parse_result parse_options(int argc, char** argv, tool program, run_settings& settings, int& first_name)
{
    parse_result result = parse_result::names;
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        // A name, "-" (standard input or output) included.
        if (arg[0] != '-' || arg[1] == '\0')
            break;
        if (arg[1] == '-') {
            if (std::strcmp(arg, "--force") == 0)
                settings.force = true;
            else if (std::strcmp(arg, "--verbose") == 0)
                settings.verbose = true;
            else if (std::strcmp(arg, "--help") == 0)
                return parse_result::help;
            else if (std::strcmp(arg, "--version") == 0)
                result = parse_result::version;
            else {
                say_unknown_option(program, arg);
                return parse_result::wrong;
            }
            continue;
        }
        for (const char* letter = arg + 1; *letter; ++letter) {
            switch (*letter) {
            case 'f':
                settings.force = true;
                break;
            case 'v':
                settings.verbose = true;
                break;
            case 'h':
                return parse_result::help;
            case 'V':
                result = parse_result::version;
                break;
            default: {
                const char option[] = {'-', *letter, '\0'};
                say_unknown_option(program, option);
                return parse_result::wrong;
            }
            }
        }
    }
    first_name = i;
    return result;
}

} // namespace

bool run_command_line(int argc, char** argv, tool program, run_settings& settings, int& status)
{
    constexpr int wrong_call = 1;
    int first_name = argc;
    switch (parse_options(argc, argv, program, settings, first_name)) {
    case parse_result::help:
        print_help(program);
        status = 0;
        return false;
    case parse_result::version:
        print_version(program);
        status = 0;
        return false;
    case parse_result::wrong:
        status = wrong_call;
        return false;
    case parse_result::names:
        break;
    }
    if (argc - first_name < 2) {
        print_usage(program);
        status = wrong_call;
        return false;
    }
    if (argc - first_name > 2) {
        say_extra_name(program, argv[first_name + 2]);
        status = wrong_call;
        return false;
    }
    settings.input = argv[first_name];
    settings.output = argv[first_name + 1];

    int output_fd = named_descriptor(settings.output, STDOUT_FILENO);
    if (output_fd == STDOUT_FILENO)
        send_messages_to_stderr();
    int input_fd = named_descriptor(settings.input, STDIN_FILENO);
    if (input_fd < 0 && !name_exists(settings.input)) {
        say_cannot_find(settings.input);
        status = 1;
        return false;
    }
    if (output_fd < 0 && !settings.force && is_existing_file(settings.output)) {
        // With the data on standard input, the key comes from the terminal.
        int key_fd = STDIN_FILENO;
        if (input_fd == STDIN_FILENO) {
            key_fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
            if (key_fd < 0) {
                status = say_not_overwritten(settings.output);
                return false;
            }
        }
        bool yes = confirm_overwrite(settings.output, key_fd);
        if (key_fd != STDIN_FILENO)
            close(key_fd);
        if (!yes) {
            status = 0;
            return false;
        }
        if (program == tool::wlunpack)
            end_answer_line();
        else
            leave_answer_line_open();
    }
    return true;
}
