"""Monitors, the full-screen window and the keys, on real X servers.

Two monitors: Xorg with the dummy driver (xorg_dummy.LAYOUT), judged by xrandr and xwininfo.
Keys, a missing display and a display without GLX: private Xvfb servers; keys are sent to the
real window with xdotool.
"""
import os
import re
import subprocess
import time
import unittest

import rig
import xorg_dummy
from xorg_dummy import Mode

EXIT_TIMEOUT = 30  # seconds a program may take to end after a quit key


def expected_listing(monitors):
    lines = []
    for index, monitor in enumerate(monitors):
        current = monitor["current"]
        lines += [f"Monitor {index}: {monitor['name']}",
                  f"  Position: {monitor['x']}, {monitor['y']}",
                  f"  Resolution: {current.width}x{current.height}",
                  f"  Refresh Rate: {current.rate} Hz",
                  "  Supported modes:"]
        lines += [f"  - {m.width}x{m.height} @ {m.rate} Hz" for m in monitor["modes"]]
    return "".join(line + "\n" for line in lines)


def window_geometry(env, window_id):
    """(x, y, width, height) of a window on the root, as xwininfo reports it."""
    info = subprocess.run(["xwininfo", "-id", window_id], env=env, capture_output=True,
                          text=True, check=True).stdout

    def field(label):
        return int(re.search(rf"{label}:\s+(-?\d+)", info)[1])

    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=30)


def quit_with(env, proc, keys):
    """Holds `keys` (an xdotool key name such as ctrl+q) until the program ends, then lets go.

    Holding rather than tapping: a release in the same event poll would withdraw the close
    request, so a tap sent before the first poll could be undone by design.
    """
    xdotool(env, "keydown", keys)
    try:
        return proc.wait(EXIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    finally:
        xdotool(env, "keyup", keys)


def share_server(cls, server):
    """Starts `server` for the whole class, keys without autorepeat, and one install of the
    program with a plain shader."""
    cls.x = server
    cls.x.__enter__()
    cls.addClassCleanup(cls.x.__exit__, None, None, None)
    cls.env = cls.x.env()
    subprocess.run(["xset", "r", "off"], env=cls.env, check=True)
    cls.install = rig.Install(patch=rig.patch_with_shader(rig.SOLID_SHADER))
    cls.addClassCleanup(cls.install.cleanup)


class TwoMonitors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        share_server(cls, xorg_dummy.XorgDummy())

    def setUp(self):
        self.x.apply_layout()

    def test_listing_equals_what_the_server_reports(self):
        monitors = self.x.server_monitors()
        # The rig's own layout is what the server shows.
        self.assertEqual([(m["name"], m["x"], m["y"], m["current"]) for m in monitors],
                         [(o.name, o.x, o.y, o.current) for o in xorg_dummy.LAYOUT])
        self.assertIn(Mode(320, 180, 144), monitors[1]["modes"])
        expected = expected_listing(monitors)
        for args in (["--list-monitors"],
                     ["--list-monitors", "--print-shader"],
                     ["--list-monitors", "--monitor", "1", "--resolution", "320x180"]):
            with self.subTest(args=args):
                result = self.install.run(args, env=self.env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, expected)

    def test_out_of_range_monitor_index_ends_without_a_listing(self):
        for args, index in ((["--monitor", "2"], "2"),
                            (["--monitor=-1"], "-1"),
                            (["--list-monitors", "--monitor", "2"], "2"),
                            (["--monitor", "-1", "--list-monitors"], "-1")):
            with self.subTest(args=args):
                result = self.install.run(args, env=self.env)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"Could not find monitor index: `{index}`.\n")

    def test_window_takes_the_monitor_and_the_chosen_mode(self):
        # (arguments, output, mode it switches to, window geometry)
        cases = [
            # an exact match on the second monitor
            (["--monitor", "1", "--resolution", "320x180", "--rate", "144"],
             "DUMMY1", Mode(320, 180, 144), (640, 0, 320, 180)),
            (["--monitor", "1", "--resolution", "320x180", "--rate", "60"],
             "DUMMY1", Mode(320, 180, 60), (640, 0, 320, 180)),
            # no 120 Hz mode: the current mode's 75 Hz is hinted, and 60 Hz is nearer than 144
            (["--monitor", "1", "--resolution", "320x180", "--rate", "120"],
             "DUMMY1", Mode(320, 180, 60), (640, 0, 320, 180)),
            # the first monitor by default
            (["--resolution", "640x360"], "DUMMY0", Mode(640, 360, 60), (0, 0, 640, 360)),
        ]
        for args, output, mode, geometry in cases:
            with self.subTest(args=args):
                self.x.apply_layout()
                before = self.x.active(output)
                proc = self.install.start(args, env=self.env)
                try:
                    window = rig.wait_for_window(self.env)
                    shown = self.x.wait_for_mode(output, lambda state: state[0] == mode)
                    self.assertEqual(shown, (mode, geometry[0], geometry[1]))
                    self.assertEqual(window_geometry(self.env, window), geometry)
                    status = quit_with(self.env, proc, "Escape")
                    self.assertEqual(status, 0, proc.stderr.read() if status else "")
                    # Ending restores the mode the monitor showed before.
                    self.assertEqual(self.x.wait_for_mode(output, lambda s: s == before), before)
                finally:
                    rig.stop(proc)


