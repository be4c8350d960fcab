// The crown: the core at the origin, a crown of capsules ("wursts") round the z axis and a
// tunnel of rings, all streaming along the axis, in front of a striped tunnel wall. The camera
// sits at iOrigin and looks at the core (from off the axis, past it). Drop 1's world.
//
// iElements capsules (0..12), bent by iWurstSineAmount; the core rippled by
// iDisplacementSineAmount; rings of major radius iRingSize (none below 0.05).

const int crown_STEPS = 72;
const float crown_STEP = 1.0;
const float crown_GLOW_REACH = 2.0;
const bool crown_PROBE = true;
const float WURST_RADIUS = 2.7;   // distance of the capsules from the axis
const float WURST_CELL = 7.0;     // repeat length of the capsules along the axis
const float RING_CELL = 3.2;      // spacing of the rings along the axis

mat2 coreSpin;         // the core's turn this frame
float coreLipschitz;   // the displacement steepens the core's distance by at most 1 + 5 amount:
                       // this is the inverse of that
float wurstCount;      // how many capsules, 1..12
float wurstSector;     // angle of one sector
float wurstPerSector;  // its inverse
float wurstTurn;       // the crown's turn around the axis, 0..2 pi
float wurstBend;       // amplitude of the bend
float wurstRadius;     // thickness
float wurstPhase;      // the bend's phase
float wurstSlope;      // the bend shears the capsule along the axis with slope up to
                       // k = 1.3 wurstBend, which stretches distances by at most
                       // (k + sqrt(k^2 + 4)) / 2: this is the inverse of that
float wurstHalfSin, wurstHalfCos;  // sine and cosine of half a sector
float wurstGap;        // the least distance from a sector's edge to its capsule
float wurstAbsent;     // 0, or FAR with no capsules at all
float wurstAcross;     // the ray's length per unit of its way across the axis (set by crownSpan)
// The ray's glow so far, gathered by crownGlow() at each step over the step the march takes
// next: the rings' in closed form, the capsules' rim from its density at the step.
float ringGlowSum, rimGlowSum;
// What the last crownMap() call saw, for the glow, the shading and the analytic normals.
float coreD, wurstD, ringD;  // the distances to each kind of object
float wurstAlong;            // how far along the ray no capsule can be
float wurstOthers;           // a bound of the distance to the other sectors' capsules
float wurstId, ringId;       // which capsule and ring
vec3 coreLocal;   // the point turned with the core
vec2 coreWave;    // the two displacement sines there
vec3 wurstLocal;  // the point in its capsule's frame: bent radial offset, arc, along the axis
float wurstArg;   // phase of the bend there
vec3 ringLocal;   // the point in its ring's frame
float ringRadius; // that ring's major radius

void crownSetup() {
  coreLipschitz = 1.0 / (1.0 + 5.0 * iDisplacementSineAmount);
  wurstCount = float(clamp(iElements, 1, 12));
  wurstSector = 2.0 * PI / wurstCount;
  wurstPerSector = wurstCount / (2.0 * PI);
  wurstTurn = mod(iTime * 0.25, 2.0 * PI);
  wurstBend = iWurstSineAmount * 0.75;
  wurstRadius = 0.34 + 0.05 * min(pump, 1.0);
  wurstPhase = iTime * 2.1;
  float shear = 1.3 * abs(wurstBend);
  wurstSlope = 0.5 * (sqrt(shear * shear + 4.0) - shear);
  wurstHalfSin = sin(0.5 * wurstSector);
  wurstHalfCos = cos(0.5 * wurstSector);
  wurstGap = (WURST_RADIUS - abs(wurstBend)) * wurstHalfSin - wurstRadius;
  wurstAbsent = iElements > 0 ? 0.0 : FAR;
  ringGlowSum = 0.0;
  rimGlowSum = 0.0;
}

// The camera looks at the core from on the axis; from further off it, it looks past the core,
// which then sits to the left of the frame's middle, with room for the capsules and the rings in
// front of it (CROWN_ASIDE, the tangent of the angle between the core and the view): from 0.5
// units off the axis it starts to turn, from 2.5 it is all the way.
const float CROWN_ASIDE = 0.72;
vec3 crownAim(vec3 origin) {
  vec3 toCore = normalize(-origin + vec3(0.0, 0.0001, 0.0));
  vec3 right = normalize(cross(toCore, vec3(0.0, 1.0, 0.0)) + vec3(0.0, 0.0, 0.0001));
  return toCore + CROWN_ASIDE * smoothstep(0.5, 2.5, length(origin.xy)) * right;
}

