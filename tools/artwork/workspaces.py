#!/usr/bin/env python3
"""Renders the artwork of the four Thunderstore game workspaces from our own drawings.

Each game gets a home hero and a library cover, drawn here as SVG from a few seeded scenes and
rasterised by rsvg-convert, then stored as 8-bit RGB PNG (no alpha, no interlacing) by the
writer of render.py:

  lethal-company   a salvage ship landed before a lit factory on a rusty moon at night
  repo             a dark-green figure with two glowing eyes in a gridded corridor
  peak             ridges of a mountain range at dusk
  content-warning  a camcorder's viewfinder on a dark cellar

Beside them it writes four small vector pictures in the same palettes (a figure on a grid, the
figure in its corridor, a mountain at dusk and a camcorder). Nothing in the page refers to them;
they are shipped as plain drawings for later use.

The outputs are committed, so building Orvel needs neither this script nor rsvg-convert; run it
again only after changing a drawing:  python3 tools/artwork/workspaces.py
"""

import math
import os
import random
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render import ROOT, rasterise, write_png  # noqa: E402

SVG_HEAD = '<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'


def pts(points):
    return " ".join(f"{x:.1f},{y:.1f}" for x, y in points)


def stars(rng, w, h, count, top=0.55, colour="#e9e4dc"):
    out = []
    for _ in range(count):
        x, y = rng.random() * w, rng.random() ** 1.5 * h * top
        r = (0.35 + rng.random() ** 4 * 1.1) * max(1.0, w / 600)
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.2f}" fill="{colour}" '
                   f'fill-opacity="{0.2 + rng.random() * 0.6:.2f}"/>')
    return "".join(out)


def ridge(rng, w, base, rough, steps, peaks=()):
    """A skyline from left to right by midpoint displacement; peaks lift it around given points."""
    n = 2 ** steps
    ys = [0.0] * (n + 1)
    ys[0], ys[n] = rng.uniform(-1, 1) * rough, rng.uniform(-1, 1) * rough
    size, amp = n, rough
    while size > 1:
        half = size // 2
        for i in range(half, n, size):
            ys[i] = (ys[i - half] + ys[i + half]) / 2 + rng.uniform(-1, 1) * amp
        size, amp = half, amp * 0.55
    line = []
    for i in range(n + 1):
        x = w * i / n
        lift = sum(height * max(0.0, 1 - abs(x - px) / spread) ** 1.35 for px, height, spread in peaks)
        line.append((x, base + ys[i] - lift))
    return line


# ---- Lethal Company: a salvage ship before a factory on a rusty moon ------------------------------


