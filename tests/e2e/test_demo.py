"""The shipped demo: assets/cables.json is what its generator makes, drives every uniform the
player feeds, answers every hit of the music's grid, keeps its camera clear of the geometry, and
its shader builds on Mesa and draws real pictures.

The pictures come from the program's own video export at 160x90, judged by ffmpeg's decoder.
To see the middle of the demo without rendering all that comes before it, the test shifts every
key of the real patch back in time, so the export's first frames show that moment.
"""
import copy
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import unittest

import rig

PATCH = rig.SOURCE_DIR / "assets" / "cables.json"
GENERATOR = rig.SOURCE_DIR / "tools" / "choreography" / "choreography.py"
GRID = rig.SOURCE_DIR / "tools" / "zelvorine-grid.json"
TIMELINE = rig.SOURCE_DIR / "tools" / "choreography" / "timeline.json"
LOGO = rig.SOURCE_DIR / "assets" / "plomvareth.svg"
W, H = 160, 90

sys.path.insert(0, str(rig.SOURCE_DIR / "tools" / "choreography"))
import scene  # noqa: E402  (the choreography's model of the shader's scene)


def shader_op(document):
    return next(op for op in document["ops"] if op.get("opId") == "a165fc89-a35b-4d39-8930-7345b098bd9d")


def animated_ports(document):
    return [p for p in shader_op(document)["portsIn"] if p.get("animated")]


def shifted(document, seconds):
    """The patch with every key moved `seconds` earlier: the export starts at that moment."""
    moved = copy.deepcopy(document)
    for port in animated_ports(moved):
        for key in port["anim"]["keys"]:
            key["t"] -= seconds
    return moved


def park(port, start, end, value):
    """The port's curve held at `value` from start to end, and as it was outside that second."""
    keys = port["anim"]["keys"]
    curve = scene.Curve(keys)
    eps = 1e-3
    before = [k for k in keys if k["t"] < start - eps]
    after = [k for k in keys if k["t"] > end + eps]
    ease = max((k for k in keys if k["t"] <= end + eps), key=lambda k: k["t"], default={"e": 1})["e"]
    port["anim"]["keys"] = before + [{"t": start - eps, "v": curve(start - eps), "e": 1},
                                     {"t": start, "v": value, "e": 1},
                                     {"t": end, "v": value, "e": 1},
                                     {"t": end + eps, "v": curve(end + eps), "e": ease}] + after


def decode_frames(video):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(video), "-map", "0:v",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    size = W * H
    return [out[i:i + size] for i in range(0, len(out) - size + 1, size)]


class Patch(unittest.TestCase):
    def test_generator_output_matches_the_committed_patch_and_timeline(self):
        with tempfile.TemporaryDirectory() as tmp:
            out, timeline = os.path.join(tmp, "cables.json"), os.path.join(tmp, "timeline.json")
            subprocess.run([sys.executable, str(GENERATOR), "-o", out, "--timeline", timeline],
                           check=True)
            for fresh, committed in ((out, PATCH), (timeline, TIMELINE)):
                with open(fresh, "rb") as f:
                    self.assertEqual(f.read(), committed.read_bytes(),
                                     f"{committed.name} is stale: run tools/choreography/choreography.py")

    def test_animated_ports_are_exactly_the_uniform_ports_with_valid_keys(self):
        document = json.loads(PATCH.read_text())
        ports = animated_ports(document)
        names = [p["name"] for p in ports]
        self.assertEqual(sorted(names), sorted(rig.UNIFORM_PORTS))
        for port in ports:
            keys = port["anim"]["keys"]
            self.assertTrue(keys, port["name"])
            for a, b in zip(keys, keys[1:]):
                # Equal times are only safe after a step: linear and smooth divide by the length.
                self.assertTrue(a["t"] < b["t"] or (a["t"] == b["t"] and a["e"] == 1),
                                f"{port['name']}: {a} then {b}")
            self.assertLessEqual({k["e"] for k in keys}, {0, 1, 7}, port["name"])


