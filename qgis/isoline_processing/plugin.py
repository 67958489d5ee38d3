"""Registers the provider with Processing: in QGIS when the plugin loads, and in qgis_process,
which calls initProcessing() alone."""

from qgis.core import QgsApplication

from .provider import IsolineProvider


class IsolinePlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None

    def initProcessing(self):  # noqa: N802
        if self.provider is None:
            self.provider = IsolineProvider()
            QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