def lethal_company(w, h, portrait=False, seed=3):
    rng = random.Random(seed)
    u = min(w, h)
    horizon = h * (0.66 if portrait else 0.7)
    out = [SVG_HEAD.format(w=w, h=h),
           '<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
           '<stop offset="0" stop-color="#07090b"/><stop offset=".5" stop-color="#15110f"/>'
           '<stop offset=".82" stop-color="#4a2616"/><stop offset="1" stop-color="#6e3a1c"/></linearGradient>'
           '<linearGradient id="beam" x1="0" y1="0" x2="0" y2="1">'
           '<stop offset="0" stop-color="#ffd68a" stop-opacity=".85"/>'
           '<stop offset="1" stop-color="#ffb24a" stop-opacity="0"/></linearGradient>'
           '<radialGradient id="pool"><stop offset="0" stop-color="#ffbf63" stop-opacity=".55"/>'
           '<stop offset="1" stop-color="#ff9a2a" stop-opacity="0"/></radialGradient>'
           '<radialGradient id="lamp"><stop offset="0" stop-color="#ffcf7a" stop-opacity=".9"/>'
           '<stop offset="1" stop-color="#ff9a2a" stop-opacity="0"/></radialGradient>'
           '<linearGradient id="fog" x1="0" y1="0" x2="0" y2="1">'
           '<stop offset="0" stop-color="#6e4a32" stop-opacity="0"/>'
           '<stop offset=".5" stop-color="#6e4a32" stop-opacity=".28"/>'
           '<stop offset="1" stop-color="#6e4a32" stop-opacity="0"/></linearGradient></defs>',
           f'<rect width="{w}" height="{h}" fill="url(#sky)"/>',
           stars(rng, w, h, int(w * h / 2600))]
    # A pale gas giant low over the horizon, half in shadow.
    px, py, pr = (w * 0.78, h * 0.2, u * 0.2) if not portrait else (w * 0.72, h * 0.16, u * 0.24)
    out.append(f'<clipPath id="planet"><circle cx="{px:.1f}" cy="{py:.1f}" r="{pr:.1f}"/></clipPath>'
               f'<g clip-path="url(#planet)"><circle cx="{px:.1f}" cy="{py:.1f}" r="{pr:.1f}" fill="#b7a389" fill-opacity=".5"/>')
    for k in range(4):
        out.append(f'<ellipse cx="{px:.1f}" cy="{py + pr * (k - 1.5) * 0.32:.1f}" rx="{pr * 0.97:.1f}" '
                   f'ry="{pr * 0.07:.1f}" fill="#8d7660" fill-opacity=".35"/>')
    out.append(f'<circle cx="{px - pr * 0.42:.1f}" cy="{py - pr * 0.2:.1f}" r="{pr * 1.02:.1f}" '
               f'fill="#08090b" fill-opacity=".78"/></g>')
    # Far mesas, then the factory's blocks with a chimney and lit windows.
    far = ridge(rng, w, horizon - u * 0.05, u * 0.05, 6, peaks=((w * 0.2, u * 0.08, w * 0.2),))
    out.append(f'<polygon points="{pts(far + [(w, h), (0, h)])}" fill="#1f1512"/>')
    fx0, fx1 = (w * 0.46, w * 0.98) if not portrait else (w * 0.18, w * 0.96)
    x = fx0
    windows = []
    while x < fx1:
        bw = u * rng.uniform(0.07, 0.16)
        bh = u * rng.uniform(0.1, 0.3) * (1.3 if portrait else 1)
        top = horizon - bh
        out.append(f'<rect x="{x:.1f}" y="{top:.1f}" width="{bw:.1f}" height="{bh + 2:.1f}" fill="#0d0b0b"/>')
        for _ in range(rng.randrange(2, 6)):
            wx, wy = x + rng.uniform(0.1, 0.8) * bw, top + rng.uniform(0.12, 0.8) * bh
            windows.append((wx, wy))
        if rng.random() < 0.35:
            out.append(f'<rect x="{x + bw * 0.3:.1f}" y="{top - bh * 0.55:.1f}" width="{bw * 0.16:.1f}" '
                       f'height="{bh * 0.56:.1f}" fill="#0d0b0b"/>')
            out.append(f'<circle cx="{x + bw * 0.38:.1f}" cy="{top - bh * 0.57:.1f}" r="{u * 0.006:.1f}" '
                       f'fill="#ff5a3c"/>')
        x += bw + u * rng.uniform(0.0, 0.02)
    ww = u * 0.012
    for wx, wy in windows:
        out.append(f'<rect x="{wx:.1f}" y="{wy:.1f}" width="{ww * 1.6:.1f}" height="{ww:.1f}" '
                   f'fill="#ffb545" fill-opacity="{rng.uniform(.45, .95):.2f}"/>')
    # A pipe bridge from the factory to a tank.
    tx = fx0 - u * 0.1
    out.append(f'<rect x="{tx:.1f}" y="{horizon - u * 0.12:.1f}" width="{u * 0.08:.1f}" '
               f'height="{u * 0.12 + 2:.1f}" rx="{u * 0.02:.1f}" fill="#100d0c"/>')
    out.append(f'<rect x="{tx:.1f}" y="{horizon - u * 0.1:.1f}" width="{fx0 - tx + 4:.1f}" '
               f'height="{u * 0.01:.1f}" fill="#100d0c"/>')
    out.append(f'<rect x="0" y="{horizon - u * 0.06:.1f}" width="{w}" height="{u * 0.12:.1f}" fill="url(#fog)"/>')
    # Ground, a little uneven.
    ground = ridge(rng, w, horizon, u * 0.012, 5)
    out.append(f'<polygon points="{pts(ground + [(w, h), (0, h)])}" fill="#0b0908"/>')
    # The ship: a squat hull on struts with its rear door open and light spilling out.
    sx, sy = (w * 0.08, horizon + u * 0.02) if not portrait else (w * 0.04, h * 0.8)
    sw, sh = (u * 0.62, u * 0.2) if not portrait else (w * 0.7, u * 0.24)
    hull = [(sx, sy), (sx + sw * 0.08, sy - sh), (sx + sw * 0.82, sy - sh), (sx + sw, sy - sh * 0.45),
            (sx + sw, sy), ]
    out.append(f'<ellipse cx="{sx + sw * 0.8:.1f}" cy="{sy + sh * 0.55:.1f}" rx="{sw * 0.55:.1f}" '
               f'ry="{sh * 0.35:.1f}" fill="url(#pool)"/>')
    for k in (0.15, 0.5, 0.85):
        out.append(f'<rect x="{sx + sw * k - u * 0.006:.1f}" y="{sy - 2:.1f}" width="{u * 0.012:.1f}" '
                   f'height="{sh * 0.3:.1f}" fill="#1d1f21"/>')
    out.append(f'<polygon points="{pts(hull)}" fill="#2a2e31"/>')
    out.append(f'<polygon points="{pts([(sx + sw * 0.08, sy - sh), (sx + sw * 0.82, sy - sh), (sx + sw * 0.8, sy - sh * 0.86), (sx + sw * 0.1, sy - sh * 0.86)])}" '
               'fill="#4a5055"/>')
    for k in range(5):
        lx = sx + sw * (0.16 + k * 0.12)
        out.append(f'<rect x="{lx:.1f}" y="{sy - sh * 0.7:.1f}" width="{sw * 0.07:.1f}" height="{sh * 0.14:.1f}" '
                   'fill="#1a1c1e"/>')
    out.append(f'<rect x="{sx + sw * 0.04:.1f}" y="{sy - sh * 0.33:.1f}" width="{sw * 0.9:.1f}" '
               f'height="{sh * 0.05:.1f}" fill="#c9782f" fill-opacity=".8"/>')
    door = [(sx + sw * 0.86, sy - sh * 0.05), (sx + sw * 0.86, sy - sh * 0.62),
            (sx + sw * 0.97, sy - sh * 0.62), (sx + sw * 0.97, sy - sh * 0.05)]
    out.append(f'<polygon points="{pts(door)}" fill="#ffd68a"/>')
    beam = [(sx + sw * 0.86, sy - sh * 0.05), (sx + sw * 0.97, sy - sh * 0.05),
            (sx + sw * 1.45, sy + sh * 0.9), (sx + sw * 0.7, sy + sh * 0.9)]
    out.append(f'<polygon points="{pts(beam)}" fill="url(#beam)" fill-opacity=".55"/>')
    out.append(f'<circle cx="{sx + sw * 0.12:.1f}" cy="{sy - sh * 1.02:.1f}" r="{u * 0.05:.1f}" fill="url(#lamp)"/>')
    # A crew member in a suit walking out with a flashlight.
    cx, cy, cs = (sx + sw * 1.18, sy + sh * 0.55, sh * 0.62) if not portrait else (w * 0.62, h * 0.93, sh * 0.9)
    out.append(f'<polygon points="{pts([(cx + cs * 0.12, cy - cs * 0.62), (cx + cs * 1.9, cy - cs * 0.95), (cx + cs * 1.9, cy - cs * 0.1)])}" '
               'fill="#fff1c9" fill-opacity=".13"/>')
    out.append(f'<rect x="{cx - cs * 0.16:.1f}" y="{cy - cs * 0.8:.1f}" width="{cs * 0.32:.1f}" '
               f'height="{cs * 0.52:.1f}" rx="{cs * 0.1:.1f}" fill="#3a3226"/>')
    out.append(f'<rect x="{cx - cs * 0.2:.1f}" y="{cy - cs * 0.76:.1f}" width="{cs * 0.12:.1f}" '
               f'height="{cs * 0.34:.1f}" rx="{cs * 0.04:.1f}" fill="#27221a"/>')
    out.append(f'<circle cx="{cx:.1f}" cy="{cy - cs * 0.92:.1f}" r="{cs * 0.15:.1f}" fill="#4a4234"/>')
    out.append(f'<rect x="{cx - cs * 0.02:.1f}" y="{cy - cs * 0.98:.1f}" width="{cs * 0.16:.1f}" '
               f'height="{cs * 0.08:.1f}" rx="{cs * 0.03:.1f}" fill="#e0a04a"/>')
    for dx in (-0.1, 0.03):
        out.append(f'<rect x="{cx + cs * dx:.1f}" y="{cy - cs * 0.3:.1f}" width="{cs * 0.1:.1f}" '
                   f'height="{cs * 0.3:.1f}" fill="#2e281e"/>')
    out.append('</svg>')
    return "".join(out)


