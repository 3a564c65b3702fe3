#!/usr/bin/env bash
# Regenerates the Windows icon app/alloca64.ico (16, 32, 48 and 256 pixels)
# from app/alloca64.svg with ImageMagick. The .ico is kept in the repository,
# so that a build needs no image tools; run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -background none -density 384 app/alloca64.svg -depth 8 \
  -define icon:auto-resize=256,48,32,16 app/alloca64.ico
identify app/alloca64.ico
