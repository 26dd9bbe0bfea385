#!/usr/bin/env bash
# Checks a manual page against the program's own help: every option, command,
# literal word of a usage line, exit code and environment variable that
# "PROGRAM --help" (and, with --commands, "PROGRAM COMMAND --help" for each
# command it lists) prints must appear in the page, and the page must format
# without warnings.
#   check-man-page.sh PROGRAM PAGE [--commands]
set -euo pipefail
program=$1
page=$2
with_commands=${3:-}
missing=0

warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1 || true)
if [ -n "$warnings" ]; then
  echo "$page: groff warnings:"
  echo "$warnings"
  missing=1
fi
# The page as a reader sees it, on lines too long to wrap and without
# hyphenation.
text=$(LC_ALL=C.UTF-8 groff -man -Tascii -rLL=400n -rHY=0 -P-c -P-b -P-o -P-u "$page" 2>/dev/null)

need() {  # need WHAT WHERE
  if ! grep -qwF -- "$1" <<<"$text"; then
    echo "$page: no '$1' (from $2)"
    missing=1
  fi
}

check_help() {  # check_help WHERE HELP-TEXT
  local where=$1 help=$2 word
  # Options: --long and -s, where they begin a word.
  while read -r word; do
    [ -n "$word" ] && need "$word" "$where"
  done < <(grep -oE '(^|[][ ,|(])--?[a-zA-Z][a-zA-Z0-9-]*' <<<"$help" | sed -E 's/^[][ ,|(]//' | sort -u)
  # Environment variables: $NAME or NAME= in capitals.
  while read -r word; do
    [ -n "$word" ] && need "$word" "$where"
  done < <(grep -oE '\$[A-Z][A-Z0-9_]{2,}|\b[A-Z][A-Z0-9_]{3,}=' <<<"$help" | tr -d '$=' | sort -u)
  # Literal words of the usage lines (placeholders are in capitals).
  while read -r word; do
    [ -n "$word" ] && need "$word" "$where"
  done < <(grep -E '^(Usage: | +)'"$(basename "$program")"'\b' <<<"$help" |
    sed -E 's/^Usage: //' | tr ' []|.' '\n' | grep -E '^[a-z][a-z-]+$' | sort -u)
  # Entries of the help's lists: "  name   what it is" (or "  1 name ...").
  while read -r word; do
    [ -n "$word" ] && need "$word" "$where"
  done < <({ grep -oE '^  ([0-9] )?[a-z][a-z-]+  ' <<<"$help" || true; } |
    sed -E 's/^  ([0-9] )?//; s/ +$//' | sort -u)
  # Exit codes named as "N meaning" after "Exit codes:" or "Exit status:".
  local codes
  codes=$(tr '\n' ' ' <<<"$help" | grep -oE 'Exit (codes|status): [^.]*' |
    grep -oE '(^|[:,] )[0-9]+ ' | grep -oE '[0-9]+' | sort -u || true)
  for word in $codes; do
    if ! awk '/^EXIT STATUS/{on=1;next} /^[A-Z][A-Z ]+$/{on=0} on' <<<"$text" |
      grep -qE "(^|[^0-9])$word([^0-9]|$)"; then
      echo "$page: exit code $word (from $where) is not under EXIT STATUS"
      missing=1
    fi
  done
}

top=$("$program" --help)
check_help "$(basename "$program") --help" "$top"

if [ "$with_commands" = "--commands" ]; then
  commands=$(awk '/^Commands:/{on=1;next} on&&/^$/{on=0} on&&/^  [a-z]/{print $1}' <<<"$top")
  [ -n "$commands" ] || { echo "no commands in '$program --help'"; exit 1; }
  for command in $commands; do
    if ! grep -qx "\.SS $command" "$page"; then
      echo "$page: no section for the command '$command'"
      missing=1
    fi
    check_help "$(basename "$program") $command --help" "$("$program" "$command" --help)"
  done
fi

if [ "$missing" -ne 0 ]; then
  echo "$page does not describe everything '$(basename "$program")' prints in its help"
  exit 1
fi
echo "$page: complete"
