#!/bin/bash
# Installs the built project into a temporary prefix and uses it as its users
# do: builds a C and a C++ consumer and the wl-lookup example against it with
# CMake, runs them, and builds the C consumer again with plain cc and the
# installed pkg-config file.
#
#   package_test.sh <build dir> <source dir> <built wlpack program>
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <build dir> <source dir> <built wlpack program>" >&2
    exit 1
fi
build=$1
source=$2
wlpack=$3

fail() {
    echo "package_test: $*" >&2
    exit 1
}

command -v pkg-config >/dev/null || fail "pkg-config is not installed; it is needed to check wlpack.pc"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

# A value from the project's CMake cache.
cache_value() {
    cmake -N -LA "$build" | sed -n "s/^$1:[A-Z]*=//p"
}
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
c_compiler=$(cache_value CMAKE_C_COMPILER)
cxx_compiler=$(cache_value CMAKE_CXX_COMPILER)
[[ -n $libdir && -n $includedir && -n $c_compiler && -n $cxx_compiler ]] || fail "$build is not a configured build of the project"

cmake --install "$build" --prefix "$prefix"

for file in "$includedir/wlpack/wlpack.h" "$includedir/wlpack/wlpack_c.h" \
    "$libdir/cmake/wlpack/wlpackConfig.cmake" "$libdir/pkgconfig/wlpack.pc"; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
done
compgen -G "$prefix/$libdir/libwlpack.*" >/dev/null || fail "the library is not installed in $libdir"

flags=(-Wall -Wextra -Wpedantic -Werror)
# A sanitized library needs the sanitizers' runtime in every program using it.
if [[ $(cache_value WL_SANITIZE) == ON ]]; then
    flags+=("-fsanitize=address,undefined")
fi
# Configures and builds the CMake project in $1 against the installed
# package, in the build folder $2.
build_against_prefix() {
    cmake --no-warn-unused-cli -S "$1" -B "$2" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$c_compiler" \
        -DCMAKE_CXX_COMPILER="$cxx_compiler" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_CXX_FLAGS="${flags[*]}"
    # The installed package, not one found elsewhere on the system.
    local found
    found=$(cmake -N -LA "$2" | sed -n 's/^wlpack_DIR:[A-Z]*=//p')
    [[ $found == "$prefix/$libdir/cmake/wlpack" ]] || fail "$1 found wlpack in '$found', not in $prefix"
    cmake --build "$2"
}

build_against_prefix "$source/tests/consumer" "$tmp/consumer"
"$tmp/consumer/consumer_cpp" || fail "consumer_cpp failed"
"$tmp/consumer/consumer_c" || fail "consumer_c failed"

build_against_prefix "$source/examples" "$tmp/lookup"
printf 'apple\nbanana\ncherry\n' >"$tmp/words.txt"
# No terminal to ask on: wlpack would only ask if words.wlp existed.
"$wlpack" "$tmp/words.txt" "$tmp/words.wlp" </dev/null || fail "wlpack failed"
printf 'ab\0\0' >"$tmp/bad.wlp"

# Runs wl-lookup with the given arguments and checks its exit status, its
# standard output and its standard error against the expected ones.
expect_lookup() {
    local want_status=$1 want_out=$2 want_err=$3 status=0
    shift 3
    "$tmp/lookup/wl-lookup" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
    printf '%s' "$want_out" | diff -u - "$tmp/out" || fail "wl-lookup $*: wrong output"
    printf '%s' "$want_err" | diff -u - "$tmp/err" || fail "wl-lookup $*: wrong message"
    [[ $status -eq $want_status ]] || fail "wl-lookup $*: exit status $status, not $want_status"
}
expect_lookup 2 $'banana: yes\nkiwi: no\n' '' "$tmp/words.wlp" banana kiwi
expect_lookup 0 $'cherry: yes\napple: yes\n' '' "$tmp/words.wlp" cherry apple
expect_lookup 1 '' "wl-lookup: $tmp/bad.wlp: empty entry at byte 3"$'\n' "$tmp/bad.wlp" ab

# Only the installed pkg-config file, whatever the environment points at.
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
pc_output=$(pkg-config --cflags --libs --static wlpack) || fail "pkg-config can't use the installed wlpack.pc"
# pkg-config escapes the blanks in a path with backslashes, which read undoes.
# shellcheck disable=SC2162
read -a pc_flags <<<"$pc_output"
cc -std=c11 "${flags[@]}" "$source/tests/consumer/consumer.c" "${pc_flags[@]}" -o "$tmp/consumer_c_pkg_config" ||
    fail "consumer.c does not build with the flags from wlpack.pc: ${pc_flags[*]}"
# A shared library there is not where the loader looks by itself.
LD_LIBRARY_PATH=$prefix/$libdir "$tmp/consumer_c_pkg_config" || fail "consumer_c built with pkg-config failed"
