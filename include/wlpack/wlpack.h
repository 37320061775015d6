// SPDX-License-Identifier: MIT
/// \file
/// wlpack: pack word lists into the front-coded packed word-list format,
/// unpack them, read their words in memory, and look words up in them
/// (through an index, or by a search of a list in bytewise order).
///
/// Each word of 1 to MAX_WORD_LEN bytes is stored as the number of leading
/// bytes it shares with the word before it (at most MAX_COUNT), the bytes
/// that differ, and a zero byte. format.md, installed with the headers'
/// package (share/doc), describes the format byte by byte.
///
/// Everything here works on byte buffers that the caller owns: no I/O, no
/// global state, no exceptions on bad input. The C interface is wlpack_c.h.
#pragma once

// Concepts, ranges and <=> below: an older standard gets this one error
// instead of a page of them.
#if __cplusplus < 202002L
#error "wlpack/wlpack.h needs C++20 (-std=c++20); from C or an older C++, include wlpack/wlpack_c.h"
#else

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wlpack_export.h"

/// The library's C++ interface.
namespace wl {

/// The longest word that the format carries, and that every reader reads.
inline constexpr std::size_t MAX_WORD_LEN = 255;
/// The largest count: an entry shares at most this many leading bytes with
/// the word before it, however many more the two words share.
inline constexpr std::size_t MAX_COUNT = 8;
/// The longest word that the packer keeps unless told otherwise: the lists
/// it writes by default hold words of up to 8 bytes, as they always have.
inline constexpr std::size_t DEFAULT_MAX_LENGTH = 8;
/// The longest entry, terminator included: a whole word of MAX_WORD_LEN
/// bytes, then the zero byte.
inline constexpr std::size_t MAX_ENTRY_LEN = MAX_WORD_LEN + 1;

/// What is wrong with a packed word list, or with a call.
enum class errc : int {
    none = 0,                  ///< no fault
    empty_entry = 1,           ///< a zero byte where an entry should begin
    count_beyond_previous = 2, ///< a count longer than the word before (or first in the list)
    entry_too_long = 3,        ///< more than MAX_WORD_LEN bytes before the terminator, or none
    word_too_long = 4,         ///< the count and the tail make more than MAX_WORD_LEN bytes
    output_too_small = 5,      ///< the caller's output buffer is smaller than the bound
    not_a_word_byte = 6,       ///< a whitespace byte or a byte 26, which no word holds
    too_large = 7,             ///< an input whose bound does not fit in a std::size_t
    out_of_order = 8,          ///< a word before the word it follows, in bytewise order (index)
    out_of_memory = 9,         ///< the memory for an index could not be had (C interface; C++ throws)
};

/// A short description of kind, such as "empty entry".
WLPACK_API const char* error_text(errc kind);

/// The first fault found: its kind and, for a bad entry, the offset of the
/// entry's first byte from the start of the packed list.
struct error {
    errc kind = errc::none;   ///< what is wrong
    std::uint64_t offset = 0; ///< where the bad entry begins

    /// True when there is a fault.
    explicit operator bool() const { return kind != errc::none; }
    /// Equal when the kind and the offset are.
    friend bool operator==(const error&, const error&) = default;
};

/// The room that packing text_size bytes of text needs, or 0 when that room
/// does not fit in a std::size_t (the calls refuse such input with
/// errc::too_large). Every kept word of L bytes takes at most L + 1 bytes,
/// and a word that an earlier piece began may finish with up to
/// MAX_ENTRY_LEN bytes.
constexpr std::size_t pack_bound(std::size_t text_size)
{
    return text_size <= SIZE_MAX - MAX_ENTRY_LEN ? text_size + MAX_ENTRY_LEN : 0;
}

/// The room that unpacking packed_size bytes needs, or 0 when that room does
/// not fit in a std::size_t (the calls refuse such input with
/// errc::too_large). An entry of k bytes gives a line of at most k + 7
/// bytes (a count of 8 stands for 8 bytes), and takes at least two; an entry
/// that an earlier piece began gives a line of at most MAX_ENTRY_LEN bytes.
constexpr std::size_t unpack_bound(std::size_t packed_size)
{
    std::size_t pairs = packed_size / 2;
    return pairs <= (SIZE_MAX - MAX_ENTRY_LEN - packed_size % 2) / (MAX_COUNT + 1)
               ? packed_size + pairs * (MAX_COUNT - 1) + MAX_ENTRY_LEN
               : 0;
}

/// What a call that writes into a caller's buffer did, packing or unpacking.
struct result {
    std::size_t size = 0; ///< bytes written to the output
    error err;            ///< the first fault, if any
    /// Unpacking: the bytes after the last terminator, which begin an entry
    /// that nothing ended. At the end of a list they are a cut-off last
    /// entry, which is dropped; an unpacker carries them to the next piece.
    std::size_t truncated = 0;
};

// ---- Packing ------------------------------------------------------------
//
// Words are separated by whitespace (bytes 9 to 13 and 32); a byte 26 ends
// the text and nothing after it is read. Left out are words longer than the
// packer's max_length (DEFAULT_MAX_LENGTH bytes unless told otherwise), words holding a zero byte, and words whose
// first byte is 1 to 8 (it would read back as a count); a left-out word is not the previous word of the next one. A
// word left out for several reasons is counted under the first of them in this order.

/// The words that packing read, kept and left out, by reason.
struct pack_counts {
    std::uint64_t words_read = 0;      ///< every word of the text
    std::uint64_t words_kept = 0;      ///< the words packed
    std::uint64_t too_long = 0;        ///< left out: longer than the max_length asked for
    std::uint64_t with_zero_byte = 0;  ///< left out: holding a zero byte
    std::uint64_t with_count_byte = 0; ///< left out: beginning with a byte 1 to 8
};

/// Packs text whole into out, keeping the words of 1 to max_length bytes
/// (taken as 1 to MAX_WORD_LEN); fails with errc::output_too_small, writing
/// nothing, when out holds fewer than pack_bound(text.size()) bytes. Here and
/// below, bytes of out past the size written may be overwritten: the loops
/// store whole machine words within the bound. A list packed with a
/// max_length above 8 may hold entries longer than 9 bytes, which a reader
/// held to 8-byte words can't take.
WLPACK_API result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, pack_counts* counts = nullptr,
                       std::size_t max_length = DEFAULT_MAX_LENGTH);

