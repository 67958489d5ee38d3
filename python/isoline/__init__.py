"""Contour lines to classified rasters of altitude levels, as numpy arrays.

The conversion of ``isoline_gridmaker`` and ``isoline_rasterize`` without the dialogue and
without files in between: it lays a grid of pixels over the lines (square ones, or of a width
and a height with ``resolution=(x, y)`` and ``size=``, as the program's ``-tr X Y`` and ``-ts``),
draws every segment, numbers the levels from the lowest contour altitude upward at the interval
given, gives every pixel on a contour its level number (1, 2, ...) and every other pixel 255,
and removes the corner pixel of every right-angled bend.

- ``convert_cvl(path, pixel, interval)``: a contour file (.cvl), as ``isoline_gridmaker``
  converts it;
- ``rasterize(source, pixel, interval, field=...)``: any source ``isoline_rasterize`` reads (a
  .cvl, a GeoPackage, a Shapefile, ...; needs the module built with GDAL);
- ``rasterize_lines(lines, pixel, interval)``: lines already in memory, an iterable of
  ``(altitude, coordinates)`` with N x 2 coordinates, or a GeoDataFrame with an altitude column;
- ``import_contours(source, destination)``: the contour file ``isoline_import`` writes, from a
  vector source or from a DEM's contours (needs GDAL);
- ``surface(source, pixel, field=...)`` and ``surface_lines(lines, pixel)``: the elevation
  raster ``isoline_surface`` interpolates, a ``Surface`` (``values``, a 2-D float32 array, its
  ``transform``, and its level bands on request with ``levels()``).

The conversions return a ``Result``: ``classes`` (a 2-D uint8 array, row 0 the northern edge,
the very bytes of ``_trdxf.raw``), ``levels``, ``interval``, ``pixel`` and ``pixel_height``,
``extent``, ``transform``, ``crs``, and ``write()``, which writes what ``isoline_rasterize``
writes. The conversion runs on every processor with the GIL released. Errors in the input raise
ValueError, and files that cannot be read or written OSError, with the programs' one-line
messages.

    >>> import isoline, matplotlib.pyplot as plt
    >>> r = isoline.convert_cvl("examples/volcano_5m.cvl", 2, 5)
    >>> plt.imshow(r.masked(), extent=r.plot_extent()); plt.show()
"""

from __future__ import annotations

import os
import warnings
from typing import Any, Callable, Iterable, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _isoline

__all__ = ["Result", "Transform", "convert_cvl", "rasterize", "rasterize_lines",
           "import_contours", "have_gdal", "Surface", "surface", "surface_lines"]

#: Whether ``rasterize`` and ``Result.write`` are available (the module was built with GDAL).
have_gdal: bool = _isoline.have_gdal

#: The value of the pixels on no level.
BACKGROUND = 255

Progress = Optional[Callable[[float], Any]]
Memory = Union[int, str, None]


class Transform(NamedTuple):
    """Where the raster lies: the west edge is ``min_x``, the north edge ``min_y + rows x height``.

    ``gdal`` is GDAL's geotransform (west, width, 0, north, 0, -height), the pixel's width and
    height equal for square pixels; ``affine`` the same coefficients in the order of
    ``affine.Affine`` and rasterio: ``Affine(*t.affine)``.
    """

    gdal: Tuple[float, float, float, float, float, float]
    affine: Tuple[float, float, float, float, float, float]


