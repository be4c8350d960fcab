"""The hits: how the picture answers the music's sounds. Every kick pulses, every clap off the
kicks turns the colours, every crash flashes, every riser winds the lens up, every bell (or
pluck) makes the small lights glint and every lead note swells the main light.

`Hits` is a part of the choreography (timeline.Choreography): its methods write keys onto the
choreography's tracks at the grid's onsets.
"""
from keys import EARLY

PUMP_DECAY = 0.32    # seconds from a kick's flash back to rest
CUT_KICK = 1.2       # the least pulse of a kick on a cut or another change at once
STROBE_DECAY = 0.09  # seconds of a clap's strobe, at most
FLASH_DECAY = 0.7    # seconds of a crash's white flash
CRASH_FLASH = 1.5     # iFadeFromBlack of a crash's burst of light
BELL_DECAY = 0.3      # seconds of a bell's glint
LEAD_DECAY = 0.35     # seconds of a lead note's light
LEAD_LIGHT = 20.0     # iPlomvarethBlendin at rest while the lead's notes drive it
WHITE_OUT = 2.0       # iFadeFromBlack of a white-out, on the two drops


class Hits:
    """The choreography's answers to the music's onsets (needs self.grid, self.changes and the
    tracks by name)."""

    def hits(self, first_bar, end_bar, kick, clap=0.0):
        """In [first_bar, end_bar): a pulse of `kick` on every kick, a strobe of `clap` on every
        clap and fill off the kicks; each decays before the next one starts. A kick on a change
        set before (a cut, orbs thinning out) pulses at CUT_KICK at least: the changed picture
        opens on its beat."""
        g = self.grid
        start, end = g.at(first_bar), g.at(end_bar)
        on_change = lambda t: any(abs(t - c) < 1e-3 for c in self.changes)
        events = [(t, max(kick, CUT_KICK) if on_change(t) else kick) for t in g.kicks
                  if start <= t < end and kick > 0.0]
        if clap > 0.0:
            events += [(t, -clap) for t in g.off_kick(sorted(set(g.claps + g.fills)))
                       if start <= t < end]
        events.sort()
        # The last one decays before the next hit after the range too, which a following call
        # may answer.
        later = [t for t in sorted(set(g.kicks + g.claps + g.fills)) if t >= end]
        track = self["iBeatPumpAmount"]
        for i, (t, amount) in enumerate(events):
            gap = events[i + 1][0] - t if i + 1 < len(events) else (later[0] - t if later else 1.0)
            decay = PUMP_DECAY if amount > 0 else STROBE_DECAY
            decay = min(decay, 0.75 * gap)
            if track.keys and track.keys[-1][0] >= t:
                continue
            track.ramp(t, amount)
            track.hold(t + decay, 0.0)

    def flash(self, times, amount=None):
        """A flash at each of `times` (or at one time), fading back to the picture: a crash's
        burst of light, or with amount WHITE_OUT a white-out."""
        times = [times] if isinstance(times, (int, float)) else times
        amount = amount or CRASH_FLASH
        for t in times:
            # The light is back two frames before the next kick, which then lands on a steady
            # picture instead of a fading one.
            later = [k for k in self.grid.kicks if k > t + 0.1]
            decay = min(FLASH_DECAY, later[0] - t - 2.0 / 60.0) if later else FLASH_DECAY
            self["iFadeFromBlack"].ramp(t, amount)
            self["iFadeFromBlack"].hold(t + decay, 1.0)

    def pulses(self, port, part, first_bar, end_bar, peak, rest, decay):
        """A pulse on `port` at every onset of the melodic part (or of any of a tuple of parts)
        in [first_bar, end_bar): from `peak` back to `rest` over `decay` seconds (less when the
        next onset comes sooner)."""
        g = self.grid
        start, end = g.at(first_bar), g.at(end_bar)
        parts = part if isinstance(part, tuple) else (part,)
        heard = sorted(set(t for p in parts for t in g.melodies.get(p, [])))
        # A note on a kick is the kick's: the kick already moves the picture then; one under a
        # crash's flash is the crash's.
        onsets = [t for t in g.off_kick(heard) if start <= t < end
                  and not any(0.0 <= t - c < FLASH_DECAY for c in g.crashes)]
        track = self[port]
        for i, t in enumerate(onsets):
            gap = onsets[i + 1] - t if i + 1 < len(onsets) else end - t
            # The light is back two frames before the next kick, which then lands on a steady
            # picture instead of a fading one (and shows as the jump it is).
            kick = next((k for k in g.kicks if k > t), None)
            if kick is not None:
                gap = min(gap, (kick - t - 2.0 / 60.0) / 0.75)
            if track.keys and track.keys[-1][0] >= t - EARLY or gap <= 0.0:
                continue
            track.ramp(t, peak)
            track.hold(t + min(decay, 0.75 * gap), rest)

    def bells(self, first_bar, end_bar):
        """The bells glint: the world's small lights flare on every note."""
        self.pulses("iGrain", "bell", first_bar, end_bar, -1.0, 0.0, BELL_DECAY)

    def glints(self, first_bar, end_bar, parts, amount=1.0):
        """The small lights glint on every note of any of `parts`: in the drops the lead's notes
        flare the rings and the neon as well as the bells' or the plucks'; `amount` of a full
        glint, less where the small lights cover much of the frame."""
        self.pulses("iGrain", tuple(parts), first_bar, end_bar, -amount, 0.0, BELL_DECAY)

    def plucks(self, first_bar, end_bar):
        """The plucks glint like the bells, where there are no bells."""
        self.pulses("iGrain", "pluck", first_bar, end_bar, -1.0, 0.0, BELL_DECAY)

    def lead(self, first_bar, end_bar, port="iPlomvarethBlendin", rest=LEAD_LIGHT):
        """The lead's light: the world's main light swells on every note; on `port` from `rest`
        to rest + 1 (iPlomvarethBlendin where no logo or text shows)."""
        self.pulses(port, "lead", first_bar, end_bar, rest + 1.0, rest, LEAD_DECAY)

    def tension(self, first_bar, end_bar):
        """The riser's tension: 0 at rest, climbing over every riser in [first_bar, end_bar) and
        let go at its end."""
        g = self.grid
        start, end = g.at(first_bar), g.at(end_bar)
        track = self["iGrain"]
        for a, b in g.risers:
            if start <= a < end:
                track.ramp(a, 0.0)
                track.hold(min(b, end), 1.0)
                track.hold(min(b, end), 0.0)
