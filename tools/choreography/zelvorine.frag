#line 1
{{MODULES_HEAD}}
IN vec2 texCoord;

// Zelvorine: five raymarched worlds whose looks all come from the uniforms below.
//
// A world is a distance function, its materials, its backdrop and its camera (the files in
// tools/choreography/worlds/). The frame picks one world, or two during a transition, once for
// every pixel and before any march: each world has a march of its own, so a frame pays only for
// the objects of the worlds it shows. outColor0 receives the 3D pass (linear scene colour,
// distance in alpha); outColor1 receives the finished image. The render targets (iChannel1,
// iChannel2) are never sampled: reading a target while drawing into it gives undefined values.
// So glow comes from what the march gathers on its way past each object, weighted by the length
// of each step, not from a blurred copy of the picture.
//
// The choreography (tools/choreography/choreography.py) assembles this file with the worlds and
// the type, and writes the ports from the music's grid; some carry two signals in one value.

uniform vec2 iResolution;              // output size in pixels: framing keeps the aspect
uniform float iTime;                   // demo time in seconds: every free-running motion
uniform float iBeatPumpAmount;         // the hits: > 0 a kick's pulse (0..1.2: glow, motion and
                                       // the lens), < 0 a clap's accent (-1..0: the palette
                                       // turns a little)
uniform float iLinearTimeAmount;       // distance travelled, in units: the choreography
                                       // integrates the speed, so a change of pace never jumps
uniform int iElements;                 // objects of the world: capsules 0..12 in the crown,
                                       // density elsewhere
uniform int iBackPlaneContent;         // % 8: the world (0 crown, 1 city, 2 nave, 3 field,
                                       // 4 kaleidoscope); / 8 % 8: the lines of text shown
                                       // (0 none); / 64: 1 + the world uncovered by a transition
                                       // (0: black)
uniform float iWurstSineAmount;        // sine bend of the capsules: 0 straight .. 1 wobbly; in
                                       // the nave 2..3: a lead note's light
uniform float iDisplacementSineAmount; // the crown: sine displacement of the core's surface,
                                       // 0 .. 0.4; elsewhere the camera's pitch, radians
uniform float iRingSize;               // the crown: major radius of the rings, below 0.05 none;
                                       // elsewhere the camera's heading, radians from -z
uniform vec3 iOrigin;                  // camera position; in the crown it looks at the core (crownAim)
uniform float iFadeFromBlack;          // 0..1: the picture uncovered (the transition's shape is
                                       // iPalette / 10) from black or from a second world;
                                       // 1..2: a flash and glow burst, 2 a white-out
uniform int iPalette;                  // % 10: colour palette 0..6; / 10: the transition's
                                       // shape: 0 fade, 1 iris, 2 radial wipe, 3 sliding wipe
uniform float iGrain;                  // the riser's tension 0..1: zoom, light, colour, chromatic
                                       // aberration and grain build up with it; -1..0: a bell's
                                       // glint (the worlds' small lights flare)
uniform int iSamples;                  // supersampling, 1..8: 1 one ray a pixel, N up to 7 N x N
                                       // more rays on a pixel's edges, 8 everywhere (renderWorld)
uniform float iPlomvarethBlendin;      // < 0: the text written on, -1 complete; 0..1: the flat
                                       // logo over the picture; 1..11: the 3D logo, v - 1 letters
                                       // built; 11..12: handing over to the flat logo; 20..21: a
                                       // lead note's light (the worlds' main light swells)
uniform sampler2D iChannel0;           // the logo: upright, straight alpha, output size

// The march budget: 1 as shipped. 4 marches with four times the steps, a quarter of the hit
// distance and steps half as long: the picture it gives is what the shipped one approximates.
// A way along the ray that is known to be free (to a cell's end, down to a floor) is not a
// distance estimate and is taken whole at any budget: halved, a ray would close in on a cell's
// end in ever shorter steps and never leave the cell.
#define QUALITY 1
const float STEP_SCALE = QUALITY > 1 ? 0.5 : 1.0;  // each step's share of the safe distance
const float ALONG = 1.0 / STEP_SCALE;                // the march scales a free way along the ray by this
const float HIT_PIXELS = 0.125 / float(QUALITY);    // a hit: nearer than this many pixels

