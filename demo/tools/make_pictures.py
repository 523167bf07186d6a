#!/usr/bin/env python3
"""Draws the demo's pictures (our own work, no outside sources).

Writes into demo/data/image/: title_bg.qil.png (the night sky over the hills), title_moon.qil.png
(its moon, a picture of its own above the scrolling star band), stars.qil.png (the tile of that
band), menu.qil.png and menu_hover.qil.png (the selection image: the title's three plates),
scene_bg.qil.png and moon.qil.png (the story's hill at dusk and its moon), sea_bg.qil.png and
forest_bg.qil.png (the two endings), btn*.qil.png and btn_small*.qil.png (button plates: normal,
hover or focus, pressed), book.qil.png (a 16 x 16 open book that captions carry inline),
ball.qil.png and firefly.qil.png (particles), and spark frames that `vellc qil from-png` joins
into spark.qil; and demo/data/image/menu.map, the selection image's regions. Run from the
repository root:
python3 demo/tools/make_pictures.py [VELLC]
"""
import math
import os
import struct
import subprocess
import sys
import zlib

OUT = os.path.join("demo", "data", "image")
MENU_W = 480


def png(path, w, h, pixel, alpha=False):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            p = pixel(x, y)
            row += bytes(p[: 4 if alpha else 3])
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def clamp(v):
    return max(0, min(255, int(v)))


def sky(x, y):
    t = y / 480
    r, g, b = 10 + 40 * t, 12 + 30 * t, 40 + 90 * t
    hill = 360 + 40 * math.sin(x / 90) + 20 * math.sin(x / 37 + 1)
    if y > hill:
        d = (y - hill) / 120
        r, g, b = 20 + 10 * d, 60 - 20 * d, 40 - 10 * d
    return clamp(r), clamp(g), clamp(b)


def title_moon(x, y):
    # The title's full moon and its glow (140 x 140, on transparent black): a picture of its
    # own, so that the scrolling star band passes behind it.
    d = math.hypot(x - 69.5, y - 69.5)
    if d < 46:
        return 235, 230, 200, 255
    if d < 70:
        return 235, 230, 200, clamp(255 * (70 - d) / 24 * 0.35)
    return 0, 0, 0, 0


def twinkle(x, y, top, seed):
    # Scattered stars, fainter towards the horizon: the factor (0 to 1) of star light at (x, y).
    h = (x * 73856093 ^ y * 19349663 ^ seed) & 0xFFFF
    if y < top and h % 149 == 0:
        return (1 - y / top) * (0.45 + (h % 7) / 12)
    return 0


def mix(c, to, k):
    return tuple(c[i] + (to[i] - c[i]) * k for i in range(3))


def sea(x, y):
    # The first ending: the sea at night, a moon low in the sky, its light in a path of
    # glints on the water, and the dark shore road in front.
    horizon = 290
    c = mix((6, 10, 34), (40, 52, 104), min(1, y / horizon))
    k = twinkle(x, y, horizon - 20, 7)
    c = mix(c, (250, 245, 225), k)
    moon = math.hypot(x - 180, y - 120)
    if moon < 34:
        c = (240, 236, 210)
    elif moon < 60:
        c = mix(c, (240, 236, 210), (60 - moon) / 26 * 0.35)
    if y >= horizon:
        d = (y - horizon) / (480 - horizon)
        c = mix((24, 34, 74), (8, 14, 36), d)
        # The moon's path: a band under the moon that widens toward the shore, broken into glints.
        half = 10 + 110 * d
        band = abs(x - 180) / half
        wave = math.sin(x / 6.0 + y * 0.9) * math.sin(y * 0.37)
        if band < 1 and wave > 0.25 + 0.5 * band:
            c = mix(c, (235, 230, 190), 0.8 * (1 - band) + 0.1)
    shore = 420 + 18 * math.sin(x / 80 + 1) + 6 * math.sin(x / 21)
    if y > shore:
        d = min(1, (y - shore) / 60)
        c = mix((30, 30, 40), (14, 14, 20), d)
    return tuple(clamp(v) for v in c)


