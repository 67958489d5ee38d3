#!/usr/bin/env bash
# Under an address-space limit (prlimit --as) each thread's heap reserves tens of MiB of it:
# a run on 8 threads that would not fit takes fewer, and gives what a run on one thread gives,
# with nothing on standard error.
#
#   address_space_limit.sh PROGRAM
set -u
program=$(realpath "$1")
command -v prlimit >/dev/null || { echo "SKIP: no prlimit"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/e2e.as.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/work/images/as" "$scratch/tmp"
# 6 MB of segments over 2000 x 2000, at pixel 0.3: a grid of 44 MB, read in blocks by every
# thread.
python3 "$(dirname "${BASH_SOURCE[0]}")/random_segments.py" 150000 "$scratch/work/images/as/as.cvl"
run() {
    printf 'as\nas\n%s\n0.3\n10\n' "$1" |
        (cd "$scratch/work" && exec env ISOLINE_THREADS="$2" TMPDIR="$scratch/tmp" \
            prlimit --as="$3" "$program" >/dev/null 2>"$scratch/stderr_$1")
}
run one 1 unlimited
run eight 8 400000000
status=$?
if [[ $status != 0 || -s "$scratch/stderr_eight" ]]; then
    echo "FAIL: 8 threads under --as=400000000: exit status $status, standard error:"
    head -3 "$scratch/stderr_eight"
    exit 1
fi
if ! cmp -s "$scratch/work/images/as/one_trdxf.raw" "$scratch/work/images/as/eight_trdxf.raw"; then
    echo "FAIL: the raster on 8 threads under the limit differs from the one on 1 thread"
    exit 1
fi
echo "ok: 8 threads under an address-space limit give the raster of one"
