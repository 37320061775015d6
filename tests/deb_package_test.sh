#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the project as README's packaging steps do (configured for the
# default prefix, with the flags that dpkg-buildflags gives, hardening all
# on), makes the Debian packages with CPack (all in a temporary folder) and
# checks them as a packager would: Debian's split into libwlpack2 (the shared
# library), libwlpack-dev (headers, static library, CMake package, pkg-config
# file, the format) and wlpack (the three programs and their man pages);
# their control fields, dependencies and maintainer scripts; that each holds
# its files under /usr, the library in the multiarch folder, and nothing
# else, with its copyright file and changelog; lintian's verdict, where
# lintian is installed (no warning, no hardening note); and that the
# unpacked tree works: the programs run, and the pkg-config file and the
# CMake package point into it.
#
# As root and with WL_TEST_DEB_INSTALL=1 in the environment (a throwaway
# machine, such as CI's), it also installs the packages with apt, uses them
# from /usr (builds C and C++ consumers with CMake and pkg-config), removes
# them with apt as README says and checks that nothing of them is left.
#
#   deb_package_test.sh <source dir> <cpack program> <project version> <c compiler> <c++ compiler>
set -euo pipefail
# No grep -q after a pipe: it stops at the first match, the command before
# it then dies of SIGPIPE, and pipefail reports the match as a failure.

