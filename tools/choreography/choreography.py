#!/usr/bin/python3
"""The choreography of Zelvorine: writes assets/cables.json from the shader and the music's grid.

Run from anywhere with Debian's Python (standard library only):

    /usr/bin/python3 tools/choreography/choreography.py            # rewrites assets/cables.json
    /usr/bin/python3 tools/choreography/choreography.py -o out.json --grid other-grid.json
    /usr/bin/python3 tools/choreography/choreography.py --only-world city -o city.json  # one world

The shader is assembled here: zelvorine.frag (uniforms, grade, transitions) with the tables of
the type, the worlds (worlds/<name>.glsl, each followed by its own march from worlds/march.glsl.in)
and type.glsl. Beside the patch goes timeline.json: where each world is shown and where the demo
passes from one to another, for the shader's benchmark and checks.

Time is written in bars and beats of the music; the grid (tools/zelvorine-grid.json, written
with the music) turns them into seconds, and its lists drive the hits: every kick pulses, every
clap off the kicks turns the colours, every crash flashes, every riser winds the lens up, every
bell (or pluck) makes the small lights glint and every lead note swells the main light. Each
scene below starts on a section boundary and says what every port does in it, on which easing.
Every key comes EARLY before its moment, so that an export's frame on a beat shows it. The patch
is written only when the camera keeps its clearance from every surface of the worlds on screen
in every frame (scene.py).

Easing codes of a key govern the segment from that key to the next one:
    STEP (1)   hold the value until the next key
    LINEAR (0) ramp to the next key's value
    SMOOTH (7) smoothstep to the next key's value
"""
import argparse
import importlib.util
import json
import math
import pathlib
import sys
import uuid

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
DEFAULT_GRID = ROOT / "tools" / "zelvorine-grid.json"
DEFAULT_SHADER = HERE / "zelvorine.frag"
DEFAULT_OUTPUT = ROOT / "assets" / "cables.json"
DEFAULT_TIMELINE = HERE / "timeline.json"
LOGO_TOOL = ROOT / "tools" / "logo" / "make_logo.py"

sys.path.insert(0, str(HERE))
import font  # noqa: E402  (beside this file)
import scene  # noqa: E402

LINEAR, STEP, SMOOTH = 0, 1, 7
SHADER_OP_ID = scene.SHADER_OP_ID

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

PUMP_DECAY = 0.32    # seconds from a kick's flash back to rest
CUT_KICK = 1.2       # the least pulse of a kick on a cut or another change at once
STROBE_DECAY = 0.09  # seconds of a clap's strobe, at most
FLASH_DECAY = 0.7    # seconds of a crash's white flash
CRASH_FLASH = 1.5     # iFadeFromBlack of a crash's burst of light
BELL_DECAY = 0.3      # seconds of a bell's glint
LEAD_DECAY = 0.35     # seconds of a lead note's light
LEAD_LIGHT = 20.0     # iPlomvarethBlendin at rest while the lead's notes drive it
NAVE_LEAD = 2.0       # iWurstSineAmount at rest while the lead's notes light the nave
WHITE_OUT = 2.0       # iFadeFromBlack of a white-out, on the two drops
KALEIDO_PACE = 5.5     # units per second the kaleidoscope streams at
EARLY = 0.0002         # seconds every key comes before its moment
ONSET_TOLERANCE = 0.03  # a clap this near a kick is the kick's

# Lines of text, drawn by the shader in strokes: pages of (text, centre x, centre y, cap height),
# in screen units (the screen's height is 2). Page 0 is no text; the shader reads the page from
# iBackPlaneContent / 8 % 8, so there are at most seven. A page has one line or two, the upper
# first. The greetings go to fellow groups made up for the demo.
PAGES = [
    [],
    [("ZELVORINE", 0.0, -0.62, 0.30)],
    [("CODE GFX MUSIC", 0.0, 0.72, 0.13), ("PLOMVARETH", 0.0, -0.70, 0.20)],
    [("GREETINGS TO", 0.0, 0.72, 0.13), ("QUIBBLEFROST", 0.0, -0.70, 0.20)],
    [("VOXELWICK", 0.0, 0.70, 0.20), ("NIMBULAX", 0.0, -0.70, 0.20)],
    [("KOBOLDRIFT", 0.0, 0.70, 0.20), ("TEALGRAMM", 0.0, -0.70, 0.20)],
    [("ORMSQUIRE", 0.0, 0.70, 0.20), ("GLIMMERTOAD", 0.0, -0.70, 0.20)],
    [("AND ALL", 0.0, 0.72, 0.13), ("DEMOSCENERS", 0.0, -0.70, 0.20)],
]
TITLE, CREDITS = 1, 2
GREETINGS_PAGES = (3, 4, 5, 6, 7)  # in the order they are shown
GREETINGS = GREETINGS_PAGES[0]

