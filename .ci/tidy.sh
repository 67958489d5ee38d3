#!/usr/bin/env bash
# clang-tidy with the project's settings (.clang-tidy) over the programs' own sources: src/,
# LIB/, tools/ and python/, as a clang build compiles them. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tidy >/dev/null
# The generated files the sources include must exist before clang-tidy reads them.
cmake --build --preset tidy >/dev/null
# clang-tidy counts the warnings it was told to leave out on standard error; only findings matter.
python3 - <<'PY' | xargs -0 -r -n 4 -P "$(nproc)" clang-tidy -p build/tidy --quiet \
    2> >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' >&2)
import json, os, sys
root = os.getcwd()
for entry in json.load(open("build/tidy/compile_commands.json")):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.split(os.sep)[0] in ("src", "LIB", "tools", "python"):
        sys.stdout.write(path + "\0")
PY
echo "clang-tidy: no findings"
