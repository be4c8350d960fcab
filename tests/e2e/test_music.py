"""The music through the real program: loaded first on every invocation, fatal when unusable, and
the output device touched only by live playing.

The audio driver is chosen with SDL_AUDIODRIVER; "nonexistent" makes every attempt to open a
device fail, so the warning line shows whether the program tried.
"""
import os
import signal
import subprocess
import time
import unittest

import rig

W, H = 160, 90
WARNING = "zelvorine: no audio output ("

# Every kind of invocation; the music comes before the command line is even read, so each of
# them, the usage error included, ends on the music.
INVOCATIONS = [
    [],
    ["--help"],
    ["-h"],
    ["--list-monitors"],
    ["--print-shader"],
    ["--video", "out.mp4", f"--resolution={W}x{H}"],
    ["--monitor", "abc"],
]


def unusable_files():
    """(name, bytes or None for a missing file) of music files that cannot be played."""
    with open(rig.music(2.0), "rb") as f:
        head = f.read(300)
    return [
        ("missing", None),
        ("empty", b""),
        ("garbage", b"\x5a" * 5000),
        ("cut after its headers", head),
    ]


class UnusableMusic(rig.XvfbTestCase):
    SCREEN = (W, H)

    def test_every_invocation_ends_with_status_1_naming_the_file(self):
        for name, content in unusable_files():
            with rig.Install(keep_missing=("zelvorine.ogg",)) as inst:
                music = inst.assets / "zelvorine.ogg"
                if content is not None:
                    music.write_bytes(content)
                for args in INVOCATIONS:
                    with self.subTest(music=name, args=args):
                        result = inst.run(args, env=self.x.env(), timeout=60)
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertIn(str(music), result.stderr)
                        self.assertEqual(result.stdout, "")
                        self.assertFalse((inst.dir / "out.mp4").exists())


class GoodMusic(unittest.TestCase):
    def test_help_succeeds_without_touching_the_device(self):
        env = dict(os.environ, SDL_AUDIODRIVER="nonexistent")
        env.pop("DISPLAY", None)  # --help needs no display either
        for music in (rig.music(2.0), rig.music(1.2345, sample_rate=44100, channels=1)):
            with self.subTest(music=music.name), rig.Install(music_file=music) as inst:
                started = time.monotonic()
                result = inst.run(["--help"], env=env)
                elapsed = time.monotonic() - started
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("--resolution", result.stdout)
                self.assertEqual(result.stderr, "")
                # Loading decodes one frame, not the track: far below the time to decode it.
                self.assertLess(elapsed, 10.0)

    def test_only_live_playing_opens_the_device(self):
        with rig.Xvfb(W, H) as x, rig.Install() as inst:
            args = [f"--resolution={W}x{H}"]

            printed = inst.run(args + ["--print-shader"], env=x.env(SDL_AUDIODRIVER="nonexistent"))
            self.assertEqual(printed.returncode, 0, printed.stderr)
            self.assertNotIn(WARNING, printed.stderr)

            # (driver, how many warning lines): none without a device to open, one when it fails;
            # the system's default drivers may or may not find one, but say so in one line at most
            # (the audio libraries' own chatter stays quiet).
            for driver, expected in (("nonexistent", {1}), ("dummy", {0}), (None, {0, 1})):
                with self.subTest(driver=driver):
                    env = x.env(SDL_AUDIODRIVER=driver or "")
                    if driver is None:
                        env.pop("SDL_AUDIODRIVER")
                    proc = inst.start(args, env=env)
                    try:
                        rig.wait_for_window(x.env())
                        time.sleep(0.5)
                        # Escape held until the end, not a signal: a signal before the first
                        # frame ends the start-up with 143, and the window shows before the loop
                        # runs (a tap before the first poll would be withdrawn by its release).
                        subprocess.run(["xdotool", "keydown", "Escape"], env=x.env(), check=True)
                        try:
                            proc.wait(timeout=60)
                        finally:
                            subprocess.run(["xdotool", "keyup", "Escape"], env=x.env())
                    finally:
                        status, _, err = rig.stop(proc)
                    self.assertEqual(status, 0, err)
                    warnings = [line for line in err.splitlines() if line.startswith(WARNING)]
                    self.assertIn(len(warnings), expected, err)
                    for line in warnings:
                        self.assertTrue(line.endswith("); playing without sound"), line)
                    self.assertNotIn("ALSA lib", err)

class SoundServerRestart(unittest.TestCase):
    def test_the_sound_comes_back_and_both_ends_are_said_once(self):
        # A real sound server, restarted under a live run: the program says once that the sound
        # is gone, seeks the server again, and plays into it once it is back.
        with rig.Xvfb(W, H) as x, rig.PulseServer() as pulse, \
                rig.Install(music_file=rig.music(30.0)) as inst:
            env = x.env(SDL_AUDIODRIVER="pulseaudio", PULSE_SERVER=pulse.address)
            proc = inst.start([f"--resolution={W}x{H}"], env=env)
            self.addCleanup(rig.stop, proc, signal.SIGKILL)
            try:
                # Under the sanitizers on a loaded machine the start takes a while.
                pulse.wait_for_stream(timeout=90)
            except AssertionError:
                status, _, err = rig.stop(proc)
                self.fail(f"no stream reached the sound server (status {status}): {err}")
            pulse.restart()
            streams = pulse.wait_for_stream()
            self.assertIn("Corked: no", streams[0])
            time.sleep(1.5)  # a second chance to say anything twice
            self.assertIsNone(proc.poll())
            status, _, err = rig.stop(proc)
        self.assertEqual(status, 0, err)
        lost = [line for line in err.splitlines() if "the audio output was lost" in line]
        back = [line for line in err.splitlines() if "the audio output is back" in line]
        self.assertEqual(len(lost), 1, err)
        self.assertEqual(len(back), 1, err)
        self.assertLess(err.index(lost[0]), err.index(back[0]))


if __name__ == "__main__":
    unittest.main()
