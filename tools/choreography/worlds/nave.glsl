// The nave: a hall of columns in two rows either side of the z axis, ribbed arches across it
// and a barrel vault over it, tall windows in its walls and a rose of light at its far end; the
// columns stream past with the travel. A tracking shot down the aisle.
//
// Its light: a low sun falls in through the windows of the left wall, and its patches of light
// slide over the floor, the columns and the right wall as the sun moves; the columns and the
// arches cast soft shadows in it; the corners darken (occlusion along the normal); the polished
// floor mirrors the rose window and the sun's glare; the air is hazy, brighter towards the sun
// and the rose. The stone has its courses and joints: fluted columns in drums, ashlar walls, a
// floor of slabs, every pattern fading to its average where a pixel covers more than its lines.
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
const int NAVE_SHADOW_STEPS = 14;  // the soft shadow's march towards the sun
const int NAVE_SHAFT_LOOKS = 8;    // looks along a ray for the sun's shafts in the air

float naveWindows;  // how bright the windows burn
float naveLead;     // a lead note's light, 0..1
vec3 naveSun;       // towards the sun: low, from the left, swinging slowly along the hall
// What the last naveMap() call saw.
float naveColumnD, naveRibD, naveShellD;  // distances to columns, arches, and walls and floor
vec3 naveLocal;     // the point in its bay: x, y, z from the bay's middle
vec2 navePass;      // the nearest pass of the ray by a column's shaft so far (per unit of length; where)

void naveSetup() {
  naveWindows = clamp(float(iElements) / 12.0, 0.0, 1.0);
  naveLead = clamp(iWurstSineAmount - 2.0, 0.0, 1.0);
  naveSun = normalize(vec3(-0.8, 0.3 + 0.05 * fastSin(iTime * 0.21), 0.45 * fastSin(iTime * 0.13)));
}

vec3 naveAim(vec3 origin) { return headingAim(); }

// How far a ray at p inside the hall runs along marchRd to its walls or its vault, in closed form:
// a wall seen at a slant down the hall is reached in one step, where a safe step shrinks with the
// distance to the wall and a ray grazing it would spend its budget before it arrives (the backdrop
// showing through in a strip between the columns).
float naveShellAlong(vec3 p) {
  // Out through the side the ray runs towards; above the springing, through the vault instead.
  float away = (NAVE_WALL - p.x * sign(marchRd.x)) * marchInv.x;
  if (p.y + marchRd.y * away > NAVE_SPRING) {
    vec2 o = vec2(p.x, p.y - NAVE_SPRING);
    float a = max(dot(marchRd.xy, marchRd.xy), 1e-6), b = dot(o, marchRd.xy);
    float c = dot(o, o) - NAVE_WALL * NAVE_WALL;
    away = (sqrt(max(b * b - a * c, 0.0)) - b) / a;
  }
  return clamp(away, 0.0, FAR) * ALONG;
}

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
  // Above the plinth a column is a cylinder: where the ray's line passes its axis, exactly, and so
  // how near it passes the shaft and where it meets it, as seen from above. The march runs on to
  // that in one step, or to the next bay or row; a ray that grazes a row of columns would
  // otherwise close in on each of them in ever shorter steps and spend its budget on the way.
  vec2 l = vec2(p.x - sign(p.x) * NAVE_ROW, zc);  // from this bay's column on this side
  vec2 toEdge = (vec2(NAVE_ROW, 0.5 * NAVE_BAY) - l * sign(marchRd.xz)) * marchInv.xz;
  float exit = (min(toEdge.x, toEdge.y) + 0.01) * ALONG;  // to the next bay or row
  vec2 dir = marchRd.xz;
  float flat2 = max(dot(dir, dir), 1e-9);
  float ahead = -dot(l, dir) / flat2;  // to the pass, along the ray
  float across = length(l + dir * ahead);
  float passY = p.y + marchRd.y * ahead;
  float shaft = 0.34;
  float free = 0.0;
  // (Not from just above the plinth's top: a ray that has come down to it goes on at safe steps,
  // where steps to that height from ever nearer above would grow ever shorter.)
  if (p.y > 0.55) {
    float reached = ahead > 0.0 && across < shaft
                  ? max(ahead - sqrt(max(shaft * shaft - across * across, 0.0) / flat2), 0.0) * ALONG
                  : FAR;
    free = min(min(reached, floorAlong(p.y - 0.5)), exit);
    // A pass by the shaft within this bay, once no arch can lie between (the march comes that
    // near before it passes): the floor, the other columns and, the hall being convex, the walls
    // do not.
    bool passes = ahead > 0.0 && across >= shaft && ahead * ALONG < exit && passY > 0.5 &&
                  ahead <= naveRibD;
    navePass = nearerPass(navePass, passes, across - shaft, dot(p - camOrigin, marchRd) + ahead);
  }
  // The march may go on to the walls, the vault and the floor along the ray.
  return min(min(max(naveColumnD, free), naveRibD), min(naveShellAlong(p), floorAlong(p.y)));
}