def forest(x, y):
    # The second ending: a path between dark trees under a starry strip of sky, glow-worms
    # glinting in the undergrowth.
    c = mix((8, 14, 32), (24, 40, 60), y / 480)
    k = twinkle(x, y, 200, 11)
    c = mix(c, (250, 245, 225), k)
    # Trunks: dark columns of varying width, nearer ones darker and wider.
    for cx, w, shade in ((40, 34, 0.2), (150, 18, 0.45), (230, 10, 0.6), (410, 12, 0.6), (480, 20, 0.45),
                         (600, 40, 0.2), (320, 6, 0.75)):
        sway = 6 * math.sin(y / 90 + cx)
        if abs(x - cx - sway) < w / 2:
            c = mix((10, 16, 14), c, shade * 0.5)
    # Crowns: a ragged canopy over the top.
    canopy = 90 + 40 * math.sin(x / 45) + 22 * math.sin(x / 13 + 2) + 60 * (1 - abs(x - 320) / 320) * -1
    if y < canopy:
        c = mix(c, (6, 18, 14), 0.85)
    # The path: a pale strip narrowing toward the far trees.
    ground = 330
    if y > ground:
        d = (y - ground) / (480 - ground)
        c = mix((18, 34, 24), (10, 22, 14), d)
        half = 12 + 170 * d
        if abs(x - 320 - 30 * (1 - d) * math.sin(d * 4)) < half:
            c = mix((44, 44, 40), (30, 30, 26), d)
        elif ((x * 2654435761 ^ y * 40503) & 0xFFFF) % 233 == 0:
            c = (190, 240, 120)
    # Moonlight beyond the trees, where the path leads.
    glow = math.hypot((x - 320) / 1.6, y - 300)
    if glow < 90:
        c = mix(c, (120, 130, 150), (1 - glow / 90) ** 2 * 0.5)
    return tuple(clamp(v) for v in c)


def scene(x, y):
    # The story's hill at dusk: a sky from deep blue to a warm horizon, scattered stars, far
    # hills, the near hill and a lone tree on it.
    t = y / 330
    top, mid, low = (8, 12, 38), (38, 36, 96), (150, 86, 96)
    if t < 0.6:
        k = t / 0.6
        r, g, b = (top[i] + (mid[i] - top[i]) * k for i in range(3))
    else:
        k = min(1, (t - 0.6) / 0.4)
        r, g, b = (mid[i] + (low[i] - mid[i]) * k for i in range(3))
    h = (x * 73856093 ^ y * 19349663) & 0xFFFF
    if y < 300 and h % 157 == 0:
        k = (1 - y / 300) * (0.5 + (h % 7) / 12)
        r, g, b = r + (250 - r) * k, g + (245 - g) * k, b + (225 - b) * k
    far = 318 + 22 * math.sin(x / 70 + 0.5) + 10 * math.sin(x / 23)
    if y > far:
        d = min(1, (y - far) / 60)
        r, g, b = 46 - 16 * d, 38 - 12 * d, 78 - 30 * d
    near = 372 + 30 * math.sin(x / 120 + 2.2) + 6 * math.sin(x / 31)
    if y > near:
        d = min(1, (y - near) / 100)
        r, g, b = 22 - 12 * d, 40 - 22 * d, 36 - 20 * d
    # The tree: a trunk and a round crown, dark against the sky.
    base = 372 + 30 * math.sin(560 / 120 + 2.2) + 6 * math.sin(560 / 31)
    if abs(x - 560) < 4 and base - 60 < y <= base + 4:
        r, g, b = 14, 18, 20
    crown = min(math.hypot(x - 560, y - (base - 78)) / 34, math.hypot(x - 542, y - (base - 62)) / 24,
                math.hypot(x - 580, y - (base - 60)) / 26)
    if crown < 1:
        r, g, b = 12, 22, 22
    return clamp(r), clamp(g), clamp(b)


def moon(x, y):
    # A 120 x 120 moon with its glow, on transparent black.
    d = math.hypot(x - 59.5, y - 59.5)
    if d < 30:
        shade = 1 - 0.12 * max(0, (x - 45) / 40)
        return clamp(245 * shade), clamp(238 * shade), clamp(205 * shade), 255
    a = max(0, 1 - (d - 30) / 30) ** 2 * 0.45
    return 240, 232, 200, clamp(255 * a)


def stars(x, y):
    # A 64 x 32 tile: a few soft points on transparent black.
    a = 0
    for sx, sy, s in ((8, 6, 1.6), (40, 20, 1.2), (27, 27, 1.0), (55, 9, 0.9)):
        d = math.hypot(x - sx, y - sy)
        a = max(a, 255 * max(0, 1 - d / (2.2 * s)))
    return 255, 250, 220, clamp(a)


PLATE_COLOURS = ((50, 64, 130), (52, 110, 96), (130, 52, 64))


