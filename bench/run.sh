#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times wlpack and wlunpack as whole processes against cat and peer tools,
# on the same inputs, each writing a new file, and prints one table; then
# wllook's lookups against look's, in a second.
#
#   bench/run.sh [--quick] [build folder]
#
# Builds the release programs and the input generator in the build folder
# (default build-bench), installs the Debian packages it needs when they are
# missing, and makes its inputs there: a generated word list of about 100 MB
# (sorted bytewise, most words of 1 to 8 bytes, some longer), the same list at
# 10 MB and 1 GB for the programs' peak memory, and every word list that
# Debian's w* dictionary packages install in /usr/share/dict. --quick takes
# the 100 MB list alone (and the 10-million-word list for lookups).
# WL_BENCH_RUNS sets the timed runs a command (default 10; 3 for the 1 GB
# list).
#
# Each tool's output is checked with a round trip before it is timed; a
# peer that fails it is shown so and not timed, and the run fails only when
# wlpack or wlunpack does. Columns: MB/s is the input read (the text when
# packing, the packed file when unpacking) in 10^6 bytes a second; "x cat"
# is the tool's median time over that of cat copying that direction's text
# (the list packed, or the list unpacking gives back) to a new file, both
# timed in one hyperfine call; out is the output's size; peak is the
# largest resident memory of one run. The "-replace" rows time wlpack and
# wlunpack replacing an existing output, which they flush before naming it,
# against cat writing over an existing file and then sync flushing it.
#
# Then wlpack -l 255 and wlunpack on lists of words of every length against
# cp, in a table of their own (see "Words of every length" below).
#
# Then lookups, when the build has wllook: on a generated list of about 10
# million words of 1 to 8 bytes and (but with --quick) every Debian list's
# words of 1 to 8 bytes sorted bytewise, a few hundred prefixes of 2 to 4
# bytes of the list's words, each asked by a new process in one shell loop:
# wllook on the packed list against look on the list unpacked, listing the
# words and counting them (look's lines counted by wc -l). Both answers are
# checked to be the same before they are timed; the loop of /bin/true shows
# what starting a process costs. Target: wllook no slower than look a
# question. wllook reads only the entries near the prefix, and carries the
# C++ runtime (-static-libstdc++ -static-libgcc), which on a one-word list
# took its start from 1.4-1.5 ms to 0.9-1.0 ms, as look's and /bin/true's. Columns: questions a second, microseconds a
# question, and "x look", the tool's median time over look's.
#
# Then wlmerge's set operations on two lists of about 100 MB packed each
# against sort -m -u, comm -12 and comm -23 on the lists unpacked (see "Set
# operations" below); --merge times those alone.
#
# Last, when the build has the Python module, bench/python_bench.py's table:
# the module's Index against a set and a marisa trie, from Python.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
merge_only=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
elif [ "${1:-}" = "--merge" ]; then
  merge_only=1
  shift
fi
build=${1:-build-bench}
runs=${WL_BENCH_RUNS:-10}
data="$build/bench-data"

dictionary_packages=(wamerican wamerican-small wamerican-large wamerican-huge wamerican-insane
  wbritish wbritish-small wbritish-large wbritish-huge wbritish-insane
  wcanadian wcanadian-small wcanadian-large wcanadian-huge wcanadian-insane
  wbrazilian wbulgarian wcatalan wdanish wdutch wesperanto wfaroese wfrench wgaelic wgalician-minimos
  wgerman-medical wirish witalian wmanx wngerman wnorwegian wogerman wpolish wportuguese wspanish
  wswedish wswiss wukrainian)

# ---- Packages ---------------------------------------------------------------

