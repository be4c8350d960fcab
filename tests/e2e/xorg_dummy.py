"""Xorg with the dummy video driver: real RandR outputs with real video modes and refresh rates.

Usage:
    with xorg_dummy.XorgDummy() as x:          # DUMMY0 and DUMMY1 side by side (LAYOUT)
        env = x.env()                           # DISPLAY, software GL, dummy audio
        x.server_monitors()                     # what RandR reports, as GLFW would list it
        x.active("DUMMY1")                      # the mode an output shows right now

The server is started on a free display number with a configuration written to a temporary
directory and stopped on exit. It needs root and the dummy driver; where it can't start, entering
the context raises unittest.SkipTest with the reason, so the tests using it say skipped and why.
"""
import collections
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import rig

DUMMY_DRIVER = pathlib.Path("/usr/lib/xorg/modules/drivers/dummy_drv.so")

# One video mode: pixels and a whole refresh rate in Hz.
Mode = collections.namedtuple("Mode", "width height rate")

# One enabled output: its name, desktop position, the mode it shows and the further modes it
# offers (besides the driver's built-in list).
Output = collections.namedtuple("Output", "name x y current extra_modes")

# Two outputs side by side with different modes and rates. DUMMY1 offers 320x180 at two rates
# while showing 480x270 at 75 Hz, so a test can tell which rate a window asked for.
LAYOUT = (
    Output("DUMMY0", 0, 0, Mode(640, 360, 60), ()),
    Output("DUMMY1", 640, 0, Mode(480, 270, 75), (Mode(320, 180, 60), Mode(320, 180, 144))),
)

CONFIG = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "zv-device"
  Driver "dummy"
  VideoRam 512000
EndSection
Section "Monitor"
  Identifier "zv-monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 300.0
EndSection
Section "Screen"
  Identifier "zv-screen"
  Device "zv-device"
  Monitor "zv-monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2304
  EndSubSection
