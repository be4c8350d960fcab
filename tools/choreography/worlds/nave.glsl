// The nave: a hall of columns in two rows either side of the z axis, ribbed arches across it
// and a barrel vault over it, tall windows in its walls and a rose of light at its far end; the
// columns stream past with the travel. A tracking shot down the aisle.
//
// The camera sits at iOrigin and looks along its heading (iRingSize, radians from -z) and pitch
// (iDisplacementSineAmount). iElements sets how bright the windows burn (0..12); iWurstSineAmount
// from 2 to 3 carries a lead note's light (the text holds the lead's usual port here): the rose
// window flares, and its light catches the columns' and the arches' edges and the runner.

const int nave_STEPS = 40;
const float nave_STEP = 1.0;
const float nave_GLOW_REACH = 2.0;
const bool nave_PROBE = false;
const float NAVE_ROW = 3.2;      // the columns' distance from the axis
const float NAVE_BAY = 3.4;      // spacing of the columns along the axis
const float NAVE_SPRING = 6.0;   // where the arches spring
const float NAVE_WALL = 6.2;     // the walls' distance from the axis; the vault's radius
const vec3 NAVE_ROSE = vec3(0.0, 0.34, -0.94);  // towards the rose window at the far end

float naveWindows;  // how bright the windows burn
float naveLead;     // a lead note's light, 0..1
// What the last naveMap() call saw.
float naveColumnD, naveRibD, naveShellD;  // distances to columns, arches, and walls and floor
vec3 naveLocal;     // the point in its bay: x, y, z from the bay's middle

void naveSetup() {
  naveWindows = clamp(float(iElements) / 12.0, 0.0, 1.0);
  naveLead = clamp(iWurstSineAmount - 2.0, 0.0, 1.0);
}

vec3 naveAim(vec3 origin) { return headingAim(); }

float naveMap(vec3 p) {
  float z = p.z + travel;
  float zc = z - NAVE_BAY * floor(z / NAVE_BAY + 0.5);
  naveLocal = vec3(p.x, p.y, zc);
  // Columns, with a plinth.
  vec2 c = vec2(abs(p.x) - NAVE_ROW, zc);
  float radius = 0.34 + 0.12 * smoothstep(0.5, 0.0, p.y);
  naveColumnD = length(c) - radius;
  // An arch over each pair of columns: half a torus across the axis, from the springing up.
  vec2 a = vec2(length(vec2(p.x, max(p.y - NAVE_SPRING, 0.0))) - NAVE_ROW, zc);
  naveRibD = length(a) - 0.2;
  // The walls and the vault over them, and the floor.
  float shell = NAVE_WALL - length(vec2(p.x, max(p.y - NAVE_SPRING, 0.0)));
  naveShellD = min(shell, p.y);
  // The march may go on to the floor along the ray.
  return min(min(naveColumnD, naveRibD), min(shell, floorAlong(p.y)));
}

// The distance to a real surface, from what the last naveMap() call saw.
float naveSurface(float d) { return min(min(naveColumnD, naveRibD), naveShellD); }

// The hall is closed: the march runs to the far haze.
vec2 naveSpan(vec3 ro, vec3 rd) { return vec2(0.0, FAR); }

// Nothing measured beside the steps.
vec2 navePassed() { return vec2(FAR, 0.0); }

// Light hangs in the air in front of the rose window.
vec3 naveLineGlow(vec3 ro, vec3 rd, float stop) { return vec3(0.0); }

vec3 naveGlow(float t) { return vec3(0.0); }

// Only the far end of the hall is ever seen without a surface: the rose window's light.
vec3 naveBackdrop(vec3 ro, vec3 rd) {
  float r = max(dot(rd, NAVE_ROSE), 0.0);
  float r4 = r * r; r4 *= r4;
  float r32 = r4 * r4; r32 *= r32; r32 *= r32;
  return haloColour * (0.3 * r4 + 1.6 * r32) * (0.8 + 0.6 * naveWindows + 0.5 * pump + 3.0 * naveLead) + deepColour;
}

vec3 naveShade(vec3 p, vec3 rd, float t) {
  naveMap(p);
  vec3 l = naveLocal;
  bool column = naveColumnD <= min(naveRibD, naveShellD);
  bool rib = !column && naveRibD <= naveShellD;
  bool floorHit = !column && !rib && p.y < 0.05 + pixel * t;
  float up = max(p.y - NAVE_SPRING, 0.0);
  vec3 n = column ? vec3(abs(p.x) - NAVE_ROW, 0.0, l.z) * vec3(sign(p.x), 1.0, 1.0)
         : rib ? vec3(p.x, up, 0.0) * (1.0 - NAVE_ROW / max(length(vec2(p.x, up)), 1e-4)) + vec3(0.0, 0.0, l.z)
         : floorHit ? vec3(0.0, 1.0, 0.0) : -vec3(p.x, up, 0.0);
  n *= inversesqrt(max(dot(n, n), 1e-12));
  float footprint = pixel * t * 1.5;
  // Light falls in through the windows of the left wall and from the rose window ahead.
  vec3 sun = normalize(vec3(-0.7, 0.55, -0.45));
  float diff = max(dot(n, -sun * vec3(-1.0, 1.0, 1.0)), 0.0);
  float rose = max(dot(n, -NAVE_ROSE * vec3(1.0, -1.0, 1.0)), 0.0);
  vec3 stone = mix(vec3(0.09, 0.08, 0.07), palette(0.15) * 0.12, 0.4);
  vec3 col = stone * (haloColour * (0.5 * diff + 0.35 * rose) * (0.5 + naveWindows) + skyColour * 4.0);
  // Windows in the walls between the columns: tall, arched, glowing; far away their average.
  float window = 0.0;
  if (!column && !rib && !floorHit && p.y < NAVE_SPRING + 0.5) {
    float across = abs(l.z) - 0.5 * NAVE_BAY;  // 0 midway between two columns
    float u = abs(across), v = p.y - 3.6;
    float shape = max(u - 0.75, abs(v) - 2.1) - 0.25 * max(v - 1.5, 0.0);
    window = mix(1.0 - smoothstep(-footprint, footprint, shape), 0.2, smoothstep(0.3, 1.0, footprint));
  }
  // The floor: polished stone with a runner of light down the middle.
  float runner = floorHit ? (1.0 - smoothstep(0.6, 0.6 + footprint + 0.05, abs(p.x))) * 0.15 : 0.0;
  vec3 glass = palette(0.1 + 0.35 * fract(floor((p.z + travel) / NAVE_BAY) * 0.37));
  col += glass * window * (1.4 + 2.5 * naveWindows) * (1.0 + 1.0 * pump + 2.0 * glint) + palette(0.6) * runner * (1.0 + 4.0 * naveLead);
  // Catch-light on the columns' and arches' edges from the rose window.
  float f = 1.0 - max(dot(n, -rd), 0.0);
  col += haloColour * f * f * f * 0.12 * (1.0 + 6.0 * naveLead) * (column || rib ? 1.0 : 0.0);
  vec3 haze = haloColour * 0.03 + deepColour;
  col = mix(col, haze, 1.0 - exp(-0.0018 * t * t));
  // The last stretch before the march's end fades into the light beyond it, so the hall has no
  // hard end where the march gives up.
  return mix(col, naveBackdrop(p, rd), smoothstep(0.8 * FAR, FAR, t));
}