# ---- R.E.P.O.: a green figure with two glowing eyes on a grid -------------------------------------


REPO_DEFS = ('<defs><radialGradient id="eye"><stop offset="0" stop-color="#f4ffc8"/>'
             '<stop offset=".35" stop-color="#b8ff5a" stop-opacity=".9"/>'
             '<stop offset="1" stop-color="#7cff3a" stop-opacity="0"/></radialGradient>'
             '<radialGradient id="halo" cx=".5" cy=".45" r=".6"><stop offset="0" stop-color="#1f5a36" stop-opacity=".55"/>'
             '<stop offset="1" stop-color="#030806" stop-opacity="0"/></radialGradient></defs>')


def repo_figure(cx, floor, size):
    """The figure, standing on floor: a hunched rounded body, long arms and two bright eyes."""
    s = size
    body = (f"M{cx - s * .28:.1f},{floor:.1f} C{cx - s * .34:.1f},{floor - s * .5:.1f} "
            f"{cx - s * .3:.1f},{floor - s * .82:.1f} {cx:.1f},{floor - s * .9:.1f} "
            f"C{cx + s * .32:.1f},{floor - s * .84:.1f} {cx + s * .36:.1f},{floor - s * .5:.1f} "
            f"{cx + s * .3:.1f},{floor:.1f} Z")
    head = f'<ellipse cx="{cx + s * .02:.1f}" cy="{floor - s * .98:.1f}" rx="{s * .2:.1f}" ry="{s * .17:.1f}"'
    arms = "".join(
        f'<path d="M{cx + side * s * .24:.1f},{floor - s * .7:.1f} Q{cx + side * s * .5:.1f},{floor - s * .4:.1f} '
        f'{cx + side * s * .42:.1f},{floor - s * .05:.1f}" fill="none" stroke="#0f3a22" '
        f'stroke-width="{s * .07:.1f}" stroke-linecap="round"/>' for side in (-1, 1))
    eyes = "".join(
        f'<circle cx="{cx + dx * s:.1f}" cy="{floor - s * .99:.1f}" r="{s * r * 3:.1f}" fill="url(#eye)"/>'
        f'<circle cx="{cx + dx * s:.1f}" cy="{floor - s * .99:.1f}" r="{s * r:.1f}" fill="#f4ffc8"/>'
        for dx, r in ((-.07, .028), (.1, .034)))
    return (f'<ellipse cx="{cx:.1f}" cy="{floor:.1f}" rx="{s * .5:.1f}" ry="{s * .06:.1f}" fill="#000" fill-opacity=".5"/>'
            f'{arms}<path d="{body}" fill="#12402a" stroke="#2c7a4b" stroke-width="{s * .012:.1f}"/>'
            f'{head} fill="#16482f" stroke="#2c7a4b" stroke-width="{s * .012:.1f}"/>{eyes}')


