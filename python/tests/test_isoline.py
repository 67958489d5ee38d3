"""The Python module against the programs: the arrays are the bytes isoline_gridmaker and
isoline_rasterize write on the shipped samples, lines in memory (arrays, a GeoDataFrame) give
the raster of the GeoPackage that holds them, errors are ValueError or OSError with the
programs' messages, progress and its stop, and other Python threads run during a conversion."""

import os
import subprocess
import threading
import time
import warnings
from pathlib import Path

import numpy as np
import pytest

import isoline

EXAMPLES = Path(os.environ.get("ISOLINE_EXAMPLES", Path(__file__).parents[2] / "examples"))
GRIDMAKER = os.environ.get("ISOLINE_GRIDMAKER")
RASTERIZE = os.environ.get("ISOLINE_RASTERIZE")
IMPORT = os.environ.get("ISOLINE_IMPORT")

# (sample, pixel, interval): interval None takes the program's default.
SAMPLES = [("volcano_5m", 2.0, 5), ("volcano_5m", 7.5, None), ("olinda_5m", 30.0, 10),
           ("olinda_5m", 45.0, 5)]

needs_gdal = pytest.mark.skipif(not isoline.have_gdal, reason="the module is built without GDAL")


def read_cvl(path):
    """The header (min_x, min_y, max_x, max_y, max_alt) and the polylines of a contour file
    that holds altitude, line-start and vertex records only: [(altitude, N x 2 array)]."""
    words = Path(path).read_text().split()
    records = [words[i:i + 3] for i in range(0, len(words), 3)]
    (_, x0, y0), (_, x1, y1), (_, _, top) = records[:3]
    lines, altitude = [], None
    for code, a, b in records[3:]:
        if code == "7":
            altitude = float(b)
        elif code == "1":
            lines.append((altitude, [(float(a), float(b))]))
        elif code == "0":
            lines[-1][1].append((float(a), float(b)))
    header = tuple(float(v) for v in (x0, y0, x1, y1, top))
    return header, [(alt, np.array(vertices)) for alt, vertices in lines]


