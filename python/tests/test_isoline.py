"""The Python module against the programs: the arrays are the bytes isoline_gridmaker and
isoline_rasterize write on the shipped samples, lines in memory (arrays, a GeoDataFrame) give
the raster of the GeoPackage that holds them, errors are ValueError or OSError with the
programs' messages, progress and its stop, and other Python threads run during a conversion."""

import os
import signal
import subprocess
import sys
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


def write_lines_gpkg(path, lines, **options):
    """The polylines [(altitude, N x 2 array)] written as a GeoPackage with an ELEV field."""
    gpd = pytest.importorskip("geopandas")
    shapely_geometry = pytest.importorskip("shapely.geometry")
    gpd.GeoDataFrame({"ELEV": [a for a, _ in lines]},
                     geometry=[shapely_geometry.LineString(c) for _, c in lines],
                     crs="EPSG:27200").to_file(path, driver="GPKG", **options)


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


@pytest.mark.parametrize("levels", [dict(interval=2.5, top=True), dict(interval=5, offset=1.5),
                                    dict(interval=0.5), dict(offset=2)])
def test_lines_in_memory_take_the_levels_of_rasterize(tmp_path, levels):
    _, lines = read_cvl(EXAMPLES / "volcano_5m.cvl")
    mine = isoline.rasterize_lines(lines, 2, **levels)
    assert np.allclose(np.diff(mine.levels), mine.interval)
    if "offset" in levels:
        assert (mine.levels[0] - levels["offset"]) % mine.interval == 0
    if not isoline.have_gdal:
        return
    gpkg = tmp_path / "lines.gpkg"
    write_lines_gpkg(gpkg, lines)
    program = isoline.rasterize(gpkg, 2, field="ELEV", **levels)
    assert np.array_equal(mine.classes, program.classes)
    assert mine.levels == program.levels
    assert mine.interval == program.interval


def test_lines_in_memory_lie_on_gdal_rasterizes_grid():
    # The envelope widened by half a pixel on every side, the counts rounded, from its north-west
    # corner: a line along a row is a row of pixels (gdal_rasterize's sizes and geotransforms).
    row = [(100, np.array([[10.0, 20.0], [110.0, 20.0]]))]
    crossing = [(100, np.array([[3.3, 7.1], [97.6, 53.9]])),
                (110, np.array([[12.0, 80.5], [45.25, 2.75]]))]
    cases = [
        (row, dict(pixel=7), (1, 15), (6.5, 7.0, 0.0, 23.5, 0.0, -7.0)),
        (row, dict(pixel=2.5), (1, 41), (8.75, 2.5, 0.0, 21.25, 0.0, -2.5)),
        (row, dict(pixel=7, tap=True), (1, 15), (7.0, 7.0, 0.0, 21.0, 0.0, -7.0)),
        (crossing, dict(resolution=(7, 7)), (12, 14),
         (-0.20000000000000018, 7.0, 0.0, 84.0, 0.0, -7.0)),
        (crossing, dict(pixel=25), (4, 5), (-9.1999999999999993, 25.0, 0.0, 93.0, 0.0, -25.0)),
        (crossing, dict(pixel=10, extent=(0, 0, 100, 100)), (10, 10),
         (0.0, 10.0, 0.0, 100.0, 0.0, -10.0)),
    ]
    for lines, grid, shape, gdal in cases:
        r = isoline.rasterize_lines(lines, interval=10, top=True, **grid)
        assert r.classes.shape == shape, grid
        assert r.transform.gdal == gdal, grid
        assert (r.classes != 255).any(), grid


@pytest.mark.parametrize("grid", [dict(pixel=2), dict(resolution=(3, 3)), dict(size=(61, 87)),
                                  dict(resolution=(2, 3)), dict(size=(150, 200)),
                                  dict(pixel=3, tap=True),
                                  dict(pixel=2, extent=(2667600, 6478900, 2667800, 6479200))])
