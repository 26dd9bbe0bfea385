"""Whole-process searches of two builds of the command-line tool over one
index, taken in turn (A B A B ...) so both see the same machine: for each
query the median wall milliseconds and the median peak resident memory (MB,
the kernel's accounting of each finished search process) of each build over
RUNS runs after one warm-up each, and the ratio of the medians.

    python3 bench/search_classes.py CLI_A CLI_B HOME RUNS QUERY...

A query is one argument, given to the search command as it is (a phrase with
its quotes: '"budget report"'); each search prints 20 rows (--limit 20) to a
pipe that is read and dropped. Without a running instance on HOME both tools
open the index themselves; with one, both forward the search to it."""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def one(cli, home, query, rss_file):
    """(wall ms, peak RSS MB, exit code) of one search process. The peak is
    read by /usr/bin/time, a small parent, since a child forked from this
    interpreter would count the interpreter's pages until its exec."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M %x", "-o", rss_file, cli, "--home", home,
                        "search", "--limit", "20", query],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wall = (time.perf_counter() - start) * 1000.0
    with open(rss_file) as f:
        kb, code = f.read().splitlines()[-1].split()
    del r
    return wall, int(kb) / 1024.0, int(code)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    cli_a, cli_b, home, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    rss = tempfile.NamedTemporaryFile(prefix="search_classes_", delete=False).name
    print("| query | A wall ms | B wall ms | A/B | A peak MB | B peak MB | exit A / B |")
    print("|---|---|---|---|---|---|---|")
    for query in sys.argv[5:]:
        one(cli_a, home, query, rss)
        one(cli_b, home, query, rss)
        a, b = [], []
        for _ in range(runs):
            a.append(one(cli_a, home, query, rss))
            b.append(one(cli_b, home, query, rss))
        wa = statistics.median(r[0] for r in a)
        wb = statistics.median(r[0] for r in b)
        exits = "/".join(",".join(sorted({str(r[2]) for r in s})) for s in (a, b))
        shown = query.replace("|", "\\|")
        print(f"| `{shown}` | {wa:.1f} | {wb:.1f} | {wa / wb:.2f} "
              f"| {statistics.median(r[1] for r in a):.1f} "
              f"| {statistics.median(r[1] for r in b):.1f} | {exits} |", flush=True)
    os.unlink(rss)


if __name__ == "__main__":
    main()
