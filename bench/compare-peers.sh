#!/usr/bin/env bash
# bench/compare-peers.sh CORPUS [WORKDIR]
#
# Indexes CORPUS from scratch with varudara-cli, Recoll (recollindex) and
# Xapian's omindex in one run, queries each with the same fixed list of
# queries through hyperfine, and prints one table with the ratios of ours to
# each peer. Also times an update that finds nothing changed and one after 1 %
# of the files were touched.
#
# A corpus: ../shared/bench/make-corpus.sh builds a reproducible one from
# Debian documentation. WORKDIR (default /tmp/varudara-peers) is wiped.
# Env: RUNS (hyperfine runs per query, default 30), REBUILDS (rebuilds from
# an empty index per indexer, their medians reported; default 3),
# SKIP_BUILD=1 (use an existing build/release), SKIP_INSTALL=1.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: bench/compare-peers.sh CORPUS [WORKDIR]" >&2; exit 2; }
CORPUS=$(realpath -- "$1")
WORK=$(realpath -m -- "${2:-/tmp/varudara-peers}")
RUNS=${RUNS:-30}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$CORPUS" ] || { echo "compare-peers: $CORPUS is not a folder" >&2; exit 2; }
case "$WORK" in /|"$HOME"|"$CORPUS"*) echo "compare-peers: refusing WORKDIR $WORK" >&2; exit 2 ;; esac

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# ------------------------------------------------------------------ tools
PEER_PKGS=(recollcmd xapian-omega xapian-tools hyperfine time python3)
if [ "${SKIP_INSTALL:-0}" != 1 ]; then
  missing=()
  for p in "${PEER_PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  "$ROOT/tools/dev.sh" build >/dev/null
fi
CLI="$ROOT/build/release/apps/varudara-cli/varudara-cli"
[ -x "$CLI" ] || { echo "compare-peers: $CLI is missing" >&2; exit 1; }

rm -rf -- "$WORK"
mkdir -p "$WORK"
RESULTS="$WORK/results.tsv"   # system  metric  value
: >"$RESULTS"
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$RESULTS"; }

CORPUS_BYTES=$(du -sb --apparent-size -- "$CORPUS" | cut -f1)
CORPUS_FILES=$(find "$CORPUS" -type f | wc -l)
# The same digest as make-corpus.sh prints: lines "path<TAB>bytes<TAB>sha256".
CORPUS_DIGEST=$(cd "$CORPUS" && find . -type f -printf '%P\t%s\n' | LC_ALL=C sort >"$WORK/sizes" &&
  cut -f1 "$WORK/sizes" | tr '\n' '\0' | xargs -0 -r sha256sum | awk '{print $1}' |
  paste "$WORK/sizes" - | sha256sum | cut -c1-16)

# measure NAME LABEL CMD...: runs CMD under /usr/bin/time -v and records the
# wall time, CPU seconds and peak memory.
measure() {
  local name=$1 label=$2
  shift 2
  local tv="$WORK/$name.$label.time"
  /usr/bin/time -v -o "$tv" "$@" >"$WORK/$name.$label.out" 2>"$WORK/$name.$label.err" ||
    { echo "compare-peers: $name $label failed; see $WORK/$name.$label.err" >&2; return 1; }
  summarize "$name" "$label" "$tv"
}

# measure_rebuilds NAME RESET CMD...: REBUILDS times (default 3), RESET (a
# command that empties the index) then CMD timed; records the median of each
# figure, as one rebuild's time moves by a fifth from run to run on a shared
# machine.
measure_rebuilds() {
  local name=$1 reset=$2
  shift 2
  local files=() k
  for ((k = 1; k <= ${REBUILDS:-3}; ++k)); do
    "$reset"
    local tv="$WORK/$name.rebuild.$k.time"
    /usr/bin/time -v -o "$tv" "$@" >"$WORK/$name.rebuild.out" 2>"$WORK/$name.rebuild.err" ||
      { echo "compare-peers: $name rebuild failed; see $WORK/$name.rebuild.err" >&2; return 1; }
    files+=("$tv")
  done
  summarize "$name" rebuild "${files[@]}"
}