def test_lines_in_memory_take_the_grid_of_rasterize(tmp_path, grid):
    _, lines = read_cvl(EXAMPLES / "volcano_5m.cvl")
    mine = isoline.rasterize_lines(lines, interval=5, **grid)
    if not isoline.have_gdal:
        return
    gpkg = tmp_path / "lines.gpkg"
    write_lines_gpkg(gpkg, lines)
    program = isoline.rasterize(gpkg, interval=5, field="ELEV", **grid)
    assert np.array_equal(mine.classes, program.classes)
    assert mine.transform == program.transform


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
    assert r.classes.shape == (11, 11)  # the envelope widened by half a pixel on every side
    z = [(None, np.array([[0, 0, 5], [1, 1, 6]])), (None, np.array([[0, 0, 5], [4, 4, 5]])),
         (None, line)]
    with pytest.warns(UserWarning, match="1 feature without Z, 1 line whose Z varies"):
        isoline.rasterize_lines(z, 1.0, 1, three_d=True)
    # A run of features all left out, longer than a share of the features a thread makes at a
    # time: on one thread a share then holds no record, and the lines after it are drawn still.
    _, contours = read_cvl(EXAMPLES / "volcano_5m.cvl")
    half = len(contours) // 2
    gap = [(None, line)] * (len(contours) // 8)
    drawn = isoline.rasterize_lines(contours, 2.0, 5, threads=1)
    with pytest.warns(UserWarning, match=f"{len(gap)} features with a null altitude"):
        mixed = isoline.rasterize_lines(contours[:half] + gap + contours[half:], 2.0, 5,
                                        threads=1)
    assert np.array_equal(mixed.classes, drawn.classes)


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
        (lambda: isoline.rasterize_lines([*line, ("100", line[0][1])], 1, 5), TypeError,
         "feature 2: the altitude must be a number or None, not str"),
        (lambda: isoline.convert_cvl(volcano, 2, 5, memory=True), TypeError,
         "memory must be a number of bytes"),
        (lambda: isoline.rasterize_lines(line, 1, 5, extent=(0, 0, 10, 10, 20)), ValueError,
         "extent must be four numbers"),
        (lambda: isoline.rasterize_lines(line, resolution=(1, 0), interval=5), ValueError,
         "resolution=(1, 0): the pixel height must be a positive number"),
        (lambda: isoline.rasterize_lines(line, resolution=(1, np.inf), interval=5), ValueError,
         "resolution=(1, inf): the pixel height must be a positive number"),
        (lambda: isoline.rasterize_lines(line, size=(10, 10), tap=True, interval=5), ValueError,
         "tap aligns the extent on the pixel size: give it with pixel"),
        (lambda: isoline.rasterize_lines(line, 1, 5, size=(10, 10)), ValueError,
         "pixel, resolution and size exclude each other"),
        # A NUL would cut the path short: "a" would be read instead.
        (lambda: isoline.convert_cvl(str(tmp_path / "a") + "\0junk.cvl", 2, 5), ValueError,
         "path: embedded null byte"),
        (lambda: isoline.convert_cvl(tmp_path / "none.cvl", 1, 5), FileNotFoundError,
         "cannot open"),
        # The budget named once, by its size.
        (lambda: isoline.convert_cvl(volcano, 2, 5, memory="10", threads=1), OSError,
         "the memory budget given (10 bytes) is too small for the reading's buffers"),
    ]
    if isoline.have_gdal:
        result = isoline.convert_cvl(volcano, 2, 5)
        os.mkfifo(tmp_path / "fifo.tif")
        (tmp_path / "folder.tif").mkdir()
        cases += [
            (lambda: isoline.rasterize(tmp_path / "none.gpkg", 2, 5, field="ELEV"),
             FileNotFoundError, "cannot open as a vector source"),
            (lambda: isoline.import_contours(tmp_path / "none.gpkg", tmp_path / "c.cvl", field="E"),
             FileNotFoundError, "cannot open as a vector source"),
            (lambda: isoline.rasterize(str(tmp_path / "a") + "\0.gpkg", 2, 5, field="E"),
             ValueError, "source: embedded null byte"),
            (lambda: result.write(str(tmp_path / "out") + "\0.tif"), ValueError,
             "path: embedded null byte"),
            (lambda: isoline.import_contours(volcano, str(tmp_path / "c") + "\0.cvl"),
             ValueError, "destination: embedded null byte"),
            (lambda: result.write(tmp_path / "fifo.tif"), ValueError,
             "fifo.tif: is a FIFO, which an output does not replace"),
            (lambda: result.write(tmp_path / "folder.tif"), OSError,
             "folder.tif: cannot write: Is a directory"),
            (lambda: isoline.rasterize(volcano, 2, 5, field="ELEV"), ValueError,
             "a contour file has its altitudes"),
            (lambda: isoline.rasterize(volcano, interval=5, resolution=(2, 0)), ValueError,
             "-tr expects a pixel size above 0, found 0"),
            (lambda: result.write(tmp_path / "no" / "folder.tif"), OSError, "cannot write"),
            (lambda: result.write(tmp_path / "x.tif", "NoSuchFormat"), ValueError,
             "NoSuchFormat"),
        ]
    (tmp_path / "a").write_bytes(volcano.read_bytes())
    for call, kind, message in cases:
        with pytest.raises(kind) as raised:
            call()
        assert message in str(raised.value), message
        assert "\n" not in str(raised.value)
    # Nothing written beside the inputs (and the FIFO and folder that stand at two outputs).
    standing = ["fifo.tif", "folder.tif"] if isoline.have_gdal else []
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["a", "bad.cvl", "wide.cvl", *standing])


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


