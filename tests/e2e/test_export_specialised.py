"""An export draws each frame with a program specialised to its int uniforms, and shows the same.

The fixture's picture is picked by branches on int uniforms that step over time: the world
(iBackPlaneContent % 8) colours the left half, iPalette and iSamples the right half. Its
combinations come, go and come back, and two of them (iBackPlaneContent 3 and 9) cannot be built
as constants: the lookup `lut[iBackPlaneContent]` would index past the end, which the compiler
refuses for a constant index, so those frames are drawn by the generic program. The same shader with declarations that
cannot be specialised (several names in one, a layout) must export the same frames. The file is
decoded with ffmpeg; every frame's colours and the frame count are checked.
"""
import subprocess
import unittest

import rig
from test_video import expected_frames, music_duration

W, H = 160, 90
STEP = 0.016666666666666666

PLAIN = ("uniform int iBackPlaneContent;   // the world\n"
         "uniform int iPalette;\n"
         "uniform int iSamples;\n")
UNSPECIALISABLE = ("uniform int iBackPlaneContent, iPalette;\n"
                   "layout(location = 7) uniform int iSamples;\n")


def shader(declarations):
    return ("#line 1\n{{MODULES_HEAD}}\nIN vec2 texCoord;\nuniform float iTime;\n"
            "uniform vec2 iResolution;\n" + declarations + "{{MODULE_COLOR}}\n"
            "const float lut[3] = float[](0.0, 0.0, 0.0);\n"
            "void main() {\n"
            "  outColor0 = vec4(0.0);\n"
            "  int world = iBackPlaneContent % 8;\n"
            "  vec3 c = vec3(1.0, 1.0, 0.0);\n"
            "  if (world == 0) c = vec3(1.0, 0.0, 0.0);\n"
            "  else if (world == 1) c = vec3(0.0, 1.0, 0.0);\n"
            "  else if (world == 2) c = vec3(0.0, 0.0, 1.0);\n"
            "  if (iBackPlaneContent < 3) c.b += lut[iBackPlaneContent];\n"
            "  if (gl_FragCoord.x > iResolution.x * 0.5)\n"
            "    c = vec3(iPalette == 5 ? 1.0 : 0.0, float(iSamples) * 0.25, 0.5);\n"
            "  outColor1 = vec4(c, 1.0);\n"
            "}\n")


# Step curves with their keys between frames: world 0, 1, 2, 3, then 9 (1 again, by % 8);
# the palette 0, then 5 from 0.275 s.
WORLD_KEYS = [(0.0, 0.0, 1), (0.125, 1.0, 1), (0.225, 2.0, 1), (0.325, 3.0, 1), (0.425, 9.0, 1)]
PALETTE_KEYS = [(0.0, 0.0, 1), (0.275, 5.0, 1)]
WORLD_COLOURS = {0: (255, 0, 0), 1: (0, 255, 0), 2: (0, 0, 255), 3: (255, 255, 0)}


def step_value(keys, t):
    value = keys[0][1]
    for key_t, key_v, _ in keys:
        if key_t <= t:
            value = key_v
    return int(value)


def expected(frame, samples):
    t = frame * STEP  # within a rounding of the clock, far from every key
    left = WORLD_COLOURS[step_value(WORLD_KEYS, t) % 8]
    right = (255 if step_value(PALETTE_KEYS, t) == 5 else 0, round(samples * 0.25 * 255), 128)
    return left, right


def decode_frames(path):
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-map", "0:v", "-fps_mode",
         "passthrough", "-vf", "scale=in_color_matrix=auto:in_range=auto:flags=accurate_rnd+"
         "full_chroma_int,format=rgb24", "-f", "rawvideo", "-"],
        capture_output=True, check=True).stdout
    size = W * H * 3
    return [raw[at:at + size] for at in range(0, len(raw), size)]


def pixel(frame, x, y):
    at = (y * W + x) * 3
    return tuple(frame[at:at + 3])


class ExportSpecialised(rig.XvfbTestCase):
    def export(self, declarations, samples, extra=()):
        ports = {name: [(0.0, 0.0, 0)] for name in rig.UNIFORM_PORTS}
        ports["iBackPlaneContent"] = WORLD_KEYS
        ports["iPalette"] = PALETTE_KEYS
        music = rig.music(0.51)  # no frame boundary near its end
        inst = rig.Install(patch=rig.patch_with_shader(shader(declarations), ports),
                           music_file=music)
        self.addCleanup(inst.cleanup)
        out = inst.dir / "out.mkv"
        result = inst.run(["--resolution", f"{W}x{H}", "--samples", str(samples), "--video",
                           str(out), *extra], env=self.x.env())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return decode_frames(out), music_duration(music)

    def check_frames(self, frames, first_frame, samples):
        for index, frame in enumerate(frames):
            left, right = expected(first_frame + index, samples)
            for want, got in ((left, pixel(frame, W // 4, H // 2)),
                              (right, pixel(frame, 3 * W // 4, H // 2))):
                for c in range(3):
                    self.assertAlmostEqual(got[c], want[c], delta=3,
                                           msg=f"frame {first_frame + index}: {got}, not {want}")

    def test_specialised_and_generic_declarations_export_the_same_frames(self):
        for name, declarations in (("plain", PLAIN), ("unspecialisable", UNSPECIALISABLE)):
            for samples in (1, 2):
                with self.subTest(declarations=name, samples=samples):
                    frames, duration = self.export(declarations, samples)
                    self.assertEqual(len(frames), expected_frames(duration))
                    self.check_frames(frames, 0, samples)

    def test_range_starts_on_a_later_combination(self):
        # Frames 12 to 24 (0.2 s to 0.4 s): world 1, 2, 3 and the palette's step.
        frames, _ = self.export(PLAIN, 1, ("--from", "0.2", "--to", "0.4"))
        self.assertEqual(len(frames), 13)
        self.check_frames(frames, 12, 1)


if __name__ == "__main__":
    unittest.main()
