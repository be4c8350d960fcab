#!/usr/bin/python3
"""Measures an exported video of the demo for its grade: clipping, saturation and grain per
section of the music's grid, the flat logo's moments and the contrast of the text.

    tools/checks/grade_measure.py demo.mkv [--patch assets/cables.json] [--grid tools/zelvorine-grid.json]
                                 [--size WxH] [--from SECONDS] [--check]

The video is decoded by ffmpeg as 8-bit sRGB at its own size (or scaled to --size, area average);
frame n shows the patch at --from + n / 60 seconds. Luma is Y' = 0.2126 R' + 0.7152 G' + 0.0722 B'
on the decoded codes, in full-range codes 0..255; relative luminance (for contrast ratios) is the
same weighting of the linearised values, and a contrast is the ratio (L1 + 0.05) / (L2 + 0.05)
of two of them, the brighter over the darker. A pixel is lit from LIT codes of luma.

- Per section (frames in a fade, a transition or a flash, iFadeFromBlack other than 1, left out):
  clipping, the share of lit pixels with a channel at CLIP or more that are no highlight (a
  highlight has every channel at HIGHLIGHT or more: near-white speculars); the mean saturation
  (HSV S) of lit pixels; and the grain, the RMS of a frame's luma minus its 3 x 3 box mean
  (scaled by 3 / sqrt 8, so that white noise reads its own standard deviation) over flat mid-tone
  pixels: lit, below HIGHLIGHT, where the 3 x 3 median of the luma spans less than FLAT codes in
  the 5 x 5 window round the pixel and the luma less than SPECK in the 3 x 3 (outliers beyond
  OUTLIER robust spreads left out as texture); averaged over frames. The risers' grain is
  reported separately.
- The flat logo's moments, from the patch: spans of frames where the flat logo is at full
  strength (0.99 or more) with no fade or flash and one world; each one's length, what ends it,
  the contrast of the logo's opaque pixels (assets/plomvareth.svg rendered by rsvg-convert
  at the frame's size) against a ring of RING x the height round the logo's bounding box, and the
  grain over the box and ring.
- The text, in frames where a page is fully written (iPlomvarethBlendin -1): per line, in its
  band (the line's extent as tools/choreography/choreography.py places it), the strokes are the
  brightest thin structures (the luma's white top-hat, at least half the band's strongest); the
  contrast of the strokes against the rest of the band away from them, and how busy that
  ground is (standard deviation of its luma).

Prints a table; status 0, or with --check 1 when a goal is missed; 2 when it cannot run.
Needs ffmpeg, rsvg-convert and python3-numpy.
"""
import argparse
import json
import math
import pathlib
import subprocess
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "choreography"))
import choreography  # noqa: E402
import export_measure  # noqa: E402
import scene  # noqa: E402

FPS = 60
LOGO = ROOT / "assets" / "plomvareth.svg"
WEIGHTS = np.array([0.2126, 0.7152, 0.0722], np.float32)
LIT = 25.5            # luma codes: 10 % of full scale
CLIP = 250            # a channel code counted as clipped
HIGHLIGHT = 230       # every channel at least this: a highlight
FLAT = 12.0           # luma codes: the most a flat region's median picture spans in 5 x 5
SPECK = 40.0          # luma codes: the most the 3 x 3 pixels round a flat pixel span (more is
                      # a detail a pixel wide, a far lit window, which the median also takes out)
OUTLIER = 3.5         # robust spreads of the residual: beyond it, texture
MIN_FLAT = 0.01       # of a region's pixels: fewer flat ones and its grain is not measured
FULL_LOGO = 0.99      # the flat logo's strength counted as full
RING = 0.06           # the logo's ring, of the frame's height
CLIP_GOAL = 0.05
SATURATION_GOAL = 0.7
RISER_GRAIN_GOAL = 3.0
LOGO_SECONDS_GOAL = 3.0
LOGO_CONTRAST_GOAL = 3.0
LOGO_GRAIN_GOAL = 2.0
TEXT_CONTRAST_GOAL = 4.5


