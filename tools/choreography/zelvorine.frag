#line 1
{{MODULES_HEAD}}
IN vec2 texCoord;

// Zelvorine: one raymarched scene whose looks all come from the uniforms below.
//
// The world is laid out along the z axis: a core at the origin, a tunnel of rings and a
// crown of capsules ("wursts") streaming along the axis, a world of its own per scene (a
// folded kaleidoscope tunnel, the 3D logo built of capsules) and an analytic backdrop behind
// them. outColor0 receives the 3D pass (linear scene colour, distance in alpha); outColor1
// receives the finished image. The render targets (iChannel1, iChannel2) are never sampled:
// reading a target while drawing into it gives undefined values. So glow comes from what the
// march gathers on its way past each object, not from a blurred copy of the picture.
//
// The choreography (tools/choreography/choreography.py) writes the ports from the music's grid;
// some carry two signals in one value, as noted.

uniform vec2 iResolution;              // output size in pixels: framing keeps the aspect
uniform float iTime;                   // demo time in seconds: every free-running motion
uniform float iBeatPumpAmount;         // the hits: > 0 a kick's pulse (0..1.2: core swells,
                                       // rings flare, the lens punches), < 0 a clap's strobe
                                       // (-1..0: the rings and the picture flash)
uniform float iLinearTimeAmount;       // distance travelled along the axis, in units: the
                                       // choreography integrates the speed, so a change of pace
                                       // never jumps
uniform int iElements;                 // capsules around the axis: 0 none .. 12
uniform int iBackPlaneContent;         // world % 8: 0 void, 1 grid floor, 2 sunburst,
                                       // 3 ripples, 4 striped tunnel, 5 kaleidoscope tunnel;
                                       // world / 8: the lines of text shown (0 none)
uniform float iWurstSineAmount;        // sine bend of the capsules: 0 straight .. 1 wobbly
uniform float iDisplacementSineAmount; // sine displacement of the core's surface: 0 .. 0.4
uniform float iRingSize;               // major radius of the rings; below 0.05 no rings
uniform vec3 iOrigin;                  // camera position; the camera looks at the core
uniform float iFadeFromBlack;          // 0..1: the picture uncovered (the transition's shape is
                                       // iPalette / 10); 1..2: a white flash and glow burst
uniform int iPalette;                  // % 10: colour palette 0..6; / 10: the transition's
                                       // shape: 0 fade, 1 iris, 2 radial wipe
uniform float iGrain;                  // the riser's tension 0..1: zoom, colour drain, chromatic
                                       // aberration and grain build up with it
uniform int iSamples;                  // supersampling: N gives N x N samples per pixel on a
                                       // regular grid; clamped to 1..4
uniform float iPlomvarethBlendin;      // < 0: the text written on, -1 complete; 0..1: the flat
                                       // logo over the picture; 1..11: the 3D logo, v - 1 letters
                                       // built; 11..12: handing over to the flat logo
uniform sampler2D iChannel0;           // the logo: upright, straight alpha, output size

const float PI = 3.14159265;
const int MAX_STEPS = 28;    // steps of the march through every object but the frames
const int FRAME_STEPS = 16;  // steps of the march through the kaleidoscope's frames
const float FAR = 30.0;
const float WURST_RADIUS = 2.7;   // distance of the capsules from the axis
const float WURST_CELL = 7.0;     // repeat length of the capsules along the axis
const float RING_CELL = 3.2;      // spacing of the rings along the axis
const float FLOOR_Y = -5.0;       // height of the grid floor
const float KALEIDO_RADIUS = 5.2; // inner radius of the kaleidoscope tunnel's frames
const float KALEIDO_CELL = 2.6;   // spacing of its frames along the axis
const float FOCAL = 1.7;          // the lens at rest: screen height 2 at this distance
const float LOGO_DEPTH = 6.0;     // distance of the 3D logo from the camera
const vec3 KALEIDO_BEAM = vec3(0.25, 2.2, 0.22);  // half size of a frame's beam
const vec2 KALEIDO_MIRROR = vec2(-0.38268, 0.92388);  // normal of the fold across 22.5 degrees

// Tables written by the choreography: the stroke font, the lines of text, the logo's strokes.
// @tables@

float travel;   // distance travelled along the axis
float pump;     // the kick pulse, 0..1.2
float strobe;   // the clap strobe, 0..1
float flash;    // the crash flash, 0..1
float tension;  // the riser, 0..1
float focal;    // this frame's focal length
int world;      // iBackPlaneContent % 8
mat2 coreSpin;  // the core's turn this frame
mat2 kaleidoSpin; // the kaleidoscope's twist this frame
// The capsules' set-up this frame.
float wurstCount;      // how many, 1..12
float wurstSector;     // angle of one sector
float wurstPerSector;  // its inverse
float wurstTurn;       // the crown's turn around the axis, 0..2 pi
float wurstBend;       // amplitude of the bend
float wurstRadius;     // thickness
float wurstPhase;      // the bend's phase
float wurstSlope;      // the bend's steepest slope is 1.3 wurstBend: it stretches distances by
                       // at most sqrt(1 + slope^2), and this is the inverse of that
float wurstAbsent;     // 0, or FAR with no capsules at all
float logoLetters;     // letters of the 3D logo under way, 0 with no 3D logo
float kaleidoAbsent;   // 0, or FAR when the frame has no kaleidoscope
float coreLipschitz;   // the displacement steepens the core's distance by at most 1 + 5 amount:
                       // this is the inverse of that
// What the last map() call saw of each object, for the glow and the analytic normals.
float coreD, wurstD, ringD, extraD; // the distances to each kind of object
vec3 coreLocal;   // the point turned with the core
vec2 coreWave;    // the two displacement sines there
vec3 wurstLocal;  // the point in its capsule's frame: bent radial offset, arc, along the axis
float wurstArg;   // phase of the bend there
vec3 ringLocal;   // the point in its ring's frame
vec3 kaleidoLocal;  // the point in its beam's frame
bool kaleidoRail;   // whether a rail is nearer than the beam
vec2 kaleidoRailOffset;  // the point's offset from the rail's axis, folded
vec2 kaleidoSign;   // how the point was folded: the signs of its turned x and y,
bool kaleidoSwap;   // whether x and y were swapped,
bool kaleidoMirrored;  // and whether it was mirrored across 22.5 degrees
float ringRadius; // that ring's major radius
// The camera, the same for every sample of a frame.
vec3 camOrigin, camForward, camSide, camUp;
// Palette colours that are the same for every pixel of a frame.
vec3 pal0, pal1, pal2;
vec3 deepColour, skyColour, haloColour, floorColour, coreGlowColour, rimColour, ringGlowColour;

