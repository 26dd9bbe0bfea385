#!/bin/sh
# Whole indexing rate on a mixed corpus: the format fixtures of the tests
# (Word, PDF, spreadsheets, office packages, music, archives), each copied
# COPIES times, beside TEXT_MB of generated text and HTML. Runs index_run.sh on
# it (rebuild and update with wall time and peak memory of the indexer).
#   bench/formats_corpus.sh CLI WORK_DIR [COPIES] [TEXT_MB]
set -eu
CLI=$1
WORK=$2
COPIES=${3:-200}
TEXT_MB=${4:-50}
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURES="$HERE/../tests/data/formats"
CORPUS=$WORK/corpus
if [ ! -d "$CORPUS" ]; then
  python3 "$HERE/gen_corpus.py" "$CORPUS" "$TEXT_MB"
  i=0
  while [ "$i" -lt "$COPIES" ]; do
    d="$CORPUS/formats/$((i / 100))/$i"
    mkdir -p "$d"
    for f in word97.doc long.doc letter.docx letter.odt doc.pdf sheet97.xls sheet.xlsx \
             sheet.ods slides.pptx slides.odp tagged.mp3 tagged_v2.mp3 tagged.wma \
             members.zip members.tgz; do
      cp "$FIXTURES/$f" "$d/$f"
    done
    i=$((i + 1))
  done
fi
echo "formats: $(find "$CORPUS/formats" -type f | wc -l) files"
exec "$HERE/index_run.sh" "$CLI" "$WORK"