def plate(w, h, hover, n=3):
    def f(x, y):
        i = min(n - 1, x * n // w)
        cell = w / n
        cx = cell * i + cell / 2
        half = cell / 2 - 8
        # Rounded plates: distance outside a rectangle shrunk by the corner radius.
        r = 10
        dx = max(0, abs(x + 0.5 - cx) - (half - r))
        dy = max(0, abs(y + 0.5 - h / 2) - (h / 2 - 6 - r))
        d = math.hypot(dx, dy) - r
        if d > 0.5:
            return 0, 0, 0, 0
        cover = clamp(255 * min(1, 0.5 - d))
        glow = 70 if hover else 0
        base = tuple(v + (glow if v < 100 else glow // 2) for v in PLATE_COLOURS[i])
        # Lighter towards the top, a thin bright rim, the captions come from the text engine.
        t = (y - 6) / (h - 12)
        shade = 1.35 - 0.55 * t
        rim = d > -2.0
        c = tuple(clamp(v * shade + (60 if rim else 0)) for v in base)
        return c + (min(cover, 235),)
    return f


def button(w, h, state):
    # A rounded button plate: deep blue (0 normal), lighter under the mouse or the keyboard focus
    # (1), darker and pushed in (2); a thin light rim, lighter towards the top.
    base = ((40, 56, 120), (70, 96, 170), (28, 38, 90))[state]

    def f(x, y):
        r = 8
        dx = max(0, abs(x + 0.5 - w / 2) - (w / 2 - 1 - r))
        dy = max(0, abs(y + 0.5 - h / 2) - (h / 2 - 1 - r))
        d = math.hypot(dx, dy) - r
        if d > 0.5:
            return 0, 0, 0, 0
        cover = clamp(255 * min(1, 0.5 - d))
        t = y / h
        shade = (1.3 - 0.5 * t) if state != 2 else (0.8 + 0.4 * t)
        rim = d > -1.5
        c = tuple(clamp(v * shade + (90 if rim else 0)) for v in base)
        return c + (min(cover, 240),)
    return f


def firefly(x, y):
    # A 12 x 12 glow-worm light: a bright yellow-green core and a soft halo.
    d = math.hypot(x - 5.5, y - 5.5)
    return 220, 255, 140, clamp(255 * max(0, 1 - d / 6) ** 1.5)


def spark(frame):
    def f(x, y):
        d = math.hypot(x - 15.5, y - 15.5)
        ang = math.atan2(y - 15.5, x - 15.5) + frame * math.pi / 8
        ray = abs(math.cos(ang * 2)) ** 8
        a = max(0, 1 - d / 16) * (0.4 + 0.6 * ray)
        return 255, clamp(200 + 40 * math.sin(frame)), clamp(120 + 100 * ray), clamp(255 * a)
    return f


def ball(x, y):
    d = math.hypot(x - 7.5, y - 7.5)
    return 255, 255, 255, clamp(255 * max(0, 1 - d / 8))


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


def main():
    os.makedirs(OUT, exist_ok=True)
    png(os.path.join(OUT, "title_bg.qil.png"), 640, 480, sky)
    png(os.path.join(OUT, "stars.qil.png"), 64, 32, stars, alpha=True)
    png(os.path.join(OUT, "scene_bg.qil.png"), 640, 480, scene)
    png(os.path.join(OUT, "moon.qil.png"), 120, 120, moon, alpha=True)
    png(os.path.join(OUT, "book.qil.png"), 16, 16, book, alpha=True)
    png(os.path.join(OUT, "title_moon.qil.png"), 140, 140, title_moon, alpha=True)
    png(os.path.join(OUT, "sea_bg.qil.png"), 640, 480, sea)
    png(os.path.join(OUT, "forest_bg.qil.png"), 640, 480, forest)
    png(os.path.join(OUT, "menu.qil.png"), MENU_W, 70, plate(MENU_W, 70, False), alpha=True)
    png(os.path.join(OUT, "menu_hover.qil.png"), MENU_W, 70, plate(MENU_W, 70, True), alpha=True)
    png(os.path.join(OUT, "ball.qil.png"), 16, 16, ball, alpha=True)
    png(os.path.join(OUT, "firefly.qil.png"), 12, 12, firefly, alpha=True)
    for suffix, state in (("", 0), ("_hover", 1), ("_pressed", 2)):
        png(os.path.join(OUT, "btn%s.qil.png" % suffix), 140, 40, button(140, 40, state), alpha=True)
        png(os.path.join(OUT, "btn_small%s.qil.png" % suffix), 96, 28, button(96, 28, state), alpha=True)
    frames = []
    for i in range(4):
        p = os.path.join(OUT, "spark%d.png" % i)
        png(p, 32, 32, spark(i), alpha=True)
        frames.append(p)
    vellc = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "vellc")
    subprocess.check_call([vellc, "qil", "from-png"] + frames + ["-o", os.path.join(OUT, "spark.qil"), "--delay", "80"])
    for p in frames:
        os.remove(p)
    # Regions of the selection image, one per plate: a new game, the saved game, the galleries.
    names = (b"start", b"continue", b"gallery")
    regions = struct.pack("<i", len(names))
    cell = MENU_W // len(names)
    for i, name in enumerate(names):
        left = cell * i
        regions += struct.pack("<i", len(name)) + name + b"\x00" + struct.pack("<iiii", left + 8, 6, left + cell - 9, 63)
    with open(os.path.join(OUT, "menu.map"), "wb") as f:
        f.write(regions)


if __name__ == "__main__":
    main()