# The stroke font (font.py): every glyph a character of the pages may use.
FONT = font.GLYPHS


def load_logo_tool():
    spec = importlib.util.spec_from_file_location("make_logo", LOGO_TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def glsl_float(v):
    text = f"{v:.5f}".rstrip("0")
    return text + "0" if text.endswith(".") else text


def glsl_array(kind, name, items):
    body = ", ".join(items)
    return f"const {kind} {name}[{len(items)}] = {kind}[{len(items)}]({body});"


# The shader looks a table up with an index that differs from pixel to pixel, which a software
# rasteriser gathers lane by lane: the tables are packed so that a pixel makes few lookups. The
# font's glyphs and the 3D logo's letters share one table of strokes, since a pixel draws at
# most one glyph or letter.
STROKE_SLOTS = font.MAX_SEGMENTS  # strokes per glyph or letter, one to a uint
STROKE_ROWS = (STROKE_SLOTS + 3) // 4  # uvec4 rows per glyph or letter
STROKE_FIXED = 255.0  # stroke ends in 8-bit fixed point: 0.5 + the offset from the centre / span
FONT_SPAN = 8.0    # a glyph's strokes span 8 glyph units round (4, 3) from the left of its advance
FONT_CENTRE = (4.0, 3.0)
LOGO_SPAN = 0.3    # a logo letter's strokes span 0.3 screen units (a quantum is 0.6 pixels at 1080p)
TEXT_CHARS = 18    # characters per line of text, three to a uint, six uints
SPACE = 31         # the glyph number of a space


def pack_stroke(segment):
    """A stroke relative to its glyph's or letter's centre, in spans: x0, y0, x1, y1 as bytes."""
    packed = 0
    for k, v in enumerate(c for end in segment for c in end):
        q = round((v + 0.5) * STROKE_FIXED)
        if not 0 <= q <= 255:
            raise ValueError(f"stroke {segment} reaches more than half a span from its centre")
        packed |= q << (8 * k)
    return packed


def pack_strokes(name, segments):
    """The uvec4 rows of one glyph or letter: its segments ((x0, y0), (x1, y1)) relative to its
    centre, in spans; unused slots repeat the first segment, so the nearest stays the same."""
    if len(segments) > STROKE_SLOTS:
        raise ValueError(f"{name!r} has {len(segments)} strokes, at most {STROKE_SLOTS} fit")
    words = [pack_stroke(s) for s in segments]
    words += words[:1] * (4 * STROKE_ROWS - len(words))
    return [uvec(words[k:k + 4]) for k in range(0, len(words), 4)]


def uvec(values):
    return f"uvec{len(values)}(" + ", ".join(f"{v}u" for v in values) + ")"


def pack_line(text, glyphs):
    """A line's characters, three to a uint in ten bits each: the glyph number (SPACE for a
    space) and the advance to the next character, as 1 + the bits' upper five / 4 glyph units.
    Six uints, as a uvec4 and a uvec2."""
    if len(text) > TEXT_CHARS:
        raise ValueError(f"{text!r} is longer than {TEXT_CHARS} characters")
    codes = []
    for ch in text:
        if ch != " " and ch not in FONT:
            raise ValueError(f"the stroke font has no {ch!r} (in {text!r})")
        quarters = round((font.advance(ch) - 1.0) / font.QUARTER)
        if not 0 <= quarters < 32:
            raise ValueError(f"the advance of {ch!r} does not fit in five bits")
        codes.append((glyphs.index(ch) if ch != " " else SPACE) | quarters << 5)
    codes += [SPACE] * (TEXT_CHARS - len(codes))
    words = [sum(c << (10 * k) for k, c in enumerate(codes[w:w + 3]))
             for w in range(0, TEXT_CHARS, 3)]
    return uvec(words[:4]), uvec(words[4:])


def line_place(text, x, y, cap):
    """Where a line lies on the screen: the left of its first advance, its centre y and cap
    height (screen units), and the sum of its advances (glyph units). Its ink is centred on x."""
    placed, (left, right) = font.layout(text)
    unit = cap / font.CAP
    origin = x - (left + right) / 2 * unit
    width = placed[-1][1] + font.advance(placed[-1][0])
    return "vec4(" + ", ".join(glsl_float(v) for v in (origin, y, cap, width)) + ")"


def tables():
    """The shader's tables: the pages of text, and the strokes of the font and the 3D logo."""
    lines = [f"const int TEXT_CHARS = {TEXT_CHARS};",
             f"const int SPACE = {SPACE};  // the glyph number of a space",
             f"const int STROKE_SLOTS = {STROKE_SLOTS};",
             f"const int STROKE_ROWS = {STROKE_ROWS};",
             f"const float STROKE_FIXED = {glsl_float(STROKE_FIXED)};",
             f"const float FONT_SPAN = {glsl_float(FONT_SPAN)};",
             "const vec2 FONT_CENTRE = vec2({}, {});".format(*map(glsl_float, FONT_CENTRE)),
             f"const float LOGO_SPAN = {glsl_float(LOGO_SPAN)};"]
    glyphs = sorted(FONT)
    if len(glyphs) >= SPACE:
        raise ValueError(f"the stroke font has {len(glyphs)} glyphs, at most {SPACE - 1} fit")
    strokes = []
    cx, cy = FONT_CENTRE
    for g in glyphs:
        strokes += pack_strokes(g, [(((x0 - cx) / FONT_SPAN, (y0 - cy) / FONT_SPAN),
                                     ((x1 - cx) / FONT_SPAN, (y1 - cy) / FONT_SPAN))
                                    for (x0, y0), (x1, y1) in font.segments(g)])
    lines.append(f"const int FONT_GLYPHS = {len(glyphs)};  // the logo's letters follow them")

    if len(PAGES) > 8:
        raise ValueError("the shader reads pages 0 to 7 only")
    strings, rests, places, pages = [], [], [], []
    for page in PAGES:
        if len(page) > 2:
            raise ValueError("a page of text has at most two lines")
        if len(page) == 2 and page[0][2] <= page[1][2]:
            raise ValueError("a page's first line is the upper one")
        split = (page[0][2] + page[1][2]) / 2 if len(page) == 2 else 0.0
        pages.append(f"vec3({len(places)}.0, {len(page)}.0, {glsl_float(split)})")
        for text, x, y, cap in page:
            string, rest = pack_line(text, glyphs)
            strings.append(string)
            rests.append(rest)
            places.append(line_place(text, x, y, cap))
    if not places:  # GLSL has no empty arrays
        strings.append(uvec([0] * 4))
        rests.append(uvec([0] * 2))
        places.append("vec4(0.0, 0.0, 1.0, 1.0)")
    lines.append(glsl_array("uvec4", "TEXT_STRING", strings))
    lines.append(glsl_array("uvec2", "TEXT_STRING_REST", rests))
    lines.append(glsl_array("vec4", "TEXT_LINE", places))
    lines.append(glsl_array("vec3", "TEXT_PAGE", pages))
    lines.append(f"const int TEXT_PAGE_COUNT = {len(PAGES)};")
    lines.append(f"const int TEXT_LINE_COUNT = {len(places)};")
    # The logo's strokes in screen units: the flat logo is drawn at 1920x1080 and stretched over
    # the output, so a canvas pixel (x, y down) lands at ((2x - 1920) / 1080, (1080 - 2y) / 1080).
    logo = load_logo_tool()
    w, h = logo.CANVAS_W, logo.CANVAS_H

    def screen(x, y):
        return ((2.0 * x - w) / h, (h - 2.0 * y) / h)

    boxes = []
    for name, letter in logo.letter_strokes():
        points = [screen(x, y) for stroke in letter for x, y in stroke]
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        cx, cy = (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2
        boxes.append("vec4(" + ", ".join(glsl_float(v) for v in (
            cx, cy, (max(xs) - min(xs)) / 2, (max(ys) - min(ys)) / 2)) + ")")
        segments = []
        for stroke in letter:
            for a, b in zip(stroke, stroke[1:]):
                (ax, ay), (bx, by) = screen(*a), screen(*b)
                segments.append((((ax - cx) / LOGO_SPAN, (ay - cy) / LOGO_SPAN),
                                 ((bx - cx) / LOGO_SPAN, (by - cy) / LOGO_SPAN)))
        strokes += pack_strokes(name, segments)
    lines.append(f"const int LOGO_LETTER_COUNT = {len(boxes)};")
    lines.append(f"const float LOGO_STROKE = {glsl_float(logo.STROKE / h)};  // stroke radius")
    lines.append(glsl_array("vec4", "LOGO_BOX", boxes))
    lines.append(glsl_array("uvec4", "STROKES", strokes))
    return "\n".join(lines)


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


class Choreography:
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
        from t on, in every world but the crown (whose camera looks at the core)."""
        self["iRingSize"].key(t, round(heading, 4), easing)
        self["iDisplacementSineAmount"].key(t, round(pitch, 4), easing)

    def shot(self, first_bar, start, end_bar, end, aim=None):
        """A straight, eased camera move from `start` to `end` (positions), turning from one
        (heading, pitch) to another when `aim` is ((h0, p0), (h1, p1))."""
        self.dolly(first_bar, start, end_bar, end)
        if aim:
            self.aim(self.grid.at(first_bar), *aim[0], SMOOTH)
            self.aim(self.grid.at(end_bar), *aim[1], STEP)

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
        """A pulse on `port` at every onset of the melodic part in [first_bar, end_bar): from
        `peak` back to `rest` over `decay` seconds (less when the next onset comes sooner)."""
        g = self.grid
        start, end = g.at(first_bar), g.at(end_bar)
        # A note on a kick is the kick's: the kick already moves the picture then.
        onsets = [t for t in g.off_kick(g.melodies.get(part, [])) if start <= t < end]
        track = self[port]
        for i, t in enumerate(onsets):
            gap = onsets[i + 1] - t if i + 1 < len(onsets) else end - t
            if track.keys and track.keys[-1][0] >= t - EARLY:
                continue
            track.ramp(t, peak)
            track.hold(t + min(decay, 0.75 * gap), rest)

    def bells(self, first_bar, end_bar):
        """The bells glint: the world's small lights flare on every note."""
        self.pulses("iGrain", "bell", first_bar, end_bar, -1.0, 0.0, BELL_DECAY)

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
        return patch_document(shader_source, self.tracks)


def choreograph(grid):
    g = grid
    c = Choreography(g)
    bar = g.at
    logo = c["iPlomvarethBlendin"]

    # Rest state before anything moves.
    c["iBeatPumpAmount"].hold(0.0, 0.0)
    c["iGrain"].hold(0.0, 0.0)
    c["iWurstSineAmount"].hold(0.0, 0.5)
    logo.hold(0.0, 0.0)

    # --- Intro, the field: out of the dark, orbs drifting in a cool void with the planet of light
    # to the left; the title is written on; a cut on the bells' second phrase turns the camera to
    # the right; an iris opens on the city. ---
    first, end = g.section("intro")
    c.look(bar(first), FIELD, COOL)
    c["iFadeFromBlack"].glide(bar(first), 0.0)
    c["iFadeFromBlack"].hold(bar(first + 2), 1.0)
    c["iElements"].hold(bar(first), 5)
    c["iWurstSineAmount"].glide(bar(first), 0.2)
    c["iWurstSineAmount"].hold(bar(first + 4), 0.6)
    c.speed(bar(first), 0.8)
    c.shot(first, (0.0, 0.3, 0.0), first + 4.5, (0.5, 0.7, -1.0), ((-0.08, 0.02), (-0.18, 0.06)))
    c.shot(first + 4.5, (-0.6, 1.0, 0.0), end - 0.5, (-0.3, 0.6, -1.5), ((0.45, -0.08), (0.30, 0.0)))
    c.write_on(first + 2, TITLE, 2, 2, 1)
    c.bells(first, end)

    # --- Build-up, the city at dusk: the iris opens on the avenue, flown over low towards the
    # sun; on the riser the camera cranes up over the roofs; the roll's claps turn the colours. ---
    c.transition(end - 0.5, end + 0.25, CITY, IRIS, GOLD)
    first, end = g.section("build-up")
    c["iElements"].hold(bar(first - 0.5), 8)
    c["iWurstSineAmount"].hold(bar(first - 0.5), 0.6)
    c.speed(bar(first - 0.5), 3.0)
    c.speed(bar(first + 4), 5.0)
    c.shot(first - 0.5, (0.0, 1.0, 0.0), first + 4, (0.5, 2.3, 0.0), ((0.12, -0.04), (0.30, 0.02)))
    c.shot(first + 4, (1.0, 2.0, 0.0), end, (0.0, 9.5, 0.0), ((-0.30, -0.04), (0.25, -0.42)))
    c.hits(first, end, 0.7, 0.9)
    c.tension(first, end)

    # --- Drop 1, the crown: a white-out on the crash, everything racing in ember light round the
    # core; a new shot every phrase, one of them cut on the fill before the second crash. ---
    first, end = g.section("drop 1")
    c.look(bar(first), CROWN, EMBER)
    c["iElements"].hold(bar(first), 8)
    c["iElements"].hold(bar(first + 8), 10)
    c["iRingSize"].hold(bar(first), 4.3)
    c["iRingSize"].hold(bar(first + 12), 0.0)  # the last shot leaves the rings behind
    c["iWurstSineAmount"].hold(bar(first), 0.55)
    c["iDisplacementSineAmount"].hold(bar(first), 0.12)
    c.speed(bar(first), 6.0)
    c.dolly(first, (0.3, 0.4, 9.5), first + 4, (-0.5, 0.6, 6.5))            # down the axis
    c.orbit(first + 4, first + 7.5, 6.5, (30.0, 100.0), (4.0, 2.2))          # round the crown
    c.dolly(first + 7.5, (0.7, -0.5, 5.2), first + 12, (-0.6, 0.6, 4.2))    # close to the core
    c.dolly(first + 12, (-0.8, 0.6, 6.0), end - 0.5, (0.3, 0.9, 7.0))       # out along the axis
    # Each shot's kicks as strong as its framing lets them show: close to the core a kick
    # lights much of the frame, out along the axis without the rings little of it; lighter
    # still for the beats where a capsule streams past the lens.
    for shot_first, shot_end, kick in ((first, first + 3.5, 0.75), (first + 3.5, first + 4, 0.55),
                                       (first + 4, first + 7.5, 0.9), (first + 7.5, first + 11, 0.6),
                                       (first + 11, first + 11.5, 0.55), (first + 11.5, first + 12, 0.6),
                                       (first + 12, end, 1.2)):
        c.hits(shot_first, shot_end, kick, 0.9)
    c.flash(bar(first), WHITE_OUT)
    c.flash(g.crashes_in(bar(first) + 1.0, bar(end)))
    c.bells(first, end - 0.5)
    logo.hold(bar(first), LEAD_LIGHT)
    c.lead(first, end - 0.5)
    logo.hold(bar(end - 0.5), 0.0)

    # --- Breakdown, the nave: a radial wipe on the last fill; no drums; a slow tracking shot
    # down the aisle towards the windows, then a crane up under the arches; credits and
    # greetings written in light. ---
    c.transition(end - 0.5, end, NAVE, RADIAL_WIPE, DUSK)
    first, end = g.section("breakdown")
    c.flash(g.crashes_in(bar(first), bar(first) + 0.5))
    c["iElements"].hold(bar(first - 0.5), 6)
    c.speed(bar(first - 0.5), 0.9)
    c.shot(first - 0.5, (0.3, 0.9, 9.5), first + 8, (1.2, 2.2, 4.0), ((0.0, 0.12), (-0.55, 0.05)))
    c.shot(first + 8, (-1.0, 1.6, 0.0), first + 14, (0.8, 4.5, 0.0), ((0.55, 0.25), (0.2, -0.05)))
    c.shot(first + 14, (0.8, 4.5, 0.0), end - 0.5, (0.3, 0.9, 0.0), ((0.2, -0.05), (0.25, 0.05)))
    c.write_on(first + 1, CREDITS, 1.5, 2.5, 1)
    for k, page in enumerate(GREETINGS_PAGES):  # two bars a page, the last one shorter
        last = k + 1 == len(GREETINGS_PAGES)
        c.write_on(first + 6 + 2 * k, page, 0.5 if last else 0.75, 0.75 if last else 1.0, 0.25)
    c.hits(first, end, 0.8, 0.8)
    c.bells(first, end - 0.5)
    # The text holds iPlomvarethBlendin: the lead's notes light the rose window through the
    # capsules' bend, which the nave has no use for.
    c["iWurstSineAmount"].hold(bar(first), NAVE_LEAD)
    c.lead(first, end - 0.5, "iWurstSineAmount", NAVE_LEAD)

    # --- Build-up 2, the field in neon: a sliding wipe; few orbs, calm; PLOMVARETH assembles in
    # chrome, a letter on each step of the roll, and hands over to the drawn logo, which holds
    # until the drop. ---
    c.transition(end - 0.5, end + 0.25, FIELD, SLIDE, NEON)
    first, end = g.section("build-up 2")
    c["iElements"].hold(bar(first - 0.5), 3)
    c["iWurstSineAmount"].hold(bar(first - 0.5), 0.6)
    c.speed(bar(first - 0.5), 1.0)
    c.speed(bar(first + 4), 1.6)
    c.shot(first - 0.5, (0.0, 0.9, 0.0), end, (0.3, 0.2, 0.0), ((0.30, -0.02), (0.15, -0.10)))
    c.hits(first, end, 0.6, 0.9)
    c.tension(first, end)
    letters = 10
    build_from, handover = bar(first + 2), bar(end - 3)
    rolls = [t for t in g.off_kick(g.claps) if build_from <= t < handover]
    if len(rolls) < letters:  # a thin roll: the letters come on the beats instead
        rolls = [build_from + k * (handover - build_from) / letters for k in range(letters)]
    picks = [rolls[round(i * (len(rolls) - 1) / (letters - 1))] for i in range(letters)]
    # Each letter flies in over a little more than half a beat from its clap.
    for i, t in enumerate(picks):
        logo.ramp(t, 1.0 + i)
        nxt = picks[i + 1] if i + 1 < letters else handover
        logo.hold(min(t + 0.3, nxt), 2.0 + i)
    logo.ramp(handover, 1.0 + letters)
    logo.hold(bar(end - 2.5), 2.0 + letters)

    # --- Drop 2, the kaleidoscope in prism colours: a white-out on the crash; the camera off the
    # axis, the core to one side; a cut on the fill; then on the crash the city at night, flown
    # over fast, and a crane up over the towers. ---
    first, end = g.section("drop 2")
    c.look(bar(first), KALEIDO, PRISM)
    logo.hold(bar(first), LEAD_LIGHT)
    c["iWurstSineAmount"].hold(bar(first), 0.25)
    # The frames stream past slowly enough that the near ones do not sweep large parts of the
    # screen more than three times a second.
    c.speed(bar(first), KALEIDO_PACE)
    entry = c.travelled
    c.shot(first, (1.8, 0.6, 11.0), first + 3.5, (1.2, -0.4, 6.0), ((0.42, 0.02), (0.30, 0.04)))
    c.shot(first + 3.5, (-2.0, 1.0, 4.0), first + 8, (-1.2, 1.5, 9.5), ((-0.50, -0.10), (-0.35, -0.05)))
    # The kaleidoscope's neon answers less than the city; in the first bar after the cut the
    # camera passes close to the frames, which fill much of the screen, and its kicks are lighter.
    for shot_first, shot_end, kick in ((first, first + 3.5, 1.0), (first + 3.5, first + 4.5, 0.75),
                                       (first + 4.5, first + 8, 1.0)):
        c.hits(shot_first, shot_end, kick, 0.9)
    c.flash(bar(first), WHITE_OUT)
    c.look(bar(first + 8), CITY, PRISM)
    c.flash(g.crashes_in(bar(first + 8), bar(first + 8) + 0.5))
    c["iElements"].hold(bar(first + 8), 11)
    c["iWurstSineAmount"].hold(bar(first + 8), 1.0)
    # The night city's flight starts where its shots are framed: where a pace of 7 would
    # have brought it.
    c.speed(bar(first + 8), 12.0, travelled=entry + 7.0 * (bar(first + 8) - bar(first)))
    c.shot(first + 8, (0.3, 1.6, 0.0), first + 12, (-0.4, 2.0, 0.0), ((0.0, 0.05), (-0.2, 0.0)))
    c.shot(first + 12, (0.5, 10.0, 0.0), end - 0.5, (-0.3, 0.95, 0.0), ((0.1, -0.5), (-0.2, 0.05)))
    c.hits(first + 8, end - 0.5, 0.75, 0.9)
    c.hits(end - 0.5, end, 0.6, 0.9)  # under the iris, both worlds answer
    c.lead(first, end - 0.5)
    c.plucks(first, end - 0.5)
    logo.hold(bar(end - 0.5), 0.0)

    # --- Outro, the field again: an iris on the last fill, the crash flashes; the orbs thin out,
    # the logo signs off and everything fades to black. ---
    c.transition(end - 0.5, end, FIELD, IRIS, COOL)
    first, end = g.section("outro")
    c.flash(g.crashes_in(bar(first), bar(first) + 0.5))
    c["iElements"].hold(bar(first), 6)
    c["iElements"].hold(bar(first + 2), 4)
    c["iElements"].hold(bar(first + 4), 2)
    c.changes.update((bar(first + 2), bar(first + 4)))
    c["iWurstSineAmount"].glide(bar(first), 0.6)
    c["iWurstSineAmount"].hold(bar(end), 0.2)
    c.speed(bar(first - 0.5), 1.0)
    c.shot(first - 0.5, (-0.3, 0.95, 0.0), end, (0.2, 0.6, 0.0), ((0.25, -0.05), (0.12, -0.08)))
    logo.glide(bar(first + 1), 0.0)
    logo.hold(bar(first + 2), 1.0)
    c["iFadeFromBlack"].glide(bar(first + 4), 1.0)
    c["iFadeFromBlack"].hold(g.end, 0.0)
    c.hits(first, end, 0.6)
    c.bells(first, end)
    c.speed(g.end, 0.0)
    return c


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


def stable_id(name):
    """A fixed op id per name, so that the document is the same on every run."""
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "zelvorine/" + name))


