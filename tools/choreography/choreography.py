#!/usr/bin/python3
"""The choreography of Zelvorine: writes assets/cables.json from the shader and the music's grid.

Run from anywhere with Debian's Python (standard library only):

    /usr/bin/python3 tools/choreography/choreography.py            # rewrites assets/cables.json
    /usr/bin/python3 tools/choreography/choreography.py -o out.json --grid other-grid.json

Time is written in bars and beats of the music; the grid (tools/zelvorine-grid.json, written
with the music) turns them into seconds, and its kick onsets drive the beat pump. Each scene
below starts on a section boundary and says what every port does in it, on which easing.

Easing codes of a key govern the segment from that key to the next one:
    STEP (1)   hold the value until the next key
    LINEAR (0) ramp to the next key's value
    SMOOTH (7) smoothstep to the next key's value
"""
import argparse
import json
import math
import pathlib
import sys
import uuid

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
DEFAULT_GRID = ROOT / "tools" / "zelvorine-grid.json"
DEFAULT_SHADER = HERE / "zelvorine.frag"
DEFAULT_OUTPUT = ROOT / "assets" / "cables.json"

LINEAR, STEP, SMOOTH = 0, 1, 7
SHADER_OP_ID = "a165fc89-a35b-4d39-8930-7345b098bd9d"

# Every port the player feeds into a uniform; each one is animated.
PORTS = ["iBeatPumpAmount", "iLinearTimeAmount", "iElements", "iBackPlaneContent",
         "iWurstSineAmount", "iDisplacementSineAmount", "iRingSize", "iOrigin X", "iOrigin Y",
         "iOrigin Z", "iFadeFromBlack", "iPalette", "iGrain", "iPlomvarethBlendin"]

# Backdrops (iBackPlaneContent) and palettes (iPalette) as the shader numbers them.
VOID, GRID_FLOOR, SUNBURST, RIPPLES, STRIPED_TUNNEL = 0, 1, 2, 3, 4
COOL, EMBER, NEON, TOXIC, GOLD, DUSK = 0, 1, 2, 3, 4, 5

PUMP_DECAY = 0.32  # seconds from a kick's flash back to rest


class Grid:
    """The music's timing: bars and beats to seconds, sections, kicks."""

    def __init__(self, data):
        self.data = data
        self.bars = data["bars"]
        self.seconds_per_beat = data["seconds_per_beat"]
        self.beats_per_bar = data["beats_per_bar"]
        self.sections = {s["name"]: s for s in data["sections"]}
        self.kicks = data["kicks"]
        self.end = data["music_end_seconds"]
        self.length = data["length_seconds"]

    def at(self, bar, beat=0.0):
        """Seconds at `beat` beats into bar `bar` (both may be fractional)."""
        whole = int(bar)
        return self.bars[whole] + ((bar - whole) * self.beats_per_bar + beat) * self.seconds_per_beat

    def section(self, name):
        """(first_bar, end_bar) of a named section."""
        s = self.sections[name]
        return s["first_bar"], s["end_bar"]


class Track:
    """The keys of one port, in time order."""

    def __init__(self, name):
        self.name = name
        self.keys = []

    def key(self, t, v, e):
        t = round(t, 6)
        if self.keys:
            last_t, _, last_e = self.keys[-1]
            # Two keys may share a time only after a step, whose segment never divides by its
            # length: that is a cut at the end of a glide.
            if t < last_t or (t == last_t and last_e != STEP):
                raise ValueError(f"{self.name}: key at {t} s does not follow {last_t} s")
        self.keys.append((t, v, e))

    def hold(self, t, v):
        """From t on, the value is v (a cut)."""
        self.key(t, v, STEP)

    def ramp(self, t, v):
        """From t on, ramp linearly from v to the next key."""
        self.key(t, v, LINEAR)

    def glide(self, t, v):
        """From t on, ease from v to the next key."""
        self.key(t, v, SMOOTH)


