#!/usr/bin/env bash
# Set-up, build and test on Debian.
#   tools/dev.sh run            install what is missing, build, start the desktop program
#                               (without a display: the resident engine, varudara-cli watch)
#   tools/dev.sh run ARGS...    the same, then run varudara-cli ARGS
#   tools/dev.sh test           install what is missing, build with sanitizers, run every test
#                               (the command-line tests also against the optimised build)
#   tools/dev.sh build          install what is missing, build the optimised programs
#   tools/dev.sh package        install what is missing, build the Debian package
#                               (build/package/varudara_*.deb), check it with lintian and
#                               use it from a clean folder tree
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgsf-1-dev libpoppler-cpp-dev libtag1-dev libarchive-dev libxml2-dev
  libsqlite3-dev libgmime-3.0-dev libdbus-1-dev dbus-daemon dbus-bin libicu-dev libstemmer-dev
  qt6-base-dev qt6-qpa-plugins libx11-dev libxss-dev fonts-dejavu-core xvfb xauth xdotool
  groff-base zsh fish
  debhelper dpkg-dev lintian desktop-file-utils appstream
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

# The package is built from a copy of the sources in build/package/, where
# dpkg-buildpackage also leaves the .deb (it writes beside the source folder).
package() {
  local out=build/package
  rm -rf "$out"
  mkdir -p "$out/varudara"
  tar --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$out/varudara" -xf -
  # No debug symbol package: nobody installs it from here, and packing it costs minutes.
  (cd "$out/varudara" && DEB_BUILD_OPTIONS="noautodbgsym nocheck" dpkg-buildpackage -b -us -uc -j"$(jobs)")
  local deb
  deb=$(ls "$out"/varudara_*.deb)
  echo "lintian:"
  lintian --fail-on error,warning --display-info "$out"/varudara_*.changes
  packaging/check-package.sh "$deb"
  echo "Built $deb; install it with: sudo apt install ./$deb"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  build)
    install_packages
    build build/release -DCMAKE_BUILD_TYPE=Release -DVARUDARA_BUILD_TESTS=OFF
    ;;
  run)
    install_packages
    build build/release -DCMAKE_BUILD_TYPE=Release -DVARUDARA_BUILD_TESTS=OFF
    if [ $# -gt 0 ]; then
      exec build/release/apps/varudara-cli/varudara-cli "$@"
    fi
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): starting the resident engine"
      echo "without a window. Search from another terminal with:"
      echo "  build/release/apps/varudara-cli/varudara-cli search WORDS"
      exec build/release/apps/varudara-cli/varudara-cli watch
    fi
    exec build/release/apps/varudara/varudara
    ;;
  test)
    install_packages
    build build/test -DCMAKE_BUILD_TYPE=Debug -DVARUDARA_SANITIZE=ON -DVARUDARA_WERROR=ON
    (cd build/test && ctest --output-on-failure --timeout 900 -j "$(jobs)")
    # The optimised tool is linked differently (one static executable, its own
    # heap set-up): the command-line tests run once more against it.
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARUDARA_BUILD_TESTS=OFF >/dev/null
    cmake --build build/release -j "$(jobs)" --target varudara-cli varudara-convert
    echo "Command-line tests against the optimised build:"
    VARUDARA_TEST_CLI="$PWD/build/release/apps/varudara-cli/varudara-cli" build/test/tests/cli_tests \
      --gtest_brief=1
    echo "Debian package:"
    package
    ;;
  package)
    install_packages
    package
    ;;
  *)
    echo "usage: tools/dev.sh run [ARGS...] | test | build | package" >&2
    exit 2
    ;;
esac
