#!/bin/bash
# Builds the Debian package from a configured and built build folder with
# CPack (in a temporary folder) and checks it as a packager would: its control
# fields, that it holds the programs, the compressed man pages, the library,
# the headers, the CMake package and the pkg-config file under /usr and
# nothing else, and that the unpacked tree works: the programs run, the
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
    command -v "$tool" >/dev/null || fail "$tool is not installed; the package test needs it (dpkg-dev, file, gzip, pkg-config)"
done
[[ -f $build/CPackConfig.cmake ]] || fail "$build is not a configured build of the project (no CPackConfig.cmake)"

tmp=$(mktemp -d)
installed_here=false
cleanup() {
    # A package that this run installed never outlives it.
    if $installed_here; then
        dpkg -r wlpack >/dev/null 2>&1 || true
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
mandir=$(cache_value CMAKE_INSTALL_MANDIR)
[[ -n $bindir && -n $libdir && -n $includedir && -n $mandir ]] || fail "$build is not a configured build of the project"
for dir in "$bindir" "$libdir" "$includedir" "$mandir"; do
    [[ $dir != /* ]] || fail "the package is laid out under /usr only with relative install folders, not $dir"
done

# ---- The package --------------------------------------------------------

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

# The listing: "./usr/bin/wlpack" becomes "/usr/bin/wlpack", folders end in /.
dpkg-deb -c "$deb" | awk '{ print substr($0, index($0, "./") + 1) }' >"$tmp/listing"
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
grep -qE "^/usr/$libdir/libwlpack\.(a|so\.[0-9.]+)$" "$tmp/listing" || fail "the package does not hold the library in /usr/$libdir"
if grep -qE '^/usr/.*/man[1-9]/.*\.[1-9]$' "$tmp/listing"; then
    fail "the package holds man pages that are not compressed"
fi

# ---- The unpacked tree --------------------------------------------------

tree=$tmp/tree
dpkg-deb -x "$deb" "$tree"
for program in wlpack wlunpack; do
    [[ -x $tree/usr/$bindir/$program ]] || fail "/usr/$bindir/$program is not executable"
    gzip -dc "$tree/usr/$mandir/man1/$program.1.gz" >"$tmp/$program.1" || fail "$program.1.gz is not gzip"
    grep -q '^\.TH ' "$tmp/$program.1" || fail "$program.1.gz does not hold a man page"
done

printf 'ab\nabc\nabd\nb\nb\nabcdefgh\nab\n' >"$tmp/words.txt"
printf 'ab\0\2c\0\2d\0b\0\1\0abcdefgh\0\2\0' >"$tmp/expected.wlp"

# Packs words.txt with the wlpack and wlunpack in folder $1 into the new
# folder $2, and checks the packed bytes and the words read back.
check_programs() {
    mkdir "$2"
    # No terminal to ask on: the outputs are new files.
    "$1/wlpack" "$tmp/words.txt" "$2/words.wlp" </dev/null || fail "$1/wlpack failed"
    cmp "$tmp/expected.wlp" "$2/words.wlp" || fail "$1/wlpack packed the list wrongly"
    "$1/wlunpack" "$2/words.wlp" "$2/words.out" </dev/null || fail "$1/wlunpack failed"
    cmp "$tmp/words.txt" "$2/words.out" || fail "$1/wlunpack did not give the words back"
}
check_programs "$tree/usr/$bindir" "$tmp/run-tree"

# Prints the real folder that the prefix in the pkg-config file of the
# folder $1 names, and checks the version; with no $1, pkg-config's own
# search path.
pc_prefix() {
    local prefix
    if [[ $# -eq 1 ]]; then
        prefix=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR="$1" \
            pkg-config --variable=prefix wlpack) || fail "pkg-config can't read wlpack.pc in $1"
        [[ $(env -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR="$1" \
            pkg-config --modversion wlpack) == "$version" ]] || fail "wlpack.pc in $1 gives the wrong version"
    else
        prefix=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR \
            pkg-config --variable=prefix wlpack) || fail "pkg-config does not find wlpack"
    fi
    (cd "$prefix" && pwd -P) || fail "the prefix $prefix in wlpack.pc is not a folder"
}
real_tree=$(cd "$tree" && pwd -P)
[[ $(pc_prefix "$tree/usr/$libdir/pkgconfig") == "$real_tree/usr" ]] ||
    fail "wlpack.pc does not name its own tree's /usr as the prefix"

# Finds the CMake package with the given extra arguments and prints the
# folder it was found in and the library's file, one a line.
cmake_find() {
    local probe=$tmp/probe-$RANDOM
    mkdir -p "$probe/src"
    cat >"$probe/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(probe LANGUAGES NONE)
find_package(wlpack REQUIRED)
get_target_property(config wlpack::wlpack IMPORTED_CONFIGURATIONS)
get_target_property(location wlpack::wlpack IMPORTED_LOCATION_${config})
file(REAL_PATH "${wlpack_DIR}" dir)
file(REAL_PATH "${location}" location)
file(WRITE "${CMAKE_BINARY_DIR}/found" "${dir}\n${location}\n")
EOF
    cmake -S "$probe/src" -B "$probe/build" "$@" >"$probe/log" 2>&1 || {
        cat "$probe/log" >&2
        fail "find_package(wlpack) failed"
    }
    cat "$probe/build/found"
}
found=$(cmake_find -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_PREFIX_PATH="$tree/usr")
[[ $(sed -n 1p <<<"$found") == "$real_tree/usr/$libdir/cmake/wlpack" ]] ||
    fail "the CMake package was found in $(sed -n 1p <<<"$found"), not in the unpacked tree"
[[ $(sed -n 2p <<<"$found") == "$real_tree/usr/$libdir"/libwlpack.* ]] ||
    fail "the CMake package names the library $(sed -n 2p <<<"$found"), not one in the unpacked tree"

# ---- Installed with dpkg ------------------------------------------------

if [[ $(id -u) -ne 0 || ${WL_TEST_DEB_INSTALL:-} != 1 ]]; then
    echo "deb_package_test: package checked; not installed (that needs root and WL_TEST_DEB_INSTALL=1)"
    exit 0
fi

# One run at a time installs the package on this machine.
exec 9>/var/lock/wlpack-deb-package-test.lock
flock -w 200 9 || fail "another run kept the install lock for too long"

if dpkg-query -W -f '${db:Status-Status}' wlpack 2>/dev/null | grep -qv '^not-installed$'; then
    fail "a wlpack package is already on this machine; the test does not replace it"
fi
[[ ! -e /usr/$bindir/wlpack ]] || fail "/usr/$bindir/wlpack exists already; the test does not replace it"

installed_here=true
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" </dev/null >"$tmp/dpkg.log" 2>&1 || {
    cat "$tmp/dpkg.log" >&2
    fail "dpkg -i failed"
}
dpkg -L wlpack >"$tmp/installed" || fail "dpkg -L does not know the installed package"
check_programs "/usr/$bindir" "$tmp/run-installed"
for program in wlpack wlunpack; do
    [[ -f /usr/$mandir/man1/$program.1.gz ]] || fail "/usr/$mandir/man1/$program.1.gz is not installed"
done
[[ $(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_SYSROOT_DIR pkg-config --modversion wlpack) == "$version" ]] ||
    fail "pkg-config --modversion wlpack does not give $version"
[[ $(pc_prefix) == /usr ]] || fail "the installed wlpack.pc does not name /usr as the prefix"
found=$(cmake_find -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
[[ $found == "/usr/$libdir/cmake/wlpack"$'\n'"/usr/$libdir"/libwlpack.* ]] ||
    fail "the installed CMake package is not found in /usr/$libdir: $found"

DEBIAN_FRONTEND=noninteractive dpkg -r wlpack </dev/null >"$tmp/dpkg.log" 2>&1 || {
    cat "$tmp/dpkg.log" >&2
    fail "dpkg -r failed"
}
installed_here=false
if dpkg -L wlpack >/dev/null 2>&1; then
    fail "dpkg -L still lists wlpack after dpkg -r"
fi
[[ ! -e /usr/$bindir/wlpack ]] || fail "/usr/$bindir/wlpack is left after dpkg -r"
# Every file and every folder of the package's own is gone.
while read -r path; do
    [[ -d $path && $path != /usr/* ]] && continue
    case $path in
    /usr | /usr/"$bindir" | /usr/"$libdir" | /usr/lib | /usr/"$includedir" | /usr/share | /usr/share/man | /usr/"$mandir" | \
        /usr/"$mandir"/man1 | /usr/"$libdir"/cmake | /usr/"$libdir"/pkgconfig)
        continue ;;
    esac
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after dpkg -r"
done <"$tmp/installed"
echo "deb_package_test: package checked, installed, used and removed"
