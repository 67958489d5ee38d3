"""The algorithm "Surface from contour lines": the elevation raster isoline_surface interpolates,
on the Python module isoline where it can be imported, and otherwise on the program found on
the PATH, with QGIS's progress and cancel either way."""

from qgis.core import (QgsCoordinateReferenceSystem, QgsProcessing, QgsProcessingAlgorithm,
                       QgsProcessingException, QgsProcessingParameterExtent,
                       QgsProcessingParameterFeatureSource, QgsProcessingParameterField,
                       QgsProcessingParameterNumber, QgsProcessingParameterRasterDestination)

from .algorithms import _Cancelled, _progress, _run_program, isoline


def _write_surface(surface, path, srs):
    """The module's surface as one band of Float32 altitudes, through GDAL."""
    from osgeo import gdal
    rows, columns = surface.values.shape
    driver = gdal.GetDriverByName("GTiff")
    dataset = driver.Create(path, columns, rows, 1, gdal.GDT_Float32,
                            ["TILED=YES", "COMPRESS=DEFLATE"])
    if dataset is None:
        raise OSError(f"{path}: cannot create")
    dataset.SetGeoTransform(surface.transform.gdal)
    if srs:
        dataset.SetProjection(srs)
    band = dataset.GetRasterBand(1)
    band.SetDescription("altitude (m)")
    band.WriteArray(surface.values)
    dataset.FlushCache()
    dataset = None


class ContourLinesToSurface(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    FIELD = "FIELD"
    PIXEL = "PIXEL"
    EXTENT = "EXTENT"
    OUTPUT = "OUTPUT"

    def name(self):
        return "contourlinestosurface"

    def displayName(self):  # noqa: N802
        return "Surface from contour lines"

    def shortHelpString(self):  # noqa: N802
        return ("Interpolates an elevation raster (Float32, metres) from contour lines: the "
                "cells a line crosses keep its altitude, every other cell gets the surface "
                "that bends least through them, between the altitudes of the lines around it; "
                "hill tops rise above their line and pits sink below it, by at most one "
                "interval. The altitude is the field given, or else the vertices' Z. The "
                "raster is the one isoline_surface writes, on isoline_rasterize's grid.")

    def createInstance(self):  # noqa: N802
        return ContourLinesToSurface()

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, "Contour lines",
            [QgsProcessing.TypeVectorLine, QgsProcessing.TypeVectorPolygon]))
        self.addParameter(QgsProcessingParameterField(
            self.FIELD, "Altitude field (empty: the Z of the vertices)",
            parentLayerParameterName=self.INPUT, type=QgsProcessingParameterField.Numeric,
            optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            self.PIXEL, "Pixel size", QgsProcessingParameterNumber.Double, minValue=1e-12))
        self.addParameter(QgsProcessingParameterExtent(
            self.EXTENT, "Extent (empty: the envelope of the lines)", optional=True))
        self.addParameter(QgsProcessingParameterRasterDestination(self.OUTPUT, "Surface"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException("no contour line layer")
        path, layer = self.parameterAsCompatibleSourceLayerPathAndLayerName(
            parameters, self.INPUT, context, ["gpkg", "shp", "geojson"], "gpkg", feedback)
        field = self.parameterAsString(parameters, self.FIELD, context) or None
        pixel = self.parameterAsDouble(parameters, self.PIXEL, context)
        extent = None
        if parameters.get(self.EXTENT) not in (None, ""):
            e = self.parameterAsExtent(parameters, self.EXTENT, context, source.sourceCrs())
            extent = (e.xMinimum(), e.yMinimum(), e.xMaximum(), e.yMaximum())
        output = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)
        crs = source.sourceCrs()
        srs = crs.toWkt(QgsCoordinateReferenceSystem.WKT_PREFERRED) if crs.isValid() else None

        if isoline is not None:
            try:
                surface = isoline.surface(path, pixel, field=field, three_d=field is None,
                                          layer=layer or None, extent=extent, srs=srs,
                                          progress=_progress(feedback, 0.0, 0.9))
                feedback.pushInfo(repr(surface))
                if surface.skipped:
                    feedback.pushInfo(surface.skipped)
                _write_surface(surface, output, surface.crs or srs)
                feedback.setProgress(100.0)
            except _Cancelled:
                return {}
            except (ValueError, OSError) as error:
                raise QgsProcessingException(str(error))
            return {self.OUTPUT: output}

        arguments = ["-a", field] if field else ["-3d"]
        if layer:
            arguments += ["-l", layer]
        arguments += ["-tr", repr(pixel)]
        if extent is not None:
            arguments += ["-te"] + [repr(v) for v in extent]
        if srs:
            arguments += ["-a_srs", srs]
        if not _run_program("isoline_surface", arguments + [path, output], feedback):
            return {}
        return {self.OUTPUT: output}