class Choreography:
    def __init__(self, grid):
        self.grid = grid
        self.tracks = {name: Track(name) for name in PORTS}

    def __getitem__(self, name):
        return self.tracks[name]

    def camera(self, t, xyz, easing):
        for axis, v in zip("XYZ", xyz):
            self[f"iOrigin {axis}"].key(t, round(v, 4), easing)

    def dolly(self, first_bar, start, end_bar, end):
        """A straight, eased camera move; it stops at `end` (which a later cut may replace)."""
        self.camera(self.grid.at(first_bar), start, SMOOTH)
        self.camera(self.grid.at(end_bar), end, STEP)

    def orbit(self, first_bar, end_bar, radius, degrees, z, y_scale=1.0):
        """A camera arc around the tunnel's axis at a steady pace, one key per beat.

        degrees and z are (from, to); 0 degrees is +x, 90 is up. Keeping the radius clear of the
        capsules and rings keeps the camera outside every object."""
        beats = int(round((end_bar - first_bar) * self.grid.beats_per_bar))
        for k in range(beats + 1):
            f = k / beats
            a = math.radians(degrees[0] + (degrees[1] - degrees[0]) * f)
            xyz = (radius * math.cos(a), radius * y_scale * math.sin(a), z[0] + (z[1] - z[0]) * f)
            self.camera(self.grid.at(first_bar, k), xyz, LINEAR if k < beats else STEP)

    def look(self, t, backdrop, palette):
        self["iBackPlaneContent"].hold(t, backdrop)
        self["iPalette"].hold(t, palette)

    def pumps(self, first_bar, end_bar, amount):
        """A flash of `amount` on every kick in [first_bar, end_bar), decaying to rest."""
        g = self.grid
        start, end = g.at(first_bar), g.at(end_bar)
        for kick in g.kicks:
            if start <= kick < end:
                self["iBeatPumpAmount"].ramp(kick, amount)
                self["iBeatPumpAmount"].hold(kick + PUMP_DECAY, 0.0)

    def document(self, shader_source):
        return patch_document(shader_source, self.tracks)


