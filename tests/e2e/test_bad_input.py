"""Bad input of every kind through the real program, as one table.

Each row gives the data files to spoil, the command line, the exit status, the first words of the
one message, and what must become of the video target: absent, untouched (an existing good file
keeps every byte) or complete (ffprobe reads both streams). Whatever the input, the program never
crashes, never prints a bare library message, and never leaves a broken file in place of a good
one. FFmpeg, ffprobe and Python's own JSON writer make the inputs and judge the outputs.
"""
import hashlib
import json
import os
import pathlib
import re
import resource
import shutil
import signal
import struct
import subprocess
import time
import unittest

import rig
import xorg_dummy
from test_export_safety import SLOW_LOGO

SIZE = ["--resolution", "64x48"]
SHADER_OP = "a165fc89-a35b-4d39-8930-7345b098bd9d"


# ---- inputs --------------------------------------------------------------------------------

def _ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ogg_claiming(samples, source=None):
    """A 2-second Ogg whose last page claims `samples` samples (its granule position)."""
    data = bytearray((source or rig.music(2.0)).read_bytes())
    pages, at = [], 0
    while at < len(data):
        count = data[at + 26]
        end = at + 27 + count + sum(data[at + 27:at + 27 + count])
        pages.append((at, end))
        at = end
    start, end = pages[-1]
    data[start + 6:start + 14] = struct.pack("<q", samples)
    data[start + 22:start + 26] = b"\0\0\0\0"
    data[start + 22:start + 26] = struct.pack("<I", _ogg_crc(bytes(data[start:end])))
    return bytes(data)


def one_sample_ogg():
    path = rig.cached("one-sample.ogg", lambda tmp: subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=sample_rate=48000:duration=1", "-af", "atrim=end_sample=1", "-ac", "2",
         "-c:a", "libvorbis", str(tmp)], check=True))
    return path.read_bytes()


def good_video():
    """A small, complete MP4 made by ffmpeg: the file a user already has at the target."""
    path = rig.cached("good-video.mp4", lambda tmp: subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=64x48:duration=0.5:rate=60", "-f", "lavfi", "-i",
         "sine=duration=0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p",
         "-c:a", "libopus", "-ac", "2", str(tmp)], check=True))
    return path.read_bytes()


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def patch_text(fragment=rig.SOLID_SHADER, ports=None, **extra):
    document = rig.patch_with_shader(fragment, ports)
    document.update(extra)
    return json.dumps(document)


def nested_in_shader_op(depth):
    """The default patch with `depth` nested arrays in a member of the shader op."""
    text = patch_text()
    cut = text.index('"portsIn"')
    return text[:cut] + '"deep": ' + "[" * depth + "]" * depth + ", " + text[cut:]


def good_patch():
    return patch_text()


def good_logo():
    return (rig.FIXTURES / "logo.svg").read_bytes()


def good_music():
    return rig.music(2.0).read_bytes()


def truncated(make, keep):
    return lambda: make()[:keep] if isinstance(keep, int) else make()[:int(len(make()) * keep)]


BROKEN_SHADER = patch_text("#line 1\nvoid main() { this is not glsl }\n")
PORT_WITHOUT_ANIM = json.dumps({"ops": [{"opId": SHADER_OP, "portsIn": [
    {"name": "Fragment Code", "value": rig.SOLID_SHADER}, {"name": "iTime", "animated": True}]}]})

# ---- the table -------------------------------------------------------------------------------
# files: asset name -> bytes, a function giving bytes, or None for a missing file.
# message: a regular expression matched at the start of the stream's text.
# target: None (no --video), "absent", "untouched", "complete" or "directory".
# existing: a good video sits at the target before the run.

