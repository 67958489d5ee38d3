#!/usr/bin/env bash
# The QGIS plugin run headless with qgis_process, installed from its zip as the plugin manager
# installs it: each algorithm on the shipped samples (and a DEM made here) gives what
# isoline_rasterize and isoline_import give, on the Python module and on the programs.
#
#   check_plugin.sh QGIS_PROCESS PLUGIN_ZIP MODULE_DIR RASTERIZE IMPORT EXAMPLES CVL_TO_GEOJSON
#                   [SURFACE]
set -euo pipefail

if [[ $# -ne 7 && $# -ne 8 ]]; then
    sed -n '6p' "$0" >&2
    exit 2
fi
qgis_process=$1
zip=$(realpath "$2")
module_dir=$3
rasterize=$(realpath "$4")
import=$(realpath "$5")
examples=$(realpath "$6")
cvl_to_geojson=$(realpath "$7")
surface=${8:+$(realpath "$8")}
for tool in python3 ogr2ogr gdal_translate gdalinfo cmp; do
    command -v "$tool" >/dev/null || { echo "check_plugin: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "check_plugin: $*" >&2; exit 1; }

# A QGIS of its own: settings and profile in the scratch folder, no display, the plugin
# unpacked from its zip into a plugin folder of its own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
python3 -m zipfile -e "$zip" plugins
[[ -f plugins/isoline_processing/metadata.txt ]] || fail "the zip holds no isoline_processing/"
export QGIS_PLUGINPATH=$work/plugins
export PATH=$(dirname "$rasterize"):$(dirname "$import"):$PATH
if [[ -n $surface ]]; then
    export PATH=$(dirname "$surface"):$PATH
fi

qgis() { "$qgis_process" "$@" >qgis.out 2>&1 || { cat qgis.out >&2; return 1; }; }
qgis plugins enable isoline_processing || fail "plugins enable isoline_processing failed"
qgis list || fail "qgis_process list failed"
for algorithm in contourlinestolevelraster demtocontourfile contourlinestosurface; do
    grep -q "isoline:$algorithm" qgis.out || fail "qgis_process does not list isoline:$algorithm"
done

# The raster's pixels as GDAL reads them, as a raw file.
pixels() { gdal_translate -q -of ENVI "$1" "$2" && rm -f "$2.hdr" "$2.aux.xml"; }

# A DEM: one hill on a 60 x 50 grid of 10 m cells.
{
    printf 'ncols 60\nnrows 50\nxllcorner 1000\nyllcorner 2000\ncellsize 10\nNODATA_value -9999\n'
    awk 'BEGIN { for (r = 0; r < 50; r++) { line = "";
        for (c = 0; c < 60; c++) line = line sprintf(" %.3f", 100 + 80 * exp(-((c - 30) ^ 2 + (r - 25) ^ 2) / 200));
        print line } }'
} >dem.asc
# As a GeoTIFF of 32-bit reals: QGIS reads an ASCII grid as 64-bit reals (it sets GDAL's
# AAIGRID_DATATYPE=Float64), GDAL's tools as 32-bit, and the contours would differ.
gdal_translate -q -ot Float32 dem.asc dem.tif

for sample in volcano_5m:27200:2 olinda_5m:31985:30; do
    IFS=: read -r name epsg pixel <<<"$sample"
    python3 "$cvl_to_geojson" "$examples/$name.cvl" "$name.geojson"
    ogr2ogr -f GPKG -a_srs "EPSG:$epsg" -nln contours "$name.gpkg" "$name.geojson"
    "$rasterize" -q -a ELEV -tr "$pixel" -interval 5 "$name.gpkg" "$name.tif"
    pixels "$name.tif" "$name.raw"
    "$rasterize" -q -a ELEV -tr "$pixel" -interval 5 -off 2 "$name.gpkg" "$name-off.tif"
    pixels "$name-off.tif" "$name-off.raw"
    "$rasterize" -q -a ELEV -tr "$pixel" -interval 1.5 -off 0.25 "$name.gpkg" "$name-frac.tif"
    pixels "$name-frac.tif" "$name-frac.raw"
done
# Reprojected, aligned, the highest level given its pixels, uncompressed.
"$rasterize" -q -a ELEV -tr 0.00002 -interval 5 -tap -top -t_srs EPSG:4326 -co COMPRESS=NONE \
    volcano_5m.gpkg options.tif
pixels options.tif options.raw
"$import" -q -contour 10 -off 5 dem.tif dem.cvl
if [[ -n $surface ]]; then
    "$surface" -q -a ELEV -tr 2 volcano_5m.gpkg surface.tif
    pixels surface.tif surface.raw
fi

for backend in module programs; do
    if [[ $backend == module ]]; then
        [[ -n $module_dir ]] || { echo "check_plugin: no Python module built: its run is left out"; continue; }
        export PYTHONPATH=$module_dir
    else
        unset PYTHONPATH
        if python3 -c "import isoline" 2>/dev/null; then
            echo "check_plugin: the module isoline is installed: the run on the programs is left out"
            continue
        fi
    fi
    for sample in volcano_5m:2 olinda_5m:30; do
        IFS=: read -r name pixel <<<"$sample"
        out=$backend-$name.tif
        qgis run isoline:contourlinestolevelraster -- "INPUT=$name.gpkg" FIELD=ELEV \
            "PIXEL=$pixel" INTERVAL=5 "OUTPUT=$work/$out" ||
            fail "$backend: the level raster of $name failed"
        if [[ $backend == programs ]]; then
            grep -q "isoline_rasterize -a ELEV" qgis.out || fail "$backend: isoline_rasterize did not run"
        fi
        pixels "$out" "$out.raw"
        cmp -s "$out.raw" "$name.raw" || fail "$backend: the pixels of $name differ from isoline_rasterize's"
        qgis run isoline:contourlinestolevelraster -- "INPUT=$name.gpkg" FIELD=ELEV \
            "PIXEL=$pixel" INTERVAL=5 OFFSET=2 "OUTPUT=$work/off-$out" ||
            fail "$backend: the level raster of $name with an offset failed"
        pixels "off-$out" "off-$out.raw"
        cmp -s "off-$out.raw" "$name-off.raw" ||
            fail "$backend: the pixels of $name with an offset differ from isoline_rasterize's"
        # An interval and an offset with fractions, taken as given (not rounded to whole
        # numbers); the program's pipe closed once read (Python would warn of it left open).
        PYTHONWARNINGS=always::ResourceWarning qgis run isoline:contourlinestolevelraster -- \
            "INPUT=$name.gpkg" FIELD=ELEV "PIXEL=$pixel" INTERVAL=1.5 OFFSET=0.25 \
            "OUTPUT=$work/frac-$out" || fail "$backend: the level raster of $name at 1.5 failed"
        ! grep -q ResourceWarning qgis.out || fail "$backend: $(grep ResourceWarning qgis.out)"
        pixels "frac-$out" "frac-$out.raw"
        cmp -s "frac-$out.raw" "$name-frac.raw" ||
            fail "$backend: the pixels of $name at an interval of 1.5 differ from isoline_rasterize's"
        [[ $(gdalinfo "frac-$out" | grep ISOLINE_LEVELS) == $(gdalinfo "$name-frac.tif" | grep ISOLINE_LEVELS) ]] ||
            fail "$backend: the levels of $name at an interval of 1.5 differ from isoline_rasterize's"
    done
    qgis run isoline:contourlinestolevelraster -- INPUT=volcano_5m.gpkg FIELD=ELEV PIXEL=0.00002 \
        INTERVAL=5 TAP=true TOP=true TARGET_CRS=EPSG:4326 "OPTIONS=COMPRESS=NONE|TILED=NO" \
        "OUTPUT=$work/$backend-options.tif" || fail "$backend: the level raster with options failed"
    pixels "$backend-options.tif" "$backend-options.raw"
    cmp -s "$backend-options.raw" options.raw ||
        fail "$backend: the pixels with TAP, TOP and TARGET_CRS differ from isoline_rasterize's"
    gdalinfo "$backend-options.tif" >info.txt
    grep -q "COMPRESSION=" info.txt && fail "$backend: OPTIONS did not reach the output"
    grep -q "4326" info.txt || fail "$backend: the raster is not in TARGET_CRS"
    # The altitude as Z, which these lines lack: the program's one-line error.
    if qgis run isoline:contourlinestolevelraster -- INPUT=volcano_5m.gpkg PIXEL=2 \
        "OUTPUT=$work/$backend-z.tif"; then
        fail "$backend: lines without Z were converted"
    fi
    grep -q 'has no Z' qgis.out || fail "$backend: not the program's error: $(cat qgis.out)"

    qgis run isoline:demtocontourfile -- INPUT=dem.tif BAND=1 INTERVAL=10 OFFSET=5 \
        "OUTPUT=$work/$backend-dem.cvl" || fail "$backend: DEM to contour file failed"
    cmp -s "$backend-dem.cvl" dem.cvl || fail "$backend: the contour file differs from isoline_import's"
    if [[ -n $surface ]]; then
        qgis run isoline:contourlinestosurface -- INPUT=volcano_5m.gpkg FIELD=ELEV PIXEL=2 \
            "OUTPUT=$work/$backend-surface.tif" || fail "$backend: the surface failed"
        pixels "$backend-surface.tif" "$backend-surface.raw"
        cmp -s "$backend-surface.raw" surface.raw ||
            fail "$backend: the surface differs from isoline_surface's"
    fi
    echo "check_plugin: $backend: the algorithms give the programs' results"
done