def repo_corridor(w, h, detail=True):
    """A gridded corridor running to a vanishing point, the figure waiting half-way down."""
    vx, vy = w * 0.5, h * 0.46
    out = [SVG_HEAD.format(w=w, h=h), REPO_DEFS, f'<rect width="{w}" height="{h}" fill="#040907"/>']
    # Nested frames at growing depth, then rails from the frame corners to the vanishing point.
    depths = [1.0 / (1 + k * 0.55) for k in range(14 if detail else 7)]
    for n, scale in enumerate(depths):
        fx, fy = w * 0.5 * scale, h * 0.54 * scale
        opacity = 0.75 * (1 - n / len(depths)) + 0.08
        out.append(f'<rect x="{vx - fx:.1f}" y="{vy - fy * 0.85:.1f}" width="{fx * 2:.1f}" height="{fy * 1.85:.1f}" '
                   f'fill="none" stroke="#2f8a52" stroke-opacity="{opacity:.2f}" stroke-width="{max(1, 3 * scale):.1f}"/>')
    lanes = 8 if detail else 4
    lines = []
    for k in range(lanes + 1):
        t = k / lanes
        for ex, ey in ((t * w, h), (t * w, 0), (0, t * h), (w, t * h)):
            lines.append(f"M{ex:.0f},{ey:.0f}L{vx:.0f},{vy:.0f}")
    out.append(f'<path d="{"".join(lines)}" stroke="#2f8a52" stroke-opacity=".35" stroke-width="{max(1, w / 800):.1f}"/>')
    out.append(f'<rect width="{w}" height="{h}" fill="url(#halo)"/>')
    out.append(repo_figure(vx, vy + h * 0.22, h * 0.42))
    if detail:
        # Dim ceiling lamps along the corridor.
        for n, scale in enumerate(depths[1:8]):
            out.append(f'<rect x="{vx - w * 0.05 * scale:.1f}" y="{vy - h * 0.46 * scale:.1f}" width="{w * 0.1 * scale:.1f}" '
                       f'height="{max(1, h * 0.012 * scale):.1f}" fill="#c8ffb0" fill-opacity="{0.5 - n * 0.05:.2f}"/>')
    out.append('</svg>')
    return "".join(out)


