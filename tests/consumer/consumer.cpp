// SPDX-License-Identifier: MIT
// Uses the installed wlpack from C++: packs, unpacks and reads the format's
// worked example, and reads a list with a bad entry. Prints nothing and exits
// 0 when everything matches; otherwise prints what differed and exits 1.
#include <wlpack/wlpack.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

using namespace std::string_literals;

namespace {

// Text the library packs; each word ends in a line feed, the last one included, so unpacking the
// packed form must give back this text exactly.
const std::string example_text = "ab\nabc\nabd\nb\nb\nabcdefgh\nab\n";
// The bytes main expects from packing example_text, compared byte for byte; on a mismatch hex()
// shows both sides.
const std::vector<std::uint8_t> example_packed = {0x61, 0x62, 0x00, 0x02, 0x63, 0x00, 0x02, 0x64,
                                                  0x00, 0x62, 0x00, 0x01, 0x00, 0x61, 0x62, 0x63,
                                                  0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x02, 0x00};
// The words the reader must yield, in order and with repeats; as a set they number five.
const std::vector<std::string> example_words = {"ab", "abc", "abd", "b", "b", "abcdefgh", "ab"};

// A list whose second entry, at byte 3, is empty.
const std::string bad_list = "ab\0\0"s;
// Compared with == against the faults of both unpack and the word reader, so the kind and the
// offset must both match.
const wl::error bad_list_error{wl::errc::empty_entry, 3};

int failures = 0;

// Reports a mismatch on standard error and counts it without stopping, so every later check still
// runs.
void check(bool ok, const std::string& what)
{
    if (!ok) {
        std::cerr << "consumer_cpp: " << what << '\n';
        ++failures;
    }
}

// Each byte becomes a space and two lowercase hex digits, so {0x61, 0x00} gives " 61 00"; digits
// holds those three characters plus the terminating zero that snprintf writes.
std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02x", b);
        text += digits;
    }
    return text;
}

// Each word is quoted after a space, so {"ab", ""} gives ' "ab" ""', which keeps empty words
// visible in the message.
std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += " \"" + word + '"';
    return text;
}

std::string described(const wl::error& err)
{
    return std::string(wl::error_text(err.kind)) + " at byte " + std::to_string(err.offset);
}

// All the words of packed, and the fault that ended them, if any.
std::vector<std::string> read_words(std::string_view packed, wl::error& err)
{
    wl::words list(packed);
    // err() is read only after iteration has reached the end, when it holds the fault that stopped
    // the list, if any.
    std::vector<std::string> words(list.begin(), list.end());
    err = list.err();
    return words;
}

} // namespace

int main()
{
    // The byte overload gets the text's characters viewed as unsigned bytes, with no copy made.
    std::vector<std::uint8_t> packed = wl::pack(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(example_text.data()), example_text.size()));
    check(packed == example_packed, "packed to" + hex(packed) + ", not" + hex(example_packed));
    std::string packed_bytes = wl::pack(example_text);
    check(packed_bytes == std::string(packed.begin(), packed.end()), "packed strings and bytes differently");

    wl::result res;
    // The fault comes back in res rather than in the returned text, so it is checked on its own.
    std::string lines = wl::unpack(packed_bytes, &res);
    wl::error err = res.err;
    check(!err, "unpacking the example failed: " + described(err));
    check(lines == example_text, "unpacked to \"" + lines + "\", not \"" + example_text + '"');

    std::vector<std::string> words = read_words(packed_bytes, err);
    check(!err, "reading the example's words failed: " + described(err));
    check(words == example_words, "read the words" + joined(words) + ", not" + joined(example_words));
    wl::words list(packed_bytes);
    // A second reader over the same bytes fills a set, so the repeated words collapse and five
    // distinct ones remain.
    std::unordered_set<std::string> distinct(list.begin(), list.end());
    check(distinct == std::unordered_set<std::string>(example_words.begin(), example_words.end()),
          "collected " + std::to_string(distinct.size()) + " distinct words, not 5");

    // Unpacking stops at the empty entry but still returns the lines it expanded before it.
    lines = wl::unpack(bad_list, &res);
    err = res.err;
    check(err == bad_list_error,
          "unpacking the bad list gave " + described(err) + ", not " + described(bad_list_error));
    check(lines == "ab\n", "unpacking the bad list gave \"" + lines + "\" before the fault, not \"ab\n\"");

    // The word reader must stop at the same place, having yielded only the first word.
    words = read_words(bad_list, err);
    check(err == bad_list_error,
          "reading the bad list's words gave " + described(err) + ", not " + described(bad_list_error));
    check(words == std::vector<std::string>{"ab"}, "read the bad list's words" + joined(words) + ", not \"ab\"");

    // Exit status 1 when any check failed, 0 otherwise.
    return failures == 0 ? 0 : 1;
}
