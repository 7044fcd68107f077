#!/usr/bin/env python3
"""Draws the application icon (a gold ring with a tail, on a dark rounded square) as a PNG,
with nothing but the standard library, so the icon can be remade on any build machine:
    python3 tools/make_app_icon.py resources/icons/quorvantis-256.png 256
The drawing matches resources/icons/quorvantis.svg."""
import math
import struct
import sys
import zlib


def coverage(distance: float) -> float:
    """Antialiased coverage of a pixel whose centre lies `distance` inside (>0) an edge."""
    return max(0.0, min(1.0, distance + 0.5))


def rounded_square(x: float, y: float, size: float, radius: float) -> float:
    half = size / 2
    qx = abs(x - half) - (half - radius)
    qy = abs(y - half) - (half - radius)
    outside = math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius
    return coverage(-outside)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(size: int) -> bytes:
    s = size / 256
    background = (0x17, 0x19, 0x1E)
    gold = (0xC9, 0xA8, 0x6A)
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            base = rounded_square(cx, cy, size, 56 * s)
            ring = coverage(14 * s - abs(math.hypot(cx - 128 * s, cy - 122 * s) - 70 * s))
            tail = coverage(14 * s - segment_distance(cx, cy, 160 * s, 156 * s, 204 * s, 204 * s))
            mark = max(ring, tail) * base
            color = [round(background[i] * (1 - mark) + gold[i] * mark) for i in range(3)]
            row += bytes(color + [round(255 * base)])
        rows.append(bytes(row))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out, size = sys.argv[1], int(sys.argv[2])
    with open(out, "wb") as handle:
        handle.write(draw(size))
