"""The demo's scene as the choreography sees it: the keyframe curves of a patch, evaluated as the
player does, and the distance functions of the shader (tools/choreography/zelvorine.frag), so
that a camera path can be checked against the geometry frame by frame.

    /usr/bin/python3 tools/choreography/scene.py [assets/cables.json] [--clearance 0.6]

prints the camera's closest approach to any surface and exits with status 1 when it comes
closer than the clearance in any frame (60 frames per second, from 0 to the last key).
Standard library only.
"""
import argparse
import json
import math
import pathlib
import sys

SHADER_OP_ID = "a165fc89-a35b-4d39-8930-7345b098bd9d"
FPS = 60
CLEARANCE = 0.6  # units: nearer than this a surface fills the lens and the march smears

# The worlds' constants (worlds/*.glsl), numbered as the shader numbers them.
CROWN, CITY, NAVE, FIELD, KALEIDO = range(5)
FAR = 40.0
WURST_RADIUS = 2.7
WURST_CELL = 7.0
RING_CELL = 3.2
KALEIDO_RADIUS = 5.2
CITY_CELL, CITY_HALF = 4.0, 1.45
NAVE_ROW, NAVE_BAY, NAVE_SPRING, NAVE_WALL = 3.2, 3.4, 6.0, 6.2
FIELD_CELL, FIELD_RADIUS, FIELD_ROAM, FIELD_CLEAR = 3.0, 0.5, 0.75, 2.2
SHAKE = 0.08 * 1.2 * math.sqrt(2.0)  # the largest offset of the kick's shake from iOrigin

LINEAR, STEP, SMOOTH = 0, 1, 7


class Curve:
    """One animated port, evaluated at any time as the player's keyframe animation does."""

    def __init__(self, keys):
        self.keys = [(float(k["t"]), float(k["v"]), int(k["e"])) for k in keys]

    def __call__(self, t):
        keys = self.keys
        # The segment whose end is the first key at or after t (ties stay on the earlier one).
        lo, hi = 0, len(keys) - 1
        if t <= keys[0][0] or len(keys) == 1:
            i = 0
        else:
            while lo < hi:
                mid = (lo + hi + 1) // 2
                if keys[mid][0] < t:
                    lo = mid
                else:
                    hi = mid - 1
            i = lo
        if i + 1 >= len(keys):
            return keys[i][1]
        (t0, a0, e), (t1, a1, _) = keys[i], keys[i + 1]
        if e == LINEAR:
            alpha = min(max((t - t0) / (t1 - t0), 0.0), 1.0)
        elif e == STEP:
            alpha = 1.0 if t >= t1 else 0.0
        elif e == SMOOTH:
            x = min(max((t - t0) / (t1 - t0), 0.0), 1.0)
            alpha = x * x * (3.0 - 2.0 * x)
        else:
            alpha = 0.0
        return a0 * (1.0 - alpha) + a1 * alpha


def curves(document):
    """Port name to Curve, for every animated port of the shader op."""
    op = next(op for op in document["ops"] if op.get("opId") == SHADER_OP_ID)
    return {p["name"]: Curve(p["anim"]["keys"]) for p in op["portsIn"] if p.get("animated")}


class Frame:
    """The scene's set-up at one moment: the uniforms the distance functions read."""

    def __init__(self, ports, t):
        self.t = t
        value = {name: curve(t) for name, curve in ports.items()}
        self.travel = value["iLinearTimeAmount"]
        self.pump = min(max(value["iBeatPumpAmount"], 0.0), 1.2)
        self.strobe = min(max(-value["iBeatPumpAmount"], 0.0), 1.0)
        self.elements = int(value["iElements"])
        content = int(value["iBackPlaneContent"])
        self.world = content % 8
        self.other = content // 64 - 1  # the world under a transition, -1 none
        self.bend = value["iWurstSineAmount"]
        self.displacement = value["iDisplacementSineAmount"]
        self.ring_size = value["iRingSize"]
        self.origin = (value["iOrigin X"], value["iOrigin Y"], value["iOrigin Z"])


