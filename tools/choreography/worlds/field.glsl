// The field: an open space of glowing orbs, one to a cell of a cubic lattice at a random place
// in it, drifting towards the camera with the travel; a corridor along the z axis stays clear for
// the camera. Far off, a great soft planet of light hangs to one side. Depth by haze and size.
//
// The camera sits at iOrigin and looks along its heading (iRingSize, radians from -z) and pitch
// (iDisplacementSineAmount). iElements sets how many cells hold an orb (0..12 of 12);
// iWurstSineAmount how brightly the orbs burn (0..1).

const int field_STEPS = 26;
const float field_STEP = 1.0;
const float field_GLOW_REACH = 2.0;
const float FIELD_CELL = 3.0;      // the lattice's spacing
const float FIELD_RADIUS = 0.42;   // the largest orb
const float FIELD_ROAM = 0.75;     // how far an orb's centre strays from its cell's middle
const float FIELD_CLEAR = 2.2;     // no orb nearer than this to the z axis
const vec3 FIELD_PLANET = vec3(-0.55, 0.22, -0.80);  // towards the planet of light
const float FIELD_FAR = 24.0;      // the haze hides everything beyond

float fieldShare;   // share of cells with an orb
float fieldBurn;    // how bright the orbs burn
// What the last fieldMap() call saw.
float orbD;         // distance to the nearest orb found
float orbHash;      // its cell's hash: its colour
vec3 orbLocal;      // the point relative to its centre

void fieldSetup() {
  fieldShare = clamp(float(iElements) / 12.0, 0.0, 1.0);
  fieldBurn = clamp(iWurstSineAmount, 0.0, 1.0);
}

vec3 fieldAim(vec3 origin) { return headingAim(); }

float fieldMap(vec3 p) {
  vec3 g = vec3(p.xy, p.z + travel);
  vec3 c = floor(g / FIELD_CELL + 0.5);
  vec3 l = g - c * FIELD_CELL;
  // One hash per cell: whether it holds an orb, and (from its digits) where and how big.
  float h = hash12(c.xy * 1.7 + c.z * 3.1);
  vec3 offset = (fract(h * vec3(13.37, 71.93, 157.11)) - 0.5) * (2.0 * FIELD_ROAM);
  float radius = FIELD_RADIUS * (0.45 + 0.55 * fract(h * 311.7));
  vec3 centre = c * FIELD_CELL + offset;
  bool present = h < fieldShare && dot(centre.xy, centre.xy) > FIELD_CLEAR * FIELD_CLEAR;
  orbHash = fract(h * 5.31);
  orbLocal = l - offset;
  float own = present ? length(orbLocal) - radius : FAR;
  // A neighbour's orb keeps at least CELL / 2 - ROAM - RADIUS beyond this cell's border.
  vec3 border = 0.5 * FIELD_CELL - abs(l);
  float others = min(border.x, min(border.y, border.z)) + 0.5 * FIELD_CELL - FIELD_ROAM - FIELD_RADIUS;
  orbD = own;
  return min(own, others);
}

// The distance to a real surface, from what the last fieldMap() call saw and its result.
float fieldSurface(float d) { return orbD; }

vec2 fieldSpan(vec3 ro, vec3 rd) { return vec2(0.0, FIELD_FAR); }

// The orb's colour: between the palette's first two keys.
vec3 orbColour() { return mix(pal0, pal1, orbHash); }

// Each orb's halo: light per unit length of the ray near it.
vec3 fieldLineGlow(vec3 ro, vec3 rd, float stop) { return vec3(0.0); }

vec3 fieldGlow(float t) {
  float d = max(orbD, 0.0);
  float fade = max(1.0 - t * (1.0 / FIELD_FAR), 0.0);
  return orbColour() * (fade * fade) * (0.25 / (1.0 + 25.0 * d * d)) * (0.3 + 0.7 * fieldBurn) * (1.0 + 0.3 * pump);
}

// Space: a dark gradient, faint stars, and the planet of light to one side.
vec3 fieldBackdrop(vec3 ro, vec3 rd) {
  vec3 base = mix(deepColour, skyColour, rd.y * 0.5 + 0.5);
  float s = max(dot(rd, FIELD_PLANET), 0.0);
  float disc = smoothstep(0.985, 0.9875, s);
  float s4 = s * s; s4 *= s4;
  float s32 = s4 * s4; s32 *= s32; s32 *= s32;
  vec3 planet = haloColour * (0.08 * s4 + 0.6 * s32) + palette(0.05 + 0.2 * rd.y) * disc * 0.8;
  return base + planet * (0.6 + 0.2 * pump);
}

vec3 fieldShade(vec3 p, vec3 rd, float t) {
  fieldMap(p);
  vec3 n = orbLocal * inversesqrt(max(dot(orbLocal, orbLocal), 1e-12));
  float f = 1.0 - max(dot(n, -rd), 0.0);
  vec3 colour = orbColour();
  float lit = max(dot(n, FIELD_PLANET), 0.0);
  vec3 col = colour * (0.25 + 0.9 * fieldBurn) * (0.4 + 0.6 * (1.0 - f * f)) + haloColour * lit * 0.3;
  return mix(col, mix(deepColour, skyColour, rd.y * 0.5 + 0.5), 1.0 - exp(-0.008 * t * t));
}
