#!/usr/bin/env python3
"""Renders the launcher's artwork from our own drawings.

The home hero and the library cover are floating islands of blocks seen from above at night,
generated here as SVG (seeded, so every run draws the same scene) and rasterised by
rsvg-convert. The window icon is the mark, rendered small onto a dark tile so that it stays
visible on light and dark panels alike.

The outputs are committed, so building Orvel needs neither this script nor rsvg-convert; run it
again only after changing a drawing:  python3 tools/artwork/render.py
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Face colours of each block kind: top, left (lit by the moon), right (in shade).
KINDS = {
    "grass": ("#4f7a44", "#5a4332", "#3b2c22"),
    "moss": ("#456b3d", "#54402f", "#37291f"),
    "dirt": ("#5a4332", "#4d3a2b", "#33261d"),
    "stone": ("#6b6e76", "#55585f", "#3b3d43"),
    "deep": ("#4a4b52", "#3c3d43", "#2a2b30"),
    "snow": ("#d9dde6", "#9ea3ae", "#6f7480"),
    "sand": ("#9a8a62", "#7c6f4f", "#5a5039"),
    "water": ("#2f5f8f", "#2a5580", "#1e3e5e"),
    "fall": ("#5f92c4", "#4f82b6", "#3a6792"),
    "trunk": ("#6a4a31", "#5a3f2a", "#3f2c1e"),
    "leaves": ("#3d6b3a", "#335c31", "#234222"),
    "pine": ("#2f5a3c", "#284d33", "#1b3624"),
    "lamp": ("#ffd27a", "#ffb347", "#e08a2a"),
}
SKY = (7, 9, 16)


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def mix(colour, other, t):
    return tuple(round(c + (o - c) * t) for c, o in zip(colour, other))


def shade(colour, factor):
    return tuple(max(0, min(255, round(c * factor))) for c in colour)


def css(colour):
    return "#%02x%02x%02x" % colour


def value_noise(rng, size):
    table = [[rng.random() for _ in range(size + 2)] for _ in range(size + 2)]

    def sample(x, y):
        x0, y0 = int(math.floor(x)), int(math.floor(y))
        fx, fy = x - x0, y - y0
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        x0 %= size
        y0 %= size
        a, b = table[y0][x0], table[y0][x0 + 1]
        c, d = table[y0 + 1][x0], table[y0 + 1][x0 + 1]
        return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy

    return sample


class Scene:
    def __init__(self, width, height, seed):
        self.width, self.height = width, height
        self.rng = random.Random(seed)
        self.voxels = {}
        self.lamps = []

    def put(self, i, j, k, kind):
        self.voxels[(i, j, k)] = kind

    def island(self, size, peak, depth, ox=0, oy=0, water=None, trees=0, pines=0, snow_at=None):
        """A roughly round island of size by size columns; returns its surface heights."""
        rng = self.rng
        noise = value_noise(rng, 16)
        heights = {}
        centre = (size - 1) / 2
        for i in range(size):
            for j in range(size):
                dx, dy = (i - centre) / centre, (j - centre) / centre
                dist = math.hypot(dx, dy) + (noise(i * 0.35, j * 0.35) - 0.5) * 0.45
                if dist > 1.0:
                    continue
                ridge = noise(i * 0.18 + 5, j * 0.18 + 3)
                top = round(max(0.0, (1 - dist) ** 1.4 * peak * (0.45 + ridge)))
                bottom = -round((1 - dist) ** 0.8 * depth * (0.7 + 0.5 * noise(i * 0.5 + 9, j * 0.5)) + 1)
                heights[(i, j)] = top
                for k in range(bottom, top + 1):
                    if k == top:
                        kind = "grass"
                        if snow_at is not None and k >= snow_at:
                            kind = "snow"
                        elif k >= peak * 0.55:
                            kind = "stone"
                        elif noise(i * 0.7, j * 0.7 + 20) > 0.72:
                            kind = "moss"
                    elif k > top - 2:
                        kind = "dirt"
                    elif k > bottom + 1 or rng.random() < 0.5:
                        kind = "stone"
                    else:
                        kind = "deep"
                    self.put(ox + i, oy + j, k, kind)
        if water is not None:
            cx, cy, radius = water
            for (i, j), top in heights.items():
                if math.hypot(i - cx, j - cy) <= radius and top <= 2:
                    for k in range(top + 1, 3):
                        self.voxels.pop((ox + i, oy + j, k), None)
                    self.put(ox + i, oy + j, min(top, 1), "sand" if top > 1 else "dirt")
                    self.put(ox + i, oy + j, 2, "water")
                    heights[(i, j)] = -1
        spots = [(i, j) for (i, j), top in heights.items()
                 if top >= 1 and self.voxels.get((ox + i, oy + j, top)) in ("grass", "moss")]
        rng.shuffle(spots)
        placed = []
        for (i, j) in spots:
            if len(placed) >= trees + pines:
                break
            if any(abs(i - a) + abs(j - b) < 4 for a, b in placed):
                continue
            if not all((i + di, j + dj) in heights for di in (-1, 0, 1) for dj in (-1, 0, 1)):
                continue
            placed.append((i, j))
            if len(placed) <= trees:
                self.tree(ox + i, oy + j, heights[(i, j)] + 1)
            else:
                self.pine(ox + i, oy + j, heights[(i, j)] + 1)
        return heights

    def tree(self, i, j, k):
        trunk = 3 + self.rng.randrange(2)
        for n in range(trunk):
            self.put(i, j, k + n, "trunk")
        crown = k + trunk - 1
        for di in (-1, 0, 1):
            for dj in (-1, 0, 1):
                for dk in (0, 1):
                    if dk == 1 and abs(di) + abs(dj) == 2:
                        continue
                    if (i + di, j + dj, crown + dk) not in self.voxels:
                        self.put(i + di, j + dj, crown + dk, "leaves")
        self.put(i, j, crown + 2, "leaves")

    def pine(self, i, j, k):
        for n in range(2):
            self.put(i, j, k + n, "trunk")
        for layer, reach in ((2, 1), (3, 1), (4, 0), (5, 0)):
            for di in range(-reach, reach + 1):
                for dj in range(-reach, reach + 1):
                    if reach and abs(di) + abs(dj) == 2 and layer == 3:
                        continue
                    self.put(i + di, j + dj, k + layer, "pine")

    def waterfall(self, i, j, k_from, k_to):
        for k in range(k_to, k_from + 1):
            self.put(i, j, k, "fall")

    def lamp(self, i, j, k):
        self.put(i, j, k, "lamp")
        self.lamps.append((i, j, k))

    def svg(self, origin, a, extra_back="", moon=(0.2, 0.2, 60)):
        """Projects the blocks: a is half a block's width on screen."""
        b = a / 2
        c = b * math.sqrt(5)  # vertical edge as long as the others: no overlaps at equal depth
        ox, oy = origin

        def project(u, v, w):
            return ox + (u - v) * a, oy + (u + v) * b - w * c

        sums = [i + j for (i, j, _k) in self.voxels]
        near, far = max(sums), min(sums)
        lows = [k for (_i, _j, k) in self.voxels]
        low = min(lows)
        order = sorted(self.voxels, key=lambda p: (p[0] + p[1] + p[2], p[2]))
        out = []
        w, h = self.width, self.height
        mx, my, mr = moon
        out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">')
        out.append('<defs>'
                   '<radialGradient id="sky" cx="%.3f" cy="%.3f" r="1.1">'
                   '<stop offset="0" stop-color="#1d2638"/><stop offset=".45" stop-color="#0d111c"/>'
                   '<stop offset="1" stop-color="#05060a"/></radialGradient>'
                   '<radialGradient id="glow"><stop offset="0" stop-color="#dfe6ff" stop-opacity=".55"/>'
                   '<stop offset=".3" stop-color="#9fb0d8" stop-opacity=".16"/>'
                   '<stop offset="1" stop-color="#9fb0d8" stop-opacity="0"/></radialGradient>'
                   '<radialGradient id="lamp"><stop offset="0" stop-color="#ffb347" stop-opacity=".5"/>'
                   '<stop offset="1" stop-color="#ff9a2a" stop-opacity="0"/></radialGradient>'
                   '<linearGradient id="haze" x1="0" y1="0" x2="0" y2="1">'
                   '<stop offset="0" stop-color="#05060a" stop-opacity="0"/>'
                   '<stop offset="1" stop-color="#05060a" stop-opacity=".85"/></linearGradient>'
                   '</defs>' % (mx, my))
        out.append(f'<rect width="{w}" height="{h}" fill="url(#sky)"/>')
        stars = random.Random(len(self.voxels))
        for _ in range(int(w * h / 5200)):
            x, y = stars.random() * w, stars.random() ** 1.6 * h * 0.9
            r = 0.6 + stars.random() ** 4 * 1.5
            out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.2f}" fill="#e8ecf7" '
                       f'fill-opacity="{0.25 + stars.random() * 0.6:.2f}"/>')
        px, py = mx * w, my * h
        out.append(f'<circle cx="{px:.0f}" cy="{py:.0f}" r="{mr * 5:.0f}" fill="url(#glow)"/>')
        out.append(f'<circle cx="{px:.0f}" cy="{py:.0f}" r="{mr:.0f}" fill="#eef1f8"/>')
        out.append(f'<circle cx="{px + mr * 0.38:.0f}" cy="{py - mr * 0.12:.0f}" r="{mr * 0.86:.0f}" '
                   f'fill="#0f1420" fill-opacity=".18"/>')
        out.append(extra_back)
        jitter = random.Random(7)
        for (i, j, k) in order:
            kind = self.voxels[(i, j, k)]
            depth = (near - (i + j)) / max(1, near - far)
            fog = 0.08 + depth * 0.42
            under = 0.18 + max(0.0, -k / max(1, -low)) * 0.6 if k < 0 else 0.0
            vary = 0.94 + jitter.random() * 0.12
            faces = []
            if (i, j, k + 1) not in self.voxels:
                faces.append((0, [(i, j, k + 1), (i + 1, j, k + 1), (i + 1, j + 1, k + 1), (i, j + 1, k + 1)]))
            if (i, j + 1, k) not in self.voxels:
                faces.append((1, [(i, j + 1, k + 1), (i + 1, j + 1, k + 1), (i + 1, j + 1, k), (i, j + 1, k)]))
            if (i + 1, j, k) not in self.voxels:
                faces.append((2, [(i + 1, j, k + 1), (i + 1, j + 1, k + 1), (i + 1, j + 1, k), (i + 1, j, k)]))
            for face, corners in faces:
                base = hex_rgb(KINDS[kind][face])
                colour = shade(base, vary)
                if kind != "lamp":
                    colour = mix(colour, (0, 0, 0), under)
                    colour = mix(colour, SKY, fog)
                points = " ".join("%.1f,%.1f" % project(*p) for p in corners)
                out.append(f'<polygon points="{points}" fill="{css(colour)}"/>')
        for (i, j, k) in self.lamps:
            x, y = project(i + 0.5, j + 0.5, k + 0.5)
            out.append(f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{a * 3.2:.0f}" fill="url(#lamp)"/>')
        out.append(f'<rect y="{h * 0.78:.0f}" width="{w}" height="{h * 0.22 + 1:.0f}" fill="url(#haze)"/>')
        out.append('</svg>')
        return "\n".join(out)


def hero():
    scene = Scene(1920, 1080, seed=11)
    scene.island(26, peak=11, depth=13, water=(16.5, 17.5, 3.6), trees=5, pines=4, snow_at=9)
    scene.lamp(19, 9, 3)
    scene.lamp(8, 17, 4)
    small = Scene(1920, 1080, seed=5)
    small.island(7, peak=3, depth=5, trees=1)
    back = small.svg((300, 300), 14, moon=(0.2, 0.2, 0)).split("\n")
    # The far islet shares the sky: keep only its blocks, dimmed as distant things are.
    blocks = "\n".join(line for line in back if line.startswith("<polygon"))
    scene_svg = scene.svg((1180, 275), 27, moon=(0.78, 0.17, 46),
                          extra_back=f'<g opacity=".42">{blocks}</g>')
    return scene_svg


def cover():
    scene = Scene(720, 1080, seed=23)
    heights = scene.island(13, peak=6, depth=12, trees=2, pines=1, snow_at=6)
    # A stream leaves the island over its front-left edge and falls into the dark.
    edge = max((j for (i, j) in heights if i == 7), default=12)
    top = heights[(7, edge)]
    scene.waterfall(7, edge + 1, top, top - 22)
    scene.lamp(4, 5, heights.get((4, 5), 0) + 1)
    return scene.svg((360, 330), 25, moon=(0.74, 0.13, 34))


def mark_tile(mark_svg_path):
    with open(mark_svg_path, encoding="utf-8") as handle:
        mark = handle.read()
    path = mark[mark.index("<path"):mark.index("/>", mark.index("<path")) + 2]
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 256 256">'
            '<rect x="8" y="8" width="240" height="240" rx="58" fill="#0b0b0d"/>'
            f'<g transform="translate(128 128) scale(.8) translate(-128 -128)">{path}</g></svg>')


# A small PNG reader and writer: rsvg-convert writes RGBA at a modest compression level, and the
# pictures are embedded in the executable, so they are stored again as RGB at the best level.
def read_png(path):
    with open(path, "rb") as handle:
        data = handle.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, bits, colour, _c, _f, interlace = header
    assert bits == 8 and colour in (2, 6) and interlace == 0, "rsvg-convert writes 8-bit RGB(A)"
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = prev[x]
            corner = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        prev = line
    if channels == 3:
        rows = [b"".join(row[x:x + 3] + b"\xff" for x in range(0, len(row), 3)) for row in rows]
    return width, height, rows


def write_png(path, width, height, rows, alpha):
    channels = 4 if alpha else 3
    packed = []
    for line in rows:
        packed.append(line if alpha else bytes(b for n, b in enumerate(line) if n % 4 != 3))
    out, prev = bytearray(), bytes(width * channels)
    for line in packed:
        # Sub and Up suit flat-coloured art; pick per row whichever leaves smaller numbers.
        sub = bytes((line[x] - (line[x - channels] if x >= channels else 0)) & 255 for x in range(len(line)))
        up = bytes((line[x] - prev[x]) & 255 for x in range(len(line)))
        cost = lambda row: sum(v if v < 128 else 256 - v for v in row)
        out += b"\x01" + sub if cost(sub) <= cost(up) else b"\x02" + up
        prev = line

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as handle:
        handle.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                     + chunk(b"IDAT", zlib.compress(bytes(out), 9)) + chunk(b"IEND", b""))


