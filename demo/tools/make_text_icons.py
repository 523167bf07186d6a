#!/usr/bin/env python3
"""Draws the small pictures that captions of the demo carry inline (our own work).

Writes demo/data/image/book.qil.png: a 16 x 16 open book in the warm cream of the history window's title,
with a soft edge (alpha) so it sits on any background. Run from the repository root:
python3 demo/tools/make_text_icons.py
"""
import os
import struct
import zlib

OUT = os.path.join("demo", "data", "image")


def png(path, w, h, pixel):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            row += bytes(pixel(x, y))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def book(x, y):
    # Two pages meeting at the spine (x 7.5), their top edges dipping towards it; a cover line
    # below them and a few lines of text on each page.
    cx = 7.5
    d = abs(x - cx)
    top = 3 + (7 - d) * 0.35
    cover, page, ink = (170, 110, 60), (255, 236, 200), (190, 140, 90)
    if d > 7.5 or y < 2 or y > 14:
        return (0, 0, 0, 0)
    if y >= 13:
        return cover + (255,) if d <= 7.2 else (0, 0, 0, 0)
    if y < top:
        return (0, 0, 0, 0) if y < top - 1 else page + (110,)
    if d < 0.6:
        return cover + (255,)
    if d >= 7:
        return cover + (200,)
    if 1.5 < d < 6 and int(y - top) % 3 == 1 and y < 12:
        return ink + (255,)
    return page + (255,)


if __name__ == "__main__":
    png(os.path.join(OUT, "book.qil.png"), 16, 16, book)
