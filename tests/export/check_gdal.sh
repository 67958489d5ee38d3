#!/usr/bin/env bash
# Checks with GDAL's own tools that isoline_export's outputs open as intended: the VRT's size,
# geotransform, no-data value, colour table, category names and coordinate system, the class
# bytes GDAL reads through the VRT and from the PNG, and the PNG's world file.
#
#   check_gdal.sh ISOLINE_EXPORT RUN_DIR | RUN_trdxf.txt
#   check_gdal.sh ISOLINE_EXPORT CONTOURS.cvl ISOLINE_GRIDMAKER  (converts first: pixel 2, step 5)
#
# The run's files are copied to a scratch folder first; nothing is written beside the input.
# CRS (default EPSG:3857) is the coordinate system given to --crs. Exits non-zero on any mismatch.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    sed -n '5,6p' "$0" >&2
    exit 2
fi
exporter=$(realpath "$1")
input=$2
crs=${CRS:-EPSG:3857}
for tool in gdalinfo gdal_translate gdallocationinfo python3 cmp; do
    command -v "$tool" >/dev/null || { echo "check_gdal: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_gdal: $*" >&2; exit 1; }

run="$work/images/example"
mkdir -p "$run"
if [[ $input == *.cvl ]]; then
    [[ $# -ge 3 ]] || fail "a contour file needs the conversion program as third argument"
    gridmaker=$(realpath "$3")
    name=$(basename "$input" .cvl)
    cp "$input" "$run/"
    # No terminal under setsid, so the conversion's closing key wait ends at once.
    (cd "$work" && printf 'example %s run1 2 5\n' "$name" | setsid -w "$gridmaker" \
        >"$work/console.txt" 2>&1) ||
        fail "the conversion failed: $(tail -c 300 "$work/console.txt")"
    base=run1
else
    descriptor=$input
    if [[ -d $input ]]; then
        shopt -s nullglob
        found=("$input"/*_trdxf.txt)
        [[ ${#found[@]} -eq 1 ]] || fail "$input: expected one *_trdxf.txt, found ${#found[@]}"
        descriptor=${found[0]}
    fi
    base=$(basename "$descriptor" _trdxf.txt)
    from=$(dirname "$descriptor")
    cp "$from/${base}_trdxf.txt" "$from/${base}_trdxf_tab.txt" "$from/${base}_trdxf.raw" "$run/"
fi
desc="$run/${base}_trdxf.txt"
tab="$run/${base}_trdxf_tab.txt"
raw="$run/${base}_trdxf.raw"
vrt="$run/${base}_trdxf.vrt"
png="$run/${base}_trdxf.png"
inputs=$(ls "$run")

# A bad input first: a raster one byte short gives one line, status 1, and no output.
bad="$work/bad"
mkdir "$bad"
cp "$desc" "$tab" "$bad/"
head -c "$(($(stat -c %s "$raw") - 1))" "$raw" >"$bad/${base}_trdxf.raw"
status=0
"$exporter" "$bad/${base}_trdxf.txt" >"$work/bad.out" 2>"$work/bad.err" || status=$?
[[ $status -eq 1 ]] || fail "a short raster gave status $status, expected 1"
[[ ! -s $work/bad.out ]] || fail "a short raster printed on standard output"
[[ $(wc -l <"$work/bad.err") -eq 1 ]] ||
    fail "a short raster gave not one line: $(cat "$work/bad.err")"
grep -q "^isoline_export: $bad/${base}_trdxf.raw: " "$work/bad.err" ||
    fail "unexpected message: $(cat "$work/bad.err")"
[[ $(ls "$bad" | wc -l) -eq 3 ]] || fail "a failed export left files behind: $(ls "$bad")"

"$exporter" --crs "$crs" "$desc" >"$work/summary.txt" ||
    fail "isoline_export failed on $desc"
[[ $(wc -l <"$work/summary.txt") -eq 1 ]] || fail "the summary is not one line"
expected=$(printf '%s\n' $inputs "${base}_trdxf.pgw" "${base}_trdxf.png" "${base}_trdxf.png.aux.xml" \
    "${base}_trdxf.vrt" | sort)
[[ $(ls "$run" | sort) == "$expected" ]] || fail "unexpected files after the export: $(ls "$run")"

gdalinfo -json "$vrt" >"$work/vrt.json" 2>"$work/gdal.err" || fail "gdalinfo cannot open the VRT"
gdalinfo -json "$png" >"$work/png.json" 2>>"$work/gdal.err" || fail "gdalinfo cannot open the PNG"
gdal_translate -q -of ENVI "$vrt" "$work/vrt.bin" || fail "gdal_translate cannot read the VRT"
gdal_translate -q -of ENVI "$png" "$work/png.bin" || fail "gdal_translate cannot read the PNG"
cmp "$raw" "$work/vrt.bin" || fail "GDAL reads other bytes through the VRT than the raw file"
cmp "$raw" "$work/png.bin" || fail "GDAL reads other palette indices from the PNG than the raw file"

# The descriptor, the slice table and GDAL's view of both outputs, compared in one place.
python3 - "$desc" "$tab" "$raw" "$work/vrt.json" "$work/png.json" "$crs" >"$work/probe.txt" <<'EOF'
import json, sys

desc, tab, raw, vrt_json, png_json, crs = sys.argv[1:]
lines = open(desc, "rb").read().decode("latin-1").split("\r\n")
assert len(lines) == 14, f"descriptor has {len(lines)} CR LF lines"
rows, cols, size = int(lines[0]), int(lines[1]), float(lines[5])
words = lines[10].split()
min_x, min_y = float(words[3]), float(words[7])
north = min_y + rows * size
expected_gt = [min_x, size, 0.0, north, 0.0, -size]
levels = [l.split() for l in open(tab, "rb").read().decode().split("\r\n") if l.strip()]
altitudes = [int(alt) for _, alt in levels]

def check(ok, what):
    if not ok:
        sys.exit("check_gdal: " + what)

def close(a, b):
    return len(a) == len(b) and all(abs(x - y) <= 1e-9 for x, y in zip(a, b))

vrt, png = json.load(open(vrt_json)), json.load(open(png_json))
check(vrt["size"] == [cols, rows], f"VRT size {vrt['size']}, expected {[cols, rows]}")
check(close(vrt["geoTransform"], expected_gt),
      f"VRT geotransform {vrt['geoTransform']}, expected {expected_gt}")
check(close(png["geoTransform"], expected_gt),
      f"PNG world file gives {png['geoTransform']}, expected {expected_gt}")
band = vrt["bands"][0]
check(band["type"] == "Byte", f"band type {band['type']}")
check(band.get("noDataValue") == 255, f"no-data value {band.get('noDataValue')}")
table = band["colorTable"]["entries"]
check(len(table) == 256, f"{len(table)} colour entries")
check(table[255][3] == 0, f"background entry {table[255]} is not transparent")
used = [tuple(table[k]) for k in range(1, len(levels) + 1)]
check(all(c[3] == 255 for c in used), "a level's colour is not opaque")
check(len(set(used)) == len(used) or len(used) > 200, "two levels share a colour")
lum = [0.2126 * r + 0.7152 * g + 0.0722 * b for r, g, b, _ in used]
check(all(b + 0.5 >= a for a, b in zip(lum, lum[1:])), "the ramp does not run from dark to light")
png_table = png["bands"][0]["colorTable"]["entries"]
for k in range(256):
    want = table[k][:3] if table[k][3] else [255, 255, 255]
    check(png_table[k][:3] == want, f"PNG colour {k} is {png_table[k]}, VRT gives {table[k]}")
names = band.get("categories", [])
want_names = [""] + [f"{a} m" for a in altitudes] if altitudes else []
check(names == want_names, f"category names {names[:6]}..., expected {want_names[:6]}...")
code = crs.split(":")[1]
wkt = vrt.get("coordinateSystem", {}).get("wkt", "")
check(f'ID["EPSG",{code}]' in wkt, f"the VRT's coordinate system is not {crs}")
png_wkt = png.get("coordinateSystem", {}).get("wkt", "")
check(f'ID["EPSG",{code}]' in png_wkt, f"the PNG's coordinate system is not {crs}")

# One classified pixel, asked for by its map coordinates: the place and the class must agree.
data = open(raw, "rb").read()
hits = [i for i, b in enumerate(data) if b != 255]
at = hits[len(hits) // 2] if hits else 0
row, col = divmod(at, cols)
print(f"{min_x + (col + 0.5) * size!r} {north - (row + 0.5) * size!r} {data[at]}")
EOF
read -r x y class <"$work/probe.txt"
value=$(gdallocationinfo -valonly -geoloc "$vrt" "$x" "$y")
[[ $value == "$class" ]] || fail "gdallocationinfo at $x $y gives $value, the raw file $class"

echo "check_gdal: $(cat "$work/summary.txt")"
echo "check_gdal: VRT, PNG and world file agree with the raw file"
