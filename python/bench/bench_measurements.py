#!/usr/bin/python3
"""Measurements through the Python iterator, from the emulator with 20 frequencies.

    bench_measurements.py [--seconds 5] [--rates 0,1000,60] [--bin-dir build/bin]

For each emulator rate (0: as fast as the line takes them) it connects to a
fresh tavsim (at rate 0 niced, as tav_bench_ingest runs it), sets 20
receive frequencies, logs the survey, runs acquisition for --seconds, then
stops it, and iterates over tav.measurements() until the last measurement,
touching both arrays of every one. It prints the measurements handed out
per second, the measurements lost (the survey log's lines that the
iteration did not hand out: the logger writes every record the library
receives) and the process CPU time per measurement handed out (library
threads and interpreter; the emulator is another process). Then it runs the
C++ client's figure, tav_bench_ingest at rate 0 (library alone: framing,
data node and logger), when it is in --bin-dir. Exits 1 when anything was
lost.
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

import wctav32


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def log_lines(path):
    with open(path, "rb") as f:
        return sum(1 for line in f.read().split(b"\n")[1:] if line.strip())


def run_python(tavsim, rate, seconds, folder):
    nice = (lambda: os.nice(19)) if rate == 0 else None
    sim = subprocess.Popen([tavsim, "--quiet", "--rate", str(rate)], stdout=subprocess.PIPE, text=True,
                           preexec_fn=nice)
    try:
        port = sim.stdout.readline().strip()
        with wctav32.Instrument(port) as tav:
            tav.set_freqs(0, wctav32.FreqTable(freqbase=30, freqs=[33 + 66 * i for i in range(20)]))
            em = tav.log_open(os.path.join(folder, "bench_%g" % rate))
            measurements = tav.measurements(timeout=1.0)
            tav.run()
            handed = 0
            total = 0.0
            stopped = False
            t0, cpu0 = time.perf_counter(), cpu_seconds()
            last = t0
            for m in measurements:
                total += float(m.ip[0]) + float(m.qd[-1])
                handed += 1
                if handed & 255 == 0:
                    last = time.perf_counter()
                    if not stopped and last - t0 >= seconds:
                        tav.stop()
                        stopped = True
            if not stopped:
                tav.stop()
            wall, cpu = max(last, t0 + seconds) - t0, cpu_seconds() - cpu0
            queue_lost = measurements.lost
            pairs = len(m.qd)
            tav.log_close()
            logged = log_lines(em)
    finally:
        sim.terminate()
        sim.wait()
    return dict(rate=rate, handed=handed / wall, lost=logged - handed, queue_lost=queue_lost, pairs=pairs,
                cpu_handed=cpu * 1e6 / max(handed, 1))


def run_cpp(bin_dir):
    ingest = os.path.join(bin_dir, "tav_bench_ingest")
    if not os.access(ingest, os.X_OK):
        return None
    out = subprocess.run([ingest, "--benchmark_filter=rate:0/"], capture_output=True, text=True, timeout=300).stdout
    found = {k: float(v) * (1000 if suffix == "k" else 1)
             for k, v, suffix in re.findall(r"(\w+)=([\d.]+)(k?)", out)}
    return found or None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0, help="acquisition time per rate (default 5)")
    parser.add_argument("--rates", default="0,1000,60", help="emulator rates, 0: full rate (default 0,1000,60)")
    parser.add_argument("--bin-dir", default=os.path.join(here, "..", "..", "build", "bin"),
                        help="folder with tavsim and tav_bench_ingest (default build/bin)")
    args = parser.parse_args()
    tavsim = os.path.join(args.bin_dir, "tavsim")
    if not os.access(tavsim, os.X_OK):
        sys.exit("no tavsim in %s (--bin-dir)" % args.bin_dir)

    print("Python iterator, 20 frequencies, %g s per rate (wctav32 from %s); limit: lost 0" % (
        args.seconds, wctav32.__file__))
    print("%-10s %14s %8s %12s %16s" % ("rate", "handed out/s", "lost", "queue lost", "CPU us/handed"))
    status = 0
    with tempfile.TemporaryDirectory() as folder:
        for rate in [float(r) for r in args.rates.split(",")]:
            r = run_python(tavsim, rate, args.seconds, folder)
            assert r["pairs"] == 20
            print("%-10s %14.0f %8d %12d %16.1f" % ("full" if rate == 0 else "%g/s" % rate, r["handed"], r["lost"],
                                                   r["queue_lost"], r["cpu_handed"]))
            if r["lost"] != 0:
                status = 1
    cpp = run_cpp(args.bin_dir)
    if cpp:
        print("C++ client (tav_bench_ingest, full rate, library with logger): %.0f records/s, lost %d, "
              "%.1f us CPU per record" % (cpp.get("records_per_s", 0), cpp.get("lost", 0),
                                          cpp.get("cpu_us_per_record", 0)))
    else:
        print("C++ client: tav_bench_ingest not in %s (built with the benchmarks)" % args.bin_dir)
    sys.exit(status)


if __name__ == "__main__":
    main()
