"""The GPU cost model (tools/checks/gpu_cost.py): the AMD compiler on RADV's null device, the
step counts from llvmpipe, and the report other scripts read; and the choreography's patch with
one world alone, which the model compiles each world from.

On fixture shaders whose cost is known: the reference shader measured as a patch is 1x the
reference; a march with twice the trip count costs about twice. On the shipped patch, at a small
size: one line per world with sane figures, the registers of the whole shader.
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

import rig

sys.path.insert(0, str(rig.SOURCE_DIR / "tools" / "checks"))
import gpu_cost  # noqa: E402

CHOREOGRAPHY = rig.SOURCE_DIR / "tools" / "choreography" / "choreography.py"
LINE = re.compile(r"^(world|transition) ([\w-]+): (\d+\.\d) ms compo, (\d+\.\d) ms laptop, "
                  r"(\d+) lane-slots/px, (\d+\.\d)x reference, (\d+) VGPRs$")
MEAN = re.compile(r"^mean: (\d+\.\d) ms compo, (\d+\.\d) ms laptop$")

# A march through fog that takes 40 steps a ray for every sample of --samples: no pixel leaves
# early, so --samples 2 runs its loop exactly twice as often as --samples 1.
FOG_SHADER = """#line 1
{{MODULES_HEAD}}
uniform vec2 iResolution;
uniform float iTime;
uniform int iSamples;

float fogMarch(vec3 ro, vec3 rd) {
  float fog = 0.0;
  for (int i = 0; i < 40 * iSamples; i++) {
    vec3 p = ro + rd * float(i) * 0.1;
    fog += 0.01 * (sin(p.x * 3.1 + iTime) * cos(p.y * 2.3) + sin(p.z * 1.7)) * exp(-0.1 * float(i));
  }
  return fog;
}

void main() {
  vec2 uv = (2.0 * gl_FragCoord.xy - iResolution) / iResolution.y;
  float f = fogMarch(vec3(0.0), normalize(vec3(uv, -1.5)));
  outColor0 = vec4(f);
  outColor1 = vec4(vec3(f), 1.0);
}
"""


def report(lines):
    """The report's closing lines: {(kind, name): figures}, and the mean's figures."""
    rows = {}
    for line in lines:
        m = LINE.match(line)
        if m:
            rows[(m.group(1), m.group(2))] = {
                "compo": float(m.group(3)), "laptop": float(m.group(4)),
                "lane_slots": int(m.group(5)), "ratio": float(m.group(6)), "vgprs": int(m.group(7))}
    means = [MEAN.match(line) for line in lines if MEAN.match(line)]
    return rows, means


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = rig.Xvfb(320, 180).__enter__()
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        timeline = {"worlds": [{"name": "fog", "spans": [[0.0, 2.0]]}], "transitions": []}
        cls.timeline = cls.dir / "timeline.json"
        cls.timeline.write_text(json.dumps(timeline))

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        cls.tmp.cleanup()

    def model(self, name, code, *argv):
        patch = self.dir / f"{name}.json"
        patch.write_text(json.dumps(rig.patch_with_shader(code)))
        lines = gpu_cost.run(["--patch", str(patch), "--timeline", str(self.timeline),
                              "--size", "64x32", *argv], display=self.x.display)
        rows, means = report(lines)
        self.assertEqual(list(rows), [("world", "fog")], "\n".join(lines))
        self.assertEqual(len(means), 1, "\n".join(lines))
        self.assertTrue(lines[-1].startswith("mean: "), lines[-1])
        return rows[("world", "fog")], lines

    def test_the_reference_is_one_reference(self):
        code = gpu_cost.REFERENCE_SHADER.replace("REFERENCE_STEPS", str(gpu_cost.REFERENCE_STEPS))
        row, lines = self.model("reference", code, "--samples", "1",
                                "--times", gpu_cost.REFERENCE_TIMES)
        self.assertEqual(row["ratio"], 1.0, "\n".join(lines))
        self.assertGreater(row["vgprs"], 0)
        self.assertGreater(row["lane_slots"], 100)

    def test_twice_the_trip_count_costs_about_twice(self):
        one, lines_one = self.model("fog", FOG_SHADER, "--samples", "1", "--times", "0.5")
        two, lines_two = self.model("fog2", FOG_SHADER, "--samples", "2", "--times", "0.5")
        # Every pixel counts 40 and 80 steps; the straight-line code is paid once in both.
        self.assertIn(" 40 ", lines_one[-3])
        self.assertIn(" 80 ", lines_two[-3])
        self.assertTrue(1.8 <= two["lane_slots"] / one["lane_slots"] <= 2.0,
                        "\n".join(lines_one + lines_two))

    def test_a_shader_without_a_march_is_refused(self):
        with self.assertRaisesRegex(gpu_cost.CheckError, "no march"):
            self.model("solid", rig.SOLID_SHADER, "--times", "0.5")


class ShippedShader(unittest.TestCase):
    def test_every_world_and_transition_has_its_line(self):
        timeline = json.loads(
            (rig.SOURCE_DIR / "tools" / "choreography" / "timeline.json").read_text())
        with rig.Xvfb(320, 180) as x:
            lines = gpu_cost.run(["--size", "160x96", "--samples", "1", "--per-world", "1",
                                  "--per-transition", "1"], display=x.display)
        print("\n".join(lines), file=sys.stderr)
        rows, means = report(lines)
        worlds = [w["name"] for w in timeline["worlds"]]
        self.assertEqual([name for kind, name in rows if kind == "world"], worlds)
        self.assertEqual(len([1 for kind, _ in rows if kind == "transition"]),
                         len({(t["from"], t["to"]) for t in timeline["transitions"]}))
        self.assertEqual(len(means), 1)
        for (kind, name), row in rows.items():
            self.assertTrue(64 <= row["vgprs"] <= 256, (name, row))
            self.assertGreater(row["ratio"], 1.0, (name, row))
            self.assertGreaterEqual(row["laptop"], row["compo"], (name, row))
        # The crown's step is the dearest of all, the nave's the cheapest.
        self.assertGreater(rows[("world", "crown")]["lane_slots"],
                           rows[("world", "nave")]["lane_slots"])


class OneWorld(unittest.TestCase):
    def run_tool(self, *argv):
        return subprocess.run(["/usr/bin/python3", str(CHOREOGRAPHY), *argv], capture_output=True,
                              text=True, timeout=120)

    def test_the_patch_holds_one_world(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "city.json"
            done = self.run_tool("--only-world", "city", "-o", str(out))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(p.name for p in pathlib.Path(tmp).iterdir()), ["city.json"])
            code = gpu_cost.shader_code(json.loads(out.read_text()))["value"]
            self.assertEqual(gpu_cost.march_names(code), ["city"])
            self.assertNotIn("crownMarch(ro, rd)", code)

    def test_it_never_writes_over_the_demos_patch(self):
        before = (rig.SOURCE_DIR / "assets" / "cables.json").read_bytes()
        done = self.run_tool("--only-world", "nave")
        self.assertEqual(done.returncode, 2)
        self.assertIn("--only-world needs -o", done.stderr)
        done = self.run_tool("--only-world", "moon", "-o", "/dev/null")
        self.assertEqual(done.returncode, 2)
        self.assertEqual((rig.SOURCE_DIR / "assets" / "cables.json").read_bytes(), before)


if __name__ == "__main__":
    unittest.main()