/// Packs text whole into out as the call above does, on up to threads
/// threads (0: as many as the machine runs at once): the text is cut into
/// pieces of about piece_len bytes (0: a size of the library's choosing)
/// just after whitespace, packed apart and copied out in order. The bytes,
/// the counts and the handling of every word are those of one thread; where
/// no further thread can be had, fewer (down to the caller's own) do the work.
WLPACK_API result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, pack_counts* counts,
                       std::size_t max_length, unsigned threads, std::size_t piece_len = 0);

/// Packs text whole into a new container of the same kind; on a fault
/// (errc::too_large) the container is empty. res, when given, gets the
/// size and the fault.
WLPACK_API std::string pack(std::string_view text, result* res = nullptr, pack_counts* counts = nullptr,
                            std::size_t max_length = DEFAULT_MAX_LENGTH);
/// \copydoc pack(std::string_view,result*,pack_counts*,std::size_t)
WLPACK_API std::vector<std::uint8_t> pack(std::span<const std::uint8_t> text, result* res = nullptr,
                                          pack_counts* counts = nullptr, std::size_t max_length = DEFAULT_MAX_LENGTH);

/// Packs text handed over in pieces of any size, cut anywhere.
class packer {
public:
    /// A packer of words of up to DEFAULT_MAX_LENGTH bytes.
    packer() = default;
    /// A packer of words of 1 to max_length bytes (taken as 1 to MAX_WORD_LEN).
    explicit packer(std::size_t max_length) : max_length_(std::clamp<std::size_t>(max_length, 1, MAX_WORD_LEN)) {}
    /// Packs the next piece into out, which must hold pack_bound(text.size())
    /// bytes (else errc::output_too_small, nothing read or written). A word
    /// cut at the end of the piece is finished by a later call.
    WLPACK_API result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out);
    /// Packs the next piece as the call above does, on up to threads threads
    /// in pieces of about piece_len bytes, as wl::pack with threads does:
    /// the same bytes and counts as one thread gives.
    WLPACK_API result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out, unsigned threads,
                           std::size_t piece_len = 0);
    /// Finishes the last word at the end of the text into out, which must
    /// hold MAX_ENTRY_LEN bytes.
    WLPACK_API result finish(std::span<std::uint8_t> out);
    /// True once a byte 26 has ended the text: further pieces are ignored.
    bool ended() const { return text_ended_; }
    /// The words so far.
    const pack_counts& counts() const { return counts_; }

    /// The longest word kept.
    std::size_t max_length() const { return max_length_; }

private:
    // The first MAX_COUNT bytes of the previous kept word: no count reaches
    // past them.
    std::uint8_t previous_[MAX_COUNT] = {};
    std::size_t previous_len_ = 0;
    std::uint8_t word_[MAX_WORD_LEN] = {}; // the first bytes of the current word
    std::size_t word_len_ = 0;             // its length so far, kept or not
    bool word_has_zero_ = false;
    bool text_ended_ = false;
    pack_counts counts_;
    std::size_t max_length_ = DEFAULT_MAX_LENGTH;

    friend struct pack_pieces;
    std::size_t pack_text(std::span<const std::uint8_t> text, std::span<std::uint8_t> out);
    std::size_t finish_word(std::size_t len, bool has_zero, std::uint8_t* out);
    std::size_t pack_blocks_from(const std::uint8_t* text, std::size_t size, std::size_t& at, std::uint8_t* out,
                                 const std::uint8_t* out_end);
    std::size_t pack_bytes(const std::uint8_t* text, std::size_t size, std::size_t& at, std::uint8_t* out);
};

