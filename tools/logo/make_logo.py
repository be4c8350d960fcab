#!/usr/bin/env python3
"""Draws the group's logo, "PLOMVARETH", into assets/plomvareth.svg.

Every letter is a skeleton of straight strokes on a common grid; the SVG strokes those skeletons
several times (glow, drop shadow, outline, chrome face) so that every stem has the same width and
every letter the same cap height and baseline. Run by hand after changing the design:

    python3 tools/logo/make_logo.py [output.svg]
"""

import sys
from pathlib import Path

CANVAS_W, CANVAS_H = 1920, 1080
CAP = 170           # cap height of the letter cells
STROKE = 30         # width of every stem and bar
GAP = 30            # space between neighbouring letter cells
CHAMFER = 26        # size of the 45-degree corner cuts, on the stroke centre line
MID = 0.54          # height of the bowls' and bars' centre line, as a fraction of the cap height

I = STROKE / 2      # stroke centre line inset from the cell edge


def letter_p(w):
    m = CAP * MID
    return [[(I, CAP - I), (I, I), (w - I - CHAMFER, I), (w - I, I + CHAMFER),
             (w - I, m - CHAMFER), (w - I - CHAMFER, m), (I, m)]]


def letter_l(w):
    return [[(I, I), (I, CAP - I), (w - I, CAP - I)]]


def letter_o(w):
    c = CHAMFER
    return [[(I + c, I), (w - I - c, I), (w - I, I + c), (w - I, CAP - I - c),
             (w - I - c, CAP - I), (I + c, CAP - I), (I, CAP - I - c), (I, I + c), "Z"]]


def letter_m(w):
    return [[(I, CAP - I), (I, I), (w - I, I), (w - I, CAP - I)],
            [(w / 2, I), (w / 2, CAP * 0.74)]]


def letter_v(w):
    shoulder = CAP * 0.42
    foot = w * 0.16
    return [[(I, I), (I, shoulder), (w / 2 - foot, CAP - I), (w / 2 + foot, CAP - I),
             (w - I, shoulder), (w - I, I)]]


def letter_a(w):
    shoulder = CAP - CAP * 0.42
    top = w * 0.16
    bar = CAP * 0.62
    return [[(I, CAP - I), (I, shoulder), (w / 2 - top, I), (w / 2 + top, I),
             (w - I, shoulder), (w - I, CAP - I)],
            [(I, bar), (w - I, bar)]]


def letter_r(w):
    m = CAP * MID
    bowl = letter_p(w)[0]
    leg_start = w * 0.5
    drop = (w - I) - leg_start
    # The leg leaves along the bowl's lower bar, so its start stays inside the bar.
    return [bowl, [(leg_start - STROKE, m), (leg_start, m), (w - I, m + drop), (w - I, CAP - I)]]


def letter_e(w):
    m = CAP * MID
    return [[(w - I, I), (I, I), (I, CAP - I), (w - I, CAP - I)],
            [(I, m), (w - I - CHAMFER, m)]]


def letter_t(w):
    return [[(I, I), (w - I, I)], [(w / 2, I), (w / 2, CAP - I)]]


def letter_h(w):
    m = CAP * MID
    return [[(I, I), (I, CAP - I)], [(w - I, I), (w - I, CAP - I)], [(I, m), (w - I, m)]]


# (letter, drawing, cell width, space added before the letter to even out open sides)
LETTERS = [
    ("P", letter_p, 112, 0),
    ("L", letter_l, 94, 0),
    ("O", letter_o, 124, -12),
    ("M", letter_m, 150, 0),
    ("V", letter_v, 126, 0),
    ("A", letter_a, 126, -4),
    ("R", letter_r, 116, 0),
    ("E", letter_e, 100, 0),
    ("T", letter_t, 112, -8),
    ("H", letter_h, 118, -8),
]


def fmt(v):
    return f"{v:.1f}".rstrip("0").rstrip(".")


