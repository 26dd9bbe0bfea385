#!/usr/bin/env python3
"""Cost model of a rebuild's dictionary flushes and joins, to predict large
indexes from small ones:

  scale_model.py [FLUSH_MB] [FIRST_JOIN] [FIT...] [--disk S] [--ratio R] [--postings P]
                 [--fit-two]

A rebuild of T GB of text costs  a * T  (reading, converting, cutting words,
compressing views: linear) plus  c * B(T)  where B(T) is the number of bytes
the flushes and joins write:

- every flush writes the main dictionary level anew: what it held plus the
  word memory's postings (m bytes, the budget's postings share);
- a join writes the join level anew: what it held plus the main level, which
  is then emptied;
- the joins fall at the flush counts of the engine's policy (the first when a
  flush takes three times the reference flush, at flush FIRST_JOIN at the
  latest; then at round(join_sum * 11/13 + first * join_count), the
  intervals growing by one).

With two levels B(T) grows as T * sqrt(T / m): the flush count N = P / m (P:
the postings, POSTINGS per byte of text) and the policy keeps about sqrt(N)
flushes between joins, which is the best two levels allow.

FIT rows "text_gb:seconds" (at least two) give a and c by least squares; the
tables then predict 0.5 to 100 GB. The rows are fitted with the geometric
levels' B(T), the engine's policy (below); --fit-two fits them with the two
levels' B(T), for rows measured with an engine that had only those. The merges of the measured rows stay in
the page cache, so the fitted c is the cost of a merge byte in memory; with
--disk S (seconds per GB a merge writes, counting the read of the levels it
merges) a second column prices the merge bytes at disk speed, for indexes
that no longer fit in memory.

A second table models a set of levels of geometric sizes (--ratio R, default
4), the engine's policy: a flush merges the memory into level 0 (the main
level); level i, once it holds R^(i+1) flushes' worth, is merged into level
i+1 and emptied (level 1 is the join level, 2 and deeper the lower levels). Every byte is
then rewritten about R/2 times per level and there are log_R(N) levels, so
B(T) grows as T * log(T / m). A third table models tiers: every flush writes
a run of its own and R runs of one tier are merged into one of the next, so a
byte is written 1 + log_R(N) times; a search then reads up to (R - 1) runs
per tier."""

import math
import sys

POSTINGS_PER_TEXT = 0.95  # postings bytes per byte of generator text (stats of a rebuild)


def two_levels(text_gb, flush_mb, first_join, postings_per_text):
    """Bytes (GB) the flushes and joins of a rebuild of text_gb write, flushes, joins, levels."""
    m = flush_mb / 1024.0
    postings = text_gb * postings_per_text
    n = max(1, int(math.ceil(postings / m)))
    join_count = join_sum = first = 0
    join_step = 1
    main = join = written = 0.0
    joins = 0
    for f in range(1, n + 1):
        written += main + m
        main += m
        if first == 0:
            due = f == first_join
        else:
            due = round(join_sum * 11 / 13 + first * join_count) == f
        if due:
            written += join + main
            join += main
            main = 0.0
            joins += 1
            if first == 0:
                first = f
            join_sum += join_step
            join_count = max(join_count, 1) + 1
            join_step += 1
    return written, n, joins, 2


def geometric_levels(text_gb, flush_mb, ratio, postings_per_text):
    """The same for levels of geometric sizes (each R times the one before)."""
    m = flush_mb / 1024.0
    postings = text_gb * postings_per_text
    n = max(1, int(math.ceil(postings / m)))
    levels = [0.0]
    written = 0.0
    joins = 0
    for _ in range(n):
        written += levels[0] + m
        levels[0] += m
        i = 0
        while levels[i] >= m * ratio ** (i + 1) - 1e-12:
            if i + 1 == len(levels):
                levels.append(0.0)
            written += levels[i + 1] + levels[i]
            levels[i + 1] += levels[i]
            levels[i] = 0.0
            joins += 1
            i += 1
    return written, n, joins, len(levels)


