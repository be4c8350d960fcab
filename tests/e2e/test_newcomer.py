"""The paths a new user takes first: the figures of a range export, a terminal that cannot
rewrite a line, the split export on a real display, the benchmarks' usage, and the interleaving
of an export's two streams, each judged by the real program's output, FFmpeg's tools, xrandr and
xdotool.
"""
import ctypes
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import rig
import xorg_dummy

STEP = 0.016666666666666666  # the video clock's step, added as this double
BENCH_DIR = pathlib.Path(os.environ.get("ZELVORINE_BUILD_DIR", "../../build-tests")).resolve() / "bench"
SPLIT = rig.SOURCE_DIR / "tools" / "export-parallel.sh"
W, H = 64, 36


def range_frames(duration, start=None, end=None):
    """The frames of an export from `start` to `end`: the whole export's (its clock summed one
    step at a time up to the first frame that reaches the duration) from the first whose time
    k/60 is at or after `start` to the first at or after `end`."""
    tv, last = 0.0, 0
    while tv < duration:
        tv += STEP
        last += 1
    first = min(math.ceil((start - 1e-6) * 60), last) if start is not None else 0
    if end is not None and end < duration - 1e-6:
        last = min(math.ceil((end - 1e-6) * 60), last)
    return last - first + 1


def video_packets(path):
    """The video stream's packet count, by FFmpeg's count."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip())


class NewcomerExports(rig.XvfbTestCase):
    SCREEN = (320, 180)

    def setUp(self):
        self.inst = rig.Install(music_file=rig.music(2.0))
        self.addCleanup(self.inst.cleanup)

    def export(self, args, term="xterm", name="out.mkv"):
        env = self.x.env(TERM=term)
        return rig.run_on_terminal([str(self.inst.bin), "--resolution", f"{W}x{H}", "--samples", "1",
                                "--video", name, *args], env, self.inst.dir)

    def test_a_range_export_reports_the_seconds_and_speed_of_its_range(self):
        cases = [([], None, None), (["--from", "1.0", "--to", "1.5"], 1.0, 1.5),
                 (["--from", "1.5"], 1.5, None)]
        for args, start, end in cases:
            with self.subTest(args=args):
                status, text = self.export(args)
                self.assertEqual(status, 0, text)
                frames = range_frames(2.0, start, end)
                summary = re.search(r"Wrote (\d+) frames \(([\d.]+) s\) to out\.mkv in [\d:]+, "
                                    r"([\d.]+) fps, speed ([\d.]+)x", text)
                self.assertIsNotNone(summary, text)
                self.assertEqual(int(summary[1]), frames)
                self.assertAlmostEqual(float(summary[2]), frames / 60, delta=0.011)
                self.assertEqual(video_packets(self.inst.dir / "out.mkv"), frames)
                # Speed is demo seconds per wall-clock second: the frame rate over 60, on the
                # first progress line as on the summary.
                lines = re.findall(r"([\d.]+) fps  ETA [\d:-]+  speed ([\d.]+)x", text)
                lines.append((summary[3], summary[4]))
                for fps, speed in lines:
                    self.assertAlmostEqual(float(speed), float(fps) / 60, delta=0.02, msg=lines)

    def test_a_dumb_terminal_gets_no_rewritten_lines(self):
        # An export's progress line and the live status line alike; TERM=xterm is the control.
        for mode, args in (("export", None), ("live", ["--to", "1.0"])):
            for term, rewritten in (("dumb", False), ("xterm", True)):
                with self.subTest(mode=mode, term=term):
                    if args is None:
                        status, text = self.export(["--to", "1.0"], term=term)
                    else:
                        status, text = rig.run_on_terminal(
                            [str(self.inst.bin), "--resolution", f"{W}x{H}", *args],
                            self.x.env(TERM=term), self.inst.dir)
                    self.assertEqual(status, 0, text)
                    self.assertEqual("\r" in text.replace("\r\n", "\n"), rewritten, repr(text))
                    self.assertEqual("\x1b[K" in text, rewritten, repr(text))
                    if mode == "export":
                        self.assertRegex(text, r"(^|[\r\n])Wrote \d+ frames")

    def test_audio_and_video_are_interleaved_from_the_start(self):
        # Longer than the ten seconds the muxer would hold back on its own.
        self.inst.cleanup()
        self.inst = rig.Install(music_file=rig.music(12.0))
        for name in ("out.mkv", "out.mp4"):
            with self.subTest(container=name):
                status, text = self.export([], name=name)
                self.assertEqual(status, 0, text)
                path = self.inst.dir / name
                # FFmpeg's default probe knows the picture's format.
                video = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0",
                                        "-show_entries", "stream=pix_fmt", "-of", "csv=p=0",
                                        str(path)], capture_output=True, text=True, check=True)
                self.assertEqual(video.stdout.strip(), "yuv420p", video.stderr)
                listing = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                          "packet=codec_type,pts_time,duration_time,pos",
                                          "-of", "json", str(path)],
                                         capture_output=True, text=True, check=True).stdout
                packets = sorted((int(p["pos"]), p["codec_type"], float(p["pts_time"]),
                                  float(p.get("duration_time", 0)))
                                 for p in json.loads(listing)["packets"])
                # Along the file, the audio written never runs ahead of the video by more
                # than a second (all of it came first before).
                audio_end, video_time, lead = 0.0, None, 0.0
                for _, kind, pts, length in packets:
                    if kind == "audio":
                        audio_end = max(audio_end, pts + length)
                    else:
                        video_time = pts if video_time is None else max(video_time, pts)
                    lead = max(lead, audio_end - (video_time or 0.0))
                self.assertLess(lead, 1.0, packets[:20])
                self.assertGreater(audio_end, 11.9)


class CursorImage(ctypes.Structure):
    """XFixesCursorImage: the cursor the server shows now."""
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def visible_cursor_pixels(display):
    """How many pixels of the cursor the X server `display` shows now are not transparent."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError(f"cannot open the display {display}")
    try:
        image = xfixes.XFixesGetCursorImage(connection)
        cursor = image.contents
        opaque = sum(1 for i in range(cursor.width * cursor.height) if cursor.pixels[i] >> 24)
        x11.XFree(image)
        return opaque
    finally:
        x11.XCloseDisplay(connection)


