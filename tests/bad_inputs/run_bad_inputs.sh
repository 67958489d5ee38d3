#!/usr/bin/env bash
# Runs every case of cases.txt against the program and checks its exit status, its error line
# and what it leaves behind. Each run has no terminal (setsid) and at most 20 seconds.
set -u
program=$(realpath "$1")
table=${2:-$(dirname "$0")/cases.txt}
header='0 500 300\n0 600 350\n0 100 400\n'
failures=0
passed=0
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; s=${s%"${s##*[![:space:]]}"}; printf '%s' "$s"; }

# Valid records, about 300 bytes: after an offending record they put the reader on its record
# scanner's path, which must name the same line.
valid_tail='\n7 0 350'
for _ in $(seq 15); do valid_tail+='\n1 540 340\n0 541 341'; done
valid_tail+='\n'

run_case() {
    local name=$1 contour=$2 answers=$3 setup=$4 status=$5 fragment=$6 outputs=$7
    local work got problems left f
    work=$(mktemp -d)
    mkdir -p "$work/images/alps"
    if [[ $contour != - ]]; then
        printf '%b' "${contour/#H/$header}" >"$work/images/alps/peak.cvl"
    fi
    case $setup in
        full:*) ln -s /dev/full "$work/images/alps/run1${setup#full:}" ;;
        link:*) ln -s peak.cvl "$work/images/alps/run1${setup#link:}" ;;
        hardlink:*) ln "$work/images/alps/peak.cvl" "$work/images/alps/run1${setup#hardlink:}" ;;
        outlink:* | danglink:*)
            local ends=${setup#*:}
            [[ $setup == outlink:* ]] && echo old >"$work/images/alps/run1${ends#*:}"
            ln -s "run1${ends#*:}" "$work/images/alps/run1${ends%%:*}" ;;
    esac
    local limit=unlimited
    local -a environment=()
    if [[ $setup == env:* ]]; then
        IFS=';' read -r -a environment <<<"${setup#env:}"
        for f in "${!environment[@]}"; do
            printf -v "environment[$f]" '%b' "${environment[$f]}"
        done
    fi
    local soft=
    if [[ $setup == as:* || $setup == soft_as:* ]]; then
        if [[ -n ${ISOLINE_SANITIZED:-} ]]; then
            # A sanitizer reserves terabytes of address space before the program starts.
            echo "skip $name (address-space limit under a sanitizer)"
            rm -rf "$work"
            return
        fi
        limit=${setup#*as:}
        [[ $setup == soft_as:* ]] && soft=-S
    fi
    [[ -f $work/images/alps/peak.cvl ]] && cp "$work/images/alps/peak.cvl" "$work/contour.orig"
    (cd "$work" && ulimit $soft -v "$limit" &&
        printf '%b' "$answers" | env "${environment[@]}" timeout 20 setsid -w "$program" \
            >stdout 2>stderr)
    got=$?
    problems=()
    [[ $got == "$status" ]] || problems+=("exit status $got, expected $status")
    grep -qF -- "$fragment" "$work/stderr" || problems+=("standard error lacks: $fragment")
    case $(grep -c '' "$work/stderr") in
        0) problems+=("no error line") ;;
        1) ;;
        *) [[ $fragment == *'\x0a'* ]] && problems+=("the error line is split") ;;
    esac
    if ! grep -q '^isoline_gridmaker: ' "$work/stderr"; then problems+=("error line without the program name"); fi
    if [[ -f $work/contour.orig ]] && ! cmp -s "$work/contour.orig" "$work/images/alps/peak.cvl"; then
        problems+=("the contour file was changed")
    fi
    if [[ $setup == outlink:* ]] && [[ $(cat "$work/images/alps/run1${setup##*:}") != old ]]; then
        problems+=("run1${setup##*:} was changed")
    fi
    left=$(cd "$work/images/alps" && find . -mindepth 1 ! -name peak.cvl | sort | tr '\n' ' ')
    case $outputs in
        none) [[ -z $left ]] || problems+=("left files: $left") ;;
        empty)
            [[ $left == "./run1_trdxf.raw ./run1_trdxf.txt ./run1_trdxf_tab.txt " ]] ||
                problems+=("outputs: $left")
            for f in "$work"/images/alps/run1_*; do
                [[ -s $f ]] && problems+=("$(basename "$f") is not empty")
            done ;;
    esac
    if ((${#problems[@]})); then
        failures=$((failures + 1))
        echo "FAIL $name"
        printf '    %s\n' "${problems[@]}"
        sed 's/^/    stderr: /' "$work/stderr" | head -5
    else
        passed=$((passed + 1))
    fi
    rm -rf "$work"
}

while IFS= read -r line; do
    [[ -z $line || $line == \#* ]] && continue
    IFS='|' read -r name contour answers setup status fragment outputs <<<"$line"
    name=$(trim "$name"); contour=$(trim "$contour"); answers=$(trim "$answers")
    setup=$(trim "$setup"); status=$(trim "$status"); fragment=$(trim "$fragment")
    outputs=$(trim "$outputs")
    run_case "$name" "$contour" "$answers" "$setup" "$status" "$fragment" "$outputs"
    # An error on a line of the contour file names the same line with more records after it
    # (not for a record cut short by the end of the data, which more records would complete).
    if [[ $contour != - && $fragment =~ peak\.cvl:[0-9]+: && $fragment != *"the data end"* ]]; then
        run_case "$name+tail" "$contour$valid_tail" "$answers" "$setup" "$status" "$fragment" \
            "$outputs"
    fi
done <"$table"
echo "bad inputs: $passed passed, $failures failed"
((failures == 0))
