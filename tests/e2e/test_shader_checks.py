"""The picture checks of the shipped shader (tools/checks/shader_checks.py), and the checks
themselves on small fixture shaders whose faults are known.

On the shipped patch: the march converges (the frame with the shipped budget against the one with
`#define QUALITY 4`) and leaves no NaN or infinity in either render target, at a few moments; zink
on lavapipe draws what llvmpipe draws; glslangValidator accepts the printed shader (the player's
own --print-shader); the default view (1920x1080, 4 samples) scaled down holds the 640x360
picture's colours.

These render the real shader on Mesa's software rasteriser and judge only its output, which
the sanitizers cannot see into: under ZELVORINE_SANITIZE=1 (the second, instrumented run of the
suite) the renders of the shipped shader skip themselves to save CI time; the fixture tests run.
"""
import json
import os
import sys
import tempfile
import unittest
import pathlib

import rig

sys.path.insert(0, str(rig.SOURCE_DIR / "tools" / "checks"))
import shader_checks as sc  # noqa: E402

BUILD = pathlib.Path(os.environ.get("ZELVORINE_BUILD_DIR", rig.SOURCE_DIR / "build-tests"))
PROBE = BUILD / "bench" / "shader_probe"
SANITIZED = os.environ.get("ZELVORINE_SANITIZE") == "1"

# A march budget that paints 3 columns per unit of QUALITY: with QUALITY 4 nine more of the 100
# columns change.
BUDGET_SHADER = rig.SOLID_SHADER.replace("void main() {", "#define QUALITY 1\nvoid main() {").replace(
    "outColor1 = vec4(1.0, 0.5, 0.25, 1.0);",
    "outColor1 = vec4(gl_FragCoord.x < 3.0 * float(QUALITY) ? 1.0 : 0.0, 0.0, 0.0, 1.0);")

# NaN in the first target over the left 10 columns, infinity in the second over the top 2 rows.
NONFINITE_SHADER = rig.SOLID_SHADER.replace(
    "outColor0 = vec4(0.0);",
    "outColor0 = vec4(0.0, gl_FragCoord.x < 10.0 ? uintBitsToFloat(0x7fc00000u) : 0.0, 0.0, 1.0);"
).replace(
    "outColor1 = vec4(1.0, 0.5, 0.25, 1.0);",
    "outColor1 = vec4(1.0, 0.5, 0.25, gl_FragCoord.y > 8.0 ? uintBitsToFloat(0x7f800000u) : 1.0);")

# Red in the left iSamples columns: the view (4 samples) and the reference (8) differ in 4 of 100.
SAMPLES_SHADER = rig.SOLID_SHADER.replace("void main() {", "uniform int iSamples;\nvoid main() {").replace(
    "outColor1 = vec4(1.0, 0.5, 0.25, 1.0);",
    "outColor1 = vec4(gl_FragCoord.x < float(iSamples) ? 1.0 : 0.0, 0.5, 0.25, 1.0);")


class Fixtures(unittest.TestCase):
    """The checks find the faults they are for."""

    @classmethod
    def setUpClass(cls):
        cls.x = rig.Xvfb(320, 180).__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def patch(self, name, fragment_code):
        path = pathlib.Path(self.tmp.name) / name / "cables.json"
        path.parent.mkdir()
        path.write_text(json.dumps(rig.patch_with_shader(fragment_code)))
        return str(path)

    def check(self, name, *argv):
        return sc.run_check(name, ["--probe", str(PROBE), "--size", "100x10", *argv],
                            display=self.x.display)

    def test_convergence_measures_what_the_budget_changes(self):
        lines, ok, details = self.check("convergence", "--patch", self.patch("budget", BUDGET_SHADER),
                                        "--times", "1,2")
        self.assertFalse(ok, lines)
        self.assertEqual(len(details["shipped"]), 2)
        self.assertIn("    9.000", "\n".join(lines))  # 9 of 100 columns at each moment

    def test_convergence_wants_the_budget_line(self):
        with self.assertRaisesRegex(sc.CheckError, "exactly one line \"#define QUALITY 1\""):
            self.check("convergence", "--patch", self.patch("plain", rig.SOLID_SHADER), "--times", "1")

    def test_non_finite_values_are_counted_in_each_target(self):
        lines, ok, details = self.check("nonfinite", "--patch", self.patch("nan", NONFINITE_SHADER),
                                        "--times", "0.5")
        self.assertFalse(ok)
        record = details["records"][0]
        self.assertEqual(record["nan"], [100, 0])  # 10 columns of 10 rows, first target only
        self.assertEqual(record["inf"], [0, 200])  # 2 rows of 100, second target only
        lines, ok, _ = self.check("nonfinite", "--patch", self.patch("clean", rig.SOLID_SHADER),
                                  "--times", "0.5")
        self.assertTrue(ok, lines)

    def test_quality_compares_the_view_with_the_reference(self):
        lines, ok, details = self.check("quality", "--patch", self.patch("samples", SAMPLES_SHADER),
                                        "--times", "0.5,1")
        self.assertFalse(ok, lines)
        # 4 % of the pixels off by 255 in one channel of three: 10 log10(3 / 0.04) dB.
        self.assertEqual([round(v, 2) for v in details["db"]], [18.75, 18.75])
        lines, ok, _ = self.check("quality", "--patch", self.patch("same", rig.SOLID_SHADER),
                                  "--times", "0.5")
        self.assertTrue(ok, lines)


