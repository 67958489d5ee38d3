"""The provider "isoline" and its two algorithms."""

from qgis.core import QgsProcessingProvider

from .algorithms import ContourLinesToLevelRaster, DemToContourFile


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
