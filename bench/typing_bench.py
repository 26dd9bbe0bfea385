"""Results as you type, through the running instance: each word is typed letter
by letter and every text the search box holds on the way ("a", "ar", "arp",
...) is searched as a separate `varudara-cli search`, forwarded to the running
`varudara-cli watch` over the engine socket, the way the window searches its
box as it stands after a pause in typing. Each call is timed whole (process
start, the round trip, the engine's search, the printed rows); the start of a
command that does no search (`--help`) is timed too, as the floor.

    python3 bench/typing_bench.py CLI HOME WORD... [--rounds N] [--limit N]
        [--star] [--start]

--star searches "ar*", "arp*", ... (prefixes of at least two letters) in place
of the plain text; --start starts `watch` on HOME first (and stops it at the
end), waiting until its start-up look through the folders is over.
Prints one row per typed text (p50 over the rounds, results found), then the
p50 and p95 over every keystroke of every word."""
import argparse
import math
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import watch_bench  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p * len(ordered)) - 1)]


def timed(argv):
    start = time.perf_counter()
    r = subprocess.run(argv, capture_output=True, text=True)
    return (time.perf_counter() - start) * 1000.0, r


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_idle(pid, limit=1800.0):
    """Until the process used under 0.1 s of CPU in 5 s (the instance's look
    through the folders at start is over)."""
    start = time.monotonic()
    used = cpu_seconds(pid)
    while time.monotonic() - start < limit:
        time.sleep(5.0)
        now = cpu_seconds(pid)
        if now - used < 0.1:
            return
        used = now


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("home")
    parser.add_argument("words", nargs="+")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--limit", type=int, default=20)
    parser.add_argument("--star", action="store_true")
    parser.add_argument("--start", action="store_true")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)

    proc = None
    if args.start:
        log = open(os.path.join(args.home, "typing_bench_watch.log"), "w")
        proc = watch_bench.start_watch(cli, args.home, log)
        wait_idle(proc.pid)
    try:
        texts = []
        for word in args.words:
            for k in range(1, len(word) + 1):
                if args.star:
                    if k >= 2:
                        texts.append(word[:k] + "*")
                else:
                    texts.append(word[:k])
        # By keystroke (a text typed twice, in two words, is two keystrokes).
        times = [[] for _ in texts]
        counts = {}
        floor = []
        for _ in range(args.rounds):
            floor.append(timed([cli, "--help"])[0])
            for i, text in enumerate(texts):
                ms, r = timed([cli, "--home", args.home, "search", "--limit", str(args.limit),
                               "--json", text])
                if r.returncode not in (0, 3):
                    sys.exit(f"search {text!r} failed ({r.returncode}): {r.stderr.strip()}")
                if "did not answer" in r.stderr:
                    sys.exit(f"search {text!r} was not answered by the instance: {r.stderr}")
                times[i].append(ms)
                counts[text] = sum(1 for line in r.stdout.splitlines()
                                   if line.startswith('{"') and not line.startswith('{"notes"'))
        print("| text | rows shown | p50 ms | max ms |")
        print("|---|---|---|---|")
        for i, text in enumerate(texts):
            print(f"| `{text}` | {counts[text]} | {statistics.median(times[i]):.1f} "
                  f"| {max(times[i]):.1f} |")
        every = [ms for samples in times for ms in samples]
        print(f"\nkeystrokes: {len(texts)} texts x {args.rounds} rounds; "
              f"p50 {percentile(every, 0.50):.1f} ms, p95 {percentile(every, 0.95):.1f} ms, "
              f"max {max(every):.1f} ms; process start alone (--help) p50 "
              f"{statistics.median(floor):.1f} ms")
    finally:
        if proc is not None:
            watch_bench.stop_watch(cli, args.home, proc)


if __name__ == "__main__":
    main()
