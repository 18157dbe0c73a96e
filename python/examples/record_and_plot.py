#!/usr/bin/python3
"""Records a survey from an instrument (or the emulator) and plots its profiles.

    record_and_plot.py [--port DEVICE] [--seconds 10] [--out survey] [--tavsim PATH]

Without --port it starts the emulator (tavsim from --tavsim, the PATH, or
the build tree) and records from it. The survey is logged by the library
(OUT_em.csv); the measurements are taken through the iterator at the same
time and drawn with matplotlib: in-phase and quadrature per receive
frequency along the instrument time, saved as OUT_profiles.png.
"""
import argparse
import os
import shutil
import subprocess
import sys

import numpy as np

import wctav32


def start_emulator(path):
    """tavsim --quiet; its first line is the pseudo-terminal to connect to."""
    candidates = [path, shutil.which("tavsim"),
                  os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin", "tavsim")]
    program = next((c for c in candidates if c and os.access(c, os.X_OK)), None)
    if program is None:
        sys.exit("no tavsim found: give --port or --tavsim")
    sim = subprocess.Popen([program, "--quiet"], stdout=subprocess.PIPE, text=True)
    return sim, sim.stdout.readline().strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", help="serial device (default: start the emulator)")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to record (default 10)")
    parser.add_argument("--out", default="survey", help="base name of the survey files (default survey)")
    parser.add_argument("--tavsim", help="the emulator program")
    args = parser.parse_args()

    sim = None
    port = args.port
    if port is None:
        sim, port = start_emulator(args.tavsim)
    try:
        with wctav32.Instrument(port) as tav:
            hz = tav.rx_freqs.hertz
            print("%s, firmware %s, %d receive frequencies: %s Hz" % (
                tav.sensor_model, tav.firmware_version, len(hz), ", ".join("%.0f" % h for h in hz)))
            em = tav.log_open(args.out)
            times, ip, qd = [], [], []
            measurements = tav.measurements(timeout=2.0)
            tav.run()
            for m in measurements:
                times.append(m.time)
                ip.append(m.ip)
                qd.append(m.qd)
                if m.time - times[0] >= args.seconds * 1000:
                    break
            tav.stop()
            measurements.close()
            tav.log_close()
            print("%d measurements (%d lost), logged to %s" % (len(times), measurements.lost, em))
    finally:
        if sim is not None:
            sim.terminate()
            sim.wait()
    if not times:
        sys.exit("no measurement arrived")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = (np.asarray(times, dtype=np.float64) - times[0]) / 1000.0
    ip, qd = np.vstack(ip), np.vstack(qd)
    figure, axes = plt.subplots(len(hz), 1, sharex=True, figsize=(10, 2.2 * len(hz)), squeeze=False)
    for k, ax in enumerate(axes[:, 0]):
        ax.plot(t, ip[:, k], label="in-phase", lw=0.8)
        ax.plot(t, qd[:, k], label="quadrature", lw=0.8)
        ax.set_ylabel("%.0f Hz (ppm)" % hz[k])
        ax.grid(alpha=0.3)
    axes[0, 0].legend(loc="upper right")
    axes[-1, 0].set_xlabel("instrument time (s)")
    figure.suptitle("%s: %d measurements" % (os.path.basename(args.out), len(times)))
    figure.tight_layout()
    picture = args.out + "_profiles.png"
    figure.savefig(picture, dpi=100)
    print("profiles drawn in", picture)


if __name__ == "__main__":
    main()
