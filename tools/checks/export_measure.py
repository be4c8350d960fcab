#!/usr/bin/python3
"""Measures an exported video of the demo for flashes and composition, against the music's grid.

    tools/checks/export_measure.py demo.mkv [--grid tools/zelvorine-grid.json] [--size 160x90]

The video is decoded by ffmpeg, scaled down to --size (area average) as 8-bit RGB; each pixel's
linear luminance is the BT.709 weighting of its linearised sRGB values, and the frame's luma in
video levels is 16 + 219 x its Y' (black 16, white 235), as the encoder's Y plane holds it.

- Flashes: a pixel makes a transition when its linear luminance swings by 0.1 or more from its
  last extreme in the opposite direction (a rise after a fall or the start, and so on). The
  screen swings when at least a quarter of its pixels make a transition in the same direction
  within COHERENT frames (50 ms), the other way than its last transition; it swings back when at
  least a quarter of the screen, among the pixels of that swing, make the opposite transition
  within a second of it (so a bright shape moving across is no flash); a swing with no way back
  within a second is forgotten. A flash is a swing and its way back, so the flashes in a second
  are half the screen's transitions in any 60 frames. Goal: at most 3 in any second. The report
  adds the pixel-wise count for comparison: half the transitions that the busiest quarter of the
  pixels make in a second, each pixel on its own time, which also counts edges moving across.
- Kicks: the brightness jump of every kick, in luma levels of the frame's mean: the larger of
  the two frames from its onset on, minus the frame before it. Goal: at most 10.
- Composition, per section of the grid: the light's centre of gravity (weighted by linear
  luminance), its distance from the frame's centre in half-heights (the mean over the frames),
  and the share of the section's light inside the central disc of 11 % of the frame's area.
  Frames with no light (below 1e-4 mean linear luminance) are left out.

Prints the figures. Status 0; 2 when the video cannot be read. Needs ffmpeg and python3-numpy.
"""
import argparse
import json
import math
import pathlib
import subprocess
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
FPS = 60
FLASH_SWING = 0.1      # linear luminance
FLASH_AREA = 0.25      # of the screen
FLASH_GOAL = 3.0       # flashes in any second
COHERENT = 3           # frames within which a quarter of the screen's transitions count as one
KICK_GOAL = 10.0       # luma levels
DISC_AREA = 0.11       # of the frame


def decode(video, width, height, chunk=600):
    """The frames in chunks of up to `chunk`, each an array n x H x W x 3 of uint8 (sRGB, top row
    first), as ffmpeg decodes them."""
    proc = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-i", str(video), "-map", "0:v:0",
         "-vf", f"scale={width}:{height}:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    size = width * height * 3
    try:
        while True:
            data = proc.stdout.read(size * chunk)
            count = len(data) // size
            if count:
                yield np.frombuffer(data[:count * size], np.uint8).reshape(count, height, width, 3)
            if count < chunk:
                break
    finally:
        proc.stdout.close()
        error = proc.stderr.read().decode(errors="replace")
        if proc.wait() != 0:
            raise ValueError(error.strip() or f"ffmpeg ended with status {proc.returncode}")


_LINEAR = np.array([c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
                    for c in (np.arange(256) / 255.0)], np.float32)
_WEIGHTS = np.array([0.2126, 0.7152, 0.0722], np.float32)


def linear_luminance(frames):
    return _LINEAR[frames] @ _WEIGHTS


def luma_levels(frames):
    """Mean luma of every frame in 8-bit video levels."""
    return 16.0 + 219.0 * (frames.astype(np.float32) / 255.0 @ _WEIGHTS).mean(axis=(1, 2))