float hash12(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

// Sine and cosine by a corrected parabola (error below 0.2%): the distance functions call them
// several times per step, and the library ones cost many times more on a software rasteriser.
float fastSin(float x) {
  float t = fract(x * (0.5 / PI) + 0.5) * 2.0 - 1.0;  // -1..1 over one period, 0 at x = 0
  float s = 4.0 * t * (1.0 - abs(t));
  return s + 0.225 * (s * abs(s) - s);
}

float fastCos(float x) { return fastSin(x + 0.5 * PI); }

// atan(y, x) by a polynomial (error about 1e-5 radians).
float fastAtan2(float y, float x) {
  float ax = abs(x), ay = abs(y);
  float a = min(ax, ay) / max(max(ax, ay), 1e-9);
  float s = a * a;
  float r = ((-0.0464964749 * s + 0.15931422) * s - 0.327622764) * s * a + a;
  r = ay > ax ? 0.5 * PI - r : r;
  r = x < 0.0 ? PI - r : r;
  return y < 0.0 ? -r : r;
}

// Palettes: three saturated key colours each, in linear light, blended round a circle.
//   0 cool, 1 ember, 2 neon, 3 toxic, 4 gold, 5 dusk, 6 prism
const vec3 PALETTE_0[7] = vec3[7](vec3(0.0, 0.45, 1.0), vec3(1.0, 0.04, 0.0), vec3(1.0, 0.02, 0.55),
                                  vec3(0.30, 1.0, 0.02), vec3(1.0, 0.55, 0.0), vec3(1.0, 0.12, 0.40),
                                  vec3(1.0, 0.0, 0.45));
const vec3 PALETTE_1[7] = vec3[7](vec3(0.0, 0.80, 1.0), vec3(1.0, 0.16, 0.0), vec3(0.0, 0.85, 1.0),
                                  vec3(0.85, 1.0, 0.0), vec3(1.0, 0.80, 0.15), vec3(0.45, 0.06, 1.0),
                                  vec3(0.05, 0.15, 1.0));
const vec3 PALETTE_2[7] = vec3[7](vec3(0.50, 0.10, 1.0), vec3(1.0, 0.40, 0.02), vec3(0.45, 0.10, 1.0),
                                  vec3(0.0, 1.0, 0.55), vec3(1.0, 0.30, 0.0), vec3(1.0, 0.45, 0.05),
                                  vec3(0.0, 1.0, 0.80));

// Row w of a palette table, w being one-hot: a software rasteriser gathers an indexed constant
// array lane by lane in every pixel, but folds these sums into a few multiply-adds.
vec3 pick(const vec3 table[7], const float w[7]) {
  return table[0] * w[0] + table[1] * w[1] + table[2] * w[2] + table[3] * w[3] +
         table[4] * w[4] + table[5] * w[5] + table[6] * w[6];
}

// The palette at x, going round its three keys once from 0 to 1.
vec3 palette(float x) {
  float f = fract(x) * 3.0;
  vec3 a = f < 1.0 ? pal0 : f < 2.0 ? pal1 : pal2;
  vec3 b = f < 1.0 ? pal1 : f < 2.0 ? pal2 : pal0;
  float k = fract(f);
  return mix(a, b, k * k * (3.0 - 2.0 * k));
}

mat2 rot(float a) {
  float c = fastCos(a), s = fastSin(a);
  return mat2(c, s, -s, c);
}

float sdCapsuleZ(vec3 p, float h, float r) {
  p.z -= clamp(p.z, -h, h);
  return length(p) - r;
}

float sdTorusZ(vec3 p, float big, float small) {
  return length(vec2(length(p.xy) - big, p.z)) - small;
}

float sdBox(vec3 p, vec3 b) {
  vec3 q = abs(p) - b;
  return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);
}

// The core: a sphere breathing with the pump, its surface rippled by sines.
float coreDistance(vec3 p) {
  float r = 1.05 + 0.3 * min(pump, 1.0);
  float amount = iDisplacementSineAmount;
  float bound = length(p) - r - amount;
  vec3 q = p;
  q.xz = coreSpin * q.xz;
  coreLocal = q;
  coreWave = vec2(fastSin(3.5 * (q.x + q.z) + iTime * 1.7), fastSin(3.5 * (q.y - q.z) - iTime * 1.1));
  float disp = coreWave.x * coreWave.y;
  // Both are lower bounds of the distance; far away the first one lets the march stride.
  return max(bound, (length(p) - r - amount * disp) * coreLipschitz);
}

// The capsules: iElements of them around the axis, repeated along it, bent by sines.
float wurstDistance(vec3 p, out float id) {
  float radial = length(p.xy);
  float a = fastAtan2(p.y, p.x) + wurstTurn;
  float index = floor(a * wurstPerSector + 0.5);
  // The angle within the sector, turned by its sine and cosine (short series: exact to 2e-4
  // with two capsules, 1e-6 from four on; a single capsule is never drawn).
  float h = a - index * wurstSector;
  float h2 = h * h;
  float sh = h * (1.0 + h2 * (-1.0 / 6.0 + h2 * (1.0 / 120.0 - h2 / 5040.0)));
  float ch = 1.0 + h2 * (-0.5 + h2 * (1.0 / 24.0 + h2 * (-1.0 / 720.0 + h2 / 40320.0)));
  // The angle wraps at the back: the capsule there is the same one from either side. The
  // turn is below a full circle, so index lies in -count..2 count: two selects, no division.
  index += index < 0.0 ? wurstCount : 0.0;
  index -= index >= wurstCount ? wurstCount : 0.0;
  float z = p.z + travel + index * 1.9;
  float cell = floor(z * (1.0 / WURST_CELL) + 0.5);
  vec3 q = vec3(radial * ch - WURST_RADIUS, radial * sh, z - cell * WURST_CELL);
  // The bend is radial only, so a capsule never leaves its sector.
  float arg = q.z * 1.3 + wurstPhase + index * 1.7 + cell * 2.3;
  q.x += wurstBend * fastSin(arg);
  wurstLocal = q;
  wurstArg = arg;
  id = index + cell * 7.0;
  return sdCapsuleZ(q, 2.3, wurstRadius) * wurstSlope + wurstAbsent;
}

