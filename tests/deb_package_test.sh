#!/bin/bash
# Builds the Debian package from a configured and built build folder with
# CPack (in a temporary folder) and checks it as a packager would: its control
# fields; that it holds the programs, the compressed man pages, the library,
# the headers, the CMake package and the pkg-config file under /usr and
# nothing else; and that the unpacked tree works: the programs run, and the
# pkg-config file and the CMake package point into it.
#
# As root and with WL_TEST_DEB_INSTALL=1 in the environment (a throwaway
# machine, such as CI's), it also installs the package with dpkg, uses it
# from /usr, removes it and checks that nothing of it is left.
#
#   deb_package_test.sh <build dir> <cpack program> <project version>
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <build dir> <cpack program> <project version>" >&2
    exit 1
fi
build=$1
cpack=$2
version=$3

fail() {
    echo "deb_package_test: $*" >&2
    exit 1
}

for tool in dpkg dpkg-deb dpkg-shlibdeps file gzip pkg-config cmake; do
    command -v "$tool" >/dev/null || fail "$tool is not installed; the package test needs dpkg-dev, file, gzip and pkg-config"
done
[[ -f $build/CPackConfig.cmake ]] || fail "$build is not a configured build of the project (no CPackConfig.cmake)"

tmp=$(mktemp -d)
installed_here=false
cleanup() {
    # A package that this run installed never outlives it.
    if $installed_here; then
        dpkg -P wlpack >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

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
[[ -n $bindir && -n $libdir && -n $includedir && -n $mandir && -n $c_compiler ]] || fail "$build is not a configured build of the project"
for dir in "$bindir" "$libdir" "$includedir" "$mandir"; do
    [[ $dir != /* ]] || fail "the package is laid out under /usr only with relative install folders, not $dir"
done

# ---- The package ----------------------------------------------------------

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    fail "cpack could not build the package"
}
arch=$(dpkg --print-architecture)
deb=$tmp/package/wlpack_${version}_$arch.deb
[[ -f $deb ]] || fail "cpack made no wlpack_${version}_$arch.deb: $(ls "$tmp/package")"

field() {
    dpkg-deb -f "$deb" "$1"
}
[[ $(field Package) == wlpack ]] || fail "package name '$(field Package)', not wlpack"
[[ $(field Version) == "$version" ]] || fail "package version '$(field Version)', not the project's $version"
[[ $(field Architecture) == "$arch" ]] || fail "architecture '$(field Architecture)', not $arch"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ -n $(field Section) ]] || fail "no section"
[[ -n $(field Description) ]] || fail "no description"
# Computed by dpkg-shlibdeps: the programs need the C library at least.
[[ $(field Depends) =~ (^|, )libc6( |,|$) ]] || fail "dependencies '$(field Depends)' do not name libc6"

# The listing: "./usr/bin/wlpack" becomes "/usr/bin/wlpack", folders end in
# /, and a link is named without its target.
dpkg-deb -c "$deb" | awk '{ path = substr($0, index($0, "./") + 1); sub(/ -> .*/, "", path); print path }' \
    >"$tmp/listing"
outside=$(grep -v -e '^/$' -e '^/usr/' "$tmp/listing" || true)
[[ -z $outside ]] || fail "the package holds files outside /usr: $outside"

listed() {
    grep -qxF "$1" "$tmp/listing" || fail "the package does not hold $1"
}
for program in wlpack wlunpack; do
    listed "/usr/$bindir/$program"
    listed "/usr/$mandir/man1/$program.1.gz"
done
listed "/usr/$includedir/wlpack/wlpack.h"
listed "/usr/$includedir/wlpack/wlpack_c.h"
listed "/usr/$libdir/cmake/wlpack/wlpackConfig.cmake"
listed "/usr/$libdir/cmake/wlpack/wlpackConfigVersion.cmake"
listed "/usr/$libdir/cmake/wlpack/wlpackTargets.cmake"
listed "/usr/$libdir/pkgconfig/wlpack.pc"
grep -qE "^/usr/$libdir/libwlpack\.(a|so\.[0-9.]+)$" "$tmp/listing" ||
    fail "the package does not hold the library in /usr/$libdir"
if grep -qE '/man[1-9]/[^/]*\.[1-9]$' "$tmp/listing"; then
    fail "the package holds man pages that are not compressed"
fi

# ---- The unpacked tree ----------------------------------------------------

tree=$tmp/tree
dpkg-deb -x "$deb" "$tree"
real_tree=$(cd "$tree" && pwd -P)
for program in wlpack wlunpack; do
    [[ -x $tree/usr/$bindir/$program ]] || fail "/usr/$bindir/$program is not executable"
    gzip -dc "$tree/usr/$mandir/man1/$program.1.gz" >"$tmp/$program.1" || fail "$program.1.gz is not gzip"
    grep -q '^\.TH ' "$tmp/$program.1" || fail "$program.1.gz does not hold a man page"
done

printf 'ab\nabc\nabd\nb\nb\nabcdefgh\nab\n' >"$tmp/words.txt"
printf 'ab\0\2c\0\2d\0b\0\1\0abcdefgh\0\2\0' >"$tmp/expected.wlp"

# Packs words.txt with the wlpack in the folder $1 into the new folder $2,
# checks the packed bytes, and unpacks them with wlunpack.
check_programs() {
    mkdir "$2"
    # No terminal to ask on: the outputs are new files.
    "$1/wlpack" "$tmp/words.txt" "$2/words.wlp" </dev/null || fail "$1/wlpack failed"
    cmp "$tmp/expected.wlp" "$2/words.wlp" || fail "$1/wlpack packed the list wrongly"
    "$1/wlunpack" "$2/words.wlp" "$2/words.out" </dev/null || fail "$1/wlunpack failed"
    cmp "$tmp/words.txt" "$2/words.out" || fail "$1/wlunpack did not give the words back"
}
check_programs "$tree/usr/$bindir" "$tmp/run-tree"

# pkg-config with its own search path, nothing from the environment.
pc() {
    env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR pkg-config "$@"
}
# pkg-config that reads only the folder $1.
pc_in() {
    env -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR="$1" pkg-config "${@:2}"
}
pc_dir=$tree/usr/$libdir/pkgconfig
[[ $(pc_in "$pc_dir" --modversion wlpack) == "$version" ]] || fail "wlpack.pc does not give the version $version"
prefix=$(pc_in "$pc_dir" --variable=prefix wlpack)
[[ $(cd "$prefix" && pwd -P) == "$real_tree/usr" ]] ||
    fail "the prefix in wlpack.pc, $prefix, is not the tree's /usr"

# A CMake project that finds the package and writes the real folder it was
# found in and the library's file, one a line, or "none".
# It needs a language: CMake searches the multiarch folders (lib/<triplet>)
# only once it knows the compiler's.
mkdir "$tmp/probe"
cat >"$tmp/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(probe LANGUAGES C)
find_package(wlpack QUIET)
set(found none)
if(wlpack_FOUND)
  get_target_property(configs wlpack::wlpack IMPORTED_CONFIGURATIONS)
  list(GET configs 0 config)
  get_target_property(location wlpack::wlpack IMPORTED_LOCATION_${config})
  file(REAL_PATH "${wlpack_DIR}" dir)
  file(REAL_PATH "${location}" location)
  set(found "${dir}\n${location}")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/found" "${found}\n")
EOF
# Runs the probe in the new folder $1 with the further arguments, and prints
# what it found.
cmake_find() {
    local dir=$tmp/$1
    shift
    cmake -S "$tmp/probe" -B "$dir" -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF "$@" >"$dir.log" 2>&1 || {
        cat "$dir.log" >&2
        fail "the find_package(wlpack) probe failed"
    }
    cat "$dir/found"
}
found=$(cmake_find probe-tree -DCMAKE_PREFIX_PATH="$tree/usr")
[[ $found == "$real_tree/usr/$libdir/cmake/wlpack"$'\n'"$real_tree/usr/$libdir"/libwlpack.* ]] ||
    fail "the CMake package in the unpacked tree is not found there, or names a library elsewhere: $found"

# ---- Installed with dpkg --------------------------------------------------

if [[ $(id -u) -ne 0 || ${WL_TEST_DEB_INSTALL:-} != 1 ]]; then
    echo "deb_package_test: package checked; not installed (that needs root and WL_TEST_DEB_INSTALL=1)"
    exit 0
fi

# One run at a time installs the package on this machine.
exec 9>/var/lock/wlpack-deb-package-test.lock
flock -w 200 9 || fail "another run held the install lock for too long"

if dpkg-query -W -f '${db:Status-Status}' wlpack 2>/dev/null | grep -qv '^not-installed$'; then
    fail "a wlpack package is already on this machine; the test does not replace it"
fi
[[ ! -e /usr/$bindir/wlpack ]] || fail "/usr/$bindir/wlpack exists already; the test does not replace it"
# Another wlpack that pkg-config or CMake would find first (one installed in
# /usr/local, say) would hide the package's.
if pc --exists wlpack; then
    fail "pkg-config finds a wlpack installed otherwise; the install check needs a machine without one"
fi
[[ $(cmake_find probe-before) == none ]] ||
    fail "CMake finds a wlpack installed otherwise; the install check needs a machine without one"
# The package's files and folders that are not there yet: all must be gone
# after dpkg -r.
sed 's|\(.\)/$|\1|' "$tmp/listing" | while read -r path; do
    [[ -e $path || -L $path ]] || echo "$path"
done >"$tmp/new-paths"

installed_here=true
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" </dev/null >"$tmp/dpkg.log" 2>&1 || {
    cat "$tmp/dpkg.log" >&2
    fail "dpkg -i failed"
}
dpkg -L wlpack >/dev/null || fail "dpkg -L does not know the installed package"
check_programs "/usr/$bindir" "$tmp/run-installed"
for program in wlpack wlunpack; do
    [[ -f /usr/$mandir/man1/$program.1.gz ]] || fail "/usr/$mandir/man1/$program.1.gz is not installed"
