// The city: blocks on a square grid either side of an avenue along the z axis, streaming
// towards the camera with the travel, under a dusk sky with a low sun; windows lit at random,
// neon on the roof edges, a grid of light on the streets. Flown over low.
//
// The camera sits at iOrigin and looks along its heading (iRingSize, radians from -z) and pitch
// (iDisplacementSineAmount). iElements sets how many windows are lit (0..12); iWurstSineAmount
// how tall the towers stand (0..1).

const int city_STEPS = 56;
const float city_STEP = 1.0;
const float city_GLOW_REACH = 2.0;
const bool city_PROBE = false;
const float CITY_CELL = 4.0;      // a block and its share of the streets
const float CITY_HALF = 1.45;     // the widest a block's half footprint gets
const float CITY_TOP = 12.0;      // nothing stands higher
const float CITY_HALO = 0.6;   // the windows' glow, against their light
const vec3 CITY_SUN = vec3(0.42, 0.16, -0.89);  // towards the sun, low over the far end
const float GLARE_STRENGTH = 0.8; // the sun's glare over the haze, seen from over the roofs
const float GLARE_GLOW = 0.4;     // the glow round the sun there, in the glare's gold
const float GLARE_WARMTH = 0.3;   // how much of the palette's second key the gold takes
const float GLARE_KNEE = 0.3;     // the sky's light over the roofs eases from here
const float GLARE_CEILING = 0.5;  // towards this, in its brightest channel

float cityLit;      // share of windows lit
float cityTowers;   // how tall the towers stand
// What the last cityMap() call saw.
vec3 cityLocal;     // the point relative to its block's base centre
vec3 cityBlock;     // its block: half width, height, and a hash of it
float cityGroundD;  // distance to the ground
float cityOwnD;     // distance to the block of the point's own cell
uint cityBlockHash; // the hash of that block's cell
vec2 cityPass;      // the nearest pass of the ray by a block so far (per unit of length; where)
vec3 cityPair;      // for the ray: 1 / (k.x + k.y), 1 / (k.x + k.z), 1 / (k.y + k.z), k = marchInv

void citySetup() {
  cityLit = clamp(float(iElements) / 12.0, 0.0, 1.0);
  cityTowers = clamp(iWurstSineAmount, 0.0, 1.0);
}

vec3 cityAim(vec3 origin) { return headingAim(); }

// The block standing in cell c: x half width, y height, z a hash; no block on the avenue.
vec3 blockOf(vec2 c) {
  cityBlockHash = hashCell(ivec3(c, 17));
  float h1 = hashByte(cityBlockHash, 0u), h2 = hashByte(cityBlockHash, 8u);
  float height = 0.6 + 2.6 * h1 * h1 + (h2 > 0.82 ? (3.0 + 6.0 * h2) * cityTowers : 0.0);
  float halfWidth = 1.05 + 0.4 * h2;
  return abs(c.x) < 0.5 ? vec3(0.0, -1.0, h1) : vec3(halfWidth, height, h1);
}

float cityMap(vec3 p) {
  vec2 g = vec2(p.x, p.z + travel);
  vec2 c = floor(g / CITY_CELL + 0.5);
  vec2 l = g - c * CITY_CELL;
  cityBlock = blockOf(c);
  cityLocal = vec3(l.x, p.y, l.y);
  float own = sdBox(vec3(l.x, p.y - 0.5 * cityBlock.y, l.y),
                    vec3(cityBlock.x, 0.5 * max(cityBlock.y, 0.0), cityBlock.x));
  own = cityBlock.y < 0.0 ? FAR : own;
  cityOwnD = own;
  // Every block keeps to its own cell: the ray may run on to the next cell, unless this one's
  // block or the ground is nearer.
  float others = cellExit(vec3(l.x, 0.0, l.y), vec3(0.5 * CITY_CELL, FAR, 0.5 * CITY_CELL));
  cityGroundD = p.y;
  // A block is a box: the march may run on to where the ray first comes within reach of it (the
  // box grown by the reach at the cell's far end holds every point that near it), in one step. A
  // ray skimming the roofs would take many short steps over each one.
  float along = dot(p - camOrigin, marchRd);  // the ray's length here
  float grow = marchReach * (along + others);
  vec3 reach = vec3(cityBlock.x, 0.5 * cityBlock.y, cityBlock.x) + grow;
  vec3 o = vec3(l.x, p.y - 0.5 * cityBlock.y, l.y);
  vec3 k = marchInv;
  vec3 inv = (step(0.0, marchRd) * 2.0 - 1.0) * k;
  vec3 a = (-reach - o) * inv, b = (reach - o) * inv;
  vec3 near = min(a, b), far = max(a, b);
  float enter = max(max(near.x, near.y), max(near.z, 0.0));
  float reached = enter <= min(min(far.x, far.y), far.z) ? enter * ALONG : FAR;
  // How near the ray's line passes the block, exactly: the least growth `gap` of the box that
  // the line meets, where the slabs' entries near - gap k and exits far + gap k (k = 1 / |dir|)
  // cross, axis by axis (growing each axis alike measures the distance by its largest part).
  vec3 n0 = near + grow * k, f0 = far - grow * k;
  float gap = max(max(max(n0.x - f0.y, n0.y - f0.x) * cityPair.x, max(n0.x - f0.z, n0.z - f0.x) * cityPair.y),
                  max(n0.y - f0.z, n0.z - f0.y) * cityPair.z);
  float passAt = max(max(n0.x - gap * k.x, n0.y - gap * k.y), n0.z - gap * k.z);  // where, from p
  bool inCell = passAt >= -0.01 && passAt <= others && cityBlock.y >= 0.0 && gap > 0.0;
  cityPass = nearerPass(cityPass, inCell, gap, along + passAt);
  // The march may go on to the ground along the ray.
  return min(min(max(own, reached), others), floorAlong(p.y));
}

