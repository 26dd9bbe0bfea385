#!/bin/sh
# Renders the PNG sizes of the program's icon from the SVG (needs rsvg-convert,
# Debian package librsvg2-bin). The PNGs are kept in the repository so that a
# build needs no renderer.
set -e
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" varudara.svg -o "varudara-$size.png"
done
