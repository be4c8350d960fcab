"""The command line, the start-up order and the data directory, through the real program."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import rig


class CommandLine(rig.XvfbTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.inst = rig.Install()

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()
        super().tearDownClass()

    def run_program(self, *args, env=None):
        return self.inst.run(list(args), env=env or self.x.env())

    def test_help_lists_every_option_and_needs_no_display(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        for flag in ["-h", "--help", "--he"]:
            result = self.run_program(flag, env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            for text in ["--list-monitors", "List all monitors and modes.", "--monitor",
                         "Monitor to start demo on.", "--resolution",
                         "Resolution to use, in the form [WIDTH]x[HEIGHT].", "--rate",
                         "Rate to use in Hz.", "--print-shader", "Print the shader and exit.",
                         "--samples", "Set supersampling to something you can afford.",
                         "--video", "Render a video."]:
                self.assertIn(text, result.stdout)

    def test_usage_errors_end_with_status_2(self):
        for args in [["--monitor", "abc"], ["--rate", "59.5"], ["--rate", "99999999999"],
                     ["--bogus"], ["--video"], ["extra"], ["--r", "60"]]:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith("Usage: zelvorine"), result.stderr)
                self.assertEqual(result.stdout, "")

    def test_resolution_messages(self):
        for text in ["1280X720", "1280x", "x720", "1280 x 720", "1280x720 "]:
            with self.subTest(text=text):
                result = self.run_program("--resolution", text)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"Could not parse resolution string: `{text}`.\n")
        for text in ["0x720", "99999999999x720"]:
            with self.subTest(text=text):
                result = self.run_program("--resolution", text, "--list-monitors")
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"`{text}`", result.stderr)
                self.assertEqual(result.stdout, "")  # step 4 comes before the listing

    def test_print_shader_comes_after_the_window(self):
        code = "#line 1\n{{MODULES_HEAD}}IN vec2 texCoord;\nvoid main() {}\n{{MODULE_COLOR}}"
        self.inst.write_patch(rig.patch_with_shader(code))
        self.addCleanup(self.inst.write_patch, rig.patch_with_shader(rig.SOLID_SHADER))
        result = self.run_program("--print-shader", "--resolution", "320x180")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         "#version 450\nout vec4 outColor0;\nout vec4 outColor1;\n"
                         "out vec4 outColor2;\nout vec4 outColor3;\nvoid main() {}\n\n")
        # On a display that cannot be reached the window can't open, so the shader is never
        # printed. (Without any display, a private one is started: see test_headless.)
        env = self.x.env(DISPLAY=":65000")
        result = self.run_program("--print-shader", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")

    def test_patch_errors_name_the_file(self):
        cases = {
            "not json {": "not valid JSON",
            '{"ops": [{"opId": "x"}]}': "no shader op",
            '{"ops": [{"opId": "a165fc89-a35b-4d39-8930-7345b098bd9d", "portsIn": []}]}':
                "no \"Fragment Code\" port",
        }
        self.addCleanup(self.inst.write_patch, rig.patch_with_shader(rig.SOLID_SHADER))
        for text, cause in cases.items():
            with self.subTest(cause=cause):
                self.inst.write_patch(text)
                result = self.run_program("--print-shader", "--resolution", "320x180")
                self.assertEqual(result.returncode, 1)
                self.assertIn("cables.json", result.stderr)
                self.assertIn(cause, result.stderr)

    def test_logo_errors_come_when_the_textures_are_made(self):
        logo = self.inst.assets / "plomvareth.svg"
        saved = logo.read_bytes()
        self.addCleanup(logo.write_bytes, saved)
        for content in [None, b"<svg xmlns='http://www.w3.org/2000/svg'", b"not an svg"]:
            with self.subTest(content=content):
                if content is None:
                    logo.unlink()
                else:
                    logo.write_bytes(content)
                result = self.run_program("--resolution", "320x180")
                self.assertEqual(result.returncode, 1)
                self.assertIn("plomvareth.svg", result.stderr)
                # The shader is printed before the logo is needed.
                result = self.run_program("--resolution", "320x180", "--print-shader")
                self.assertEqual(result.returncode, 0, result.stderr)


class DataDirectory(unittest.TestCase):
    def test_installed_program_finds_its_assets_under_share(self):
        build_dir = os.environ.get("ZELVORINE_BUILD_DIR")
        if not build_dir:
            self.skipTest("ZELVORINE_BUILD_DIR is not set")
        prefix = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-prefix-"))
        self.addCleanup(shutil.rmtree, prefix, True)
        subprocess.run(["cmake", "--install", build_dir, "--prefix", str(prefix),
                        "--component", "Unspecified"], check=True, capture_output=True)
        program = prefix / "bin" / "zelvorine"
        self.assertTrue((prefix / "share" / "zelvorine" / "assets" / "plomvareth.svg").exists())
        # The installed music may be the real one; --help proves it was found and loaded.
        result = subprocess.run([str(program), "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

        # Neither beside the program nor under share: a fatal error naming both places.
        shutil.rmtree(prefix / "share")
        result = subprocess.run([str(program), "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("assets", result.stderr)


if __name__ == "__main__":
    unittest.main()