// The distance to a real surface, from what the last cityMap() call saw and its result.
float citySurface(float d) { return min(cityOwnD, cityGroundD); }

// From where the ray comes below the roofs to where it meets the ground.
vec2 citySpan(vec3 ro, vec3 rd) {
  cityPass = vec2(FAR, 0.0);
  vec3 k = marchInv;
  cityPair = 1.0 / vec3(k.x + k.y, k.x + k.z, k.y + k.z);
  float toTop = (CITY_TOP - ro.y) / (abs(rd.y) < 1e-5 ? -1e-5 : rd.y);
  float toGround = rd.y < -1e-5 ? -ro.y / rd.y : FAR;
  float enter = ro.y > CITY_TOP ? (rd.y < 0.0 ? toTop : FAR) : 0.0;
  return vec2(enter, toGround + 0.01);
}

vec3 cityLineGlow(vec3 ro, vec3 rd, float stop) { return vec3(0.0); }

// The nearest pass by a block, measured exactly cell by cell (ratio, ray length).
vec2 cityPassed() { return cityPass; }

vec3 cityGlow(float t) { return vec3(0.0); }

// The haze the far streets fade into, and that lies below the horizon beyond the city's end.
vec3 cityHaze() { return mix(pal0 * 0.05, pal2 * 0.004, 0.3); }

// The sky: dusk over the horizon, the sun low over the far end with rays turning round it.
vec3 cityBackdrop(vec3 ro, vec3 rd) {
  float up = max(rd.y, 0.0);
  vec3 sky = mix(pal0 * 0.12, pal2 * 0.004, sqrt(up));
  float s = max(dot(rd, CITY_SUN), 0.0);
  float s2 = s * s, s8 = s2 * s2; s8 *= s8;
  float s64 = s8 * s8; s64 *= s64; s64 *= s64;
  // Its glare over the haze, a wide glow that the towers hide from the streets: it spreads as
  // the camera rises over the roofs.
  // Over the roofs the glow round the sun and the glare are a deep gold: the palette's first key
  // squared (its hue kept, its lesser channels lowered) warmed by its second, so that the grade's
  // curve brings them up gold rather than burning them towards white.
  float over = smoothstep(2.5, 5.0, camOrigin.y);
  float glare = GLARE_STRENGTH * over;
  vec3 gold = mix(pal0 * pal0, pal1, GLARE_WARMTH);
  vec3 glow = mix(haloColour, gold * GLARE_GLOW, over);
  vec3 lobes = sky + glow * (0.6 + 0.3 * pump) * s8 + gold * glare * s2;
  // There, past a knee, the sky's light eases towards a ceiling, its hue kept: the grade then
  // shows it as bright gold up to the sun's own core instead of burning a wide disc white.
  float peak = max(lobes.r, max(lobes.g, lobes.b));
  float room = GLARE_CEILING - GLARE_KNEE;
  float eased = peak < GLARE_KNEE ? peak : GLARE_KNEE + room * (1.0 - exp((GLARE_KNEE - peak) / room));
  lobes *= mix(1.0, eased / max(peak, 1e-4), over);
  vec3 sun = haloColour * 3.0 * s64 + vec3(1.0, 0.9, 0.7) * smoothstep(0.9985, 0.9992, s) * 4.0;
  // Rays round the sun, filtered where they crowd.
  vec3 across = rd - CITY_SUN * dot(rd, CITY_SUN);
  float ang = fastAtan2(across.y, across.x);
  float rays = smoothstep(-0.2, 0.6, fastCos(ang * 14.0 + iTime * 0.4)) * s8 * 0.25;
  float below = smoothstep(0.0, -0.06, rd.y);
  return mix(lobes + sun + palette(0.1) * rays, cityHaze(), below);
}