const float PI = 3.14159265;
const float FAR = 40.0;
const float FOCAL = 1.7;          // the lens at rest: screen height 2 at this distance
const float LOGO_DEPTH = 6.0;     // distance of the 3D logo from the camera
const float LENS_SPLIT = 3.0;     // the lens's widest colour split, pixels of a 1080-line frame
const float CHROMA_REACH = 0.8;   // how much of its quad's colour difference a pixel may take on

// Tables written by the choreography: the stroke font, the lines of text, the logo's strokes.
// @tables@

// The frame's values that come straight from the uniforms are worked out where they are used:
// a GPU holds a value computed once per frame in a register of every pixel for as long as the
// pixel's program runs (it has no scalar floating point), and these run across every march.
#define travel iLinearTimeAmount                     // distance travelled
#define pump clamp(iBeatPumpAmount, 0.0, 1.2)       // the kick pulse, 0..1.2
#define strobe clamp(-iBeatPumpAmount, 0.0, 1.0)    // the clap accent, 0..1
#define hueShift (0.1 * strobe)                      // the palette's turn on a clap
#define flash clamp(iFadeFromBlack - 1.0, 0.0, 1.0)  // the crash flash, 0..1
#define tension clamp(iGrain, 0.0, 1.0)              // the riser, 0..1
#define glint clamp(-iGrain, 0.0, 1.0)               // a bell's glint, 0..1
#define lead (iPlomvarethBlendin <= 12.0 ? 0.0 : clamp(iPlomvarethBlendin - 20.0, 0.0, 1.0))
                                                     // a lead note's light, 0..1
float focal;    // this frame's focal length
float pixel;    // one pixel, in screen units at unit distance
vec3 marchRd;   // the direction of the ray being marched: worlds of cells step from cell to cell
vec3 marchInv;  // 1 / its components' sizes (at most 1e6)
float marchHidden;  // the share of the glow at the march's step that shows: less behind a surface the
                    // ray passed within a few pixels
float marchReach;  // how near a ray must pass a surface, per unit of its length, to take part of
                   // its colour: a silhouette's soft edge and the lens's fringe
int textPage;   // the page of text shown, 0 for none
float logoLetters;  // letters of the 3D logo under way, 0 with no 3D logo
// The camera of the world being drawn.
vec3 camOrigin, camForward, camSide, camUp;
// The frame's palette (row iPalette % 10 of the tables below) and the colours made from it:
// the keys read once per pixel (a software rasteriser reads an indexed table lane by lane).
vec3 pal0, pal1, pal2;
#define deepColour (pal2 * 0.0015)
#define skyColour (pal1 * 0.006)
#define haloColour (mix(pal0, vec3(1.0), 0.25) * 0.6)
#define coreGlowColour mix(pal0, vec3(1.0), 0.3)
#define rimColour pal1
#define ringGlowColour pal2

