#!/usr/bin/env bash
# The companions' outputs under temporary names go with the signal that ends the program:
# isoline_import (its "d~<hex>.cvl") and isoline_rasterize (its "o~<hex>.tif") are stopped by
# SIGINT, SIGTERM, SIGHUP and SIGQUIT while the temporary file exists; the folder must then
# hold the source alone, and the status must be the signal's.
#
#   staged_cleanup.sh IMPORT RASTERIZE
set -u
import=$(realpath "$1")
rasterize=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/gis.staged.XXXXXX")
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Many short lines: a few seconds of reading, twice, for either program.
python3 - lines.geojson <<'PY'
import random, sys
r = random.Random(1)
n = 120000
with open(sys.argv[1], "w") as f:
    f.write('{"type":"FeatureCollection","features":[\n')
    for k in range(n):
        x, y = r.uniform(0, 1000), r.uniform(0, 1000)
        f.write('{"type":"Feature","properties":{"ELEV":%d},"geometry":{"type":"LineString",'
                '"coordinates":[[%.2f,%.2f],[%.2f,%.2f],[%.2f,%.2f]]}}%s\n'
                % (k % 50 * 10, x, y, x + 3, y + 2, x + 5, y - 1, "," if k < n - 1 else ""))
    f.write("]}\n")
PY

declare -A number=([INT]=2 [TERM]=15 [HUP]=1 [QUIT]=3)
skipped=0
for tool in import rasterize; do
    for sig in INT TERM HUP QUIT; do
        mkdir run
        if [[ $tool == import ]]; then
            command=("$import" -q -a ELEV ../lines.geojson d.cvl)
            staged='d~*.cvl'
        else
            # A raster of 10000 x 10000 cells, so that its writing under the
            # temporary name lasts long enough to be seen and signalled.
            command=("$rasterize" -q -a ELEV -tr 0.1 -interval 10 ../lines.geojson o.tif)
            staged='o~*.tif'
        fi
        # The signals at their default action, whatever this shell was started with.
        (cd run && exec env --default-signal=INT,QUIT,HUP,TERM "${command[@]}" 2>/dev/null) &
        pid=$!
        for _ in $(seq 1200); do
            if compgen -G "run/$staged" >/dev/null || ! kill -0 "$pid" 2>/dev/null; then
                break
            fi
            sleep 0.02
        done
        if ! compgen -G "run/$staged" >/dev/null; then
            wait "$pid"
            skipped=$((skipped + 1))
        else
            kill -s "$sig" "$pid"
            wait "$pid"
            status=$?
            if [[ $status == 0 ]] && ! compgen -G "run/$staged" >/dev/null; then
                # It had ended, its output in place, before the signal came.
                skipped=$((skipped + 1))
            else
                [[ $status == $((128 + number[$sig])) ]] ||
                    fail "$tool, SIG$sig: exit status $status, expected $((128 + number[$sig]))"
                left=$(ls -A run)
                [[ -z $left ]] || fail "$tool, SIG$sig: left behind: $left"
            fi
        fi
        pid=
        rm -rf run
    done
done
if ((skipped == 8)); then
    echo "SKIP: every run ended before its temporary file could be seen"
    exit 77
fi
if ((failures)); then
    exit 1
fi
echo "ok: the staged outputs went with every signal ($skipped runs ended before one was seen)"
