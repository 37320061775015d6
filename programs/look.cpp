// SPDX-License-Identifier: MIT
// A stored list is mapped, and only the entries near the string are read: the
// library's search over the entries whose words can be had without the words
// before them finds where the words that begin with the string lie, and the
// entries from there are read, checked, and printed. Any other list (one on a
// pipe or a device, one found out of order where it is read, or a question
// that bytewise order cannot answer: -f, -d) is read through in blocks: each
// block is unpacked into lines, and the lines that match are kept, in constant
// memory.
#include "look.h"

#include "descriptors.h"
#include "messages.h"
#include "output.h"
#include "signals.h"
#include "stream.h"

#include <wlpack/wlpack.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int found_status = 0;
constexpr int none_found_status = 1;
constexpr int trouble_status = 2;

// What is asked, and how many words were found so far.
struct lookup {
    std::string_view string; // cut after the terminating byte, under -t
    bool exact = false;
    bool count = false;
    bool ignore_case = false;
    bool alphanum = false;
    std::uint64_t found = 0;
    // What a matching line looks like among lines that each follow a line
    // feed: the line feed, the string, and for an exact match the line feed
    // after it. Empty when no line can match.
    std::uint8_t needle[wl::MAX_WORD_LEN + 2] = {};
    std::size_t needle_len = 0;
};

lookup lookup_of(const look_settings& settings)
{
    lookup asked;
    asked.string = settings.string;
    if (settings.terminate) {
        std::size_t end = asked.string.find(*settings.terminate);
        if (end != std::string_view::npos)
            asked.string = asked.string.substr(0, end + 1);
    }
    asked.exact = settings.exact;
    asked.count = settings.count;
    asked.ignore_case = settings.ignore_case;
    asked.alphanum = settings.alphanum;
    // No word is longer than MAX_WORD_LEN bytes, and a string holding a line
    // feed would match across two lines.
    if (asked.string.size() <= wl::MAX_WORD_LEN && asked.string.find('\n') == std::string_view::npos) {
        asked.needle[0] = '\n';
        std::memcpy(asked.needle + 1, asked.string.data(), asked.string.size());
        asked.needle_len = 1 + asked.string.size();
        if (asked.exact)
            asked.needle[asked.needle_len++] = '\n';
    }
    return asked;
}

bool bytewise(const lookup& asked) { return !asked.ignore_case && !asked.alphanum; }

// ---- -f and -d, as look compares: ASCII letters folded, only letters,
// digits and blanks compared ----------------------------------------------

bool compared(const lookup& asked, unsigned char c)
{
    return !asked.alphanum || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
           c == '\t';
}

unsigned char folded(const lookup& asked, unsigned char c)
{
    return asked.ignore_case && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// True when the line begins with the string (under -x: is the string), the
// bytes that are not compared skipped on both sides.
bool matches_loosely(const lookup& asked, const std::uint8_t* line, std::size_t len)
{
    std::size_t at = 0;
    for (char s : asked.string) {
        auto want = static_cast<unsigned char>(s);
        if (!compared(asked, want))
            continue;
        while (at < len && !compared(asked, line[at]))
            ++at;
        if (at == len || folded(asked, line[at]) != folded(asked, want))
            return false;
        ++at;
    }
    if (asked.exact) {
        while (at < len && !compared(asked, line[at]))
            ++at;
        return at == len;
    }
    return true;
}

// ---- Reading only what the question needs, from the mapped list ------------

constexpr std::size_t block_size = 1 << 16;

// The lines of a block of the list, which go out as they are made; the
// first block's follow the first word's line.
std::uint8_t printed[wl::MAX_WORD_LEN + 1 + wl::unpack_bound(block_size)];

// A stored list mapped from the descriptor's offset on (where standard input
// stands in a file), unmapped at the end. Its pages are read as the search
// touches them.
struct mapped_list {
    void* base = MAP_FAILED;
    std::size_t length = 0;
    // Empty where the list is not mapped: not a stored file, nothing left
    // past the offset by the size it shows (files under /proc show 0 bytes
    // and hold more), or the system refused the map.
    std::span<const std::uint8_t> bytes;

    explicit mapped_list(int fd)
    {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > SIZE_MAX)
            return;
        off_t start = lseek(fd, 0, SEEK_CUR);
        if (start < 0 || start >= st.st_size)
            return;
        length = static_cast<std::size_t>(st.st_size);
        base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base == MAP_FAILED)
            return;
        // A file cut short meanwhile would end the run with SIGBUS.
        if (!guard_mapped_file(base, length)) {
            munmap(base, length);
            base = MAP_FAILED;
            return;
        }
        bytes = {static_cast<const std::uint8_t*>(base) + start, length - static_cast<std::size_t>(start)};
    }
    ~mapped_list()
    {
        if (base == MAP_FAILED)
            return;
        unguard_mapped_file(base);
        munmap(base, length);
    }
    mapped_list(const mapped_list&) = delete;
    mapped_list& operator=(const mapped_list&) = delete;
};