ROWS = [
    # The music: read at step 1, before the command line, on every invocation.
    dict(name="music missing", files={"zelvorine.ogg": None}, args=["--help"], status=1,
         message=r"avformat_open_input failed for the music '.*zelvorine\.ogg': No such file"),
    dict(name="music empty", files={"zelvorine.ogg": b""}, args=["--help"], status=1,
         message=r"\w+ failed for the music '.*zelvorine\.ogg': "),
    dict(name="music not Ogg (random bytes)", files={"zelvorine.ogg": os.urandom(3000)},
         args=["--help"], status=1, message=r"\w+ failed for the music '.*zelvorine\.ogg': "),
    dict(name="music not Ogg (an image)", files={"zelvorine.ogg": PNG}, args=["--help"],
         status=1, message=r"\w+ failed for the music '.*zelvorine\.ogg': "),
    dict(name="music cut in its headers", files={"zelvorine.ogg": truncated(good_music, 0.3)},
         args=["--help"], status=1,
         message=r"avformat_open_input failed for the music '.*zelvorine\.ogg': End of file"),
    # Only a regular file is read: a FIFO would hold every invocation, a device never end.
    dict(name="music a FIFO", files={"zelvorine.ogg": "fifo"}, args=["--help"], status=1,
         message=r"Could not read the music '.*zelvorine\.ogg': it is a named pipe, not a "
                 r"regular file"),
    dict(name="music a directory", files={"zelvorine.ogg": "dir"}, args=["--help"], status=1,
         message=r"Could not read the music '.*zelvorine\.ogg': it is a directory"),
    dict(name="music a link to /dev/zero", files={"zelvorine.ogg": "/dev/zero"}, args=["--help"],
         status=1, message=r"Could not read the music '.*zelvorine\.ogg': it is a character device"),
    dict(name="music truncated plays what it holds", files={"zelvorine.ogg": truncated(good_music, 0.9)},
         args=SIZE, video="out.mp4", status=0, message=r"Wrote \d+ frames", target="complete",
         max_seconds=2.0),
    dict(name="music whose last page claims 10 hours", video="out.mp4",
         files={"zelvorine.ogg": lambda: ogg_claiming(48000 * 36000)}, args=SIZE, status=0,
         message=r"Wrote \d+ frames", target="complete", max_seconds=2.5),
    dict(name="music claiming 1e12 samples", files={"zelvorine.ogg": lambda: ogg_claiming(10**12)},
         args=SIZE, video="out.mp4", status=0, message=r"Wrote",
         target="complete", max_seconds=2.5),
    dict(name="music claiming 4e18 samples", files={"zelvorine.ogg": lambda: ogg_claiming(4 * 10**18)},
         args=SIZE, video="out.mp4", status=0, message=r"Wrote",
         target="complete", max_seconds=2.5),
    dict(name="music of one sample", files={"zelvorine.ogg": one_sample_ogg}, args=SIZE,
         video="out.mp4", status=0, message=r"Wrote", target="complete"),

    # The patch: read at step 10.
    dict(name="patch missing", files={"cables.json": None}, args=SIZE + ["--print-shader"],
         status=1, message=r"Could not read the patch .*cables\.json: No such file or directory"),
    dict(name="patch empty", files={"cables.json": b""}, args=SIZE + ["--print-shader"], status=1,
         message=r"The patch .*cables\.json is not valid JSON"),
    dict(name="patch not JSON", files={"cables.json": PNG}, args=SIZE + ["--print-shader"],
         status=1, message=r"The patch .*cables\.json is not valid JSON"),
    dict(name="patch truncated", files={"cables.json": truncated(good_patch, 0.5)},
         args=SIZE + ["--print-shader"], status=1,
         message=r"The patch .*cables\.json is not valid JSON"),
    dict(name="patch a directory", files={"cables.json": "dir"}, args=SIZE + ["--print-shader"],
         status=1, message=r"Could not read the patch .*cables\.json: it is a directory, not a "
                            r"regular file"),
    dict(name="patch a FIFO", files={"cables.json": "fifo"}, args=SIZE + ["--print-shader"],
         status=1, message=r"Could not read the patch .*cables\.json: it is a named pipe"),
    dict(name="patch a link to /dev/zero", files={"cables.json": "/dev/zero"},
         args=SIZE + ["--print-shader"], status=1,
         message=r"Could not read the patch .*cables\.json: it is a character device"),
    dict(name="patch nested 300000 deep in the shader op (1.2 MB)",
         files={"cables.json": lambda: nested_in_shader_op(300000)}, args=SIZE + ["--print-shader"],
         status=1, message=r"The patch .*cables\.json is nested deeper than 512 levels\."),
    dict(name="patch nested 20000 deep (40 KB)",
         files={"cables.json": lambda: "[" * 20000 + "]" * 20000}, args=SIZE + ["--print-shader"],
         status=1, message=r"The patch .*cables\.json is nested deeper than 512 levels\."),
    dict(name="patch with a 2 MB string", args=SIZE + ["--print-shader"], status=0,
         files={"cables.json": lambda: patch_text(rig.SOLID_SHADER + "//" + "x" * (2 << 20))},
         message=r"#version 450", stream="stdout"),
    dict(name="patch without the shader op", files={"cables.json": '{"ops": []}'},
         args=SIZE + ["--print-shader"], status=1,
         message=r"The patch .*cables\.json: the patch has no shader op"),
    dict(name="patch with an animated port without keys", args=SIZE,
         files={"cables.json": PORT_WITHOUT_ANIM}, status=1,
         message=r'Animated port "iTime": it has no "anim" object'),
    dict(name="shader that does not compile", files={"cables.json": BROKEN_SHADER}, args=SIZE,
         status=1, message=r"Shader compilation failed\.\n", stream="stdout"),

    # The logo: rasterised for step 12.
    dict(name="logo missing", files={"plomvareth.svg": None}, args=SIZE, status=1,
         message=r"\w+ failed for the logo '.*plomvareth\.svg'"),
    dict(name="logo empty", files={"plomvareth.svg": b""}, args=SIZE, status=1,
         message=r"\w+ failed for the logo '.*plomvareth\.svg'"),
    dict(name="logo not SVG", files={"plomvareth.svg": PNG}, args=SIZE, status=1,
         message=r"\w+ failed for the logo '.*plomvareth\.svg'"),
    dict(name="logo a FIFO", files={"plomvareth.svg": "fifo"}, args=SIZE, status=1,
         message=r"Could not read the logo '.*plomvareth\.svg': it is a named pipe"),
    dict(name="logo truncated", files={"plomvareth.svg": truncated(good_logo, 0.5)}, args=SIZE,
         status=1, message=r"\w+ failed for the logo '.*plomvareth\.svg'"),

    # Options out of range.
    dict(name="resolution of 30000 digits", args=["--resolution", "7" * 30000 + "x1"], status=1,
         message=r"Resolution out of range: `7{30000}x1`"),
    dict(name="resolution of 30000 characters not matching",
         args=["--resolution", "7" * 30000 + "X1"], status=1,
         message=r"Could not parse resolution string: `7{30000}X1`\.\n$"),
    dict(name="resolution 65535x65535", args=["--resolution", "65535x65535"], status=1,
         message=r"The output size 65535x65535 is too large: each side may be at most 16384"),
    dict(name="resolution 2147483647x2147483647", args=["--resolution", "2147483647x2147483647"],
         status=1, message=r"The output size 2147483647x2147483647 is too large"),
    dict(name="resolution 2147483647x1", args=["--resolution", "2147483647x1"], status=1,
         message=r"The output size 2147483647x1 is too large"),
    dict(name="resolution 100000x100000", args=["--resolution", "100000x100000"], status=1,
         message=r"The output size 100000x100000 is too large"),
    dict(name="resolution 16384x16384", args=["--resolution", "16384x16384"], status=1,
         message=r"The output size 16384x16384 is too large: it has 268435456 pixels"),
    dict(name="resolution 2147483648x720", args=["--resolution", "2147483648x720"], status=1,
         message=r"Resolution out of range: `2147483648x720`"),
    dict(name="monitor +-0", args=["--monitor", "+-0"], status=2, message=r"Usage: zelvorine"),
    dict(name="monitor out of range", args=["--monitor", "7"], status=1,
         message=r"Could not find monitor index: `7`\.\n$"),
    dict(name="rate past int", args=["--rate", "99999999999"], status=2,
         message=r"Usage: zelvorine"),
    dict(name="samples not a number", args=SIZE + ["--samples", "+-4"], status=1,
         message=r"Could not parse sample count: `\+-4`"),
    dict(name="samples past int", args=SIZE + ["--samples", "2147483648"], status=1,
         message=r"Could not parse sample count"),

    # Video targets.
    dict(name="video target with an unknown extension", args=SIZE, video="out.unknownext",
         status=1, message=r"Could not write the video `.*out\.unknownext`: no container format",
         target="absent"),
    # Containers that cannot hold the streams, and formats whose muxer writes files of its own
    # beside the target: refused before anything starts, naming the containers that work.
    dict(name="video target .mov", args=SIZE, video="c.mov", status=1,
         message=r"Could not write the video `.*c\.mov`: the QuickTime / MOV container cannot "
                 r"hold H\.264 video with Opus audio \(opus only supported in MP4\); name it "
                 r"\.mp4 \(MP4\) or \.mkv \(Matroska\) instead\.\n$", target="absent"),
    dict(name="video target .webm", args=SIZE, video="c.webm", status=1,
         message=r"Could not write the video `.*c\.webm`: the WebM container cannot hold",
         target="absent"),
    dict(name="video target .m3u8", args=SIZE, video="x.m3u8", status=1,
         message=r"Could not write the video `.*x\.m3u8`: the Apple HTTP Live Streaming format "
                 r"writes files of its own beside the target.*\.mp4 \(MP4\) or \.mkv",
         target="absent"),
    dict(name="video target .mpd", args=SIZE, video="x.mpd", status=1,
         message=r"Could not write the video `.*x\.mpd`: the DASH Muxer format writes files of "
                 r"its own", target="absent"),
    dict(name="video target an image pattern", args=SIZE, video="frame-%04d.png", status=1,
         message=r"Could not write the video `.*frame-%04d\.png`: the image2 sequence format "
                 r"writes files of its own", target="absent"),
    # The encoder's yuv420p needs even sizes; only an export does.
    dict(name="odd width for an export", args=["--resolution", "65x48"], video="out.mp4",
         status=1, message=r"The output size 65x48 cannot be exported: .* needs an even width "
                           r"and height; 64x48 would do\.", target="absent"),
    dict(name="odd height for an export", args=["--resolution", "64x47"], video="out.mp4",
         status=1, message=r"The output size 64x47 cannot be exported", target="absent"),
    dict(name="odd size without an export", args=["--resolution", "65x47", "--print-shader"],
         status=0, message=r"#version 450", stream="stdout"),
    dict(name="a listing never opens the video", args=["--list-monitors", "--resolution", "65x47"],
         video="c.mov", status=0, message=r"Monitor 0", stream="stdout", target="absent"),
    dict(name="video target in a missing directory", args=SIZE, video="missing/out.mp4",
         status=1, message=r"Could not write the video `.*missing/out\.mp4`", target="absent"),
    dict(name="video target a directory", args=SIZE, video="adir.mp4", status=1,
         message=r"Could not write the video `.*adir\.mp4`", target="directory"),
    dict(name="video target /dev/full", args=SIZE, video="/dev/full", status=1,
         message=r"Could not write the video `/dev/full`"),
    dict(name="video over a good file, finished", args=SIZE, video="out.mp4", existing=True,
         status=0, message=r"Wrote \d+ frames", target="complete"),
    # A relative name is a file name, whatever it holds: no protocol is read into a colon.
    dict(name="video named with a colon", args=SIZE, video="demo-2024-05-01T12:30.mp4",
         relative=True, status=0, message=r"Wrote \d+ frames", target="complete"),
    dict(name="video named like a URL", args=SIZE, video="http:x.mp4", relative=True, status=0,
         message=r"Wrote \d+ frames", target="complete"),
    dict(name="video name of 250 bytes", args=SIZE, video="v" * 246 + ".mp4", relative=True,
         status=0, message=r"Wrote \d+ frames", target="complete"),
    dict(name="video name of 250 bytes of UTF-8", args=SIZE, video="\u00e9" * 123 + ".mp4",
         relative=True, status=0, message=r"Wrote \d+ frames", target="complete"),

    # Times: any number is a time; far past the music it says so, sanely written.
    dict(name="from of 30 digits", args=SIZE + ["--from", "9" * 30], status=2,
         message=r"Usage: zelvorine[\s\S]*'--from' is past the end of the music "
                 r"\(over 999999999:59\.999 of 0:02\.000\)"),
    dict(name="from of 400 digits", args=SIZE + ["--from", "9" * 400], status=2,
         message=r"Usage: zelvorine[\s\S]*'--from' is past the end of the music \(over "),
    dict(name="to at 2^63 seconds", args=SIZE + ["--to", "9223372036854775807"], status=2,
         message=r"Usage: zelvorine[\s\S]*'--to' is past the end of the music \(over "),
    dict(name="from of 12-digit minutes", args=SIZE + ["--from", "123456789012:00"], status=2,
         message=r"Usage: zelvorine[\s\S]*past the end of the music \(over 999999999:59\.999"),
    dict(name="from .5", args=SIZE + ["--from", ".5", "--print-shader"], status=0,
         message=r"#version 450", stream="stdout"),

    # Results on standard output that cannot be written whole are failures.
    dict(name="shader onto a full disk", args=SIZE + ["--print-shader"], stdout="/dev/full",
         status=1, message=r"Could not write the shader to standard output: No space left"),
    dict(name="help onto a full disk", args=["--help"], stdout="/dev/full", status=1,
         message=r"Could not write the help to standard output: No space left"),
    dict(name="monitor listing onto a full disk", args=["--list-monitors"], stdout="/dev/full",
         status=1, message=r"Could not write the monitor listing to standard output: No space"),
    dict(name="shader into a closed pipe", args=SIZE + ["--print-shader"], stdout="closed pipe",
         status=1, message=r"Could not write the shader to standard output: Broken pipe"),
    # A shader far longer than the stream's buffer fails inside the write, not at the flush.
    dict(name="long shader onto a full disk", args=SIZE + ["--print-shader"], stdout="/dev/full",
         files={"cables.json": lambda: patch_text(rig.SOLID_SHADER + "//" + "x" * (1 << 20))},
         status=1, message=r"Could not write the shader to standard output: No space left"),
    dict(name="long shader into a closed pipe", args=SIZE + ["--print-shader"],
         stdout="closed pipe",
         files={"cables.json": lambda: patch_text(rig.SOLID_SHADER + "//" + "x" * (1 << 20))},
         status=1, message=r"Could not write the shader to standard output: Broken pipe"),
    dict(name="version onto a full disk", args=["-V"], stdout="/dev/full", status=1,
         message=r"Could not write the version to standard output: No space left"),
    dict(name="version into a closed pipe", args=["-V"], stdout="closed pipe", status=1,
         message=r"Could not write the version to standard output: Broken pipe"),
]

