#!/usr/bin/python3
"""Measures how the picture of an exported video answers the melodies: for every melodic part of
the music's grid, the picture's change at the part's onsets against its change at random moments.

    /usr/bin/python3 tools/choreography/melody_response.py demo.mkv [--grid GRID] [--part NAME]...
                                                           [--section NAME]...
                                                           [--check] [--min-ratio 2] [--min-parts 2]

The picture's change at frame k is the mean absolute difference of luma between frames k - 1 and
k, on frames that ffmpeg scales down to WIDTH x HEIGHT (so it counts a light, a shape or a line of
type that appears, moves or flashes, and ignores noise and grain). The response at a moment t is
the larger change of the first two frames from t on (frame k shows demo time k / 60 s; an event
keyed at t may land on the frame after it). The melodic parts are the lists under `melodies` in
the grid (lead, bell, pluck, pad, ...).

The drums already move the picture, so every onset that falls within DRUM_GUARD of a kick, a clap,
a crash or a fill's hit is left out, and so is every random moment that does: what remains is
the answer to the melody alone. For each remaining onset, RANDOM_PER_ONSET random moments are
drawn from the same section (seeded, so every run gives the same figures): the baseline sees the
same scenes as the onsets. A part's ratio is its mean response at its onsets over the mean
response at its random moments: about 1 when the picture ignores the part, 2 or more when an
element of the picture follows it.

With --section (one or more sections of the grid, by name) only the onsets inside each named
section count, one table a section: the answer to the melody in that section alone (a drop's
own element, say). With --check the exit status is 1 unless at least --min-parts parts reach
--min-ratio (in every named section).
Standard library and ffmpeg only.
"""
import argparse
import bisect
import json
import pathlib
import random
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
FPS = 60
WIDTH, HEIGHT = 64, 36
DRUM_GUARD = 1.5 / FPS  # seconds either side of a drum hit
RANDOM_PER_ONSET = 20
DRUM_PARTS = ("kicks", "claps", "crashes", "fill_hits")


def frame_changes(video):
    """Per frame: mean absolute luma difference to the frame before (0 for the first frame)."""
    command = ["ffmpeg", "-nostdin", "-v", "error", "-i", str(video), "-map", "0:v:0",
               "-vf", f"scale={WIDTH}:{HEIGHT}:flags=area,format=gray", "-f", "rawvideo", "-"]
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"ffmpeg cannot read {video}:\n{done.stderr.decode()[-2000:]}")
    size = WIDTH * HEIGHT
    data = done.stdout
    frames = [data[k:k + size] for k in range(0, len(data) - size + 1, size)]
    if len(frames) < 3:
        sys.exit(f"{video} holds {len(frames)} video frames; too few to measure")
    changes = [0.0]
    for before, after in zip(frames, frames[1:]):
        changes.append(sum(abs(a - b) for a, b in zip(after, before)) / size)
    return changes


def response(changes, t):
    """The larger change of the first two frames at or after t, or None beyond the video."""
    first = max(1, int(-(-round(t * FPS, 6) // 1)))
    if first + 1 >= len(changes):
        return None
    return max(changes[first], changes[first + 1])


def near(sorted_times, t, guard):
    """Whether a time of the sorted list lies within `guard` of t."""
    k = bisect.bisect_left(sorted_times, t - guard)
    return k < len(sorted_times) and sorted_times[k] <= t + guard


def measure(changes, grid, parts, seed=1, section=None):
    """{part: (onsets used, onsets left out, mean at onsets, mean at random moments, ratio)};
    with `section` (a name of the grid's sections) only the onsets inside it."""
    drums = sorted(t for name in DRUM_PARTS for t in grid.get(name, []))
    sections = [(s["start_seconds"], s["end_seconds"]) for s in grid["sections"]]
    inside = [(s["start_seconds"], s["end_seconds"]) for s in grid["sections"]
              if section is None or s["name"] == section]
    results = {}
    for part in parts:
        rng = random.Random(f"{seed}:{part}")
        at_onsets, at_random, left_out = [], [], 0
        for t in grid["melodies"][part]:
            if not any(a <= t < b for a, b in inside):
                continue
            value = response(changes, t)
            if value is None or near(drums, t, DRUM_GUARD):
                left_out += 1
                continue
            at_onsets.append(value)
            start, end = next((a, b) for a, b in sections if a <= t < b)
            drawn = 0
            for _ in range(50 * RANDOM_PER_ONSET):
                if drawn == RANDOM_PER_ONSET:
                    break
                u = rng.uniform(start, end)
                value = response(changes, u)
                if value is None or near(drums, u, DRUM_GUARD):
                    continue
                at_random.append(value)
                drawn += 1
        if not at_onsets or not at_random:
            results[part] = (len(at_onsets), left_out, None, None, None)
            continue
        onset_mean = statistics.fmean(at_onsets)
        random_mean = statistics.fmean(at_random)
        ratio = onset_mean / random_mean if random_mean > 0 else float("inf")
        results[part] = (len(at_onsets), left_out, onset_mean, random_mean, ratio)
    return results


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("video", type=pathlib.Path)
    parser.add_argument("--grid", type=pathlib.Path, default=ROOT / "tools" / "zelvorine-grid.json")
    parser.add_argument("--part", action="append", help="a melodic part (default: all)")
    parser.add_argument("--section", action="append",
                        help="only the onsets in this section of the grid (default: the whole)")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--min-ratio", type=float, default=2.0)
    parser.add_argument("--min-parts", type=int, default=2)
    args = parser.parse_args(argv)

    grid = json.loads(args.grid.read_text())
    melodies = grid.get("melodies")
    if not isinstance(melodies, dict) or not melodies:
        sys.exit(f"{args.grid} lists no melodic parts (no 'melodies')")
    parts = args.part or sorted(melodies)
    unknown = [p for p in parts if p not in melodies]
    if unknown:
        sys.exit(f"no such melodic part in {args.grid}: {', '.join(unknown)} "
                 f"(there are {', '.join(sorted(melodies))})")

    names = [s["name"] for s in grid["sections"]]
    unknown = [s for s in args.section or [] if s not in names]
    if unknown:
        sys.exit(f"no such section in {args.grid}: {', '.join(unknown)} "
                 f"(there are {', '.join(names)})")

    changes = frame_changes(args.video)
    missed = False
    for section in args.section or [None]:
        results = measure(changes, grid, parts, section=section)
        if section is not None:
            print(f"section {section}")
        print(f"{'part':<8} {'onsets':>7} {'beside drums':>13} {'at onsets':>10} {'at random':>10} "
              f"{'ratio':>6}")
        reached = 0
        for part in parts:
            used, left_out, onset_mean, random_mean, ratio = results[part]
            if ratio is None:
                print(f"{part:<8} {used:>7} {left_out:>13} {'-':>10} {'-':>10} {'-':>6}")
                continue
            print(f"{part:<8} {used:>7} {left_out:>13} {onset_mean:>10.3f} {random_mean:>10.3f} "
                  f"{ratio:>6.2f}")
            reached += ratio >= args.min_ratio
        print(f"{reached} of {len(parts)} parts reach a ratio of {args.min_ratio:g}")
        missed = missed or reached < args.min_parts
    return 1 if args.check and missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
