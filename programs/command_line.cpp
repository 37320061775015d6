// SPDX-License-Identifier: MIT
#include "command_line.h"

#include "output.h"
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

enum class answer { yes, no, none };

// The terminal to show the question on when the messages go elsewhere: the
// one the key is read from.
int question_terminal(int key_fd)
{
    if (isatty(message_fd()))
        return message_fd();
    if ((fcntl(key_fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
        return key_fd;
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return tty >= 0 ? tty : message_fd();
}

// Asks whether output may be replaced and reads a one-key answer from fd,
// echoed. Yes only for "y" or "Y"; none at the end of input.
answer confirm_overwrite(const char* output, int fd)
{
    char key = 0;
    bool have_key;
    termios original;
    if (tcgetattr(fd, &original) == 0) {
        // One-key mode comes first, so that a key typed as soon as the
        // question shows is read in it.
        one_key_mode mode(fd, original);
        ask_overwrite(output, question_terminal(fd));
        have_key = read_key(fd, key);
    } else {
        ask_overwrite(output, message_fd());
        have_key = read_key(fd, key);
        if (have_key)
            echo_key(key);
    }
    if (!have_key)
        return answer::none;
    return key == 'y' || key == 'Y' ? answer::yes : answer::no;
}

enum class parse_result { names, help, version, wrong };

// What the options ask for; each program takes only its own.
struct option_flags {
    bool force = false;
    bool verbose = false;
    bool exact = false;
    bool count = false;
};

// The letter that stands for a long option, or 0 for one that none does.
char letter_of(const char* long_option)
{
    static const struct {
        const char* name;
        char letter;
    } long_options[] = {{"--force", 'f'},   {"--exact", 'x'}, {"--count", 'c'},
                        {"--verbose", 'v'}, {"--help", 'h'},  {"--version", 'V'}};
    for (const auto& option : long_options) {
        if (std::strcmp(long_option, option.name) == 0)
            return option.letter;
    }
    return 0;
}

// Takes the option letter for program into flags or result; false for a
// letter that program does not take.
bool take_option(tool program, char letter, option_flags& flags, parse_result& result)
{
    bool looking = program == tool::wllook;
    switch (letter) {
    case 'f':
        flags.force = true;
        return !looking;
    case 'x':
        flags.exact = true;
        return looking;
    case 'c':
        flags.count = true;
        return looking;
    case 'v':
        flags.verbose = true;
        return true;
    case 'h':
        result = parse_result::help;
        return true;
    case 'V':
        result = parse_result::version;
        return true;
    default:
        return false;
    }
}

// Reads the options before the names; sets first_name to the index of the
// first name. The help ends the options at once.
parse_result parse_options(int argc, char** argv, tool program, option_flags& flags, int& first_name)
{
    parse_result result = parse_result::names;
    int i = 1;
    for (; i < argc && result != parse_result::help; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        // A name, "-" (standard input or output) included.
        if (arg[0] != '-' || arg[1] == '\0')
            break;
        if (arg[1] == '-') {
            if (!take_option(program, letter_of(arg), flags, result)) {
                say_unknown_option(program, arg);
                return parse_result::wrong;
            }
            continue;
        }
        for (const char* letter = arg + 1; *letter && result != parse_result::help; ++letter) {
            if (!take_option(program, *letter, flags, result)) {
                const char option[] = {'-', *letter, '\0'};
                say_unknown_option(program, option);
                return parse_result::wrong;
            }
        }
    }
    first_name = i;
    return result;
}

} // namespace

bool start_run(int argc, char** argv, tool program, run_settings& settings, output_file& out, int& status)
{
    protect_standard_descriptors();
    ignore_file_size_signal();
    constexpr int wrong_call = 1;
    constexpr int failed = 1;
    int first_name = argc;
    option_flags flags;
    switch (parse_options(argc, argv, program, flags, first_name)) {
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
    settings.force = flags.force;
    settings.verbose = flags.verbose;

    status = failed;
    if (named_descriptor(settings.output, STDOUT_FILENO) == STDOUT_FILENO)
        send_messages_to_stderr();
    int named_input = named_descriptor(settings.input, STDIN_FILENO);
    if (named_input < 0 && !name_exists(settings.input)) {
        say_cannot_find(settings.input);
        return false;
    }
    settings.input_fd = open_input(settings.input);
    if (settings.input_fd < 0 || !open_output(settings.output, settings.input_fd, out))
        return false;
    if (!out.replaces_a_file() || settings.force)
        return true;

    // With the data on standard input, the key comes from the terminal.
    int key_fd = STDIN_FILENO;
    if (named_input == STDIN_FILENO) {
        key_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (key_fd < 0) {
            say_no_terminal(settings.output);
            return false;
        }
    }
    switch (confirm_overwrite(settings.output, key_fd)) {
    case answer::none:
        say_no_answer(settings.output);
        return false;
    case answer::no:
        status = 0;
        return false;
    case answer::yes:
        break;
    }
    if (program == tool::wlunpack)
        end_answer_line();
    else
        leave_answer_line_open();
    return true;
}

bool start_look(int argc, char** argv, look_settings& settings, int& status)
{
    protect_standard_descriptors();
    ignore_file_size_signal();
    // The words take standard output.
    send_messages_to_stderr();
    constexpr int trouble = 2;
    int first_name = argc;
    option_flags flags;
    switch (parse_options(argc, argv, tool::wllook, flags, first_name)) {
    case parse_result::help:
        print_help(tool::wllook);
        status = 0;
        return false;
    case parse_result::version:
        print_version(tool::wllook);
        status = 0;
        return false;
    case parse_result::wrong:
        status = trouble;
        return false;
    case parse_result::names:
        break;
    }
    status = trouble;
    if (argc - first_name < 2) {
        print_usage(tool::wllook);
        return false;
    }
    if (argc - first_name > 2) {
        say_extra_name(tool::wllook, argv[first_name + 2]);
        return false;
    }
    settings.string = argv[first_name];
    settings.list = argv[first_name + 1];
    settings.exact = flags.exact;
    settings.count = flags.count;
    settings.verbose = flags.verbose;
    if (named_descriptor(settings.list, STDIN_FILENO) < 0 && !name_exists(settings.list)) {
        say_cannot_find(settings.list);
        return false;
    }
    settings.list_fd = open_input(settings.list);
    return settings.list_fd >= 0;
}
