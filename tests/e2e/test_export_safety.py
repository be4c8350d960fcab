"""No way a run ends costs the user the file at the video target.

The real program writes its export under a temporary name beside the target and renames it onto
the target only once the file is complete. Each way a run can end is tried over a good file
already at the target: a finished export replaces it, every other end leaves it as it was and
leaves no temporary file behind (a SIGKILL may leave only the temporary file). A Ctrl+C or
SIGTERM during start-up ends the program promptly with 130 or 143, even while a slow step holds
it.
"""
import os
import resource
import signal
import subprocess
import time
import unittest

import rig

W, H = 160, 90
GOOD = b"a good video file"
TARGET = "demo.mp4"
PARTIAL = ".demo.mp4.partial-"  # the temporary file's name starts so; a random part follows
BASE_FILES = ["assets", "zelvorine"]

# A logo whose filter takes minutes to rasterise: start-up waits for it at the textures' step.
SLOW_LOGO = ('<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080">'
             '<filter id="t"><feTurbulence baseFrequency="0.01" numOctaves="100000"/></filter>'
             '<rect width="1920" height="1080" filter="url(#t)"/></svg>')
BROKEN_SHADER = ("#line 1\n{{MODULES_HEAD}}\nuniform float iTime;\n{{MODULE_COLOR}}\n"
                 "void main() { outColor1 = vec4(undeclared); }\n")


def probe_ok(path):
    return subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", str(path)],
                          capture_output=True).returncode == 0