# Pixels that are not square: -tr X Y, and -ts where the extent's quotients differ.
RECTANGULAR = [
    (dict(resolution=(2, 3)), ["-tr", "2", "3"]),
    (dict(size=(190, 170)), ["-ts", "190", "170"]),
    (dict(size=(150, 200), extent=(2667451, 6478751, 2667957, 6479331)),
     ["-ts", "150", "200", "-te", "2667451", "6478751", "2667957", "6479331"]),
]


@needs_gdal
@pytest.mark.parametrize("keywords,arguments", RECTANGULAR)
def test_pixels_that_are_not_square_are_the_programs(tmp_path, keywords, arguments):
    if RASTERIZE is None:
        pytest.skip("ISOLINE_RASTERIZE names no program")
    rasterio = pytest.importorskip("rasterio")
    volcano = EXAMPLES / "volcano_5m.cvl"
    _, lines = read_cvl(volcano)
    gpkg = tmp_path / "lines.gpkg"
    write_lines_gpkg(gpkg, lines)
    cvl = isoline.rasterize(volcano, interval=5, **keywords)
    layer = isoline.rasterize(gpkg, interval=5, field="ELEV", **keywords)
    in_memory = isoline.rasterize_lines(lines, interval=5, crs="EPSG:27200", **keywords)
    for mine, source, options in ((cvl, volcano, []), (layer, gpkg, ["-a", "ELEV"])):
        out = tmp_path / "program.tif"
        subprocess.run([RASTERIZE, "-q", *arguments, "-interval", "5", *options, str(source),
                        str(out)], check=True)
        rows, columns = mine.classes.shape
        width, height = mine.pixel, mine.pixel_height
        assert width != height
        west, north = mine.transform.gdal[0], mine.transform.gdal[3]
        assert mine.transform.gdal == (west, width, 0.0, north, 0.0, -height)
        assert mine.extent == (west, north - rows * height, west + columns * width, north)
        assert mine.plot_extent() == (mine.extent[0], mine.extent[2], mine.extent[1], north)
        assert repr(mine).startswith(f"<isoline.Result {rows} x {columns}, pixel {width:g} x "
                                     f"{height:g},")
        written = tmp_path / "mine.tif"
        mine.write(written)
        with rasterio.open(out) as program, rasterio.open(written) as again:
            assert np.array_equal(program.read(1), mine.classes)
            assert tuple(program.get_transform()) == mine.transform.gdal
            assert program.transform == rasterio.Affine(*mine.transform.affine)
            assert np.array_equal(again.read(1), mine.classes)
            assert again.get_transform() == program.get_transform()
            assert again.tags() == program.tags()
    # The same lines in memory: the raster of the GeoPackage, and written where it is.
    assert np.array_equal(in_memory.classes, layer.classes)
    assert in_memory.transform == layer.transform
    assert (in_memory.pixel, in_memory.pixel_height) == (layer.pixel, layer.pixel_height)
    assert in_memory.extent == layer.extent
    in_memory.write(tmp_path / "lines.tif")
    with rasterio.open(tmp_path / "lines.tif") as written:
        assert np.array_equal(written.read(1), layer.classes)
        assert tuple(written.get_transform()) == layer.transform.gdal
    # Levels by pixel, as for square ones.
    assert np.array_equal(np.isnan(cvl.altitudes()), cvl.classes == 255)
    assert cvl.masked().count() == (cvl.classes != 255).sum()


