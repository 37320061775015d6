/*
 * Checks that the chunked unpacker, driven through one unpack_state and repeated unpack_chunk
 * calls, gives the same lines wherever the chunk boundaries fall, and refuses malformed input at
 * the same byte offset for every chunk size. The unpack helper feeds the chunks in order, appends
 * each chunk's output, and stops at the first refusal, copying state.bad_offset. Well-formed cases
 * compare the lines. Malformed cases compare only the refusal and its offset.
 */
#include "unpack_words.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// refused and bad_offset keep their defaults unless some chunk is refused.
struct unpacked {
    std::string lines;
    bool refused = false;
    std::uint64_t bad_offset = 0;
};

// Unpacks packed handed over in chunks of chunk_size bytes.
unpacked unpack(const std::string& packed, std::size_t chunk_size)
{
    unpack_state state;
    unpacked result;
    // The buffer is sized once for a full chunk. The check below holds each call to the bound for
    // its own length n, which is smaller for a short last chunk.
    std::vector<std::uint8_t> out(unpack_out_capacity(chunk_size));
    const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
    // The same state carries over between calls, so an entry cut at a chunk end is finished by the
    // next chunk. For example, 5 bytes in chunks of 2 give at = 0, 2, 4, with n = 1 last.
    for (std::size_t at = 0; at < packed.size(); at += chunk_size) {
        std::size_t n = std::min(chunk_size, packed.size() - at);
        std::size_t written = 0;
        bool ok = unpack_chunk(state, p + at, n, out.data(), written);
        EXPECT_LE(written, unpack_out_capacity(n));
        result.lines.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        // Output written by the refused chunk is kept, and no later chunk is handed over.
        if (!ok) {
            result.refused = true;
            result.bad_offset = state.bad_offset;
            break;
        }
    }
    return result;
}

struct unpack_case {
    const char* name;
    std::string packed;
    std::string lines;
};

void PrintTo(const unpack_case& c, std::ostream* os) { *os << c.name; }

class UnpackChunks : public testing::TestWithParam<unpack_case> {};

// Every chunk size cuts the entries at every position: right after a count,
// just before a terminator (the next chunk then starts with the zero byte),
// exactly on a terminator, and chunks smaller than an entry.
TEST_P(UnpackChunks, GiveTheSameLinesWhereverTheChunksEnd)
{
    const unpack_case& c = GetParam();
    // Going up to size + 1 includes a chunk larger than the whole input. For an empty input only
    // size 1 runs, and no chunk is passed at all.
    for (std::size_t chunk_size = 1; chunk_size <= c.packed.size() + 1; ++chunk_size) {
        unpacked result = unpack(c.packed, chunk_size);
        EXPECT_FALSE(result.refused) << "chunk size " << chunk_size;
        EXPECT_EQ(result.lines, c.lines) << "chunk size " << chunk_size;
    }
}

// A cut-off last entry is expected to be dropped from the lines, not refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackChunks,
    testing::Values(
        unpack_case{"worked_example", example_packed, example_words},
        unpack_case{"empty", "", ""},
        unpack_case{"longest_entries", "abcdefgh\0\1bcdefgx\0\7y\0"s, "abcdefgh\nabcdefgx\nabcdefgy\n"},
        unpack_case{"whole_words_of_any_first_byte",
                    "42\0\1" "7\0'tis\0\xc3\xa9t\xc3\xa9\0\4\xa0\0\x7f\0"s,
                    "42\n47\n'tis\n\xc3\xa9t\xc3\xa9\n\xc3\xa9t\xc3\xa0\n\x7f\n"},
        unpack_case{"count_byte_inside_word", "a\1\0\2\0"s, "a\1\na\1\n"},
        unpack_case{"cut_off_last_entry_dropped", "ab\0\2c"s, "ab\n"},
        unpack_case{"only_a_cut_off_entry", "abc", ""},
        unpack_case{"missing_final_zero", example_packed.substr(0, 23), "ab\nabc\nabd\nb\nb\nabcdefgh\n"}),
    [](const testing::TestParamInfo<unpack_case>& info) { return std::string(info.param.name); });

struct malformed_case {
    const char* name;
    std::string packed;
    std::uint64_t bad_offset;
};

void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.name; }

class UnpackMalformed : public testing::TestWithParam<malformed_case> {};

TEST_P(UnpackMalformed, StopsAtTheBadEntryWhereverTheChunksEnd)
{
    const malformed_case& c = GetParam();
    for (std::size_t chunk_size = 1; chunk_size <= c.packed.size() + 1; ++chunk_size) {
        unpacked result = unpack(c.packed, chunk_size);
        EXPECT_TRUE(result.refused) << "chunk size " << chunk_size;
        EXPECT_EQ(result.bad_offset, c.bad_offset) << "chunk size " << chunk_size;
    }
}

// Each offset is where the bad entry starts. In "ab\0\3\0", for example, the count entry begins at
// byte 3. The nine-byte word is one byte longer than the eight-byte words in longest_entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackMalformed,
    testing::Values(
        malformed_case{"count_entry_first", "\1a\0"s, 0},
        malformed_case{"count_beyond_previous_word", "ab\0\3\0"s, 3},
        malformed_case{"empty_entry_first", "\0ab\0"s, 0},
        malformed_case{"empty_entry", "ab\0\0ab\0"s, 3},
        malformed_case{"whole_word_too_long", "abcdefghi\0"s, 0},
        malformed_case{"expanded_word_too_long", "abcdefgh\0\10x\0"s, 9},
        malformed_case{"count_entry_too_long", "a\0\1bcdefghi\0"s, 2},
        malformed_case{"long_run_without_zero_at_end", "ab\0"s + std::string(20, 'x'), 3},
        malformed_case{"long_run_without_zero", std::string(100, 'x') + "\0"s, 0}),
    [](const testing::TestParamInfo<malformed_case>& info) { return std::string(info.param.name); });

} // namespace