// The rings: a tunnel of tori around the axis, streaming along it.
float ringDistance(vec3 p, out float id) {
  id = 0.0;
  if (iRingSize < 0.05) return FAR;
  float z = p.z + travel * 1.5;
  id = floor(z * (1.0 / RING_CELL) + 0.5);
  vec3 q = vec3(p.xy, z - id * RING_CELL);
  float wave = 0.94 + 0.12 * fract(id * 0.618);
  ringLocal = q;
  ringRadius = iRingSize * wave;
  return sdTorusZ(q, ringRadius, 0.06 + 0.07 * min(pump, 1.0) + 0.05 * strobe);
}

// The kaleidoscope tunnel: octagonal frames of beams, folded eight ways round the axis by
// mirrors and twisting with the travel, joined by rails along the axis. Mirrors rather than an
// angle: no arc tangent, sine or cosine, so it is cheap enough for every step of every scene.
float kaleidoDistance(vec3 p) {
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
  return min(beam, rail) + kaleidoAbsent;
}

// Scene distance; material: x = 0 core, 1 capsule, 2 ring, 3 kaleidoscope;
// y = object id. Leaves every object's distance in coreD, wurstD, ringD and extraD.
float map(vec3 p, out vec2 material) {
  float wid, rid;
  coreD = coreDistance(p);
  float d = coreD;
  material = vec2(0.0);
  wurstD = wurstDistance(p, wid);
  if (wurstD < d) { d = wurstD; material = vec2(1.0, wid); }
  ringD = ringDistance(p, rid);
  if (ringD < d) { d = ringD; material = vec2(2.0, rid); }
  extraD = kaleidoDistance(p);
  if (extraD < d) { d = extraD; material = vec2(3.0, 0.0); }
  return d;
}

// Distance to every object but the kaleidoscope's frames, for the first march; leaves the
// distances behind (extraD FAR). Every object is evaluated in every scene (an absent one is FAR
// away): a software rasteriser pays for the branches a scene does not take as well.
float mapInner(vec3 p) {
  float wid, rid;
  coreD = coreDistance(p);
  wurstD = wurstDistance(p, wid);
  ringD = ringDistance(p, rid);
  extraD = FAR;
  return min(min(coreD, wurstD), ringD);
}

// Where the ray ro + t rd is inside the cylinder of the given radius around the axis:
// x = entry, y = exit; y < x when it misses.
vec2 cylinderSpan(vec3 ro, vec3 rd, float radius) {
  float a = max(dot(rd.xy, rd.xy), 1e-6);
  float b = dot(ro.xy, rd.xy);
  float c = dot(ro.xy, ro.xy) - radius * radius;
  float disc = b * b - a * c;
  float root = sqrt(max(disc, 0.0));
  return disc < 0.0 ? vec2(1.0, -1.0) : vec2(-b - root, -b + root) / a;
}

// Surface normal at p, from the derivatives of the distance functions with what the last
// map() call stored: one call instead of three or four taps, which a software rasteriser
// feels in every pixel.
vec3 normalAt(vec3 p, vec2 material) {
  // A kaleidoscope frame: the box's or the rail's gradient in the folded frame, unfolded.
  vec3 v = abs(kaleidoLocal) - KALEIDO_BEAM;
  float most = max(v.x, max(v.y, v.z));
  vec3 box = most > 0.0 ? max(v, 0.0)
                        : (v.x >= most ? vec3(1.0, 0.0, 0.0) : v.y >= most ? vec3(0.0, 1.0, 0.0)
                                                                              : vec3(0.0, 0.0, 1.0));
  vec3 frame = kaleidoRail ? vec3(kaleidoRailOffset, 0.0) : box * sign(kaleidoLocal);
  frame.xy -= kaleidoMirrored ? 2.0 * dot(frame.xy, KALEIDO_MIRROR) * KALEIDO_MIRROR : vec2(0.0);
  frame.xy = kaleidoSwap ? frame.yx : frame.xy;
  frame.xy = (frame.xy * kaleidoSign) * kaleidoSpin;
  // The core: the sphere's normal minus the gradient of the displacement.
  vec3 q = coreLocal;
  vec2 c = vec2(fastCos(3.5 * (q.x + q.z) + iTime * 1.7), fastCos(3.5 * (q.y - q.z) - iTime * 1.1));
  vec2 s = coreWave;
  // d/dq of sin(3.5 (x + z) + ..) sin(3.5 (y - z) + ..)
  vec3 grad = 3.5 * vec3(c.x * s.y, s.x * c.y, c.x * s.y - s.x * c.y);
  grad.xz = grad.xz * coreSpin;  // back from the core's turn
  vec3 core = normalize(p) - iDisplacementSineAmount * grad;
  // A capsule: the normal in its frame, tilted by the bend, turned back around the axis.
  vec3 w = wurstLocal;
  w.z -= clamp(w.z, -2.3, 2.3);
  vec2 radialDir = p.xy / max(length(p.xy), 1e-4);
  float slope = iWurstSineAmount * 0.75 * 1.3 * fastCos(wurstArg);
  vec3 wurst = vec3(w.x * radialDir + w.y * vec2(-radialDir.y, radialDir.x), w.z - w.x * slope);
  // A ring: the torus normal.
  q = ringLocal;
  vec3 ring = vec3(q.xy * (1.0 - ringRadius / max(length(q.xy), 1e-4)), q.z);
  return normalize(material.x < 0.5 ? core : material.x < 1.5 ? wurst : material.x < 2.5 ? ring : frame);
}

