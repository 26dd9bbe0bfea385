#!/bin/sh
# Indexing cost against the amount of text: generates one corpus
# (gen_corpus, MAX_MB, seed 7) once, then rebuilds an index of each prefix
# of it (whole folders of the generator, in order, hard-linked so no text is
# copied) and prints one table row per prefix: text, wall and CPU seconds,
# throughput, peak memory, flushes and joins of the rebuild, and the index size
# relative to the text, and the machine's mean load average (1 minute,
# sampled every 10 s) during the rebuild.
#   bench/scale_run.sh CLI WORK_DIR MAX_MB PREFIX_MB...
# Example: bench/scale_run.sh build/rel/apps/varudara-cli/varudara-cli /tmp/scale 4096 512 1024 2048 4096
# The generator is the gen_corpus program of the same build tree as CLI
# (build/rel/bench/gen_corpus beside build/rel/apps/...), or $GEN_CORPUS.
# The rebuilds run under `nice`. The environment of the rebuild passes through
# (VARUDARA_WORD_MEMORY lowers the words per flush, for comparisons with the
# smallest word memory).
set -eu
CLI=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$2
MAX=$3
shift 3
CORPUS=$WORK/corpus
mkdir -p "$WORK"
GEN=${GEN_CORPUS:-$(dirname "$CLI")/../../bench/gen_corpus}
if [ ! -f "$WORK/corpus.done" ]; then
  nice "$GEN" "$CORPUS" "$MAX" 7 2
  touch "$WORK/corpus.done"
fi

printf '| text GB | wall s | MB/s | user+sys s | peak RSS MB | flushes | joins | index %% of text | load |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for size in "$@"; do
  prefix=$WORK/prefix_$size
  home=$WORK/home_$size
  rm -rf "$prefix" "$home"
  mkdir -p "$prefix" "$home"
  want=$((size * 1048576))
  have=0
  while read -r bytes folder; do
    [ "$have" -ge "$want" ] && break
    cp -al "$CORPUS/$folder" "$prefix/$folder"
    have=$((have + bytes))
  done <"$CORPUS/folder_sizes"
  "$CLI" --home "$home" folders add "$prefix" >/dev/null
  (while :; do cut -d' ' -f1 /proc/loadavg; sleep 10; done) >"$WORK/load_$size" &
  sampler=$!
  trap 'kill "$sampler" 2>/dev/null || true' EXIT
  trap 'exit 1' INT TERM
  /usr/bin/time -v nice "$CLI" --home "$home" rebuild >/dev/null 2>"$WORK/rebuild_$size.time" || true
  kill "$sampler"
  load=$(awk '{ s += $1; n++ } END { printf "%.1f", n ? s / n : 0 }' "$WORK/load_$size")
  t=$WORK/rebuild_$size.time
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$t")
  user=$(awk -F': ' '/User time/ {print $2}' "$t")
  sys=$(awk -F': ' '/System time/ {print $2}' "$t")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$t")
  stats=$("$CLI" --home "$home" stats --json)
  flushes=$(printf '%s' "$stats" | sed 's/.*"flush_count":\([0-9]*\).*/\1/')
  joins=$(printf '%s' "$stats" | sed 's/.*"join_count":\([0-9]*\).*/\1/')
  index=$(du -sb "$home/INDX" | cut -f1)
  awk -v text="$have" -v wall="$wall" -v u="$user" -v s="$sys" -v rss="$rss" -v f="$flushes" \
      -v j="$joins" -v idx="$index" -v load="$load" 'BEGIN {
    printf "| %.2f | %.0f | %.1f | %.0f | %.0f | %d | %d | %.0f | %s |\n", text / 1e9, wall,
           text / 1048576 / wall, u + s, rss / 1024, f, j, 100 * idx / text, load }'
  # Keep the index of the largest prefix for query figures; drop the others.
  [ "$size" = "$(eval echo \${$#})" ] || rm -rf "$home"
  rm -rf "$prefix"
done
