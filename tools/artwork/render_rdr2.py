#!/usr/bin/env python3
"""Renders the RDR2 workspace's artwork from our own drawings.

Both pictures are a frontier valley at dusk, drawn here as layered flat silhouettes: a banded
sky, a low sun, far ranges, flat-topped buttes, prairie ridges and a foreground of pines and a
fence. Every shape comes from seeded random walks, so every run draws the same scene; the flat
bands keep the PNGs small, because the pictures are embedded in the executable. Nothing in them
is taken from the game or its publisher.

The outputs are committed; run this again only after changing a drawing (needs rsvg-convert):
  python3 tools/artwork/render_rdr2.py
"""

import math
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render import ROOT, mix, css, hex_rgb, rasterise, write_png  # noqa: E402

# From the top of the sky down to the horizon glow.
SKY_TOP = hex_rgb("#1c1830")
SKY_MID = hex_rgb("#5b2f45")
SKY_LOW = hex_rgb("#d9743a")
SKY_EDGE = hex_rgb("#f3b25c")
SUN = hex_rgb("#ffd9a0")


def sky_bands(w, h, horizon, bands):
    """Stepped bands rather than a smooth gradient: a poster look that stays small as a PNG."""
    out = []
    for n in range(bands):
        t = n / (bands - 1)
        if t < 0.55:
            colour = mix(SKY_TOP, SKY_MID, t / 0.55)
        elif t < 0.88:
            colour = mix(SKY_MID, SKY_LOW, (t - 0.55) / 0.33)
        else:
            colour = mix(SKY_LOW, SKY_EDGE, (t - 0.88) / 0.12)
        # Bands narrow towards the horizon, where the light changes fastest.
        top = horizon * (1 - (1 - n / bands) ** 1.35)
        out.append(f'<rect y="{top:.1f}" width="{w}" height="{h - top:.1f}" fill="{css(colour)}"/>')
    return out