class PrintedShader(unittest.TestCase):
    def test_glslang_accepts_the_printed_shader(self):
        with rig.Xvfb(320, 180) as x:
            lines, ok, _ = sc.run_check("glslang", [], display=x.display)
        self.assertTrue(ok, "\n".join(lines))


@unittest.skipIf(SANITIZED, "renders of the shipped shader run in the plain suite only")
class ShippedShader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = rig.Xvfb(640, 360).__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)

    def check(self, name, *argv):
        lines, ok, details = sc.run_check(name, ["--probe", str(PROBE), *argv], display=self.x.display)
        print("\n".join(lines), file=sys.stderr)
        return lines, ok, details

    # The city at the top of its riser (28.3 s), a grazing view into the crown (40 s), the nave, the
    # kaleidoscope, the city at night in the outro.
    MOMENTS = "28.3,40,74,110.6,136.5"

    # The march converges at these moments (0.07-0.43 % of the pixels off): the city's blocks and
    # the field's orbs are passed and reached exactly, the crown's capsules in strides along the
    # axis, and a pass by the rest is looked at once more between its nearest steps. Before, they
    # were 1.0-2.6 % off, and the kaleidoscope 1.8 %, where a coarse march went on past a beam's
    # lit edge to the dark face behind it.
    def test_the_march_converges(self):
        # Needs the shader's `#define QUALITY 1` line; without it the check says so and fails.
        try:
            lines, ok, _ = self.check("convergence", "--times", self.MOMENTS)
        except sc.CheckError as error:
            lines, ok = [str(error)], False
        self.assertTrue(ok, "\n".join(lines))

    def test_the_march_converges_at_the_default_size(self):
        # At 1920x1080 a pixel is a third as wide, and a ray near a silhouette takes more steps to
        # close in: the crown's budget is set for this (45 s: 0.41 %; 6.3 % with its old one).
        lines, ok, _ = self.check("convergence", "--size", "1920x1080", "--times", "45,125")
        self.assertTrue(ok, "\n".join(lines))

    def test_the_crowns_halo_and_the_citys_far_blocks_converge(self):
        # The rings' glow is gathered in closed form over each step: summed at the steps, the
        # halo round the rings followed the step lengths (47.62 s: 1.17 %, 51.37 s: 0.79 % of the
        # pixels off). In the city in drop 2, rays to the far blocks ran out of budget (127.87 s:
        # 0.55 %, now 0.41 %: what is left is a sliver beside a tall block's side face, where the
        # march's full steps and halved ones end the ray on different faces). A step that would
        # go on past the march's far end stops there: at 26.49 s a tower standing across that
        # distance showed in the finer march's picture and not in the shipped one (0.70 %).
        lines, ok, _ = self.check("convergence", "--times", "47.62,51.37,127.87,26.49")
        self.assertTrue(ok, "\n".join(lines))

    def test_the_fields_march_converges(self):
        # The field walks its lattice cell by cell and gathers the orbs' halos in closed form:
        # its picture is the finer budget's, with the title over it, and on the riser with the logo.
        lines, ok, _ = self.check("convergence", "--times", "12.5,95.6,102.6")
        self.assertTrue(ok, "\n".join(lines))

    def test_the_naves_floor_converges(self):
        # The nave goes on to its floor along the ray: a ray running flat over it used to run out
        # of budget before the far end, which then showed the rose window's light in terraces
        # (0.4-1.0 % of the pixels off at these moments). The thin arches' outlines still differ
        # a little elsewhere in the breakdown, as the other worlds' silhouettes do.
        lines, ok, _ = self.check("convergence", "--times", "62,66,69.4")
        self.assertTrue(ok, "\n".join(lines))

    def test_the_naves_walls_and_columns_converge_at_the_default_size(self):
        # Down the hall the march goes on to the walls and the vault along the ray, and passes and
        # meets each column's shaft in closed form: rays grazing the right wall and its row of
        # columns used to run out of budget beside them, and a strip of the rose window's light
        # showed between two columns (73.12 s: 0.68 %, 72.5 s: 0.89 % of the pixels off).
        lines, ok, _ = self.check("convergence", "--size", "1920x1080", "--times", "72.5,73.12,75")
        self.assertTrue(ok, "\n".join(lines))

    def test_no_nan_or_infinity_in_either_target(self):
        lines, ok, _ = self.check("nonfinite", "--times", self.MOMENTS)
        self.assertTrue(ok, "\n".join(lines))

    def test_zink_draws_what_llvmpipe_draws(self):
        # One moment in every world and every transition, at a size the CI affords.
        lines, ok, details = self.check("zink", "--size", "320x180")
        self.assertGreaterEqual(len(details["zink"]), 6)
        self.assertTrue(ok, "\n".join(lines))

    def test_the_default_view_keeps_the_colours(self):
        # The city at dusk and at night: lit windows and street lines, the finest light there is.
        lines, ok, _ = self.check("default-view", "--times", "18,137")
        self.assertTrue(ok, "\n".join(lines))

    def test_the_default_view_is_near_the_reference(self):
        # The crown's capsules against the tunnel and the kaleidoscope's beams, at a third of the
        # default size: the extra rays go only where the first one passes near a silhouette, and
        # the reference takes them in every pixel.
        lines, ok, _ = self.check("quality", "--size", "640x360", "--times", "40,110.6")
        self.assertTrue(ok, "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