// The core: a sphere breathing with the pump, its surface rippled by sines.
float coreDistance(vec3 p, float amount, float lipschitz) {
  float r = 1.05 + 0.12 * min(pump, 1.0);
  float bound = length(p) - r - amount;
  vec3 q = p;
  q.xz = coreSpin * q.xz;
  coreLocal = q;
  coreWave = vec2(fastSin(3.5 * (q.x + q.z) + iTime * 1.7), fastSin(3.5 * (q.y - q.z) - iTime * 1.1));
  float disp = coreWave.x * coreWave.y;
  // Both are lower bounds of the distance; far away the first one lets the march stride.
  return max(bound, (length(p) - r - amount * disp) * lipschitz);
}

// The capsules: iElements of them around the axis, repeated along it, bent by sines.
float wurstDistance(vec3 p) {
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
  wurstId = index + cell * 7.0;
  // The bend sweeps a capsule's axis along a radial segment of its sector, as long as the bend
  // is wide, and the nearest sector's segment is the nearest of all. Before the ray comes within
  // the capsules' radius of that segment it must cross the distance to it across the axis: a
  // ray running along the capsules passes them in long strides where the safe distance is short.
  vec2 across = vec2(max(abs(radial * ch - WURST_RADIUS) - abs(wurstBend), 0.0), radial * sh);
  wurstAlong = (length(across) - wurstRadius) * wurstAcross * ALONG + wurstAbsent;
  // The other sectors' capsules lie beyond this sector's edges, each at least wurstGap from the
  // edge it lies behind: the distance to the nearer edge plus that gap bounds the way to them,
  // where this sector's capsule has a gap along the axis that a neighbour's may not.
  wurstOthers = radial * (wurstHalfSin * ch - wurstHalfCos * abs(sh)) + wurstGap + wurstAbsent;
  return sdCapsuleZ(q, 2.3, wurstRadius) * wurstSlope + wurstAbsent;
}

// The rings: a tunnel of tori around the axis, streaming along it.
float ringDistance(vec3 p) {
  float z = p.z + travel * 1.5;
  ringId = floor(z * (1.0 / RING_CELL) + 0.5);
  vec3 q = vec3(p.xy, z - ringId * RING_CELL);
  float wave = 0.94 + 0.12 * fract(ringId * 0.618);
  ringLocal = q;
  ringRadius = iRingSize * wave;
  float d = sdTorusZ(q, ringRadius, 0.06 + 0.04 * min(pump, 1.0));
  return iRingSize < 0.05 ? FAR : d;
}

float crownStride;  // what the last crownMap() call returned: the march's next step is a share of it

float crownMap(vec3 p) {
  coreD = coreDistance(p, iDisplacementSineAmount, coreLipschitz);
  wurstD = wurstDistance(p);
  ringD = ringDistance(p);
  // The march may stride along the capsules.
  crownStride = min(min(coreD, max(min(wurstD, wurstOthers), wurstAlong)), ringD);
  return crownStride;
}

// The distance to a real surface, from what the last crownMap() call saw.
float crownSurface(float d) { return min(min(coreD, wurstD), ringD); }

// Every object lies inside a cylinder around the axis: the march runs only inside it.
vec2 crownSpan(vec3 ro, vec3 rd) {
  float reach = max(max(1.8, iRingSize * 1.06 + 0.2),
                    iElements > 0 ? WURST_RADIUS + 0.45 + 0.75 * iWurstSineAmount : 0.0);
  wurstAcross = inversesqrt(max(dot(rd.xy, rd.xy), 1e-8));
  return cylinderSpan(ro, rd, reach);
}

