#!/bin/bash
# SPDX-License-Identifier: MIT
# The python3-wlpack package that cpack builds from a configured and built
# build folder, checked as a packager would: its control fields (section
# python, the Python minor version it was built for, no libwlpack2, as the
# module links the archive), its files in the interpreter's package folder
# under /usr with the copyright file and changelog, lintian's verdict where
# lintian is installed; and the unpacked module imported and used by that
# interpreter.
#
#   deb_package_test.sh <build dir> <cpack program> <project version> <python>
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 <build dir> <cpack program> <project version> <python>" >&2
    exit 1
fi
build=$1
cpack=$2
version=$3
python=$4

fail() {
    echo "python deb_package_test: $*" >&2
    exit 1
}
for tool in dpkg dpkg-deb dpkg-shlibdeps file gzip cmake; do
    command -v "$tool" >/dev/null || fail "$tool is not installed; the package test needs dpkg-dev, file and gzip"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -D CPACK_COMPONENTS_ALL=python -B "$tmp/package" \
    >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    fail "cpack could not build the package"
}
# No library without a soname: the module has none, and needs none.
if grep -iE 'soname' "$tmp/cpack.log" >"$tmp/cpack-warnings"; then
    cat "$tmp/cpack.log" >&2
    fail "cpack warned: $(head -3 "$tmp/cpack-warnings")"
fi
deb=$tmp/package/python3-wlpack_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "cpack made no $(basename "$deb"): $(ls "$tmp/package")"

field() {
    dpkg-deb -f "$deb" "$1"
}
[[ $(field Package) == python3-wlpack ]] || fail "package name '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "version '$(field Version)', not $version"
[[ $(field Section) == python ]] || fail "section '$(field Section)', not python"
read -r major minor < <("$python" -c 'import sys; print(*sys.version_info[:2])')
depends=$(field Depends)
[[ $depends == *"python3 (>= $major.$minor~), python3 (<< $major.$((minor + 1)))"* ]] ||
    fail "dependencies '$depends' do not name python3 $major.$minor alone"
[[ $depends =~ (^|, )libc6( |,|$) ]] || fail "dependencies '$depends' do not name libc6 (dpkg-shlibdeps)"
[[ $depends != *libwlpack* ]] || fail "the module links the archive, yet depends on the library: $depends"

dir=/usr/$(cmake -N -LA "$build" | sed -n 's/^WL_PYTHON_INSTALL_DIR:[A-Z]*=//p')/wlpack
suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
dpkg-deb -c "$deb" | awk '{ print substr($0, index($0, "./") + 1) }' >"$tmp/listing"
for file in "$dir/__init__.py" "$dir/__init__.pyi" "$dir/py.typed" "$dir/_wlpack$suffix" \
    /usr/share/doc/python3-wlpack/copyright /usr/share/doc/python3-wlpack/changelog.gz; do
    grep -qxF "$file" "$tmp/listing" || fail "the package does not hold $file: $(cat "$tmp/listing")"
done
outside=$(grep -v -e '^/$' -e '^/usr/' "$tmp/listing" || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"

if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || {
        cat "$tmp/lintian.log" >&2
        fail "lintian finds errors"
    }
fi

dpkg-deb -x "$deb" "$tmp/root"
# From a folder of no module, which python -c puts first on its path.
cd "$tmp"
PYTHONPATH=$tmp/root${dir%/wlpack} "$python" -c '
import sys, wlpack
assert wlpack.__file__.startswith(sys.argv[1]), wlpack.__file__
index = wlpack.Index(wlpack.pack("ab abc b"))
assert "abc" in index and "a" not in index and len(index) == 3
' "$tmp/root$dir" || fail "the packaged module does not work"
