// Natives of the platform and media ranges that only take their arguments: some push a fixed
// answer, the rest nothing. Their string and object arguments are not read.
#include "vm/natives/native_support.h"

namespace {

// Each entry pairs a native's id with a ready-made handler. The first number of Constant and the
// only number of Inert say how many arguments are taken; the second number of Constant is the
// answer pushed. Constant<5, -1> takes five arguments and pushes -1, while Inert<5> takes five and
// pushes nothing. Both must agree with what scripts pass and expect: a wrong count or a missing
// answer would leave the operand stack out of step for the code that follows the call.
constexpr NativeEntry kNatives[] = {
    {native_id::constant321, Constant<0, 0>},
    {native_id::constant322, Constant<2, 0>},
    {native_id::constant323, Constant<0, 1>},
    {native_id::constant342, Constant<0, 2>},
    {native_id::constant403, Constant<0, 1>},
    {native_id::constant404, Constant<1, 0>},
    {native_id::constant420, Constant<5, -1>},
    {native_id::constant445, Constant<0, 0>},
    {native_id::constant448, Constant<0, 0>},
    {native_id::constant449, Constant<2, 0>},
    {native_id::constant461, Constant<1, 1>},
    {native_id::constant465, Constant<1, 0>},
    {native_id::constant475, Constant<1, 0>},
    {native_id::constant476, Constant<1, 0>},
    {native_id::constant480, Constant<2, 0>},
    {native_id::constant482, Constant<2, 0>},
    {native_id::constant542, Constant<0, 0>},

    {native_id::inert320, Inert<1>},
    {native_id::inert337, Inert<2>},
    {native_id::inert339, Inert<1>},
    {native_id::inert341, Inert<0>},
    {native_id::inert389, Inert<3>},
    {native_id::inert410, Inert<5>},
    {native_id::inert411, Inert<0>},
    {native_id::inert412, Inert<3>},
    {native_id::inert413, Inert<3>},
    {native_id::inert421, Inert<1>},
    {native_id::inert425, Inert<2>},
    {native_id::inert426, Inert<0>},
    {native_id::inert432, Inert<2>},
    {native_id::inert440, Inert<2>},
    {native_id::inert441, Inert<0>},
    {native_id::inert442, Inert<2>},
    {native_id::inert446, Inert<0>},
    {native_id::inert447, Inert<0>},
    {native_id::inert450, Inert<0>},
    {native_id::inert455, Inert<3>},
    {native_id::inert456, Inert<2>},
    {native_id::inert460, Inert<1>},
    {native_id::inert481, Inert<0>},
    {native_id::inert490, Inert<3>},
    {native_id::inert530, Inert<2>},
    {native_id::inert531, Inert<4>},
    {native_id::inert532, Inert<1>},
    {native_id::inert540, Inert<0>},
    {native_id::inert541, Inert<1>},
    {native_id::inert544, Inert<0>},
    {native_id::inert545, Inert<3>},
    {native_id::inert650, Inert<1>},
    {native_id::inert651, Inert<1>},
    {native_id::inert700, Inert<1>},
    {native_id::inert701, Inert<4>},
};

}  // namespace

// Gives code outside this unit access to the table, whose own name is local to it.
std::span<const NativeEntry> InertNatives()
{
    // The span takes its length from the array, so a new entry needs no separate count. It is a
    // view of static storage and stays valid for the whole run.
    return kNatives;
}