# Rows that need the export written under a temporary name and renamed when complete.
ATOMIC_EXPORT_ROWS = [
    dict(name="print-shader never touches the target", args=SIZE + ["--print-shader"],
         video="out.mp4", existing=True, status=0, message=r"#version 450", stream="stdout",
         target="untouched"),
    dict(name="broken patch keeps the good file", files={"cables.json": b"{"}, args=SIZE,
         video="out.mp4", existing=True, status=1, message=r"The patch .* is not valid JSON",
         target="untouched"),
    dict(name="failed shader build keeps the good file", files={"cables.json": BROKEN_SHADER},
         args=SIZE, video="out.mp4", existing=True, status=1,
         message=r"Shader compilation failed\.", stream="stdout", target="untouched"),
    dict(name="bad sample count keeps the good file", args=SIZE + ["--samples", "x"],
         video="out.mp4", existing=True, status=1, message=r"Could not parse sample count",
         target="untouched"),
    dict(name="broken logo keeps the good file", files={"plomvareth.svg": b"<svg"}, args=SIZE,
         video="out.mp4", existing=True, status=1, message=r"\w+ failed for the logo",
         target="untouched"),
    dict(name="port without anim keeps the good file", files={"cables.json": PORT_WITHOUT_ANIM},
         args=SIZE, video="out.mp4", existing=True, status=1, message=r"Animated port",
         target="untouched"),
    dict(name="print-shader into a closed pipe keeps the good file", video="out.mp4",
         args=SIZE + ["--print-shader"], existing=True, stdout="closed pipe", status=1,
         message=r"Could not write the shader to standard output: Broken pipe",
         target="untouched"),
    # Links planted where a temporary file could be: never opened, never replaced.
    dict(name="links at the old temporary name and around it", video="out.mp4", args=SIZE,
         existing=True, plant="links", status=0, message=r"Wrote \d+ frames", target="complete"),
]