def program_run(tmp_path, sample, pixel, interval):
    """isoline_gridmaker's raster, shape and slice table for the sample."""
    if GRIDMAKER is None:
        pytest.skip("ISOLINE_GRIDMAKER names no program")
    folder = tmp_path / "images" / "s"
    folder.mkdir(parents=True)
    (folder / "c.cvl").write_bytes((EXAMPLES / f"{sample}.cvl").read_bytes())
    # Without an interval the program's default is taken at the end of its input.
    answers = f"s c run {pixel}" + ("" if interval is None else f" {interval}") + "\n"
    subprocess.run([GRIDMAKER], input=answers.encode(), cwd=tmp_path, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    descriptor = (folder / "run_trdxf.txt").read_bytes().decode().split("\r\n")
    rows, columns = int(descriptor[0]), int(descriptor[1])
    table = (folder / "run_trdxf_tab.txt").read_bytes().decode().split("\r\n")
    levels = tuple(int(line.split()[1]) for line in table if line.strip())
    return (folder / "run_trdxf.raw").read_bytes(), (rows, columns), levels


@pytest.mark.parametrize("sample,pixel,interval", SAMPLES)
def test_convert_cvl_gives_the_programs_bytes(tmp_path, monkeypatch, sample, pixel, interval):
    raw, shape, levels = program_run(tmp_path, sample, pixel, interval)
    path = EXAMPLES / f"{sample}.cvl"
    # In memory on every processor, on one thread, and in bands of 7 rows with spill files.
    for settings, bands in (({}, None), ({"threads": 1}, None), ({"threads": 3}, "7")):
        if bands:
            monkeypatch.setenv("ISOLINE_BAND_ROWS", bands)
        r = isoline.convert_cvl(path, pixel, interval, **settings)
        assert r.classes.dtype == np.uint8 and r.classes.flags.c_contiguous
        assert r.classes.shape == shape, settings
        assert r.classes.tobytes() == raw, settings
        assert r.levels == levels
        if interval is not None:
            assert r.interval == interval
    header, _ = read_cvl(path)
    west, south = header[0], header[1]
    north = south + shape[0] * pixel
    assert r.transform.gdal == (west, pixel, 0.0, north, 0.0, -pixel)
    assert r.transform.affine == (pixel, 0.0, west, 0.0, -pixel, north)
    assert r.extent == (west, south, west + shape[1] * pixel, north)
    assert r.crs is None


@pytest.mark.parametrize("sample,pixel,interval", SAMPLES[:1] + SAMPLES[2:3])
def test_lines_in_memory_give_the_raster_of_the_geopackage(tmp_path, sample, pixel, interval):
    _, lines = read_cvl(EXAMPLES / f"{sample}.cvl")
    from_arrays = isoline.rasterize_lines(lines, pixel, interval, crs="EPSG:27200")
    assert from_arrays.classes.shape[0] > 10
    # The same polylines as lists of pairs, and as one N x 3 array with the altitude as Z.
    as_lists = isoline.rasterize_lines([(a, c.tolist()) for a, c in lines], pixel, interval)
    assert np.array_equal(as_lists.classes, from_arrays.classes)
    # The text rendered on one thread, and in waves of batches on three.
    for threads in (1, 3):
        again = isoline.rasterize_lines(lines, pixel, interval, threads=threads)
        assert np.array_equal(again.classes, from_arrays.classes), threads
    with_z = [(None, np.column_stack([c, np.full(len(c), a)])) for a, c in lines]
    assert np.array_equal(
        isoline.rasterize_lines(with_z, pixel, interval, three_d=True).classes,
        from_arrays.classes)
    if not isoline.have_gdal:
        return
    gpd = pytest.importorskip("geopandas")
    shapely_geometry = pytest.importorskip("shapely.geometry")
    frame = gpd.GeoDataFrame({"ELEV": [a for a, _ in lines]},
                             geometry=[shapely_geometry.LineString(c) for _, c in lines],
                             crs="EPSG:27200")
    gpkg = tmp_path / "lines.gpkg"
    frame.to_file(gpkg, driver="GPKG")
    from_file = isoline.rasterize(gpkg, pixel, interval, field="ELEV")
    assert np.array_equal(from_file.classes, from_arrays.classes)
    assert from_file.levels == from_arrays.levels
    assert from_file.transform == from_arrays.transform
    from_frame = isoline.rasterize_lines(frame, pixel, interval, field="ELEV")
    assert np.array_equal(from_frame.classes, from_arrays.classes)
    assert "27200" in from_frame.crs and "27200" in from_file.crs
    # And what the program makes of the GeoPackage.
    if RASTERIZE is not None:
        rasterio = pytest.importorskip("rasterio")
        out = tmp_path / "levels.tif"
        args = [RASTERIZE, "-q", "-a", "ELEV", "-tr", str(pixel), str(gpkg), str(out)]
        if interval is not None:
            args[2:2] = ["-interval", str(interval)]
        subprocess.run(args, check=True)
        with rasterio.open(out) as written:
            assert np.array_equal(written.read(1), from_arrays.classes)


def test_features_left_out_are_counted_as_the_companions_count_them():
    line = np.array([[0.0, 0.0], [10.0, 10.0]])
    lines = [(5, line), (6, line[:1]), (7, np.array([[0.0, np.nan], [1, 1]])), (None, line),
             (float("nan"), line), (8, None), (9, np.empty((0, 2)))]
    with pytest.warns(UserWarning) as caught:
        r = isoline.rasterize_lines(lines, 1.0, 1)
    assert r.skipped == str(caught[0].message)
    assert r.skipped == (
        "skipped 1 feature without geometry, 1 feature with a null altitude, 1 feature with an "
        "altitude beyond 32 bits or not finite, 1 line with a coordinate that is not finite, "
        "2 lines of fewer than two vertices (7 features read)")
    assert r.classes.shape == (10, 10)
    z = [(None, np.array([[0, 0, 5], [1, 1, 6]])), (None, np.array([[0, 0, 5], [4, 4, 5]])),
         (None, line)]
    with pytest.warns(UserWarning, match="1 feature without Z, 1 line whose Z varies"):
        isoline.rasterize_lines(z, 1.0, 1, three_d=True)


def test_errors_raise_value_error_or_os_error_with_the_programs_messages(tmp_path):
    volcano = EXAMPLES / "volcano_5m.cvl"
    bad = tmp_path / "bad.cvl"
    bad.write_text("0 0 0\n0 10 10\n0 0 100\n7 0 x50\n")
    wide = tmp_path / "wide.cvl"
    wide.write_text("0 0 0\n0 10 10\n0 0 1000\n7 0 0\n1 0 0\n0 10 10\n")
    line = [(5, np.array([[0.0, 0.0], [10.0, 10.0]]))]
    cases = [
        (lambda: isoline.convert_cvl(volcano, 0, 5), ValueError,
         "the pixel size must be a positive number, not 0"),
        (lambda: isoline.convert_cvl(volcano, 2, 0), ValueError,
         "the altimetric interval must not be 0"),
        (lambda: isoline.convert_cvl(wide, 1, 1), ValueError,
         "the altimetric interval 1 gives 1001 levels from 0 to 1000, more than"),
        (lambda: isoline.convert_cvl(bad, 1, 5), ValueError,
         f'{bad}:4: expected a real number'),
        (lambda: isoline.convert_cvl(tmp_path / "none.cvl", 1, 5), OSError, "cannot open"),
        (lambda: isoline.convert_cvl(volcano, 2, 5, threads=0), ValueError,
         'threads must be a positive number of threads, not "0"'),
        (lambda: isoline.convert_cvl(volcano, 2, 5, threads=100000), ValueError,
         'threads must be at most'),
        (lambda: isoline.convert_cvl(volcano, 2, 5, memory="12X"), ValueError,
         'memory must be a number of bytes, or of K, M, G or T, not "12X"'),
        (lambda: isoline.rasterize_lines(line, 1, 5, extent=(10, 10, 0, 0)), ValueError,
         "<lines>"),
        (lambda: isoline.rasterize_lines([], 1, 5), ValueError,
         "<lines>: no line to write: no feature given"),
        (lambda: isoline.rasterize_lines([(5, np.zeros((3, 1)))], 1, 5), ValueError,
         "feature 1: the coordinates must be an N x 2 array"),
        (lambda: isoline.rasterize_lines([(5, [["a", "b"], [1, 2]])], 1, 5), ValueError,
         "feature 1: the coordinates are not an array of numbers"),
    ]
    if isoline.have_gdal:
        result = isoline.convert_cvl(volcano, 2, 5)
        os.mkfifo(tmp_path / "fifo.tif")
        (tmp_path / "folder.tif").mkdir()
        cases += [
            (lambda: result.write(tmp_path / "fifo.tif"), ValueError,
             "fifo.tif: is a FIFO, which an output does not replace"),
            (lambda: result.write(tmp_path / "folder.tif"), OSError,
             "folder.tif: cannot write: Is a directory"),
            (lambda: isoline.rasterize(tmp_path / "none.gpkg", 2, 5, field="ELEV"), ValueError,
             "cannot open as a vector source"),
            (lambda: isoline.rasterize(volcano, 2, 5, field="ELEV"), ValueError,
             "a contour file has its altitudes"),
            (lambda: result.write(tmp_path / "no" / "folder.tif"), OSError, "cannot write"),
            (lambda: result.write(tmp_path / "x.tif", "NoSuchFormat"), ValueError,
             "NoSuchFormat"),
        ]
    for call, kind, message in cases:
        with pytest.raises(kind) as raised:
            call()
        assert message in str(raised.value), message
        assert "\n" not in str(raised.value)


def test_progress_rises_to_one_and_what_it_raises_stops_the_run():
    volcano = EXAMPLES / "volcano_5m.cvl"
    seen = []
    isoline.convert_cvl(volcano, 0.5, 5, progress=seen.append)
    assert seen == sorted(seen) and 0.0 <= seen[0] and seen[-1] == 1.0 and len(seen) > 5

    class Stop(Exception):
        pass

    def stop(fraction):
        if fraction > 0.3:
            raise Stop("enough")

    _, lines = read_cvl(volcano)
    for run in (lambda: isoline.convert_cvl(volcano, 0.5, 5, progress=stop),
                lambda: isoline.convert_cvl(volcano, 0.5, 5, threads=1, progress=stop),
                lambda: isoline.rasterize_lines(lines, 0.5, 5, progress=stop)):
        with pytest.raises(Stop, match="enough"):
            run()


def test_other_threads_run_while_a_conversion_runs():
    _, lines = read_cvl(EXAMPLES / "volcano_5m.cvl")
    stamps, done = [], threading.Event()

    def tick():
        while not done.is_set():
            stamps.append(time.monotonic())
            sum(range(2000))  # Python work, which needs the GIL

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.05)
        # Finer rasters until a conversion is long enough to see into, however fast the machine.
        for pixel in (0.08, 0.056, 0.04, 0.028):
            start = time.monotonic()
            isoline.rasterize_lines(lines, pixel, 5, threads=1)
            end = time.monotonic()
            if end - start > 0.3:
                break
    finally:
        done.set()
        ticker.join()
    quarter = (end - start) / 4
    inside = [t for t in stamps if start + quarter < t < end - quarter]
    # Held all along, the GIL would have let no tick through in the middle of the run.
    assert len(inside) > 10, (end - start, len(inside))


