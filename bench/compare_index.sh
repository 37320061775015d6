#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the index's lookups of two or more builds (each configured with
# -DWL_BENCH=ON and micro_bench built), taking turns so that a busy machine
# slows each alike: ns a question one at a time and batched, against
# std::unordered_set<std::string> in the same run, and each one's bytes;
# then, with --instructions, callgrind's count of the instructions that
# answering the questions of the 1-to-8-byte list takes, which other work on
# the machine does not change.
#
#   bench/compare_index.sh [--instructions] BUILD [BUILD...]
#
# Lists: the generated ones of 1 to 8 bytes and of 1 to 24 (WL_BENCH_WORDS,
# default 10 million words) and, when WL_BENCH_DICT names a file, its words
# (say, every Debian dictionary together, sorted bytewise:
# cat /usr/share/dict/* | LC_ALL=C grep -v '[[:space:]]' | LC_ALL=C sort -u).
# WL_COMPARE_ROUNDS sets the turns (default 2).
set -euo pipefail

instructions=0
if [ "${1:-}" = "--instructions" ]; then
  instructions=1
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--instructions] BUILD [BUILD...]" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export WL_BENCH_WORDS=${WL_BENCH_WORDS:-10000000}
export WL_BENCH_QUESTIONS=${WL_BENCH_QUESTIONS:-1000000}
for _ in $(seq "${WL_COMPARE_ROUNDS:-2}"); do
  for build in "$@"; do
    "$build/bench/micro_bench" --benchmark_filter='contains_(index|unordered_set)' --benchmark_min_time=0.5 \
      --benchmark_repetitions=2 --benchmark_enable_random_interleaving=true |
      awk -v build="$build" '/^contains/ && !/_(mean|median|stddev|cv) / { print build, $1, $4, $0 }' >>"$work/runs"
  done
done
# CPU time over the questions; the bytes as the benchmark counts them.
awk -v questions="$WL_BENCH_QUESTIONS" '
  {
    key = $1 " " $2
    if (!(key in runs)) order[n++] = key
    ns[key] += $3 / questions
    runs[key]++
    match($0, /bytes=[0-9.]+[kMG]?/)
    bytes[key] = substr($0, RSTART + 6, RLENGTH - 6)
  }
  END {
    printf "%-40s %-48s %10s %10s\n", "build", "benchmark", "ns/quest", "bytes"
    for (i = 0; i < n; ++i) {
      split(order[i], part, " ")
      printf "%-40s %-48s %10.1f %10s\n", part[1], part[2], ns[order[i]] / runs[order[i]], bytes[order[i]]
    }
  }' "$work/runs"

if [ $instructions -eq 1 ]; then
  echo
  printf '%-40s %-28s %14s\n' build benchmark instructions
  for build in "$@"; do
    for bench in contains_index contains_index_batch; do
      WL_BENCH_WORDS=200000 WL_BENCH_QUESTIONS=100000 valgrind --tool=callgrind \
        --callgrind-out-file="$work/callgrind.out" --toggle-collect='wl::word_index::contains*' \
        "$build/bench/micro_bench" --benchmark_filter="^$bench/generated\$" --benchmark_min_time=0.01 \
        >/dev/null 2>&1
      printf '%-40s %-28s %14s\n' "$build" "$bench/generated" \
        "$(callgrind_annotate "$work/callgrind.out" | awk '/PROGRAM TOTALS/ { print $1 }')"
    done
  done
fi
