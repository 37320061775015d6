// SPDX-License-Identifier: MIT
// The C interface gives what the C++ one gives.
#include "worked_example.h"

#include <wlpack/wlpack.h>
#include <wlpack/wlpack_c.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Set, every allocation through operator new fails, as on a machine out of
// memory.
bool refuse_memory = false;

} // namespace

// GCC takes these for the library's own new and delete, and a free() of
// what new gave for a mismatch; here new is malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    // While refuse_memory is set, no allocation is tried at all, and the bad_alloc below is what
    // the C calls meet; the tests expect them to report it as WLPACK_OUT_OF_MEMORY or a null
    // handle instead.
    if (!refuse_memory) {
        // A zero-byte request still gets one byte, because operator new must return a distinct
        // non-null pointer, and malloc(0) may return null, which would be taken for failure here.
        if (void* p = std::malloc(size > 0 ? size : 1))
            return p;
    }
    // A replaceable operator new must throw on failure and never return null.
    throw std::bad_alloc();
}

// Memory from this operator new came from malloc, so each delete must hand it back to free.
void operator delete(void* p) noexcept { std::free(p); }

// The sized form is replaced too, so that a delete given a size also reaches free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop

namespace {

TEST(CInterface, PacksAndUnpacksTheWorkedExample)
{
    // The output is sized by the pack bound of the text, so WLPACK_OK is expected and output too
    // small is never the answer here.
    std::vector<char> packed(wlpack_pack_bound(example_words.size()));
    std::size_t packed_size = 0;
    ASSERT_EQ(wlpack_pack(example_words.data(), example_words.size(), packed.data(), packed.size(), &packed_size),
              WLPACK_OK);
    EXPECT_EQ(std::string(packed.data(), packed_size), example_packed);

    // The unpack bound is taken of the bytes actually packed, not of the buffer that held them.
    std::vector<char> lines(wlpack_unpack_bound(packed_size));
    std::size_t lines_size = 0;
    std::uint64_t bad_offset = 99;
    ASSERT_EQ(wlpack_unpack(packed.data(), packed_size, lines.data(), lines.size(), &lines_size, &bad_offset),
              WLPACK_OK);
    EXPECT_EQ(std::string(lines.data(), lines_size), example_words);
}

TEST(CInterface, RefusesTooSmallABuffer)
{
    // Eight bytes is less than either the packed list (24 bytes) or its lines, so both calls must
    // refuse.
    char out[8];
    std::size_t size = 99;
    EXPECT_EQ(wlpack_pack(example_words.data(), example_words.size(), out, sizeof out, &size), WLPACK_OUTPUT_TOO_SMALL);
    // On refusal the output size is set to 0, overwriting the 99 put there before the call.
    EXPECT_EQ(size, 0u);
    // A null bad-offset pointer is accepted when the caller does not want the offset.
    EXPECT_EQ(wlpack_unpack(example_packed.data(), example_packed.size(), out, sizeof out, &size, nullptr),
              WLPACK_OUTPUT_TOO_SMALL);
    EXPECT_STREQ(wlpack_error_text(WLPACK_OUTPUT_TOO_SMALL), "output buffer too small");
}

TEST(CInterface, UnpackGivesTheBadEntryAndTheLinesBeforeIt)
{
    // Entries are "ab" at 0, then "abc" at 3, then at 7 a count of 4 that asks for more bytes than
    // the three of "abc" before it.
    std::string packed = "ab\0abc\0\4\0"s;
    std::vector<char> lines(wlpack_unpack_bound(packed.size()));
    std::size_t lines_size = 0;
    std::uint64_t bad_offset = 0;
    EXPECT_EQ(wlpack_unpack(packed.data(), packed.size(), lines.data(), lines.size(), &lines_size, &bad_offset),
              WLPACK_COUNT_BEYOND_PREVIOUS);
    EXPECT_EQ(bad_offset, 7u);
    // The two lines before the bad entry are still written out and counted in lines_size.
    EXPECT_EQ(std::string(lines.data(), lines_size), "ab\nabc\n");
}

TEST(CInterface, ReadsTheWordsAndStopsAtABadEntry)
{
    // A NUL right after the last entry makes an entry with nothing in it, which the reader
    // refuses.
    std::string packed = example_packed + "\0"s;
    wlpack_words list;
    wlpack_words_init(&list, packed.data(), packed.size());
    std::string lines;
    const char* word = nullptr;
    std::size_t len = 0;
    int read;
    while ((read = wlpack_words_next(&list, &word, &len)) > 0)
        lines += std::string(word, len) + "\n";
    // wlpack_words_next gives a positive value per word, 0 at a clean end, and -1 on a fault.
    EXPECT_EQ(read, -1);
    EXPECT_EQ(lines, example_words);
    EXPECT_EQ(list.error, WLPACK_EMPTY_ENTRY);
    // The fault's offset is where the empty entry begins, just past the valid list.
    EXPECT_EQ(list.offset, example_packed.size());
    // The reader keeps its fault: a further call gives -1 again instead of resuming.
    EXPECT_EQ(wlpack_words_next(&list, &word, &len), -1);

    // Initialising again clears the error, so the valid list reads all 7 words with WLPACK_OK.
    wlpack_words_init(&list, example_packed.data(), example_packed.size());
    int words = 0;
    while (wlpack_words_next(&list, &word, &len) > 0)
        ++words;
    EXPECT_EQ(words, 7);
    EXPECT_EQ(list.error, WLPACK_OK);
}

// A reader started again on another list forgets the word before: a list
// that begins with a count is refused, as if the reader were new.
TEST(CInterface, WordsInitStartsAfresh)
{
    wlpack_words list;
    wlpack_words_init(&list, example_packed.data(), example_packed.size());
    const char* word = nullptr;
    std::size_t len = 0;
    while (wlpack_words_next(&list, &word, &len) > 0) {
    }
    const std::string counted_first = "\2x\0"s;
    // The loop above left "ab" as the last word read, so a reader that kept it would read this
    // entry as "abx" rather than refuse it.
    wlpack_words_init(&list, counted_first.data(), counted_first.size());
    EXPECT_EQ(wlpack_words_next(&list, &word, &len), -1);
    EXPECT_EQ(list.error, WLPACK_COUNT_BEYOND_PREVIOUS);
    // The offset is 0 because the refused entry is the list's first.
    EXPECT_EQ(list.offset, 0u);
}

// The streaming calls, fed in pieces, give what the one-shot calls give, and
// show the counts, the words and the bytes of a cut-off last entry.
TEST(CInterface, StreamsInPiecesOfAnySize)
{
    // Small sizes split words, separators and entries at many different points, so a piece
    // boundary lands inside most of them at least once.
    for (std::size_t piece_size : {1, 2, 5, 24, 100}) {
        wlpack_packer packer;
        wlpack_packer_init(&packer);
        // "abcdefghi" is read but left out as too long, as the api test shows, and "x" has no
        // separator after it, so only finish can give it out.
        std::string text = example_words + "abcdefghi x";
        std::string packed;
        // Each call's output is expected to fit the bound of that call's own piece, even when a
        // word began in an earlier piece.
        std::vector<char> out(wlpack_pack_bound(piece_size));
        for (std::size_t at = 0; at < text.size(); at += piece_size) {
            std::size_t n = std::min(piece_size, text.size() - at);
            std::size_t out_size = 0;
            ASSERT_EQ(wlpack_packer_pack(&packer, text.data() + at, n, out.data(), out.size(), &out_size), WLPACK_OK);
            packed.append(out.data(), out_size);
        }
        std::size_t out_size = 0;
        // Finish is given room for one whole word of the longest length and its terminating byte,
        // which is all a word still held can need.
        ASSERT_EQ(wlpack_packer_finish(&packer, out.data(), WLPACK_MAX_WORD_LEN + 1, &out_size), WLPACK_OK);
        packed.append(out.data(), out_size);
        // The long word leaves no entry, and "x" shares nothing with the "ab" kept before it, so
        // it is written whole as "x" and its NUL.
        EXPECT_EQ(packed, example_packed + "x\0"s) << "pieces of " << piece_size;
        // 9 words read = 7 of the example + "abcdefghi" + "x"; kept is one fewer because of the
        // one too-long word.
        EXPECT_EQ(packer.words_read, 9u);
        EXPECT_EQ(packer.words_kept, 8u);
        EXPECT_EQ(packer.too_long, 1u);
        EXPECT_EQ(packer.ended, 0);

        // "\2cd" is a counted entry with no terminator, a cut-off last entry; its 3 bytes give no
        // line and show up as truncated.
        std::string cut_off = packed + "\2cd"s;
        wlpack_unpacker unpacker;
        wlpack_unpacker_init(&unpacker);
        std::string lines;
        std::vector<char> line_out(wlpack_unpack_bound(piece_size));
        for (std::size_t at = 0; at < cut_off.size(); at += piece_size) {
            std::size_t n = std::min(piece_size, cut_off.size() - at);
            ASSERT_EQ(
                wlpack_unpacker_unpack(&unpacker, cut_off.data() + at, n, line_out.data(), line_out.size(), &out_size),
                WLPACK_OK);
            lines.append(line_out.data(), out_size);
        }
        EXPECT_EQ(lines, example_words + "x\n") << "pieces of " << piece_size;
        EXPECT_EQ(unpacker.words, 8u);
        EXPECT_EQ(unpacker.truncated, 3u);
        // A cut-off last entry is reported through truncated, not as an error.
        EXPECT_EQ(unpacker.error, WLPACK_OK);
    }
}

TEST(CInterface, UnpackerKeepsItsFault)
{
    wlpack_unpacker unpacker;
    wlpack_unpacker_init(&unpacker);
    // The entry at offset 3 asks for 3 bytes of the previous word "ab", which has only 2.
    std::string bad = "ab\0\3x\0"s;
    std::vector<char> out(wlpack_unpack_bound(bad.size()));
    std::size_t out_size = 0;
    EXPECT_EQ(wlpack_unpacker_unpack(&unpacker, bad.data(), bad.size(), out.data(), out.size(), &out_size),
              WLPACK_COUNT_BEYOND_PREVIOUS);
    EXPECT_EQ(std::string(out.data(), out_size), "ab\n");
    EXPECT_EQ(unpacker.error, WLPACK_COUNT_BEYOND_PREVIOUS);
    EXPECT_EQ(unpacker.bad_offset, 3u);
    // Once faulted, the unpacker refuses even a valid piece and writes nothing, until it is
    // initialised again.
    EXPECT_EQ(wlpack_unpacker_unpack(&unpacker, "a\0", 2, out.data(), out.size(), &out_size),
              WLPACK_COUNT_BEYOND_PREVIOUS);
    EXPECT_EQ(out_size, 0u);
}

// A call refused for want of room is no fault in the list: the unpacker
// does not keep it, and the same piece unpacks on a retry with room.
TEST(CInterface, UnpackerRetriesAfterTooSmallAnOutput)
{
    wlpack_unpacker unpacker;
    wlpack_unpacker_init(&unpacker);
    std::vector<char> out(wlpack_unpack_bound(example_packed.size()));
    std::size_t out_size = 99;
    // A buffer big enough is held back to 1 byte, so the call fails on room alone.
    EXPECT_EQ(wlpack_unpacker_unpack(&unpacker, example_packed.data(), example_packed.size(), out.data(), 1, &out_size),
              WLPACK_OUTPUT_TOO_SMALL);
    EXPECT_EQ(out_size, 0u);
    EXPECT_EQ(unpacker.error, WLPACK_OK);
    ASSERT_EQ(wlpack_unpacker_unpack(&unpacker, example_packed.data(), example_packed.size(), out.data(), out.size(),
                                     &out_size),
              WLPACK_OK);
    EXPECT_EQ(std::string(out.data(), out_size), example_words);
    EXPECT_EQ(unpacker.error, WLPACK_OK);
    // 7 words, not more, shows that the refused call counted none of the words it could not write.
    EXPECT_EQ(unpacker.words, 7u);
}

// After each word the reader's offset is where the next entry begins, and at
// the end of the list, its size.
TEST(CInterface, WordsOffsetFollowsEachWord)
{
    wlpack_words list;
    wlpack_words_init(&list, example_packed.data(), example_packed.size());
    EXPECT_EQ(list.offset, 0u);
    const char* word = nullptr;
    std::size_t len = 0;
    std::vector<std::size_t> offsets;
    while (wlpack_words_next(&list, &word, &len) > 0)
        offsets.push_back(list.offset);
    // The differences 3, 3, 3, 2, 2, 9, 2 are each entry's length; the final 24 is also the list's
    // size.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{3, 6, 9, 11, 13, 22, 24}));
    EXPECT_EQ(list.offset, example_packed.size());
    EXPECT_EQ(list.error, WLPACK_OK);
}

// Drains a C reader into strings; it stops at the end and at a fault alike, so a fault shows up as
// words missing from the comparison.
std::vector<std::string> c_words(wlpack_words& list)
{
    std::vector<std::string> words;
    const char* word = nullptr;
    std::size_t len = 0;
    while (wlpack_words_next(&list, &word, &len) > 0)
        words.emplace_back(word, len);
    return words;
}

// The C index answers as the C++ one, whose answers index_test checks.
TEST(CInterface, IndexAnswersAsTheCppIndex)
{
    // Bytes 8 and 9 are the entry "\1\0", which gives "a" right after "abc", and that breaks the
    // order.
    const std::string packed = "a\0\1b\0\2c\0\1\0b\0b\0\1z\0c\0"s; // a ab abc a b b bz c: out of order at 8
    int error = -1;
    std::uint64_t bad_offset = 0;
    EXPECT_EQ(wlpack_index_new(packed.data(), packed.size(), &error, &bad_offset), nullptr);
    EXPECT_EQ(error, WLPACK_OUT_OF_ORDER);
    EXPECT_EQ(bad_offset, 8u);
    EXPECT_STREQ(wlpack_error_text(error), "word out of order");
    // An empty entry also makes index_new fail, and null error and offset pointers are accepted.
    EXPECT_EQ(wlpack_index_new("ab\0\0", 4, nullptr, nullptr), nullptr);

    // Dropping bytes 8 and 9 leaves a ab abc b b bz c in order, 7 words with the duplicate b
    // counted.
    const std::string sorted = packed.substr(0, 8) + packed.substr(10);
    wlpack_index* index = wlpack_index_new(sorted.data(), sorted.size(), &error, &bad_offset);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(error, WLPACK_OK);
    const wl::word_index same(sorted);
    EXPECT_EQ(wlpack_index_size(index), 7u);

    // The questions include the empty string, a word with an embedded NUL, and a word longer than
    // any in the list.
    const std::vector<std::string> questions = {"", "a", "ab", "abc", "abd", "b", "bz", "c", "d", "a\0"s, "abcdefghi"};
    std::vector<const char*> data;
    std::vector<std::size_t> lens;
    for (const std::string& q : questions) {
        SCOPED_TRACE(testing::PrintToString(q));
        EXPECT_EQ(wlpack_index_contains(index, q.data(), q.size()), same.contains(q) ? 1 : 0);
        EXPECT_EQ(wlpack_index_lower_bound(index, q.data(), q.size()), same.lower_bound(q));
        EXPECT_EQ(wlpack_index_count_prefix(index, q.data(), q.size()), same.count_prefix(q));
        wlpack_words list;
        wlpack_index_prefix(index, q.data(), q.size(), &list);
        wl::words range = same.prefix(q);
        EXPECT_EQ(c_words(list), std::vector<std::string>(range.begin(), range.end()));
        wlpack_index_words_from(index, same.lower_bound(q), &list);
        wl::words rest = same.words_from(same.lower_bound(q));
        EXPECT_EQ(c_words(list), std::vector<std::string>(rest.begin(), rest.end()));
        data.push_back(q.data());
        lens.push_back(q.size());
    }
    // Each answer slot starts at 9, so one that contains_many leaves unwritten shows up as neither
    // 0 nor 1.
    std::vector<unsigned char> found(questions.size(), 9);
    // 6 = a, ab, abc, b, bz and c; the duplicate b is asked once and counted once.
    EXPECT_EQ(wlpack_index_contains_many(index, data.data(), lens.data(), questions.size(), found.data()), 6u);
    EXPECT_EQ(found, (std::vector<unsigned char>{0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0}));
    wlpack_index_free(index);
}

// Running out of memory has an error value of its own, not WLPACK_OK.
TEST(CInterface, IndexSaysWhenMemoryRanOut)
{
    int error = -1;
    std::uint64_t bad_offset = 99;
    // Memory is refused only around the one call, so the test framework's own allocations still
    // succeed.
    refuse_memory = true;
    wlpack_index* index = wlpack_index_new(example_packed.data(), example_packed.size(), &error, &bad_offset);
    refuse_memory = false;
    EXPECT_EQ(index, nullptr);
    EXPECT_EQ(error, WLPACK_OUT_OF_MEMORY);
    EXPECT_STREQ(wlpack_error_text(error), "out of memory");
    // The null handle from a failed index_new is handed to wlpack_index_free like any other
    // handle.
    wlpack_index_free(index);
}

// The C call answers in slices of 256: each answer lands in its own place
// whatever the slice, and the count covers them all.
TEST(CInterface, IndexAnswersManyQuestionsBeyondOneSlice)
{
    std::string text;
    // w1000 to w1999 all have four digits, so text order is numeric order and the packed list is
    // sorted.
    for (int i = 0; i < 1000; ++i) {
        text += 'w';
        text += std::to_string(1000 + i);
        text += '\n';
    }
    const std::string packed = wl::pack(text);
    wlpack_index* index = wlpack_index_new(packed.data(), packed.size(), nullptr, nullptr);
    ASSERT_NE(index, nullptr);

    // Every third question is a word of the list; 256 is not a multiple of 3,
    // so each slice's answers fall in another pattern.
    std::vector<std::string> questions;
    std::vector<unsigned char> expected;
    // 700 questions make three slices of 256, 256 and 188.
    for (int i = 0; i < 700; ++i) {
        bool known = i % 3 == 0;
        std::string question(1, known ? 'w' : 'x');
        question += std::to_string(1000 + i);
        questions.push_back(question);
        expected.push_back(known ? 1 : 0);
    }
    std::vector<const char*> data;
    std::vector<std::size_t> lens;
    for (const std::string& q : questions) {
        data.push_back(q.data());
        lens.push_back(q.size());
    }
    std::vector<unsigned char> found(questions.size(), 9);
    // 234 is the number of multiples of 3 from 0 to 699, that is 699 / 3 + 1; every "x" question
    // is absent.
    EXPECT_EQ(wlpack_index_contains_many(index, data.data(), lens.data(), questions.size(), found.data()), 234u);
    EXPECT_EQ(found, expected);
    wlpack_index_free(index);
}

} // namespace