class Choreography(unittest.TestCase):
    """The committed patch read as the player reads it, against the music's grid."""

    @classmethod
    def setUpClass(cls):
        cls.document = json.loads(PATCH.read_text())
        cls.ports = scene.curves(cls.document)
        cls.grid = json.loads(GRID.read_text())

    def hits(self):
        """(what, onsets, whether a moment shows it) for the drums' hits and the melodic parts
        that drive the picture (the notes that start a pulse)."""
        g = self.grid
        pump, fade, grain, blend, bend = (
            self.ports[n] for n in ("iBeatPumpAmount", "iFadeFromBlack", "iGrain",
                                    "iPlomvarethBlendin", "iWurstSineAmount"))
        off_kick = [t for t in g["claps"] if all(abs(t - k) > 0.03 for k in g["kicks"])]
        self.assertTrue(off_kick, "the grid has no claps off the kicks to check")
        return [("kick", g["kicks"], lambda t: pump(t) >= 0.5),
                ("clap off the kicks", off_kick, lambda t: pump(t) <= -0.5),
                ("crash", g["crashes"], lambda t: fade(t) >= 1.3),
                ("bell", [t for t in g["melodies"]["bell"] if grain(t + 0.001) < -0.5],
                 lambda t: grain(t) <= -0.5),
                ("lead", [t for t in g["melodies"]["lead"] if blend(t + 0.001) > 20.5],
                 lambda t: blend(t) >= 20.5),
                # In the nave, where the text holds iPlomvarethBlendin.
                ("lead in the nave", [t for t in g["melodies"]["lead"] if bend(t + 0.001) > 2.5],
                 lambda t: bend(t) >= 2.5)]

    def test_a_melodic_light_is_out_before_each_kick(self):
        # A glint or a lead note's light still fading when a kick lands hides the kick's jump.
        grain, blend = self.ports["iGrain"], self.ports["iPlomvarethBlendin"]
        lit = [k for k in self.grid["kicks"]
               if grain(k - 1.5 / 60) < 0.0 or 20.0 < blend(k - 1.5 / 60) <= 21.0]
        self.assertEqual(lit, [], "kicks landing on a fading melodic light")

    def test_the_worlds_share_the_running_time(self):
        timeline = json.loads(TIMELINE.read_text())
        length = self.grid["music_end_seconds"]
        shown = {w["name"]: sum(b - a for a, b in w["spans"]) for w in timeline["worlds"]}
        over = {name: round(s / length, 3) for name, s in shown.items() if s > 0.2 * length}
        self.assertEqual(over, {}, "worlds on screen over a fifth of the demo")
        kaleido = next(w["spans"] for w in timeline["worlds"] if w["name"] == "kaleido")
        self.assertTrue(any(b - a >= 22.0 and any(abs(a - d) < 0.01 for d in self.grid["drops"])
                            for a, b in kaleido), f"no kaleidoscope span of 22 s from a drop: {kaleido}")

    def test_every_hit_of_the_grid_reaches_its_port_at_its_onset(self):
        g = self.grid
        tension = self.ports["iGrain"]
        for what, onsets, answered in self.hits()[:3]:
            with self.subTest(what):
                missed = [t for t in onsets if not answered(t)]
                self.assertEqual(missed, [], f"{what}s without an answer")
        with self.subTest("drops"):
            for drop in g["drops"]:
                self.assertGreater(tension(drop - 0.05), 0.9, "the riser does not peak at the drop")
                self.assertEqual(tension(drop + 0.05), 0.0, "the riser is not let go at the drop")

    def test_every_hit_shows_on_the_export_frame_of_its_beat(self):
        # The export's clock adds a sixtieth of a second a frame, so the frame of a beat reads a
        # hair before it (29.99999999999958 for 30): a key placed exactly on the beat would show
        # one frame late.
        g = self.grid
        clock, frames = [], 0.0
        for _ in range(int(g["length_seconds"] * 60) + 2):
            clock.append(frames)
            frames += 1.0 / 60.0
        on_frame = lambda t: clock[math.ceil(t * 60 - 1e-9)]  # the first frame at or after t
        self.assertLess(on_frame(30.0), 30.0, "the export clock no longer reads early")
        for what, onsets, answered in self.hits():
            with self.subTest(what):
                self.assertTrue(onsets, f"no {what} answered at all")
                late = [t for t in onsets if not answered(on_frame(t))]
                self.assertEqual(late, [], f"{what}s that an export shows a frame late")

    def test_camera_keeps_its_clearance_in_every_frame(self):
        worst, faults = scene.check(self.document)
        self.assertEqual(faults[:5], [], f"closest approach {worst}")

    def test_clearance_check_catches_a_camera_in_the_geometry(self):
        # A camera parked for a second in a kind of geometry of the world on screen then.
        cases = [(40.0, "capsule", (scene.WURST_RADIUS, 0.0, 6.0)), (40.0, "core", (0.0, 0.3, 0.8)),
                 (40.0, "tunnel wall", (0.0, 9.9, 6.0)), (20.0, "street", (0.0, 0.2, 0.0)),
                 (70.0, "wall", (0.0, 0.5 + scene.NAVE_SPRING + scene.NAVE_WALL, 0.0)),
                 (70.0, "floor", (0.0, 0.1, 0.0)), (112.0, "kaleidoscope", (5.0, 0.0, 6.0))]
        for start, name, xyz in cases:
            with self.subTest(name):
                document = copy.deepcopy(self.document)
                for port in animated_ports(document):
                    if port["name"].startswith("iOrigin "):
                        park(port, start, start + 1.0, xyz["XYZ".index(port["name"][-1])])
                _, faults = scene.check(document)
                self.assertTrue(faults, "no fault found")
                self.assertTrue(all(start <= t <= start + 1.0 for t, _, _ in faults), faults[:3])
                self.assertIn(name, {n for _, _, n in faults})


