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
  reference also the loudest short-term window that lies wholly inside those 8 bars;
- each drop: the range of its short-term loudness (the 95th minus the 10th percentile of those
  windows, as the loudness range of EBU Tech 3342 takes them), which shows whether it changes;
- each drop: the left/right correlation of its highs (above 1 kHz, the stereo width) and of its
  lows (below 120 Hz, which should stay mono), from its samples band-limited by ffmpeg;
- harmony: a chroma vector per bar (the spectrum's power from 65 Hz to 2.1 kHz folded onto
  the twelve pitch classes), and the mean cosine similarity bar by bar between the two drops at
  the transposition that matches best (so a drop that only moves the first one up or down a few
  semitones scores near 1), and within each drop between bars four apart (a four-bar loop
  played over and over scores near 1).

With --check the exit status is 1 when a figure misses its target: integrated -14 +/- 1 LUFS,
true peak at or below -1.5 dBTP, no section losing more than 1 LU in mono, the quietest tenth
of each drop's short-term loudness at least 4 LU above the 8 bars before it, a short-term
loudness range of at least 2 LU within each drop, a correlation between 0.6 and 0.9 above 1 kHz
and above 0.95 below 120 Hz in each drop, and a harmony match between the drops below 0.85.
"""
import argparse
import array
import cmath
import json
import math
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
MIN_DROP_RANGE = 2.0
HIGH_CORRELATION = (0.6, 0.9)
MIN_LOW_CORRELATION = 0.95
MAX_HARMONY_MATCH = 0.85

HIGH_BAND = "highpass=f=1000,highpass=f=1000"  # fourth order
LOW_BAND = "lowpass=f=120,lowpass=f=120"
CHROMA_RATE = 11025  # Hz; the chroma's band ends far below its Nyquist frequency
CHROMA_FRAME = 8192  # samples per FFT: 1.3 Hz bins, fine enough for a semitone at 65 Hz
CHROMA_HOP = 2048
CHROMA_BAND = (65.0, 2100.0)  # Hz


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


def samples(path, filters, rate, channels=2):
    """The first audio track after `filters`, at `rate`, as one float array per channel."""
    command = ["ffmpeg", "-nostdin", "-v", "error"] + input_args(path)
    command += ["-map", "0:a:0", "-af", filters, "-ac", str(channels), "-ar", str(rate),
                "-f", "f32le", "-"]
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"ffmpeg failed on {path}:\n{done.stderr.decode()[-2000:]}")
    data = array.array("f")
    data.frombytes(done.stdout[:len(done.stdout) // 4 * 4])
    return [data[c::channels] for c in range(channels)]


def correlation(path, start, end, band, rate):
    """Left/right correlation of [start, end) after the band filter: the sum of L*R over the
    square root of the product of the sums of squares (1: mono, 0: unrelated)."""
    left, right = samples(path, trim(start, end) + "," + band, rate)
    lr = math.fsum(a * b for a, b in zip(left, right))
    ll = math.fsum(a * a for a in left)
    rr = math.fsum(b * b for b in right)
    return lr / math.sqrt(ll * rr) if ll > 0 and rr > 0 else 1.0


def fft(values):
    """In-place iterative radix-2 FFT of a list of complex numbers whose length is a power of 2."""
    n = len(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            values[i], values[j] = values[j], values[i]
    size = 2
    while size <= n:
        half = size // 2
        step = cmath.exp(-2j * math.pi / size)
        twiddles = [step ** k for k in range(half)]
        for first in range(0, n, size):
            for k in range(half):
                a = values[first + k]
                b = values[first + k + half] * twiddles[k]
                values[first + k] = a + b
                values[first + k + half] = a - b
        size *= 2
    return values


def chroma_by_bar(path, start, bars, bar):
    """One unit-length chroma vector (A, A#, ..., G#) per bar of the `bars` bars from `start`:
    the power spectra of the Hann-windowed frames that start in the bar, each bin between
    CHROMA_BAND added to its nearest pitch class."""
    (mono,) = samples(path, trim(start, start + bars * bar + CHROMA_FRAME / CHROMA_RATE)
                      + ",pan=mono|c0=0.5*c0+0.5*c1", CHROMA_RATE, channels=1)
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / CHROMA_FRAME) for i in range(CHROMA_FRAME)]
    resolution = CHROMA_RATE / CHROMA_FRAME
    bins = [(k, round(12 * math.log2(k * resolution / 440.0)) % 12)
            for k in range(1, CHROMA_FRAME // 2)
            if CHROMA_BAND[0] <= k * resolution <= CHROMA_BAND[1]]
    chroma = [[0.0] * 12 for _ in range(bars)]
    position = 0
    while position + CHROMA_FRAME <= len(mono):
        index = int(position / CHROMA_RATE / bar)
        if index >= bars:
            break
        spectrum = fft([complex(v * w) for v, w in
                        zip(mono[position:position + CHROMA_FRAME], window)])
        for k, pitch_class in bins:
            chroma[index][pitch_class] += abs(spectrum[k]) ** 2
        position += CHROMA_HOP
    for vector in chroma:
        length = math.sqrt(sum(v * v for v in vector)) or 1.0
        vector[:] = [v / length for v in vector]
    return chroma


def match(first, second, shift=0):
    """Mean cosine similarity, bar by bar, of two runs of chroma vectors, the second one's pitch
    classes moved down `shift` semitones."""
    pairs = list(zip(first, second))
    return sum(sum(a[c] * b[(c + shift) % 12] for c in range(12)) for a, b in pairs) / len(pairs)


def best_match(first, second):
    """(similarity, shift in semitones) at the transposition that matches best."""
    return max((match(first, second, shift), shift) for shift in range(12))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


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

    drops = [s for s in grid["sections"] if s["name"].startswith("drop")]
    print(f"{'drop':<12} {'S range':>8} {'S p10':>8} {'S p95':>8} {'r >1k':>7} {'r <120':>7} "
          f"{'repeat':>7}")
    chromas = []
    for section in drops:
        start, end = section["start_seconds"], section["end_seconds"]
        inside = [s for t, s in steps if start + 3.0 <= t + 1e-6 and t <= end + 1e-6]
        low, high = percentile(inside, 0.10), percentile(inside, 0.95)
        wide = correlation(args.audio, start, end, HIGH_BAND, 48000)
        bass = correlation(args.audio, start, end, LOW_BAND, 4000)
        chroma = chroma_by_bar(args.audio, start, section["bar_count"], bar)
        chromas.append(chroma)
        repeat = match(chroma[:-4], chroma[4:])
        print(f"{section['name']:<12} {high - low:>8.1f} {low:>8.1f} {high:>8.1f} {wide:>7.2f} "
              f"{bass:>7.2f} {repeat:>7.2f}")
        if high - low < MIN_DROP_RANGE:
            failures.append(f"{section['name']}'s short-term loudness ranges over only "
                            f"{high - low:.1f} LU")
        if not HIGH_CORRELATION[0] <= wide <= HIGH_CORRELATION[1]:
            failures.append(f"{section['name']}'s correlation above 1 kHz is {wide:.2f}")
        if bass < MIN_LOW_CORRELATION:
            failures.append(f"{section['name']}'s correlation below 120 Hz is {bass:.2f}")
    for k in range(1, len(chromas)):
        first, second = chromas[0], chromas[k]
        similarity, shift = best_match(first, second)
        print(f"harmony of {drops[k]['name']} against {drops[0]['name']}, bar by bar: "
              f"{similarity:.2f} at its best transposition ({shift:+d} semitones), "
              f"{match(first, second):.2f} as it stands")
        if similarity >= MAX_HARMONY_MATCH:
            failures.append(f"{drops[k]['name']} matches {drops[0]['name']}'s harmony at "
                            f"{similarity:.2f}")

    for failure in failures:
        print("MISSED:", failure)
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