def repo_cover(w, h, detail=True):
    """The figure close up on a grid floor, a gridded wall behind it."""
    horizon = h * 0.62
    out = [SVG_HEAD.format(w=w, h=h), REPO_DEFS, f'<rect width="{w}" height="{h}" fill="#040907"/>']
    cell = w / (10 if detail else 6)
    wall = []
    y = horizon
    while y > 0:
        wall.append(f"M0,{y:.0f}H{w}")
        y -= cell
    for k in range(int(w / cell) + 1):
        wall.append(f"M{k * cell:.0f},0V{horizon:.0f}")
    out.append(f'<path d="{"".join(wall)}" stroke="#2f8a52" stroke-opacity=".3" stroke-width="{max(1, w / 400):.1f}"/>')
    floor = []
    for k in range(-8, 19):
        floor.append(f"M{w * 0.5 + (k - 5) * cell * 0.6:.0f},{horizon:.0f}L{w * 0.5 + (k - 5) * cell * 2.2:.0f},{h}")
    for k in range(1, 9 if detail else 5):
        t = (k / 8) ** 1.8
        floor.append(f"M0,{horizon + (h - horizon) * t:.0f}H{w}")
    out.append(f'<path d="{"".join(floor)}" stroke="#2f8a52" stroke-opacity=".5" stroke-width="{max(1, w / 300):.1f}"/>')
    out.append(f'<rect width="{w}" height="{h}" fill="url(#halo)"/>')
    out.append(repo_figure(w * 0.5, h * 0.8, h * 0.5))
    out.append('</svg>')
    return "".join(out)


# ---- PEAK: a mountain range at dusk -----------------------------------------------------------------


def peak(w, h, portrait=False, seed=17, detail=True):
    rng = random.Random(seed)
    u = min(w, h)
    out = [SVG_HEAD.format(w=w, h=h),
           '<defs><linearGradient id="dusk" x1="0" y1="0" x2="0" y2="1">'
           '<stop offset="0" stop-color="#17122e"/><stop offset=".42" stop-color="#4a2c5c"/>'
           '<stop offset=".72" stop-color="#c9694d"/><stop offset="1" stop-color="#f2b26a"/></linearGradient>'
           '<linearGradient id="mist" x1="0" y1="0" x2="0" y2="1">'
           '<stop offset="0" stop-color="#f0a2a0" stop-opacity="0"/>'
           '<stop offset=".6" stop-color="#f0a2a0" stop-opacity=".2"/>'
           '<stop offset="1" stop-color="#f0a2a0" stop-opacity="0"/></linearGradient>'
           '<radialGradient id="sun"><stop offset="0" stop-color="#ffe3b0"/>'
           '<stop offset=".25" stop-color="#ffc37a" stop-opacity=".7"/>'
           '<stop offset="1" stop-color="#ff9a5a" stop-opacity="0"/></radialGradient></defs>',
           f'<rect width="{w}" height="{h}" fill="url(#dusk)"/>']
    if detail:
        out.append(stars(rng, w, h, int(w * h / 3000), top=0.35, colour="#f3e9ff"))
    sx, sy = (w * 0.7, h * 0.64) if not portrait else (w * 0.3, h * 0.55)
    out.append(f'<circle cx="{sx:.1f}" cy="{sy:.1f}" r="{u * 0.3:.1f}" fill="url(#sun)"/>')
    out.append(f'<circle cx="{sx:.1f}" cy="{sy:.1f}" r="{u * 0.045:.1f}" fill="#fff0d2"/>')
    steps = 7 if detail else 4
    # The main summit, its lit left face and shaded right face, and snow above a ragged line.
    mx = w * (0.42 if not portrait else 0.55)
    mtop = h * (0.16 if not portrait else 0.2)
    base = h * (0.74 if not portrait else 0.7)
    main = ridge(rng, w, base, u * 0.02, steps, peaks=((mx, base - mtop, w * (0.42 if not portrait else 0.7)),))
    far = ridge(rng, w, base - u * 0.12, u * 0.06, steps - 1, peaks=((w * 0.85, u * 0.12, w * 0.3),))
    out.append(f'<polygon points="{pts(far + [(w, h), (0, h)])}" fill="#7a4a6a" fill-opacity=".75"/>')
    out.append(f'<clipPath id="mountain"><polygon points="{pts(main + [(w, h), (0, h)])}"/></clipPath>')
    out.append(f'<polygon points="{pts(main + [(w, h), (0, h)])}" fill="#3b2744"/>')
    summit = min(main, key=lambda p: p[1])
    out.append(f'<g clip-path="url(#mountain)">'
               f'<polygon points="{pts([summit, (summit[0] + w * 0.2, h), (w * 2, h), (w * 2, 0)])}" fill="#2a1b33"/>')
    snow_line = summit[1] + (base - summit[1]) * 0.38
    count = 40 if detail else 12
    jag = [(x, snow_line + (u * 0.045 if k % 2 else -u * 0.02) * rng.uniform(.4, 1) + abs(x - summit[0]) * 0.25)
           for k, x in enumerate(w * k / count for k in range(count + 1))]
    out.append(f'<polygon points="{pts([(0, 0), (w, 0)] + jag[::-1])}" fill="#f1dfe4"/>')
    out.append(f'<polygon points="{pts([summit, (summit[0] + w * 0.2, h), (w * 2, h), (w * 2, 0)])}" '
               f'fill="#0e0816" fill-opacity=".38"/></g>')
    # Two nearer ridges, darker each, with mist between them.
    for n, (lift, colour) in enumerate(((0.08, "#1c1326"), (0.0, "#0c0912"))):
        near = ridge(rng, w, h * (0.83 + n * 0.08) - u * lift, u * 0.05, steps)
        if detail:
            out.append(f'<rect y="{h * (0.7 + n * 0.08):.1f}" width="{w}" height="{h * 0.12:.1f}" fill="url(#mist)"/>')
        out.append(f'<polygon points="{pts(near + [(w, h), (0, h)])}" fill="{colour}"/>')
    if detail:
        # Pines on the nearest ridge.
        for _ in range(int(w / 18)):
            x = rng.random() * w
            y = near[min(len(near) - 1, int(x / w * (len(near) - 1)))][1] + u * 0.01
            t = u * rng.uniform(0.025, 0.06)
            out.append(f'<polygon points="{pts([(x, y - t), (x - t * 0.3, y + 1), (x + t * 0.3, y + 1)])}" fill="#07050b"/>')
    out.append('</svg>')
    return "".join(out)


