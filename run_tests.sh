#!/usr/bin/env bash
# Builds and runs every test: the release configuration and the AddressSanitizer +
# UndefinedBehaviorSanitizer configuration, warnings as errors in both. What the tests need and
# the machine lacks is installed first (as root; otherwise the apt-get line to run is shown).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/need_packages.sh
need_packages cmake make g++ libgtest-dev libgmock-dev libgdal-dev zlib1g-dev python3 util-linux \
    groff-base python3-dev python3-numpy python3-pytest pybind11-dev
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset release
cmake --workflow --preset asan-ubsan