def length(*v):
    return math.sqrt(sum(x * x for x in v))


M32 = 0xFFFFFFFF


def hash_cell(x, y, z):
    """The shader's hashCell of an integer lattice point: 32 bits."""
    v = [(int(c) * 1664525 + 1013904223) & M32 for c in (x, y, z)]
    for mix in (True, False):
        v[0] = (v[0] + v[1] * v[2]) & M32
        v[1] = (v[1] + v[2] * v[0]) & M32
        v[2] = (v[2] + v[0] * v[1]) & M32
        if mix:
            v = [c ^ (c >> 16) for c in v]
    return v[0] ^ v[1] ^ v[2]


def hash_byte(h, shift):
    return ((h >> shift) & 255) / 255.0


def core_distance(f, p):
    r = 1.05 + 0.12 * min(f.pump, 1.0)
    ripple = f.displacement if f.world == CROWN else min(max(f.bend, 0.0), 0.4)
    return length(*p) - r - ripple


def wurst_distance(f, p):
    if f.elements <= 0:
        return FAR
    count = float(min(max(f.elements, 1), 12))
    sector = 2.0 * math.pi / count
    radial = math.hypot(p[0], p[1])
    a = math.atan2(p[1], p[0]) + f.t * 0.25
    index = math.floor(a / sector + 0.5)
    h = 0.5 * (a - index * sector)
    index = index % count
    z = p[2] + f.travel + index * 1.9
    cell = math.floor(z / WURST_CELL + 0.5)
    bend = f.bend * 0.75
    q = [radial * math.cos(2 * h) - WURST_RADIUS, radial * math.sin(2 * h), z - cell * WURST_CELL]
    q[0] += bend * math.sin(q[2] * 1.3 + f.t * 2.1 + index * 1.7 + cell * 2.3)
    q[2] -= min(max(q[2], -2.3), 2.3)
    slope = 1.0 / math.sqrt(1.0 + 1.69 * bend * bend)
    return (length(*q) - (0.34 + 0.05 * min(f.pump, 1.0))) * slope


def ring_distance(f, p):
    if f.ring_size < 0.05:
        return FAR
    z = p[2] + f.travel * 1.5
    cell = math.floor(z / RING_CELL + 0.5)
    big = f.ring_size * (0.94 + 0.12 * ((cell * 0.618) % 1.0))
    small = 0.06 + 0.04 * min(f.pump, 1.0)
    return math.hypot(math.hypot(p[0], p[1]) - big, z - cell * RING_CELL) - small


def box_distance(p, b):
    q = [abs(v) - h for v, h in zip(p, b)]
    return length(*(max(v, 0.0) for v in q)) + min(max(q), 0.0)


def city_blocks(f, p):
    """The nearest block of the 3 x 3 cells round p."""
    towers = min(max(f.bend, 0.0), 1.0)
    gx, gz = p[0], p[2] + f.travel
    cx0, cz0 = math.floor(gx / CITY_CELL + 0.5), math.floor(gz / CITY_CELL + 0.5)
    best = FAR
    for cx in (cx0 - 1, cx0, cx0 + 1):
        if abs(cx) < 0.5:
            continue  # the avenue
        for cz in (cz0 - 1, cz0, cz0 + 1):
            u = hash_cell(cx, cz, 17)
            h1, h2 = hash_byte(u, 0), hash_byte(u, 8)
            height = 0.6 + 2.6 * h1 * h1 + ((3.0 + 6.0 * h2) * towers if h2 > 0.82 else 0.0)
            half = 1.05 + 0.4 * h2
            best = min(best, box_distance((gx - cx * CITY_CELL, p[1] - 0.5 * height, gz - cz * CITY_CELL),
                                          (half, 0.5 * height, half)))
    return best


