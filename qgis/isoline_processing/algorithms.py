"""The two algorithms: each runs on the Python module isoline where it can be imported, and
otherwise on the programs (isoline_rasterize, isoline_import) found on the PATH, with QGIS's
progress and cancel either way."""

import os
import re
import shutil
import subprocess
import threading

from qgis.core import (QgsCoordinateReferenceSystem, QgsProcessing, QgsProcessingAlgorithm, QgsProcessingException,
                       QgsProcessingParameterBand, QgsProcessingParameterBoolean,
                       QgsProcessingParameterCrs, QgsProcessingParameterExtent,
                       QgsProcessingParameterFeatureSource, QgsProcessingParameterField,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterDestination,
                       QgsProcessingParameterRasterLayer, QgsProcessingParameterString)

try:
    import isoline
except ImportError:  # the programs then
    isoline = None


class _Cancelled(Exception):
    pass


def _progress(feedback, start=0.0, share=1.0):
    """A progress function for the module: QGIS's bar, and the cancel button as an exception
    that stops the conversion."""
    def report(fraction):
        feedback.setProgress(100.0 * (start + share * fraction))
        if feedback.isCanceled():
            raise _Cancelled()
    return report


def _gdal_percent(text):
    """The percentage that a GDAL-style progress line ("0...10...20..") shows so far; None for
    another line."""
    if not re.fullmatch(rb"0(\.+\d+)*\.*", text):
        return None
    return min(100.0, int(re.findall(rb"\d+", text)[-1]) + 2.5 * (len(text) - len(text.rstrip(b"."))))


def _number(value):
    """A number as the programs take it: a whole one without a fraction, any other exactly."""
    return str(int(value)) if float(value).is_integer() else repr(float(value))


