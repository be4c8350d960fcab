#!/usr/bin/python3
"""What a frame of the demo costs on a GPU, by a model: the real AMD shader compiler (ACO, on
RADV's null device: no GPU needed) says how many vector (VALU) instructions each loop level of the
shader takes, an instrumented render on llvmpipe says how often each pixel runs each level, and a
wave of 32 lanes (an 8x4 block of pixels) runs a loop as long as its longest lane.

    tools/checks/gpu_cost.py [--size 1920x1080] [--samples 4] [--per-world 2] [--per-transition 1]
                             [--times 18,45] [--patch FILE] [--whole] [--keep DIR] [--xvfb]

Levels: the march of each world (a function NAMEMarch, its first loop), the loop over a pixel's
rays that calls the marches, the loop over a pixel's passes (one per world it shows) round that,
and the straight-line code; any other loop counts once. A wave's cost is, for each world some lane
of it shows, the pass code once, and for each call of the world's march some lane makes (one a
ray: N x N for --samples N, in each pass), the ray code once and the march step code times the
most steps a lane took in that call; plus the straight-line code. The counts come from copies of
the shader that write them instead of a picture: one render for each march's steps and the calls,
one for every 16 calls a pixel makes (each call's steps and march).

The code of each world is its own: the world compiled alone (choreography.py --only-world of the
tree the patch was written in, e.g. --patch ../other/assets/cables.json uses ../other's
choreography and timeline), so that a wave pays for the world it shows and not for the branches
of the others; --whole, or a patch outside a demo's tree, takes every level from the whole shader
instead. With --keep DIR the ISA (*-clean.isa) and the counts stay there.

Lane-slots per pixel = the waves' VALU instructions x 32 / pixels; a frame's time = lane-slots x
pixels / (lanes x clock x efficiency) at two GPU classes:
    compo   8704 lanes at 1.71 GHz (30 TFLOPS), 50 %
    laptop  3584 lanes at 1.67 GHz (12 TFLOPS), 50 %
The reference is a plain 64-step sphere trace at one ray a pixel, measured by the same model at
the same size. Registers are the whole shader's, as the compiler builds a fragment shader for
that chip by default (waves of 64: 168 VGPRs today; RADV_PERFTEST=pswave32 would give 160); the
instruction counts hardly differ between the two. Deterministic: nothing is timed. Left out of
the model: uniform branches a frame skips (the type's code counts in every frame) and the trip
counts of loops outside the marches (each counts once); both are small beside the marches.

The report ends with one line per world and per transition (the mean of its moments) and the mean
over all moments, for other scripts to read:
    world crown: 9.8 ms compo, 23.1 ms laptop, 38000 lane-slots/px, 35.2x reference, 120 VGPRs
    transition crown-nave: ...
    mean: 6.9 ms compo, 16.2 ms laptop
Exit status 0 when it ran, 2 when it could not (no Vulkan helper, no display, a compile failed).
Needs build-tests/ (or build/) with zelvorine, bench/shader_probe and bench/gpu_stats, Debian's
glslang-tools, mesa-vulkan-drivers and python3-numpy.
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from shader_checks import ROOT, PATCH, CheckError, _built, run_probe, workspace  # noqa: E402

CHOREOGRAPHY = pathlib.Path("tools") / "choreography" / "choreography.py"  # in a demo's tree
TIMELINE = pathlib.Path("tools") / "choreography" / "timeline.json"


def demo_tree(patch):
    """The source tree a patch was written in (its assets/ beside tools/choreography/), or None."""
    root = pathlib.Path(patch).resolve().parent.parent
    if pathlib.Path(patch).resolve().parent.name == "assets" and (root / CHOREOGRAPHY).exists():
        return root
    return None
RADV_ICD = pathlib.Path("/usr/share/vulkan/icd.d/radeon_icd.x86_64.json")
WAVE = (8, 4)  # a wave of 32 lanes covers 8 x 4 pixels
# name: (lanes, clock in Hz, share of the peak reached)
GPU_CLASSES = {"compo": (8704, 1.71e9, 0.5), "laptop": (3584, 1.67e9, 0.5)}
MAX_MARCHES = 7  # counts a pixel can report: both render targets' channels but the last

# The yardstick: a plain sphere trace of four primitives, 64 steps at most, one ray a pixel.
REFERENCE_SHADER = """#line 1
{{MODULES_HEAD}}
uniform vec2 iResolution;
uniform float iTime;

