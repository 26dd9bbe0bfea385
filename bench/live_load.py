#!/usr/bin/env python3
"""The resident engine (varudara-cli watch) under heavy file activity.

Quit: a writer process replaces files under the indexed folder about a thousand
times a second; after a few seconds `varudara-cli stop` is run. Measured: the
time from the stop command to the end of the watching process, and whether the
last text written before the stop is found after the next start (nothing lost).
Repeated --rounds times; prints minimum, median and maximum.

Unpack: N files (--files, default 100 000; 100 a folder) are made under the
indexed folder as fast as Python can write them, as unpacking an archive does,
while `watch` runs. Measured: the time until all of them are searchable, the
peak resident set of the watching process, and the latency of one edit of an
unrelated, already indexed file made while the files are being indexed.

    bench/live_load.py CLI WORK_DIR [--rounds 3] [--files 100000]
"""
import argparse
import json
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import time

from watch_bench import fresh_index, found, run, start_watch


def peak_rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def writer(docs, stop, last):
    i = 0
    while not stop.is_set():
        name = os.path.join(docs, f"busy{i % 500}.txt")
        with open(name + ".part", "w") as f:
            f.write(f"busyword{i}\n")
        os.rename(name + ".part", name)
        last.value = i
        i += 1
        time.sleep(0.001)


def quit_rounds(args):
    work = os.path.join(args.work, "quit")
    home, docs = fresh_index(args.cli, work, {f"busy{i}.txt": "start\n" for i in range(500)})
    times, lost = [], 0
    with open(os.path.join(work, "watch.log"), "w") as log:
        for _ in range(args.rounds):
            proc = start_watch(args.cli, home, log)
            stop = multiprocessing.Event()
            last = multiprocessing.Value("i", -1)
            w = multiprocessing.Process(target=writer, args=(docs, stop, last))
            w.start()
            time.sleep(3)
            rate_from, t_rate = last.value, time.monotonic()
            time.sleep(1)
            rate = (last.value - rate_from) / (time.monotonic() - t_rate)
            t0 = time.monotonic()
            run(args.cli, home, "stop")
            proc.wait(timeout=900)
            times.append(time.monotonic() - t0)
            stop.set()
            w.join()
            final = last.value
            proc = start_watch(args.cli, home, log)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and len(found(args.cli, home, f"busyword{final}")) != 1:
                time.sleep(0.05)
            if len(found(args.cli, home, f"busyword{final}")) != 1:
                lost += 1
            run(args.cli, home, "stop")
            proc.wait(timeout=900)
            print(f"  writer at {rate:.0f} changes/s; stop took {times[-1]:.2f} s")
    print(f"quit under load ({args.rounds} rounds): min {min(times):.2f} s, median "
          f"{statistics.median(times):.2f} s, max {max(times):.2f} s; last change missing after "
          f"restart in {lost} rounds")


def unpack(args):
    work = os.path.join(args.work, "unpack")
    home, docs = fresh_index(args.cli, work, {"edited.txt": "before\n"})
    edited = os.path.join(docs, "edited.txt")
    with open(os.path.join(work, "watch.log"), "w") as log:
        proc = start_watch(args.cli, home, log)
        t0 = time.monotonic()
        target = os.path.join(docs, "unpacked")
        os.makedirs(target)
        for i in range(args.files):
            if i % 100 == 0:
                os.makedirs(os.path.join(target, f"d{i // 100}"))
            with open(os.path.join(target, f"d{i // 100}", f"f{i}.txt"), "w") as f:
                f.write(f"unpackword w{i}\n")
        made = time.monotonic() - t0
        # One edit of another file while the unpacked files are indexed.
        t_edit = time.monotonic()
        with open(edited, "w") as f:
            f.write("editword\n")
        edit_latency = None
        while time.monotonic() - t_edit < 600:
            if len(found(args.cli, home, "editword")) == 1:
                edit_latency = time.monotonic() - t_edit
                break
            time.sleep(0.02)
        all_in = None
        while time.monotonic() - t0 < 3600:
            if len(found(args.cli, home, "unpackword")) >= args.files:
                all_in = time.monotonic() - t0
                break
            time.sleep(2)
        rss = peak_rss_kb(proc.pid)
        run(args.cli, home, "stop")
        proc.wait(timeout=900)
    print(f"unpack of {args.files} files (made in {made:.1f} s):")
    print(f"  all searchable after {all_in:.1f} s" if all_in else "  not all searchable within an hour")
    print(f"  an unrelated edit meanwhile found after {edit_latency:.2f} s" if edit_latency
          else "  the unrelated edit was not found")
    print(f"  peak resident set of the watching process: {rss} KB")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("cli")
    p.add_argument("work")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--files", type=int, default=100000)
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.rounds > 0:
        quit_rounds(args)
    if args.files > 0:
        unpack(args)


if __name__ == "__main__":
    main()
