// The kaleidoscope: a tunnel of octagonal frames of beams round the z axis, folded eight ways by
// mirrors and twisting with the travel, joined by rails along the axis, a dim striped wall behind
// the frames; at its heart the set piece: a cut jewel in an armillary of two rings, lit by a spark
// that circles it. Drop 2's first world.
//
// The camera sits at iOrigin and looks along its heading (iRingSize, radians from -z) and pitch
// (iDisplacementSineAmount); the world swings round the jewel under it, from the drop's downbeat
// on (KALEIDO_FROM), so that the camera circles the jewel whatever the shot. Lit as a place: the
// spark moves and casts the jewel's and the rings' soft shadows over everything, the jewel lights
// the frames from within, the frames' corners are darkened by their own occlusion, the jewel's
// facets mirror the wall and the spark, and the haze thickens with distance. A crash's flash
// ignites the jewel (it opens on the white-out at the downbeat), a lead note swells the spark.

const int kaleido_STEPS = 56;
const float kaleido_STEP = 1.0;
const float kaleido_GLOW_REACH = 2.0;
const bool kaleido_PROBE = true;
const float KALEIDO_RADIUS = 5.2; // inner radius of the frames
const float KALEIDO_CELL = 2.6;   // spacing of the frames along the axis
const float KALEIDO_WALL = 6.4;   // radius of the striped wall behind the frames
const vec3 KALEIDO_BEAM = vec3(0.25, 2.1, 0.22);  // half size of a frame's beam: inside its
                                                  // sector, so the folded distance stays exact
const vec2 KALEIDO_MIRROR = vec2(-0.38268, 0.92388);  // normal of the fold across 22.5 degrees
const float KALEIDO_FROM = 105.0;  // seconds: drop 2's downbeat, where the swing starts
const float KALEIDO_SWING = 0.6;   // radians of the swing round the jewel (about the axis) each way
const float KALEIDO_PUSH = 0.25;   // the share of its way to the jewel the camera moves in
// The jewel: an octagonal brilliant of girdle radius JEWEL_SIZE (in the jewel's own units: the
// girdle at 1), its axis tilted towards the camera; the rings round it.
const float JEWEL_SIZE = 1.25;
const vec2 JEWEL_CROWN = vec2(0.664, 0.747);       // (radial, up) normal of the crown's facets
const vec2 JEWEL_PAVILION = vec2(0.768, -0.640);   // and of the pavilion's, below the girdle
const vec3 JEWEL_STAR = vec3(0.600, 0.300, 0.742); // the star facets between the crown's
const mat2 JEWEL_TILT = mat2(0.866, 0.5, -0.5, 0.866);  // 30 degrees about x
const float RING_A = 1.85, RING_B = 2.2, RING_THICK = 0.09;  // radii of the rings, their section
const float TICK_PHASE = 0.5;      // where the ticks sit round a ring, in tick spacings
const float STAR_SEAM = 0.75;      // how far the flare's light dims beside the star's outline
const float HERO_BOUND = 2.35;     // every part of the set piece lies in this sphere

mat2 kaleidoSpin;      // the twist this frame
vec2 kaleidoSwingCS;   // cosine and sine of the swing round the jewel
float kaleidoPush;     // the share of the way to the jewel the camera has moved in
vec2 jewelCS;          // of the jewel's turn about its axis
vec2 ringCS;           // of the rings' turn (the second ring turns twice as far)
// What the last kaleidoMap() call saw.
float frameD;           // distance to the frames and rails
float wallD;            // distance to the striped wall behind them
float heroD;            // distance to the jewel and its rings
bool heroRing;          // whether a ring is nearer than the jewel
vec3 kaleidoLocal;      // the point in its beam's frame
bool kaleidoRail;       // whether a rail is nearer than the beam
vec2 kaleidoRailOffset; // the point's offset from the rail's axis, folded
vec2 kaleidoSign;       // how the point was folded: the signs of its turned x and y,
bool kaleidoSwap;       // whether x and y were swapped,
bool kaleidoMirrored;   // and whether it was mirrored across 22.5 degrees