done
[[ $(pc --modversion wlpack) == "$version" ]] || fail "pkg-config --modversion wlpack does not give $version"
prefix=$(pc --variable=prefix wlpack)
[[ $(cd "$prefix" && pwd -P) == /usr ]] || fail "the prefix in the installed wlpack.pc, $prefix, is not /usr"
found=$(cmake_find probe-installed)
[[ $found == "/usr/$libdir/cmake/wlpack"$'\n'"/usr/$libdir"/libwlpack.* ]] ||
    fail "CMake does not find the installed package in /usr/$libdir: $found"

DEBIAN_FRONTEND=noninteractive dpkg -r wlpack </dev/null >"$tmp/dpkg.log" 2>&1 || {
    cat "$tmp/dpkg.log" >&2
    fail "dpkg -r failed"
}
# A shared library comes with scripts that run ldconfig, and dpkg keeps a
# package with such scripts known ("config-files") until it is purged.
if dpkg-deb -I "$deb" postrm >/dev/null 2>&1; then
    [[ $(dpkg-query -W -f '${db:Status-Status}' wlpack) == config-files ]] ||
        fail "wlpack is not in the config-files state after dpkg -r"
    dpkg -P wlpack </dev/null >"$tmp/dpkg.log" 2>&1 || {
        cat "$tmp/dpkg.log" >&2
        fail "dpkg -P failed"
    }
fi
installed_here=false
if dpkg -L wlpack >/dev/null 2>&1; then
    fail "dpkg -L still lists wlpack after dpkg -r"
fi
[[ ! -e /usr/$bindir/wlpack ]] || fail "/usr/$bindir/wlpack is left after dpkg -r"
while read -r path; do
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after dpkg -r"
done <"$tmp/new-paths"
echo "deb_package_test: package checked, installed, used and removed"
