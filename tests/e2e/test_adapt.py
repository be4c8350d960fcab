"""Adaptive live playback (--adapt) and the run's summary, on Xvfb with Mesa's software renderer:
slow enough at the demo's own sizes to show the rule choosing the sample count."""
import os
import re
import select
import subprocess
import time
import unittest

import rig

PATCH = rig.SOURCE_DIR / "assets" / "cables.json"
LOGO = rig.SOURCE_DIR / "assets" / "plomvareth.svg"

SUMMARY = re.compile(r"zelvorine: (\d+) frames drawn, (\d+) missed the refresh \((\d+) Hz\); "
                     r"GPU time per frame (?:([\d.]+) ms median, ([\d.]+) ms 99th percentile"
                     r"|not measured)((?:[;,] \d+x\d+ rays [\d.]+ s \(\d+ frames?\))+)\n")
USE = re.compile(r"(\d+)x\1 rays ([\d.]+) s \((\d+) frames?\)")
STATUS = re.compile(rb"\r(\d+:\d\d\.\d\d\d)  (\d+\.\d) fps  (\d+)x\3 rays  (--|\d+\.\d) ms GPU"
                    rb"(?:  paused)?\x1b\[K")

# A section that costs more: between 2 s and 5 s every ray runs a long loop.
SECTION_SHADER = """#line 1
{{MODULES_HEAD}}
IN vec2 texCoord;
uniform float iTime;
uniform int iSamples;
uniform vec2 iResolution;
{{MODULE_COLOR}}
void main() {
  outColor0 = vec4(0.0);
  int n = (iTime > 2.0 && iTime < 5.0 ? 300 : 0) * iSamples * iSamples;
  float a = gl_FragCoord.x * 0.01;
  for (int i = 0; i < n; ++i) a = sin(a) * 1.0001 + 0.5;
  outColor1 = vec4(fract(a), 0.5, 0.25, 1.0);
}
"""


# A shader whose cost is what the rule assumes at worst: every pixel runs a loop as long as the
# square of the sample count.
SQUARE_SHADER = SECTION_SHADER.replace(
    "(iTime > 2.0 && iTime < 5.0 ? 300 : 0) * iSamples * iSamples", "96 * iSamples * iSamples")


def summary(err):
    """The summary line's figures: frames, missed, Hz, {count: (seconds, frames)}."""
    found = SUMMARY.search(err)
    if not found:
        raise AssertionError(f"no summary line in {err!r}")
    use = {int(n): (float(s), int(f)) for n, s, f in USE.findall(found.group(6))}
    return int(found.group(1)), int(found.group(2)), int(found.group(3)), use


def demo_time(text):
    minutes, seconds = text.split(b":")
    return int(minutes) * 60 + float(seconds)


