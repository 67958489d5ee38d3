# Sourced by the runners of the end-to-end cases: what a case gives the program.
#
# make_case_tree CASE_DIR REPO_ROOT WORK fills the working directory WORK with the case's tree/
# and the files its source lines name ("<file in the repository> <place in the tree> [<file>]",
# the third field a file of the case folder whose bytes are appended to the copy). It returns 77
# after a SKIP line when a named file is not in the repository, and 2 when a copy fails.
make_case_tree() {
    local case_dir=$1 repo_root=$2 work=$3 from to tail
    if [[ -d "$case_dir/tree" ]]; then
        cp -a "$case_dir/tree/." "$work/" || return 2
    fi
    [[ -f "$case_dir/source" ]] || return 0
    while read -r from to tail; do
        [[ -z "${from:-}" || "$from" == \#* ]] && continue
        if [[ ! -f "$repo_root/$from" ]]; then
            echo "SKIP $(basename "$case_dir"): $from is not in the repository"
            return 77
        fi
        mkdir -p "$(dirname "$work/$to")"
        cp "$repo_root/$from" "$work/$to" || return 2
        if [[ -n "${tail:-}" ]]; then
            cat "$case_dir/$tail" >>"$work/$to" || return 2
        fi
    done <"$case_dir/source"
}

# case_arguments CASE_DIR fills the array `arguments` with the case's command-line arguments,
# one a line of its arguments file (none without it).
case_arguments() {
    arguments=()
    if [[ -f "$1/arguments" ]]; then
        mapfile -t arguments <"$1/arguments"
    fi
}

# case_closing CASE_DIR sets `closing` to the redirections (" 1>&-" ...) that close the standard
# descriptors listed in the case's closed file, for an eval'd command; it returns 2 for a
# descriptor other than 0, 1 or 2.
case_closing() {
    local fd
    closing=""
    [[ -f "$1/closed" ]] || return 0
    for fd in $(cat "$1/closed"); do
        if [[ ! $fd =~ ^[0-2]$ ]]; then
            echo "$(basename "$1"): bad descriptor in closed: $fd" >&2
            return 2
        fi
        closing+=" $fd>&-"
    done
}