export DEBIAN_FRONTEND=noninteractive
updated=0
install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ $updated -eq 0 ]; then
    apt-get update -qq >&2
    updated=1
  fi
  local available=()
  for pkg in "${missing[@]}"; do
    if apt-cache show "$pkg" >/dev/null 2>&1; then
      available+=("$pkg")
    else
      echo "bench: no Debian package $pkg here; going on without it" >&2
    fi
  done
  [ ${#available[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${available[@]}" >&2
}

install_missing cmake g++ make pkg-config libbenchmark-dev hyperfine time aspell locate lz4 zstd gzip bsdextrautils
if [ $quick -eq 0 ] && [ $merge_only -eq 0 ]; then
  install_missing "${dictionary_packages[@]}"
fi

frcode=""
for candidate in /usr/libexec/frcode /usr/lib/locate/frcode; do
  [ -x "$candidate" ] && frcode=$candidate && break
done
[ -n "$frcode" ] || { echo "bench: frcode not found" >&2; exit 1; }

# ---- Build and inputs ---------------------------------------------------------

mkdir -p "$build"
# Two runs on one build folder would remove each other's outputs.
exec 9>"$build/bench.lock"
flock -n 9 || { echo "bench: another run is using $build" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DWL_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target wlpack_program wlunpack_program make_word_list >/dev/null
# wlmerge, on a tree that has it.
if cmake --build "$build" --target help | grep -w wlmerge_program >/dev/null; then
  cmake --build "$build" -j2 --target wlmerge_program >/dev/null
fi
# wllook, on a tree that has it.
if cmake --build "$build" --target help | grep -w wllook_program >/dev/null; then
  cmake --build "$build" -j2 --target wllook_program >/dev/null
fi
wlpack=$(realpath "$build/wlpack")
wlunpack=$(realpath "$build/wlunpack")
mkdir -p "$data"
data=$(realpath "$data")

# Made again only when the generator has changed since.
make_list() {
  local megabytes=$1 file=$2
  if [ ! -s "$file" ] || [ "$build/bench/make_word_list" -nt "$file" ]; then
    "$build/bench/make_word_list" "$megabytes" >"$file.part"
    mv "$file.part" "$file"
  fi
}
inputs=()
memory_inputs=()
dictionaries=()
if [ $merge_only -eq 0 ]; then
  make_list 100 "$data/words-100MB.txt"
  inputs=("$data/words-100MB.txt")
fi
if [ $quick -eq 0 ] && [ $merge_only -eq 0 ]; then
  make_list 10 "$data/words-10MB.txt"
  make_list 1000 "$data/words-1GB.txt"
  memory_inputs=("$data/words-10MB.txt" "$data/words-1GB.txt")
  for pkg in "${dictionary_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep 'install ok installed' >/dev/null || continue
    while IFS= read -r file; do
      [ -f "$file" ] && [ ! -L "$file" ] && inputs+=("$file") && dictionaries+=("$file")
    done < <(dpkg -L "$pkg" | grep '^/usr/share/dict/' | sort)
  done
fi

# ---- Tools --------------------------------------------------------------------
#
# A tool's command for a direction, with @IN@ and @OUT@ to fill in; the
# shell runs it, as hyperfine does.

tools=(wlpack word-list-compress frcode lz4-1 zstd-1 gzip-1)

pack_command() {
  case $1 in
    wlpack) echo "$wlpack @IN@ @OUT@" ;;
    word-list-compress) echo "word-list-compress c <@IN@ >@OUT@" ;;
    frcode) echo "$frcode <@IN@ >@OUT@" ;;
    lz4-1) echo "lz4 -1 -q @IN@ @OUT@" ;;
    zstd-1) echo "zstd -1 -q @IN@ -o @OUT@" ;;
    gzip-1) echo "gzip -1 -c @IN@ >@OUT@" ;;
  esac
}

# Empty for a tool that only packs.
unpack_command() {
  case $1 in
    wlpack) echo "$wlunpack @IN@ @OUT@" ;;
    word-list-compress) echo "word-list-compress d <@IN@ >@OUT@" ;;
    frcode) echo "" ;;
    lz4-1) echo "lz4 -d -q @IN@ @OUT@" ;;
    zstd-1) echo "zstd -d -q @IN@ -o @OUT@" ;;
    gzip-1) echo "gzip -d -c @IN@ >@OUT@" ;;
  esac
}