class Cursor(rig.XvfbTestCase):
    SCREEN = (320, 180)

    def test_a_window_shows_the_cursor_and_full_screen_hides_it(self):
        inst = rig.Install(music_file=rig.music(30.0))
        self.addCleanup(inst.cleanup)
        self.assertGreater(visible_cursor_pixels(self.x.display), 0)  # the server's own cursor
        for args, visible in ((["--windowed"], True), ([], False)):
            with self.subTest(args=args):
                proc = inst.start(["--resolution", f"{W}x{H}", "--samples", "1", *args],
                                  env=self.x.env())
                try:
                    rig.wait_for_window(self.x.env())
                    # The pointer over the window's middle (the screen's), then read the cursor.
                    for spot in ("159 89", "160 90"):
                        subprocess.run(["xdotool", "mousemove", *spot.split()],
                                       env=self.x.env(), check=True)
                    time.sleep(0.5)
                    self.assertEqual(visible_cursor_pixels(self.x.display) > 0, visible)
                finally:
                    status, _, err = rig.stop(proc)
                self.assertIn(status, (0, 143), err)


class SplitExportOnARealDisplay(unittest.TestCase):
    def test_a_range_on_two_jobs_leaves_the_callers_display_alone(self):
        with xorg_dummy.XorgDummy() as x:
            inst = rig.Install(music_file=rig.music(2.0))
            self.addCleanup(inst.cleanup)
            tmp = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-split-tmp-"))
            self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
            before = {name: x.active(name) for name in ("DUMMY0", "DUMMY1")}
            windows = []

            def look_for_windows(proc, text):
                found = subprocess.run(["xdotool", "search", "--name", "Zelvorine"],
                                       env=x.env(), capture_output=True, text=True)
                windows.extend(found.stdout.split())

            env = x.env(ZELVORINE=inst.bin, TERM="xterm", TMPDIR=tmp)
            status, text = rig.run_on_terminal(
                ["bash", str(SPLIT), "split.mp4", "--jobs", "2", "--from", "0.5", "--to", "1.5",
                 "--resolution", f"{W}x{H}", "--samples", "1"], env, inst.dir, watch=look_for_windows)
            self.assertEqual(status, 0, text)
            frames = range_frames(2.0, 0.5, 1.5)
            self.assertEqual(video_packets(inst.dir / "split.mp4"), frames)
            self.assertIn(f"{frames} frames in 2 jobs", text)
            # One progress line for the whole run, rewritten in place, ending with every frame.
            progress = re.findall(r"\rframe (\d+)/(\d+) \(\d+%\)  [\d.]+ fps  ETA [\d:-]+", text)
            self.assertTrue(progress, text)
            self.assertEqual({int(total) for _, total in progress}, {frames})
            self.assertEqual(int(progress[-1][0]), frames)
            self.assertEqual(windows, [])
            self.assertEqual({name: x.active(name) for name in before}, before)
            self.assertEqual(list(tmp.iterdir()), [])
            self.assertEqual(sorted(p.name for p in inst.dir.iterdir() if p.name.startswith(".")), [])


class BenchmarkUsage(unittest.TestCase):
    # Each benchmark with --help, and with an argument it cannot read.
    CASES = [
        ("bench_animation", ["--bogus"]),
        ("bench_clock", ["a.ogg", "b.ogg"]),
        ("bench_export", ["--help-me"]),
        ("bench_export", ["abc"]),
        ("bench_loop", ["1", "12x"]),
        ("bench_shader", ["--samples", "x"]),
        ("bench_soak", ["0"]),
    ]

    def test_every_benchmark_has_a_usage_and_refuses_what_it_cannot_read(self):
        if not BENCH_DIR.is_dir():
            self.skipTest(f"the benchmarks are not built in {BENCH_DIR}")
        for name in sorted({name for name, _ in self.CASES}):
            with self.subTest(bench=name, args=["--help"]):
                result = subprocess.run([str(BENCH_DIR / name), "--help"], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(f"Usage: {name} "), result.stdout)
                self.assertEqual(result.stderr, "")
        for name, args in self.CASES:
            with self.subTest(bench=name, args=args):
                result = subprocess.run([str(BENCH_DIR / name), *args], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertTrue(result.stderr.startswith(f"Usage: {name} "), result.stderr)
                self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
