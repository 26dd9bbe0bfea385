#!/usr/bin/env python3
"""Real-time benchmark of the resident engine (varudara-cli watch).

Latency: a few hundred changes (create, modify, rename, delete) are made one at
a time under an indexed folder while `watch` runs; after each, `varudara-cli
search` is run in a loop until it shows the change. The time from the change to
the first search that shows it is the latency (it includes one search process,
a few milliseconds). Prints median and 95th percentile per kind and overall.

Folders: a tree of N folders is indexed and watched; prints how long the
watches took to add, the monitors' own bookkeeping and the resident set size of
the watching process.

    bench/realtime_latency.py CLI WORK_DIR [--changes 300] [--folders 100000]
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

from watch_bench import fresh_index, found, run, start_watch, stop_watch, wait_until



def pct(values, p):
    values = sorted(values)
    k = max(0, min(len(values) - 1, int(round(p / 100.0 * len(values) + 0.5)) - 1))
    return values[k]


def latency(args):
    work = os.path.join(args.work, "latency")
    home, docs = fresh_index(args.cli, work, {
        f"base{i}.txt": f"baseword{i} some text that is already indexed\n" for i in range(200)})
    with open(os.path.join(work, "watch.log"), "w") as log:
        proc = start_watch(args.cli, home, log)
        times = {"create": [], "modify": [], "rename": [], "delete": []}
        missed = 0
        live = []
        for n in range(args.changes):
            kind = ["create", "modify", "rename", "delete"][n % 4] if live else "create"
            if kind == "create":
                name = f"n{n}.txt"
                word = f"createword{n}"
                t0 = time.monotonic()
                with open(os.path.join(docs, name), "w") as f:
                    f.write(word + "\n")
                t1 = wait_until(args.cli, home, word, lambda r: len(r) == 1)
                live.append((name, word))
            elif kind == "modify":
                name, _ = live[-1]
                word = f"modifyword{n}"
                t0 = time.monotonic()
                with open(os.path.join(docs, name), "w") as f:
                    f.write(word + "\n")
                t1 = wait_until(args.cli, home, word, lambda r: len(r) == 1)
                live[-1] = (name, word)
            elif kind == "rename":
                name, word = live[-1]
                new = f"r{n}.txt"
                t0 = time.monotonic()
                os.rename(os.path.join(docs, name), os.path.join(docs, new))
                t1 = wait_until(args.cli, home, word,
                                lambda r, new=new: len(r) == 1 and r[0].endswith("/" + new))
                live[-1] = (new, word)
            else:
                name, word = live.pop()
                t0 = time.monotonic()
                os.unlink(os.path.join(docs, name))
                t1 = wait_until(args.cli, home, word, lambda r: len(r) == 0)
            if t1 is None:
                missed += 1
            else:
                times[kind].append(t1 - t0)
        stop_watch(args.cli, home, proc)
    every = [t for v in times.values() for t in v]
    print(f"latency over {args.changes} changes (seconds, change to first search that shows it):")
    for kind, v in list(times.items()) + [("all", every)]:
        if v:
            print(f"  {kind:7s} n={len(v):4d}  median {statistics.median(v):.3f}  p95 {pct(v, 95):.3f}"
                  f"  max {max(v):.3f}")
    print(f"  not seen within 10 s: {missed}")


def folders(args):
    work = os.path.join(args.work, "folders")
    shutil.rmtree(work, ignore_errors=True)
    home, docs = os.path.join(work, "home"), os.path.join(work, "docs")
    os.makedirs(home)
    # A balanced tree: 100 top folders, each with subfolders.
    per = max(1, args.folders // 100)
    made = 0
    for a in range(100):
        for b in range(per):
            if made >= args.folders:
                break
            os.makedirs(os.path.join(docs, f"t{a}", f"s{b}"))
            made += 1
    with open(os.path.join(docs, "t0", "s0", "one.txt"), "w") as f:
        f.write("treeword\n")
    run(args.cli, home, "folders", "add", docs)
    run(args.cli, home, "rebuild")
    with open(os.path.join(work, "watch.log"), "w") as log:
        t0 = time.monotonic()
        proc = start_watch(args.cli, home, log)
        total = None
        stats = ""
        while time.monotonic() - t0 < 600:
            stats = run(args.cli, home, "stats").stdout
            line = next((l for l in stats.splitlines() if "Folders watched" in l), "")
            count = int(line.split()[2]) if line else 0
            unwatched = next((l for l in stats.splitlines() if "Folders not watched" in l), "")
            if count >= made + 101 or (unwatched and not unwatched.rstrip().endswith("none")):
                total = time.monotonic() - t0
                break
            time.sleep(0.2)
        rss = 0
        with open(f"/proc/{proc.pid}/status") as f:
            for l in f:
                if l.startswith("VmRSS:"):
                    rss = int(l.split()[1])
        print(f"folders: {made + 101} folders in the tree")
        for l in stats.splitlines():
            if any(k in l for k in ("Folders watched", "Folders not watched", "not watched", "Lost change")):
                print("  " + l.strip())
        print(f"  all watches added after {total:.2f} s" if total is not None else "  watches still being added after 600 s")
        print(f"  resident set of the watching process: {rss} KB")
        # A change deep in the tree is still found.
        t_make = time.monotonic()
        with open(os.path.join(docs, "t99", f"s{per - 1}", "deep.txt"), "w") as f:
            f.write("deepword\n")
        t1 = wait_until(args.cli, home, "deepword", lambda r: len(r) == 1, limit=30)
        print(f"  a file made in the last folder found after {t1 - t_make:.3f} s" if t1 else "  a file made in the last folder was not found")
        stop_watch(args.cli, home, proc)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("cli")
    p.add_argument("work")
    p.add_argument("--changes", type=int, default=300)
    p.add_argument("--folders", type=int, default=100000)
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.changes > 0:
        latency(args)
    if args.folders > 0:
        folders(args)


if __name__ == "__main__":
    main()