// The backdrop seen along a ray that hit nothing; analytic, never marched. Every variant is
// cheap: a software rasteriser runs all branches of a divergent if. Dark by design: the
// picture's black point lives here.
vec3 backdrop(vec3 ro, vec3 rd) {
  vec3 base = mix(deepColour, skyColour, rd.y * 0.5 + 0.5);
  // A halo around the core, swelling with the pump and the flash.
  vec3 toCore = normalize(-ro);
  float h = max(dot(rd, toCore), 0.0);
  h *= h; h *= h; h *= h;
  float halo = h * h * h;  // ^24
  base += haloColour * halo * (0.5 + 0.8 * pump + 2.0 * flash);
  if (world == 0) base += haloColour * h * h * 0.8;  // ^16: a wide glow round the core in the void
  float hue = 0.0;      // palette position of the pattern
  float amount = 0.0;   // its brightness
  if (world == 1) {
    // Grid floor scrolling with the travel, its lines filtered by distance.
    float t = (FLOOR_Y - ro.y) / min(rd.y, -1e-4);
    vec2 g = (ro + rd * t).xz + vec2(0.0, travel);
    float width = 0.03 + 0.006 * t;
    vec2 cell = abs(fract(g / 2.0 + 0.5) - 0.5) * 2.0;
    // A pixel's footprint on the floor, foreshortened towards the horizon: the line edges are
    // blurred over it, and where it nears the cell size the lines give way to their average
    // cover instead of a moire.
    float footprint = 2.0 / (iResolution.y * focal) * t / max(-rd.y, 0.02);
    float edge = width * 2.0;
    float line = 1.0 - smoothstep(edge - footprint, edge + footprint, min(cell.x, cell.y));
    float cover = 1.0 - (1.0 - min(edge, 1.0)) * (1.0 - min(edge, 1.0));
    line = mix(line, cover, smoothstep(0.15, 0.6, footprint));
    float below = step(rd.y, -0.01);
    float fade = below / (1.0 + 0.06 * t);
    base = mix(base, floorColour, fade);
    hue = 0.5 + 0.15 * rd.x;  // by direction: a hue by floor position would alias far away
    amount = line * fade * (0.8 + 1.8 * pump) + (1.0 - below) * 0.12 / (1.0 + 200.0 * max(rd.y, 0.0));
  } else if (world == 2) {
    // Sunburst: rays turning around the view axis.
    float ang = fastAtan2(dot(rd, camUp), dot(rd, camSide));
    float spread = length(rd - camForward);
    float rays = smoothstep(-0.2, 0.5, fastCos(ang * 12.0 + iTime * 0.7));
    hue = 0.1 + spread * 0.4;
    amount = rays * (0.8 + 0.6 * pump) * smoothstep(0.02, 0.3, spread) / (1.0 + 2.0 * spread);
  } else if (world == 3) {
    // Ripples: rings of light spreading out from behind the core.
    float spread = length(rd - toCore);
    float ripple = smoothstep(0.3, 1.0, fastSin(spread * 18.0 - iTime * 3.0));
    hue = 0.45 + spread * 0.5;
    amount = ripple * 1.0 / (1.0 + 3.0 * spread);
  } else if (world >= 4) {
    // A striped tunnel wall around the axis (radius 10; 7 behind the kaleidoscope).
    float radius = world == 5 ? 7.0 : 10.0;
    float a = max(dot(rd.xy, rd.xy), 1e-6);
    float b = dot(ro.xy, rd.xy);
    float c = dot(ro.xy, ro.xy) - radius * radius;
    float t = (-b + sqrt(max(b * b - a * c, 0.0))) / a;
    vec3 p = ro + rd * t;
    float stripes = smoothstep(0.2, 0.9, fastSin((p.z + travel * 1.5) * 1.2));
    float spiral = 0.5 + 0.5 * fastSin(p.x * 0.6 + p.y * 0.4 + p.z * 0.3 - iTime);
    hue = 0.25 + 0.03 * p.z;
    amount = stripes * spiral * spiral / (1.0 + 0.08 * t) * (0.5 + 1.0 * pump) * (world == 5 ? 0.4 : 1.5);
  }
  return base + palette(hue) * amount;
}

// The chrome's surroundings along a reflected direction: a pale sky over a dark horizon, warm
// ground below, as the flat logo's face has them.
vec3 chromeSky(vec3 r) {
  float y = r.y;
  vec3 sky = mix(vec3(0.30, 0.70, 1.0), vec3(1.0), smoothstep(0.05, 0.7, y));
  vec3 ground = mix(vec3(0.02, 0.01, 0.05), vec3(1.0, 0.25, 0.45), smoothstep(-0.05, -0.6, y));
  return (y > 0.0 ? sky : ground) * 1.4;
}

// Light of the kaleidoscope's neon: along the edges of each beam, and all round the rails,
// from what the last kaleidoDistance() call saw.
float neonEdge() {
  vec3 d = abs(kaleidoLocal) - KALEIDO_BEAM;
  float mid = d.x + d.y + d.z - max(d.x, max(d.y, d.z)) - min(d.x, min(d.y, d.z));
  return kaleidoRail ? 0.6 : smoothstep(-0.07, -0.02, mid) * 1.5;
}

