#!/usr/bin/env python3
"""Draws Kestrune's icon (a tunnel portal with an arrow going in) and writes it as a .ico file.

Usage: kestrune_icon.py OUTPUT.ico [PREVIEW.png]

The picture is defined here as shapes in a unit square, so every size is drawn from the
shapes rather than scaled from one bitmap. Edges are anti-aliased from signed distances.
"""

import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 256)
# Windows reads the largest size as PNG; smaller entries stay plain bitmaps, which every
# Windows version and Wine read.
PNG_MIN_SIZE = 256


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


# ---- signed distances, negative inside ------------------------------------------------------


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return d


def stroke(points, half_width):
    """A polyline with round joints and ends."""
    segments = list(zip(points, points[1:]))

    def d(x, y):
        best = math.inf
        for (ax, ay), (bx, by) in segments:
            dx, dy = bx - ax, by - ay
            t = clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy))
            best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
        return best - half_width

    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


# ---- the picture ------------------------------------------------------------------------------

TILE_TOP = (43, 108, 166)
TILE_BOTTOM = (19, 52, 88)
STONE = (238, 242, 246)
MOUTH = (10, 27, 45)
ARROW = (242, 140, 52)  # a kestrel's rust

ARCH_Y = 0.58
LAYERS = (
    (box(0.03, 0.03, 0.97, 0.97, radius=0.2), lambda y: mix(TILE_TOP, TILE_BOTTOM, y)),
    (union(circle(0.5, ARCH_Y, 0.33), box(0.17, ARCH_Y, 0.83, 0.86)), lambda y: STONE),
    (union(circle(0.5, ARCH_Y, 0.2), box(0.3, ARCH_Y, 0.7, 0.86)), lambda y: MOUTH),
    (stroke([(0.43, 0.54), (0.56, 0.66), (0.43, 0.78)], 0.05), lambda y: ARROW),
)


def render(size):
    """Straight-alpha RGBA rows, top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            x, y = (px + 0.5) / size, (py + 0.5) / size
            r = g = b = a = 0.0
            for shape, paint in LAYERS:
                # Half a pixel either side of the edge is blended: 1 px of anti-aliasing.
                cover = clamp(0.5 - shape(x, y) * size)
                if cover <= 0.0:
                    continue
                cr, cg, cb = paint(y)
                out_a = cover + a * (1.0 - cover)
                r = (cr * cover + r * a * (1.0 - cover)) / out_a
                g = (cg * cover + g * a * (1.0 - cover)) / out_a
                b = (cb * cover + b * a * (1.0 - cover)) / out_a
                a = out_a
            row.append((round(r), round(g), round(b), round(a * 255)))
        rows.append(row)
    return rows


# ---- file formats -----------------------------------------------------------------------------


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit icon bitmap: header with doubled height, colour rows, then the AND mask."""
    size = len(rows)
    bottom_up = rows[::-1]
    colour = b"".join(bytes((b, g, r, a)) for row in bottom_up for r, g, b, a in row)
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in bottom_up:
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def ico(images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        entries.append(struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: kestrune_icon.py OUTPUT.ico [PREVIEW.png]\n")
        return 2
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(rows) if size >= PNG_MIN_SIZE else dib(rows)))
    with open(argv[1], "wb") as out:
        out.write(ico(images))
    if len(argv) == 3:
        with open(argv[2], "wb") as out:
            out.write(png(render(256)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