// True when the file holds fewer bytes now than the `length` it held when
// it was mapped: the rest of its last page reads as zeros then, without a
// SIGBUS, and looks like bad entries or words out of order.
bool shrank(int fd, std::uint64_t length)
{
    struct stat st;
    return fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < length;
}

// An entry whose word is known.
struct known_entry {
    std::size_t at = 0;  // where it begins
    std::size_t end = 0; // where the next begins
    wl::word word;
};

enum class run_answer { given, not_given, write_failed, cut_short };

// What reading the run of the list found.
struct run_read {
    std::uint64_t words = 0; // the words read
    std::size_t dropped = 0; // the bytes of a cut-off last entry, when the end was reached
    bool any = false;        // a word was found
    known_entry first;       // the first word found
    std::size_t found_end = 0;
    wl::error fault; // a bad entry, or out of order
};

bool found_in(const lookup& asked, const wl::word& w)
{
    return asked.exact ? w == asked.string : w.view().starts_with(asked.string);
}

// Reads the words from `from` on, checking each entry and the order, to the
// first word past every word that begins with the string.
run_read read_run(std::span<const std::uint8_t> list, const wl::sorted_place& from, bool from_start, lookup& asked)
{
    run_read run;
    wl::words reader = from_start ? wl::words(list) : wl::words(list, from.next, from.found, UINT64_MAX);
    wl::word previous;
    std::size_t at = from_start ? 0 : from.entry;
    for (wl::word w; reader.next(w); at = reader.offset()) {
        ++run.words;
        if (run.words > 1 && w < previous) {
            run.fault = {wl::errc::out_of_order, at};
            return run;
        }
        previous = w;
        if (found_in(asked, w)) {
            if (!run.any)
                run.first = {at, reader.offset(), w};
            run.any = true;
            ++asked.found;
            run.found_end = reader.offset();
        } else if (w > asked.string) {
            return run;
        }
    }
    run.fault = reader.err();
    run.dropped = reader.truncated();
    return run;
}

// Prints the words found, which lie together in the list: the first word,
// written as a whole entry, gives the entries after it the beginnings they
// share, and these are unpacked where they lie, block by block. A fault in
// them (the list changed since it was read) is said as a bad entry.
run_answer print_run(std::span<const std::uint8_t> list, const run_read& run, int out_fd, wl::error& fault)
{
    std::uint8_t whole_entry[wl::MAX_ENTRY_LEN] = {};
    std::memcpy(whole_entry, run.first.word.data(), run.first.word.size());
    wl::unpacker lines;
    std::size_t held = lines.unpack({whole_entry, run.first.word.size() + 1}, printed).size;
    for (std::size_t at = run.first.end; at < run.found_end; at += block_size) {
        wl::result piece = lines.unpack(list.subspan(at, std::min(block_size, run.found_end - at)),
                                        std::span<std::uint8_t>(printed).subspan(held));
        if (mapped_file_cut_short())
            return run_answer::cut_short;
        if (!write_block(out_fd, printed, held + piece.size))
            return run_answer::write_failed;
        if (piece.err) {
            fault = {piece.err.kind, piece.err.offset - (run.first.word.size() + 1) + run.first.end};
            return run_answer::given;
        }
        held = 0;
    }
    if (lines.pending() > 0)
        fault = {wl::errc::empty_entry, run.found_end - lines.pending()};
    if (mapped_file_cut_short())
        return run_answer::cut_short;
    return write_block(out_fd, printed, held) ? run_answer::given : run_answer::write_failed;
}

