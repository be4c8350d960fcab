"""The shipped demo: assets/cables.json is what its generator makes, drives every uniform the
player feeds, and its shader builds on Mesa and draws real pictures.

The pictures come from the program's own video export at 160x90, judged by ffmpeg's decoder.
To see the middle of the demo without rendering all that comes before it, the test shifts every
key of the real patch back in time, so the export's first frames show that moment.
"""
import copy
import json
import os
import statistics
import subprocess
import sys
import tempfile
import unittest

import rig

PATCH = rig.SOURCE_DIR / "assets" / "cables.json"
GENERATOR = rig.SOURCE_DIR / "tools" / "choreography" / "choreography.py"
LOGO = rig.SOURCE_DIR / "assets" / "plomvareth.svg"
W, H = 160, 90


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


def decode_frames(video):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(video), "-map", "0:v",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    size = W * H
    return [out[i:i + size] for i in range(0, len(out) - size + 1, size)]


class Patch(unittest.TestCase):
    def test_generator_output_matches_the_committed_patch(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "cables.json")
            subprocess.run([sys.executable, str(GENERATOR), "-o", out], check=True)
            with open(out, "rb") as fresh:
                self.assertEqual(fresh.read(), PATCH.read_bytes(),
                                 "assets/cables.json is stale: run tools/choreography/choreography.py")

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


class Pictures(unittest.TestCase):
    def export(self, x, document, seconds=0.5):
        with rig.Install(patch=document, music_file=rig.music(seconds), logo=LOGO) as inst:
            video = inst.dir / "demo.mkv"
            result = inst.run(["--video", str(video), "--resolution", f"{W}x{H}", "--samples", "1"],
                              env=x.env(), timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            return decode_frames(video)

    def test_scenes_render_varied_pictures_that_move(self):
        document = json.loads(PATCH.read_text())
        # A moment in each drop, the breakdown and the logo's rise; none of them in a fade.
        moments = [40.0, 70.0, 100.0, 115.0]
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

    def test_demo_opens_from_black(self):
        with rig.Xvfb() as x:
            frames = self.export(x, json.loads(PATCH.read_text()), seconds=0.2)
        self.assertLess(max(frames[0]), 8)


if __name__ == "__main__":
    unittest.main()