# ---- Content Warning: a camcorder's viewfinder ------------------------------------------------------


def viewfinder(w, h, portrait=False, seed=29):
    rng = random.Random(seed)
    u = min(w, h)
    out = [SVG_HEAD.format(w=w, h=h),
           '<defs><radialGradient id="torch" cx=".45" cy=".55" r=".55">'
           '<stop offset="0" stop-color="#b9d6c4" stop-opacity=".55"/>'
           '<stop offset=".5" stop-color="#3f6457" stop-opacity=".25"/>'
           '<stop offset="1" stop-color="#020605" stop-opacity="0"/></radialGradient>'
           '<radialGradient id="vignette" r=".75"><stop offset=".55" stop-color="#000" stop-opacity="0"/>'
           '<stop offset="1" stop-color="#000" stop-opacity=".85"/></radialGradient>'
           '<filter id="grain" x="0" y="0" width="100%" height="100%">'
           '<feTurbulence type="fractalNoise" baseFrequency=".9" numOctaves="1" seed="4"/>'
           '<feColorMatrix values="0 0 0 0 .8  0 0 0 0 .9  0 0 0 0 .85  0 0 0 .16 0"/></filter></defs>',
           f'<rect width="{w}" height="{h}" fill="#050b0a"/>']
    # A cellar: a floor, an arched passage far back and pillars either side.
    floor_y = h * 0.68
    out.append(f'<polygon points="{pts([(0, h), (w, h), (w * 0.62, floor_y), (w * 0.38, floor_y)])}" fill="#0d1714"/>')
    ax, aw, ah = w * 0.5, u * 0.22, u * 0.34
    out.append(f'<path d="M{ax - aw / 2:.1f},{floor_y:.1f}V{floor_y - ah * 0.6:.1f}'
               f'A{aw / 2:.1f},{aw / 2:.1f} 0 0 1 {ax + aw / 2:.1f},{floor_y - ah * 0.6:.1f}V{floor_y:.1f}Z" fill="#1c2e28"/>')
    out.append(f'<path d="M{ax - aw * 0.35:.1f},{floor_y:.1f}V{floor_y - ah * 0.52:.1f}'
               f'A{aw * 0.35:.1f},{aw * 0.35:.1f} 0 0 1 {ax + aw * 0.35:.1f},{floor_y - ah * 0.52:.1f}V{floor_y:.1f}Z" fill="#020404"/>')
    # Something far in the passage looks back.
    for dx in (-1, 1):
        out.append(f'<circle cx="{ax + dx * u * 0.012:.1f}" cy="{floor_y - ah * 0.38:.1f}" r="{u * 0.006:.1f}" fill="#f4fff6"/>')
    for side in (-1, 1):
        for k, (dist, width) in enumerate(((0.44, 0.1), (0.33, 0.06), (0.26, 0.035))):
            px = w * 0.5 + side * w * dist
            out.append(f'<rect x="{px - u * width / 2:.1f}" y="0" width="{u * width:.1f}" height="{h}" '
                       f'fill="{("#0a1411", "#10201b", "#142620")[k]}"/>')
    out.append(f'<rect width="{w}" height="{h}" fill="url(#torch)"/>')
    # Dust in the light.
    for _ in range(int(w * h / 1800)):
        x, y = w * (0.2 + rng.random() * 0.6), h * (0.2 + rng.random() * 0.6)
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{u * 0.002 + rng.random() * u * 0.003:.2f}" '
                   f'fill="#dff5e8" fill-opacity="{rng.uniform(.1, .45):.2f}"/>')
    out.append(f'<rect width="{w}" height="{h}" fill="url(#vignette)"/>')
    out.append(f'<rect width="{w}" height="{h}" filter="url(#grain)"/>')
    # Scan lines.
    step = max(2, h / 110)
    lines = "".join(f"M0,{y:.1f}H{w}" for y in [step * k for k in range(int(h / step) + 1)])
    out.append(f'<path d="{lines}" stroke="#000" stroke-opacity=".22" stroke-width="{step / 3:.2f}"/>')
    # The overlay: corner marks, the recording dot, a timecode and a battery.
    m, c, sw = u * 0.07, u * 0.09, max(1.0, u * 0.011)
    corners = []
    for x, y, dx, dy in ((m, m, 1, 1), (w - m, m, -1, 1), (m, h - m, 1, -1), (w - m, h - m, -1, -1)):
        corners.append(f"M{x:.1f},{y + dy * c:.1f}V{y:.1f}H{x + dx * c:.1f}")
    out.append(f'<path d="{"".join(corners)}" fill="none" stroke="#eef4ef" stroke-opacity=".85" stroke-width="{sw:.1f}"/>')
    fs = u * 0.075
    out.append(f'<circle cx="{m + c * 0.45:.1f}" cy="{m + c * 0.9:.1f}" r="{fs * 0.32:.1f}" fill="#ff3b30"/>')
    out.append(f'<text x="{m + c * 0.45 + fs * 0.6:.1f}" y="{m + c * 0.9 + fs * 0.36:.1f}" font-family="DejaVu Sans Mono" '
               f'font-weight="bold" font-size="{fs:.1f}" fill="#eef4ef">REC</text>')
    out.append(f'<text x="{w - m - c * 0.3:.1f}" y="{h - m - c * 0.5:.1f}" text-anchor="end" font-family="DejaVu Sans Mono" '
               f'font-size="{fs * 0.9:.1f}" fill="#eef4ef" fill-opacity=".9">00:03:17</text>')
    bx, by, bw, bh = w - m - c * 0.3 - fs * 2, m + c * 0.55, fs * 2, fs * 0.8
    out.append(f'<rect x="{bx:.1f}" y="{by:.1f}" width="{bw:.1f}" height="{bh:.1f}" fill="none" stroke="#eef4ef" '
               f'stroke-width="{sw * 0.8:.1f}"/><rect x="{bx + bw:.1f}" y="{by + bh * 0.3:.1f}" width="{sw * 1.4:.1f}" '
               f'height="{bh * 0.4:.1f}" fill="#eef4ef"/>')
    out.append(f'<rect x="{bx + sw:.1f}" y="{by + sw:.1f}" width="{(bw - 2 * sw) * 0.4:.1f}" height="{bh - 2 * sw:.1f}" fill="#ffcc3a"/>')
    cross = u * 0.035
    out.append(f'<path d="M{w / 2 - cross:.1f},{h / 2:.1f}H{w / 2 + cross:.1f}M{w / 2:.1f},{h / 2 - cross:.1f}V{h / 2 + cross:.1f}" '
               f'stroke="#eef4ef" stroke-opacity=".6" stroke-width="{sw * 0.8:.1f}"/>')
    out.append('</svg>')
    return "".join(out)


