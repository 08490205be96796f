#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time over a copy of
# its seed corpus. Fails on any crash, leak, hang, sanitizer report or broken
# property.
#   scripts/fuzz.sh [build folder]      FUZZ_SECONDS=60 per target by default
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=$(realpath -m "${1:-build-fuzz}")
seconds=${FUZZ_SECONDS:-60}
targets=(fuzz_set_state_information fuzz_preset_file)
# Inputs up to the readers' size limits: a state block of 8 MiB, a preset file of 1 MiB.
declare -A max_len=([fuzz_set_state_information]=8388608 [fuzz_preset_file]=1048576)

scripts/install-deps.sh clang libclang-rt-14-dev

cmake -S fuzz -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"

# Leaks and every sanitizer report end the run with an error.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_dir="$build_dir/run"
rm -rf "$run_dir"
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$run_dir/$target/corpus" "$run_dir/$target/artifacts" "$run_dir/$target/tmp"
    cp "$root/fuzz/corpus/$target/"* "$run_dir/$target/corpus/"
    (
        cd "$run_dir/$target"
        # Scratch files of a run that ends in a crash stay in the build folder. Reading is
        # linear: the largest input takes well under a second, a quadratic reader minutes.
        export TMPDIR="$run_dir/$target/tmp"
        "$build_dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]}" \
            -dict="$root/fuzz/dict/ulmos.dict" -print_final_stats=1 \
            -artifact_prefix="$run_dir/$target/artifacts/" corpus >"$run_dir/$target/log" 2>&1
    ) &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    log="$run_dir/$target/log"
    if ((status != 0)) || grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|==ULMOS FUZZ==" "$log"; then
        failed=1
        echo "$target: FAILED (exit $status); log $log"
        tail -n 60 "$log"
        for artifact in "$run_dir/$target/artifacts/"*; do
            [[ -e $artifact ]] || continue
            echo "input $artifact:"
            head -c 2048 "$artifact" | od -A d -c | head -n 40
        done
    else
        echo "$target: ok, $(grep -m1 -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$') inputs in ${seconds} s"
    fi
done
exit "$failed"
