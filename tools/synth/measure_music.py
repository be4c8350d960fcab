#!/usr/bin/env python3
"""Measures the demo's music the way a listener's meter would, section by section.

    python3 tools/synth/measure_music.py [AUDIO] [--grid GRID] [--check]

AUDIO is anything ffmpeg reads (assets/zelvorine.ogg by default, an exported video's first audio
track, or raw samples from `zelvorine_synth --pcm`, named *.f32: f32le, 48 kHz, stereo). Every
figure comes from ffmpeg's EBU R128 meter (`-af ebur128`):

- the whole file: integrated loudness (LUFS) and true peak (dBTP);
- each section of the grid: integrated loudness in stereo and folded to mono (both channels
  carry (L + R) / 2), and what the fold costs (stereo minus mono, LU);
- each drop: its short-term loudness (3 s windows that lie wholly inside the drop: the lowest
  tenth and the median) against the integrated loudness of the 8 bars before it (the lift); for
  reference also the loudest short-term window that lies wholly inside those 8 bars.

With --check the exit status is 1 when a figure misses its target: integrated -14 +/- 1 LUFS,
true peak at or below -1.5 dBTP, no section losing more than 1 LU in mono, and the quietest tenth
of each drop's short-term loudness at least 4 LU above the 8 bars before it.
"""
import argparse
import json
import re
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MONO = "pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1"

TARGET_LUFS, TARGET_TOLERANCE = -14.0, 1.0
MAX_TRUE_PEAK = -1.5
MAX_MONO_LOSS = 1.0
MIN_DROP_LIFT = 4.0


def input_args(path):
    if path.suffix == ".f32":
        return ["-f", "f32le", "-ar", "48000", "-ac", "2", "-i", str(path)]
    return ["-i", str(path)]


def meter(path, filters="", verbose=False):
    """Runs ebur128 after `filters` on the first audio track; returns ffmpeg's log."""
    chain = (filters + "," if filters else "") + "ebur128=peak=true"
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-nostats"]
    command += ["-v", "verbose"] if verbose else []
    command += input_args(path) + ["-map", "0:a:0", "-af", chain, "-f", "null", "-"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"ffmpeg failed on {path}:\n{done.stderr[-2000:]}")
    return done.stderr


def summary(log):
    """Integrated loudness and true peak from the meter's summary."""
    tail = log[log.rindex("Summary:"):]
    integrated = re.search(r"I:\s+(-?[0-9.]+|-inf) LUFS", tail).group(1)
    peak = re.search(r"Peak:\s+(-?[0-9.]+|-inf) dBFS", tail).group(1)
    return float(integrated), float(peak)


def short_term(log):
    """(end time, short-term loudness) of every 100 ms step of the meter's log."""
    found = re.findall(r"t:\s*([0-9.]+)\s+TARGET:.*?S:\s*(-?[0-9.]+|-inf)", log)
    return [(float(t), float(s)) for t, s in found]


def trim(start, end):
    return f"atrim=start={start:.6f}:end={end:.6f},asetpts=PTS-STARTPTS"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("audio", nargs="?", default=ROOT / "assets" / "zelvorine.ogg", type=Path)
    parser.add_argument("--grid", default=ROOT / "tools" / "zelvorine-grid.json", type=Path)
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    args = parser.parse_args()
    grid = json.loads(args.grid.read_text())
    bar = grid["seconds_per_bar"]
    failures = []

    whole = meter(args.audio, verbose=True)
    integrated, peak = summary(whole)
    print(f"{args.audio}: integrated {integrated:.1f} LUFS, true peak {peak:.1f} dBTP")
    if abs(integrated - TARGET_LUFS) > TARGET_TOLERANCE:
        failures.append(f"integrated loudness {integrated:.1f} LUFS")
    if peak > MAX_TRUE_PEAK:
        failures.append(f"true peak {peak:.1f} dBTP")

    print(f"{'section':<12} {'bars':>7} {'stereo':>8} {'mono':>8} {'loss':>6}")
    for section in grid["sections"]:
        span = trim(section["start_seconds"], section["end_seconds"])
        stereo, _ = summary(meter(args.audio, span))
        mono, _ = summary(meter(args.audio, span + "," + MONO))
        loss = stereo - mono
        bars = f"{section['first_bar']}-{section['end_bar'] - 1}"
        print(f"{section['name']:<12} {bars:>7} {stereo:>8.1f} {mono:>8.1f} {loss:>6.1f}")
        if loss > MAX_MONO_LOSS:
            failures.append(f"{section['name']} loses {loss:.1f} LU in mono")

    steps = short_term(whole)
    print(f"{'drop':<12} {'start':>7} {'before':>8} {'S max':>8} {'S low':>8} {'S med':>8} "
          f"{'lift':>6}")
    for section in grid["sections"]:
        if not section["name"].startswith("drop"):
            continue
        start, end = section["start_seconds"], section["end_seconds"]
        before, _ = summary(meter(args.audio, trim(start - 8 * bar, start)))
        inside = sorted(s for t, s in steps if start + 3.0 <= t + 1e-6 and t <= end + 1e-6)
        loudest_before = max(
            s for t, s in steps if start - 8 * bar + 3.0 <= t + 1e-6 and t <= start + 1e-6)
        low = inside[len(inside) // 10]
        median = statistics.median(inside)
        lift = low - before
        print(f"{section['name']:<12} {start:>7.2f} {before:>8.1f} {loudest_before:>8.1f} "
              f"{low:>8.1f} {median:>8.1f} {lift:>6.1f}")
        if lift < MIN_DROP_LIFT:
            failures.append(f"{section['name']} stands only {lift:.1f} LU above the bars before")

    for failure in failures:
        print("MISSED:", failure)
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