// The distance to a real surface, from what the last naveMap() call saw.
float naveSurface(float d) { return min(min(naveColumnD, naveRibD), naveShellD); }

// The hall is closed: the march runs to the far haze.
vec2 naveSpan(vec3 ro, vec3 rd) {
  navePass = vec2(FAR, 0.0);
  return vec2(0.0, FAR);
}

// The nearest pass by a column's shaft, measured exactly bay by bay (ratio, ray length).
vec2 navePassed() { return navePass; }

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

// The columns and the arches alone: what casts the sun's shadows inside the hall.
float naveSolid(vec3 p) {
  float zc = p.z + travel;
  zc -= NAVE_BAY * floor(zc / NAVE_BAY + 0.5);
  float radius = 0.34 + 0.12 * smoothstep(0.5, 0.0, p.y);
  float column = length(vec2(abs(p.x) - NAVE_ROW, zc)) - radius;
  float rib = length(vec2(length(vec2(p.x, max(p.y - NAVE_SPRING, 0.0))) - NAVE_ROW, zc)) - 0.2;
  return min(column, rib);
}

// Every surface of the hall, for the occlusion.
float naveAll(vec3 p) {
  float shell = NAVE_WALL - length(vec2(p.x, max(p.y - NAVE_SPRING, 0.0)));
  return min(naveSolid(p), min(shell, p.y));
}

// A window's shape in the wall, at height y and `across` from the middle between two columns:
// < 0 inside (tall, with a pointed head).
float naveWindowShape(float across, float y) {
  float v = y - 3.6;
  return max(abs(across) - 0.75, abs(v) - 2.1) - 0.25 * max(v - 1.5, 0.0);
}

// Joints `width` wide, one every `gap` along x (x = 0 on one): how much of a pixel they darken,
// faded to their average share where the footprint covers their spacing.
float naveLines(float x, float gap, float width, float footprint) {
  float d = gap * (0.5 - abs(fract(x / gap) - 0.5));  // to the nearest joint
  float line = 1.0 - smoothstep(width - footprint, width + footprint, d);
  return mix(line, 2.0 * width / gap, smoothstep(0.15 * gap, 0.5 * gap, footprint));
}

// How much of the sun reaches p through the left wall's windows: where the way towards it meets
// that wall, how far inside a window it passes; the farther the wall, the softer the edge.
float naveSunlit(vec3 p, float blur, out float toWall) {
  toWall = (-NAVE_WALL - p.x) / naveSun.x;
  vec3 w = p + naveSun * toWall;
  float wz = w.z + travel;
  float across = abs(wz - NAVE_BAY * floor(wz / NAVE_BAY + 0.5)) - 0.5 * NAVE_BAY;
  float soft = 0.04 * toWall + blur;
  return 1.0 - smoothstep(-soft, soft, naveWindowShape(across, w.y));
}

// The sun's shafts in the hall's dusty air up to ray length t: a few looks along the ray at
// whether the sun reaches it there, weighted by how much the air scatters towards the eye.
vec3 naveShafts(vec3 ro, vec3 rd, float t) {
  float reach = min(t, 14.0);
  float sum = 0.0, wall;
  for (int i = 0; i < NAVE_SHAFT_LOOKS; i++) {
    float s = reach * (float(i) + 0.5) / float(NAVE_SHAFT_LOOKS);
    sum += naveSunlit(ro + rd * s, 0.25 + 0.6 * reach / float(NAVE_SHAFT_LOOKS), wall);
  }
  float towardSun = max(dot(rd, naveSun), 0.0);
  return mix(haloColour, vec3(1.0, 0.85, 0.65), 0.4) * (sum / float(NAVE_SHAFT_LOOKS)) *
         reach * 0.006 * (0.4 + 1.6 * towardSun * towardSun);
}