// ---- Unpacking ----------------------------------------------------------
//
// Every entry becomes one line: its word and a line feed. An entry at the end
// of the list that has no terminator (a cut-off list) is dropped, as nothing
// tells what it would have been, and its bytes are reported as truncated; an
// unterminated run longer than any entry is a fault. The first fault stops
// the run.

/// Unpacks packed whole into out; fails with errc::output_too_small, writing
/// nothing, when out holds fewer than unpack_bound(packed.size()) bytes. On a
/// bad entry, out holds the lines before it.
WLPACK_API result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);

/// Unpacks packed whole into out as the call above does, on up to threads
/// threads (0: as many as the machine runs at once): the list is cut into
/// pieces of about piece_len bytes (0: a size of the library's choosing)
/// just after terminators; each piece is expanded without the word before
/// it, whose bytes are filled in once the piece before is done. The lines,
/// the fault (the first in the list, at its offset) and the bytes of a
/// cut-off last entry are those of one thread; where no further thread can
/// be had, fewer (down to the caller's own) do the work.
WLPACK_API result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out, unsigned threads,
                         std::size_t piece_len = 0);

/// Unpacks packed whole into a new container of the same kind, holding the
/// lines before the first fault. res, when given, gets the size, the fault
/// and the bytes of a cut-off last entry.
WLPACK_API std::string unpack(std::string_view packed, result* res = nullptr);
/// \copydoc unpack(std::string_view,result*)
WLPACK_API std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> packed, result* res = nullptr);

/// Unpacks a packed list handed over in pieces of any size, cut anywhere.
class unpacker {
public:
    /// Unpacks the entries that the next piece completes into out, which must
    /// hold unpack_bound(packed.size()) bytes. After a fault every call
    /// returns that fault and writes nothing.
    WLPACK_API result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);
    /// Unpacks the next piece as the call above does, on up to threads
    /// threads in pieces of about piece_len bytes, as wl::unpack with
    /// threads does: the same lines and fault as one thread gives.
    WLPACK_API result unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out, unsigned threads,
                             std::size_t piece_len = 0);
    /// The bytes of an entry that no terminator has ended yet; at the end of
    /// the list they are a cut-off entry, which is dropped.
    std::size_t pending() const { return carry_len_; }
    /// The words unpacked so far.
    std::uint64_t words() const { return words_; }

private:
    // The first MAX_COUNT bytes of the previous word: no count reaches past
    // them.
    std::uint8_t previous_[MAX_COUNT] = {};
    std::size_t previous_len_ = 0;
    std::uint8_t carry_[MAX_WORD_LEN] = {}; // the cut-off beginning of an entry
    std::size_t carry_len_ = 0;
    std::uint64_t offset_ = 0; // offset of the next piece's first byte
    std::uint64_t words_ = 0;
    error err_;

    friend struct unpack_pieces;
    result unpack_text(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);
    bool expand_line(const std::uint8_t* body, std::size_t body_len, std::uint64_t entry_offset, std::uint8_t* out,
                     std::size_t& written);
};

// ---- Reading words in memory --------------------------------------------

/// One word of a packed list, held by value: up to MAX_WORD_LEN bytes inline
/// and its length, so that words can be kept and collected without an
/// allocation (a word takes 256 bytes, whatever its length). Compares bytewise, as unsigned bytes.
class word {
public:
    /// The empty word.
    word() = default;
    /// The first MAX_WORD_LEN bytes of text: longer text is cut there without
    /// a fault, so check text.size() first where that matters (no word of a
    /// list is longer).
    explicit word(std::string_view text) : size_(static_cast<std::uint8_t>(std::min(text.size(), MAX_WORD_LEN)))
    {
        std::copy_n(text.data(), size_, reinterpret_cast<char*>(bytes_));
    }
    /// The word's bytes; not zero-terminated.
    const char* data() const { return reinterpret_cast<const char*>(bytes_); }
    /// The number of bytes, 1 to MAX_WORD_LEN for a word read from a list.
    std::size_t size() const { return size_; }
    /// True for the empty word.
    bool empty() const { return size_ == 0; }
    /// A view of the bytes, valid while this word is.
    std::string_view view() const { return {data(), size_}; }
    /// The word as a view, so that it goes wherever text does.
    operator std::string_view() const { return view(); } // NOLINT(google-explicit-constructor): a word is text
    /// The word as a string of its own, so that containers of strings take it.
    operator std::string() const { return std::string(view()); } // NOLINT(google-explicit-constructor): as above

    /// Equal when the bytes are.
    friend bool operator==(const word& a, const word& b) { return a.view() == b.view(); }
    /// Ordered by the bytes, as unsigned values; a beginning comes first.
    friend std::strong_ordering operator<=>(const word& a, const word& b) { return a.view() <=> b.view(); }
    /// Equal when the bytes are those of b.
    friend bool operator==(const word& a, std::string_view b) { return a.view() == b; }
    /// Ordered against b as against another word.
    friend std::strong_ordering operator<=>(const word& a, std::string_view b) { return a.view() <=> b; }
    /// Writes the bytes, as text is written.
    template <typename Traits>
    friend std::basic_ostream<char, Traits>& operator<<(std::basic_ostream<char, Traits>& os, const word& w)
    {
        return os << w.view();
    }

private:
    friend class words;
    std::uint8_t bytes_[MAX_WORD_LEN] = {};
    std::uint8_t size_ = 0;
};