def path_data(strokes, dx):
    parts = []
    for stroke in strokes:
        cmd = "M"
        for point in stroke:
            if point == "Z":
                parts.append("Z")
                continue
            parts.append(f"{cmd}{fmt(point[0] + dx)} {fmt(point[1])}")
            cmd = "L"
    return " ".join(parts)


def word_width():
    return sum(w + kern for _, _, w, kern in LETTERS) + GAP * (len(LETTERS) - 1)


def word_origin():
    """Top-left corner of the word box on the canvas, in pixels (y down)."""
    return (CANVAS_W - word_width()) / 2, CANVAS_H / 2 - CAP / 2


def letter_strokes():
    """Every letter's strokes on the canvas: [(name, [[(x, y), ...], ...]), ...], in pixels with
    y down, closed outlines closed by repeating their first point. The 3D logo of the demo is
    built from these, so that it lands exactly on the drawn one."""
    left, top = word_origin()
    result = []
    x = 0.0
    for name, draw, w, kern in LETTERS:
        x += kern
        strokes = []
        for stroke in draw(w):
            points = [p for p in stroke if p != "Z"]
            if "Z" in stroke:
                points.append(points[0])
            strokes.append([(left + x + px, top + py) for px, py in points])
        result.append((name, strokes))
        x += w + GAP
    return result


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parents[2] / "assets" / "plomvareth.svg")

    word_w = word_width()
    left, top = word_origin()
    baseline = top + CAP

    letters = []
    x = 0.0
    for name, draw, w, kern in LETTERS:
        x += kern
        letters.append(f'      <path id="letter-{name}" d="{path_data(draw(w), x)}"/>')
        x += w + GAP
    letters_svg = "\n".join(letters)

    svg = f'''<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     width="{CANVAS_W}" height="{CANVAS_H}" viewBox="0 0 {CANVAS_W} {CANVAS_H}">
  <!-- PLOMVARETH. Generated by tools/logo/make_logo.py; edit that script, not this file. -->
  <defs>
    <!-- The letter skeletons, in a word box whose top-left corner is the origin. -->
    <g id="word" fill="none" stroke-linejoin="miter" stroke-linecap="square" stroke-miterlimit="4">
{letters_svg}
    </g>

    <!-- Chrome face: pale sky over a dark horizon, warm ground below it. -->
    <linearGradient id="chrome" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="{CAP}">
      <stop offset="0" stop-color="#f4fbff"/>
      <stop offset="0.30" stop-color="#9fdcff"/>
      <stop offset="0.52" stop-color="#3a6fd8"/>
      <stop offset="0.53" stop-color="#1b1446"/>
      <stop offset="0.62" stop-color="#7a2a8c"/>
      <stop offset="0.85" stop-color="#ff6fa0"/>
      <stop offset="1" stop-color="#ffd9a8"/>
    </linearGradient>

    <filter id="glow" x="-10%" y="-60%" width="120%" height="220%">
      <feGaussianBlur stdDeviation="16"/>
    </filter>
  </defs>

  <!-- Centred on the canvas; no floor, no reflection: the demo shows it over any backdrop. -->
  <g transform="translate({fmt(left)} {fmt(top)})">
    <!-- A soft glow behind the letters. -->
    <use xlink:href="#word" href="#word" stroke="#3a6fff" stroke-opacity="0.6" stroke-width="{STROKE + 30}" filter="url(#glow)"/>
    <!-- Shadow, outline, chrome face. -->
    <use xlink:href="#word" href="#word" transform="translate(6 6)" stroke="#05030f" stroke-width="{STROKE + 8}"/>
    <use xlink:href="#word" href="#word" stroke="#ffffff" stroke-width="{STROKE + 8}"/>
    <use xlink:href="#word" href="#word" stroke="#0d0b24" stroke-width="{STROKE + 3}"/>
    <use xlink:href="#word" href="#word" stroke="url(#chrome)" stroke-width="{STROKE - 2}"/>
  </g>
</svg>
'''
    out.write_text(svg)
    print(f"wrote {out} (word {word_w} x {CAP} at {fmt(left)}, {fmt(top)}; baseline {fmt(baseline)})")


if __name__ == "__main__":
    main()
