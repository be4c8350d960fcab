"""The demo's typeface: one monoline stroke face, drawn as neon tubes by the shader and as chrome
by the logo. Every glyph is a few polylines on a cap height of 6 units (y up, baseline 0); its
curves are arcs cut into short straight segments, each of which remembers how far its curve
bows out of it: the shader bends the segment by that much, so that a bowl is drawn round. Widths are the glyphs' own and the side bearings follow the shape of each side
(a stem wants more room than a bowl, a bowl more than an open or slanted side), so that the gaps
between letters look even.

The title, the credits, the greetings and both logos (tools/logo/make_logo.py) are drawn from
these tables; nothing else holds letter shapes.
"""
import math

CAP = 6.0          # cap height, glyph units
MAX_SEGMENTS = 12  # segments a glyph may have: the shader walks this many for every text pixel

# Side bearings, glyph units: the room beside a side of each kind, half the gap to a neighbour.
STEM = 1.0    # a straight upright: H, the stem of B, D, E
ROUND = 0.75  # a bowl: O, the right of B and D
OPEN = 0.5    # a slanted or open side: A, V, the right of L; no less than the tube's radius
SPACE = 2.75  # the advance of a space between words

QUARTER = 0.25  # advances are kept to quarter units: the shader packs them so


# How far the curve each arc's segment stands for bows out of it: (start, end) -> the distance
# from the segment's midpoint to the curve's, positive to the left of start -> end.
_BOWS = {}


def arc(cx, cy, rx, ry, start, end, n):
    """n + 1 points on an ellipse from angle `start` to `end` (degrees, counter-clockwise when
    end > start), n segments of equal angle. Each segment remembers how far the ellipse bows out
    of it, so that the shader draws the curve itself (bows())."""
    def at(angle):
        return (cx + rx * math.cos(math.radians(angle)), cy + ry * math.sin(math.radians(angle)))

    points = [at(start + (end - start) * k / n) for k in range(n + 1)]
    for k, (a, b) in enumerate(zip(points, points[1:])):
        m = at(start + (end - start) * (k + 0.5) / n)
        dx, dy = b[0] - a[0], b[1] - a[1]
        _BOWS[_key(a, b)] = ((m[0] - (a[0] + b[0]) / 2) * -dy + (m[1] - (a[1] + b[1]) / 2) * dx) / math.hypot(dx, dy)
    return points


def _key(a, b):
    return tuple(round(v, 6) for v in (*a, *b))


def _bow(a, b):
    """How far the curve of segment a -> b bows out to its left (0: a straight stroke)."""
    return _BOWS[_key(a, b)] if _key(a, b) in _BOWS else -_BOWS.get(_key(b, a), 0.0)


def bowl(x, top, bottom, n):
    """A right-hand bowl from (x, top) round to (x, bottom): a half ellipse as wide as half its
    height."""
    r = (top - bottom) / 2
    return arc(x, bottom + r, r * 1.05, r, 90, -90, n)


