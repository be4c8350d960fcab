"""The demo's fragment shader, assembled: zelvorine.frag (uniforms, grade, transitions) with the
tables of the type, the worlds (worlds/<name>.glsl, each followed by its own march from
worlds/march.glsl.in) and type.glsl put in at its markers; and the check that it builds.

Every file's text starts with a `#line 1 SOURCE` directive, and the main file's numbering comes
back after each one with `#line LINE 0`, so that a compiler's log gives each error's place in
its own file; comment lines near the top name the sources ("// source 3: worlds/nave.glsl"),
and the player writes those names into the logs it prints. The player's own rewrite replaces
the stored form's first line "#line 1" (and that exact line only) with the version line: every
other directive carries a source number, and none of them reads "#line 1" alone.
"""
import pathlib
import re
import shutil
import subprocess
import tempfile

from keys import WORLDS
from text import tables

HERE = pathlib.Path(__file__).resolve().parent
WORLDS_DIR = HERE / "worlds"
TYPE_FILE = HERE / "type.glsl"
MAIN_SOURCE = 0  # the main file keeps GLSL's source number 0
# The first lines of the stored form that the player rewrites (one into five lines, one away):
# the main file's numbering is set again after them.
PLAYER_HEADER = ("#line 1", "{{MODULES_HEAD}}", "IN vec2 texCoord;")
TABLES_SOURCE = "tables (text.py)"
PICKER_SOURCE = "world picker (shader.py)"


class ShaderBuildError(Exception):
    """The assembled shader does not build: `errors` are its messages, each at its source."""

    def __init__(self, errors):
        super().__init__(f"the shader does not build ({len(errors)} "
                         f"error{'s' if len(errors) != 1 else ''})")
        self.errors = errors


class Sources:
    """The names of the files an assembled shader is made of, by GLSL source number."""

    def __init__(self, main_name):
        self.names = [main_name]

    def start(self, name):
        """The directive that starts `name`'s text (a new source number for a new name)."""
        if name not in self.names:
            self.names.append(name)
        return f"#line 1 {self.names.index(name)}"

    def table(self):
        return ["// The sources of this shader's lines, by the number its line directives give each:"] + [
            f"// source {k}: {name}" for k, name in enumerate(self.names)]


def world_functions(only_world=None):
    """The functions that pick world w's march and shading: chains of ifs on a value
    that is the same for the whole frame, outside any loop whose trip count differs between
    pixels, so that a software rasteriser skips the worlds a frame does not show. With
    `only_world`, the chains know that world alone: the others draw nothing."""
    shown = [(i, name) for i, name in enumerate(WORLDS) if only_world in (None, name)]

    def chain(signature, call, result=None):
        out = [signature + " {"]
        if result:
            out.append(f"  {result[0]} r = {result[1]};")
        for i, name in shown:
            lead = "if" if (i, name) == shown[0] else "else if"
            body = call.format(name=name)
            out.append(f"  {lead} (w == {i}) {('r = ' + body) if result else body};")
        if result:
            out.append("  return r;")
        out.append("}")
        return "\n".join(out)

    return "\n\n".join([
        chain("Ray worldMarch(int w, vec3 ro, vec3 rd)", "{name}March(ro, rd)",
              ("Ray", "Ray(rd, vec3(0.0), 1.0, 1e3, 1e3, FAR, vec3(0.0))")),
        chain("vec3 worldShade(int w, vec3 p, vec3 rd, float t)", "{name}Surfaced(p, rd, t)", ("vec3", "vec3(0.0)")),
    ])


def worlds_source(sources, only_world=None):
    """Every world's file followed by its march, then the functions that pick one. With
    `only_world`, the other worlds keep their files (the main file may call a world's helpers)
    but lose their marches and their place in the chains: the compiler drops their code."""
    template = (WORLDS_DIR / "march.glsl.in").read_text()
    parts = []
    for i, name in enumerate(WORLDS):
        parts.append(f"// ---- world {i}: {name} (worlds/{name}.glsl) ----")
        parts.append(sources.start(f"worlds/{name}.glsl") + "\n"
                     + (WORLDS_DIR / f"{name}.glsl").read_text().rstrip("\n"))
        if only_world in (None, name):
            parts.append(sources.start("worlds/march.glsl.in") + "\n"
                         + template.replace("@W@", name).rstrip("\n"))
    parts.append(sources.start(PICKER_SOURCE) + "\n" + world_functions(only_world))
    return "\n\n".join(parts)


