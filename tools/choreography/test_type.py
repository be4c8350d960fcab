#!/usr/bin/python3
"""The demo's type: the pages of text against the typeface (font.py) and the screen, the logo's
letters against the same glyphs, and the shader's drawing of both against the tables.

The renders use build-tests/bench/shader_probe (or ZELVORINE_PROBE), the player's own program
and targets, on DISPLAY or a private Xvfb, and compare frames that differ in one port only: what
changes between them is the text or the logo alone.
"""
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "checks"))
import choreography as ch  # noqa: E402
import font  # noqa: E402

LOGO = ROOT / "assets" / "plomvareth.svg"
ASPECT = 16 / 9
TUBE = 0.07 * font.CAP  # the shader's tube radius, glyph units (0.07 of the cap height)


def lines():
    return [line for page in ch.PAGES for line in page]


class Pages(unittest.TestCase):
    def test_every_character_is_in_the_font_and_every_glyph_fits_the_tables(self):
        for text, *_ in lines():
            for c in text:
                self.assertTrue(c == " " or c in font.GLYPHS, f"{c!r} of {text!r}")
        for c in font.GLYPHS:
            self.assertLessEqual(len(font.segments(c)), ch.STROKE_SLOTS, c)
        self.assertLessEqual(len(ch.PAGES), 8, "the shader reads pages 0 to 7")
        ch.tables()  # raises on a line too long or a stroke that does not pack
        self.assertEqual(sorted({ch.TITLE, ch.CREDITS, *ch.GREETINGS_PAGES}),
                         list(range(1, len(ch.PAGES))), "every page is shown once")

    def test_glyphs_keep_inside_their_advances_and_words_hold_together(self):
        # The shader draws the glyph of the advance a pixel is in, and only that one: a tube
        # reaching out of its advance would be cut off by the neighbour's.
        for c in font.GLYPHS:
            x0, _, x1, _ = font.ink_box(c)
            self.assertGreaterEqual(x0, TUBE, f"{c!r} reaches out of its advance on the left")
            self.assertLessEqual(x1 + TUBE, font.advance(c), f"{c!r} reaches out on the right")
        for text, *_ in lines():
            placed, _ = font.layout(text)
            word_gaps, space_gaps = [], []
            for (a, xa), (b, xb) in zip(placed, placed[1:]):
                if " " in (a, b):
                    continue
                gap = xb + font.ink_box(b)[0] - (xa + font.ink_box(a)[2])
                self.assertGreater(gap, 2 * TUBE, f"{a}{b} in {text!r} touch")
                word_gaps.append(gap)
            for k, (c, x) in enumerate(placed):
                if c == " ":
                    before, after = placed[k - 1], placed[k + 1]
                    space_gaps.append(after[1] + font.ink_box(after[0])[0] -
                                      (before[1] + font.ink_box(before[0])[2]))
            if space_gaps:
                self.assertLess(max(word_gaps), min(space_gaps), f"{text!r}: a word falls apart")
            # No gap in a word is more than twice the tightest one.
            self.assertLess(max(word_gaps), 2.2 * min(word_gaps), f"{text!r}: uneven spacing")

    def test_lines_fit_the_screen_at_16_9(self):
        for text, x, y, cap in lines():
            _, (left, right) = font.layout(text)
            unit = cap / font.CAP
            half = ((right - left) / 2 + TUBE) * unit
            self.assertLessEqual(abs(x) + half, ASPECT * 0.95, f"{text!r} runs off the screen")
            self.assertLessEqual(abs(y) + cap / 2 + TUBE * unit, 0.95, f"{text!r} is cut off")


