// Type and the 3D logo: the stroke font's lines of text and the logo's letters, drawn from
// the stroke tables the choreography writes. Included into the demo's fragment shader by
// tools/choreography/choreography.py; every function runs once per pixel.

// The chrome's surroundings along a reflected direction: a pale sky over a dark horizon, warm
// ground below, as the flat logo's face has them.
vec3 chromeSky(vec3 r) {
  float y = r.y;
  vec3 sky = mix(vec3(0.30, 0.70, 1.0), vec3(1.0), smoothstep(0.05, 0.7, y));
  vec3 ground = mix(vec3(0.02, 0.01, 0.05), vec3(1.0, 0.25, 0.45), smoothstep(-0.05, -0.6, y));
  return (y > 0.0 ? sky : ground) * 1.4;
}

// Strokes: the font's glyphs and the 3D logo's letters, segments in a plane (the font's bowls
// bent round). A pixel
// draws at most one glyph or letter (the text and the 3D logo never show together), so it
// unpacks one set of strokes and walks one ray through it: for the 3D logo the ray through the
// pixel, in the letter's own frame; for the text a single step, at the pixel itself. The
// distance to strokes in a plane is the distance within the plane lifted by the height above
// it: one square root per step for all of them.
float logoScale;  // screen units to camera-frame units at the 3D logo's depth
vec2 strokeA[STROKE_SLOTS];    // this pixel's glyph or letter: where each stroke starts,
vec2 strokeAB[STROKE_SLOTS];   // its run from start to end,
float strokeInv[STROKE_SLOTS]; // 1 / the squared length of the run,
float strokeBow[STROKE_SLOTS]; // and 4 x how far its curve bows out of the run, over the run's
                               // length (one register a stroke, not two: the text's walk holds
                               // every stroke in registers)

// The strokes of glyph or letter `set` (the letters follow the glyphs), over a span of `span`.
void unpackStrokes(int set, float span) {
  for (int r = 0; r < STROKE_ROWS; r++) {
    uvec4 w = STROKES[set * STROKE_ROWS + r];
    for (int h = 0; h < 4 && 4 * r + h < STROKE_SLOTS; h++) {
      vec4 ends = (vec4((uvec4(w[h]) >> uvec4(0u, 8u, 16u, 24u)) & 255u) * (1.0 / STROKE_FIXED) - 0.5) * span;
      vec2 ab = ends.zw - ends.xy;
      strokeA[4 * r + h] = ends.xy;
      strokeAB[4 * r + h] = ab;
      strokeInv[4 * r + h] = 1.0 / max(dot(ab, ab), 1e-12);
    }
  }
  for (int r = 0; r < BOW_ROWS; r++) {
    uvec4 w = STROKE_BOW[set * BOW_ROWS + r];
    for (int k = 16 * r; k < min(16 * r + 16, STROKE_SLOTS); k++) {
      float bow = (float((w[(k / 4) % 4] >> uint(8 * (k % 4))) & 255u) - 128.0) * (span / BOW_FIXED);
      strokeBow[k] = 4.0 * bow * sqrt(strokeInv[k]);
    }
  }
}

// Distance from q to the strokes' centre lines (the strokes lie in the plane z = 0); e is the
// offset of q.xy from the nearest point of them. A stroke that stands for a piece of a curve is
// bent into the parabola through its ends that bows out as far as the curve: the offset is taken
// from the parabola's point over q's place along the run, which for the short pieces of a bowl
// is the distance to the curve within a few per cent.
float strokeDistance(vec3 q, out vec2 e) {
  float best = 1e9;
  e = vec2(1.0);
  vec2 along = vec2(0.0);  // the nearest curve's direction there (none: nearest to an end)
  for (int k = 0; k < STROKE_SLOTS; k++) {
    vec2 pa = q.xy - strokeA[k];
    float w = dot(pa, strokeAB[k]) * strokeInv[k];
    float u = clamp(w, 0.0, 1.0);
    vec2 ab = strokeAB[k];
    vec2 side = vec2(-ab.y, ab.x) * strokeBow[k];
    vec2 off = pa - ab * u - side * (u - u * u);
    float d2 = dot(off, off);
    e = d2 < best ? off : e;
    along = d2 < best ? (w == u ? ab + side * (1.0 - 2.0 * u) : vec2(0.0)) : along;
    best = min(best, d2);
  }
  // Across a bent stroke the offset is taken square to the curve, not to its run: the curve's
  // direction turns by a sixth of a bowl's angle along a piece, and a normal square to the run
  // would turn in steps where two pieces meet (the chrome's reflections broke there).
  if (dot(along, along) > 0.0) {
    vec2 n = normalize(vec2(-along.y, along.x));
    e = n * dot(e, n);
    best = dot(e, e);
  }
  return sqrt(best + q.z * q.z);
}