# Bare library texts that must never be the whole story.
BARE = re.compile(r"std::|bad_alloc|terminate called|Sanitizer|runtime error|Segmentation|"
                  r"^\[\w+ @ 0x", re.MULTILINE)


class BadInput(rig.XvfbTestCase):
    SCREEN = (320, 240)

    def run_row(self, row):
        inst = rig.Install()
        self.addCleanup(inst.cleanup)
        for name, content in row.get("files", {}).items():
            path = inst.assets / name
            path.unlink(missing_ok=True)
            if content is None:
                continue
            if content == "dir":
                path.mkdir()
                continue
            if content == "fifo":
                os.mkfifo(path)
                continue
            if content == "/dev/zero":
                path.symlink_to(content)
                continue
            content = content() if callable(content) else content
            path.write_bytes(content.encode() if isinstance(content, str) else content)
        args = list(row["args"])
        target = None
        if "video" in row:
            target = pathlib.Path(row["video"])
            if not target.is_absolute():
                target = inst.dir / target
            if row.get("target") == "directory":
                target.mkdir()
            args += ["--video", row["video"] if row.get("relative") else str(target)]
        before = None
        if row.get("existing"):
            target.write_bytes(good_video())
            before = hashlib.sha256(target.read_bytes()).hexdigest()

        victims = {}
        if row.get("plant") == "links":
            # The old fixed temporary name and names like the new ones, each a link to a file
            # of the user's that must keep its bytes.
            for name in (f".{target.name}.partial", f".{target.name}.partial-aaaaaaaa"):
                victim = inst.dir / ("victim" + str(len(victims)))
                victim.write_bytes(b"the user's own file")
                (target.parent / name).symlink_to(victim)
                victims[target.parent / name] = victim

        # Bytes, decoded leniently: a message may quote the bytes of a file that is not text.
        stdout = subprocess.PIPE
        closed = None
        if row.get("stdout") == "/dev/full":
            stdout = open("/dev/full", "wb")
        elif row.get("stdout") == "closed pipe":
            read_end, stdout = os.pipe()
            os.close(read_end)
            closed = stdout
        try:
            result = subprocess.run([str(inst.bin), *args], env=self.x.env(), cwd=inst.dir,
                                    stdout=stdout, stderr=subprocess.PIPE, timeout=180)
        finally:
            if closed is not None:
                os.close(closed)
            elif stdout is not subprocess.PIPE:
                stdout.close()
        result.stdout = (result.stdout or b"").decode(errors="replace")
        result.stderr = result.stderr.decode(errors="replace")
        text = result.stdout if row.get("stream") == "stdout" else result.stderr
        self.assertEqual(result.returncode, row["status"],
                         f"stdout: {result.stdout[:500]}\nstderr: {result.stderr[:2000]}")
        self.assertTrue(re.match(row["message"], text),
                        f"{row['message'][:200]!r} does not start {text[:300]!r}")
        self.assertIsNone(BARE.search(result.stderr), result.stderr[:2000])
        if row["status"] != 0 and row.get("stream") != "stdout":
            # One message, naming its cause on the same line.
            self.assertLessEqual(len(result.stderr.strip().splitlines()), 3, result.stderr)

        expected = row.get("target")
        if expected == "absent":
            self.assertFalse(target.exists(), "a file was left at the target")
        elif expected == "directory":
            self.assertTrue(target.is_dir())
        elif expected == "untouched":
            self.assertEqual(hashlib.sha256(target.read_bytes()).hexdigest(), before,
                             "the good file at the target was changed")
        elif expected == "complete":
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                    "stream=codec_name:format=duration", "-of", "json",
                                    str(target)], capture_output=True, text=True)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            info = json.loads(probe.stdout)
            self.assertEqual(sorted(s["codec_name"] for s in info["streams"]), ["h264", "opus"])
            if "max_seconds" in row:
                self.assertLess(float(info["format"]["duration"]), row["max_seconds"])
        for link, victim in victims.items():
            self.assertTrue(link.is_symlink(), link)
            self.assertEqual(victim.read_bytes(), b"the user's own file")
        if target is not None and target.parent.is_dir():
            leftovers = [p.name for p in target.parent.iterdir()
                         if ".partial" in p.name and p not in victims]
            self.assertEqual(leftovers, [], "a temporary export file was left behind")

    def test_every_row(self):
        for row in ROWS:
            with self.subTest(row["name"]):
                self.run_row(row)

    def test_rows_that_need_the_atomic_export(self):
        for row in ATOMIC_EXPORT_ROWS:
            with self.subTest(row["name"]):
                self.run_row(row)