TEST(CInterface, MergerMergesAsTheCppMerger)
{
    std::string first = wl::pack("a b c d");
    std::string second = wl::pack("b d e");
    std::string lists[] = {first, second};
    for (int how : {WLPACK_MERGE_UNION, WLPACK_MERGE_INTERSECTION, WLPACK_MERGE_DIFFERENCE, WLPACK_MERGE_EVERY_COPY}) {
        std::string_view views[] = {first, second};
        std::string expected = wl::merge(views, static_cast<wl::merge_how>(how));
        wlpack_merger* merger = wlpack_merger_new(2, how);
        ASSERT_NE(merger, nullptr);
        std::string merged;
        // Room for only one word and its terminator makes the merger stop with
        // WLPACK_MERGE_OUT_FULL along the way, so resuming is tested too.
        unsigned char out[WLPACK_MAX_WORD_LEN + 1];
        bool given[2] = {false, false};
        int state = 0;
        while (true) {
            size_t size = 0;
            state = wlpack_merger_merge(merger, out, sizeof out, &size);
            merged.append(reinterpret_cast<const char*>(out), size);
            if (state == WLPACK_MERGE_NEEDS_INPUT) {
                size_t list = wlpack_merger_wanted(merger);
                // A list gets all its bytes the first time it is wanted and an empty piece the
                // next time, which ends that list.
                wlpack_merger_give(merger, list, lists[list].data(), given[list] ? 0 : lists[list].size());
                given[list] = true;
            } else if (state != WLPACK_MERGE_OUT_FULL) {
                break;
            }
        }
        EXPECT_EQ(state, WLPACK_MERGE_DONE);
        EXPECT_EQ(merged, expected) << "how " << how;
        EXPECT_EQ(wlpack_merger_error(merger, nullptr, nullptr), WLPACK_OK);
        // Each list's words are all read, 4 and 3, whatever the merge mode keeps.
        EXPECT_EQ(wlpack_merger_words_read(merger, 0), 4u);
        EXPECT_EQ(wlpack_merger_words_read(merger, 1), 3u);
        EXPECT_EQ(wlpack_merger_truncated(merger, 0), 0u);
        wlpack_merger_free(merger);
    }
}

