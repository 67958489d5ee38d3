#!/usr/bin/env bash
# Checks a program's command-line conventions against its man page:
#   check_cli.sh PROGRAM MAN_PAGE VERSION
# --help and --version answer on standard output with status 0 (--version: "<name> VERSION"),
# the man page renders without a warning, its NAME line names the program, and the options that
# --help shows and those in the man page's OPTIONS section are the same.
set -u
program=$1
page=$2
version=$3
name=$(basename "$program" .exe)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL $name: $*"
    failures=$((failures + 1))
}

for option in --help --version; do
    "$program" "$option" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
    [[ $status == 0 ]] || fail "$option: exit status $status"
    [[ -s $scratch/out ]] || fail "$option: nothing on standard output"
    [[ ! -s $scratch/err ]] || fail "$option: standard error: $(head -n 3 "$scratch/err")"
    cp "$scratch/out" "$scratch/$option"
done
# The companions name the GDAL they run on in a second line.
[[ $(head -n 1 "$scratch/--version") == "$name $version" ]] ||
    fail "--version says \"$(head -n 1 "$scratch/--version")\", expected \"$name $version\""
if [[ $name == isoline_gridmaker ]]; then
    [[ $(wc -l <"$scratch/--version") -eq 1 ]] || fail "--version says more than one line"
else
    [[ $(sed -n 2p "$scratch/--version") == "GDAL "[0-9]* ]] ||
        fail "--version does not name GDAL: $(sed -n 2p "$scratch/--version")"
fi
# -h is --help, and a wrong command line shows the usage on standard error, status 2.
"$program" -h >"$scratch/-h" 2>&1 </dev/null || fail "-h: exit status $?"
cmp -s "$scratch/-h" "$scratch/--help" || fail "-h does not answer as --help"
"$program" --no-such-option >"$scratch/out" 2>"$scratch/err" </dev/null
status=$?
[[ $status == 2 ]] || fail "an unknown option: exit status $status, expected 2"
[[ ! -s $scratch/out ]] || fail "an unknown option: standard output: $(head -n 3 "$scratch/out")"
grep -qi "^usage: $name" "$scratch/err" || fail "an unknown option: no usage on standard error"

# The man page, rendered as a reader sees it.
if ! groff -man -ww -z "$page" 2>"$scratch/lint" || [[ -s $scratch/lint ]]; then
    fail "the man page does not render cleanly: $(head -n 3 "$scratch/lint")"
fi
# Long lines, so that no option is broken across two.
groff -man -Tutf8 -P-cbou -rLL=300n "$page" 2>/dev/null >"$scratch/man"
grep -A1 '^NAME' "$scratch/man" | grep -q "^ *$name " || fail "the NAME section does not name $name"

# SEE ALSO names every sibling: each other program that has a page beside this one.
see_also=$(sed -n '/^SEE ALSO/,/^[A-Z]/p' "$scratch/man")
for other in "$(dirname "$page")"/*.1; do
    sibling=$(basename "$other" .1)
    [[ $sibling == "$name" ]] || grep -q "$sibling(1)" <<<"$see_also" ||
        fail "SEE ALSO does not name $sibling"
done

# Options: words that begin with one or two dashes and hold a letter (-l, --crs, -3d; not -1).
options() {
    grep -oE '(^|[][ |(,])--?[A-Za-z0-9][A-Za-z0-9_-]*' | sed 's/^[][ |(,]//' | grep '[A-Za-z]' |
        sort -u
}
options <"$scratch/--help" >"$scratch/help_options"
sed -n '/^OPTIONS/,/^[A-Z]/p' "$scratch/man" | sed '1d;$d' | options >"$scratch/man_options"
[[ -s $scratch/man_options ]] || fail "the man page has no OPTIONS section"
missing=$(comm -23 "$scratch/help_options" "$scratch/man_options" | tr '\n' ' ')
extra=$(comm -13 "$scratch/help_options" "$scratch/man_options" | tr '\n' ' ')
[[ -z $missing ]] || fail "options in --help but not in the man page's OPTIONS: $missing"
[[ -z $extra ]] || fail "options in the man page's OPTIONS but not in --help: $extra"

if ((failures)); then
    exit 1
fi
echo "ok $name: --help, --version and the man page agree"