if [[ $# -ne 5 ]]; then
    echo "usage: $0 <source dir> <cpack program> <project version> <c compiler> <c++ compiler>" >&2
    exit 1
fi
source=$1
cpack=$2
version=$3
c_compiler=$4
cxx_compiler=$5

fail() {
    echo "deb_package_test: $*" >&2
    exit 1
}

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-buildflags dpkg-architecture file gzip pkg-config cmake; do
    command -v "$tool" >/dev/null || fail "$tool is not installed; the package test needs dpkg-dev, file, gzip and pkg-config"
done

tmp=$(mktemp -d)
installed_here=false
packages=(wlpack libwlpack-dev libwlpack2)
cleanup() {
    # A package that this run installed never outlives it.
    if $installed_here; then
        dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# ---- The build ------------------------------------------------------------

build=$tmp/build
buildflag() {
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"
}
CFLAGS="$(buildflag CFLAGS) $(buildflag CPPFLAGS)" CXXFLAGS="$(buildflag CXXFLAGS) $(buildflag CPPFLAGS)" \
    LDFLAGS=$(buildflag LDFLAGS) cmake -S "$source" -B "$build" -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" >"$tmp/build.log" 2>&1 &&
    cmake --build "$build" -j2 >>"$tmp/build.log" 2>&1 || {
    cat "$tmp/build.log" >&2
    fail "the project does not build with dpkg-buildflags' flags"
}
# The API reference goes with the development files once it is built.
docs=false
if command -v doxygen >/dev/null; then
    cmake --build "$build" --target docs >>"$tmp/build.log" 2>&1 || {
        cat "$tmp/build.log" >&2
        fail "the API reference does not build"
    }
    docs=true
else
    echo "deb_package_test: doxygen is not installed; the packages were made without the API reference"
fi

# A value from the build's CMake cache.
cache_value() {
    cmake -N -LA "$build" | sed -n "s/^$1:[A-Z]*=//p"
}
bindir=$(cache_value CMAKE_INSTALL_BINDIR)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
# Left empty in the cache, the man folder is the data root's man.
mandir=$(cache_value CMAKE_INSTALL_MANDIR)
[[ -n $mandir ]] || mandir=$(cache_value CMAKE_INSTALL_DATAROOTDIR)/man
[[ -n $bindir && -n $libdir && -n $includedir && -n $mandir ]] || fail "$build is not a configured build of the project"
[[ $(cache_value CMAKE_INSTALL_PREFIX) == /usr/local ]] || fail "the build is not configured for /usr/local, as README's"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[[ $libdir == "lib/$multiarch" ]] || fail "the library goes to $libdir, not to Debian's multiarch folder lib/$multiarch"
for dir in "$bindir" "$includedir" "$mandir"; do
    [[ $dir != /* ]] || fail "the package is laid out under /usr only with relative install folders, not $dir"
done

# ---- The package ----------------------------------------------------------

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    fail "cpack could not build the packages"
}
# No library without a soname; the one file CPack misses is the maintainer
# script that the library's package must not bring (cmake/packaging.cmake).
if grep -iE 'soname|missing' "$tmp/cpack.log" | grep -v '/debian/none/post\(inst\|rm\)' >"$tmp/cpack-warnings"; then
    cat "$tmp/cpack.log" >&2
    fail "cpack warned: $(head -3 "$tmp/cpack-warnings")"
fi
arch=$(dpkg --print-architecture)
soversion=${version%%.*}
[[ -f $tmp/package/libwlpack${soversion}_${version}_$arch.deb ]] ||
    fail "the library's package is not named libwlpack$soversion after the SONAME: $(ls "$tmp/package")"
debs=()
for package in "${packages[@]}"; do
    debs+=("$tmp/package/${package}_${version}_$arch.deb")
    [[ -f ${debs[-1]} ]] || fail "cpack made no ${package}_${version}_$arch.deb: $(ls "$tmp/package")"
done
deb_of() {
    echo "$tmp/package/${1}_${version}_$arch.deb"
}
# README's apt lines name every package made, the Python module's too.
# The files by their whole names, so that a version left behind in README
# fails here too.
made_files=$(cd "$tmp/package" && ls -- *.deb | sort | tr '\n' ' ')
readme_files=$(sed -n 's|^    apt install \(\./build-deb/.*\)$|\1|p' "$source/README.md" | tr ' ' '\n' |
    sed 's|^\./build-deb/||' | sort | tr '\n' ' ')
[[ -f $(deb_of python3-wlpack) ]] || readme_files=${readme_files/python3-wlpack_${version}_$arch.deb /}
[[ $readme_files == "$made_files" ]] || fail "README's apt install names '$readme_files', cpack made '$made_files'"
made=$(cd "$tmp/package" && ls -- *.deb | sed 's/_.*//' | sort | tr '\n' ' ')
readme_install=$(echo "$readme_files" | tr ' ' '\n' | sed 's|_.*||' | grep . | sort | tr '\n' ' ')
readme_remove=$(sed -n 's|^    apt remove ||p' "$source/README.md" | tr ' ' '\n' | sort | tr '\n' ' ')
# Without Python's headers or pybind11 the build makes no python3-wlpack.
if [[ ! -f $(deb_of python3-wlpack) ]]; then
    readme_install=${readme_install/python3-wlpack /}
    readme_remove=${readme_remove/python3-wlpack /}
fi
[[ $readme_install == "$made" ]] || fail "README's apt install names '$readme_install', cpack made '$made'"
[[ $readme_remove == "$made" ]] || fail "README's apt remove names '$readme_remove', cpack made '$made'"

field() {
    dpkg-deb -f "$(deb_of "$1")" "$2"
}
for package in "${packages[@]}"; do
    [[ $(field "$package" Package) == "$package" ]] || fail "package name '$(field "$package" Package)', not $package"
    [[ $(field "$package" Version) == "$version" ]] || fail "$package: version '$(field "$package" Version)', not $version"
    [[ $(field "$package" Architecture) == "$arch" ]] || fail "$package: architecture '$(field "$package" Architecture)'"
    [[ $(field "$package" Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] ||
        fail "$package: maintainer '$(field "$package" Maintainer)' is not 'Name <address>'"
    [[ -n $(field "$package" Description) ]] || fail "$package: no description"
done
[[ $(field libwlpack2 Section) == libs ]] || fail "libwlpack2 is not in the section libs"
[[ $(field libwlpack-dev Section) == libdevel ]] || fail "libwlpack-dev is not in the section libdevel"
# Computed by dpkg-shlibdeps: the programs and the library need the C
# library; the development files need the shared library of their version.
for package in wlpack libwlpack2; do
    [[ $(field "$package" Depends) =~ (^|, )libc6( |,|$) ]] ||
        fail "$package: dependencies '$(field "$package" Depends)' do not name libc6"
done
[[ $(field libwlpack-dev Depends) =~ (^|, )"libwlpack2 (= $version)"(,|$) ]] ||
    fail "libwlpack-dev: dependencies '$(field libwlpack-dev Depends)' do not name libwlpack2 (= $version)"
# The programs link the library's objects themselves, each only what it uses.
[[ ! $(field wlpack Depends) =~ libwlpack ]] || fail "wlpack depends on the library: $(field wlpack Depends)"
dpkg-deb --ctrl-tarfile "$(deb_of libwlpack2)" | tar -xO ./shlibs | grep -x "libwlpack $soversion libwlpack2 (>= $version)" >/dev/null ||
    fail "libwlpack2 does not tell dpkg that it provides libwlpack.so.$soversion"
# ldconfig runs from the trigger. A maintainer script would have nothing to
# do, and a postrm keeps a removed package known to dpkg ("rc").
dpkg-deb --ctrl-tarfile "$(deb_of libwlpack2)" | tar -xO ./triggers | grep -x "activate-noawait ldconfig" >/dev/null ||
    fail "libwlpack2 does not run ldconfig from its trigger"
for package in "${packages[@]}"; do
    scripts=$(dpkg-deb --ctrl-tarfile "$(deb_of "$package")" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
    [[ -z $scripts ]] || fail "$package has maintainer scripts: $scripts"
done

# The listings: "./usr/bin/wlpack" becomes "/usr/bin/wlpack", folders end in
# /, and a link is named without its target.
for package in "${packages[@]}"; do
    dpkg-deb -c "$(deb_of "$package")" |
        awk '{ path = substr($0, index($0, "./") + 1); sub(/ -> .*/, "", path); print path }' >"$tmp/$package.listing"
    outside=$(grep -v -e '^/$' -e '^/usr/' "$tmp/$package.listing" || true)
    [[ -z $outside ]] || fail "$package holds files outside /usr: $outside"
    for doc in copyright changelog.gz; do
        grep -qxF "/usr/share/doc/$package/$doc" "$tmp/$package.listing" || fail "$package does not hold its $doc"
    done
done
cat "$tmp"/*.listing >"$tmp/listing"

listed() {
    grep -qxF "$2" "$tmp/$1.listing" || fail "$1 does not hold $2"
}
for program in wlpack wlunpack wllook wlmerge; do
    listed wlpack "/usr/$bindir/$program"
    listed wlpack "/usr/$mandir/man1/$program.1.gz"
done
listed libwlpack2 "/usr/$libdir/libwlpack.so.$soversion"
listed libwlpack-dev "/usr/$includedir/wlpack/wlpack.h"
listed libwlpack-dev "/usr/$includedir/wlpack/wlpack_c.h"
listed libwlpack-dev "/usr/$libdir/libwlpack.so"
listed libwlpack-dev "/usr/$libdir/libwlpack.a"
listed libwlpack-dev "/usr/$libdir/cmake/wlpack/wlpackConfig.cmake"
listed libwlpack-dev "/usr/$libdir/cmake/wlpack/wlpackConfigVersion.cmake"
listed libwlpack-dev "/usr/$libdir/cmake/wlpack/wlpackTargets.cmake"
listed libwlpack-dev "/usr/$libdir/pkgconfig/wlpack.pc"
listed libwlpack-dev /usr/share/doc/libwlpack-dev/format.md
if $docs; then
    listed libwlpack-dev /usr/share/doc/libwlpack-dev/html/index.html
fi
if grep -qE '/man[1-9]/[^/]*\.[1-9]$' "$tmp/listing"; then
    fail "the packages hold man pages that are not compressed"
fi
# Each file in one package only, so that all three install side by side.
duplicates=$(grep -v '/$' "$tmp/listing" | sort | uniq -d)
[[ -z $duplicates ]] || fail "files in more than one package: $duplicates"

if command -v lintian >/dev/null; then
    # Every tag is shown; an error, a warning or a hardening note fails the
    # packages.
    lintian -I "${debs[@]}" >"$tmp/lintian.log" 2>&1 || true
    cat "$tmp/lintian.log"
    if grep -E '^(E|W): |^I: [^ ]+ hardening-' "$tmp/lintian.log" >&2; then
        fail "lintian finds the faults above in the packages"
    fi
else
    echo "deb_package_test: lintian is not installed; the packages were not checked with it"
fi

# ---- The unpacked tree ----------------------------------------------------

tree=$tmp/tree
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$tree"
done
real_tree=$(cd "$tree" && pwd -P)
for program in wlpack wlunpack wllook wlmerge; do
    [[ -x $tree/usr/$bindir/$program ]] || fail "/usr/$bindir/$program is not executable"
    gzip -dc "$tree/usr/$mandir/man1/$program.1.gz" >"$tmp/$program.1" || fail "$program.1.gz is not gzip"
    grep -q '^\.TH ' "$tmp/$program.1" || fail "$program.1.gz does not hold a man page"
done

printf 'ab\nabc\nabd\nb\nb\nabcdefgh\nab\n' >"$tmp/words.txt"
printf 'ab\0\2c\0\2d\0b\0\1\0abcdefgh\0\2\0' >"$tmp/expected.wlp"

# Packs words.txt with the wlpack in the folder $1 into the new folder $2,
# checks the packed bytes, unpacks them with wlunpack, looks words up with
# wllook, and keeps the words that a sorted list shares with another with
# wlmerge.
check_programs() {
    mkdir "$2"
    # No terminal to ask on: the outputs are new files.
    "$1/wlpack" "$tmp/words.txt" "$2/words.wlp" </dev/null || fail "$1/wlpack failed"
    cmp "$tmp/expected.wlp" "$2/words.wlp" || fail "$1/wlpack packed the list wrongly"
    "$1/wlunpack" "$2/words.wlp" "$2/words.out" </dev/null || fail "$1/wlunpack failed"
    cmp "$tmp/words.txt" "$2/words.out" || fail "$1/wlunpack did not give the words back"
    "$1/wllook" abc "$2/words.wlp" >"$2/found" || fail "$1/wllook failed"
    printf 'abc\nabcdefgh\n' | cmp - "$2/found" || fail "$1/wllook did not find the words"
    printf 'ab\nabc\nb\n' | "$1/wlpack" - "$2/sorted.wlp" || fail "$1/wlpack failed on a pipe"
    printf 'ab\0\2x\0b\0' >"$2/other.wlp"
    "$1/wlmerge" -i "$2/other.wlp" "$2/sorted.wlp" "$2/common.wlp" </dev/null || fail "$1/wlmerge failed"
    printf 'ab\0b\0' | cmp - "$2/common.wlp" || fail "$1/wlmerge merged the lists wrongly"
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
# Plain folders, which pkg-config leaves out as the system's own.
[[ $(pc_in "$pc_dir" --variable=prefix wlpack) == /usr ]] || fail "the prefix in wlpack.pc is not /usr"
[[ $(pc_in "$pc_dir" --cflags --libs wlpack) =~ ^-lwlpack\ *$ ]] ||
    fail "wlpack.pc gives '$(pc_in "$pc_dir" --cflags --libs wlpack)', not -lwlpack"

# A CMake project that finds the package and writes the real folder it was
# found in and the files of the shared and the static library, one a line,
# or "none".
# It needs a language: CMake searches the multiarch folders (lib/<triplet>)
# only once it knows the compiler's.
mkdir "$tmp/probe"
cat >"$tmp/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(probe LANGUAGES C)
find_package(wlpack QUIET)
set(found none)
if(wlpack_FOUND)
  file(REAL_PATH "${wlpack_DIR}" found)
  foreach(target wlpack::wlpack wlpack::wlpack_static)
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    list(GET configs 0 config)
    get_target_property(location ${target} IMPORTED_LOCATION_${config})
    file(REAL_PATH "${location}" location)
    string(APPEND found "\n${location}")
  endforeach()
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
# What the probe should find in the folder $1 (a /usr).
cmake_package_in() {
    printf '%s\n' "$1/$libdir/cmake/wlpack" "$1/$libdir/libwlpack.so.$version" "$1/$libdir/libwlpack.a"
}
found=$(cmake_find probe-tree -DCMAKE_PREFIX_PATH="$tree/usr")
[[ $found$'\n' == "$(cmake_package_in "$real_tree/usr")"$'\n' ]] ||
    fail "the CMake package in the unpacked tree is not found there, or names libraries elsewhere: $found"

# ---- Installed with apt ---------------------------------------------------

if [[ $(id -u) -ne 0 || ${WL_TEST_DEB_INSTALL:-} != 1 ]]; then
    echo "deb_package_test: packages checked; not installed (that needs root and WL_TEST_DEB_INSTALL=1)"
    exit 0
fi

# One run at a time installs the package on this machine.
exec 9>/var/lock/wlpack-deb-package-test.lock
flock -w 200 9 || fail "another run held the install lock for too long"

for package in "${packages[@]}"; do
    if dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null | grep -v '^not-installed$' >/dev/null; then
        fail "a $package package is already on this machine; the test does not replace it"
    fi
done
[[ ! -e /usr/$bindir/wlpack ]] || fail "/usr/$bindir/wlpack exists already; the test does not replace it"
# Another wlpack that pkg-config or CMake would find first (one installed in
# /usr/local, say) would hide the package's.
if pc --exists wlpack; then
    fail "pkg-config finds a wlpack installed otherwise; the install check needs a machine without one"
fi
[[ $(cmake_find probe-before) == none ]] ||
    fail "CMake finds a wlpack installed otherwise; the install check needs a machine without one"
# The package's files and folders that are not there yet: all must be gone
# after apt remove.
sed 's|\(.\)/$|\1|' "$tmp/listing" | while read -r path; do
    [[ -e $path || -L $path ]] || echo "$path"
done >"$tmp/new-paths"

installed_here=true
# apt reads the packages as its own user.
chmod a+rx "$tmp" "$tmp/package"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${debs[@]}" </dev/null >"$tmp/apt.log" 2>&1 || {
    cat "$tmp/apt.log" >&2
    fail "apt-get install failed"
}
for package in "${packages[@]}"; do
    dpkg -L "$package" >/dev/null || fail "dpkg -L does not know the installed $package"
done
check_programs "/usr/$bindir" "$tmp/run-installed"
for program in wlpack wlunpack wllook wlmerge; do
    [[ -f /usr/$mandir/man1/$program.1.gz ]] || fail "/usr/$mandir/man1/$program.1.gz is not installed"
done
[[ $(pc --modversion wlpack) == "$version" ]] || fail "pkg-config --modversion wlpack does not give $version"
[[ $(pc --cflags --libs wlpack) =~ ^-lwlpack\ *$ ]] ||
    fail "pkg-config --cflags --libs wlpack gives '$(pc --cflags --libs wlpack)', not -lwlpack"
found=$(cmake_find probe-installed)
[[ $found$'\n' == "$(cmake_package_in /usr)"$'\n' ]] ||
    fail "CMake does not find the installed package in /usr/$libdir: $found"
# The loader finds the shared library through its cache, which the trigger
# brought up to date.
ldconfig -p | grep -F "libwlpack.so.$soversion " >/dev/null || fail "ldconfig's cache does not know libwlpack.so.$soversion"

# Programs built against the installed packages, as their users build them:
# with CMake (the shared library, the archive, and the archive from a
# project of C alone) and with plain pkg-config, run, and loading the
# shared library or not.
needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}
flags=(-Wall -Wextra -Wpedantic -Werror)
# Configures the CMake project in $1 in the new folder $2, with the further
# arguments, checks that it found the installed package, and builds it.
build_consumer() {
    cmake -S "$1" -B "$2" -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" \
        -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        "${@:3}" >"$2.log" 2>&1 && cmake --build "$2" >>"$2.log" 2>&1 || {
        cat "$2.log" >&2
        fail "$1 does not build against the installed packages"
    }
    [[ $(cmake -N -LA "$2" | sed -n 's/^wlpack_DIR:[A-Z]*=//p') == "/usr/$libdir/cmake/wlpack" ]] ||
        fail "$1 did not find the installed package"
}
# Runs the program $1 and checks whether it loads the shared library ($2:
# shared or static).
check_consumer() {
    "$1" || fail "$1 failed"
    if [[ $2 == shared ]]; then
        needed "$1" | grep -xF "libwlpack.so.$soversion" >/dev/null || fail "$1 does not load libwlpack.so.$soversion"
    else
        ! needed "$1" | grep libwlpack >/dev/null || fail "$1 loads libwlpack"
    fi
}
build_consumer "$source/tests/consumer" "$tmp/consumer"
build_consumer "$source/tests/consumer" "$tmp/consumer-static" -DWL_LIBRARY=wlpack::wlpack_static
build_consumer "$source/tests/consumer/c_only" "$tmp/consumer-c-only"
for program in consumer_cpp consumer_c; do
    check_consumer "$tmp/consumer/$program" shared
    check_consumer "$tmp/consumer-static/$program" static
done
check_consumer "$tmp/consumer-c-only/consumer_c_only" static
# shellcheck disable=SC2046 # pkg-config's flags are words of their own.
"$c_compiler" -std=c11 "${flags[@]}" "$source/tests/consumer/consumer.c" $(pc --cflags --libs wlpack) \
    -o "$tmp/consumer_c_pkg_config" || fail "consumer.c does not build with pkg-config's flags"
# shellcheck disable=SC2046
"$cxx_compiler" -std=c++20 "${flags[@]}" "$source/tests/consumer/consumer.cpp" $(pc --cflags --libs wlpack) \
    -o "$tmp/consumer_cpp_pkg_config" || fail "consumer.cpp does not build with pkg-config's flags"
check_consumer "$tmp/consumer_c_pkg_config" shared
check_consumer "$tmp/consumer_cpp_pkg_config" shared

# Removed as README says; with no maintainer script, dpkg forgets the
# packages at once, with nothing to purge.
DEBIAN_FRONTEND=noninteractive apt-get remove -y wlpack libwlpack-dev libwlpack2 </dev/null >"$tmp/apt.log" 2>&1 || {
    cat "$tmp/apt.log" >&2
    fail "apt-get remove failed"
}
left=$(dpkg -l | grep -E "^[a-z]{2} +(wlpack|libwlpack-dev|libwlpack2)[: ]" || true)
[[ -z $left ]] || fail "dpkg still knows the packages after apt remove: $left"
installed_here=false
for package in "${packages[@]}"; do
    if dpkg -L "$package" >/dev/null 2>&1; then
        fail "dpkg -L still lists $package after apt remove"
    fi
done
[[ ! -e /usr/$bindir/wlpack ]] || fail "/usr/$bindir/wlpack is left after apt remove"
ldconfig -p | grep -F "libwlpack.so.$soversion " >/dev/null && fail "ldconfig's cache still knows libwlpack.so.$soversion"
while read -r path; do
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after apt remove"
done <"$tmp/new-paths"
echo "deb_package_test: packages checked, installed, used and removed"
