#!/bin/sh
# The machine's rows in instructions rather than time: callgrind counts one run of vm_loop_1e7
# (ours and Lua 5.4's) and prints the instructions an iteration; then one run of
# vm_get_map_cell_1e6 (10^6 reads), one frame of vm_draw_1000_sprites and one run of
# vm_read_int_1e6 (10^6 calls), ours and the reference's, and the instructions per read, per
# sprite and per call; then the map and sprite calls made from a bytecode loop by the
# interpreter, and a frame of sprites the object set lacks. The counts do not depend on the
# machine's load, so a before/after comparison holds on a busy machine.
#
#   bench/vm_ir.sh [bench folder]   (default build/bench/bench, made by make bench; needs valgrind)
set -eu
dir=${1:-build/bench/bench}
script=vm_ir.sh
. "$(dirname "$0")/ir_common.sh"
ir() {
    measured_ir "$1.$2" "$dir/bench_$1" --run-once="$2"
}
row() {
    ours=$(ir "$1" ours)
    ref=$(ir "$1" reference)
    awk -v name="$2" -v count="$3" -v unit="$4" -v ours="$ours" -v ref="$ref" 'BEGIN {
        printf "%-22s %6.1f Ir a %s (reference %.1f), ratio %.2f\n", name, ours / count, unit, ref / count, ours / ref
    }'
}
# The same natives called by the interpreter from a bytecode loop: the loop's instructions an
# iteration, and the call's share after the bare loop's are taken off.
script() {
    with=$(ir "$1" script)
    bare=$(ir "$1" bare)
    awk -v name="$2" -v count="$3" -v with="$with" -v bare="$bare" 'BEGIN {
        printf "%-22s %6.1f Ir an iteration through the interpreter, %.1f without the bare loop\n", name, with / count, (with - bare) / count
    }'
}
loop=$(ir vm loop)
lua=$(ir vm lua)
awk -v ours="$loop" -v lua="$lua" 'BEGIN {
    printf "%-22s %6.1f Ir an iteration (Lua 5.4: %.1f), ratio %.2f\n", "vm_loop_1e7", ours / 1e7, lua / 1e7, ours / lua
}'
row vm_level vm_get_map_cell_1e6 1000000 read
script vm_level vm_get_map_cell_1e6 1000000
row vm_draw vm_draw_1000_sprites 1000 sprite
script vm_draw vm_draw_1000_sprites 1000
row vm_data vm_read_int_1e6 1000000 call
# The same frame of sprites the object set lacks, after a frame that told each place's mistake:
# what a repeated, already told mistake costs a call.
mistake=$(ir vm_draw mistake)
awk -v mistake="$mistake" 'BEGIN {
    printf "%-22s %6.1f Ir a sprite the set lacks, its mistake told before\n", "vm_draw_1000_sprites", mistake / 1000
}'
