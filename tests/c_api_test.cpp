// The C interface gives what the C++ one gives.
#include "worked_example.h"

#include <wlpack/wlpack_c.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CInterface, PacksAndUnpacksTheWorkedExample)
{
    std::vector<char> packed(wlpack_pack_bound(example_words.size()));
    std::size_t packed_size = 0;
    ASSERT_EQ(wlpack_pack(example_words.data(), example_words.size(), packed.data(), packed.size(), &packed_size),
              WLPACK_OK);
    EXPECT_EQ(std::string(packed.data(), packed_size), example_packed);

    std::vector<char> lines(wlpack_unpack_bound(packed_size));
    std::size_t lines_size = 0;
    std::uint64_t bad_offset = 99;
    ASSERT_EQ(wlpack_unpack(packed.data(), packed_size, lines.data(), lines.size(), &lines_size, &bad_offset),
              WLPACK_OK);
    EXPECT_EQ(std::string(lines.data(), lines_size), example_words);
}

TEST(CInterface, RefusesTooSmallABuffer)
{
    char out[8];
    std::size_t size = 99;
    EXPECT_EQ(wlpack_pack(example_words.data(), example_words.size(), out, sizeof out, &size), WLPACK_OUTPUT_TOO_SMALL);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(wlpack_unpack(example_packed.data(), example_packed.size(), out, sizeof out, &size, nullptr),
              WLPACK_OUTPUT_TOO_SMALL);
    EXPECT_STREQ(wlpack_error_text(WLPACK_OUTPUT_TOO_SMALL), "output buffer too small");
}

TEST(CInterface, UnpackGivesTheBadEntryAndTheLinesBeforeIt)
{
    std::string packed = "ab\0abc\0\4\0"s;
    std::vector<char> lines(wlpack_unpack_bound(packed.size()));
    std::size_t lines_size = 0;
    std::uint64_t bad_offset = 0;
    EXPECT_EQ(wlpack_unpack(packed.data(), packed.size(), lines.data(), lines.size(), &lines_size, &bad_offset),
              WLPACK_COUNT_BEYOND_PREVIOUS);
    EXPECT_EQ(bad_offset, 7u);
    EXPECT_EQ(std::string(lines.data(), lines_size), "ab\nabc\n");
}

TEST(CInterface, ReadsTheWordsAndStopsAtABadEntry)
{
    std::string packed = example_packed + "\0"s;
    wlpack_words list;
    wlpack_words_init(&list, packed.data(), packed.size());
    std::string lines;
    const char* word = nullptr;
    std::size_t len = 0;
    int read;
    while ((read = wlpack_words_next(&list, &word, &len)) > 0)
        lines += std::string(word, len) + "\n";
    EXPECT_EQ(read, -1);
    EXPECT_EQ(lines, example_words);
    EXPECT_EQ(list.error, WLPACK_EMPTY_ENTRY);
    EXPECT_EQ(list.offset, example_packed.size());
    EXPECT_EQ(wlpack_words_next(&list, &word, &len), -1);

    wlpack_words_init(&list, example_packed.data(), example_packed.size());
    int words = 0;
    while (wlpack_words_next(&list, &word, &len) > 0)
        ++words;
    EXPECT_EQ(words, 7);
    EXPECT_EQ(list.error, WLPACK_OK);
}

} // namespace
