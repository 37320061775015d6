# SPDX-License-Identifier: MIT
# The module answers every call as a plain Python reading of the same words
# does, refuses bad lists where the C++ library does, and keeps the bytes it
# reads alive; its typing stub passes mypy --strict.
import ast
import bisect
import doctest
import gc
import importlib.util
import os
import pathlib
import pickle
import random
import subprocess
import sys

import pytest

import wlpack


def reference_pack(words: list[bytes]) -> bytes:
    """The format as docs/format.md describes it, one entry a word, the count
    capped at 8."""
    out = bytearray()
    previous = b""
    for w in words:
        shared = 0
        while shared < min(len(w), len(previous), 8) and w[shared] == previous[shared]:
            shared += 1
        out += (bytes([shared]) if shared else b"") + w[shared:] + b"\0"
        previous = w
    return bytes(out)


def text_of(words: list[bytes]) -> bytes:
    return b"".join(w + b"\n" for w in words)


def as_str(w: bytes) -> str:
    return w.decode("utf-8", "surrogateescape")


def random_words(count: int, alphabet: bytes, max_len: int, seed: int) -> list[bytes]:
    rng = random.Random(seed)
    return sorted(bytes(rng.choices(alphabet, k=rng.randint(1, max_len))) for _ in range(count))


SORTED_LISTS = {
    "empty": [],
    "one word": [b"word"],
    "duplicates": [b"a", b"a", b"a", b"ab", b"ab", b"b", b"b", b"b"],
    "every length": [b"abcdefgh"[:n] for n in range(1, 9)],
    "longest first": [b"a", b"abcdefgh", b"b", b"bcdefgh", b"c", b"cdefgh"],
    "bytes above 127": sorted(w.encode() for w in ["été", "éa", "ü", "日本", "ÿÿÿÿ", "\x7f"]),
    "not UTF-8": sorted([b"\x80", b"\xff", b"\xff\xff", b"a\xc3", b"\xc3(", b"\xed\xa0\x80", b"z\xfe\xfe"]),
    "many": random_words(3000, b"ab\x80\xff", 8, 1),
}
LISTS = {**SORTED_LISTS, "out of order": [b"b", b"a", b"abc", b"ab", b"ab"]}


@pytest.mark.parametrize("words", LISTS.values(), ids=LISTS.keys())
def test_pack_unpack_and_words_read_the_words_back(words: list[bytes]) -> None:
    text = text_of(words)
    packed = wlpack.pack(text)
    assert packed == reference_pack(words)
    for given in (as_str(text), bytearray(text), memoryview(text)):
        assert wlpack.pack(given) == packed
    assert wlpack.unpack(packed) == text
    assert wlpack.unpack(memoryview(packed)) == text
    assert list(wlpack.words(packed, as_bytes=True)) == words
    assert list(wlpack.words(packed)) == [as_str(w) for w in words]


@pytest.mark.parametrize(
    "text, kept",
    [
        (b"  b\ta\r\n\x0bc\x0c", [b"b", b"a", b"c"]),
        (b"abcdefgh abcdefghi x", [b"abcdefgh", b"x"]),
        (b"a\0b \x03ab ab", [b"ab"]),
        (b"a b\x1ac d", [b"a", b"b"]),
        ("ça va".encode(), [b"\xc3\xa7a", b"va"]),
    ],
    ids=["whitespace", "too long", "zero and count bytes", "byte 26", "UTF-8"],
)
def test_pack_keeps_the_words_the_format_carries(text: bytes, kept: list[bytes]) -> None:
    assert wlpack.pack(text) == reference_pack(kept)


# Words of 1 to 255 bytes, sharing beginnings longer than any count says.
LONG_LISTS = {
    "every length": sorted(b"a" * (n - 1) + b"b" for n in range(1, 256)),
    "long shared beginnings": sorted([b"abcdefghij", b"abcdefghijkl", b"abcdefghijklmnopqrst", b"abcdefghX", b"b"]),
    "many": random_words(1000, b"ab\x80", 255, 2),
}