class Result:
    """A raster of levels.

    Attributes:
        classes: 2-D ``numpy.uint8`` array, rows x columns, row 0 the northern edge; each byte a
            level number from 1 or the background 255. The bytes of ``_trdxf.raw``.
        levels: the altitude of each level, level 1 first (``levels[k - 1]`` is that of class
            k); the last one is listed but never given to a pixel.
        interval: the altitude interval of the levels (the default one when none was given).
        pixel: the width of a pixel in map units (its side when pixels are square).
        pixel_height: the height of a pixel in map units, ``pixel`` when pixels are square.
        extent: ``(min_x, min_y, max_x, max_y)`` of the raster itself: ``min_x + columns x
            pixel`` and ``min_y + rows x pixel_height`` on the east and north.
        header_extent: the extent the raster was laid over, as given (the contour file's header,
            ``extent=``, or the envelope of the lines).
        transform: a ``Transform`` (GDAL's six numbers, and rasterio's ``affine`` order).
        crs: the coordinate system as WKT, or None.
        source: what the raster was made from.
        skipped: the features and lines left out, in one line ("" when none were).
    """

    def __init__(self, fields: dict) -> None:
        self.classes: np.ndarray = fields["classes"]
        self.levels: Tuple[float, ...] = fields["levels"]
        self.interval: float = fields["interval"]
        self.pixel: float = fields["pixel"]
        self.pixel_height: float = fields.get("pixel_height", self.pixel)
        self.header_extent: Tuple[float, float, float, float] = fields["header_extent"]
        self.crs: Optional[str] = fields["crs"]
        self.source: str = fields["source"]
        self.skipped: str = fields["skipped"]
        self._altitudes = (fields["min_alt"], fields["max_alt"])
        # The levels and the interval in units of 1/scale, whole numbers, as the programs
        # count them.
        self._units = (fields.get("level_units", self.levels),
                       fields.get("interval_units", self.interval),
                       fields.get("altitude_scale", 1.0))
        rows, columns = self.classes.shape
        west, south = self.header_extent[0], self.header_extent[1]
        width, height = self.pixel, self.pixel_height
        # The raster's place as the conversion laid it: GDAL's grid from its north-west corner,
        # or a contour file's from its south-west one.
        gdal = fields.get("geotransform") or (west, width, 0.0, south + rows * height, 0.0,
                                              -height)
        west, north = gdal[0], gdal[3]
        self.extent: Tuple[float, float, float, float] = (
            west, south, west + columns * width, north)
        self.transform = Transform(
            gdal=tuple(gdal), affine=(gdal[1], gdal[2], west, gdal[4], gdal[5], north))

    def __repr__(self) -> str:
        rows, columns = self.classes.shape
        pixel = (f"{self.pixel:g}" if self.pixel_height == self.pixel
                 else f"{self.pixel:g} x {self.pixel_height:g}")
        return (f"<isoline.Result {rows} x {columns}, pixel {pixel}, "
                f"{len(self.levels)} levels every {self.interval}>")

    def altitudes(self) -> np.ndarray:
        """The altitude of each pixel's level as a float array, NaN on the background."""
        table = np.full(256, np.nan)
        table[1:len(self.levels) + 1] = self.levels[:255]
        return table[self.classes]

    def masked(self) -> np.ma.MaskedArray:
        """``classes`` with the background masked, for plotting."""
        return np.ma.masked_equal(self.classes, BACKGROUND)

    def plot_extent(self) -> Tuple[float, float, float, float]:
        """``(left, right, bottom, top)``, matplotlib's ``imshow(extent=...)`` order.

        With pixels that are not square, ``imshow(..., extent=r.plot_extent(), aspect="equal")``
        draws them as wide and as high as they are on the ground.
        """
        return (self.extent[0], self.extent[2], self.extent[1], self.extent[3])

    def write(self, path: Union[str, os.PathLike], format: Optional[str] = None,
              options: Sequence[str] = (), *, creation_options: Sequence[str] = (),
              progress: Progress = None) -> None:
        """Writes the raster as ``isoline_rasterize`` writes its output.

        One band of bytes with 255 as no-data, a colour per level, category names, the
        georeferencing, ``crs``, and the metadata ISOLINE_INTERVAL, ISOLINE_LEVELS and
        ISOLINE_SOURCE. ``format`` is a GDAL driver (its -of); without it the one whose
        extension the path has, GTiff when it has none. ``options`` are creation options
        ("NAME=VALUE", its -co), ``creation_options`` too, by the name the other functions
        give GDAL's options; GTiff is tiled and DEFLATE-compressed unless they say otherwise.
        The georeferencing is ``transform``, pixels that are not square included. Written under
        a temporary name and put in place when complete. Needs GDAL.
        """
        classes = np.ascontiguousarray(self.classes, dtype=np.uint8)
        levels, interval, scale = self._units
        _isoline.write(os.fspath(path), classes, [int(v) for v in levels], int(interval),
                       list(self.header_extent), self.pixel, self.pixel_height,
                       list(self.transform.gdal), self._altitudes[0], self._altitudes[1],
                       self.crs, self.source, format, [*options, *creation_options], scale,
                       progress)


