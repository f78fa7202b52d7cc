#!/bin/sh
# The command interpreter's bench rows in instructions rather than time: callgrind counts one run
# of script_loop_1e7 (ours and Lua 5.4's) and one frame of script_frame_500x50 (ours and the
# reference's), and the script prints the instructions per loop iteration, per frame and per
# command. The counts do not depend on the machine's load, so a before/after comparison holds on
# a busy machine.
#
#   bench/script_ir.sh [path to bench_script]  (default build/bench/bench/bench_script, made by
#                                               make bench; needs valgrind)
set -eu
bench=${1:-build/bench/bench/bench_script}
script=script_ir.sh
. "$(dirname "$0")/ir_common.sh"
ir() {
    measured_ir "$1" "$bench" --run-once="$1"
}
loop=$(ir loop)
lua=$(ir lua)
frame=$(ir frame)
walk=$(ir walk)
# A frame: 499 working objects on 51 commands (48 of them the work) and object 0 on its yield and
# goto; the reference's objects run 3 commands, add, yield and goto.
awk -v ours="$loop" -v lua="$lua" -v frame="$frame" -v walk="$walk" 'BEGIN {
    commands = 499 * 51 + 2
    walked = 499 * 3 + 2
    printf "script_loop_1e7      %6.1f Ir an iteration (Lua 5.4: %.1f), ratio %.2f\n", ours / 1e7, lua / 1e7, ours / lua
    printf "script_frame_500x50  %10d Ir a frame, %.1f a command (%d commands)\n", frame, frame / commands, commands
    printf "script_frame_500x50  %10d Ir the reference'"'"'s frame (%d commands); the 48 x 499 work commands more %.1f each\n", walk, walked, (frame - walk) / (48 * 499)
}'