class Keys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        share_server(cls, rig.Xvfb(320, 180))

    def start(self):
        proc = self.install.start(["--resolution", "320x180"], env=self.env)
        self.addCleanup(rig.stop, proc)
        rig.wait_for_window(self.env)
        return proc

    def test_escape_and_ctrl_q_end_with_status_0(self):
        for keys in ("Escape", "ctrl+q", "ctrl+shift+q"):
            with self.subTest(keys=keys):
                proc = self.start()
                status = quit_with(self.env, proc, keys)
                self.assertEqual(status, 0, proc.stderr.read() if status else "")

    def test_other_keys_do_not_end_the_program(self):
        proc = self.start()
        for keys in ("q", "shift+q", "alt+q", "ctrl+w", "Return"):
            xdotool(self.env, "keydown", keys)
            time.sleep(0.3)
            xdotool(self.env, "keyup", keys)
        time.sleep(1.0)
        self.assertIsNone(proc.poll(), "the program ended on a key that is not a quit key")
        self.assertEqual(quit_with(self.env, proc, "Escape"), 0)


class NoDisplayOrContext(unittest.TestCase):
    def test_glfw_failure_ends_with_status_1_and_its_description(self):
        with rig.Install() as install:
            env = dict(os.environ, SDL_AUDIODRIVER="dummy")
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            cases = [
                ({}, ["--list-monitors"], 1, "DISPLAY"),
                ({"DISPLAY": ":4091"}, ["--list-monitors"], 1, ":4091"),
                ({"DISPLAY": ":4091"}, [], 1, ":4091"),
                ({}, ["--help"], 0, None),  # the help text needs no display
            ]
            for extra, args, status, mentioned in cases:
                with self.subTest(env=extra, args=args):
                    result = install.run(args, env=dict(env, **extra))
                    self.assertEqual(result.returncode, status, result.stderr)
                    if mentioned is not None:
                        self.assertEqual(result.stdout, "")
                        self.assertIn(mentioned, result.stderr)
                        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)

    def test_window_failure_ends_with_status_1_and_glfws_description(self):
        # An X server without GLX: GLFW starts and finds the monitor, but no context can be made.
        read_fd, write_fd = os.pipe()
        os.set_blocking(read_fd, False)
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "320x180x24", "-nolisten",
             "tcp", "-extension", "GLX"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        try:
            display = f":{rig._wait_for_display_number(server, read_fd, 'Xvfb')}"
        finally:
            os.close(read_fd)
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        with rig.Install() as install:
            result = install.run(["--resolution", "320x180"], env=env)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertIn("GLX", result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)


if __name__ == "__main__":
    unittest.main()