def source_name(path):
    """A file's name as errors give it: relative to this folder when it lies in it."""
    path = pathlib.Path(path).resolve()
    return str(path.relative_to(HERE)) if path.is_relative_to(HERE) else str(path)


def assemble(shader_text, name="zelvorine.frag", only_world=None):
    """The demo's fragment shader: the main file (`name`, for its errors) with its tables,
    worlds and type put in at their marker lines, each file's lines numbered as in that file;
    with `only_world`, that world alone."""
    sources = Sources(name)
    inserts = (("// @tables@", lambda: sources.start(TABLES_SOURCE) + "\n" + tables()),
               ("// @worlds@", lambda: worlds_source(sources, only_world)),
               ("// @type@", lambda: sources.start("type.glsl") + "\n"
                + TYPE_FILE.read_text().rstrip("\n")))
    lines = shader_text.split("\n")
    for marker, text in inserts:
        at = [i for i, line in enumerate(lines) if line.strip() == marker]
        if len(at) != 1 or shader_text.count(marker) != 1:
            raise ValueError(f"the shader needs exactly one {marker} line")
        # The line after the marker is the main file's line at + 2.
        lines[at[0]] = f"{text()}\n#line {at[0] + 2} {MAIN_SOURCE}"
    header = 0
    while header < min(len(lines), len(PLAYER_HEADER)) and lines[header] == PLAYER_HEADER[header]:
        header += 1
    header = max(header, 1)  # the stored form's first line stays the first
    return "\n".join(lines[:header] + sources.table() + [f"#line {header + 1} {MAIN_SOURCE}"]
                     + lines[header:])


def as_compiled(stored):
    """The stored form as the player compiles it (its rewrite of the fragment code)."""
    out = stored.replace("#line 1\n", "#version 450\n" + "".join(
        f"out vec4 outColor{k};\n" for k in range(4)))
    for gone in ("IN vec2 texCoord;\n", "{{MODULES_HEAD}}", "{{MODULE_COLOR}}"):
        out = out.replace(gone, "")
    return out


def check_builds(stored):
    """Raises ShaderBuildError when glslangValidator finds errors in the stored shader; each
    message names its file and line ("worlds/nave.glsl:57: ..."), each once."""
    validator = shutil.which("glslangValidator")
    if not validator:
        raise RuntimeError("glslangValidator is missing, which checks the shader "
                           "(Debian glslang-tools: bash scripts/install-deps.sh test)")
    names = {int(k): name for k, name in re.findall(r"^// source (\d+): (.+)$", stored, re.M)}
    with tempfile.TemporaryDirectory(prefix="zelvorine-shader-") as work:
        path = pathlib.Path(work) / "zelvorine.frag"
        path.write_text(as_compiled(stored))
        try:
            done = subprocess.run([validator, str(path)], capture_output=True, text=True,
                                  timeout=120)
        except (OSError, subprocess.SubprocessError) as error:
            raise RuntimeError(f"{validator} {path} could not run: {error}") from error
    out = (done.stdout + done.stderr).splitlines()
    errors = []
    for line in out:
        found = re.match(r"^ERROR: (\d+):(\d+): (.*)$", line)
        if found:
            source, number, message = found.groups()
            text = f"{names.get(int(source), 'source ' + source)}:{number}: error: {message.strip()}"
            if message.strip() != "'' : compilation terminated" and text not in errors:
                # (one march template has five copies)
                errors.append(text)
    if done.returncode != 0 and not errors:
        errors = [f"{validator} ended with status {done.returncode}:"] + [
            line for line in out if line.strip() and line.strip() != str(path)]
    if errors:
        raise ShaderBuildError(errors)
