#!/usr/bin/env python3
"""Writes a deterministic corpus of plain-text and HTML files for indexing
benchmarks: gen_corpus.py OUT_DIR SIZE_MB [SEED]. The same arguments always
give the same files. Words follow a Zipf-like law over a fixed vocabulary of
English-looking and Cyrillic (UTF-8) words, so the word memory sees a realistic
mix of frequent and rare terms."""

import itertools
import os
import random
import sys


def make_vocabulary(rng, count):
    latin = "abcdefghijklmnopqrstuvwxyz"
    cyrillic = "абвгдежзийклмнопрстуфхцчшщыэюя"
    words = set()
    while len(words) < count:
        alphabet = cyrillic if rng.random() < 0.15 else latin
        length = max(2, min(14, int(rng.gauss(7, 2.5))))
        words.add("".join(rng.choice(alphabet) for _ in range(length)))
    return sorted(words)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: gen_corpus.py OUT_DIR SIZE_MB [SEED]")
    out = sys.argv[1]
    target = int(float(sys.argv[2]) * 1024 * 1024)
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1983)
    vocabulary = make_vocabulary(rng, 200000)
    # Zipf-like ranks: cumulative weights 1/(rank+1).
    cumulative = list(itertools.accumulate(1.0 / (r + 1) for r in range(len(vocabulary))))
    written = 0
    n = 0
    while written < target:
        folder = os.path.join(out, "d%03d" % (n // 500))
        os.makedirs(folder, exist_ok=True)
        length = int(rng.lognormvariate(8.3, 1.0))  # median ~4 KB of words
        words = rng.choices(vocabulary, cum_weights=cumulative, k=max(20, length // 7))
        lines = [" ".join(words[i:i + 12]) for i in range(0, len(words), 12)]
        if n % 3 == 2:
            name = "page%06d.html" % n
            body = "<html><head><title>%s</title></head><body>\n<p>%s</p>\n</body></html>\n" % (
                " ".join(words[:5]), "</p>\n<p>".join(lines))
        else:
            name = "note%06d.txt" % n
            body = " ".join(words[:6]) + "\n\n" + "\n".join(lines) + "\n"
        data = body.encode("utf-8")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        written += len(data)
        n += 1
    print("%d files, %.1f MB in %s" % (n, written / 1048576.0, out))


if __name__ == "__main__":
    main()