TEST(CInterface, MergerNamesTheListOutOfOrder)
{
    std::string sorted = wl::pack("a b");
    // Packed, this is "b" then "a", whose entry starts at offset 2 of list 1.
    std::string unsorted = wl::pack("b a");
    wlpack_merger* merger = wlpack_merger_new(2, WLPACK_MERGE_UNION);
    ASSERT_NE(merger, nullptr);
    wlpack_merger_give(merger, 0, sorted.data(), sorted.size());
    wlpack_merger_give(merger, 1, unsorted.data(), unsorted.size());
    // Room for four words means running out of output space never stops this merge before the
    // fault.
    unsigned char out[4 * (WLPACK_MAX_WORD_LEN + 1)];
    size_t size = 0;
    int state = 0;
    // Each list ends when it is asked for again.
    while ((state = wlpack_merger_merge(merger, out, sizeof out, &size)) == WLPACK_MERGE_NEEDS_INPUT)
        wlpack_merger_give(merger, wlpack_merger_wanted(merger), nullptr, 0);
    EXPECT_EQ(state, WLPACK_MERGE_FAILED);
    size_t list = 9;
    uint64_t offset = 9;
    EXPECT_EQ(wlpack_merger_error(merger, &list, &offset), WLPACK_OUT_OF_ORDER);
    EXPECT_EQ(list, 1u);
    EXPECT_EQ(offset, 2u);
    wlpack_merger_free(merger);
}

TEST(CInterface, MergerSaysWhenMemoryRanOut)
{
    refuse_memory = true;
    wlpack_merger* merger = wlpack_merger_new(2, WLPACK_MERGE_UNION);
    refuse_memory = false;
    // The merger's allocation failure comes back as a null handle, not as an exception out of the
    // C call.
    EXPECT_EQ(merger, nullptr);
}
