"""The installed package, imported from a moved copy of the installed tree."""
import os
import shutil
import subprocess
import sys

import pytest

BUILD_DIR = os.environ.get("TAV_BUILD_DIR")

SCRIPT = r"""
import sys, wctav32
with wctav32.Instrument(sys.argv[1]) as tav:
    print("version", tav.library_version.split()[0], tav.firmware_version)
print("package", wctav32.__file__)
for line in open("/proc/self/maps"):
    if "libWcTAV32" in line:
        print("library", line.split()[-1])
        break
"""


@pytest.mark.skipif(not BUILD_DIR, reason="TAV_BUILD_DIR names no build tree")
def test_installed_package_works_from_a_moved_prefix(tmp_path):
    first, moved = tmp_path / "first", tmp_path / "moved"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(first)], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    shutil.move(str(first), str(moved))
    site = moved / "lib" / "python3" / "dist-packages"
    assert (site / "wctav32" / "__init__.py").is_file()

    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    sim = subprocess.Popen([str(moved / "bin" / "tavsim"), "--quiet"], stdout=subprocess.PIPE, text=True)
    try:
        port = sim.stdout.readline().strip()
        run = subprocess.run(["/usr/bin/python3", "-c", SCRIPT, port], env=env, cwd=str(tmp_path),
                             capture_output=True, text=True, timeout=60)
    finally:
        sim.terminate()
        sim.wait(10)
        sim.stdout.close()
    assert run.returncode == 0, run.stderr
    lines = dict(line.split(" ", 1) for line in run.stdout.splitlines())
    assert lines["version"].startswith("WTAVLIB.") and lines["version"].endswith(" VOVIZ.230101")
    assert lines["package"].startswith(str(site))
    library = os.path.realpath(lines["library"])
    assert library.startswith(str(moved)), library
    assert not library.startswith(os.path.realpath(BUILD_DIR))
