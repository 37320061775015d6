#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs README's Debian steps as they stand there, on a throwaway machine as
# root (CI's): the build and cpack lines in build-deb/, then its apt install
# line, the installed programs and Python module used, then its apt remove
# line, after which dpkg knows none of the packages.
#
#   tools/readme_packages.sh     (from the top of the project)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "readme_packages: needs root" >&2; exit 1; }
# The indented lines of README's block that starts at the given line and
# ends at the first line that is not indented.
block_from() {
    awk -v start="$1" 'index($0, start) == 5 { on = 1 } on && !/^    / { exit } on { print substr($0, 5) }' README.md
}
build=$(block_from 'export DEB_BUILD_MAINT_OPTIONS')
apt_lines=$(block_from 'apt install ./build-deb/')
[[ -n $build && $(wc -l <<<"$apt_lines") -eq 2 ]] || { echo "readme_packages: README's steps not found" >&2; exit 1; }
rm -rf build-deb
export DEBIAN_FRONTEND=noninteractive
bash -euo pipefail -c "$build"
install=$(head -1 <<<"$apt_lines")
remove=$(tail -1 <<<"$apt_lines")
bash -euo pipefail -c "$install -y"
printf 'ab abc abd b\n' | /usr/bin/wlpack - - | /usr/bin/wllook -c ab - | grep -x 3
/usr/bin/python3 -c 'import wlpack; assert "abc" in wlpack.Index(wlpack.pack("ab abc"))'
bash -euo pipefail -c "$remove -y"
left=$(dpkg -l | grep -E "^[a-z]{2} +(wlpack|libwlpack-dev|libwlpack2|python3-wlpack)[: ]" || true)
[[ -z $left ]] || { echo "readme_packages: dpkg still knows: $left" >&2; exit 1; }
[[ ! -e /usr/bin/wlpack ]] || { echo "readme_packages: /usr/bin/wlpack is left" >&2; exit 1; }
echo "readme_packages: README's packages built, installed, used and removed"
