#!/usr/bin/env python3
"""Draws the application icon (a green check mark on a film frame) and writes the
sizes the program and its packages use: 32x32.png, 128x128.png, 128x128@2x.png,
icon.ico and icon.icns. Plain Python, no imaging library; run by hand, the results
are committed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
NAVY = (23, 50, 77)
FRAME = (36, 82, 122)
GREEN = (126, 226, 168)


def rounded_box(x, y, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (unit square coordinates)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def segment(x, y, ax, ay, bx, by):
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - vx * t, py - vy * t)


def colour_at(x, y):
    """RGBA of one point of the unit square, or None where transparent."""
    if rounded_box(x, y, 0.047, 0.047, 0.953, 0.953, 0.195) > 0:
        return None
    check = min(segment(x, y, 0.342, 0.508, 0.454, 0.615), segment(x, y, 0.454, 0.615, 0.664, 0.386))
    if check < 0.038:
        return GREEN
    if rounded_box(x, y, 0.146, 0.225, 0.854, 0.775, 0.058) <= 0:
        for band in (0.256, 0.695):
            if band <= y <= band + 0.049:
                for i in range(6):
                    hx = 0.186 + i * 0.117
                    if hx <= x <= hx + 0.059:
                        return NAVY
        return FRAME
    return NAVY


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = samples * samples
            a = acc[3]
            if a == 0:
                row += bytes(4)
            else:
                row += bytes([round(acc[0] / a), round(acc[1] / a), round(acc[2] / a), round(255 * a / n)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = {s: render(s) for s in (16, 32, 48, 128, 256, 512)}
    for name, s in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(images[s])
    # ICO with PNG entries.
    sizes = (16, 32, 48, 256)
    offset = 6 + 16 * len(sizes)
    head, body = struct.pack("<HHH", 0, 1, len(sizes)), b""
    for s in sizes:
        data = images[s]
        head += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(head + body)
    # ICNS with PNG entries ic07 (128), ic08 (256), ic09 (512).
    entries = b""
    for kind, s in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
        entries += kind + struct.pack(">I", 8 + len(images[s])) + images[s]
    with open(os.path.join(HERE, "icon.icns"), "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)


if __name__ == "__main__":
    main()