@needs_gdal
def test_write_gives_what_isoline_rasterize_writes(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    volcano = EXAMPLES / "volcano_5m.cvl"
    r = isoline.rasterize(volcano, 2, 5, srs="EPSG:27200")
    assert "27200" in r.crs
    seen = []
    r.write(tmp_path / "mine.tif", progress=seen.append)
    assert seen[-1] == 1.0
    r.write(tmp_path / "mine.png")
    with rasterio.open(tmp_path / "mine.tif") as mine:
        assert np.array_equal(mine.read(1), r.classes)
        assert mine.transform == rasterio.Affine(*r.transform.affine)
        assert mine.nodata == 255
        assert mine.tags()["ISOLINE_INTERVAL"] == "5"
        assert mine.tags()["ISOLINE_LEVELS"] == " ".join(map(str, r.levels))
        assert mine.crs.to_epsg() == 27200
    with rasterio.open(tmp_path / "mine.png") as png:
        assert png.driver == "PNG"
        assert np.array_equal(png.read(1), r.classes)
    if RASTERIZE is not None:
        # The levels at 2 + k x 5, as the program's -off gives them.
        out = tmp_path / "offset.tif"
        subprocess.run([RASTERIZE, "-q", "-tr", "2", "-interval", "5", "-off", "2", str(volcano),
                        str(out)], check=True)
        with rasterio.open(out) as program:
            offset = isoline.rasterize(volcano, 2, 5, offset=2)
            assert np.array_equal(program.read(1), offset.classes)
            assert not np.array_equal(offset.classes, r.classes)
        out = tmp_path / "program.tif"
        subprocess.run([RASTERIZE, "-q", "-tr", "2", "-interval", "5", "-a_srs", "EPSG:27200",
                        str(volcano), str(out)], check=True)
        with rasterio.open(out) as program, rasterio.open(tmp_path / "mine.tif") as mine:
            assert np.array_equal(program.read(1), mine.read(1))
            assert program.transform == mine.transform
            assert program.crs == mine.crs
            assert program.colormap(1) == mine.colormap(1)
            assert program.tags() == mine.tags()
    # Through a symbolic link: the file it names is replaced, the link stays.
    (tmp_path / "link.tif").symlink_to("linked.tif")
    r.write(tmp_path / "link.tif")
    assert (tmp_path / "link.tif").is_symlink()
    with rasterio.open(tmp_path / "linked.tif") as linked:
        assert np.array_equal(linked.read(1), r.classes)


@needs_gdal
def test_import_contours_writes_what_isoline_import_writes(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    y, x = np.mgrid[0:120, 0:150]
    dem = (200 * np.exp(-((x - 70) ** 2 + (y - 50) ** 2) / 1500.0)).astype("float32")
    with rasterio.open(tmp_path / "dem.tif", "w", driver="GTiff", width=150, height=120,
                       count=1, dtype="float32", crs="EPSG:32632",
                       transform=rasterio.Affine(5, 0, 500000, 0, -5, 4100000)) as out:
        out.write(dem, 1)
    seen = []
    report = isoline.import_contours(tmp_path / "dem.tif", tmp_path / "mine.cvl", contour=20,
                                     offset=5, progress=seen.append)
    assert report["lines"] > 5 and seen[-1] == 1.0
    if IMPORT is not None:
        subprocess.run([IMPORT, "-q", "-contour", "20", "-off", "5", str(tmp_path / "dem.tif"),
                        str(tmp_path / "program.cvl")], check=True)
        assert (tmp_path / "mine.cvl").read_bytes() == (tmp_path / "program.cvl").read_bytes()
        # The same system; the WKT's words may differ, since rasterio, imported in this
        # process, changes how GDAL reads a GeoTIFF's system.
        for prj in ("mine.prj", "program.prj"):
            assert (tmp_path / prj).read_text().rstrip().endswith('ID["EPSG",32632]]')

    class Stop(Exception):
        pass

    def stop(fraction):
        if fraction > 0.1:
            raise Stop("enough")

    # Raised inside GDAL's contour tracing, carried past it.
    with pytest.raises(Stop):
        isoline.import_contours(tmp_path / "dem.tif", tmp_path / "stopped.cvl", contour=20,
                                progress=stop)
    assert not (tmp_path / "stopped.cvl").exists()


def test_help_explains_the_module():
    text = isoline.__doc__ + isoline.rasterize_lines.__doc__ + isoline.Result.__doc__
    for word in ("convert_cvl", "rasterize_lines", "GeoDataFrame", "classes", "transform"):
        assert word in text
    stub = Path(isoline.__file__).parent / "_isoline.pyi"
    assert stub.is_file()
