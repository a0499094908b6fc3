#!/usr/bin/env python3
"""Draws Nolvar's icon (a double reed on its staple, in the window's colours) and writes it as a
Windows .ico with the four sizes Windows asks for: 16, 32 and 48 pixels as bitmaps, 256 as PNG;
or, for Linux desktops, one size as a PNG file.

Usage: make-icon.py OUTPUT.ico
       make-icon.py --png SIZE OUTPUT.png
"""
import math
import struct
import sys
import zlib

BACKGROUND = (0x20, 0x22, 0x25)
ACCENT = (0xE8, 0x9A, 0x3C)
REFERENCE = (0x5A, 0xA9, 0xE6)
SIZES = (16, 32, 48, 256)
SUPERSAMPLING = 4


def rounded_square(x, y, radius):
    """Inside the unit square with rounded corners."""
    cx = min(max(x, radius), 1.0 - radius)
    cy = min(max(y, radius), 1.0 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def reed(x, y):
    """The two blades: a leaf that widens from the staple to a flat tip at the top."""
    if not 0.14 <= y <= 0.56:
        return False
    t = (0.56 - y) / 0.42  # 0 at the staple, 1 at the tip
    half_width = 0.07 + 0.13 * math.sin(t * math.pi / 2)
    return abs(x - 0.5) <= half_width


def staple(x, y):
    return 0.56 <= y <= 0.86 and abs(x - 0.5) <= 0.05 - 0.015 * (y - 0.56) / 0.30


def cork(x, y):
    return 0.70 <= y <= 0.86 and abs(x - 0.5) <= 0.085


def colour_at(x, y):
    """RGBA of a point of the unit square (y down)."""
    if not rounded_square(x, y, 0.2):
        return (0, 0, 0, 0)
    if reed(x, y):
        # The opening between the blades at the tip.
        if y <= 0.2 and abs(x - 0.5) <= 0.18:
            return (*BACKGROUND, 255) if abs(y - 0.17) <= 0.012 else (*ACCENT, 255)
        return (*ACCENT, 255)
    if cork(x, y):
        return (*REFERENCE, 255)
    if staple(x, y):
        return (*REFERENCE, 255)
    return (*BACKGROUND, 255)


def render(size):
    """Rows of RGBA pixels, top row first, each averaged over a grid of samples."""
    rows = []
    n = SUPERSAMPLING
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / (n * n)
            if total[3] > 0:
                row.append(tuple(round(c / total[3]) for c in total[:3]) + (round(alpha),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(channel for pixel in row for channel in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(rows):
    """A 32-bit icon bitmap: BGRA rows bottom-up, then an all-clear AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        with open(sys.argv[3], "wb") as out:
            out.write(png(render(int(sys.argv[2]))))
        return
    images = [(size, png(render(size)) if size >= 256 else bitmap(render(size))) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
