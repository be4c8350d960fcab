"""The Debian package, built from this tree and used on a machine with only runtime libraries.

The package is made by CPack from the build tree, installed with apt into a minimal Debian 12 root
(debootstrap --variant=minbase: no compiler, no -dev package), and used there under chroot: the
help, the version and a one-second range export on a virtual display. Purging it must leave no
file behind.

Making the root takes minutes and the network, so it is cached outside the checkout as a tarball
of the root with the package's dependencies (and Xvfb) already installed, keyed by that list:
ZELVORINE_TEST_ROOT_CACHE (default /var/cache/zelvorine-test-root). The chroot runs in a mount
namespace of its own, so /proc and /dev are unmounted however the test ends. Needs root.
"""
import glob
import gzip
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = pathlib.Path(os.environ["ZELVORINE_BUILD_DIR"])
CACHE_DIR = pathlib.Path(os.environ.get("ZELVORINE_TEST_ROOT_CACHE",
                                        "/var/cache/zelvorine-test-root"))
SUITE = "bookworm"
# What the test itself needs inside the root, besides the package's own dependencies.
TEST_TOOLS = ["xvfb", "xauth"]
# Bookkeeping that apt and dpkg keep about any package: not the package's files.
BOOKKEEPING = ("var/lib/dpkg/", "var/lib/apt/", "var/cache/", "var/log/", "tmp/", "proc/",
               "dev/", "run/", "sys/")


def run(args, **kwargs):
    """Runs a command; one that fails (with check, the default) fails the test with the
    command and what it wrote, the last lines of each stream."""
    check = kwargs.pop("check", True)
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} ended with status {result.returncode}\n"
                             f"{tail(result.stdout, 'stdout')}{tail(result.stderr, 'stderr')}")
    return result


def tail(text, name, lines=40):
    shown = text.splitlines()[-lines:]
    return f"--- its {name} (last {len(shown)} lines):\n" + "".join(f"{l}\n" for l in shown) if shown else ""


def apt_sources():
    """The enabled Debian entries of this machine's apt sources, as (file name, text)."""
    files = sorted(glob.glob("/etc/apt/sources.list.d/*.sources") +
                   glob.glob("/etc/apt/sources.list.d/*.list"))
    if os.path.exists("/etc/apt/sources.list"):
        files.insert(0, "/etc/apt/sources.list")
    chosen = []
    for name in files:
        text = pathlib.Path(name).read_text()
        if SUITE in text and re.search(r"https?://\S+/debian", text):
            chosen.append((os.path.basename(name), text))
    return chosen


def mirror():
    """The first Debian mirror named in this machine's apt sources."""
    for _, text in apt_sources():
        for uri in re.findall(r"(?:URIs:\s*|deb\s+(?:\[[^]]*\]\s+)?)(https?://\S+)", text):
            if not re.search(r"-security/?$", uri):
                return uri
    return "http://deb.debian.org/debian"


def chroot(root, script, check=True):
    """Runs a shell script in the root, with /proc and /dev mounted in a private mount namespace
    (gone, with its mounts, when the script ends)."""
    # A process the script left behind may still hold /dev for a moment: then it is detached
    # lazily. The namespace would drop the mounts anyway; the host never sees them.
    wrapper = ('set -e; mount -t proc proc "$1/proc"; mount --rbind /dev "$1/dev"; '
               'status=0; chroot "$1" /bin/sh -ec "$2" || status=$?; '
               'umount -R "$1/dev" 2>/dev/null || umount -R -l "$1/dev"; '
               'umount "$1/proc" 2>/dev/null || umount -l "$1/proc"; exit $status')
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
           "DEBIAN_FRONTEND": "noninteractive", "HOME": "/root"}
    return run(["unshare", "--mount", "--propagation", "private", "sh", "-c", wrapper, "sh",
                str(root), script], check=check, env=env, timeout=1800)


def runtime_packages(deb):
    """The package names of the deb's Depends and Recommends (first of each alternative)."""
    names = []
    for field in ["Depends", "Recommends"]:
        value = run(["dpkg-deb", "-f", str(deb), field]).stdout
        for item in value.split(","):
            name = item.split("|")[0].strip().split(" ")[0]
            if name:
                names.append(name)
    return sorted(set(names + TEST_TOOLS))


