#!/usr/bin/env python3
"""Draws deskclient's program icon 1 (images/icon1_32.png and icon1_16.png): a blue tile
with a white envelope whose flap meets in a "V". Run it from this folder."""
import struct
import zlib


def png(path, size, pixels):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    head = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw(size):
    s = size / 32.0
    clear, blue, edge = (0, 0, 0, 0), (32, 92, 176, 255), (16, 48, 104, 255)
    white, line = (255, 255, 255, 255), (16, 48, 104, 255)
    px = [[clear] * size for _ in range(size)]
    r = 5 * s
    for y in range(size):
        for x in range(size):
            # A tile with rounded corners.
            cx = min(max(x + 0.5, r), size - r)
            cy = min(max(y + 0.5, r), size - r)
            d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
            if d <= r:
                px[y][x] = edge if d > r - 1 or x in (0, size - 1) or y in (0, size - 1) else blue
    # The envelope.
    left, right, top, bottom = round(6 * s), round(26 * s) - 1, round(9 * s), round(23 * s) - 1
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            border = x in (left, right) or y in (top, bottom)
            px[y][x] = line if border else white
    # The flap: two lines from the top corners to the middle.
    mid_x, mid_y = (left + right) / 2.0, top + (bottom - top) * 0.6
    steps = size * 4
    for i in range(steps + 1):
        t = i / steps
        for x0 in (left, right):
            x = round(x0 + (mid_x - x0) * t)
            y = round(top + (mid_y - top) * t)
            px[y][x] = line
    return px


png("images/icon1_32.png", 32, draw(32))
png("images/icon1_16.png", 16, draw(16))
