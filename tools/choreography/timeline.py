"""The timeline: the choreography's record of what is on screen and where the camera is (cuts,
transitions, shots, the pace along the axis, the pages of text), and its read-back for
timeline.json: where each world is shown and where the demo passes from one to another.
"""
import math

from hits import FLASH_DECAY, WHITE_OUT, Hits
from keys import CROWN, FADE, IRIS, LINEAR, PORTS, RADIAL_WIPE, SLIDE, SMOOTH, STEP, WORLDS, Track
import writer


class Choreography(Hits):
    """The demo's keys as they are written: the tracks of every port, and what is on screen."""

    def __init__(self, grid):
        self.grid = grid
        self.tracks = {name: Track(name) for name in PORTS}
        self.travelled = 0.0   # distance along the axis at the last speed change
        self.pace_since = 0.0  # time of that change
        self.pace = 0.0        # units per second since then
        self.palette = 0       # the palette of the scene on screen
        self.shape = FADE      # the transition shape of the scene on screen
        self.world = CROWN     # the world on screen
        self.page = 0          # the page of text on screen
        self.other = None      # the world a transition uncovers, None: black
        self.changes = set()   # times the picture changes at once: cuts, orbs thinning out

    def __getitem__(self, name):
        return self.tracks[name]

    def camera(self, t, xyz, easing):
        for axis, v in zip("XYZ", xyz):
            self[f"iOrigin {axis}"].key(t, round(v, 4), easing)

    def dolly(self, first_bar, start, end_bar, end):
        """A straight, eased camera move; it stops at `end` (which a later cut may replace)."""
        self.changes.add(self.grid.at(first_bar))
        self.camera(self.grid.at(first_bar), start, SMOOTH)
        self.camera(self.grid.at(end_bar), end, STEP)

    def orbit(self, first_bar, end_bar, radius, degrees, z, y_scale=1.0):
        """A camera arc around the tunnel's axis at a steady pace, one key per beat.

        degrees, radius and z are (from, to) or one value; 0 degrees is +x, 90 is up."""
        radius = radius if isinstance(radius, tuple) else (radius, radius)
        z = z if isinstance(z, tuple) else (z, z)
        beats = int(round((end_bar - first_bar) * self.grid.beats_per_bar))
        self.changes.add(self.grid.at(first_bar))
        for k in range(beats + 1):
            f = k / beats
            a = math.radians(degrees[0] + (degrees[1] - degrees[0]) * f)
            r = radius[0] + (radius[1] - radius[0]) * f
            xyz = (r * math.cos(a), r * y_scale * math.sin(a), z[0] + (z[1] - z[0]) * f)
            self.camera(self.grid.at(first_bar, k), xyz, LINEAR if k < beats else STEP)

    def speed(self, t, units_per_second, travelled=None):
        """From t on, everything streams along the axis at this pace; the travelled distance is
        what the shader reads, so the pace changes without a jump. On a cut, `travelled` puts
        the new shot at that distance instead (the old one runs up to the cut)."""
        self.travelled += self.pace * (t - self.pace_since)
        if travelled is not None:
            self["iLinearTimeAmount"].hold(t, round(self.travelled, 5))
            self.travelled = travelled
        self.pace_since, self.pace = t, units_per_second
        self["iLinearTimeAmount"].ramp(t, round(self.travelled, 5))

    def content(self, t):
        """iBackPlaneContent from t on: the world, the page of text, the world under a transition."""
        other = 0 if self.other is None else 64 * (self.other + 1)
        self["iBackPlaneContent"].hold(t, self.world + 8 * self.page + other)

    def look(self, t, world, palette):
        """A cut to `world` in `palette` at t."""
        self.world, self.other = world, None
        self.content(t)
        self.palette = palette
        self["iPalette"].hold(t, palette + 10 * self.shape)

    def aim(self, t, heading, pitch, easing=STEP):
        """The camera's heading (radians from -z, positive to the right) and pitch (radians, up)
        from t on, in every world but the crown (whose camera looks at the core, or past it)."""
        self["iRingSize"].key(t, round(heading, 4), easing)
        self["iDisplacementSineAmount"].key(t, round(pitch, 4), easing)

    def shot(self, first_bar, start, end_bar, end, aim=None):
        """A straight, eased camera move from `start` to `end` (positions), turning from one
        (heading, pitch) to another when `aim` is ((h0, p0), (h1, p1))."""
        self.dolly(first_bar, start, end_bar, end)
        if aim:
            self.aim(self.grid.at(first_bar), *aim[0], SMOOTH)
            self.aim(self.grid.at(end_bar), *aim[1], STEP)

    def circle(self, first_bar, end_bar, radius, degrees, z, target, beside=(0.0, 0.0)):
        """A camera arc around the axis (as `orbit`), turned about every beat towards `target`
        and then by `beside` (heading, pitch in radians): the target stands that far off the
        frame's centre. For the worlds that aim by heading and pitch. The arc ends at end_bar
        even when it does not span whole beats."""
        radius = radius if isinstance(radius, tuple) else (radius, radius)
        z = z if isinstance(z, tuple) else (z, z)
        span = (end_bar - first_bar) * self.grid.beats_per_bar  # beats, maybe not whole
        beats = max(1, int(round(span)))
        self.changes.add(self.grid.at(first_bar))
        for k in range(beats + 1):
            f = k / beats
            a = math.radians(degrees[0] + (degrees[1] - degrees[0]) * f)
            r = radius[0] + (radius[1] - radius[0]) * f
            xyz = (r * math.cos(a), r * math.sin(a), z[0] + (z[1] - z[0]) * f)
            heading, pitch = facing(xyz, target)
            easing = LINEAR if k < beats else STEP
            t = self.grid.at(first_bar, span * f)
            self.camera(t, xyz, easing)
            self.aim(t, heading + beside[0], pitch + beside[1], easing)

    def transition(self, first_bar, end_bar, world, shape, palette=None):
        """From the world on screen to `world` by a transition of `shape` over [first_bar,
        end_bar): the new world is uncovered, the old one drawn where it is not yet."""
        g = self.grid
        self.other, self.world = self.world, world
        self.transition_shape(g.at(first_bar), shape)
        if palette is not None:
            self.palette = palette
            self["iPalette"].hold(g.at(first_bar), palette + 10 * shape)
        self.content(g.at(first_bar))
        self["iFadeFromBlack"].ramp(g.at(first_bar), 0.0)
        self["iFadeFromBlack"].hold(g.at(end_bar), 1.0)
        self.other = None
        self.content(g.at(end_bar))

    def transition_shape(self, t, shape):
        """The shape the next fade or uncovering takes, from t on."""
        self.shape = shape
        self["iPalette"].hold(t, self.palette + 10 * shape)
    def write_on(self, first_bar, page, write_bars, hold_bars, erase_bars):
        """A page of text written on, held and taken off again, over the world on screen."""
        g = self.grid
        track = self["iPlomvarethBlendin"]
        self.page = page
        self.content(g.at(first_bar))
        track.ramp(g.at(first_bar), 0.0)
        track.hold(g.at(first_bar + write_bars), -1.0)
        track.ramp(g.at(first_bar + write_bars + hold_bars), -1.0)
        end = first_bar + write_bars + hold_bars + erase_bars
        track.hold(g.at(end), 0.0)
        self.page = 0
        self.content(g.at(end))

    def document(self, shader_source):
        return writer.patch_document(shader_source, self.tracks)