@pytest.mark.parametrize("words", LONG_LISTS.values(), ids=LONG_LISTS.keys())
def test_long_words_read_back_and_answer_as_a_plain_reading_does(words: list[bytes]) -> None:
    text = text_of(words)
    packed = wlpack.pack(text, max_length=255)
    assert packed == reference_pack(words)
    assert wlpack.pack(as_str(text), max_length=255) == packed
    assert wlpack.unpack(packed) == text
    assert list(wlpack.words(packed, as_bytes=True)) == words
    assert list(wlpack.words(packed)) == [as_str(w) for w in words]
    index = wlpack.Index(packed)
    assert list(index) == [as_str(w) for w in words]
    present = set(words)
    questions = questions_for(words)
    assert index.contains_many(questions) == [q in present for q in questions]
    for q in random.Random(len(words)).sample(questions, min(len(questions), 300)):
        with_prefix = [w for w in words if w.startswith(q)]
        assert (q in index) == (q in present), q
        assert index.lower_bound(q) == bisect.bisect_left(words, q), q
        assert index.count_prefix(q) == len(with_prefix), q
        assert list(index.prefix(q, as_bytes=True)) == with_prefix


@pytest.mark.parametrize(
    "max_length, kept",
    [
        (1, [b"b"]),
        (8, [b"ab", b"b"]),
        (9, [b"ab", b"b"]),
        (10, [b"ab", b"abcdefghij", b"b"]),
        (12, [b"ab", b"abcdefghij", b"abcdefghijkl", b"b"]),
        (255, [b"ab", b"abcdefghij", b"abcdefghijkl", b"b", b"c" * 255]),
    ],
)
def test_max_length_keeps_the_words_up_to_it(max_length: int, kept: list[bytes]) -> None:
    text = b"ab abcdefghij abcdefghijkl b " + b"c" * 255 + b" " + b"d" * 256
    assert wlpack.pack(text, max_length=max_length) == reference_pack(kept)


def test_long_words_pack_as_the_format_describes() -> None:
    packed = wlpack.pack("abcdefghij abcdefghijkl b", max_length=12)
    assert packed == b"abcdefghij\0\x08ijkl\0b\0"


@pytest.mark.parametrize("max_length", [0, 256, -1, 2**70, -(2**70)])
def test_max_length_outside_1_to_255_raises_value_error(max_length: int) -> None:
    with pytest.raises(ValueError, match=f"max_length must be from 1 to 255, not {max_length}$"):
        wlpack.pack("ab", max_length=max_length)


@pytest.mark.parametrize("max_length", [None, 12.0, "12"], ids=["None", "float", "str"])
def test_max_length_that_is_no_whole_number_raises_type_error(max_length) -> None:
    with pytest.raises(TypeError):
        wlpack.pack("ab", max_length=max_length)


def test_max_length_is_asked_by_name_alone() -> None:
    with pytest.raises(TypeError):
        wlpack.pack("ab", 12)


# The default is the list as it always was, byte for byte: words of up to
# 8 bytes, the longer ones left out.
DEFAULT_PACKED = [
    (b"ab abc abd b b abcdefgh ab", bytes.fromhex("616200026300026400620001006162636465666768000200")),
    (b"abcdefghij abcdefghijkl b abcdefgh abcdefghi", b"b\0abcdefgh\0"),
]


@pytest.mark.parametrize("text, packed", DEFAULT_PACKED, ids=["worked example", "long words left out"])
def test_the_default_packs_as_it_always_did(text: bytes, packed: bytes) -> None:
    assert wlpack.pack(text) == packed
    assert wlpack.pack(text, max_length=8) == packed


def questions_for(words: list[bytes]) -> list[bytes]:
    questions = {b"", b"\0", b"a\0", b"\x01", b"0", b"~", b"\xff", b"\xff" * 8, b"\xff" * 9, b"abcdefghi"}
    for w in words:
        questions.update(w[:n] for n in range(1, len(w) + 1))
        questions.update({w + b"a", w + b"\0", w + b"zzzzzzzz"})
        questions.add(w[:-1] + bytes([(w[-1] + 1) % 256]))
        questions.add(w[:-1] + bytes([(w[-1] - 1) % 256]))
    return sorted(questions)


