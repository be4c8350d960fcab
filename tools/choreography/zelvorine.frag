#line 1
{{MODULES_HEAD}}
IN vec2 texCoord;

// Zelvorine: one raymarched scene whose looks all come from the uniforms below.
//
// The world is laid out along the z axis: a core at the origin, a tunnel of rings and a
// crown of capsules ("wursts") streaming along the axis, and an analytic backdrop behind
// them. outColor0 receives the 3D pass (linear scene colour, distance in alpha);
// outColor1 receives the finished image. The render targets (iChannel1, iChannel2) are
// never sampled: reading a target while drawing into it gives undefined values.

uniform vec2 iResolution;              // output size in pixels: framing keeps the aspect
uniform float iTime;                   // demo time in seconds: every motion
uniform float iBeatPumpAmount;         // 0..1 pulse on the kicks: core swells, rings flare
uniform float iLinearTimeAmount;       // travel speed of rings and capsules, units per second
uniform int iElements;                 // capsules around the axis: 0 none .. 12
uniform int iBackPlaneContent;         // backdrop: 0 void, 1 grid floor, 2 sunburst,
                                       //           3 ripples, 4 striped tunnel
uniform float iWurstSineAmount;        // sine bend of the capsules: 0 straight .. 1 wobbly
uniform float iDisplacementSineAmount; // sine displacement of the core's surface: 0 .. 0.4
uniform float iRingSize;               // major radius of the rings; below 0.05 no rings
uniform vec3 iOrigin;                  // camera position; the camera looks at the core
uniform float iFadeFromBlack;          // 0 black .. 1 the full picture
uniform int iPalette;                  // colour palette 0..5
uniform float iGrain;                  // film grain strength: 0 none .. 0.2 heavy
uniform int iSamples;                  // supersampling: N gives N x N samples per pixel on a
                                       // regular grid; clamped to 1..4
uniform float iPlomvarethBlendin;      // 0..1 the logo blended over the picture
uniform sampler2D iChannel0;           // the logo: upright, straight alpha, output size

const float PI = 3.14159265;
const int MAX_STEPS = 32;
const float FAR = 30.0;
const float WURST_RADIUS = 2.7;   // distance of the capsules from the axis
const float WURST_CELL = 7.0;     // repeat length of the capsules along the axis
const float RING_CELL = 3.2;      // spacing of the rings along the axis
const float FLOOR_Y = -5.0;       // height of the grid floor

float travel;   // distance travelled along the axis
float pump;     // the kick pulse, 0..1
float ringGlow; // ring distance of the last map() call, for the glow
mat2 coreSpin;  // the core's turn this frame
// The capsules' set-up this frame.
float wurstCount;      // how many, 1..12
float wurstSector;     // angle of one sector
float wurstPerSector;  // its inverse
float wurstTurn;       // the crown's turn around the axis
float wurstBend;       // amplitude of the bend
float wurstRadius;     // thickness
float wurstPhase;      // the bend's phase
float wurstSlope;      // the bend's steepest slope is 1.3 wurstBend: it stretches distances by
                       // at most sqrt(1 + slope^2), and this is the inverse of that
float wurstAbsent;     // 0, or FAR with no capsules at all
// What the last map() call saw of each object, for the analytic normals.
vec3 coreLocal;   // the point turned with the core
vec2 coreWave;    // the two displacement sines there
vec3 wurstLocal;  // the point in its capsule's frame: bent radial offset, arc, along the axis
float wurstArg;   // phase of the bend there
vec3 ringLocal;   // the point in its ring's frame
float ringRadius; // that ring's major radius
// Palette colours that are the same for every pixel of a frame.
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

vec3 fastCos(vec3 x) { return vec3(fastCos(x.x), fastCos(x.y), fastCos(x.z)); }

// Cosine palettes: a + b * cos(2 pi (c x + d)), one row per iPalette.
const vec3 PALETTE_A[6] = vec3[6](vec3(0.5), vec3(0.55, 0.40, 0.30), vec3(0.5), vec3(0.5),
                                  vec3(0.75, 0.55, 0.35), vec3(0.5, 0.45, 0.6));
