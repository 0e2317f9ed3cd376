#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Draws the application icon from the mark's geometry and writes it as a hicolor icon tree:

    OUT_DIR/scalable/apps/surla.svg
    OUT_DIR/<N>x<N>/apps/surla.png     for N in SIZES

The icon is the mark in dark ink on a rounded plate of the editor's page colour with a hairline
edge, so it reads on light and dark desktops alike. The mark is a thin line drawing; at small sizes
its lines are drawn at least a pixel wide so that they do not fade out. Standard library only, like
make_mark.py, whose shapes and coverage it reuses. Run from anywhere:
    python3 tools/mark/make_icon.py OUT_DIR
"""
import math
import struct
import os
import sys
import zlib

import make_mark as mark

SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
NAME = "surla"

# The icon in mark units: a square canvas, the plate inset in it, the mark centred on the plate.
CANVAS = 420.0
PLATE_INSET = 14.0
PLATE_RADIUS = 72.0
EDGE = 2.0  # the plate's hairline, in mark units at the largest size
STROKE = 4.0  # the mark's lines in the scalable icon: about a pixel at 96 px
MIN_STROKE_PIXELS = 1.0

# Colours of the editor: the page, its hairlines, and the strong ink.
PAGE = (0xF2, 0xF0, 0xEC)
HAIRLINE = (0xA8, 0xA4, 0xA0)
INK = (0x1A, 0x1A, 0x18)

# The mark's drawn extent (its shapes' outer points), centred on the canvas.
MARK_LEFT, MARK_RIGHT, MARK_TOP, MARK_BOTTOM = 18.0, 344.0, 10.0, 246.0
OFFSET_X = (CANVAS - (MARK_LEFT + MARK_RIGHT)) * 0.5
OFFSET_Y = (CANVAS - (MARK_TOP + MARK_BOTTOM)) * 0.5


def plate_distance(x, y):
    """Signed distance in canvas units from the plate's rounded outline (negative inside)."""
    half = CANVAS * 0.5 - PLATE_INSET
    qx = abs(x - CANVAS * 0.5) - (half - PLATE_RADIUS)
    qy = abs(y - CANVAS * 0.5) - (half - PLATE_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - PLATE_RADIUS


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def pixel_colour(x, y, pixel, stroke):
    """Straight RGBA (0..255 floats) at a point of the canvas, one pixel spanning pixel units."""
    clamp = lambda v: max(0.0, min(1.0, v))
    distance = plate_distance(x, y)
    plate = clamp(0.5 - distance / pixel)
    if plate == 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    edge_half = max(EDGE, pixel) * 0.5
    edge = clamp(0.5 + (edge_half - abs(distance + edge_half)) / pixel)
    colour = blend(PAGE, HAIRLINE, edge)
    ink = mark.coverage(x - OFFSET_X, y - OFFSET_Y, stroke, pixel)
    colour = blend(colour, INK, ink)
    return colour + (255.0 * plate,)


def png(size):
    pixel = CANVAS / size
    stroke = max(STROKE * min(1.0, size / 96.0), MIN_STROKE_PIXELS * pixel)
    rows = bytearray()
    for row in range(size):
        rows.append(0)  # filter: none
        for column in range(size):
            r, g, b, a = pixel_colour((column + 0.5) * pixel, (row + 0.5) * pixel, pixel, stroke)
            rows += bytes(round(v) for v in (r, g, b, a))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + mark.png_chunk(b"IHDR", header)
            + mark.png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + mark.png_chunk(b"IEND", b""))


def svg():
    hexed = lambda rgb: "#%02x%02x%02x" % rgb
    points = lambda line: " ".join(f"{x:g},{y:g}" for x, y in line)
    side = CANVAS - 2.0 * PLATE_INSET
    edge = PLATE_INSET + EDGE * 0.5
    lines = [f'<polyline points="{points(line)}"/>' for line in (mark.BODY, mark.STEPS, mark.STEM)]
    lines += [f'<line x1="{a[0]:g}" y1="{a[1]:g}" x2="{b[0]:g}" y2="{b[1]:g}"/>'
              for a, b in mark.DIAGONALS + mark.LEADERS]
    lines += [f'<circle cx="{c[0]:g}" cy="{c[1]:g}" r="{r:g}"/>' for c, r in mark.CIRCLES]
    (dx, dy), dot = mark.DOT
    body = "\n    ".join(lines)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{CANVAS:g}" height="{CANVAS:g}" viewBox="0 0 {CANVAS:g} {CANVAS:g}">
  <rect x="{edge:g}" y="{edge:g}" width="{side - EDGE:g}" height="{side - EDGE:g}" rx="{PLATE_RADIUS - EDGE * 0.5:g}" fill="{hexed(PAGE)}" stroke="{hexed(HAIRLINE)}" stroke-width="{EDGE:g}"/>
  <g transform="translate({OFFSET_X:g} {OFFSET_Y:g})" fill="none" stroke="{hexed(INK)}" stroke-width="{STROKE:g}" stroke-linecap="round" stroke-linejoin="round">
    {body}
    <circle cx="{dx:g}" cy="{dy:g}" r="{dot + (STROKE - mark.STROKE) * 0.5:g}" fill="{hexed(INK)}" stroke="none"/>
  </g>
</svg>
"""


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    write(os.path.join(root, "scalable", "apps", NAME + ".svg"), svg().encode("utf-8"))
    for size in SIZES:
        write(os.path.join(root, f"{size}x{size}", "apps", NAME + ".png"), png(size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
