#!/usr/bin/env python3
"""isoline_surface beside the field's tools, on contours traced from real DEMs: for each case a
DEM is resampled (cubic) to the case's grid, gdal_contour traces its contours into a GeoPackage,
and each tool interpolates them back onto that grid:

- isoline_surface (ISOLINE_THREADS=--threads);
- GRASS v.to.rast then r.surf.contour (their wall times apart; GRASS's start-up, timed on
  g.region alone, taken off each);
- gdal_grid -a linear (Delaunay on the lines' vertices).

The runs alternate, --runs times (medians), and each surface is compared with the DEM: RMSE,
mean and 99th percentile of the absolute error. The inputs go to a temporary folder, removed
afterwards. The machine's load average is printed with the figures.

    bench/surface_bench.py BUILD_DIR [--data ../shared/data] [--runs 3] [--threads 8]
                           [--cases j20-10,j80-20,v2-5] [--big] [--no-peers]

BUILD_DIR is a release build with the GDAL companions; --data the folder of
jacksboro_dem_80m.tif and volcano_dem_10m.tif. --big adds the Jacksboro DEM cubic to 3 m (some
100 M cells) from its 10 m contours, isoline_surface alone (isoline_measure gives its peak
memory).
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

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

# name: (DEM file, pixel of the grid, contour interval, DEM the contours are traced from (its
# pixel; None: the grid's DEM))
CASES = {
    "j20-10": ("jacksboro_dem_80m.tif", 20.0, 10.0, None),
    "j80-20": ("jacksboro_dem_80m.tif", 20.0, 20.0, 80.0),
    "j10-5": ("jacksboro_dem_80m.tif", 10.0, 5.0, None),
    "v2-5": ("volcano_dem_10m.tif", 2.0, 5.0, None),
    "v1-2": ("volcano_dem_10m.tif", 1.0, 2.0, None),
    "j3-10": ("jacksboro_dem_80m.tif", 3.0, 10.0, None),
}


def run(argv, env=None, cwd=None):
    """Wall seconds of one run."""
    start = time.perf_counter()
    done = subprocess.run([str(a) for a in argv], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"surface_bench: {' '.join(map(str, argv))} failed:\n{done.stderr}")
    return time.perf_counter() - start


def measured(build, argv, env):
    """Wall seconds and peak RSS MiB of one run in a fresh process (isoline_measure)."""
    command = [str(build / "bench" / "isoline_measure")]
    for name, value in env.items():
        command += ["--env", f"{name}={value}"]
    command += ["--stdout", os.devnull, "--", *map(str, argv)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    if out[out.index("status") + 1] != "0":
        sys.exit(f"surface_bench: {' '.join(map(str, argv))} failed")
    return float(out[out.index("seconds") + 1]), float(out[out.index("max_rss_mib") + 1])


def errors(dem, surface):
    """RMSE, mean and 99th percentile of |surface - dem| over the cells both give."""
    a = gdal.Open(str(dem)).ReadAsArray().astype(np.float64)
    ds = gdal.Open(str(surface))
    b = ds.ReadAsArray().astype(np.float64)
    nodata = ds.GetRasterBand(1).GetNoDataValue()
    ok = np.isfinite(a) & np.isfinite(b) & (np.abs(b) < 1e30)
    if nodata is not None:
        ok &= b != nodata
    e = np.abs(a[ok] - b[ok])
    return float(np.sqrt(np.mean(e * e))), float(e.mean()), float(np.percentile(e, 99)), ok.mean()


def prepare(case, data, folder):
    """The case's DEM on its grid, its contours, and the grid's extent and size."""
    name, pixel, interval, traced = CASES[case]
    dem = folder / f"{case}_dem.tif"
    subprocess.run(["gdalwarp", "-q", "-overwrite", "-r", "cubic", "-tr", str(pixel), str(pixel),
                    "-co", "TILED=YES", data / name, dem], check=True)
    source = dem
    if traced is not None:
        source = folder / f"{case}_traced.tif"
        subprocess.run(["gdalwarp", "-q", "-overwrite", "-r", "cubic", "-tr", str(traced),
                        str(traced), data / name, source], check=True)
    lines = folder / f"{case}_contours.gpkg"
    subprocess.run(["gdal_contour", "-q", "-a", "ELEV", "-i", str(interval), source, lines],
                   check=True)
    ds = gdal.Open(str(dem))
    g = ds.GetGeoTransform()
    cols, rows = ds.RasterXSize, ds.RasterYSize
    extent = (g[0], g[3] + g[5] * rows, g[0] + g[1] * cols, g[3])
    return dem, lines, pixel, extent, cols, rows


class Grass:
    """A GRASS location on the case's DEM, its contours imported once."""

    def __init__(self, folder, dem, lines):
        self.location = folder / "grass"
        shutil.rmtree(self.location, ignore_errors=True)
        subprocess.run(["grass", "-c", dem, "-e", self.location], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mapset = self.location / "PERMANENT"
        self.exec("v.in.ogr", f"input={lines}", "output=lines", "--overwrite")

    def exec(self, *argv):
        return run(["grass", self.mapset, "--exec", *argv])

    def surface(self, out):
        start_up = self.exec("g.region", "-p")
        rasterize = self.exec("v.to.rast", "input=lines", "output=lines_r", "use=attr",
                              "attribute_column=ELEV", "--overwrite") - start_up
        interpolate = self.exec("r.surf.contour", "input=lines_r", "output=surface",
                                "--overwrite") - start_up
        self.exec("r.out.gdal", "input=surface", f"output={out}", "type=Float32",
                  "--overwrite", "-c", "-f")
        return rasterize, interpolate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--data", type=Path,
                        default=Path(__file__).resolve().parents[1] / ".." / "shared" / "data")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--cases", default="j20-10,j80-20,v2-5")
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--no-peers", action="store_true")
    args = parser.parse_args()
    tool = args.build / "tools" / "surface" / "isoline_surface"
    cases = args.cases.split(",")
    env = dict(os.environ, ISOLINE_THREADS=str(args.threads))
    peers = not args.no_peers and shutil.which("grass") and shutil.which("gdal_grid")
    with tempfile.TemporaryDirectory(prefix="surface_bench_") as scratch:
        folder = Path(scratch)
        for case in cases + (["j3-10"] if args.big else []):
            dem, lines, pixel, extent, cols, rows = prepare(case, args.data, folder)
            te = [str(v) for v in extent]
            ours = folder / "ours.tif"
            ours_argv = [tool, "-q", "-a", "ELEV", "-tr", pixel, "-te", *te, "-co",
                         "COMPRESS=NONE", lines, ours]
            times = {"isoline_surface": [], "v.to.rast": [], "r.surf.contour": [],
                     "gdal_grid linear": []}
            memory = []
            grass = Grass(folder, dem, lines) if peers and case != "j3-10" else None
            for _ in range(args.runs):
                wall, rss = measured(args.build, ours_argv,
                                     {"ISOLINE_THREADS": str(args.threads)})
                times["isoline_surface"].append(wall)
                memory.append(rss)
                if grass is not None:
                    a, b = grass.surface(folder / "grass.tif")
                    times["v.to.rast"].append(a)
                    times["r.surf.contour"].append(b)
                    times["gdal_grid linear"].append(run(
                        ["gdal_grid", "-q", "-a", "linear", "-zfield", "ELEV", "-ot", "Float32",
                         "-txe", te[0], te[2], "-tye", te[3], te[1], "-outsize", cols, rows,
                         lines, folder / "gdal_grid.tif"]))
            load = os.getloadavg()[0]
            print(f"\n{case}: {CASES[case][0]} cubic to {pixel:g} m ({cols} x {rows}, "
                  f"{cols * rows / 1e6:.1f} M cells), contours every {CASES[case][2]:g} m"
                  + (f" traced at {CASES[case][3]:g} m" if CASES[case][3] else "")
                  + f"; {args.threads} threads, load {load:.1f}")
            print(f"  {'tool':<28} {'wall s':>8} {'RMSE m':>8} {'mean m':>8} {'p99 m':>8}")
            results = [("isoline_surface", statistics.median(times["isoline_surface"]), ours)]
            if grass is not None:
                results.append(("v.to.rast + r.surf.contour",
                                statistics.median(times["v.to.rast"]) +
                                statistics.median(times["r.surf.contour"]),
                                folder / "grass.tif"))
                results.append(("gdal_grid -a linear",
                                statistics.median(times["gdal_grid linear"]),
                                folder / "gdal_grid.tif"))
            for name, wall, path in results:
                rmse, mean, p99, share = errors(dem, path)
                print(f"  {name:<28} {wall:8.2f} {rmse:8.3f} {mean:8.3f} {p99:8.3f}"
                      + ("" if share > 0.999 else f"  ({share:.1%} of the cells)"))
            print(f"  isoline_surface peak memory {statistics.median(memory):.0f} MiB, "
                  f"{statistics.median(memory) * 2**20 / (cols * rows):.1f} bytes a cell")


if __name__ == "__main__":
    main()