const vec3 PALETTE_B[6] = vec3[6](vec3(0.5), vec3(0.45, 0.35, 0.25), vec3(0.5), vec3(0.5),
                                  vec3(0.25, 0.30, 0.25), vec3(0.45, 0.4, 0.35));
const vec3 PALETTE_C[6] = vec3[6](vec3(1.0), vec3(1.0, 1.0, 0.5), vec3(1.0), vec3(2.0, 1.0, 0.0),
                                  vec3(1.0), vec3(1.0, 0.7, 0.4));
const vec3 PALETTE_D[6] = vec3[6](vec3(0.0, 0.1, 0.2), vec3(0.0, 0.12, 0.22), vec3(0.5, 0.6, 0.7),
                                  vec3(0.5, 0.2, 0.25), vec3(0.0, 0.08, 0.16), vec3(0.3, 0.55, 0.75));
vec3 paletteA, paletteB, paletteC, paletteD;  // this frame's row, picked once per pixel

// Three fixed colours of every palette (at 0.2, 0.45 and 0.78), folded by the compiler.
#define PALETTE_AT(i, x) (PALETTE_A[i] + PALETTE_B[i] * cos(2.0 * PI * (PALETTE_C[i] * (x) + PALETTE_D[i])))
#define PALETTE_ROW(x) vec3[6](PALETTE_AT(0, x), PALETTE_AT(1, x), PALETTE_AT(2, x), \
                               PALETTE_AT(3, x), PALETTE_AT(4, x), PALETTE_AT(5, x))
const vec3 KEY_FIRST[6] = PALETTE_ROW(0.2);
const vec3 KEY_SECOND[6] = PALETTE_ROW(0.45);
const vec3 KEY_THIRD[6] = PALETTE_ROW(0.78);

// Row w of a palette table, w being one-hot.
vec3 pick(const vec3 table[6], const float w[6]) {
  return table[0] * w[0] + table[1] * w[1] + table[2] * w[2] + table[3] * w[3] +
         table[4] * w[4] + table[5] * w[5];
}