// Lit colour of the surface at p.
vec3 shade(vec3 p, vec3 rd) {
  vec2 material;
  map(p, material);
  vec3 n = normalAt(p, material);
  vec3 r = reflect(rd, n);
  bool core = material.x < 0.5;
  bool ring = material.x > 1.5 && material.x < 2.5;
  bool frame = material.x > 2.5;
  // The core is the light of the scene: everything else is lit from it and falls off away
  // from it, so the near side of the crown goes dark; the core itself has a key light.
  vec3 light = core ? vec3(0.5482, 0.7309, 0.4569) : -p * inversesqrt(max(dot(p, p), 1e-4));
  float falloff = core ? 1.0 : 3.0 / (1.0 + 0.15 * dot(p, p));
  float diff = max(dot(n, light), 0.0) * falloff;
  float back = max(-dot(n, light), 0.0);
  float f = 1.0 - max(dot(n, -rd), 0.0);
  float fres = f * f * f;
  float spec = max(dot(r, light), 0.0);
  spec *= spec; spec *= spec; spec *= spec; spec *= spec; spec *= spec;  // ^32
  // Occlusion from one tap along the normal: crevices and the crown's inner side go dark,
  // whatever the march went through to get here.
  float others = material.x < 0.5 ? min(min(wurstD, ringD), extraD)
               : material.x < 1.5 ? min(min(coreD, ringD), extraD)
               : material.x < 2.5 ? min(min(coreD, wurstD), extraD) : min(min(coreD, wurstD), ringD);
  float occ = clamp(0.35 + 0.65 * others / 0.6, 0.0, 1.0);
  float hue = core ? 0.05 + 0.3 * dot(n, vec3(0.3, 0.6, 0.2)) + 0.01 * iTime
            : ring ? 0.6 + fract(material.y * 0.211) * 0.3
            : frame ? 0.1 * p.z + 0.02 * iTime
                   : 0.3 + fract(material.y * 0.137) * 0.4;
  vec3 albedo = palette(hue);
  vec3 emit = core ? coreGlowColour * (0.5 + (0.35 + 1.3 * pump + 2.0 * flash) * fres)
            : ring ? (albedo * (0.5 + 2.0 * pump) + vec3(3.0) * strobe) * min(falloff * falloff, 1.0)
            : frame ? albedo * ((0.2 + 1.5 * pump) * fres + neonEdge() * (1.0 + 1.5 * pump)) : vec3(0.0);
  // The kaleidoscope's frames are dark metal: their light is the fresnel glow above.
  vec3 col = albedo * (0.02 + diff + 0.05 * back) * occ * (frame ? 0.3 : 1.0);
  return col + vec3(spec * falloff) * 0.9 + rimColour * fres * 0.3 * occ * min(falloff, 1.0) + emit;
}

// What one marched ray saw.
struct Ray {
  vec3 rd;         // its direction
  vec3 back;       // the backdrop along it, or the haze when the ray ran out of steps
  float closestT;  // distance of its closest approach to a surface (the hit when there is one)
  float closest;   // that approach in screen units: 0 on a hit
  float depth;     // hit distance, FAR on a miss
  vec3 glow;       // glow gathered along the way past the rings, the core and the capsules
};

// Marches one primary ray through screen position uv; no shading.
Ray march(vec2 uv) {
  vec3 ro = camOrigin;
  Ray ray;
  ray.rd = normalize(uv.x * camSide + uv.y * camUp + focal * camForward);
  vec3 rd = ray.rd;
  float pixel = 2.0 / (iResolution.y * focal);

  // The grid floor is no distance field: marching stops where the ray meets it.
  bool floorHit = rd.y < -0.01 && world == 1;
  float tmax = floorHit ? min(FAR, (FLOOR_Y - ro.y) / rd.y) : FAR;

  // Every object but the kaleidoscope's frames lies inside a cylinder around the axis, and the
  // frames inside a wider one. The first march runs only where the ray is inside the inner
  // cylinder, over every object but the frames; the second, over the frames alone, where it is
  // inside the outer one and before whatever the first found: the frames are no longer paid
  // for in every step, nor the steps out to them at the price of every object. A ray that
  // misses a cylinder takes no step in it.
  float reach = max(max(1.8, iRingSize * 1.06 + 0.2),
                    iElements > 0 ? WURST_RADIUS + 0.45 + 0.75 * iWurstSineAmount : 0.0);
  vec2 inner = cylinderSpan(ro, rd, reach);
  float t = max(0.05, inner.x);
  float tEnd = min(tmax, inner.y);
  float gRing = 0.0, gRim = 0.0;
  // The closest approach: where the distance-to-ray-length ratio was smallest (compared by
  // products, which are cheaper than a division per step).
  float closestD = 1e9;
  float closestT = 1.0;
  bool hit = false;
  // The loops test their end at the bottom: a software rasteriser runs the body once more,
  // masked, after every lane has left a loop through a test at the top.
  int steps = 0;
  do {
    if (t > tEnd) break;  // a ray that misses the cylinder takes no step
    float d = mapInner(ro + rd * t);
    gRing += min(t * 0.25, 1.0) / (0.05 + ringD * ringD);  // none right at the lens
    gRim += 1.0 / (0.05 + wurstD * wurstD);
    if (d * closestT < closestD * t) { closestD = d; closestT = t; }
    if (d < 2.5 * pixel * t) { hit = true; break; }
    t += d;
    steps++;
  } while (steps < MAX_STEPS && t <= tEnd);
  bool ranOut = !hit && t <= tEnd;
  // The frames: up to the first march's hit, or to where it ran out (beyond that nothing is
  // known).
  vec2 outer = world == 5 ? cylinderSpan(ro, rd, KALEIDO_RADIUS + 1.2) : vec2(1.0, -1.0);
  float limit = hit || ranOut ? t : tmax;
  float s = max(0.05, outer.x);
  float sEnd = min(limit, outer.y);
  bool frameHit = false;
  steps = 0;
  do {
    if (s > sEnd) break;
    extraD = kaleidoDistance(ro + rd * s);
    gRim += 1.0 / (0.05 + extraD * extraD);
    if (extraD * closestT < closestD * s) { closestD = extraD; closestT = s; }
    if (extraD < 2.5 * pixel * s) { frameHit = true; break; }
    s += extraD;
    steps++;
  } while (steps < FRAME_STEPS && s <= sEnd);
  ranOut = !frameHit && (ranOut || s <= sEnd);
  hit = hit || frameHit;
  // A ray still inside the objects' reach when its steps ran out was creeping along a surface
  // at a grazing angle, or threading between objects: it fades into the haze rather than
  // posing as a surface.
  vec3 haze = mix(deepColour, skyColour, rd.y * 0.5 + 0.5) + haloColour * 0.05;
  ray.back = ranOut ? haze : backdrop(ro, rd);
  ray.closestT = closestT;
  ray.closest = hit ? 0.0 : ranOut ? 1e3 : closestD / closestT;
  ray.depth = hit ? closestT : FAR;
  // The core's glow is analytic: from how near the ray's line passes to the core's centre,
  // up to where it stops.
  float along = clamp(-dot(ro, rd), 0.0, hit ? closestT : FAR);
  float coreNear = length(ro + rd * along);
  float gCore = 1.0 / (0.15 + 0.4 * coreNear * coreNear * coreNear * coreNear);
  float burst = 1.0 + 3.0 * flash;
  ray.glow = (ringGlowColour * gRing * 0.003 * (0.3 + 1.4 * min(pump, 1.0) + 4.0 * strobe) *
                  step(0.05, iRingSize) +
              coreGlowColour * gCore * 0.08 * (0.4 + 1.2 * pump) +
              rimColour * gRim * 0.0008 * (0.3 + 0.8 * pump)) * burst;
  return ray;
}

