"""The grade measure (tools/checks/grade_measure.py): each figure catches the fault it is for, on
small synthetic videos encoded losslessly by ffmpeg and read back as the demo's exports are: a
clipped flat colour, noise, a logo at low contrast, text over a busy ground."""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import rig

sys.path.insert(0, str(rig.SOURCE_DIR / "tools" / "checks"))
import grade_measure as gm  # noqa: E402

W, H = 320, 180
FRAMES = 4  # frames of each picture
RNG = np.random.default_rng(7)


def patch(**ports):
    """A patch whose shader holds each port at a value, or steps through [(t, v), ...]."""
    values = {"iFadeFromBlack": 1.0, "iPlomvarethBlendin": 20.0, "iBackPlaneContent": 1}
    values.update(ports)
    return {"ops": [{"opId": gm.scene.SHADER_OP_ID, "portsIn": [
        {"name": name, "animated": True,
         "anim": {"keys": [{"t": t, "v": v, "e": 1} for t, v in
                           (value if isinstance(value, list) else [(0.0, value)])]}}
        for name, value in values.items()]}]}


def grey(level, noise=0.0):
    """A grey picture of a level (or H x W levels), with gaussian noise of `noise` codes (the
    same in every channel)."""
    frame = np.broadcast_to(np.asarray(level, float), (H, W)) + RNG.normal(0.0, noise, (H, W))
    return np.repeat(np.clip(np.round(frame), 0, 255)[..., None], 3, axis=2)


def encode(tmp, pictures, name="video.mkv"):
    """A lossless video holding every picture for FRAMES frames at 60 fps."""
    video = pathlib.Path(tmp) / name
    raw = np.repeat(np.array(pictures, np.uint8), FRAMES, axis=0).tobytes()
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-s", f"{W}x{H}", "-r", "60", "-i", "-", "-c:v", "libx264rgb", "-qp", "0",
                    "-preset", "ultrafast", str(video)], input=raw, check=True)
    return video


def logo_alpha():
    opaque, _, _ = gm.logo_regions(W, H)
    return opaque


def text_strokes(line):
    """The pixels of a line of text's strokes, as choreography.py places the line and the stroke
    font draws it (the line centred on its ink)."""
    font = gm.choreography.font
    text, x, y, cap = line
    unit = cap / font.CAP
    placed, (left, right) = font.layout(text)
    start = x - (left + right) / 2 * unit  # screen x where the first advance begins
    ys, xs = np.mgrid[0:H, 0:W]
    sx, sy = (2 * xs + 1 - W) / H, (H - 2 * ys - 1) / H  # screen units, y up
    mask = np.zeros((H, W), bool)
    for ch, gx in placed:
        for (x0, y0), (x1, y1) in (font.segments(ch) if ch != " " else []):
            a = np.array([start + (gx + x0) * unit, y - cap / 2 + y0 * unit])
            b = np.array([start + (gx + x1) * unit, y - cap / 2 + y1 * unit])
            d = b - a
            s = np.clip(((sx - a[0]) * d[0] + (sy - a[1]) * d[1]) / max(d @ d, 1e-12), 0, 1)
            mask |= np.hypot(sx - a[0] - s * d[0], sy - a[1] - s * d[1]) <= 0.07 * cap + 1.0 / H
    return mask


