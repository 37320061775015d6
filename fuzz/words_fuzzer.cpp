// SPDX-License-Identifier: MIT
// The in-memory word readers, C++ and C, agree with the unpacker on every
// input: the same words, and the same fault at the same offset.
#include "fuzz_input.h"

#include <wlpack/wlpack_c.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    std::string packed(reinterpret_cast<const char*>(bytes), size);
    unpacked_lines unpacked = unpack_whole(packed);

    wl::words list(packed);
    std::string lines;
    for (const wl::word& word : list) {
        lines += word.view();
        lines += '\n';
    }
    FUZZ_CHECK(lines == unpacked.lines);
    FUZZ_CHECK(list.err() == unpacked.err);
    FUZZ_CHECK(list.truncated() == unpacked.truncated);

    wlpack_words c_list;
    wlpack_words_init(&c_list, packed.data(), packed.size());
    std::string c_lines;
    const char* word = nullptr;
    std::size_t len = 0;
    int read;
    while ((read = wlpack_words_next(&c_list, &word, &len)) > 0) {
        c_lines.append(word, len);
        c_lines += '\n';
    }
    FUZZ_CHECK(c_lines == unpacked.lines);
    FUZZ_CHECK(c_list.error == static_cast<int>(unpacked.err.kind));
    FUZZ_CHECK(read == (unpacked.err ? -1 : 0));
    if (unpacked.err)
        FUZZ_CHECK(c_list.offset == unpacked.err.offset);
    else
        FUZZ_CHECK(c_list.truncated == unpacked.truncated);
    return 0;
}
