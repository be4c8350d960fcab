// The field: an open space of glowing orbs, one to a cell of a cubic lattice at a random place
// in it, drifting towards the camera with the travel; a corridor along the z axis stays clear for
// the camera. Far off, a great soft planet of light hangs to one side. Depth by haze and size.
//
// Its light: each orb is a lantern, a glowing core seen through the panes of a dark cage of
// meridians and rings, its shell polished: it mirrors the planet and the stars, and is lit by the
// planet and by a wandering lamp, a small bright light that drifts through the field ahead of the
// camera and glows in the haze round it; far orbs sink into a haze that brightens towards the
// planet and the lamp.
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
vec3 fieldLamp;     // the wandering lamp, where it is this frame

void fieldSetup() {
  fieldShare = clamp(float(iElements) / 12.0, 0.0, 1.0);
  fieldBurn = clamp(iWurstSineAmount, 0.0, 1.0);
  // Ahead of the camera, off the corridor's middle, on a slow loop of its own.
  fieldLamp = iOrigin + vec3(2.6 * fastSin(iTime * 0.37), 1.3 * fastSin(iTime * 0.23 + 1.0),
                             -7.0 + 2.5 * fastSin(iTime * 0.17));
}

// The lamp's light on the eye, and in the haze round it, for a ray that runs `stop` far.
vec3 fieldLampGlow(vec3 ro, vec3 rd, float stop) {
  vec3 to = fieldLamp - ro;
  float ahead = dot(to, rd);
  // The square of the angle between the ray and the way to the lamp: its size on screen does
  // not depend on the output's.
  float miss2 = max(dot(to, to) - ahead * ahead, 0.0) / max(ahead * ahead, 1e-6);
  float shown = ahead > 0.0 && ahead < stop ? 1.0 : 0.0;
  return mix(haloColour, vec3(1.0, 0.9, 0.75), 0.5) * shown *
         (0.6e-4 / (1e-4 + miss2) + 0.1 / (1.0 + 300.0 * miss2));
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
  return fieldHalo * (0.3 + 0.7 * fieldBurn) * (1.0 + 0.8 * pump + 2.0 * glint) +
         fieldLampGlow(ro, rd, stop);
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

// The orbs are lanterns: a core of their own light through the panes of a dark cage, brighter
// towards the rim; a polished shell that mirrors the backdrop and takes the planet's and the
// lamp's light; far ones fade into what lies behind them rather than into the dark.
vec3 fieldShade(vec3 p, vec3 rd, float t) {
  fieldMap(p);
  float r = length(orbLocal);
  vec3 n = orbLocal / max(r, 1e-6);
  float f = 1.0 - max(dot(n, -rd), 0.0);
  // The cage: eight meridians and five rings on the orb, turned by its hash, filtered by the
  // pixel's footprint on it (in radians of the orb).
  float spin = orbHash * 6.0 + iTime * (0.2 + 0.3 * orbHash);
  vec2 cs = vec2(fastCos(spin), fastSin(spin));
  vec3 q = vec3(cs.x * n.x - cs.y * n.z, n.y, cs.y * n.x + cs.x * n.z);
  float lon = fastAtan2(q.z, q.x) * (8.0 / (2.0 * PI));
  float lat = q.y * 3.0;
  float footprint = pixel * t / max(r, 0.05) * 1.5;
  float wide = 0.08 + footprint;
  float meridian = 1.0 - smoothstep(0.06, wide, abs(fract(lon) - 0.5) * 2.0 * 0.5 *
                                    sqrt(max(1.0 - q.y * q.y, 0.0)) * (2.0 * PI / 8.0) * 4.0);
  float ring = 1.0 - smoothstep(0.06, wide, abs(fract(lat) - 0.5) * 2.0 * (1.0 / 3.0) * 1.5);
  // Faded out towards the rim, and beyond it where a ray that only passes the orb is shaded.
  float cage = mix(max(meridian, ring), 0.3, smoothstep(0.15, 0.5, footprint)) *
               smoothstep(0.1, 0.4, 1.0 - f);
  vec3 core = orbColour() * (0.25 + 0.9 * fieldBurn) * (1.0 + 0.6 * pump + 1.5 * glint) * (0.6 + 0.6 * f);
  // The light on the shell: the planet's, wrapped round the terminator, and the lamp's.
  vec3 toLamp = fieldLamp - p;
  float lampD2 = dot(toLamp, toLamp);
  vec3 l = toLamp * inversesqrt(max(lampD2, 1e-6));
  float planet = max(dot(n, FIELD_PLANET) * 0.7 + 0.3, 0.0);
  float lamp = max(dot(n, l), 0.0) * 10.0 / (1.0 + 0.3 * lampD2);
  vec3 lampColour = mix(haloColour, vec3(1.0, 0.9, 0.75), 0.5);
  vec3 shell = mix(orbColour(), vec3(0.5), 0.6) * 0.5;
  vec3 light = haloColour * planet * 0.4 + lampColour * lamp;
  vec3 lit = shell * light;
  // The polish: the backdrop mirrored, more at the rim, and the lamp's highlight.
  vec3 m = reflect(rd, n);
  float spec = max(dot(m, l), 0.0);
  spec *= spec; spec *= spec; spec *= spec; spec *= spec;
  vec3 mirror = (fieldBackdrop(p, m) * 1.5 + lampColour * spec * 2.0 / (1.0 + 0.1 * lampD2)) *
                (0.06 + 0.6 * f * f * f * f);
  vec3 col = mix(core * (1.0 - 0.8 * cage) + light * 0.08, lit, cage) + mirror;
  // The haze: brighter towards the planet and round the lamp.
  return mix(col, fieldBackdrop(camOrigin, rd), 1.0 - exp(-0.008 * t * t));
}
