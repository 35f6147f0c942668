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

# The LLVM tools of whatever version is installed: clang++ (else the newest clang++-N), and beside it
# the profile tools and the symbolizer of the same version (a profile is read only by its own version).
missing=()
cxx=$(command -v clang++ || compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -n 1 || true)
if [ -z "$cxx" ]; then
    echo "fuzz: clang++ is missing (Debian package clang, see scripts/setup.sh)"
    exit 1
fi
cxx=$(command -v "$cxx")
cc=${cxx/%clang++/clang}
cc=${cc/clang++-/clang-}
[ -x "$cc" ] || missing+=("$cc (the C compiler beside $cxx)")
version=$("$cxx" -dumpversion | cut -d. -f1)
llvm_bin=$(dirname "$(readlink -f "$cxx")")
llvm_tool() { # name: its path, or nothing
    local t
    for t in "$llvm_bin/$1" "$(command -v "$1-$version" || true)"; do
        if [ -x "$t" ]; then
            echo "$t"
            return
        fi
    done
}
profdata=$(llvm_tool llvm-profdata)
cov=$(llvm_tool llvm-cov)
[ -n "$profdata" ] || missing+=("llvm-profdata of LLVM $version (Debian package llvm-$version)")
[ -n "$cov" ] || missing+=("llvm-cov of LLVM $version (Debian package llvm-$version)")
# The run-times: libFuzzer with the sanitizers, and the profile run-time of the coverage build.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
"$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/fuzz" 2>"$probe/fuzz.err" ||
    missing+=("the libFuzzer and sanitizer run-times of clang $version (Debian package libclang-rt-$version-dev): $(head -n 1 "$probe/fuzz.err")")
"$cxx" -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping "$probe/probe.cpp" -o "$probe/cov" 2>"$probe/cov.err" ||
    missing+=("the profile run-time of clang $version (Debian package libclang-rt-$version-dev): $(head -n 1 "$probe/cov.err")")
if [ ${#missing[@]} -gt 0 ]; then
    echo "fuzz: with $cxx (LLVM $version) these are missing:"
    printf '  %s\n' "${missing[@]}"
    exit 1
fi
# Sanitizer reports with function names and lines where the symbolizer is there; addresses otherwise.
symbolizer=$(llvm_tool llvm-symbolizer)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
echo "fuzz: $cxx, LLVM $version"

configure() { # tree, extra options
    local dir=$1
    shift
    CC="$cc" CXX="$cxx" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON "$@" >/dev/null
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
"$profdata" merge -sparse "$prof"/*.profraw -o build-fuzz-cov/fuzz.profdata
echo "== line coverage reached by the fuzz targets"
"$cov" report "${objects[@]:1}" -instr-profile=build-fuzz-cov/fuzz.profdata \
    "$PWD"/driver/*.cpp "$PWD"/platform/gpib/gpib.cpp "$PWD"/platform/rs232/rs232.cpp \
    "$PWD"/platform/ui/panel_file.cpp | sed 's#'"$PWD"'/##'
exit $status
