// SPDX-License-Identifier: MIT
#include "messages.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace {

// A failed run ends with this status.

FILE* message_stream = stdout;
// Where the question was shown: -1 for the message stream.
int question_fd = -1;
// wlpack's echoed answer, which a message must not run on from.
bool answer_line_open = false;
// A progress line is drawn on standard error, to be erased before any other
// text.
bool progress_drawn = false;

// Maps each tool to the name its messages and help show; the switch covers every enumerator, so
// the empty string after it is reached only for a value outside the enumeration.
const char* name_of(tool program)
{
    switch (program) {
    case tool::wlpack:
        return "wlpack";
    case tool::wlunpack:
        return "wlunpack";
    case tool::wllook:
        return "wllook";
    case tool::wlmerge:
        return "wlmerge";
    }
    return "";
}

// A file name as a message shows it: control characters and the backslash
// escaped as `ls -b` does, cut short if it is very long.
struct shown_name {
    // Each byte of a name grows to at most four characters (a backslash and three octal digits),
    // so PATH_MAX bytes fit whole, with one more for the terminator.
    char text[4 * PATH_MAX + 1];
};

// Copies name byte by byte into a fixed buffer and returns it by value, so several shown names can
// sit in one say call. A backslash doubles, the seven controls from bell to carriage return get
// their letter, other controls and DEL become three octal digits, and every other byte, including
// bytes of 0x80 and above, passes unchanged. For example, a newline becomes "\n" and an escape
// byte becomes "\033". A name that reaches room is cut there without any mark.
shown_name show(const char* name)
{
    // Indexed by the byte minus the bell byte: a tab (9) takes index 2, the letter t.
    static const char escapes[] = "abtnvfr";
    shown_name shown;
    std::size_t at = 0;
    // An escape started at room - 1 writes four characters and ends at sizeof - 2, leaving the
    // final bytes for the terminator; stopping at room keeps every escape whole.
    constexpr std::size_t room = sizeof shown.text - 5; // the longest escape and the terminator
    for (const char* p = name; *p && at < room; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte == '\\') {
            shown.text[at++] = '\\';
            shown.text[at++] = '\\';
        } else if (byte >= '\a' && byte <= '\r') {
            shown.text[at++] = '\\';
            shown.text[at++] = escapes[byte - '\a'];
        } else if (byte < 0x20 || byte == 0x7f) {
            // A size of 5 holds the four characters and the terminator that snprintf adds; it
            // returns 4, which moves at past the escape.
            at += static_cast<std::size_t>(std::snprintf(shown.text + at, 5, "\\%03o", byte));
        } else {
            shown.text[at++] = static_cast<char>(byte);
        }
    }
    shown.text[at] = '\0';
    return shown;
}

// Text for the place where the question was shown.
void write_to_question(const char* text)
{
    // Text in the stream's buffer goes out first, so a question written straight to a descriptor
    // never overtakes a message printed before it.
    std::fflush(message_stream);
    if (question_fd < 0) {
        std::fputs(text, message_stream);
        std::fflush(message_stream);
    } else {
        // dprintf bypasses stdio, so nothing for this descriptor waits in a buffer.
        dprintf(question_fd, "%s", text);
    }
}

// Ends the line of an echoed answer before anything else is printed.
void close_answer_line()
{
    // Erasing comes first, so a pending newline lands on a clean line rather than after a
    // half-drawn progress bar.
    erase_progress();
    if (answer_line_open) {
        write_to_question("\n");
        answer_line_open = false;
    }
}

// Every message passes through here: the progress line is erased and any open answer line ended
// before the text, and the stream is flushed at once so that its text keeps its place among direct
// writes to standard error and to the question's descriptor.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...)
{
    close_answer_line();
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above; the analyzer loses track of it.
    std::vfprintf(message_stream, format, args);
    va_end(args);
    std::fflush(message_stream);
}