# ---- signals ---------------------------------------------------------------------------------
# (signal, moment, exporting, status, target). moment: "start-up" (the window is open and the
# mode switched, the logo still rasterising) or "frames" (the loop runs). target: for an export
# over a good file, "untouched" or "complete". Every row: the monitor shows its old mode after
# the end, and no temporary file is left. SIGPIPE is no reason to stop: the export ends whole.
SIGNAL_ROWS = [
    (signal.SIGHUP, "frames", True, 128 + signal.SIGHUP, "complete"),
    (signal.SIGQUIT, "frames", True, 128 + signal.SIGQUIT, "complete"),
    (signal.SIGUSR1, "frames", True, 128 + signal.SIGUSR1, "complete"),
    (signal.SIGALRM, "frames", True, 128 + signal.SIGALRM, "complete"),
    (signal.SIGPIPE, "frames", True, 0, "complete"),
    (signal.SIGINT, "start-up", True, 128 + signal.SIGINT, "untouched"),
    (signal.SIGHUP, "start-up", True, 128 + signal.SIGHUP, "untouched"),
    (signal.SIGTERM, "start-up", False, 128 + signal.SIGTERM, None),
    (signal.SIGQUIT, "start-up", False, 128 + signal.SIGQUIT, None),
    (signal.SIGHUP, "frames", False, 0, None),
    (signal.SIGUSR2, "frames", False, 0, None),
]
MODE_ARGS = ["--monitor", "1", "--resolution", "320x180", "--rate", "60"]
SWITCHED = xorg_dummy.Mode(320, 180, 60)


