#!/usr/bin/env bash
# Builds the X3.28 fuzz target with clang's libFuzzer and the sanitizers, and runs it for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build-fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    tests/fuzz/x328_fuzz.cpp driver/kv_core.cpp driver/kv_commands.cpp driver/kv_serial.cpp \
    platform/rs232/rs232.cpp platform/rs232/posix_port.cpp platform/rs232/memory_line.cpp \
    platform/delay.cpp platform/gpib/gpib.cpp platform/gpib/library.cpp -ldl -o "$out/x328_fuzz"
# Seeds: a good acknowledgement, a good block, a refusal.
printf '\x01\x06\x02123456\r\n\x03\x83\x04' > "$out/corpus/good"
printf '\x1f\x15\x15\x06\x04' > "$out/corpus/naks"
"$out/x328_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$out/corpus" 2>&1 | tee "$out/last-run.log" |
    grep -E "^(#[0-9]+ *DONE|Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)" || true
if grep -q -E "ERROR: (AddressSanitizer|libFuzzer)|runtime error|SUMMARY: .*Sanitizer" "$out/last-run.log"; then
    echo "fuzz: the sanitizers flagged a fault (see $out/last-run.log)"
    exit 1
fi
echo "fuzz: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/last-run.log" | grep -o '[0-9]*$') executions, nothing flagged"