void kaleidoSetup() {
  kaleidoSpin = rot(travel * 0.045 + 0.2 * fastSin(iTime * 0.5));
  // Out and back over 30 s: to one side by the crash 15 s in, and on past the middle after it.
  float swing = KALEIDO_SWING * fastSin(max(iTime - KALEIDO_FROM, 0.0) * (PI / 15.0) - 0.3 * PI);
  kaleidoSwingCS = vec2(fastCos(swing), fastSin(swing));
  // In towards the jewel over those 15 s, by a quarter of the way, then held.
  kaleidoPush = KALEIDO_PUSH * smoothstep(KALEIDO_FROM, KALEIDO_FROM + 15.0, iTime);
  jewelCS = vec2(fastCos(iTime * 0.35), fastSin(iTime * 0.35));
  ringCS = vec2(fastCos(iTime * 0.23 + 0.6), fastSin(iTime * 0.23 + 0.6));
}

vec3 kaleidoAim(vec3 origin) { return headingAim(); }

// A direction of the camera's space in the world's: turned about the axis. (About the axis, the
// camera keeps its distance from the frames, which stream past no faster than the shot has it.)
vec3 kaleidoTurned(vec3 d) {
  return vec3(kaleidoSwingCS.x * d.x - kaleidoSwingCS.y * d.y,
              kaleidoSwingCS.y * d.x + kaleidoSwingCS.x * d.y, d.z);
}

// A point of the camera's space in the world's: moved in towards the jewel (at the origin) along
// the line from the camera, which keeps the jewel where the shot frames it, and turned about the
// axis through it.
vec3 kaleidoMoved(vec3 p) { return kaleidoTurned(p - kaleidoPush * iOrigin); }

// The jewel and its rings, in the world's space; a bound far from them.
float heroDistance(vec3 p) {
  float bound = length(p) - HERO_BOUND;
  heroRing = false;
  if (bound > 0.5) return bound;
  // The rings: the first about the axis turned round the vertical, the second about the axis
  // turned round the horizontal, twice as far.
  vec2 c2 = vec2(ringCS.x * ringCS.x - ringCS.y * ringCS.y, 2.0 * ringCS.x * ringCS.y);
  vec3 a = vec3(ringCS.x * p.x - ringCS.y * p.z, p.y, ringCS.y * p.x + ringCS.x * p.z);
  vec3 b = vec3(p.x, c2.x * p.y - c2.y * p.z, c2.y * p.y + c2.x * p.z);
  float rings = min(sdTorusZ(a, RING_A, RING_THICK), sdTorusZ(b, RING_B, RING_THICK));
  // The jewel, turned about its own axis, tilted, folded into one sixteenth like the frames.
  float size = JEWEL_SIZE * (1.0 + 0.04 * min(pump, 1.0));  // it beats with the kick
  vec3 g = p * (1.0 / size);
  g.xy = vec2(jewelCS.x * g.x - jewelCS.y * g.y, jewelCS.y * g.x + jewelCS.x * g.y);
  g.yz = JEWEL_TILT * g.yz;
  vec2 q = abs(g.xy);
  q = q.y > q.x ? q.yx : q;
  q -= 2.0 * max(dot(q, KALEIDO_MIRROR), 0.0) * KALEIDO_MIRROR;
  float crown = max(dot(vec2(q.x, g.z), JEWEL_CROWN) - 0.776, dot(vec3(q, g.z), JEWEL_STAR) - 0.745);
  float pavilion = dot(vec2(q.x, g.z), JEWEL_PAVILION) - 0.832;
  float jewel = max(max(crown, pavilion), max(q.x - 1.0, g.z - 0.55)) * size;
  heroRing = rings < jewel;
  return min(jewel, rings);
}

// Mirrors rather than an angle: no arc tangent, sine or cosine.
float frameDistance(vec3 p) {
  vec2 s = kaleidoSpin * p.xy;
  vec2 q = abs(s);
  kaleidoSign = sign(s);
  kaleidoSwap = q.y > q.x;
  q = kaleidoSwap ? q.yx : q;                // into 0..45 degrees
  float across = dot(q, KALEIDO_MIRROR);
  kaleidoMirrored = across > 0.0;
  q -= 2.0 * max(across, 0.0) * KALEIDO_MIRROR;  // into 0..22.5: a beam's half sector
  float z = p.z + travel * 0.8;
  float zc = z - KALEIDO_CELL * floor(z * (1.0 / KALEIDO_CELL) + 0.5);
  kaleidoLocal = vec3(q.x - KALEIDO_RADIUS - 0.25, q.y, zc);
  float beam = sdBox(kaleidoLocal, KALEIDO_BEAM);
  // The rails at the octagon's corners.
  const vec2 corner = (KALEIDO_RADIUS + 0.9) * vec2(0.92388, 0.38268);
  kaleidoRailOffset = q - corner;
  float rail = length(kaleidoRailOffset) - 0.18;
  kaleidoRail = rail < beam;
  return min(beam, rail);
}

