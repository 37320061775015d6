#!/bin/bash
# SPDX-License-Identifier: MIT
# The shared library's interface against what was promised:
#
# - its exported symbols are exactly those of the Debian symbols file, each
#   under a version node (so no internal name leaks, and none is lost);
# - its ABI, as abidiff reads it from the debug information and the public
#   headers, is compatible with the baseline kept for its SONAME in abi/.
#   An incompatible change fails until the SONAME changes (and a baseline
#   for the new one is written, as the message says).
#
#   tests/abi_check.sh <libwlpack.so.N> <source dir>
set -euo pipefail
lib=$1 source=$2
soname=$(basename "$(readlink -f "$lib")" | sed -E 's/^(libwlpack\.so\.[0-9]+).*/\1/')
baseline=$source/abi/$soname.abi
symbols=$source/cmake/debian/symbols
status=0

exported=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '{print $3}' | sed 's/@@/@/' |
  sed -E 's/^(WLPACK_[0-9.]+)$/\1@\1/' | sort)
promised=$(awk 'NR > 1 && /^ / {print $1}' "$symbols" | sort)
if [[ $exported != "$promised" ]]; then
  echo "the exported symbols differ from $symbols (< exported, > promised):"
  diff <(echo "$exported") <(echo "$promised") || true
  status=1
fi
unversioned=$(echo "$exported" | grep -v '@WLPACK_' || true)
if [[ -n $unversioned ]]; then
  echo "exported without a version: $unversioned"
  status=1
fi

if ! command -v abidiff >/dev/null; then
  echo "abidiff is missing (Debian: abigail-tools): the ABI itself is not compared"
  exit $status
fi
if [[ ! -f $baseline ]]; then
  echo "no ABI baseline for $soname: write one with"
  echo "  abidw --headers-dir include/wlpack --drop-private-types --no-corpus-path --no-comp-dir-path $lib > abi/$soname.abi"
  exit 1
fi
set +e
report=$(abidiff --headers-dir2 "$source/include/wlpack" --drop-private-types "$baseline" "$lib")
code=$?
set -e
# abidiff's status is a set of bits: 1 an error, 2 a wrong call, 4 a change,
# 8 an incompatible change.
if (( code & 3 )); then
  echo "abidiff could not compare (status $code):"
  echo "$report"
  exit 1
fi
if (( code & 8 )); then
  echo "an incompatible change to the ABI of $soname: change the SONAME, or undo it"
  echo "$report"
  exit 1
fi
# A change abidiff lets pass may still break callers (a struct returned by
# value that grows): every change is looked at by a person.
if (( code & 4 )); then
  echo "the ABI of $soname changed: if callers built against the baseline still work (a new call), write a"
  echo "new baseline and put the new symbols under a new version node; otherwise change the SONAME"
  echo "$report"
  exit 1
fi
exit $status