class Logo(unittest.TestCase):
    def setUp(self):
        self.tool = ch.load_logo_tool()

    def test_the_logo_is_the_font_and_the_shipped_svg_is_the_tools(self):
        letters = self.tool.letter_strokes()
        self.assertEqual("".join(name for name, _ in letters), "PLOMVARETH")
        unit = self.tool.UNIT
        for name, strokes in letters:
            # Back into glyph units from the letter's own lower-left: the glyph's centre lines.
            x0 = min(x for s in strokes for x, _ in s)
            y1 = max(y for s in strokes for _, y in s)
            got = [[(round((x - x0) / unit, 6), round((y1 - y) / unit, 6)) for x, y in s]
                   for s in strokes]
            want = [[(round(x, 6), round(y, 6)) for x, y in s] for s in font.GLYPHS[name]["lines"]]
            self.assertEqual(got, want, name)
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "logo.svg"
            subprocess.run([sys.executable, str(ch.LOGO_TOOL), str(out)], check=True,
                           capture_output=True)
            self.assertEqual(out.read_text(), LOGO.read_text(),
                             "assets/plomvareth.svg is stale: run tools/logo/make_logo.py")

    def test_the_drawn_logos_bowls_are_round(self):
        # The O of the shipped logo, followed along its path: every point of it keeps to the
        # ellipse through its ends (its twelve straight segments would cut in by 2 pixels).
        import re
        d = re.search(r'id="letter-O" d="([^"]+)"', LOGO.read_text()).group(1)
        pieces = re.findall(r"([MLQ])([-\d. ]+)", d)
        points, curves = [], []
        for op, numbers in pieces:
            v = [float(n) for n in numbers.split()]
            if op == "Q":
                curves.append((points[-1], (v[0], v[1]), (v[2], v[3])))
                points.append((v[2], v[3]))
            else:
                self.assertEqual(op, "M", "a straight piece in the O")
                points.append((v[0], v[1]))
        self.assertEqual(len(curves), 12)
        xs, ys = [x for x, _ in points], [y for _, y in points]
        cx, cy = (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2
        rx, ry = (max(xs) - min(xs)) / 2, (max(ys) - min(ys)) / 2
        worst = 0.0
        for (ax, ay), (qx, qy), (bx, by) in curves:
            for k in range(11):
                u = k / 10
                x = (1 - u) ** 2 * ax + 2 * u * (1 - u) * qx + u * u * bx
                y = (1 - u) ** 2 * ay + 2 * u * (1 - u) * qy + u * u * by
                r = ((x - cx) ** 2 / rx ** 2 + (y - cy) ** 2 / ry ** 2) ** 0.5
                worst = max(worst, abs(r - 1.0) * min(rx, ry))
        self.assertLess(worst, 0.4, "the O's edge leaves its ellipse")

    def test_letters_keep_to_their_columns_on_the_canvas(self):
        # The shader gives each 3D letter the screen from 1.5 stroke widths left of its box to
        # the next letter's column: a letter reaching past that would be cut.
        boxes = []
        for _, strokes in self.tool.letter_strokes():
            xs = [x for s in strokes for x, _ in s]
            ys = [y for s in strokes for _, y in s]
            boxes.append((min(xs), max(xs)))
            self.assertGreaterEqual(min(ys), self.tool.CANVAS_H * 0.1)
        half = self.tool.STROKE / 2
        for (_, right), (left, _) in zip(boxes, boxes[1:]):
            self.assertLess(right + half, left - 1.5 * half)
        self.assertGreater(boxes[0][0] - half, 0)
        self.assertLess(boxes[-1][1] + half, self.tool.CANVAS_W)


def probe_frame(tmp, name, values, size=(1280, 720)):
    """The shown frame at t = 1 s with every port held at its value (default: at rest, no text),
    as an H x W x 3 array."""
    import shader_checks as sc
    # The field emptied of orbs: a dark ground, the planet of light far to the left; no text.
    rest = {"iFadeFromBlack": 1.0, "iBackPlaneContent": ch.FIELD, "iElements": 0}
    tracks = {}
    for port in ch.PORTS:
        tracks[port] = ch.Track(port)
        tracks[port].hold(0.0, values.get(port, rest.get(port, 0.0)))
    shader = ch.assemble(ch.DEFAULT_SHADER.read_text())
    folder = pathlib.Path(tmp) / name
    folder.mkdir()
    (folder / "cables.json").write_text(json.dumps(ch.patch_document(shader, tracks)))
    shutil.copy(LOGO, folder / "plomvareth.svg")
    env = sc.driver_env(Render.display.name, "llvmpipe", tmp)
    _, records = sc.run_probe(["--patch", folder / "cables.json", "--size", f"{size[0]}x{size[1]}",
                               "--times", "1", "--ppm", folder], env)
    return sc.read_ppm(records[0]["image"])


class Render(unittest.TestCase):
    display = None

    @classmethod
    def setUpClass(cls):
        import shader_checks as sc
        try:
            sc.find_probe()
        except sc.CheckError as e:
            raise unittest.SkipTest(str(e))
        cls.display = sc.Display().__enter__()
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)
        cls.tmp.cleanup()

    def test_title_lands_where_the_tables_put_it(self):
        import numpy as np
        w, h = 1280, 720
        bare = probe_frame(self.tmp.name, "bare", {"iPlomvarethBlendin": -1.0})
        title = probe_frame(self.tmp.name, "title", {"iPlomvarethBlendin": -1.0,
                                                     "iBackPlaneContent": 8 * ch.TITLE + ch.FIELD})
        # The tubes' cores burn white: the pixels the text lifts by half the range.
        lit = (title.astype(np.int16) - bare.astype(np.int16)).min(axis=2) > 100
        (text, x, y, cap), = ch.PAGES[ch.TITLE]
        unit = cap / font.CAP * h / 2  # pixels per glyph unit
        placed, (left, right) = font.layout(text)
        origin = w / 2 + (x - (left + right) / 2 * cap / font.CAP) * h / 2
        tube = 0.07 * cap * h / 2
        rows = np.flatnonzero(lit.any(axis=1))
        top, bottom = h / 2 - (y + cap / 2) * h / 2, h / 2 - (y - cap / 2) * h / 2
        self.assertAlmostEqual(rows[0], top - tube, delta=3)
        self.assertAlmostEqual(rows[-1], bottom + tube, delta=3)
        # Every glyph's ink, within its own advance.
        for c, gx in placed:
            x0, _, x1, _ = font.ink_box(c)
            a, b = origin + gx * unit, origin + (gx + font.advance(c)) * unit
            cols = np.flatnonzero(lit[:, int(a):int(b)].any(axis=0)) + int(a)
            self.assertTrue(len(cols), c)
            self.assertAlmostEqual(cols[0], origin + (gx + x0) * unit - tube, delta=3, msg=c)
            self.assertAlmostEqual(cols[-1], origin + (gx + x1) * unit + tube, delta=3, msg=c)
        end = origin + (placed[-1][1] + font.advance(text[-1])) * unit
        # Nothing beyond the line's advance, give or take the anti-aliased edge of a tube.
        self.assertFalse(lit[:, :int(origin) - 2].any() or lit[:, int(end) + 2:].any())

    def test_bowls_are_drawn_round(self):
        # The O's ink at 1080p: its outer edge keeps one distance from the ellipse its arc cuts
        # into segments, all the way round (drawn as the straight segments themselves, the
        # edge comes nearer by the segments' sagitta, 2.7 pixels, midway along each).
        import numpy as np
        w, h = 1920, 1080
        bare = probe_frame(self.tmp.name, "bowl-bare", {"iPlomvarethBlendin": -1.0}, (w, h))
        title = probe_frame(self.tmp.name, "bowl-title", {"iPlomvarethBlendin": -1.0,
                                                          "iBackPlaneContent": 8 * ch.TITLE + ch.FIELD},
                            (w, h))
        lit = (title.astype(np.int16) - bare.astype(np.int16)).min(axis=2) > 100
        (text, x, y, cap), = ch.PAGES[ch.TITLE]
        self.assertIn("O", text)
        unit = cap / font.CAP * h / 2
        placed, (left, right) = font.layout(text)
        origin = w / 2 + (x - (left + right) / 2 * cap / font.CAP) * h / 2
        baseline = h / 2 - (y - cap / 2) * h / 2
        gx = dict(placed)["O"]
        cx, cy = origin + (gx + font.GLYPHS["O"]["left"] + 2.5) * unit, baseline - 3.0 * unit
        angles = np.radians(np.arange(0.0, 360.0, 0.25))
        ellipse = np.stack([cx + 2.5 * unit * np.cos(angles), cy - 3.0 * unit * np.sin(angles)], 1)
        distances = []
        for a in np.radians(np.arange(0.0, 360.0, 2.0)):
            # Out across the bowl's centre line, the last lit pixel.
            s = np.arange(0.8, 1.3, 0.002)  # of the ellipse's radius, short of the neighbours
            px = np.round(cx + s * 2.5 * unit * np.cos(a)).astype(int)
            py = np.round(cy - s * 3.0 * unit * np.sin(a)).astype(int)
            on = lit[py.clip(0, h - 1), px.clip(0, w - 1)]
            self.assertTrue(on.any(), f"no ink at {np.degrees(a):.0f} degrees")
            k = np.flatnonzero(on)[-1]
            distances.append(np.hypot(*(ellipse - (px[k], py[k])).T).min())
        # Whole pixels and the strokes' 8-bit ends leave about 1.8 pixels between the 5th and
        # the 95th percentile; the bare segments 3.4.
        spread = np.percentile(distances, 95) - np.percentile(distances, 5)
        self.assertLess(spread, 2.6, "the bowl's edge is not round")

    def test_3d_logo_lands_on_the_drawn_one(self):
        import numpy as np
        w, h = 1280, 720
        bare = probe_frame(self.tmp.name, "logo-bare", {})
        built = probe_frame(self.tmp.name, "logo-3d", {"iPlomvarethBlendin": 11.0})
        solid = np.abs(built.astype(np.int16) - bare.astype(np.int16)).max(axis=2) > 60
        # The drawn logo's opacity, as rsvg-convert draws it over the same screen.
        png = pathlib.Path(self.tmp.name) / "logo.png"
        subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), str(LOGO), "-o", str(png)],
                       check=True)
        alpha = np.frombuffer(subprocess.run(
            ["convert", f"png:{png}", "-alpha", "extract", "-depth", "8", "gray:-"],
            check=True, capture_output=True).stdout, np.uint8).reshape(h, w)
        # The 3D letters lie within the drawn ones (chrome, outline and shadow are opaque, the
        # glow round them is not), and fill most of them.
        opaque = alpha > 250
        inside = np.count_nonzero(solid & (alpha > 128)) / np.count_nonzero(solid)
        covered = np.count_nonzero(solid & opaque) / np.count_nonzero(opaque)
        self.assertGreater(inside, 0.97)
        self.assertGreater(covered, 0.6)


if __name__ == "__main__":
    unittest.main()
