// SPDX-License-Identifier: MIT
#include "chunk_buffer.h"

chunk_buffer take_chunk_buffer(std::size_t& size, void* (*allocate)(std::size_t))
{
    // 64512 is 63 steps of 1024, so at most 63 sizes are tried, from 64512 down to 1024.
    for (size = largest_chunk; size >= chunk_step; size -= chunk_step) {
        if (void* buffer = allocate(size))
            return chunk_buffer(static_cast<std::uint8_t*>(buffer));
    }
    size = 0;
    return nullptr;
}