def remove_tree(path):
    """Removes a root that debootstrap may have left with /proc, /sys or /dev mounted in it:
    those are detached first, so that nothing of the host's is removed through them."""
    prefix = os.path.realpath(path) + "/"
    with open("/proc/self/mounts") as mounts:
        points = [line.split()[1].encode().decode("unicode_escape") for line in mounts]
    for point in sorted((p for p in points if p.startswith(prefix)), key=len, reverse=True):
        subprocess.run(["umount", "-l", point], capture_output=True)
    with open("/proc/self/mounts") as mounts:
        if any(line.split()[1].startswith(prefix) for line in mounts):
            raise AssertionError(f"{path} still has file systems mounted in it; not removed")
    shutil.rmtree(path, ignore_errors=True)


def cached_root(packages):
    """The tarball of a minimal root with `packages` installed, made when it is missing."""
    key = hashlib.sha256((SUITE + " " + " ".join(packages) + " " + mirror()).encode()).hexdigest()
    tarball = CACHE_DIR / f"{SUITE}-minbase-{key[:16]}.tar"
    if tarball.exists():
        return tarball
    CACHE_DIR.mkdir(parents=True, exist_ok=True)
    # What a killed run left while making a root (a run takes minutes, not hours).
    for stale in CACHE_DIR.glob("root-*"):
        if time.time() - stale.stat().st_mtime > 6 * 3600:
            remove_tree(stale)
    work = pathlib.Path(tempfile.mkdtemp(prefix="root-", dir=CACHE_DIR))
    try:
        root = work / "root"
        run(["debootstrap", "--variant=minbase", SUITE, str(root), mirror()], timeout=1800)
        (root / "etc/apt/sources.list").unlink(missing_ok=True)
        for name, text in apt_sources():
            (root / "etc/apt/sources.list.d" / name).write_text(text)
        chroot(root, "apt-get update -qq && apt-get install -y -qq --no-install-recommends "
                     + " ".join(packages) + " >/dev/null && apt-get clean")
        partial = work / "root.tar"
        run(["tar", "-C", str(root), "--numeric-owner", "-cf", str(partial), "."])
        for old in CACHE_DIR.glob(f"{SUITE}-minbase-*.tar"):
            old.unlink()
        partial.rename(tarball)
    finally:
        remove_tree(work)
    return tarball


def file_list(root):
    """Every path in the root outside apt's and dpkg's bookkeeping, relative to it."""
    paths = set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        rel = "" if rel == "." else rel + "/"
        if rel.startswith(BOOKKEEPING):
            dirnames[:] = []
            continue
        for name in dirnames + filenames:
            paths.add(rel + name)
    return paths