// Answers from the mapped list; not_given where the list is not mapped, or
// is to be read through. A bad entry is said after the words before it, as
// a list read through says it. mapped_length gets the size the list had when
// it was mapped, 0 where it was not.
run_answer answer_from_run(const look_settings& settings, lookup& asked, int out_fd, std::uint64_t& words,
                           std::size_t& dropped, wl::error& bad_entry, std::uint64_t& mapped_length)
{
    mapped_list map(settings.list_fd);
    if (map.bytes.empty())
        return run_answer::not_given;
    mapped_length = map.length;
    if (asked.needle_len == 0)
        return run_answer::given; // no word can begin with the string
    std::span<const std::uint8_t> list = map.bytes;
    wl::sorted_place found = wl::find_in_sorted(list, asked.string);
    if (mapped_file_cut_short() || (found.err && shrank(settings.list_fd, map.length)))
        return run_answer::cut_short;
    // Out of order, or a bad entry: read through, which finds the first bad
    // entry and answers for the words before it.
    if (found.err) {
        if (found.err.kind == wl::errc::out_of_order && settings.verbose)
            note_out_of_order(settings.list, found.err.offset);
        return run_answer::not_given;
    }
    if (found.past_end)
        return run_answer::given;
    bool from_start = asked.string.empty();
    run_read run = read_run(list, found, from_start, asked);
    if (mapped_file_cut_short() || (run.fault && shrank(settings.list_fd, map.length)))
        return run_answer::cut_short;
    if (run.fault.kind == wl::errc::out_of_order) {
        if (settings.verbose)
            note_out_of_order(settings.list, run.fault.offset);
        asked.found = 0;
        return run_answer::not_given;
    }
    bad_entry = run.fault;
    words = run.words;
    dropped = run.dropped;
    if (asked.count || !run.any)
        return run_answer::given;
    wl::error changed;
    run_answer printed_run = print_run(list, run, out_fd, changed);
    if (changed && shrank(settings.list_fd, map.length))
        return run_answer::cut_short;
    if (changed && !bad_entry)
        bad_entry = changed;
    return printed_run;
}

// ---- Read through ---------------------------------------------------------

std::uint8_t packed_blocks[stream_slots][block_size];
// A block's lines, after a line feed of their own so that every line follows
// one.
std::uint8_t line_blocks[stream_slots][1 + wl::unpack_bound(block_size)];

// Moves the matching lines of lines[0, size) (which begins with a line feed
// before the first line) to the front, and returns their size; under -c
// only counts them. Matching lines that follow one another are moved at once.
std::size_t keep_matching_lines(std::uint8_t* lines, std::size_t size, lookup& asked)
{
    if (asked.needle_len == 0)
        return 0;
    const std::uint8_t* end = lines + size;
    std::size_t kept = 0;
    const std::uint8_t* run = nullptr;
    const std::uint8_t* run_end = nullptr;
    auto keep_run = [&] {
        if (!asked.count && run != run_end) {
            std::memmove(lines + kept, run, static_cast<std::size_t>(run_end - run));
            kept += static_cast<std::size_t>(run_end - run);
        }
    };
    const std::uint8_t* at = lines;
    while (const void* hit = memmem(at, static_cast<std::size_t>(end - at), asked.needle, asked.needle_len)) {
        const std::uint8_t* line = static_cast<const std::uint8_t*>(hit) + 1;
        // Every line ends with a line feed; its own is the one that the next
        // line follows.
        const std::uint8_t* line_feed = line + asked.string.size();
        while (*line_feed != '\n')
            ++line_feed;
        ++asked.found;
        if (line != run_end) {
            keep_run();
            run = line;
        }
        run_end = line_feed + 1;
        at = line_feed;
    }
    keep_run();
    return kept;
}