def pixel_transitions(lum):
    """Per frame and pixel: +1 where the pixel completes a rise of FLASH_SWING, -1 a fall (int8)."""
    n = lum.shape[0]
    flat = lum.reshape(n, -1)
    events = np.zeros(flat.shape, np.int8)
    direction = np.zeros(flat.shape[1], np.int8)  # 0 none yet, +1 last was a rise, -1 a fall
    extreme = flat[0].copy()                       # the last extreme since that transition
    low = flat[0].copy()
    high = flat[0].copy()
    for i in range(1, n):
        v = flat[i]
        low = np.minimum(low, v)
        high = np.maximum(high, v)
        rising = direction > 0
        falling = direction < 0
        extreme = np.where(rising, np.maximum(extreme, v), np.where(falling, np.minimum(extreme, v),
                                                                       extreme))
        fall = (rising & (extreme - v >= FLASH_SWING)) | \
               ((direction == 0) & (high - v >= FLASH_SWING))
        rise = (falling & (v - extreme >= FLASH_SWING)) | \
               ((direction == 0) & (v - low >= FLASH_SWING) & ~fall)
        events[i] = rise.astype(np.int8) - fall.astype(np.int8)
        direction = np.where(fall, -1, np.where(rise, 1, direction)).astype(np.int8)
        extreme = np.where(fall | rise, v, extreme)
    return events


def screen_flashes_per_second(events):
    """Per window of FPS frames ending at each frame: the screen's flashes (see the top)."""
    n, pixels = events.shape
    area = FLASH_AREA * pixels
    screen = np.zeros(n, np.int32)
    direction, last, swung = 0, -1, None  # swung: the pixels of a swing that has not come back
    for i in range(n):
        if swung is not None and i - last > FPS:
            swung = None  # no way back within a second: the next swing starts afresh
        if swung is None:
            # A swing: a quarter of the screen moving the same way within COHERENT frames, the
            # other way than the screen's last transition.
            recent = events[max(last + 1, i - COHERENT + 1):i + 1]
            for sign in (1, -1):
                moved = (recent == sign).any(axis=0)
                if sign != direction and np.count_nonzero(moved) >= area:
                    screen[i], direction, last, swung = 1, sign, i, moved
                    break
        else:
            # The way back: a quarter of the screen, among the pixels that swung, since the swing.
            back = (events[last + 1:i + 1] == -direction).any(axis=0) & swung
            if np.count_nonzero(back) >= area:
                screen[i], direction, last, swung = 1, -direction, i, None
    counts = np.convolve(screen, np.ones(FPS, np.int32))[:n]
    return counts / 2.0


def pixel_flashes_per_second(events):
    """Per window of FPS frames ending at each frame: half the transitions that the busiest
    quarter of the pixels makes, each pixel on its own time."""
    n, pixels = events.shape
    top = pixels - max(1, int(round(FLASH_AREA * pixels)))
    busy = (events != 0).astype(np.int32)
    counts = np.zeros(pixels, np.int32)
    result = np.zeros(n, np.float32)
    for i in range(n):
        counts += busy[i]
        if i >= FPS:
            counts -= busy[i - FPS]
        result[i] = np.partition(counts, top)[top] / 2.0
    return result


def kick_jumps(luma, kicks):
    jumps = []
    for t in kicks:
        first = math.ceil(t * FPS - 1e-9)
        if 1 <= first and first + 1 < len(luma):
            jumps.append((t, float(max(luma[first], luma[first + 1]) - luma[first - 1])))
    return jumps


def composition(lum, start, end):
    """(mean centroid distance in half-heights, share of light in the central disc, frames)."""
    n, h, w = lum.shape
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    half = h / 2.0
    dx = (xs + 0.5 - w / 2.0) / half
    dy = (ys + 0.5 - h / 2.0) / half
    radius = math.sqrt(DISC_AREA * w * h / math.pi) / half
    disc = (dx * dx + dy * dy) <= radius * radius
    first, last = int(math.ceil(start * FPS)), min(n, int(math.ceil(end * FPS)))
    if first >= n:
        return "not in the video"
    distances, inside, total = [], 0.0, 0.0
    for i in range(first, last):
        frame = lum[i]
        light = float(frame.sum())
        if light / frame.size < 1e-4:
            continue
        cx = float((frame * dx).sum()) / light
        cy = float((frame * dy).sum()) / light
        distances.append(math.hypot(cx, cy))
        inside += float(frame[disc].sum())
        total += light
    if not distances:
        return None
    return float(np.mean(distances)), inside / total, len(distances)


