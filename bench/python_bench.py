# SPDX-License-Identifier: MIT
# The Python module against the structures a Python program would otherwise
# hold a word list in: a set of the words, and a marisa trie (Debian's
# python3-marisa, when installed). For each list (its words of 1 to 8 bytes,
# sorted bytewise) and a million questions, half of them words:
#
#   ready    seconds from a file on disk to an object that answers:
#            Index.open on the packed list; set(open(text).read().split());
#            a marisa trie built from the words, and one loaded from its file
#   memory   the resident memory that this adds to the process (RSS growth;
#            the mapped file's pages count)
#   in       nanoseconds a question, asked one at a time in a loop
#   batch    nanoseconds a question for the list of answers:
#            index.contains_many(qs) against [q in s for q in qs]
#
# Each structure is made and asked in a process of its own, best of three
# runs; the files are read from the page cache, as after a first run.
#
#   python_bench.py <module folder> <word list>...
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

QUESTIONS = 1_000_000
RUNS = 3


def rss() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def one(kind: str, text: str, packed: str, trie: str, questions: str) -> dict[str, float]:
    """Makes one structure and asks it the questions; run in a child."""
    with open(questions, encoding="utf-8", errors="surrogateescape") as f:
        qs = f.read().split("\n")
    import wlpack

    marisa = None
    if kind.startswith("marisa"):
        import marisa
    base = rss()
    start = time.perf_counter()
    if kind == "wlpack":
        index = wlpack.Index.open(packed)
        ask = index.__contains__
    elif kind == "set":
        with open(text, encoding="utf-8", errors="surrogateescape") as f:
            s = set(f.read().split())
        ask = s.__contains__
    else:
        t = marisa.Trie()
        if kind == "marisa built":
            keys = marisa.Keyset()
            with open(text, encoding="utf-8", errors="surrogateescape") as f:
                for w in f.read().split():
                    keys.push_back(w)
            t.build(keys)
            del keys
        else:
            t.load(trie)
        agent = marisa.Agent()

        def ask(q: str) -> bool:
            agent.set_query(q)
            return t.lookup(agent)

    ready = time.perf_counter() - start
    memory = rss() - base
    start = time.perf_counter()
    for q in qs:
        ask(q)
    one_at_a_time = time.perf_counter() - start
    start = time.perf_counter()
    if kind == "wlpack":
        answers = index.contains_many(qs)
    elif kind == "set":
        answers = [q in s for q in qs]
    else:
        answers = [ask(q) for q in qs]
    batch = time.perf_counter() - start
    return {"ready": ready, "memory": memory, "in": one_at_a_time, "batch": batch, "found": sum(answers)}


def prepare(source: str, folder: str, wlpack, marisa) -> tuple[str, str, str, str, int]:
    """The list's words of 1 to 8 bytes as text, packed, as a trie, and the questions."""
    with open(source, "rb") as f:
        words = sorted(set(w for w in f.read().split() if len(w) <= 8))
    name = os.path.join(folder, os.path.basename(source))
    text = name + ".txt"
    with open(text, "wb") as f:
        f.write(b"\n".join(words) + b"\n")
    packed = name + ".wlp"
    with open(packed, "wb") as f:
        f.write(wlpack.pack(b"\n".join(words)))
    trie = ""
    if marisa is not None:
        keys = marisa.Keyset()
        for w in words:
            keys.push_back(w.decode("utf-8", "surrogateescape"))
        t = marisa.Trie()
        t.build(keys)
        trie = name + ".marisa"
        t.save(trie)
    rng = random.Random(1)
    present = set(words)
    asked = rng.choices(words, k=QUESTIONS // 2)
    while len(asked) < QUESTIONS:
        w = bytearray(rng.choice(words))
        w[rng.randrange(len(w))] = rng.randrange(ord("a"), ord("z") + 1)
        # Valid UTF-8, as every structure takes it.
        if bytes(w) not in present and bytes(w).decode("utf-8", "replace").encode() == w:
            asked.append(bytes(w))
    rng.shuffle(asked)
    questions = name + ".questions"
    with open(questions, "wb") as f:
        f.write(b"\n".join(asked))
    return text, packed, trie, questions, len(words)


def main() -> int:
    if len(sys.argv) > 2 and sys.argv[1] == "--one":
        print(json.dumps(one(*sys.argv[2:])))
        return 0
    if len(sys.argv) < 3:
        print("usage: python_bench.py <module folder> <word list>...", file=sys.stderr)
        return 2
    sys.path.insert(0, sys.argv[1])
    import wlpack

    try:
        import marisa
    except ImportError:
        marisa = None
        print("python bench: marisa left out: no module marisa (Debian: python3-marisa)", file=sys.stderr)
    kinds = ["wlpack", "set"] + (["marisa built", "marisa loaded"] if marisa else [])
    env = {**os.environ, "PYTHONPATH": sys.argv[1]}
    print(f"{'list':24} {'words':>9} {'structure':14} {'ready s':>8} {'MiB':>8} {'in ns':>7} {'batch ns':>9}")
    with tempfile.TemporaryDirectory() as folder:
        for source in sys.argv[2:]:
            text, packed, trie, questions, count = prepare(source, folder, wlpack, marisa)
            found = set()
            for kind in kinds:
                runs = []
                for _ in range(RUNS):
                    child = subprocess.run(
                        [sys.executable, __file__, "--one", kind, text, packed, trie, questions],
                        env=env, capture_output=True, text=True,
                    )
                    if child.returncode != 0:
                        print(f"python bench: {kind} failed on {source}:\n{child.stderr}", file=sys.stderr)
                        return 1
                    runs.append(json.loads(child.stdout))
                found.add(runs[0]["found"])
                best = {key: min(r[key] for r in runs) for key in ("ready", "in", "batch")}
                memory = statistics.median(r["memory"] for r in runs)
                print(
                    f"{os.path.basename(source)[:24]:24} {count:9d} {kind:14} {best['ready']:8.3f} "
                    f"{memory / 2**20:8.1f} {best['in'] / QUESTIONS * 1e9:7.0f} {best['batch'] / QUESTIONS * 1e9:9.0f}",
                    flush=True,
                )
            if len(found) != 1:
                print(f"python bench: the structures disagree on {source}: {sorted(found)} found", file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