def camcorder(w, h):
    """A handheld camcorder in three-quarter view on the viewfinder's dark green."""
    cx, cy, s = w * 0.5, h * 0.52, h / 900
    def p(x, y):
        return f"{cx + x * s:.0f},{cy + y * s:.0f}"
    return "".join([
        SVG_HEAD.format(w=w, h=h),
        '<defs><radialGradient id="back" cx=".5" cy=".45" r=".7"><stop offset="0" stop-color="#17302a"/>'
        '<stop offset="1" stop-color="#030807"/></radialGradient></defs>',
        f'<rect width="{w}" height="{h}" fill="url(#back)"/>',
        f'<ellipse cx="{cx:.0f}" cy="{cy + 250 * s:.0f}" rx="{420 * s:.0f}" ry="{40 * s:.0f}" fill="#000" fill-opacity=".45"/>',
        f'<path d="M{p(-260, -120)}L{p(200, -150)}L{p(260, -40)}L{p(250, 180)}L{p(-230, 200)}L{p(-280, 60)}Z" fill="#1d2322" stroke="#3b4644" stroke-width="{4 * s:.0f}"/>',
        f'<path d="M{p(-260, -120)}L{p(200, -150)}L{p(230, -95)}L{p(-240, -70)}Z" fill="#2c3533"/>',
        f'<path d="M{p(-180, -150)}L{p(120, -170)}L{p(130, -150)}L{p(-180, -128)}Z" fill="#111514"/>',
        f'<rect x="{cx - 560 * s:.0f}" y="{cy - 95 * s:.0f}" width="{300 * s:.0f}" height="{230 * s:.0f}" rx="{30 * s:.0f}" fill="#161b1a" stroke="#3b4644" stroke-width="{4 * s:.0f}"/>',
        f'<ellipse cx="{cx - 560 * s:.0f}" cy="{cy + 20 * s:.0f}" rx="{70 * s:.0f}" ry="{118 * s:.0f}" fill="#0c0f0f" stroke="#4d5a57" stroke-width="{6 * s:.0f}"/>',
        f'<ellipse cx="{cx - 560 * s:.0f}" cy="{cy + 20 * s:.0f}" rx="{44 * s:.0f}" ry="{76 * s:.0f}" fill="#12322c"/>',
        f'<ellipse cx="{cx - 574 * s:.0f}" cy="{cy - 6 * s:.0f}" rx="{13 * s:.0f}" ry="{22 * s:.0f}" fill="#8fe0c4" fill-opacity=".7"/>',
        f'<path d="M{p(255, -60)}L{p(470, -110)}L{p(480, 130)}L{p(258, 150)}Z" fill="#0f1312" stroke="#3b4644" stroke-width="{4 * s:.0f}"/>',
        f'<path d="M{p(280, -40)}L{p(450, -80)}L{p(458, 108)}L{p(283, 124)}Z" fill="#2f6b5a"/>',
        f'<circle cx="{cx + 150 * s:.0f}" cy="{cy - 60 * s:.0f}" r="{16 * s:.0f}" fill="#ff3b30"/>',
        f'<rect x="{cx - 150 * s:.0f}" y="{cy + 40 * s:.0f}" width="{260 * s:.0f}" height="{110 * s:.0f}" rx="{40 * s:.0f}" fill="none" stroke="#3b4644" stroke-width="{14 * s:.0f}"/>',
        '</svg>'])


