#!/usr/bin/env bash
# The GDAL companions as a user runs them, checked with GDAL's own tools: the shipped samples
# through a GeoPackage made from their lines, a DEM made from a formula, the rasters against
# isoline_gridmaker's byte for byte, gdalinfo -json of what is written, and the bad inputs of
# each program (one line on standard error, status 1, no new file).
#
#   check_tools.sh IMPORT RASTERIZE EXPORT GRIDMAKER EXAMPLES_DIR VERSION
set -euo pipefail

if [[ $# -ne 6 ]]; then
    sed -n '7p' "$0" >&2
    exit 2
fi
import=$(realpath "$1")
rasterize=$(realpath "$2")
export_tool=$(realpath "$3")
gridmaker=$(realpath "$4")
examples=$(realpath "$5")
here=$(dirname "$(realpath "$0")")
version=$6
for tool in gdalinfo gdal_translate gdal_contour gdal_rasterize ogr2ogr python3 cmp setsid; do
    command -v "$tool" >/dev/null || { echo "check_tools: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "check_tools: $*" >&2; exit 1; }

# The conversion program on a contour file: images/<folder>/<run>_trdxf.raw.
convert() { # folder contour-name run pixel interval
    (printf '%s %s %s %s %s\n' "$1" "$2" "$3" "$4" "$5" | setsid -w "$gridmaker" \
        >"$work/console.txt" 2>&1) || fail "the conversion of $2 failed: $(tail -c 300 "$work/console.txt")"
}

# The raster's pixels as GDAL reads them, as a raw file.
pixels() { gdal_translate -q -of ENVI "$1" "$2" && rm -f "$2.hdr" "$2.aux.xml"; }

# --- --help and --version (tests/cli checks them against the man pages) -------------------
for program in "$import" "$rasterize" "$export_tool"; do
    name=$(basename "$program")
    "$program" --help >help.out 2>help.err || fail "$name --help failed"
    [[ ! -s help.err ]] || fail "$name --help wrote on standard error"
    head -1 help.out | grep -q "^usage: $name " || fail "$name --help: $(head -1 help.out)"
    grep -q "^Example" help.out || fail "$name --help shows no example"
    "$program" --version >version.out || fail "$name --version failed"
    [[ $(head -1 version.out) == "$name $version" ]] || fail "$name --version: $(cat version.out)"
    [[ $(sed -n 2p version.out) == "$(gdalinfo --version)" ]] ||
        fail "$name --version does not name the GDAL it runs on: $(cat version.out)"
done

# --- the shipped samples: a GeoPackage of their lines --------------------------------------

# What gdalinfo -json reads from a raster of levels, against the run's own description.
cat >check_levels.py <<'EOF'
import json, sys
info, header_file, table_file, epsg, interval = sys.argv[1:6]
reference = sys.argv[6] if len(sys.argv) > 6 else None
def check(ok, what):
    if not ok:
        sys.exit("check_tools: " + info + ": " + what)
d = json.load(open(info))
min_x, min_y = (float(v) for v in open(header_file).read().split()[1:3])
levels = [int(line.split()[1]) for line in open(table_file, "rb").read().decode().split("\r\n") if line.strip()]
cols, rows = d["size"]
pixel = d["geoTransform"][1]
check(d["geoTransform"] == [min_x, pixel, 0.0, min_y + rows * pixel, 0.0, -pixel],
      f"geotransform {d['geoTransform']}")
band = d["bands"][0]
check(band["type"] == "Byte", f"band type {band['type']}")
check(band.get("noDataValue") == 255, f"no-data {band.get('noDataValue')}")
check(band.get("colorInterpretation") == "Palette", "not a palette")
check(band.get("categories") == [""] + [f"{a} m" for a in levels], f"categories {band.get('categories')}")
entries = band["colorTable"]["entries"]
check(len(entries) == 256, f"{len(entries)} colours")
used = [tuple(e[:3]) for e in entries[1:len(levels) + 1]]
check(len(set(used)) == len(used), "two levels share a colour")
lum = [0.2126 * r + 0.7152 * g + 0.0722 * b for r, g, b in used]
check(all(b + 0.5 >= a for a, b in zip(lum, lum[1:])), "the ramp does not run dark to light")
wkt = d.get("coordinateSystem", {}).get("wkt", "")
check(f'ID["EPSG",{epsg}]' in wkt, f"the coordinate system is not EPSG:{epsg}")
meta = d.get("metadata", {}).get("", {})
check(meta.get("ISOLINE_INTERVAL") == interval, f"interval metadata {meta.get('ISOLINE_INTERVAL')}")
check(meta.get("ISOLINE_LEVELS") == " ".join(map(str, levels)), "levels metadata")
if reference:
    r = json.load(open(reference))
    check(r["size"] == d["size"], "another size than the exporter's")
    check(all(abs(a - b) < 1e-6 for a, b in zip(r["geoTransform"], d["geoTransform"])),
          "another geotransform than the exporter's")
    check([e[:3] for e in r["bands"][0]["colorTable"]["entries"]] == [e[:3] for e in entries],
          "other colours than the exporter's")
    check(r["bands"][0].get("categories") == band.get("categories"), "other names than the exporter's")
EOF

# The size and geotransform of a raster, from gdalinfo -json.
cat >grid_of.py <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
print(d["size"], d["geoTransform"])
EOF
while read -r sample epsg pixel; do
    mkdir -p "images/$sample"
    cp "$examples/$sample.cvl" "images/$sample/"
    convert "$sample" "$sample" reference "$pixel" 5
    run="images/$sample/reference_trdxf"
    python3 "$here/cvl_to_geojson.py" "$examples/$sample.cvl" "$sample.geojson"
    ogr2ogr -f GPKG -a_srs "EPSG:$epsg" -nln contours "$sample.gpkg" "$sample.geojson"

    # Import, then convert: the sample's raster.
    "$import" -q -a ELEV "$sample.gpkg" "images/$sample/imported.cvl" ||
        fail "isoline_import failed on $sample.gpkg"
    grep -q "ID\[\"EPSG\",$epsg\]" "images/$sample/imported.prj" || fail "$sample: no .prj"
    convert "$sample" imported from_gpkg "$pixel" 5
    cmp "$run.raw" "images/$sample/from_gpkg_trdxf.raw" ||
        fail "$sample: the imported lines convert to another raster"

    # Rasterize the contour file in one step: the same bytes on its header's grid, described as
    # the exporter describes them.
    "$rasterize" -q -tr "$pixel" -interval 5 "images/$sample/imported.cvl" "$sample.tif" \
        2>rasterize.err || fail "isoline_rasterize failed on imported.cvl: $(cat rasterize.err)"
    [[ ! -s rasterize.err ]] || fail "isoline_rasterize -q wrote: $(cat rasterize.err)"
    pixels "$sample.tif" "$sample.bin"
    cmp "$run.raw" "$sample.bin" || fail "$sample: the rasterized pixels differ from the program's"
    # The layer with -tr alone: gdal_rasterize's grid, the lines' envelope (the header) widened
    # by half a pixel; its pixels are the contour file's on that grid, given as -te.
    "$rasterize" -q -a ELEV -tr "$pixel" -interval 5 "$sample.gpkg" "$sample.layer.tif" ||
        fail "isoline_rasterize failed on $sample.gpkg"
    gdal_rasterize -q -a ELEV -tr "$pixel" "$pixel" -ot Byte "$sample.gpkg" "$sample.gdal.tif"
    gdalinfo -json "$sample.layer.tif" >"$sample.layer.json"
    gdalinfo -json "$sample.gdal.tif" >"$sample.gdal.json"
    ours=$(python3 grid_of.py "$sample.layer.json")
    theirs=$(python3 grid_of.py "$sample.gdal.json")
    [[ $ours == "$theirs" ]] || fail "$sample: -tr alone: grid $ours, gdal_rasterize's $theirs"
    widened=$(head -2 "images/$sample/imported.cvl" | awk -v h="$pixel" '
        NR == 1 { x0 = $2 - h / 2; y0 = $3 - h / 2 }
        NR == 2 { printf "%.17g %.17g %.17g %.17g", x0, y0, $2 + h / 2, $3 + h / 2 }')
    # shellcheck disable=SC2086
    "$rasterize" -q -tr "$pixel" -interval 5 -te $widened "images/$sample/imported.cvl" \
        "$sample.te.tif" || fail "isoline_rasterize -te $widened failed on imported.cvl"
    pixels "$sample.layer.tif" "$sample.layer.bin"
    pixels "$sample.te.tif" "$sample.te.bin"
    cmp "$sample.layer.bin" "$sample.te.bin" ||
        fail "$sample: the layer with -tr alone differs from its contour file with -te $widened"
    "$export_tool" --crs "EPSG:$epsg" --format GTiff "$run.txt" >/dev/null ||
        fail "isoline_export failed on $run.txt"
    pixels "$run.tif" "$sample.export.bin"
    cmp "$run.raw" "$sample.export.bin" || fail "$sample: the exported GeoTIFF's pixels differ"
    gdalinfo -json "$sample.tif" >"$sample.json"
    gdalinfo -json "$run.tif" >"$sample.export.json"
    head -1 "$examples/$sample.cvl" >"$sample.header"
    python3 check_levels.py "$sample.json" "$sample.header" "${run}_tab.txt" "$epsg" 5 \
        "$sample.export.json"
done <<'EOF'
volcano_5m 27200 2
olinda_5m 31985 20
EOF

# --- GDAL's grid: the same size and geotransform as gdal_rasterize's on the same lines ------
# and, with every contour a level, mostly the same pixels (each draws a line its own way: at
# 2 m, 87 % of the pixels drawn are shared on the GDAL grid, 31 % on one a metre off it), and
# about as many on the border (on an extent inside the lines: 57 for both, 496 when lines were
# clamped onto the border instead of clipped); pixels that are not square share as many as
# square ones of their width (-tr 3 2 on that extent 64 %, -tr 3 3 65 %);
# -t_srs draws the lines that ogr2ogr reprojects.
cat >same_grid.py <<'EOF'
import json, struct, sys
ours, theirs, ours_bin, theirs_bin, least = sys.argv[1:6]
a, b = json.load(open(ours)), json.load(open(theirs))
if a["size"] != b["size"] or a["geoTransform"] != b["geoTransform"]:
    sys.exit(f"check_tools: {ours}: grid {a['size']} {a['geoTransform']}, "
             f"gdal_rasterize's {b['size']} {b['geoTransform']}")
drawn = [v != 255 for v in open(ours_bin, "rb").read()]
data = open(theirs_bin, "rb").read()
burned = [v != -1.0 for v in struct.unpack(f"<{len(data) // 4}f", data)]
both = sum(x and y for x, y in zip(drawn, burned))
either = sum(x or y for x, y in zip(drawn, burned))
if both < float(least) * either:
    sys.exit(f"check_tools: {ours}: {both} of {either} drawn pixels shared with gdal_rasterize")
# Lines beyond the extent are clipped, not pushed onto the border: about as many border pixels
# are drawn as gdal_rasterize burns.
cols, rows = a["size"]
ring = [k for k in range(cols * rows)
        if k < cols or k >= cols * (rows - 1) or k % cols in (0, cols - 1)]
mine, gdal = sum(drawn[k] for k in ring), sum(burned[k] for k in ring)
if mine > 1.5 * gdal + 10:
    sys.exit(f"check_tools: {ours}: {mine} border pixels drawn, gdal_rasterize {gdal}")
EOF
same_as_gdal() { # name "our options" "gdal_rasterize's options" least-share-of-pixels
    # shellcheck disable=SC2086
    "$rasterize" -q -a ELEV -interval 5 -top $2 volcano_5m.gpkg ours.tif ||
        fail "$1: isoline_rasterize failed"
    # shellcheck disable=SC2086
    gdal_rasterize -q -a ELEV -ot Float32 -a_nodata -1 -init -1 $3 volcano_5m.gpkg theirs.tif
    gdalinfo -json ours.tif >ours.json
    gdalinfo -json theirs.tif >theirs.json
    pixels ours.tif ours.bin
    pixels theirs.tif theirs.bin
    python3 same_grid.py ours.json theirs.json ours.bin theirs.bin "$4" || fail "$1"
    rm -f ours.* theirs.*
}
extent="-te 2667451 6478751 2667957 6479332"
while IFS='|' read -r name ours theirs least; do
    same_as_gdal "$name" "$ours" "$theirs" "$least"
done <<EOF
te_tr   | $extent -tr 2       | $extent -tr 2 2      | 0.8
tr_x_y  | $extent -tr 3 3     | $extent -tr 3 3      | 0
tap     | $extent -tr 3 -tap  | $extent -tr 3 3 -tap | 0
tap_all | -tr 7 -tap          | -tr 7 7 -tap         | 0
tr      | -tr 2               | -tr 2 2              | 0.8
oblong  | -tr 2 3             | -tr 2 3              | 0.9
te_oblong | $extent -tr 3 2   | $extent -tr 3 2      | 0.6
ts_oblong | -ts 300 200       | -ts 300 200          | 0.85
ts      | -te 2667451 6478751 2667957 6479331 -ts 253 290 | -te 2667451 6478751 2667957 6479331 -ts 253 290 | 0.8
clipped | -te 2667600 6478900 2667800 6479200 -tr 2 | -te 2667600 6478900 2667800 6479200 -tr 2 2 | 0.9
EOF
ogr2ogr -t_srs EPSG:2193 volcano_nztm.gpkg volcano_5m.gpkg
"$rasterize" -q -a ELEV -tr 2 -interval 5 -t_srs EPSG:2193 volcano_5m.gpkg reprojected.tif
"$rasterize" -q -a ELEV -tr 2 -interval 5 volcano_nztm.gpkg nztm.tif
pixels reprojected.tif reprojected.bin
pixels nztm.tif nztm.bin
cmp reprojected.bin nztm.bin || fail "-t_srs draws other lines than ogr2ogr reprojects"
gdalinfo reprojected.tif >reprojected.info
grep -q 'ID\["EPSG",2193\]' reprojected.info || fail "-t_srs: not in EPSG:2193"

# --- a DEM made from a formula: two hills, a slope, a block of no-data ---------------------
python3 - <<'EOF'
import math
cols, rows = 120, 90
with open("dem.asc", "w") as f:
    f.write(f"ncols {cols}\nnrows {rows}\nxllcorner 500000\nyllcorner 4100000\ncellsize 10\n"
            "NODATA_value -9999\n")
    for r in range(rows):
        values = []
        for c in range(cols):
            x, y = c / cols, r / rows
            z = (300 + 250 * math.exp(-((x - .35) ** 2 + (y - .4) ** 2) / .03)
                 + 180 * math.exp(-((x - .72) ** 2 + (y - .65) ** 2) / .02)
                 + 40 * math.sin(6 * x) * math.cos(5 * y))
            values.append("-9999" if 10 <= r < 20 and 90 <= c < 110 else f"{z:.3f}")
        f.write(" ".join(values) + "\n")
EOF
gdal_translate -q -a_srs EPSG:32633 dem.asc dem.tif
mkdir -p images/dem
"$import" -q -contour 10 dem.tif images/dem/dem.cvl || fail "isoline_import -contour failed"
# GDAL's own contour tool traces the same lines: importing its layer gives the same bytes.
gdal_contour -q -i 10 -a ELEV dem.tif dem_contours.gpkg
"$import" -q -a ELEV dem_contours.gpkg from_gdal_contour.cvl
cmp images/dem/dem.cvl from_gdal_contour.cvl ||
    fail "isoline_import -contour differs from importing gdal_contour's lines"
"$rasterize" -q -tr 5 -interval 10 images/dem/dem.cvl dem_levels.tif ||
    fail "isoline_rasterize failed on the DEM's contours"
convert dem dem run1 5 10
pixels dem_levels.tif dem_levels.bin
cmp images/dem/run1_trdxf.raw dem_levels.bin || fail "the DEM's rasterized pixels differ"
gdalinfo -json dem_levels.tif >dem_levels.json
head -1 images/dem/dem.cvl >dem.header
python3 check_levels.py dem_levels.json dem.header images/dem/run1_trdxf_tab.txt 32633 10

# --- bad inputs: one line, status 1, nothing new ------------------------------------------
cat >points.geojson <<'EOF'
{"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"ELEV": 10}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]}
EOF
ogr2ogr -f GPKG points.gpkg points.geojson -nln spots
cat >rings.geojson <<'EOF'
{"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"ELEV": 10}, "geometry": {"type": "Polygon",
  "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 0]]]}}]}
EOF
ogr2ogr -f GPKG rings.gpkg rings.geojson -nln rings
echo "not a raster" >broken.tif
cp images/volcano_5m/reference_trdxf.txt images/volcano_5m/reference_trdxf_tab.txt \
    images/volcano_5m/reference_trdxf.raw .
rm -f reference_trdxf.raw.aux.xml
head -c 1000 images/volcano_5m/reference_trdxf.raw >short_trdxf.raw
cp reference_trdxf.txt short_trdxf.txt
cp reference_trdxf_tab.txt short_trdxf_tab.txt
echo 'PROJCRS["cut short' >bad.wkt

# A polygon-only layer is no mistake: its rings are closed lines.
"$import" -q -a ELEV rings.gpkg rings.cvl
[[ $(tail -n +4 rings.cvl) == $'7 0 10\n1 0 0\n0 4 0\n0 4 4\n0 0 0' ]] ||
    fail "a polygon's ring is not a closed line: $(cat rings.cvl)"
rm rings.cvl

# A bad input: one line, status 1. A command line the program cannot take (none at all among
# them): the reason, then the usage, status 2. Either way nothing on standard output and no
# file changed.
# name | program | status | arguments (words) | fragment of the error line (status 2: the reason)
while IFS='|' read -r name program expected arguments fragment; do
    name=$(echo $name)
    fragment=$(echo "$fragment" | sed 's/^ *//; s/ *$//')
    case $(echo $program) in
    import) tool=$import ;;
    rasterize) tool=$rasterize ;;
    export) tool=$export_tool ;;
    esac
    before=$(ls -R)
    status=0
    # shellcheck disable=SC2086
    "$tool" $arguments >bad.out 2>bad.err || status=$?
    [[ $status -eq $expected ]] || fail "$name: status $status, expected $expected"
    if ((expected == 1)); then
        [[ $(wc -l <bad.err) -eq 1 ]] || fail "$name: not one line: $(cat bad.err)"
        grep -qF -- "$fragment" bad.err || fail "$name: unexpected message: $(cat bad.err)"
        grep -q "^$(basename "$tool"): " bad.err || fail "$name: no program name: $(cat bad.err)"
    else
        [[ $(head -1 bad.err) == "$(basename "$tool"): $fragment" ]] ||
            fail "$name: $(head -1 bad.err)"
        [[ $(sed -n 2p bad.err) == "usage: $(basename "$tool") "* ]] ||
            fail "$name: no usage after the reason: $(cat bad.err)"
    fi
    [[ ! -s bad.out ]] || fail "$name: wrote on standard output"
    rm bad.out bad.err
    [[ $(ls -R) == "$before" ]] || fail "$name: files changed: $(ls -R)"
done <<'EOF'
import_missing_layer   | import    | 1 | -q -l roads -a ELEV volcano_5m.gpkg out.cvl | volcano_5m.gpkg: no layer "roads" (layers: contours)
import_missing_field   | import    | 1 | -q -a ALT volcano_5m.gpkg out.cvl | layer "contours" has no field "ALT" (fields: ELEV)
import_points_only     | import    | 1 | -q -a ELEV points.gpkg out.cvl | points.gpkg: no line to write: skipped 1 feature without a line or a polygon
import_unreadable_dem  | import    | 1 | -q -contour 10 broken.tif out.cvl | broken.tif: cannot open as a raster:
import_missing_source  | import    | 1 | -q -a ELEV none.gpkg out.cvl | none.gpkg: cannot open as a vector source:
import_unwritable      | import    | 1 | -q -a ELEV volcano_5m.gpkg no/out.cvl | no/out.cvl: cannot write: No such file or directory
rasterize_missing_layer| rasterize | 1 | -q -l roads -a ELEV -tr 2 volcano_5m.gpkg out.tif | no layer "roads"
rasterize_missing_field| rasterize | 1 | -q -a ALT -tr 2 volcano_5m.gpkg out.tif | has no field "ALT"
rasterize_unknown_srs  | rasterize | 1 | -q -a_srs EPSG:99999 -tr 2 images/dem/dem.cvl out.tif | -a_srs "EPSG:99999": not a coordinate system GDAL knows
rasterize_unwritable   | rasterize | 1 | -q -tr 2 images/dem/dem.cvl no/out.tif | no/out.tif: cannot write: No such file or directory
rasterize_bad_format   | rasterize | 1 | -q -of NOPE -tr 2 images/dem/dem.cvl out.tif | unknown format "NOPE"
rasterize_vrt          | rasterize | 1 | -q -tr 2 images/dem/dem.cvl out.vrt | format VRT writes no raster file of its own
export_unknown_crs     | export    | 1 | --crs EPSG:99999 reference_trdxf.txt | --crs EPSG:99999: no coordinate system EPSG:99999 in PROJ's database
export_bad_wkt         | export    | 1 | --crs-wkt bad.wkt reference_trdxf.txt | bad.wkt: not a WKT coordinate system GDAL knows
export_short_raster    | export    | 1 | short_trdxf.txt | short_trdxf.raw: 1000 bytes, expected 435 rows x 305 columns = 132675
export_unknown_format  | export    | 1 | --format NOPE reference_trdxf.txt | unknown format "NOPE"
import_nothing         | import    | 2 |  | expected a source and DST.cvl
rasterize_nothing      | rasterize | 2 |  | expected a source and a destination
export_nothing         | export    | 2 |  | no descriptor given
import_not_cvl         | import    | 2 | -q -a ELEV volcano_5m.gpkg out.txt | out.txt: the contour file's name must end in .cvl
import_no_altitude     | import    | 2 | volcano_5m.gpkg out.cvl | give the altitude: -a FIELD or -3d (or -contour for a DEM)
rasterize_no_pixel     | rasterize | 2 | -q images/dem/dem.cvl out.tif | give the pixel size with -tr PIXEL
rasterize_unknown      | rasterize | 2 | -burn 1 -tr 2 images/dem/dem.cvl out.tif | unknown option "-burn"
rasterize_not_bytes    | rasterize | 2 | -ot Int16 -tr 2 images/dem/dem.cvl out.tif | -ot "Int16": the raster of levels is of bytes; -ot takes Byte only
export_unknown         | export    | 2 | --png reference_trdxf.txt | unknown option "--png"
import_bad_config      | import    | 2 | --config | --config option given without a key and value argument.
EOF

for program in "$import" "$rasterize" "$export_tool"; do
    "$program" -h >h.out && "$program" --help >help.out && cmp -s h.out help.out ||
        fail "$(basename "$program") -h is not --help"
    # GDAL's general options: its own answers.
    "$program" --formats >formats.out && grep -q "GTiff -raster" formats.out ||
        fail "$(basename "$program") --formats"
    "$program" --help-general >formats.out && grep -q -- "--config" formats.out ||
        fail "$(basename "$program") --help-general"
    rm h.out help.out formats.out
done
# --debug on shows GDAL's debug messages, as its tools do; without it there are none.
"$rasterize" -q --debug on -tr 5 -interval 10 images/dem/dem.cvl debug.tif 2>debug.err ||
    fail "isoline_rasterize --debug on failed"
grep -q "^GDAL: " debug.err || fail "--debug on shows no GDAL debug message: $(head -3 debug.err)"
"$rasterize" -q -tr 5 -interval 10 images/dem/dem.cvl debug.tif 2>debug.err
[[ ! -s debug.err ]] || fail "debug messages without --debug: $(head -3 debug.err)"
rm -f debug.tif debug.tif.aux.xml debug.err
# --config reaches GDAL: a GeoTIFF written without its side file.
"$rasterize" -q --config GDAL_PAM_ENABLED NO -tr 5 -interval 10 images/dem/dem.cvl nopam.tif ||
    fail "isoline_rasterize --config failed"
[[ -f nopam.tif && ! -e nopam.tif.aux.xml ]] || fail "--config GDAL_PAM_ENABLED NO: $(ls nopam*)"
rm -f nopam.tif
# /vsistdout/: the raster on standard output, as GDAL streams it (an uncompressed GeoTIFF).
"$rasterize" -q -tr 5 -interval 10 images/dem/dem.cvl /vsistdout/ >streamed.tif ||
    fail "isoline_rasterize to /vsistdout/ failed"
"$rasterize" -q -tr 5 -interval 10 images/dem/dem.cvl on_disk.tif
[[ $(gdalinfo -checksum streamed.tif | grep Checksum) == $(gdalinfo -checksum on_disk.tif | grep Checksum) ]] ||
    fail "the raster on /vsistdout/ differs from the one on disk"
rm -f streamed.tif on_disk.tif on_disk.tif.aux.xml
# ISOLINE_THREADS is read by the companions as by isoline_gridmaker: a bad value is one line,
# status 1, nothing written; the threads give the same contour file.
for tool in "$import" "$rasterize"; do
    status=0
    options=(-q -a ELEV)
    [[ $tool == "$import" ]] || options+=(-tr 5)
    ISOLINE_THREADS=0 "$tool" "${options[@]}" volcano_5m.gpkg threads.cvl 2>bad.err || status=$?
    expected="$(basename "$tool"): ISOLINE_THREADS must be a positive number of threads, not \"0\""
    [[ $status -eq 1 && $(cat bad.err) == "$expected" ]] ||
        fail "$(basename "$tool") with ISOLINE_THREADS=0: status $status, $(cat bad.err)"
    [[ ! -e threads.cvl ]] || fail "$(basename "$tool") with ISOLINE_THREADS=0 wrote threads.cvl"
done
ISOLINE_THREADS=1 "$import" -q -a ELEV volcano_5m.gpkg one.cvl &&
    ISOLINE_THREADS=3 "$import" -q -a ELEV volcano_5m.gpkg three.cvl && cmp one.cvl three.cvl ||
    fail "isoline_import: ISOLINE_THREADS=1 and 3 give different contour files"
rm -f bad.err one.cvl three.cvl

# --- the exporter's standard output: full or closed is a failure, and puts nothing in place --
"$export_tool" --crs EPSG:27200 reference_trdxf.txt >/dev/null || fail "isoline_export failed"
cp reference_trdxf.vrt earlier.vrt
cp reference_trdxf.png earlier.png
before=$(ls -l --time-style=+%s.%N)
for target in full closed; do
    status=0
    if [[ $target == full ]]; then
        "$export_tool" -q --crs EPSG:2193 reference_trdxf.txt >/dev/full 2>bad.err || status=$?
        reason="No space left on device"
    else
        "$export_tool" -q --crs EPSG:2193 reference_trdxf.txt >&- 2>bad.err || status=$?
        reason="it is closed"
    fi
    [[ $status -eq 1 ]] || fail "standard output $target: status $status, expected 1"
    [[ $(cat bad.err) == "isoline_export: standard output: cannot write: $reason" ]] ||
        fail "standard output $target: $(cat bad.err)"
    rm bad.err
    [[ $(ls -l --time-style=+%s.%N) == "$before" ]] || fail "standard output $target: files changed"
    cmp reference_trdxf.vrt earlier.vrt || fail "standard output $target: the earlier VRT changed"
    cmp reference_trdxf.png earlier.png || fail "standard output $target: the earlier PNG changed"
done

echo "check_tools: import, rasterize and export agree with isoline_gridmaker and GDAL"