// At a point of the world's space.
float kaleidoMapAt(vec3 p) {
  frameD = frameDistance(p);
  wallD = KALEIDO_WALL - length(p.xy);
  heroD = heroDistance(p);
  return min(min(frameD, wallD), heroD);
}

// At a point of the camera's space, as the march gives it.
float kaleidoMap(vec3 p) { return kaleidoMapAt(kaleidoMoved(p)); }

// The distance to a real surface, from what the last kaleidoMap() call saw and its result.
float kaleidoSurface(float d) { return d; }

// Everything lies inside the cylinder round the frames' outer edge.
vec2 kaleidoSpan(vec3 ro, vec3 rd) {
  return cylinderSpan(kaleidoMoved(ro), kaleidoTurned(rd), KALEIDO_WALL + 0.1);
}

// Nothing measured beside the steps.
vec2 kaleidoPassed() { return vec2(FAR, 0.0); }

// Where the spark is (in the world's space): circling the jewel, tilted, a little nearer the
// camera's side than the far one.
vec3 kaleidoSpark() {
  float a = iTime * 0.9;
  return vec3(2.9 * fastCos(a), 1.5 * fastSin(a), 0.9 + 1.4 * fastSin(a + 0.8));
}

// The spark's brightness: a crash ignites it (the lead notes light the jewel, not the room).
float sparkPower() { return 1.3 + 3.0 * flash; }

// Light from a point at c along the ray ro + t rd up to `stop`, in closed form from how near the
// ray's line passes it: a halo in the haze.
float pointHalo(vec3 ro, vec3 rd, float stop, vec3 c, float size) {
  float along = clamp(dot(c - ro, rd), 0.0, stop);
  vec3 off = ro + rd * along - c;
  float near = dot(off, off) / (size * size);
  return 1.0 / (1.0 + near * near);
}

vec3 kaleidoLineGlow(vec3 ro, vec3 rd, float stop) {
  ro = kaleidoMoved(ro);
  rd = kaleidoTurned(rd);
  vec3 spark = mix(pal0, vec3(1.0), 0.7) * (pointHalo(ro, rd, stop, kaleidoSpark(), 0.12) * 0.5 +
                                           pointHalo(ro, rd, stop, kaleidoSpark(), 0.6) * 0.025) *
               sparkPower();
  vec3 heart = coreGlowColour * pointHalo(ro, rd, stop, vec3(0.0), 1.6) * (0.03 + 0.08 * pump + 0.15 * lead) *
               (1.0 + 3.0 * flash);
  return spark + heart;
}

vec3 kaleidoGlow(float t) {
  float rim = 1.0 / (1.0 + 3.0 * frameD * frameD);
  return rimColour * rim * 0.01 * (0.4 + 0.2 * pump) * (1.0 + 2.0 * flash);
}

// Down the tunnel, past the wall's reach: the haze.
vec3 kaleidoBackdrop(vec3 ro, vec3 rd) { return haze(rd); }

// Light of the neon: along the edges of each beam, and all round the rails; a line thinner than
// the pixel's footprint spreads its light over it.
float neonEdge(float footprint) {
  vec3 d = abs(kaleidoLocal) - KALEIDO_BEAM;
  float mid = d.x + d.y + d.z - max(d.x, max(d.y, d.z)) - min(d.x, min(d.y, d.z));
  float w = 0.05 + footprint;
  return kaleidoRail ? 0.6 : smoothstep(-0.02 - w, -0.02, mid) * 1.5 * 0.05 / w;
}