// keep_matching_lines for -f and -d: each line (lines[0, size), whole lines)
// compared as look compares.
std::size_t keep_loosely_matching_lines(std::uint8_t* lines, std::size_t size, lookup& asked)
{
    std::size_t kept = 0;
    for (std::size_t at = 0; at < size;) {
        const void* line_feed = std::memchr(lines + at, '\n', size - at);
        std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(line_feed) - lines);
        if (matches_loosely(asked, lines + at, end - at)) {
            ++asked.found;
            if (!asked.count) {
                std::memmove(lines + kept, lines + at, end + 1 - at);
                kept += end + 1 - at;
            }
        }
        at = end + 1;
    }
    return kept;
}

// Reads the list through and sends on the lines that match. False when a
// read or a write failed, said; bad_entry gets the list's first bad entry,
// which ends the reading.
bool read_through(const look_settings& settings, lookup& asked, int out_fd, wl::unpacker& list, wl::error& bad_entry)
{
    // Every word begins with the empty string: the lines go out as they are.
    bool every_word = asked.string.empty() && !asked.exact;
    std::size_t lead = every_word || !bytewise(asked) ? 0 : 1;
    stream pass(settings.list_fd, out_fd, buffers_of(packed_blocks), buffers_of(line_blocks), false);
    stream_block block;
    while (!bad_entry && next_block(pass, block)) {
        std::uint64_t words_before = list.words();
        wl::result piece = list.unpack(block.input, block.output.subspan(lead));
        bad_entry = piece.err;
        std::size_t kept = 0;
        if (every_word) {
            asked.found += list.words() - words_before;
            kept = asked.count ? 0 : piece.size;
        } else if (!bytewise(asked)) {
            kept = keep_loosely_matching_lines(block.output.data(), piece.size, asked);
        } else {
            block.output[0] = '\n';
            kept = keep_matching_lines(block.output.data(), 1 + piece.size, asked);
        }
        finish_block(pass, kept);
    }
    return end_stream_saying_why(pass, settings.list, nullptr, nullptr);
}

// The number found, and a line feed.
bool print_count(std::uint64_t found, int out_fd)
{
    char line[24];
    std::to_chars_result end = std::to_chars(line, line + sizeof line - 1, found);
    *end.ptr++ = '\n';
    return write_block(out_fd, reinterpret_cast<const std::uint8_t*>(line), static_cast<std::size_t>(end.ptr - line));
}

} // namespace

int look_up(const look_settings& settings)
{
    lookup asked = lookup_of(settings);
    // Standard output that the caller closed holds /dev/null: a write to it
    // fails, as it would have.
    int out_fd = closed_at_start(STDOUT_FILENO) ? -1 : STDOUT_FILENO;
    std::uint64_t words = 0;
    std::size_t dropped = 0;
    wl::error bad_entry;
    std::uint64_t mapped_length = 0;
    run_answer answer = bytewise(asked)
                            ? answer_from_run(settings, asked, out_fd, words, dropped, bad_entry, mapped_length)
                            : run_answer::not_given;
    switch (answer) {
    case run_answer::given:
        break;
    case run_answer::write_failed:
        say_cannot_write_standard_output();
        return trouble_status;
    case run_answer::cut_short:
        say_cut_short(settings.list);
        return trouble_status;
    case run_answer::not_given: {
        wl::unpacker list;
        if (!read_through(settings, asked, out_fd, list, bad_entry))
            return trouble_status;
        // A list cut short since it was mapped reads through as a shorter
        // list, which may look whole.
        if (shrank(settings.list_fd, mapped_length)) {
            say_cut_short(settings.list);
            return trouble_status;
        }
        words = list.words();
        dropped = list.pending();
        break;
    }
    }
    // The words before a bad entry are answered for, as if the list ended
    // there: a list read through has printed them already.
    if (asked.count && !print_count(asked.found, out_fd)) {
        say_cannot_write_standard_output();
        return trouble_status;
    }
    if (bad_entry) {
        say_not_packed(settings.list, bad_entry.offset);
        return trouble_status;
    }
    if (settings.verbose)
        report_looking(words, asked.found, dropped);
    return asked.found > 0 ? found_status : none_found_status;
}