// The glow of two rings along the step of length h the march takes next, in closed form. Its
// density at distance D from the ring's core circle (tube radius r) is 1 / (1 + k (D^2 - r^2)),
// 1 on the surface; near the step, the ring is taken as the straight tube along its circle's
// tangent at the point nearest the ray, so that D^2 is a quadratic in the way s along the ray and
// the integral an arctangent. A sum of the density at the steps counts a peak between two long
// steps too much or too little, and differently with every step length: the rings' halo would
// shimmer with the march's budget. The point lies `offset` out from each ring's circle and
// `along` from its plane; `radialRd` and `across` are the ray's speed away from the axis and its
// speed off the tangent (squared, times k); `tube2` is k r^2. Returns the two integrals' sum.
// The pairs are worked out side by side: one after the other they need 8 more registers.
float ringGlowAlong(vec2 offset, vec2 along, float radialRd, float across, float tube2, float h) {
  const float k = 10.0;
  vec2 d2 = offset * offset + along * along;
  vec2 half_b = k * (offset * radialRd + along * marchRd.z);
  vec2 disc = 4.0 * across * (1.0 - tube2) + 4.0 * max(k * d2 * across - half_b * half_b, 0.0);
  vec2 inv = inversesqrt(disc);
  vec2 y = 2.0 * across * h * disc * inv, x = disc + 2.0 * half_b * (2.0 * across * h + 2.0 * half_b);
  vec2 ax = abs(x);
  vec2 m = min(ax, y) / max(max(ax, y), 1e-20);
  vec2 m2 = m * m;
  vec2 angle = ((-0.0464964749 * m2 + 0.15931422) * m2 - 0.327622764) * m2 * m + m;
  angle = mix(angle, 0.5 * PI - angle, greaterThan(y, ax));
  angle = mix(angle, PI - angle, lessThan(x, vec2(0.0)));
  return dot(inv, angle) * 2.0;
}

// The glow along the ray, gathered step by step (crownLineGlow() adds it in): the rings' over
// the step the march takes next from t, the nearest ring's and the next one's ahead (a long step
// may reach past it); the capsules' rim, broad and faint, from its density at t. What lies
// behind a surface that covers the pixel is hidden as much as the surface covers it, as the
// march hides the glow it sums. Nothing is left for the march to sum.
vec3 crownGlow(float t) {
  float hidden = marchHidden;
  float h = crownStride * STEP_SCALE * crown_STEP;
  float radial = max(length(ringLocal.xy), 1e-4);
  vec2 outward = ringLocal.xy / radial;
  float radialRd = dot(outward, marchRd.xy);
  float tangentRd = outward.x * marchRd.y - outward.y * marchRd.x;
  float across = 10.0 * max(1.0 - tangentRd * tangentRd, 1e-4);
  float tube = 0.06 + 0.04 * min(pump, 1.0);
  float tube2 = 10.0 * tube * tube;
  float ahead = marchRd.z < 0.0 ? -1.0 : 1.0;
  float nextRadius = iRingSize * (0.94 + 0.12 * fract((ringId + ahead) * 0.618));
  ringGlowSum += min(t * 0.25, 1.0) * hidden *
                 ringGlowAlong(radial - vec2(ringRadius, nextRadius),
                               ringLocal.z - vec2(0.0, ahead * RING_CELL), radialRd, across, tube2, h);
  float rim = 1.0 / (1.0 + 3.0 * wurstD * wurstD);
  rimGlowSum += rim * min(h, crown_GLOW_REACH) * hidden;
  return vec3(0.0);
}

// The core's glow, in closed form: from how near the ray's line passes to the core's centre, up
// to where the ray stops.
vec3 coreGlow(vec3 ro, vec3 rd, float stop) {
  float along = clamp(-dot(ro, rd), 0.0, stop);
  float near = length(ro + rd * along);
  return coreGlowColour * (0.08 / (0.15 + 0.4 * near * near * near * near)) * (0.4 + 0.25 * pump + 3.0 * lead) *
         (1.0 + 2.0 * flash);
}

// Nothing measured beside the steps.
vec2 crownPassed() { return vec2(FAR, 0.0); }

vec3 crownLineGlow(vec3 ro, vec3 rd, float stop) {
  vec3 glow = ringGlowColour * ringGlowSum * step(0.05, iRingSize) * 0.06 *
                  (0.4 + 0.25 * min(pump, 1.0) + 1.5 * glint) +
              // (a step's rim, counted at its start, weighs more than the trapezoids made it)
              rimColour * rimGlowSum * 0.007 * (0.4 + 0.2 * pump);
  return coreGlow(ro, rd, stop) + glow * (1.0 + 2.0 * flash);
}

// A striped tunnel wall around the axis, radius 10, and a halo round the core.
vec3 crownBackdrop(vec3 ro, vec3 rd) {
  vec3 base = haze(rd);
  vec3 toCore = normalize(-ro);
  float h = max(dot(rd, toCore), 0.0);
  h *= h; h *= h; h *= h;
  base += haloColour * h * h * h * (0.5 + 0.15 * pump + 2.0 * flash);  // ^24
  float a = max(dot(rd.xy, rd.xy), 1e-6);
  float b = dot(ro.xy, rd.xy);
  float c = dot(ro.xy, ro.xy) - 100.0;
  float t = (-b + sqrt(max(b * b - a * c, 0.0))) / a;
  vec3 p = ro + rd * t;
  float footprint = pixel * t * 1.2 / max(length(rd.xy), 0.05);  // a pixel's size on the wall
  return base + wallStripes(p, footprint) / (1.0 + 0.08 * t) * 1.5;
}

