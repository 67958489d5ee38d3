#!/usr/bin/env bash
# Builds and runs every test: the release configuration and the AddressSanitizer +
# UndefinedBehaviorSanitizer configuration, warnings as errors in both.
set -euo pipefail
cd "$(dirname "$0")"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset release
cmake --workflow --preset asan-ubsan
