#!/usr/bin/env python3
"""isoline_rasterize and isoline_import on a GeoPackage, beside the field's tool and the engine,
on the benchmark's workload (made by isoline_gencvl in a temporary folder, removed afterwards,
and converted to a GeoPackage once, by ogr2ogr from a CSV of its lines):

- isoline_rasterize against gdal_rasterize burning the classes on the same grid, with the same
  creation options: GeoTIFF tiled DEFLATE, and uncompressed (TILED=NO, COMPRESS=NONE);
- isoline_rasterize from the GeoPackage against isoline_gridmaker on the equivalent .cvl (the
  one isoline_import writes from it);
- isoline_import of the GeoPackage, and isoline_rasterize uncompressed, against the same
  programs of an earlier build (--before).

    bench/gis_bench.py BUILD_DIR [--before OLD_BUILD_DIR] [--mb 160] [--rows 10000]
                       [--cols 10000] [--pixel 3] [--interval 10] [--runs 5] [--memory 2G]
                       [--threads N] [--gpkg FILE.gpkg --field NAME --layer NAME]

--gpkg takes a GeoPackage of contour lines instead of the generated one (lines traced from a
real DEM by gdal_contour, say): its altitude field --field, its layer --layer; gdal_rasterize
then burns that field, on the same grid. --threads sets ISOLINE_THREADS for every process (and
isoline_rasterize's compression: GDAL_NUM_THREADS is left unset, which gdal_rasterize's tiled
DEFLATE is many times slower with).

BUILD_DIR is a release build with the benchmarks and the GDAL companions (isoline_measure times
each run in a fresh process and takes its peak resident memory). Runs alternate and the figures
are medians; every process has all cores (ISOLINE_THREADS unset, or --threads) and, with
--memory, that ISOLINE_MEMORY. The rasters of the two isoline_rasterize runs and the .cvl route
are compared where they lie on the same grid, and with --before the GeoTIFF of the earlier build.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from python_bench import generate_workload, read_lines  # noqa: E402


def measure(build, argv, cwd, env, stdin=None):
    """Wall seconds and peak RSS MiB of one run in a fresh process."""
    command = [str(build / "bench" / "isoline_measure")]
    for name, value in env.items():
        command += ["--env", f"{name}={value}"]
    if stdin is not None:
        command += ["--stdin", str(stdin)]
    command += ["--stdout", os.devnull, "--", *map(str, argv)]
    out = subprocess.run(command, cwd=cwd, check=True, capture_output=True, text=True).stdout
    fields = out.split()
    if fields[fields.index("status") + 1] != "0":
        sys.exit(f"gis_bench: {' '.join(map(str, argv))} failed")
    return float(fields[fields.index("seconds") + 1]), float(fields[fields.index("max_rss_mib") + 1])


def write_gpkg(cvl, gpkg, interval, scratch):
    """The lines of the contour file as a GeoPackage layer "contours" with fields elev and class
    (the level number of elev, 255 for none), in the file's order."""
    extent, lines = read_lines(cvl)
    lowest = int(min(a for a, _ in lines))
    csv = scratch / "lines.csv"
    with open(csv, "w") as out:
        out.write("WKT,elev,class\n")
        for altitude, xy in lines:
            level = int((int(altitude) - lowest) // interval) + 1
            points = ",".join(f"{x!r} {y!r}" for x, y in xy)
            out.write(f'"LINESTRING ({points})",{altitude!r},{level if level < 255 else 255}\n')
    (scratch / "lines.csvt").write_text("WKT,Real,Integer\n")
    subprocess.run(["ogr2ogr", "-f", "GPKG", str(gpkg), str(csv), "-nln", "contours", "-nlt",
                    "LINESTRING", "-oo", "KEEP_GEOM_COLUMNS=NO"], check=True)
    csv.unlink()
    return extent, sum(len(xy) for _, xy in lines), len(lines)


def band_bytes(path):
    """The pixels of a raster's band 1, through gdal_translate to raw bytes."""
    raw = Path(str(path) + ".bin")
    subprocess.run(["gdal_translate", "-q", "-of", "ENVI", str(path), str(raw)], check=True)
    data = raw.read_bytes()
    for p in raw.parent.glob(raw.name + "*"):
        p.unlink()
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--before")
    parser.add_argument("--mb", type=float, default=160)
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--cols", type=int, default=10000)
    parser.add_argument("--pixel", type=float, default=3)
    parser.add_argument("--interval", type=int, default=10)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--memory")
    parser.add_argument("--threads", type=int)
    parser.add_argument("--gpkg")
    parser.add_argument("--field", default="elev")
    parser.add_argument("--layer", default="contours")
    o = parser.parse_args()
    build = Path(o.build).resolve()
    env = {"ISOLINE_MEMORY": o.memory} if o.memory else {}
    if o.threads:
        env["ISOLINE_THREADS"] = str(o.threads)
    rasterize = build / "tools" / "rasterize" / "isoline_rasterize"
    importer = build / "tools" / "import" / "isoline_import"
    gridmaker = build / "src" / "isoline_gridmaker"

    scratch = Path(tempfile.mkdtemp(prefix="isoline_gis_bench_"))
    try:
        folder = scratch / "images" / "bench"
        folder.mkdir(parents=True)
        cvl = folder / "big.cvl"
        if o.gpkg:
            gpkg = Path(o.gpkg).resolve()
            field, burnt = o.field, o.field
        else:
            source = scratch / "source.cvl"
            generate_workload(build, o, source)
            gpkg = scratch / "lines.gpkg"
            write_gpkg(source, gpkg, o.interval, scratch)
            source.unlink()
            field, burnt, o.layer = "elev", "class", "contours"
        subprocess.run([str(importer), "-q", "-a", field, str(gpkg), str(cvl)], check=True)
        _, lines = read_lines(cvl)
        vertices, count = sum(len(xy) for _, xy in lines), len(lines)
        del lines
        load = os.getloadavg()[0]
        print(f"workload: {gpkg.stat().st_size / 1e6:.0f} MB GeoPackage"
              f"{' ' + gpkg.name if o.gpkg else ' (generated)'}, {count} lines, "
              f"{vertices / 1e6:.1f} M vertices; pixel {o.pixel:g}, interval {o.interval}; "
              f"{os.cpu_count()} processors; load average {load:.1f} at the start; "
              f"{o.runs} runs each, alternately"
              + (f"; ISOLINE_MEMORY={o.memory}" if o.memory else "")
              + (f"; ISOLINE_THREADS={o.threads}" if o.threads else ""))

        # The grid isoline_rasterize lays over the lines (isoline_gridmaker's over the .cvl's
        # header), for gdal_rasterize too.
        head = cvl.read_text().split(maxsplit=9)
        min_x, min_y, max_x, max_y = map(float, (head[1], head[2], head[4], head[5]))
        cols = int((max_x - min_x) / o.pixel + 0.5)
        rows = int((max_y - min_y) / o.pixel + 0.5)
        te = [repr(min_x), repr(min_y), repr(min_x + cols * o.pixel), repr(min_y + rows * o.pixel)]
        ours = [rasterize, "-q", "-a", field, "-tr", f"{o.pixel:g}", "-interval",
                str(o.interval)]
        gdal = ["gdal_rasterize", "-q", "-ot", "Byte", "-a", burnt, "-init", "255", "-a_nodata",
                "255", "-te", *te, "-ts", str(cols), str(rows), "-l", o.layer]
        deflate = ["-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"]
        plain = ["-co", "TILED=NO", "-co", "COMPRESS=NONE"]
        cases = {
            "isoline_rasterize, tiled DEFLATE": ours + deflate + [gpkg, scratch / "o_d.tif"],
            "gdal_rasterize, tiled DEFLATE": gdal + deflate + [gpkg, scratch / "g_d.tif"],
            "isoline_rasterize, uncompressed": ours + plain + [gpkg, scratch / "o_n.tif"],
            "gdal_rasterize, uncompressed": gdal + plain + [gpkg, scratch / "g_n.tif"],
            "isoline_gridmaker on the .cvl": [gridmaker],
            "isoline_import": [importer, "-q", "-a", field, gpkg, scratch / "now.cvl"],
        }
        answers = scratch / "answers.txt"
        answers.write_text(f"bench big run {o.pixel:g} {o.interval}\n")
        if o.before:
            before = Path(o.before).resolve() / "tools"
            cases["isoline_import, before"] = [before / "import" / "isoline_import", "-q", "-a",
                                               field, gpkg, scratch / "before.cvl"]
            cases["isoline_rasterize, uncompressed, before"] = (
                [before / "rasterize" / "isoline_rasterize"] + ours[1:] + plain +
                [gpkg, scratch / "b_n.tif"])
        times = {name: [] for name in cases}
        memory = {name: [] for name in cases}
        for _ in range(o.runs):
            for name, argv in cases.items():
                # Each run makes its output afresh (gdal_rasterize would update one).
                if isinstance(argv[-1], Path):
                    # The .prj that isoline_import writes beside its .cvl too.
                    for p in scratch.glob(argv[-1].stem + ".*"):
                        p.unlink()
                if name.startswith("isoline_gridmaker"):
                    t, m = measure(build, argv, scratch, env, stdin=answers)
                else:
                    t, m = measure(build, argv, scratch, env)
                times[name].append(t)
                memory[name].append(m)
        # The last runs' rasters: isoline_rasterize's pixels and isoline_gridmaker's raw raster.
        # isoline_rasterize lays gdal_rasterize's grid over the lines (their envelope widened by
        # half a pixel), isoline_gridmaker its own over the header: the same grid on the generated
        # workload, and on a GeoPackage whose envelope is not on a multiple of the pixel.
        pixels = band_bytes(scratch / "o_n.tif")
        raw = (folder / "run_trdxf.raw").read_bytes()
        comparable = len(pixels) == len(raw)
        same = pixels == raw or not comparable
        if o.before:
            same = same and (scratch / "o_n.tif").read_bytes() == (scratch / "b_n.tif").read_bytes()
        med = {name: statistics.median(t) for name, t in times.items()}
        print(f"load average after: {os.getloadavg()[0]:.1f}\n")
        print("| process | median s | peak RSS MiB |\n|---|---|---|")
        for name in cases:
            print(f"| {name} | {med[name]:.3f} | {statistics.median(memory[name]):.0f} |")
        raster_mib = rows * cols / 2**20
        threads = o.threads or os.cpu_count()
        print(f"\n| target | measured |\n|---|---|")

        def ratio(a, b, target):
            r = med[a] / med[b]
            return f"{r:.2f}x: {'met' if r <= target else 'NOT met'}"

        print(f"| isoline_rasterize <= 0.3x gdal_rasterize, tiled DEFLATE | "
              f"{ratio('isoline_rasterize, tiled DEFLATE', 'gdal_rasterize, tiled DEFLATE', 0.3)} |")
        print(f"| isoline_rasterize <= 0.4x gdal_rasterize, uncompressed | "
              f"{ratio('isoline_rasterize, uncompressed', 'gdal_rasterize, uncompressed', 0.4)} |")
        print(f"| isoline_rasterize (uncompressed) <= 1.5x isoline_gridmaker on the .cvl | "
              f"{ratio('isoline_rasterize, uncompressed', 'isoline_gridmaker on the .cvl', 1.5)} |")
        if o.before:
            print(f"| isoline_import <= 0.5x before | "
                  f"{ratio('isoline_import', 'isoline_import, before', 0.5)} |")
            plain_now = med["isoline_rasterize, uncompressed"]
            r = plain_now / med["isoline_rasterize, uncompressed, before"]
            print(f"| isoline_rasterize uncompressed against before | {r:.2f}x |")
        limit = raster_mib + 64 + 16 * threads
        peak = max(statistics.median(memory[n]) for n in cases if n.startswith("isoline_rasterize"))
        print(f"| peak memory <= raster + 64 MiB + 16 MiB a thread ({limit:.0f} MiB) | "
              f"{peak:.0f} MiB: {'met' if peak <= limit else 'NOT met'} |")
        print(f"\nisoline_rasterize's pixels {'equal' if same else 'DIFFER from'} "
              + ("isoline_gridmaker's raster of the .cvl" if comparable else
                 "(on another grid than isoline_gridmaker's, not compared with its raster)")
              + (" and its GeoTIFF the one of before" if o.before else ""))
        if not same:
            sys.exit(1)
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
