#!/usr/bin/env bash
# Renders the PNG sizes and the Windows .ico from quorvane.svg. The results are
# committed, so a build needs neither tool; run this after editing the SVG.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")"
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" quorvane.svg -o "quorvane-$size.png"
done
# 256 is stored as PNG inside the .ico (-r), the small sizes as bitmaps, which
# every Windows version reads.
icotool -c -o ../windows/quorvane.ico quorvane-16.png quorvane-24.png \
  quorvane-32.png quorvane-48.png -r quorvane-256.png
