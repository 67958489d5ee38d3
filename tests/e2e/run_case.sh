#!/usr/bin/env bash
# Runs isoline_gridmaker on one end-to-end case and compares what it did with what is expected.
#
#   run_case.sh PROGRAM CASE_DIR          compare
#   UPDATE=1 run_case.sh PROGRAM CASE_DIR rewrite CASE_DIR/expected from this run
#
# A case folder holds:
#   answers            bytes given on standard input (absent: empty input)
#   arguments          optional: the program's command-line arguments, one a line
#   closed             optional: the standard descriptors (1 2) the program starts without
#   tree/              copied into a fresh working directory (images/<folder>/<file>.cvl, ...)
#   source             optional lines "<file in the repository> <place in the tree> [<file>]",
#                      for big samples that are kept once in the repository (a missing one
#                      skips the case with status 77); a third field names a file of the case
#                      folder whose bytes are appended to the copy
#   expected/status    the exit status
#   expected/stdout    standard output, byte for byte
#   expected/stderr    optional: standard error, byte for byte
#   expected/files/    every file that is new or changed in the tree after the run
#   expected/sha256    optional lines "<hash>  <path in the tree>" for big outputs
# The tree may hold nothing else afterwards, and the input files that are not listed as
# expected must be left unchanged.
#
# The program runs under setsid, without a controlling terminal, so its key wait ends at once,
# with a TMPDIR of its own that must be empty when it ends (no spill file left on any path).

set -u

if [[ $# -ne 2 ]]; then
    echo "usage: run_case.sh PROGRAM CASE_DIR" >&2
    exit 2
fi
program=$(realpath "$1")
case_dir=$(realpath "$2")
case_name=$(basename "$case_dir")
repo_root=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
expected="$case_dir/expected"
timeout_seconds=${E2E_TIMEOUT:-60}

if [[ ! -x "$program" ]]; then
    echo "$case_name: program not found: $program" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/e2e.$case_name.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
work="$scratch/work"
mkdir -p "$work" "$scratch/tmp"

# The input tree.
source "$repo_root/tests/e2e/case_input.sh"
make_case_tree "$case_dir" "$repo_root" "$work" || exit $?
cp -a "$work" "$scratch/input"

list_files() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

answers=/dev/null
[[ -f "$case_dir/answers" ]] && answers="$case_dir/answers"
case_arguments "$case_dir"

# A file "closed" lists standard descriptors (1, 2) that the program starts without.
case_closing "$case_dir" || exit 2
eval '(cd "$work" && TMPDIR="$scratch/tmp" exec setsid -w timeout "$timeout_seconds" \
    "$program" "${arguments[@]}") \
    <"$answers" >"$scratch/stdout" 2>"$scratch/stderr"'"$closing"
status=$?

# Files that are new or changed by the run.
produced=()
while IFS= read -r f; do
    if [[ ! -f "$scratch/input/$f" ]] || ! cmp -s "$scratch/input/$f" "$work/$f"; then
        produced+=("$f")
    fi
done < <(list_files "$work")

in_sha_list() {
    [[ -f "$expected/sha256" ]] && awk -v p="$1" '$2 == p { found = 1 } END { exit !found }' \
        "$expected/sha256"
}

if [[ "${UPDATE:-0}" == 1 ]]; then
    mkdir -p "$expected"
    echo "$status" >"$expected/status"
    cp "$scratch/stdout" "$expected/stdout"
    if [[ -f "$expected/stderr" || -s "$scratch/stderr" ]]; then
        cp "$scratch/stderr" "$expected/stderr"
    fi
    rm -rf "$expected/files"
    new_sha=""
    for f in "${produced[@]}"; do
        if in_sha_list "$f"; then
            new_sha+="$(cd "$work" && sha256sum "$f")"$'\n'
        else
            mkdir -p "$(dirname "$expected/files/$f")"
            cp "$work/$f" "$expected/files/$f"
        fi
    done
    if [[ -f "$expected/sha256" ]]; then
        printf '%s' "$new_sha" >"$expected/sha256"
    fi
    echo "$case_name: expected files rewritten (status $status)"
    exit 0
fi

failures=0
fail() {
    echo "FAIL $case_name: $*"
    failures=$((failures + 1))
}

# Shows where two files differ: a character dump diff for text, the first bytes for binary.
show_difference() {
    local want=$1 got=$2
    if grep -qI . "$want" 2>/dev/null || [[ ! -s "$want" ]]; then
        diff <(od -An -c -w16 -v "$want") <(od -An -c -w16 -v "$got") | head -n 20
    else
        cmp -l "$want" "$got" 2>&1 | head -n 10
    fi
    echo "  (expected $(stat -c %s "$want") bytes, got $(stat -c %s "$got"))"
}

compare_file() {
    local what=$1 want=$2 got=$3
    if [[ ! -f "$got" ]]; then
        fail "$what: missing"
    elif ! cmp -s "$want" "$got"; then
        fail "$what differs"
        show_difference "$want" "$got"
    fi
}

want_status=$(tr -d '[:space:]' <"$expected/status")
if [[ "$status" != "$want_status" ]]; then
    fail "exit status $status, expected $want_status"
    [[ $status == 124 ]] && echo "  (timed out after $timeout_seconds s)"
fi
if [[ -f "$expected/stdout" ]]; then
    compare_file "standard output" "$expected/stdout" "$scratch/stdout"
fi
if [[ -f "$expected/stderr" ]]; then
    compare_file "standard error" "$expected/stderr" "$scratch/stderr"
fi

# Every expected file, by content or by hash.
declare -A wanted=()
if [[ -d "$expected/files" ]]; then
    while IFS= read -r f; do
        wanted["$f"]=1
        compare_file "$f" "$expected/files/$f" "$work/$f"
    done < <(list_files "$expected/files")
fi
if [[ -f "$expected/sha256" ]]; then
    while read -r hash f; do
        [[ -z "${hash:-}" ]] && continue
        wanted["$f"]=1
        if [[ ! -f "$work/$f" ]]; then
            fail "$f: missing"
        else
            got_hash=$(sha256sum "$work/$f" | cut -d' ' -f1)
            [[ "$got_hash" == "$hash" ]] ||
                fail "$f: sha256 $got_hash, expected $hash ($(stat -c %s "$work/$f") bytes)"
        fi
    done <"$expected/sha256"
fi

# Nothing else may appear or change.
for f in "${produced[@]}"; do
    if [[ -z "${wanted[$f]:-}" ]]; then
        if [[ -f "$scratch/input/$f" ]]; then
            fail "input file changed: $f"
        else
            fail "unexpected file: $f ($(stat -c %s "$work/$f") bytes)"
        fi
    fi
done
while IFS= read -r f; do
    [[ -f "$work/$f" ]] || fail "input file removed: $f"
done < <(list_files "$scratch/input")
left=$(cd "$scratch/tmp" && find . -mindepth 1 | head -n 3)
[[ -z "$left" ]] || fail "left in its TMPDIR: $left"

if [[ $failures -ne 0 ]]; then
    if [[ -s "$scratch/stderr" && ! -f "$expected/stderr" ]]; then
        echo "  standard error was:"
        head -n 5 "$scratch/stderr" | sed 's/^/    /'
    fi
    exit 1
fi
echo "ok $case_name"
exit 0