class ExportSafety(rig.XvfbTestCase):
    def install(self, **kwargs):
        inst = rig.Install(**kwargs)
        self.addCleanup(inst.cleanup)
        (inst.dir / TARGET).write_bytes(GOOD)
        return inst

    def names(self, inst):
        """The directory's names, each temporary file's as PARTIAL."""
        return sorted(PARTIAL if p.name.startswith(PARTIAL) else p.name for p in inst.dir.iterdir())

    def partial(self, inst):
        found = [p for p in inst.dir.iterdir() if p.name.startswith(PARTIAL)]
        return found[0] if found else None

    def assert_untouched(self, inst, allow_partial=False):
        self.assertEqual((inst.dir / TARGET).read_bytes(), GOOD)
        allowed = [sorted(BASE_FILES + [TARGET])]
        if allow_partial:
            allowed.append(sorted(BASE_FILES + [TARGET, PARTIAL]))
        self.assertIn(self.names(inst), allowed)

    def export_args(self, *extra):
        return ["--resolution", f"{W}x{H}", "--video", TARGET, *extra]

    def test_ends_that_keep_the_target(self):
        def broken_patch(inst):
            inst.write_patch("{ not json")

        def broken_shader(inst):
            inst.write_patch(rig.patch_with_shader(BROKEN_SHADER))

        def broken_logo(inst):
            (inst.assets / "plomvareth.svg").write_text("<svg")

        # (name, how the install is spoilt, extra options, status, a word of the output)
        cases = [
            ("--print-shader", None, ["--print-shader"], 0, "void main"),
            ("broken patch", broken_patch, [], 1, "cables.json"),
            ("shader build failure", broken_shader, [], 1, "undeclared"),
            ("broken logo", broken_logo, [], 1, "plomvareth.svg"),
            ("samples not a number", None, ["--samples", "abc"], 1, "abc"),
        ]
        for name, spoil, extra, status, word in cases:
            with self.subTest(name):
                inst = self.install()
                if spoil:
                    spoil(inst)
                result = inst.run(self.export_args(*extra), env=self.x.env())
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(word, result.stdout + result.stderr)
                self.assert_untouched(inst)

    def test_finished_export_replaces_the_target(self):
        inst = self.install(music_file=rig.music(0.2))
        result = inst.run(self.export_args(), env=self.x.env())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.names(inst), sorted(BASE_FILES + [TARGET]))
        self.assertTrue(probe_ok(inst.dir / TARGET))

    def test_links_at_the_target(self):
        # A link naming a file not there yet gets that file, the link staying; a link that leads
        # nowhere a file can be, or to a file the run reads, is refused before anything is
        # written, and every link stays as it was.
        # (name, links to plant as (name, points to), the target, status, words of the message,
        # the file that must be a complete video afterwards)
        cases = [
            ("dangling link", [("out.mp4", "made/new.mp4")], "out.mp4", 0, "Wrote",
             "made/new.mp4"),
            ("chain of links ending in a new name",
             [("out.mp4", "hop.mp4"), ("hop.mp4", "made/new.mp4")], "out.mp4", 0, "Wrote",
             "made/new.mp4"),
            ("link loop", [("out.mp4", "back.mp4"), ("back.mp4", "out.mp4")], "out.mp4", 1,
             "Too many levels of symbolic links", None),
            ("link into a missing directory", [("out.mp4", "nowhere/new.mp4")], "out.mp4", 1,
             "nowhere/new.mp4", None),
            ("link to the music", [("out.mkv", "assets/zelvorine.ogg")], "out.mkv", 1,
             "it is the music", None),
            ("link to the patch through a chain",
             [("out.mp4", "hop.mp4"), ("hop.mp4", "assets/cables.json")], "out.mp4", 1,
             "it is the patch", None),
            ("the logo by its own name", [], "assets/plomvareth.svg", 1, "it is the logo", None),
            ("the program", [], "zelvorine", 1, "it is the program", None),
        ]
        for name, links, target, status, words, made in cases:
            with self.subTest(name):
                inst = rig.Install(music_file=rig.music(0.2))
                self.addCleanup(inst.cleanup)
                (inst.dir / "made").mkdir()
                for link, points_to in links:
                    (inst.dir / link).symlink_to(points_to)
                inputs = {p: p.read_bytes() for p in [inst.bin, *inst.assets.iterdir()]}
                before = sorted(p.name for p in inst.dir.iterdir())
                result = inst.run(["--resolution", f"{W}x{H}", "--video", target],
                                  env=self.x.env())
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr)
                for link, points_to in links:
                    self.assertEqual(os.readlink(inst.dir / link), points_to)
                self.assertEqual({p: p.read_bytes() for p in inputs}, inputs)
                if made:
                    self.assertTrue(probe_ok(inst.dir / made))
                    self.assertEqual(os.listdir(inst.dir / "made"), ["new.mp4"])
                else:
                    self.assertEqual(os.listdir(inst.dir / "made"), [])
                self.assertEqual(sorted(p.name for p in inst.dir.iterdir()), before)

    def test_disk_failing_during_the_frames(self):
        # The file may grow only a little past its audio track: the disk "fills up" while the
        # encoder's thread writes frames. The program ends with status 1 and the cause, without
        # hanging, and the target is untouched.
        inst = self.install(patch=rig.patch_with_shader(rig.NOISE_SHADER), music_file=rig.music(10.0))

        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (400_000, 400_000))

        proc = subprocess.Popen([str(inst.bin), "--resolution", "320x180", "--video", TARGET],
                                cwd=inst.dir, env=self.x.env(), preexec_fn=small_disk,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(rig.stop, proc, signal.SIGKILL)
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.fail("the program hangs")
        self.assertEqual(proc.returncode, 1, err)
        self.assertIn(TARGET, err)
        self.assertIn(os.strerror(27), err)  # EFBIG: "File too large"
        self.assertNotIn("Wrote", err)
        self.assert_untouched(inst)

    def test_sigkill_leaves_at_most_the_temporary_file(self):
        inst = self.install(music_file=rig.music(60.0))
        proc = inst.start(self.export_args(), env=self.x.env())
        self.addCleanup(rig.stop, proc, signal.SIGKILL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not ((partial := self.partial(inst)) and
                                                   partial.stat().st_size > 200_000):
            time.sleep(0.05)
        self.assertIsNotNone(self.partial(inst))
        proc.kill()
        proc.wait()
        self.assert_untouched(inst, allow_partial=True)

    def test_display_lost_during_the_export(self):
        # The test's own X server is killed while frames are written: status 1, the message, the
        # good file as it was, and no temporary file, although no signal reached the program.
        with rig.Xvfb(W * 2, H * 2) as x:
            inst = self.install(music_file=rig.music(60.0))
            proc = inst.start(self.export_args(), env=x.env())
            self.addCleanup(rig.stop, proc, signal.SIGKILL)
            # Audio packets reach the file only interleaved with frames: once it grows, the
            # frames are being written.
            deadline = time.monotonic() + 60
            while not ((partial := self.partial(inst)) and partial.stat().st_size >= 200_000):
                self.assertLess(time.monotonic(), deadline, "no frames were written")
                time.sleep(0.05)
            self.assertIsNone(proc.poll())
            x.proc.kill()
            x.proc.wait()
            try:
                _, err = proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.fail("the program did not end")
        self.assertEqual(proc.returncode, 1, err)
        self.assertIn("Lost the connection to the X server", err)
        self.assert_untouched(inst)

    def test_signal_during_start_up_ends_promptly(self):
        # (signal, with an export, to the whole process group as a terminal's Ctrl+C) -> status
        # 128 + signal, within a few seconds although the logo would take minutes; the export's
        # temporary file (audio already written) goes too. The logo is drawn by a child process,
        # which the group's signal reaches as well: the run's end is still the parent's.
        for sig, exporting, group in ((signal.SIGINT, True, False), (signal.SIGTERM, True, False),
                                      (signal.SIGINT, False, False), (signal.SIGINT, True, True)):
            with self.subTest(signal=sig.name, exporting=exporting, group=group):
                inst = self.install(music_file=rig.music(1.0))
                (inst.assets / "plomvareth.svg").write_text(SLOW_LOGO)
                args = self.export_args() if exporting else ["--resolution", f"{W}x{H}"]
                proc = subprocess.Popen([str(inst.bin), *args], env=self.x.env(), cwd=inst.dir,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        start_new_session=group)
                self.addCleanup(rig.stop, proc, signal.SIGKILL)
                rig.wait_for_window(self.x.env())
                deadline = time.monotonic() + 60
                while exporting and not self.partial(inst):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
                time.sleep(1.0)  # well inside the logo's wait
                self.assertIsNone(proc.poll())
                sent = time.monotonic()
                if group:
                    os.killpg(proc.pid, sig)
                else:
                    proc.send_signal(sig)
                try:
                    status = proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.fail("the program did not end")
                self.assertLess(time.monotonic() - sent, 5.0)
                self.assertEqual(status, 128 + sig)
                self.assert_untouched(inst)


if __name__ == "__main__":
    unittest.main()
