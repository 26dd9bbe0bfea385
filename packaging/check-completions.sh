#!/usr/bin/env bash
# Checks the shell completions of varudara-cli against the program: every
# command and option its help prints is offered, and bash and fish complete
# commands, option values and folders as a user types them.
#   check-completions.sh PROGRAM COMPLETIONS-FOLDER
set -euo pipefail
program=$(realpath "$1")
folder=$(realpath "$2")
failed=0
fail() {
  echo "$*"
  failed=1
}

# Everything the help texts name.
top=$("$program" --help)
commands=$(awk '/^Commands:/{on=1;next} on&&/^$/{on=0} on&&/^  [a-z]/{print $1}' <<<"$top")
[ -n "$commands" ] || { echo "no commands in '$program --help'"; exit 1; }
options_of() {  # the options a help text names
  { grep -oE '(^|[][ ,|(])--[a-z][a-z0-9-]*' <<<"$1" || true; } | sed -E 's/^[][ ,|(]//' | sort -u
}
declare -A command_options
for c in $commands; do command_options[$c]=$(options_of "$("$program" "$c" --help)"); done

for file in varudara-cli.bash _varudara-cli varudara-cli.fish; do
  for c in $commands; do
    grep -qw -- "$c" "$folder/$file" || fail "$file: no command '$c'"
    for o in ${command_options[$c]} $(options_of "$top"); do
      # fish names a long option "-l name"; the others spell it out.
      pattern="(^|[^a-z-])$o([^a-z-]|\$)"
      [ "$file" = varudara-cli.fish ] && pattern="-l ${o#--}( |\$)"
      grep -qE -- "$pattern" "$folder/$file" || fail "$file: no option '$o' (of $c)"
    done
  done
done

# A scratch place: a data folder with two indexed folders, and folders to offer.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/cwd/alpha dir" "$work/cwd/beta" "$work/indexed one" "$work/two"
"$program" --home "$work/home" folders add "$work/indexed one" "$work/two" >/dev/null
export PATH="$(dirname "$program"):$PATH"
cd "$work/cwd"

# Folders are compared without their final "/", which bash's readline adds.
expect() {  # expect SHELL LINE WANTED... (each wanted word among the answers)
  local shell=$1 line=$2 got w
  shift 2
  got=$(complete_"$shell" "$line" | sed 's:/$::')
  for w in "$@"; do
    grep -qxF -- "${w%/}" <<<"$got" || fail "$shell: '$line' does not offer '$w' (offers: $(tr '\n' ' ' <<<"$got"))"
  done
}
expect_not() {  # expect_not SHELL LINE UNWANTED
  if grep -qxF -- "${3%/}" <<<"$(complete_"$1" "$2" | sed 's:/$::')"; then fail "$1: '$2' offers '$3'"; fi
}

complete_bash() {
  bash --norc --noprofile -c '
    source "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$2 COMP_POINT=${#2}
    _varudara_cli
    printf "%s\n" "${COMPREPLY[@]}"' _ "$folder/varudara-cli.bash" "$1"
}

complete_fish() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$folder/varudara-cli.fish" "$1" |
    cut -f1
}

shells=(bash)
if command -v fish >/dev/null; then shells+=(fish); else echo "fish is not installed: not run"; fi
for shell in "${shells[@]}"; do
  # shellcheck disable=SC2086
  expect "$shell" "varudara-cli " $commands
  expect "$shell" "varudara-cli --" --home --log --help
  expect "$shell" "varudara-cli --log sea" search
  expect "$shell" "varudara-cli --home " "alpha dir/" beta/
  # shellcheck disable=SC2086
  expect "$shell" "varudara-cli search --" ${command_options[search]}
  expect "$shell" "varudara-cli search --category " 1 2 3 4 5 6 7 8 9
  expect "$shell" "varudara-cli search --size " 1 6
  expect "$shell" "varudara-cli search --importance " high normal low
  expect "$shell" "varudara-cli search --sort " weight date
  expect "$shell" "varudara-cli search --folder " "alpha dir/" beta/
  expect "$shell" "varudara-cli terms --kind " 0 18
  expect "$shell" "varudara-cli show --" --json
  expect "$shell" "varudara-cli folders " add remove
  expect "$shell" "varudara-cli folders add " "alpha dir/" beta/
  expect "$shell" "varudara-cli --home $work/home folders remove " "$work/indexed one/" "$work/two/"
  expect_not "$shell" "varudara-cli --home $work/home folders remove " beta/
done

if command -v zsh >/dev/null; then
  zsh -n "$folder/_varudara-cli" || fail "_varudara-cli: zsh syntax"
else
  echo "zsh is not installed: not run"
fi

[ "$failed" -eq 0 ] || exit 1
echo "completions: complete"
