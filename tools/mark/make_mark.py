#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Draws the product mark and writes it as Base64 PNG text to resources/SurlaMark.png.b64.

The mark is a 359 x 254 single-colour line drawing in the manner of a technical figure: black lines
on a fully transparent background, antialiased through the alpha channel only. Standard library
only: the PNG is built by hand with zlib and struct. Run from anywhere:
    python3 tools/mark/make_mark.py
"""
import base64
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 359, 254
STROKE = 2.0  # line width in pixels

# Angular body outline along the top, closed.
BODY = [(18, 44), (62, 10), (296, 10), (342, 44), (300, 80), (58, 80), (18, 44)]
# Three parallel diagonal strokes inside the body.
DIAGONALS = [((112, 72), (140, 18)), ((150, 72), (178, 18)), ((188, 72), (216, 18))]
# Stepped outline at the lower right.
STEPS = [(214, 246), (214, 212), (254, 212), (254, 178), (294, 178), (294, 144), (344, 144), (344, 246)]
# Two small open circles, each with a short leader line towards the body.
CIRCLES = [((252, 110), 6.0), ((322, 104), 6.0)]
LEADERS = [((256, 105), (272, 84)), ((318, 99), (306, 84))]
# A long vertical stem from the body down to a horizontal foot that ends in a short upright
# topped by a filled dot.
STEM = [(58, 80), (58, 236), (168, 236), (168, 214)]
DOT = ((168, 207), 5.0)


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(px, py, stroke=STROKE, pixel=1.0):
    """Alpha 0..1 at a pixel centre given in mark units, where one pixel spans pixel units: one
    minus the distance, in pixels, past the stroke's half width. The dot keeps its margin around
    the stroke when the stroke is drawn wider."""
    distance = float("inf")
    for polyline in (BODY, STEPS, STEM):
        for a, b in zip(polyline, polyline[1:]):
            distance = min(distance, segment_distance(px, py, a, b))
    for a, b in DIAGONALS + LEADERS:
        distance = min(distance, segment_distance(px, py, a, b))
    for (cx, cy), radius in CIRCLES:
        distance = min(distance, abs(math.hypot(px - cx, py - cy) - radius))
    line = (stroke * 0.5 - distance) / pixel + 0.5
    (cx, cy), radius = DOT
    filled = (radius + (stroke - STROKE) * 0.5 - math.hypot(px - cx, py - cy)) / pixel + 0.5
    return max(0.0, min(1.0, max(line, filled)))


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def make_png():
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # filter: none
        for x in range(WIDTH):
            rows += bytes((0, 0, 0, round(255 * coverage(x + 0.5, y + 0.5))))
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))


def main():
    text = base64.b64encode(make_png()).decode("ascii")
    lines = [text[i:i + 76] for i in range(0, len(text), 76)]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, "resources", "SurlaMark.png.b64"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
