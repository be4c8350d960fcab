#!/usr/bin/python3
"""Checks of the demo's shader picture, rendered off screen by build/bench/shader_probe exactly as
the player renders it (the player's program, targets and logo; uniforms from the patch's curves).

    tools/checks/shader_checks.py convergence [--size 640x360] [--moments 40 | --times 18,125]
    tools/checks/shader_checks.py nonfinite   [--size 640x360] [--moments 40 | --times ...]
    tools/checks/shader_checks.py zink        [--size 640x360] [--per-world 1] [--per-transition 1]
    tools/checks/shader_checks.py default-view [--times 18,45,90,125]
    tools/checks/shader_checks.py glslang
    tools/checks/shader_checks.py quality     [--size 1920x1080] [--samples 4] [--times ... | --per-world 2]

Every command also takes --patch FILE (default assets/cables.json) and --probe FILE; each prints a
table and ends with status 0 when every figure meets its goal, 1 when one does not, 2 when the
check could not run (no display, no zink, a shader without the QUALITY line, ...).

- convergence: the share of pixels of the shipped frame (`#define QUALITY 1`) that differ from the
  frame with `#define QUALITY 4` by more than 12/255 in any channel; goal at most 0.5 % at every
  moment. Also counts NaN and infinite pixels in both render targets of the shipped frame.
- nonfinite: NaN and infinite pixels in both render targets; goal none.
- zink: the shown frames drawn by Mesa's zink (GLSL to SPIR-V, on the lavapipe Vulkan driver)
  against llvmpipe's, one moment per world and per transition; goal at least 40 dB PSNR each.
- default-view: the default view (1920x1080, 4 samples) scaled down to 640x360 against the
  640x360 frame with 1 sample, channel by channel; goal: no channel's PSNR more than 3 dB below
  the best channel's.
- glslang: the player's --print-shader output passes glslangValidator with no error.
- quality: the default view (1920x1080, 4 samples) against the reference (--samples 8: 1 + 8 x 8
  rays in every pixel) at the same size, moment by moment; goal: mean PSNR at least 45 dB. The
  moments: --times, or --per-world N in every world and --per-transition M in every transition
  (default 2 and 0: ten).

Runs on the X display in DISPLAY, or on a private Xvfb when there is none (or with --xvfb).
Needs python3-numpy.
"""
import argparse
import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
PATCH = ROOT / "assets" / "cables.json"
DIFF_LEVEL = 12          # of 255: a pixel differs when any channel moves by more than this
CONVERGENCE_GOAL = 0.5   # per cent of the pixels
ZINK_GOAL_DB = 40.0
CHANNEL_SPREAD_DB = 3.0
QUALITY_GOAL_DB = 45.0   # the default view against the reference, mean over the moments
REFERENCE_SAMPLES = 8


class CheckError(Exception):
    """The check could not be run (as opposed to a figure that misses its goal)."""


def _built(name):
    for build in (os.environ.get("ZELVORINE_BUILD_DIR"), ROOT / "build-tests", ROOT / "build"):
        if build and (pathlib.Path(build) / name).exists():
            return pathlib.Path(build) / name
    raise CheckError(f"{name} is not built: cmake --build build-tests (it is built with the tests)")


def find_probe():
    return pathlib.Path(os.environ["ZELVORINE_PROBE"]) if "ZELVORINE_PROBE" in os.environ \
        else _built("bench/shader_probe")


class Display:
    """The X display to draw on: DISPLAY as it is, or a private Xvfb for as long as it is held."""

    def __init__(self, force_xvfb=False, size="1920x1080"):
        self.force = force_xvfb
        self.size = size
        self.proc = None
        self.name = None

    def __enter__(self):
        if os.environ.get("DISPLAY") and not self.force:
            self.name = os.environ["DISPLAY"]
            return self
        if not shutil.which("Xvfb"):
            raise CheckError("no DISPLAY and no Xvfb to start")
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.size}x24", "-nolisten",
             "tcp", "-noreset", "+extension", "GLX"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as numbers:
            line = numbers.readline()
        if not line.strip():
            self.proc.kill()
            raise CheckError("Xvfb did not start")
        self.name = ":" + line.strip()
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def driver_env(display, driver, runtime_dir):
    """The environment for Mesa's software drivers: llvmpipe, or zink on lavapipe."""
    env = dict(os.environ)
    env.update(DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", SDL_AUDIODRIVER="dummy")
    for name in ("MESA_LOADER_DRIVER_OVERRIDE", "GALLIUM_DRIVER", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    if driver == "zink":
        env["MESA_LOADER_DRIVER_OVERRIDE"] = "zink"
        # The Vulkan loader and zink want a private runtime directory; a headless CI has none.
        env.setdefault("XDG_RUNTIME_DIR", str(runtime_dir))
    return env


def run_probe(args, env, probe=None, timeout=3600):
    """Runs the probe; returns (its settings line, one record per moment)."""
    probe = probe or find_probe()
    done = subprocess.run([str(probe), *map(str, args)], env=env, capture_output=True, text=True,
                          timeout=timeout)
    if done.returncode != 0:
        raise CheckError(f"shader_probe {' '.join(map(str, args))} failed:\n{done.stderr.strip()}")
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    return lines[0], lines[1:]


def read_ppm(path):
    """A binary PPM (P6, 8 bits) as an array of rows, top row first: H x W x 3 uint8."""
    data = pathlib.Path(path).read_bytes()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise CheckError(f"{path} is not an 8-bit binary PPM")
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos + 1:pos + 1 + w * h * 3], np.uint8).reshape(h, w, 3)