/// The words of a packed list, read in place without writing lines:
///
///     wl::words list(packed);
///     std::vector<std::string> all(list.begin(), list.end());
///     if (list.err()) { ... }  // the first bad entry, if any
///
/// A common input range of wl::word values. Reading stops at the end of the
/// list or at the first bad entry; a cut-off last entry is dropped, as
/// unpack does, and truncated() gives its bytes.
class words {
public:
    /// Reads packed, which must outlive the reader.
    explicit words(std::span<const std::uint8_t> packed) : packed_(packed) {}
    /// \copydoc words(std::span<const std::uint8_t>)
    explicit words(std::string_view packed)
        : packed_(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size())
    {
    }
    /// Reads on in a list where reading stopped: gives current, the word
    /// whose entry ends at offset, then the words from offset on, count words
    /// in all (as many as there are for UINT64_MAX).
    words(std::span<const std::uint8_t> packed, std::size_t offset, const word& current, std::uint64_t count)
        : packed_(packed), pos_(offset), current_(current), left_(count), held_(count > 0)
    {
    }
    /// A temporary container would be gone before the first word is read.
    explicit words(const std::string&& packed) = delete;
    /// \copydoc words(const std::string&&)
    explicit words(const std::vector<std::uint8_t>&& packed) = delete;

    /// Reads the next word into out; false at the end or at a bad entry.
    bool next(word& out)
    {
        if (!advance())
            return false;
        out = current_;
        return true;
    }
    /// The first bad entry, once reading has stopped at it.
    error err() const { return err_; }
    /// The offset of the next entry to read.
    std::size_t offset() const { return pos_; }
    /// Once the end is reached: the bytes of a cut-off last entry, which was
    /// dropped; 0 when the list ends with a terminator.
    std::size_t truncated() const { return truncated_; }

    /// Reads the words in turn; the iterators of one reader share its
    /// position, as those of an input stream do.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag; ///< one pass
        using value_type = word;                           ///< what it reads
        using difference_type = std::ptrdiff_t;            ///< as any iterator
        using pointer = const word*;                       ///< to the current word
        using reference = const word&;                     ///< to the current word

        /// What it++ gives: the word before the step, as *it++ asks.
        class word_before {
        public:
            /// Holds w.
            explicit word_before(const word& w) : word_(w) {}
            /// The word before the step.
            const word& operator*() const { return word_; }

        private:
            word word_;
        };

        /// The end of any list.
        iterator() = default;
        /// The current word of the list.
        const word& operator*() const { return list_->current_; }
        /// The current word's members.
        const word* operator->() const { return &list_->current_; }
        /// Moves to the next word, or to the end.
        iterator& operator++()
        {
            if (!list_->advance())
                list_ = nullptr;
            return *this;
        }
        /// Moves on, giving the word before.
        word_before operator++(int)
        {
            word_before before(**this);
            ++*this;
            return before;
        }
        /// Equal when both are at the end, or both read the same list.
        friend bool operator==(const iterator& a, const iterator& b) { return a.list_ == b.list_; }

    private:
        friend class words;
        explicit iterator(words* list) : list_(list) { ++*this; }
        words* list_ = nullptr;
    };

    /// Reads the first word (or the next, if some were read).
    iterator begin() { return iterator(this); }
    /// The end: reached at the end of the list or at a bad entry.
    iterator end() { return {}; }

private:
    std::span<const std::uint8_t> packed_;
    std::size_t pos_ = 0;
    word current_;
    error err_;
    std::size_t truncated_ = 0;
    std::uint64_t left_ = UINT64_MAX; // the words still to give
    bool held_ = false;               // current_ is the next word to give

    WLPACK_API bool advance();
};

// ---- Sorting and dropping repeats ---------------------------------------
//
// The words are taken from text by the packer's rules (the same words are
// kept and left out, and counted alike); only their order and their repeats
// change.

namespace detail {
struct sort_state;
struct filter_state;
} // namespace detail

/// What sorting does with a word that comes more than once.
enum class repeats : int {
    keep = 0, ///< every occurrence is kept
    drop = 1, ///< each word is kept once
};

/// The memory that a word_sorter or a repeat_filter takes unless told
/// otherwise: 512 MiB.
inline constexpr std::size_t DEFAULT_SORT_MEMORY = std::size_t{512} << 20;
/// The least memory they take, whatever they are given: 16 KiB.
inline constexpr std::size_t MIN_SORT_MEMORY = std::size_t{16} << 10;

