#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the built project into a temporary prefix, checks that the
# programs, their man pages and the library's files are there, and uses it as
# its users do: builds a C and a C++ consumer against it with CMake, once with the
# shared library and once with the static one, a C consumer in a project of C
# alone with the static one, and the wl-lookup example, runs them, and builds
# the C consumer again with plain cc and the installed pkg-config file: with
# the shared library by default, and with --static where only the archive is
# to be had.
#
#   package_test.sh <build dir> <source dir> <built wlpack program>
set -euo pipefail
# No grep -q after a pipe: it stops at the first match, the command before
# it then dies of SIGPIPE, and pipefail reports the match as a failure.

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
bindir=$(cache_value CMAKE_INSTALL_BINDIR)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
# Left empty in the cache, the man folder is the data root's man.
mandir=$(cache_value CMAKE_INSTALL_MANDIR)
[[ -n $mandir ]] || mandir=$(cache_value CMAKE_INSTALL_DATAROOTDIR)/man
c_compiler=$(cache_value CMAKE_C_COMPILER)
cxx_compiler=$(cache_value CMAKE_CXX_COMPILER)
[[ -n $bindir && -n $libdir && -n $includedir && -n $mandir && -n $c_compiler && -n $cxx_compiler ]] || fail "$build is not a configured build of the project"

cmake --install "$build" --prefix "$prefix"

for file in "$includedir/wlpack/wlpack.h" "$includedir/wlpack/wlpack_c.h" \
    "$libdir/cmake/wlpack/wlpackConfig.cmake" "$libdir/pkgconfig/wlpack.pc" "$libdir/libwlpack.a" \
    "$libdir/libwlpack.so" share/doc/libwlpack-dev/format.md; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
done
for program in wlpack wlunpack wllook wlmerge; do
    [[ -x $prefix/$bindir/$program ]] || fail "$bindir/$program is not installed"
    [[ -f $prefix/$mandir/man1/$program.1 ]] || fail "$mandir/man1/$program.1 is not installed"
done
soname=$(readelf -d "$prefix/$libdir/libwlpack.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname =~ ^libwlpack\.so\.[0-9]+$ ]] || fail "libwlpack.so has the SONAME '$soname', not libwlpack.so.N"
[[ -f $prefix/$libdir/$soname ]] || fail "$soname is not installed beside libwlpack.so"

# The shared libraries that the program $1 needs, one a line.
needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

flags=(-Wall -Wextra -Wpedantic -Werror)
# A sanitized library needs the sanitizers' runtime in every program using it.
if [[ $(cache_value WL_SANITIZE) == ON ]]; then
    flags+=("-fsanitize=address,undefined")
fi
# Configures and builds the CMake project in $1 against the installed
# package, in the build folder $2.
build_against_prefix() {
    cmake --no-warn-unused-cli -S "$1" -B "$2" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$c_compiler" \
        -DCMAKE_CXX_COMPILER="$cxx_compiler" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_CXX_FLAGS="${flags[*]}" "${@:3}"
    # The installed package, not one found elsewhere on the system.
    local found
    found=$(cmake -N -LA "$2" | sed -n 's/^wlpack_DIR:[A-Z]*=//p')
    [[ $found == "$prefix/$libdir/cmake/wlpack" ]] || fail "$1 found wlpack in '$found', not in $prefix"
    cmake --build "$2"
}

build_against_prefix "$source/tests/consumer" "$tmp/consumer"
for program in consumer_cpp consumer_c; do
    "$tmp/consumer/$program" || fail "$program failed"
    needed "$tmp/consumer/$program" | grep -xF "$soname" >/dev/null || fail "$program does not load $soname"
done
build_against_prefix "$source/tests/consumer" "$tmp/consumer-static" -DWL_LIBRARY=wlpack::wlpack_static
for program in consumer_cpp consumer_c; do
    "$tmp/consumer-static/$program" || fail "$program linked statically failed"
    ! needed "$tmp/consumer-static/$program" | grep libwlpack >/dev/null || fail "$program linked statically loads libwlpack"
done
# Linked by the C driver, which needs the C++ runtime from the package.
build_against_prefix "$source/tests/consumer/c_only" "$tmp/consumer-c-only"
"$tmp/consumer-c-only/consumer_c_only" || fail "consumer_c_only failed"
! needed "$tmp/consumer-c-only/consumer_c_only" | grep libwlpack >/dev/null || fail "consumer_c_only loads libwlpack"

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
expect_lookup 1 $'banana: yes\nkiwi: no\n' '' "$tmp/words.wlp" banana kiwi
expect_lookup 0 $'cherry: yes\napple: yes\n' '' "$tmp/words.wlp" cherry apple
expect_lookup 2 '' "wl-lookup: $tmp/bad.wlp: empty entry at byte 3"$'\n' "$tmp/bad.wlp" ab
expect_lookup 2 '' "wl-lookup: cannot read $tmp/none.wlp: No such file or directory"$'\n' "$tmp/none.wlp" ab
printf 'b\0a\0' >"$tmp/unsorted.wlp"
expect_lookup 2 '' "wl-lookup: $tmp/unsorted.wlp: word out of order at byte 2 (pack it from a list sorted with LC_ALL=C sort)"$'\n' \
  "$tmp/unsorted.wlp" a

# Only the installed pkg-config file, whatever the environment points at.
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
# Builds consumer.c with plain cc and the flags that pkg-config gives with the
# further arguments, reading the .pc file of the prefix $1, into $2.
build_with_pkg_config() {
    local pc_output pc_flags
    pc_output=$(PKG_CONFIG_LIBDIR=$1/$libdir/pkgconfig pkg-config --cflags --libs "${@:3}" wlpack) ||
        fail "pkg-config can't use the installed wlpack.pc"
    # pkg-config escapes the blanks in a path with backslashes, which read undoes.
    # shellcheck disable=SC2162
    read -a pc_flags <<<"$pc_output"
    cc -std=c11 "${flags[@]}" "$source/tests/consumer/consumer.c" "${pc_flags[@]}" -o "$2" ||
        fail "consumer.c does not build with the flags from wlpack.pc: ${pc_flags[*]}"
}
# The prefix named plainly, as it was installed under.
[[ $(PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig pkg-config --variable=prefix wlpack) == "$prefix" ]] ||
    fail "wlpack.pc does not name the prefix $prefix"
# As README says: the shared library, found at run time where it lies.
build_with_pkg_config "$prefix" "$tmp/consumer_c_pkg_config"
needed "$tmp/consumer_c_pkg_config" | grep -xF "$soname" >/dev/null || fail "consumer_c built with pkg-config does not load $soname"
LD_LIBRARY_PATH=$prefix/$libdir "$tmp/consumer_c_pkg_config" || fail "consumer_c built with pkg-config failed"
# With --static, where the archive alone is to be had: what the archive needs
# comes from the .pc file.
static_prefix=$tmp/static-prefix
cmake --install "$build" --prefix "$static_prefix" >/dev/null
rm -f "$static_prefix/$libdir"/libwlpack.so*
build_with_pkg_config "$static_prefix" "$tmp/consumer_c_pkg_config_static" --static
! needed "$tmp/consumer_c_pkg_config_static" | grep libwlpack >/dev/null || fail "consumer_c built with --static loads libwlpack"
"$tmp/consumer_c_pkg_config_static" || fail "consumer_c built with pkg-config --static failed"