@pytest.mark.parametrize("words", SORTED_LISTS.values(), ids=SORTED_LISTS.keys())
def test_index_answers_as_a_plain_reading_does(words: list[bytes]) -> None:
    index = wlpack.Index(wlpack.pack(text_of(words)))
    assert len(index) == len(words)
    assert list(index) == [as_str(w) for w in words]
    present = set(words)
    questions = questions_for(words)
    assert index.contains_many(questions) == [q in present for q in questions]
    assert index.contains_many(as_str(q) for q in questions) == [q in present for q in questions]
    # The scans below are linear: a few hundred questions of each list.
    for q in random.Random(len(words)).sample(questions, min(len(questions), 300)):
        with_prefix = [w for w in words if w.startswith(q)]
        for asked in (q, as_str(q), bytearray(q)):
            assert (asked in index) == (q in present), asked
            assert index.lower_bound(asked) == bisect.bisect_left(words, q), asked
            assert index.count_prefix(asked) == len(with_prefix), asked
        assert list(index.prefix(q, as_bytes=True)) == with_prefix
        assert list(index.prefix(as_str(q))) == [as_str(w) for w in with_prefix]


# The fixtures of tests/index_test.cpp, with the faults the C++ library
# reports for them.
FAR_IN = wlpack.pack(text_of(random_words(1000, b"xyz", 5, 9)))
BAD_LISTS = [
    ("two words out of order", b"b\0a\0", "out_of_order", 2),
    ("a shorter word after its beginning's longer one", b"ab\0\x01\0", "out_of_order", 3),
    ("out of order after a kept word", wlpack.pack("a b c d") + b"a\0", "out_of_order", 8),
    ("out of order far in", FAR_IN + b"a\0", "out_of_order", len(FAR_IN)),
    ("an empty entry", b"ab\0\0", "empty_entry", 3),
    ("a count beyond the word before", b"a\0\x03x\0", "count_beyond_previous", 2),
    ("a count beyond, whole blocks after", b"&ab\0\x02c\0f\0\x02d\0b\0" + b"x" * 100, "count_beyond_previous", 9),
    ("a run longer than any entry", b"a" * 256 + b"\0", "entry_too_long", 0),
    ("a byte no word holds", b"a\0b c\0", "not_a_word_byte", 2),
    ("a count and tail longer than a word", b"a" * 255 + b"\0\x02" + b"c" * 254 + b"\0", "word_too_long", 256),
]


@pytest.mark.parametrize("packed, kind, offset", [c[1:] for c in BAD_LISTS], ids=[c[0] for c in BAD_LISTS])
def test_bad_lists_raise_the_librarys_fault(packed: bytes, kind: str, offset: int) -> None:
    with pytest.raises(wlpack.Error) as raised:
        wlpack.Index(packed)
    assert (raised.value.kind, raised.value.offset) == (kind, offset)
    assert isinstance(raised.value, ValueError)
    if kind == "out_of_order":
        # Order is the index's concern: the list itself reads.
        assert list(wlpack.words(packed, as_bytes=True)) == wlpack.unpack(packed).split()
        return
    with pytest.raises(wlpack.Error) as raised:
        wlpack.unpack(packed)
    assert (raised.value.kind, raised.value.offset) == (kind, offset)
    # The words before the bad entry come out first.
    reader = wlpack.words(packed, as_bytes=True)
    before = []
    with pytest.raises(wlpack.Error) as raised:
        for w in reader:
            before.append(w)
    assert (raised.value.kind, raised.value.offset) == (kind, offset)
    assert wlpack.pack(text_of(before)) == packed[: len(wlpack.pack(text_of(before)))]


def test_a_cut_off_last_entry_is_dropped() -> None:
    packed = b"ab\0abc\0\x02d\0abd\0b\0ab"
    index = wlpack.Index(packed)
    assert list(index.prefix(b"ab", as_bytes=True)) == [b"ab", b"abc", b"abd", b"abd"]
    assert wlpack.unpack(packed) == b"ab\nabc\nabd\nabd\nb\n"


WORDS = [b"ab", b"abc", b"abd", b"b", b"bcd"]


def check_answers(index: wlpack.Index) -> None:
    assert len(index) == len(WORDS)
    assert "abc" in index and "abe" not in index
    assert list(index.prefix("ab")) == ["ab", "abc", "abd"]


