"""The program renders live on a real X server with Mesa's software OpenGL.

The window is read back with ImageMagick's `import` from the X server itself. Shaders that must
be checked exactly write the bits of their values into pixels: a float becomes four bytes spread
over two cells, so what the window shows is the uniform's exact 32-bit value.
"""
import os
import signal
import struct
import subprocess
import time
import unittest

import rig

W, H = 320, 180
CELL = 8  # pixels per cell of the bit-pattern shaders

FLOATS = ["iTime", "iBeatPumpAmount", "iLinearTimeAmount", "iWurstSineAmount",
          "iDisplacementSineAmount", "iRingSize", "iOrigin.x", "iOrigin.y", "iOrigin.z",
          "iFadeFromBlack", "iGrain", "iPlomvarethBlendin", "iResolution.x", "iResolution.y"]
INTS = ["iElements", "iBackPlaneContent", "iPalette", "iSamples"]

# Writes the bits of every value into two cells each: RGB of the first cell holds bytes 0-2,
# R of the second byte 3.
BITS_SHADER = """#line 1
{{MODULES_HEAD}}
IN vec2 texCoord;
uniform float iTime, iBeatPumpAmount, iLinearTimeAmount, iWurstSineAmount,
  iDisplacementSineAmount, iRingSize, iFadeFromBlack, iGrain, iPlomvarethBlendin;
uniform vec3 iOrigin;
uniform vec2 iResolution;
uniform int iElements, iBackPlaneContent, iPalette, iSamples;
{{MODULE_COLOR}}
uint value_bits(int i) {
  float f[14] = float[](iTime, iBeatPumpAmount, iLinearTimeAmount, iWurstSineAmount,
    iDisplacementSineAmount, iRingSize, iOrigin.x, iOrigin.y, iOrigin.z, iFadeFromBlack, iGrain,
    iPlomvarethBlendin, iResolution.x, iResolution.y);
  int n[4] = int[](iElements, iBackPlaneContent, iPalette, iSamples);
  return i < 14 ? floatBitsToUint(f[i]) : uint(n[min(i - 14, 3)]);
}
void main() {
  int cell = int(gl_FragCoord.x) / %d;
  uint bits = value_bits(cell / 2);
  vec3 bytes = (cell %% 2 == 0)
      ? vec3(bits & 255u, (bits >> 8) & 255u, (bits >> 16) & 255u)
      : vec3((bits >> 24) & 255u, 0.0, 0.0);
  outColor0 = vec4(0.0);
  outColor1 = vec4(bytes / 255.0, 1.0);
}
""" % CELL

# Every port on its own curve, so that a mix-up between rows shows.
CURVES = {
    "iBeatPumpAmount": [(0, 0.0, 0), (20, 20.0, 0)],
    "iLinearTimeAmount": [(0, 1.0, 7), (20, -3.0, 0)],
    "iElements": [(0, -3.5, 0), (20, 36.5, 0)],
    "iBackPlaneContent": [(0, 2.0, 1), (1, 5.0, 0)],
    "iWurstSineAmount": [(0, 0.25, 0)],
    "iDisplacementSineAmount": [(0, 5.0, 0), (20, 7.0, 0)],
    "iRingSize": [(0, 100.0, 0), (20, 0.0, 0)],
    "iOrigin X": [(0, 1.0, 0), (20, 2.0, 0)],
    "iOrigin Y": [(0, -1.0, 0), (20, -2.0, 0)],
    "iOrigin Z": [(0, 0.5, 2), (20, 9.0, 0)],
    "iFadeFromBlack": [(0, 0.0, 0), (5, 1.0, 0)],
    "iPalette": [(0, 7.9, 0)],
    "iGrain": [(0, 0.0, 7), (20, 1.0, 0)],
    "iPlomvarethBlendin": [(0, 3.0, 0), (20, 1.0, 0)],
}


def curve(keys, t):
    """The value of a curve at t, read independently of the program's code."""
    i = 0
    while i + 1 < len(keys) and t > keys[i + 1][0]:
        i += 1
    if i + 1 >= len(keys):
        return keys[i][1]
    (t0, a0, e), (t1, a1, _) = keys[i], keys[i + 1]
    x = min(1.0, max(0.0, (t - t0) / (t1 - t0)))
    alpha = {0: x, 1: 0.0 if t < t1 else 1.0, 7: x * x * (3 - 2 * x)}.get(e, 0.0)
    return a0 * (1 - alpha) + a1 * alpha