// What a pixel sees of the strokes.
struct StrokeView {
  float d;      // text: distance from the pixel to its glyph's centre lines, screen units (1e3: none)
  float along;  // text: how far along its line the pixel lies, 0..1
  float room;   // text: glyph units from the pixel to the nearer end of its character's advance
  vec4 place;   // text: its line's left (its first advance's), centre y and cap height (screen
                //   units), and the sum of its advances (glyph units)
  vec2 logo;    // 3D logo: x = hit distance (FAR: none), y = closest approach in screen units
  vec3 n;       // 3D logo: the normal at the hit, camera frame
};

// The 3D logo is built in the camera's frame (x right, y up, z forward): letter i drops in from
// above, tumbling, as its share of logoLetters goes from 0 to 1, and lands where the drawn logo
// has it. A letter keeps to its own column of the screen, and its ray is walked only where it
// is inside both the letter's bounding sphere and the slab its strokes fill. The text is
// written in lines; a page has one or two, far apart, and a pixel draws the one on its side.
// A line's characters stand on their own advances: a pixel walks them to the one whose advance
// it is in, and draws that glyph alone (the side bearings keep every glyph's tube inside its
// advance).
StrokeView strokesAt(vec2 uv) {
  StrokeView view;
  view.d = 1e3;
  view.logo = vec2(FAR, 1e3);
  view.n = vec3(0.0, 0.0, -1.0);
  view.place = vec4(0.0, 0.0, 1.0, 0.0);
  view.along = 0.0;
  view.room = 0.0;
  // Most frames have neither (a condition the same for the whole frame). A GPU skips the rest
  // then; llvmpipe runs both sides of every branch under a mask, so for it what follows is
  // kept to a few lookups and one walk of one set of strokes.
  if (textPage == 0 && logoLetters <= 0.0) return view;

  // The text: the line, the character under the pixel and its glyph.
  // Small tables are looked up by selects: an index that may differ from lane to lane costs a
  // software rasteriser a load per lane and component.
  float unit = 1.0;
  vec2 p = vec2(0.0);
  float origin = 0.0;  // the left of the character's advance, glyph units along the line
  int glyph = SPACE;
  bool noText = true;
  if (textPage > 0) {
    vec3 lines = vec3(0.0);  // first line, how many, the height between the two
    for (int k = 0; k < TEXT_PAGE_COUNT; k++) lines = textPage == k ? TEXT_PAGE[k] : lines;
    int line = int(lines.x) + (lines.y > 1.5 && uv.y < lines.z ? 1 : 0);
    uvec4 text = uvec4(0u);
    uvec2 rest = uvec2(0u);
    for (int k = 0; k < TEXT_LINE_COUNT; k++) {
      view.place = line == k ? TEXT_LINE[k] : view.place;
      text = line == k ? TEXT_STRING[k] : text;
      rest = line == k ? TEXT_STRING_REST[k] : rest;
    }
    unit = view.place.z / 6.0;  // screen units per glyph unit (cap height 6)
    p = (uv - view.place.xy) / unit + vec2(0.0, 3.0);  // from the left of the first advance
    view.along = p.x / view.place.w;
    // Walk the advances up to the pixel: ten bits a character, the glyph and the advance.
    bool inLine = lines.y > 0.5 && abs(p.y - 3.0) < 5.0 && p.x >= 0.0 && p.x < view.place.w;
    float x = 0.0;
    for (int k = 0; k < (inLine ? TEXT_CHARS : 0); k++) {
      if (p.x < x) break;
      uint c = text.x & 1023u;
      glyph = int(c & 31u);
      origin = x;
      x += 1.0 + 0.25 * float(c >> 5u);
      text.x >>= 10u;
      if (k % 3 == 2) {
        text = uvec4(text.yzw, rest.x);
        rest = uvec2(rest.y, 0u);
      }
    }
    noText = !inLine || glyph == SPACE;
    view.room = min(p.x - origin, x - p.x);
  }

  // The 3D logo: the letter whose column this is, and the stretch of its ray worth walking.
  int i = 0;
  vec4 box = LOGO_BOX[0];
  for (int k = 1; k < LOGO_LETTER_COUNT; k++) {
    bool right = uv.x > LOGO_BOX[k].x - LOGO_BOX[k].z - 1.5 * LOGO_STROKE;
    i += right ? 1 : 0;
    box = right ? LOGO_BOX[k] : box;
  }
  float s = clamp(logoLetters - float(i), 0.0, 1.0);
  float e = 1.0 - s;
  e = e * e;
  vec3 c = vec3((box.xy + vec2(0.0, 2.2 * e)) * logoScale, LOGO_DEPTH);  // the letter's centre
  mat2 turn = rot(-4.0 * e);  // about the letter's x axis
  vec3 rd = normalize(vec3(uv, focal));
  float radius = (length(box.zw) + 2.0 * LOGO_STROKE) * logoScale;  // the bounding sphere
  float b = dot(c, rd);
  float disc = b * b - dot(c, c) + radius * radius;
  float t0 = b - sqrt(max(disc, 0.0)), t1 = b + sqrt(max(disc, 0.0));
  vec3 normal = vec3(0.0, turn[0][1], turn[1][1]);  // the letter's plane, camera frame
  float k = dot(rd, normal), h = dot(c, normal), r = LOGO_STROKE * logoScale;
  float ta = (h - r) / k, tb = (h + r) / k;
  bool edgeOn = abs(k) < 1e-4;
  t0 = edgeOn ? t0 : max(t0, min(ta, tb));
  t1 = edgeOn ? t1 : min(t1, max(ta, tb));
  bool logo = logoLetters > 0.0;  // the same for the whole frame
  bool noLogo = !logo || s <= 0.0 || disc < 0.0;

  // One walk for either: q = q0 + dq t in the strokes' own frame.
  vec3 q0 = -c, dq = rd;
  q0.yz = turn * q0.yz;
  dq.yz = turn * dq.yz;
  q0 = logo ? q0 : vec3((p - vec2(origin, 0.0) - FONT_CENTRE) * unit, 0.0);  // the glyph's centre
  dq = logo ? dq : vec3(0.0);
  float t = logo ? t0 : 1.0, tEnd = logo ? t1 : 1.0;
  float stroke = logo ? r : 0.0;
  float pixel = 2.0 / (iResolution.y * focal);
  float closest = 1e3, d;
  bool hit = false;
  vec2 off;
  vec3 q;
  unpackStrokes(logo ? FONT_GLYPHS + i : min(glyph, FONT_GLYPHS - 1),
                logo ? LOGO_SPAN * logoScale : FONT_SPAN * unit);
  int steps = 0;
  do {
    q = q0 + dq * t;
    d = strokeDistance(q, off) - stroke;
    closest = min(closest, d / t);
    if (d < 0.5 * pixel * t) { hit = true; break; }
    t += d;
    steps++;
  } while (steps < 14 && t <= tEnd);
  view.d = noText ? 1e3 : d;  // the text's one step
  // The normal from the nearest point of the strokes, as the last step saw it.
  view.n = normalize(vec3(off, q.z));
  view.n.yz = view.n.yz * turn;  // back into the camera's frame
  view.logo = noLogo ? vec2(FAR, 1e3) : hit ? vec2(t, 0.0) : vec2(FAR, closest);
  return view;
}

// The text's light: neon strokes written on from left to right, each channel the same stroke
// (no lens fringes on the type).
vec3 textLight(StrokeView view) {
  float progress = clamp(-iPlomvarethBlendin, 0.0, 1.0);
  float px = 2.0 / iResolution.y;
  float w = 0.07 * view.place.z;
  float d = view.d;
  float written = smoothstep(progress * 1.15 - 0.05, progress * 1.15 - 0.15, view.along);
  float edge = exp(-abs(view.along - progress * 1.15 + 0.1) * 30.0) * step(progress, 0.99);
  vec3 core = vec3(smoothstep(w + px, w - px, d));
  // The glow fades out towards the ends of the character's advance, where the next glyph's
  // takes over: the pixels there see only one of the two.
  float halo = exp(-d / (0.04 * view.place.z)) * 0.6 * smoothstep(0.0, 0.5, view.room);
  return (core * 4.0 + halo * palette(0.2 + 0.3 * view.along)) * written + edge * halo * 4.0;
}
