#!/usr/bin/env python3
"""An update of an unchanged tree of archives: wall time and bytes read.

  bench/archive_update.py WORK --cli CLI [--cli CLI2 ...] [--mb 200] [--updates 5]

Makes WORK/corpus once: zips (deflated) of about 2 MB, each with text
documents of generated words and pictures (stored, indexed by name), MB
megabytes of zips in all, plus a few loose text files. For each command-line
tool given (say, a build before and after a change) it indexes the corpus in a
fresh home (`rebuild`), then runs `update` on the unchanged tree `--updates`
times and prints the median wall time and the bytes the tool and its
converter processes read in each: `rchar` (every read call, page cache included) and
`read_bytes` (from the disk) of /proc/self/io, which takes in the counts of
children once they are reaped.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile

WORDS = None


def words(rng):
    global WORDS
    if WORDS is None:
        letters = "abcdefghijklmnopqrstuvwxyz"
        WORDS = ["".join(rng.choice(letters) for _ in range(rng.randint(3, 10)))
                 for _ in range(30000)]
    return WORDS


def text(rng, size):
    vocab = words(rng)
    out = []
    n = 0
    while n < size:
        w = vocab[min(int(rng.paretovariate(1.1)) - 1, len(vocab) - 1)]
        out.append(w)
        n += len(w) + 1
    return " ".join(out)


def make_corpus(corpus, mb):
    rng = random.Random(11)
    os.makedirs(corpus, exist_ok=True)
    total = 0
    n = 0
    while total < mb << 20:
        folder = os.path.join(corpus, "f%02d" % (n // 25))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "a%04d.zip" % n)
        with zipfile.ZipFile(path, "w") as z:
            for i in range(8):
                z.writestr("docs/d%02d.txt" % i, text(rng, 96 << 10),
                           compress_type=zipfile.ZIP_DEFLATED)
            for i in range(4):
                z.writestr("pics/p%02d.jpg" % i, rng.randbytes(250 << 10),
                           compress_type=zipfile.ZIP_STORED)
        total += os.path.getsize(path)
        n += 1
    for i in range(20):
        with open(os.path.join(corpus, "loose%02d.txt" % i), "w") as f:
            f.write(text(rng, 8 << 10))
    return n, total


def io_counters():
    counts = {}
    with open("/proc/self/io") as f:
        for line in f:
            key, value = line.split(":")
            counts[key] = int(value)
    return counts


def run(cmd):
    before = io_counters()
    start = time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    after = io_counters()
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(cmd), r.stderr))
    return wall, after["rchar"] - before["rchar"], after["read_bytes"] - before["read_bytes"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--cli", action="append", required=True)
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--updates", type=int, default=5)
    args = ap.parse_args()
    corpus = os.path.join(args.work, "corpus")
    if not os.path.isdir(corpus):
        n, total = make_corpus(corpus, args.mb)
        print("corpus: %d zips, %.1f MB" % (n, total / 1e6))
    for i, cli in enumerate(args.cli):
        home = os.path.join(args.work, "home%d" % i)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        run([cli, "--home", home, "folders", "add", corpus])
        wall, rchar, disk = run([cli, "--home", home, "rebuild"])
        print("%s\n  rebuild: %.1f s, read %.1f MB" % (cli, wall, rchar / 1e6))
        runs = [run([cli, "--home", home, "update"]) for _ in range(args.updates)]
        walls = sorted(r[0] for r in runs)
        print("  update x%d: median %.2f s (%.2f to %.2f), read %.1f MB each (%.1f MB from disk)"
              % (len(runs), walls[len(walls) // 2], walls[0], walls[-1], runs[-1][1] / 1e6,
                 max(r[2] for r in runs) / 1e6))
        docs = subprocess.run([cli, "--home", home, "stats"], capture_output=True, text=True)
        for line in docs.stdout.splitlines():
            if "ocument" in line:
                print("  " + line.strip())
                break


if __name__ == "__main__":
    main()
