"""The isoline Processing provider as a QGIS plugin."""


def classFactory(iface):  # noqa: N802 (the name QGIS calls)
    from .plugin import IsolinePlugin
    return IsolinePlugin(iface)
