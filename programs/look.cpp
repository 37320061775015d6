// SPDX-License-Identifier: MIT
// A stored list in bytewise order is mapped and indexed once, and the words
// that begin with the string are read from the index. Any other list (one on
// a pipe or a device, out of order, holding a bad entry, or too large to
// index) is read through in blocks: each block is unpacked into lines, and
// the lines that begin with the string are kept, in constant memory.
#include "look.h"

#include "messages.h"
#include "output.h"
#include "signals.h"
#include "stream.h"

#include <wlpack/wlpack.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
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
    std::string_view string;
    bool exact = false;
    bool count = false;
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
    asked.exact = settings.exact;
    asked.count = settings.count;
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

// ---- From an index over the mapped list -----------------------------------

constexpr std::size_t block_size = 1 << 16;

// The lines of a block of the list, which go out as they are made; the
// first block's follow the first word's line.
std::uint8_t printed[wl::MAX_WORD_LEN + 1 + wl::unpack_bound(block_size)];

// The numbers of the words found in dict: from first on, n of them.
void find_in_index(const wl::word_index& dict, const lookup& asked, std::uint64_t& first, std::uint64_t& n)
{
    first = dict.lower_bound(asked.string);
    if (!asked.exact) {
        n = dict.count_prefix(asked.string);
        return;
    }
    // The words below the string followed by a zero byte are those up to
    // the string itself.
    std::string after(asked.string);
    after += '\0';
    n = dict.lower_bound(after) - first;
}

enum class index_answer { given, not_given, write_failed, cut_short };

// Prints the n words of list from number first on, n > 0. Their entries
// after the first word's lie together in the list and are unpacked from
// there, block by block; the first word, written as a whole entry before
// them, gives them the beginnings they share. write_failed when a write
// failed (errno says why); cut_short, before the write, when the list was
// found cut short, so that no zeros read in its place go out.
index_answer print_words(const wl::word_index& dict, std::span<const std::uint8_t> list, std::uint64_t first,
                         std::uint64_t n, int out_fd)
{
    wl::words from_first = dict.words_from(first);
    wl::word first_word;
    from_first.next(first_word);
    std::size_t begin = from_first.offset();
    std::size_t end = n > 1 ? dict.words_from(first + n - 1).offset() : begin;
    std::uint8_t whole_entry[wl::MAX_ENTRY_LEN] = {};
    std::memcpy(whole_entry, first_word.data(), first_word.size());
    wl::unpacker lines;
    std::size_t held = lines.unpack({whole_entry, first_word.size() + 1}, printed).size;
    for (std::size_t at = begin; at < end; at += block_size) {
        wl::result piece = lines.unpack(list.subspan(at, std::min(block_size, end - at)),
                                        std::span<std::uint8_t>(printed).subspan(held));
        if (mapped_file_cut_short())
            return index_answer::cut_short;
        if (!write_block(out_fd, printed, held + piece.size))
            return index_answer::write_failed;
        held = 0;
    }
    if (mapped_file_cut_short())
        return index_answer::cut_short;
    return write_block(out_fd, printed, held) ? index_answer::given : index_answer::write_failed;
}

// A stored list mapped from the descriptor's offset on (where standard input
// stands in a file), unmapped at the end.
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
        // Indexing reads the whole list: its pages are best had at once,
        // not a fault at a time.
        base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (base == MAP_FAILED)
            return;
        // A file cut short meanwhile would end the run with SIGBUS.
        guard_mapped_file(base, length);
        bytes = {static_cast<const std::uint8_t*>(base) + start, length - static_cast<std::size_t>(start)};
    }
    ~mapped_list()
    {
        if (base == MAP_FAILED)
            return;
        unguard_mapped_file();
        munmap(base, length);
    }
    mapped_list(const mapped_list&) = delete;
    mapped_list& operator=(const mapped_list&) = delete;
};

// Indexes list into dict; false when the memory for the index can't be had.
bool build_index(std::span<const std::uint8_t> list, wl::word_index& dict)
{
    try {
        dict = wl::word_index(list);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Answers from an index over the mapped list; not_given where the list is
// not mapped or not indexed, and is to be read through. A bad entry is said
// then, after the words before it, as a list read through says it.
index_answer answer_from_index(const look_settings& settings, lookup& asked, int out_fd, std::uint64_t& words,
                               std::size_t& dropped)
{
    mapped_list map(settings.list_fd);
    if (map.bytes.empty())
        return index_answer::not_given;
    wl::word_index dict;
    bool indexed = build_index(map.bytes, dict);
    // What was read of a list cut short is neither answered from nor read
    // through again.
    if (mapped_file_cut_short())
        return index_answer::cut_short;
    if (!indexed) {
        if (settings.verbose)
            note_no_memory_for_index(settings.list);
        return index_answer::not_given;
    }
    wl::error fault = dict.err();
    if (fault.kind == wl::errc::out_of_order && settings.verbose)
        note_out_of_order(settings.list, fault.offset);
    if (fault)
        return index_answer::not_given;
    std::uint64_t first = 0;
    std::uint64_t n = 0;
    find_in_index(dict, asked, first, n);
    asked.found = n;
    if (!asked.count && n > 0) {
        index_answer printed_words = print_words(dict, map.bytes, first, n, out_fd);
        if (printed_words != index_answer::given)
            return printed_words;
    }
    if (mapped_file_cut_short())
        return index_answer::cut_short;
    words = dict.size();
    dropped = dict.truncated();
    return index_answer::given;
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

// Reads the list through and sends on the lines that match. False when a
// read or a write failed, said; bad_entry gets the list's first bad entry,
// which ends the reading.
bool read_through(const look_settings& settings, lookup& asked, int out_fd, wl::unpacker& list, wl::error& bad_entry)
{
    // Every word begins with the empty string: the lines go out as they are.
    bool every_word = asked.string.empty() && !asked.exact;
    std::size_t lead = every_word ? 0 : 1;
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
    switch (answer_from_index(settings, asked, out_fd, words, dropped)) {
    case index_answer::given:
        break;
    case index_answer::write_failed:
        say_cannot_write_standard_output();
        return trouble_status;
    case index_answer::cut_short:
        say_cut_short(settings.list);
        return trouble_status;
    case index_answer::not_given: {
        wl::unpacker list;
        if (!read_through(settings, asked, out_fd, list, bad_entry))
            return trouble_status;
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
