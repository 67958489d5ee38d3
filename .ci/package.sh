#!/usr/bin/env bash
# CI: install and the Debian package. Builds the package with cpack from the optimised build of
# the programs, checks it with lintian, its contents and dependencies with dpkg-deb and that
# cmake --install puts the same files in place, unpacks it into a scratch folder (nothing is
# installed on the machine) and runs the README's example with the unpacked programs.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
# Debian's hardening flags, as a package build has them (lintian: hardening-no-bindnow,
# hardening-no-fortify-functions): -D_FORTIFY_SOURCE=2, the stack protector, -z relro -z now.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
compile_flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
link_flags=$(dpkg-buildflags --get LDFLAGS)
cmake --preset programs -DCMAKE_CXX_FLAGS="$compile_flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" -DCMAKE_MODULE_LINKER_FLAGS="$link_flags" >/dev/null
cmake --build --preset programs
rm -rf build/package
cpack --preset deb
debs=(build/package/*.deb)
((${#debs[@]} == 1)) || { echo "expected one package, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
dpkg-deb --info "$deb"

failures=0
fail() { echo "FAIL package: $*"; failures=$((failures + 1)); }

# Lintian finds no error: a maintainer with an e-mail address, the copyright file in Debian's
# format, changelog.Debian.gz, man pages compressed, the documents under the package's name.
command -v lintian >/dev/null || { echo "package: lintian not found" >&2; exit 1; }
lintian --fail-on error "$deb" || fail "lintian found errors"
# Every ELF file is built with the hardening flags.
hardening=$(lintian --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro "$deb" || true)
[[ -z $hardening ]] || fail "lintian: $hardening"

# Contents: the programs, the man page of each that has one, the README, the licence, the
# copyright file and the changelog, the Python module and the QGIS plugin's zip; nothing of the
# core library or its headers.
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
name=$(dpkg-deb --field "$deb" Package)
for wanted in ./usr/bin/isoline_gridmaker ./usr/share/man/man1/isoline_gridmaker.1.gz \
    ./usr/share/doc/$name/README.md ./usr/share/doc/$name/LICENSE \
    ./usr/share/doc/$name/copyright ./usr/share/doc/$name/changelog.Debian.gz; do
    grep -qxF "$wanted" <<<"$contents" || fail "$wanted is missing"
done
for program in $(grep '^\./usr/bin/.' <<<"$contents" | sed 's#.*/##'); do
    if [[ -f man/$program.1 ]]; then
        grep -qxF "./usr/share/man/man1/$program.1.gz" <<<"$contents" ||
            fail "no man page for $program"
    fi
done
unwanted=$(grep -v -E '^\./usr/lib/(python3/(dist-packages/(isoline/.*)?)?)?$' <<<"$contents" |
    grep -E '/include/|\.a$|\.so|/lib/' || true)
[[ -z $unwanted ]] || fail "holds the core library or headers: $unwanted"
# The Python module and the QGIS plugin's zip, where the build has them.
if [[ -f build/programs/qgis/isoline_processing.zip ]]; then
    grep -qxF ./usr/share/isoline_gridmaker/qgis/isoline_processing.zip <<<"$contents" ||
        fail "the QGIS plugin's zip is missing"
fi
module=$(ls build/programs/python/isoline/_isoline*.so 2>/dev/null || true)
if [[ -n $module ]]; then
    for wanted in __init__.py _isoline.pyi py.typed "$(basename "$module")"; do
        grep -qxF "./usr/lib/python3/dist-packages/isoline/$wanted" <<<"$contents" ||
            fail "the Python module's $wanted is missing"
    done
fi

# cmake --install, into a scratch prefix, installs the same files.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install build/programs --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sed 's#^\./#./usr/#' | sort)
packaged=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[[ $installed == "$packaged" ]] ||
    fail "cmake --install and the package differ: $(diff <(echo "$installed") <(echo "$packaged") | tr '\n' ' ')"

# Dependencies as dpkg-shlibdeps found them: versioned, at least the C and C++ runtimes.
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6; do
    grep -qE "(^|, )${library//+/\\+} \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# The Python module needs the Python it is built for, and numpy, however the package is
# installed (--no-install-recommends too).
if [[ -n $(ls build/programs/python/isoline/_isoline*.so 2>/dev/null) ]]; then
    python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    python_next=${python_version%.*}.$((${python_version#*.} + 1))
    for wanted in "python3 (>= $python_version~)" "python3 (<< $python_next)" python3-numpy; do
        grep -qF "$wanted" <<<"$depends" || fail "Depends lacks $wanted: $depends"
    done
fi

# The unpacked programs run the README's example.
dpkg-deb --extract "$deb" "$scratch/root"
bin=$scratch/root/usr/bin
# The package's version is the programs' with a Debian revision ("1.0.0-1").
version=$(dpkg-deb --field "$deb" Version)
version=${version%-*}
for program in $(grep '^\./usr/bin/.' <<<"$contents" | sed 's#.*/##'); do
    [[ $("$bin/$program" --version | head -n 1) == "$program $version" ]] ||
        fail "$program --version does not say the package's version $version"
done
mkdir -p "$scratch/run/images/volcano"
cp examples/volcano_5m.cvl "$scratch/run/images/volcano/"
cd "$scratch/run"
echo volcano volcano_5m run1 2 5 | "$bin/isoline_gridmaker" >stdout
# The same conversion as the end-to-end case of the sample, under other names.
expected=$top/tests/e2e/cases/sample_volcano/expected
want_raw=$(awk '/_trdxf.raw$/ {print $1}' "$expected/sha256")
[[ $(sha256sum images/volcano/run1_trdxf.raw | cut -d' ' -f1) == "$want_raw" ]] ||
    fail "the raster differs from the sample's"
cmp -s images/volcano/run1_trdxf_tab.txt "$expected/files/images/nz/mteden_trdxf_tab.txt" ||
    fail "the slice table differs from the sample's"
# The unpacked module gives the program's raster.
if [[ -n $module ]]; then
    PYTHONPATH=$scratch/root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import sys, isoline
r = isoline.convert_cvl("images/volcano/volcano_5m.cvl", 2, 5)
sys.exit(r.classes.tobytes() != open("images/volcano/run1_trdxf.raw", "rb").read())' ||
        fail "the unpacked Python module does not give the program's raster"
fi
if [[ -x $bin/isoline_export ]]; then
    "$bin/isoline_export" -q -a_srs EPSG:27200 images/volcano/run1_trdxf.txt
    [[ -s images/volcano/run1_trdxf.vrt ]] || fail "isoline_export wrote no virtual raster"
fi

if [[ -x $bin/isoline_surface ]]; then
    "$bin/isoline_surface" -q -tr 5 images/volcano/volcano_5m.cvl surface.tif
    [[ -s surface.tif ]] || fail "isoline_surface wrote no surface"
fi

if ((failures)); then
    exit 1
fi
echo "package: $(basename "$deb") holds what it should and runs the example"