/// Sorts the words of text handed over in pieces into bytewise order (as
/// `LC_ALL=C sort` leaves them), within a memory budget: when the words
/// held fill it, the caller takes them as a sorted run, a packed list, and
/// merges the runs in the end. Text fed in pieces of any size, cut anywhere:
///
///     wl::word_sorter sorter(memory, wl::repeats::drop);
///     for (each piece) {
///         for (std::size_t at = 0; at < piece.size();) {
///             at += sorter.add(piece.subspan(at));
///             if (sorter.full())
///                 while (std::size_t n = sorter.take_run(out)) { store out[0, n) }
///         }
///     }
///     sorter.finish();
///     while (std::size_t n = sorter.take_run(out)) { ... }   // the last run
///
/// Words of up to 8 bytes are held as 64-bit numbers (16 bytes of the budget
/// each, sorting room included) and sorted by radix; longer ones (under a
/// max_length above 8) by comparison. Throws std::bad_alloc when memory
/// within the budget can't be had.
class word_sorter {
public:
    /// A sorter of words of 1 to max_length bytes (taken as 1 to
    /// MAX_WORD_LEN) that holds at most memory bytes (at least
    /// MIN_SORT_MEMORY) of words; under repeats::drop a run holds each of
    /// its words once.
    WLPACK_API explicit word_sorter(std::size_t memory = DEFAULT_SORT_MEMORY, repeats policy = repeats::keep,
                                    std::size_t max_length = DEFAULT_MAX_LENGTH);
    WLPACK_API ~word_sorter();
    /// Takes other's words; other is left without any, and must not be used
    /// again but to be destroyed or assigned to.
    WLPACK_API word_sorter(word_sorter&& other) noexcept;
    /// \copydoc word_sorter(word_sorter&&)
    WLPACK_API word_sorter& operator=(word_sorter&& other) noexcept;
    /// A sorter holds up to its whole budget: it is moved, never copied.
    word_sorter(const word_sorter&) = delete;
    /// \copydoc word_sorter(const word_sorter&)
    word_sorter& operator=(const word_sorter&) = delete;

    /// Takes the words of the next piece of text until the budget is full:
    /// returns the bytes of text read. Fewer than text.size() when full()
    /// (the run is to be taken, then the rest handed over again) or ended().
    WLPACK_API std::size_t add(std::span<const std::uint8_t> text);
    /// The end of the text: takes a word that the last piece cut off.
    WLPACK_API void finish();
    /// True when the words held fill the budget: take_run until it gives 0.
    WLPACK_API bool full() const;
    /// True once a byte 26 has ended the text: further text is ignored.
    WLPACK_API bool ended() const;
    /// The words held, repeats included.
    WLPACK_API std::size_t held() const;
    /// Writes the words held, sorted, as packed entries into out, as many
    /// whole entries as fit (out must hold MAX_ENTRY_LEN bytes at least):
    /// returns the bytes written. The entries of one run, taken call after
    /// call, make one packed list. 0 once the run is all taken: the sorter
    /// then holds no words and takes text again.
    WLPACK_API std::size_t take_run(std::span<std::uint8_t> out);
    /// The words read, kept and left out so far, as the packer counts them.
    WLPACK_API const pack_counts& counts() const;
    /// Under repeats::drop, the repeats left out of the runs so far.
    WLPACK_API std::uint64_t repeats_dropped() const;
    /// Sorts each run on up to threads threads (1 at first, 0 taken as 1):
    /// the same runs, sooner where cores are free.
    WLPACK_API void set_threads(unsigned threads);
    /// Of the run taken (or being taken), the bytes before its first word
    /// whose first byte is first_byte or above; all its bytes taken so far
    /// where no such word came yet. That word's entry holds it whole (it
    /// shares no first byte with the word before), so the run splits there
    /// into two packed lists, each read on its own: what a merge on two
    /// threads splits at.
    WLPACK_API std::uint64_t run_bytes_below(std::uint8_t first_byte) const;

private:
    std::unique_ptr<detail::sort_state> state_;
};

/// Packs text handed over in pieces, as the packer does, but keeps each
/// word only where it first comes, in input order. The words seen are held
/// in a hash set within a memory budget; a text with more different words
/// than the budget holds fails with errc::out_of_memory (the output so far
/// is right, but a later repeat could no longer be told).
class repeat_filter {
public:
    /// A filter of words of 1 to max_length bytes (taken as 1 to
    /// MAX_WORD_LEN) whose set of words seen takes at most memory bytes (at
    /// least MIN_SORT_MEMORY).
    WLPACK_API explicit repeat_filter(std::size_t memory = DEFAULT_SORT_MEMORY,
                                      std::size_t max_length = DEFAULT_MAX_LENGTH);
    WLPACK_API ~repeat_filter();
    /// Takes other's set; other must not be used again but to be destroyed
    /// or assigned to.
    WLPACK_API repeat_filter(repeat_filter&& other) noexcept;
    /// \copydoc repeat_filter(repeat_filter&&)
    WLPACK_API repeat_filter& operator=(repeat_filter&& other) noexcept;
    /// A filter holds up to its whole budget: it is moved, never copied.
    repeat_filter(const repeat_filter&) = delete;
    /// \copydoc repeat_filter(const repeat_filter&)
    repeat_filter& operator=(const repeat_filter&) = delete;