fill() { local c=${1//@IN@/$2}; echo "${c//@OUT@/$3}"; }

# What unpacking a tool's packed file must give back: the text itself, or
# for wlpack the words it keeps (1 to 8 bytes; the inputs hold no byte that
# would leave out a shorter word).
expected_lines() {
  local tool=$1 text=$2
  if [ "$tool" = wlpack ]; then
    LC_ALL=C awk '{ for (i = 1; i <= NF; ++i) if (length($i) <= 8) print $i }' "$text"
  else
    cat "$text"
  fi
}

# frcode has no decoder of its own: locate reads its database back.
unpack_for_check() {
  local tool=$1 packed=$2 out=$3
  if [ "$tool" = frcode ]; then
    locate.findutils -d "$packed" '*' >"$out" 2>/dev/null
  else
    eval "$(fill "$(unpack_command "$tool")" "$packed" "$out")"
  fi
}

# ---- Timing -------------------------------------------------------------------

results="$data/results.tsv"
: >"$results"
work="$data/work"
mkdir -p "$work"

peak_kib() {
  /usr/bin/time -f %M -o "$work/peak" sh -c "exec $1" >/dev/null 2>&1
  cat "$work/peak"
}

# Times command against cat copying cat_source, both to new files; appends
# a row. Each runs as sh -c 'exec ...', timed whole: hyperfine's correction
# for the shell would leave nothing of a run on a small list.
time_row() {
  local input=$1 tool=$2 direction=$3 source=$4 command=$5 output=$6 cat_source=$7 count=$8
  hyperfine -N --style none --warmup 1 --runs "$count" \
    --prepare "rm -f $work/cat-copy" --prepare "rm -f $output" --export-csv "$work/times.csv" \
    "sh -c 'exec cat $cat_source >$work/cat-copy'" "sh -c 'exec $command'" >"$work/hyperfine.log" 2>&1 ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
  local cat_median tool_median
  # Counted from the end: median, user, system, min, max.
  cat_median=$(awk -F, 'NR == 2 { print $(NF - 4) }' "$work/times.csv")
  tool_median=$(awk -F, 'NR == 3 { print $(NF - 4) }' "$work/times.csv")
  rm -f "$output"
  local peak
  peak=$(peak_kib "$command")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$input" "$tool" "$direction" "$(stat -c %s "$source")" \
    "$tool_median" "$cat_median" "$(stat -c %s "$output")" "$peak" >>"$results"
  rm -f "$work/cat-copy"
}

# Times command replacing an existing output, flushed before it is named,
# against cat writing the same bytes over it and flushing them with sync;
# appends a row whose direction ends in "-replace".
time_replace_row() {
  local input=$1 direction=$2 source=$3 command=$4 output=$5 cat_source=$6 count=$7
  hyperfine -N --style none --warmup 1 --runs "$count" \
    --prepare "sh -c 'echo old > $work/cat-copy'" --prepare "sh -c 'echo old > $output'" \
    --export-csv "$work/times.csv" \
    "sh -c 'cat $cat_source >$work/cat-copy && exec sync $work/cat-copy'" "sh -c 'exec $command'" \
    >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; exit 1; }
  local cat_median tool_median
  cat_median=$(awk -F, 'NR == 2 { print $(NF - 4) }' "$work/times.csv")
  tool_median=$(awk -F, 'NR == 3 { print $(NF - 4) }' "$work/times.csv")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$input" wlpack "$direction-replace" "$(stat -c %s "$source")" \
    "$tool_median" "$cat_median" "$(stat -c %s "$output")" "" >>"$results"
  rm -f "$output" "$work/cat-copy"
}

failed=0
bench_input() {
  local text=$1 count=$2 only_wlpack=$3
  local name
  name=$(basename "$text")
  local tool
  for tool in "${tools[@]}"; do
    [ "$only_wlpack" = 1 ] && [ "$tool" != wlpack ] && continue
    local packed="$work/$tool.packed" restored="$work/$tool.restored" expected="$work/expected"
    rm -f "$packed" "$restored"
    eval "$(fill "$(pack_command "$tool")" "$text" "$packed")"
    unpack_for_check "$tool" "$packed" "$restored"
    expected_lines "$tool" "$text" >"$expected"
    if ! cmp -s "$expected" "$restored"; then
      echo "bench: $tool does not give $name back; not timed" >&2
      printf '%s\t%s\tround trip failed\t\t\t\t\t\n' "$name" "$tool" >>"$results"
      # A peer's failure is its own; only ours fails the run.
      [ "$tool" = wlpack ] && failed=1
      continue
    fi
    local pack unpack
    pack=$(fill "$(pack_command "$tool")" "$text" "$work/out")
    time_row "$name" "$tool" pack "$text" "$pack" "$work/out" "$text" "$count"
    unpack=$(unpack_command "$tool")
    if [ -n "$unpack" ]; then
      # The cat that matches unpacking copies the text unpacking writes.
      time_row "$name" "$tool" unpack "$packed" "$(fill "$unpack" "$packed" "$work/out")" "$work/out" \
        "$restored" "$count"
    fi
    if [ "$tool" = wlpack ]; then
      time_replace_row "$name" pack "$text" "$wlpack -f $text $work/out" "$work/out" "$text" "$count"
      time_replace_row "$name" unpack "$packed" "$wlunpack -f $packed $work/out" "$work/out" "$restored" "$count"
    fi
    rm -f "$packed" "$restored" "$expected"
  done
}

# ---- Set operations -------------------------------------------------------------
#
# wlmerge's union, intersection and difference of two sorted lists of about
# 100 MB packed each, sharing a third of their words (from a generated list
# of about 250 MB: every line but each third in the first, every line but
# each third from the second on in the second), against sort -m -u, comm -12
# and comm -23 on the two lists unpacked (LC_ALL=C), each pair timed in one
# hyperfine call, whole processes writing a new file. Columns: MB/s is the
# packed input of both lists a second, "x peer" the peer's median time over
# wlmerge's, peak the largest resident memory of one wlmerge run. Target:
# 1000 MB/s, 10 times the peer, 16 MiB.

merges="$data/merges.tsv"
: >"$merges"

bench_merges() {
  local count=$1
  local first="$data/merge-first.wlp" second="$data/merge-second.wlp"
  local first_text="$data/merge-first.txt" second_text="$data/merge-second.txt"
  if [ ! -s "$first" ] || [ "$build/bench/make_word_list" -nt "$first" ]; then
    make_list 250 "$data/words-250MB.txt"
    awk 'NR % 3 != 0' "$data/words-250MB.txt" | "$wlpack" -f - "$first"
    awk 'NR % 3 != 1' "$data/words-250MB.txt" | "$wlpack" -f - "$second"
    rm -f "$data/words-250MB.txt"
  fi
  "$wlunpack" -f "$first" "$first_text"
  "$wlunpack" -f "$second" "$second_text"
  local option peer
  for option in "" -i -d; do
    case $option in
      "") peer="sort -m -u $first_text $second_text" ;;
      -i) peer="comm -12 $first_text $second_text" ;;
      -d) peer="comm -23 $first_text $second_text" ;;
    esac
    LC_ALL=C $peer >"$work/peer.out"
    "$wlmerge" -f $option "$first" "$second" "$work/merged.wlp"
    "$wlunpack" -f "$work/merged.wlp" "$work/merged.txt"
    if ! cmp -s "$work/peer.out" "$work/merged.txt"; then
      echo "bench: wlmerge $option answers otherwise than $peer" >&2
      printf '%s\t%s\tanswers differ\t\t\t\t\n' "wlmerge $option" "${peer%% /*}" >>"$merges"
      failed=1
      continue
    fi
    local command="$wlmerge -f $option $first $second $work/out"
    hyperfine -N --style none --warmup 1 --runs "$count" --prepare "rm -f $work/out" --export-csv "$work/times.csv" \
      "sh -c 'LC_ALL=C exec $peer >$work/out'" "sh -c 'exec $command'" >"$work/hyperfine.log" 2>&1 ||
      { cat "$work/hyperfine.log" >&2; exit 1; }
    local peer_median tool_median peak
    peer_median=$(awk -F, 'NR == 2 { print $(NF - 4) }' "$work/times.csv")
    tool_median=$(awk -F, 'NR == 3 { print $(NF - 4) }' "$work/times.csv")
    peak=$(peak_kib "$command")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "wlmerge $option" "${peer%% /*}" \
      "$(($(stat -c %s "$first") + $(stat -c %s "$second")))" "$tool_median" "$peer_median" \
      "$(stat -c %s "$work/merged.wlp")" "$peak" >>"$merges"
    rm -f "$work/out" "$work/peer.out" "$work/merged.wlp" "$work/merged.txt"
  done
  rm -f "$first_text" "$second_text"
}

