#!/usr/bin/env bash
# bench/peer_queries.sh CLI HOME XDB [RUNS]
#
# One query of each class (a rare word, a word in about 1 % of the documents,
# OR of two common words, a word in nearly every document, a phrase, a
# prefix) through varudara-cli (index in HOME) and Xapian's quest (database
# XDB, made by omindex over the same corpus), in turn under hyperfine: median
# wall milliseconds of each and the ratio. The words suit the corpus of
# ../shared/bench/make-corpus.sh; QUERIES (lines "class;ours;quest;quest
# flags") replaces them.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: bench/peer_queries.sh CLI HOME XDB [RUNS]" >&2; exit 2; }
CLI=$1 DATA=$2 XDB=$3 RUNS=${4:-20}
JSON=$(mktemp)
trap 'rm -f "$JSON"' EXIT
QUERIES=${QUERIES:-"rare;idempotent;idempotent;
one_percent;checksum;checksum;
or_common;file|default;'file OR default';
every_doc;the;the;
phrase;'\"configuration file\"';'\"configuration file\"';
prefix;conf*;'conf*';-f default,wildcard"}
while IFS=';' read -r class ours quest flags; do
  [ -n "$class" ] || continue
  if ! hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$JSON" \
      -n ours "$CLI --home $DATA search --limit 20 $ours" \
      -n quest "quest -d $XDB -m 20 $flags $quest" >/dev/null 2>&1; then
    echo "$class: a command failed" >&2
    continue
  fi
  python3 - "$JSON" "$class" <<'PY'
import json, statistics, sys
d = json.load(open(sys.argv[1]))
m = {r['command']: statistics.median(r['times']) * 1000 for r in d['results']}
print(f"{sys.argv[2]}\tours {m['ours']:.1f} ms\tquest {m['quest']:.1f} ms\t"
      f"ratio {m['ours'] / m['quest']:.2f}")
PY
done <<<"$QUERIES"