# summarize NAME LABEL TIMEFILE...: the medians of the runs' figures.
summarize() {
  python3 - "$@" >>"$RESULTS" <<'PY'
import re, statistics, sys
name, label, files = sys.argv[1], sys.argv[2], sys.argv[3:]
walls, cpus, rsss = [], [], []
for path in files:
    text = open(path).read()
    def field(pattern):
        return re.search(pattern, text).group(1)
    wall = field(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)")
    parts = [float(p) for p in wall.split(":")]
    walls.append(sum(p * 60 ** i for i, p in enumerate(reversed(parts))))
    cpus.append(float(field(r"User time \(seconds\): (\S+)")) +
                float(field(r"System time \(seconds\): (\S+)")))
    rsss.append(int(field(r"Maximum resident set size \(kbytes\): (\d+)")) / 1024)
print(f"{name}\t{label}_wall\t{statistics.median(walls):.3f}")
print(f"{name}\t{label}_cpu\t{statistics.median(cpus):.3f}")
print(f"{name}\t{label}_rss_mb\t{statistics.median(rsss):.1f}")
print(f"{name}\t{label}_runs\t{len(files)}")
PY
}

# ------------------------------------------------------------------ ours
OURS_HOME="$WORK/varudara"
ours() { "$CLI" --home "$OURS_HOME" "$@"; }
ours folders >/dev/null   # creates conf.txt with its defaults
while IFS= read -r folder; do
  [ -n "$folder" ] && ours folders remove "$folder" >/dev/null
done < <(ours folders)
ours folders add "$CORPUS" >/dev/null
reset_ours() { rm -rf -- "$OURS_HOME/INDX"; }
measure_rebuilds ours reset_ours "$CLI" --home "$OURS_HOME" rebuild
measure ours update_nochange "$CLI" --home "$OURS_HOME" update
record ours docs "$(ours stats --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["documents"])')"
record ours index_bytes "$(du -sb "$OURS_HOME/INDX" | cut -f1)"

# ------------------------------------------------------------------ Recoll
RCONF="$WORK/recoll"
mkdir -p "$RCONF"
cat >"$RCONF/recoll.conf" <<EOF
topdirs = $CORPUS
indexedmimetypes = text/plain text/html
indexallfilenames = 0
loglevel = 1
EOF
reset_recoll() { rm -rf -- "$RCONF/xapiandb"; }
measure_rebuilds recoll reset_recoll recollindex -c "$RCONF" -z
record recoll docs "$(xapian-delve "$RCONF/xapiandb" | sed -n 's/^number of documents = //p')"
record recoll index_bytes "$(du -sb "$RCONF/xapiandb" | cut -f1)"

# ------------------------------------------------------------------ omindex
XDB="$WORK/omindex.db"
reset_omindex() { rm -rf -- "$XDB"; }
measure_rebuilds omindex reset_omindex omindex --db "$XDB" --url / "$CORPUS"
record omindex docs "$(xapian-delve "$XDB" | sed -n 's/^number of documents = //p')"
record omindex index_bytes "$(du -sb "$XDB" | cut -f1)"

# ------------------------------------------------------------------ queries
# class  ours  recoll  quest
QUERIES=(
  "common;file;file;file"
  "rare;idempotent;idempotent;idempotent"
  "and;socket timeout;socket timeout;socket AND timeout"
  "or;socket|pipe;socket OR pipe;socket OR pipe"
  "not;python -snake;python -snake;python AND NOT snake"
)
for q in "${QUERIES[@]}"; do
  IFS=';' read -r class ours_q recoll_q quest_q <<<"$q"
  hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$WORK/q_$class.json" \
    -n ours "$CLI --home $OURS_HOME search --limit 20 $ours_q" \
    -n recoll "recollq -c $RCONF -b -n 0-20 $recoll_q" \
    -n omindex "quest -d $XDB -m 20 '$quest_q'" >/dev/null 2>&1 ||
    hyperfine -N --warmup 3 --runs "$RUNS" -i --export-json "$WORK/q_$class.json" \
      -n ours "$CLI --home $OURS_HOME search --limit 20 $ours_q" \
      -n recoll "recollq -c $RCONF -b -n 0-20 $recoll_q" \
      -n omindex "quest -d $XDB -m 20 '$quest_q'" >/dev/null
  python3 - "$WORK/q_$class.json" "$class" >>"$RESULTS" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
