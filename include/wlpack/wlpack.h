// wlpack: pack word lists into the front-coded packed word-list format,
// unpack them, and read their words in memory.
//
// Each word of 1 to MAX_WORD_LEN bytes is stored as the number of leading
// bytes it shares with the word before it, the bytes that differ, and a zero
// byte. docs/format.md describes the format byte by byte.
//
// Everything here works on byte buffers that the caller owns: no I/O, no
// global state, no exceptions on bad input. The C interface is wlpack_c.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wl {

// The longest word that the format carries.
inline constexpr std::size_t MAX_WORD_LEN = 8;
// The longest entry, terminator included: a count and 7 bytes, or 8 bytes of
// a whole word, then the zero byte.
inline constexpr std::size_t MAX_ENTRY_LEN = MAX_WORD_LEN + 1;

// What is wrong with a packed word list, or with a call.
enum class errc : int {
    none = 0,
    empty_entry = 1,           // a zero byte where an entry should begin
    count_beyond_previous = 2, // a count longer than the word before (or first in the list)
    entry_too_long = 3,        // more than MAX_WORD_LEN bytes before the terminator
    word_too_long = 4,         // the count and the tail make more than MAX_WORD_LEN bytes
    output_too_small = 5,      // the caller's output buffer is smaller than the bound
    not_a_word_byte = 6,       // a whitespace byte or a byte 26, which no word holds
};

// A short description of kind, such as "empty entry".
const char* error_text(errc kind);

// The first fault found: its kind and, for a bad entry, the offset of the
// entry's first byte from the start of the packed list.
struct error {
    errc kind = errc::none;
    std::uint64_t offset = 0;

    explicit operator bool() const { return kind != errc::none; }
    friend bool operator==(const error&, const error&) = default;
};

// The room that packing text_size bytes of text needs: every kept word of L
// bytes takes L + 1 bytes, and a word that an earlier piece began may finish
// with up to MAX_ENTRY_LEN bytes.
constexpr std::size_t pack_bound(std::size_t text_size) { return text_size + MAX_ENTRY_LEN; }

// The room that unpacking packed_size bytes needs: every entry but one
// carried from an earlier piece takes at least two bytes and gives a word of
// at most MAX_WORD_LEN bytes and a line feed.
constexpr std::size_t unpack_bound(std::size_t packed_size) { return (packed_size / 2 + 1) * (MAX_WORD_LEN + 1); }

// ---- Packing ------------------------------------------------------------
//
// Words are separated by whitespace (bytes 9 to 13 and 32); a byte 26 ends
// the text and nothing after it is read. Left out are words longer than
// MAX_WORD_LEN bytes, words holding a zero byte, and words whose first byte
// is 1 to 8 (it would read back as a count); a left-out word is not the
// previous word of the next one. A word left out for several reasons is
// counted under the first of them in this order.

struct pack_counts {
    std::uint64_t words_read = 0;
    std::uint64_t words_kept = 0;
    std::uint64_t too_long = 0;        // longer than MAX_WORD_LEN bytes
    std::uint64_t with_zero_byte = 0;  // holding a zero byte
    std::uint64_t with_count_byte = 0; // beginning with a byte 1 to 8
};

struct pack_result {
    std::size_t size = 0; // bytes written to out
    errc kind = errc::none;
};

// Packs text whole into out; fails with output_too_small, writing nothing,
// when out holds fewer than pack_bound(text.size()) bytes. Here and below,
// bytes of out past the size written may be overwritten: the loops store
// whole machine words within the bound.
pack_result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, pack_counts* counts = nullptr);
std::vector<std::uint8_t> pack(std::string_view text, pack_counts* counts = nullptr);

