#!/usr/bin/python3
"""Measures an exported video of the demo against the music's grid: the picture's levels and
saturation per section, and its response to the kicks, the claps and the crashes.

    /usr/bin/python3 tools/choreography/measure.py demo.mkv [--grid tools/zelvorine-grid.json]
                                                   [--patch assets/cables.json]

ffmpeg's signalstats filter is the judge: per frame, the luma of the darkest and the brightest
tenth of the pixels (YLOW, YHIGH, in 8-bit video levels: black 16, white 235), the mean luma
and the mean saturation. Per section, frames in a fade, a transition or a flash (iFadeFromBlack
of the patch other than 1) are left out. A hit's response is the change from the frame before
its onset to the larger of the two frames from it on (within one frame); it counts as visible
from BRIGHTNESS_STEP levels of mean luma, or COLOUR_STEP of mean saturation or chroma.
Standard library and ffmpeg only.
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
import scene  # noqa: E402

BRIGHTNESS_STEP = 2.0
COLOUR_STEP = 2.0
FLASH_STEP = 20.0
FPS = 60


def frame_stats(video):
    """Per frame: dict of YLOW, YHIGH, YAVG, SATAVG, UAVG, VAVG."""
    out = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-i", str(video), "-map", "0:v",
         "-vf", "signalstats,metadata=print:file=-", "-f", "null", "-"],
        capture_output=True, text=True, check=True).stdout
    frames = []
    for line in out.splitlines():
        if line.startswith("frame:"):
            frames.append({})
        elif line.startswith("lavfi.signalstats.") and frames:
            name, value = line[len("lavfi.signalstats."):].split("=")
            frames[-1][name] = float(value)
    return frames


def response(frames, t, key):
    """Change of `key` at onset t: the larger of the two frames from t on, minus the frame
    before it."""
    first = int(-(-t * FPS // 1))  # the first frame at or after t
    if first < 1 or first + 1 >= len(frames):
        return None
    before = frames[first - 1][key]
    return max(frames[first][key] - before, frames[first + 1][key] - before)


def colour_change(frames, t):
    first = int(-(-t * FPS // 1))
    if first < 1 or first + 1 >= len(frames):
        return None
    a = frames[first - 1]
    return max(max(abs(f["SATAVG"] - a["SATAVG"]), abs(f["UAVG"] - a["UAVG"]),
                   abs(f["VAVG"] - a["VAVG"])) for f in frames[first:first + 2])


def report(frames, grid, ports):
    fade = ports["iFadeFromBlack"]
    lines = ["section        frames  dark10  bright10  mean  saturation"]
    sections = {}
    for s in grid["sections"]:
        chosen = [f for n, f in enumerate(frames)
                  if s["start_seconds"] <= n / FPS < s["end_seconds"] and abs(fade(n / FPS) - 1.0) < 1e-6]
        if not chosen:
            continue
        row = {k: statistics.fmean(f[k] for f in chosen) for k in ("YLOW", "YHIGH", "YAVG", "SATAVG")}
        sections[s["name"]] = row
        lines.append(f"{s['name']:<14} {len(chosen):6d}  {row['YLOW']:6.1f}  {row['YHIGH']:8.1f}  "
                     f"{row['YAVG']:4.0f}  {row['SATAVG']:10.1f}")
    kicks = [t for t in grid["kicks"] if response(frames, t, "YAVG") is not None]
    jumps = [response(frames, t, "YAVG") for t in kicks]
    hit = sum(j >= BRIGHTNESS_STEP for j in jumps)
    lines.append(f"kicks: {hit} of {len(kicks)} give a brightness jump of {BRIGHTNESS_STEP} or more "
                 f"within one frame (median jump {statistics.median(jumps):.1f})")
    quiet = [t for t, j in zip(kicks, jumps) if j < BRIGHTNESS_STEP]
    if quiet:
        lines.append("  missed: " + ", ".join(f"{t:.3f}" for t in quiet[:20]))
    claps = [t for t in grid["claps"] if all(abs(t - k) > 0.03 for k in grid["kicks"])
             and response(frames, t, "YAVG") is not None]
    seen = [t for t in claps
            if response(frames, t, "YAVG") >= BRIGHTNESS_STEP or colour_change(frames, t) >= COLOUR_STEP]
    lines.append(f"claps off the kicks: {len(seen)} of {len(claps)} give a visible response "
                 f"within one frame")
    missed = sorted(set(claps) - set(seen))
    if missed:
        lines.append("  missed: " + ", ".join(f"{t:.3f}" for t in missed[:20]))
    for t in grid["crashes"]:
        j = response(frames, t, "YAVG")
        if j is None:
            continue
        lines.append(f"crash at {t:7.3f} s: mean luma {'+' if j >= 0 else ''}{j:.1f} "
                     f"({'flash' if j >= FLASH_STEP else 'NO FLASH'})")
    return "\n".join(lines), sections


def main(argv):
    parser = argparse.ArgumentParser(description="Measures an exported video of the demo.")
    parser.add_argument("video")
    parser.add_argument("--grid", default=str(ROOT / "tools" / "zelvorine-grid.json"))
    parser.add_argument("--patch", default=str(ROOT / "assets" / "cables.json"))
    args = parser.parse_args(argv)
    grid = json.loads(pathlib.Path(args.grid).read_text())
    ports = scene.curves(json.loads(pathlib.Path(args.patch).read_text()))
    text, _ = report(frame_stats(args.video), grid, ports)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
