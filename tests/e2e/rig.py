"""The end-to-end test rig: real X servers, a real copy of the program beside fixture data, and
real FFmpeg tools to make fixture music.

Usage:
    with rig.Xvfb() as x:                      # a private virtual X display
        inst = rig.Install(patch=..., music=rig.music(3.0))
        result = inst.run(["--print-shader"], env=x.env())

Everything a test starts is stopped by the test (context managers); nothing is shared between
test files, so CTest may run them side by side.
"""
import json
import os
import pathlib
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BIN = pathlib.Path(os.environ.get("ZELVORINE_BIN", "../../build-tests/zelvorine")).resolve()
SOURCE_DIR = pathlib.Path(os.environ.get("ZELVORINE_SOURCE_DIR", "../..")).resolve()
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
CACHE = pathlib.Path(tempfile.gettempdir()) / "zelvorine-e2e-cache"


def end_with_this_process():
    """For Popen's preexec_fn: the child gets SIGTERM when the test process ends, however it
    ends (a test killed at its time limit too), so that no server it started is orphaned."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _wait_for_display_number(proc, read_fd, what):
    """Reads the display number an X server writes to -displayfd."""
    deadline = time.monotonic() + 30
    data = b""
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} exited with status {proc.returncode}")
        try:
            chunk = os.read(read_fd, 64)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        data += chunk
        if data.endswith(b"\n"):
            return int(data.strip())
    raise RuntimeError(f"{what} did not report a display number")


class Xvfb:
    """A private Xvfb with GLX (Mesa llvmpipe) and one screen of the given size."""

    def __init__(self, width=1920, height=1080, depth=24):
        self.size = (width, height, depth)
        self.proc = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        os.set_blocking(read_fd, False)
        w, h, d = self.size
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x{d}",
             "-nolisten", "tcp", "-noreset", "+extension", "GLX", "+extension", "RANDR"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=end_with_this_process)
        os.close(write_fd)
        try:
            self.display = f":{_wait_for_display_number(self.proc, read_fd, 'Xvfb')}"
        except BaseException:
            # A server that never reported its display is nobody's to stop later.
            terminate(self.proc)
            raise
        finally:
            os.close(read_fd)
        return self

    def env(self, **extra):
        return client_env(self.display, **extra)

    def __exit__(self, *exc):
        terminate(self.proc)


class PulseServer:
    """A private PulseAudio sound server with a null sink, on a socket of its own; restart()
    ends it and starts it again at the same address, as a sound server restarts under a client."""

    def __init__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-pulse-"))
        self.address = f"unix:{self.dir / 'native'}"
        self.proc = None

    def _start(self):
        env = dict(os.environ, HOME=str(self.dir), XDG_RUNTIME_DIR=str(self.dir))
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "-L", "module-null-sink", "-L",
             f"module-native-protocol-unix socket={self.dir / 'native'} auth-anonymous=1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while self._pactl("info").returncode != 0:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("pulseaudio did not start")
            time.sleep(0.05)

    def _pactl(self, *args):
        return subprocess.run(["pactl", "--server", self.address, *args], capture_output=True,
                              text=True)

    def streams(self):
        """The description of every stream playing into the server (pactl list sink-inputs)."""
        listed = self._pactl("list", "sink-inputs").stdout
        return [block for block in listed.split("Sink Input #")[1:]]

    def wait_for_stream(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not (found := self.streams()):
            if time.monotonic() > deadline:
                raise AssertionError("no stream reached the sound server")
            time.sleep(0.05)
        return found

    def restart(self):
        terminate(self.proc)
        self._start()

    def __enter__(self):
        self._start()
        return self

    def __exit__(self, *exc):
        terminate(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def client_env(display, **extra):
    """The environment for a client of the X server `display`: software GL, dummy audio."""
    env = dict(os.environ)
    env.update(DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", SDL_AUDIODRIVER="dummy")
    env.pop("WAYLAND_DISPLAY", None)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def terminate(proc, timeout=10):
    """Ends a server the rig started: SIGTERM, then SIGKILL if it lingers."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class XvfbTestCase(unittest.TestCase):
    """A test case whose tests share one private Xvfb of size (W, H), started once per class.

    The server is stopped by a class clean-up, which runs even when the rest of a subclass's
    setUpClass (after super().setUpClass()) fails, and tearDownClass then does not run."""

    SCREEN = (320, 180)

    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb(*cls.SCREEN).__enter__()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)


def cached(name, make):
    """The path of fixture `name` in the shared cache, made by `make(tmp_path)` if it is missing.

    Tests run in parallel and share the cache: each maker writes a temporary name of its own in
    the cache folder, and the finished file is renamed into place, so that no test ever sees a
    half-written fixture and no two makers write the same file (the last rename wins, and every
    version is whole)."""
    CACHE.mkdir(parents=True, exist_ok=True)
    path = CACHE / name
    if not path.exists():
        fd, tmp = tempfile.mkstemp(prefix=f".{path.stem}-", suffix=path.suffix, dir=CACHE)
        os.close(fd)
        try:
            make(pathlib.Path(tmp))
            os.replace(tmp, path)
        finally:
            if os.path.exists(tmp):
                os.unlink(tmp)
    return path


def music(seconds, name=None, tone_hz=440, sample_rate=48000, channels=2):
    """A fixture Ogg Vorbis file of the given length, made once with the ffmpeg CLI and cached."""
    layout = "stereo" if channels == 2 else "mono"
    return cached(
        name or f"tone-{seconds:g}s-{tone_hz}hz-{sample_rate}-{channels}ch.ogg",
        lambda tmp: subprocess.run(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             f"sine=frequency={tone_hz}:sample_rate={sample_rate}:duration={seconds}",
             "-af", f"aformat=channel_layouts={layout}", "-c:a", "libvorbis", str(tmp)],
            check=True))