    /// Packs the first occurrences in the next piece into out, which must
    /// hold pack_bound(text.size()) bytes (else errc::output_too_small,
    /// nothing read or written). errc::out_of_memory once the set is full:
    /// size then gives the entries written before, and nothing more is
    /// taken.
    WLPACK_API result pack(std::span<const std::uint8_t> text, std::span<std::uint8_t> out);
    /// Finishes the last word at the end of the text into out, which must
    /// hold MAX_ENTRY_LEN bytes.
    WLPACK_API result finish(std::span<std::uint8_t> out);
    /// True once a byte 26 has ended the text.
    WLPACK_API bool ended() const;
    /// The words read, kept and left out so far, as the packer counts them.
    WLPACK_API const pack_counts& counts() const;
    /// The repeats left out so far.
    WLPACK_API std::uint64_t repeats_dropped() const;

private:
    std::unique_ptr<detail::filter_state> state_;
};

// ---- Looking words up ---------------------------------------------------

/// Where a search of a packed list without an index leaves the reading.
struct sorted_place {
    /// errc::out_of_order at an entry whose word is below one read before
    /// it, or a bad entry, at the entry's offset: the list is to be read
    /// through, which tells which fault comes first.
    error err;
    /// True when every word is below the string: there is nothing to read.
    bool past_end = false;
    std::size_t entry = 0; ///< where the entry to read on from begins
    std::size_t next = 0;  ///< where the entry after it begins
    word found;            ///< the entry's word
};

/// Searches a packed list in bytewise order (as `LC_ALL=C sort` puts it)
/// for where the words that begin with s lie, reading only the entries near
/// s, without an index: the entry to read on from is one near s whose word
/// is below s, or the first whose word is not below it. Reading the words from there
/// (words(packed, place.next, place.found, count)) gives every word not
/// below s in order, for a list in order; the reader checks every entry it
/// reads. Whole entries only are searched: a cut-off last entry is left to
/// the reader, which drops it. A list with no whole entry gives
/// errc::empty_entry at 0.
WLPACK_API sorted_place find_in_sorted(std::span<const std::uint8_t> packed, std::string_view s);

/// Where a packed list splits (split_sorted).
struct sorted_split {
    /// False where the list is found out of order or bad at the split:
    /// reading it through tells which fault comes first.
    bool found = false;
    std::size_t at = 0; ///< where the second part begins
};

/// Splits a packed list in bytewise order in two parts that read as lists
/// of their own: the words that begin with a byte below `first`, then the
/// others. The second part begins with an entry that holds its word whole,
/// or where no word begins with `first` or above, after the last whole
/// entry (it holds a cut-off last entry then, if any). Checks that the words
/// on either side of the split lie on their side of `first`: every word of
/// a part that reads in order then lies on its side, and merging each part
/// of several lists apart gives the merge of the whole lists, the first
/// parts' then the second parts'. Reads the entries from near (a guess of
/// where the split lies: the nearer, the fewer) to the split, and back to
/// the whole entry before it.
WLPACK_API sorted_split split_sorted(std::span<const std::uint8_t> packed, std::uint8_t first, std::size_t near = 0);

/// The first byte of the first word from near on that begins otherwise than
/// the word before it, in a packed list in bytewise order: a byte at which
/// the list splits there (split_sorted). 0 where no such word follows.
WLPACK_API std::uint8_t first_byte_after(std::span<const std::uint8_t> packed, std::size_t near);

namespace detail {
struct index_tables;
} // namespace detail

