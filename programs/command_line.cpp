// SPDX-License-Identifier: MIT
#include "command_line.h"

#include "descriptors.h"
#include "output.h"
#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Whether name may be there: only a name that leads nowhere is not found;
// the open says why any other one fails.
bool name_exists(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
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
// one the key is read from, opened into terminal where it is read-only.
int question_terminal(int key_fd, owned_fd& terminal)
{
    if (isatty(message_fd()))
        return message_fd();
    if ((fcntl(key_fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
        return key_fd;
    if (terminal.fd < 0)
        terminal.fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return terminal.fd >= 0 ? terminal.fd : message_fd();
}

// Asks whether output may be replaced and reads a one-key answer from fd,
// echoed. Yes only for "y" or "Y"; none at the end of input.
answer confirm_overwrite(const char* output, int fd, owned_fd& terminal)
{
    char key = 0;
    bool have_key;
    termios original;
    if (tcgetattr(fd, &original) == 0) {
        // One-key mode comes first, so that a key typed as soon as the
        // question shows is read in it.
        one_key_mode mode(fd, original);
        ask_overwrite(output, question_terminal(fd, terminal));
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
    bool ignore_case = false;
    bool alphanum = false;
    const char* terminate = nullptr;
    std::size_t max_length = wl::DEFAULT_MAX_LENGTH;
    wl::merge_how how = wl::merge_how::union_of;
    unsigned threads = 0; // 0: the cores that the process may use
    bool sort = false;
    bool unique = false;
    bool quiet = false;
    std::size_t buffer_size = wl::DEFAULT_SORT_MEMORY;
};

enum class option_kind {
    force,
    verbose,
    exact,
    count,
    ignore_case,
    alphanum,
    terminate,
    max_length,
    intersection,
    difference,
    threads,
    sort,
    unique,
    buffer_size,
    quiet,
    help,
    version
};

// The options that take an argument.
bool takes_value(option_kind kind)
{
    return kind == option_kind::terminate || kind == option_kind::max_length || kind == option_kind::threads ||
           kind == option_kind::buffer_size;
}

// The number of threads, from text that is a whole number of 1 to
// most_threads; false for anything else.
bool read_threads(const char* text, unsigned& threads)
{
    const char* end = text + std::strlen(text);
    unsigned n = 0;
    std::from_chars_result read = std::from_chars(text, end, n);
    if (read.ec != std::errc() || read.ptr != end || n < 1 || n > most_threads)
        return false;
    threads = n;
    return true;
}

// The longest word to keep, from text that is a whole number of 1 to
// MAX_WORD_LEN; false for anything else.
bool read_max_length(const char* text, std::size_t& max_length)
{
    const char* end = text + std::strlen(text);
    std::size_t n = 0;
    std::from_chars_result read = std::from_chars(text, end, n);
    if (read.ec != std::errc() || read.ptr != end || n < 1 || n > wl::MAX_WORD_LEN)
        return false;
    max_length = n;
    return true;
}

// A memory size as sort takes it: a whole number of KiB, or of the unit
// that a suffix names (b for bytes, K, M, G, T); false for anything else,
// or a size that does not fit.
bool read_buffer_size(const char* text, std::size_t& size)
{
    const char* end = text + std::strlen(text);
    std::uint64_t n = 0;
    std::from_chars_result read = std::from_chars(text, end, n);
    if (read.ec != std::errc() || read.ptr + 1 < end)
        return false;
    unsigned shift = 10;
    if (read.ptr < end) {
        switch (*read.ptr) {
        case 'b':
            shift = 0;
            break;
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        case 't':
        case 'T':
            shift = 40;
            break;
        default:
            return false;
        }
    }
    if (n == 0 || n > (SIZE_MAX >> shift))
        return false;
    size = static_cast<std::size_t>(n << shift);
    return true;
}

constexpr unsigned merger = 1u << static_cast<unsigned>(tool::wlmerge);
constexpr unsigned packers =
    1u << static_cast<unsigned>(tool::wlpack) | 1u << static_cast<unsigned>(tool::wlunpack) | merger;
constexpr unsigned looker = 1u << static_cast<unsigned>(tool::wllook);
constexpr unsigned packer_alone = 1u << static_cast<unsigned>(tool::wlpack);

// Every option of the three programs: a letter means what the program that
// takes it says (-f is wlpack's --force and wllook's --ignore-case).
struct option_spec {
    char letter;
    const char* name;
    unsigned programs;
    option_kind kind;
};

constexpr option_spec options[] = {
    {'f', "--force", packers, option_kind::force},
    {'l', "--max-length", packer_alone, option_kind::max_length},
    {'T', "--threads", packers, option_kind::threads},
    {'s', "--sort", packer_alone, option_kind::sort},
    {'u', "--unique", packer_alone, option_kind::unique},
    {'S', "--buffer-size", packer_alone, option_kind::buffer_size},
    {'q', "--quiet", packer_alone | merger, option_kind::quiet},
    {'f', "--ignore-case", looker, option_kind::ignore_case},
    {'d', "--alphanum", looker, option_kind::alphanum},
    {'t', "--terminate", looker, option_kind::terminate},
    {'x', "--exact", looker, option_kind::exact},
    {'c', "--count", looker, option_kind::count},
    {'i', "--intersection", merger, option_kind::intersection},
    {'d', "--difference", merger, option_kind::difference},
    {'v', "--verbose", packers | looker, option_kind::verbose},
    {'h', "--help", packers | looker, option_kind::help},
    {'V', "--version", packers | looker, option_kind::version},
};

// The program's option named by letter, or by name when letter is 0.
const option_spec* find_option(tool program, char letter, std::string_view name)
{
    for (const option_spec& option : options) {
        if ((option.programs & 1u << static_cast<unsigned>(program)) == 0)
            continue;
        if (letter != 0 ? option.letter == letter : name == option.name)
            return &option;
    }
    return nullptr;
}

// Takes an option into flags or result; value is its argument, if it takes one.
void take_option(const option_spec& option, const char* value, option_flags& flags, parse_result& result)
{
    switch (option.kind) {
    case option_kind::force:
        flags.force = true;
        break;
    case option_kind::verbose:
        flags.verbose = true;
        break;
    case option_kind::exact:
        flags.exact = true;
        break;
    case option_kind::count:
        flags.count = true;
        break;
    case option_kind::ignore_case:
        flags.ignore_case = true;
        break;
    case option_kind::alphanum:
        flags.alphanum = true;
        break;
    case option_kind::terminate:
        flags.terminate = value;
        break;
    case option_kind::sort:
        flags.sort = true;
        break;
    case option_kind::unique:
        flags.unique = true;
        break;
    case option_kind::quiet:
        flags.quiet = true;
        break;
    case option_kind::max_length:
    case option_kind::threads:
    case option_kind::buffer_size:
        break;
    case option_kind::intersection:
        flags.how = wl::merge_how::intersection;
        break;
    case option_kind::difference:
        flags.how = wl::merge_how::difference;
        break;
    case option_kind::help:
        result = parse_result::help;
        break;
    case option_kind::version:
        result = parse_result::version;
        break;
    }
}

// Takes an option's argument; false, said, when it is wrong or missing.
bool take_value(tool program, const option_spec& option, const char* shown, const char* value, option_flags& flags)
{
    if (option.kind == option_kind::max_length) {
        if (value && read_max_length(value, flags.max_length))
            return true;
        say_option_needs_length(program, shown);
        return false;
    }
    if (option.kind == option_kind::threads) {
        if (value && read_threads(value, flags.threads))
            return true;
        say_option_needs_thread_count(program, shown);
        return false;
    }
    if (option.kind == option_kind::buffer_size) {
        if (value && read_buffer_size(value, flags.buffer_size))
            return true;
        say_option_needs_size(program, shown);
        return false;
    }
    if (!value) {
        say_option_needs_character(program, shown);
        return false;
    }
    return true;
}

// Reads the options before the names; sets first_name to the index of the
// first name. The help ends the options at once. An option that takes an
// argument takes the rest of its word, or the next word (--name=value too).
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
            std::string_view name(arg);
            const char* value = nullptr;
            if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
                value = arg + equals + 1;
                name = name.substr(0, equals);
            }
            const option_spec* option = find_option(program, 0, name);
            if (!option || (value && !takes_value(option->kind))) {
                say_unknown_option(program, arg);
                return parse_result::wrong;
            }
            if (takes_value(option->kind)) {
                if (!value && i + 1 < argc)
                    value = argv[++i];
                if (!take_value(program, *option, option->name, value, flags))
                    return parse_result::wrong;
            }
            take_option(*option, value, flags, result);
            continue;
        }
        for (const char* letter = arg + 1; *letter && result != parse_result::help; ++letter) {
            const option_spec* option = find_option(program, *letter, {});
            const char shown[] = {'-', *letter, '\0'};
            if (!option) {
                say_unknown_option(program, shown);
                return parse_result::wrong;
            }
            if (takes_value(option->kind)) {
                const char* value = letter[1] != '\0' ? letter + 1 : i + 1 < argc ? argv[++i] : nullptr;
                if (!take_value(program, *option, shown, value, flags))
                    return parse_result::wrong;
                take_option(*option, value, flags, result);
                break;
            }
            take_option(*option, nullptr, flags, result);
        }
    }
    first_name = i;
    return result;
}

// A call's options and its names: two, or for wlmerge two or more.
struct call {
    option_flags flags;
    char** names = nullptr;
    int name_count = 0;
};

// The start that the programs share: reads the options, shows the help or
// the version, checks that two names follow (wlmerge: at least two). False
// when the run ends here, with status: 0 for the help or the version,
// wrong_call else, said.
bool read_call(int argc, char** argv, tool program, int wrong_call, call& c, int& status)
{
    int first_name = argc;
    switch (parse_options(argc, argv, program, c.flags, first_name)) {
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
    status = wrong_call;
    if (argc - first_name < 2) {
        print_usage(program);
        return false;
    }
    if (argc - first_name > 2 && program != tool::wlmerge) {
        say_extra_name(program, argv[first_name + 2]);
        return false;
    }
    c.names = argv + first_name;
    c.name_count = argc - first_name;
    return true;
}

// Asks before an existing output is replaced, unless forced; the key comes
// from the terminal when the data comes on standard input. False when the
// run ends here, with status: 0 for a "no", failed else, said.
bool confirm_replacing(tool program, const char* output, bool input_on_stdin, owned_fd& terminal, int& status)
{
    int key_fd = STDIN_FILENO;
    if (input_on_stdin) {
        key_fd = terminal.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (key_fd < 0) {
            say_no_terminal(output);
            return false;
        }
    }
    switch (confirm_overwrite(output, key_fd, terminal)) {
    case answer::none:
        say_no_answer(output);
        return false;
    case answer::no:
        end_answer_line_on_terminal();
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

} // namespace

unsigned usable_cores()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&cores), 1, static_cast<int>(most_threads)));
}