def tiered_levels(text_gb, flush_mb, ratio, postings_per_text):
    """The same for tiers: a flush writes a new run of its own (the main level
    is not rewritten); R runs of one tier are merged into one run of the next.
    Every byte is written once per tier, 1 + log_R(N) times in all, and a
    search reads up to (R - 1) runs per tier."""
    m = flush_mb / 1024.0
    postings = text_gb * postings_per_text
    n = max(1, int(math.ceil(postings / m)))
    r = int(ratio)
    tiers = [[]]
    written = 0.0
    joins = 0
    runs = 0
    for _ in range(n):
        written += m
        tiers[0].append(m)
        i = 0
        while len(tiers[i]) >= r:
            if i + 1 == len(tiers):
                tiers.append([])
            merged = sum(tiers[i])
            written += merged
            tiers[i + 1].append(merged)
            tiers[i] = []
            joins += 1
            i += 1
        runs = max(runs, sum(len(t) for t in tiers))
    return written, n, joins, runs


def fit(rows, model):
    """seconds = a * T + c * B(T): least squares over the rows."""
    xs = [(t, model(t)[0]) for t, _ in rows]
    sxx = sum(x * x for x, _ in xs)
    sxy = sum(x * y for x, y in xs)
    syy = sum(y * y for _, y in xs)
    sxs = sum(x * s for (x, _), (_, s) in zip(xs, rows))
    sys_ = sum(y * s for (_, y), (_, s) in zip(xs, rows))
    det = sxx * syy - sxy * sxy
    return (sxs * syy - sys_ * sxy) / det, (sys_ * sxx - sxs * sxy) / det


def table(title, model, a, c, disk):
    print(title)
    print()
    head = "| text GB | flushes | joins | levels | GB written by merges | per GB of text |"
    rule = "|---|---|---|---|---|---|"
    if a is not None:
        head += " predicted s | s per GB |"
        rule += "---|---|"
    if a is not None and disk is not None:
        head += " s per GB, merges at disk speed |"
        rule += "---|"
    print(head)
    print(rule)
    for t in [0.5, 1, 2, 4, 8, 16, 32, 100]:
        written, n, joins, levels = model(t)
        row = "| %g | %d | %d | %d | %.0f | %.1f |" % (t, n, joins, levels, written, written / t)
        if a is not None:
            pred = a * t + c * written
            row += " %.0f | %.0f |" % (pred, pred / t)
        if a is not None and disk is not None:
            row += " %.0f |" % ((a * t + disk * written) / t)
        print(row)
    print()


def main():
    args = sys.argv[1:]
    opts = {"--disk": None, "--ratio": 4.0, "--postings": POSTINGS_PER_TEXT}
    fit_two = "--fit-two" in args
    args = [a for a in args if a != "--fit-two"]
    rest = []
    i = 0
    while i < len(args):
        if args[i] in opts and i + 1 < len(args):
            opts[args[i]] = float(args[i + 1])
            i += 2
        else:
            rest.append(args[i])
            i += 1
    flush_mb = float(rest[0]) if len(rest) > 0 else 24.4
    first_join = int(rest[1]) if len(rest) > 1 else 8
    rows = [tuple(float(x) for x in a.split(":")) for a in rest[2:]]
    ppt = opts["--postings"]
    two = lambda t: two_levels(t, flush_mb, first_join, ppt)
    geo = lambda t: geometric_levels(t, flush_mb, opts["--ratio"], ppt)
    a = c = None
    fitted = two if fit_two else geo
    if len(rows) >= 2:
        a, c = fit(rows, fitted)
        print("fit (%s): %.1f s per GB of text, %.2f s per GB written by flushes and joins" %
              ("two levels" if fit_two else "geometric levels", a, c))
        for t, s in rows:
            pred = a * t + c * fitted(t)[0]
            print("  %.2f GB: measured %.0f s, fitted %.0f s (%+.1f %%)" % (t, s, pred, 100 * (pred - s) / s))
        print()
    table("Two levels (main and join), the engine's join policy:", two, a, c, opts["--disk"])
    table("Geometric levels, ratio %g:" % opts["--ratio"], geo, a, c, opts["--disk"])
    tier = lambda t: tiered_levels(t, flush_mb, opts["--ratio"], ppt)
    table("Tiers of %d runs (levels: the most runs a search reads):" % int(opts["--ratio"]), tier, a,
          c, opts["--disk"])


if __name__ == "__main__":
    main()