// The core's normal at p: the sphere's minus the gradient of the displacement, from what the last
// coreDistance() call stored.
vec3 coreNormal(vec3 p, float amount) {
  vec3 q = coreLocal;
  vec2 c = vec2(fastCos(3.5 * (q.x + q.z) + iTime * 1.7), fastCos(3.5 * (q.y - q.z) - iTime * 1.1));
  vec2 s = coreWave;
  vec3 grad = 3.5 * vec3(c.x * s.y, s.x * c.y, c.x * s.y - s.x * c.y);
  grad.xz = grad.xz * coreSpin;  // back from the core's turn
  return p * inversesqrt(max(dot(p, p), 1e-12)) - amount * grad;
}

// Surface normal at p, from the derivatives of the distance functions with what the last
// crownMap() call stored.
vec3 crownNormal(vec3 p, int material) {
  vec3 core = coreNormal(p, iDisplacementSineAmount);
  // A capsule: the normal in its frame, tilted by the bend, turned back around the axis.
  vec3 q = ringLocal;
  vec3 w = wurstLocal;
  w.z -= clamp(w.z, -2.3, 2.3);
  vec2 radialDir = p.xy / max(length(p.xy), 1e-4);
  float slope = wurstBend * 1.3 * fastCos(wurstArg);
  vec3 wurst = vec3(w.x * radialDir + w.y * vec2(-radialDir.y, radialDir.x), w.z - w.x * slope);
  // A ring: the torus normal.
  vec3 ring = vec3(q.xy * (1.0 - ringRadius / max(length(q.xy), 1e-4)), q.z);
  vec3 n = material == 0 ? core : material == 1 ? wurst : ring;
  return n * inversesqrt(max(dot(n, n), 1e-12));
}

// Lit colour of the surface at p, t along the ray.
vec3 crownShade(vec3 p, vec3 rd, float t) {
  crownMap(p);
  int material = coreD <= min(wurstD, ringD) ? 0 : wurstD <= ringD ? 1 : 2;
  vec3 n = crownNormal(p, material);
  bool core = material == 0, ring = material == 2;
  // The core is the light of the scene: everything else is lit from it and falls off away
  // from it, so the near side of the crown goes dark; the core itself has a key light.
  vec3 light = core ? vec3(0.5482, 0.7309, 0.4569) : -p * inversesqrt(max(dot(p, p), 1e-4));
  float falloff = core ? 1.0 : 3.0 / (1.0 + 0.15 * dot(p, p));
  float diff = max(dot(n, light), 0.0) * falloff * (1.0 + 1.5 * lead);  // the core lights the crown
  float back = max(-dot(n, light), 0.0);
  float f = 1.0 - max(dot(n, -rd), 0.0);
  float fres = f * f * f;
  float spec = max(dot(reflect(rd, n), light), 0.0);
  spec *= spec; spec *= spec; spec *= spec; spec *= spec; spec *= spec;  // ^32
  // Occlusion from one tap along the normal: crevices and the crown's inner side go dark.
  float others = core ? min(wurstD, ringD) : material == 1 ? min(coreD, ringD) : min(coreD, wurstD);
  float occ = clamp(0.35 + 0.65 * others / 0.6, 0.0, 1.0);
  float hue = core ? 0.05 + 0.3 * dot(n, vec3(0.3, 0.6, 0.2)) + 0.01 * iTime
            : ring ? 0.6 + fract(ringId * 0.211) * 0.3 : 0.3 + fract(wurstId * 0.137) * 0.4;
  vec3 albedo = palette(hue);
  vec3 emit = core ? coreGlowColour * (0.5 + 3.0 * lead + (0.35 + 0.25 * pump + 2.0 * flash) * fres)
            : ring ? albedo * (0.5 + 0.4 * pump + 2.0 * glint) * min(falloff * falloff, 1.0) : vec3(0.0);
  vec3 col = albedo * (0.02 + diff + 0.05 * back) * occ;
  col += vec3(spec * falloff) * 0.7 + rimColour * fres * 0.3 * occ * min(falloff, 1.0) + emit;
  return mix(col, haze(rd), 1.0 - exp(-0.002 * t * t));
}
