# The extension under the package isoline; see isoline/__init__.py for what each call does.
from typing import Any, Callable, Iterable, Optional, Sequence, Union

import numpy as np

have_gdal: bool

def convert_cvl(path: str, pixel: float, interval: Optional[int], threads: Optional[int],
                memory: Union[int, str, None],
                progress: Optional[Callable[[float], Any]]) -> dict: ...
def convert_lines(features: Iterable[tuple], three_d: bool, crs: str, pixel: float,
                  pixel_height: float, interval: Optional[float], offset: Optional[float],
                  top: bool, extent: Optional[Sequence[float]], size: Optional[Sequence[int]],
                  tap: bool, threads: Optional[int], memory: Union[int, str, None],
                  progress: Optional[Callable[[float], Any]]) -> dict: ...
def rasterize(source: str, options: dict, threads: Optional[int],
              memory: Union[int, str, None],
              progress: Optional[Callable[[float], Any]]) -> dict: ...
def surface(source: str, pixel: float, field: Optional[str], three_d: bool,
            layer: Optional[str], where: Optional[str], extent: Optional[Sequence[float]],
            srs: Optional[str], threads: Optional[int], memory: Union[int, str, None],
            progress: Optional[Callable[[float], Any]]) -> dict: ...
def surface_lines(features: Any, three_d: bool, crs: str, pixel: float,
                  extent: Optional[Sequence[float]], threads: Optional[int],
                  memory: Union[int, str, None],
                  progress: Optional[Callable[[float], Any]]) -> dict: ...
def write(path: str, classes: np.ndarray, levels: Sequence[int], interval: int,
          header_extent: Sequence[float], pixel: float, pixel_height: float,
          geotransform: Sequence[float], min_alt: float, max_alt: float,
          crs: Optional[str], source: str, format: Optional[str], options: Sequence[str],
          altitude_scale: float, progress: Optional[Callable[[float], Any]]) -> None: ...
def import_contours(source: str, destination: str, field: Optional[str], three_d: bool,
                    layer: Optional[str], where: Optional[str], contour: Optional[float],
                    offset: float, band: int,
                    progress: Optional[Callable[[float], Any]]) -> dict: ...