def measure(video, grid, width=160, height=90):
    lums, lumas = [], []
    for frames in decode(video, width, height):
        lums.append(linear_luminance(frames))
        lumas.append(luma_levels(frames))
    if not lums:
        raise ValueError(f"{video} holds no video frames")
    lum = np.concatenate(lums)
    luma = np.concatenate(lumas)
    events = pixel_transitions(lum)
    return {
        "frames": len(lum),
        "flashes": screen_flashes_per_second(events),
        "pixel_flashes": pixel_flashes_per_second(events),
        "kicks": kick_jumps(luma, grid["kicks"]),
        "sections": [(s["name"], composition(lum, s["start_seconds"], s["end_seconds"]))
                     for s in grid["sections"]],
    }


def report(result, grid):
    lines = []
    per_second = result["flashes"]
    worst = int(np.argmax(per_second))
    over = np.nonzero(per_second > FLASH_GOAL)[0]
    lines.append(f"flashes: at most {per_second[worst]:.1f} in a second (the second ending at "
                 f"{(worst + 1) / FPS:.2f} s; goal <= {FLASH_GOAL:g})")
    if len(over):
        # The windows over the goal, overlapping ones merged: [start, end) in seconds.
        spans = []
        for i in over:
            start, end = (i + 1 - FPS) / FPS, (i + 1) / FPS
            if spans and start <= spans[-1][1]:
                spans[-1][1] = end
                spans[-1][2] = max(spans[-1][2], per_second[i])
            else:
                spans.append([max(0.0, start), end, per_second[i]])
        lines.append("  over the goal in: " + ", ".join(
            f"{a:.2f}-{b:.2f} s (up to {m:.1f})" for a, b, m in spans))
    if "pixel_flashes" in result:
        pixel = result["pixel_flashes"]
        lines.append(f"  pixel-wise count: at most {pixel.max():.1f} in a second (ending at "
                     f"{(int(np.argmax(pixel)) + 1) / FPS:.2f} s)")
    jumps = result["kicks"]
    if jumps:
        values = [j for _, j in jumps]
        lines.append(f"kicks: {len(jumps)}, brightness jump median {np.median(values):.1f}, "
                     f"max {max(values):.1f} luma levels (at {jumps[int(np.argmax(values))][0]:.3f} "
                     f"s); {sum(v > KICK_GOAL for v in values)} over {KICK_GOAL:g}")
        for s in grid["sections"]:
            inside = [j for t, j in jumps if s["start_seconds"] <= t < s["end_seconds"]]
            if inside:
                lines.append(f"  {s['name']:<12} {len(inside):4d} kicks, median "
                             f"{np.median(inside):5.1f}, max {max(inside):5.1f}")
    lines.append(f"composition (light's centroid from the centre in half-heights, mean over "
                 f"frames; share of light in the central disc of {DISC_AREA:.0%} of the frame)")
    lines.append(f"  {'section':<12} {'frames':>6} {'centroid':>9} {'disc':>7}")
    off = 0
    for name, figures in result["sections"]:
        if figures is None or isinstance(figures, str):
            lines.append(f"  {name:<12} {figures or 'no light'}")
            continue
        distance, share, count = figures
        composed = distance >= 0.25 and share <= 0.15
        off += composed
        lines.append(f"  {name:<12} {count:6d} {distance:9.3f} {share:7.1%}"
                     f"{'  off-centre' if composed else ''}")
    lines.append(f"  {off} of {len(result['sections'])} sections with the centroid at least 0.25 "
                 f"half-heights off centre and at most 15 % of the light in the disc (goal >= 4)")
    return lines


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("video")
    parser.add_argument("--grid", default=str(ROOT / "tools" / "zelvorine-grid.json"))
    parser.add_argument("--size", default="160x90")
    args = parser.parse_args(argv)
    width, height = (int(v) for v in args.size.split("x"))
    grid = json.loads(pathlib.Path(args.grid).read_text())
    try:
        result = measure(args.video, grid, width, height)
    except ValueError as error:
        print(f"export_measure: cannot read {args.video}: {error}", file=sys.stderr)
        return 2
    print(f"{args.video}: {result['frames']} frames at {width}x{height}")
    print("\n".join(report(result, grid)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