def _finished(fields: dict, kind: Optional[type] = None):
    """The result of a call (a Result, or `kind`), its skipped lines and notice given as
    warnings."""
    result = (kind or Result)(fields)
    for line in (result.skipped, fields.get("notice", "")):
        if line:
            warnings.warn(line, stacklevel=3)
    return result


def convert_cvl(path: Union[str, os.PathLike], pixel: float, interval: Optional[int] = None, *,
                threads: Optional[int] = None, memory: Memory = None,
                progress: Progress = None) -> Result:
    """A contour file converted as ``isoline_gridmaker`` converts it.

    ``classes`` is byte for byte the ``_trdxf.raw`` the program writes for the same pixel size
    and interval, and ``levels`` its slice table. Without ``interval`` the program's default
    applies (the difference of the 9th and 10th distinct altitudes met); an interval of 0, or
    one that gives more than 254 levels, raises ValueError, since nobody can be asked again.

    Args:
        path: the .cvl file.
        pixel: the side of a square pixel, in map units, above 0.
        interval: the altitude interval of the levels, a whole number.
        threads: the threads of the run (default: ISOLINE_THREADS, or every processor).
        memory: the memory budget, bytes or "512M" (default: ISOLINE_MEMORY, or what the
            process may use less a margin); a raster larger than it is converted in bands.
        progress: called with the fraction done (0 to 1); what it raises stops the run.
    """
    return _finished(_isoline.convert_cvl(os.fspath(path), pixel, interval, threads, memory,
                                          progress))


def rasterize(source: Union[str, os.PathLike], pixel: Optional[float] = None,
              interval: Optional[float] = None, *, field: Optional[str] = None,
              three_d: bool = False, layer: Optional[str] = None,
              layers: Optional[Sequence[str]] = None, where: Optional[str] = None,
              sql: Optional[str] = None, dialect: Optional[str] = None,
              open_options: Optional[Sequence[str]] = None,
              extent: Optional[Sequence[float]] = None,
              resolution: Optional[Sequence[float]] = None,
              size: Optional[Sequence[int]] = None, tap: bool = False, top: bool = False,
              offset: Optional[float] = None, srs: Optional[str] = None,
              t_srs: Optional[str] = None, threads: Optional[int] = None, memory: Memory = None,
              progress: Progress = None) -> Result:
    """Any source ``isoline_rasterize`` reads, converted as it converts it; needs GDAL.

    The classes are byte for byte the pixels of ``isoline_rasterize`` with the same options,
    which the arguments name in snake case:

    - the source: a .cvl file, or a vector source GDAL reads (GeoPackage, Shapefile,
      GeoJSON, ...) whose features are read as ``isoline_import`` reads them; ``field``
      (``-a``) names the numeric field that holds the altitude, or ``three_d`` (``-3d``) takes
      the vertices' Z; ``layers`` (``-l``, each in turn; ``layer`` for one), ``where``
      (``-where``), ``sql`` (``-sql``) and ``dialect`` (``-dialect``), ``open_options``
      (``-oo``, "NAME=VALUE"), ``t_srs`` (``-t_srs``: the lines reprojected into it) and
      ``srs`` (``-a_srs``);
    - the grid: ``pixel`` (``-tr PIXEL``), ``resolution=(x, y)`` (``-tr X Y``) or
      ``size=(columns, rows)`` (``-ts``), the last two of pixels that need not be square (a
      Result's ``pixel`` and ``pixel_height``); ``extent`` as (min_x, min_y, max_x, max_y)
      (``-te``: GDAL's grid from its north-west corner, the raster a window of the lattice of its
      pixel, so that windows of one lattice mosaic); ``tap`` (``-tap``);
    - the levels: ``interval`` (``-interval``, with a fraction too: 0.5, 2.5), ``offset``
      (``-off``: the levels at offset + k x interval), ``top`` (``-top``: the highest level gets
      its pixels).

    With an interval with a fraction, ``levels`` and ``interval`` are floats. The other
    arguments are those of ``convert_cvl``. Features left out are counted in
    ``Result.skipped`` and a warning.
    """
    if not have_gdal:
        raise OSError("this isoline module is built without GDAL")
    if layer is not None:
        layers = [layer, *(layers or [])]
    options = {
        "pixel": pixel, "interval": interval, "field": field, "three_d": three_d,
        "layers": None if layers is None else [str(v) for v in layers], "where": where,
        "sql": sql, "dialect": dialect,
        "open_options": None if open_options is None else [str(v) for v in open_options],
        "extent": None if extent is None else [float(v) for v in extent],
        "resolution": None if resolution is None else [float(v) for v in resolution],
        "size": None if size is None else [int(v) for v in size], "tap": tap, "top": top,
        "offset": offset, "srs": srs, "t_srs": t_srs,
    }
    if pixel is None and resolution is None and size is None:
        raise ValueError("give the pixel size (pixel=, resolution=(x, y)) or the raster's "
                         "(size=(columns, rows))")
    if sum(v is not None for v in (pixel, resolution, size)) > 1:
        raise ValueError("pixel, resolution and size exclude each other")
    return _finished(_isoline.rasterize(os.fspath(source), options, threads, memory, progress))