// How much of the spark's light reaches p (towards the spark along l, `far` away): the jewel and
// the rings cast soft shadows, the softer the further the occluder lies from p.
float heroShadow(vec3 p, vec3 l, float far) {
  float lit = 1.0, t = 0.05;
  int i = 0;
  do {
    float d = heroDistance(p + l * t);
    // The penumbra widens with the way from p, up to the reach within which the distance is
    // the jewel's and the rings' own (further off, heroDistance() gives its bound).
    lit = min(lit, d / (min(0.16 * t, 0.45) + 0.01));
    t += clamp(d, 0.04, 0.8);
    i++;
  } while (i < 14 && t < far && lit > 0.02);
  return smoothstep(0.0, 1.0, clamp(lit, 0.0, 1.0));
}

// The set piece's surface at p (world's space): the jewel dark and glassy, lit from within, its
// facets mirroring the wall and the spark, its edges catching light; the rings polished metal with
// neon ticks.
vec3 heroShade(vec3 p, vec3 rd, float t, vec3 n, vec3 l, float toSpark, float lit, float footprint) {
  vec3 sparkColour = mix(pal0, vec3(1.0), 0.7) * sparkPower() / (1.0 + 0.3 * toSpark * toSpark);
  vec3 r = reflect(rd, n);
  float f = 1.0 - abs(dot(n, rd));  // abs: the same on either side of a silhouette's tangent
  float fres = 0.06 + 0.94 * f * f * f * f * f;
  // The wall in the mirror: on a facet where the reflected ray meets it, its stripes filtered by
  // the footprint there; on a ring, whose curve spreads a pixel over much of the room, the wall's
  // colour without its stripes.
  float reach = cylinderSpan(p, r, KALEIDO_WALL).y;
  vec3 mirror = (heroRing ? palette(0.25 + 0.03 * (p.z + r.z * reach)) * 0.12
                          : wallStripes(p + r * reach, footprint * 4.0 * (1.0 + reach) / max(abs(dot(n, rd)), 0.1)) * 0.5) +
                haze(r);
  float spec = max(dot(r, l), 0.0);
  spec *= spec; spec *= spec; spec *= spec; spec *= spec;  // ^16
  float gloss = spec * spec * spec;                         // ^48
  float diff = max(dot(n, l), 0.0);
  if (heroRing) {
    // Ticks round each ring: its polished metal broken by lines of neon, twelve round it, each
    // measured round the ring's own axis (in the plane the ring lies in) and as wide on every
    // part of it.
    vec2 c2 = vec2(ringCS.x * ringCS.x - ringCS.y * ringCS.y, 2.0 * ringCS.x * ringCS.y);
    vec3 a = vec3(ringCS.x * p.x - ringCS.y * p.z, p.y, ringCS.y * p.x + ringCS.x * p.z);
    vec3 b = vec3(p.x, c2.x * p.y - c2.y * p.z, c2.y * p.y + c2.x * p.z);
    bool first = sdTorusZ(a, RING_A, RING_THICK) < sdTorusZ(b, RING_B, RING_THICK);
    vec2 inPlane = first ? a.xy : b.xy;
    float around = fract(fastAtan2(inPlane.y, inPlane.x) * (6.0 / PI) + TICK_PHASE);
    float perTick = (first ? RING_A : RING_B) * (PI / 6.0);  // a tick's spacing along the ring
    float tick = smoothstep(0.47 - footprint * 2.0 / perTick, 0.47, abs(around - 0.5));
    vec3 metal = mix(pal2, vec3(1.0), 0.5);
    float fromJewel = max(dot(n, -p * inversesqrt(max(dot(p, p), 1e-4))), 0.0) * (0.25 + 0.8 * lead + 1.5 * flash);
    return metal * (mirror + coreGlowColour * fromJewel + sparkColour * (0.4 * diff + 3.0 * gloss) * lit) +
           rimColour * tick * (0.6 + 0.3 * pump + 0.8 * glint);
  }
  // Light from within, strongest where a facet faces the eye (seen through its depth), with a
  // fire of the palette across the facets.
  float facing = abs(dot(n, rd));
  vec3 fire = palette(0.6 + 0.35 * dot(n, vec3(0.7, 0.5, -0.5)) + 0.05 * iTime);
  // Each facet (one normal) its own share of the light that comes back out: a brilliant's mosaic
  // (a smooth function of the normal, so that a pixel on an edge between two facets takes a share
  // between theirs).
  float facet = 0.5 + 0.5 * fastSin(dot(n, vec3(7.13, 3.37, 5.71)));
  vec3 inner = mix(coreGlowColour, fire, 0.6) * (0.35 * facing * facing + 0.25 * facet * facet) *
               (0.4 + 1.4 * lead + 2.0 * flash);
  // A line of neon round the girdle, where the crown's facets meet the pavilion's.
  float size = JEWEL_SIZE * (1.0 + 0.04 * min(pump, 1.0));
  vec3 g = p * (1.0 / size);
  g.xy = vec2(jewelCS.x * g.x - jewelCS.y * g.y, jewelCS.y * g.x + jewelCS.x * g.y);
  g.yz = JEWEL_TILT * g.yz;
  float band = footprint / size;
  float girdle = smoothstep(0.02 + band, 0.02, abs(g.z - 0.025) - 0.105) * 0.06 / (0.06 + band);
  // Deep inside, seen through the table and the crown, an eight-pointed star of light: the
  // kaleidoscope's own figure at its heart.
  // It lies on a plane across the jewel under its table, seen along the ray bent by the crystal.
  vec3 v = rd;
  v.xy = vec2(jewelCS.x * v.x - jewelCS.y * v.y, jewelCS.y * v.x + jewelCS.x * v.y);
  v.yz = JEWEL_TILT * v.yz;
  vec2 deep = g.xy + v.xy * (0.55 * (g.z + 0.25) / max(-v.z, 0.25));
  vec2 q = abs(deep);
  q = q.y > q.x ? q.yx : q;
  q -= 2.0 * max(dot(q, KALEIDO_MIRROR), 0.0) * KALEIDO_MIRROR;
  float edge = abs(0.255 * (q.x - 0.82) + 0.967 * q.y);
  float inside = smoothstep(0.0, 0.3, g.z);
  float star = smoothstep(0.015 + band, 0.015, edge) * step(q.x, 0.82) * inside * 0.03 / (0.03 + band);
  // When a lead note or a crash floods the jewel with light, the light round the star's outline
  // holds back: a dark seam either side of it keeps the star reading through the flare's peak.
  float seam = (1.0 - smoothstep(0.04 + band, 0.1 + band, edge)) * (1.0 - smoothstep(0.82, 0.95, q.x)) * inside *
               (1.0 - min(star, 1.0));
  inner *= 1.0 - STAR_SEAM * seam * min(lead + flash, 1.0);
  return mix(inner + fire * 0.15 * diff * lit, mirror * 1.5, fres) + sparkColour * (0.5 * spec + 4.0 * gloss) * lit +
         rimColour * girdle * (0.5 + 0.3 * pump + 0.8 * glint) +
         coreGlowColour * star * (0.45 + 2.4 * lead + 2.0 * flash);
}

