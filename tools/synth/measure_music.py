#!/usr/bin/env python3
"""Measures the demo's music the way a listener's meter would, section by section.

    python3 tools/synth/measure_music.py [AUDIO] [--grid GRID] [--synth SYNTH] [--check]

AUDIO is anything ffmpeg reads (assets/zelvorine.ogg by default, an exported video's first audio
track, or raw samples from `zelvorine_synth --pcm`, named *.f32: f32le, 48 kHz, stereo). Every
figure comes from ffmpeg's EBU R128 meter (`-af ebur128`):

- the whole file: integrated loudness (LUFS) and true peak (dBTP), and the true peak of the file
  re-encoded with libopus at ffmpeg's defaults, as a video export encodes the music;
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
  played over and over scores near 1);
- the lead's phrasing, from the grid: in each drop, the share of the onsets of its second eight
  bars that fall where the first eight bars have one (1: the same rhythm twice);
- timbre: each drop's mel cepstrum (coefficients 1 to 12 of the cosine transform of the log of
  its mean power in 40 mel bands from 40 Hz to 16 kHz, so that the overall level drops out) and
  the cosine similarity of the two drops' cepstra;
- loudness per drop: the mean of its short-term loudness, against drop 1's; its integrated
  loudness through a 150 Hz high-pass (fourth order), against the full band (small speakers);
- the low end: the share of the drops' energy below 60 Hz (a brick wall, from the spectrum of
  each drop's mono mix);
- from stems that the synthesizer renders of the score (`zelvorine_synth --stem`, at their level
  in the mix and under its limiter; --synth names the program), whatever AUDIO is: the kick's
  attack, the time from each kick onset of the grid in the drops to the first sample of the kick
  stem that reaches 90 % of the largest one in the 50 ms after it (the median and the slowest
  tenth); and the lead against the pads: at each onset of the lead's part in a
  drop, the lead stem's and the pad stem's energy over the next 100 ms in the octave band
  (centres 250 Hz to 4 kHz) where the lead stem has the most, their difference in dB, the median
  over the drop's onsets.

With --check the exit status is 1 when a figure misses its target: integrated -14 +/- 1 LUFS,
true peak at or below -1.5 dBTP (as it is and re-encoded with libopus), no section losing more than 1 LU in mono, the quietest tenth
of each drop's short-term loudness at least 4 LU above the 8 bars before it, a short-term
loudness range of at least 2 LU within each drop, a correlation between 0.6 and 0.9 above 1 kHz
and above 0.95 below 120 Hz in each drop, a harmony match between the drops below 0.85, bars
four apart in each drop matching below 0.9, the lead's second eight bars in each drop sharing at
most 3/4 of their onsets with the first, a timbre match between the drops below 0.95, drop 2's
mean short-term loudness at least 1 LU above drop 1's, no drop losing more than 4 LU through the
150 Hz high-pass, at most 45 % of the drops' energy below 60 Hz, the kick's attack within 5 ms in
nine kicks of ten, and the lead at least 3 dB above the pads in each drop.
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
import tempfile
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
MAX_FOUR_BAR_REPEAT = 0.9
MAX_PHRASE_RHYTHM_MATCH = 0.75
MAX_TIMBRE_MATCH = 0.95
MIN_DROP_2_GAIN = 1.0  # LU of mean short-term loudness over drop 1
MAX_HIGHPASS_LOSS = 4.0
MAX_LOW_SHARE = 0.45
MAX_KICK_ATTACK = 0.005  # seconds
MIN_LEAD_OVER_PADS = 3.0  # dB

HIGH_BAND = "highpass=f=1000,highpass=f=1000"  # fourth order
SMALL_SPEAKER = "highpass=f=150,highpass=f=150"
SUB_CUTOFF = 60.0  # Hz
SUB_RATE = 1000  # Hz, the rate at which the low end's spectrum is taken
TIMBRE_RATE = 32000
TIMBRE_FRAME = 2048
TIMBRE_HOP = 3000  # samples between frames: a frame every 94 ms
MEL_BANDS, MEL_RANGE, CEPSTRUM = 40, (40.0, 16000.0), 12
OCTAVES = (250.0, 500.0, 1000.0, 2000.0, 4000.0)  # centres of the lead's candidate bands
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


def rms_level(path, filters):
    """RMS level in dB of both channels together after `filters`, from ffmpeg's astats."""
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-nostats"] + input_args(path)
    command += ["-map", "0:a:0", "-af", filters + ",pan=mono|c0=0.5*c0+0.5*c1,astats="
                "measure_perchannel=none:measure_overall=RMS_level", "-f", "null", "-"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"ffmpeg failed on {path}:\n{done.stderr[-2000:]}")
    return float(re.findall(r"RMS level dB:\s*(-?[0-9.]+|-inf)", done.stderr)[-1])


