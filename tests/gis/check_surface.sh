#!/usr/bin/env bash
# isoline_surface as a user runs it, on the shipped sample: the raster lies where
# isoline_rasterize's does, Float32 or the level bands; the same bytes on 1 and 8 threads; each
# bad input refused in one line.
#   check_surface.sh ISOLINE_SURFACE ISOLINE_RASTERIZE EXAMPLES_DIR
set -uo pipefail
surface=$1
rasterize=$2
examples=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
cp "$examples/volcano_5m.cvl" .
failures=0
fail() { echo "FAIL surface: $*"; failures=$((failures + 1)); }

# The grid of isoline_rasterize, the altitudes in Float32.
"$surface" -q -tr 5 volcano_5m.cvl dem.tif || fail "the sample's surface failed"
"$rasterize" -q -tr 5 -interval 5 volcano_5m.cvl levels.tif || fail "the sample's levels failed"
origin() { gdalinfo "$1" | grep -E '^(Size is|Origin|Pixel Size)'; }
[[ $(origin dem.tif) == "$(origin levels.tif)" ]] || fail "the surface lies elsewhere than the levels"
gdalinfo dem.tif | grep -q 'Type=Float32' || fail "the surface is not Float32"
# Every value within the lines' altitudes (95 to 195) and one interval beyond.
range=$(gdalinfo -mm dem.tif | sed -n 's/.*Computed Min\/Max=\([-0-9.]*\),\([-0-9.]*\).*/\1 \2/p')
read -r low high <<<"$range"
awk -v l="$low" -v h="$high" 'BEGIN { exit !(l >= 90 && h <= 200 && h > l) }' ||
    fail "values from $low to $high"

# The same bytes on one thread and on eight, in -te's grid too.
ISOLINE_THREADS=1 "$surface" -q -tr 3 -te 2667400 6478700 2668000 6479500 volcano_5m.cvl one.tif
ISOLINE_THREADS=8 "$surface" -q -tr 3 -te 2667400 6478700 2668000 6479500 volcano_5m.cvl eight.tif
cmp -s one.tif eight.tif || fail "1 and 8 threads give different rasters"

# A window of a lattice is the crop of a larger window of it (the surface is made over the
# frame the lattice lays over the lines, whatever the window), beyond the lines too.
"$surface" -q -tr 5 -te 2667400 6478700 2668200 6479600 volcano_5m.cvl whole.tif
"$surface" -q -tr 5 -te 2667600 6478900 2667900 6479300 volcano_5m.cvl part.tif
"$surface" -q -tr 5 -te 2667300 6479400 2667500 6479700 volcano_5m.cvl edge.tif
gdal_translate -q -of ENVI -srcwin 40 60 60 80 whole.tif crop.raw
gdal_translate -q -of ENVI part.tif part.raw
cmp -s crop.raw part.raw || fail "a window is not the crop of the larger one"
gdal_translate -q -of ENVI -srcwin 20 20 20 40 edge.tif edge_in.raw
gdal_translate -q -of ENVI -srcwin 0 0 20 40 whole.tif whole_in.raw
cmp -s edge_in.raw whole_in.raw || fail "a window beyond the lines is not the crop on its part"

# The level bands: bytes, a colour table, the levels' metadata.
"$surface" -q -tr 5 -levels -interval 10 volcano_5m.cvl bands.tif || fail "-levels failed"
info=$(gdalinfo bands.tif)
grep -q 'Type=Byte' <<<"$info" || fail "the bands are not bytes"
grep -q 'Color Table' <<<"$info" || fail "the bands have no colour table"
grep -q 'ISOLINE_INTERVAL=10' <<<"$info" || fail "the bands' interval is not in the metadata"

# The bands of a fractional interval are those of the surface in metres: the altitudes are
# counted in half metres as they are read, and the surface is the same.
"$surface" -q -tr 5 -levels -interval 2.5 volcano_5m.cvl halves.tif || fail "-interval 2.5 failed"
gdal_translate -q -of ENVI dem.tif dem.raw
gdal_translate -q -of ENVI halves.tif halves.raw
levels=$(gdalinfo halves.tif | sed -n 's/^ *ISOLINE_LEVELS=//p')
python3 - "$levels" <<'EOF' || fail "the bands of -interval 2.5 are not those of the surface"
import bisect, struct, sys
levels = [float(v) for v in sys.argv[1].split()]
z = open("dem.raw", "rb").read()
values = struct.unpack(f"<{len(z) // 4}f", z)
bands = open("halves.raw", "rb").read()
assert len(bands) == len(values), "sizes differ"
wrong = sum(1 for v, b in zip(values, bands) if bisect.bisect_right(levels, v) != b)
sys.exit(1 if wrong else 0)
EOF

# Bad inputs: one line each, naming what is wrong, status 1 (2 for a wrong command line).
while IFS='|' read -r status expected arguments; do
    [[ -z $status ]] && continue
    env_args=()
    if [[ $arguments == ISOLINE_MEMORY=* ]]; then
        env_args=("${arguments%% *}")
        arguments=${arguments#* }
    fi
    # shellcheck disable=SC2086
    env "${env_args[@]}" "$surface" -q $arguments >out 2>err
    got=$?
    [[ $got == "$status" ]] || fail "$arguments: status $got, not $status"
    grep -qF -- "$expected" err || fail "$arguments: $(head -n 1 err)"
    if [[ $status == 1 ]] && (($(wc -l <err) != 1)); then
        fail "$arguments: more than one line: $(cat err)"
    fi
done <<'CASES'
1|volcano_5m.cvl: no line crosses the grid over 0 0 100 100|-tr 5 -te 0 0 100 100 volcano_5m.cvl far.tif
1|volcano_5m.cvl: the surface of 17400 lines and 12200 columns needs 1695 MiB of memory, beyond the budget of 64 MiB|ISOLINE_MEMORY=64M -tr 0.05 volcano_5m.cvl big.tif
2|-interval sets the level bands: give -levels too|-tr 5 -interval 10 volcano_5m.cvl x.tif
1|volcano_5m.cvl: the surface is made on square pixels, not of 5 by 10|-tr 5 10 volcano_5m.cvl oblong.tif
2|give the pixel size with -tr PIXEL|volcano_5m.cvl x.tif
2|unknown option "-top"|-tr 5 -top volcano_5m.cvl x.tif
1|missing.cvl|-tr 5 missing.cvl x.tif
CASES
for leftover in far.tif big.tif x.tif; do
    [[ ! -e $leftover ]] || fail "a refused run left $leftover"
done

if ((failures)); then
    exit 1
fi
echo "surface: every check passed"
