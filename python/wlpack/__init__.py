# SPDX-License-Identifier: MIT
# The module is built as wlpack._wlpack; the package re-exports it, so that
# it can carry its typing stub and py.typed.
from ._wlpack import Error, Index, WordIterator, __doc__, __version__, merge, pack, unpack, words

__all__ = ["Error", "Index", "WordIterator", "merge", "pack", "unpack", "words"]
