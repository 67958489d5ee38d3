"""The provider "isoline" and its algorithms."""

from qgis.core import QgsProcessingProvider

from .algorithms import ContourLinesToLevelRaster, DemToContourFile
from .surface_algorithm import ContourLinesToSurface


class IsolineProvider(QgsProcessingProvider):
    def id(self):
        return "isoline"

    def name(self):
        return "isoline"

    def longName(self):  # noqa: N802
        return "isoline: contour lines to rasters of altitude levels"

    def loadAlgorithms(self):  # noqa: N802
        self.addAlgorithm(ContourLinesToLevelRaster())
        self.addAlgorithm(DemToContourFile())
        self.addAlgorithm(ContourLinesToSurface())