float hash12(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

// A hash of an integer lattice point, exact on every implementation (a float hash of large
// coordinates rounds differently from one driver to the next): 32 well-mixed bits.
uint hashCell(ivec3 c) {
  uvec3 v = uvec3(c) * 1664525u + 1013904223u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  v ^= v >> 16u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  return v.x ^ v.y ^ v.z;
}

// Bits `shift` .. `shift` + 7 of a hash as a fraction 0..1 (steps of 1/256).
float hashByte(uint h, uint shift) { return float((h >> shift) & 255u) * (1.0 / 255.0); }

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

// The palette at x, going round its three keys once from 0 to 1; a clap turns it a little.
vec3 palette(float x) {
  float f = fract(x + hueShift) * 3.0;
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

// The haze along a direction: the palette's deep colour below, its sky above.
vec3 haze(vec3 rd) { return mix(deepColour, skyColour, rd.y * 0.5 + 0.5); }

// The striped tunnel wall's light at p (on a cylinder round the z axis), its stripes filtered by
// the pixel's footprint there: the crown's backdrop and the kaleidoscope's wall.
vec3 wallStripes(vec3 p, float footprint) {
  float stripes = mix(smoothstep(0.2, 0.9, fastSin((p.z + travel * 1.5) * 1.2)), 0.45,
                      smoothstep(0.6, 2.5, footprint));
  float spiral = 0.5 + 0.5 * fastSin(p.x * 0.6 + p.y * 0.4 + p.z * 0.3 - iTime);
  return palette(0.25 + 0.03 * p.z) * stripes * spiral * spiral;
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


// The direction a camera looks along from its heading (iRingSize, radians from -z, positive to
// the right) and pitch (iDisplacementSineAmount, radians, positive up): the worlds other than the
// crown aim this way.
vec3 headingAim() {
  float yaw = iRingSize, pitch = iDisplacementSineAmount;
  return vec3(fastSin(yaw) * fastCos(pitch), fastSin(pitch), -fastCos(yaw) * fastCos(pitch));
}

// How far a ray at local position l in a cell of half size `halfSize` (centred on the origin) runs
// along marchRd before it leaves the cell; a little beyond, so the next step starts in the next.
float cellExit(vec3 l, vec3 halfSize) {
  vec3 far = (halfSize - l * sign(marchRd)) * marchInv;
  return (min(far.x, min(far.y, far.z)) + 0.01) * ALONG;
}

// How far a ray at height `height` above the plane y = 0 runs along marchRd down to it (FAR when
// it does not go down): a floor reached in one step, however flat the ray runs over it, where a
// safe step would shrink with the height and the far floor take more steps than a budget holds.
float floorAlong(float height) { return marchRd.y < -1e-4 ? height / -marchRd.y * ALONG : FAR; }

// The nearer of a ray's nearest pass so far (ratio of distance to ray length; ray length) and a
// pass `gap` from a surface at ray length `at`, if that one counts.
vec2 nearerPass(vec2 pass, bool counts, float gap, float at) {
  return counts && gap < pass.x * at ? vec2(gap / at, at) : pass;
}

// What one marched ray saw.
struct Ray {
  vec3 rd;         // its direction
  vec3 back;       // the backdrop along it
  float closestT;  // distance of its closest approach to a surface (the hit when there is one)
  float closest;   // that approach per unit of distance: 0 on a hit
  float pass;      // the same, also where the surface covers the pixel from near by: 0 on a hit
  float depth;     // hit distance, FAR on a miss
  vec3 glow;       // glow gathered along the way
};

// Offset of sample k from the pixel's centre, in pixels: 0 the centre, 1 .. n x n the cells of an
// n x n grid over the pixel.
vec2 sampleOffset(int k, int n) {
  float cell = float(k - 1), size = float(n);
  float row = floor((cell + 0.5) / size);  // no integer division: a software rasteriser does those one lane at a time
  return k == 0 ? vec2(0.0) : (vec2(cell - row * size, row) + 0.5) / size - 0.5;
}

// The direction of sample k's ray, from the camera aimCamera() set.
vec3 sampleRay(int k, int n) {
  vec2 uv = (2.0 * (gl_FragCoord.xy + sampleOffset(k, n)) - iResolution) / iResolution.y;
  return normalize(uv.x * camSide + uv.y * camUp + focal * camForward);
}

// Sets the camera: at iOrigin, looking along `aim`, shaken a little by the kick a different way
// each beat.
void aimCamera(vec3 aim) {
  vec3 look = normalize(aim);
  vec3 side = normalize(cross(look, vec3(0.0, 1.0, 0.0)));
  vec3 up = cross(side, look);
  float beat = floor(iTime * (128.0 / 60.0));
  vec2 shake = (vec2(hash12(vec2(beat, 1.7)), hash12(vec2(beat, 9.1))) - 0.5) * 0.16 * pump;
  camOrigin = iOrigin + side * shake.x + up * shake.y;
  camForward = look;
  camSide = side;
  camUp = up;
}

// The worlds, each with its march, and the functions that pick one.
// @worlds@

// World w through this pixel, in linear light; depth receives the mean hit distance.
//
// The ray through the pixel's centre goes first, and the surface is shaded once per pixel, where
// that ray meets it when it covers the pixel (as multisampling does it): every setting of
// iSamples shades the same point, so only edges differ between them. A ray passing within a
// pixel and a half of a surface takes part of its colour (anti-aliased silhouettes with a single
// ray); the red and blue channels take it a little further out, by a fraction of the screen: the
// lens's chromatic fringes, the same at every output size. The samples, iSamples = N clamped to
// 1..8:
//   1      the centre's ray alone (CPU exports);
//   2 .. 7 where the centre's ray passes near an edge (so near that a ray elsewhere in the pixel
//          could see it otherwise: a silhouette, or a surface it passed on the way to the one it
//          meets), N x N more rays on a regular grid over the pixel, to sample its coverage, the
//          backdrop behind it, the glow and a second surface across the edge; elsewhere every
//          ray in the pixel would see what the centre's does, and one ray is the picture;
//   8      8 x 8 more rays in every pixel: the reference for stills and the quality check.
// All rays a pixel marches weigh the same. The loop tests its end at the bottom, so one sample
// marches once, and the march stands once in the shader.
vec3 renderWorld(int w, float ca, out float depth) {
  int n = clamp(iSamples, 1, 8);
  vec3 widen = vec3(1.0, 0.0, 0.5) * ca * (2.0 / iResolution.y) / focal;
  marchReach = 3.0 * pixel + widen.r;
  // Another ray in the pixel lies at most 0.71 pixels from the centre's: it can see a silhouette
  // otherwise only where the centre's passes within the soft edge (1.5 to 3 pixels out, the red
  // channel's further) give or take that much.
  float edgeFrom = 0.75 * pixel, edgeTo = 3.75 * pixel + widen.r;
  int best = 0;        // the shaded ray: its sample,
  float bestT = 0.0;   // where it meets the surface
  vec3 lightSum = vec3(0.0), coverSum = vec3(0.0);  // backdrop and glow; the surface's share
  float bestCover = -1.0;
  // Where the centre's ray meets a surface by an edge, the rays that meet one much nearer or
  // further away see another surface across it: the first of them is shaded too, for their
  // share (at every setting only by an edge, so that 8 is the same picture with more rays).
  int apart = -1;
  float apartT = 0.0;
  vec3 apartCover = vec3(0.0);
  bool centreCovered = false, edge = false;
  depth = 0.0;
  int rays = 1;
  int k = 0;
  do {
    // The camera is set again for every ray, and for the shading: a GPU would hold its axes in
    // registers of every pixel all through the march.
    aimCamera(w == 0 ? crownAim(iOrigin) : headingAim());
    vec2 offset = sampleOffset(k, n);
    Ray ray = worldMarch(w, camOrigin, sampleRay(k, n));
    vec3 cover = 1.0 - smoothstep(vec3(1.5 * pixel), vec3(3.0 * pixel), ray.closest - widen);
    lightSum += ray.back * (1.0 - cover) + ray.glow;
    depth += ray.depth;
    if (edge && centreCovered && cover.g > 0.0 && abs(ray.closestT - bestT) > 0.05 * bestT) {
      apartCover += cover;
      if (apart < 0) { apart = k; apartT = ray.closestT; }
    } else {
      coverSum += cover;
      // The most covering ray is shaded, the centre's of equals (then the nearest to it).
      vec2 bestOffset = sampleOffset(best, n);
      if (cover.g > bestCover || (cover.g == bestCover && dot(offset, offset) < dot(bestOffset, bestOffset))) {
        best = k; bestT = ray.closestT; bestCover = cover.g;
      }
    }
    if (k == 0) {
      centreCovered = cover.g >= 1.0;
      edge = n > 1 && ray.pass > edgeFrom && ray.pass < edgeTo;
      if (n == 8 || edge) rays = 1 + n * n;
    }
    k++;
  } while (k < rays);
  float count = float(rays);
  vec3 scene = lightSum / count;
  // One shading, or two across an edge between surfaces; the loop stands once in the shader.
  int shades = apart < 0 ? 1 : 2;
  int shade = 0;
  do {
    bool second = shade == 1;
    vec3 share = (second ? apartCover : coverSum) / count;
    if (max(share.r, max(share.g, share.b)) > 0.0) {
      aimCamera(w == 0 ? crownAim(iOrigin) : headingAim());
      vec3 rd = sampleRay(second ? apart : best, n);
      float t = second ? apartT : bestT;
      scene += worldShade(w, camOrigin + rd * t, rd, t) * share;
    }
    shade++;
  } while (shade < shades);
  depth /= count;
  return scene;
}

// The type: lines of text and the 3D logo.
// @type@

// How much of the first world a pixel at `centred` shows while a transition of the given shape
// is `open` (0 none, 1 all): 0 fade, 1 iris from the centre, 2 radial wipe clockwise from below,
// 3 a wipe sliding from left to right, its edge leaning with the beat.
float shownAt(vec2 centred, float open, int shape) {
  float aspect = iResolution.x / iResolution.y;
  if (shape == 1) {
    float radius = length(centred) / 2.1;
    return smoothstep(radius - 0.02, radius + 0.02, open * 1.05 - 0.02);
  }
  if (shape == 2) {
    float angle = fastAtan2(centred.x, centred.y) / (2.0 * PI) + 0.5;
    return smoothstep(angle - 0.01, angle + 0.01, open * 1.04 - 0.02) * smoothstep(0.0, 0.15, open);
  }
  if (shape == 3) {
    float x = (centred.x / aspect + 0.25 * centred.y) * 0.4 + 0.5;  // 0..1 across, leaning
    return smoothstep(x - 0.015, x + 0.015, open * 1.4 - 0.2);
  }
  return open;
}

void main() {
  coreSpin = rot(iTime * 0.3);
  int world = iBackPlaneContent - 8 * (iBackPlaneContent / 8);
  textPage = (iBackPlaneContent / 8) - 8 * (iBackPlaneContent / 64);
  int other = iBackPlaneContent / 64 - 1;  // the world a transition uncovers, -1: black
  int row = clamp(iPalette - 10 * (iPalette / 10), 0, 6);
  pal0 = PALETTE_0[row];
  pal1 = PALETTE_1[row];
  pal2 = PALETTE_2[row];
  int transition = iPalette / 10;
  bool logoShown = iPlomvarethBlendin <= 12.0;
  logoLetters = logoShown ? clamp(iPlomvarethBlendin - 1.0, 0.0, float(LOGO_LETTER_COUNT)) : 0.0;
  // The flat logo's strength.
  float logoAmount = iPlomvarethBlendin <= 1.0 ? clamp(iPlomvarethBlendin, 0.0, 1.0)
                   : logoShown ? clamp(iPlomvarethBlendin - 11.0, 0.0, 1.0) : 0.0;
  // The lens: the riser zooms in, every kick punches the field of view a little wider (not in
  // the kaleidoscope, world 4: its stripes fill the frame, and a punch moved every one of them,
  // a quarter of the screen swinging on every beat).
  focal = FOCAL * (1.0 + 0.45 * tension * tension) * (1.0 - (world == 4 ? 0.0 : 0.06) * pump);
  pixel = 2.0 / (iResolution.y * focal);

  logoScale = LOGO_DEPTH / focal;
  vec2 q = gl_FragCoord.xy / iResolution;
  vec2 centred = (2.0 * gl_FragCoord.xy - iResolution) / iResolution.y;
  // Chromatic aberration: the red channel's silhouettes reach out by ca pixels, the blue's by
  // half that. A fixed fraction of the screen, at most LENS_SPLIT pixels of a 1080-line frame:
  // none at the centre, growing as the square of the distance to the corners, a trace at rest
  // and the whole of it at the top of the riser (or in a crash's flash).
  float corner = dot(centred, centred) / (1.0 + iResolution.x * iResolution.x / (iResolution.y * iResolution.y));
  float ca = LENS_SPLIT * clamp(0.08 + 0.92 * tension + 0.5 * flash, 0.0, 1.0) * corner * iResolution.y / 1080.0;

  // The picture: the first world where the transition shows it, the second (or black) elsewhere.
  // One loop draws either: a software rasteriser runs the code of every world once, masked, in
  // every pass, so the worlds' code stands in the shader once. A pixel makes one pass for each
  // world it shows: two only along the edge of an iris or a wipe (and all over in a fade), so
  // that a frame with such a transition costs little more than a frame without.
  float open = clamp(iFadeFromBlack, 0.0, 1.0);
  float shown = shownAt(centred, open, transition);
  // Each pass adds its world's share (all of it without a second world: black comes later).
  vec3 scene = vec3(0.0);
  float depth = 0.0;
  bool wantFirst = shown > 0.0, wantSecond = other >= 0 && shown < 1.0;
  int passes = wantFirst && wantSecond ? 2 : 1;
  int pass = 0;
  do {
    bool first = pass == 0 && wantFirst;
    float d = FAR;
    vec3 seen = vec3(0.0);
    if (first || wantSecond) seen = renderWorld(first ? world : other, ca, d);
    float share = other < 0 ? 1.0 : first ? shown : 1.0 - shown;
    scene += seen * share;
    depth += d * share;
    pass++;
  } while (pass < passes);
  if (other >= 0) shown = 1.0;

  // Exposure per palette: the darker worlds' palettes run hotter, the dusk city's gold a little
  // more, its windows' light being a small part of the frame (the worlds only: the logo, the
  // flash and the text keep their own light).
  scene *= row == 1 ? 1.2 : row == 0 ? 2.1 : row == 4 ? 2.5 : 2.4;

  // The 3D logo, in front of everything: chrome, flaring with the claps of the roll.
  StrokeView strokes = strokesAt(centred);
  if (logoLetters > 0.0) {
    vec3 n = strokes.n;
    // It gives way to the flat logo, which takes its place, so that the two never show at once.
    float logoCover = (1.0 - smoothstep(0.5 * pixel, 2.0 * pixel, strokes.logo.y)) * (1.0 - logoAmount);
    if (logoCover > 0.0) {
      vec3 rd = normalize(vec3(centred, focal));
      float f = 1.0 - max(dot(n, -rd), 0.0);
      vec3 chrome = chromeSky(reflect(rd, n) * vec3(1.0, 1.0, -1.0)) * (0.8 + 0.6 * f * f) +
                    vec3(2.0) * strobe * f;
      scene = mix(scene, chrome, logoCover);
    }
  }

  // The crash's burst lifts the whole picture.
  scene += coreGlowColour * 0.3 * flash;
  // Lines of text, written in light on a calm ground: while a line shows, the picture behind it
  // dims in a soft shadow that hugs the line's letters (no band across the frame): deepest over
  // the letters' box, gone a cap height beyond it.
  if (textPage > 0) {
    float shown = smoothstep(0.0, 0.2, -iPlomvarethBlendin);
    vec4 place = strokes.place;
    float outAlong = max(max(-strokes.along, strokes.along - 1.0), 0.0) * place.w / 6.0;  // caps
    float outAcross = max(abs(centred.y - place.y) / place.z - 0.5, 0.0);
    float beyond = length(vec2(outAlong, outAcross)) / 0.6;
    scene *= 1.0 - 0.92 * shown * exp(-beyond * beyond);
    scene += textLight(strokes);
  }

  // Grade: the riser's rise, a filmic curve with a real black point, vignette, display gamma.
  // As the riser winds up into the drop the light rises, and the colour with it (its chroma
  // grows with the light while its saturation eases a little off the top), and each clap of
  // the roll lifts the light a little more, the further the riser has come; a kick lifts it a
  // touch.
  scene *= 1.0 + tension * tension * (0.9 + 0.4 * strobe) + 0.015 * pump;
  float luma = dot(scene, vec3(0.2126, 0.7152, 0.0722));
  // Saturation per palette: drop 2's prism the richest, drop 1's ember held back a little.
  vec3 col = mix(vec3(luma), scene, (row == 6 ? 1.2 : row == 1 ? 0.78 : 0.9) * (1.0 - 0.12 * tension));

  col = (col * (2.51 * col + 0.03)) / (col * (2.43 * col + 0.59) + 0.14);
  // Bright light burns towards white instead of clipping one channel: a saturated colour near
  // the top of the range gives up its hue before a channel reaches full scale.
  float peak = max(col.r, max(col.g, col.b));
  col = mix(col, vec3(peak), 0.6 * smoothstep(0.7, 1.0, peak));
  // Vignette, opening up as the riser winds up.
  col *= max(1.0 - (0.35 - 0.2 * tension) * dot(centred * vec2(0.5625, 1.0), centred * vec2(0.5625, 1.0)), 0.0);
  // Display gamma 1 / 2.2, by a cubic in the fourth root (within 0.5 of a code value of the
  // power, at a fraction of its price on a software rasteriser).
  vec3 root4 = sqrt(sqrt(clamp(col, 0.0, 1.0)));
  col = root4 * (0.0602319 + root4 * (1.0840387 - 0.1459101 * root4));
  // Contrast: an S-curve round the mid-grey, steepest in drop 2's prism palette.
  bool climax = row == 6;
  col = mix(col, col * col * (3.0 - 2.0 * col), climax ? 1.0 : 0.5);
  // Black point: the darkest greys go to black; the brightest tones keep their roll-off, short
  // of full scale, so that no channel clips on its own.
  float black = climax ? 0.08 : 0.035;
  col = clamp((col - black) * (0.975 / (1.0 - black)), 0.0, 1.0);

  // Grain, in cells of a 360th of the screen's height, stronger in the mid-tones than in the
  // blacks and the highlights, and calm round the logo.
  float frame = floor(iTime * 60.0);
  float grainLuma = dot(col, vec3(0.299, 0.587, 0.114));
  vec2 grainCell = floor(gl_FragCoord.xy * (360.0 / iResolution.y));
  float grain = hash12(grainCell + fract(frame * 0.618) * 1000.0) - 0.5;
  col += grain * (0.03 + 0.015 * tension) * (1.0 - 0.8 * logoAmount) * 4.0 * grainLuma * (1.0 - grainLuma);

  // A video stores colour at half the resolution, in 2 x 2 blocks: a bright pixel beside a
  // darker, more saturated one decodes with their mean colour on its own brightness, and a
  // channel overshoots and clips. A pixel's quad is such a block, so where the colour differs
  // within it, the pixel dims by as much as the overshoot would rise above the top (the
  // picture only: the logo and a clap's turn keep their own top).
  vec3 chroma = col - dot(col, vec3(0.2126, 0.7152, 0.0722));
  vec3 reach = col + CHROMA_REACH * (abs(dFdxFine(chroma)) + abs(dFdyFine(chroma)));
  col *= min(0.975 / max(max(reach.r, max(reach.g, reach.b)), 1e-6), 1.0);

  // A transition to black hides the picture; the flat logo keeps its own fade, so that an iris
  // may close round it.
  col *= shown;
  float visible = shown;
  // The flat logo on a calm ground: the picture round it dims while it shows, further and
  // deeper over the field (world 3), whose planet of light stands behind it (the logo held only
  // 2.4:1 against the ring round it there).
  vec2 logoFrom = LOGO_BOX[0].xy - LOGO_BOX[0].zw, logoTo = LOGO_BOX[LOGO_LETTER_COUNT - 1].xy + LOGO_BOX[LOGO_LETTER_COUNT - 1].zw;
  bool overField = world == 3;
  vec2 outside = max(max(logoFrom - centred, centred - logoTo), 0.0) / (overField ? 0.35 : 0.25);
  col *= 1.0 - (overField ? 0.95 : 0.88) * logoAmount * max(1.0 - dot(outside, outside), 0.0);
  if (logoAmount > 0.0) {
    // The flat logo, as drawn (no lens fringes); it flares with the pump.
    // The logo texture has a size of its own: it is sampled where the pixel lies on the screen.
    // A frame without the logo samples one spot over and over (a software rasteriser runs this
    // block in every frame): streaming the whole texture past the cache beside the render
    // targets made some runs of the player a quarter slower, in every frame.
    vec2 at = logoAmount > 0.0 ? q : vec2(0.0);
    vec4 logo = texture(iChannel0, at);
    col = mix(col, logo.rgb * (1.0 + 0.15 * min(pump, 1.0)), logo.a * logoAmount);
    visible = max(visible, logo.a * logoAmount);
  }

  // A clap turns the colours, the logo's too: their chroma (BT.709) turns, their luma stays.
  if (strobe > 0.0) {
    float y = dot(col, vec3(0.2126, 0.7152, 0.0722));
    vec2 c = vec2((col.b - y) / 1.8556, (col.r - y) / 1.5748);
    // Further as the riser winds up, then less again at its top, where the roll's claps come so
    // fast that the colours would stay turned: there they lift the light instead.
    float turn = 0.5 * (1.0 + tension - 1.2 * tension * tension) * strobe;
    c = mat2(cos(turn), sin(turn), -sin(turn), cos(turn)) * c;
    float r = y + 1.5748 * c.y, b = y + 1.8556 * c.x;
    col = clamp(vec3(r, (y - 0.2126 * r - 0.0722 * b) / 0.7152, b), 0.0, 0.975);  // the roll-off's top
  }

  // A dither of half a code value against banding (none on black).
  col += (hash12(gl_FragCoord.xy * 1.37 + frame) - 0.5) / 255.0 * visible;

  // Above 1, a flash (a white-out at 2).
  col = mix(col, vec3(1.0), 0.85 * flash * flash);
  {{MODULE_COLOR}}
  outColor0 = vec4(scene, depth);
  outColor1 = vec4(clamp(col, 0.0, 1.0), 1.0);
}