def rasterise(svg_text, work, name):
    source = os.path.join(work, name + ".svg")
    target = os.path.join(work, name + ".png")
    with open(source, "w", encoding="utf-8") as handle:
        handle.write(svg_text)
    subprocess.run(["rsvg-convert", "-o", target, source], check=True)
    return read_png(target)


def main():
    work = tempfile.mkdtemp(prefix="orvel-artwork-")
    keep = "--keep" in sys.argv
    for name, drawing, size in (("minecraft-home-hero", hero, (1920, 1080)),
                                ("minecraft-library-cover", cover, (720, 1080))):
        width, height, rows = rasterise(drawing(), work, name)
        assert (width, height) == size, (name, width, height)
        write_png(os.path.join(ROOT, "ui", name + ".png"), width, height, rows, alpha=False)
        print(name, os.path.getsize(os.path.join(ROOT, "ui", name + ".png")), "bytes")
    width, height, rows = rasterise(mark_tile(os.path.join(ROOT, "ui", "orvel-icon.svg")), work, "icon")
    assert (width, height) == (32, 32)
    with open(os.path.join(ROOT, "manifest", "icons", "window-icon-32.rgba"), "wb") as handle:
        handle.write(b"".join(rows))
    if keep:
        print("drawings kept in", work)
    else:
        for entry in os.listdir(work):
            os.remove(os.path.join(work, entry))
        os.rmdir(work)


if __name__ == "__main__":
    main()