// Lit colour of the surface at p: facades with windows, roofs with neon edges, the street grid.
vec3 cityShade(vec3 p, vec3 rd, float t) {
  cityMap(p);
  vec3 l = cityLocal;
  vec3 b = cityBlock;
  bool ground = cityGroundD < 0.02 + 0.5 * pixel * t || b.y < 0.0 || l.y < 0.005;
  vec3 off = vec3(l.x, l.y - 0.5 * b.y, l.z);
  vec3 v = abs(off) - vec3(b.x, 0.5 * b.y, b.x);
  // The face the point lies furthest out of; where two are as far (a ray's exact pass by an edge
  // lies as far out of both), the one turned away from the ray, which the ray runs past, so that
  // rounding does not pick (an edge pixel keeps the colour of the silhouette's far side).
  v += (1.0 - step(sign(off) * rd, vec3(0.0))) * (0.01 * pixel * t);
  vec3 n = ground ? vec3(0.0, 1.0, 0.0)
         : v.y > max(v.x, v.z) ? vec3(0.0, 1.0, 0.0)
         : v.x > v.z ? vec3(sign(l.x), 0.0, 0.0) : vec3(0.0, 0.0, sign(l.z));
  float footprint = pixel * t * 1.5;  // a pixel's size on the surface, roughly, with a margin
  float diff = max(dot(n, CITY_SUN), 0.0);
  float skyLight = 0.5 + 0.5 * n.y;
  vec3 albedo = mix(vec3(0.05), palette(0.55 + 0.3 * b.z) * 0.3, 0.5);
  vec3 col = albedo * (haloColour * diff * 0.8 * (1.0 + 0.5 * lead) + skyColour * 6.0 * skyLight + 0.01);
  vec3 emit = vec3(0.0);
  if (ground) {
    // The streets: lines of light along the blocks' borders, spread over a pixel's footprint.
    vec2 g = vec2(p.x, p.z + travel) / CITY_CELL + 0.5;
    vec2 e = abs(fract(g) - 0.5) * CITY_CELL;  // distance to a border line
    float w = 0.06 + footprint;
    float line = max(1.0 - smoothstep(0.0, w, min(e.x, e.y)), 0.0) * 0.06 / w;
    emit = palette(0.5 + 0.1 * fastSin(g.y * 0.3)) * min(line, 1.0) * (0.6 + 1.0 * pump + 1.0 * lead);
  } else if (n.y > 0.5) {
    // A roof: neon round its edge.
    float edge = b.x - max(abs(l.x), abs(l.z));
    float w = 0.05 + footprint;
    emit = palette(0.3 + 0.4 * b.z) * (1.0 - smoothstep(0.0, w, edge)) * 0.05 / w * (1.0 + 1.2 * pump + 1.5 * lead);
  } else {
    // A facade: a grid of windows, a share of them lit; far away their average. The facade
    // holds a whole number of columns, about half a unit each, and whole rows below its top:
    // no window wraps round a corner or is cut off by the roof.
    float cols = max(floor(4.0 * b.x), 1.0);
    float u = ((n.x != 0.0 ? l.z : l.x) + b.x) * (cols / (2.0 * b.x)), h = l.y * 1.6;
    vec2 cell = floor(vec2(u, h));
    vec2 f = fract(vec2(u, h));
    // The window's edges are spread over a little more than a pixel (in window cells), about as a
    // pixel's box spreads them: the default view, downscaled, shows the small export's windows.
    vec2 e = vec2(footprint * 0.8, footprint * 0.64) + 0.02;
    vec2 inside = smoothstep(vec2(0.25, 0.3) - e, vec2(0.25, 0.3) + e, f) *
                  smoothstep(vec2(0.75, 0.8) + e, vec2(0.75, 0.8) - e, f);
    // And a soft glow round it, a tenth of a window wide: part of the window, the same at every
    // output size.
    vec2 g = e + 0.12;
    vec2 halo = smoothstep(vec2(0.25, 0.3) - g, vec2(0.25, 0.3) + g, f) *
                smoothstep(vec2(0.75, 0.8) + g, vec2(0.75, 0.8) - g, f);
    float window = max(inside.x * inside.y, CITY_HALO * halo.x * halo.y);
    uint face = cityBlockHash ^ (n.x > 0.5 ? 1u : n.x < -0.5 ? 2u : n.z > 0.5 ? 3u : 4u);
    float on = step(hashByte(hashCell(ivec3(cell, int(face & 65535u))), 16u), cityLit);
    // Far away the average: a lit window with its glow covers 0.273 of its cell.
    float lit = mix(window * on, 0.273 * cityLit, smoothstep(0.08, 0.3, footprint));
    float onFacade = step(0.0, u) * step(u, cols) * step(cell.y + 1.0, (b.y - 0.1) * 1.6);
    emit = palette(0.08 + 0.15 * b.z) * lit * (1.2 + 0.8 * pump + 0.8 * glint) * onFacade;
  }
  col += emit;
  return mix(col, cityHaze(), 1.0 - exp(-0.0025 * t * t));
}
