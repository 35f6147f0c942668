#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz through CMake (a clang tree with the address and
# undefined-behaviour sanitizers), runs each for its share of the time, then runs the grown corpus
# once in a coverage build and prints the line coverage of driver/ that the targets reached.
# Time in seconds for all targets together: the argument, else KV_FUZZ_SECONDS, else 60.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-${KV_FUZZ_SECONDS:-60}}
targets=(x328 gpib panel)
share=$((total / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1
jobs=$(nproc)
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

configure() { # tree, extra options
    local dir=$1
    shift
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
}
configure build-fuzz
configure build-fuzz-cov -DKV_FUZZ_COVERAGE=ON

status=0
for t in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$t
    mkdir -p "$corpus"
    log=build-fuzz/$t.log
    build-fuzz/bin/${t}_fuzz -max_total_time="$share" -print_final_stats=1 -artifact_prefix="build-fuzz/$t-" \
        "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1 || true
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    if grep -q -E "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY: .*Sanitizer|deadly signal" "$log"; then
        echo "fuzz $t: the sanitizers flagged a fault after $runs executions (see $log):"
        grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -5
        status=1
    else
        echo "fuzz $t: $runs executions in ${share} s, nothing flagged; corpus $(ls "$corpus" | wc -l) inputs"
    fi
done

# Coverage: every input of the grown corpus once, in the instrumented build.
prof=build-fuzz-cov/profiles
rm -rf "$prof"
mkdir -p "$prof"
objects=()
for t in "${targets[@]}"; do
    LLVM_PROFILE_FILE="$prof/$t-%p.profraw" build-fuzz-cov/bin/${t}_fuzz -runs=0 build-fuzz/corpus/$t \
        "tests/fuzz/corpus/$t" >/dev/null 2>&1 || true
    objects+=(-object "build-fuzz-cov/bin/${t}_fuzz")
done
llvm-profdata-14 merge -sparse "$prof"/*.profraw -o build-fuzz-cov/fuzz.profdata
echo "== line coverage reached by the fuzz targets"
llvm-cov-14 report "${objects[@]:1}" -instr-profile=build-fuzz-cov/fuzz.profdata \
    "$PWD"/driver/*.cpp "$PWD"/platform/gpib/gpib.cpp "$PWD"/platform/rs232/rs232.cpp \
    "$PWD"/platform/ui/panel_file.cpp | sed 's#'"$PWD"'/##'
exit $status
