#!/usr/bin/env bash
# A run in bands that a signal ends leaves no spill file behind: the program is stopped with
# SIGTERM while its spill folder exists, and the folder TMPDIR names must be empty afterwards.
# A signal ignored when the program starts (nohup, a script's background job) stays ignored:
# SIGINT, SIGHUP and SIGQUIT sent to such a run while it spills change nothing.
#
#   spill_cleanup.sh PROGRAM
set -u
program=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/e2e.spill.XXXXXX")
trap 'kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/work/images/big" "$scratch/tmp"
# Many segments on a raster of 2000 rows, drawn in bands of one row: a run of a few seconds.
python3 - "$scratch/work/images/big/big.cvl" <<'PY'
import random, sys
r = random.Random(5)
with open(sys.argv[1], "w") as f:
    f.write("0 0 0\n0 2000 2000\n0 0 100\n")
    for k in range(120000):
        f.write("7 0 %d\n1 %.2f %.2f\n0 %.2f %.2f\n" % (k % 90, r.uniform(0, 2000),
                r.uniform(0, 2000), r.uniform(0, 2000), r.uniform(0, 2000)))
PY
printf 'big\nbig\nrun\n1\n10\n' >"$scratch/answers"
# Starts the run in the background in bands of $1 rows, with the other signals named ignored,
# and waits for its spill files; exits with 77 (skipped) when the run ends before they are seen.
start_run() {
    local rows=$1
    shift
    (if (($#)); then trap '' "$@"; fi; cd "$scratch/work" &&
        exec env ISOLINE_BAND_ROWS="$rows" ISOLINE_THREADS=2 TMPDIR="$scratch/tmp" \
            "$program" <"$scratch/answers" >/dev/null 2>&1) &
    pid=$!
    for _ in $(seq 400); do
        if compgen -G "$scratch/tmp/isoline_gridmaker.*/band*.seg" >/dev/null; then
            break
        fi
        sleep 0.05
    done
    if ! compgen -G "$scratch/tmp/isoline_gridmaker.*" >/dev/null; then
        wait "$pid"
        echo "SKIP: the run ended before its spill files could be seen"
        exit 77
    fi
}
# Waits for the run and checks its exit status ($1) and that it left nothing behind; $2 says
# how the run was ended.
check_end() {
    wait "$pid"
    local status=$? left
    left=$(find "$scratch/tmp" -mindepth 1 | head -5)
    if [[ $status != "$1" ]]; then
        echo "FAIL: exit status $status $2, expected $1"
        exit 1
    fi
    if [[ -n $left ]]; then
        echo "FAIL: left behind $2: $left"
        exit 1
    fi
}

start_run 1
kill -TERM "$pid"
check_end 143 "by SIGTERM"
echo "ok: the spill folder went with the signal"

# Bands of 100 rows: the run goes to its end, in seconds.
start_run 100 INT HUP QUIT
kill -INT "$pid"
kill -HUP "$pid"
kill -QUIT "$pid"
check_end 0 "with SIGINT, SIGHUP and SIGQUIT ignored"
echo "ok: the signals ignored at start stayed ignored"