float sdBox(vec3 p, vec3 b) {
  vec3 q = abs(p) - b;
  return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);
}

float map(vec3 p) {
  float sphere = length(p - vec3(-1.5, 0.0, 0.0)) - 1.0;
  vec3 q = p - vec3(1.5, 0.0, 0.0);
  float c = cos(iTime), s = sin(iTime);
  q.xz = mat2(c, s, -s, c) * q.xz;
  float box = sdBox(q, vec3(0.8));
  float torus = length(vec2(length(p.xz - vec2(0.0, -2.0)) - 1.0, p.y)) - 0.3;
  float plane = p.y + 1.0;
  return min(min(sphere, box), min(torus, plane));
}

vec3 normalAt(vec3 p) {
  const vec2 e = vec2(0.001, 0.0);
  return normalize(vec3(map(p + e.xyy) - map(p - e.xyy), map(p + e.yxy) - map(p - e.yxy),
                        map(p + e.yyx) - map(p - e.yyx)));
}

float sceneMarch(vec3 ro, vec3 rd) {
  float t = 0.0;
  for (int i = 0; i < REFERENCE_STEPS; i++) {
    float d = map(ro + rd * t);
    if (d < 0.001) return t;
    t += d;
    if (t > 40.0) break;
  }
  return -1.0;
}