def energy_share(path, spans, cutoff):
    """The share of the energy of the spans (seconds) of the mono mix that lies below `cutoff`
    Hz, a brick wall: the spectrum of each span resampled to SUB_RATE (whose resampler keeps
    everything far below its Nyquist frequency), against the span's mean square at full rate."""
    total = low = 0.0
    for start, end in spans:
        full = 10 ** (rms_level(path, trim(start, end)) / 10) * (end - start)
        (mono,) = samples(path, trim(start, end) + ",pan=mono|c0=0.5*c0+0.5*c1", SUB_RATE,
                          channels=1)
        size = 1 << (len(mono) - 1).bit_length()
        spectrum = fft([complex(v) for v in mono] + [0j] * (size - len(mono)))
        bins = [k for k in range(size // 2) if k * SUB_RATE / size < cutoff]
        below = sum(abs(spectrum[k]) ** 2 * (1 if k == 0 else 2) for k in bins) / size
        total, low = total + full, low + below / SUB_RATE
    return low / total


def mel_cepstrum(path, start, end):
    """Coefficients 1..CEPSTRUM of the cosine transform of the log of the mean power of
    [start, end) in MEL_BANDS triangular mel bands (see the module's notes)."""
    (mono,) = samples(path, trim(start, end) + ",pan=mono|c0=0.5*c0+0.5*c1", TIMBRE_RATE,
                      channels=1)
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / TIMBRE_FRAME) for i in range(TIMBRE_FRAME)]
    power = [0.0] * (TIMBRE_FRAME // 2)
    position = 0
    while position + TIMBRE_FRAME <= len(mono):
        spectrum = fft([complex(v * w) for v, w in
                        zip(mono[position:position + TIMBRE_FRAME], window)])
        for k in range(len(power)):
            power[k] += abs(spectrum[k]) ** 2
        position += TIMBRE_HOP
    mel = lambda hz: 2595.0 * math.log10(1.0 + hz / 700.0)
    hz = lambda m: 700.0 * (10 ** (m / 2595.0) - 1.0)
    edges = [hz(mel(MEL_RANGE[0]) + (mel(MEL_RANGE[1]) - mel(MEL_RANGE[0])) * i / (MEL_BANDS + 1))
             for i in range(MEL_BANDS + 2)]
    resolution = TIMBRE_RATE / TIMBRE_FRAME
    bands = []
    for b in range(MEL_BANDS):
        low, centre, high = edges[b], edges[b + 1], edges[b + 2]
        total = 1e-12
        for k in range(int(low / resolution), int(high / resolution) + 2):
            f = k * resolution
            if low < f < high and k < len(power):
                total += power[k] * ((f - low) / (centre - low) if f <= centre
                                     else (high - f) / (high - centre))
        bands.append(math.log(total))
    return [sum(v * math.cos(math.pi * c * (b + 0.5) / MEL_BANDS) for b, v in enumerate(bands))
            for c in range(1, CEPSTRUM + 1)]


def cosine(a, b):
    return sum(x * y for x, y in zip(a, b)) / math.sqrt(sum(x * x for x in a) *
                                                        sum(y * y for y in b))


def kick_attacks(kick, kicks):
    """Seconds from each kick onset to the first sample of the kick stem (a mono array at 48 kHz)
    that reaches 90 % of the largest one in the 50 ms after it."""
    attacks = []
    for t in kicks:
        first = int(round(t * 48000))
        window = kick[first:first + 2400]
        peak = max(abs(v) for v in window)
        attacks.append(next(i for i, v in enumerate(window) if abs(v) >= 0.9 * peak) / 48000)
    return attacks


def octave_energy(spectrum, centre, resolution):
    low, high = centre / math.sqrt(2), centre * math.sqrt(2)
    return sum(abs(spectrum[k]) ** 2 for k in range(int(low / resolution) + 1,
                                                     int(high / resolution) + 1))


def lead_over_pads(lead, pads, onsets):
    """dB of the lead stem over the pad stem in the lead's octave band, at each onset: the 100 ms
    after it (4096 samples at 48 kHz, Hann window). `lead` and `pads` are mono arrays."""
    size = 4096
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / size) for i in range(size)]
    resolution = 48000 / size
    out = []
    for t in onsets:
        first = int(round(t * 48000))
        if first + size > len(lead):
            continue
        a = fft([complex(v * w) for v, w in zip(lead[first:first + size], window)])
        b = fft([complex(v * w) for v, w in zip(pads[first:first + size], window)])
        centre = max(OCTAVES, key=lambda c: octave_energy(a, c, resolution))
        out.append(10 * math.log10(octave_energy(a, centre, resolution) /
                                   max(octave_energy(b, centre, resolution), 1e-20)))
    return out