def facing(origin, target):
    """The (heading, pitch) that looks from `origin` at `target`: heading in radians from -z,
    positive to the right, pitch up."""
    d = [b - a for a, b in zip(origin, target)]
    return math.atan2(d[0], -d[2]), math.atan2(d[1], math.hypot(d[0], d[2]))


SHAPE_NAMES = {FADE: "dissolve", IRIS: "iris", RADIAL_WIPE: "radial wipe", SLIDE: "sliding wipe"}


def timeline(c):
    """Where the demo shows each world and where it passes from one to another, read back from
    the choreography's tracks: {"worlds": [{"name", "spans"}], "transitions": [{"kind", "from",
    "to", "start", "end"}]}. A white-out counts as a transition when the world changes under it."""
    content = c["iBackPlaneContent"].keys
    fade = c["iFadeFromBlack"].keys
    palette = c["iPalette"].keys
    end = c.grid.end
    changes = []  # (time, world, other) where either changes
    for t, v, _ in content:
        world, other = int(v) % 8, int(v) // 64 - 1
        if not changes or changes[-1][1:] != (world, other):
            changes.append((t, world, other))
    spans = {name: [] for name in WORLDS}
    transitions = []
    for i, (t, world, other) in enumerate(changes):
        t_next = changes[i + 1][0] if i + 1 < len(changes) else end
        if t_next <= t:
            continue
        if other >= 0:
            shape = [int(v) // 10 for k, v, _ in palette if k <= t][-1]
            transitions.append({"kind": SHAPE_NAMES[shape], "from": WORLDS[other], "to": WORLDS[world],
                                "start": t, "end": t_next})
        else:
            spans[WORLDS[world]].append([t, t_next])
    # A cut under a white-out: the flash's span is the transition.
    for t, v, _ in fade:
        if v >= WHITE_OUT:
            before = [w for k, w, o in changes if k < t]
            after = [w for k, w, o in changes if k <= t + 0.01]
            if before and after and before[-1] != after[-1]:
                transitions.append({"kind": "white-out", "from": WORLDS[before[-1]],
                                    "to": WORLDS[after[-1]], "start": t, "end": t + FLASH_DECAY})
    merged = {}
    for name, list_ in spans.items():
        out = []
        for a, b in list_:
            if out and abs(out[-1][1] - a) < 1e-9:
                out[-1][1] = b
            else:
                out.append([a, b])
        merged[name] = [[round(a, 6), round(b, 6)] for a, b in out]
    transitions.sort(key=lambda x: x["start"])
    return {"worlds": [{"name": n, "spans": merged[n]} for n in WORLDS],
            "transitions": transitions}

