// SPDX-License-Identifier: MIT
#include "chunk_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A heap that refuses every request above a limit, and notes the requests.
std::size_t heap_limit;
std::vector<std::size_t> requests;

void* limited_allocate(std::size_t size)
{
    requests.push_back(size);
    return size <= heap_limit ? std::malloc(size) : nullptr;
}

struct limit_case {
    std::size_t limit;
    std::size_t chunk_size; // 0: no buffer at all
};

class ChunkBuffer : public testing::TestWithParam<limit_case> {};

// The chunk is the largest that the heap grants among 64512 bytes and the
// sizes below it in steps of 1024, down to 1024.
TEST_P(ChunkBuffer, IsTheLargestTheHeapGrants)
{
    heap_limit = GetParam().limit;
    requests.clear();
    std::size_t size = 12345;
    chunk_buffer buffer = take_chunk_buffer(size, limited_allocate);
    EXPECT_EQ(size, GetParam().chunk_size);
    EXPECT_EQ(buffer != nullptr, GetParam().chunk_size != 0);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), 64512u);
    EXPECT_EQ(requests.back(), GetParam().chunk_size == 0 ? 1024u : GetParam().chunk_size);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i - 1] - requests[i], 1024u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Limits, ChunkBuffer,
                         testing::Values(limit_case{1 << 30, 64512}, limit_case{64512, 64512},
                                         limit_case{64511, 63488}, limit_case{5640, 5120},
                                         limit_case{2047, 1024}, limit_case{1024, 1024},
                                         limit_case{1023, 0}, limit_case{0, 0}),
                         [](const testing::TestParamInfo<limit_case>& info) {
                             return "heap_of_" + std::to_string(info.param.limit);
                         });
// clang-format on

} // namespace