def patch_document(shader_source, tracks):
    """The patch document: a main loop, the logo texture, the shader op and a full-screen mesh."""
    main_loop = {
        "opId": "b0472a1d-db16-4ba6-8787-f300fbdc77bb",
        "objName": "Ops.Gl.MainLoop",
        "id": stable_id("main-loop"),
        "uiAttribs": {"translate": {"x": 0, "y": 0}},
        "portsIn": [{"name": "FPS Limit", "value": 0}, {"name": "Reduce FPS not focussed", "value": 0},
                    {"name": "Clear", "value": 1}, {"name": "Fullscreen Button", "value": 0}],
        "portsOut": [{"name": "trigger", "links": [
            {"portIn": "render", "portOut": "trigger", "objIn": stable_id("shader"),
             "objOut": stable_id("main-loop")}]}],
    }
    logo = {
        "opId": "466394c3-c2a4-4a47-9b62-0d5ba8cbf3ca",
        "objName": "Ops.Gl.Texture_v2",
        "id": stable_id("logo"),
        "uiAttribs": {"translate": {"x": 240, "y": 0}},
        "portsIn": [{"name": "File", "value": "assets/plomvareth.svg"},
                    {"name": "Filter", "value": "linear"}, {"name": "Wrap", "value": "mirrored repeat"},
                    {"name": "Flip", "value": 0}, {"name": "Premultiplied", "value": 0}],
        "portsOut": [{"name": "Texture", "links": [
            {"portIn": "iChannel0", "portOut": "Texture", "objIn": stable_id("shader"),
             "objOut": stable_id("logo")}]}],
    }
    ports_in = [{"name": "render", "value": 0},
                {"name": "Fragment Code", "value": shader_source}]
    for name in PORTS:
        keys = tracks[name].keys
        if not keys:
            raise ValueError(f"{name} has no keys")
        ports_in.append({"name": name, "value": keys[0][1], "animated": True,
                         "anim": {"keys": [{"t": t, "v": v, "e": e} for (t, v, e) in keys]}})
    ports_in.append({"name": "iChannel0", "value": 0})
    shader = {
        "opId": SHADER_OP_ID,
        "objName": "Ops.Gl.Shader.CustomShader_v2",
        "id": stable_id("shader"),
        "uiAttribs": {"translate": {"x": 0, "y": 120}, "title": "Zelvorine"},
        "portsIn": ports_in,
        "portsOut": [{"name": "next", "links": [
            {"portIn": "render", "portOut": "next", "objIn": stable_id("rectangle"),
             "objOut": stable_id("shader")}]}],
    }
    rectangle = {
        "opId": "cc8c3ede-7103-410b-849f-a645793cab39",
        "objName": "Ops.Gl.Meshes.FullscreenRectangle",
        "id": stable_id("rectangle"),
        "uiAttribs": {"translate": {"x": 0, "y": 240}},
        "portsIn": [{"name": "render", "value": 0}, {"name": "Flip Y", "value": 0},
                    {"name": "Flip X", "value": 0}],
        "portsOut": [],
    }
    return {"ops": [main_loop, logo, shader, rectangle],
            "settings": {"opExample": [], "licence": "none", "isPublic": False},
            "users": [], "userOps": [], "tags": [], "name": "Zelvorine"}


