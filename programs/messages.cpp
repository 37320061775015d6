#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// A failed run ends with this status.
constexpr int failure_status = 1;

FILE* message_stream = stdout;
// wlpack's echoed answer, which a message must not run on from.
bool answer_line_open = false;

const char* name_of(tool program) { return program == tool::wlpack ? "wlpack" : "wlunpack"; }

__attribute__((format(printf, 1, 2))) void say(const char* format, ...)
{
    if (answer_line_open) {
        std::fputc('\n', message_stream);
        answer_line_open = false;
    }
    std::va_list args;
    va_start(args, format);
    std::vfprintf(message_stream, format, args);
    va_end(args);
    std::fflush(message_stream);
}

int fail_with_reason(const char* format, const char* name)
{
    say(format, name, std::strerror(errno));
    return failure_status;
}

} // namespace

void send_messages_to_stderr() { message_stream = stderr; }

void print_usage(tool program)
{
    say("\nYou need to specify the filenames:\n%s <infile name> <outfile name>\n", name_of(program));
}

void print_help(tool program)
{
    const char* what =
        program == tool::wlpack
            ? "Packs the word list in infile into outfile: each word of up to 8 bytes is stored as the number\n"
              "of leading bytes it shares with the word before it, then the bytes that differ, then a zero\n"
              "byte. Words are separated by whitespace; longer words, and words the format cannot carry, are\n"
              "left out.\n"
            : "Restores the packed word list in infile to outfile, one word per line, in the same order.\n";
    say("Usage: %s [options] <infile name> <outfile name>\n\n%s\n"
        "A name of - is standard input or standard output. An existing output file is replaced only\n"
        "after a yes to the question, or with -f.\n\n"
        "Options:\n"
        "  -f, --force     replace an existing output without asking\n"
        "  -v, --verbose   report the words and bytes on standard error after the run\n"
        "  -h, --help      show this help and exit\n"
        "  -V, --version   show the version and exit\n"
        "  --              end the options; the names follow\n",
        name_of(program), what);
}

void print_version(tool program) { say("%s %s\n", name_of(program), WL_VERSION); }

void say_unknown_option(tool program, const char* option)
{
    say("I do not know the option %s\n", option);
    print_usage(program);
}

void say_extra_name(tool program, const char* name)
{
    say("I take two filenames; %s is one too many\n", name);
    print_usage(program);
}

void say_cannot_find(const char* name) { say("I can not find the file %s\n", name); }

void ask_overwrite(const char* name) { say("Are you sure you want to overwrite %s? (y/n) ", name); }

void echo_key(char key)
{
    std::fputc(key, message_stream);
    std::fflush(message_stream);
}

void end_answer_line() { say("\n"); }

void leave_answer_line_open() { answer_line_open = true; }

int say_not_overwritten(const char* name)
{
    say("I did not overwrite %s: there is no terminal to ask on (-f replaces it)\n", name);
    return failure_status;
}

int say_cannot_read(const char* name) { return fail_with_reason("I can not read the file %s (%s)\n", name); }

int say_cannot_write(const char* name) { return fail_with_reason("I can not write the file %s (%s)\n", name); }

int say_cannot_write_in_folder(const char* name, const char* folder)
{
    say("I can not write the file %s (can not create a file in the folder %s: %s)\n", name, folder,
        std::strerror(errno));
    return failure_status;
}

int say_new_content_kept(const char* name, const char* temp_name)
{
    say("I can not write the file %s (%s); its new content is in %s\n", name, std::strerror(errno), temp_name);
    return failure_status;
}

int say_out_of_memory()
{
    say("I can not get the memory to work in (%s)\n", std::strerror(ENOMEM));
    return failure_status;
}

int say_not_packed(const char* name, std::uint64_t bad_offset)
{
    say("The file %s is not a packed word list (bad entry at byte %llu)\n", name,
        static_cast<unsigned long long>(bad_offset));
    return failure_status;
}

void report_packing(const wl::pack_counts& counts, std::uint64_t bytes_in, std::uint64_t bytes_out)
{
    std::fprintf(stderr,
                 "%llu words read, %llu kept, %llu left out (%llu longer than 8 bytes, %llu holding a zero byte, "
                 "%llu starting with a byte 1 to 8)\n%llu bytes in, %llu bytes out\n",
                 static_cast<unsigned long long>(counts.words_read), static_cast<unsigned long long>(counts.words_kept),
                 static_cast<unsigned long long>(counts.words_read - counts.words_kept),
                 static_cast<unsigned long long>(counts.too_long),
                 static_cast<unsigned long long>(counts.with_zero_byte),
                 static_cast<unsigned long long>(counts.with_count_byte), static_cast<unsigned long long>(bytes_in),
                 static_cast<unsigned long long>(bytes_out));
}

void report_unpacking(std::uint64_t words, std::uint64_t bytes_in, std::uint64_t bytes_out)
{
    std::fprintf(stderr, "%llu words\n%llu bytes in, %llu bytes out\n", static_cast<unsigned long long>(words),
                 static_cast<unsigned long long>(bytes_in), static_cast<unsigned long long>(bytes_out));
}
