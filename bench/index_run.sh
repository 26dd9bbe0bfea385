#!/bin/sh
# Whole-program indexing benchmark: generates the corpus (once), then times
# `varudara-cli rebuild` and an `update` that finds nothing changed, with peak
# memory from /usr/bin/time -v, and prints the index size relative to the corpus.
#   bench/index_run.sh CLI WORK_DIR [SIZE_MB]
set -eu
CLI=$1
WORK=$2
SIZE=${3:-200}
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=$WORK/corpus
HOME_DIR=$WORK/home
if [ ! -d "$CORPUS" ]; then
  python3 "$HERE/gen_corpus.py" "$CORPUS" "$SIZE"
fi
rm -rf "$HOME_DIR"
mkdir -p "$HOME_DIR"
"$CLI" --home "$HOME_DIR" folders add "$CORPUS" >/dev/null
corpus_bytes=$(du -sb "$CORPUS" | cut -f1)
files=$(find "$CORPUS" -type f | wc -l)
run() {
  label=$1
  shift
  /usr/bin/time -v "$@" 2>"$WORK/$label.time" >/dev/null || true
  secs=$(grep "Elapsed (wall clock)" "$WORK/$label.time" | awk '{print $NF}')
  rss=$(grep "Maximum resident set size" "$WORK/$label.time" | awk '{print $NF}')
  echo "$label: wall $secs, peak RSS ${rss} KB"
}
run rebuild "$CLI" --home "$HOME_DIR" rebuild
run update "$CLI" --home "$HOME_DIR" update
index_bytes=$(du -sb "$HOME_DIR/INDX" | cut -f1)
echo "corpus: $files files, $corpus_bytes bytes; index: $index_bytes bytes"
awk -v i="$index_bytes" -v c="$corpus_bytes" 'BEGIN { printf "index/corpus: %.2f\n", i / c }'
"$CLI" --home "$HOME_DIR" stats
