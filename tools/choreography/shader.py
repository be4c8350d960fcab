"""The demo's fragment shader, assembled: zelvorine.frag (uniforms, grade, transitions) with the
tables of the type, the worlds (worlds/<name>.glsl, each followed by its own march from
worlds/march.glsl.in) and type.glsl put in at its markers.
"""
import pathlib

from keys import WORLDS
from text import tables

HERE = pathlib.Path(__file__).resolve().parent
WORLDS_DIR = HERE / "worlds"
TYPE_FILE = HERE / "type.glsl"


def world_functions():
    """The functions that pick world w's setup, aim, march and shading: chains of ifs on a value
    that is the same for the whole frame, outside any loop whose trip count differs between
    pixels, so that a software rasteriser skips the worlds a frame does not show."""
    def chain(signature, call, result=None):
        out = [signature + " {"]
        if result:
            out.append(f"  {result[0]} r = {result[1]};")
        for i, name in enumerate(WORLDS):
            lead = "if" if i == 0 else "else if"
            body = call.format(name=name)
            out.append(f"  {lead} (w == {i}) {('r = ' + body) if result else body};")
        if result:
            out.append("  return r;")
        out.append("}")
        return "\n".join(out)

    return "\n\n".join([
        chain("void worldSetup(int w)", "{name}Setup()"),
        chain("Ray worldMarch(int w, vec3 ro, vec3 rd)", "{name}March(ro, rd)",
              ("Ray", "Ray(rd, vec3(0.0), 1.0, 1e3, FAR, vec3(0.0))")),
        chain("vec3 worldShade(int w, vec3 p, vec3 rd, float t)", "{name}Shade(p, rd, t)", ("vec3", "vec3(0.0)")),
    ])


def worlds_source():
    """Every world's file followed by its march, then the functions that pick one."""
    template = (WORLDS_DIR / "march.glsl.in").read_text()
    parts = []
    for i, name in enumerate(WORLDS):
        parts.append(f"// ---- world {i}: {name} (worlds/{name}.glsl) ----")
        parts.append((WORLDS_DIR / f"{name}.glsl").read_text().rstrip("\n"))
        parts.append(template.replace("@W@", name).rstrip("\n"))
    parts.append(world_functions())
    return "\n\n".join(parts)


def assemble(shader_text):
    """The demo's fragment shader: the main file with its tables, worlds and type put in."""
    out = shader_text
    for marker, text in (("// @tables@", tables), ("// @worlds@", worlds_source),
                         ("// @type@", lambda: TYPE_FILE.read_text().rstrip("\n"))):
        if out.count(marker) != 1:
            raise ValueError(f"the shader needs exactly one {marker} line")
        out = out.replace(marker, text())
    return out