# rasterize's options by the program's names in snake case: (source, keywords, command line).
RASTERIZE_OPTIONS = [
    ("cvl", dict(pixel=2, interval=2.5, top=True), ["-tr", "2", "-interval", "2.5", "-top"]),
    ("cvl", dict(pixel=3, interval=5, offset=1.5, tap=True,
                 extent=(2667451, 6478751, 2667957, 6479332)),
     ["-tr", "3", "-interval", "5", "-off", "1.5", "-tap",
      "-te", "2667451", "6478751", "2667957", "6479332"]),
    ("cvl", dict(size=(253, 290), interval=5, extent=(2667451, 6478751, 2667957, 6479331)),
     ["-ts", "253", "290", "-interval", "5", "-te", "2667451", "6478751", "2667957", "6479331"]),
    ("cvl", dict(resolution=(2, 2), interval=0.5), ["-tr", "2", "2", "-interval", "0.5"]),
    ("gpkg", dict(pixel=2, interval=5, field="ELEV", layers=["lines"], where="ELEV > 120"),
     ["-tr", "2", "-interval", "5", "-a", "ELEV", "-l", "lines", "-where", "ELEV > 120"]),
    ("gpkg", dict(pixel=2, interval=5, field="ELEV", sql="SELECT * FROM lines WHERE ELEV < 150",
                  dialect="SQLITE", open_options=["LIST_ALL_TABLES=NO"]),
     ["-tr", "2", "-interval", "5", "-a", "ELEV", "-sql", "SELECT * FROM lines WHERE ELEV < 150",
      "-dialect", "SQLITE", "-oo", "LIST_ALL_TABLES=NO"]),
    ("gpkg", dict(pixel=0.00002, interval=10, field="ELEV", t_srs="EPSG:4326"),
     ["-tr", "0.00002", "-interval", "10", "-a", "ELEV", "-t_srs", "EPSG:4326"]),
]


@needs_gdal
@pytest.mark.parametrize("kind,keywords,arguments", RASTERIZE_OPTIONS)
def test_rasterize_takes_the_programs_options(tmp_path, kind, keywords, arguments):
    if RASTERIZE is None:
        pytest.skip("ISOLINE_RASTERIZE names no program")
    rasterio = pytest.importorskip("rasterio")
    source = EXAMPLES / "volcano_5m.cvl"
    if kind == "gpkg":
        _, lines = read_cvl(source)
        source = tmp_path / "lines.gpkg"
        write_lines_gpkg(source, lines, layer="lines")
    out = tmp_path / "program.tif"
    subprocess.run([RASTERIZE, "-q", *arguments, str(source), str(out)], check=True)
    mine = isoline.rasterize(source, **keywords)
    with rasterio.open(out) as program:
        assert np.array_equal(program.read(1), mine.classes)
        assert program.transform == rasterio.Affine(*mine.transform.affine)
        tags = program.tags()
    assert tags["ISOLINE_LEVELS"] == " ".join(f"{v:g}" for v in mine.levels)
    assert tags["ISOLINE_INTERVAL"] == f"{mine.interval:g}"
    # Written again, with the program's levels and their names.
    mine.write(tmp_path / "mine.tif", creation_options=["COMPRESS=NONE"])
    with rasterio.open(tmp_path / "mine.tif") as written:
        assert written.tags()["ISOLINE_LEVELS"] == tags["ISOLINE_LEVELS"]
        assert written.tags()["ISOLINE_INTERVAL"] == tags["ISOLINE_INTERVAL"]
        assert written.compression is None