EndSection
"""


def mode_name(mode):
    return f"zv{mode.width}x{mode.height}_{mode.rate}"


def modeline(mode):
    """The xrandr --newmode arguments of a mode whose refresh rate is exactly mode.rate."""
    w, h = mode.width, mode.height
    htotal, vtotal = w + 160, h + 30
    clock_hz = htotal * vtotal * mode.rate
    return [mode_name(mode), f"{clock_hz / 1e6:.6f}",
            str(w), str(w + 16), str(w + 48), str(htotal),
            str(h), str(h + 3), str(h + 8), str(vtotal), "-HSync", "+VSync"]


def _rate(clock_mhz, htotal, vtotal):
    """A refresh rate rounded to whole Hz, half away from zero."""
    return int(clock_mhz * 1e6 / (htotal * vtotal) + 0.5)


class XorgDummy:
    """A private Xorg server with the dummy driver and the outputs of `layout` enabled."""

    def __init__(self, layout=LAYOUT):
        self.layout = tuple(layout)
        self.proc = None
        self.display = None
        self.dir = None

    def __enter__(self):
        xorg = shutil.which("Xorg") or "/usr/lib/xorg/Xorg"
        if os.geteuid() != 0:
            raise unittest.SkipTest("Xorg with the dummy driver needs root")
        if not os.access(xorg, os.X_OK) or not DUMMY_DRIVER.exists():
            raise unittest.SkipTest("Xorg or its dummy driver (xserver-xorg-video-dummy) is missing")
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-xorg-"))
        config = self.dir / "xorg.conf"
        config.write_text(CONFIG)
        # A config directory of our own, so that the system's snippets stay out; Xorg falls back
        # to the system's directory when this one holds no file.
        (self.dir / "conf.d").mkdir()
        (self.dir / "conf.d" / "00-none.conf").write_text("# nothing beyond xorg.conf\n")
        read_fd, write_fd = os.pipe()
        os.set_blocking(read_fd, False)
        self.proc = subprocess.Popen(
            [xorg, "-displayfd", str(write_fd), "-config", str(config),
             "-configdir", str(self.dir / "conf.d"), "-logfile", str(self.dir / "xorg.log"),
             "-noreset", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=rig.end_with_this_process)
        os.close(write_fd)
        try:
            self.display = f":{rig._wait_for_display_number(self.proc, read_fd, 'Xorg')}"
        except RuntimeError as error:
            reason = f"Xorg with the dummy driver did not start ({error}): {self._log_tail()}"
            self.__exit__(None, None, None)
            raise unittest.SkipTest(reason)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        finally:
            os.close(read_fd)
        try:
            self._define_modes()
            self.apply_layout()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _log_tail(self):
        try:
            lines = (self.dir / "xorg.log").read_text(errors="replace").splitlines()
        except OSError:
            return "no log"
        fatal = [i for i, line in enumerate(lines) if "Fatal server error" in line]
        shown = lines[fatal[-1]:fatal[-1] + 3] if fatal else lines[-3:]
        return " | ".join(line.strip() for line in shown)

    def env(self, **extra):
        return rig.client_env(self.display, **extra)

    def xrandr(self, *args):
        return subprocess.run(["xrandr", *args], env=self.env(), capture_output=True, text=True,
                              check=True, timeout=30).stdout

    def _define_modes(self):
        defined = set()
        for output in self.layout:
            for mode in (output.current, *output.extra_modes):
                if mode not in defined:
                    self.xrandr("--newmode", *modeline(mode))
                    defined.add(mode)
                self.xrandr("--addmode", output.name, mode_name(mode))

    def apply_layout(self):
        """Shows each output's current mode at its position, then has RandR probe everything."""
        args = []
        for output in self.layout:
            args += ["--output", output.name, "--mode", mode_name(output.current),
                     "--pos", f"{output.x}x{output.y}"]
        self.xrandr(*args)
        # Clients that read the current RandR resources without probing (GLFW does) see the
        # second output only after one full query.
        self.xrandr("--query")

    def server_monitors(self):
        """The enabled outputs as RandR reports them, in the order and form GLFW lists them.

        A list of dicts: name, x, y, current (Mode), modes (Modes without interlaced ones and
        duplicates, sorted by area, width and rate).
        """
        monitors = []
        primary = None
        output = None
        mode = None
        for line in self.xrandr("--verbose").splitlines():
            header = re.match(r"^(\S+) connected (primary )?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", line)
            if header:
                output = {"name": header[1], "x": int(header[5]), "y": int(header[6]),
                          "current": None, "modes": []}
                monitors.append(output)
                if header[2]:
                    primary = output
                continue
            if re.match(r"^\S", line):
                output = None  # a disconnected or disabled output, or the screen line
                continue
            if output is None:
                continue
            head = re.match(r"^  (\S+) \(0x[0-9a-f]+\)\s+([\d.]+)MHz(.*)$", line)
            if head:
                mode = {"clock": float(head[2]), "flags": head[3].split()}
                continue
            h = re.match(r"^\s+h: width\s+(\d+) start\s+\d+ end\s+\d+ total\s+(\d+)", line)
            if h and mode is not None:
                mode["width"], mode["htotal"] = int(h[1]), int(h[2])
                continue
            v = re.match(r"^\s+v: height\s+(\d+) start\s+\d+ end\s+\d+ total\s+(\d+)", line)
            if v and mode is not None:
                record = Mode(mode["width"], int(v[1]),
                              _rate(mode["clock"], mode["htotal"], int(v[2])))
                if "*current" in mode["flags"]:
                    output["current"] = record
                if "Interlace" not in mode["flags"] and record not in output["modes"]:
                    output["modes"].append(record)
                mode = None
        for monitor in monitors:
            monitor["modes"].sort(key=lambda m: (m.width * m.height, m.width, m.rate))
        if primary is not None:
            monitors.remove(primary)
            monitors.insert(0, primary)
        return monitors

    def active(self, name):
        """The mode output `name` shows now, and its position: (Mode, x, y)."""
        for monitor in self.server_monitors():
            if monitor["name"] == name:
                return monitor["current"], monitor["x"], monitor["y"]
        raise AssertionError(f"output {name} is not enabled")

    def wait_for_mode(self, name, predicate, timeout=30):
        """Polls until predicate(active(name)) holds; returns the last active(name)."""
        deadline = time.monotonic() + timeout
        state = self.active(name)
        while not predicate(state) and time.monotonic() < deadline:
            time.sleep(0.1)
            state = self.active(name)
        return state

    def __exit__(self, *exc):
        rig.terminate(self.proc, timeout=15)
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
