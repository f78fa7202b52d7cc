#!/bin/sh
# The PNG rows in instructions rather than time: callgrind counts one decode of a case by ours,
# by libspng and by libpng (each set up as in bench_images), and the script prints the
# instructions per decoded pixel and ours over each library. The counts do not depend on the
# machine's load, so a before/after comparison holds on a busy machine. For a breakdown per
# function, keep the output: valgrind --tool=callgrind --toggle-collect='*Measured*'
# build/bench/bench/bench_images --run-once=ours:palette8_1024x512, then callgrind_annotate.
#
#   bench/png_ir.sh [path to bench_images] [case ...]   (default build/bench/bench/bench_images,
#                                                        made by make bench, and every case;
#                                                        needs valgrind)
set -eu
bench=${1:-build/bench/bench/bench_images}
[ $# -gt 0 ] && shift
script=png_ir.sh
. "$(dirname "$0")/ir_common.sh"
cases=${*:-rgb_240x320 rgb_1024 rgba_1024 rgb16_512 rgba16_512 palette8_1024x512 palette4_240x320
palette1_480x640 sprites_rgba_768 sprites_palette_768}
pixels() {
    case $1 in
    *_240x320) echo 76800 ;;
    *_480x640) echo 307200 ;;
    *_1024x512) echo 524288 ;;
    *_1024) echo 1048576 ;;
    *_768) echo 589824 ;;
    *_512) echo 262144 ;;
    esac
}
for c in $cases; do
    ours=$(measured_ir "ours.$c" "$bench" --run-once="ours:$c")
    spng=$(measured_ir "spng.$c" "$bench" --run-once="spng:$c")
    libpng=$(measured_ir "libpng.$c" "$bench" --run-once="libpng:$c")
    awk -v name="$c" -v n="$(pixels "$c")" -v ours="$ours" -v spng="$spng" -v libpng="$libpng" 'BEGIN {
        printf "png_ir/%-20s %6.2f Ir a pixel (libspng %.2f, libpng %.2f), ratio %.3f to libspng, %.3f to libpng\n",
               name, ours / n, spng / n, libpng / n, ours / spng, ours / libpng
    }'
done
