#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer under ASan and UBSan and runs each for a bounded time
# (seconds, default 60). Fails on any finding; the reproducer is left in build/fuzz/artifacts/.
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_reader fuzz_reader_paths fuzz_parallel fuzz_dialogue fuzz_conversion >/dev/null
mkdir -p build/fuzz/artifacts
status=0
for target in reader reader_paths parallel dialogue conversion; do
    work=build/fuzz/corpus-work/$target
    corpus=${target%_paths} # both readings of the contour file share the reader's corpus
    mkdir -p "$work"
    echo "fuzzing $target for ${seconds}s"
    if ! build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/$target- \
            "$work" "fuzz/corpus/$corpus" >build/fuzz/$target.log 2>&1; then
        echo "fuzz_$target found a problem:"
        tail -n 40 build/fuzz/$target.log
        status=1
    else
        grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' build/fuzz/$target.log || true
    fi
done
exit $status