class SignalEnds(unittest.TestCase):
    """Each way a signal ends a full-screen run gives the monitor its mode back (xrandr) and
    keeps or finishes the video as the table says."""

    @classmethod
    def setUpClass(cls):
        cls.x = xorg_dummy.XorgDummy()
        cls.x.__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)

    def run_signal_row(self, sig, moment, exporting, status, expected):
        self.x.apply_layout()
        before = self.x.active("DUMMY1")
        # Frames that barely compress, so that the file grows as soon as they are made.
        inst = rig.Install(patch=rig.patch_with_shader(rig.NOISE_SHADER),
                           music_file=rig.music(60.0 if sig == signal.SIGPIPE else 20.0))
        self.addCleanup(inst.cleanup)
        if moment == "start-up":
            (inst.assets / "plomvareth.svg").write_text(SLOW_LOGO)
        target = inst.dir / "out.mp4"
        args = list(MODE_ARGS)
        if exporting:
            target.write_bytes(good_video())
            args += ["--video", target.name]
        good = target.read_bytes() if exporting else None
        proc = inst.start(args, env=self.x.env())
        self.addCleanup(rig.stop, proc, signal.SIGKILL)
        rig.wait_for_window(self.x.env())
        self.assertEqual(self.x.wait_for_mode("DUMMY1", lambda s: s[0] == SWITCHED)[0], SWITCHED)
        if moment == "frames" and exporting:
            # The file is opened at start-up; frames show as it grows later.
            def size():
                found = [p for p in inst.dir.iterdir() if p.name.startswith(".out.mp4.partial-")]
                return found[0].stat().st_size if found else 0
            deadline = time.monotonic() + 60
            while size() == 0:
                self.assertLess(time.monotonic(), deadline, "the export did not start")
                time.sleep(0.05)
            time.sleep(2.0)
            first = size()
            while size() <= first:
                self.assertLess(time.monotonic(), deadline, "no frames were written")
                time.sleep(0.1)
        else:
            time.sleep(1.0)
        self.assertIsNone(proc.poll())
        proc.send_signal(sig)
        try:
            self.assertEqual(proc.wait(timeout=60), status, proc.stderr.read())
        except subprocess.TimeoutExpired:
            self.fail("the program did not end")
        self.assertEqual(self.x.wait_for_mode("DUMMY1", lambda s: s == before), before,
                         "the monitor's mode was not restored")
        if expected == "untouched":
            self.assertEqual(target.read_bytes(), good)
        elif expected == "complete":
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                    "-of", "csv=p=0", str(target)], capture_output=True, text=True)
            self.assertEqual(sorted(probe.stdout.split()), ["h264", "opus"], probe.stderr)
        self.assertEqual([p.name for p in inst.dir.iterdir() if ".partial" in p.name], [])

    def test_every_signal_row(self):
        for sig, moment, exporting, status, expected in SIGNAL_ROWS:
            with self.subTest(signal=sig.name, moment=moment, exporting=exporting):
                self.run_signal_row(sig, moment, exporting, status, expected)


