#!/usr/bin/env bash
# Runs the program of an earlier commit beside this tree's on one workload: each
# build's isoline_gridmaker in fresh processes, alternately, with the same answers; medians of
# wall time and peak resident memory, and every output and console transcript compared byte
# for byte.
#
#   bench/compare_builds.sh REV [--build DIR] [--mb 250] [--rows 10000] [--cols 10000]
#                           [--pixels "10 5"] [--runs 5] [--threads 1] [--interval N]
#                           [--input FILE.cvl]
#
# REV's tree is taken with git archive into a temporary folder (honouring TMPDIR), built there
# (release, the program alone) and removed at the end, with the workload. --build names this
# tree's release build (default build/release, configured and built when needed). Each size in
# --pixels converts the same file at that pixel size. ISOLINE_THREADS is set for both programs;
# a build that does not read it runs on one thread anyway. The interval defaults to the one
# that gives nearly the most levels a run accepts, as isoline_bench_run uses. --input converts
# that contour file (a file traced from a real DEM, say) instead of a generated one. Each run's
# outputs are removed before it, so that no run writes over the pages of an earlier one.
set -euo pipefail

usage='usage: bench/compare_builds.sh REV [--build DIR] [--mb 250] [--rows 10000] [--cols 10000]
                               [--pixels "10 5"] [--runs 5] [--threads 1] [--interval N]
                               [--input FILE.cvl]'
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:?$usage}
shift
build=$root/build/release
mb=250
rows=10000
cols=10000
pixels=10
runs=5
threads=1
interval=
input=
while (($#)); do
    (($# >= 2)) || { echo "$usage" >&2; exit 2; }
    case $1 in
        --build) build=$2 ;;
        --mb) mb=$2 ;;
        --rows) rows=$2 ;;
        --cols) cols=$2 ;;
        --pixels) pixels=$2 ;;
        --runs) runs=$2 ;;
        --threads) threads=$2 ;;
        --interval) interval=$2 ;;
        --input) input=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2
done

old_label=$(git -C "$root" rev-parse --short "$rev^{commit}")
new_label="this tree ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo ', with changes'))"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "building $old_label and this tree"
if [[ ! -f $build/CMakeCache.txt ]]; then
    (cd "$root" && cmake --preset release >"$scratch/configure-new.log")
fi
cmake --build "$build" --target isoline_gridmaker isoline_gencvl isoline_measure \
    >"$scratch/build-new.log" || { cat "$scratch/build-new.log"; exit 1; }
mkdir "$scratch/old-src"
git -C "$root" archive "$old_label" | tar -x -C "$scratch/old-src"
{
    cmake -S "$scratch/old-src" -B "$scratch/old-build" -DCMAKE_BUILD_TYPE=Release \
        -DISOLINE_TESTS=OFF -DISOLINE_BENCH=OFF -DISOLINE_EXPORT=OFF -DISOLINE_FUZZ=OFF \
        -DISOLINE_FUZZ_TARGETS=OFF &&
        cmake --build "$scratch/old-build" --target isoline_gridmaker
} >"$scratch/build-old.log" 2>&1 || { cat "$scratch/build-old.log"; exit 1; }

find_program() { find "$1" -type f -name isoline_gridmaker -perm -u+x | head -n 1; }
declare -A program=([old]=$(find_program "$scratch/old-build") [new]=$(find_program "$build"))
measure=$build/bench/isoline_measure
for b in old new; do
    [[ -x ${program[$b]} ]] || { echo "no isoline_gridmaker built for $b" >&2; exit 1; }
done

work=$scratch/work
mkdir -p "$work/images/bench"
if [[ -n $input ]]; then
    ln -s "$input" "$work/images/bench/big.cvl"
    echo "input $(basename "$input"), $(wc -c <"$input") bytes"
else
    "$build/bench/isoline_gencvl" --rows "$rows" --cols "$cols" --target-mb "$mb" \
        -o "$work/images/bench/big.cvl" | grep -E '^ *(bytes|vertices) '
fi

# The default interval from the header's altitudes (the third record's two reals).
if [[ -z $interval ]]; then
    interval=$(awk '{ for (i = 1; i <= NF; ++i) { if (++n == 8) lo = int($i)
                                                  if (n == 9) { hi = int($i); exit } } }
                    END { r = hi - lo; if (r < 1) r = 1; v = int((r + 252) / 253)
                          print (v < 1 ? 1 : v) }' "$work/images/bench/big.cvl")
fi

# The median of the numbers on standard input, printed with the format $1.
median() {
    sort -g | awk -v format="$1" '{ v[NR] = $1 }
        END { printf format "\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

status=0
for pixel in $pixels; do
    declare -A seconds=([old]= [new]=) rss=([old]= [new]=) last seconds_median rss_median
    for b in old new; do
        echo "bench big $b $pixel $interval" >"$work/answers-$b"
    done
    for ((run = 1; run <= runs; ++run)); do
        # Alternate which build goes first, so that neither always follows the other.
        order=$( ((run % 2)) && echo "old new" || echo "new old")
        for b in $order; do
            rm -f "$work/images/bench/$b"_trdxf* "$work/$b.console"
            line=$("$measure" --dir "$work" --stdin "$work/answers-$b" \
                --stdout "$work/$b.console" --env "ISOLINE_THREADS=$threads" -- "${program[$b]}") || {
                echo "the $b build failed: $line" >&2
                exit 1
            }
            read -r _ s _ m _ _ <<<"$line"
            seconds[$b]+="$s "
            rss[$b]+="$m "
            last[$b]="$s s, $m MiB"
        done
        for suffix in _trdxf.raw _trdxf.txt _trdxf_tab.txt; do
            if ! cmp -s "$work/images/bench/old$suffix" "$work/images/bench/new$suffix"; then
                echo "run $run, pixel $pixel: the outputs $suffix differ" >&2
                status=1
            fi
        done
        if ! cmp -s "$work/old.console" "$work/new.console"; then
            echo "run $run, pixel $pixel: the console transcripts differ" >&2
            status=1
        fi
        echo "pixel $pixel, run $run: $old_label ${last[old]}; $new_label ${last[new]}"
    done
    raster=$(tr -d '\r' <"$work/images/bench/new_trdxf.txt" | head -n 2 | paste -sd x | sed 's/x/ x /')
    for b in old new; do
        seconds_median[$b]=$(tr ' ' '\n' <<<"${seconds[$b]}" | grep . | median %.3f)
        rss_median[$b]=$(tr ' ' '\n' <<<"${rss[$b]}" | grep . | median %.0f)
    done
    echo
    echo "pixel $pixel, $raster raster, interval $interval, ISOLINE_THREADS=$threads, medians of $runs runs"
    echo
    echo "| build | whole run s | peak RSS MiB |"
    echo "|---|---|---|"
    echo "| $old_label | ${seconds_median[old]} | ${rss_median[old]} |"
    echo "| $new_label | ${seconds_median[new]} | ${rss_median[new]} |"
    awk -v to="${seconds_median[old]}" -v tn="${seconds_median[new]}" \
        -v mo="${rss_median[old]}" -v mn="${rss_median[new]}" \
        'BEGIN { printf "| new / old | %.2fx | %.2fx |\n", tn / to, mn / mo }'
    echo
    rm -f "$work"/images/bench/{old,new}_trdxf* "$work"/{old,new}.console
done
if ((status)); then
    echo "the outputs differ" >&2
else
    echo "outputs and console transcripts byte-identical in every run"
fi
exit "$status"
