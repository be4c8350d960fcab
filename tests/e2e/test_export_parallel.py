"""tools/export-parallel.sh splits an export over GNU parallel jobs and joins the segments.

The judge is a whole export of the same data: the range export's probe shader paints the 32 bits
of iTime as black and white stripes (robust to compression), so every decoded frame tells the
exact clock value it was drawn at; the audio is compared click by click.
"""
import os
import shutil
import subprocess
import unittest

import rig
from test_video import click_music, decode_audio, expected_frames, probe
from test_viewing import H_EXPORT, STRIPES_SHADER, W_EXPORT, f32, frame_times

W, H = W_EXPORT, H_EXPORT
SCRIPT = rig.SOURCE_DIR / "tools" / "export-parallel.sh"


def onsets(samples):
    peak = max(abs(s) for s in samples)
    found = []
    for i, s in enumerate(samples):
        if abs(s) > 0.3 * peak and (not found or i > found[-1] + 4800):
            found.append(i)
    return found


class SplitExport(rig.XvfbTestCase):
    SCREEN = (W, H)

    def test_split_export_matches_a_whole_export(self):
        clicks = [0.25, 0.6, 1.05]
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER),
                           music_file=click_music(clicks, 1.3))
        self.addCleanup(inst.cleanup)
        whole = inst.dir / "whole.mp4"
        result = inst.run(["--resolution", f"{W}x{H}", "--video", str(whole)], env=self.x.env())
        self.assertEqual(result.returncode, 0, result.stderr)

        split = inst.dir / "split.mp4"
        split.write_bytes(b"an older file")
        env = self.x.env(ZELVORINE=inst.bin)
        result = subprocess.run(["bash", str(SCRIPT), str(split), "--jobs", "2",
                                 "--resolution", f"{W}x{H}"], env=env, cwd=inst.dir,
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in inst.dir.iterdir() if "partial" in p.name), [])

        frames = expected_frames(1.3)
        whole_times, split_times = frame_times(whole), frame_times(split)
        self.assertEqual(len(whole_times), frames)
        self.assertEqual(split_times, whole_times)
        tv, expected = 0.0, []
        for _ in range(frames):
            expected.append(f32(tv))
            tv += 0.016666666666666666
        self.assertEqual(split_times, expected)

        video = probe(split)["video"]
        self.assertEqual((video["codec_name"], video["avg_frame_rate"]), ("h264", "60/1"))
        whole_audio, split_audio = decode_audio(whole), decode_audio(split)
        self.assertLessEqual(abs(len(whole_audio) - len(split_audio)), 960)
        self.assertEqual(len(onsets(split_audio)), len(clicks))
        for a, b in zip(onsets(whole_audio), onsets(split_audio)):
            self.assertLessEqual(abs(a - b), 2, (onsets(whole_audio), onsets(split_audio)))

    def test_refusals_leave_the_target_alone(self):
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER), music_file=rig.music(0.5))
        self.addCleanup(inst.cleanup)
        target = inst.dir / "keep.mp4"
        target.write_bytes(b"keep me")
        env = self.x.env(ZELVORINE=inst.bin)
        broken = inst.dir / "broken"
        broken.mkdir()
        shutil.copy2(inst.bin, broken / "zelvorine")
        (broken / "assets").mkdir()
        for name in ("zelvorine.ogg", "plomvareth.svg"):
            os.symlink(inst.assets / name, broken / "assets" / name)
        (broken / "assets" / "cables.json").write_text("{")
        cases = [
            ([str(target), "--jobs", "0"], env, 2),
            ([str(target), "--jobs", "2", "--video", "x.mp4"], env, 2),
            ([str(target), "--jobs", "2", "--fr=0.1"], env, 2),
            ([str(target), "--jobs", "2", "--resolution", f"{W}x{H}"],
             self.x.env(ZELVORINE=broken / "zelvorine"), 1),
        ]
        for args, run_env, status in cases:
            with self.subTest(args=args):
                result = subprocess.run(["bash", str(SCRIPT), *args], env=run_env, cwd=inst.dir,
                                        capture_output=True, text=True, timeout=300)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stderr.strip())
                self.assertEqual(target.read_bytes(), b"keep me")
                self.assertEqual([p.name for p in inst.dir.iterdir() if "partial" in p.name], [])


if __name__ == "__main__":
    unittest.main()
