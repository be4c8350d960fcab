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
const bool field_PROBE = false;
const float FIELD_CELL = 3.0;      // the lattice's spacing
const float FIELD_RADIUS = 0.5;    // the largest orb
const float FIELD_ROAM = 0.75;     // how far an orb's centre strays from its cell's middle
const float FIELD_CLEAR = 2.2;     // no orb nearer than this to the z axis
const vec3 FIELD_PLANET = vec3(-0.55, 0.22, -0.80);  // towards the planet of light
const float FIELD_FAR = 24.0;      // the haze hides everything beyond

float fieldShare;   // share of cells with an orb
float fieldBurn;    // how bright the orbs burn
// What the last fieldMap() call saw.
vec3 fieldHalo;     // the halos of the orbs the march has passed so far (reset by fieldSpan)
ivec3 haloCell;     // the cell whose orb's halo was added last
float orbD;         // distance to the nearest orb found
float orbHash;      // its cell's hash: its colour
vec3 orbLocal;      // the point relative to its centre
vec2 fieldPass;     // the nearest pass of the ray by an orb so far (per unit of length; where)

void fieldSetup() {
  fieldShare = clamp(float(iElements) / 12.0, 0.0, 1.0);
  fieldBurn = clamp(iWurstSineAmount, 0.0, 1.0);
}

vec3 fieldAim(vec3 origin) { return headingAim(); }

// The orb's colour: between the palette's first two keys.
vec3 orbColour() { return mix(pal0, pal1, orbHash); }

float fieldMap(vec3 p) {
  vec3 g = vec3(p.xy, p.z + travel);
  vec3 c = floor(g / FIELD_CELL + 0.5);
  vec3 l = g - c * FIELD_CELL;
  // One hash per cell: whether it holds an orb, where, how big, and its colour.
  uint u = hashCell(ivec3(c));
  float h = hashByte(u, 0u);
  vec3 offset = (vec3(hashByte(u, 8u), hashByte(u, 16u), hashByte(u, 24u)) - 0.5) * (2.0 * FIELD_ROAM);
  float radius = FIELD_RADIUS * (0.45 + 0.55 * hashByte(u * 747796405u, 24u));
  vec3 centre = c * FIELD_CELL + offset;
  bool present = h < fieldShare && dot(centre.xy, centre.xy) > FIELD_CLEAR * FIELD_CLEAR;
  orbHash = hashByte(u * 2891336453u, 24u);
  // On entering a cell, its orb's halo in closed form: by how near the ray's line passes it.
  vec3 toCentre = l - offset;
  vec3 off = toCentre - marchRd * min(dot(toCentre, marchRd), 0.0);
  float miss = max(length(off) - radius, 0.0);
  bool entered = ivec3(c) != haloCell;
  haloCell = ivec3(c);
  float along = dot(p - camOrigin, marchRd);  // the ray's length here
  float fade = max(1.0 - along * (1.0 / FIELD_FAR), 0.0);
  fieldHalo += entered && present ? orbColour() * (fade * fade * 0.06 / (1.0 + 25.0 * miss * miss)) : vec3(0.0);
  orbLocal = l - offset;
  float own = present ? length(orbLocal) - radius : FAR;
  orbD = own;
  // An orb is a ball: where the ray's line passes its centre, exactly, and so how near it
  // passes the orb and where it meets it. The march runs on to that in one step.
  float ahead = -dot(toCentre, marchRd);
  float across = length(toCentre + marchRd * ahead);
  float passT = along + ahead;
  float meet = ahead - sqrt(max(radius * radius - across * across, 0.0));
  bool seen = present && ahead > 0.0;
  // (A ray that meets an orb hits it, if the march gets that far.)
  bool passes = seen && across >= radius && passT <= FIELD_FAR;
  fieldPass = nearerPass(fieldPass, passes, across - radius, passT);
  float reached = seen && across < radius ? max(meet, 0.0) * ALONG : FAR;
  // Every orb keeps to its own cell: the ray may run on to the next cell, unless this one's orb
  // is nearer.
  return min(max(own, reached), cellExit(l, vec3(0.5 * FIELD_CELL)));
}

// The distance to a real surface, from what the last fieldMap() call saw and its result.
float fieldSurface(float d) { return orbD; }

// The march starts here: no halo gathered yet.
vec2 fieldSpan(vec3 ro, vec3 rd) {
  fieldPass = vec2(FAR, 0.0);
  fieldHalo = vec3(0.0);
  haloCell = ivec3(-99999);
  return vec2(0.0, FIELD_FAR);
}

// The orbs' halos are gathered cell by cell, not along the march.
vec3 fieldGlow(float t) { return vec3(0.0); }

// The nearest pass by an orb, measured exactly cell by cell (ratio, ray length).
vec2 fieldPassed() { return fieldPass; }

vec3 fieldLineGlow(vec3 ro, vec3 rd, float stop) {
  return fieldHalo * (0.3 + 0.7 * fieldBurn) * (1.0 + 0.8 * pump + 2.0 * glint);
}

// Space: a dark gradient, faint stars, and the planet of light to one side.
vec3 fieldBackdrop(vec3 ro, vec3 rd) {
  vec3 base = haze(rd);
  float s = max(dot(rd, FIELD_PLANET), 0.0);
  float disc = smoothstep(0.955, 0.958, s);
  float s4 = s * s; s4 *= s4;
  float s32 = s4 * s4; s32 *= s32; s32 *= s32;
  vec3 planet = haloColour * (0.15 * s4 + 0.8 * s32) + palette(0.05 + 0.2 * rd.y) * disc * (0.7 + 0.5 * s32);
  return base + planet * (0.6 + 0.2 * pump + 1.5 * lead);
}

// The orbs are lamps: their light is their own, brighter towards the rim, and far ones fade into
// what lies behind them rather than into the dark.
vec3 fieldShade(vec3 p, vec3 rd, float t) {
  fieldMap(p);
  vec3 n = orbLocal * inversesqrt(max(dot(orbLocal, orbLocal), 1e-12));
  float f = 1.0 - max(dot(n, -rd), 0.0);
  float lit = max(dot(n, FIELD_PLANET), 0.0);
  vec3 col = orbColour() * (0.25 + 0.9 * fieldBurn) * (1.0 + 0.6 * pump + 1.5 * glint) * (0.6 + 0.6 * f) +
             haloColour * lit * 0.3;
  return mix(col, fieldBackdrop(camOrigin, rd), 1.0 - exp(-0.008 * t * t));
}