def sun(x, y, r):
    out = []
    for ring, alpha in ((3.4, 0.07), (2.5, 0.1), (1.8, 0.14), (1.35, 0.2)):
        out.append(f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{r * ring:.0f}" fill="{css(SUN)}" fill-opacity="{alpha}"/>')
    out.append(f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{r:.0f}" fill="{css(SUN)}"/>')
    return out


def stars(rng, w, h, count):
    out = []
    for _ in range(count):
        x, y = rng.random() * w, rng.random() ** 1.8 * h
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{0.7 + rng.random() ** 3 * 1.6:.2f}" '
                   f'fill="#f4e9dc" fill-opacity="{0.2 + rng.random() * 0.5:.2f}"/>')
    return out


def ridge(rng, w, h, base, rough, steps, colour, smooth=False):
    """A range's silhouette from a midpoint-displacement walk across the width."""
    points = [base + (rng.random() - 0.5) * rough for _ in range(2)]
    spread = rough
    while len(points) < steps:
        spread *= 0.56
        grown = []
        for a, b in zip(points, points[1:]):
            grown += [a, (a + b) / 2 + (rng.random() - 0.5) * spread]
        points = grown + [points[-1]]
    step = w / (len(points) - 1)
    if smooth:
        path = [f"M0,{h} L0,{points[0]:.1f}"]
        for n in range(1, len(points)):
            x0, x1 = (n - 1) * step, n * step
            path.append(f"Q{x0 + step / 2:.1f},{points[n - 1]:.1f} {x1:.1f},{points[n]:.1f}")
        path.append(f"L{w},{h} Z")
        return f'<path d="{" ".join(path)}" fill="{css(colour)}"/>'
    coords = " ".join(f"{n * step:.1f},{y:.1f}" for n, y in enumerate(points))
    return f'<polygon points="0,{h} {coords} {w},{h}" fill="{css(colour)}"/>'


def butte(x, ground, width, height, top_ratio, lit, shade):
    """A flat-topped rock: a trapezoid with a lit face and a shaded flank."""
    top_w = width * top_ratio
    left, right = x - width / 2, x + width / 2
    tl, tr = x - top_w / 2, x + top_w / 2
    top = ground - height
    cap = height * 0.12
    return [
        f'<polygon points="{left:.1f},{ground:.1f} {tl:.1f},{top + cap:.1f} {tl + top_w * 0.08:.1f},{top:.1f} '
        f'{tr:.1f},{top:.1f} {tr + width * 0.03:.1f},{top + cap:.1f} {right:.1f},{ground:.1f}" fill="{css(lit)}"/>',
        f'<polygon points="{x + top_w * 0.18:.1f},{top:.1f} {tr:.1f},{top:.1f} {tr + width * 0.03:.1f},{top + cap:.1f} '
        f'{right:.1f},{ground:.1f} {x + width * 0.12:.1f},{ground:.1f}" fill="{css(shade)}"/>',
        # Strata: two thin darker bands across the lit face.
        f'<polygon points="{tl - width * 0.02:.1f},{top + height * 0.32:.1f} {tr + width * 0.04:.1f},{top + height * 0.32:.1f} '
        f'{tr + width * 0.05:.1f},{top + height * 0.36:.1f} {tl - width * 0.03:.1f},{top + height * 0.36:.1f}" '
        f'fill="{css(shade)}" fill-opacity=".55"/>',
    ]


def pine(x, ground, height, colour):
    """A conifer silhouette: a trunk and stacked, slightly ragged tiers."""
    out = [f'<rect x="{x - height * 0.025:.1f}" y="{ground - height * 0.18:.1f}" width="{height * 0.05:.1f}" '
           f'height="{height * 0.18 + 2:.1f}" fill="{css(colour)}"/>']
    tiers = 5
    for n in range(tiers):
        t = n / tiers
        bottom = ground - height * (0.12 + t * 0.78)
        half = height * (0.26 - t * 0.045)
        top = bottom - height * 0.3
        out.append(f'<polygon points="{x - half:.1f},{bottom:.1f} {x - half * 0.35:.1f},{bottom - height * 0.05:.1f} '
                   f'{x:.1f},{top:.1f} {x + half * 0.35:.1f},{bottom - height * 0.05:.1f} {x + half:.1f},{bottom:.1f}" '
                   f'fill="{css(colour)}"/>')
    return out


def fence(x0, x1, ground, post, colour, rng):
    """Split-rail posts leaning a little, joined by two rails."""
    out, tops = [], []
    x = x0
    while x <= x1:
        lean = (rng.random() - 0.5) * post * 0.12
        h = post * (0.9 + rng.random() * 0.2)
        tops.append((x + lean, ground - h))
        out.append(f'<polygon points="{x - post * 0.05:.1f},{ground:.1f} {x + lean - post * 0.04:.1f},{ground - h:.1f} '
                   f'{x + lean + post * 0.04:.1f},{ground - h:.1f} {x + post * 0.05:.1f},{ground:.1f}" fill="{css(colour)}"/>')
        x += post * (1.5 + rng.random() * 0.4)
    for level in (0.25, 0.62):
        for (ax, ay), (bx, by) in zip(tops, tops[1:]):
            ya = ay + (ground - ay) * level
            yb = by + (ground - by) * level
            out.append(f'<line x1="{ax:.1f}" y1="{ya:.1f}" x2="{bx:.1f}" y2="{yb:.1f}" stroke="{css(colour)}" '
                       f'stroke-width="{post * 0.045:.1f}" stroke-linecap="round"/>')
    return out


def birds(rng, cx, cy, spread, size, count, colour):
    out = []
    for _ in range(count):
        x, y = cx + (rng.random() - 0.5) * spread, cy + (rng.random() - 0.5) * spread * 0.35
        s = size * (0.6 + rng.random() * 0.6)
        out.append(f'<path d="M{x - s:.1f},{y:.1f} Q{x - s / 2:.1f},{y - s * 0.45:.1f} {x:.1f},{y:.1f} '
                   f'Q{x + s / 2:.1f},{y - s * 0.45:.1f} {x + s:.1f},{y:.1f}" fill="none" stroke="{css(colour)}" '
                   f'stroke-width="{max(1.2, s * 0.14):.1f}" stroke-linecap="round"/>')
    return out


def campfire(x, y, r):
    out = []
    for ring, alpha in ((4.5, 0.08), (2.8, 0.14), (1.6, 0.28)):
        out.append(f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{r * ring:.0f}" fill="#ffa347" fill-opacity="{alpha}"/>')
    out.append(f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{r * 0.55:.1f}" fill="#ffe2a3"/>')
    return out


def svg(w, h, body):
    return "\n".join([f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">',
                      *body, "</svg>"])


def hero():
    w, h = 2560, 1440
    rng = random.Random(1899)
    horizon = h * 0.62
    body = sky_bands(w, h, horizon, 16)
    body += stars(rng, w, h * 0.3, 90)
    body += sun(w * 0.66, horizon - h * 0.035, h * 0.055)
    body += birds(rng, w * 0.58, h * 0.24, w * 0.12, 16, 6, hex_rgb("#2a1a26"))
    body.append(ridge(rng, w, h, horizon - h * 0.07, h * 0.16, 65, hex_rgb("#7a3f4c")))
    body.append(ridge(rng, w, h, horizon - h * 0.02, h * 0.09, 65, hex_rgb("#653447")))
    ground = horizon + h * 0.03
    for x, width, height, ratio in ((0.27, 0.16, 0.15, 0.62), (0.49, 0.1, 0.21, 0.42), (0.84, 0.19, 0.12, 0.7)):
        body += butte(w * x, ground + h * 0.02, w * width, h * height, ratio,
                      hex_rgb("#9c4a35"), hex_rgb("#6d3330"))
    body.append(ridge(rng, w, h, ground + h * 0.05, h * 0.05, 33, hex_rgb("#4a2a2c"), smooth=True))
    body.append(ridge(rng, w, h, ground + h * 0.12, h * 0.06, 17, hex_rgb("#33201f"), smooth=True))
    body += campfire(w * 0.71, ground + h * 0.125, h * 0.006)
    body.append(ridge(rng, w, h, ground + h * 0.21, h * 0.05, 9, hex_rgb("#1d1414"), smooth=True))
    near = hex_rgb("#120d0e")
    for x, size in ((0.035, 0.44), (0.085, 0.35), (0.125, 0.27), (0.93, 0.38), (0.975, 0.46)):
        body += pine(w * x, h * 1.01, h * size, near)
    body += fence(w * 0.16, w * 0.47, h * 0.955, h * 0.07, near, rng)
    # The bottom third darkens so the title and buttons read on it.
    body.append('<defs><linearGradient id="shade" x1="0" y1="0" x2="0" y2="1">'
                '<stop offset="0" stop-color="#0b0708" stop-opacity="0"/>'
                '<stop offset="1" stop-color="#0b0708" stop-opacity=".55"/></linearGradient></defs>')
    body.append(f'<rect y="{h * 0.66:.0f}" width="{w}" height="{h * 0.34 + 1:.0f}" fill="url(#shade)"/>')
    return svg(w, h, body)


def cover():
    w, h = 425, 600
    rng = random.Random(1911)
    horizon = h * 0.6
    body = sky_bands(w, h, horizon, 12)
    body += stars(rng, w, h * 0.32, 26)
    body += sun(w * 0.5, horizon - h * 0.1, h * 0.07)
    body += birds(rng, w * 0.3, h * 0.2, w * 0.3, 6, 3, hex_rgb("#2a1a26"))
    body.append(ridge(rng, w, h, horizon - h * 0.03, h * 0.08, 33, hex_rgb("#7a3f4c")))
    body += butte(w * 0.5, horizon + h * 0.06, w * 0.62, h * 0.2, 0.48, hex_rgb("#9c4a35"), hex_rgb("#6d3330"))
    body.append(ridge(rng, w, h, horizon + h * 0.1, h * 0.05, 17, hex_rgb("#4a2a2c"), smooth=True))
    body.append(ridge(rng, w, h, horizon + h * 0.2, h * 0.05, 9, hex_rgb("#2a1a1a"), smooth=True))
    near = hex_rgb("#120d0e")
    body += pine(w * 0.13, h * 1.01, h * 0.5, near)
    body += pine(w * 0.88, h * 1.01, h * 0.36, near)
    body += fence(w * 0.3, w * 0.72, h * 0.93, h * 0.06, near, rng)
    return svg(w, h, body)


def main():
    work = tempfile.mkdtemp(prefix="orvel-artwork-")
    keep = "--keep" in sys.argv
    for name, drawing, size in (("rdr2-home-hero", hero, (2560, 1440)), ("rdr2-library-cover", cover, (425, 600))):
        width, height, rows = rasterise(drawing(), work, name)
        assert (width, height) == size, (name, width, height)
        write_png(os.path.join(ROOT, "ui", name + ".png"), width, height, rows, alpha=False)
        print(name, os.path.getsize(os.path.join(ROOT, "ui", name + ".png")), "bytes")
    if keep:
        print("drawings kept in", work)
    else:
        for entry in os.listdir(work):
            os.remove(os.path.join(work, entry))
        os.rmdir(work)


if __name__ == "__main__":
    main()