class Grade(unittest.TestCase):
    def test_each_section_figure_catches_its_fault(self):
        half_white = grey(120)
        half_white[:, : W // 2] = 255
        cases = [
            # (section, picture, clipped share, saturation, grain in codes, goals missed)
            ("grey", grey(120), 0.0, 0.0, 0.0, ""),
            ("clipped orange", np.full((H, W, 3), (255, 140, 0)), 1.0, 1.0, 0.0, "clipped, saturation"),
            ("white highlights", half_white, 0.0, 0.0, 0.0, ""),
            ("vivid red", np.full((H, W, 3), (200, 30, 30)), 0.0, 0.85, 0.0, "saturation"),
            ("noise", grey(120, noise=4.0), 0.0, 0.0, 4.0, ""),  # missed in the riser's row
            ("clipped in a flash", np.full((H, W, 3), (255, 140, 0)), None, None, None, ""),
        ]
        grid = {"sections": [{"name": name, "start_seconds": i * FRAMES / 60,
                              "end_seconds": (i + 1) * FRAMES / 60} for i, (name, *_) in enumerate(cases)],
                "risers": [[4 * FRAMES / 60, 5 * FRAMES / 60]]}
        document = patch(iFadeFromBlack=[(0.0, 1.0), (5 * FRAMES / 60, 1.5)])
        with tempfile.TemporaryDirectory() as tmp:
            result, plan = gm.measure(encode(tmp, [c[1] for c in cases]), document, W, H)
        self.assertEqual(result["frames"], len(cases) * FRAMES)
        lines, _ = gm.report(result, plan, grid)
        text = "\n".join(lines)
        for i, (name, _, clipped, saturation, grain, missed) in enumerate(cases):
            with self.subTest(name):
                kept, *figures = gm.section_row(result, plan, i * FRAMES, (i + 1) * FRAMES)
                row = next(line for line in lines if line.strip().startswith(name))
                if clipped is None:
                    self.assertEqual(kept, 0)
                    self.assertIn("no lit frames", row)
                    continue
                self.assertEqual(kept, FRAMES)
                for value, expected, delta in zip(figures, (clipped, saturation, grain), (0.01, 0.02, 0.15)):
                    self.assertAlmostEqual(value, expected, delta=delta)
                self.assertEqual(row.partition("MISSED: ")[2], missed, row)
        riser = next(line for line in lines if line.strip().startswith("riser"))
        self.assertTrue(riser.endswith("MISSED: grain"), text)

    def test_logo_spans_and_what_ends_them(self):
        document = patch(
            iPlomvarethBlendin=[(0.0, 1.0), (9.0, 0.5), (9.5, 20.0)],
            iFadeFromBlack=[(0.0, 1.0), (4.0, 1.5), (4.5, 1.0), (7.0, 0.5), (7.5, 1.0)],
            iBackPlaneContent=[(0.0, 1), (6.0, 2)])
        plan = gm.Plan(document)
        self.assertEqual([(a / 60, b / 60, cause) for a, b, cause in plan.spans],
                         [(0.0, 4.0, "a flash"), (4.5, 6.0, "a cut"), (6.0, 7.0, "a fade"),
                          (7.5, 9.0, "the logo fading")])
        # The hand-over from the 3D logo counts once it is complete, the text does not.
        spans = gm.Plan(patch(iPlomvarethBlendin=[(0.0, 11.5), (1.0, 12.0), (2.0, -1.0), (3.0, 20.0)])).spans
        self.assertEqual([(a / 60, b / 60) for a, b, _ in spans], [(1.0, 2.0)])

    def test_logo_contrast_and_grain(self):
        document = patch(iPlomvarethBlendin=[(0.0, 1.0), (9.0, 20.0)],
                         iBackPlaneContent=[(0.0, 1), (4.5, 2)])
        opaque = logo_alpha()
        cases = [
            # (what, logo, ground, noise, contrast at least, at most, grain)
            ("a bright logo on a calm dark ground", 240, 40, 0.0, 8.0, 30.0, 0.0),
            ("a logo barely lighter than its ground, on grain", 75, 60, 4.0, 1.0, 1.5, 4.0),
        ]
        for what, logo, ground, noise, low, high, grain in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                picture = grey(np.where(opaque, logo, ground), noise)
                result, plan = gm.measure(encode(tmp, [picture]), document, W, H)
                seconds, contrast, lowest, brighter, measured = gm.logo_figures(result, plan.spans[0])
                self.assertEqual(seconds, 4.5)
                self.assertTrue(brighter)
                self.assertGreaterEqual(lowest, low)
                self.assertLessEqual(contrast, high)
                self.assertAlmostEqual(measured, grain, delta=0.2)
                lines, missed = gm.report(result, plan, {"sections": []})
                self.assertEqual(missed, int(contrast < 3.0 or measured > 2.0), "\n".join(lines))

    def test_text_contrast_and_a_busy_ground(self):
        # Page 2 on a dark calm ground, then page 3 (lines in the same places) on a busy one.
        document = patch(iPlomvarethBlendin=-1.0,
                         iBackPlaneContent=[(0.0, 2 * 8 + 1), (FRAMES / 60, 3 * 8 + 1)])
        calm = grey(15, 1.0)
        busy = np.repeat(np.repeat(RNG.integers(60, 256, (H // 3 + 1, W // 3 + 1)), 3, 0), 3, 1)[:H, :W]
        busy = np.repeat(busy[..., None], 3, axis=2)
        for page, picture in ((2, calm), (3, busy)):
            for line in gm.choreography.PAGES[page]:
                picture[text_strokes(line)] = 245
        with tempfile.TemporaryDirectory() as tmp:
            result, plan = gm.measure(encode(tmp, [calm, busy]), document, W, H)
        rows = gm.text_rows(result, plan)
        self.assertEqual(sorted(rows), sorted(line[0] for page in (2, 3)
                                              for line in gm.choreography.PAGES[page]))
        for page, calm_ground in ((2, True), (3, False)):
            for text, *_ in gm.choreography.PAGES[page]:
                with self.subTest(text):
                    frames, _, contrast, _, ground = rows[text]
                    self.assertEqual(frames, FRAMES)
                    if calm_ground:
                        self.assertGreater(contrast, 10.0)
                        self.assertLess(ground, 3.0)
                    else:
                        self.assertLess(contrast, gm.TEXT_CONTRAST_GOAL)
                        self.assertGreater(ground, 40.0)

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            video = encode(tmp, [np.full((H, W, 3), (255, 140, 0))])
            paths = {}
            for name, content in (("patch", patch()), ("grid", {"sections": [
                    {"name": "all", "start_seconds": 0.0, "end_seconds": 1.0}]})):
                paths[name] = pathlib.Path(tmp) / f"{name}.json"
                paths[name].write_text(json.dumps(content))
            tool = [sys.executable, str(rig.SOURCE_DIR / "tools" / "checks" / "grade_measure.py")]
            args = [str(video), "--patch", str(paths["patch"]), "--grid", str(paths["grid"])]
            for extra, status in (([], 0), (["--check"], 1), (["--check", "--size", "160x90"], 1)):
                run = subprocess.run(tool + args + extra, capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn("MISSED", run.stdout)
            missing = subprocess.run(tool + [str(pathlib.Path(tmp) / "none.mkv")] + args[1:] + ["--check"],
                                     capture_output=True, text=True)
            self.assertEqual(missing.returncode, 2, missing.stdout)


if __name__ == "__main__":
    unittest.main()
