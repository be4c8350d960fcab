"""Watching and authoring: the window, time ranges, seeking, frame steps, screenshots and hot
reload, through the real program on real X servers.

Probe shaders write the exact bits of iTime and of an animated port into pixels (a float becomes
four bytes over two cells), so the window read back from the X server tells the picture's time
and the curve's value to the bit. Exports are judged by ffprobe and ffmpeg; screenshots by
ffmpeg's own PNG decoder.
"""
import json
import os
import re
import select
import struct
import subprocess
import threading
import time
import unittest

import rig
import xorg_dummy
from test_render import curve
from test_video import click_music

W, H = 320, 180
CELL = 8
RATE = 48000

# Cells 0-1: iTime's bits; cells 2-3: iRingSize's bits. Below the middle row: a pattern whose
# bytes are exactly known (values k/255), for the screenshot.
PROBE_SHADER = """#line 1
{{MODULES_HEAD}}
IN vec2 texCoord;
uniform float iTime, iRingSize;
uniform vec2 iResolution;
{{MODULE_COLOR}}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  outColor0 = vec4(0.0);
  if (p.y < %d) {
    outColor1 = vec4(float(p.x %% 256), float(p.y %% 256), float((p.x * 7 + p.y * 3) %% 256),
                     255.0) / 255.0;
    return;
  }
  int cell = p.x / %d;
  uint bits = cell < 2 ? floatBitsToUint(iTime) : floatBitsToUint(iRingSize);
  vec3 bytes = (cell %% 2 == 0)
      ? vec3(bits & 255u, (bits >> 8) & 255u, (bits >> 16) & 255u)
      : vec3((bits >> 24) & 255u, 0.0, 0.0);
  outColor1 = vec4(bytes / 255.0, 1.0);
}
""" % (H // 4, CELL)

# A curve with a key every quarter second, linear between them.
RING_KEYS = [(k * 0.25, float((k * 37) % 23 - 11), 0) for k in range(0, 200)]


def probe_patch():
    ports = {name: [(0.0, 0.0, 0)] for name in rig.UNIFORM_PORTS}
    ports["iRingSize"] = RING_KEYS
    return rig.patch_with_shader(PROBE_SHADER, ports)


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def screen(env):
    """The root window's pixels, top row first, as bytes of RGB."""
    return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env,
                          capture_output=True, check=True).stdout


def pixel(raw, x, y):
    at = (y * W + x) * 3
    return tuple(raw[at:at + 3])


