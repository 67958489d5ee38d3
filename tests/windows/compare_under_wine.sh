#!/usr/bin/env bash
# Runs every end-to-end case with the Linux build and with the Windows build under Wine, and
# compares what the two did:
#   compare_under_wine.sh LINUX_PROGRAM WINDOWS_PROGRAM.exe [CASE_NAME...]
# The Windows build keeps its default base directory C:\images\, so its tree lies in the Wine
# prefix's drive C. The exit status, standard output and every file left must be the same bytes,
# except that a path may name C:\images\<folder>\ where Linux names images/<folder>/ (the folder
# prompt, the descriptor's input line, error messages). Standard error is compared after its
# CR LF line ends (text mode on Windows) are turned into LF. A case that starts the program with
# a standard descriptor closed is skipped: Wine itself then gives that descriptor to one of its
# own files, and console output lands there (a plain C program loses its output files too), so
# the run would test Wine rather than the program.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cases_dir=$here/../e2e/cases
repo_root=$(cd "$here/../.." && pwd)
linux=$(realpath "$1")
windows=$(realpath "$2")
shift 2
source "$repo_root/tests/e2e/case_input.sh"
wine=$(command -v wine || command -v wine64) || {
    echo "wine not found (Debian: wine wine64)" >&2
    exit 2
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine_e2e.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT
# The prefix is made once, with whatever Wine says about it out of the way.
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null
drive_c=$WINEPREFIX/drive_c
if [[ ! -d $drive_c ]]; then
    echo "wine did not create its prefix" >&2
    exit 2
fi

# The Windows spelling of images/<folder>/ and images/, turned into the Linux one.
to_linux_paths() { sed -e 's#C:\\images\\\([^\\]*\)\\#images/\1/#g' -e 's#C:\\images\\#images/#g'; }
list_files() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

names=("$@")
if ((${#names[@]} == 0)); then
    for dir in "$cases_dir"/*/; do names+=("$(basename "$dir")"); done
fi
passed=0
failed=0
skipped=0
for name in "${names[@]}"; do
    case_dir=$cases_dir/$name
    if [[ -f $case_dir/closed ]]; then
        echo "SKIP $name: starts with a standard descriptor closed"
        skipped=$((skipped + 1))
        continue
    fi
    linux_tree=$scratch/$name/linux
    mkdir -p "$linux_tree" "$scratch/$name/out"
    out=$scratch/$name/out
    make_case_tree "$case_dir" "$repo_root" "$linux_tree"
    made=$?
    if ((made == 77)); then
        skipped=$((skipped + 1))
        continue
    elif ((made != 0)); then
        failed=$((failed + 1))
        echo "FAIL $name: its tree cannot be made"
        continue
    fi
    rm -rf "$drive_c/images"
    mkdir -p "$linux_tree/images"
    cp -a "$linux_tree/images" "$drive_c/images"
    answers=/dev/null
    [[ -f $case_dir/answers ]] && answers=$case_dir/answers
    case_arguments "$case_dir"

    (cd "$linux_tree" && exec setsid -w timeout 60 "$linux" "${arguments[@]}") \
        <"$answers" >"$out/linux.stdout" 2>"$out/linux.stderr"
    linux_status=$?
    (cd "$drive_c" && exec setsid -w timeout 120 "$wine" "$windows" "${arguments[@]}") \
        <"$answers" >"$out/windows.stdout" 2>"$out/windows.stderr"
    windows_status=$?

    problems=()
    [[ $linux_status == "$windows_status" ]] ||
        problems+=("exit status $windows_status, on Linux $linux_status")
    to_linux_paths <"$out/windows.stdout" >"$out/windows.stdout.linux"
    cmp -s "$out/linux.stdout" "$out/windows.stdout.linux" || problems+=("standard output differs")
    to_linux_paths <"$out/windows.stderr" | sed 's/\r$//' >"$out/windows.stderr.linux"
    cmp -s "$out/linux.stderr" "$out/windows.stderr.linux" || problems+=("standard error differs")
    linux_files=$(list_files "$linux_tree/images")
    windows_files=$(list_files "$drive_c/images")
    [[ $linux_files == "$windows_files" ]] ||
        problems+=("files left: $(echo $windows_files), on Linux $(echo $linux_files)")
    while IFS= read -r f; do
        [[ -z $f || ! -f $drive_c/images/$f ]] && continue
        if [[ $f == *_trdxf.txt ]]; then
            to_linux_paths <"$drive_c/images/$f" | cmp -s "$linux_tree/images/$f" - ||
                problems+=("$f differs beyond its path")
        else
            cmp -s "$linux_tree/images/$f" "$drive_c/images/$f" || problems+=("$f differs")
        fi
    done <<<"$linux_files"

    if ((${#problems[@]})); then
        failed=$((failed + 1))
        echo "FAIL $name"
        printf '    %s\n' "${problems[@]}"
        diff <(od -c "$out/linux.stdout") <(od -c "$out/windows.stdout.linux") | head -n 6
        diff "$out/linux.stderr" "$out/windows.stderr.linux" | head -n 6
    else
        passed=$((passed + 1))
        echo "ok $name"
    fi
done
echo "wine: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
