"""Exported colours come back as rendered, and the file says how to read them.

The real program exports flat patches of known colours; the ffmpeg command line decodes the file
into RGB honouring the file's own tags (matrix and range), and every patch must come back within 2
of 255 per channel. ffprobe checks the BT.709 tags in each container and at each size, and the
MP4 files have their index ahead of the media data.
"""
import json
import subprocess
import unittest

import rig

# (R, G, B) in 0..255: the primaries, the secondaries, black and white, greys at 16, 128 and 235,
# and a dark ramp, one patch each on a 4 x 4 grid.
PATCHES = [
    (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255),
    (255, 0, 255), (255, 255, 0), (0, 0, 0), (255, 255, 255),
    (16, 16, 16), (128, 128, 128), (235, 235, 235), (4, 4, 4),
    (8, 8, 8), (24, 24, 24), (40, 32, 24), (64, 64, 64),
]
COLUMNS, ROWS = 4, 4


def patch_shader():
    colours = ", ".join(f"vec3({r}.0, {g}.0, {b}.0)" for r, g, b in PATCHES)
    return ("#line 1\n{{MODULES_HEAD}}\nIN vec2 texCoord;\nuniform float iTime;\n"
            "uniform vec2 iResolution;\n{{MODULE_COLOR}}\n"
            f"const vec3 patches[{len(PATCHES)}] = vec3[]({colours});\n"
            "void main() {\n"
            "  outColor0 = vec4(0.0);\n"
            f"  ivec2 cell = ivec2(gl_FragCoord.xy / iResolution * vec2({COLUMNS}.0, {ROWS}.0));\n"
            f"  int row_from_top = {ROWS - 1} - cell.y;\n"
            f"  outColor1 = vec4(patches[row_from_top * {COLUMNS} + cell.x] / 255.0, 1.0);\n"
            "}\n")


def decode_last_frame(path, width, height):
    """The last frame as RGB24, top row first, converted by the file's own matrix and range."""
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-map", "0:v", "-vf",
         "scale=in_color_matrix=auto:in_range=auto:flags=accurate_rnd+full_chroma_int,"
         "format=rgb24", "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    size = width * height * 3
    return raw[len(raw) - size:]


def patch_mean(frame, width, height, index):
    """The mean colour of a 5 x 5 block at the centre of patch `index` (row by row from the top)."""
    cx = int((index % COLUMNS + 0.5) * width / COLUMNS)
    cy = int((index // COLUMNS + 0.5) * height / ROWS)
    sums = [0, 0, 0]
    for y in range(cy - 2, cy + 3):
        for x in range(cx - 2, cx + 3):
            at = (y * width + x) * 3
            for c in range(3):
                sums[c] += frame[at + c]
    return tuple(s / 25 for s in sums)


def video_stream(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_streams", "-of",
                          "json", str(path)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["streams"][0]


def top_level_boxes(path):
    """The types of an ISO media file's top-level boxes, in file order."""
    data = path.read_bytes()
    boxes, at = [], 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        boxes.append(data[at + 4:at + 8].decode("latin-1"))
        if size == 1:
            size = int.from_bytes(data[at + 8:at + 16], "big")
        if size < 8:
            break
        at += size
    return boxes


class ExportColours(rig.XvfbTestCase):
    SCREEN = (1280, 720)

    def test_patches_tags_and_index(self):
        inst = rig.Install(patch=rig.patch_with_shader(patch_shader()), music_file=rig.music(0.1))
        self.addCleanup(inst.cleanup)
        for (width, height), container in (((320, 180), "mp4"), ((1280, 720), "mkv"),
                                           ((1280, 720), "mp4")):
            with self.subTest(size=(width, height), container=container):
                out = inst.dir / f"patches-{width}x{height}.{container}"
                result = inst.run(["--resolution", f"{width}x{height}", "--samples", "1",
                                   "--video", str(out)], env=self.x.env())
                self.assertEqual(result.returncode, 0, result.stderr)

                stream = video_stream(out)
                self.assertEqual(
                    {k: stream.get(k) for k in ("color_range", "color_space", "color_primaries",
                                                "color_transfer")},
                    {"color_range": "tv", "color_space": "bt709", "color_primaries": "bt709",
                     "color_transfer": "bt709"})

                frame = decode_last_frame(out, width, height)
                for index, want in enumerate(PATCHES):
                    got = patch_mean(frame, width, height, index)
                    for c in range(3):
                        self.assertAlmostEqual(got[c], want[c], delta=2,
                                               msg=f"patch {want}: {got}")

                if container == "mp4":
                    boxes = top_level_boxes(out)
                    self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)


if __name__ == "__main__":
    unittest.main()