// What the user asked for (the help, the version) goes to standard output,
// wherever the messages go.
__attribute__((format(printf, 1, 2))) void print(const char* format, ...)
{
    // Unlike say, this neither erases progress nor ends an answer line; help and version are
    // printed before any question or progress can be shown.
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above; the analyzer loses track of it.
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

// Shared form for the write failures whose reason is a fixed phrase instead of errno's text.
void cannot_write_because(const char* name, const char* reason)
{
    say("I can not write the file %s (%s)\n", show(name).text, reason);
}

// One takes the singular and every other count takes "s", zero included: "0 words", "1 word".
const char* plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

// A cut-off list reads as well as a whole one; only this line tells them apart.
void report_dropped(std::uint64_t dropped)
{
    // Goes straight to standard error whatever the message stream is, and prints nothing for a
    // count of 0.
    if (dropped > 0)
        std::fprintf(stderr, "%llu byte%s of a cut-off last entry dropped\n", static_cast<unsigned long long>(dropped),
                     plural(dropped));
}

} // namespace

// Later say calls and the question's placement follow this; ask_overwrite compares its descriptor
// with this stream, so the switch has to come before any question.
void send_messages_to_stderr() { message_stream = stderr; }

// Follows send_messages_to_stderr: 1 until it is called, 2 after.
int message_fd() { return fileno(message_stream); }

void print_usage(tool program)
{
    // Usage goes through say, so it reaches the message stream, not standard output as the help
    // does, and starts with a blank line that sets it off from the error above it.
    if (program == tool::wlmerge)
        say("\nYou need to specify the lists and the output:\nwlmerge <list name>... <outfile name>\n");
    else if (program == tool::wllook)
        say("\nYou need to specify the string and the list:\nwllook <string> <list name>\n");
    else
        say("\nYou need to specify the filenames:\n%s <infile name> <outfile name>\n", name_of(program));
}