# ---- an address-space limit ------------------------------------------------------------------
# (limit in KiB as `ulimit -v` takes it, arguments, the statuses allowed, the message's start).
# Under any limit the program ends with a status and a message of its own, never a signal: the
# help needs little, a run below the floor is refused up front, and one above it runs or names
# what failed.
LIMIT_ROWS = [
    (400_000, ["--help"], (0,), r""),
    (400_000, SIZE + ["--video", "out.mp4"], (1,),
     r"The address-space limit \(ulimit -v\) of 400000 KiB is too small: a run needs at least "),
    (400_000, SIZE + ["--print-shader"], (1,), r"The address-space limit"),
    (700_000, SIZE + ["--video", "out.mp4"], (1,), r"a run needs at least 786432 KiB"),
    (800_000, SIZE + ["--video", "out.mp4"], (0, 1), r"Wrote \d+ frames|Could not write the video"),
    # The shipped demo's shader, which the software driver builds and draws in far more room
    # than a one-colour fixture's.
    (800_000, ["--resolution", "320x180", "--video", "out.mkv", "--from", "58", "--to", "59"],
     (0, 1), r"Wrote \d+ frames|Could not write the video"),
]


@unittest.skipIf(os.environ.get("ZELVORINE_SANITIZE") == "1",
                 "AddressSanitizer's shadow memory does not fit under an address-space limit")
class AddressSpaceLimit(rig.XvfbTestCase):
    def test_every_limit_row(self):
        for limit, args, statuses, message in LIMIT_ROWS:
            with self.subTest(limit=limit, args=args):
                shipped = "--from" in args
                inst = rig.Install(patch=(rig.SOURCE_DIR / "assets" / "cables.json").read_text()
                                   if shipped else None,
                                   music_file=rig.music(60.0) if shipped else None)
                self.addCleanup(inst.cleanup)

                def limited(kib=limit):
                    resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))

                result = subprocess.run([str(inst.bin), *args], env=self.x.env(), cwd=inst.dir,
                                        preexec_fn=limited, capture_output=True, text=True,
                                        timeout=120)
                self.assertIn(result.returncode, statuses, result.stderr[-2000:])
                self.assertTrue(re.search(message, result.stderr), result.stderr[-2000:])
                self.assertIsNone(BARE.search(result.stderr), result.stderr[-2000:])
                self.assertEqual([p.name for p in inst.dir.iterdir() if ".partial" in p.name], [])


if __name__ == "__main__":
    unittest.main()