def contrast_ratio(a, b):
    """The contrast ratio of two relative luminances."""
    return (max(a, b) + 0.05) / (min(a, b) + 0.05)


def window(a, k, reduce):
    """`reduce` (np.add, np.minimum or np.maximum) over the k x k window round every pixel of the
    last two axes, the edges repeated."""
    r = k // 2
    p = np.pad(a, [(0, 0)] * (a.ndim - 2) + [(r, r), (r, r)], mode="edge")
    h, w = a.shape[-2:]
    out = p[..., :h, :w].copy()
    for dy in range(k):
        for dx in range(k):
            if dy or dx:
                reduce(out, p[..., dy:dy + h, dx:dx + w], out=out)
    return out


def grain_map(luma):
    """Per pixel of frames n x H x W: the grain residual, and where it is measured: flat (the
    3 x 3 median, which takes the grain out, spans less than FLAT codes in the 5 x 5 window round
    the pixel: no edges or lit windows; and no speck in the residual's 3 x 3 pixels), mid-tone,
    two pixels in from the edges."""
    residual = (luma - window(luma, 3, np.add) / 9.0) * math.sqrt(9.0 / 8.0)
    h, w = luma.shape[-2:]
    p = np.pad(luma, [(0, 0)] * (luma.ndim - 2) + [(1, 1), (1, 1)], mode="edge")
    median = np.partition(np.stack([p[..., dy:dy + h, dx:dx + w] for dy in range(3)
                                    for dx in range(3)]), 4, axis=0)[4]
    spread = window(median, 5, np.maximum) - window(median, 5, np.minimum)
    speck = window(luma, 3, np.maximum) - window(luma, 3, np.minimum)
    flat = (spread < FLAT) & (speck < SPECK) & (luma >= LIT) & (luma < HIGHLIGHT)
    flat[..., :2, :] = flat[..., -2:, :] = flat[..., :, :2] = flat[..., :, -2:] = False
    return residual, flat


def rms(residual, flat):
    """The grain of one frame's region, NaN with too few flat pixels: the RMS of the residual,
    leaving out what lies beyond OUTLIER times its robust spread (1.4826 x its median absolute
    value): texture the flat test let through, not grain."""
    values = np.abs(residual[flat])
    if len(values) < max(4, MIN_FLAT * flat.size):
        return math.nan
    values = values[values <= OUTLIER * 1.4826 * np.median(values) + 0.5]
    return float(np.sqrt(np.mean(values ** 2)))


def logo_regions(width, height):
    """The logo's opaque pixels, its ring, and its box with the ring (boolean H x W)."""
    rgba = subprocess.run(
        f"rsvg-convert -w {width} -h {height} '{LOGO}' | ffmpeg -nostdin -v error -f png_pipe -i - "
        "-f rawvideo -pix_fmt rgba -", shell=True, capture_output=True, check=True).stdout
    alpha = np.frombuffer(rgba, np.uint8).reshape(height, width, 4)[..., 3]
    ys, xs = np.nonzero(alpha > 0)
    m = max(1, round(RING * height))
    box = np.zeros((height, width), bool)
    box[ys.min():ys.max() + 1, xs.min():xs.max() + 1] = True
    around = np.zeros((height, width), bool)
    around[max(0, ys.min() - m):ys.max() + 1 + m, max(0, xs.min() - m):xs.max() + 1 + m] = True
    return alpha > 240, around & ~box, around


def text_band(line, width, height):
    """Rows and columns (slices) of a line of text's band: its characters' cells and a little
    round them, as the shader dims the ground behind them."""
    text, x, y, cap = line
    half_width = (len(text) * 6 - 2) * cap / 12.0 + 0.1 * cap
    top = int(round((height - 1 - (y + 0.7 * cap) * height) / 2))
    bottom = int(round((height - 1 - (y - 0.7 * cap) * height) / 2))
    left = int(round(((x - half_width) * height + width - 1) / 2))
    right = int(round(((x + half_width) * height + width - 1) / 2))
    return slice(max(0, top), min(height, bottom + 1)), slice(max(0, left), min(width, right + 1))