// Printed to standard output. wlmerge and wllook each have a complete text; wlpack and wlunpack
// share one frame, filled with their own description, option block and threads line.
void print_help(tool program)
{
    if (program == tool::wlmerge) {
        print("Usage: wlmerge [options] <list name>... <outfile name>\n\n"
              "Merges packed word lists in bytewise order (LC_ALL=C sort) into outfile, a packed list of\n"
              "distinct words: by default every word found in any list; with -i, the words found in every\n"
              "list; with -d, the words of the first list found in none of the others. A list out of order\n"
              "is refused: wlpack -s sorts one.\n\n"
              "A name of - is standard input (for one list) or standard output. An existing output file is\n"
              "replaced only after a yes to the question, or with -f.\n\n"
              "Options:\n"
              "  -i, --intersection  keep the words found in every list\n"
              "  -d, --difference    keep the words of the first list found in none of the others\n"
              "  -T, --threads N     merge on N threads (the cores the process may use when not given)\n"
              "  -q, --quiet         show no progress on the terminal\n"
              "  -f, --force         replace an existing output without asking\n"
              "  -v, --verbose       report the words read from each list and written on standard error\n"
              "  -h, --help          show this help and exit\n"
              "  -V, --version       show the version and exit\n"
              "  --                  end the options; the names follow\n");
        return;
    }
    if (program == tool::wllook) {
        print("Usage: wllook [options] <string> <list name>\n\n"
              "Prints the words of the packed word list in list name that begin with string, one per line,\n"
              "in the order of the list, a word as often as it occurs there. Bytes are compared as they are\n"
              "(as with LC_ALL=C). A stored list must be in bytewise order (LC_ALL=C sort): only the entries\n"
              "near string are read, and checked. Under -f or -d, and for a list that comes through a pipe,\n"
              "the list is read through, in any order.\n\n"
              "A name of - is standard input. The exit status is 0 when a word was found, 1 when none was,\n"
              "and 2 on an error.\n\n"
              "Options:\n"
              "  -x, --exact           print only the words that are string itself\n"
              "  -c, --count           print only the number of words found\n"
              "  -f, --ignore-case     compare ASCII letters without their case\n"
              "  -d, --alphanum        compare only letters, digits and blanks\n"
              "  -t, --terminate CHAR  compare string up to and including its first CHAR\n"
              "  -v, --verbose         report the words read and found on standard error after the run,\n"
              "                        and why a stored list was read through\n"
              "  -h, --help            show this help and exit\n"
              "  -V, --version         show the version and exit\n"
              "  --                    end the options; the string and the name follow\n");
        return;
    }
    const char* what =
        program == tool::wlpack
            ? "Packs the word list in infile into outfile: each word of up to 8 bytes is stored as the number\n"
              "of leading bytes it shares with the word before it, then the bytes that differ, then a zero\n"
              "byte. Words are separated by whitespace; longer words, and words the format cannot carry, are\n"
              "left out. With -l N, words of up to N bytes are kept (a count says at most 8 bytes); a list\n"
              "with words over 8 bytes can't be read by a reader held to 8-byte words.\n"
            : "Restores the packed word list in infile to outfile, one word per line, in the same order.\n";
    // Only wlpack takes -l, -s, -u, -S and -q; for wlunpack this is empty and its %s adds nothing.
    const char* max_length_option =
        program == tool::wlpack ? "  -l, --max-length N\n"
                                  "                  keep the words of up to N bytes, 1 to 255 (8 when not given)\n"
                                  "  -s, --sort      pack the words in bytewise order (as LC_ALL=C sort leaves them)\n"
                                  "  -u, --unique    keep each word once: the first occurrence, or with -s, in order\n"
                                  "  -S, --buffer-size SIZE\n"
                                  "                  the memory that -s and -u take (512M when not given); sorted\n"
                                  "                  runs beyond it go to TMPDIR. K (the default unit), M, G, T, b\n"
                                  "  -q, --quiet     show no progress on the terminal\n"
                                : "";
    const char* threads_option =
        program == tool::wlpack ? "  -T, --threads N pack on N threads (the cores the process may use when not given)\n"
                                : "  -T, --threads N unpack on N threads (1 when not given)\n";
    print("Usage: %s [options] <infile name> <outfile name>\n\n%s\n"
          "A name of - is standard input or standard output. An existing output file is replaced only\n"
          "after a yes to the question, or with -f.\n\n"
          "Options:\n"
          "  -f, --force     replace an existing output without asking\n"
          "%s"
          "%s"
          "  -v, --verbose   report the words and bytes on standard error after the run\n"
          "  -h, --help      show this help and exit\n"
          "  -V, --version   show the version and exit\n"
          "  --              end the options; the names follow\n",
          name_of(program), what, max_length_option, threads_option);
}

// The program's own name, then the version string built into it.
void print_version(tool program) { print("%s %s\n", name_of(program), WL_VERSION); }

void say_unknown_option(tool program, const char* option)
{
    // The option is escaped like a file name, since it comes from the command line and may hold
    // control bytes.
    say("I do not know the option %s\n", show(option).text);
    print_usage(program);
}

void say_extra_name(tool program, const char* name)
{
    // wllook takes a string and one name, the others two names, so the wording of the surplus
    // differs.
    if (program == tool::wllook)
        say("I take a string and a filename; %s is one too many\n", show(name).text);
    else
        say("I take two filenames; %s is one too many\n", show(name).text);
    print_usage(program);
}

void say_option_needs_character(tool program, const char* option)
{
    say("The option %s needs a character\n", show(option).text);
    print_usage(program);
}

void say_option_needs_length(tool program, const char* option)
{
    // The bound comes from wl::MAX_WORD_LEN, so the message tracks the library's limit; it is
    // printed as a size_t.
    say("The option %s needs a length, a whole number from 1 to %zu\n", show(option).text, wl::MAX_WORD_LEN);
    print_usage(program);
}