class Pictures(unittest.TestCase):
    def export(self, x, document, seconds=0.5, decode=decode_frames, size=f"{W}x{H}"):
        with rig.Install(patch=document, music_file=rig.music(seconds), logo=LOGO) as inst:
            video = inst.dir / "demo.mkv"
            result = inst.run(["--video", str(video), "--resolution", size, "--samples", "1"],
                              env=x.env(), timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            return decode(video)

    def test_scenes_render_varied_pictures_that_move(self):
        document = json.loads(PATCH.read_text())
        # From the middle of every section but the intro and the outro (which fade), the first
        # half second clear of flashes and transitions; and the 3D logo half built on the roll.
        fade = scene.curves(document)["iFadeFromBlack"]
        sections = json.loads(GRID.read_text())["sections"]
        moments = []
        for s in sections[1:-1]:
            t = 0.5 * (s["start_seconds"] + s["end_seconds"])
            while any(fade(t + k / 60) != 1.0 for k in range(31)):
                t += 0.25
            moments.append(t)
        moments.append(101.0)
        with rig.Xvfb() as x:
            for moment in moments:
                with self.subTest(moment=moment):
                    frames = self.export(x, shifted(document, moment))
                    self.assertGreaterEqual(len(frames), 20)
                    first, last = frames[0], frames[-1]
                    self.assertGreater(statistics.fmean(first), 12, "too dark")
                    self.assertGreater(statistics.pstdev(first), 8, "nearly uniform")
                    changed = sum(abs(a - b) > 8 for a, b in zip(first, last))
                    self.assertGreater(changed, W * H // 50, "the picture does not move")

    def test_flat_logo_lies_where_the_drawing_has_it(self):
        # The outro with the flat logo fully in; the player's logo texture has a size of its own,
        # so a shader reading it by pixel number crops or loses the logo at this output size.
        # The judge is the drawing itself, rendered by rsvg-convert at the output size: over its
        # opaque pixels the frame's luma follows the drawing's.
        with rig.Xvfb() as x:
            frame = self.export(x, shifted(json.loads(PATCH.read_text()), 142.6), seconds=0.1)[0]
        drawing = subprocess.run(
            f"rsvg-convert -w {W} -h {H} '{LOGO}' | ffmpeg -nostdin -v error -f png_pipe -i - "
            "-f rawvideo -pix_fmt rgba -", shell=True, capture_output=True, check=True).stdout
        pairs = [(frame[i], 0.2126 * drawing[4 * i] + 0.7152 * drawing[4 * i + 1] +
                  0.0722 * drawing[4 * i + 2]) for i in range(W * H) if drawing[4 * i + 3] > 240]
        self.assertGreater(len(pairs), W * H // 50, "the drawing has hardly any opaque pixels")
        self.assertGreater(statistics.correlation(*zip(*pairs)), 0.8)

    def test_saturated_neon_keeps_below_full_scale_in_the_video(self):
        # Drop 2's kaleidoscope: pale cores on saturated neon. The video keeps
        # colour at half the resolution, so a core decodes with its border's saturation on its
        # own brightness; 7 to 12 in 100 lit pixels came out with a clipped channel, though none
        # left the shader clipped. Counted as the grade measure counts it: a lit pixel (luma of
        # 25.5 or more) with a channel at 250 or more that is not a near-white highlight.
        def rgb(video):
            out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(video), "-map",
                                  "0:v", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                 capture_output=True, check=True).stdout
            return [out[i:i + 3] for i in range(0, len(out) - 2, 3)]
        document = json.loads(PATCH.read_text())
        pixels = []
        with rig.Xvfb() as x:
            for moment in (112.0, 123.0, 126.0):
                pixels += self.export(x, shifted(document, moment), seconds=0.1, decode=rgb,
                                      size="320x180")
        lit = [p for p in pixels if 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] >= 25.5]
        clipped = [p for p in lit if max(p) >= 250 and min(p) < 230]
        self.assertGreater(len(lit), len(pixels) // 5, "the kaleidoscope is hardly lit")
        self.assertLessEqual(len(clipped) / len(lit), 0.05)

    def test_demo_opens_from_black(self):
        with rig.Xvfb() as x:
            frames = self.export(x, json.loads(PATCH.read_text()), seconds=0.2)
        self.assertLess(max(frames[0]), 8)


if __name__ == "__main__":
    unittest.main()