@needs_gdal
def test_rasterize_takes_the_rows_from_the_conversion_without_a_file(tmp_path, monkeypatch):
    # No scratch raster is written and read back: the temporary folder stays empty throughout.
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    seen = []
    r = isoline.rasterize(EXAMPLES / "volcano_5m.cvl", 2, 5,
                          progress=lambda f: seen.append(sorted(scratch.iterdir())))
    assert r.classes.shape == (435, 305)
    assert seen and not any(seen)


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


# A child that runs one of the module's calls long enough to be signalled in the middle, says
# "running" once the call is under way, and reports how the call ended and what is left of its
# files: the spill folder in TMPDIR, the temporary names beside the destination.
SIGNALLED_CHILD = r"""
import os, signal, sys
import numpy as np
import isoline

work, examples, call, handler = sys.argv[1:]

class Terminated(Exception):
    pass

if handler == "raise":
    def terminated(signum, frame):
        raise Terminated()
    signal.signal(signal.SIGTERM, terminated)
elif handler == "record":
    handled = []
    signal.signal(signal.SIGTERM, lambda signum, frame: handled.append(signum))

said = []
def progress(fraction):
    # Once the files are there: from the rows on in bands, the writing of an import.
    if fraction >= {"bands": 0.91, "write": 0.2, "import": 0.8}[call] and not said:
        said.append(fraction)
        print("running", flush=True)

def levels(rows, columns):
    result = isoline.convert_cvl(os.path.join(examples, "volcano_5m.cvl"), 20, 5)
    result.classes = np.random.default_rng(1).integers(1, 60, (rows, columns), dtype=np.uint8)
    return result

try:
    if call == "bands":
        os.environ["ISOLINE_BAND_ROWS"] = "16"
        isoline.convert_cvl(os.path.join(examples, "volcano_5m.cvl"), 0.06, 5, threads=2,
                            progress=progress)
    elif call == "write":
        levels(8000, 8000).write(os.path.join(work, "out", "levels.tif"), progress=progress)
    else:
        levels(150, 150).write(os.path.join(work, "dem.tif"))
        isoline.import_contours(os.path.join(work, "dem.tif"), os.path.join(work, "out", "c.cvl"),
                                contour=1, progress=progress)
    print("finished" + (" after the handler" if handler == "record" and handled else ""))
except KeyboardInterrupt:
    print("KeyboardInterrupt")
except Terminated:
    print("Terminated")
print(sorted(os.listdir(os.environ["TMPDIR"])))
print(sorted(os.listdir(os.path.join(work, "out"))))
"""


@pytest.mark.parametrize("call", ["bands", "write", "import"])
@pytest.mark.parametrize("signum,handler,seen", [
    (signal.SIGINT, "none", "KeyboardInterrupt"), (signal.SIGTERM, "raise", "Terminated"),
    # A handler that raises nothing: the call goes on from the start and ends.
    (signal.SIGTERM, "record", "finished after the handler")])
def test_a_signal_python_handles_stops_the_call_and_leaves_no_file(tmp_path, call, signum,
                                                                     handler, seen):
    if call != "bands" and not isoline.have_gdal:
        pytest.skip("the module is built without GDAL")
    (tmp_path / "tmp").mkdir()
    (tmp_path / "out").mkdir()
    env = dict(os.environ, TMPDIR=str(tmp_path / "tmp"))
    child = subprocess.Popen([sys.executable, "-c", SIGNALLED_CHILD, str(tmp_path), str(EXAMPLES),
                              call, handler], stdout=subprocess.PIPE, env=env, text=True)
    try:
        first = child.stdout.readline()
        child.send_signal(signum)
        rest, _ = child.communicate(timeout=120)
    finally:
        child.kill()
    # The interpreter lives on, its handler ran, and the call's files are gone.
    assert child.returncode == 0 and first == "running\n", (child.returncode, first, rest)
    ended, spilled, written = rest.splitlines()
    assert ended == seen and spilled == "[]", rest
    whole = str({"bands": [], "write": ["levels.tif", "levels.tif.aux.xml"],
                 "import": ["c.cvl"]}[call])
    # A signal that stopped the call just as it ended finds the output whole.
    assert written == whole if handler == "record" else written in ("[]", whole), rest