WORLDS_DIR = HERE / "worlds"
TYPE_FILE = HERE / "type.glsl"


def world_functions(only_world=None):
    """The functions that pick world w's march and shading: chains of ifs on a value
    that is the same for the whole frame, outside any loop whose trip count differs between
    pixels, so that a software rasteriser skips the worlds a frame does not show. With
    `only_world`, the chains know that world alone: the others draw nothing."""
    shown = [(i, name) for i, name in enumerate(WORLDS) if only_world in (None, name)]

    def chain(signature, call, result=None):
        out = [signature + " {"]
        if result:
            out.append(f"  {result[0]} r = {result[1]};")
        for i, name in shown:
            lead = "if" if (i, name) == shown[0] else "else if"
            body = call.format(name=name)
            out.append(f"  {lead} (w == {i}) {('r = ' + body) if result else body};")
        if result:
            out.append("  return r;")
        out.append("}")
        return "\n".join(out)

    return "\n\n".join([
        chain("Ray worldMarch(int w, vec3 ro, vec3 rd)", "{name}March(ro, rd)",
              ("Ray", "Ray(rd, vec3(0.0), 1.0, 1e3, 1e3, FAR, vec3(0.0))")),
        chain("vec3 worldShade(int w, vec3 p, vec3 rd, float t)", "{name}Surfaced(p, rd, t)", ("vec3", "vec3(0.0)")),
    ])


