#!/usr/bin/python3
"""Measurements through the Python iterator, from the emulator with 20 frequencies.

    bench_measurements.py [--seconds 5] [--rates 0,1000] [--bin-dir build/bin]

For each emulator rate (0: as fast as the line takes them) it connects to a
fresh tavsim (at rate 0 niced, as tav_bench_ingest runs it), sets 20
receive frequencies, runs acquisition for --seconds and iterates over
tav.measurements(), touching both arrays of every measurement. It prints the
measurements handed out per second, the records the library received per
second, the records lost (replaced before the poller took them), and the
process CPU time (library threads, poller and interpreter) per measurement
handed out and per record received. Then it runs the C++ client's figure,
tav_bench_ingest at rate 0 (library alone: framing, data node and logger),
when it is in --bin-dir.
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import time

import wctav32


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def run_python(tavsim, rate, seconds, poll):
    nice = (lambda: os.nice(19)) if rate == 0 else None
    sim = subprocess.Popen([tavsim, "--quiet", "--rate", str(rate)], stdout=subprocess.PIPE, text=True,
                           preexec_fn=nice)
    try:
        port = sim.stdout.readline().strip()
        with wctav32.Instrument(port) as tav:
            tav.set_freqs(0, wctav32.FreqTable(freqbase=30, freqs=[33 + 66 * i for i in range(20)]))
            measurements = tav.measurements(timeout=2.0, **({"poll": poll} if poll else {}))
            tav.run()
            handed = 0
            total = 0.0
            t0, cpu0 = time.perf_counter(), cpu_seconds()
            for m in measurements:
                total += float(m.ip[0]) + float(m.qd[-1])
                handed += 1
                if handed & 255 == 0 and time.perf_counter() - t0 >= seconds:
                    break
            wall, cpu = time.perf_counter() - t0, cpu_seconds() - cpu0
            received, lost = measurements.received, measurements.lost
            measurements.close()
            tav.stop()
            pairs = len(m.qd)
    finally:
        sim.terminate()
        sim.wait()
    return dict(rate=rate, handed=handed / wall, received=received / wall, lost=lost, pairs=pairs,
                cpu_handed=cpu * 1e6 / max(handed, 1), cpu_received=cpu * 1e6 / max(received, 1))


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
    parser.add_argument("--seconds", type=float, default=5.0, help="measuring time per rate (default 5)")
    parser.add_argument("--rates", default="0,1000,60", help="emulator rates, 0: full rate (default 0,1000,60)")
    parser.add_argument("--poll", type=float, help="the iterator's poll period, s (default: the package's)")
    parser.add_argument("--bin-dir", default=os.path.join(here, "..", "..", "build", "bin"),
                        help="folder with tavsim and tav_bench_ingest (default build/bin)")
    args = parser.parse_args()
    tavsim = os.path.join(args.bin_dir, "tavsim")
    if not os.access(tavsim, os.X_OK):
        sys.exit("no tavsim in %s (--bin-dir)" % args.bin_dir)

    print("Python iterator, 20 frequencies, %g s per rate, poll %s (wctav32 from %s)" % (
        args.seconds, "%g s" % args.poll if args.poll else "default", wctav32.__file__))
    print("%-10s %14s %14s %10s %18s %18s" % ("rate", "handed out/s", "received/s", "lost", "CPU us/handed",
                                             "CPU us/received"))
    for rate in [float(r) for r in args.rates.split(",")]:
        r = run_python(tavsim, rate, args.seconds, args.poll)
        assert r["pairs"] == 20
        print("%-10s %14.0f %14.0f %10d %18.1f %18.1f" % ("full" if rate == 0 else "%g/s" % rate, r["handed"],
                                                          r["received"], r["lost"], r["cpu_handed"],
                                                          r["cpu_received"]))
    cpp = run_cpp(args.bin_dir)
    if cpp:
        print("C++ client (tav_bench_ingest, full rate, library with logger): %.0f records/s, lost %d, "
              "%.1f us CPU per record" % (cpp.get("records_per_s", 0), cpp.get("lost", 0),
                                          cpp.get("cpu_us_per_record", 0)))
    else:
        print("C++ client: tav_bench_ingest not in %s (built with the benchmarks); "
              "it measured about 45000 records/s, lost 0, 7.6 us CPU per record" % args.bin_dir)


if __name__ == "__main__":
    main()