@pytest.mark.parametrize(
    "make", [bytes, bytearray, lambda b: memoryview(bytes(b))], ids=["bytes", "bytearray", "memoryview"]
)
def test_an_index_outlives_the_name_of_its_buffer(make) -> None:
    data = make(wlpack.pack(text_of(WORDS)))
    index = wlpack.Index(data)
    rest = index.prefix("b")
    del data
    gc.collect()
    check_answers(index)
    del index
    gc.collect()
    assert list(rest) == ["b", "bcd"]


def test_an_index_holds_its_buffer() -> None:
    data = bytearray(wlpack.pack(text_of(WORDS)))
    index = wlpack.Index(data)
    with pytest.raises(BufferError):
        data.clear()
    del index
    gc.collect()
    data.clear()


def mapped(path: pathlib.Path) -> bool:
    with open("/proc/self/maps", encoding="utf-8", errors="surrogateescape") as maps:
        return any(line.rstrip("\n").endswith((str(path), f"{path} (deleted)")) for line in maps)


@pytest.mark.parametrize("as_name", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "Path"])
def test_open_maps_the_file_until_the_index_goes(tmp_path: pathlib.Path, as_name) -> None:
    path = tmp_path / "words.wlp"
    path.write_bytes(wlpack.pack(text_of(WORDS)))
    index = wlpack.Index.open(as_name(path))
    path.unlink()
    gc.collect()
    check_answers(index)
    if os.path.exists("/proc/self/maps"):
        assert mapped(path)
        del index
        gc.collect()
        assert not mapped(path)


def test_open_reads_an_empty_file_and_refuses_what_is_not_a_list(tmp_path: pathlib.Path) -> None:
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert len(wlpack.Index.open(empty)) == 0
    # The name comes back as it was given, as open() gives it.
    for absent in (tmp_path / "absent", str(tmp_path / "absent")):
        with pytest.raises(FileNotFoundError) as raised:
            wlpack.Index.open(absent)
        assert raised.value.filename == absent
    with pytest.raises(IsADirectoryError) as raised:
        wlpack.Index.open(str(tmp_path))
    assert raised.value.filename == str(tmp_path)
    bad = tmp_path / "bad"
    bad.write_bytes(b"b\0a\0")
    with pytest.raises(wlpack.Error, match="out of order at byte 2"):
        wlpack.Index.open(bad)


def test_contains_many_answers_a_million_questions_as_in_does() -> None:
    words = random_words(20000, b"abcde", 6, 5)
    index = wlpack.Index(wlpack.pack(text_of(words)))
    rng = random.Random(7)
    questions: list[str | bytes] = [as_str(w) for w in rng.choices(words, k=500_000)]
    questions += [bytes(rng.choices(b"abcdef", k=rng.randint(1, 7))) for _ in range(500_000)]
    rng.shuffle(questions)
    answers = index.contains_many(questions)
    assert answers == [q in index for q in questions]
    assert 500_000 <= sum(answers) < 1_000_000


@pytest.mark.parametrize("asked", [1, None, ["a", 2]], ids=["int", "None", "int among str"])
def test_questions_that_are_not_text_raise_type_error(asked) -> None:
    index = wlpack.Index(wlpack.pack(text_of(WORDS)))
    with pytest.raises(TypeError):
        index.contains_many(asked if isinstance(asked, list) else [asked])


def test_an_index_behaves_like_the_frozen_set_it_replaces() -> None:
    words = [b"ab", b"abc", b"abd", b"b", b"b", b"zz"]
    expected = [as_str(w) for w in words]
    index = wlpack.Index(wlpack.pack(text_of(words)))
    # What is not text is not in it, as a set answers.
    for asked in (12, None, 1.5, ("ab",), ["ab"]):
        assert (asked in index) is False
    # A word is iterable too, but many words are asked for.
    for bare in ("abc", b"abc", bytearray(b"ab")):
        with pytest.raises(TypeError, match="not a single word"):
            index.contains_many(bare)
    # Words by number, from either end, and slices.
    for i in range(-len(words), len(words)):
        assert index[i] == expected[i]
    for outside in (len(words), -len(words) - 1):
        with pytest.raises(IndexError):
            index[outside]
    for part in (slice(None), slice(1, 4), slice(None, None, 2), slice(None, None, -1), slice(4, 0, -2),
                 slice(-2, None), slice(5, 1), slice(0, 100, 3), slice(-100, 2)):
        assert index[part] == expected[part], part
    # Equal by content, whatever the bytes: a cut-off last entry holds no word.
    cut = wlpack.Index(wlpack.pack(text_of(words)) + b"cut")
    assert (cut.truncated, index.truncated) == (3, 0)
    assert cut == index and not cut != index
    assert index != wlpack.Index(wlpack.pack(text_of(words[:-1])))
    assert index != wlpack.Index(wlpack.pack(text_of(words[:-1] + [b"zy"])))
    assert index != expected
    # Pickled by the packed bytes.
    for original in (index, cut):
        copy = pickle.loads(pickle.dumps(original))
        assert copy == original and list(copy) == expected and copy.truncated == original.truncated