class Adapt(rig.XvfbTestCase):
    SCREEN = (1920, 1080)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env = cls.x.env()

    def install(self, **kwargs):
        inst = rig.Install(**kwargs)
        self.addCleanup(inst.cleanup)
        return inst

    def demo(self, seconds):
        return self.install(patch=PATCH.read_text(), logo=LOGO, music_file=rig.music(seconds))

    def test_rays_drop_and_the_frame_rate_rises(self):
        # A shader whose cost grows as the square of the count, so that fewer rays show as many
        # more frames whatever else the machine is doing. (The shipped shader marches one ray a
        # pixel and more only near edges: on the CPU renderer its 1x1 is only 2.2 to 3 times as
        # fast as its 4x4 at this size, too close to the noise of a loaded machine.)
        inst = self.install(patch=rig.patch_with_shader(SQUARE_SHADER), music_file=rig.music(40.0))
        runs = {}
        for mode in ([], ["--adapt"]):
            result = inst.run(["--windowed", "--resolution", "1280x720", "--samples", "4",
                               "--from", "30", "--to", "36", *mode], env=self.env, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            frames, missed, hz, use = summary(result.stderr)
            with self.subTest(mode=mode):
                # The summary's figures agree with each other and with the range played.
                self.assertEqual(sum(f for _, f in use.values()), frames, result.stderr)
                self.assertLessEqual(missed, frames - 1)
                self.assertEqual(hz, 60)  # Xvfb's screen reports no rate of its own
                # The counts' times cover the range, less the wait for the first frame.
                self.assertLess(sum(s for s, _ in use.values()), 6.5, result.stderr)
            runs[bool(mode)] = use
        fixed, adapted = runs[False], runs[True]
        self.assertEqual(list(fixed), [4])
        # Adaptive, 4x4 lasts two or three frames (the first, which carries the driver's build of
        # the program, is not judged); the rest of the run has fewer rays.
        self.assertLessEqual(adapted.get(4, (0.0, 0))[1], 3, adapted)
        fewer = [(s, f) for n, (s, f) in adapted.items() if n < 4]
        self.assertGreater(sum(f for _, f in fewer), 5, adapted)
        # Several times the frames in the same time.
        fixed_frame = fixed[4][0] / fixed[4][1]
        adapted_frame = sum(s for s, _ in fewer) / sum(f for _, f in fewer)
        self.assertGreater(fixed_frame, 3 * adapted_frame, (fixed, adapted))

    def test_a_costly_section_gets_fewer_rays_and_more_after(self):
        inst = self.install(patch=rig.patch_with_shader(SECTION_SHADER),
                            music_file=rig.music(20.0))
        status, text = rig.run_on_terminal(
            [str(inst.bin), "--windowed", "--resolution", "320x180", "--samples", "3", "--adapt",
             "--to", "14"], env=self.env, cwd=inst.dir, timeout=120)
        self.assertEqual(status, 0, text)
        status_lines = STATUS.findall(text.encode())
        shown = [(demo_time(t), int(n)) for t, _, n, _ in status_lines]
        self.assertGreater(len(shown), 20, text)
        # The frame rate and the GPU time the status line gives after the section, when a frame
        # costs next to nothing: on a machine loaded by other work the cheap frames miss the
        # refresh too, or take so long that one step more is not predicted within budget.
        after = sorted(float(fps) for t, fps, _, _ in status_lines if demo_time(t) >= 6.0)
        gpu = sorted(float(ms) for t, _, _, ms in status_lines
                     if demo_time(t) >= 6.0 and ms != b"--")
        quiet = (bool(after) and after[len(after) // 2] >= 50.0
                 and bool(gpu) and gpu[len(gpu) // 2] <= 2.0)
        runs = []  # (count, demo time it was first shown)
        for t, n in shown:
            if not runs or runs[-1][0] != n:
                runs.append((n, t))
        counts = [n for n, _ in runs]
        self.assertEqual(counts[0], 3, runs)
        # Down as the section begins, to what it affords. (On a machine loaded by other work the
        # cheap frames before it can miss too, and the count goes down earlier.)
        self.assertLess(runs[1][0], 3, runs)
        if runs[1][1] >= 1.0:
            self.assertLess(abs(runs[1][1] - 2.0), 1.0, runs)
        self.assertLess(min(n for n, t in runs if t < 5.0), 3, runs)
        # Up again after it, one step at a time and seconds apart: to 3 within 9 s on a quiet
        # machine. (On a loaded one the cheap frames can miss too, and the count follows them.)
        in_section = [n for n, t in runs if t < 5.0][-1]
        if quiet:
            self.assertGreater(max([n for n, t in runs if t >= 5.0], default=0), in_section,
                               (runs, after, gpu))
        raises = [(n, t) for (m, _), (n, t) in zip(runs, runs[1:]) if n > m]
        self.assertTrue(all(n == m + 1 for (m, _), (n, _) in zip(runs, runs[1:]) if n > m), runs)
        if raises:
            self.assertGreaterEqual(raises[0][1], 5.0 + 2.5, runs)
        self.assertTrue(all(b - a > 2.5 for (_, a), (_, b) in zip(raises, raises[1:])), runs)
        self.assertLessEqual(len(runs), 6, runs)  # no flapping
        frames, _, _, use = summary(text.replace("\r\n", "\n"))
        self.assertEqual(sum(f for _, f in use.values()), frames)
        self.assertEqual(set(use), set(counts))

    def test_quick_taps_quit_at_the_default_size(self):
        # A press and its release that reach one event poll cancel each other out (the key rule).
        # At 1920x1080 on the CPU renderer a frame lasts far longer than a 50 ms tap even at 1x1
        # rays; the events are polled while the frame's work runs, so one tap is enough. It comes
        # once the status line shows fewer rays: the frames are flowing (the first one, which
        # carries the driver's build of the program, can take seconds on a loaded machine).
        inst = self.demo(60.0)
        for keys in (["Escape"], ["ctrl+q"]):
            with self.subTest(keys=keys):
                tapped = []

                def tap(proc, text):
                    if tapped or proc.poll() is not None:
                        return
                    if not re.search(rb"fps  [123]x[123] rays", text):
                        return
                    window = rig.wait_for_window(self.env)
                    tapped.append(time.monotonic())
                    # One xdotool for both, so that the tap lasts 50 ms and no more. (The window
                    # may be gone before the release: the press alone ends the program.)
                    subprocess.run(["xdotool", "keydown", "--window", window, *keys,
                                    "sleep", "0.05", "keyup", "--window", window, *keys],
                                   env=self.env, capture_output=True, timeout=30)

                # Without the tap the run would go on to --to, 20 s of music.
                status, text = rig.run_on_terminal(
                    [str(inst.bin), "--adapt", "--from", "30", "--to", "50"], env=self.env,
                    cwd=inst.dir, timeout=120, watch=tap)
                ended = time.monotonic()
                self.assertEqual(status, 0, text)
                self.assertTrue(tapped, text)
                self.assertLess(ended - tapped[0], 5.0, f"a 50 ms tap of {keys} was lost")
                summary(text.replace("\r\n", "\n"))

    def test_adapt_does_not_go_with_an_export(self):
        inst = self.install(music_file=rig.music(2.0))
        result = inst.run(["--adapt", "--video", "out.mp4"], env=self.env)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("'--adapt' is for live playback", result.stderr)
        self.assertIn("--samples exactly", result.stderr)
        self.assertFalse((inst.dir / "out.mp4").exists())


if __name__ == "__main__":
    unittest.main()