/// An index over a packed list in bytewise order (as `LC_ALL=C sort` puts
/// it; a word may repeat), answering questions without unpacking the list:
///
///     wl::word_index dict(packed);
///     if (dict.err()) { ... }  // out of order, or a bad entry
///     bool known = dict.contains("word");
///     for (wl::word w : dict.prefix("wor")) { ... }
///
/// It keeps some of the words whole, and where their entries end; a question
/// is a search over those words, then a read of the few entries after one
/// of them. The list is not copied and must outlive the index. A word is
/// numbered by its place in the list, from 0; a cut-off last entry is
/// dropped, as the word reader drops it. A question may hold any bytes: one
/// that no word can be (longer than MAX_WORD_LEN bytes, holding a zero byte)
/// is in no list and is ordered among the words as bytewise comparison
/// orders it.
class word_index {
public:
    /// The index of the empty list.
    WLPACK_API word_index() noexcept;
    /// Reads packed through once and indexes it. A list out of order, or one
    /// holding a bad entry, gives an index of no words and err() says where.
    /// Throws std::bad_alloc when the memory for the index can't be had.
    WLPACK_API explicit word_index(std::span<const std::uint8_t> packed);
    /// \copydoc word_index(std::span<const std::uint8_t>)
    explicit word_index(std::string_view packed)
        : word_index(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()))
    {
    }
    /// A temporary container would be gone before the first question.
    explicit word_index(const std::string&& packed) = delete;
    /// \copydoc word_index(const std::string&&)
    explicit word_index(const std::vector<std::uint8_t>&& packed) = delete;
    /// A copy answers as the original does, over the same list.
    WLPACK_API word_index(const word_index& other);
    /// \copydoc word_index(const word_index&)
    WLPACK_API word_index& operator=(const word_index& other);
    /// Takes other's tables; other is left the index of the empty list.
    WLPACK_API word_index(word_index&& other) noexcept;
    /// \copydoc word_index(word_index&&)
    WLPACK_API word_index& operator=(word_index&& other) noexcept;
    WLPACK_API ~word_index();

    /// The first bad entry, or with errc::out_of_order the first entry whose
    /// word comes before the word it follows.
    WLPACK_API error err() const;
    /// The bytes of a cut-off last entry, which was dropped; else 0.
    WLPACK_API std::size_t truncated() const;
    /// The number of words.
    WLPACK_API std::uint64_t size() const;
    /// The bytes the index holds besides the list.
    WLPACK_API std::size_t memory() const;

    /// True when w is one of the words.
    WLPACK_API bool contains(std::string_view w) const;
    /// Answers many questions at once, faster than one by one: found[i]
    /// tells whether questions[i] is one of the words, for every i below
    /// both sizes. Returns the number found.
    WLPACK_API std::size_t contains(std::span<const std::string_view> questions, std::span<bool> found) const;
    /// The same for what callers hold: questions, any sized range of text
    /// (std::vector<std::string>, of std::string_view, of wl::word), and
    /// found, any container whose elements take a bool
    /// (std::vector<bool>, std::vector<char>, an array):
    ///
    ///     std::vector<std::string> questions = {"apple", "pear"};
    ///     std::vector<bool> found(questions.size());
    ///     dict.contains(questions, found);
    template <std::ranges::sized_range Questions, typename Found>
    requires std::convertible_to<std::ranges::range_reference_t<const Questions>, std::string_view> &&
        requires(Found& f, std::size_t i)
    {
        f[i] = true;
        std::size(f);
    }
    std::size_t contains(const Questions& questions, Found& found) const
    {
        constexpr std::size_t chunk = 256;
        std::string_view asked[chunk];
        bool answers[chunk];
        std::size_t count = std::min<std::size_t>(std::ranges::size(questions), std::size(found));
        std::size_t hits = 0;
        auto question = std::ranges::begin(questions);
        for (std::size_t done = 0; done < count;) {
            std::size_t n = std::min(chunk, count - done);
            for (std::size_t i = 0; i < n; ++i, ++question)
                asked[i] = *question;
            hits += contains(std::span<const std::string_view>(asked, n), std::span<bool>(answers, n));
            for (std::size_t i = 0; i < n; ++i)
                found[done + i] = answers[i];
            done += n;
        }
        return hits;
    }
    /// The number of the first word not less than w: the number of words
    /// less than w, size() when there are none.
    WLPACK_API std::uint64_t lower_bound(std::string_view w) const;
    /// The words from number first on, to the end of the list.
    WLPACK_API words words_from(std::uint64_t first) const;
    /// The words that begin with p, in order; every word for an empty p.
    WLPACK_API words prefix(std::string_view p) const;
    /// The number of words that begin with p.
    WLPACK_API std::uint64_t count_prefix(std::string_view p) const;

private:
    // The tables lie on the library's side, so that their layout can change
    // without a change to programs built against it.
    std::unique_ptr<detail::index_tables> tables_;
};

// ---- Merging sorted lists -----------------------------------------------

/// The words that a merge writes, from lists in bytewise order (as
/// `LC_ALL=C sort` puts them; a word may repeat within a list).
enum class merge_how : int {
    union_of = 0,     ///< every word found in any list, once
    intersection = 1, ///< the words found in every list, once
    difference = 2,   ///< the words of the first list found in none of the others, once
    every_copy = 3,   ///< every word as often as the lists hold it, all lists together (merging sorted runs)
};

/// Where a merge stopped.
enum class merge_state : int {
    word = 0,        ///< next(): a word is ready in current(), holders() and copies()
    needs_input = 1, ///< the next piece of list wanted() is needed: give() it
    out_full = 2,    ///< merge(): out has less room than MAX_ENTRY_LEN bytes left; call again with room
    done = 3,        ///< every list has ended: nothing more comes
    failed = 4,      ///< a list is out of order or holds a bad entry: err() and err_list() say which, and where
};

/// What merge() wrote, and where it stopped.
struct merge_result {
    std::size_t size = 0;                  ///< bytes written to out
    merge_state state = merge_state::done; ///< why it stopped
};

namespace detail {
struct merge_lists;
} // namespace detail