def _run_program(name, arguments, feedback):
    """Runs one of the programs, its GDAL-style progress ("0...10...20") on QGIS's bar; ended
    when the user cancels. Its one-line error becomes the algorithm's."""
    program = shutil.which(name)
    if program is None:
        raise QgsProcessingException(
            f"neither the Python module isoline nor the program {name} is installed")
    feedback.pushCommandInfo(" ".join([name] + arguments))
    process = subprocess.Popen([program] + arguments, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    lines = []

    def read_errors():
        text = b""
        while True:
            byte = process.stderr.read(1)
            if not byte or byte == b"\n":
                if text:
                    lines.append(text.decode(errors="replace"))
                if not byte:
                    break
                text = b""
                continue
            text += byte
            percent = _gdal_percent(text) if byte == b"." else None
            if percent is not None:
                feedback.setProgress(percent)

    reader = threading.Thread(target=read_errors, daemon=True)
    reader.start()
    try:
        while process.poll() is None:
            try:
                process.wait(timeout=0.1)
            except subprocess.TimeoutExpired:
                if feedback.isCanceled():
                    process.terminate()
                    process.wait()
        reader.join()
    finally:
        process.stderr.close()
    if feedback.isCanceled():
        return False
    messages = [line for line in lines if line.startswith(name + ":")]
    for message in messages:
        feedback.pushInfo(message)
    if process.returncode != 0:
        raise QgsProcessingException(messages[-1] if messages else
                                     f"{name} ended with status {process.returncode}")
    return True


class ContourLinesToLevelRaster(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    FIELD = "FIELD"
    PIXEL = "PIXEL"
    INTERVAL = "INTERVAL"
    OFFSET = "OFFSET"
    EXTENT = "EXTENT"
    TAP = "TAP"
    TOP = "TOP"
    TARGET_CRS = "TARGET_CRS"
    OPTIONS = "OPTIONS"
    OUTPUT = "OUTPUT"

    def name(self):
        return "contourlinestolevelraster"

    def displayName(self):  # noqa: N802
        return "Contour lines to level raster"

    def shortHelpString(self):  # noqa: N802
        return ("Converts contour lines into a raster of altitude levels: every pixel on a "
                "line gets its level number (1 for the lowest level), every other pixel 255 "
                "(no-data). The levels run from the lowest altitude upward at the interval "
                "given (from the offset + k x interval when an offset is given), or at the "
                "default interval (the difference of the 9th and 10th distinct altitudes met). The altitude is the field given, or else the "
                "vertices' Z, which must be the same along a line. The raster has a colour per "
                "level and the level names, and is the one isoline_rasterize writes. The "
                "extent lays GDAL's grid from its north-west corner (aligned on multiples of "
                "the pixel size with TAP); TOP gives the highest level its pixels; TARGET_CRS "
                "reprojects the lines before they are drawn (the pixel size is then in its "
                "units); OPTIONS are the output format's creation options, NAME=VALUE "
                "separated by |.")

    def createInstance(self):  # noqa: N802
        return ContourLinesToLevelRaster()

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
        self.addParameter(QgsProcessingParameterNumber(
            self.INTERVAL, "Altitude interval (empty: the default)",
            QgsProcessingParameterNumber.Double, optional=True, minValue=1e-6))
        self.addParameter(QgsProcessingParameterNumber(
            self.OFFSET, "Offset of the levels (empty: from the lowest altitude)",
            QgsProcessingParameterNumber.Double, optional=True))
        self.addParameter(QgsProcessingParameterExtent(
            self.EXTENT, "Extent (empty: the envelope of the lines)", optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            self.TAP, "Align the extent on multiples of the pixel size", defaultValue=False))
        self.addParameter(QgsProcessingParameterBoolean(
            self.TOP, "Give the highest level its pixels", defaultValue=False))
        self.addParameter(QgsProcessingParameterCrs(
            self.TARGET_CRS, "Reproject the lines into (empty: the layer's system)",
            optional=True))
        self.addParameter(QgsProcessingParameterString(
            self.OPTIONS, "Additional creation options", defaultValue="", optional=True))
        self.addParameter(QgsProcessingParameterRasterDestination(
            self.OUTPUT, "Level raster"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException("no contour line layer")
        path, layer = self.parameterAsCompatibleSourceLayerPathAndLayerName(
            parameters, self.INPUT, context, ["gpkg", "shp", "geojson"], "gpkg", feedback)
        field = self.parameterAsString(parameters, self.FIELD, context) or None
        pixel = self.parameterAsDouble(parameters, self.PIXEL, context)
        interval = None
        if parameters.get(self.INTERVAL) not in (None, ""):
            interval = self.parameterAsDouble(parameters, self.INTERVAL, context)
        offset = None
        if parameters.get(self.OFFSET) not in (None, ""):
            offset = self.parameterAsDouble(parameters, self.OFFSET, context)
        tap = self.parameterAsBoolean(parameters, self.TAP, context)
        top = self.parameterAsBoolean(parameters, self.TOP, context)
        target = self.parameterAsCrs(parameters, self.TARGET_CRS, context)
        t_srs = target.toWkt(QgsCoordinateReferenceSystem.WKT_PREFERRED) if target.isValid() else None
        options = [o for o in (self.parameterAsString(parameters, self.OPTIONS, context) or "").split("|")
                   if o.strip()]
        crs = source.sourceCrs()
        srs = crs.toWkt(QgsCoordinateReferenceSystem.WKT_PREFERRED) if crs.isValid() else None
        if t_srs:
            srs = None  # the lines' own system, which the program reprojects them from
        extent = None
        if parameters.get(self.EXTENT) not in (None, ""):
            e = self.parameterAsExtent(parameters, self.EXTENT, context,
                                       target if target.isValid() else crs)
            extent = (e.xMinimum(), e.yMinimum(), e.xMaximum(), e.yMaximum())
        output = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)

        # The module's levels are whole altitudes: an interval or an offset with a fraction goes
        # to the program, which levels them exactly.
        whole = all(v is None or float(v).is_integer() for v in (interval, offset))
        if isoline is not None and (whole or shutil.which("isoline_rasterize") is None):
            if not whole:
                raise QgsProcessingException(
                    "an interval or an offset with a fraction needs the program isoline_rasterize")
            try:
                result = isoline.rasterize(path, pixel, None if interval is None else int(interval),
                                           field=field,
                                           three_d=field is None, layer=layer or None,
                                           extent=extent, offset=offset, srs=srs, tap=tap,
                                           top=top, t_srs=t_srs,
                                           progress=_progress(feedback, 0.0, 0.8))
                feedback.pushInfo(repr(result))
                if result.skipped:
                    feedback.pushInfo(result.skipped)
                result.write(output, creation_options=options,
                             progress=_progress(feedback, 0.8, 0.2))
            except _Cancelled:
                return {}
            except (ValueError, OSError) as error:
                raise QgsProcessingException(str(error))
            return {self.OUTPUT: output}

        arguments = ["-a", field] if field else ["-3d"]
        if layer:
            arguments += ["-l", layer]
        arguments += ["-tr", repr(pixel)]
        if interval is not None:
            arguments += ["-interval", _number(interval)]
        if offset is not None:
            arguments += ["-off", _number(offset)]
        if extent is not None:
            arguments += ["-te"] + [repr(v) for v in extent]
        if tap:
            arguments += ["-tap"]
        if top:
            arguments += ["-top"]
        if srs:
            arguments += ["-a_srs", srs]
        if t_srs:
            arguments += ["-t_srs", t_srs]
        for option in options:
            arguments += ["-co", option]
        if not _run_program("isoline_rasterize", arguments + [path, output], feedback):
            return {}
        return {self.OUTPUT: output}


class DemToContourFile(QgsProcessingAlgorithm):
    INPUT = "INPUT"
    BAND = "BAND"
    INTERVAL = "INTERVAL"
    OFFSET = "OFFSET"
    OUTPUT = "OUTPUT"

    def name(self):
        return "demtocontourfile"

    def displayName(self):  # noqa: N802
        return "DEM to contour file"

    def shortHelpString(self):  # noqa: N802
        return ("Traces the contours of a DEM's band at OFFSET + k x INTERVAL (the band's "
                "no-data cells left out) and writes them as a contour file (.cvl) for "
                "isoline_gridmaker, with its coordinate system beside it (.prj): the file "
                "isoline_import -contour writes.")

    def createInstance(self):  # noqa: N802
        return DemToContourFile()

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterRasterLayer(self.INPUT, "DEM"))
        self.addParameter(QgsProcessingParameterBand(
            self.BAND, "Band", 1, parentLayerParameterName=self.INPUT))
        self.addParameter(QgsProcessingParameterNumber(
            self.INTERVAL, "Contour interval", QgsProcessingParameterNumber.Double,
            minValue=1e-12))
        self.addParameter(QgsProcessingParameterNumber(
            self.OFFSET, "Offset of the levels", QgsProcessingParameterNumber.Double,
            defaultValue=0.0))
        self.addParameter(QgsProcessingParameterFileDestination(
            self.OUTPUT, "Contour file", "Contour files (*.cvl)"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        dem = self.parameterAsRasterLayer(parameters, self.INPUT, context)
        if dem is None:
            raise QgsProcessingException("no DEM")
        path = dem.source()
        band = self.parameterAsInt(parameters, self.BAND, context)
        interval = self.parameterAsDouble(parameters, self.INTERVAL, context)
        offset = self.parameterAsDouble(parameters, self.OFFSET, context)
        output = self.parameterAsFileOutput(parameters, self.OUTPUT, context)
        if not output.lower().endswith(".cvl"):
            output += ".cvl"
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)

        if isoline is not None:
            try:
                report = isoline.import_contours(path, output, contour=interval, offset=offset,
                                                 band=band, progress=_progress(feedback))
            except _Cancelled:
                return {}
            except (ValueError, OSError) as error:
                raise QgsProcessingException(str(error))
            feedback.pushInfo(f"{report['lines']} lines written")
            return {self.OUTPUT: output}

        arguments = ["-contour", repr(interval), "-off", repr(offset), "-b", str(band)]
        if not _run_program("isoline_import", arguments + [path, output], feedback):
            return {}
        return {self.OUTPUT: output}
