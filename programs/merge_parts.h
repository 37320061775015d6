// SPDX-License-Identifier: MIT
// wlmerge on two threads: every list split at one first byte
// (wl::split_sorted), the words below it merged on this thread straight to
// the output, the others on a second thread into an unnamed file in the
// temporary folder, copied after them in the end. The output is the bytes
// that one thread writes: every word of the first parts is below every word
// of the second.
#pragma once

#include "mapped_input.h"
#include "messages.h"
#include "progress.h"

#include <wlpack/wlpack.h>

#include <cstdint>
#include <memory>
#include <span>

// A mapped list is handed to the merge this many bytes at a time.
inline constexpr std::size_t mapped_piece = std::size_t{1} << 18;

enum class parts_outcome {
    not_split,    // nothing written: the lists are to be merged on one thread
    merged,       // the output written whole
    again,        // a list is bad, out of order or cut short, or the
                  // temporary folder took no more: the output (written in
                  // part) is to be made again on one thread, which tells a
                  // fault as it comes first
    write_failed, // errno set
};

struct parts_tally {
    std::unique_ptr<list_counts[]> lists; // one a list
    std::uint64_t words_written = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
};

// Merges the mapped lists (each list's bytes) into output_fd, which must be
// a file of the run's own, on two threads where they split into parts of
// at least an eighth of their bytes each; how as the merge's. shown shows
// the bytes read.
parts_outcome merge_in_parts(std::span<const std::span<const std::uint8_t>> lists, wl::merge_how how, int output_fd,
                             progress& shown, parts_tally& tally);
