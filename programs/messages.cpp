#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A failed run ends with this status; refusals end with 0.
constexpr int failure_status = 1;

int fail(const char* format, const char* name, const char* detail)
{
    std::printf(format, name, detail);
    std::fflush(stdout);
    return failure_status;
}

} // namespace

void print_usage(const char* program)
{
    std::printf("\nYou need to specify the filenames:\n%s <infile name> <outfile name>\n", program);
}

void say_cannot_find(const char* name) { std::printf("I can not find the file %s\n", name); }

void ask_overwrite(const char* name)
{
    std::printf("Are you sure you want to overwrite %s? (y/n) ", name);
    std::fflush(stdout);
}

void echo_key(char key)
{
    std::putchar(key);
    std::fflush(stdout);
}

void end_answer_line() { std::putchar('\n'); }

int say_cannot_read(const char* name)
{
    return fail("I can not read the file %s (%s)\n", name, std::strerror(errno));
}

int say_cannot_write(const char* name)
{
    return fail("I can not write the file %s (%s)\n", name, std::strerror(errno));
}

int say_cannot_write_in_folder(const char* name, const char* folder)
{
    const char* reason = std::strerror(errno);
    std::printf("I can not write the file %s (can not create a file in the folder %s: %s)\n", name, folder, reason);
    std::fflush(stdout);
    return failure_status;
}

int say_out_of_memory()
{
    std::printf("I can not get the memory to work in (%s)\n", std::strerror(ENOMEM));
    std::fflush(stdout);
    return failure_status;
}

int say_not_packed(const char* name, std::uint64_t bad_offset)
{
    std::printf("The file %s is not a packed word list (bad entry at byte %llu)\n", name,
                static_cast<unsigned long long>(bad_offset));
    std::fflush(stdout);
    return failure_status;
}