def patch_with_shader(fragment_code, ports=None, extra_ops=True):
    """A patch document whose shader op carries `fragment_code` and the given animated ports.

    ports: {name: [(t, v, e), ...]}; by default every port the uniform table needs, held at 0.
    """
    if ports is None:
        ports = {name: [(0.0, 0.0, 0)] for name in UNIFORM_PORTS}
    ports_in = [{"name": "Fragment Code", "value": fragment_code}]
    for name, keys in ports.items():
        ports_in.append({"name": name, "value": 0, "animated": True,
                         "anim": {"keys": [{"t": t, "v": v, "e": e} for (t, v, e) in keys]}})
    ops = []
    if extra_ops:
        ops.append({"opId": "0b0bd7b0-main-loop", "objName": "Ops.Gl.MainLoop", "portsIn": []})
    ops.append({"opId": "a165fc89-a35b-4d39-8930-7345b098bd9d", "objName": "Ops.Gl.Shader.CustomShader",
                "portsIn": ports_in})
    return {"ops": ops}


UNIFORM_PORTS = ["iBeatPumpAmount", "iLinearTimeAmount", "iElements", "iBackPlaneContent",
                 "iWurstSineAmount", "iDisplacementSineAmount", "iRingSize", "iOrigin X",
                 "iOrigin Y", "iOrigin Z", "iFadeFromBlack", "iPalette", "iGrain",
                 "iPlomvarethBlendin"]

# A fragment shader in the editor's stored form that paints one colour into the shown target.
SOLID_SHADER = ("#line 1\n{{MODULES_HEAD}}\nIN vec2 texCoord;\nuniform float iTime;\n"
                "uniform vec2 iResolution;\n{{MODULE_COLOR}}\nvoid main() {\n"
                "  outColor0 = vec4(0.0);\n  outColor1 = vec4(1.0, 0.5, 0.25, 1.0);\n}\n")
# Every pixel a different grey every frame: frames that barely compress.
NOISE_SHADER = ("#line 1\n{{MODULES_HEAD}}\nIN vec2 texCoord;\nuniform float iTime;\n"
                "uniform vec2 iResolution;\n{{MODULE_COLOR}}\nvoid main() {\n"
                "  outColor0 = vec4(0.0);\n"
                "  float n = fract(sin(dot(gl_FragCoord.xy + iTime * 97.0, vec2(12.9898, 78.233)))"
                " * 43758.5453);\n"
                "  outColor1 = vec4(vec3(n), 1.0);\n}\n")


class Install:
    """A copy of the program beside its own `assets` directory, in a fresh temporary folder."""

    def __init__(self, patch=None, music_file=None, logo=None, keep_missing=()):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-e2e-"))
        self.bin = self.dir / "zelvorine"
        self.assets = self.dir / "assets"
        shutil.copy2(BIN, self.bin)
        self.assets.mkdir()
        if "cables.json" not in keep_missing:
            self.write_patch(patch if patch is not None else patch_with_shader(SOLID_SHADER))
        if "zelvorine.ogg" not in keep_missing:
            shutil.copy(music_file or music(2.0), self.assets / "zelvorine.ogg")
        if "plomvareth.svg" not in keep_missing:
            shutil.copy(logo or FIXTURES / "logo.svg", self.assets / "plomvareth.svg")

    def write_patch(self, patch):
        text = patch if isinstance(patch, str) else json.dumps(patch)
        (self.assets / "cables.json").write_text(text)

    def run(self, args, env=None, timeout=120, input=None):
        return subprocess.run([str(self.bin), *args], env=env or os.environ, cwd=self.dir,
                              capture_output=True, text=True, timeout=timeout, input=input)

    def start(self, args, env=None):
        return subprocess.Popen([str(self.bin), *args], env=env or os.environ, cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def stop(proc, sig=signal.SIGTERM, timeout=30):
    """Ends a started program and returns (status, stdout, stderr)."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return proc.returncode, out, err


def first_times(path):
    """{"video": .., "audio": ..}: the presentation time of each stream's first decoded frame,
    as a player that honours the file's timestamps shows and plays it (ffprobe, seconds)."""
    firsts = {}
    for kind, select in (("video", "v"), ("audio", "a")):
        shown = subprocess.run(["ffprobe", "-v", "error", "-select_streams", select,
                                "-show_entries", "frame=pts_time", "-of", "csv=p=0", str(path)],
                               capture_output=True, text=True, check=True)
        firsts[kind] = min(float(line.split(",")[0]) for line in shown.stdout.split())
    return firsts


def wait_for_window(display_env, title="Zelvorine by Plomvareth", timeout=60):
    """The X window id of the program's window, once it is mapped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=display_env, capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise AssertionError(f"no window titled {title!r} appeared")


def run_on_terminal(command, env, cwd, timeout=300, watch=None):
    """Runs `command` with its error stream on a terminal (so that it shows its progress line);
    returns (status, what it wrote). `watch(proc, text)` is called about every 0.2 s while it
    runs, with the text written so far."""
    master, slave = os.openpty()
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    text = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if watch:
                watch(proc, text)
            if select.select([master], [], [], 0.2)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the program has ended and closed the terminal
                    break
                if not chunk:
                    break
                text += chunk
        status = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    return status, text.decode(errors="replace")