wlmerge="$build/wlmerge"
if [ ! -x "$wlmerge" ]; then
  echo "bench: set operations skipped: this tree builds no wlmerge" >&2
else
  wlmerge=$(realpath "$wlmerge")
  echo "bench: set operations" >&2
  bench_merges "$runs"
fi
print_merges() {
  awk -F'\t' '
    BEGIN { printf "%-14s %-13s %12s %9s %9s %7s %12s %9s\n", "set operation", "peer", "in bytes", "ms", "MB/s", "x peer", "out bytes", "peak MiB" }
    $3 == "answers differ" { printf "%-14s %-13s %s\n", $1, $2, $3; next }
    { printf "%-14s %-13s %12d %9.1f %9.0f %7.2f %12d %9.2f\n", $1, $2, $3, $4 * 1000, $3 / $4 / 1e6, $5 / $4, $6, $7 / 1024 }' "$merges"
}

if [ $merge_only -eq 1 ]; then
  print_merges
  rm -rf "$work"
  exit $failed
fi

for text in "${inputs[@]}"; do
  echo "bench: timing $(basename "$text")" >&2
  bench_input "$text" "$runs" 0
done
for text in "${memory_inputs[@]}"; do
  echo "bench: timing $(basename "$text")" >&2
  case $text in
    *1GB*) bench_input "$text" "${WL_BENCH_RUNS:-3}" 1 ;;
    *) bench_input "$text" "$runs" 1 ;;
  esac
