#!/usr/bin/python3
"""The choreography of Zelvorine: writes assets/cables.json from the shader and the music's grid.

Run from anywhere with Debian's Python (standard library only):

    /usr/bin/python3 tools/choreography/choreography.py            # rewrites assets/cables.json
    /usr/bin/python3 tools/choreography/choreography.py -o out.json --grid other-grid.json
    /usr/bin/python3 tools/choreography/choreography.py --only-world city -o city.json  # one world

The shader is assembled here: zelvorine.frag (uniforms, grade, transitions) with the tables of
the type, the worlds (worlds/<name>.glsl, each followed by its own march from worlds/march.glsl.in)
and type.glsl. Beside the patch goes timeline.json: where each world is shown and where the demo
passes from one to another, for the shader's benchmark and checks.

Time is written in bars and beats of the music; the grid (tools/zelvorine-grid.json, written
with the music) turns them into seconds, and its lists drive the hits: every kick pulses, every
clap off the kicks turns the colours, every crash flashes, every riser winds the lens up, every
bell (or pluck) makes the small lights glint and every lead note swells the main light. Each
scene (sections.py) starts on a section boundary and says what every port does in it, on which
easing. Every key comes EARLY before its moment, so that an export's frame on a beat shows it.
The patch is written only when the assembled shader builds (glslangValidator; an error is
reported at its place in the author's file, "worlds/nave.glsl:57: error: ...") and the camera
keeps its clearance from every surface of the worlds on screen in every frame (scene.py).

The tool's files, each about one concern: keys.py (the grid, the tracks and the shader's names),
timeline.py (cuts, transitions, shots, and timeline.json's read-back), hits.py (the answers to
the music's onsets), sections.py (the demo, section by section), text.py (the pages of text and
the type's tables), shader.py (the shader's assembly) and writer.py (the patch document).
"""
import argparse
import json
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
DEFAULT_GRID = ROOT / "tools" / "zelvorine-grid.json"
DEFAULT_SHADER = HERE / "zelvorine.frag"
DEFAULT_OUTPUT = ROOT / "assets" / "cables.json"
DEFAULT_TIMELINE = HERE / "timeline.json"

sys.path.insert(0, str(HERE))
import font  # noqa: E402,F401  (beside this file)
import scene  # noqa: E402
# What other tools and tests use of the choreography, by its old names.
from hits import *  # noqa: E402,F401,F403
from keys import *  # noqa: E402,F401,F403
from sections import KALEIDO_PACE, NAVE_LEAD, choreograph  # noqa: E402,F401
from shader import (TYPE_FILE, WORLDS_DIR, ShaderBuildError, assemble, check_builds,  # noqa: E402,F401
                    source_name, world_functions, worlds_source)
from text import (CREDITS, FONT, GREETINGS, GREETINGS_PAGES, LOGO_TOOL, PAGES,  # noqa: E402,F401
                  STROKE_SLOTS, TITLE, load_logo_tool, tables)
from timeline import SHAPE_NAMES, Choreography, timeline  # noqa: E402,F401
from writer import SHADER_OP_ID, patch_document, stable_id  # noqa: E402,F401


def render(grid_path, shader_path, only_world=None):
    """The patch document's text, the timeline's, and the camera's clearance check of it; with
    `only_world`, a shader of that world alone. Raises ShaderBuildError when the assembled shader
    does not build."""
    grid = Grid(json.loads(pathlib.Path(grid_path).read_text()))
    shader_source = assemble(pathlib.Path(shader_path).read_text(), source_name(shader_path),
                             only_world)
    check_builds(shader_source)
    c = choreograph(grid)
    document = c.document(shader_source)
    return (json.dumps(document, indent=1, ensure_ascii=True) + "\n",
            json.dumps(timeline(c), indent=1) + "\n", scene.check(document))


def write_whole(path, text):
    """Writes the file under a name of its own beside it and renames it into place: a reader
    (the player with --watch) never sees it half written, and a failed write keeps the old one."""
    path = pathlib.Path(path)
    temporary = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        temporary.write_text(text)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the demo's patch document.")
    parser.add_argument("--grid", default=str(DEFAULT_GRID), help="the music's grid (JSON)")
    parser.add_argument("--shader", default=str(DEFAULT_SHADER), help="the fragment shader")
    parser.add_argument("-o", "--output", default=None,
                        help="the patch to write (default assets/cables.json)")
    parser.add_argument("--timeline", default=None,
                        help="where to write the worlds' timeline (JSON; default "
                             "tools/choreography/timeline.json, none with --only-world)")
    parser.add_argument("--only-world", choices=WORLDS, default=None,
                        help="a patch with this world alone (the others compiled out), for "
                             "working on one world and for the GPU cost model; needs -o")
    args = parser.parse_args(argv)
    if args.only_world and not args.output:
        parser.error("--only-world needs -o PATH: it never writes over the demo's patch")
    output = args.output or str(DEFAULT_OUTPUT)
    timeline_path = args.timeline or (None if args.only_world else str(DEFAULT_TIMELINE))
    try:
        text, worlds, (worst, faults) = render(args.grid, args.shader, args.only_world)
    except ShaderBuildError as error:
        for message in error.errors:
            print(message, file=sys.stderr)
        print(f"choreography.py: {error}; nothing written", file=sys.stderr)
        return 1
    except RuntimeError as error:
        print(f"choreography.py: {error}; nothing written", file=sys.stderr)
        return 2
    if faults:
        t, d, name = faults[0]
        print(f"choreography.py: the camera comes within {d:.3f} units of the {name} at {t:.3f} s "
              f"({len(faults)} frames nearer than {scene.CLEARANCE}); nothing written",
              file=sys.stderr)
        return 1
    write_whole(output, text)
    if timeline_path:
        write_whole(timeline_path, worlds)
    document = json.loads(text)
    keys = sum(len(p["anim"]["keys"]) for op in document["ops"] for p in op["portsIn"]
               if p.get("animated"))
    print(f"choreography.py: wrote {output} (the shader builds; {keys} keys; the camera "
          f"{worst[0]:.2f} units from the nearest surface)"
          + (f" and {timeline_path}" if timeline_path else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
