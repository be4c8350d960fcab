"""tools/export-parallel.sh splits an export over GNU parallel jobs and joins the segments.

The judge is a whole export of the same data: the range export's probe shader paints the 32 bits
of iTime as black and white stripes (robust to compression), so every decoded frame tells the
exact clock value it was drawn at; the audio is compared click by click.
"""
import os
import pathlib
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import rig
from test_video import click_music, decode_audio, expected_frames, probe
from test_viewing import H_EXPORT, STRIPES_SHADER, W_EXPORT, f32, frame_times

W, H = W_EXPORT, H_EXPORT
SCRIPT = rig.SOURCE_DIR / "tools" / "export-parallel.sh"


def onsets(samples):
    peak = max(abs(s) for s in samples)
    found = []
    for i, s in enumerate(samples):
        if abs(s) > 0.3 * peak and (not found or i > found[-1] + 4800):
            found.append(i)
    return found


def split_export(args, env, cwd):
    return subprocess.run(["bash", str(SCRIPT), *map(str, args)], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=300)


def assert_same_frames_and_sound(test, whole, split, first=0, last=None):
    """`split` holds the frames first..last of the whole export `whole`, drawn at the same clock
    values, and the same clicks at the same samples (counted from the range's first frame)."""
    whole_times, split_times = frame_times(whole), frame_times(split)
    test.assertEqual(split_times, whole_times[first:None if last is None else last + 1])
    offset = round(first / 60 * 48000)
    end = len(decode_audio(whole)) if last is None else round(last / 60 * 48000)
    whole_onsets = [o - offset for o in onsets(decode_audio(whole)) if offset <= o < end]
    split_onsets = onsets(decode_audio(split))
    test.assertEqual(len(split_onsets), len(whole_onsets), (whole_onsets, split_onsets))
    for a, b in zip(whole_onsets, split_onsets):
        test.assertLessEqual(abs(a - b), 2, (whole_onsets, split_onsets))