/// A streaming merge of any number of packed lists in bytewise order, each
/// handed over in pieces of any size, cut anywhere, in memory that does not
/// grow with the lists (a few hundred bytes a list). The merger reads no
/// file: it says which list it needs next, and the caller gives a piece of
/// it, which must stay as it is until the merger asks for that list again
/// (or is done). An empty piece ends a list. Every entry is checked as it is
/// read: a bad entry stops the merge with its usual error, and a word before
/// the word it follows in its list with errc::out_of_order, each with the
/// entry's offset in its list and the list's number (from 0). A cut-off last
/// entry of a list is dropped, as the other readers drop it (truncated()).
///
/// Packed output, the words that how keeps, front-coded as the packer
/// writes them (counts capped at MAX_COUNT):
///
///     wl::merger merge(2, wl::merge_how::intersection);
///     for (;;) {
///         wl::merge_result step = merge.merge(out);          // out: MAX_ENTRY_LEN bytes or more
///         write(out, step.size);
///         if (step.state == wl::merge_state::needs_input)
///             merge.give(merge.wanted(), piece_of(merge.wanted()));   // empty at the list's end
///         else if (step.state != wl::merge_state::out_full)
///             break;                                           // done, or failed: err(), err_list()
///     }
///
/// Or word by word, whatever how says: next() gives each distinct word once,
/// in order, with the lists that hold it (holders(), in the order of their
/// numbers) and how often they hold it together (copies()), so that any
/// set operation is a test of holders():
///
///     while ((state = merge.next()) != wl::merge_state::done) {
///         if (state == wl::merge_state::needs_input) { merge.give(...); continue; }
///         if (state == wl::merge_state::failed) break;
///         use(merge.current(), merge.holders(), merge.copies());
///     }
///
/// Mixing the two on one merger is allowed: merge() writes from the next
/// word on.
class merger {
public:
    /// A merge of lists lists (numbered 0 to lists - 1). Throws
    /// std::bad_alloc when the memory for their state can't be had.
    WLPACK_API explicit merger(std::size_t lists, merge_how how = merge_how::union_of);
    /// A merge reads its lists' pieces in place: it is not copied.
    merger(const merger&) = delete;
    /// \copydoc merger(const merger&)
    merger& operator=(const merger&) = delete;
    /// Takes other's state; other is left a merge of no lists.
    WLPACK_API merger(merger&& other) noexcept;
    /// \copydoc merger(merger&&)
    WLPACK_API merger& operator=(merger&& other) noexcept;
    WLPACK_API ~merger();

    /// Hands over the next piece of list list, which the merger reads in
    /// place: it must stay as it is until wanted() names list again, or the
    /// merge is done or failed. An empty piece ends the list. A list number
    /// out of range is ignored.
    WLPACK_API void give(std::size_t list, std::span<const std::uint8_t> piece);
    /// \copydoc give(std::size_t,std::span<const std::uint8_t>)
    void give(std::size_t list, std::string_view piece)
    {
        give(list, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    }

    /// Moves to the next distinct word of all the lists: merge_state::word,
    /// or why there is none yet (needs_input), or no more (done, failed).
    WLPACK_API merge_state next();
    /// Writes the words that how keeps, packed, into out while out has room
    /// for an entry (MAX_ENTRY_LEN bytes), and says why it stopped.
    WLPACK_API merge_result merge(std::span<std::uint8_t> out);

    /// The list whose next piece is needed, after merge_state::needs_input.
    WLPACK_API std::size_t wanted() const;
    /// The word that next() moved to; valid until the next call.
    WLPACK_API std::string_view current() const;
    /// The numbers of the lists that hold current(), in increasing order.
    WLPACK_API std::span<const std::size_t> holders() const;
    /// How many times the lists hold current(), repeats within a list
    /// included.
    WLPACK_API std::uint64_t copies() const;

    /// The fault that failed the merge: the kind, and the offset of the
    /// entry in its list.
    WLPACK_API error err() const;
    /// The list that holds the fault.
    WLPACK_API std::size_t err_list() const;
    /// The number of lists.
    WLPACK_API std::size_t lists() const;
    /// The words read from list so far, repeats included.
    WLPACK_API std::uint64_t words_read(std::size_t list) const;
    /// Once list has ended: the bytes of its cut-off last entry, which was
    /// dropped; else 0.
    WLPACK_API std::size_t truncated(std::size_t list) const;
    /// The words that merge() has written.
    WLPACK_API std::uint64_t words_written() const;

private:
    std::unique_ptr<detail::merge_lists> state_;
};

/// Merges whole lists at once into a new container: the words that how
/// keeps, packed. On a fault the container holds what was merged before it,
/// and err (when given) gets the fault, err_list the list that holds it.
WLPACK_API std::string merge(std::span<const std::string_view> lists, merge_how how = merge_how::union_of,
                             error* err = nullptr, std::size_t* err_list = nullptr);

/// The name that version 1.0 gave word_index; with `using namespace wl;` it
/// clashes with POSIX index() from `<strings.h>`, which `<cstring>` brings in.
using index [[deprecated("use wl::word_index, which no C library name clashes with")]] = word_index;

} // namespace wl

namespace std {
/// Words hash as their bytes do, so that they can key unordered containers.
template <>
struct hash<wl::word> {
    /// The hash of the word's bytes.
    std::size_t operator()(const wl::word& w) const noexcept { return std::hash<std::string_view>{}(w.view()); }
};
} // namespace std

#endif // C++20