def read_probe(env):
    """(iTime, iRingSize) as the picture shows them."""
    raw = screen(env)
    values = []
    for first in (0, 2):
        a = pixel(raw, first * CELL + CELL // 2, H // 4)
        b = pixel(raw, (first + 1) * CELL + CELL // 2, H // 4)
        bits = a[0] | (a[1] << 8) | (a[2] << 16) | (b[0] << 24)
        values.append(struct.unpack("<f", struct.pack("<I", bits))[0])
    return tuple(values)


def key(env, window, name, hold=0.1):
    """Presses a key in the program's window and releases it `hold` seconds later, as a hand
    does: a press and its release that reach the program in one event poll cancel each other
    out, so a key sent as one instant stroke could be lost while a frame is being drawn. With no
    window manager the focus follows the pointer from the root, and now and then an event sent to
    the window fails on its way (BadWindow on X_SendEvent, though the window is alive): then the
    key is typed, and it reaches the window that fills the screen."""
    for action in ("keydown", "keyup"):
        sent = subprocess.run(["xdotool", action, "--window", window, name], env=env, timeout=30,
                              capture_output=True)
        if sent.returncode != 0:
            subprocess.run(["xdotool", action, name], env=env, check=True, timeout=30)
        if action == "keydown":
            time.sleep(hold)


class Live(rig.XvfbTestCase):
    SCREEN = (W, H)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env = cls.x.env()
        subprocess.run(["xset", "r", "off"], env=cls.env, check=True)

    def install(self, **kw):
        inst = rig.Install(**kw)
        self.addCleanup(inst.cleanup)
        return inst

    def start(self, inst, *args):
        proc = inst.start(["--resolution", f"{W}x{H}", *args], env=self.env)
        self.addCleanup(rig.stop, proc)
        window = rig.wait_for_window(self.env)
        return proc, window

    def settled(self, previous=None, timeout=10):
        """The probe's values once a frame after the last key shows (paused: they stand still)."""
        deadline = time.monotonic() + timeout
        time.sleep(0.3)
        values = read_probe(self.env)
        while time.monotonic() < deadline:
            time.sleep(0.2)
            again = read_probe(self.env)
            if again == values and again != previous:
                return values
            values = again
        return values

    def test_seeks_and_frame_steps_land_exactly_paused_and_playing(self):
        inst = self.install(patch=probe_patch(), music_file=rig.music(30.0))
        proc, window = self.start(inst)
        deadline = time.monotonic() + 60
        while read_probe(self.env)[0] < 0.5 and time.monotonic() < deadline:
            time.sleep(0.1)
        key(self.env, window, "space")
        t, value = self.settled()
        self.assertAlmostEqual(value, curve(RING_KEYS, t), delta=1e-4)  # t is the float of it
        # Pausing holds the position where it stood, between two samples maybe; the first step
        # lands on the sample nearest one frame on, and every later key on an exact sample.
        key(self.env, window, "period")
        t, value = self.settled((t, value))
        k = round(t * RATE)
        self.assertEqual(f32(k / RATE), t)
        self.assertEqual(value, f32(curve(RING_KEYS, k / RATE)))

        # Paused: every key lands on an exact sample, and the curve gives exactly its value there,
        # backwards as well as forwards.
        steps = [("period", 800), ("period", 800), ("comma", -800), ("Right", 5 * RATE),
                 ("shift+Right", RATE), ("Left", -5 * RATE), ("comma", -800),
                 ("shift+Left", -RATE), ("Home", None), ("period", 800)]
        for name, delta in steps:
            with self.subTest(key=name):
                k = 0 if delta is None else k + delta
                key(self.env, window, name)
                t, value = self.settled((t, value))
                self.assertEqual(t, f32(k / RATE), f"{name}: {t * RATE} samples, not {k}")
                self.assertEqual(value, f32(curve(RING_KEYS, k / RATE)))
        key(self.env, window, "Left")  # never below 0
        t, value = self.settled((t, value))
        self.assertEqual((t, value), (0.0, f32(curve(RING_KEYS, 0.0))))

        # Playing: a seek back and forward; the picture follows and the curve with it.
        key(self.env, window, "shift+Right")
        key(self.env, window, "Right")
        key(self.env, window, "Right")
        key(self.env, window, "space")
        time.sleep(1.0)
        before, _ = read_probe(self.env)
        read_before = time.monotonic()
        self.assertGreater(before, 11.0)
        key(self.env, window, "Left")
        time.sleep(0.5)
        t, value = read_probe(self.env)
        elapsed = time.monotonic() - read_before
        self.assertGreater(t, before - 5.0)
        self.assertLess(t, before - 5.0 + elapsed + 0.1)
        self.assertAlmostEqual(value, curve(RING_KEYS, t), delta=1e-3 * 44)
        status, _, err = rig.stop(proc)
        self.assertEqual(status, 0, err)

    def test_screenshot_holds_the_frames_bytes(self):
        inst = self.install(patch=probe_patch(), music_file=rig.music(30.0))
        proc, window = self.start(inst)
        time.sleep(1.0)
        key(self.env, window, "space")
        t, _ = self.settled()
        key(self.env, window, "F12")
        deadline = time.monotonic() + 20
        shots = []
        while not shots and time.monotonic() < deadline:
            time.sleep(0.2)
            shots = list(inst.dir.glob("zelvorine-*.png"))
        self.assertEqual(len(shots), 1, shots)
        match = re.fullmatch(r"zelvorine-(\d\d)m(\d\d)\.(\d\d\d)s\.png", shots[0].name)
        self.assertIsNotNone(match, shots[0].name)
        named = int(match[1]) * 60 + int(match[2]) + int(match[3]) / 1000
        self.assertAlmostEqual(named, t, delta=0.0011)
        status, _, err = rig.stop(proc)
        self.assertEqual(status, 0, err)
        self.assertIn(shots[0].name, err)

        info = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-of", "json", str(shots[0])],
            capture_output=True, text=True, check=True).stdout)["streams"][0]
        self.assertEqual((info["codec_name"], info["width"], info["height"], info["pix_fmt"]),
                         ("png", W, H, "rgba"))
        rgba = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(shots[0]), "-f",
                               "rawvideo", "-pix_fmt", "rgba", "-"], capture_output=True,
                              check=True).stdout
        # The rows below the middle hold known bytes; the PNG's first row is the top.
        for y in range(H - H // 4, H):
            gl_y = H - 1 - y
            for x in range(W):
                got = tuple(rgba[(y * W + x) * 4:(y * W + x) * 4 + 4])
                want = (x % 256, gl_y % 256, (x * 7 + gl_y * 3) % 256, 255)
                if got != want:
                    self.fail(f"pixel {x},{y}: {got}, not {want}")
        # The time cells: the very bits of the frame's iTime.
        row = H // 4
        a = rgba[(row * W + CELL // 2) * 4:(row * W + CELL // 2) * 4 + 3]
        b = rgba[(row * W + CELL + CELL // 2) * 4]
        bits = a[0] | (a[1] << 8) | (a[2] << 16) | (b << 24)
        self.assertEqual(struct.unpack("<f", struct.pack("<I", bits))[0], t)

    def test_from_to_and_cycle(self):
        inst = self.install(patch=probe_patch(), music_file=rig.music(30.0))
        started = time.monotonic()
        result = inst.run(["--resolution", f"{W}x{H}", "--from", "0:02.5", "--to", "3.5"],
                          env=self.env, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(time.monotonic() - started, 30)

        proc, window = self.start(inst, "--from", "1.0", "--to", "2.0", "--cycle")
        deadline = time.monotonic() + 30
        while read_probe(self.env)[0] == 0.0 and time.monotonic() < deadline:
            time.sleep(0.05)  # the window before its first frame
        seen = []
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            seen.append(read_probe(self.env)[0])
            time.sleep(0.05)
        self.assertIsNone(proc.poll())
        self.assertTrue(all(1.0 <= t <= 2.05 for t in seen), seen)
        self.assertTrue(any(b < a for a, b in zip(seen, seen[1:])), "it never started again")
        # Home goes back to --from.
        key(self.env, window, "space")
        key(self.env, window, "Home")
        self.assertEqual(self.settled()[0], 1.0)
        status, _, err = rig.stop(proc)
        self.assertEqual(status, 0, err)

    def test_watch_reloads_and_keeps_the_last_good_program(self):
        def solid(r, g, b):
            return rig.patch_with_shader(rig.SOLID_SHADER.replace(
                "vec4(1.0, 0.5, 0.25, 1.0)", f"vec4({r:.1f}, {g:.1f}, {b:.1f}, 1.0)"))

        inst = self.install(patch=solid(1, 0, 0), music_file=rig.music(30.0))
        proc, _ = self.start(inst, "--watch")
        out = []
        reader = threading.Thread(target=lambda: out.extend(proc.stdout), daemon=True)
        reader.start()

        def centre_becomes(colour, timeout=15):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if pixel(screen(self.env), W // 2, H // 2) == colour:
                    return True
                time.sleep(0.1)
            return False

        self.assertTrue(centre_becomes((255, 0, 0)))
        inst.write_patch(solid(0, 1, 0))
        self.assertTrue(centre_becomes((0, 255, 0)))

        # A shader that does not build: the error as at start-up, at its place in the file the
        # shader's table of sources names; the old picture goes on.
        inst.write_patch(rig.patch_with_shader(
            "#line 1\n// source 1: worlds/nave.glsl\n#line 1 1\nfloat x;\nvoid main() { broken }\n"))
        deadline = time.monotonic() + 15
        while not any("Shader compilation failed." in line for line in out):
            self.assertLess(time.monotonic(), deadline, "no error printed")
            time.sleep(0.1)
        named = re.compile(r"^worlds/nave\.glsl:2\(\d+\): error")
        while not any(named.match(line) for line in out):
            self.assertLess(time.monotonic(), deadline, f"the error names no file: {out}")
            time.sleep(0.1)
        # A document that is not JSON, and one lacking a port the uniforms need.
        (inst.assets / "cables.json").write_text("{ not json")
        time.sleep(2.0)
        ports = {name: [(0, 0, 0)] for name in rig.UNIFORM_PORTS if name != "iGrain"}
        inst.write_patch(rig.patch_with_shader(rig.SOLID_SHADER, ports))
        time.sleep(2.0)
        self.assertIsNone(proc.poll())
        self.assertEqual(pixel(screen(self.env), W // 2, H // 2), (0, 255, 0))
        text = "".join(out)
        self.assertIn("not valid JSON", text)
        self.assertIn('"iGrain"', text)

        # Written in two halves with a pause between: read once, whole, with no error.
        errors_before = len(out)
        document = json.dumps(solid(0, 0, 1))
        with open(inst.assets / "cables.json", "w") as f:
            f.write(document[:len(document) // 2])
            f.flush()
            time.sleep(1.5)
            f.write(document[len(document) // 2:])
        self.assertTrue(centre_becomes((0, 0, 255)))
        time.sleep(0.5)
        self.assertEqual(out[errors_before:], [])
        status, _, err = rig.stop(proc)
        self.assertEqual(status, 0, err)

    def test_watch_survives_whatever_sits_at_the_path(self):
        # A FIFO, a link to /dev/zero, a link to the author's own file and a 100 MB patch at the
        # patch's path: the picture keeps moving, each refusal is said, the link's target is
        # followed, the large file arrives, and Escape still ends the run at once.
        def constant_ring(value):
            ports = {name: [(0.0, 0.0, 0)] for name in rig.UNIFORM_PORTS}
            ports["iRingSize"] = [(0.0, value, 0)]
            return rig.patch_with_shader(PROBE_SHADER, ports)

        inst = self.install(patch=constant_ring(1.0), music_file=rig.music(60.0))
        path = inst.assets / "cables.json"
        mine = inst.dir / "work" / "mine.json"
        mine.parent.mkdir()
        mine.write_text(json.dumps(constant_ring(2.0)))
        proc, window = self.start(inst, "--watch")
        out = []
        threading.Thread(target=lambda: out.extend(proc.stdout), daemon=True).start()

        def moving():
            first = read_probe(self.env)[0]
            time.sleep(0.5)
            return read_probe(self.env)[0] > first

        def ring_becomes(value, timeout=60):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if read_probe(self.env)[1] == value:
                    return True
                self.assertIsNone(proc.poll())
                time.sleep(0.2)
            return False

        self.assertTrue(ring_becomes(1.0))
        for name, plant, said in (("fifo", lambda: os.mkfifo(path), "named pipe"),
                                  ("/dev/zero", lambda: path.symlink_to("/dev/zero"),
                                   "character device")):
            with self.subTest(name):
                path.unlink()
                plant()
                time.sleep(2.0)  # quiet time, then the settling time of a broken document
                self.assertTrue(moving())
                self.assertTrue(any(said in line for line in out), out)

        with self.subTest("a symbolic link to the author's file"):
            path.unlink()
            path.symlink_to(mine)
            self.assertTrue(ring_becomes(2.0))
            mine.write_text(json.dumps(constant_ring(3.0)))  # edited where it lives
            self.assertTrue(ring_becomes(3.0))

        with self.subTest("100 MB"):
            big = inst.dir / "big.json"
            padding = json.dumps({"padding": "x" * 100_000_000})[:-1] + ", "
            big.write_text(padding + json.dumps(constant_ring(4.0))[1:])
            path.unlink()
            big.rename(path)
            self.assertTrue(moving())
            self.assertTrue(ring_becomes(4.0))

        path.unlink()
        os.mkfifo(path)
        time.sleep(0.5)
        key(self.env, window, "Escape")
        try:
            self.assertEqual(proc.wait(timeout=5), 0)
        except subprocess.TimeoutExpired:
            self.fail("Escape was not acted on")

    def test_watch_errors_into_a_closed_standard_output(self):
        # The reload's errors go to standard output; a closed pipe there costs nothing.
        inst = self.install(patch=probe_patch(), music_file=rig.music(30.0))
        read_end, write_end = os.pipe()
        os.close(read_end)
        proc = subprocess.Popen([str(inst.bin), "--resolution", f"{W}x{H}", "--watch"],
                                env=self.env, cwd=inst.dir, stdout=write_end,
                                stderr=subprocess.PIPE)
        os.close(write_end)
        self.addCleanup(rig.stop, proc)
        window = rig.wait_for_window(self.env)
        # The document is broken only once the run has read it: the window opens before that,
        # and a document that is broken at start-up ends the run, as it should.
        deadline = time.monotonic() + 60
        while read_probe(self.env)[0] <= 0.0:
            self.assertIsNone(proc.poll())
            self.assertLess(time.monotonic(), deadline, "the picture never moved")
            time.sleep(0.2)
        for k in range(2):
            (inst.assets / "cables.json").write_text("{ not json %d" % k)
            time.sleep(2.0)  # quiet time, then the settling time of a broken document
        self.assertIsNone(proc.poll())
        # Escape held until the end: on a loaded machine a tap's press and release can reach the
        # same poll, and the release withdraws the close request.
        subprocess.run(["xdotool", "keydown", "--window", window, "Escape"], env=self.env,
                       check=True, timeout=30)
        try:
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            subprocess.run(["xdotool", "keyup", "--window", window, "Escape"], env=self.env,
                           timeout=30)

    def test_status_line_on_a_terminal_only(self):
        inst = self.install(patch=probe_patch(), music_file=rig.music(30.0))
        master, slave = os.openpty()
        proc = subprocess.Popen([str(inst.bin), "--resolution", f"{W}x{H}", "--from", "0:12"],
                                env=self.env, cwd=inst.dir, stdout=subprocess.DEVNULL,
                                stderr=slave)
        began = time.monotonic()  # no status line comes before this
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(rig.stop, proc)
        window = rig.wait_for_window(self.env)
        text = b""

        def read_for(seconds):
            nonlocal text
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if select.select([master], [], [], 0.2)[0]:
                    text += os.read(master, 4096)

        read_for(3.0)
        key(self.env, window, "space")
        read_for(1.5)
        # The pseudo-terminal holds what came before the window showed; on a busy machine the
        # window and the key press take time of their own.
        watched = time.monotonic() - began
        lines = re.findall(rb"\r(0:1\d\.\d\d\d)  (\d+\.\d) fps  4x4 rays  (?:--|\d+\.\d) ms GPU"
                           rb"(  paused)?\x1b\[K", text)
        self.assertGreater(len(lines), 3, text)
        self.assertTrue(all(t >= b"0:12.000" for t, _, _ in lines), lines)
        self.assertTrue(any(fps != b"0.0" for _, fps, _ in lines), lines)
        self.assertEqual(lines[-1][2], b"  paused")
        self.assertEqual(text.count(b"\n"), 0, text)  # one line, refreshed in place
        # At most four refreshes a second (and one to start with).
        self.assertLessEqual(len(lines), 4 * watched + 1)
        self.assertEqual(rig.stop(proc)[0], 0)
        # At the end the status line gives way to the run's summary, on a line of its own.
        while select.select([master], [], [], 0.5)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program has ended and the terminal is closed
                break
            if not chunk:
                break
            text += chunk
        self.assertRegex(text, rb"\r\x1b\[Kzelvorine: \d+ frames drawn, [^\r\n]*\r?\n$")

        # Not on a terminal: no status line, only the summary.
        proc, _ = self.start(inst)
        time.sleep(2.0)
        status, _, err = rig.stop(proc)
        self.assertEqual(status, 0)
        self.assertRegex(err, r"\Azelvorine: \d+ frames drawn, [^\n]*\n\Z")

    def test_usage_errors_name_the_option(self):
        inst = self.install(music_file=rig.music(2.0))
        for args, named in ((["--from", "abc"], "'--from'"), (["--to", "-1"], "'--to'"),
                            (["--from", "2.5"], "'--from'"), (["--to", "0:03"], "'--to'"),
                            (["--from", "1", "--to", "0.5"], "'--to'"),
                            (["--cycle", "--video", "x.mp4"], "'--cycle'")):
            with self.subTest(args=args):
                result = inst.run(args, env=self.env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(named, result.stderr)


W_EXPORT, H_EXPORT = 160, 90
STEP = 0.016666666666666666

# 32 vertical stripes of 5 pixels: the bits of iTime, black or white, which survive the encoding.
STRIPES_SHADER = ("#line 1\n{{MODULES_HEAD}}\nIN vec2 texCoord;\nuniform float iTime;\n"
                  "uniform vec2 iResolution;\n{{MODULE_COLOR}}\nvoid main() {\n"
                  "  uint bit = uint(gl_FragCoord.x) / 5u;\n"
                  "  float on = float((floatBitsToUint(iTime) >> bit) & 1u);\n"
                  "  outColor0 = vec4(0.0);\n  outColor1 = vec4(vec3(on), 1.0);\n}\n")


def frame_times(path):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-map", "0:v",
                          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    size = W_EXPORT * H_EXPORT
    times = []
    for at in range(0, len(raw), size):
        row = raw[at + (H_EXPORT // 2) * W_EXPORT:at + (H_EXPORT // 2 + 1) * W_EXPORT]
        bits = sum(1 << b for b in range(32) if row[b * 5 + 2] > 128)
        times.append(struct.unpack("<f", struct.pack("<I", bits))[0])
    return times


def audio_samples(path):
    import array
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-map", "0:a",
                          "-f", "s16le", "-ac", "1", "-ar", "48000", "-"], capture_output=True,
                         check=True).stdout
    return array.array("h", raw)


class RangeExport(rig.XvfbTestCase):
    SCREEN = (W_EXPORT, H_EXPORT)

    def test_range_holds_the_whole_exports_frames_and_music(self):
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER),
                           music_file=click_music([1.5], 3.0))
        self.addCleanup(inst.cleanup)
        env = self.x.env()
        size = ["--resolution", f"{W_EXPORT}x{H_EXPORT}", "--samples", "1"]
        whole, part, tail = (inst.dir / name for name in ("whole.mkv", "part.mkv", "tail.mkv"))
        for out, extra in ((whole, []), (part, ["--from", "1.01", "--to", "0:02"]),
                           (tail, ["--from", "2"])):
            result = inst.run([*size, "--video", str(out), *extra], env=env, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)

        # A range holds the whole export's frames from the first whose nominal time k/60 is at or
        # after --from to the first at or after --to, at the whole export's own clock values
        # (summed one step at a time: 1.9999999999999978 at frame 120, which is still 2 s).
        whole_times, part_times, tail_times = frame_times(whole), frame_times(part), frame_times(tail)
        clock = [0.0]
        while clock[-1] < 3.0:
            clock.append(clock[-1] + STEP)
        self.assertEqual(whole_times, [f32(tv) for tv in clock])
        self.assertLess(clock[120], 2.0)
        self.assertEqual(part_times, whole_times[61:121])  # 61/60 s to 2 s
        self.assertEqual(tail_times, whole_times[120:])

        # Its music: from the first frame's time n0/60 to --to, to the sample, with the click
        # where it belongs.
        samples = audio_samples(part)
        self.assertEqual(len(samples), 2 * RATE - 61 * RATE // 60)
        peak = max(range(len(samples)), key=lambda i: abs(samples[i]))
        self.assertAlmostEqual(peak / RATE, 1.5 - 61 / 60, delta=0.002)
        self.assertEqual(len(audio_samples(tail)), RATE)


class Windowed(unittest.TestCase):
    def test_window_is_centred_and_no_mode_changes(self):
        x = xorg_dummy.XorgDummy()
        x.__enter__()
        self.addCleanup(x.__exit__, None, None, None)
        env = x.env()
        inst = rig.Install()
        self.addCleanup(inst.cleanup)
        before = {name: x.active(name) for name in ("DUMMY0", "DUMMY1")}
        proc = inst.start(["--windowed", "--monitor", "1", "--resolution", "320x180", "--rate",
                           "144"], env=env)
        self.addCleanup(rig.stop, proc)
        window = rig.wait_for_window(env)
        time.sleep(1.0)
        info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True,
                              text=True, check=True).stdout
        field = lambda label: int(re.search(rf"{label}:\s+(-?\d+)", info)[1])
        # DUMMY1 stands at (640, 0) showing 480x270.
        self.assertEqual((field("Absolute upper-left X"), field("Absolute upper-left Y"),
                          field("Width"), field("Height")), (720, 45, 320, 180))
        self.assertEqual({name: x.active(name) for name in before}, before)
        status, _, err = rig.stop(proc)
        self.assertEqual(status, 0, err)
        self.assertEqual({name: x.active(name) for name in before}, before)


if __name__ == "__main__":
    unittest.main()