// Packs text handed over in pieces of any size, cut anywhere.
class packer {
public:
    // Packs the next piece into out, which must hold pack_bound(text.size())
    // bytes (else output_too_small, nothing read or written). A word cut at
    // the end of the piece is finished by a later call.
    pack_result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out);
    // Finishes the last word at the end of the text into out, which must
    // hold MAX_ENTRY_LEN bytes.
    pack_result finish(std::span<std::uint8_t> out);
    // True once a byte 26 has ended the text: further pieces are ignored.
    bool ended() const { return text_ended_; }
    const pack_counts& counts() const { return counts_; }

private:
    std::uint8_t previous_[MAX_WORD_LEN] = {};
    std::size_t previous_len_ = 0;
    std::uint8_t word_[MAX_WORD_LEN] = {}; // the first bytes of the current word
    std::size_t word_len_ = 0;             // its length so far, kept or not
    bool word_has_zero_ = false;
    bool text_ended_ = false;
    pack_counts counts_;

    std::size_t finish_word(std::size_t len, bool has_zero, std::uint8_t* out);
};

// ---- Unpacking ----------------------------------------------------------
//
// Every entry becomes one line: its word and a line feed. An entry at the end
// of the list that has no terminator (a cut-off list) is dropped, as nothing
// tells what it would have been; an unterminated run longer than any entry is
// a fault. The first fault stops the run.

struct unpack_result {
    std::size_t size = 0; // bytes written to out
    error err;
};

// Unpacks packed whole into out; fails with output_too_small, writing
// nothing, when out holds fewer than unpack_bound(packed.size()) bytes. On a
// bad entry, out holds the lines before it.
unpack_result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);
std::string unpack(std::string_view packed, error* err = nullptr);

// Unpacks a packed list handed over in pieces of any size, cut anywhere.
class unpacker {
public:
    // Unpacks the entries that the next piece completes into out, which must
    // hold unpack_bound(packed.size()) bytes. After a fault every call
    // returns that fault and writes nothing.
    unpack_result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);
    // The bytes of an entry that no terminator has ended yet; at the end of
    // the list they are a cut-off entry, which is dropped.
    std::size_t pending() const { return carry_len_; }
    std::uint64_t words() const { return words_; }

private:
    std::uint8_t previous_[MAX_WORD_LEN] = {};
    std::size_t previous_len_ = 0;
    std::uint8_t carry_[MAX_WORD_LEN] = {}; // the cut-off beginning of an entry
    std::size_t carry_len_ = 0;
    std::uint64_t offset_ = 0; // offset of the next piece's first byte
    std::uint64_t words_ = 0;
    error err_;

    bool expand_line(const std::uint8_t* body, std::size_t body_len, std::uint64_t entry_offset, std::uint8_t* out,
                     std::size_t& written);
};

// ---- Reading words in memory --------------------------------------------
//
// The words of a packed list, read in place without writing lines:
//
//     wl::words list(packed);
//     for (std::string_view word : list) { ... }
//     if (list.err()) { ... }  // the first bad entry, if any
//
// Reading stops at the end of the list or at the first bad entry; a cut-off
// last entry is dropped, as unpack does. A word stays valid until the next
// one is read.
class words {
public:
    explicit words(std::span<const std::uint8_t> packed) : packed_(packed) {}
    explicit words(std::string_view packed)
        : packed_(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size())
    {
    }

    // Reads the next word into word; false at the end or at a bad entry.
    bool next(std::string_view& word);
    error err() const { return err_; }
    // The offset of the next entry to read.
    std::size_t offset() const { return pos_; }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        explicit iterator(words* list) : list_(list) { ++*this; }
        std::string_view operator*() const { return word_; }
        iterator& operator++()
        {
            if (list_ && !list_->next(word_))
                list_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.list_ == nullptr; }

    private:
        words* list_ = nullptr;
        std::string_view word_;
    };

    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    std::span<const std::uint8_t> packed_;
    std::size_t pos_ = 0;
    std::uint8_t word_[MAX_WORD_LEN] = {};
    std::size_t word_len_ = 0;
    error err_;
};

} // namespace wl
