/* SPDX-License-Identifier: MIT */
/* What the shared library exports, for the C and the C++ header alike: the
 * public API alone, marked WLPACK_API; the library is built with hidden
 * visibility otherwise. */
#ifndef WLPACK_EXPORT_H
#define WLPACK_EXPORT_H

#if defined(WLPACK_BUILDING_LIBRARY)
#define WLPACK_API __attribute__((visibility("default")))
#else
#define WLPACK_API
#endif

#endif