def test_close_and_with_let_go_of_the_list(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "words.wlp"
    path.write_bytes(wlpack.pack(text_of(WORDS)))
    with wlpack.Index.open(path) as index:
        assert not index.closed
        words = iter(index)
    assert index.closed and repr(index) == "<wlpack.Index (closed)>"
    uses = [lambda: len(index), lambda: "a" in index, lambda: index[0], lambda: index.prefix("a"),
            lambda: index.contains_many(["a"]), lambda: list(index), lambda: index.count_prefix("a"),
            lambda: index.lower_bound("a"), lambda: index.truncated, lambda: pickle.dumps(index),
            lambda: index == index]
    for use in uses:
        with pytest.raises(ValueError, match="closed Index"):
            use()
    index.close()
    # An iterator made before goes on reading; the file is unmapped once it goes.
    assert list(words) == [as_str(w) for w in WORDS]
    if os.path.exists("/proc/self/maps"):
        assert mapped(path)
        del words
        gc.collect()
        assert not mapped(path)


def reference_merge(lists: list[list[bytes]], how: str) -> list[bytes]:
    """What merge keeps, by the plain rules of Python's sets."""
    sets = [set(words) for words in lists]
    if how == "union":
        kept = set().union(*sets)
    elif how == "intersection":
        kept = set.intersection(*sets) if sets else set()
    else:
        kept = sets[0].difference(*sets[1:]) if sets else set()
    return sorted(kept)


MERGE_CASES = {
    "no lists": [],
    "empty lists": [[], []],
    "one list": [[b"apple", b"pear"]],
    "repeats inside one list": [[b"a", b"a", b"b"], [b"b", b"b", b"c"]],
    "identical lists": [[b"ab", b"abc", b"b"], [b"ab", b"abc", b"b"]],
    "disjoint lists": [[b"a", b"c"], [b"b", b"d"]],
    "a prefix chain": [[b"a", b"ab", b"abc"], [b"ab", b"abcd"], [b"a", b"abc"]],
    "words sharing 8 bytes": [[b"abcdefgh", b"abcdefghij", b"abcdefgi"], [b"abcdefghi", b"abcdefghij"]],
    "words above 127": [["\u00e9t\u00e9".encode(), b"\xff"], [b"a\x7f", b"\xfe"]],
}


@pytest.mark.parametrize("how", ["union", "intersection", "difference"])
@pytest.mark.parametrize("lists", MERGE_CASES.values(), ids=MERGE_CASES.keys())
def test_merge_keeps_what_sets_keep(lists: list[list[bytes]], how: str, tmp_path: pathlib.Path) -> None:
    packed = [wlpack.pack(text_of(sorted(words)), max_length=255) for words in lists]
    expected = reference_pack(reference_merge(lists, how))
    assert wlpack.merge(packed, how=how) == expected
    paths = []
    for i, data in enumerate(packed):
        paths.append(tmp_path / f"list{i}.wlp")
        paths[-1].write_bytes(data)
    out = tmp_path / "merged.wlp"
    assert wlpack.merge([str(p) for p in paths], how=how, out=out) is None
    assert out.read_bytes() == expected
    assert wlpack.merge(paths + [bytearray(x) for x in packed[:0]], how=how) == expected


def test_merge_raises_on_a_list_out_of_order_naming_it() -> None:
    with pytest.raises(wlpack.Error) as raised:
        wlpack.merge([wlpack.pack("a b"), wlpack.pack("a c b")])
    assert (raised.value.kind, raised.value.offset, raised.value.list) == ("out_of_order", 4, 1)
    with pytest.raises(wlpack.Error) as raised:
        wlpack.merge([b"a\0", b"b\nc\n"], how="intersection")
    assert (raised.value.kind, raised.value.offset, raised.value.list) == ("not_a_word_byte", 0, 1)


def test_merge_refuses_an_unknown_how_and_a_missing_file(tmp_path: pathlib.Path) -> None:
    with pytest.raises(ValueError):
        wlpack.merge([b"a\0"], how="sum")
    with pytest.raises(FileNotFoundError) as raised:
        wlpack.merge([tmp_path / "absent"])
    assert raised.value.filename == tmp_path / "absent"


def test_the_errors_help_names_every_kind() -> None:
    stub = ast.parse((pathlib.Path(wlpack.__file__).parent / "__init__.pyi").read_text())
    error = next(node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == "Error")
    kinds = next(node.annotation.slice for node in error.body
                 if isinstance(node, ast.AnnAssign) and node.target.id == "kind")
    names = [element.value for element in kinds.elts]
    assert len(names) > 5
    for name in names:
        assert f'"{name}"' in wlpack.Error.__doc__, name


def test_every_public_name_is_documented_and_typed() -> None:
    stub = ast.parse((pathlib.Path(wlpack.__file__).parent / "__init__.pyi").read_text())
    typed = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert typed == set(wlpack.__all__)
    for name in wlpack.__all__:
        assert getattr(wlpack, name).__doc__, name
        assert getattr(wlpack, name).__module__ == "wlpack", name
    for name in ("open", "__contains__", "__len__", "count_prefix", "prefix", "lower_bound", "contains_many"):
        assert getattr(wlpack.Index, name).__doc__.startswith(f"{name}(")
    examples = doctest.testmod(wlpack)
    assert examples.attempted > 0 and examples.failed == 0


SAMPLE = """
import pathlib
import wlpack

packed: bytes = wlpack.pack("ab abc b")
long: bytes = wlpack.pack("abcdefghij", max_length=12)
index = wlpack.Index(packed)
found: list[bool] = index.contains_many(["ab", b"x"])
first: str = next(iter(index.prefix("ab")))
raw: list[bytes] = list(wlpack.words(packed, as_bytes=True))
count: int = index.count_prefix(b"a") + index.lower_bound("b") + len(index)
try:
    wlpack.Index.open(pathlib.Path("words.wlp"))
except wlpack.Error as e:
    print(e.kind, e.offset + 1)
"""


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason=f"mypy is not installed for {sys.executable}")
@pytest.mark.parametrize(
    "mistake, complaint",
    [
        ("", None),
        ('n: int = wlpack.pack("a")', "Incompatible types"),
        ("wlpack.words(b'', as_bytes=1.5)", "overload"),
        ("wlpack.pack('a', max_length='12')", 'Argument "max_length" to "pack" has incompatible type'),
        ("wlpack.pack('a', 12)", "Too many positional arguments"),
    ],
    ids=["typed use", "bytes taken for int", "a float for a bool", "a str for max_length", "max_length by position"],
)
def test_mypy_strict_checks_a_user_script_against_the_stub(tmp_path: pathlib.Path, mistake: str, complaint) -> None:
    script = tmp_path / "user.py"
    script.write_text(SAMPLE + mistake + "\n")
    # mypy reads no PYTHONPATH: the built package's folder is named to it.
    env = {**os.environ, "MYPYPATH": str(pathlib.Path(wlpack.__file__).parent.parent)}
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(script)],
        capture_output=True, text=True, cwd=tmp_path, env=env, timeout=120,
    )
    if complaint is None:
        assert run.returncode == 0, run.stdout + run.stderr
    else:
        assert run.returncode == 1 and complaint in run.stdout, run.stdout + run.stderr


def test_readmes_python_runs_and_prints_what_it_says(tmp_path: pathlib.Path, monkeypatch, capsys) -> None:
    readme = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
    blocks = [block.split("```", 1)[0] for block in readme.split("```python\n")[1:]]
    assert blocks
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(block, {})
        said = [line.split("# ")[-1] for line in block.splitlines() if "print(" in line]
        assert capsys.readouterr().out.splitlines() == said
