#!/usr/bin/env python3
"""The shipped artwork has the sizes the page and the shell are built for.

The pictures are rendered once by tools/artwork/render.py and render_rdr2.py and committed, so this guards
against a re-render or a hand edit that changes a size, drops an icon the page refers to, or
leaves the window icon in a shape the shell cannot turn into a pixbuf.

usage: check_artwork.py <source root>
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zlib
from pathlib import Path

ROOT = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[3])
SVG = "{http://www.w3.org/2000/svg}"

# The picture is decoded from memory by the web view on every start: keep it modest.
PICTURES = [
    ("ui/minecraft-home-hero.png", 1920, 1080, 1_500_000),
    ("ui/minecraft-library-cover.png", 720, 1080, 800_000),
    # Drawn by tools/artwork/render_rdr2.py in flat bands, which keeps even the large hero small.
    ("ui/rdr2-home-hero.png", 2560, 1440, 600_000),
    ("ui/rdr2-library-cover.png", 425, 600, 150_000),
]

# The four Thunderstore games' heroes and covers: truecolour without alpha or interlacing, at the
# sizes their sheets are laid out for.
WORKSPACE_PICTURES = [
    ("ui/lethal-company-home-hero.png", 597, 335),
    ("ui/lethal-company-library-cover.png", 452, 678),
    ("ui/repo-home-local.png", 460, 215),
    ("ui/repo-cover-local.png", 376, 531),
    ("ui/peak-home-local.png", 590, 338),
    ("ui/peak-cover-local.png", 365, 547),
    ("ui/content-warning-home-local.png", 299, 168),
    ("ui/content-warning-cover-local.png", 365, 547),
]

# Shipped drawings in the same palettes that nothing in the page draws.
LOOSE_DRAWINGS = [
    ("ui/repo-cover.svg", 600, 900),
    ("ui/repo-hero.svg", 1600, 900),
    ("ui/peak-mountain.svg", 1600, 900),
    ("ui/content-warning-camera.svg", 1600, 900),
]

ICONS = ["i-game", "i-grid", "i-box", "i-mods", "i-sliders", "i-settings", "i-friends", "i-play",
         "i-heart", "i-down", "i-right", "i-edit", "i-folder", "i-trash", "i-restore",
         "i-switch-version", "i-server", "i-minus", "i-x", "i-bell", "i-notice-check",
         "i-notice-alert", "i-search", "i-minecraft"]


def png_header(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    width, height, bits, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, bits, colour, len(data)


def png_chunks(path):
    data = path.read_bytes()
    pos = 8
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        yield tag, data[pos + 8:pos + 8 + length]
        pos += 12 + length


class Artwork(unittest.TestCase):
    def test_pictures_have_their_sizes(self):
        for name, width, height, cap in PICTURES:
            with self.subTest(name):
                got_w, got_h, bits, colour, size = png_header(ROOT / name)
                self.assertEqual((got_w, got_h), (width, height))
                self.assertEqual(bits, 8)
                self.assertIn(colour, (2, 6), "truecolour, as the renderer writes it")
                self.assertLessEqual(size, cap)

    def test_workspace_pictures_are_plain_rgb_at_their_sizes(self):
        for name, width, height in WORKSPACE_PICTURES:
            with self.subTest(name):
                chunks = list(png_chunks(ROOT / name))
                self.assertEqual(chunks[0][0], b"IHDR")
                got_w, got_h, bits, colour, _c, _f, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
                self.assertEqual((got_w, got_h), (width, height))
                self.assertEqual((bits, colour, interlace), (8, 2, 0), "8-bit RGB, not interlaced")
                self.assertEqual(chunks[-1][0], b"IEND")
                pixels = zlib.decompress(b"".join(body for tag, body in chunks if tag == b"IDAT"))
                self.assertEqual(len(pixels), height * (width * 3 + 1), "every row is there")
                self.assertLessEqual((ROOT / name).stat().st_size, 400_000)

    def test_loose_drawings_are_sized_and_unreferenced(self):
        shipped = [p for p in (ROOT / "ui").iterdir() if p.suffix in (".html", ".css", ".js", ".json")]
        for name, width, height in LOOSE_DRAWINGS:
            with self.subTest(name):
                drawing = ElementTree.parse(ROOT / name).getroot()
                self.assertEqual(drawing.tag, f"{SVG}svg")
                self.assertEqual((drawing.get("width"), drawing.get("height")), (str(width), str(height)))
                self.assertEqual(drawing.get("viewBox"), f"0 0 {width} {height}")
                text = (ROOT / name).read_text()
                for banned in ("<script", "<image", "href=\"http", "<foreignObject", "@import"):
                    self.assertNotIn(banned, text, "a self-contained drawing")
                leaf = Path(name).name
                self.assertEqual([p.name for p in shipped if leaf in p.read_text(errors="replace")], [])

    def test_window_icon_is_32_by_32_rgba_and_not_blank(self):
        data = (ROOT / "manifest/icons/window-icon-32.rgba").read_bytes()
        self.assertEqual(len(data), 32 * 32 * 4)
        alphas = data[3::4]
        self.assertGreater(sum(1 for a in alphas if a > 200), 300, "the tile is mostly opaque")
        self.assertLess(sum(1 for a in alphas if a > 200), 32 * 32, "rounded corners stay clear")
        light = sum(1 for n in range(0, len(data), 4) if data[n] > 200 and data[n + 3] > 200)
        self.assertGreater(light, 40, "the light mark shows on the tile")

    def test_mark_is_the_labelled_light_glyph(self):
        mark = ElementTree.parse(ROOT / "ui/orvel-icon.svg").getroot()
        self.assertEqual(mark.get("viewBox"), "0 0 256 256")
        self.assertEqual((mark.get("width"), mark.get("height")), ("512", "512"))
        self.assertEqual(mark.get("aria-label"), "Orvel Launcher")
        paths = mark.findall(f"{SVG}path")
        self.assertEqual(len(paths), 1)
        self.assertEqual(paths[0].get("fill-rule"), "evenodd", "the cut-out is a hole")
        self.assertEqual(paths[0].get("fill"), "#f7f7f8")
        self.assertNotIn("<rect", (ROOT / "ui/orvel-icon.svg").read_text(), "transparent canvas")

    def test_icon_bank_holds_every_icon_the_page_uses(self):
        bank = ElementTree.parse(ROOT / "tools/artwork/icon-bank.svg").getroot()
        symbols = {s.get("id"): s for s in bank.iter(f"{SVG}symbol")}
        self.assertEqual(sorted(symbols), sorted(ICONS))
        for name, symbol in symbols.items():
            with self.subTest(name):
                self.assertEqual(symbol.get("viewBox"), "0 0 24 24")
                self.assertTrue(list(symbol), "drawn")
        gradient = next(g for g in bank.iter(f"{SVG}linearGradient") if g.get("id") == "heart-gold")
        stops = [s.get("stop-color") for s in gradient.iter(f"{SVG}stop")]
        self.assertEqual(stops, ["#ffe778", "#ff850c"])
        self.assertEqual((gradient.get("x2"), gradient.get("y2")), ("95%", "100%"))


if __name__ == "__main__":
    unittest.main()
