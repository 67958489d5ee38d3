#!/usr/bin/env bash
# Writes contour files traced from a real DEM, for the benchmarks: the DEM's own contours every
# 5 units, and the DEM resampled (bilinear) to a fine cell and traced every 10 and every 5 units,
# as a contour tracer writes them (coordinates with all their decimals).
#
#   bench/real_files.sh DEM.tif OUT_DIR [--build DIR] [--cell 3]
#
# The files are OUT_DIR/dem_5.cvl, OUT_DIR/fine_10.cvl and OUT_DIR/fine_5.cvl. From the 80 m DEM
# of the Jacksboro Fault (SRTM, from Debian's python-matplotlib-data, jacksboro_fault_dem.npz)
# and a cell of 3 m they are about 20, 270 and 540 MB, on a raster of 9707 x 10267 cells at
# pixel 3. Needs gdalwarp and this tree's isoline_import (a build with the GIS tools).
set -euo pipefail

usage='usage: bench/real_files.sh DEM.tif OUT_DIR [--build DIR] [--cell 3]'
root=$(cd "$(dirname "$0")/.." && pwd)
dem=${1:?$usage}
out=${2:?$usage}
shift 2
build=$root/build/release
cell=3
while (($#)); do
    (($# >= 2)) || { echo "$usage" >&2; exit 2; }
    case $1 in
        --build) build=$2 ;;
        --cell) cell=$2 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2
done
import=$build/tools/import/isoline_import
[[ -x $import ]] || { echo "no isoline_import in $build" >&2; exit 1; }
command -v gdalwarp >/dev/null || { echo "gdalwarp is needed" >&2; exit 1; }

mkdir -p "$out"
fine=$out/fine_dem.tif
gdalwarp -q -overwrite -r bilinear -tr "$cell" "$cell" -ot Float32 "$dem" "$fine"
"$import" -q -overwrite -contour 5 "$dem" "$out/dem_5.cvl"
"$import" -q -overwrite -contour 10 "$fine" "$out/fine_10.cvl"
"$import" -q -overwrite -contour 5 "$fine" "$out/fine_5.cvl"
rm -f "$fine"
for f in dem_5 fine_10 fine_5; do
    echo "$out/$f.cvl: $(wc -c <"$out/$f.cvl") bytes"
done
echo "convert them with --interval 5 (dem_5, fine_5) or 10 (fine_10), which class every line, at"
echo "pixel $cell: isoline_bench_run --input $out/fine_10.cvl --pixel $cell --interval 10"