def differing_share(a, b, level=DIFF_LEVEL):
    """Per cent of the pixels where any channel differs by more than `level`."""
    diff = np.abs(a.astype(np.int16) - b.astype(np.int16)).max(axis=2)
    return 100.0 * np.count_nonzero(diff > level) / diff.size


def psnr(a, b):
    """PSNR in dB of 8-bit images or channels (inf for identical ones)."""
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10.0 * np.log10(255.0 ** 2 / mse)


def box_down(image, factor):
    """Averages factor x factor blocks (the size must be a multiple of the factor)."""
    h, w, c = image.shape
    blocks = image.reshape(h // factor, factor, w // factor, factor, c).astype(np.float64)
    return np.rint(blocks.mean(axis=(1, 3))).astype(np.uint8)


def moment_args(args):
    if args.times:
        return ["--times", args.times]
    return ["--even", str(args.moments)]


def non_finite_failures(records):
    return [r for r in records if sum(r["nan"]) or sum(r["inf"])]


# The checks. Each returns (report lines, ok).

def check_convergence(args, env, work):
    common = ["--patch", args.patch, "--size", args.size, "--samples", "1", *moment_args(args)]
    _, shipped = run_probe([*common, "--quality", "1", "--ppm", work / "q1"], env, args.probe)
    _, fine = run_probe([*common, "--quality", "4", "--ppm", work / "q4"], env, args.probe)
    lines = [f"convergence at {args.size}, samples 1: pixels differing by more than "
             f"{DIFF_LEVEL}/255 between QUALITY 1 and QUALITY 4 (goal <= {CONVERGENCE_GOAL} %)",
             f"{'time (s)':>9} {'differ %':>9} {'NaN px':>14} {'Inf px':>14} {'ms q1':>8} {'ms q4':>8}"]
    worst = 0.0
    for a, b in zip(shipped, fine):
        share = differing_share(read_ppm(a["image"]), read_ppm(b["image"]))
        worst = max(worst, share)
        mark = "" if share <= CONVERGENCE_GOAL else "  OVER"
        lines.append(f"{a['t']:9.2f} {share:9.3f} {str(a['nan']):>14} {str(a['inf']):>14} "
                     f"{a['ms']:8.0f} {b['ms']:8.0f}{mark}")
    bad = non_finite_failures(shipped)
    lines.append(f"worst {worst:.3f} % over {len(shipped)} moments; "
                 f"{len(bad)} moments with NaN or Inf in a render target")
    return lines, worst <= CONVERGENCE_GOAL and not bad, {"shipped": shipped, "fine": fine}


def check_nonfinite(args, env, work):
    _, records = run_probe(["--patch", args.patch, "--size", args.size, "--samples", "1",
                            *moment_args(args)], env, args.probe)
    lines = [f"NaN and Inf pixels in both render targets at {args.size}",
             f"{'time (s)':>9} {'NaN px':>14} {'Inf px':>14}"]
    lines += [f"{r['t']:9.2f} {str(r['nan']):>14} {str(r['inf']):>14}" for r in records]
    bad = non_finite_failures(records)
    lines.append(f"{len(bad)} of {len(records)} moments with NaN or Inf")
    return lines, not bad, {"records": records}


def check_zink(args, env_for, work):
    common = ["--patch", args.patch, "--size", args.size, "--samples", "1",
              "--per-world", str(args.per_world)]
    if args.per_transition:
        common += ["--per-transition", str(args.per_transition)]
    if args.times:
        common += ["--times", args.times]
    started = time.monotonic()
    ref_head, ref = run_probe([*common, "--ppm", work / "llvmpipe"], env_for("llvmpipe"), args.probe)
    llvmpipe_s = time.monotonic() - started
    zink_head, zink = run_probe([*common, "--ppm", work / "zink"], env_for("zink"), args.probe)
    zink_s = time.monotonic() - started - llvmpipe_s
    if "zink" not in zink_head["renderer"]:
        raise CheckError(f"zink was not used: GL_RENDERER is {zink_head['renderer']!r}")
    if "zink" in ref_head["renderer"] or "llvmpipe" not in ref_head["renderer"]:
        raise CheckError(f"the reference is not llvmpipe: GL_RENDERER is {ref_head['renderer']!r}")
    lines = [f"zink against llvmpipe at {args.size}, samples 1 (goal >= {ZINK_GOAL_DB} dB)",
             f"  {zink_head['renderer']}  ({zink_s:.0f} s)  vs  {ref_head['renderer']}  "
             f"({llvmpipe_s:.0f} s)",
             f"{'time (s)':>9} {'PSNR dB':>8}  where"]
    worst = float("inf")
    for a, b in zip(ref, zink):
        value = psnr(read_ppm(a["image"]), read_ppm(b["image"]))
        worst = min(worst, value)
        lines.append(f"{a['t']:9.2f} {value:8.2f}  {a['world']}"
                     f"{'' if value >= ZINK_GOAL_DB else '  UNDER'}")
    bad = non_finite_failures(zink)
    if bad:
        lines.append("zink left NaN or Inf at " + ", ".join(f"{r['t']:.2f}" for r in bad))
    lines.append(f"worst {worst:.2f} dB over {len(ref)} moments")
    return lines, worst >= ZINK_GOAL_DB and not bad, {"ref": ref, "zink": zink}


def check_default_view(args, env, work):
    times = ["--times", args.times or "18,45,90,125"]
    common = ["--patch", args.patch, *times]
    started = time.monotonic()
    _, big = run_probe([*common, "--size", "1920x1080", "--samples", "4",
                        "--ppm", work / "big"], env, args.probe)
    big_s = time.monotonic() - started
    _, small = run_probe([*common, "--size", "640x360", "--samples", "1",
                          "--ppm", work / "small"], env, args.probe)
    lines = [f"1920x1080 with 4 samples scaled to 640x360 against 640x360 with 1 sample "
             f"(goal: no channel more than {CHANNEL_SPREAD_DB} dB below the best)",
             f"  1920x1080x4 took {big_s / len(big):.1f} s a frame",
             f"{'time (s)':>9} {'R dB':>7} {'G dB':>7} {'B dB':>7} {'spread':>7}"]
    ok = True
    for a, b in zip(big, small):
        down = box_down(read_ppm(a["image"]), 3)
        ref = read_ppm(b["image"])
        db = [psnr(down[:, :, c], ref[:, :, c]) for c in range(3)]
        finite = [d for d in db if d != float("inf")]
        spread = max(finite) - min(finite) if len(finite) == 3 else 0.0
        ok = ok and spread <= CHANNEL_SPREAD_DB
        lines.append(f"{a['t']:9.2f} {db[0]:7.2f} {db[1]:7.2f} {db[2]:7.2f} {spread:7.2f}"
                     f"{'' if spread <= CHANNEL_SPREAD_DB else '  OVER'}")
    return lines, ok, {"big": big, "small": small}


def check_quality(args, env, work):
    size = args.size or "1920x1080"
    if args.times:
        moments = ["--times", args.times]
    else:
        moments = ["--per-world", str(args.per_world or 2)]
        if args.per_transition:
            moments += ["--per-transition", str(args.per_transition)]
    common = ["--patch", args.patch, "--size", size, *moments]
    started = time.monotonic()
    _, view = run_probe([*common, "--samples", args.samples, "--ppm", work / "view"], env, args.probe)
    view_s = time.monotonic() - started
    _, ref = run_probe([*common, "--samples", REFERENCE_SAMPLES, "--ppm", work / "reference"], env,
                       args.probe)
    ref_s = time.monotonic() - started - view_s
    lines = [f"{size} with {args.samples} samples against {REFERENCE_SAMPLES} samples "
             f"(goal: mean PSNR >= {QUALITY_GOAL_DB} dB)",
             f"  {view_s / len(view):.1f} s and {ref_s / len(ref):.1f} s a frame",
             f"{'time (s)':>9} {'PSNR dB':>8}  where"]
    values = []
    for a, b in zip(view, ref):
        value = psnr(read_ppm(a["image"]), read_ppm(b["image"]))
        values.append(value)
        lines.append(f"{a['t']:9.2f} {value:8.2f}  {a['world']}")
    mean = float(np.mean(values)) if values else float("nan")
    lines.append(f"mean {mean:.2f} dB over {len(values)} moments, worst {min(values):.2f} dB")
    return lines, bool(values) and mean >= QUALITY_GOAL_DB, {"view": view, "ref": ref, "db": values}


def check_glslang(args, env, work):
    validator = shutil.which("glslangValidator")
    if not validator:
        raise CheckError("glslangValidator is missing (Debian glslang-tools)")
    player = pathlib.Path(os.environ["ZELVORINE_BIN"]) if "ZELVORINE_BIN" in os.environ \
        else _built("zelvorine")
    # A private copy of the player beside the patch under test, with the shipped music and logo.
    install = work / "install"
    (install / "assets").mkdir(parents=True)
    shutil.copy2(player, install / "zelvorine")
    shutil.copy(args.patch, install / "assets" / "cables.json")
    for name in ("zelvorine.ogg", "plomvareth.svg"):
        shutil.copy(ROOT / "assets" / name, install / "assets" / name)
    printed = subprocess.run([str(install / "zelvorine"), "--print-shader", "--windowed",
                              "--resolution", "320x180"], env=env, cwd=install,
                             capture_output=True, text=True, timeout=300)
    if printed.returncode != 0:
        raise CheckError(f"zelvorine --print-shader failed ({printed.returncode}):\n{printed.stderr}")
    shader = work / "zelvorine.frag"
    shader.write_text(printed.stdout)
    checked = subprocess.run([validator, str(shader)], capture_output=True, text=True, timeout=300)
    out = (checked.stdout + checked.stderr).strip()
    ok = checked.returncode == 0 and "ERROR" not in out
    lines = [f"glslangValidator on the --print-shader output ({len(printed.stdout)} characters): "
             f"status {checked.returncode}", *(out.splitlines() or ["(no messages)"])]
    return lines, ok, {"output": out}


CHECKS = {
    "convergence": check_convergence,
    "nonfinite": check_nonfinite,
    "zink": check_zink,
    "default-view": check_default_view,
    "glslang": check_glslang,
    "quality": check_quality,
}


class _Given:
    """A display someone else runs."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


def run_check(name, argv=(), display=None):
    """Runs one check on the X display `display` (a name; default: DISPLAY or a private Xvfb).
    Returns (report lines, ok, details); raises CheckError when it cannot run."""
    parser = argparse.ArgumentParser(prog=f"shader_checks.py {name}")
    parser.add_argument("--patch", default=str(PATCH))
    parser.add_argument("--probe", default=None)
    parser.add_argument("--size", default=None if name == "quality" else "640x360")
    parser.add_argument("--samples", default="4", help="quality: the view's samples")
    parser.add_argument("--moments", type=int, default=40)
    parser.add_argument("--times", default=None, help="comma-separated seconds")
    parser.add_argument("--per-world", type=int, default=None if name == "quality" else 1)
    parser.add_argument("--per-transition", type=int, default=0 if name == "quality" else 1)
    parser.add_argument("--xvfb", action="store_true", help="draw on a private Xvfb")
    parser.add_argument("--keep", default=None, help="keep the images in this directory")
    args = parser.parse_args(list(argv))
    with workspace(args.keep, args.xvfb, display, "zelvorine-checks-") as (work, env_for):
        started = time.monotonic()
        if name == "zink":
            lines, ok, details = check_zink(args, env_for, work)
        else:
            lines, ok, details = CHECKS[name](args, env_for("llvmpipe"), work)
        lines.append(f"{name}: {'passed' if ok else 'FAILED'} in {time.monotonic() - started:.0f} s")
        return lines, ok, details


@contextlib.contextmanager
def workspace(keep, xvfb, display, prefix):
    """Where a check works: its folder for images (`keep`, or a temporary one) and, on the X
    display `display` (default: DISPLAY, or a private Xvfb with `xvfb`), the environment a
    driver's run gets: env_for(driver). Both go when the check is done."""
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        work = pathlib.Path(keep) if keep else pathlib.Path(tmp)
        work.mkdir(parents=True, exist_ok=True)
        runtime = pathlib.Path(tmp) / "runtime"
        runtime.mkdir(mode=0o700)
        with Display(xvfb) if display is None else _Given(display) as x:
            yield work, lambda driver: driver_env(x.name, driver, runtime)


def main(argv):
    if not argv or argv[0] not in CHECKS:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        lines, ok, _ = run_check(argv[0], argv[1:])
    except CheckError as error:
        print(f"shader_checks: {error}", file=sys.stderr)
        return 2
    print("\n".join(lines))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