done

# ---- Lookups --------------------------------------------------------------------

lookups="$data/lookups.tsv"
: >"$lookups"

# One shell loop asking every prefix in turn, as a script for hyperfine.
lookup_script() {
  local script=$1 ask=$2 prefixes=$3
  printf 'export LC_ALL=C\nwhile IFS= read -r p; do %s; done <%q\n' "$ask" "$prefixes" >"$script"
}

bench_lookups() {
  local dict=$1 name=$2 count=$3
  local list="$work/lookup.txt" packed="$work/lookup.wlp" text="$work/lookup.unpacked" prefixes="$work/prefixes"
  # The words that the index orders: whole lines of 1 to 8 bytes, bytewise.
  LC_ALL=C awk 'length($0) >= 1 && length($0) <= 8 && $0 !~ /[ \t\r\v\f]/' "$dict" | LC_ALL=C sort >"$list"
  "$wlpack" -f "$list" "$packed"
  "$wlunpack" -f "$packed" "$text"
  cmp -s "$list" "$text" || { echo "bench: wlunpack does not give $name's words back" >&2; failed=1; return; }
  local words
  words=$(wc -l <"$text")
  # About 300 words spread over the list, cut to 2 to 4 bytes; none begins
  # with '-', which both would take for an option.
  LC_ALL=C awk -v step=$(((words + 299) / 300)) \
    'NR % step == 0 && substr($0, 1, 1) != "-" { print substr($0, 1, 2 + n++ % 3) }' "$text" >"$prefixes"
  local questions
  questions=$(wc -l <"$prefixes")
  local q_text q_packed q_wllook
  q_text=$(printf %q "$text")
  q_packed=$(printf %q "$packed")
  q_wllook=$(printf %q "$wllook")
  # shellcheck disable=SC2016 # the loop's shell expands it
  lookup_script "$work/true.sh" '/bin/true "$p"' "$prefixes"
  lookup_script "$work/look-list.sh" "look \"\$p\" $q_text" "$prefixes"
  lookup_script "$work/wllook-list.sh" "$q_wllook \"\$p\" $q_packed" "$prefixes"
  lookup_script "$work/look-count.sh" "look \"\$p\" $q_text | wc -l" "$prefixes"
  lookup_script "$work/wllook-count.sh" "$q_wllook -c \"\$p\" $q_packed" "$prefixes"
  local mode
  for mode in list count; do
    sh "$work/look-$mode.sh" >"$work/look.out"
    sh "$work/wllook-$mode.sh" >"$work/wllook.out"
    if ! cmp -s "$work/look.out" "$work/wllook.out"; then
      # look is the reference here: a difference is ours to explain.
      echo "bench: wllook ($mode) answers otherwise than look on $name; not timed" >&2
      printf '%s\t%s\t%s\twllook\t%s\tanswers differ\t\n' "$name" "$words" "$questions" "$mode" >>"$lookups"
      failed=1
      return
    fi
  done
  hyperfine -N --style none --warmup 1 --runs "$count" --export-csv "$work/times.csv" \
    "sh $work/true.sh" "sh $work/look-list.sh" "sh $work/wllook-list.sh" \
    "sh $work/look-count.sh" "sh $work/wllook-count.sh" >"$work/hyperfine.log" 2>&1 ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
  # Rows in the order given; the median counted from the end, as above.
  awk -F, -v name="$name" -v words="$words" -v questions="$questions" '
    NR > 1 { median[NR - 1] = $(NF - 4) }
    END {
      printf "%s\t%s\t%s\t/bin/true\tspawn\t%s\t\n", name, words, questions, median[1]
      printf "%s\t%s\t%s\tlook\tlist\t%s\t%s\n", name, words, questions, median[2], median[2]
      printf "%s\t%s\t%s\twllook\tlist\t%s\t%s\n", name, words, questions, median[3], median[2]
      printf "%s\t%s\t%s\tlook | wc -l\tcount\t%s\t%s\n", name, words, questions, median[4], median[4]
      printf "%s\t%s\t%s\twllook -c\tcount\t%s\t%s\n", name, words, questions, median[5], median[4]
    }' "$work/times.csv" >>"$lookups"
  rm -f "$list" "$packed" "$text" "$prefixes" "$work"/*.sh "$work"/*.out
}

wllook="$build/wllook"
if [ ! -x "$wllook" ]; then
  echo "bench: lookups skipped: this tree builds no wllook ($wllook is absent)" >&2
else
  wllook=$(realpath "$wllook")
  if [ ! -s "$data/10M-words.txt" ] || [ "$build/bench/make_word_list" -nt "$data/10M-words.txt" ]; then
    "$build/bench/make_word_list" -w 10000000 >"$data/10M-words.txt.part"
    mv "$data/10M-words.txt.part" "$data/10M-words.txt"
  fi
  lookup_inputs=("$data/10M-words.txt")
  # British and American English's largest lists, also under --quick: the
  # lists that wllook is to answer from as quickly as look does.
  install_missing wbritish-insane wamerican-insane
  for dict in /usr/share/dict/british-english-insane /usr/share/dict/american-english-insane; do
    [ -f "$dict" ] || { echo "bench: no $dict here; its lookups skipped" >&2; continue; }
    [[ " ${dictionaries[*]} " == *" $dict "* ]] || lookup_inputs+=("$dict")
  done
  lookup_inputs+=("${dictionaries[@]}")
  for dict in "${lookup_inputs[@]}"; do
    echo "bench: lookups in $(basename "$dict")" >&2
    bench_lookups "$dict" "$(basename "$dict")" "$runs"
  done
fi

# ---- Words of every length ------------------------------------------------------
#
# wlpack -l 255 and wlunpack on lists with words longer than 8 bytes, each
# against cp copying the same text to a new file, timed in one hyperfine
# call: the words of every Debian list found (but with --quick), together,
# sorted bytewise, and a generated list of about 10 million words of 1 to 24
# bytes. Target: at most 1.5 times cp's time.

every_length="$data/every-length.tsv"
: >"$every_length"

# Times packing text with -l 255 and unpacking it back against cp.
bench_every_length() {
  local text=$1 name=$2 count=$3
  local packed="$work/every.wlp" restored="$work/every.txt"
  "$wlpack" -f -l 255 "$text" "$packed"
  "$wlunpack" -f "$packed" "$restored"
  cmp -s "$text" "$restored" || { echo "bench: wlunpack does not give $name back" >&2; failed=1; return; }
  hyperfine -N --style none --warmup 1 --runs "$count" --prepare "rm -f $work/out" --export-csv "$work/times.csv" \
    "cp $text $work/out" "$wlpack -f -l 255 $text $work/out" "$wlunpack -f $packed $work/out" \
    >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; exit 1; }
  awk -F, -v name="$name" -v text="$(stat -c %s "$text")" -v packed="$(stat -c %s "$packed")" '
    NR > 1 { median[NR - 1] = $(NF - 4) }
    END {
      printf "%s\tpack\t%s\t%s\t%s\t%s\n", name, text, packed, median[2], median[1]
      printf "%s\tunpack\t%s\t%s\t%s\t%s\n", name, packed, text, median[3], median[1]
    }' "$work/times.csv" >>"$every_length"
  rm -f "$packed" "$restored" "$work/out"
}

if [ ! -s "$data/24-byte-words.txt" ] || [ "$build/bench/make_word_list" -nt "$data/24-byte-words.txt" ]; then
  "$build/bench/make_word_list" -l 10000000 >"$data/24-byte-words.txt.part"
  mv "$data/24-byte-words.txt.part" "$data/24-byte-words.txt"
fi
bench_every_length "$data/24-byte-words.txt" 24-byte-words "$runs"
if [ ${#dictionaries[@]} -gt 0 ]; then
  # Whole lines that wlpack keeps as one word each.
  cat "${dictionaries[@]}" | LC_ALL=C grep -v '[[:space:]]' | LC_ALL=C sort -u >"$data/dictionaries.txt"
  bench_every_length "$data/dictionaries.txt" dictionaries "$runs"
fi

# ---- Sorting and dropping repeats ---------------------------------------------
#
# wlpack -su, with its default buffer and with -S 64M (spilling sorted runs
# to TMPDIR), against `LC_ALL=C sort -u -S 2G --parallel=2 | wlpack - out`,
# and wlpack -u against `awk '!seen[$0]++' | wlpack - out`, on words of 1
# to 8 bytes in no order, about a third of them repeats (make_word_list -r):
# 1 GB (100 MB with --quick; the awk rows always 100 MB, awk being slow).
# Each pair is timed in one hyperfine call (WL_BENCH_SORT_RUNS runs each,
# default 3); the outputs must be the same bytes, and the private TMPDIR
# empty after every run. Columns: seconds (median), "x peer" the peer's
# median over wlpack's, and the peak memory of one run.

sorting="$data/sorting.tsv"
: >"$sorting"
sort_runs=${WL_BENCH_SORT_RUNS:-3}
sort_tmp="$work/sort-tmp"
mkdir -p "$sort_tmp"

make_unsorted() {
  local megabytes=$1 file="$data/unsorted-$1MB.txt"
  if [ ! -s "$file" ] || [ "$build/bench/make_word_list" -nt "$file" ]; then
    "$build/bench/make_word_list" -r "$megabytes" >"$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# Times wlpack with options against the peer pipeline, both writing a new
# file; appends a row.
sort_row() {
  local name=$1 options=$2 peer=$3 text=$4
  local ours="TMPDIR=$sort_tmp $wlpack -f $options $text $work/ours.wlp"
  local theirs="$peer <$text | TMPDIR=$sort_tmp $wlpack -f - $work/theirs.wlp"
  sh -c "$ours" && sh -c "$theirs"
  local same=same
  cmp -s "$work/ours.wlp" "$work/theirs.wlp" || { same="DIFFER"; failed=1; }
  [ -z "$(ls -A "$sort_tmp")" ] || { same="TMPDIR left files"; failed=1; }
  hyperfine --style none --runs "$sort_runs" --export-csv "$work/times.csv" "$ours" "$theirs" \
    >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; exit 1; }
  local peak_ours peak_theirs
  peak_ours=$(/usr/bin/time -f %M sh -c "exec env TMPDIR=$sort_tmp $wlpack -f $options $text $work/ours.wlp" 2>&1 >/dev/null | tail -1)
  peak_theirs=$(/usr/bin/time -f %M sh -c "$theirs" 2>&1 >/dev/null | tail -1)
  awk -F, -v name="$name" -v options="$options" -v same="$same" -v po="$peak_ours" -v pt="$peak_theirs" '
    NR > 1 { median[NR - 1] = $(NF - 4) }
    END { printf "%s\twlpack %s\t%s\t%s\t%s\t%s\t%s\n", name, options, median[1], median[2], po, pt, same }' \
    "$work/times.csv" >>"$sorting"
  rm -f "$work/ours.wlp" "$work/theirs.wlp"
}

if [ $quick -eq 0 ]; then
  sort_text=$(make_unsorted 1000)
else
  sort_text=$(make_unsorted 100)
fi
awk_text=$(make_unsorted 100)
sort_peer="LC_ALL=C sort -u -S 2G --parallel=2"
sort_row "$(basename "$sort_text" .txt)" "-su" "$sort_peer" "$sort_text"
sort_row "$(basename "$sort_text" .txt)" "-su -S 64M" "$sort_peer" "$sort_text"
sort_row "$(basename "$awk_text" .txt)" "-u" "awk '!seen[\$0]++'" "$awk_text"

# ---- The tables ---------------------------------------------------------------

awk -F'\t' '
  BEGIN {
    printf "%-22s %-19s %-15s %9s %7s %12s %9s\n", "input", "tool", "direction", "MB/s", "x cat", "out bytes", "peak MiB"
  }
  $3 == "round trip failed" {
    printf "%-22s %-19s %s\n", $1, $2, $3
    next
  }
  {
    if ($8 == "")
      printf "%-22s %-19s %-15s %9.0f %7.2f %12d\n", $1, $2, $3, $4 / $5 / 1e6, $5 / $6, $7
    else
      printf "%-22s %-19s %-15s %9.0f %7.2f %12d %9.2f\n", $1, $2, $3, $4 / $5 / 1e6, $5 / $6, $7, $8 / 1024
  }' "$results"
if [ -s "$every_length" ]; then
  echo
  awk -F'\t' '
    BEGIN { printf "%-22s %-9s %12s %12s %9s %7s\n", "every length", "direction", "in bytes", "out bytes", "ms", "x cp" }
    { printf "%-22s %-9s %12d %12d %9.1f %7.2f\n", $1, $2, $3, $4, $5 * 1000, $5 / $6 }' "$every_length"
fi
if [ -s "$merges" ]; then
  echo
  print_merges
fi
if [ -s "$lookups" ]; then
  echo
  awk -F'\t' '
    BEGIN {
      printf "%-22s %9s %9s %-13s %-6s %12s %9s %7s\n", "lookups in", "words", "questions", "tool", "mode",
        "questions/s", "us/quest", "x look"
    }
    $6 == "answers differ" {
      printf "%-22s %9d %9d %-13s %-6s %s\n", $1, $2, $3, $4, $5, $6
      next
    }
    $7 == "" {
      printf "%-22s %9d %9d %-13s %-6s %12.0f %9.1f\n", $1, $2, $3, $4, $5, $3 / $6, $6 / $3 * 1e6
      next
    }
    {
      printf "%-22s %9d %9d %-13s %-6s %12.0f %9.1f %7.2f\n", $1, $2, $3, $4, $5, $3 / $6, $6 / $3 * 1e6, $6 / $7
    }' "$lookups"
fi

if [ -s "$sorting" ]; then
  echo
  awk -F'\t' '
    BEGIN { printf "%-22s %-18s %9s %9s %7s %10s %10s  %s\n", "sorting", "wlpack", "s", "peer s", "x peer",
              "peak MiB", "peer MiB", "output" }
    { printf "%-22s %-18s %9.2f %9.2f %7.2f %10.1f %10.1f  %s\n", $1, $2, $3, $4, $4 / $3, $5 / 1024, $6 / 1024, $7 }' \
    "$sorting"
fi

# ---- From Python --------------------------------------------------------------
#
# The Python module against a set and a marisa trie (bench/python_bench.py
# says what it times), on the 10-million-word list and British English's
# words of 1 to 8 bytes, when this tree builds the module.
if cmake --build "$build" --target help | grep -w wlpack_python >/dev/null; then
  install_missing python3-marisa wbritish-insane
  cmake --build "$build" -j2 --target wlpack_python make_word_list >/dev/null
  if [ ! -s "$data/10M-words.txt" ] || [ "$build/bench/make_word_list" -nt "$data/10M-words.txt" ]; then
    "$build/bench/make_word_list" -w 10000000 >"$data/10M-words.txt.part"
    mv "$data/10M-words.txt.part" "$data/10M-words.txt"
  fi
  python_lists=("$data/10M-words.txt")
  if [ -f /usr/share/dict/british-english-insane ]; then
    python_lists+=(/usr/share/dict/british-english-insane)
  else
    echo "bench: Python lookups without british-english-insane: wbritish-insane is not installed" >&2
  fi
  python=$(cmake -N -LA "$build" | sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p')
  echo
  "$python" bench/python_bench.py "$build/python" "${python_lists[@]}" || failed=1
else
  echo "bench: Python lookups skipped: this build has no Python module (Python's development files or pybind11 missing)" >&2
fi

rm -rf "$work"
exit $failed
