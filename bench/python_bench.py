#!/usr/bin/env python3
"""The Python module's targets, on the benchmark's workload (made by isoline_gencvl in a
temporary folder, removed afterwards):

- isoline.rasterize_lines on the workload's lines held as numpy arrays, against
  rasterio.features.rasterize burning the same classes on the same grid from shapely
  LineStrings, its fastest input (Debian: python3-rasterio, python3-shapely), timed in this
  process to the raster, the geometries made beforehand and not timed. rasterio's burn runs on
  one thread whatever GDAL_NUM_THREADS says (GDAL's rasterizer has no threads), so
  rasterize_lines is timed on the run's threads (--threads, default every processor) and on one
  thread;
- isoline.convert_cvl on the contour file, against the program isoline_gridmaker converting it
  in a process of its own (the dialogue, the three outputs written), timed as a whole process.

    bench/python_bench.py BUILD_DIR [--mb 250] [--rows 10000] [--cols 10000] [--pixel 10]
                          [--interval 10] [--runs 5] [--threads N] [--no-rasterio]
                          [--input FILE.cvl]

BUILD_DIR is a release build with the benchmarks (build/release). --input takes a contour file
(one from bench/real_files.sh, say) instead of a generated one; the default interval is the
generator's step, which classes every line. --threads N runs the program (ISOLINE_THREADS),
convert_cvl and rasterize_lines on N threads. Runs alternate, each program's outputs removed
before its run, and the figures are medians. The lines are those of the gdal_rasterize comparison of isoline_bench_run:
a line runs from a line-start record to the next line-start or altitude record, and its class
is the level number its altitude gets, or 255 on no level; lines keep the file's order.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def generate_workload(build, o, path):
    """The benchmark's contour file at path: isoline_gencvl with the options' rows, columns,
    pixel size and size in MB."""
    subprocess.run([str(build / "bench" / "isoline_gencvl"), "--rows", str(o.rows), "--cols",
                    str(o.cols), "--pixel", str(o.pixel), "--target-mb", str(o.mb), "-o",
                    str(path)], check=True, stdout=subprocess.DEVNULL)


def read_lines(path):
    """The header and the polylines of a contour file: [(altitude, N x 2 float64 array)]."""
    import numpy as np
    values = np.fromstring(Path(path).read_bytes().replace(b"\r", b" "), sep=" ")
    records = values.reshape(-1, 3)
    header = records[:3]
    body = records[3:]
    codes = body[:, 0].astype(np.int64)
    # The altitude in force at each record: that of the last altitude record before it.
    last = np.where(codes == 7, np.arange(len(codes)), -1)
    last = np.maximum.accumulate(last)
    starts = np.flatnonzero(codes == 1)
    breaks = np.flatnonzero(codes != 0)
    ends = np.append(breaks, len(codes))[np.searchsorted(breaks, starts, side="right")]
    lines = []
    for start, end in zip(starts, ends):
        altitude = body[last[start], 2]
        lines.append((float(altitude), np.ascontiguousarray(body[start:end, 1:3])))
    extent = (header[0, 1], header[0, 2], header[1, 1], header[1, 2])
    return extent, lines


def median_time(function, runs):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--mb", type=float, default=250)
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--cols", type=int, default=10000)
    parser.add_argument("--pixel", type=float, default=10)
    parser.add_argument("--interval", type=int, default=10)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int)
    parser.add_argument("--no-rasterio", action="store_true")
    parser.add_argument("--input")
    o = parser.parse_args()
    build = Path(o.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import numpy as np
    import isoline

    scratch = Path(tempfile.mkdtemp(prefix="isoline_python_bench_"))
    try:
        folder = scratch / "images" / "bench"
        folder.mkdir(parents=True)
        cvl = folder / "big.cvl"
        if o.input:
            cvl.symlink_to(Path(o.input).resolve())
        else:
            generate_workload(build, o, cvl)
        size = cvl.stat().st_size / 1e6
        shape = f"{o.rows} x {o.cols}" if not o.input else Path(o.input).name
        cores = "all cores" if o.threads is None else f"{o.threads} threads"
        print(f"workload: {size:.1f} MB, {shape} at pixel {o.pixel:g}, interval {o.interval}, "
              f"{os.cpu_count()} processors, {cores}, {o.runs} runs each, load average "
              f"{os.getloadavg()[0]:.1f}")

        # convert_cvl against the program.
        program = build / "src" / "isoline_gridmaker"
        answers = f"bench big run {o.pixel:g} {o.interval}\n".encode()
        environment = dict(os.environ)
        if o.threads is not None:
            environment["ISOLINE_THREADS"] = str(o.threads)

        def run_program():
            for output in folder.glob("run_trdxf*"):
                output.unlink()
            subprocess.run([str(program)], input=answers, cwd=scratch, check=True,
                           stdout=subprocess.DEVNULL, start_new_session=True, env=environment)

        program_times, module_times = [], []
        for _ in range(o.runs):
            program_times.append(median_time(run_program, 1)[0])
            t, result = median_time(lambda: isoline.convert_cvl(cvl, o.pixel, o.interval,
                                                               threads=o.threads), 1)
            module_times.append(t)
        raw = (folder / "run_trdxf.raw").read_bytes()
        same = result.classes.tobytes() == raw
        p, m = statistics.median(program_times), statistics.median(module_times)
        print(f"isoline_gridmaker (whole process)   {p:7.3f} s")
        print(f"isoline.convert_cvl                 {m:7.3f} s   {m / p:.2f}x the program, "
              f"array {'equal to' if same else 'DIFFERENT from'} its raster")
        if not same:
            sys.exit("python_bench: convert_cvl's array is not the program's raster")
        levels = result.levels
        del result

        # rasterize_lines against rasterio, on the lines as numpy arrays.
        start = time.perf_counter()
        extent, lines = read_lines(cvl)
        vertices = sum(len(c) for _, c in lines)
        print(f"lines: {len(lines)} polylines, {vertices / 1e6:.1f} M vertices "
              f"(read into arrays in {time.perf_counter() - start:.1f} s, not timed)")

        def rasterize(threads=o.threads):
            return isoline.rasterize_lines(lines, o.pixel, o.interval, extent=extent,
                                           threads=threads)

        if o.no_rasterio:
            t, _ = median_time(rasterize, o.runs)
            print(f"isoline.rasterize_lines             {t:7.3f} s")
            return
        try:
            import rasterio.features
            from shapely.geometry import LineString
            from affine import Affine
        except ImportError:
            print("rasterio or shapely not found (Debian: python3-rasterio, python3-shapely): "
                  "the comparison is left out")
            return
        mine = rasterize()
        rows, cols = mine.classes.shape
        level_of = {a: k + 1 for k, a in enumerate(levels[:-1])}
        classes = [level_of.get(int(a), 255) for a, _ in lines]
        transform = Affine(*mine.transform.affine)
        start = time.perf_counter()
        shapes = [(LineString(c), k) for (_, c), k in zip(lines, classes)]
        made = time.perf_counter() - start

        def burn():
            with rasterio.Env(GDAL_NUM_THREADS="ALL_CPUS"):
                return rasterio.features.rasterize(shapes, out_shape=(rows, cols), fill=255,
                                                   transform=transform, dtype="uint8")

        # Interleaved: each run takes the three in turn.
        all_cores, one_thread, theirs_times = [], [], []
        theirs = None
        for _ in range(o.runs):
            all_cores.append(median_time(rasterize, 1)[0])
            one_thread.append(median_time(lambda: rasterize(1), 1)[0])
            t_burn, theirs = median_time(burn, 1)
            theirs_times.append(t_burn)
        t = statistics.median(all_cores)
        t1 = statistics.median(one_thread)
        r = statistics.median(theirs_times)
        agree = np.mean(theirs == mine.classes) * 100
        either = (theirs != 255) | (mine.classes != 255)
        agree_drawn = np.mean(theirs[either] == mine.classes[either]) * 100
        print(f"rasterio.features.rasterize         {r:7.3f} s   one thread, from shapely "
              f"LineStrings made beforehand in {made:.3f} s")
        print(f"isoline.rasterize_lines, {cores:<10} {t:7.3f} s   {t / r:.2f}x rasterio")
        print(f"isoline.rasterize_lines, 1 thread   {t1:7.3f} s   {t1 / r:.2f}x rasterio")
        print(f"cells equal: {agree:.3f} % (classified in either: {agree_drawn:.1f} %)")
        print(f"load average at the end {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
