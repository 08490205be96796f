#!/usr/bin/env bash
# Builds the two test programs with ThreadSanitizer (clang) in their own tree
# and runs them whole, their threaded tests included. Fails on any report.
#   scripts/tsan.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build-tsan}")

# The tests that run more than one thread (gtest filters); they must exist.
# Every other test of the two programs runs too: under ThreadSanitizer they take seconds.
engine_threaded='PeakMeter.ClipResetRequestedDuringABlockStaysDark:Vectorscope.ConsumerOnAnotherThreadSeesEveryPointInOrder:Analysis.ReaderOnAnotherThreadSeesWholePublications'
system_threaded='HostStateTest.ConcurrentHostChangesMarkAPresetModifiedExactlyOnce:AudioThreadValues.ConcurrentNotificationsEndWithTheLastValue'

scripts/install-deps.sh clang libclang-rt-14-dev

flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread \
    -DULMOS_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target ulmos_engine_tests ulmos_tests

export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1"

failed=0
run() {
    local program=$1 threaded=$2 count
    count=$("$build_dir/tests/$program" --gtest_filter="$threaded" --gtest_list_tests | grep -c '^  ' || true)
    if ((count != $(tr ':' '\n' <<<"$threaded" | wc -l))); then
        echo "$program: a threaded test is missing: $threaded"
        failed=1
    fi
    if "$build_dir/tests/$program" --gtest_brief=1; then
        echo "$program: no ThreadSanitizer report"
    else
        echo "$program: FAILED"
        failed=1
    fi
}

run ulmos_engine_tests "$engine_threaded"
run ulmos_tests "$system_threaded"
exit "$failed"
