#!/usr/bin/env bash
# Installs the built package into a clean folder tree and uses it from there:
# the command-line tool indexes and searches a small folder, and the desktop
# program, started by the Exec line of the installed desktop entry, shows its
# window under a virtual display.
#   check-package.sh DEB
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
fail() {
  echo "check-package: $*" >&2
  exit 1
}

dpkg-deb -x "$deb" "$root"
for f in usr/bin/varudara usr/bin/varudara-cli usr/bin/varudara-toolbar usr/bin/varudara-convert \
  usr/share/applications/varudara.desktop usr/share/metainfo/org.rozore.varudara.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/varudara.svg usr/share/icons/hicolor/48x48/apps/varudara.png \
  usr/share/man/man1/varudara-cli.1.gz usr/share/bash-completion/completions/varudara-cli \
  usr/share/zsh/vendor-completions/_varudara-cli usr/share/fish/vendor_completions.d/varudara-cli.fish \
  usr/share/varudara/ISPELL/ispell.txt usr/share/doc/varudara/copyright usr/share/doc/varudara/changelog.gz \
  usr/share/gnome-shell/search-providers/varudara.search-provider.ini \
  usr/share/krunner/dbusplugins/varudara-krunner.desktop; do
  [ -e "$root/$f" ] || fail "the package has no /$f"
done
# The desktop's search asks a running instance only: nothing on the bus starts one.
[ ! -d "$root/usr/share/dbus-1/services" ] || fail "the package installs a D-Bus service file"

desktop-file-validate "$root/usr/share/applications/varudara.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.rozore.varudara.metainfo.xml" >/dev/null
# Every dependency the package declares can be met on this system.
apt-get install --simulate --no-install-recommends "$deb" >/dev/null ||
  fail "the dependencies of $(basename "$deb") cannot be met"

export PATH="$root/usr/bin:$PATH"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -m 0700 "$XDG_RUNTIME_DIR"
home=$work/home
mkdir -p "$work/docs"
echo "The quarterly budget report was written by the finance team." >"$work/docs/report.txt"
echo "Minutes of the meeting about the garden party." >"$work/docs/minutes.txt"

cli=$root/usr/bin/varudara-cli
"$cli" --help >/dev/null
"$cli" --home "$home" folders add "$work/docs" >/dev/null
"$cli" --home "$home" rebuild >/dev/null 2>&1 || fail "varudara-cli rebuild failed"
out=$("$cli" --home "$home" search --limit 0 budget) || fail "varudara-cli search found nothing"
grep -q "report.txt" <<<"$out" || fail "the search did not find report.txt: $out"
# The installed stop words are in the index's language folder.
[ -f "$home/INDX/ISPELL/stopwords.en" ] || fail "no stop words in the new index"
[ "$(stat -c %a "$home")" = 700 ] || fail "the data folder is not private"

# The window, from the desktop entry's Exec line.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/varudara.desktop" | head -n1)
read -ra command <<<"${exec_line//%[fFuUik]/}"
[ "$(command -v "${command[0]}")" = "$root/usr/bin/varudara" ] || fail "Exec=$exec_line is not the installed program"
# VARUDARA_PACKAGE_SCREENSHOT=FILE keeps a picture of the screen (XWD) to look at.
shot=${VARUDARA_PACKAGE_SCREENSHOT:-}
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  VARUDARA_HOME="$1" "${@:3}" &
  pid=$!
  for i in $(seq 1 100); do
    if xdotool search --onlyvisible --name "ROZORE Varudara" >/dev/null 2>&1; then break; fi
    kill -0 $pid 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
    sleep 0.3
  done
  xdotool search --onlyvisible --name "ROZORE Varudara" >/dev/null || { echo "no window" >&2; kill $pid; exit 1; }
  if [ -n "$2" ]; then sleep 2; xwd -root -silent >"$2" || true; fi
  varudara-cli --home "$1" stop >/dev/null
  wait $pid' _ "$home" "$shot" "${command[@]}" || fail "the window did not show"
echo "check-package: $(basename "$deb") installs and works ($(du -sk "$root/usr" | cut -f1) KB installed)"