void say_option_needs_thread_count(tool program, const char* option)
{
    // most_threads is the same constant that the header declares as the upper bound for -T.
    say("The option %s needs a number of threads, a whole number from 1 to %u\n", show(option).text, most_threads);
    print_usage(program);
}

void say_option_needs_size(tool program, const char* option)
{
    say("The option %s needs a size, a whole number of KiB or one with a suffix: b (bytes), K, M, G, T\n",
        show(option).text);
    print_usage(program);
}

// Only names the file; unlike the other failures, it adds no errno text.
void say_cannot_find(const char* name) { say("I can not find the file %s\n", show(name).text); }

void say_standard_input_twice()
{
    // Only wlmerge reads more than one input, so its usage follows.
    say("I can read standard input (-) as one list only\n");
    print_usage(tool::wlmerge);
}

// Sets where the question and its echoed key go: back into the message stream (-1) when fd is the
// stream's own descriptor, so buffered text keeps its order, and otherwise straight to fd.
void ask_overwrite(const char* name, int fd)
{
    question_fd = fd == fileno(message_stream) ? -1 : fd;
    // The escaped name at its longest plus room for the fixed words of the question; snprintf cuts
    // the text rather than overrun.
    char question[sizeof(shown_name::text) + 64];
    std::snprintf(question, sizeof question, "Are you sure you want to overwrite %s? (y/n) ", show(name).text);
    write_to_question(question);
}

void echo_key(char key)
{
    // A one-byte string, so the key goes through the same path as the question.
    const char text[] = {key, '\0'};
    write_to_question(text);
}

// Writes the newline whatever the flag says; it does not touch answer_line_open.
void end_answer_line() { write_to_question("\n"); }

namespace {

// Whether the question was shown on a terminal, where a shell's prompt
// would otherwise go on from the answer.
bool question_on_terminal() { return isatty(question_fd < 0 ? fileno(message_stream) : question_fd) == 1; }

// A plain function, as atexit needs one, so a line still open at exit is ended.
void close_answer_line_at_exit() { close_answer_line(); }

} // namespace

// Marks the line so that the next say or report ends it first. On a terminal an exit handler is
// added as well; once a message has ended the line, the flag is clear and the handler writes
// nothing. A second call adds a second handler, which finds the flag clear in the same way.
void leave_answer_line_open()
{
    answer_line_open = true;
    if (question_on_terminal())
        std::atexit(close_answer_line_at_exit);
}

// Off a terminal nothing is added, so a file or pipe keeps exactly the question and the key.
void end_answer_line_on_terminal()
{
    if (question_on_terminal())
        end_answer_line();
}

// Used where no terminal can be asked; -f is named as the way past the question.
void say_no_terminal(const char* name)
{
    say("I did not overwrite %s: there is no terminal to ask on (-f replaces it)\n", show(name).text);
}

void say_no_answer(const char* name)
{
    // The question's line stays open until the answer that never came.
    answer_line_open = true;
    // With the flag just set, say ends the question's line before this text, so the message starts
    // on a line of its own.
    say("I did not overwrite %s: no answer came (-f replaces it)\n", show(name).text);
}

void say_cannot_read(const char* name)
{
    // errno is read here, before show or say can change it.
    say("I can not read the file %s (%s)\n", show(name).text, std::strerror(errno));
}

// errno is turned into text by the caller-facing function, before cannot_write_because runs.
void say_cannot_write(const char* name) { cannot_write_because(name, std::strerror(errno)); }

void say_cannot_write_standard_output() { say("I can not write to standard output (%s)\n", std::strerror(errno)); }

// Creating the temporary file in the folder failed; both the file and the folder are shown
// escaped.
void say_cannot_write_in_folder(const char* name, const char* folder)
{
    say("I can not write the file %s (can not create a file in the folder %s: %s)\n", show(name).text,
        show(folder).text, std::strerror(errno));
}

