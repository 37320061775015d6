// SPDX-License-Identifier: MIT
#include "format.h"
#include "error_kinds.h"

namespace wl {

// A value outside the enumeration (a C caller's int) gets "unknown error".
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
const char* error_text(errc kind)
{
#define WL_ERROR_TEXT(name, c_code, text) \
    case errc::name:                      \
        return text;
    switch (kind) {
        WL_ERROR_KINDS(WL_ERROR_TEXT)
    }
#undef WL_ERROR_TEXT
    return "unknown error";
}
#pragma GCC diagnostic pop

} // namespace wl
