"""The program on a machine without a display: an export and --print-shader run on a private
virtual display (Xvfb) of the program's own, which ends with the program whichever way it ends;
live playback and the listing say plainly that they need a display.

Every run carries a mark of its own in its environment; the server inherits it, so /proc tells
this test's servers from those of tests running beside it.
"""
import json
import os
import pathlib
import signal
import subprocess
import time
import unittest
import uuid

import rig

SIZE = ["--resolution", "64x48", "--samples", "1"]


def headless_env(mark, **extra):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", LIBGL_ALWAYS_SOFTWARE="1",
               ZELVORINE_TEST_MARK=mark)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
        env.pop(name, None)
    env.update(extra)
    return env


def marked_processes(mark):
    """The pids and names of the processes whose environment holds `mark`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes()
            name = (entry / "comm").read_text().strip()
        except OSError:
            continue
        if f"ZELVORINE_TEST_MARK={mark}".encode() in environ.split(b"\0"):
            found.append((int(entry.name), name))
    return found


class Headless(unittest.TestCase):
    def setUp(self):
        self.inst = rig.Install()
        self.addCleanup(self.inst.cleanup)
        self.mark = uuid.uuid4().hex

    def assert_no_server_left(self):
        deadline = time.monotonic() + 10
        while marked_processes(self.mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(marked_processes(self.mark), [], "a process of the run was left")

    def frames(self, path):
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "json", str(path)],
                               capture_output=True, text=True, check=True)
        return {s["codec_name"]: s.get("nb_read_frames") for s in json.loads(probe.stdout)["streams"]}

    def test_export_and_shader_run_on_a_private_display(self):
        out = self.inst.dir / "out.mp4"
        result = self.inst.run([*SIZE, "--from", "0.5", "--to", "1", "--video", str(out)],
                               env=headless_env(self.mark), timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(self.frames(out).items())[0], ("h264", "31"))
        self.assertIn("opus", self.frames(out))
        self.assert_no_server_left()

        result = self.inst.run(["--print-shader"], env=headless_env(self.mark))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("#version 450"), result.stdout[:200])
        self.assert_no_server_left()

    def test_refusals_without_a_display(self):
        no_xvfb = headless_env(self.mark, PATH="/nonexistent")
        rows = [
            ([], headless_env(self.mark), r"Live playback needs a display, and there is none "
                                          r"here \(DISPLAY is not set, nor WAYLAND_DISPLAY\)"),
            (["--windowed", "--from", "1"], headless_env(self.mark), r"Live playback needs"),
            (["--list-monitors"], headless_env(self.mark), r"Listing the monitors needs a display"),
            (["--video", "out.mp4"], no_xvfb, r"An export without a display .* needs Xvfb, and "
                                              r"there is no Xvfb on PATH: install it"),
            (["--print-shader"], no_xvfb, r"Printing the shader without a display .* needs Xvfb"),
            # The export's own refusals come before any display is looked for.
            (["--video", "c.mov"], no_xvfb, r"Could not write the video `c\.mov`: the QuickTime"),
            (["--video", "o.mp4", "--resolution", "65x48"], no_xvfb,
             r"The output size 65x48 cannot be exported"),
        ]
        for args, env, message in rows:
            with self.subTest(args=args, path=env["PATH"]):
                result = self.inst.run(args, env=env, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, "^" + message)
                self.assertNotIn("glfw", result.stderr.lower())
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertEqual(sorted(p.name for p in self.inst.dir.iterdir()), ["assets", "zelvorine"])
        self.assert_no_server_left()

    def test_the_server_ends_with_the_program(self):
        # Ended by a signal while it exports, by a fatal error after the window, and killed.
        music = rig.music(30.0)
        self.inst = rig.Install(music_file=music)
        self.addCleanup(self.inst.cleanup)
        for sig, args, status in ((signal.SIGTERM, [], 128 + signal.SIGTERM),
                                  (signal.SIGINT, [], 128 + signal.SIGINT),
                                  (signal.SIGKILL, [], -signal.SIGKILL),
                                  (None, ["--samples", "abc"], 1)):
            with self.subTest(signal=sig, args=args):
                out = self.inst.dir / "long.mp4"
                proc = self.inst.start([*SIZE, *args, "--video", str(out)],
                                       env=headless_env(self.mark))
                if sig is not None:
                    # The server runs, in a session of its own, while the program exports.
                    deadline = time.monotonic() + 60
                    servers = []
                    while time.monotonic() < deadline and proc.poll() is None:
                        servers = [pid for pid, name in marked_processes(self.mark)
                                   if name == "Xvfb"]
                        if servers and list(self.inst.dir.glob(".long.mp4.partial-*")):
                            break
                        time.sleep(0.05)
                    self.assertEqual(len(servers), 1, marked_processes(self.mark))
                    self.assertEqual(os.getsid(servers[0]), servers[0])
                    time.sleep(0.3)
                if sig is None:
                    proc.wait(timeout=60)
                got, _, err = rig.stop(proc, sig=sig or signal.SIGTERM)
                self.assertEqual(got, status, err)
                self.assert_no_server_left()
                out.unlink(missing_ok=True)


if __name__ == "__main__":
    unittest.main()
