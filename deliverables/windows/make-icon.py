#!/usr/bin/env python3
"""Draws the ULMOS mark and writes it as a Windows icon.

The mark: two overlapping discs, left and right channel, on a dark rounded
square; their common lens (the mid signal) is light. Every size is rendered
from the same shapes with 4 x 4 supersampling into a 32-bit image with alpha.

Usage: make-icon.py OUTPUT.ico
"""

import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
SUBSAMPLES = 4

BACKGROUND = (0x1d, 0x27, 0x2c)
LEFT_DISC = (0x2b, 0xc4, 0xd8)
RIGHT_DISC = (0xff, 0xb0, 0x2e)
MID_LENS = (0xf4, 0xf6, 0xf7)

# Shapes in units of the icon's edge (0..1).
CORNER_RADIUS = 0.2
MARGIN = 0.03
DISC_RADIUS = 0.27
DISC_Y = 0.5
LEFT_X = 0.375
RIGHT_X = 0.625


def inside_rounded_square(x, y):
    lo, hi = MARGIN, 1.0 - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    cy = min(max(y, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER_RADIUS ** 2


def inside_disc(x, y, cx):
    return (x - cx) ** 2 + (y - DISC_Y) ** 2 <= DISC_RADIUS ** 2


def colour_at(x, y):
    """The mark's colour at a point, or None outside the icon."""
    if not inside_rounded_square(x, y):
        return None
    left = inside_disc(x, y, LEFT_X)
    right = inside_disc(x, y, RIGHT_X)
    if left and right:
        return MID_LENS
    if left:
        return LEFT_DISC
    if right:
        return RIGHT_DISC
    return BACKGROUND


def render(size):
    """Rows of (r, g, b, a) pixels, top row first, colour not premultiplied."""
    rows = []
    step = 1.0 / (size * SUBSAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(SUBSAMPLES):
                y = (py * SUBSAMPLES + sy + 0.5) * step
                for sx in range(SUBSAMPLES):
                    x = (px * SUBSAMPLES + sx + 0.5) * step
                    colour = colour_at(x, y)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered:
                row.append((r // covered, g // covered, b // covered,
                            covered * 255 // (SUBSAMPLES * SUBSAMPLES)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bmp_image(rows):
    """A 32-bit DIB as icons store it: doubled height, bottom-up BGRA, AND mask."""
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png_image(rows):
    size = len(rows)
    raw = b''.join(b'\x00' + b''.join(bytes(pixel) for pixel in row) for row in rows)

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))

    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def icon_file(sizes):
    # The 256 px image is stored as PNG, the smaller ones as DIBs.
    images = [(size, png_image(render(size)) if size >= 256 else bmp_image(render(size)))
              for size in sizes]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b''
    data = b''
    for size, image in images:
        edge = 0 if size >= 256 else size
        entries += struct.pack('<BBBBHHII', edge, edge, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + entries + data


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], 'wb') as out:
        out.write(icon_file(SIZES))


if __name__ == '__main__':
    main()
