"""A GeoJSON of a contour file's lines, one feature per polyline with its altitude in ELEV,
for ogr2ogr to make the GeoPackage of a sample: cvl_to_geojson.py SRC.cvl DST.geojson"""
import json, sys
words = open(sys.argv[1]).read().split()
records = [words[i:i + 3] for i in range(0, len(words), 3)][3:]
features, altitude, line = [], None, None
for code, a, b in records:
    if code == "7":
        altitude = float(b)
    elif code == "1":
        line = [[float(a), float(b)]]
        features.append({"type": "Feature", "properties": {"ELEV": altitude},
                         "geometry": {"type": "LineString", "coordinates": line}})
    elif code == "0":
        line.append([float(a), float(b)])
json.dump({"type": "FeatureCollection", "features": features}, open(sys.argv[2], "w"))
