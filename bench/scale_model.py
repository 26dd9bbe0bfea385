#!/usr/bin/env python3
"""Cost model of a rebuild's dictionary flushes and joins, to predict large
indexes from small ones: scale_model.py [FLUSH_MB] [FIRST_JOIN] [FIT...].

A rebuild of T GB of text costs  a * T  (reading, converting, cutting words,
compressing views: linear) plus  c * B(T)  where B(T) is the number of bytes
the flushes and joins write:

- every flush writes the main dictionary level anew: what it held plus the
  word memory's postings (m bytes, the budget's postings share);
- a join writes the join level anew: what it held plus the main level, which
  is then emptied;
- the joins fall at the flush counts of the engine's policy (the first when a
  flush takes three times the reference flush, about the sixth flush; then at
  round(join_sum * 11/13 + first * join_count), the intervals growing by one).

With two levels B(T) grows as T * sqrt(T / m): the flush count N = P / m (P:
the postings, about 1.05 x the text on the generator) and the policy keeps
about sqrt(N) flushes between joins, which is the best two levels allow.

FIT rows "text_gb:seconds" (at least two) give a and c by least squares; the
table then predicts 4, 8 and 100 GB."""

import math
import sys

POSTINGS_PER_TEXT = 0.95  # postings bytes per byte of generator text (0.5 GB prefix: stats)


def rewritten_gb(text_gb, flush_mb, first_join):
    """Bytes (GB) the flushes and joins of a rebuild of text_gb write."""
    m = flush_mb / 1024.0
    postings = text_gb * POSTINGS_PER_TEXT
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
    return written, n, joins


def main():
    flush_mb = float(sys.argv[1]) if len(sys.argv) > 1 else 24.4
    first_join = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    rows = [tuple(float(x) for x in a.split(":")) for a in sys.argv[3:]]
    a = c = None
    if len(rows) >= 2:
        # seconds = a * T + c * B(T): least squares over the rows.
        xs = [(t, rewritten_gb(t, flush_mb, first_join)[0]) for t, _ in rows]
        sxx = sum(x * x for x, _ in xs)
        sxy = sum(x * y for x, y in xs)
        syy = sum(y * y for _, y in xs)
        sxs = sum(x * s for (x, _), (_, s) in zip(xs, rows))
        sys_ = sum(y * s for (_, y), (_, s) in zip(xs, rows))
        det = sxx * syy - sxy * sxy
        a = (sxs * syy - sys_ * sxy) / det
        c = (sys_ * sxx - sxs * sxy) / det
        print("fit: %.1f s per GB of text, %.2f s per GB written by flushes and joins" % (a, c))
    print("| text GB | flushes | joins | GB written by merges | per GB of text | predicted s | s per GB |")
    print("|---|---|---|---|---|---|---|")
    for t in [0.5, 1, 2, 4, 8, 16, 32, 100]:
        written, n, joins = rewritten_gb(t, flush_mb, first_join)
        pred = "-" if a is None else "%.0f" % (a * t + c * written)
        per = "-" if a is None else "%.0f" % ((a * t + c * written) / t)
        print("| %g | %d | %d | %.0f | %.1f | %s | %s |" % (t, n, joins, written, written / t, pred, per))


if __name__ == "__main__":
    main()
