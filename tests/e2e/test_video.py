"""The program exports the demo to a video file on a real X server with Mesa's software OpenGL.

ffprobe and ffmpeg judge every file: its streams, its frame count against the video clock's rule,
the colours of its frames, the length of its audio, and the agreement of clicks in the music with
flashes of the picture.
"""
import json
import os
import re
import signal
import subprocess
import time
import unittest

import rig

W, H = 160, 90
STEP = 0.016666666666666666  # the video clock's step, added as this double
OPUS_FRAME = 960 / 48000


def expected_frames(duration):
    """Frames for tv = 0, STEP, 2 STEP, ... up to and including the first tv >= duration."""
    tv, frames = 0.0, 0
    while True:
        frames += 1
        if tv >= duration:
            return frames
        tv += STEP


def shader(body, uniforms="uniform float iTime;"):
    return ("#line 1\n{{MODULES_HEAD}}\nIN vec2 texCoord;\n" + uniforms +
            "\nuniform vec2 iResolution;\n{{MODULE_COLOR}}\nvoid main() {\n"
            "  outColor0 = vec4(0.0);\n" + body + "\n}\n")


# Red rises with iTime, blue falls: the first and last frames show their tv.
RAMP_SHADER = shader("  outColor1 = vec4(iTime * 2.0, 0.25, 1.0 - iTime * 2.0, 1.0);")
# White while the curve "iFadeFromBlack" is 1, black while it is 0.
FLASH_SHADER = shader("  outColor1 = vec4(vec3(iFadeFromBlack), 1.0);",
                      "uniform float iTime, iFadeFromBlack;")


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of",
                          "json", str(path)], capture_output=True, text=True, check=True)
    return {s["codec_type"]: s for s in json.loads(out.stdout)["streams"]}


def music_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "csv=p=0", str(path)], capture_output=True, text=True, check=True)
    return float(out.stdout)


