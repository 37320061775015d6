#!/bin/bash
# SPDX-License-Identifier: MIT
# `pip install .` as README gives it, at the top of the project and in
# python/, each into a fresh venv that does not see the system's packages and
# with no package index: the module builds and imports, from the venv.
#
#   pip_install_test.sh <source dir> <python>
set -euo pipefail
source_dir=$1 python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$python" -m venv "$work/probe" >/dev/null 2>&1; then
    echo "skipped: $python can not make a venv (Debian: python3-venv)"
    exit 77
fi
# No bytecode of the build backend left in the source tree.
export PYTHONDONTWRITEBYTECODE=1
for dir in "$source_dir" "$source_dir/python"; do
    rm -rf "$work/venv"
    "$python" -m venv "$work/venv"
    (cd "$work" && "$work/venv/bin/pip" install --quiet --no-index --no-cache-dir "$dir")
    (cd "$work" && "$work/venv/bin/python" - "$work/venv" <<'PY'
import pathlib
import sys

import wlpack

venv = pathlib.Path(sys.argv[1]).resolve()
assert pathlib.Path(wlpack.__file__).resolve().is_relative_to(venv), wlpack.__file__
index = wlpack.Index(wlpack.pack("ab abc abd b"))
assert "abc" in index and index.count_prefix("ab") == 3 and list(index) == ["ab", "abc", "abd", "b"]
assert (pathlib.Path(wlpack.__file__).parent / "__init__.pyi").exists()
print(f"{wlpack.__name__} {wlpack.__version__} installed from {sys.argv[1]}")
PY
    )
done
