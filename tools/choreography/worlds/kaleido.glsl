// The kaleidoscope: a tunnel of octagonal frames of beams round the z axis, folded eight ways by
// mirrors and twisting with the travel, joined by rails along the axis, with the core glowing
// at its heart; a dim striped wall behind the frames. Drop 2's first world.
//
// The camera sits at iOrigin and looks along its heading (iRingSize, radians from -z) and pitch
// (iDisplacementSineAmount); iWurstSineAmount ripples the core.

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

mat2 kaleidoSpin;      // the twist this frame
float kaleidoRipple;   // the core's ripple
// What the last kaleidoMap() call saw.
float frameD;           // distance to the frames and rails
float wallD;            // distance to the striped wall behind them
vec3 kaleidoLocal;      // the point in its beam's frame
bool kaleidoRail;       // whether a rail is nearer than the beam
vec2 kaleidoRailOffset; // the point's offset from the rail's axis, folded
vec2 kaleidoSign;       // how the point was folded: the signs of its turned x and y,
bool kaleidoSwap;       // whether x and y were swapped,
bool kaleidoMirrored;   // and whether it was mirrored across 22.5 degrees

void kaleidoSetup() {
  kaleidoSpin = rot(travel * 0.045 + 0.2 * fastSin(iTime * 0.5));
  kaleidoRipple = clamp(iWurstSineAmount, 0.0, 0.4);
}

vec3 kaleidoAim(vec3 origin) { return headingAim(); }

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

float kaleidoMap(vec3 p) {
  frameD = frameDistance(p);
  wallD = KALEIDO_WALL - length(p.xy);
  coreD = coreDistance(p, kaleidoRipple, 1.0 / (1.0 + 5.0 * kaleidoRipple));
  return min(min(frameD, wallD), coreD);
}

// The distance to a real surface, from what the last kaleidoMap() call saw and its result.
float kaleidoSurface(float d) { return d; }

// Everything lies inside the cylinder round the frames' outer edge.
vec2 kaleidoSpan(vec3 ro, vec3 rd) { return cylinderSpan(ro, rd, KALEIDO_WALL + 0.1); }

// Nothing measured beside the steps.
vec2 kaleidoPassed() { return vec2(FAR, 0.0); }

vec3 kaleidoLineGlow(vec3 ro, vec3 rd, float stop) { return coreGlow(ro, rd, stop); }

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

vec3 kaleidoShade(vec3 p, vec3 rd, float t) {
  kaleidoMap(p);
  bool core = coreD < min(frameD, wallD);
  bool wall = !core && wallD < frameD;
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
  vec3 n = core ? coreNormal(p, kaleidoRipple) : wall ? vec3(-p.xy, 0.0) : frame;
  n *= inversesqrt(max(dot(n, n), 1e-12));
  vec3 light = core ? vec3(0.5482, 0.7309, 0.4569) : -p * inversesqrt(max(dot(p, p), 1e-4));
  float falloff = core ? 1.0 : 3.0 / (1.0 + 0.15 * dot(p, p));
  float diff = max(dot(n, light), 0.0) * falloff * (1.0 + 0.8 * lead);  // the core lights the frames
  float f = 1.0 - max(dot(n, -rd), 0.0);
  float fres = f * f * f;
  vec3 albedo = palette(core ? 0.05 + 0.3 * dot(n, vec3(0.3, 0.6, 0.2)) : 0.1 * p.z + 0.02 * iTime);
  // The frames are dark metal: their light is the fresnel glow and the neon on their edges.
  vec3 emit = core ? coreGlowColour * (0.5 + 2.0 * lead + (0.35 + 0.25 * pump + 2.0 * flash) * fres)
                   : albedo * ((0.2 + 0.1 * pump) * fres + neonEdge(pixel * t * 1.5) * (1.0 + 0.1 * pump + 1.0 * glint + 0.5 * lead));
  vec3 col = albedo * (0.02 + diff) * (core ? 1.0 : 0.3) + rimColour * fres * 0.3 + emit;
  col = wall ? wallStripes(p, pixel * t * 1.5) * 0.4 * (1.0 + 1.0 * glint) + deepColour : col;
  return mix(col, haze(rd), 1.0 - exp(-0.004 * t * t));
}