def _geometry_parts(geometry: Any) -> Optional[list]:
    """The lines of a shapely geometry, as isoline_import takes a feature's: every line and
    every ring, outer and inner, of a polygon; none for points; None for no geometry."""
    if geometry is None:
        return None
    kind = geometry.geom_type
    if kind in ("LineString", "LinearRing"):
        return [np.asarray(geometry.coords, dtype=float)]
    if kind == "Polygon":
        rings = [geometry.exterior, *geometry.interiors]
        return [np.asarray(r.coords, dtype=float) for r in rings if r is not None]
    if kind.startswith("Multi") or kind == "GeometryCollection":
        parts: list = []
        for g in geometry.geoms:
            parts.extend(_geometry_parts(g) or [])
        return parts
    return []


def _coordinates(value: Any) -> Optional[list]:
    if value is None:
        return None
    if hasattr(value, "geom_type"):
        return _geometry_parts(value)
    return [value]


def _features(lines: Any, field: Optional[str], three_d: bool) -> Iterable[tuple]:
    if hasattr(lines, "geometry") and hasattr(lines, "columns"):  # a GeoDataFrame
        if field is None and not three_d:
            raise ValueError("give the altitude of the lines: field=COLUMN or three_d=True")
        if field is not None and field not in lines.columns:
            raise ValueError(f"no column {field!r} (columns: {', '.join(map(str, lines.columns))})")
        altitudes = [None] * len(lines) if three_d else lines[field].tolist()
        for altitude, geometry in zip(altitudes, lines.geometry):
            if altitude is not None and altitude != altitude:  # NaN: a null in pandas
                altitude = None
            yield altitude, _geometry_parts(geometry)
        return
    for item in lines:
        altitude, coordinates = item
        yield (None if three_d else altitude), _coordinates(coordinates)


def _crs_text(lines: Any, crs: Any) -> str:
    if crs is None:
        crs = getattr(lines, "crs", None)
    if crs is None:
        return ""
    if hasattr(crs, "to_wkt"):
        return crs.to_wkt()
    return str(crs)


