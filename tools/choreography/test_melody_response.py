#!/usr/bin/python3
"""melody_response.py on a small video made by ffmpeg: a bar that sweeps steadily across a grey
ground (the picture's own motion) and a white block that flashes for two frames at the onsets of
one part only. The flashing part must stand far above 1, the part the picture ignores no higher than about 1,
and a part whose onsets all fall on drum hits must be left out entirely. Asked for one
section, the figures count that section's onsets only."""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import melody_response  # noqa: E402

FPS = 60
SECONDS = 6


def make_video(path, flash_frames):
    flashes = "+".join(f"between(n,{f},{f + 1})" for f in flash_frames)
    chain = ("[0][1]overlay=x='mod(n*2,64)':y=0:shortest=1,"
             f"drawbox=x=28:y=6:w=32:h=24:color=white:t=fill:enable='{flashes}'")
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-y",
         "-f", "lavfi", "-i", f"color=gray:size=64x36:rate={FPS}:duration={SECONDS}",
         "-f", "lavfi", "-i", f"color=black:size=6x36:rate={FPS}",
         "-filter_complex", chain, "-c:v", "libx264", "-crf", "0", "-pix_fmt", "yuv420p",
         str(path)],
        check=True)


class MelodyResponse(unittest.TestCase):
    def test_flashing_part_stands_out_and_drum_onsets_are_left_out(self):
        flash = [0.5 + 0.4 * k for k in range(12)]
        ignored = [0.7 + 0.4 * k for k in range(12)]
        kicks = [1.0, 2.0, 3.0]
        grid = {
            "sections": [{"name": "all", "start_seconds": 0.0, "end_seconds": float(SECONDS)}],
            "kicks": kicks,
            "melodies": {"flash": flash, "ignored": ignored, "on_kicks": kicks},
        }
        with tempfile.TemporaryDirectory() as tmp:
            video = pathlib.Path(tmp) / "fixture.mkv"
            # A flash keyed at an onset lands on its frame or the next (the export's clock), and
            # the kicks flash too: the drums move the picture as well.
            make_video(video, [round(t * FPS) for t in flash + kicks])
            grid_file = pathlib.Path(tmp) / "grid.json"
            grid_file.write_text(json.dumps(grid))
            results = melody_response.measure(melody_response.frame_changes(video), grid,
                                              ["flash", "ignored", "on_kicks"])
            status = melody_response.main([str(video), "--grid", str(grid_file), "--check",
                                           "--min-parts", "1"])
            failing = melody_response.main([str(video), "--grid", str(grid_file), "--check",
                                            "--min-parts", "2"])

        used, left_out, _, _, ratio = results["flash"]
        self.assertEqual((used, left_out), (len(flash), 0))
        self.assertGreater(ratio, 3.0)
        self.assertLess(results["ignored"][4], 1.2)
        self.assertEqual(results["on_kicks"][:2], (0, len(kicks)))
        self.assertIsNone(results["on_kicks"][4])
        self.assertEqual((status, failing), (0, 1))

    def test_a_section_counts_only_its_own_onsets(self):
        # One part, heard all through; the picture follows it in the first half only.
        heard = [0.5 + 0.4 * k for k in range(14)]
        followed = [t for t in heard if t < 3.0]
        grid = {
            "sections": [{"name": "first", "start_seconds": 0.0, "end_seconds": 3.0},
                         {"name": "second", "start_seconds": 3.0, "end_seconds": float(SECONDS)}],
            "kicks": [],
            "melodies": {"lead": heard},
        }
        with tempfile.TemporaryDirectory() as tmp:
            video = pathlib.Path(tmp) / "fixture.mkv"
            make_video(video, [round(t * FPS) for t in followed])
            grid_file = pathlib.Path(tmp) / "grid.json"
            grid_file.write_text(json.dumps(grid))
            changes = melody_response.frame_changes(video)
            first = melody_response.measure(changes, grid, ["lead"], section="first")["lead"]
            second = melody_response.measure(changes, grid, ["lead"], section="second")["lead"]
            run = lambda *sections: melody_response.main(
                [str(video), "--grid", str(grid_file), "--check", "--min-parts", "1"] +
                [a for name in sections for a in ("--section", name)])
            statuses = (run("first"), run("first", "second"))
            with self.assertRaises(SystemExit):
                run("third")

        self.assertEqual(first[:2], (len(followed), 0))
        self.assertEqual(second[:2], (len(heard) - len(followed), 0))
        self.assertGreater(first[4], 3.0)
        self.assertLess(second[4], 1.5)  # about 1: the wrapping bar is all it sees
        self.assertEqual(statuses, (0, 1))


if __name__ == "__main__":
    unittest.main()