// The jewel's or a ring's normal at p: the gradient of their distance, by four samples a little
// apart, a small share of the pixel's footprint: sharp facets, so that a hit a little to one side
// of an edge takes one facet's light, not a blend that changes with where it lies.
vec3 heroNormal(vec3 p, float footprint) {
  const vec2 k = vec2(1.0, -1.0);
  float e = max(0.05 * footprint, 1e-4);
  return k.xyy * heroDistance(p + k.xyy * e) + k.yyx * heroDistance(p + k.yyx * e) +
         k.yxy * heroDistance(p + k.yxy * e) + k.xxx * heroDistance(p + k.xxx * e);
}

vec3 kaleidoShade(vec3 p, vec3 rd, float t) {
  p = kaleidoMoved(p);
  rd = kaleidoTurned(rd);
  kaleidoMapAt(p);
  bool hero = heroD < min(frameD, wallD);
  bool ring = heroRing;
  bool wall = !hero && wallD < frameD;
  float footprint = pixel * t * 1.5;
  // A frame's normal: the box's or the rail's gradient in the folded frame, unfolded. On a face
  // (a hit lies on it to within rounding) the face's own axis: the gradient outside the box is
  // too short to normalise there.
  vec3 v = abs(kaleidoLocal) - KALEIDO_BEAM;
  float most = max(v.x, max(v.y, v.z));
  vec3 box = most > 1e-4 ? max(v, 0.0)
                        : (v.x >= most ? vec3(1.0, 0.0, 0.0) : v.y >= most ? vec3(0.0, 1.0, 0.0)
                                                                              : vec3(0.0, 0.0, 1.0));
  vec3 frame = kaleidoRail ? vec3(kaleidoRailOffset, 0.0) : box * sign(kaleidoLocal);
  frame.xy -= kaleidoMirrored ? 2.0 * dot(frame.xy, KALEIDO_MIRROR) * KALEIDO_MIRROR : vec2(0.0);
  frame.xy = kaleidoSwap ? frame.yx : frame.xy;
  frame.xy = (frame.xy * kaleidoSign) * kaleidoSpin;
  vec3 n = hero ? heroNormal(p, footprint) : wall ? vec3(-p.xy, 0.0) : frame;
  n *= inversesqrt(max(dot(n, n), 1e-12));
  // The spark: its direction, distance and how much of it the jewel and the rings let through.
  vec3 toSpark = kaleidoSpark() - p;
  float sparkFar = length(toSpark);
  vec3 l = toSpark / max(sparkFar, 1e-3);
  float lit = heroShadow(p + n * 0.02, l, sparkFar);
  heroRing = ring;
  vec3 sparkColour = mix(pal0, vec3(1.0), 0.7) * sparkPower() * 2.0 / (1.0 + 0.25 * sparkFar * sparkFar);
  float sparkDiff = max(dot(n, l), 0.0) * lit;
  float sheen = max(dot(reflect(rd, n), l), 0.0);
  sheen *= sheen; sheen *= sheen; sheen *= sheen; sheen *= sheen; sheen *= sheen;  // ^32
  vec3 col;
  if (hero) {
    // Towards its outline the set piece takes a rim light that depends on nothing at the point:
    // a pixel on the outline is shaded off the surface, where the view-dependent light (mirror,
    // highlights) would change with every step of the march.
    // A hit lies within an eighth of a pixel of the surface; the outline's shading point is
    // further off.
    float rim = smoothstep(0.05, 0.4, abs(dot(n, rd))) * (1.0 - smoothstep(0.2, 0.5, heroD / (pixel * t)));
    col = mix(mix(coreGlowColour, rimColour, 0.5) * (ring ? 0.12 : 0.35 + 0.3 * lead + 1.5 * flash),
              heroShade(p, rd, t, n, l, sparkFar, lit, footprint), rim);
  } else {
    // The jewel lights the frames from within.
    vec3 inward = -p * inversesqrt(max(dot(p, p), 1e-4));
    float diff = max(dot(n, inward), 0.0) * 2.0 / (1.0 + 0.15 * dot(p, p)) * (1.0 + 0.8 * lead);
    float f = 1.0 - max(dot(n, -rd), 0.0);
    float fres = f * f * f;
    vec3 albedo = palette(0.1 * p.z + 0.02 * iTime);
    // The frames are dark metal: their light is the fresnel glow, the neon on their edges and
    // the spark's sheen gliding along them.
    vec3 emit = albedo * ((0.2 + 0.1 * pump) * fres +
                          neonEdge(footprint) * (1.0 + 0.1 * pump + 1.0 * glint + 0.5 * lead));
    vec3 lightOn = albedo * (0.02 + diff) * 0.3 + sparkColour * (0.5 * sparkDiff + 0.8 * sheen * lit);
    col = lightOn;
    vec3 wallLight = wallStripes(p, footprint) * 0.4 * (1.0 + 1.0 * glint) + deepColour +
                     palette(0.25 + 0.03 * p.z) * sparkColour * 0.25 * sparkDiff;
    // Occlusion: how much of the room round p the frames and the wall leave open, from two
    // samples of their distance along the normal (after the frame's own values are used).
    float open = kaleidoMapAt(p + n * 0.2) * 2.5 + kaleidoMapAt(p + n * 0.6) * 0.85;
    float occlusion = clamp(0.35 + 0.65 * open / 1.0, 0.35, 1.0);
    col = wall ? wallLight * occlusion : lightOn * occlusion + rimColour * fres * 0.3 + emit;
  }
  return mix(col, haze(rd), 1.0 - exp(-0.004 * t * t));
}