bool start_run(int argc, char** argv, tool program, run_settings& settings, output_file& out, int& status)
{
    protect_standard_descriptors();
    ignore_file_size_signal();
    constexpr int wrong_call = 1;
    constexpr int failed = 1;
    call c;
    if (!read_call(argc, argv, program, wrong_call, c, status))
        return false;
    settings.input = c.names[0];
    settings.output = c.names[1];
    settings.force = c.flags.force;
    settings.verbose = c.flags.verbose;
    settings.max_length = c.flags.max_length;
    // Unpacking on threads costs about twice the work of one (the bytes of
    // the word before each piece are filled in afterwards): wlunpack takes
    // more threads only when asked.
    unsigned default_threads = program == tool::wlpack ? usable_cores() : 1;
    settings.threads = c.flags.threads != 0 ? c.flags.threads : default_threads;
    settings.sort = c.flags.sort;
    settings.unique = c.flags.unique;
    settings.quiet = c.flags.quiet;
    settings.buffer_size = c.flags.buffer_size;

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
    return confirm_replacing(program, settings.output, named_input == STDIN_FILENO, settings.terminal, status);
}

bool start_merge(int argc, char** argv, merge_settings& settings, output_file& out, int& status)
{
    protect_standard_descriptors();
    ignore_file_size_signal();
    constexpr int wrong_call = 1;
    constexpr int failed = 1;
    call c;
    if (!read_call(argc, argv, tool::wlmerge, wrong_call, c, status))
        return false;
    settings.lists = c.names;
    settings.list_count = static_cast<std::size_t>(c.name_count - 1);
    settings.output = c.names[c.name_count - 1];
    settings.force = c.flags.force;
    settings.verbose = c.flags.verbose;
    settings.how = c.flags.how;
    settings.threads = c.flags.threads != 0 ? c.flags.threads : usable_cores();
    settings.quiet = c.flags.quiet;

    bool input_on_stdin = false;
    for (std::size_t i = 0; i < settings.list_count; ++i) {
        if (named_descriptor(settings.lists[i], STDIN_FILENO) != STDIN_FILENO)
            continue;
        if (input_on_stdin) {
            say_standard_input_twice();
            return false;
        }
        input_on_stdin = true;
    }
    status = failed;
    if (named_descriptor(settings.output, STDOUT_FILENO) == STDOUT_FILENO)
        send_messages_to_stderr();
    settings.list_fds = std::make_unique<owned_fd[]>(settings.list_count);
    for (std::size_t i = 0; i < settings.list_count; ++i) {
        const char* name = settings.lists[i];
        if (named_descriptor(name, STDIN_FILENO) < 0 && !name_exists(name)) {
            say_cannot_find(name);
            return false;
        }
        settings.list_fds[i].fd = open_input(name);
        if (settings.list_fds[i].fd < 0)
            return false;
    }
    if (!open_output(settings.output, settings.list_fds[0].fd, out))
        return false;
    for (std::size_t i = 1; i < settings.list_count; ++i) {
        if (output_is_file_of(out, settings.list_fds[i].fd)) {
            say_output_is_input(settings.output);
            return false;
        }
    }
    if (!out.replaces_a_file() || settings.force)
        return true;
    return confirm_replacing(tool::wlmerge, settings.output, input_on_stdin, settings.terminal, status);
}

bool start_look(int argc, char** argv, look_settings& settings, int& status)
{
    protect_standard_descriptors();
    ignore_file_size_signal();
    // The words take standard output.
    send_messages_to_stderr();
    constexpr int trouble = 2;
    call c;
    if (!read_call(argc, argv, tool::wllook, trouble, c, status))
        return false;
    settings.string = c.names[0];
    settings.list = c.names[1];
    settings.exact = c.flags.exact;
    settings.count = c.flags.count;
    settings.verbose = c.flags.verbose;
    settings.ignore_case = c.flags.ignore_case;
    settings.alphanum = c.flags.alphanum;
    settings.terminate = c.flags.terminate;
    status = trouble;
    if (named_descriptor(settings.list, STDIN_FILENO) < 0 && !name_exists(settings.list)) {
        say_cannot_find(settings.list);
        return false;
    }
    settings.list_fd = open_input(settings.list);
    return settings.list_fd >= 0;
}