// The new content could not be written in the folder that holds the temporary files, which may be
// the temporary folder rather than the output's own.
void say_cannot_write_in_folder_of_new_content(const char* name, const char* folder)
{
    say("I can not write the file %s (can not write its new content in the folder %s: %s)\n", show(name).text,
        show(folder).text, std::strerror(errno));
}

// The old content could not be kept in that folder during an in-place write.
void say_cannot_keep_old_content(const char* name, const char* folder)
{
    say("I can not write the file %s (can not keep its old content in the folder %s: %s)\n", show(name).text,
        show(folder).text, std::strerror(errno));
}

void say_write_in_place_failed(const char* name, bool old_content_back, const char* old_copy, const char* new_copy)
{
    // Taken first: the show calls below run before say and could change errno.
    const char* reason = std::strerror(errno);
    // The branches follow what survived: an old_copy is named even when old_content_back is also
    // set, since the old copy is then the file to point to. old_content_back is stated only when
    // no copy holds the old content, and the bare line is for when nothing was kept.
    if (old_copy && new_copy)
        say("I can not write the file %s (%s); its old content is in %s, and its new content in %s\n", show(name).text,
            reason, show(old_copy).text, show(new_copy).text);
    else if (old_copy)
        say("I can not write the file %s (%s); its old content is in %s\n", show(name).text, reason,
            show(old_copy).text);
    else if (old_content_back && new_copy)
        say("I can not write the file %s (%s); it holds its old content again, and its new content is in %s\n",
            show(name).text, reason, show(new_copy).text);
    else if (old_content_back)
        say("I can not write the file %s (%s); it holds its old content again\n", show(name).text, reason);
    else if (new_copy)
        say("I can not write the file %s (%s); its new content is in %s\n", show(name).text, reason,
            show(new_copy).text);
    else
        say("I can not write the file %s (%s)\n", show(name).text, reason);
}

void say_link_of_other_user(const char* name)
{
    // Shared folders are where another user's link is refused; the same wording, for reading,
    // comes next.
    cannot_write_because(name, "it is a link owned by another user in a shared folder");
}

void say_input_link_of_other_user(const char* name)
{
    say("I can not read the file %s (it is a link owned by another user in a shared folder)\n", show(name).text);
}

void say_other_names_in_shared_folder(const char* name)
{
    cannot_write_because(name, "it has other names, and lies in a shared folder");
}

void say_file_of_other_user(const char* name)
{
    cannot_write_because(name, "it belongs to another user in a shared folder");
}

void say_output_is_input(const char* name) { cannot_write_because(name, "it is the input file"); }

// The file at the name differed from the one examined when it was opened.
void say_output_changed(const char* name) { cannot_write_because(name, "it changed while I was opening it"); }

// An in-place write first needs the old content read, so a file that can be written but not read
// is refused with errno's reason.
void say_cannot_read_to_keep_old_content(const char* name)
{
    say("I can not write the file %s (can not read it to keep its old content: %s)\n", show(name).text,
        std::strerror(errno));
}

void say_temp_folder_of_other_user(const char* name, const char* folder)
{
    // Another user controls the folder named here, so the output's old and new content are not put
    // there.
    say("I can not write the file %s (another user controls the temporary folder %s)\n", show(name).text,
        show(folder).text);
}

void say_waiting_for_lock(const char* name, long holder, const char* command)
{
    // Written to standard error in every case, but the answer line is ended and any progress
    // erased first, so the wait notice starts a line.
    close_answer_line();
    // A holder of 0 means the system gave no process, so the text names none.
    if (holder > 0)
        std::fprintf(stderr,
                     "The file %s is locked by process %ld (%s); I wait until it is free (Ctrl-C stops the run, "
                     "changing nothing)\n",
                     show(name).text, holder, show(command).text);
    else
        std::fprintf(stderr,
                     "The file %s is locked by another program; I wait until it is free (Ctrl-C stops the run, "
                     "changing nothing)\n",
                     show(name).text);
}

// ENOMEM is passed explicitly, so the text does not depend on what errno holds.
void say_out_of_memory() { say("I can not get the memory to work in (%s)\n", std::strerror(ENOMEM)); }