def _glyphs():
    c = CAP
    g = {}

    def put(ch, left, right, *lines):
        # Ink from x = 0: the bearings are measured from the strokes' centre lines.
        x0 = min(x for line in lines for x, _ in line)
        bows = [_bow(a, b) for line in lines for a, b in zip(line, line[1:])]
        lines = [[(x - x0, y) for x, y in line] for line in lines]
        width = max(x for line in lines for x, _ in line)
        g[ch] = {"width": width, "left": left, "right": right, "lines": lines, "bows": bows}

    put("A", OPEN, OPEN, [(0, 0), (2.5, c), (5, 0)], [(0.85, 2.0), (4.15, 2.0)])
    put("B", STEM, ROUND,
        [(0, 0), (0, c)],
        [(0, c), (2.2, c)] + bowl(2.2, c, 3.3, 4)[1:],  # closed by the lower bowl's bar
        [(0, 3.3), (2.4, 3.3)] + bowl(2.4, 3.3, 0, 4)[1:] + [(0, 0)])
    put("C", ROUND, OPEN, arc(2.5, 3, 2.5, 3, 60, 300, 8))
    put("D", STEM, ROUND,
        [(0, 0), (0, c), (1.5, c)] + arc(1.5, 3, 3.0, 3, 90, -90, 6)[1:] + [(0, 0)])
    put("E", STEM, OPEN, [(4, c), (0, c), (0, 0), (4, 0)], [(0, 3.2), (3.3, 3.2)])
    put("F", STEM, OPEN, [(4, c), (0, c), (0, 0)], [(0, 3.2), (3.3, 3.2)])
    put("G", ROUND, OPEN, arc(2.5, 3, 2.5, 3, 60, 360, 10) + [(2.9, 3)])
    put("H", STEM, STEM, [(0, 0), (0, c)], [(4.4, 0), (4.4, c)], [(0, 3.2), (4.4, 3.2)])
    put("I", STEM, STEM, [(0, 0), (0, c)])
    put("J", OPEN, STEM, [(3.4, c), (3.4, 1.7)] + arc(1.7, 1.7, 1.7, 1.7, 0, -180, 5)[1:])
    put("K", STEM, OPEN, [(0, 0), (0, c)], [(4.3, c), (0, 2.2)], [(1.45, 3.55), (4.3, 0)])
    put("L", STEM, OPEN, [(0, c), (0, 0), (3.6, 0)])
    put("M", STEM, STEM, [(0, 0), (0, c), (2.8, 1.8), (5.6, c), (5.6, 0)])
    put("N", STEM, STEM, [(0, 0), (0, c), (4.5, 0), (4.5, c)])
    put("O", ROUND, ROUND, arc(2.5, 3, 2.5, 3, 90, 450, 12))
    put("P", STEM, ROUND, [(0, 0), (0, c), (2.1, c)] + bowl(2.1, c, 2.8, 5)[1:] + [(0, 2.8)])
    put("Q", ROUND, ROUND, arc(2.5, 3, 2.5, 3, 90, 450, 10), [(3.1, 1.4), (5.0, -0.4)])
    put("R", STEM, OPEN,
        [(0, 0), (0, c), (2.1, c)] + bowl(2.1, c, 2.8, 5)[1:] + [(0, 2.8)], [(1.9, 2.8), (4.3, 0)])
    # S: two bowls, the upper a little smaller, meeting on a shared tangent at the middle.
    put("S", OPEN, OPEN,
        arc(2.1, 4.55, 1.95, 1.45, 25, 270, 6) + arc(2.1, 1.55, 2.1, 1.55, 90, -155, 6)[1:])
    put("T", OPEN, OPEN, [(0, c), (4.6, c)], [(2.3, c), (2.3, 0)])
    put("U", STEM, STEM, [(0, c), (0, 2.2)] + arc(2.2, 2.2, 2.2, 2.2, 180, 360, 6)[1:] + [(4.4, c)])
    put("V", OPEN, OPEN, [(0, c), (2.5, 0), (5, c)])
    put("W", OPEN, OPEN, [(0, c), (1.75, 0), (3.5, 4.4), (5.25, 0), (7, c)])
    put("X", OPEN, OPEN, [(0, 0), (4.6, c)], [(0, c), (4.6, 0)])
    put("Y", OPEN, OPEN, [(0, c), (2.4, 3.0), (4.8, c)], [(2.4, 3.0), (2.4, 0)])
    put("Z", OPEN, OPEN, [(0, c), (4.4, c), (0, 0), (4.4, 0)])
    put("-", OPEN, OPEN, [(0, 2.8), (2.4, 2.8)])
    put(".", STEM, STEM, [(0, 0), (0, 0)])
    put("!", STEM, STEM, [(0, c), (0, 2.0)], [(0, 0), (0, 0)])
    return g


GLYPHS = _glyphs()


def advance(ch):
    """The advance of a character, glyph units: its side bearings and its width, in quarters."""
    if ch == " ":
        return SPACE
    glyph = GLYPHS[ch]
    return math.ceil((glyph["left"] + glyph["width"] + glyph["right"]) / QUARTER - 1e-9) * QUARTER


def segments(ch):
    """The glyph's strokes as segments ((x0, y0), (x1, y1)) from the left of its advance, y up
    from the baseline."""
    glyph = GLYPHS[ch]
    dx = glyph["left"]
    return [((a[0] + dx, a[1]), (b[0] + dx, b[1]))
            for line in glyph["lines"] for a, b in zip(line, line[1:])]


def bows(ch):
    """How far the curve each of the glyph's segments (segments()) stands for bows out of it,
    glyph units to the left of its run (0 for a straight stroke)."""
    return list(GLYPHS[ch]["bows"])


def layout(text):
    """Where each character of a line starts, glyph units from the left of the first advance,
    and the line's ink: [(ch, x), ...], (ink left, ink right)."""
    placed, x = [], 0.0
    for ch in text:
        placed.append((ch, x))
        x += advance(ch)
    inked = [(x + GLYPHS[ch]["left"], x + GLYPHS[ch]["left"] + GLYPHS[ch]["width"])
             for ch, x in placed if ch != " "]
    return placed, (min(a for a, _ in inked), max(b for _, b in inked))


def ink_box(ch):
    """The glyph's strokes' centre lines: (x0, y0, x1, y1) from the left of its advance."""
    points = [p for s in segments(ch) for p in s]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)
