"""What `cmake --install` lays out, checked with Debian's own tools as judges.

The install tree of the build (man page, completions, desktop entry, icons, metadata, data) in a
fresh prefix: the program found there runs from anywhere, the man page and both completions
cover every option its --help lists, and desktop-file-validate, appstreamcli and rsvg-convert
accept what is installed.
"""
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

BUILD_DIR = pathlib.Path(os.environ["ZELVORINE_BUILD_DIR"])
APP_ID = "org.plomvareth.zelvorine"


def run(args, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def png_size(path):
    header = pathlib.Path(path).read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


class InstalledFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-install-"))
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.prefix = cls.tmp / "prefix"
        run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(cls.prefix)])
        cls.share = cls.prefix / "share"
        cls.env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        cls.env.pop("ZELVORINE_DATA_DIR", None)
        cls.help = run([str(cls.prefix / "bin/zelvorine"), "--help"], env=cls.env,
                       cwd=cls.tmp).stdout
        cls.options = sorted(set(re.findall(r"^\s+(?:-h, )?(--?[a-zA-Z][-a-z]*)", cls.help,
                                            re.MULTILINE)) | {"-h"})

    def test_layout_and_nothing_stray(self):
        files = sorted(str(p.relative_to(self.prefix)) for p in self.prefix.rglob("*")
                       if p.is_file() or p.is_symlink())
        expected = ["bin/zelvorine", "share/zelvorine/assets/cables.json",
                    "share/zelvorine/assets/plomvareth.svg", "share/zelvorine/assets/zelvorine.ogg",
                    "share/man/man6/zelvorine.6.gz", "share/bash-completion/completions/zelvorine",
                    "share/zsh/vendor-completions/_zelvorine",
                    f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
                    "share/doc/zelvorine/copyright", "share/doc/zelvorine/changelog.Debian.gz",
                    "share/icons/hicolor/scalable/apps/zelvorine.svg"]
        sizes = [16, 24, 32, 48, 64, 128, 256]
        expected += [f"share/icons/hicolor/{n}x{n}/apps/zelvorine.png" for n in sizes]
        self.assertEqual(files, sorted(expected))
        for n in sizes:
            self.assertEqual(png_size(self.share / f"icons/hicolor/{n}x{n}/apps/zelvorine.png"),
                             (n, n))

    def test_program_finds_its_data_from_anywhere_and_the_variable_overrides_it(self):
        for option in self.options:
            self.assertIn(option, ["--list-monitors", "--monitor", "--resolution", "--rate",
                                   "--print-shader", "--samples", "--video", "--windowed",
                                   "--from", "--to", "--cycle", "--watch", "--adapt", "--help", "-h",
                                   "-V"])
        self.assertEqual(len(self.options), 16, self.options)
        exe = str(self.prefix / "bin/zelvorine")
        version = run([exe, "-V"], env=self.env, cwd="/")
        self.assertEqual(version.stdout, "zelvorine 1.0\n")
        # A data directory named by the environment, here one without the music, wins.
        empty = self.tmp / "empty"
        empty.mkdir(exist_ok=True)
        for data_dir, status, message in [(str(empty), 1, "zelvorine.ogg"),
                                          (str(self.tmp / "missing"), 1, "ZELVORINE_DATA_DIR"),
                                          (str(self.share / "zelvorine/assets"), 0, "")]:
            with self.subTest(data_dir=data_dir):
                result = run([exe, "-V"], env=dict(self.env, ZELVORINE_DATA_DIR=data_dir),
                             check=False)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)

    def test_man_page_lists_every_option(self):
        man = run(["man", "-l", "-Tutf8", str(self.share / "man/man6/zelvorine.6.gz")],
                  env=dict(self.env, MANWIDTH="100")).stdout
        text = re.sub(r".\x08", "", man).replace("\u2010", "-").replace("\u2212", "-")
        for option in self.options:
            self.assertRegex(text, rf"(?m)^\s+(?:-h, )?{re.escape(option)}\b")
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "COPYRIGHT"]:
            self.assertRegex(text, rf"(?m)^{section}$")
        self.assertIn("zelvorine 1.0", text)

    def test_bash_completion_offers_every_option(self):
        script = (". /usr/share/bash-completion/bash_completion; . \"$1\"; "
                  "COMP_WORDS=(zelvorine -); COMP_CWORD=1; COMP_LINE='zelvorine -'; "
                  "COMP_POINT=${#COMP_LINE}; _zelvorine; printf '%s\\n' \"${COMPREPLY[@]}\"")
        out = run(["bash", "-c", script, "bash",
                   str(self.share / "bash-completion/completions/zelvorine")]).stdout
        offered = {word.rstrip("=") for word in out.split()}
        self.assertEqual(offered, set(self.options))
        # Values: the sizes after --resolution.
        script = script.replace("COMP_WORDS=(zelvorine -); COMP_CWORD=1; COMP_LINE='zelvorine -'",
                                "COMP_WORDS=(zelvorine --resolution 12); COMP_CWORD=2; "
                                "COMP_LINE='zelvorine --resolution 12'")
        out = run(["bash", "-c", script, "bash",
                   str(self.share / "bash-completion/completions/zelvorine")]).stdout
        self.assertEqual(out.split(), ["1280x720"])

    def test_zsh_completion_offers_every_option(self):
        path = self.share / "zsh/vendor-completions/_zelvorine"
        run(["zsh", "-n", str(path)])
        text = path.read_text()
        self.assertTrue(text.startswith("#compdef zelvorine\n"))
        specs = set(re.findall(r"'(--[a-z-]+)=?\[", text)) | set(re.findall(r"\{(-h),(--help)\}",
                                                                             text)[0])
        specs |= set(re.findall(r"'\(- \*\)(-V)\[", text))
        self.assertEqual(specs, set(self.options))

    def test_desktop_entry_metadata_and_icons_pass_the_validators(self):
        desktop = self.share / f"applications/{APP_ID}.desktop"
        result = run(["desktop-file-validate", str(desktop)], check=False)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        entry = desktop.read_text()
        # Started from a menu, the demo holds the display's rate on any GPU.
        for line in ["Exec=zelvorine --adapt", "Icon=zelvorine", "StartupWMClass=zelvorine"]:
            self.assertIn(line + "\n", entry)
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic",
                      str(self.share / f"metainfo/{APP_ID}.metainfo.xml")], check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The scalable icon is square and draws something.
        svg_png = self.tmp / "scalable.png"
        run(["rsvg-convert", "-o", str(svg_png),
             str(self.share / "icons/hicolor/scalable/apps/zelvorine.svg")])
        self.assertEqual(png_size(svg_png), (256, 256))
        opaque = run(["convert", str(svg_png), "-alpha", "extract", "-format", "%[fx:mean]",
                      "info:"]).stdout
        self.assertGreater(float(opaque), 0.05)


if __name__ == "__main__":
    unittest.main()