def decode_video(path):
    """Every frame as RGB24 bytes, top row first."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-map", "0:v",
                          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    size = W * H * 3
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def decode_audio(path):
    """The audio track as mono 16-bit samples at 48 kHz."""
    import array
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-map", "0:a",
                          "-f", "s16le", "-ac", "1", "-ar", "48000", "-"],
                         capture_output=True, check=True).stdout
    return array.array("h", raw)


def centre(frame):
    at = ((H // 2) * W + W // 2) * 3
    return tuple(frame[at:at + 3])


def click_music(times, seconds):
    """Ogg Vorbis music, silent but for a 2 ms click at each of `times`."""
    expr = "0"
    for t in times:
        expr = f"if(between(t\\,{t}\\,{t + 0.002})\\,0.8\\,{expr})"
    return rig.cached(
        "clicks-" + "-".join(f"{t:g}" for t in times) + f"-{seconds:g}s.ogg",
        lambda tmp: subprocess.run(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             f"aevalsrc={expr}|{expr}:s=48000:d={seconds}", "-c:a", "libvorbis", str(tmp)],
            check=True))


class VideoExport(rig.XvfbTestCase):
    SCREEN = (W, H)

    def install(self, patch, music_file):
        inst = rig.Install(patch=patch, music_file=music_file)
        self.addCleanup(inst.cleanup)
        return inst

    def export(self, inst, out, timeout=120):
        return inst.run(["--resolution", f"{W}x{H}", "--video", str(out)], env=self.x.env(),
                        timeout=timeout)

    def test_streams_frame_count_colours_and_audio(self):
        music = rig.music(0.3)
        inst = self.install(rig.patch_with_shader(RAMP_SHADER), music)
        out = inst.dir / "demo.mp4"
        result = self.export(inst, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertIn(str(out), result.stderr)  # the summary line

        streams = probe(out)
        video, audio = streams["video"], streams["audio"]
        self.assertEqual((video["codec_name"], video["pix_fmt"], video["width"], video["height"]),
                         ("h264", "yuv420p", W, H))
        self.assertEqual(video["avg_frame_rate"], "60/1")
        self.assertEqual((audio["codec_name"], audio["sample_rate"], audio["channels"],
                          audio["channel_layout"]), ("opus", "48000", 2, "stereo"))
        duration = music_duration(music)
        frames = expected_frames(duration)
        self.assertEqual(int(video["nb_read_frames"]), frames)
        self.assertAlmostEqual(len(decode_audio(out)) / 48000, duration, delta=OPUS_FRAME)

        decoded = decode_video(out)
        self.assertEqual(len(decoded), frames)
        last_tv = sum([STEP] * (frames - 1), 0.0)
        for frame, tv in ((decoded[0], 0.0), (decoded[-1], last_tv)):
            red = min(1.0, tv * 2.0) * 255
            expected = (red, 0.25 * 255, 255 - red)
            for got, want in zip(centre(frame), expected):
                self.assertAlmostEqual(got, want, delta=4, msg=f"tv {tv}: {centre(frame)}")

    def test_clicks_and_flashes_agree(self):
        clicks = [0.5, 0.71, 1.2]
        keys = [(0.0, 0.0, 2)]
        for t in clicks:  # hold 1 from just before the click for 40 ms, then 0 again
            keys += [(t - 0.001, 1.0, 2), (t + 0.04, 0.0, 2)]
        ports = {name: [(0.0, 0.0, 0)] for name in rig.UNIFORM_PORTS}
        ports["iFadeFromBlack"] = keys
        inst = self.install(rig.patch_with_shader(FLASH_SHADER, ports),
                            click_music(clicks, 1.4))
        out = inst.dir / "sync.mp4"
        result = self.export(inst, out)
        self.assertEqual(result.returncode, 0, result.stderr)

        streams = probe(out)
        for kind in ("video", "audio"):
            self.assertAlmostEqual(float(streams[kind]["start_time"]), 0.0, places=6)
        samples = decode_audio(out)
        peak = max(abs(s) for s in samples)
        onsets = []
        for i, s in enumerate(samples):
            if abs(s) > 0.3 * peak and (not onsets or i / 48000 > onsets[-1] + 0.1):
                onsets.append(i / 48000)
        flashes = []
        frames = decode_video(out)
        for k, frame in enumerate(frames):
            white = centre(frame)[0] > 128
            if white and (k == 0 or centre(frames[k - 1])[0] <= 128):
                flashes.append(k / 60)
        self.assertEqual(len(onsets), len(clicks), onsets)
        self.assertEqual(len(flashes), len(clicks), flashes)
        for click, onset, flash in zip(clicks, onsets, flashes):
            self.assertAlmostEqual(onset, click, delta=0.003)
            self.assertAlmostEqual(flash, onset, delta=1 / 60)

    def test_matroska_starts_picture_and_sound_together(self):
        # Opus's encoder delay lies before zero, and a Matroska file says so in CodecDelay; a
        # muxer that moves every track later by that delay starts the pictures 6.5 ms after the
        # sound. A player that honours the file's timestamps shows the first picture at 0 and
        # plays the first sound, the delay trimmed, at 0.
        ports = {name: [(0.0, 0.0, 0)] for name in rig.UNIFORM_PORTS}
        inst = self.install(rig.patch_with_shader(FLASH_SHADER, ports), click_music([0.5], 1.0))
        out = inst.dir / "start.mkv"
        result = self.export(inst, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        firsts = rig.first_times(out)
        self.assertAlmostEqual(firsts["video"], 0.0, delta=0.0005, msg=firsts)
        self.assertAlmostEqual(firsts["audio"], 0.0, delta=0.0005, msg=firsts)

    def run_until_frames(self, inst, out, frames, interrupt, size=(W, H)):
        """Runs an export with its error stream on a terminal, so that it shows its progress
        line; once that line has passed `frames`, calls interrupt(proc). Returns (status, the
        error stream's text)."""
        interrupted = False

        def watch(proc, text):
            nonlocal interrupted
            done = re.findall(rb"frame (\d+)/", text)
            if not interrupted and done and int(done[-1]) >= frames:
                interrupt(proc)
                interrupted = True

        status, text = rig.run_on_terminal(
            [str(inst.bin), "--resolution", f"{size[0]}x{size[1]}", "--video", str(out)],
            self.x.env(), inst.dir, timeout=120, watch=watch)
        self.assertTrue(interrupted, text)
        return status, text

    def test_interrupted_export_is_complete_and_playable(self):
        music = rig.music(60.0)
        duration = music_duration(music)
        # A signal tells the caller that the export was interrupted; Escape is a normal end.
        cases = [
            ("SIGINT", lambda proc: proc.send_signal(signal.SIGINT), 130),
            ("SIGTERM", lambda proc: proc.send_signal(signal.SIGTERM), 143),
            # The key is pressed a few times over a second or two while the export runs: a single
            # press can go astray while the window is still taking the focus, and an export of a
            # plain shader is over in a few seconds.
            ("Escape", lambda proc: subprocess.Popen(
                ["sh", "-c", "for i in 1 2 3 4 5 6 7 8; do kill -0 $0 2>/dev/null || exit 0; "
                             "xdotool key Escape; sleep 0.25; done", str(proc.pid)],
                env=self.x.env()), 0),
        ]
        inst = self.install(rig.patch_with_shader(RAMP_SHADER), music)
        for name, interrupt, expected_status in cases:
            with self.subTest(name):
                out = inst.dir / f"{name}.mkv"
                status, err = self.run_until_frames(inst, out, 30, interrupt)
                self.assertEqual(status, expected_status, err)
                self.assertIn("Stopped early: wrote ", err)
                made = int(err.split("Stopped early: wrote ")[1].split()[0])
                self.assertGreaterEqual(made, 30)
                self.assertLess(made, expected_frames(duration))
                streams = probe(out)
                self.assertEqual(int(streams["video"]["nb_read_frames"]), made)
                self.assertEqual(len(decode_video(out)), made)
                self.assertAlmostEqual(len(decode_audio(out)) / 48000, duration,
                                       delta=OPUS_FRAME)

    def test_second_sigint_ends_at_once(self):
        # The second signal is sent once the first has provably been taken (the loop has ended:
        # the window is gone, which is the step before the file is finished), and the finish
        # provably outlasts that: frames of noise at 1280x720 leave the encoder a second or more
        # of queued and looked-ahead frames to flush, against the few milliseconds it takes to
        # see the window go. The program ends there, and the unfinished file goes with it; the
        # good file at the target is untouched.
        inst = self.install(rig.patch_with_shader(rig.NOISE_SHADER), rig.music(60.0))
        out = inst.dir / "twice.mp4"
        out.write_bytes(b"a good file")

        def twice(proc):
            proc.send_signal(signal.SIGINT)
            deadline = time.monotonic() + 60
            while subprocess.run(["xdotool", "search", "--name", "Zelvorine by Plomvareth"],
                                 env=self.x.env(), capture_output=True).stdout.strip():
                self.assertLess(time.monotonic(), deadline, "the loop did not end")
            proc.send_signal(signal.SIGINT)

        status, err = self.run_until_frames(inst, out, 30, twice, size=(1280, 720))
        self.assertEqual(status, 130, err)
        self.assertEqual(out.read_bytes(), b"a good file")
        self.assertEqual(sorted(p.name for p in inst.dir.iterdir()),
                         ["assets", "twice.mp4", "zelvorine"])

    def test_failures_end_with_status_1_and_a_message(self):
        inst = self.install(rig.patch_with_shader(RAMP_SHADER), rig.music(0.5))
        full = inst.dir / "full.mp4"
        full.symlink_to("/dev/full")
        locked = inst.dir / "locked"
        locked.mkdir(mode=0o555)
        # Root writes anywhere on disk, but /proc takes no new files from anyone.
        unwritable = "/proc/zelvorine-out.mp4" if os.geteuid() == 0 else str(locked / "o.mp4")
        cases = [
            (str(full), "No space left on device"),
            (str(inst.dir / "out.xyz"), "no container format"),
            (str(inst.dir / "out.webm"), "h264"),
            (str(inst.dir / "out.mov"), "opus"),
            (str(inst.dir / "missing" / "out.mp4"), "No such file or directory"),
            (unwritable, "creating a temporary file"),
        ]
        for out, cause in cases:
            with self.subTest(out):
                result = self.export(inst, out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(out, result.stderr)
                self.assertIn(cause, result.stderr)


if __name__ == "__main__":
    unittest.main()
