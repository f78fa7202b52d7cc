#!/bin/sh
# How the JSON parse grows with its text, in instructions rather than time: callgrind counts the
# instructions of one parse (JsonValue::Parse and what it calls) of a members text of about
# 10 KB, 1 MB and 10 MB, and the script prints the instructions per byte of each. The counts do
# not depend on the machine's load. A parse whose work per byte grows with the text (a lookup
# that slows as objects grow, a copy per member) shows as a rising figure; the goal is that the
# three stay within 15% of each other. Last, the instructions a number of an array of 680,000.
#
#   bench/json_ir.sh [path to bench_json]     (default build/bench/bench/bench_json, made by
#                                              make bench; needs valgrind)
set -eu
bench=${1:-build/bench/bench/bench_json}
script=json_ir.sh
. "$(dirname "$0")/ir_common.sh"
low=
high=
for size in 10000 1000000 10000000; do
    bytes=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg.$size" \
        --toggle-collect='JsonValue::Parse*' "$bench" --parse-once=$size 2>/dev/null)
    ir=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/cg.$size")
    per=$(awk -v ir="$ir" -v bytes="$bytes" 'BEGIN { printf "%.2f", ir / bytes }')
    printf 'json_ir/%-10s %10d bytes %14d Ir %8s Ir/byte\n' "$size" "$bytes" "$ir" "$per"
    low=$(awk -v a="${low:-$per}" -v b="$per" 'BEGIN { print (b < a ? b : a) }')
    high=$(awk -v a="${high:-$per}" -v b="$per" 'BEGIN { print (b > a ? b : a) }')
done
awk -v low="$low" -v high="$high" 'BEGIN {
    spread = high / low
    printf "json_ir spread (largest / smallest Ir per byte) %.3f, goal 1.15: %s\n", spread, spread <= 1.15 ? "met" : "MISSED"
}'
# A document of numbers alone: what the number parser costs, inlined into the value parser or not.
count=680000
numbers=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg.numbers" \
    --toggle-collect='JsonValue::Parse*' "$bench" --parse-numbers-once=$count 2>/dev/null)
ir=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/cg.numbers")
awk -v ir="$ir" -v n="$numbers" 'BEGIN { printf "json_ir/numbers   %10d numbers %14d Ir %8.2f Ir/number\n", n, ir, ir / n }'
