"""The choreography's keys: the music's grid (bars and beats to seconds, its sections and onsets),
the tracks of keys on each port the player animates, and the names the shader gives its worlds,
palettes and transition shapes.

Easing codes of a key govern the segment from that key to the next one:
    STEP (1)   hold the value until the next key
    LINEAR (0) ramp to the next key's value
    SMOOTH (7) smoothstep to the next key's value
"""
import math

LINEAR, STEP, SMOOTH = 0, 1, 7

# Every port the player feeds into a uniform; each one is animated.
PORTS = ["iBeatPumpAmount", "iLinearTimeAmount", "iElements", "iBackPlaneContent",
         "iWurstSineAmount", "iDisplacementSineAmount", "iRingSize", "iOrigin X", "iOrigin Y",
         "iOrigin Z", "iFadeFromBlack", "iPalette", "iGrain", "iPlomvarethBlendin"]

# Worlds (iBackPlaneContent % 8), each a file in worlds/, and palettes (iPalette % 10) as the
# shader numbers them.
WORLDS = ["crown", "city", "nave", "field", "kaleido"]
CROWN, CITY, NAVE, FIELD, KALEIDO = range(len(WORLDS))
COOL, EMBER, NEON, TOXIC, GOLD, DUSK, PRISM = 0, 1, 2, 3, 4, 5, 6
# Transition shapes (iPalette / 10): how iFadeFromBlack below 1 uncovers the picture.
FADE, IRIS, RADIAL_WIPE, SLIDE = 0, 1, 2, 3

EARLY = 0.0002         # seconds every key comes before its moment
ONSET_TOLERANCE = 0.03  # a clap this near a kick is the kick's


class Grid:
    """The music's timing: bars and beats to seconds, sections and the onsets of its sounds."""

    def __init__(self, data):
        self.data = data
        self.bars = data["bars"]
        self.seconds_per_beat = data["seconds_per_beat"]
        self.beats_per_bar = data["beats_per_bar"]
        self.sections = {s["name"]: s for s in data["sections"]}
        self.kicks = data["kicks"]
        self.claps = data.get("claps", [])
        self.crashes = data.get("crashes", [])
        self.fills = data.get("fills", [])
        self.melodies = data.get("melodies", {})
        self.end = data["music_end_seconds"]
        self.length = data["length_seconds"]
        self.risers = [tuple(r) for r in data["risers"]] if "risers" in data else [
            # Without a list of risers: the second half of every build-up winds up to its drop.
            ((s["start_seconds"] + s["end_seconds"]) / 2, s["end_seconds"])
            for s in data["sections"] if s["name"].startswith("build-up")]

    def at(self, bar, beat=0.0):
        """Seconds at `beat` beats into bar `bar` (both may be fractional)."""
        whole = min(int(bar), len(self.bars) - 2)
        return self.bars[whole] + ((bar - whole) * self.beats_per_bar + beat) * self.seconds_per_beat

    def section(self, name):
        """(first_bar, end_bar) of a named section."""
        s = self.sections[name]
        return s["first_bar"], s["end_bar"]

    def crashes_in(self, start, end):
        """The crashes in [start, end) seconds."""
        return [t for t in self.crashes if start <= t < end]

    def off_kick(self, onsets):
        """The onsets that no kick coincides with."""
        return [t for t in onsets if all(abs(t - k) > ONSET_TOLERANCE for k in self.kicks)]


class Track:
    """The keys of one port, in time order."""

    def __init__(self, name):
        self.name = name
        self.keys = []

    def key(self, t, v, e):
        # EARLY before the moment meant, to the microsecond: an export's clock adds 1/60 s a frame
        # and reads a beat a hair early (29.99999999999958 for 30), so a key exactly on the beat
        # would show a frame late; the music's clock, live, reaches it either way.
        t = max(0.0, math.floor((t - EARLY) * 1e6 + 1e-6) / 1e6)
        if self.keys:
            last_t, _, last_e = self.keys[-1]
            # Two keys may share a time only after a step, whose segment never divides by its
            # length: that is a cut at the end of a glide.
            if t < last_t or (t == last_t and last_e != STEP):
                raise ValueError(f"{self.name}: key at {t} s does not follow {last_t} s")
        self.keys.append((t, v, e))

    def hold(self, t, v):
        """From t on, the value is v (a cut)."""
        self.key(t, v, STEP)

    def ramp(self, t, v):
        """From t on, ramp linearly from v to the next key."""
        self.key(t, v, LINEAR)

    def glide(self, t, v):
        """From t on, ease from v to the next key."""
        self.key(t, v, SMOOTH)
