#!/usr/bin/env bash
# A raster write that fails is one error line and exit status 1, with the same console in a run
# in memory and in bands: a raster file that is a link to /dev/full (a full disk), and a run in
# memory beyond the file size limit (ulimit -f), which would otherwise end by SIGXFSZ.
#
#   raster_write_failure.sh PROGRAM REPOSITORY
set -u
program=$(realpath "$1")
repository=$(realpath "$2")
[[ -w /dev/full ]] || { echo "SKIP: no /dev/full"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/e2e.write.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/work/images/nz" "$scratch/tmp"
cp "$repository/examples/volcano_5m.cvl" "$scratch/work/images/nz/volcano.cvl"
ln -s /dev/full "$scratch/work/images/nz/full_trdxf.raw"
run() { # NAME ENVIRONMENT... : the run's console in NAME.out, NAME.err, its status in NAME.status
    local name=$1 base=$2
    shift 2
    printf 'nz\nvolcano\n%s\n0.5\n5\n' "$base" |
        (cd "$scratch/work" && exec env TMPDIR="$scratch/tmp" "$@" "$program" \
            >"$scratch/$name.out" 2>"$scratch/$name.err")
    echo $? >"$scratch/$name.status"
}
failures=0
expect() { # NAME STATUS ERROR-LINE
    local name=$1
    if [[ $(cat "$scratch/$name.status") != "$2" || $(cat "$scratch/$name.err") != "$3" ]]; then
        echo "FAIL $name: status $(cat "$scratch/$name.status"), standard error:"
        head -3 "$scratch/$name.err"
        failures=$((failures + 1))
    fi
}
full="isoline_gridmaker: cannot write images/nz/full_trdxf.raw: No space left on device"
run memory full ISOLINE_THREADS=1
run memory3 full ISOLINE_THREADS=3
run bands full ISOLINE_THREADS=1 ISOLINE_BAND_ROWS=100
run bands3 full ISOLINE_THREADS=3 ISOLINE_BAND_ROWS=7
for name in memory memory3 bands bands3; do
    expect "$name" 1 "$full"
    if ! cmp -s "$scratch/memory.out" "$scratch/$name.out"; then
        echo "FAIL $name: its console differs from the run in memory on one thread"
        failures=$((failures + 1))
    fi
done
# Beyond the file size limit, in memory: the raster's 2 MB against a limit of 1 MB.
(ulimit -f 1000 && run limit limited ISOLINE_THREADS=2)
expect limit 1 "isoline_gridmaker: cannot write images/nz/limited_trdxf.raw: File too large"
if [[ -n $(find "$scratch/tmp" -mindepth 1) ]]; then
    echo "FAIL: spill files left in TMPDIR"
    failures=$((failures + 1))
fi
((failures == 0)) || exit 1
echo "ok: a failed raster write is one error line, in memory as in bands"
