#!/usr/bin/env bash
# Generates a contour file and times the references on it, each run in a fresh process
# (a conversion is one process, so its grids and reads start cold), five times, with medians.
#
#   bench/run_references.sh BUILD_DIR [MB] [ROWS] [COLS]
#
# The file goes to a scratch folder made with mktemp (honouring TMPDIR) and is removed at the end.
set -euo pipefail
build=${1:?usage: run_references.sh BUILD_DIR [MB] [ROWS] [COLS]}
mb=${2:-250}
rows=${3:-10000}
cols=${4:-10000}
bin=$build/bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cvl=$scratch/bench.cvl

"$bin/isoline_gencvl" --rows "$rows" --cols "$cols" --target-mb "$mb" -o "$cvl"

median() {
    sort -g | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

fscanf_times=()
io_times=()
two_grid_times=()
for run in 1 2 3 4 5; do
    line=$("$bin/isoline_ref_fscanf" "$cvl" | head -n 1)
    echo "run $run: $line"
    fscanf_times+=("$(awk '{ print $(NF - 1) }' <<<"$line")")
    # One process prints the I/O floor's line, then the two-grid floor's.
    lines=$("$bin/isoline_ref_floor" "$cvl" --raster "$scratch/floor.raw" | head -n 2)
    echo "$lines" | sed "s/^/run $run: /"
    io_times+=("$(sed -n 1p <<<"$lines" | sed -E 's/.*= ([0-9.]+) s.*/\1/')")
    two_grid_times+=("$(sed -n 2p <<<"$lines" | sed -E 's/.*= ([0-9.]+) s.*/\1/')")
done
echo "fscanf         median of 5: $(printf '%s\n' "${fscanf_times[@]}" | median) s"
echo "I/O floor      median of 5: $(printf '%s\n' "${io_times[@]}" | median) s"
echo "two-grid floor median of 5: $(printf '%s\n' "${two_grid_times[@]}" | median) s"
