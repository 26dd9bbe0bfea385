#!/usr/bin/env bash
# The files that tell GNOME Shell and KRunner where to ask name the bus name
# and object paths the program serves, and the desktop entry it installs.
#   check-desktop-search.sh HEADER FOLDER DESKTOP_ENTRY
set -euo pipefail
header=$1 folder=$2 entry=$3
fail() {
  echo "check-desktop-search: $*" >&2
  exit 1
}
constant() {
  sed -n "s/^inline constexpr char $1\\[\\] = \"\\(.*\\)\";/\\1/p" "$header"
}
name=$(constant kDesktopSearchBusName)
gnome_path=$(constant kGnomeProviderPath)
krunner_path=$(constant kKRunnerPath)
[ -n "$name" ] && [ -n "$gnome_path" ] && [ -n "$krunner_path" ] || fail "no bus name or paths in $header"

ini=$folder/varudara.search-provider.ini
krunner=$folder/varudara-krunner.desktop
value() { sed -n "s/^$2=//p" "$1"; }
[ "$(value "$ini" BusName)" = "$name" ] || fail "$ini: BusName is not $name"
[ "$(value "$ini" ObjectPath)" = "$gnome_path" ] || fail "$ini: ObjectPath is not $gnome_path"
[ "$(value "$ini" Version)" = 2 ] || fail "$ini: Version is not 2"
[ "$(value "$ini" DesktopId)" = "$(basename "$entry")" ] || fail "$ini: DesktopId is not $(basename "$entry")"
[ "$(value "$krunner" X-Plasma-DBusRunner-Service)" = "$name" ] || fail "$krunner: service is not $name"
[ "$(value "$krunner" X-Plasma-DBusRunner-Path)" = "$krunner_path" ] || fail "$krunner: path is not $krunner_path"
[ "$(value "$krunner" X-Plasma-API)" = DBus ] || fail "$krunner: X-Plasma-API is not DBus"
# Nothing may start the program from the bus.
if ls "$folder"/*.service >/dev/null 2>&1; then fail "a D-Bus service file in $folder"; fi
echo "check-desktop-search: $name at $gnome_path and $krunner_path"
