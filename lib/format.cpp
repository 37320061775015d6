// SPDX-License-Identifier: MIT
#include "format.h"

namespace wl {

const char* error_text(errc kind)
{
    switch (kind) {
    case errc::none:
        return "no error";
    case errc::empty_entry:
        return "empty entry";
    case errc::count_beyond_previous:
        return "count beyond the previous word";
    case errc::entry_too_long:
        return "entry too long";
    case errc::word_too_long:
        return "word too long";
    case errc::output_too_small:
        return "output buffer too small";
    case errc::not_a_word_byte:
        return "byte that no word holds";
    case errc::too_large:
        return "input too large for its output bound";
    case errc::out_of_order:
        return "word out of order";
    case errc::out_of_memory:
        return "out of memory";
    }
    return "unknown error";
}

} // namespace wl