def rasterize_lines(lines: Any, pixel: Optional[float] = None, interval: Optional[float] = None,
                    *, field: Optional[str] = None, three_d: bool = False,
                    extent: Optional[Sequence[float]] = None,
                    resolution: Optional[Sequence[float]] = None,
                    size: Optional[Sequence[int]] = None, tap: bool = False,
                    offset: Optional[float] = None, top: bool = False, crs: Any = None,
                    threads: Optional[int] = None, memory: Memory = None,
                    progress: Progress = None) -> Result:
    """Lines already in memory, converted as ``isoline_rasterize`` converts a layer of them.

    ``lines`` is an iterable of ``(altitude, coordinates)``: ``coordinates`` an N x 2 array-like
    of x and y (N x 3 with ``three_d``, which takes the altitude from the Z, the same along a
    line) or a shapely geometry; or a geopandas GeoDataFrame, with ``field`` naming its altitude
    column (or ``three_d``). The grid is the program's, by the names of ``rasterize``: ``pixel``
    (``-tr``), ``resolution=(x, y)`` (``-tr X Y``) or ``size=(columns, rows)`` (``-ts``), the
    last two of pixels that need not be square, ``extent`` as (min_x, min_y, max_x, max_y)
    (``-te``), ``tap`` (``-tap``); with
    ``pixel`` alone, gdal_rasterize's grid over the envelope of the lines widened by half a pixel
    on every side, from its north-west corner. The result is the same as ``rasterize`` of a
    GeoPackage holding these lines. Lines of fewer than two vertices, with a coordinate that is
    not finite, or with no usable altitude are left out and counted in ``Result.skipped``.
    ``crs`` (WKT, "EPSG:n", or a pyproj CRS; default: the GeoDataFrame's) is kept in the result.
    The levels are those of ``rasterize``: ``interval`` with a fraction too (``-interval``),
    ``offset`` (``-off``), ``top`` (``-top``). The other arguments are those of ``convert_cvl``.
    No GDAL needed.
    """
    if pixel is None and resolution is None and size is None:
        raise ValueError("give the pixel size (pixel=, resolution=(x, y)) or the raster's "
                         "(size=(columns, rows))")
    if sum(v is not None for v in (pixel, resolution, size)) > 1:
        raise ValueError("pixel, resolution and size exclude each other")
    height = 0.0
    if resolution is not None:
        x, y = (float(v) for v in resolution)
        pixel = x
        if not (y > 0 and np.isfinite(y)):
            raise ValueError(f"resolution=({x:g}, {y:g}): the pixel height must be a positive "
                             "number")
        # Two sizes that differ by no more than the program's -tr X Y tells apart are one.
        if abs(x - y) > 1e-9 * max(abs(x), abs(y)):
            height = y
    if size is not None:
        size = [int(v) for v in size]
        if len(size) != 2 or min(size) < 1:
            raise ValueError("size must be two counts above 0: columns, rows")
        if tap:
            raise ValueError("tap aligns the extent on the pixel size: give it with pixel")
    features = _features(lines, field, three_d)
    return _finished(_isoline.convert_lines(
        features, three_d, _crs_text(lines, crs), 0.0 if pixel is None else float(pixel), height,
        None if interval is None else float(interval), offset, top,
        None if extent is None else [float(v) for v in extent], size, tap, threads, memory,
        progress))


class Surface:
    """An elevation raster interpolated from contour lines, as ``isoline_surface`` makes it.

    Attributes:
        values: 2-D ``numpy.float32`` array, rows x columns, row 0 the northern edge: the
            altitude of each cell in metres.
        pixel: the side of a pixel in map units.
        extent: ``(min_x, min_y, max_x, max_y)`` of the raster itself.
        transform: a ``Transform`` (GDAL's six numbers, and rasterio's ``affine`` order).
        altitudes: the distinct altitudes of the lines, in order.
        crs: the coordinate system as WKT, or None.
        skipped: the features and lines left out, in one line ("" when none were).
    """

    def __init__(self, fields: dict) -> None:
        self.values: np.ndarray = fields["values"]
        self.pixel: float = fields["pixel"]
        self.extent: Tuple[float, float, float, float] = fields["extent"]
        self.altitudes: Tuple[float, ...] = fields["altitudes"]
        self.crs: Optional[str] = fields["crs"]
        self.skipped: str = fields["skipped"]
        west, north = self.extent[0], self.extent[3]
        self.transform = Transform(
            gdal=(west, self.pixel, 0.0, north, 0.0, -self.pixel),
            affine=(self.pixel, 0.0, west, 0.0, -self.pixel, north))

    def __repr__(self) -> str:
        rows, columns = self.values.shape
        return f"<isoline.Surface {rows} x {columns}, pixel {self.pixel:g}>"

    def levels(self, interval: Optional[float] = None,
               offset: Optional[float] = None) -> Tuple[np.ndarray, Tuple[float, ...]]:
        """The level bands of the surface, as ``isoline_surface -levels`` makes them.

        Level k (from 1) where L_k <= z < L_k+1, L_k = offset + j x interval, level 1 the band
        of the lowest value; ``interval`` defaults to the smallest difference between two
        altitudes of the lines, ``offset`` to the lowest of them. Returns the ``uint8`` bands
        (255 where a value is NaN) and the altitude of each level, level 1 first.
        """
        if interval is None:
            gaps = np.diff(np.asarray(self.altitudes, dtype=np.float64))
            if gaps.size == 0:
                raise ValueError("the lines have one altitude: give the bands' interval")
            interval = float(gaps.min())
        if not interval > 0:
            raise ValueError(f"the interval must be above 0, not {interval}")
        offset = self.altitudes[0] if offset is None else offset
        z = self.values.astype(np.float64)
        low, high = np.nanmin(z), np.nanmax(z)
        first = offset + np.floor((low - offset) / interval) * interval
        count = int(np.floor((high - first) / interval)) + 1
        if count > BACKGROUND - 1:
            raise ValueError(f"the interval {interval:g} gives {count} levels, more than 254")
        with np.errstate(invalid="ignore"):
            band = np.clip(np.floor((z - first) / interval), 0, count - 1) + 1
        bands = np.where(np.isnan(z), BACKGROUND, band).astype(np.uint8)
        return bands, tuple(first + k * interval for k in range(count))


