// SPDX-License-Identifier: MIT
// The format's worked example: seven words and the 24 bytes they pack to.
#pragma once

#include <string>

using namespace std::string_literals;

inline const std::string example_words = "ab\nabc\nabd\nb\nb\nabcdefgh\nab\n";
inline const std::string example_packed = "ab\0\2c\0\2d\0b\0\1\0abcdefgh\0\2\0"s;
