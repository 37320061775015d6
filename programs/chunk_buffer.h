// SPDX-License-Identifier: MIT
// The chunk buffer that wlunpack reads the packed list into: the largest that
// the heap grants of largest_chunk bytes and the sizes below it in steps of
// chunk_step bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

inline constexpr std::size_t largest_chunk = 64512;
inline constexpr std::size_t chunk_step = 1024;

struct free_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using chunk_buffer = std::unique_ptr<std::uint8_t[], free_deleter>;

// Asks allocate for largest_chunk bytes, then for chunk_step bytes less each
// time it refuses, down to chunk_step; sets size to the size granted. Empty
// when even chunk_step bytes are refused. allocate must return memory that
// std::free releases.
chunk_buffer take_chunk_buffer(std::size_t& size, void* (*allocate)(std::size_t) = std::malloc);
