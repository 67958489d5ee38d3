#!/usr/bin/env bash
# CI: the Windows build. Cross-builds the programs with MinGW-w64 (the mingw presets), then runs
# every end-to-end case under Wine and compares it with the Linux build's run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset mingw >/dev/null
cmake --build --preset mingw
cmake --preset programs >/dev/null
cmake --build --preset programs --target isoline_gridmaker
# Statically linked: it needs no DLL beyond those of Windows itself.
dlls=$(x86_64-w64-mingw32-objdump -p build/mingw/src/isoline_gridmaker.exe | awk '/DLL Name/ {print $3}')
echo "isoline_gridmaker.exe imports: $(echo $dlls)"
if grep -viE '^(kernel32|msvcrt|advapi32|user32|ucrtbase|api-ms-win-.*)\.dll$' <<<"$dlls"; then
    echo "isoline_gridmaker.exe needs DLLs that Windows does not have" >&2
    exit 1
fi
bash tests/windows/compare_under_wine.sh build/programs/src/isoline_gridmaker \
    build/mingw/src/isoline_gridmaker.exe
