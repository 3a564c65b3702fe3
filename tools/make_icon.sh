#!/usr/bin/env bash
# Regenerates the Windows icon app/alloca64.ico: 48 and 256 pixels drawn from
# app/alloca64.svg, 16 and 32 pixels from app/alloca64_small.svg (the same
# picture without the "64" and the grid lines, which smudge at those sizes),
# by rsvg-convert, and packed as they are (PNG images, which Windows reads in
# an icon since Vista). The .ico is kept in the repository, so that a build
# needs no image tools; run this after changing either SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh icon
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32; do rsvg-convert -w $size -h $size app/alloca64_small.svg -o "$work/$size.png"; done
for size in 48 256; do rsvg-convert -w $size -h $size app/alloca64.svg -o "$work/$size.png"; done
python3 - "$work" app/alloca64.ico <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
images = [(size, open("%s/%d.png" % (work, size), "rb").read()) for size in (256, 48, 32, 16)]
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries = b""
for size, data in images:
    # Width and height 0 mean 256; no palette; 1 plane, 32 bits a pixel.
    entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(data for _, data in images))
PY
identify app/alloca64.ico