# Sizes at which the page is built to draw each picture.
PICTURES = [
    ("lethal-company-home-hero", (597, 335), lambda w, h: lethal_company(w, h)),
    ("lethal-company-library-cover", (452, 678), lambda w, h: lethal_company(w, h, portrait=True, seed=8)),
    ("repo-home-local", (460, 215), lambda w, h: repo_corridor(w, h)),
    ("repo-cover-local", (376, 531), lambda w, h: repo_cover(w, h)),
    ("peak-home-local", (590, 338), lambda w, h: peak(w, h)),
    ("peak-cover-local", (365, 547), lambda w, h: peak(w, h, portrait=True, seed=5)),
    ("content-warning-home-local", (299, 168), lambda w, h: viewfinder(w, h)),
    ("content-warning-cover-local", (365, 547), lambda w, h: viewfinder(w, h, portrait=True)),
]

DRAWINGS = [
    ("repo-cover", lambda: repo_cover(600, 900, detail=False)),
    ("repo-hero", lambda: repo_corridor(1600, 900, detail=False)),
    ("peak-mountain", lambda: peak(1600, 900, detail=False)),
    ("content-warning-camera", lambda: camcorder(1600, 900)),
]


def main():
    work = tempfile.mkdtemp(prefix="orvel-workspace-art-")
    for name, size, drawing in PICTURES:
        width, height, rows = rasterise(drawing(*size), work, name)
        assert (width, height) == size, (name, width, height)
        target = os.path.join(ROOT, "ui", name + ".png")
        write_png(target, width, height, rows, alpha=False)
        print(name, os.path.getsize(target), "bytes")
    for name, drawing in DRAWINGS:
        target = os.path.join(ROOT, "ui", name + ".svg")
        with open(target, "w", encoding="utf-8") as handle:
            handle.write(drawing() + "\n")
        print(name, os.path.getsize(target), "bytes")
    if "--keep" in sys.argv:
        print("drawings kept in", work)
    else:
        for entry in os.listdir(work):
            os.remove(os.path.join(work, entry))
        os.rmdir(work)


if __name__ == "__main__":
    main()
