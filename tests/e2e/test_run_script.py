"""./run.sh as a newcomer uses it: from another directory, with and without a display.

run.sh builds its own Release tree (here ZELVORINE_RUN_BUILD, in the e2e cache and one per
checkout, so that the plain and the sanitized suite share it and a second run only checks it) and
runs the shipped demo in the caller's directory.
"""
import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

import rig

RUN_SH = rig.SOURCE_DIR / "run.sh"
RUN_BUILD = rig.CACHE / ("run-sh-build-" +
                         hashlib.sha256(str(rig.SOURCE_DIR).encode()).hexdigest()[:12])
HINT = "nobody sees"


def script_env(display=None, **extra):
    env = dict(os.environ, ZELVORINE_RUN_BUILD=str(RUN_BUILD),
               SDL_AUDIODRIVER="dummy", LIBGL_ALWAYS_SOFTWARE="1")
    for name in ["DISPLAY", "WAYLAND_DISPLAY", "ZELVORINE_DATA_DIR"]:
        env.pop(name, None)
    if display:
        env["DISPLAY"] = display
    env.update(extra)
    return env


class RunScript(rig.XvfbTestCase):
    SCREEN = (320, 180)

    def setUp(self):
        self.cwd = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-caller-"))

    def tearDown(self):
        shutil.rmtree(self.cwd, ignore_errors=True)

    def run_script(self, *args, env=None, timeout=900):
        return subprocess.run([str(RUN_SH), *args], cwd=self.cwd, env=env or script_env(),
                              capture_output=True, text=True, timeout=timeout)

    def test_1_export_lands_in_the_callers_directory(self):
        first_build = not (RUN_BUILD / "zelvorine").exists()
        result = self.run_script("--video", "rel.mkv", "--from", "10", "--to", "10.5",
                                 "--resolution", "64x36", "--samples", "1")
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual("building…" in result.stderr, first_build, result.stderr[-3000:])
        self.assertNotIn(HINT, result.stderr)
        self.assertIn("to rel.mkv", result.stderr + result.stdout)
        self.assertGreater((self.cwd / "rel.mkv").stat().st_size, 0)
        self.assertFalse((rig.SOURCE_DIR / "rel.mkv").exists())

    def test_window_class_icon_and_screenshot_in_the_callers_directory(self):
        env = script_env(self.x.display)
        self.run_script("-V", env=env)  # builds if needed, before the clock below runs
        proc = subprocess.Popen([str(RUN_SH), "--windowed", "--resolution", "64x36", "--samples",
                                 "1"], cwd=self.cwd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            window = rig.wait_for_window(env)
            subprocess.run(["xdotool", "key", "--window", window, "F12"], env=env, check=True,
                           timeout=30)
            deadline = time.monotonic() + 20
            shots = []
            while not shots and time.monotonic() < deadline:
                time.sleep(0.2)
                shots = list(self.cwd.glob("zelvorine-*.png"))
            # By now the frame loop runs: the icon, set after the window appeared, is there.
            props = subprocess.run(["xprop", "-id", window, "WM_CLASS", "_NET_WM_ICON"], env=env,
                                   capture_output=True, text=True, timeout=30).stdout
        finally:
            status, _, err = rig.stop(proc)
        self.assertIn('WM_CLASS(STRING) = "zelvorine", "zelvorine"', props)
        # The icon: its sizes, each width then height, and pixels that are not all clear.
        for side in [16, 32, 48, 64, 128]:
            self.assertIn(f"Icon ({side} x {side})", props)
        self.assertEqual(len(shots), 1, err)
        self.assertEqual(status, 0, err)
        self.assertIn(f"zelvorine: screenshot {shots[0]}\n", err)
        self.assertEqual(list(rig.SOURCE_DIR.glob("zelvorine-*.png")), [])

    def test_display_situations(self):
        # (arguments, environment, status, words expected on the error stream, words not)
        cases = [
            (["--help"], {}, 0, [], [HINT, "run.sh"]),
            (["-V"], {}, 0, [], [HINT]),
            (["--bogus"], {}, 2, ["unrecognised option '--bogus'"], [HINT]),
            (["--monitor", "abc"], {}, 2, ["--monitor"], [HINT]),
            (["--to", "0.3", "--resolution", "64x36", "--samples", "1"], {}, 0, [HINT], []),
            (["--windowed"], {"WAYLAND_DISPLAY": "wayland-0"}, 1, ["XWayland"], [HINT]),
            (["--list-monitors"], {"WAYLAND_DISPLAY": "wayland-0"}, 1, ["XWayland"], [HINT]),
            (["--help"], {"WAYLAND_DISPLAY": "wayland-0"}, 0, [], ["XWayland"]),
            (["--print-shader"], {"WAYLAND_DISPLAY": "wayland-0"}, 0, [], ["XWayland", HINT]),
            # A build that fails shows why.
            (["--help"], {"ZELVORINE_RUN_BUILD": "/dev/null/build"}, 1,
             ["building…", "/dev/null/build", "run.sh: the build failed"], []),
        ]
        for args, extra, status, present, absent in cases:
            with self.subTest(args=args, env=extra):
                result = self.run_script(*args, env=script_env(**extra))
                self.assertEqual(result.returncode, status, result.stderr[-3000:])
                for words in present:
                    self.assertIn(words, result.stderr)
                for words in absent:
                    self.assertNotIn(words, result.stderr)


if __name__ == "__main__":
    unittest.main()