def nave_distances(f, p):
    z = p[2] + f.travel
    zc = z - NAVE_BAY * math.floor(z / NAVE_BAY + 0.5)
    up = max(p[1] - NAVE_SPRING, 0.0)
    return {"column": math.hypot(abs(p[0]) - NAVE_ROW, zc) - 0.46,
            "arch": math.hypot(math.hypot(p[0], up) - NAVE_ROW, zc) - 0.2,
            "wall": NAVE_WALL - math.hypot(p[0], up), "floor": p[1]}


def field_orbs(f, p):
    """The nearest orb of the 3 x 3 x 3 cells round p."""
    share = min(max(f.elements / 12.0, 0.0), 1.0)
    g = (p[0], p[1], p[2] + f.travel)
    c0 = [math.floor(v / FIELD_CELL + 0.5) for v in g]
    best = FAR
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            for dz in (-1, 0, 1):
                c = (c0[0] + dx, c0[1] + dy, c0[2] + dz)
                u = hash_cell(*c)
                h = hash_byte(u, 0)
                offset = [(hash_byte(u, k) - 0.5) * 2.0 * FIELD_ROAM for k in (8, 16, 24)]
                centre = [ci * FIELD_CELL + o for ci, o in zip(c, offset)]
                if h >= share or math.hypot(centre[0], centre[1]) <= FIELD_CLEAR:
                    continue
                radius = FIELD_RADIUS * (0.45 + 0.55 * hash_byte((u * 747796405) & M32, 24))
                best = min(best, length(*(a - b for a, b in zip(g, centre))) - radius)
    return best


def world_distances(f, world, p):
    """Distance from p to each kind of surface of one world of the frame."""
    if world == CROWN:
        return {"core": core_distance(f, p), "capsule": wurst_distance(f, p),
                "ring": ring_distance(f, p), "tunnel wall": 10.0 - math.hypot(p[0], p[1])}
    if world == CITY:
        return {"block": city_blocks(f, p), "street": p[1]}
    if world == NAVE:
        return nave_distances(f, p)
    if world == FIELD:
        return {"orb": field_orbs(f, p)}
    if world == KALEIDO:
        # The folded tunnel, bounded from below by its inner radius.
        return {"core": core_distance(f, p), "kaleidoscope": KALEIDO_RADIUS - math.hypot(p[0], p[1])}
        # (the striped wall behind the frames lies further out than their inner radius)
    return {}


def distances(f, p):
    """Distance from p to each kind of surface of the frame's scene: both worlds in a transition."""
    d = world_distances(f, f.world, p)
    if f.other >= 0:
        for name, v in world_distances(f, f.other, p).items():
            d[name] = min(v, d.get(name, FAR))
    return d


def check(document, clearance=CLEARANCE, fps=FPS):
    """The camera's closest approach over every frame: (distance, time, object), and the list of
    frames nearer than `clearance` (time, distance, object)."""
    ports = curves(document)
    end = max(k[0] for c in ports.values() for k in c.keys)
    worst = (math.inf, 0.0, "")
    faults = []
    for n in range(int(end * fps) + 1):
        t = n / fps
        f = Frame(ports, t)
        near = min((d, name) for name, d in distances(f, f.origin).items())
        d = near[0] - SHAKE
        if d < worst[0]:
            worst = (d, t, near[1])
        if d < clearance:
            faults.append((t, d, near[1]))
    return worst, faults


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the camera's clearance in a patch.")
    parser.add_argument("patch", nargs="?",
                        default=str(pathlib.Path(__file__).resolve().parents[2] / "assets" / "cables.json"))
    parser.add_argument("--clearance", type=float, default=CLEARANCE)
    args = parser.parse_args(argv)
    worst, faults = check(json.loads(pathlib.Path(args.patch).read_text()), args.clearance)
    print(f"closest approach {worst[0]:.3f} units at {worst[1]:.3f} s ({worst[2]})")
    for t, d, name in faults[:20]:
        print(f"  {t:8.3f} s: {d:.3f} units from the {name}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