// Strokes: the font's glyphs and the 3D logo's letters, straight segments in a plane. A pixel
// draws at most one glyph or letter (the text and the 3D logo never show together), so it
// unpacks one set of strokes and walks one ray through it: for the 3D logo the ray through the
// pixel, in the letter's own frame; for the text a single step, at the pixel itself. The
// distance to strokes in a plane is the distance within the plane lifted by the height above
// it: one square root per step for all of them.
float logoScale;  // screen units to camera-frame units at the 3D logo's depth
vec2 strokeA[STROKE_SLOTS];    // this pixel's glyph or letter: where each stroke starts,
vec2 strokeAB[STROKE_SLOTS];   // its run from start to end,
float strokeInv[STROKE_SLOTS]; // and 1 / the squared length of the run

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
}

// Distance from q to the strokes' centre lines (the strokes lie in the plane z = 0); e is the
// offset of q.xy from the nearest point of them.
float strokeDistance(vec3 q, out vec2 e) {
  float best = 1e9;
  e = vec2(1.0);
  for (int k = 0; k < STROKE_SLOTS; k++) {
    vec2 pa = q.xy - strokeA[k];
    vec2 off = pa - strokeAB[k] * clamp(dot(pa, strokeAB[k]) * strokeInv[k], 0.0, 1.0);
    float d2 = dot(off, off);
    e = d2 < best ? off : e;
    best = min(best, d2);
  }
  return sqrt(best + q.z * q.z);
}

// What a pixel sees of the strokes.
struct StrokeView {
  float d;      // text: distance from the pixel to its glyph's centre lines, screen units (1e3: none)
  float along;  // text: how far along its line the pixel lies, 0..1
  vec4 place;   // text: its line's centre x, centre y and cap height (screen units), characters
  vec2 logo;    // 3D logo: x = hit distance (FAR: none), y = closest approach in screen units
  vec3 n;       // 3D logo: the normal at the hit, camera frame
};