def text_figures(luma, lum, line):
    """(contrast, ground's luma std) of one line of text in one frame."""
    height, width = luma.shape
    rows, cols = text_band(line, width, height)
    band, band_lum = luma[rows, cols], lum[rows, cols]
    cap = line[3] * height / 2.0
    k = max(5, 2 * int(0.2 * cap) + 1)  # wider than a stroke, narrower than a glyph's hole
    tophat = band - window(window(band, k, np.minimum), k, np.maximum)
    strongest = np.percentile(tophat, 99)
    if strongest <= 0:
        return None
    strokes = tophat >= 0.5 * strongest
    near = window(strokes.astype(np.uint8), 2 * int(0.15 * cap) + 5, np.maximum).astype(bool)
    ground = ~near
    if not ground.any():
        return None
    return (contrast_ratio(float(band_lum[strokes].mean()), float(band_lum[ground].mean())),
            float(band[ground].std()))


class Plan:
    """What the patch has every frame show: kept (no fade or flash), the logo's spans and the
    frames with a fully written page."""

    def __init__(self, document, start=0.0, frames=0):
        ports = scene.curves(document)
        end = max(key[0] for curve in ports.values() for key in curve.keys)
        frames = max(frames, int(math.ceil((end - start) * FPS)) + FPS)  # past the last key
        times = start + np.arange(frames) / FPS
        blend = np.array([ports["iPlomvarethBlendin"](t) for t in times])
        fade = np.array([ports["iFadeFromBlack"](t) for t in times])
        content = np.array([int(ports["iBackPlaneContent"](t)) for t in times])
        self.times = times
        self.kept = np.abs(fade - 1.0) < 1e-3
        self.page = np.where((np.abs(blend + 1.0) < 1e-6) & self.kept, content // 8 % 8, 0)
        strength = np.where(blend <= 1.0, np.clip(blend, 0, 1),
                            np.where(blend <= 12.0, np.clip(blend - 11.0, 0, 1), 0.0))
        world = content % 8
        self.spans = []  # (first frame, end frame, what ends it)
        n = 0
        while n < frames:
            if not (strength[n] >= FULL_LOGO and self.kept[n]):
                n += 1
                continue
            first = n
            while n < frames and strength[n] >= FULL_LOGO and self.kept[n] and world[n] == world[first]:
                n += 1
            if n >= frames:
                cause = "the demo's end"
            elif fade[n] > 1.0:
                cause = "a flash"
            elif fade[n] < 1.0:
                cause = "a fade"
            elif world[n] != world[first]:
                cause = "a cut"
            else:
                cause = "the logo fading"
            self.spans.append((first, n, cause))
        self.logo = np.zeros(frames, bool)
        for first, end, _ in self.spans:
            self.logo[first:end] = True


def measure(video, document, width, height, start=0.0):
    """Per-frame figures of the video (dict of arrays) and the plan of the patch."""
    plan = Plan(document, start)
    count = len(plan.times)
    opaque, ring, around = logo_regions(width, height) if plan.spans else (None, None, None)
    figures = {k: [] for k in ("lit", "clipped", "saturation", "grain", "logo", "ring",
                                "logo_grain", "text")}
    n = 0
    chunk = max(1, 4_000_000 // (width * height))
    for frames in export_measure.decode(video, width, height, chunk):
        luma = frames.astype(np.float32) @ WEIGHTS
        lum = export_measure.linear_luminance(frames)
        top, bottom = frames.max(axis=-1), frames.min(axis=-1)
        lit = luma >= LIT
        clipped = lit & (top >= CLIP) & (bottom < HIGHLIGHT)
        saturation = np.where(lit, (top.astype(np.float32) - bottom) / np.maximum(top, 1), 0.0)
        residual, flat = grain_map(luma)
        for i in range(len(frames)):
            f = n + i
            figures["lit"].append(np.count_nonzero(lit[i]))
            figures["clipped"].append(np.count_nonzero(clipped[i]))
            figures["saturation"].append(float(saturation[i].sum()))
            figures["grain"].append(rms(residual[i], flat[i]))
            inside = f < count and plan.logo[f]
            figures["logo"].append(float(lum[i][opaque].mean()) if inside else math.nan)
            figures["ring"].append(float(lum[i][ring].mean()) if inside and ring.any() else math.nan)
            figures["logo_grain"].append(rms(residual[i], flat[i] & around) if inside else math.nan)
            page = plan.page[f] if f < count else 0
            figures["text"].append([text_figures(luma[i], lum[i], line)
                                    for line in choreography.PAGES[page]] if page else [])
        n += len(frames)
    if not n:
        raise ValueError(f"{video} holds no video frames")
    if n > count:
        plan = Plan(document, start, n)
    result = {k: (v if k == "text" else np.array(v, np.float64)) for k, v in figures.items()}
    result["frames"] = n
    return result, plan


def section_row(result, plan, first, end):
    """(frames kept, clipped share, mean saturation, grain) of frames [first, end)."""
    keep = np.zeros(result["frames"], bool)
    keep[first:min(end, result["frames"])] = True
    keep &= plan.kept[:result["frames"]]
    lit = result["lit"][keep].sum()
    if not keep.any() or not lit:
        return int(keep.sum()), math.nan, math.nan, math.nan
    grain = result["grain"][keep]
    grain = float(np.nanmean(grain)) if np.isfinite(grain).any() else math.nan
    return (int(keep.sum()), result["clipped"][keep].sum() / lit,
            result["saturation"][keep].sum() / lit, grain)


def logo_figures(result, span):
    """(seconds, mean contrast, lowest contrast, logo brighter than its ring, grain) of one of
    the logo's spans; None for a span the video does not show."""
    first, end, _ = span
    shown = slice(first, min(end, result["frames"]))
    logo, ring = result["logo"][shown], result["ring"][shown]
    seen = np.isfinite(logo) & np.isfinite(ring)
    if not seen.any():
        return None
    contrast = np.array([contrast_ratio(a, b) for a, b in zip(logo[seen], ring[seen])])
    grain = result["logo_grain"][shown]
    grain = float(np.nanmean(grain)) if np.isfinite(grain).any() else math.nan
    return ((end - first) / FPS, float(contrast.mean()), float(contrast.min()),
            bool(logo[seen].mean() > ring[seen].mean()), grain)


def text_rows(result, plan):
    """Per line of text shown: (frames, first time, mean contrast, lowest, mean ground std)."""
    by_line = {}
    for f, figures in enumerate(result["text"]):
        for line, value in zip(choreography.PAGES[plan.page[f]], figures):
            if value is not None:
                by_line.setdefault(line[0], []).append((plan.times[f], *value))
    rows = {}
    for text, values in by_line.items():
        times, contrast, busy = (np.array(v) for v in zip(*values))
        rows[text] = (len(values), float(times.min()), float(contrast.mean()), float(contrast.min()),
                      float(busy.mean()))
    return rows


def report(result, plan, grid, start=0.0):
    """The table's lines and the number of goals missed."""
    lines, missed = [], 0

    def frame_of(t):
        return int(math.ceil((t - start) * FPS - 1e-9))

    def mark(*faults):
        """The row's mark: MISSED and which goals, when any of `faults` (name or "") is set."""
        nonlocal missed
        faults = [f for f in faults if f]
        missed += bool(faults)
        return "  MISSED: " + ", ".join(faults) if faults else ""

    lines.append(f"grade per section (fades and flashes left out; luma in full-range codes 0..255; "
                 f"goals: clipped <= {CLIP_GOAL:.0%}, saturation <= {SATURATION_GOAL})")
    lines.append(f"  {'section':<12} {'frames':>6} {'clipped':>8} {'saturation':>10} {'grain':>6}")
    rows = [(s["name"], s["start_seconds"], s["end_seconds"]) for s in grid["sections"]]
    risers = [(f"riser {a:g}-{b:g}", a, b) for a, b in grid.get("risers", [])]
    for name, a, b in rows + risers:
        first, end = max(0, frame_of(a)), frame_of(b)
        if end <= 0 or first >= result["frames"]:
            continue
        kept, clipped, saturation, grain = section_row(result, plan, first, end)
        if math.isnan(clipped):
            lines.append(f"  {name:<12} {kept:6d}  no lit frames")
            continue
        faults = (("grain" if grain > RISER_GRAIN_GOAL else ""),) if name.startswith("riser") else \
            ("clipped" if clipped > CLIP_GOAL else "", "saturation" if saturation > SATURATION_GOAL else "")
        lines.append(f"  {name:<12} {kept:6d} {clipped:8.1%} {saturation:10.3f} {grain:6.2f}"
                     f"{mark(*faults)}")
    lines.append(f"  (riser grain goal <= {RISER_GRAIN_GOAL:g} codes)")

    lines.append(f"flat logo at full strength (goals: >= {LOGO_SECONDS_GOAL:g} s, contrast >= "
                 f"{LOGO_CONTRAST_GOAL:g}:1 against its ring, grain <= {LOGO_GRAIN_GOAL:g} codes)")
    if not plan.spans:
        lines.append("  none")
    for span in plan.spans:
        figures = logo_figures(result, span)
        if figures is None:
            lines.append(f"  {plan.times[span[0]]:7.2f} s  {(span[1] - span[0]) / FPS:5.2f} s, "
                         f"ended by {span[2]}; not in the video")
            continue
        seconds, contrast, lowest, brighter, grain = figures
        faults = ("length" if seconds < LOGO_SECONDS_GOAL else "",
                  "contrast" if contrast < LOGO_CONTRAST_GOAL else "",
                  "grain" if grain > LOGO_GRAIN_GOAL else "")
        lines.append(f"  {plan.times[span[0]]:7.2f} s  {seconds:5.2f} s, ended by {span[2]}; contrast "
                     f"{contrast:.2f}:1 (lowest {lowest:.2f}), logo "
                     f"{'brighter' if brighter else 'darker'}; grain {grain:.2f}{mark(*faults)}")

    lines.append(f"text, fully written (goal: contrast >= {TEXT_CONTRAST_GOAL:g}:1; ground: std of "
                 f"its luma)")
    rows = text_rows(result, plan)
    if not rows:
        lines.append("  none")
    for text, (count, first, contrast, lowest, busy) in rows.items():
        lines.append(f"  {text:<18} {count:5d} frames from {first:6.2f} s: contrast "
                     f"{contrast:5.2f}:1 (lowest {lowest:.2f}), ground std {busy:5.1f}"
                     f"{mark('contrast' if contrast < TEXT_CONTRAST_GOAL else '')}")
    return lines, missed


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("video")
    parser.add_argument("--patch", default=str(ROOT / "assets" / "cables.json"))
    parser.add_argument("--grid", default=str(ROOT / "tools" / "zelvorine-grid.json"))
    parser.add_argument("--size", help="WxH to scale to (default: the video's own size)")
    parser.add_argument("--from", dest="start", type=float, default=0.0,
                        help="the demo's time at the video's first frame, seconds")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args(argv)
    try:
        grid = json.loads(pathlib.Path(args.grid).read_text())
        document = json.loads(pathlib.Path(args.patch).read_text())
        if args.size:
            width, height = (int(v) for v in args.size.split("x"))
        else:
            probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height", "-of", "csv=p=0", args.video],
                                   capture_output=True, text=True)
            width, height = (int(v) for v in probe.stdout.split(",")[:2])
        result, plan = measure(args.video, document, width, height, args.start)
    except (OSError, ValueError, KeyError, StopIteration, subprocess.CalledProcessError) as error:
        print(f"grade_measure: cannot measure {args.video}: {error}", file=sys.stderr)
        return 2
    print(f"{args.video}: {result['frames']} frames at {width}x{height}")
    lines, missed = report(result, plan, grid, args.start)
    print("\n".join(lines))
    print(f"{missed} goal(s) missed")
    return 1 if args.check and missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
