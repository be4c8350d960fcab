"""The demo's text and the shader's tables of type: the pages of text, the stroke font's glyphs
and the 3D logo's letters, packed for the shader's lookups.
"""
import importlib.util
import pathlib

import font

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
LOGO_TOOL = ROOT / "tools" / "logo" / "make_logo.py"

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
BOW_ROWS = (STROKE_SLOTS + 15) // 16  # uvec4 rows of bows per glyph or letter, a byte a stroke
BOW_FIXED = 2048.0  # a stroke's bow in 8-bit fixed point: 128 + the bow / span x this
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


def pack_bows(name, bows):
    """The uvec4 rows of one glyph's or letter's bows (how far the curve each stroke stands for
    bows out to the left of its run, in spans), a byte a stroke; unused slots repeat the first,
    as their strokes do."""
    codes = []
    for bow in bows:
        q = round(bow * BOW_FIXED) + 128
        if not 0 <= q <= 255:
            raise ValueError(f"a stroke of {name!r} bows out by more than {127 / BOW_FIXED} spans")
        codes.append(q)
    codes = (codes or [128]) + (codes or [128])[:1] * (16 * BOW_ROWS - len(codes))
    words = [sum(c << (8 * k) for k, c in enumerate(codes[w:w + 4])) for w in range(0, len(codes), 4)]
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
             f"const float LOGO_SPAN = {glsl_float(LOGO_SPAN)};",
             f"const int BOW_ROWS = {BOW_ROWS};",
             f"const float BOW_FIXED = {glsl_float(BOW_FIXED)};"]
    glyphs = sorted(FONT)
    if len(glyphs) >= SPACE:
        raise ValueError(f"the stroke font has {len(glyphs)} glyphs, at most {SPACE - 1} fit")
    strokes, bows = [], []
    cx, cy = FONT_CENTRE
    for g in glyphs:
        strokes += pack_strokes(g, [(((x0 - cx) / FONT_SPAN, (y0 - cy) / FONT_SPAN),
                                     ((x1 - cx) / FONT_SPAN, (y1 - cy) / FONT_SPAN))
                                    for (x0, y0), (x1, y1) in font.segments(g)])
        bows += pack_bows(g, [bow / FONT_SPAN for bow in font.bows(g)])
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
    for (name, letter), (_, letter_bows) in zip(logo.letter_strokes(), logo.letter_bows()):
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
        # The bowls bend as the drawn logo's curves do: canvas pixels to screen units, in spans
        # (the canvas's y runs down and the screen's up, as the glyph's: the same side).
        bows += pack_bows(name, [bow * 2.0 / h / LOGO_SPAN for bow in letter_bows])
    lines.append(f"const int LOGO_LETTER_COUNT = {len(boxes)};")
    lines.append(f"const float LOGO_STROKE = {glsl_float(logo.STROKE / h)};  // stroke radius")
    lines.append(glsl_array("vec4", "LOGO_BOX", boxes))
    lines.append(glsl_array("uvec4", "STROKES", strokes))
    lines.append(glsl_array("uvec4", "STROKE_BOW", bows))
    return "\n".join(lines)