// The 3D logo is built in the camera's frame (x right, y up, z forward): letter i drops in from
// above, tumbling, as its share of logoLetters goes from 0 to 1, and lands where the drawn logo
// has it. A letter keeps to its own column of the screen, and its ray is walked only where it
// is inside both the letter's bounding sphere and the slab its strokes fill. The text is
// written in lines; a page has one or two, far apart, and a pixel draws the one on its side.
StrokeView strokesAt(vec2 uv) {
  StrokeView view;
  // The text: the line, the character cell and its glyph.
  // Small tables are looked up by selects: an index that may differ from lane to lane costs a
  // software rasteriser a load per lane and component.
  int page = iBackPlaneContent / 8;
  vec3 lines = vec3(0.0);  // first line, how many, the height between the two
  for (int k = 0; k < TEXT_PAGE_COUNT; k++) lines = page == k ? TEXT_PAGE[k] : lines;
  int line = int(lines.x) + (lines.y > 1.5 && uv.y < lines.z ? 1 : 0);
  uvec3 text = uvec3(0u);
  view.place = vec4(0.0, 0.0, 1.0, 1.0);
  for (int k = 0; k < TEXT_LINE_COUNT; k++) {
    view.place = line == k ? TEXT_LINE[k] : view.place;
    text = line == k ? TEXT_STRING[k] : text;
  }
  float unit = view.place.z / 6.0;  // screen units per glyph unit (cap height 6, advance 6)
  vec2 p = (uv - view.place.xy) / unit + vec2(0.0, 3.0);
  float width = view.place.w * 6.0 - 2.0;
  p.x += 0.5 * width;  // centred
  view.along = p.x / width;
  float cell = floor(p.x / 6.0);
  int at = int(clamp(cell, 0.0, float(TEXT_CHARS - 1)));
  uint word = at < 6 ? text.x : at < 12 ? text.y : text.z;
  int glyph = int((word >> uint(5 * (at - 6 * (at / 6)))) & 31u);
  bool noText = lines.y < 0.5 || iBackPlaneContent < 8 || cell < 0.0 || cell >= view.place.w ||
                abs(p.y - 3.0) > 5.0 || glyph == SPACE;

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
  unpackStrokes(logo ? FONT_GLYPHS + i : min(glyph, FONT_GLYPHS - 1),
                logo ? LOGO_SPAN * logoScale : FONT_SPAN * unit);
  vec3 q0 = -c, dq = rd;
  q0.yz = turn * q0.yz;
  dq.yz = turn * dq.yz;
  q0 = logo ? q0 : vec3((p - vec2(cell * 6.0 + 2.0, 3.0)) * unit, 0.0);  // the glyph's centre
  dq = logo ? dq : vec3(0.0);
  float t = logo ? t0 : 1.0, tEnd = logo ? t1 : 1.0;
  float stroke = logo ? r : 0.0;
  float pixel = 2.0 / (iResolution.y * focal);
  float closest = 1e3, d;
  bool hit = false;
  vec2 off;
  vec3 q;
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

// Position of sample k of n x n in the pixel, in aspect-correct screen units (height -1..1).
vec2 sampleUv(int k, int n) {
  vec2 offset = (vec2(float(k % n), float(k / n)) + 0.5) / float(n) - 0.5;
  return (2.0 * (gl_FragCoord.xy + offset) - iResolution) / iResolution.y;
}

// The text's light: neon strokes written on from left to right, with chromatic fringes.
vec3 textLight(StrokeView view, float ca) {
  float progress = clamp(-iPlomvarethBlendin, 0.0, 1.0);
  float px = 2.0 / iResolution.y;
  float w = 0.07 * view.place.z;
  float d = view.d;
  float written = smoothstep(progress * 1.15 - 0.05, progress * 1.15 - 0.15, view.along);
  float edge = exp(-abs(view.along - progress * 1.15 + 0.1) * 30.0) * step(progress, 0.99);
  // Each channel's stroke is a little wider or narrower.
  vec3 core = vec3(smoothstep(w + px + ca * px, w - px + ca * px, d),
                   smoothstep(w + px, w - px, d),
                   smoothstep(w + px - ca * px, w - px - ca * px, d));
  float halo = exp(-d / (0.04 * view.place.z)) * 0.6;
  return (core * 4.0 + halo * palette(0.2 + 0.3 * view.along)) * written + edge * halo * 4.0;
}

void main() {
  travel = iLinearTimeAmount;
  coreSpin = rot(iTime * 0.3);
  kaleidoSpin = rot(travel * 0.045 + 0.2 * fastSin(iTime * 0.5));
  world = iBackPlaneContent - 8 * (iBackPlaneContent / 8);
  int row = clamp(iPalette - 10 * (iPalette / 10), 0, 6);
  int transition = iPalette / 10;
  float pickWeight[7];
  for (int i = 0; i < 7; i++) pickWeight[i] = row == i ? 1.0 : 0.0;
  pal0 = pick(PALETTE_0, pickWeight);
  pal1 = pick(PALETTE_1, pickWeight);
  pal2 = pick(PALETTE_2, pickWeight);
  deepColour = pal2 * 0.0015;
  skyColour = pal1 * 0.006;
  haloColour = mix(pal0, vec3(1.0), 0.25) * 0.6;
  floorColour = pal2 * 0.004;
  coreGlowColour = mix(pal0, vec3(1.0), 0.3);
  rimColour = pal1;
  ringGlowColour = pal2;
  pump = clamp(iBeatPumpAmount, 0.0, 1.2);
  strobe = clamp(-iBeatPumpAmount, 0.0, 1.0);
  flash = clamp(iFadeFromBlack - 1.0, 0.0, 1.0);
  tension = clamp(iGrain, 0.0, 1.0);
  logoLetters = clamp(iPlomvarethBlendin - 1.0, 0.0, float(LOGO_LETTER_COUNT));
  kaleidoAbsent = world == 5 ? 0.0 : FAR;
  wurstCount = float(clamp(iElements, 1, 12));
  wurstSector = 2.0 * PI / wurstCount;
  wurstPerSector = wurstCount / (2.0 * PI);
  wurstTurn = mod(iTime * 0.25, 2.0 * PI);
  wurstBend = iWurstSineAmount * 0.75;
  wurstRadius = 0.34 + 0.05 * min(pump, 1.0);
  wurstPhase = iTime * 2.1;
  wurstSlope = inversesqrt(1.0 + 1.69 * wurstBend * wurstBend);
  coreLipschitz = 1.0 / (1.0 + 5.0 * iDisplacementSineAmount);
  wurstAbsent = iElements > 0 ? 0.0 : FAR;
  // The lens: the riser zooms in, every kick punches the field of view wider and shakes the
  // camera a little, a different way each beat.
  focal = FOCAL * (1.0 + 0.45 * tension * tension) * (1.0 - 0.09 * pump);
  vec3 look = normalize(-iOrigin + vec3(0.0, 0.0001, 0.0));
  vec3 side = normalize(cross(look, vec3(0.0, 1.0, 0.0)));
  vec3 up = cross(side, look);
  float beat = floor(iTime * (128.0 / 60.0));
  vec2 shake = (vec2(hash12(vec2(beat, 1.7)), hash12(vec2(beat, 9.1))) - 0.5) * 0.16 * pump;
  camOrigin = iOrigin + side * shake.x + up * shake.y;
  camForward = normalize(-camOrigin + vec3(0.0, 0.0001, 0.0));
  camSide = normalize(cross(camForward, vec3(0.0, 1.0, 0.0)));
  camUp = cross(camSide, camForward);

  logoScale = LOGO_DEPTH / focal;
  vec2 q = gl_FragCoord.xy / iResolution;
  vec2 centred = (2.0 * gl_FragCoord.xy - iResolution) / iResolution.y;
  // Chromatic aberration, in pixels, growing towards the edges and with the riser.
  float ca = (0.6 + 7.0 * tension + 2.0 * flash) * (0.3 + dot(centred, centred)) * iResolution.y / 360.0;

  // iSamples = N: N x N samples per pixel on a regular grid, N clamped to 1..4, as multisampling
  // does it: every sample marches its own ray, so silhouettes, coverage, backdrop and glow are
  // sampled N x N times, while the surface is shaded once per pixel, at the closest approach of
  // the sample that covers it most. A ray passing within a pixel and a half of a surface takes
  // part of its colour (anti-aliased silhouettes with a single sample); each colour channel
  // takes it a little further out or in: the lens's chromatic fringes. The loop tests its end at
  // the bottom, so one sample marches once: a test at the top would cost a software rasteriser
  // a second, masked march.
  int n = clamp(iSamples, 1, 4);
  float pixel = 2.0 / (iResolution.y * focal);
  vec3 fringe = vec3(ca, 0.0, -ca) * pixel;
  Ray best;
  vec3 backSum = vec3(0.0), coverSum = vec3(0.0), glowSum = vec3(0.0);
  float bestCover = -1.0, depth = 0.0;
  int k = 0;
  do {
    Ray ray = march(sampleUv(k, n));
    vec3 cover = 1.0 - smoothstep(vec3(1.5 * pixel), vec3(3.0 * pixel), ray.closest - fringe);
    backSum += ray.back * (1.0 - cover);
    coverSum += cover;
    glowSum += ray.glow;
    depth += ray.depth;
    if (cover.g > bestCover) { best = ray; bestCover = cover.g; }
    k++;
  } while (k < n * n);
  float count = float(n * n);
  vec3 scene = backSum / count;
  if (max(coverSum.r, max(coverSum.g, coverSum.b)) > 0.0) {
    vec3 surface = shade(camOrigin + best.rd * best.closestT, best.rd);
    vec3 haze = mix(deepColour, skyColour, best.rd.y * 0.5 + 0.5);
    surface = mix(surface, haze, 1.0 - exp(-0.002 * best.closestT * best.closestT));
    scene += surface * (coverSum / count);
  }
  scene += glowSum / count;
  depth /= count;

  // The 3D logo, in front of everything: chrome, flaring with the claps of the roll.
  StrokeView strokes = strokesAt(centred);
  if (iPlomvarethBlendin > 1.0) {
    vec3 n = strokes.n;
    float logoCover = 1.0 - smoothstep(0.5 * pixel, 2.0 * pixel, strokes.logo.y);
    if (logoCover > 0.0) {
      vec3 rd = normalize(vec3(centred, focal));
      float f = 1.0 - max(dot(n, -rd), 0.0);
      vec3 chrome = chromeSky(reflect(rd, n) * vec3(1.0, 1.0, -1.0)) * (0.8 + 0.6 * f * f) +
                    vec3(2.0) * strobe * f;
      scene = mix(scene, chrome, logoCover);
    }
  }

  // The clap's strobe and the crash's burst lift the whole picture a little.
  scene += (ringGlowColour * 0.12 * strobe + coreGlowColour * 0.3 * flash);
  // Lines of text, written in light.
  if (iBackPlaneContent >= 8) scene += textLight(strokes, ca);

  // Grade: colour drain on the riser, a filmic curve with a real black point, vignette,
  // display gamma.
  float luma = dot(scene, vec3(0.2126, 0.7152, 0.0722));
  vec3 col = mix(scene, vec3(luma), 0.6 * tension);
  // Exposure per palette: the cool, ember and neon light run hotter.
  col *= row == 1 ? 1.3 : row == 0 ? 1.15 : row == 2 ? 1.2 : 1.0;
  col = (col * (2.51 * col + 0.03)) / (col * (2.43 * col + 0.59) + 0.14);
  // Vignette, closing in as the riser winds up.
  col *= max(1.0 - (0.35 + 0.45 * tension) * dot(centred * vec2(0.5625, 1.0), centred * vec2(0.5625, 1.0)), 0.0);
  // Display gamma 1 / 2.2, by a cubic in the fourth root (within 0.5 of a code value of the
  // power, at a fraction of its price on a software rasteriser).
  vec3 root4 = sqrt(sqrt(clamp(col, 0.0, 1.0)));
  col = root4 * (0.0602319 + root4 * (1.0840387 - 0.1459101 * root4));
  // Contrast: an S-curve round the mid-grey, steepest in drop 2's prism palette.
  bool climax = row == 6;
  col = mix(col, col * col * (3.0 - 2.0 * col), climax ? 1.0 : 0.5);
  // Black and white points: the darkest greys go to black, the brightest tones to white.
  col = clamp((col - (climax ? 0.08 : 0.035)) * (climax ? 1.3 : 1.18), 0.0, 1.0);

  // Grain, stronger in the mid-tones than in the blacks and the highlights, and under the logo.
  float frame = floor(iTime * 60.0);
  float grainLuma = dot(col, vec3(0.299, 0.587, 0.114));
  float grain = hash12(gl_FragCoord.xy + fract(frame * 0.618) * 1000.0) - 0.5;
  col += grain * (0.03 + 0.1 * tension) * 4.0 * grainLuma * (1.0 - grainLuma);

  // The flat logo, as drawn, its fringes split like the picture's; it flares with the pump.
  float logoAmount = iPlomvarethBlendin <= 1.0 ? clamp(iPlomvarethBlendin, 0.0, 1.0)
                                              : clamp(iPlomvarethBlendin - 11.0, 0.0, 1.0);
  if (logoAmount > 0.0) {
    // The logo texture has a size of its own: it is sampled where the pixel lies on the screen.
    // A frame without the logo samples one spot over and over (a software rasteriser runs this
    // block in every frame): streaming the whole texture past the cache beside the render
    // targets made some runs of the player a quarter slower, in every frame.
    vec2 at = logoAmount > 0.0 ? q : vec2(0.0);
    vec2 split = vec2(0.5 * ca / iResolution.x, 0.0) * sign(q.x - 0.5);
    vec4 logo = texture(iChannel0, at);
    vec3 logoRgb = vec3(texture(iChannel0, at + split).r, logo.g, texture(iChannel0, at - split).b);
    col = mix(col, logoRgb * (1.0 + 0.15 * min(pump, 1.0)), logo.a * logoAmount);
  }

  // A dither of half a code value against banding.
  col += (hash12(gl_FragCoord.xy * 1.37 + frame) - 0.5) / 255.0;

  // Transitions: the picture uncovered by a fade, an iris from the centre or a radial wipe;
  // above 1, a white flash.
  float open = clamp(iFadeFromBlack, 0.0, 1.0);
  float shown = open;
  if (transition == 1) {
    float radius = length(centred) / 2.1;
    shown = smoothstep(radius - 0.02, radius + 0.02, open * 1.05 - 0.02);
  } else if (transition == 2) {
    float angle = fastAtan2(centred.x, centred.y) / (2.0 * PI) + 0.5;  // 0..1 clockwise from below
    shown = smoothstep(angle - 0.01, angle + 0.01, open * 1.04 - 0.02);
    shown *= smoothstep(0.0, 0.15, open);
  }
  col *= shown;
  col = mix(col, vec3(1.0), 0.85 * flash * flash);
  {{MODULE_COLOR}}
  outColor0 = vec4(scene, depth);
  outColor1 = vec4(clamp(col, 0.0, 1.0), 1.0);
}
