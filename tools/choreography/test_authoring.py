#!/usr/bin/python3
"""The choreography tool on an author's mistake: a shader that does not build is reported at its
place in the author's file, and nothing is written; a good one is written, said in one line.

Runs a copy of the tool in a temporary tree laid out as the source's (tools/choreography,
tools/logo, the grid, assets/), never the real files. Needs glslangValidator.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


class Authoring(unittest.TestCase):
    def setUp(self):
        tmp = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        self.tool = tmp / "tools" / "choreography"
        shutil.copytree(HERE, self.tool, ignore=shutil.ignore_patterns("__pycache__", "test_*"))
        shutil.copytree(ROOT / "tools" / "logo", tmp / "tools" / "logo",
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(ROOT / "tools" / "zelvorine-grid.json", tmp / "tools")
        (tmp / "assets").mkdir()
        self.patch = tmp / "assets" / "cables.json"
        self.timeline = self.tool / "timeline.json"
        self.patch.write_text("the author's last good patch\n")
        self.timeline.write_text("its timeline\n")

    def run_tool(self):
        return subprocess.run([sys.executable, str(self.tool / "choreography.py")],
                              capture_output=True, text=True, timeout=120)

    def plant(self, name, after, text):
        """Puts `text` into the copy's file `name` after the first `after`; the line it is on."""
        path = self.tool / name
        source = path.read_text()
        at = source.index(after) + len(after)
        path.write_text(source[:at] + text + source[at:])
        return source[:at].count("\n") + 1

    def test_an_error_names_its_file_and_line_and_nothing_is_written(self):
        cases = [  # (file, after what, the error planted)
            ("worlds/nave.glsl", "vec2 navePassed() {", " float oops = ;"),
            ("worlds/city.glsl", "\n", "vec3 x = undefinedName;\n"),
            ("worlds/march.glsl.in", "\n", "float y = @W@Nothing;\n"),
            ("type.glsl", "\n", "int z = vec2(1.0);\n"),
            ("zelvorine.frag", "void main() {", " broken here"),
        ]
        for name, after, text in cases:
            with self.subTest(name):
                original = (self.tool / name).read_text()
                line = self.plant(name, after, text)
                done = self.run_tool()
                (self.tool / name).write_text(original)
                self.assertNotEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stderr, rf"(?m)^{name.replace('.', '[.]')}:{line}: error: ")
                self.assertIn("the shader does not build", done.stderr)
                self.assertIn("nothing written", done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(self.patch.read_text(), "the author's last good patch\n")
                self.assertEqual(self.timeline.read_text(), "its timeline\n")

    def test_a_good_shader_is_written_and_said_in_one_line(self):
        done = self.run_tool()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)
        self.assertIn(f"wrote {self.patch}", done.stdout)
        self.assertEqual(self.patch.read_bytes(), (ROOT / "assets" / "cables.json").read_bytes())
        self.assertEqual(self.timeline.read_bytes(), (HERE / "timeline.json").read_bytes())
        self.assertEqual([p.name for p in self.patch.parent.iterdir()], ["cables.json"],
                         "no temporary file is left beside the patch")


if __name__ == "__main__":
    unittest.main()
