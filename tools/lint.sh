#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the project's own C and C++ sources, changing nothing:
#
# - their layout with clang-format (.clang-format), in check mode;
# - their code with clang-tidy (.clang-tidy), with the compile commands of the
#   given build folders: each source file is checked with the first of them
#   that compiles it. Configure a build folder with a preset (they export
#   compile_commands.json) or with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON; give
#   the fuzz build too to have fuzz/ checked.
#
#   tools/lint.sh <build dir> [<build dir>...]
#   tools/lint.sh --format-only
#
# The sources are the repository's files (tracked or new, not ignored) ending
# in .c, .cc, .cpp, .h or .hpp, outside build folders and fuzz/corpus/. Ends
# with status 0 when both are clean, 1 when either found something, 2 when it
# could not run. CLANG_FORMAT and CLANG_TIDY name other binaries than
# clang-format and clang-tidy; LINT_JOBS the number of clang-tidy runs at once.
set -euo pipefail

usage() {
    echo "usage: $0 <build dir> [<build dir>...]" >&2
    echo "       $0 --format-only" >&2
    exit 2
}
[[ $# -ge 1 ]] || usage
format_only=false
builds=()
if [[ $1 == --format-only ]]; then
    [[ $# -eq 1 ]] || usage
    format_only=true
else
    for dir in "$@"; do
        [[ -f $dir/compile_commands.json ]] ||
            { echo "lint: $dir/compile_commands.json is missing: configure $dir with a preset or -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2; exit 2; }
        builds+=("$(cd "$dir" && pwd -P)")
    done
fi

clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
jobs=${LINT_JOBS:-$(nproc)}
command -v "$clang_format" >/dev/null || { echo "lint: $clang_format is not installed" >&2; exit 2; }
$format_only || command -v "$clang_tidy" >/dev/null || { echo "lint: $clang_tidy is not installed" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$root"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The project's sources, relative to the root, one a line.
{
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
    else
        find . \( -name '.git' -o -name 'build*' \) -prune -o -type f \
            \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print |
            sed 's|^\./||'
    fi
} | sort -u | while read -r file; do
    top=${file%%/*}
    # Present (not deleted), not a seed, not inside any CMake build folder.
    [[ -f $file && $file != fuzz/corpus/* ]] || continue
    [[ $top == "$file" || ! -f $top/CMakeCache.txt ]] || continue
    echo "$file"
done >"$tmp/sources"
[[ -s $tmp/sources ]] || { echo "lint: no sources found under $root" >&2; exit 2; }

status=0

# ---- clang-format -----------------------------------------------------------

echo "== clang-format ($("$clang_format" --version | sed 's/.*version \([0-9.]*\).*/\1/')): $(wc -l <"$tmp/sources") files"
format_status=0
xargs -d '\n' "$clang_format" --style=file --dry-run --Werror <"$tmp/sources" >"$tmp/format.log" 2>&1 || format_status=$?
if [[ $format_status -ne 0 ]]; then
    status=1
    cat "$tmp/format.log"
    violations=$(grep -c -- '-Wclang-format-violations' "$tmp/format.log" || true)
    echo "clang-format: $violations places in $(grep -- '-Wclang-format-violations' "$tmp/format.log" |
        cut -d: -f1 | sort -u | wc -l) files are not laid out as .clang-format says" \
        "(clang-format -i FILE lays them out)"
else
    echo "clang-format: clean"
fi

$format_only && exit "$status"

# ---- clang-tidy -------------------------------------------------------------

# Each .c and .cpp source with the first build folder that compiles it.
: >"$tmp/tidy-jobs"
: >"$tmp/unchecked"
grep -E '\.(c|cc|cpp)$' "$tmp/sources" | while read -r file; do
    for build in "${builds[@]}"; do
        if grep -qF "\"file\": \"$root/$file\"" "$build/compile_commands.json"; then
            printf '%s\n%s\n' "$build" "$file" >>"$tmp/tidy-jobs"
            continue 2
        fi
    done
    echo "$file" >>"$tmp/unchecked"
done

echo "== clang-tidy ($("$clang_tidy" --version | sed -n 's/.*version \([0-9.]*\).*/\1/p' | head -1)):" \
    "$(($(wc -l <"$tmp/tidy-jobs") / 2)) files, with ${builds[*]}"
if [[ -s $tmp/unchecked ]]; then
    echo "not checked, as no build folder given compiles them: $(tr '\n' ' ' <"$tmp/unchecked")"
fi
mkdir "$tmp/tidy"
# shellcheck disable=SC2016 # the script expands its own arguments
# One clang-tidy per file, $jobs at once, each into its own log; xargs adds
# the build folder and the file after the script's own arguments.
xargs -d '\n' -n 2 -P "$jobs" bash -c '
    log=$2/$(echo "$4" | tr / _).log
    "$1" -p "$3" --quiet "$4" >"$log" 2>&1 || touch "$log.failed"
' lint "$clang_tidy" "$tmp/tidy" <"$tmp/tidy-jobs"

# The logs without the compiler's counts, paths relative to the root.
for log in "$tmp"/tidy/*.log; do
    grep -v -E '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' "$log" |
        sed "s|^$root/||" || true
done >"$tmp/tidy.log"
# A header's finding is reported by every file that includes it: once here.
grep -E '^[^ :]+:[0-9]+:[0-9]+: (warning|error): .*\]$' "$tmp/tidy.log" | sort -u >"$tmp/findings" || true
if compgen -G "$tmp/tidy/*.failed" >/dev/null || [[ -s $tmp/findings ]]; then
    status=1
    cat "$tmp/tidy.log"
    echo "clang-tidy: $(wc -l <"$tmp/findings") findings:"
    sed -E 's/.*\[([^],]+)(,[^]]*)?\]$/\1/' "$tmp/findings" | sort | uniq -c | sort -rn
else
    echo "clang-tidy: clean"
fi

exit "$status"
