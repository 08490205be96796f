#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) in its own tree and runs every test program through CTest. Any
# report (memory error, leak, undefined behaviour) fails the run.
#   scripts/asan.sh [build folder]        ULMOS_JOBS limits the parallel jobs
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build-asan}")
jobs=${ULMOS_JOBS:-$(nproc)}

scripts/install-deps.sh clang libclang-rt-14-dev

# The plug-in modules are linked with no undefined symbols, so every program and
# module links the sanitizers' shared runtime (one copy per process).
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
link_flags="$flags -shared-libsan"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$link_flags" -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$link_flags" \
    -DULMOS_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j"$jobs"

runtime=$(clang -print-file-name=libclang_rt.asan-x86_64.so)
export LD_LIBRARY_PATH=$(dirname "$runtime")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" -E '^standalone\.'

# The standalone program's framework loads JACK's client library at run time and
# unloads it again; two small blocks that library still holds then count as
# leaked at exit (with the library kept loaded, none is reported). Memory errors
# and undefined behaviour stay fatal there too.
ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0} \
    ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" -R '^standalone\.'