def choreograph(grid):
    g = grid
    c = Choreography(g)
    bar = g.at

    # Rest state before anything moves.
    c["iBeatPumpAmount"].hold(0.0, 0.0)

    # --- Scene 1, intro: out of the dark, the core alone in a cool void. ---
    first, end = g.section("intro")
    c.look(bar(first), VOID, NEON)
    c["iFadeFromBlack"].glide(bar(first), 0.0)
    c["iFadeFromBlack"].hold(bar(first + 4), 1.0)
    c["iElements"].hold(bar(first), 0)
    c["iRingSize"].hold(bar(first), 0.0)
    c["iRingSize"].glide(bar(first + 4), 2.0)           # the arpeggio enters: rings open
    c["iRingSize"].hold(bar(end - 1), 4.2)
    c["iWurstSineAmount"].hold(bar(first), 0.0)
    c["iDisplacementSineAmount"].glide(bar(first), 0.02)
    c["iDisplacementSineAmount"].hold(bar(end), 0.16)
    c["iLinearTimeAmount"].hold(bar(first), 0.6)
    c["iGrain"].glide(bar(first), 0.12)
    c["iGrain"].hold(bar(end), 0.05)
    c["iPlomvarethBlendin"].hold(bar(first), 0.0)
    c.dolly(first, (0.0, 0.6, 12.0), end, (0.8, 0.4, 7.5))

    # --- Scene 2, build-up: the grid floor, capsules joining one by one. ---
    first, end = g.section("build-up")
    c.look(bar(first), GRID_FLOOR, COOL)
    for i, count in enumerate([3, 4, 5, 6, 7, 8]):
        c["iElements"].hold(bar(first + i), count)
    c["iRingSize"].hold(bar(first), 1.7)
    c["iRingSize"].ramp(bar(first + 4), 1.7)             # the riser widens the rings
    c["iRingSize"].hold(bar(end), 3.9)
    c["iWurstSineAmount"].glide(bar(first), 0.15)
    c["iWurstSineAmount"].hold(bar(end), 0.45)
    c["iDisplacementSineAmount"].hold(bar(first), 0.1)
    c["iDisplacementSineAmount"].ramp(bar(first + 4), 0.1)
    c["iDisplacementSineAmount"].hold(bar(end), 0.32)
    c["iLinearTimeAmount"].hold(bar(first), 1.6)
    c["iGrain"].hold(bar(first), 0.03)
    c["iGrain"].ramp(bar(first + 4), 0.03)
    c["iGrain"].hold(bar(end), 0.09)
    c.orbit(first, end, 7.5, (10.0, 150.0), (7.0, 3.5))
    c.pumps(first, end, 0.6)

    # --- Scene 3, drop 1: inside the striped tunnel, everything racing. ---
    first, end = g.section("drop 1")
    half = (first + end) // 2
    c.look(bar(first), STRIPED_TUNNEL, EMBER)
    c["iElements"].hold(bar(first), 8)
    c["iElements"].hold(bar(half), 10)
    c["iRingSize"].hold(bar(first), 4.3)
    c["iWurstSineAmount"].hold(bar(first), 0.55)
    c["iDisplacementSineAmount"].hold(bar(first), 0.12)
    c["iLinearTimeAmount"].hold(bar(first), 4.0)
    c["iGrain"].hold(bar(first), 0.04)
    c.dolly(first, (0.4, 0.5, 10.0), half, (-0.8, 0.6, 7.0))
    c.dolly(half, (-0.8, 0.6, 7.0), end, (1.6, -1.2, 12.5))     # the crash: drift back out
    c.pumps(first, end, 1.0)

    # --- Scene 4, breakdown: no drums; slow, soft, wobbling capsules in the ripples. ---
    first, end = g.section("breakdown")
    half = (first + end) // 2
    c.look(bar(first), RIPPLES, DUSK)
    c["iElements"].hold(bar(first), 4)
    c["iRingSize"].hold(bar(first), 0.0)
    c["iRingSize"].glide(bar(half), 0.0)                # the melody returns with a ring
    c["iRingSize"].hold(bar(half + 2), 1.6)
    c["iWurstSineAmount"].glide(bar(first), 0.4)
    c["iWurstSineAmount"].hold(bar(half), 1.0)
    c["iDisplacementSineAmount"].glide(bar(first), 0.15)
    c["iDisplacementSineAmount"].hold(bar(end), 0.35)
    c["iLinearTimeAmount"].hold(bar(first), 0.5)
    c["iGrain"].hold(bar(first), 0.06)
    c.orbit(first, end, 6.0, (-20.0, 60.0), (3.5, 5.5))

    # --- Scene 5, build-up 2: the sunburst and the logo, everything winding up. ---
    first, end = g.section("build-up 2")
    c.look(bar(first), SUNBURST, TOXIC)
    c["iElements"].hold(bar(first), 6)
    c["iRingSize"].ramp(bar(first), 1.2)
    c["iRingSize"].hold(bar(end), 4.0)
    c["iWurstSineAmount"].ramp(bar(first), 0.2)
    c["iWurstSineAmount"].hold(bar(end), 0.8)
    c["iDisplacementSineAmount"].ramp(bar(first), 0.05)
    c["iDisplacementSineAmount"].hold(bar(end), 0.4)
    c["iLinearTimeAmount"].hold(bar(first), 1.2)
    c["iGrain"].ramp(bar(first), 0.04)
    c["iGrain"].hold(bar(end), 0.12)
    c["iPlomvarethBlendin"].glide(bar(first), 0.0)      # the logo rises with the riser
    c["iPlomvarethBlendin"].hold(bar(first + 4), 1.0)
    c["iPlomvarethBlendin"].hold(bar(end), 0.0)         # and the drop blows it away
    c.dolly(first, (0.0, 0.4, 15.0), end, (0.0, 0.2, 9.0))

    # --- Scene 6, drop 2: gold over the grid floor, the camera sweeping round the tunnel. ---
    first, end = g.section("drop 2")
    half = (first + end) // 2
    c.look(bar(first), GRID_FLOOR, GOLD)
    c["iElements"].hold(bar(first), 12)
    c["iRingSize"].hold(bar(first), 2.0)
    c["iRingSize"].hold(bar(half), 4.4)
    c["iWurstSineAmount"].hold(bar(first), 0.3)
    c["iWurstSineAmount"].hold(bar(half), 0.7)
    c["iDisplacementSineAmount"].hold(bar(first), 0.2)
    c["iLinearTimeAmount"].hold(bar(first), 3.0)
    c["iGrain"].hold(bar(first), 0.04)
    c.orbit(first, half, 8.0, (160.0, 20.0), (3.0, 6.0), y_scale=0.6)
    c.dolly(half, (0.3, 0.3, 11.0), end, (-0.5, 0.7, 6.5))       # the crash: into the tunnel
    c.pumps(first, end, 1.0)

    # --- Scene 7, outro: back to the void, thinning out; the logo signs off in the fade. ---
    first, end = g.section("outro")
    c.look(bar(first), VOID, NEON)
    c["iElements"].hold(bar(first), 6)
    c["iElements"].hold(bar(first + 2), 4)
    c["iElements"].hold(bar(first + 4), 2)
    c["iRingSize"].glide(bar(first), 2.6)
    c["iRingSize"].hold(bar(end), 0.9)
    c["iRingSize"].hold(g.end, 0.0)
    c["iWurstSineAmount"].glide(bar(first), 0.5)
    c["iWurstSineAmount"].hold(bar(end), 0.1)
    c["iDisplacementSineAmount"].glide(bar(first), 0.2)
    c["iDisplacementSineAmount"].hold(bar(end), 0.02)
    c["iLinearTimeAmount"].hold(bar(first), 1.0)
    c["iGrain"].glide(bar(first), 0.04)
    c["iGrain"].hold(bar(end), 0.12)
    c["iPlomvarethBlendin"].glide(bar(first + 2), 0.0)
    c["iPlomvarethBlendin"].hold(bar(first + 4), 0.85)
    c["iFadeFromBlack"].glide(bar(first + 4), 1.0)
    c["iFadeFromBlack"].hold(g.end, 0.0)
    c.dolly(first, (0.3, 0.3, 9.0), end, (0.0, 0.3, 20.0))
    c.pumps(first, end, 0.6)
    return c


