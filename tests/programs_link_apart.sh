#!/bin/bash
# Each program takes in only the library code it uses: wlpack nothing of the
# unpacker or the word reader, wlunpack nothing of the packer.
#
#   programs_link_apart.sh <built wlpack> <built wlunpack>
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

expect_none "$1" 'wl::(unpacker|words|next_word|unpack\()'
expect_none "$2" 'wl::(packer|pack\()'
# The check must see the symbols at all: each holds its own loop. (grep
# reads to the end, so that nm never meets a closed pipe.)
nm -C --defined-only "$1" | grep 'wl::packer::pack' >/dev/null || { echo "no packer found in $1" >&2; exit 1; }
nm -C --defined-only "$2" | grep 'wl::unpacker::unpack' >/dev/null || { echo "no unpacker found in $2" >&2; exit 1; }
