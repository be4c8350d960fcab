"""The export measure (tools/checks/export_measure.py): flashes, kick jumps and composition, on
small synthetic pictures whose figures are known, and once through a real encoded video."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import rig

sys.path.insert(0, str(rig.SOURCE_DIR / "tools" / "checks"))
import export_measure as em  # noqa: E402

W, H = 32, 18


def frames_of(levels, area=1.0):
    """Frames whose left `area` of the width shows the given sRGB levels (0..255) and the rest a
    steady mid grey."""
    frames = np.full((len(levels), H, W, 3), 100, np.uint8)
    cols = int(round(area * W))
    for i, level in enumerate(levels):
        frames[i, :, :cols] = level
    return frames


def worst_flashes(frames):
    return float(em.screen_flashes_per_second(em.pixel_transitions(em.linear_luminance(frames))).max())


def moving_bar(frames=120, width=8, speed=2):
    """A white bar a quarter of the screen wide sweeping across black, round and round."""
    out = np.zeros((frames, H, W, 3), np.uint8)
    for i in range(frames):
        out[i, :, [(i * speed + k) % W for k in range(width)]] = 255
    return out


def anti_phase(hz=8, seconds=2):
    """The two halves of the screen swapping black and white."""
    out = np.zeros((seconds * em.FPS, H, W, 3), np.uint8)
    for i in range(len(out)):
        half = int(i * 2 * hz / em.FPS) % 2
        out[i, :, :W // 2] = 255 * half
        out[i, :, W // 2:] = 255 * (1 - half)
    return out


class Flashes(unittest.TestCase):
    def test_flash_counts(self):
        def square(hz, low, high, seconds=2):
            return [high if int(i * 2 * hz / em.FPS) % 2 else low for i in range(seconds * em.FPS)]

        cases = [
            # (what, frames, expected flashes in the worst second)
            ("8 Hz black and white over the whole screen", frames_of(square(8, 0, 255)), 8.0),
            ("2 Hz over the whole screen", frames_of(square(2, 0, 255)), 2.0),
            ("8 Hz over a fifth of the screen: too small to count", frames_of(square(8, 0, 255), 0.2), 0.0),
            ("8 Hz over 30 % of the screen", frames_of(square(8, 0, 255), 0.3), 8.0),
            # Linear 0.05 to 0.12: a swing of less than 0.1 (sRGB 63 to 97)
            ("8 Hz between two dark greys", frames_of(square(8, 63, 97)), 0.0),
            ("a slow fade up and down", frames_of([int(255 * abs(np.sin(i / 60))) for i in range(240)]), 1.0),
            ("one white flash and back", frames_of([0] * 30 + [255] * 3 + [0] * 30), 1.0),
            ("the halves swapping at 8 Hz", anti_phase(), 8.0),
            # Every pixel flips as the bar passes, but never a quarter of the screen at once.
            ("a bar sweeping across", moving_bar(), 0.0),
        ]
        for what, frames, expected in cases:
            with self.subTest(what):
                self.assertAlmostEqual(worst_flashes(frames), expected, delta=0.5)


class Measures(unittest.TestCase):
    def test_kick_jump_is_the_rise_into_the_onset_frames(self):
        luma = np.array([50.0] * 10 + [90.0, 80.0] + [50.0] * 10)
        jumps = em.kick_jumps(luma, [10 / em.FPS, 1.0])  # the second is past the end
        self.assertEqual(len(jumps), 1)
        self.assertAlmostEqual(jumps[0][1], 40.0)

    def test_composition_finds_off_centre_and_central_light(self):
        centre = np.zeros((4, H, W), np.float32)
        centre[:, H // 2 - 1:H // 2 + 1, W // 2 - 1:W // 2 + 1] = 1.0
        right = np.zeros((4, H, W), np.float32)
        right[:, :, W - 4:] = 1.0
        dark = np.zeros((4, H, W), np.float32)
        distance, share, count = em.composition(centre, 0, 4 / em.FPS)
        self.assertLess(distance, 0.01)
        self.assertAlmostEqual(share, 1.0)
        self.assertEqual(count, 4)
        distance, share, _ = em.composition(right, 0, 4 / em.FPS)
        # The light's centre: 2 pixels in from the right edge, (16 - 2) / 9 half-heights out.
        self.assertAlmostEqual(distance, 14 / 9, places=2)
        self.assertEqual(share, 0.0)
        self.assertIsNone(em.composition(dark, 0, 4 / em.FPS))

    def test_a_real_video(self):
        """Through ffmpeg: an encoded strobe is counted as the raw frames are."""
        levels = [255 if (i // 4) % 2 else 0 for i in range(120)]  # 7.5 Hz
        raw = frames_of(levels).tobytes()
        with tempfile.TemporaryDirectory() as tmp:
            video = pathlib.Path(tmp) / "strobe.mkv"
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24",
                            "-s", f"{W}x{H}", "-r", "60", "-i", "-", "-c:v", "libx264", "-crf", "18",
                            "-pix_fmt", "yuv420p", str(video)], input=raw, check=True)
            grid = {"kicks": [4 / 60, 12 / 60], "sections": [
                {"name": "all", "start_seconds": 0.0, "end_seconds": 2.0}]}
            result = em.measure(video, grid, W, H)
            self.assertEqual(result["frames"], 120)
            self.assertAlmostEqual(float(result["flashes"].max()), 7.5, delta=0.5)
            self.assertAlmostEqual(float(result["pixel_flashes"].max()), 7.5, delta=0.5)
            self.assertGreater(min(j for _, j in result["kicks"]), 150)  # black to white
            text = "\n".join(em.report(result, grid))
            self.assertIn("over the goal in: 0.00-2.00 s", text)


if __name__ == "__main__":
    unittest.main()
