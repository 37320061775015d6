// SPDX-License-Identifier: MIT
// Compiled below C++20 by a test: the header says what it needs, once.
#include <wlpack/wlpack.h>