def path_without(folder, *tools):
    """A folder for PATH with every tool of /usr/bin and /bin but `tools`."""
    folder.mkdir()
    for bin_dir in ("/usr/bin", "/bin"):
        for tool in os.listdir(bin_dir):
            if tool not in tools and not (folder / tool).exists():
                os.symlink(os.path.join(bin_dir, tool), folder / tool)
    return str(folder)


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class LoopbackSshd:
    """A private sshd on 127.0.0.1 at a free high port, with a host key and a client key of its
    own in a temporary folder, and an ssh config for it (Host HOST); `ssh_env()` is the
    environment that makes GNU parallel's ssh and rsync use that config. Stopped on exit, with
    every session it started."""

    HOST = "zelvorine-loopback"
    # What a job there needs of the test's environment: a sanitized player's settings.
    PASSED_ON = "ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS LD_PRELOAD"

    def __enter__(self):
        sshd = shutil.which("sshd") or "/usr/sbin/sshd"
        if not os.access(sshd, os.X_OK):
            raise unittest.SkipTest("sshd is missing (Debian: openssh-server)")
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-sshd-"))
        self.proc = None
        try:
            self._start(sshd)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self, sshd):
        d = self.dir
        for key in ("host_key", "client_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(d / key)],
                           check=True, capture_output=True)
        shutil.copy(d / "client_key.pub", d / "authorized_keys")
        # sshd wants its privilege separation folder, which the ssh service makes at boot.
        pathlib.Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
        user = pwd.getpwuid(os.getuid()).pw_name
        for attempt in range(5):
            self.port = free_port()
            (d / "sshd_config").write_text(
                f"Port {self.port}\nListenAddress 127.0.0.1\nHostKey {d / 'host_key'}\n"
                f"AuthorizedKeysFile {d / 'authorized_keys'}\nPidFile {d / 'sshd.pid'}\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                f"StrictModes no\nPermitRootLogin prohibit-password\nAllowUsers {user}\n"
                f"Subsystem sftp internal-sftp\nAcceptEnv {self.PASSED_ON}\n")
            with open(d / "sshd.log", "wb") as log:
                self.proc = subprocess.Popen([sshd, "-D", "-e", "-f", str(d / "sshd_config")],
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                             stderr=log, start_new_session=True,
                                             preexec_fn=rig.end_with_this_process)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            if self.proc.poll() is None:
                break
            self.proc = None  # the port was taken meanwhile: another one
        else:
            raise RuntimeError(f"sshd did not start: {(d / 'sshd.log').read_text()}")
        (d / "ssh_config").write_text(
            f"Host {self.HOST}\n  HostName 127.0.0.1\n  Port {self.port}\n  User {user}\n"
            f"  IdentityFile {d / 'client_key'}\n  IdentitiesOnly yes\n  BatchMode yes\n"
            "  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n"
            f"  SendEnv {self.PASSED_ON}\n")

    def ssh_env(self, env):
        return dict(env, PARALLEL_SSH=f"ssh -F {self.dir / 'ssh_config'}")

    def __exit__(self, *exc):
        if self.proc is not None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            rig.terminate(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class SplitExport(rig.XvfbTestCase):
    SCREEN = (W, H)

    def test_split_export_matches_a_whole_export(self):
        clicks = [0.25, 0.6, 1.05]
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER),
                           music_file=click_music(clicks, 1.3))
        self.addCleanup(inst.cleanup)
        whole = inst.dir / "whole.mp4"
        result = inst.run(["--resolution", f"{W}x{H}", "--video", str(whole)], env=self.x.env())
        self.assertEqual(result.returncode, 0, result.stderr)

        # OUTPUT is a link to an older file elsewhere: the file it names is replaced, with its
        # permissions. A link planted at the name the temporary file once had must not be
        # followed.
        elsewhere = inst.dir / "elsewhere"
        elsewhere.mkdir()
        real = elsewhere / "split.mp4"
        real.write_bytes(b"an older file")
        real.chmod(0o640)
        split = inst.dir / "split.mp4"
        split.symlink_to(real)
        victim = inst.dir / "victim"
        victim.write_bytes(b"not yours")
        (elsewhere / ".split.partial.mp4").symlink_to(victim)
        env = self.x.env(ZELVORINE=inst.bin)
        result = subprocess.run(["bash", str(SCRIPT), str(split), "--jobs", "2",
                                 "--resolution", f"{W}x{H}"], env=env, cwd=inst.dir,
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(split.is_symlink())
        self.assertEqual(real.stat().st_mode & 0o777, 0o640)
        self.assertEqual(victim.read_bytes(), b"not yours")
        self.assertEqual(sorted(p.name for p in elsewhere.iterdir()), [".split.partial.mp4", "split.mp4"])

        frames = expected_frames(1.3)
        whole_times, split_times = frame_times(whole), frame_times(split)
        self.assertEqual(len(whole_times), frames)
        self.assertEqual(split_times, whole_times)
        tv, expected = 0.0, []
        for _ in range(frames):
            expected.append(f32(tv))
            tv += 0.016666666666666666
        self.assertEqual(split_times, expected)

        video = probe(split)["video"]
        self.assertEqual((video["codec_name"], video["avg_frame_rate"]), ("h264", "60/1"))
        whole_audio, split_audio = decode_audio(whole), decode_audio(split)
        self.assertLessEqual(abs(len(whole_audio) - len(split_audio)), 960)
        self.assertEqual(len(onsets(split_audio)), len(clicks))
        for a, b in zip(onsets(whole_audio), onsets(split_audio)):
            self.assertLessEqual(abs(a - b), 2, (onsets(whole_audio), onsets(split_audio)))

    def test_jobs_through_logins_match_a_whole_export(self):
        # Over ssh (an sshd of the test's own on the loopback, the same player at the same
        # path), on this machine through a login list (":"), and both at once.
        sshd = LoopbackSshd().__enter__()
        self.addCleanup(sshd.__exit__, None, None, None)
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER),
                           music_file=click_music([0.2, 0.55], 0.8))
        self.addCleanup(inst.cleanup)
        whole = inst.dir / "whole.mp4"
        result = inst.run(["--resolution", f"{W}x{H}", "--samples", "1", "--video", str(whole)],
                          env=self.x.env())
        self.assertEqual(result.returncode, 0, result.stderr)
        env = sshd.ssh_env(self.x.env(ZELVORINE=inst.bin))
        remote = f"2/{sshd.HOST}"
        cases = [
            ([remote], [], 0, None),
            (["2/:"], [], 0, None),
            (["1/:", f"1/{sshd.HOST}"], [], 0, None),
            # A range, from a TIME written as the player allows: frames 15 to 36 (k / 60).
            ([remote], ["--from", ".25", "--to", "0.6"], 15, 36),
        ]
        for logins, span, first, last in cases:
            with self.subTest(logins=logins, span=span):
                split = inst.dir / "split.mp4"
                args = [split, "--jobs", "2", *span, "--resolution", f"{W}x{H}", "--samples", "1"]
                for login in logins:
                    args += ["--sshlogin", login]
                result = split_export(args, env, inst.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("in 2 jobs", result.stderr)
                assert_same_frames_and_sound(self, whole, split, first, last)
                split.unlink()

    def test_split_matroska_starts_picture_and_sound_together(self):
        # As the player's own export: Opus's encoder delay before zero must not move the
        # pictures later (this FFmpeg's Matroska muxer moves every track by it).
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER),
                           music_file=click_music([0.25], 0.5))
        self.addCleanup(inst.cleanup)
        split = inst.dir / "split.mkv"
        result = subprocess.run(["bash", str(SCRIPT), str(split), "--jobs", "2",
                                 "--resolution", f"{W}x{H}"], env=self.x.env(ZELVORINE=inst.bin),
                                cwd=inst.dir, capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        firsts = rig.first_times(split)
        self.assertAlmostEqual(firsts["video"], 0.0, delta=0.0005, msg=firsts)
        self.assertAlmostEqual(firsts["audio"], 0.0, delta=0.0005, msg=firsts)

    def test_refusals_leave_the_target_alone(self):
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER), music_file=rig.music(0.5))
        self.addCleanup(inst.cleanup)
        target = inst.dir / "keep.mp4"
        target.write_bytes(b"keep me")
        odd = inst.dir / "keep.xyz"
        odd.write_bytes(b"keep me")
        env = self.x.env(ZELVORINE=inst.bin)

        def player_copy(name, patch=None, music=None):
            folder = inst.dir / name
            folder.mkdir()
            shutil.copy2(inst.bin, folder / "zelvorine")
            (folder / "assets").mkdir()
            for asset, text in (("cables.json", patch), ("zelvorine.ogg", music)):
                if text is None:
                    os.symlink(inst.assets / asset, folder / "assets" / asset)
                else:
                    (folder / "assets" / asset).write_bytes(text)
            os.symlink(inst.assets / "plomvareth.svg", folder / "assets" / "plomvareth.svg")
            return folder / "zelvorine"

        broken_patch = player_copy("broken", patch=b"{")
        broken_music = player_copy("silent", music=b"")
        link = inst.dir / "player-link"
        link.symlink_to(inst.bin)
        no_xvfb = path_without(inst.dir / "no-xvfb", "Xvfb")
        no_rsync = path_without(inst.dir / "no-rsync", "rsync")
        in_path = f"{inst.dir}:{os.environ['PATH']}"
        keep = str(target)
        cases = [
            ([keep, "--jobs", "0"], env, 2, "--jobs takes"),
            ([keep, "--jobs", "2", "--video", "x.mp4"], env, 2, "--video is chosen"),
            ([keep, "--jobs", "2", "--fr=0.1", "--to", "0.3"], env, 2, "--fr is chosen"),
            ([keep, "--jobs", "2", "--from", "9"], env, 2, "--from is past the end"),
            ([keep, "--jobs", "2", "--from", "0.4", "--to", "0.2"], env, 2, "--to must come after"),
            ([keep, "--jobs", "2", "--to", "abc"], env, 2, "--to needs a time"),
            # TIME as the player reads it: ".5" is half a second, a non-ASCII digit no digit.
            ([keep, "--jobs", "2", "--from", ".3", "--to", ".2"], env, 2, "--to must come after"),
            ([keep, "--jobs", "2", "--from", "\u0663"], env, 2, "--from needs a time"),
            ([keep, "--jobs", "2", "--to", "0:\u0663"], env, 2, "--to needs a time"),
            # Options that end the player without a video, and ones it refuses, before any job.
            ([keep, "--jobs", "2", "-V"], env, 2, "-V is not an export option"),
            ([keep, "--jobs", "2", "-Vh"], env, 2, "-Vh is not an export option"),
            ([keep, "--jobs", "2", "-hV", "--samples", "1"], env, 2, "-hV is not an export option"),
            ([keep, "--jobs", "2", "--bogus"], env, 2,
             "the player refuses the options: zelvorine: unrecognised option '--bogus'"),
            ([keep, "--jobs", "2", "--resolution=64x64", "--samples"], env, 2,
             "--samples needs a value"),
            # Jobs on another machine need rsync here; this machine's (":") do not.
            ([keep, "--jobs", "2", "--sshlogin", "2/me@render1"], self.x.env(ZELVORINE=inst.bin, PATH=no_rsync),
             1, "rsync is needed for the jobs on me@render1"),
            ([keep, "--jobs", "2", "--sshlogin", "2/:", "--from", "9"],
             self.x.env(ZELVORINE=inst.bin, PATH=no_rsync), 2, "--from is past"),
            # A player that is a link, or a name in PATH, is accepted: the range is refused next.
            ([keep, "--jobs", "2", "--from", "9"], self.x.env(ZELVORINE=link), 2, "--from is past"),
            ([keep, "--jobs", "2", "--from", "9"], self.x.env(ZELVORINE="zelvorine", PATH=in_path),
             2, "--from is past"),
            ([str(odd), "--jobs", "2"], env, 1, ".*keep.xyz: no container"),
            ([keep, "--jobs", "2"], self.x.env(ZELVORINE=broken_music), 1, "the player .* does not start"),
            ([keep, "--jobs", "2"], self.x.env(ZELVORINE=inst.bin, PATH=str(no_xvfb)), 1, "Xvfb is needed"),
            ([keep, "--jobs", "2", "--resolution", f"{W}x{H}"],
             self.x.env(ZELVORINE=broken_patch), 1, "a job failed"),
        ]
        for args, run_env, status, message in cases:
            with self.subTest(args=args, message=message):
                result = subprocess.run(["bash", str(SCRIPT), *args], env=run_env, cwd=inst.dir,
                                        capture_output=True, text=True, timeout=300)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertRegex(result.stderr, "export-parallel: " + re.escape(message)
                                 if "'" in message else "export-parallel: " + message)
                self.assertNotIn("pipefail", result.stderr, "the job script is shown")
                for path in (target, odd):
                    self.assertEqual(path.read_bytes(), b"keep me")
                self.assertEqual([p.name for p in inst.dir.iterdir() if p.name.startswith(".")], [])

    def test_help_says_what_passes_through_and_what_zelvorine_is(self):
        # The help, also where the player's options go, and as any prefix the player takes.
        for args in (["--help"], ["-h"], ["out.mp4", "--jobs", "2", "--he"],
                     ["out.mp4", "--h", "--jobs", "2"]):
            with self.subTest(args=args):
                result = subprocess.run(["bash", str(SCRIPT), *args], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertTrue(result.stdout.startswith("Usage: tools/export-parallel.sh OUTPUT"))
        for words in ("--from TIME", "--to TIME", "--resolution", "--samples", "ZELVORINE",
                      "Xvfb"):
            self.assertIn(words, result.stdout)

    def test_a_signal_stops_every_job_at_once_and_leaves_nothing_behind(self):
        inst = rig.Install(patch=rig.patch_with_shader(STRIPES_SHADER), music_file=rig.music(60.0))
        self.addCleanup(inst.cleanup)
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGQUIT, 131)):
            with self.subTest(signal=sig.name):
                target = inst.dir / "keep.mp4"
                target.write_bytes(b"keep me")
                tmp = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-split-tmp-"))
                self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
                env = self.x.env(ZELVORINE=inst.bin, TMPDIR=tmp, TERM="xterm")
                master, slave = os.openpty()
                proc = subprocess.Popen(["bash", str(SCRIPT), str(target), "--jobs", "2",
                                         "--resolution", f"{W}x{H}", "--samples", "1"],
                                        env=env, cwd=inst.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=slave)
                os.close(slave)
                text, sent_at = b"", None
                try:
                    deadline = time.monotonic() + 240
                    while time.monotonic() < deadline:
                        if select.select([master], [], [], 0.2)[0]:
                            try:
                                chunk = os.read(master, 65536)
                            except OSError:
                                break
                            if not chunk:
                                break
                            text += chunk
                        if sent_at is None and re.search(rb"frame [1-9]\d*/", text):
                            proc.send_signal(sig)
                            sent_at = time.monotonic()
                    got = proc.wait(timeout=60)
                    stopped_in = time.monotonic() - sent_at if sent_at else None
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    os.close(master)
                shown = text.decode(errors="replace")
                self.assertIsNotNone(stopped_in, shown)
                self.assertEqual(got, status, shown)
                self.assertLess(stopped_in, 20, shown)
                self.assertIn(f"stopped by {sig.name}", shown)
                self.assertNotIn("a job failed", shown)
                self.assertEqual(target.read_bytes(), b"keep me")
                self.assertEqual([p.name for p in inst.dir.iterdir() if p.name.startswith(".")], [])
                self.assertEqual(list(tmp.iterdir()), [])
                # No player of this install runs on.
                time.sleep(1)
                players = []
                for pid in filter(str.isdigit, os.listdir("/proc")):
                    try:
                        command = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
                    except OSError:
                        continue
                    if str(inst.bin).encode() in command:
                        players.append(command)
                self.assertEqual(players, [])


if __name__ == "__main__":
    unittest.main()