for r in data["results"]:
    t = sorted(r["times"])
    p95 = t[min(len(t) - 1, int(round(0.95 * (len(t) - 1))))]
    print(f"{r['command']}\tq_{sys.argv[2]}_median_ms\t{statistics.median(t) * 1000:.2f}")
    print(f"{r['command']}\tq_{sys.argv[2]}_p95_ms\t{p95 * 1000:.2f}")
PY
done

# ------------------------------------------------------------------ 1 % changed
find "$CORPUS" -type f -print0 | LC_ALL=C sort -z | awk -v RS='\0' -v ORS='\0' 'NR % 100 == 0' |
  xargs -0 touch
measure ours update_1pct "$CLI" --home "$OURS_HOME" update

# ------------------------------------------------------------------ table
python3 - "$RESULTS" "$CORPUS_BYTES" "$CORPUS_FILES" "$CORPUS_DIGEST" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
corpus_bytes, files, digest = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
v = {}
for system, metric, value in rows:
    try:
        v[(system, metric)] = float(value)
    except ValueError:
        pass
systems = ["ours", "recoll", "omindex"]
mb = corpus_bytes / 1e6
def get(s, m):
    return v.get((s, m))
lines = []
def row(label, fn, fmt):
    cells = []
    for s in systems:
        x = fn(s)
        cells.append(fmt.format(x) if x is not None else "-")
    lines.append((label, cells))
row("indexing MB/s", lambda s: mb / get(s, "rebuild_wall") if get(s, "rebuild_wall") else None, "{:.1f}")
row("indexing CPU s", lambda s: get(s, "rebuild_cpu"), "{:.1f}")
row("peak memory MB", lambda s: get(s, "rebuild_rss_mb"), "{:.0f}")
row("index size % of corpus", lambda s: 100 * get(s, "index_bytes") / corpus_bytes if get(s, "index_bytes") else None, "{:.1f}")
row("documents indexed", lambda s: get(s, "docs"), "{:.0f}")
for cls in ["common", "rare", "and", "or", "not"]:
    row(f"query {cls} median ms", lambda s, c=cls: get(s, f"q_{c}_median_ms"), "{:.2f}")
    row(f"query {cls} p95 ms", lambda s, c=cls: get(s, f"q_{c}_p95_ms"), "{:.2f}")
print(f"corpus: {mb:.0f} MB, {files} files, digest {digest}")
print(f"{'':28}" + "".join(f"{s:>12}" for s in systems))
for label, cells in lines:
    print(f"{label:28}" + "".join(f"{c:>12}" for c in cells))
print()
best_peer_speed = max((mb / get(s, "rebuild_wall") for s in ("recoll", "omindex") if get(s, "rebuild_wall")), default=None)
ours_speed = mb / get("ours", "rebuild_wall") if get("ours", "rebuild_wall") else None
if ours_speed and best_peer_speed:
    print(f"indexing speed, ours / faster peer: {ours_speed / best_peer_speed:.2f}x")
for s in ("recoll", "omindex"):
    if get("ours", "rebuild_wall") and get(s, "rebuild_wall"):
        print(f"indexing speed, ours / {s}: {get(s, 'rebuild_wall') / get('ours', 'rebuild_wall'):.2f}x")
if get("ours", "update_nochange_wall"):
    print(f"rebuild / unchanged update: {get('ours', 'rebuild_wall') / get('ours', 'update_nochange_wall'):.1f}x")
if get("ours", "update_1pct_wall"):
    print(f"update after touching 1% of files: {get('ours', 'update_1pct_wall'):.2f} s")
for cls in ["common", "rare", "and", "or", "not"]:
    o = get("ours", f"q_{cls}_median_ms")
    peers = [get(s, f"q_{cls}_median_ms") for s in ("recoll", "omindex")]
    peers = [p for p in peers if p]
    if o and peers:
        print(f"query {cls}: ours {o:.2f} ms, faster peer {min(peers):.2f} ms, ratio {min(peers) / o:.2f}x")
PY