void say_cut_short(const char* name)
{
    // The stored file shrank while it was read.
    say("I can not read the file %s (it was cut short while I read it)\n", show(name).text);
}

// bad_offset counts bytes from the start of the file, so a user can seek to the entry.
void say_not_packed(const char* name, std::uint64_t bad_offset)
{
    say("The file %s is not a packed word list (bad entry at byte %llu)\n", show(name).text,
        static_cast<unsigned long long>(bad_offset));
}

void say_not_sorted(const char* name, std::uint64_t offset)
{
    // Unlike note_out_of_order, this refuses the list and points to wlpack -s.
    say("The file %s is not in bytewise order (the entry at byte %llu is out of order); wlpack -s sorts a list\n",
        show(name).text, static_cast<unsigned long long>(offset));
}

void report_packing(const wl::pack_counts& counts, std::size_t max_length, std::uint64_t bytes_in,
                    std::uint64_t bytes_out)
{
    // The report starts on a line of its own even after an open answer line or a progress bar.
    close_answer_line();
    // The left-out count is words_read minus words_kept: 10 read with 7 kept gives 3 left out. The
    // three causes that follow are counted separately; only words_read and the byte counts take a
    // plural.
    std::fprintf(stderr,
                 "%llu word%s read, %llu kept, %llu left out (%llu longer than %zu bytes, %llu holding a zero byte, "
                 "%llu starting with a byte 1 to 8)\n%llu byte%s in, %llu byte%s out\n",
                 static_cast<unsigned long long>(counts.words_read), plural(counts.words_read),
                 static_cast<unsigned long long>(counts.words_kept),
                 static_cast<unsigned long long>(counts.words_read - counts.words_kept),
                 static_cast<unsigned long long>(counts.too_long), max_length,
                 static_cast<unsigned long long>(counts.with_zero_byte),
                 static_cast<unsigned long long>(counts.with_count_byte), static_cast<unsigned long long>(bytes_in),
                 plural(bytes_in), static_cast<unsigned long long>(bytes_out), plural(bytes_out));
}

void report_repeats_dropped(std::uint64_t repeats)
{
    // Printed without ending an answer line or erasing progress: it comes right after the packing
    // report, which already did both.
    std::fprintf(stderr, "%llu repeat%s dropped\n", static_cast<unsigned long long>(repeats), plural(repeats));
}

void say_cannot_sort_in_folder(const char* folder)
{
    // Covers writing the sorted runs to the temporary folder and reading them back.
    say("I can not sort the words (can not keep them in the temporary folder %s: %s)\n", show(folder).text,
        std::strerror(errno));
}

void say_repeats_outgrew_buffer(std::size_t buffer_size)
{
    // buffer_size is in bytes, so it is printed as such even when -S was given in K, M or G.
    say("I can not drop the repeats in input order: the words seen outgrow the buffer of %zu bytes (-S sets it; "
        "-su sorts them in any size)\n",
        buffer_size);
}

