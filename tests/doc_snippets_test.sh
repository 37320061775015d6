#!/bin/bash
# SPDX-License-Identifier: MIT
# Every C++ and C code block (```cpp, ```c) of README.md and docs/*.md,
# compiled as a program of its own against the built library and run: it
# must build without a warning and exit 0, so that no documented recipe goes
# stale. Standard input is empty.
#
#   doc_snippets_test.sh <source dir> <include dir> <library file> <c compiler> <c++ compiler> [flag...]
set -euo pipefail

if [[ $# -lt 5 ]]; then
    echo "usage: $0 <source dir> <include dir> <library file> <c compiler> <c++ compiler> [flag...]" >&2
    exit 1
fi
source=$1
include=$2
library=$3
cc=$4
cxx=$5
flags=("${@:6}")

fail() {
    echo "doc_snippets_test: $*" >&2
    exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes each block of the file $1 to $tmp/<name>-<line>.<cpp|c>, the line
# being the one of its opening fence.
extract() {
    awk -v out="$tmp/$(basename "$1" .md)" '
        !inside && /^```(cpp|c\+\+|c)[ \t]*$/ {
            ext = ($0 ~ /^```c[ \t]*$/) ? "c" : "cpp"
            file = out "-" NR "." ext
            inside = 1
            printf "" > file
            next
        }
        inside && /^```[ \t]*$/ { inside = 0; close(file); next }
        inside { print > file }
    ' "$1"
}
extract "$source/README.md"
for doc in "$source"/docs/*.md; do
    extract "$doc"
done

shopt -s nullglob
snippets=("$tmp"/*.c "$tmp"/*.cpp)
[[ ${#snippets[@]} -gt 0 ]] || fail "no C or C++ code block found in README.md or docs/"

for snippet in "${snippets[@]}"; do
    name=$(basename "$snippet")
    if [[ $snippet == *.c ]]; then
        compile=("$cc" -std=c11)
    else
        compile=("$cxx" -std=c++20)
    fi
    "${compile[@]}" -Wall -Wextra -Wpedantic -Werror "${flags[@]}" -I"$include" "$snippet" "$library" \
        -Wl,-rpath,"$(dirname "$library")" -o "$tmp/${name%.*}" 2>"$tmp/build.log" || {
        cat "$tmp/build.log" >&2
        fail "the code block at ${name%.*} (file-line) does not build"
    }
    "$tmp/${name%.*}" </dev/null >"$tmp/out.log" 2>&1 || {
        cat "$tmp/out.log" >&2
        fail "the code block at ${name%.*} (file-line) fails when run"
    }
    echo "doc_snippets_test: ${name%.*} builds and runs"
done
