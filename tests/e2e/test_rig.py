"""The rig itself: a test whose set-up fails leaves no X server running."""
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import rig


def alive(pid):
    """Whether process `pid` still runs (a zombie, reaped or not, has ended)."""
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


class NoOrphanedServers(unittest.TestCase):
    def test_a_failing_class_set_up_stops_its_xvfb(self):
        started = []

        class FailingSetUp(rig.XvfbTestCase):
            """Enters the shared Xvfb, then fails in its own part of the set-up."""

            @classmethod
            def setUpClass(cls):
                super().setUpClass()
                started.append(cls.x.proc)
                raise RuntimeError("the rest of the set-up failed")

            def test_never_runs(self):
                raise AssertionError("a test ran although its class's set-up failed")

        result = unittest.TestResult()
        unittest.defaultTestLoader.loadTestsFromTestCase(FailingSetUp).run(result)
        self.assertEqual(len(result.errors), 1, result.errors)
        self.assertIn("the rest of the set-up failed", result.errors[0][1])
        self.assertEqual(result.testsRun, 0)
        self.assertEqual(len(started), 1)
        self.assertFalse(alive(started[0].pid), "the class's Xvfb runs on after its set-up failed")

    def test_a_server_that_reports_no_display_is_stopped(self):
        # An "Xvfb" first in PATH that writes nonsense where the display number belongs, then
        # stays, as a server would.
        folder = pathlib.Path(tempfile.mkdtemp(prefix="zelvorine-rig-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        pid_file = folder / "pid"
        fake = folder / "Xvfb"
        fake.write_text(f"#!/bin/sh\necho $$ > {pid_file}\necho nonsense >&$2\nexec sleep 60\n")
        fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
        path = os.environ["PATH"]
        os.environ["PATH"] = f"{folder}:{path}"
        self.addCleanup(os.environ.__setitem__, "PATH", path)
        with self.assertRaises(ValueError):
            rig.Xvfb().__enter__()
        self.assertFalse(alive(int(pid_file.read_text())),
                         "an Xvfb that reported no display runs on")

    def test_a_killed_test_leaves_no_xvfb(self):
        # A test process killed outright (CTest's time limit) runs no clean-up of its own.
        code = ("import time, rig\nx = rig.Xvfb(64, 64).__enter__()\n"
                "print(x.proc.pid, flush=True)\ntime.sleep(60)\n")
        test = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        try:
            server = int(test.stdout.readline())
        finally:
            test.kill()
            test.wait()
            test.stdout.close()
        deadline = time.monotonic() + 10
        while alive(server) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(server), "the Xvfb of a killed test runs on")


if __name__ == "__main__":
    unittest.main()
