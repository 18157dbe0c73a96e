"""Fixtures: the emulator program on a pseudo-terminal, and the build's programs.

TAV_BIN_DIR names the folder with tavsim and tavsurvey (ctest sets it, with
PYTHONPATH pointing at the build tree's copy of the package).
"""
import os
import subprocess

import pytest

BIN_DIR = os.environ.get("TAV_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))


def program(name):
    path = os.path.join(BIN_DIR, name)
    if not os.access(path, os.X_OK):
        pytest.skip("%s is not built" % path)
    return path


class Emulator:
    """tavsim --quiet as a child process; its first line is the pty path."""

    def __init__(self, *args):
        self.process = subprocess.Popen([program("tavsim"), "--quiet", *args], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        self.port = self.process.stdout.readline().strip()
        if not self.port.startswith("/"):
            self.stop()
            raise RuntimeError("tavsim printed no port")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def emulator():
    """Starts tavsim with the given arguments; every one started is stopped after the test."""
    started = []

    def start(*args):
        e = Emulator(*args)
        started.append(e)
        return e

    yield start
    for e in started:
        e.stop()


@pytest.fixture
def tav(emulator):
    import wctav32

    with wctav32.Instrument(emulator().port) as instrument:
        yield instrument
