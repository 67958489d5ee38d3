#!/usr/bin/env bash
# A run in bands leaves no spill file behind, however it ends: stopped with SIGTERM while its
# band files exist, as soon as its spill folder appears, and once its codes file exists (the
# run waits at the interval question); ended by SIGPIPE (its console piped into head); stopped
# by an error once the codes file exists (an interval of 0, then no answer); and beyond the
# file size limit (ulimit -f), which is an error line. Each time the folder TMPDIR names must
# be empty afterwards. A signal ignored when the program starts (nohup, a script's background
# job) stays ignored: SIGINT, SIGHUP and SIGQUIT sent to such a run while it spills change
# nothing.
#
#   spill_cleanup.sh PROGRAM
set -u
program=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/e2e.spill.XXXXXX")
pid=
feeder=
trap 'kill $pid $feeder 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/work/images/big" "$scratch/tmp"
# Many segments on a raster of 2000 rows, drawn in bands of one row: a run of a few seconds.
python3 "$(dirname "${BASH_SOURCE[0]}")/random_segments.py" 120000 "$scratch/work/images/big/big.cvl"
printf 'big\nbig\nrun\n1\n10\n' >"$scratch/answers"
printf 'big\nbig\nrun\n1\n' >"$scratch/no_interval"

# Starts the run in the background in bands of $1 rows, its standard input from $2, its
# standard output into $3, with the signals named after them ignored.
start_run() {
    local rows=$1 input=$2 output=$3
    shift 3
    (if (($#)); then trap '' "$@"; fi; cd "$scratch/work" &&
        exec env ISOLINE_BAND_ROWS="$rows" ISOLINE_THREADS=2 TMPDIR="$scratch/tmp" \
            "$program" <"$input" >"$output" 2>"$scratch/stderr") &
    pid=$!
}
# A pipe that gives the answers up to the interval question, then nothing until the run ends.
mkfifo "$scratch/waiting"
feed_waiting() {
    { cat "$scratch/no_interval"; exec sleep 60; } >"$scratch/waiting" &
    feeder=$!
}

# Waits (up to 20 s) for a path in the spill folder matching $1; exits with 77 (skipped) when
# the run ends before it is seen.
wait_for() {
    for _ in $(seq 2000); do
        if compgen -G "$scratch/tmp/isoline_gridmaker.*/$1" >/dev/null; then
            return
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    wait "$pid"
    pid=
    echo "SKIP: the run ended before its spill file $1 could be seen"
    exit 77
}
# Waits for the run and checks its exit status ($1) and that it left nothing behind; $2 says
# how the run was ended.
check_end() {
    wait "$pid"
    local status=$? left
    pid=
    left=$(find "$scratch/tmp" -mindepth 1 | head -5)
    if [[ $status != "$1" ]]; then
        echo "FAIL: exit status $status $2, expected $1"
        head -3 "$scratch/stderr"
        exit 1
    fi
    if [[ -n $left ]]; then
        echo "FAIL: left behind $2: $left"
        exit 1
    fi
    echo "ok: nothing left $2"
}

start_run 1 "$scratch/answers" /dev/null
wait_for 'band*.seg'
kill -TERM "$pid"
check_end 143 "by SIGTERM while the band files are written"

# As soon as the folder is there: its removal stands before it exists.
start_run 1 "$scratch/answers" /dev/null
for _ in $(seq 200000); do
    compgen -G "$scratch/tmp/isoline_gridmaker.*" >/dev/null && break
done
kill -TERM "$pid"
check_end 143 "by SIGTERM as the spill folder appears"

# Waiting at the interval question, with the codes file in the folder.
feed_waiting
start_run 100 "$scratch/waiting" "$scratch/console"
for _ in $(seq 2000); do
    grep -q 'Minimum of the dynamics' "$scratch/console" 2>/dev/null && break
    sleep 0.01
done
kill -TERM "$pid"
check_end 143 "by SIGTERM once the codes file exists"
kill "$feeder" 2>/dev/null

# Bands of 100 rows: the run goes to its end, in seconds.
start_run 100 "$scratch/answers" /dev/null INT HUP QUIT
wait_for 'band*.seg'
kill -INT "$pid"
kill -HUP "$pid"
kill -QUIT "$pid"
check_end 0 "with SIGINT, SIGHUP and SIGQUIT ignored"

# An interval of 0, then standard input ends: an error while the codes file exists.
printf 'big\nbig\nrun\n1\n0\n' >"$scratch/zero_interval"
start_run 100 "$scratch/zero_interval" /dev/null
check_end 1 "by an error once the codes file exists"

# The console into a pipe that closes once the scan has been shown (where the interval question
# starts, in a run to its end): SIGPIPE at the next write, after the answer, with the codes
# file there.
start_run 100 "$scratch/answers" "$scratch/console"
check_end 0 "by a run to its end"
shown=$(grep -abo 'Minimum of the dynamics' "$scratch/console" | head -1 | cut -d: -f1)
if [[ -z $shown ]]; then
    echo "FAIL: no interval question on the console"
    exit 1
fi
# The answer comes once head has gone, so that the first write after it meets a closed pipe,
# however long the run takes to reach the question and however fast it then ends. The shell
# around head closes its own standard input first: it holds the pipe's reading end too, and a
# busy machine could otherwise let the run write its last lines into the pipe before that shell
# has ended (exit status 0 instead of SIGPIPE's).
rm -f "$scratch/head_gone"
(cd "$scratch/work" && { cat "$scratch/no_interval"; until [[ -e $scratch/head_gone ]]; do
    sleep 0.05; done; echo 10; } |
    env ISOLINE_BAND_ROWS=100 ISOLINE_THREADS=2 TMPDIR="$scratch/tmp" \
        "$program" 2>"$scratch/stderr" | { head -c "$shown" >/dev/null; exec <&-; touch "$scratch/head_gone"; }
    exit "${PIPESTATUS[1]}") &
pid=$!
check_end 141 "by SIGPIPE"

# Beyond the file size limit: an error line naming the file, and nothing left.
(ulimit -f 1000 && cd "$scratch/work" &&
    exec env ISOLINE_BAND_ROWS=100 ISOLINE_THREADS=2 TMPDIR="$scratch/tmp" \
        "$program" <"$scratch/answers" >/dev/null 2>"$scratch/stderr") &
pid=$!
check_end 1 "beyond the file size limit"
if ! grep -q 'File too large' "$scratch/stderr" || [[ $(wc -l <"$scratch/stderr") != 1 ]]; then
    echo "FAIL: beyond the file size limit, standard error was:"
    head -3 "$scratch/stderr"
    exit 1
fi
echo "ok: the file size limit is one error line"
