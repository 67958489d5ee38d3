"""The surface from the lines in Python: isoline.surface and isoline.surface_lines against the
raster of levels of the same grid, the thread counts, the level bands."""

import os
from pathlib import Path

import numpy as np
import pytest

import isoline
from test_isoline import read_cvl

EXAMPLES = Path(os.environ.get("ISOLINE_EXAMPLES", Path(__file__).parents[2] / "examples"))


def sample_lines():
    """The polylines of the volcano sample: [(altitude, N x 2 array)]."""
    return read_cvl(EXAMPLES / "volcano_5m.cvl")[1]


def test_lines_in_memory_give_a_surface_on_the_grid_of_their_levels():
    lines = sample_lines()
    surface = isoline.surface_lines(lines, 5.0)
    levels = isoline.rasterize_lines(lines, 5.0, 5)
    assert surface.values.dtype == np.float32
    assert surface.values.shape == levels.classes.shape
    assert surface.transform == levels.transform
    low, high = min(a for a, _ in lines), max(a for a, _ in lines)
    assert low - 5 <= float(surface.values.min()) < float(surface.values.max()) <= high + 5
    for threads in (1, 3):
        again = isoline.surface_lines(lines, 5.0, threads=threads)
        assert np.array_equal(again.values, surface.values), threads
    bands, altitudes = surface.levels(10.0, 0.0)
    assert bands.dtype == np.uint8 and bands.max() == len(altitudes)
    z = surface.values
    first = np.floor((z - altitudes[0]) / 10.0).astype(int) + 1
    assert np.array_equal(bands, first)


def test_bad_inputs_raise_value_error_with_one_line():
    with pytest.raises(ValueError, match="no line to interpolate"):
        isoline.surface_lines([], 5.0)
    with pytest.raises(ValueError, match="pixel"):
        isoline.surface_lines(sample_lines(), -1.0)


@pytest.mark.skipif(not isoline.have_gdal, reason="the module is built without GDAL")
def test_a_source_gives_the_surface_on_isoline_rasterizes_grid():
    surface = isoline.surface(EXAMPLES / "volcano_5m.cvl", 5.0)
    levels = isoline.rasterize(EXAMPLES / "volcano_5m.cvl", 5.0, 5)
    assert surface.values.shape == levels.classes.shape
    assert surface.transform == levels.transform
    with pytest.raises(ValueError, match="no line crosses the grid"):
        isoline.surface(EXAMPLES / "volcano_5m.cvl", 5.0, extent=(0, 0, 100, 100))