def worlds_source(only_world=None):
    """Every world's file followed by its march, then the functions that pick one. With
    `only_world`, the other worlds keep their files (the main file may call a world's helpers)
    but lose their marches and their place in the chains: the compiler drops their code."""
    template = (WORLDS_DIR / "march.glsl.in").read_text()
    parts = []
    for i, name in enumerate(WORLDS):
        parts.append(f"// ---- world {i}: {name} (worlds/{name}.glsl) ----")
        parts.append((WORLDS_DIR / f"{name}.glsl").read_text().rstrip("\n"))
        if only_world in (None, name):
            parts.append(template.replace("@W@", name).rstrip("\n"))
    parts.append(world_functions(only_world))
    return "\n\n".join(parts)


def assemble(shader_text, only_world=None):
    """The demo's fragment shader: the main file with its tables, worlds and type put in; with
    `only_world`, that world alone."""
    out = shader_text
    for marker, text in (("// @tables@", tables), ("// @worlds@", lambda: worlds_source(only_world)),
                         ("// @type@", lambda: TYPE_FILE.read_text().rstrip("\n"))):
        if out.count(marker) != 1:
            raise ValueError(f"the shader needs exactly one {marker} line")
        out = out.replace(marker, text())
    return out


def render(grid_path, shader_path, only_world=None):
    """The patch document's text, and the camera's clearance check of it."""
    grid = Grid(json.loads(pathlib.Path(grid_path).read_text()))
    shader_source = assemble(pathlib.Path(shader_path).read_text(), only_world)
    c = choreograph(grid)
    document = c.document(shader_source)
    return (json.dumps(document, indent=1, ensure_ascii=True) + "\n",
            json.dumps(timeline(c), indent=1) + "\n", scene.check(document))


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the demo's patch document.")
    parser.add_argument("--grid", default=str(DEFAULT_GRID), help="the music's grid (JSON)")
    parser.add_argument("--shader", default=str(DEFAULT_SHADER), help="the fragment shader")
    parser.add_argument("-o", "--output", default=None,
                        help="the patch to write (default assets/cables.json)")
    parser.add_argument("--timeline", default=None,
                        help="where to write the worlds' timeline (JSON; default "
                             "tools/choreography/timeline.json, none with --only-world)")
    parser.add_argument("--only-world", choices=WORLDS, default=None,
                        help="a patch with this world alone (the others compiled out), for "
                             "working on one world and for the GPU cost model; needs -o")
    args = parser.parse_args(argv)
    if args.only_world and not args.output:
        parser.error("--only-world needs -o PATH: it never writes over the demo's patch")
    text, worlds, (worst, faults) = render(args.grid, args.shader, args.only_world)
    if faults:
        t, d, name = faults[0]
        print(f"choreography.py: the camera comes within {d:.3f} units of the {name} at {t:.3f} s "
              f"({len(faults)} frames nearer than {scene.CLEARANCE}); nothing written",
              file=sys.stderr)
        return 1
    pathlib.Path(args.output or DEFAULT_OUTPUT).write_text(text)
    if args.timeline or not args.only_world:
        pathlib.Path(args.timeline or DEFAULT_TIMELINE).write_text(worlds)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