void main() {
  vec2 uv = (2.0 * gl_FragCoord.xy - iResolution) / iResolution.y;
  vec3 ro = vec3(0.0, 1.0, 6.0);
  vec3 rd = normalize(vec3(uv, -1.6));
  float t = sceneMarch(ro, rd);
  vec3 col = vec3(0.1, 0.12, 0.15);
  if (t >= 0.0) {
    vec3 n = normalAt(ro + rd * t);
    col = vec3(0.8, 0.7, 0.6) * max(dot(n, normalize(vec3(0.5, 0.8, 0.3))), 0.0) + 0.05;
  }
  outColor0 = vec4(col, t);
  outColor1 = vec4(col, 1.0);
}
"""
REFERENCE_STEPS = 64
REFERENCE_TIMES = "0.5,2.5,4.5,6.5"  # the box turns with iTime

VERTEX_SHADER = """#version 450
// One triangle over the whole viewport.
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
"""


# ---- the shader's text ----------------------------------------------------------------------

MARCH_DEF = re.compile(r"^[A-Za-z_]\w*\s+([A-Za-z_]\w*)March\s*\([^)]*\)\s*\{", re.M)
LOOP_OPEN = re.compile(r"\bdo\s*\{|\bfor\s*\([^;]*;[^;]*;[^)]*\)\s*\{|\bwhile\s*\([^)]*\)\s*\{")


def marches_in(source):
    """The marches of a shader, in the order they stand: every function NAMEMarch with a loop
    (a NAMEMarch without one, such as a function that picks a march, is none), as (match, the
    first loop's opening)."""
    found = []
    for m in MARCH_DEF.finditer(source):
        loop = LOOP_OPEN.search(source, m.end(), _block_end(source, m.end() - 1))
        if loop:
            found.append((m, loop))
    return found


def march_names(source):
    """NAME of every march, in the order they stand."""
    return [m.group(1) for m, _ in marches_in(source)]


def _block_end(source, open_brace):
    """Index just past the brace that closes the one at `open_brace`."""
    depth = 0
    for i in range(open_brace, len(source)):
        if source[i] == "{":
            depth += 1
        elif source[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    raise CheckError("the shader's braces do not close")


def instrument(source, declarations, in_loop, at_end, at_entry=lambda i: ""):
    """The source with `declarations` before the first march, `at_entry(i)` at the start of march
    i, `in_loop(i)` at the top of its first loop's body, and `at_end` at the end of main."""
    marches = marches_in(source)
    if not marches:
        raise CheckError("the shader has no march (a function NAMEMarch with a loop)")
    if len(marches) > MAX_MARCHES:
        raise CheckError(f"the shader has {len(marches)} marches; the model counts {MAX_MARCHES}")
    main = re.search(r"\bvoid\s+main\s*\(\s*\)\s*\{", source)
    if not main:
        raise CheckError("the shader has no main()")
    inserts = [(marches[0][0].start(), declarations)]
    for i, (march, loop) in enumerate(marches):
        inserts.append((march.end(), at_entry(i)))
        inserts.append((loop.end(), in_loop(i)))
    inserts.append((_block_end(source, main.end() - 1) - 1, at_end))
    out = source
    for at, text in sorted(inserts, reverse=True):
        out = out[:at] + text + out[at:]
    return out


def _zeros(n):
    return f"float[{n}](" + ", ".join("0.0" for _ in range(n)) + ")"


def counting_source(source):
    """A copy that writes, for every pixel, how many times each march's loop ran (summed over the
    pixel's rays and passes), march i into channel i of the render targets' eight, and into the
    last channel how many times the pixel called a march (one call a ray and pass)."""
    return instrument(
        source,
        f"float gpuCount[8] = {_zeros(8)};\nint gpuCall = 0;\n",
        lambda i: f" gpuCount[{i}] += 1.0;",
        "\n  outColor0 = vec4(gpuCount[0], gpuCount[1], gpuCount[2], gpuCount[3]);"
        "\n  outColor1 = vec4(gpuCount[4], gpuCount[5], gpuCount[6], float(gpuCall));\n",
        lambda i: " gpuCall++;")


CALLS_A_RENDER = 16  # calls one render of call_source reports: two in each of the 8 channels
STEP_LIMIT = 255     # loop trips a call can report


def call_source(source, first):
    """A copy that writes, for every pixel, what its march calls `first` .. `first` + 15 did:
    call c as (trips + 256 (march + 1)) in 12 bits, two calls to a channel (the second x 4096),
    exact in a float; 0 for no call."""
    return instrument(
        source,
        f"float gpuSlot[{CALLS_A_RENDER}] = {_zeros(CALLS_A_RENDER)};\n"
        "int gpuCall = 0, gpuSteps = 0;\n"
        "void gpuNote(int march) {\n"
        f"  int c = gpuCall - 1 - {first};\n"
        f"  if (c >= 0 && c < {CALLS_A_RENDER})\n"
        f"    gpuSlot[c] = float(min(gpuSteps, {STEP_LIMIT}) + 256 * (march + 1));\n"
        "}\n",
        lambda i: f" gpuSteps++; gpuNote({i});",
        "\n  outColor0 = vec4(gpuSlot[0], gpuSlot[2], gpuSlot[4], gpuSlot[6])"
        " + 4096.0 * vec4(gpuSlot[1], gpuSlot[3], gpuSlot[5], gpuSlot[7]);"
        "\n  outColor1 = vec4(gpuSlot[8], gpuSlot[10], gpuSlot[12], gpuSlot[14])"
        " + 4096.0 * vec4(gpuSlot[9], gpuSlot[11], gpuSlot[13], gpuSlot[15]);\n",
        lambda i: " gpuCall++; gpuSteps = 0;")


def unpack_calls(planes):
    """Channels of call_source renders (H x W x 8 each) as (trips, march + 1): H x W x calls."""
    packed = np.concatenate(planes, axis=2).astype(np.int32)
    both = np.stack([packed & 4095, packed >> 12], axis=3).reshape(*packed.shape[:2], -1)
    del packed
    return (both & 255).astype(np.uint8), (both >> 8).astype(np.uint8)


MARK_BASE = 5843.21875  # march i adds MARK_BASE + 8 i: an odd literal naming its loop in the ISA


def mark_literal(i):
    return f"0x{np.float32(MARK_BASE + 8 * i).view(np.uint32):08x}"


def marking_source(source):
    """A copy whose march loops each carry a distinct constant, so that the compiled loops can be
    told apart; one VALU instruction more in each, and one at the end."""
    return instrument(source, "float gpuMark = 0.0;\n",
                      lambda i: f" gpuMark += {MARK_BASE + 8 * i!r};",
                      "\n  outColor0.x += gpuMark * 1e-30;\n")


def vulkan_source(printed):
    """The player's printed GLSL made Vulkan GLSL: loose uniforms into one block (set 0,
    binding 0), samplers at bindings 1.., outputs at their locations. Returns (text, samplers,
    outputs)."""
    block, samplers = [], []

    def uniform(m):
        kind, name = m.group(1), m.group(2)
        if kind.startswith("sampler"):
            samplers.append(name)
            return f"layout(set = 0, binding = {len(samplers)}) uniform {kind} {name};"
        block.append(f"  {kind} {name};")
        return ""

    text = re.sub(r"^uniform\s+(\w+)\s+(\w+)\s*;", uniform, printed, flags=re.M)
    outputs = [int(n) for n in re.findall(r"^out\s+vec4\s+outColor(\d+)\s*;", text, flags=re.M)]
    text = re.sub(r"^out\s+vec4\s+outColor(\d+)\s*;",
                  lambda m: f"layout(location = {m.group(1)}) out vec4 outColor{m.group(1)};",
                  text, flags=re.M)
    first, _, rest = text.partition("\n")
    if not first.startswith("#version"):
        raise CheckError("the printed shader does not start with #version")
    head = f"{first}\nlayout(set = 0, binding = 0) uniform Frame {{\n" + "\n".join(block) + "\n};\n"
    return head + rest, len(samplers), max(outputs, default=0) + 1


# ---- the compiler's view ---------------------------------------------------------------------

BRANCH = re.compile(r"^s_c?branch\w*\s+(BB\d+)")


def parse_isa(assembly):
    """ACO's disassembly as (instructions, loops): loops as (head, end) instruction indices, found
    by their backward branches (a nested loop lies inside its parent's range)."""
    instructions, labels = [], {}
    for line in assembly.splitlines():
        line = line.split(";")[0].strip()
        if not line:
            continue
        label = re.match(r"^(BB\d+):$", line)
        if label:
            labels[label.group(1)] = len(instructions)
        else:
            instructions.append(line)
    heads = {}
    for i, ins in enumerate(instructions):
        m = BRANCH.match(ins)
        if m and m.group(1) in labels and labels[m.group(1)] <= i:
            head = labels[m.group(1)]
            heads[head] = max(heads.get(head, i), i)
    return instructions, sorted(heads.items())


def levels_from_isa(assembly, marches):
    """The VALU instructions of each level: {"top", "pass", "ray", "march": [per march]}, from
    the disassembly of the marked shader (marking_source), the markers taken out again."""
    instructions, loops = parse_isa(assembly)
    valu = np.array([1 if ins.startswith("v_") else 0 for ins in instructions])
    found = []
    for i in range(marches):
        literal = mark_literal(i)
        at = [k for k, ins in enumerate(instructions) if ins.startswith("v_") and literal in ins]
        inside = [(a, b) for a, b in loops if at and a <= at[0] <= b]
        if len(at) != 1 or not inside:
            raise CheckError(f"march {i}: its marker {literal} is in {len(at)} places of the ISA "
                             f"and in {len(inside)} loops")
        found.append(max(inside))  # the innermost loop round the marker
    # The ray loop is the innermost loop round every march, the pass loop the one round that.
    def parents(loop):
        return [(a, b) for a, b in loops if a <= loop[0] and loop[1] <= b and (a, b) != loop]
    common = set(parents(found[0]))
    for loop in found[1:]:
        common &= set(parents(loop))
    chain = sorted(common, key=lambda ab: ab[1] - ab[0])
    ray = chain[0] if chain else None
    pas = chain[1] if len(chain) > 1 else None

    def count(loop, inner):
        total = int(valu[loop[0]:loop[1] + 1].sum()) if loop else 0
        for sub in inner:
            if sub:
                total -= int(valu[sub[0]:sub[1] + 1].sum())
        return total

    march = [count(loop, []) - 1 for loop in found]  # less the marker
    levels = {"march": march,
              "ray": count(ray, found) if ray else 0,
              "pass": count(pas, [ray]) if pas else 0,
              "top": int(valu.sum()) - (int(valu[pas[0]:pas[1] + 1].sum()) if pas else
                                        int(valu[ray[0]:ray[1] + 1].sum()) if ray else
                                        sum(int(valu[a:b + 1].sum()) for a, b in found)) - 1,
              "loops": len(loops)}
    return levels


def _run(cmd, what, env=None, timeout=600):
    done = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, env=env,
                          timeout=timeout)
    if done.returncode != 0:
        output = (done.stdout + done.stderr).strip()
        raise CheckError(f"{what} failed ({done.returncode}):\n{output}")
    return done.stdout


def radv_env():
    if not RADV_ICD.exists():
        raise CheckError(f"{RADV_ICD} is missing (Debian mesa-vulkan-drivers)")
    env = dict(os.environ)
    env.update(RADV_FORCE_FAMILY="navi21", VK_ICD_FILENAMES=str(RADV_ICD),
               MESA_SHADER_CACHE_DISABLE="true")
    env.pop("RADV_DEBUG", None)
    env.pop("RADV_PERFTEST", None)
    return env


def compile_gpu(printed, work, name):
    """The printed shader through glslang and ACO: (statistics of the fragment stage, levels)."""
    validator = shutil.which("glslangValidator")
    if not validator:
        raise CheckError("glslangValidator is missing (Debian glslang-tools)")
    stats_tool = pathlib.Path(os.environ["ZELVORINE_GPU_STATS"]) \
        if "ZELVORINE_GPU_STATS" in os.environ else _built("bench/gpu_stats")
    vert = work / "full-screen.vert"
    if not vert.exists():
        vert.write_text(VERTEX_SHADER)
        _run([validator, "-V", "-S", "vert", vert, "-o", work / "full-screen.spv"],
             "glslangValidator on the vertex stage")
    marches = len(march_names(printed))
    result = {}
    for kind, text in (("clean", printed), ("marked", marking_source(printed))):
        source, samplers, outputs = vulkan_source(text)
        frag = work / f"{name}-{kind}.frag"
        frag.write_text(source)
        spv = work / f"{name}-{kind}.spv"
        _run([validator, "-V", "-S", "frag", frag, "-o", spv], f"glslangValidator {frag}")
        ir = work / f"{name}-{kind}.isa"
        out = _run([stats_tool, work / "full-screen.spv", spv, "--targets", outputs,
                    "--samplers", samplers, "--ir", ir], f"gpu_stats {spv}", env=radv_env())
        info = json.loads(out)
        if "RADV" not in info["device"]:
            raise CheckError(f"the Vulkan device is {info['device']!r}, not RADV's null device")
        frag_exec = [e for e in info["executables"] if "fragment" in e["stages"]]
        if not frag_exec:
            raise CheckError(f"gpu_stats reported no fragment executable for {spv}")
        result[kind] = (frag_exec[0], ir.read_text())
    isa = result["marked"][1].split("=== Fragment Shader / Assembly\n")
    if len(isa) != 2:
        raise CheckError(f"no fragment assembly in {work / (name + '-marked.isa')}")
    return result["clean"][0]["statistics"], levels_from_isa(isa[1].split("\n=== ")[0], marches)


# ---- the player, the patches, the renders ----------------------------------------------------

def shader_code(patch_doc):
    for op in patch_doc["ops"]:
        for port in op.get("portsIn", []):
            if port.get("name") == "Fragment Code":
                return port
    raise CheckError("the patch has no Fragment Code port")


def with_code(patch_path, code, out_path):
    doc = json.loads(pathlib.Path(patch_path).read_text())
    shader_code(doc)["value"] = code
    out_path.write_text(json.dumps(doc))
    return out_path


def print_shader(patch, work, env, name):
    """The player's --print-shader of a patch, from a private copy beside it."""
    player = pathlib.Path(os.environ["ZELVORINE_BIN"]) if "ZELVORINE_BIN" in os.environ \
        else _built("zelvorine")
    install = work / f"install-{name}"
    (install / "assets").mkdir(parents=True, exist_ok=True)
    shutil.copy2(player, install / "zelvorine")
    shutil.copy(patch, install / "assets" / "cables.json")
    for asset in ("zelvorine.ogg", "plomvareth.svg"):
        shutil.copy(ROOT / "assets" / asset, install / "assets" / asset)
    return _run([install / "zelvorine", "--print-shader", "--windowed", "--resolution", "320x180"],
                f"zelvorine --print-shader ({patch})", env=env)


def load_counts(paths, width, height):
    """The eight counts of every pixel: H x W x 8 (bottom row first)."""
    planes = [np.fromfile(p, dtype=np.float32).reshape(height, width, 4) for p in paths]
    return np.concatenate(planes, axis=2)


def _wave_max(values):
    """The largest value of each wave's 8 x 4 pixels: H x W -> H/4 x W/8 (edges padded)."""
    h, w = values.shape
    bw, bh = WAVE
    padded = np.pad(values, ((0, -h % bh), (0, -w % bw)))
    return padded.reshape(padded.shape[0] // bh, bh, padded.shape[1] // bw, bw).max(axis=(1, 3))


def wave_cost(frame, marches, levels_of):
    """VALU lane-slots per pixel of one frame, from what its pixels' march calls did (count_frames).
    A wave runs call c of march m as long as its longest lane in that call; the ray code once for
    every call some lane makes of m, the pass code once for every world some lane shows."""
    totals, trips, march = frame
    h, w, calls = trips.shape
    cost, top = 0.0, None
    for m in range(marches):
        lv = levels_of(m)
        shown = _wave_max((totals[:, :, m] > 0).astype(np.int32))
        step = lv["march"][lv["index"]]
        for c in range(calls):
            most = _wave_max(np.where(march[:, :, c] == m + 1, trips[:, :, c], 0).astype(np.int32))
            cost += float((most > 0).sum()) * lv["ray"] + float(most.sum()) * step
        cost += float(shown.sum()) * lv["pass"]
        top = shown * lv["top"] if top is None else np.maximum(top, shown * lv["top"])
    top = np.where(top == 0, min(levels_of(m)["top"] for m in range(marches)), top)
    return (cost + float(top.sum())) * WAVE[0] * WAVE[1] / (w * h)


def count_frames(code, patch, work, name, probe_args, env, probe, width, height):
    """Renders of instrumented copies of `code` at the probe's moments, from one render of the
    totals and one render for every 16 calls a pixel makes; yields, moment by moment (each read
    from the files when its turn comes), its record and (totals H x W x 8, trips H x W x calls,
    march + 1 H x W x calls)."""
    common = ["--size", f"{width}x{height}", *probe_args]
    counting = with_code(patch, counting_source(code), work / f"{name}-counting.json")
    _, records = run_probe(["--patch", counting, *common, "--raw", work / f"{name}-totals"],
                           env, probe)
    most_calls = int(max((load_counts(r["raw"], width, height)[:, :, 7].max() for r in records),
                         default=0))
    planes = [[] for _ in records]
    for first in range(0, max(most_calls, 1), CALLS_A_RENDER):
        calls = with_code(patch, call_source(code, first), work / f"{name}-calls-{first}.json")
        _, window = run_probe(["--patch", calls, *common, "--raw", work / f"{name}-calls-{first}"],
                              env, probe)
        if [r["t"] for r in window] != [r["t"] for r in records]:
            raise CheckError("the renders of the calls did not take the same moments")
        for plane, r in zip(planes, window):
            plane.append(r["raw"])
    for record, plane in zip(records, planes):
        total = load_counts(record["raw"], width, height)
        trips, march = unpack_calls([load_counts(raw, width, height) for raw in plane])
        if (trips >= STEP_LIMIT).any():
            raise CheckError(f"a march call at {record['t']} s ran {STEP_LIMIT} times or more: "
                             "more than the model counts")
        for m in range(MAX_MARCHES):  # the calls add up to the totals, or the counts are wrong
            if not np.array_equal(np.where(march == m + 1, trips, 0).sum(axis=2), total[:, :, m]):
                raise CheckError(f"march {m}'s calls do not add up to its steps at {record['t']} s")
        yield record, (total, trips, march)


def frame_ms(lane_slots, width, height, gpu):
    lanes, clock, share = GPU_CLASSES[gpu]
    return lane_slots * width * height / (lanes * clock * share) * 1e3


def where_in(t, timeline):
    """The world or transition shown at t: ("world", name) or ("transition", "from-to")."""
    for tr in timeline["transitions"]:
        if tr["start"] <= t < tr["end"]:
            return "transition", f"{tr['from']}-{tr['to']}"
    for world in timeline["worlds"]:
        if any(a <= t < b for a, b in world["spans"]):
            return "world", world["name"]
    return "moment", f"{t:.2f}"


def parse_size(text):
    m = re.fullmatch(r"(\d+)x(\d+)", text)
    if not m or not (8 <= int(m.group(1)) <= 8192 and 8 <= int(m.group(2)) <= 8192):
        raise argparse.ArgumentTypeError(f"--size takes WxH (8..8192 each), not {text!r}")
    return int(m.group(1)), int(m.group(2))


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="gpu_cost.py", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=parse_size, default=(1920, 1080), help="WxH (1920x1080)")
    parser.add_argument("--samples", type=int, default=4, choices=range(1, 9),
                        metavar="N", help="iSamples, 1..8 (4)")
    parser.add_argument("--per-world", type=int, default=2, help="moments in every world (2)")
    parser.add_argument("--per-transition", type=int, default=1,
                        help="moments in every transition (1)")
    parser.add_argument("--times", default=None, help="these moments instead, seconds T,T,...")
    parser.add_argument("--patch", default=str(PATCH), help="the patch (assets/cables.json)")
    parser.add_argument("--timeline", default=None,
                        help="the worlds' timeline (default: the patch's tree's, else this one's)")
    parser.add_argument("--whole", action="store_true",
                        help="every level from the whole shader (no world compiled alone)")
    parser.add_argument("--probe", default=None, help="bench/shader_probe to render with")
    parser.add_argument("--keep", default=None, help="keep the work files in this directory")
    parser.add_argument("--xvfb", action="store_true", help="render on a private Xvfb")
    args = parser.parse_args(argv)
    if args.timeline is None:
        args.timeline = str((demo_tree(args.patch) or ROOT) / TIMELINE)
    if args.per_world < 0 or args.per_transition < 0:
        parser.error("--per-world and --per-transition take 0 or more")
    if not args.times and args.per_world == 0 and args.per_transition == 0:
        parser.error("no moments: give --times or --per-world / --per-transition above 0")
    return args


def measure(args, work, env):
    """Returns the report's lines."""
    width, height = args.size
    patch = pathlib.Path(args.patch)
    code = shader_code(json.loads(patch.read_text()))["value"]
    names = march_names(code)
    timeline = json.loads(pathlib.Path(args.timeline).read_text())

    # The compiler: the whole shader, each world alone, the reference.
    whole_stats, whole_levels = compile_gpu(print_shader(patch, work, env, "whole"), work, "whole")
    alone = {}
    tree = None if args.whole else demo_tree(patch)
    if tree:
        for name in names:
            single = work / f"only-{name}.json"
            done = subprocess.run(["/usr/bin/python3", str(tree / CHOREOGRAPHY), "--only-world",
                                   name, "-o", str(single)], capture_output=True, text=True,
                                  timeout=600)
            if done.returncode != 0:
                raise CheckError(f"{tree / CHOREOGRAPHY} --only-world {name} failed "
                                 f"({done.returncode}; without --only-world, give --whole):\n"
                                 f"{done.stderr.strip()}")
            stats, levels = compile_gpu(print_shader(single, work, env, name), work, name)
            if len(levels["march"]) != 1:
                raise CheckError(f"the patch with {name} alone has {len(levels['march'])} marches")
            alone[name] = (stats, levels)
    reference_patch = with_code(patch, REFERENCE_SHADER.replace("REFERENCE_STEPS",
                                                                str(REFERENCE_STEPS)),
                                work / "reference.json")
    ref_stats, ref_levels = compile_gpu(print_shader(reference_patch, work, env, "reference"),
                                        work, "reference")

    def levels_of(i):
        if names[i] in alone:
            return dict(alone[names[i]][1], index=0)
        return dict(whole_levels, index=i)

    # The renders that count the steps.
    reference_code = shader_code(json.loads(reference_patch.read_text()))["value"]
    moments = ["--times", args.times] if args.times else \
        [*(["--per-world", args.per_world] if args.per_world else []),
         *(["--per-transition", args.per_transition] if args.per_transition else [])]
    ref_frames = count_frames(reference_code, reference_patch, work, "reference",
                              ["--samples", 1, "--times", REFERENCE_TIMES], env, args.probe,
                              width, height)
    reference = float(np.mean([wave_cost(frame, 1, lambda i: dict(ref_levels, index=0))
                               for _, frame in ref_frames]))
    frames = count_frames(code, patch, work, "demo", ["--samples", args.samples, *moments,
                                                      "--timeline", args.timeline],
                          env, args.probe, width, height)

    vgprs = whole_stats["VGPRs"]
    rays = args.samples * args.samples
    lines = [f"GPU cost model at {width}x{height}, --samples {args.samples} "
             f"({rays} {'ray' if rays == 1 else 'rays'} a pixel), waves of 8x4 lanes; "
             f"RADV navi21 null device (ACO)",
             "GPU classes: " + "; ".join(f"{name} {lanes} lanes at {clock / 1e9:.2f} GHz, "
                                         f"{share * 100:.0f} %"
                                         for name, (lanes, clock, share) in GPU_CLASSES.items()),
             f"whole shader: {vgprs} VGPRs, {whole_stats['SGPRs']} SGPRs, "
             f"{whole_stats['Instructions']} instructions, spilled {whole_stats['Spilled VGPRs']} "
             f"VGPRs / {whole_stats['Spilled SGPRs']} SGPRs, {whole_levels['loops']} loops",
             f"reference (plain {REFERENCE_STEPS}-step sphere trace, 1 ray): "
             f"{reference:.0f} lane-slots/px, {ref_levels['march'][0]} VALU a step, "
             f"{ref_stats['VGPRs']} VGPRs",
             "VALU a step / a ray / a pass / straight-line, and VGPRs, of each march:"]
    for i, name in enumerate(names):
        lv = levels_of(i)
        regs = alone[name][0]["VGPRs"] if name in alone else vgprs
        lines.append(f"  {name:8} {lv['march'][lv['index']]:5} {lv['ray']:6} {lv['pass']:6} "
                     f"{lv['top']:6}   {regs} VGPRs{' alone' if name in alone else ' (whole)'}")
    lines.append(f"{'time (s)':>9}  {'where':24} {'steps/px':>9} {'lane-slots/px':>13} "
                 f"{'ms compo':>9} {'ms laptop':>9}")
    groups = {}
    for r, frame in frames:
        cost = wave_cost(frame, len(names), levels_of)
        kind, name = where_in(r["t"], timeline)
        groups.setdefault((kind, name), []).append(cost)
        steps = frame[0][:, :, :len(names)].sum(axis=2)
        lines.append(f"{r['t']:9.2f}  {kind + ' ' + name:24} "
                     f"{steps.mean():9.0f} {cost:13.0f} "
                     f"{frame_ms(cost, width, height, 'compo'):9.1f} "
                     f"{frame_ms(cost, width, height, 'laptop'):9.1f}")
    every = [c for costs in groups.values() for c in costs]
    order = sorted(groups, key=lambda k: ({"world": 0, "transition": 1}.get(k[0], 2)))
    for kind, name in order:
        cost = float(np.mean(groups[(kind, name)]))
        lines.append(f"{kind} {name}: {frame_ms(cost, width, height, 'compo'):.1f} ms compo, "
                     f"{frame_ms(cost, width, height, 'laptop'):.1f} ms laptop, "
                     f"{cost:.0f} lane-slots/px, {cost / reference:.1f}x reference, {vgprs} VGPRs")
    mean = float(np.mean(every))
    lines.append(f"mean: {frame_ms(mean, width, height, 'compo'):.1f} ms compo, "
                 f"{frame_ms(mean, width, height, 'laptop'):.1f} ms laptop")
    return lines


def run(argv, display=None):
    """The report's lines for a command line, rendered on the X display `display` (a name;
    default: DISPLAY or a private Xvfb). Raises CheckError when the model cannot run."""
    args = parse_args(argv)
    with workspace(args.keep, args.xvfb, display, "zelvorine-gpu-cost-") as (work, env_for):
        return measure(args, work, env_for("llvmpipe"))


def main(argv):
    try:
        lines = run(argv)
    except CheckError as error:
        print(f"gpu_cost: {error}", file=sys.stderr)
        return 2
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