def build_package(out_dir):
    run(["cpack", "-G", "DEB", "-B", str(out_dir)], cwd=BUILD_DIR, timeout=600)
    debs = list(pathlib.Path(out_dir).glob("*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"cpack made {debs}")
    return debs[0]


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("debootstrap"),
                     "needs root and debootstrap")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-package-", dir="/var/tmp"))
        cls.addClassCleanup(remove_tree, cls.tmp)
        cls.deb = build_package(cls.tmp / "out")

    def field(self, name):
        return run(["dpkg-deb", "-f", str(self.deb), name]).stdout.strip()

    def test_control_fields_and_contents(self):
        self.assertEqual(self.field("Package"), "zelvorine")
        self.assertEqual(self.field("Version"), "1.0")
        depends = self.field("Depends")
        for library in ["libglfw3", "libavcodec59", "librsvg2-2", "libsdl2-2.0-0", "libc6"]:
            self.assertIn(library, depends)
        self.assertNotIn("-dev", depends)
        self.assertIn("libgl1-mesa-dri", self.field("Recommends"))
        self.assertIn("xvfb", self.field("Recommends"))
        self.assertRegex(self.field("Description"),
                         r"(?s)^real-time demo Zelvorine by Plomvareth\n"
                         r" One fragment shader .*\n \.\n It needs")

        listing = run(["dpkg-deb", "-c", str(self.deb)]).stdout
        paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()
                 if not line.startswith("l")}
        links = [line for line in listing.splitlines() if line.startswith("l")]
        for path in ["/usr/bin/zelvorine", "/usr/share/zelvorine/assets/cables.json",
                     "/usr/share/zelvorine/assets/plomvareth.svg",
                     "/usr/share/zelvorine/assets/zelvorine.ogg",
                     "/usr/share/doc/zelvorine/copyright",
                     "/usr/share/doc/zelvorine/changelog.Debian.gz",
                     "/usr/share/man/man6/zelvorine.6.gz",
                     "/usr/share/bash-completion/completions/zelvorine",
                     "/usr/share/zsh/vendor-completions/_zelvorine",
                     "/usr/share/applications/org.plomvareth.zelvorine.desktop",
                     "/usr/share/metainfo/org.plomvareth.zelvorine.metainfo.xml",
                     "/usr/share/icons/hicolor/scalable/apps/zelvorine.svg"]:
            self.assertIn(path, paths)
        for size in [16, 24, 32, 48, 64, 128, 256]:
            self.assertIn(f"/usr/share/icons/hicolor/{size}x{size}/apps/zelvorine.png", paths)
        self.assertEqual(links, [])
        stray = [p for p in paths if os.path.basename(p.rstrip("/")).startswith(".")]
        self.assertEqual(stray, [])

        extracted = self.tmp / "extracted"
        run(["dpkg-deb", "-x", str(self.deb), str(extracted)])
        copyright_text = (extracted / "usr/share/doc/zelvorine/copyright").read_text()
        self.assertIn("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                      copyright_text)
        for text in ["License: Expat", "License: CC-BY-4.0", "Plomvareth"]:
            self.assertIn(text, copyright_text)
        with gzip.open(extracted / "usr/share/doc/zelvorine/changelog.Debian.gz", "rt") as f:
            self.assertRegex(f.readline(), r"^zelvorine \(1\.0\) ")
        # Debian's policy for the files: no group or world write, executables only in bin.
        modes = {line.split()[-1].lstrip("."): line.split()[0] for line in listing.splitlines()}
        self.assertEqual(modes["/usr/bin/zelvorine"], "-rwxr-xr-x")
        self.assertEqual(modes["/usr/share/zelvorine/assets/cables.json"], "-rw-r--r--")

    def test_installs_runs_and_purges_in_a_minimal_root(self):
        started = time.monotonic()
        tarball = cached_root(runtime_packages(self.deb))
        prepared = time.monotonic()
        root = self.tmp / "root"
        root.mkdir()
        run(["tar", "-C", str(root), "--numeric-owner", "-xf", str(tarball)])
        shutil.copy(self.deb, root / "tmp/zelvorine.deb")
        before = file_list(root)
        # No compiler, no development files: only runtime libraries.
        self.assertFalse((root / "usr/bin/cc").exists())
        self.assertEqual(list((root / "usr/include").glob("*.h")), [])

        result = chroot(root, "apt-get install -y -qq --no-install-recommends "
                              "/tmp/zelvorine.deb >/dev/null", check=False)
        self.assertEqual(result.returncode, 0, result.stderr)

        # The program runs as a user would, with a home of its own (Mesa's shader cache goes
        # there, by XDG_CACHE_HOME, as it ignores HOME): what a run leaves in a home is not the
        # package's.
        user = "mkdir -p /tmp/home && export HOME=/tmp/home XDG_CACHE_HOME=/tmp/home/.cache && "
        result = chroot(root, user + "cd /tmp && zelvorine --help", check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("--video=FILE", result.stdout)
        self.assertIn("zelvorine 1.0", result.stdout)
        result = chroot(root, user + "zelvorine -V", check=False)
        self.assertEqual((result.returncode, result.stdout), (0, "zelvorine 1.0\n"), result.stderr)

        export = (user + "mkdir -p /tmp/out && cd /tmp/out && SDL_AUDIODRIVER=dummy xvfb-run -a "
                  "-s '-screen 0 640x480x24' zelvorine --video range.mkv --from 30 --to 31 "
                  "--resolution 160x90 --samples 1")
        result = chroot(root, export, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        video = root / "tmp/out/range.mkv"
        probe = run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                     "stream=codec_name,nb_read_frames", "-of", "csv=p=0", str(video)]).stdout
        self.assertIn("h264,61", probe.replace("\n", " ") + " ")
        self.assertIn("opus", probe)
        # The same command without any display: the program starts its own private one.
        headless = (user + "cd /tmp/out && SDL_AUDIODRIVER=dummy zelvorine --video headless.mp4 "
                    "--from 30 --to 30.5 --resolution 160x90 --samples 1")
        result = chroot(root, headless, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        probe = run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                     "stream=codec_name,nb_read_frames", "-of", "csv=p=0",
                     str(root / "tmp/out/headless.mp4")]).stdout
        self.assertIn("h264,31", probe.replace("\n", " ") + " ")
        result = chroot(root, user + "zelvorine", check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Live playback needs a display", result.stderr)
        shutil.rmtree(root / "tmp/out")

        result = chroot(root, "apt-get purge -y -qq zelvorine >/dev/null", check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        (root / "tmp/zelvorine.deb").unlink()
        self.assertEqual(sorted(file_list(root) - before), [])
        print(f"package test: root ready in {prepared - started:.1f} s, "
              f"whole use in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    unittest.main()