def screenshot(env, width=W, height=H):
    """The screen's pixels, top row first, as rows of (r, g, b)."""
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env,
                         capture_output=True, check=True).stdout
    assert len(raw) >= width * height * 3, len(raw)
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def read_values(env):
    row = screenshot(env)[H // 2]
    values = {}
    for index, name in enumerate(FLOATS + INTS):
        a = row[(2 * index) * CELL + CELL // 2]
        b = row[(2 * index + 1) * CELL + CELL // 2]
        bits = a[0] | (a[1] << 8) | (a[2] << 16) | (b[0] << 24)
        values[name] = (struct.unpack("<f", struct.pack("<I", bits))[0] if name in FLOATS
                        else struct.unpack("<i", struct.pack("<I", bits))[0])
    return values


def wait_for_frames(env, timeout=60):
    """Waits until the window shows a picture with iTime past zero."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        values = read_values(env)
        if values["iResolution.x"] == W and values["iTime"] > 0.2:
            return values
        time.sleep(0.2)
    raise AssertionError("no frame with a running clock appeared")


class Render(unittest.TestCase):
    def setUp(self):
        self.x = rig.Xvfb(W, H).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.env = self.x.env()

    def install(self, **kw):
        inst = rig.Install(**kw)
        self.addCleanup(inst.cleanup)
        return inst

    def start_shown(self, inst):
        """Starts the program and returns once its window has had a second to show frames."""
        proc = inst.start(["--resolution", f"{W}x{H}"], env=self.env)
        self.addCleanup(rig.stop, proc)
        rig.wait_for_window(self.env)
        time.sleep(1.0)
        return proc

    def test_every_uniform_follows_its_curve_and_space_freezes_them(self):
        inst = self.install(patch=rig.patch_with_shader(BITS_SHADER, CURVES),
                            music_file=rig.music(30.0))
        proc = inst.start(["--resolution", f"{W}x{H}", "--samples", "8"], env=self.env)
        self.addCleanup(rig.stop, proc)
        wait_for_frames(self.env)
        for _ in range(3):
            values = read_values(self.env)
            t = values["iTime"]
            self.assertEqual((values["iResolution.x"], values["iResolution.y"]), (W, H))
            self.assertEqual(values["iSamples"], 8)
            for port, keys in CURVES.items():
                name = port.replace(" X", ".x").replace(" Y", ".y").replace(" Z", ".z")
                if name in INTS:
                    # Truncated toward zero; the float t of the picture may sit a hair off the
                    # double t the curve was evaluated at.
                    allowed = {int(curve(keys, t + d)) for d in (-1e-3, 0, 1e-3)}
                    self.assertIn(values[name], allowed, f"{name} at t={t}")
                else:
                    self.assertAlmostEqual(values[name], curve(keys, t), delta=2e-3,
                                           msg=f"{name} at t={t}")
            time.sleep(0.3)

        # Space pauses: the picture's time stands still, then goes on from the same value.
        window = rig.wait_for_window(self.env)
        subprocess.run(["xdotool", "key", "--window", window, "space"], env=self.env, check=True)
        time.sleep(0.5)
        frozen = read_values(self.env)["iTime"]
        time.sleep(1.0)
        self.assertEqual(read_values(self.env)["iTime"], frozen)
        subprocess.run(["xdotool", "key", "--window", window, "space"], env=self.env, check=True)
        time.sleep(1.0)
        resumed = read_values(self.env)["iTime"]
        self.assertGreater(resumed, frozen)
        self.assertLess(resumed - frozen, 1.0 + 0.5)

        status, _, err = rig.stop(proc, signal.SIGTERM)
        self.assertEqual(status, 0, err)

    def test_solid_colour_reaches_the_window_and_escape_quits(self):
        inst = self.install()
        proc = inst.start(["--resolution", f"{W}x{H}"], env=self.env)
        self.addCleanup(rig.stop, proc)
        window = rig.wait_for_window(self.env)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            pixels = screenshot(self.env)
            if pixels[H // 2][W // 2] != (0, 0, 0):
                break
            time.sleep(0.2)
        for x, y in [(0, 0), (W - 1, H - 1), (W // 2, H // 2)]:
            # (1.0, 0.5, 0.25) in 8 bits
            self.assertEqual(pixels[y][x], (255, 128, 64))
        # Held until the program ends: a release in the same event poll as the press would
        # withdraw the close request again.
        subprocess.run(["xdotool", "keydown", "--window", window, "Escape"], env=self.env,
                       check=True)
        try:
            status, _, err = rig.stop(proc, sig=0)
        finally:
            subprocess.run(["xdotool", "keyup", "Escape"], env=self.env)
        self.assertEqual(status, 0, err)

    def test_logo_texture_is_upright_with_straight_alpha(self):
        # Left half of the window: the logo's colour; right half: its alpha as grey.
        shader = ("#line 1\n{{MODULES_HEAD}}\nIN vec2 texCoord;\nuniform vec2 iResolution;\n"
                  "uniform sampler2D iChannel0;\n{{MODULE_COLOR}}\nvoid main() {\n"
                  "  vec2 uv = gl_FragCoord.xy / iResolution;\n"
                  "  vec2 half_uv = vec2(fract(uv.x * 2.0), uv.y);\n"
                  "  vec4 logo = texture(iChannel0, half_uv);\n"
                  "  outColor0 = vec4(0.0);\n"
                  "  outColor1 = uv.x < 0.5 ? vec4(logo.rgb, 1.0) : vec4(vec3(logo.a), 1.0);\n}\n")
        inst = self.install(patch=rig.patch_with_shader(shader))
        proc = self.start_shown(inst)
        # The fixture logo: top half opaque red; bottom-left quarter half-transparent white.
        top, bottom = H // 4, 3 * H // 4
        deadline = time.monotonic() + 30  # on a loaded machine the first frame may come late
        while True:
            pixels = screenshot(self.env)
            if pixels[top][W // 4] != (0, 0, 0) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        colour = lambda fx, y: pixels[y][int(fx * W / 2)]
        alpha = lambda fx, y: pixels[y][W // 2 + int(fx * W / 2)]
        self.assertEqual(colour(0.5, top), (255, 0, 0))
        self.assertEqual(alpha(0.5, top), (255, 255, 255))
        white = colour(0.25, bottom)
        self.assertTrue(all(c >= 253 for c in white), white)  # straight, not scaled by alpha
        half = alpha(0.25, bottom)[0]
        self.assertTrue(125 <= half <= 130, half)
        self.assertEqual(alpha(0.75, bottom), (0, 0, 0))
        status, _, err = rig.stop(proc)
        self.assertEqual(status, 0, err)

    def test_build_failures_print_the_log_on_standard_output(self):
        cases = {
            "Shader compilation failed.": "#line 1\nvoid main() { this is not glsl }\n",
            # Compiles, but the function it calls has no body anywhere.
            "Failed to link shader program.": "#line 1\nvec4 missing_function();\n"
                                              "void main() { outColor1 = missing_function(); }\n",
        }
        for headline, code in cases.items():
            with self.subTest(headline):
                inst = self.install(patch=rig.patch_with_shader(code))
                result = inst.run(["--resolution", f"{W}x{H}"], env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(lines[0], headline)
                self.assertGreater(len("".join(lines[1:]).strip()), 0, "the driver's log is missing")

    def test_fatal_inputs_after_the_window_opens(self):
        partial = ("#line 1\nuniform float iTime;\nuniform vec2 iResolution;\nvoid main() {\n"
                   "  outColor1 = vec4(fract(iTime), gl_FragCoord.xy / iResolution, 1.0);\n}\n")
        inst = self.install(patch=rig.patch_with_shader(partial))
        # A shader that declares only two uniforms runs; SIGTERM ends it cleanly.
        proc = self.start_shown(inst)
        self.assertIsNone(proc.poll())
        status, _, err = rig.stop(proc, signal.SIGTERM)
        self.assertEqual(status, 0, err)

        # --samples is read only when the uniform is set: --print-shader still works with abc.
        result = inst.run(["--resolution", f"{W}x{H}", "--samples", "abc", "--print-shader"],
                          env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        for samples in ["abc", "2.5", "99999999999", ""]:
            result = inst.run(["--resolution", f"{W}x{H}", "--samples", samples], env=self.env)
            self.assertEqual(result.returncode, 1, samples)
            self.assertIn(f"`{samples}`", result.stderr)

        # A port the uniform table needs but the patch doesn't animate: named, status 1.
        ports = {name: [(0, 0, 0)] for name in rig.UNIFORM_PORTS if name != "iOrigin Y"}
        inst.write_patch(rig.patch_with_shader(rig.SOLID_SHADER, ports))
        result = inst.run(["--resolution", f"{W}x{H}"], env=self.env)
        self.assertEqual(result.returncode, 1)
        self.assertIn('"iOrigin Y"', result.stderr)


if __name__ == "__main__":
    unittest.main()