def stems(synth, names, folder):
    """The score's stems of the named instruments, mono, 48 kHz, rendered by the synthesizer side
    by side: one array per name."""
    paths = [Path(folder) / f"{name}.f32" for name in names]
    runs = [subprocess.Popen([str(synth), "--stem", name, "--pcm", str(path)],
                             stderr=subprocess.PIPE, text=True)
            for name, path in zip(names, paths)]
    out = []
    for name, path, run in zip(names, paths, runs):
        _, errors = run.communicate()
        if run.returncode != 0:
            sys.exit(f"{synth} --stem {name} failed:\n{errors[-2000:]}")
        data = array.array("f")
        data.frombytes(path.read_bytes())
        out.append(array.array("f", ((a + b) * 0.5 for a, b in zip(data[0::2], data[1::2]))))
    return out


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("audio", nargs="?", default=ROOT / "assets" / "zelvorine.ogg", type=Path)
    parser.add_argument("--grid", default=ROOT / "tools" / "zelvorine-grid.json", type=Path)
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    parser.add_argument("--synth", default=ROOT / "build-tests" / "zelvorine_synth", type=Path,
                        help="the synthesizer that renders the stems")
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
    with tempfile.TemporaryDirectory() as folder:
        opus = Path(folder) / "music.mka"
        done = subprocess.run(["ffmpeg", "-nostdin", "-v", "error"] + input_args(args.audio) +
                              ["-map", "0:a:0", "-c:a", "libopus", str(opus)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"ffmpeg could not encode {args.audio} with libopus:\n{done.stderr[-2000:]}")
        _, opus_peak = summary(meter(opus))
    print(f"re-encoded with libopus: true peak {opus_peak:.1f} dBTP")
    if opus_peak > MAX_TRUE_PEAK:
        failures.append(f"true peak {opus_peak:.1f} dBTP re-encoded with libopus")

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
        if repeat >= MAX_FOUR_BAR_REPEAT:
            failures.append(f"{section['name']}'s bars four apart match at {repeat:.2f}")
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

    # The lead's phrasing: where its second eight bars start notes, against its first eight.
    sixteenth = grid["seconds_per_beat"] / 4
    for section in drops:
        start = section["start_seconds"]
        steps_of = lambda first: {round((t - start) / sixteenth) - first * 16
                                  for t in grid["melodies"]["lead"]
                                  if start + first * bar - 1e-6 <= t < start + (first + 8) * bar
                                  - 1e-6}
        first, second = steps_of(0), steps_of(8)
        shared = len(first & second) / max(1, len(second))
        print(f"{section['name']}: the lead's second eight bars share {shared:.2f} of their "
              f"onsets with the first ({len(second)} against {len(first)} onsets)")
        if shared > MAX_PHRASE_RHYTHM_MATCH:
            failures.append(f"{section['name']}'s lead repeats its rhythm ({shared:.2f})")

    cepstra = [mel_cepstrum(args.audio, s["start_seconds"], s["end_seconds"]) for s in drops]
    timbre = cosine(cepstra[0], cepstra[-1])
    print(f"timbre of {drops[-1]['name']} against {drops[0]['name']}: {timbre:.3f}")
    if timbre >= MAX_TIMBRE_MATCH:
        failures.append(f"{drops[-1]['name']}'s timbre matches {drops[0]['name']}'s at "
                        f"{timbre:.3f}")

    print(f"{'drop':<12} {'S mean':>8} {'I':>8} {'I >150':>8} {'loss':>6}")
    means = []
    for section in drops:
        start, end = section["start_seconds"], section["end_seconds"]
        inside = [s for t, s in steps if start + 3.0 <= t + 1e-6 and t <= end + 1e-6]
        means.append(statistics.fmean(inside))
        full, _ = summary(meter(args.audio, trim(start, end)))
        small, _ = summary(meter(args.audio, trim(start, end) + "," + SMALL_SPEAKER))
        print(f"{section['name']:<12} {means[-1]:>8.1f} {full:>8.1f} {small:>8.1f} "
              f"{full - small:>6.1f}")
        if full - small > MAX_HIGHPASS_LOSS:
            failures.append(f"{section['name']} loses {full - small:.1f} LU through a 150 Hz "
                            f"high-pass")
    gain = means[-1] - means[0]
    print(f"{drops[-1]['name']} against {drops[0]['name']}, mean short-term: {gain:+.1f} LU")
    if gain < MIN_DROP_2_GAIN:
        failures.append(f"{drops[-1]['name']} stands only {gain:+.1f} LU over "
                        f"{drops[0]['name']}")

    spans = [(s["start_seconds"], s["end_seconds"]) for s in drops]
    share = energy_share(args.audio, spans, SUB_CUTOFF)
    print(f"drops below 60 Hz: {100 * share:.0f} % of the energy")
    if share > MAX_LOW_SHARE:
        failures.append(f"{100 * share:.0f} % of the drops' energy lies below 60 Hz")

    if args.synth.exists():
        with tempfile.TemporaryDirectory() as folder:
            lead, vox, pads, kick = stems(args.synth, ["lead", "vox", "pad", "kick"], folder)
        lead = array.array("f", (a + b for a, b in zip(lead, vox)))  # the lead's role
        kicks = [t for t in grid["kicks"] if any(a <= t < b for a, b in spans)]
        attacks = sorted(kick_attacks(kick, kicks))
        slow = percentile(attacks, 0.9)
        print(f"kick attack, from its stem: median {1000 * statistics.median(attacks):.1f} ms, "
              f"slowest tenth from {1000 * slow:.1f} ms ({len(attacks)} kicks)")
        if slow > MAX_KICK_ATTACK:
            failures.append(f"the kick's attack takes {1000 * slow:.1f} ms")
        for section in drops:
            start, end = section["start_seconds"], section["end_seconds"]
            onsets = [t for t in grid["melodies"]["lead"] if start <= t < end]
            over = lead_over_pads(lead, pads, onsets)
            median = statistics.median(over)
            print(f"{section['name']}: the lead over the pads in its octave at its onsets, "
                  f"from the stems: median {median:+.1f} dB, lowest tenth from "
                  f"{percentile(over, 0.1):+.1f} dB ({len(over)} onsets)")
            if median < MIN_LEAD_OVER_PADS:
                failures.append(f"{section['name']}'s lead stands only {median:+.1f} dB over "
                                f"the pads")
    else:
        print(f"no synthesizer at {args.synth}: the kick's attack and the lead against the pads "
              f"are not measured")
        failures.append("the kick's attack and the lead against the pads are not measured (no "
                        "synthesizer)")

    for failure in failures:
        print("MISSED:", failure)
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