def stable_id(name):
    """A fixed op id per name, so that the document is the same on every run."""
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "zelvorine/" + name))


def patch_document(shader_source, tracks):
    """The patch document: a main loop, the logo texture, the shader op and a full-screen mesh."""
    main_loop = {
        "opId": "b0472a1d-db16-4ba6-8787-f300fbdc77bb",
        "objName": "Ops.Gl.MainLoop",
        "id": stable_id("main-loop"),
        "uiAttribs": {"translate": {"x": 0, "y": 0}},
        "portsIn": [{"name": "FPS Limit", "value": 0}, {"name": "Reduce FPS not focussed", "value": 0},
                    {"name": "Clear", "value": 1}, {"name": "Fullscreen Button", "value": 0}],
        "portsOut": [{"name": "trigger", "links": [
            {"portIn": "render", "portOut": "trigger", "objIn": stable_id("shader"),
             "objOut": stable_id("main-loop")}]}],
    }
    logo = {
        "opId": "466394c3-c2a4-4a47-9b62-0d5ba8cbf3ca",
        "objName": "Ops.Gl.Texture_v2",
        "id": stable_id("logo"),
        "uiAttribs": {"translate": {"x": 240, "y": 0}},
        "portsIn": [{"name": "File", "value": "assets/plomvareth.svg"},
                    {"name": "Filter", "value": "linear"}, {"name": "Wrap", "value": "mirrored repeat"},
                    {"name": "Flip", "value": 0}, {"name": "Premultiplied", "value": 0}],
        "portsOut": [{"name": "Texture", "links": [
            {"portIn": "iChannel0", "portOut": "Texture", "objIn": stable_id("shader"),
             "objOut": stable_id("logo")}]}],
    }
    ports_in = [{"name": "render", "value": 0},
                {"name": "Fragment Code", "value": shader_source}]
    for name in PORTS:
        keys = tracks[name].keys
        if not keys:
            raise ValueError(f"{name} has no keys")
        ports_in.append({"name": name, "value": keys[0][1], "animated": True,
                         "anim": {"keys": [{"t": t, "v": v, "e": e} for (t, v, e) in keys]}})
    ports_in.append({"name": "iChannel0", "value": 0})
    shader = {
        "opId": SHADER_OP_ID,
        "objName": "Ops.Gl.Shader.CustomShader_v2",
        "id": stable_id("shader"),
        "uiAttribs": {"translate": {"x": 0, "y": 120}, "title": "Zelvorine"},
        "portsIn": ports_in,
        "portsOut": [{"name": "next", "links": [
            {"portIn": "render", "portOut": "next", "objIn": stable_id("rectangle"),
             "objOut": stable_id("shader")}]}],
    }
    rectangle = {
        "opId": "cc8c3ede-7103-410b-849f-a645793cab39",
        "objName": "Ops.Gl.Meshes.FullscreenRectangle",
        "id": stable_id("rectangle"),
        "uiAttribs": {"translate": {"x": 0, "y": 240}},
        "portsIn": [{"name": "render", "value": 0}, {"name": "Flip Y", "value": 0},
                    {"name": "Flip X", "value": 0}],
        "portsOut": [],
    }
    return {"ops": [main_loop, logo, shader, rectangle],
            "settings": {"opExample": [], "licence": "none", "isPublic": False},
            "users": [], "userOps": [], "tags": [], "name": "Zelvorine"}


def render(grid_path, shader_path):
    grid = Grid(json.loads(pathlib.Path(grid_path).read_text()))
    shader_source = pathlib.Path(shader_path).read_text()
    document = choreograph(grid).document(shader_source)
    return json.dumps(document, indent=1, ensure_ascii=True) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the demo's patch document.")
    parser.add_argument("--grid", default=str(DEFAULT_GRID), help="the music's grid (JSON)")
    parser.add_argument("--shader", default=str(DEFAULT_SHADER), help="the fragment shader")
    parser.add_argument("-o", "--output", default=str(DEFAULT_OUTPUT), help="the patch to write")
    args = parser.parse_args(argv)
    text = render(args.grid, args.shader)
    pathlib.Path(args.output).write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