namespace {

// A size in the unit that shows it with a few digits.
void format_bytes(double bytes, char (&text)[32])
{
    // Each unit is 1024 of the one before; TiB is the last, so larger sizes stay in TiB.
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Divides until the value is under 1024 or TiB is reached: 1536 gives 1.5 KiB, 1000 stays 1000
    // B, and 3 * 1024^4 gives 3.0 TiB.
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    // sizeof text is 32 because text is a reference to the array; whole bytes take no decimal,
    // larger units take one.
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

} // namespace

// Draws one line over the last one on standard error: a percentage, the total and the time left
// when total is known and seconds_left is not negative, and otherwise the bytes done. For example,
// 512 MiB done of 1 GiB at 100 MiB a second, 5 s left, reads " 50% of 1.0 GiB read, 100.0 MiB/s, 5
// s left".
void show_progress(bool merging, std::uint64_t done, std::uint64_t total, double rate, double seconds_left)
{
    // Ends any open answer line, and erases the old bar, before the new one is drawn.
    close_answer_line();
    char done_text[32], total_text[32], rate_text[32];
    format_bytes(static_cast<double>(done), done_text);
    format_bytes(static_cast<double>(total), total_text);
    format_bytes(rate, rate_text);
    const char* what = merging ? "merged" : "read";
    // Longer text is cut by snprintf; the three sizes take at most a few dozen characters.
    char line[160];
    if (total > 0 && seconds_left >= 0)
        std::snprintf(line, sizeof line, "%3.0f%% of %s %s, %s/s, %.0f s left",
                      100.0 * static_cast<double>(done) / static_cast<double>(total), total_text, what, rate_text,
                      seconds_left);
    else
        std::snprintf(line, sizeof line, "%s %s, %s/s", done_text, what, rate_text);
    // Back to the line's start, the line drawn, the rest of the old one erased.
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    // Set after drawing, so the next message or report erases the bar before it writes.
    progress_drawn = true;
}

void erase_progress()
{
    // With no bar drawn nothing is written, so messages in a run without progress carry no control
    // codes.
    if (!progress_drawn)
        return;
    // Cleared before writing; a message that follows does not erase again.
    progress_drawn = false;
    // Back to the line's start, and the rest of the line erased, so the next text takes the bar's
    // place.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void report_unpacking(std::uint64_t words, std::uint64_t bytes_in, std::uint64_t bytes_out, std::uint64_t dropped)
{
    close_answer_line();
    std::fprintf(stderr, "%llu word%s\n%llu byte%s in, %llu byte%s out\n", static_cast<unsigned long long>(words),
                 plural(words), static_cast<unsigned long long>(bytes_in), plural(bytes_in),
                 static_cast<unsigned long long>(bytes_out), plural(bytes_out));
    // The dropped line comes last, and only when bytes were dropped.
    report_dropped(dropped);
}

// names and lists are parallel arrays of count entries: one line per list for its words read, the
// totals, then a line for each list whose cut-off last entry lost bytes.
void report_merging(const char* const* names, const list_counts* lists, std::size_t count, std::uint64_t written,
                    std::uint64_t bytes_in, std::uint64_t bytes_out)
{
    close_answer_line();
    for (std::size_t i = 0; i < count; ++i) {
        std::fprintf(stderr, "%llu word%s read from %s\n", static_cast<unsigned long long>(lists[i].words),
                     plural(lists[i].words), show(names[i]).text);
    }
    std::fprintf(stderr, "%llu word%s written\n%llu byte%s in, %llu byte%s out\n",
                 static_cast<unsigned long long>(written), plural(written), static_cast<unsigned long long>(bytes_in),
                 plural(bytes_in), static_cast<unsigned long long>(bytes_out), plural(bytes_out));
    for (std::size_t i = 0; i < count; ++i) {
        // Lists that dropped nothing print no line, so a run over whole lists shows only counts.
        if (lists[i].dropped > 0)
            std::fprintf(stderr, "%llu byte%s of a cut-off last entry of %s dropped\n",
                         static_cast<unsigned long long>(lists[i].dropped), plural(lists[i].dropped),
                         show(names[i]).text);
    }
}

void report_looking(std::uint64_t words, std::uint64_t found, std::uint64_t dropped)
{
    // Erases the progress bar only; no answer line is ended here.
    erase_progress();
    std::fprintf(stderr, "%llu word%s read, %llu found\n", static_cast<unsigned long long>(words), plural(words),
                 static_cast<unsigned long long>(found));
    report_dropped(dropped);
}

void note_out_of_order(const char* name, std::uint64_t offset)
{
    // Goes through say; unlike say_not_sorted, this only notes that the whole list is read
    // through, and the run goes on.
    say("The file %s is not in bytewise order (the entry at byte %llu is out of order), so I read it through\n",
        show(name).text, static_cast<unsigned long long>(offset));
}
