// SPDX-License-Identifier: MIT
// Word lists of a given size for the program tests, the same on every run.
#pragma once

#include <cstdint>
#include <string>

// Random words of min_length to 8 letters, one a line, from a fixed seed: little is
// shared between neighbours, so the packed list is about as large.
inline std::string random_words(std::uint32_t seed, int count, int min_length = 1)
{
    std::string words;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (int i = 0; i < count; ++i) {
        int length = min_length + static_cast<int>(next() % static_cast<std::uint32_t>(9 - min_length));
        for (int letter = 0; letter < length; ++letter)
            words += static_cast<char>('a' + next() % 26);
        words += '\n';
    }
    return words;
}