def surface(source: Union[str, os.PathLike], pixel: float, *, field: Optional[str] = None,
            three_d: bool = False, layer: Optional[str] = None, where: Optional[str] = None,
            extent: Optional[Sequence[float]] = None, srs: Optional[str] = None,
            threads: Optional[int] = None, memory: Memory = None,
            progress: Progress = None) -> Surface:
    """The elevation raster ``isoline_surface`` interpolates from any source it reads; needs GDAL.

    The source and the arguments are those of ``rasterize``; the grid is the one
    ``isoline_rasterize`` lays. Cells the lines cross keep their line's altitude, the others get
    the surface that bends least through them, between the altitudes of the lines around it.
    """
    if not have_gdal:
        raise OSError("this isoline module is built without GDAL")
    return _finished(_isoline.surface(
        os.fspath(source), pixel, field, three_d, layer, where,
        None if extent is None else [float(v) for v in extent], srs, threads, memory, progress),
        Surface)


def surface_lines(lines: Any, pixel: float, *, field: Optional[str] = None,
                  three_d: bool = False, extent: Optional[Sequence[float]] = None,
                  crs: Any = None, threads: Optional[int] = None, memory: Memory = None,
                  progress: Progress = None) -> Surface:
    """The surface of lines already in memory, given as ``rasterize_lines`` takes them.

    No GDAL needed. The grid is laid over the envelope of the lines unless ``extent`` gives
    (min_x, min_y, max_x, max_y).
    """
    features = _features(lines, field, three_d)
    return _finished(_isoline.surface_lines(
        features, three_d, _crs_text(lines, crs), pixel,
        None if extent is None else [float(v) for v in extent], threads, memory, progress),
        Surface)


def import_contours(source: Union[str, os.PathLike], destination: Union[str, os.PathLike], *,
                    field: Optional[str] = None, three_d: bool = False,
                    layer: Optional[str] = None, where: Optional[str] = None,
                    contour: Optional[float] = None, offset: float = 0.0, band: int = 1,
                    progress: Progress = None) -> dict:
    """Writes the contour file (.cvl, and its .prj) that ``isoline_import`` writes; needs GDAL.

    From a vector source with ``field`` (``-a``) or ``three_d`` (``-3d``), ``layer`` and
    ``where``; or, with ``contour`` (``-contour INTERVAL``), from the contours of a DEM's band
    ``band`` (``-b``) traced at ``offset + k x contour`` (``-off``). Returns the counts of
    features read and lines written, and ``skipped``, the line of what was left out.
    """
    if not have_gdal:
        raise OSError("this isoline module is built without GDAL")
    report = _isoline.import_contours(os.fspath(source), os.fspath(destination), field, three_d,
                                      layer, where, contour, offset, band, progress)
    if report["skipped"]:
        warnings.warn(report["skipped"], stacklevel=2)
    return report
