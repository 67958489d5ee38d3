#!/usr/bin/env bash
# Builds the programs and converts the shipped sample contour file, as a user would: the answers
# are given on standard input. The outputs land in build/example/images/volcano/. What the build
# needs and the machine lacks is installed first (as root; otherwise the apt-get line to run is
# shown). Only the programs are built, not the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source scripts/need_packages.sh
need_packages cmake make g++ libgdal-dev
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset programs >/dev/null
cmake --build --preset programs >/dev/null
exporter=""
if [[ -x build/programs/tools/export/isoline_export ]]; then
    exporter=$top/build/programs/tools/export/isoline_export
fi
work=build/example
rm -rf "$work"
mkdir -p "$work/images/volcano"
cp examples/volcano_5m.cvl "$work/images/volcano/"
cd "$work"
# folder, contour file, output base name, pixel size (m), altimetric interval (m)
printf 'volcano\nvolcano_5m\nrun1\n2\n5\n' | "$top/build/programs/src/isoline_gridmaker"
echo
echo
ls -l images/volcano
echo "--- run1_trdxf.txt"
cat images/volcano/run1_trdxf.txt
echo
if [ -n "$exporter" ]; then
    echo "--- isoline_export (a GDAL virtual raster and a georeferenced PNG)"
    "$exporter" --crs EPSG:27200 images/volcano/run1_trdxf.txt
    ls images/volcano/run1_trdxf.vrt images/volcano/run1_trdxf.png images/volcano/run1_trdxf.pgw
fi
