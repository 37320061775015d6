#!/bin/bash
# SPDX-License-Identifier: MIT
# Each program takes in only the library code it uses: wlpack nothing of the
# unpacker (it reads packed entries only where it merges its own sorted
# runs, through the merge and its entry reader), wlunpack and wllook nothing of the packer, and
# wllook, which reads only the entries it needs, nothing of the index;
# wlmerge reads entries and writes them with the entry rules alone, so
# nothing of the packer, the unpacker or the index.
#
#   programs_link_apart.sh <built wlpack> <built wlunpack> <built wllook> <built wlmerge>
set -euo pipefail

# Fails if the program $1 defines a symbol that matches the pattern $2.
expect_none() {
    local found
    found=$(nm -C --defined-only "$1" | grep -E "$2" || true)
    if [[ -n $found ]]; then
        echo "$1 holds code it does not use:" >&2
        echo "$found" >&2
        exit 1
    fi
}

# Fails unless the program $1 defines the symbol $2: the check must see the
# symbols at all. (grep reads to the end, so that nm never meets a closed
# pipe.)
expect_some() {
    nm -C --defined-only "$1" | grep -F "$2" >/dev/null || { echo "no $2 found in $1" >&2; exit 1; }
}

expect_none "$1" 'wl::(unpacker|unpack\(|word_index::)'
expect_some "$1" 'wl::word_sorter::take_run'
expect_none "$2" 'wl::(packer|pack\()'
expect_none "$3" 'wl::(packer|pack\()'
expect_some "$1" 'wl::packer::pack'
expect_some "$2" 'wl::unpacker::unpack'
expect_none "$3" 'wl::word_index::'
expect_some "$3" 'wl::words::advance'
expect_some "$3" 'wl::unpacker::unpack'
expect_none "$2" 'wl::merger'
expect_none "$3" 'wl::merger'
expect_none "$4" 'wl::(packer|pack\(|unpacker|unpack\(|word_index::)'
expect_some "$4" 'wl::merger::merge'