vec3 palette(float x) {
  return paletteA + paletteB * fastCos(2.0 * PI * (paletteC * x + paletteD));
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

// The core: a sphere breathing with the pump, its surface rippled by sines.
float coreDistance(vec3 p) {
  float r = 1.05 + 0.3 * pump;
  float amount = iDisplacementSineAmount;
  vec3 q = p;
  q.xz = coreSpin * q.xz;
  coreLocal = q;
  coreWave = vec2(fastSin(3.5 * (q.x + q.z) + iTime * 1.7), fastSin(3.5 * (q.y - q.z) - iTime * 1.1));
  float disp = coreWave.x * coreWave.y;
  // Both are lower bounds of the distance; far away the first one lets the march stride.
  return max(length(p) - r - amount, (length(p) - r - amount * disp) / (1.0 + 5.0 * amount));
}

// The capsules: iElements of them around the axis, repeated along it, bent by sines.
float wurstDistance(vec3 p, out float id) {
  float radial = length(p.xy);
  float a = fastAtan2(p.y, p.x) + wurstTurn;
  float index = floor(a * wurstPerSector + 0.5);
  // The angle within the sector, turned by sine and cosine of its half (short series, exact to
  // 1e-3 even for a single capsule, 1e-6 from two on).
  float h = 0.5 * (a - index * wurstSector);
  float h2 = h * h;
  float sh = h * (1.0 + h2 * (-1.0 / 6.0 + h2 * (1.0 / 120.0 - h2 / 5040.0)));
  float ch = 1.0 + h2 * (-0.5 + h2 * (1.0 / 24.0 - h2 / 720.0));
  // The angle wraps at the back: the capsule there is the same one from either side.
  index = mod(index, wurstCount);
  float z = p.z + travel + index * 1.9;
  float cell = floor(z * (1.0 / WURST_CELL) + 0.5);
  vec3 q = vec3(radial * (1.0 - 2.0 * sh * sh) - WURST_RADIUS, radial * 2.0 * sh * ch,
                z - cell * WURST_CELL);
  // The bend is radial only, so a capsule never leaves its sector.
  float arg = q.z * 1.3 + wurstPhase + index * 1.7 + cell * 2.3;
  q.x += wurstBend * fastSin(arg);
  wurstLocal = q;
  wurstArg = arg;
  id = index + cell * 7.0;
  return sdCapsuleZ(q, 2.3, wurstRadius) * wurstSlope + wurstAbsent;
}

// The rings: a tunnel of tori around the axis, streaming towards the camera side.
float ringDistance(vec3 p, out float id) {
  id = 0.0;
  if (iRingSize < 0.05) return FAR;
  float z = p.z + travel * 1.5;
  id = floor(z / RING_CELL + 0.5);
  vec3 q = vec3(p.xy, z - id * RING_CELL);
  float wave = 0.94 + 0.12 * fract(id * 0.618);
  ringLocal = q;
  ringRadius = iRingSize * wave;
  return sdTorusZ(q, ringRadius, 0.06 + 0.07 * pump);
}

// Scene distance; material: x = 0 core, 1 capsule, 2 ring; y = object id.
float map(vec3 p, out vec2 material) {
  float wid, rid;
  float d = coreDistance(p);
  material = vec2(0.0);
  float w = wurstDistance(p, wid);
  if (w < d) { d = w; material = vec2(1.0, wid); }
  float r = ringDistance(p, rid);
  ringGlow = r;
  if (r < d) { d = r; material = vec2(2.0, rid); }
  return d;
}

// Scene distance alone, for the march.
float map(vec3 p) {
  float wid, rid;
  float r = ringDistance(p, rid);
  ringGlow = r;
  return min(min(coreDistance(p), wurstDistance(p, wid)), r);
}

// Surface normal at p, from the derivatives of the distance functions with what the last
// map() call stored: one call instead of three or four taps, which a software rasteriser
// feels in every pixel.
vec3 normalAt(vec3 p, vec2 material) {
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
  return normalize(material.x < 0.5 ? core : material.x < 1.5 ? wurst : ring);
}

// The backdrop seen along a ray that hit nothing; analytic, never marched. Every variant is
// cheap: a software rasteriser runs all branches of a divergent if.
vec3 backdrop(vec3 ro, vec3 rd, vec3 forward, vec3 side, vec3 upv) {
  vec3 base = mix(deepColour, skyColour, rd.y * 0.5 + 0.5);
  // A soft halo around the core, swelling with the pump.
  vec3 toCore = normalize(-ro);
  float h = max(dot(rd, toCore), 0.0);
  h *= h; h *= h; h *= h;
  float halo = h * h * h;  // ^24
  base += haloColour * halo * (0.3 + 0.6 * pump);
  float hue = 0.0;      // palette position of the pattern
  float amount = 0.0;   // its brightness
  int kind = iBackPlaneContent;
  if (kind == 1) {
    // Grid floor scrolling with the travel, its lines filtered by distance.
    float t = (FLOOR_Y - ro.y) / min(rd.y, -1e-4);
    vec2 g = (ro + rd * t).xz + vec2(0.0, travel);
    float width = 0.03 + 0.006 * t;
    vec2 cell = abs(fract(g / 2.0 + 0.5) - 0.5) * 2.0;
    // A pixel's footprint on the floor, foreshortened towards the horizon: the line edges are
    // blurred over it, and where it nears the cell size the lines give way to their average
    // cover instead of a moire.
    float footprint = 2.0 / (iResolution.y * 1.7) * t / max(-rd.y, 0.02);
    float edge = width * 2.0;
    float line = 1.0 - smoothstep(edge - footprint, edge + footprint, min(cell.x, cell.y));
    float cover = 1.0 - (1.0 - min(edge, 1.0)) * (1.0 - min(edge, 1.0));
    line = mix(line, cover, smoothstep(0.15, 0.6, footprint));
    float below = step(rd.y, -0.01);
    float fade = below / (1.0 + 0.06 * t);
    base = mix(base, floorColour, fade);
    hue = 0.5 + 0.15 * rd.x;  // by direction: a hue by floor position would alias far away
    amount = line * fade * (0.7 + 1.5 * pump) + (1.0 - below) * 0.3 / (1.0 + 40.0 * max(rd.y, 0.0));
  } else if (kind == 2) {
    // Sunburst: rays turning around the view axis.
    float ang = fastAtan2(dot(rd, upv), dot(rd, side));
    float spread = length(rd - forward);
    float rays = smoothstep(-0.3, 0.3, fastCos(ang * 12.0 + iTime * 0.7));
    hue = 0.1 + spread * 0.4;
    amount = rays * (0.3 + 0.5 * pump) * smoothstep(0.02, 0.3, spread);
  } else if (kind == 3) {
    // Ripples: rings of light spreading out from behind the core.
    float spread = length(rd - toCore);
    float ripple = smoothstep(0.2, 1.0, fastSin(spread * 18.0 - iTime * 3.0 - pump * 1.5));
    hue = 0.45 + spread * 0.5;
    amount = ripple * 0.45 / (1.0 + 1.5 * spread);
  } else if (kind == 4) {
    // A striped tunnel wall of radius 10 around the axis.
    float a = max(dot(rd.xy, rd.xy), 1e-6);
    float b = dot(ro.xy, rd.xy);
    float c = dot(ro.xy, ro.xy) - 100.0;
    float t = (-b + sqrt(max(b * b - a * c, 0.0))) / a;
    vec3 p = ro + rd * t;
    float stripes = smoothstep(-0.4, 0.4, fastSin((p.z + travel * 1.5) * 1.2));
    float spiral = 0.5 + 0.5 * fastSin(p.x * 0.6 + p.y * 0.4 + p.z * 0.3 - iTime);
    hue = 0.25 + 0.03 * p.z;
    amount = stripes * (0.35 + 0.65 * spiral) / (1.0 + 0.04 * t) * (0.35 + 0.6 * pump);
  }
  return base + palette(hue) * amount;
}

// Lit colour of the surface at p; occ is the occlusion, from the number of
// steps the ray needed (crevices and grazing angles take many).
vec3 shade(vec3 p, vec3 rd, float occ) {
  const vec3 light = vec3(0.5482, 0.7309, 0.4569);
  vec2 material;
  map(p, material);
  vec3 n = normalAt(p, material);
  float diff = max(dot(n, light), 0.0);
  float back = max(-dot(n, light), 0.0);
  float f = 1.0 - max(dot(n, -rd), 0.0);
  float fres = f * f * f;
  float spec = max(dot(reflect(rd, n), light), 0.0);
  spec *= spec; spec *= spec; spec *= spec; spec *= spec; spec *= spec;  // ^32
  bool core = material.x < 0.5;
  bool ring = material.x > 1.5;
  float hue = core ? 0.05 + 0.35 * dot(n, vec3(0.3, 0.6, 0.2)) + 0.01 * iTime
            : ring ? 0.7 + fract(material.y * 0.211) * 0.3
                   : 0.4 + fract(material.y * 0.137) * 0.35;
  vec3 albedo = palette(hue);
  vec3 emit = core ? coreGlowColour * pump * 0.8 * fres : ring ? albedo * (0.4 + 1.8 * pump) : vec3(0.0);
  vec3 col = albedo * (0.08 + diff + 0.15 * back) * occ;
  return col + vec3(spec * 0.7) + rimColour * fres * 0.4 + emit;
}

// The camera, the same for every sample of a frame.
vec3 camForward, camSide, camUp;

// What one marched ray saw.
struct Ray {
  vec3 rd;         // its direction
  vec3 back;       // the backdrop along it
  vec3 haze;       // the plain sky along it, which distant surfaces fade into
  float closestT;  // distance of its closest approach to a surface (the hit when there is one)
  float cover;     // how much of the ray a surface covers: 1 on a hit, less for a graze
  float occ;       // occlusion from the number of steps taken
  float depth;     // hit distance, FAR on a miss
  float glow;      // ring glow gathered along the way
};

// Marches one primary ray through screen position uv; no shading.
Ray march(vec2 uv) {
  vec3 ro = iOrigin;
  Ray ray;
  ray.rd = normalize(uv.x * camSide + uv.y * camUp + 1.7 * camForward);
  vec3 rd = ray.rd;
  float pixel = 2.0 / (iResolution.y * 1.7);

  // The grid floor is no distance field: marching stops where the ray meets it.
  bool floorHit = rd.y < -0.01 && iBackPlaneContent == 1;
  float tmax = floorHit ? min(FAR, (FLOOR_Y - ro.y) / rd.y) : FAR;

  // Every object lies inside a cylinder around the axis: the march runs only where the ray is
  // inside it, and a ray that misses it never steps.
  float reach = max(max(1.8, iRingSize * 1.06 + 0.2),
                    iElements > 0 ? WURST_RADIUS + 0.45 + 0.75 * iWurstSineAmount : 0.0);
  float a = max(dot(rd.xy, rd.xy), 1e-6);
  float b = dot(ro.xy, rd.xy);
  float c = dot(ro.xy, ro.xy) - reach * reach;
  float disc = b * b - a * c;
  float root = sqrt(max(disc, 0.0));
  tmax = disc < 0.0 ? 0.0 : min(tmax, (-b + root) / a);

  float t = max(0.05, (-b - root) / a);
  float glow = 0.0;
  // The closest approach: where the distance-to-ray-length ratio was smallest (compared by
  // products, which are cheaper than a division per step).
  float closestD = 1e9;
  float closestT = 1.0;
  float steps = 0.0;
  bool hit = false;
  for (int i = 0; i < MAX_STEPS; i++) {
    if (t > tmax) break;
    float d = map(ro + rd * t);
    glow += 0.012 / (0.02 + ringGlow * ringGlow);
    if (d * closestT < closestD * t) { closestD = d; closestT = t; }
    steps += 1.0;
    if (d < 2.0 * pixel * t) { hit = true; break; }
    t += d;
  }
  // A ray still inside the objects' reach when its steps ran out was creeping along a surface
  // at a grazing angle: it counts as a hit at its closest approach, not as a see-through sliver.
  hit = hit || t <= tmax;
  ray.back = backdrop(ro, rd, camForward, camSide, camUp);
  ray.haze = mix(deepColour, skyColour, rd.y * 0.5 + 0.5);
  // A ray that passed within a pixel and a half of the hit distance takes part of the
  // surface's colour at its closest approach: anti-aliased silhouettes with a single sample.
  float closest = closestD / closestT;
  ray.cover = hit ? 1.0 : (1.0 - smoothstep(2.0 * pixel, 3.5 * pixel, closest)) * step(closestT, tmax);
  ray.closestT = closestT;
  float occ = 1.0 - 0.7 * steps / float(MAX_STEPS);
  ray.occ = occ * occ;
  ray.depth = hit ? closestT : FAR;
  ray.glow = glow * 0.004 * (0.3 + 1.2 * pump) * step(0.05, iRingSize);
  return ray;
}

// Position of sample k of n x n in the pixel, in aspect-correct screen units (height -1..1).
vec2 sampleUv(int k, int n) {
  vec2 offset = (vec2(float(k % n), float(k / n)) + 0.5) / float(n) - 0.5;
  return (2.0 * (gl_FragCoord.xy + offset) - iResolution) / iResolution.y;
}

void main() {
  travel = iTime * iLinearTimeAmount;
  coreSpin = rot(iTime * 0.3);
  int row = clamp(iPalette, 0, 5);
  // The row is picked by weights rather than by index: a software rasteriser gathers an
  // indexed constant array lane by lane in every pixel, but folds these sums into a few
  // multiply-adds.
  float pickWeight[6];
  for (int i = 0; i < 6; i++) pickWeight[i] = row == i ? 1.0 : 0.0;
  paletteA = pick(PALETTE_A, pickWeight);
  paletteB = pick(PALETTE_B, pickWeight);
  paletteC = pick(PALETTE_C, pickWeight);
  paletteD = pick(PALETTE_D, pickWeight);
  vec3 first = pick(KEY_FIRST, pickWeight), second = pick(KEY_SECOND, pickWeight),
       third = pick(KEY_THIRD, pickWeight);
  deepColour = third * 0.02;
  skyColour = second * 0.09;
  haloColour = first;
  floorColour = third * 0.05;
  coreGlowColour = first;
  rimColour = second;
  ringGlowColour = third;
  pump = clamp(iBeatPumpAmount, 0.0, 1.0);
  wurstCount = float(clamp(iElements, 1, 12));
  wurstSector = 2.0 * PI / wurstCount;
  wurstPerSector = wurstCount / (2.0 * PI);
  wurstTurn = iTime * 0.25;
  wurstBend = iWurstSineAmount * 0.75;
  wurstRadius = 0.34 + 0.05 * pump;
  wurstPhase = iTime * 2.1;
  wurstSlope = inversesqrt(1.0 + 1.69 * wurstBend * wurstBend);
  wurstAbsent = iElements > 0 ? 0.0 : FAR;
  camForward = normalize(-iOrigin + vec3(0.0, 0.0001, 0.0));
  camSide = normalize(cross(camForward, vec3(0.0, 1.0, 0.0)));
  camUp = cross(camSide, camForward);

  // iSamples = N: N x N samples per pixel on a regular grid, N clamped to 1..4, as multisampling
  // does it: every sample marches its own ray, so silhouettes, coverage, backdrop and glow are
  // sampled N x N times, while the surface is shaded once per pixel, at the closest approach of
  // the sample that covers it most. The first sample is marched outside the loop and the
  // shading comes after it: a software rasteriser runs a loop's body at least once, even when
  // it has nothing to do, and with N = 1 that body is then just one step of an idle march.
  int n = clamp(iSamples, 1, 4);
  Ray best = march(sampleUv(0, n));
  vec3 backSum = best.back * (1.0 - best.cover);
  float coverSum = best.cover;
  float glowSum = best.glow;
  float depth = best.depth;
  for (int k = 1; k < n * n; k++) {
    Ray ray = march(sampleUv(k, n));
    backSum += ray.back * (1.0 - ray.cover);
    coverSum += ray.cover;
    glowSum += ray.glow;
    depth += ray.depth;
    if (ray.cover > best.cover) best = ray;
  }
  float count = float(n * n);
  vec3 scene = backSum / count;
  if (coverSum > 0.0) {
    vec3 surface = shade(iOrigin + best.rd * best.closestT, best.rd, best.occ);
    surface = mix(surface, best.haze, 1.0 - exp(-0.0025 * best.closestT * best.closestT));
    scene += surface * (coverSum / count);
  }
  scene += ringGlowColour * (glowSum / count);
  depth /= count;

  // Post: exposure, tone mapping, vignette, display gamma.
  vec2 q = gl_FragCoord.xy / iResolution;
  vec3 col = scene * 1.1;
  col = col / (1.0 + col);
  col *= 0.4 + 0.6 * sqrt(sqrt(16.0 * q.x * q.y * (1.0 - q.x) * (1.0 - q.y)));
  col = sqrt(col);
  col = clamp(col * 1.2 - 0.02, 0.0, 1.0);

  // The logo, tinted towards the palette, flaring with the pump.
  vec4 logo = texture(iChannel0, q);
  vec3 logoColour = logo.rgb * mix(vec3(1.0), palette(0.15) * 1.4, 0.3) * (0.9 + 0.25 * pump);
  col = mix(col, clamp(logoColour, 0.0, 1.0), logo.a * clamp(iPlomvarethBlendin, 0.0, 1.0));

  // Film grain, then a dither of half a code value against banding.
  float frame = floor(iTime * 60.0);
  float grain = hash12(gl_FragCoord.xy + fract(frame * 0.618) * 1000.0) - 0.5;
  col += grain * iGrain * (0.4 + 0.6 * (1.0 - col));
  col += (hash12(gl_FragCoord.xy * 1.37 + frame) - 0.5) / 255.0;

  col *= clamp(iFadeFromBlack, 0.0, 1.0);
  {{MODULE_COLOR}}
  outColor0 = vec4(scene, depth);
  outColor1 = vec4(clamp(col, 0.0, 1.0), 1.0);
}