vec3 naveShade(vec3 p, vec3 rd, float t) {
  naveMap(p);
  vec3 l = naveLocal;
  bool column = naveColumnD <= min(naveRibD, naveShellD);
  bool rib = !column && naveRibD <= naveShellD;
  bool floorHit = !column && !rib && p.y < 0.05 + pixel * t;
  bool wall = !column && !rib && !floorHit;
  float up = max(p.y - NAVE_SPRING, 0.0);
  vec3 n = column ? vec3(abs(p.x) - NAVE_ROW, 0.0, l.z) * vec3(sign(p.x), 1.0, 1.0)
         : rib ? vec3(p.x, up, 0.0) * (1.0 - NAVE_ROW / max(length(vec2(p.x, up)), 1e-4)) + vec3(0.0, 0.0, l.z)
         : floorHit ? vec3(0.0, 1.0, 0.0) : -vec3(p.x, up, 0.0);
  n *= inversesqrt(max(dot(n, n), 1e-12));
  float footprint = pixel * t * 1.5;
  // The patterns' footprint: stretched across a surface seen at a slant, as at a column's edge.
  float spread = footprint / max(abs(dot(n, rd)), 0.1);
  float bay = floor((p.z + travel) / NAVE_BAY + 0.5);
  float z = p.z + travel;

  // The stone's courses and joints, and each block's own tone.
  float joint = 0.0, tone = 0.5;
  if (column) {
    // Twenty flutes round the shaft, on drums 0.9 high.
    float around = fastAtan2(l.z, abs(p.x) - NAVE_ROW) * (20.0 / (2.0 * PI));
    float flute = fract(around) - 0.5;
    float arc = 0.34 * (2.0 * PI / 20.0);  // a flute's width on the shaft
    joint = max(naveLines(around * arc, arc, 0.012, spread), naveLines(p.y, 0.9, 0.01, spread));
    // The flutes' hollows: the normal leans a little across each.
    vec3 tangent = vec3(-l.z * sign(p.x), 0.0, abs(p.x) - NAVE_ROW);
    tangent *= inversesqrt(max(dot(tangent, tangent), 1e-12));
    n += tangent * flute * 0.5 * (1.0 - smoothstep(0.3 * arc, arc, spread));
    n *= inversesqrt(max(dot(n, n), 1e-12));
    tone = hashByte(hashCell(ivec3(int(bay), int(floor(p.y / 0.9)), int(sign(p.x)))), 0u);
  } else if (floorHit) {
    // Slabs 1.1 square, a darker and a lighter stone in a chequer.
    vec2 q = vec2(p.x, z) / 1.1;
    joint = max(naveLines(p.x, 1.1, 0.015, spread), naveLines(z, 1.1, 0.015, spread));
    ivec2 c = ivec2(floor(q));
    tone = 0.35 + 0.3 * float((c.x + c.y) & 1) + 0.3 * hashByte(hashCell(ivec3(c, 7)), 8u);
  } else if (wall) {
    // Ashlar: courses 0.6 high, up the wall and on round the vault, blocks 1.2 long, every
    // other course set over by half a block.
    float rise = p.y > NAVE_SPRING ? NAVE_SPRING + fastAtan2(up, abs(p.x)) * NAVE_WALL : p.y;
    float course = floor(rise / 0.6);
    float along = z / 1.2 + 0.5 * mod(course, 2.0);
    joint = max(naveLines(rise, 0.6, 0.012, spread), naveLines(along * 1.2, 1.2, 0.012, spread));
    tone = hashByte(hashCell(ivec3(int(course), int(floor(along)), int(sign(p.x)))), 16u);
  }

  // Occlusion: five steps out along the normal, each short of the distance it should find.
  float occ = 0.0;
  for (int i = 1; i <= 5; i++) {
    float h = 0.12 * float(i);
    occ += (h - naveAll(p + n * h)) / float(i);
  }
  float ao = clamp(1.0 - 0.55 * occ, 0.15, 1.0);

  float toWall;
  float sunIn = naveSunlit(p, footprint, toWall);
  float facing = max(dot(n, naveSun), 0.0);
  // The columns' and the arches' soft shadows in it: a short march towards the sun.
  float shadow = 1.0;
  if (sunIn * facing > 0.0) {
    float s = 0.05 + 2.0 * footprint;
    for (int i = 0; i < NAVE_SHADOW_STEPS; i++) {
      float d = naveSolid(p + naveSun * s);
      shadow = min(shadow, 10.0 * d / s);
      s += clamp(d, 0.06, 1.5);
    }
    shadow = smoothstep(0.0, 1.0, clamp(shadow, 0.0, 1.0));
  }
  float sun = sunIn * facing * shadow;

  float rose = max(dot(n, -NAVE_ROSE * vec3(1.0, -1.0, 1.0)), 0.0);
  vec3 stone = mix(vec3(0.09, 0.08, 0.07), palette(0.15) * 0.12, 0.4) * (0.75 + 0.5 * tone);
  stone *= 1.0 - 0.6 * joint;
  vec3 sunColour = mix(haloColour, vec3(1.0, 0.85, 0.65), 0.4);
  vec3 col = stone * ((haloColour * 0.35 * rose * (0.5 + naveWindows) + skyColour * 4.0) * ao +
                      sunColour * sun * (3.5 + 1.5 * naveWindows));
  // Windows in the walls between the columns: tall, arched, glowing; far away their average.
  float window = 0.0;
  if (wall && p.y < NAVE_SPRING + 0.5) {
    float shape = naveWindowShape(abs(l.z) - 0.5 * NAVE_BAY, p.y);
    window = mix(1.0 - smoothstep(-footprint, footprint, shape), 0.2, smoothstep(0.3, 1.0, footprint));
    // The lead between the panes.
    window *= 1.0 - 0.7 * naveLines(p.y, 0.7, 0.02, footprint);
  }
  // The floor: polished stone with a runner of light down the middle, mirroring the rose window
  // and the sun's glare, less in the joints.
  float runner = floorHit ? (1.0 - smoothstep(0.6, 0.6 + footprint + 0.05, abs(p.x))) * 0.15 : 0.0;
  vec3 glass = palette(0.1 + 0.35 * fract(bay * 0.37));
  col += glass * window * (1.4 + 2.5 * naveWindows) * (1.0 + 1.0 * pump + 2.0 * glint) + palette(0.6) * runner * (1.0 + 4.0 * naveLead);
  float f = 1.0 - max(dot(n, -rd), 0.0);
  float f5 = f * f; f5 *= f5 * f;
  if (floorHit) {
    vec3 r = reflect(rd, n);
    float glare = max(dot(r, naveSun), 0.0);
    glare *= glare; glare *= glare; glare *= glare;
    col += (naveBackdrop(p, r) * 0.5 + sunColour * glare * 0.3 * sunIn) * (0.04 + 0.5 * f5) * (1.0 - joint) * ao;
  }
  // Catch-light on the columns' and arches' edges from the rose window.
  col += haloColour * f * f * f * 0.12 * (1.0 + 6.0 * naveLead) * (column || rib ? ao : 0.0);
  // The air: hazy, lit by the sun ahead of it and by the rose window at the far end.
  float towardSun = max(dot(rd, naveSun), 0.0);
  float towardRose = max(dot(rd, NAVE_ROSE), 0.0);
  towardRose *= towardRose; towardRose *= towardRose;
  vec3 haze = haloColour * (0.03 + 0.05 * towardRose) + sunColour * 0.04 * towardSun * towardSun + deepColour;
  col = mix(col, haze, 1.0 - exp(-0.0018 * t * t)) + naveShafts(camOrigin, rd, t);
  // The last stretch before the march's end fades into the light beyond it, so the hall has no
  // hard end where the march gives up.
  return mix(col, naveBackdrop(p, rd), smoothstep(0.8 * FAR, FAR, t));
}
