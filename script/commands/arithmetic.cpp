// Variables, comparisons, arithmetic, logic and bit operations. The destination is a raw
// variable byte; the second value comes through the readers.

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"
#include "script/commands/arithmetic_ops.h"
#include "script/commands/commands.h"

using namespace script_ops;

namespace {

// F = op(var, x); var = F.
template <typename Op>
ScriptStep UpdateWithF(CScriptObject& o, Op op)
{
    // The variable byte stands before the operand in the bytecode, so the two reads must keep this
    // order.
    const int32_t v = o.ReadRawS8();
    const int32_t x = o.ReadOperand8();
    o.accumulator = op(getVar(o, v), x);
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

// var = op(var, x); F unchanged.
template <typename Op>
ScriptStep Update(CScriptObject& o, Op op)
{
    const int32_t v = o.ReadRawS8();
    const int32_t x = o.ReadOperand8();
    setVar(o, v, op(getVar(o, v), x));
    return ScriptStep::kNext;
}

}  // namespace

// Both operands are consumed before the zero test, so an ignored division still leaves the next
// command at the right byte. The variable then keeps its value, and F does not change in either
// case.
ScriptStep CmdDiv(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    const int32_t x = o.ReadOperand8();
    if (x == 0) {
        TellMistake(o.scene, PackageMistake::kDivisionByZero, "Ignore Division by 0");
        return ScriptStep::kNext;
    }
    setVar(o, v, Div(getVar(o, v), x));
    return ScriptStep::kNext;
}

// The operand is read up front because a short-circuited read would leave its bytes in the
// bytecode. The result is 0 or 1, so a variable of 4 with operand 0 becomes 1, in F as well.
ScriptStep CmdOrBool(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    const int32_t x = o.ReadOperand8();
    o.accumulator = (x != 0 || getVar(o, v) != 0) ? 1 : 0;
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

ScriptStep CmdNotBool(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    o.accumulator = getVar(o, v) == 0 ? 1 : 0;
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

ScriptStep CmdAndBool(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    const int32_t x = o.ReadOperand8();
    o.accumulator = (x != 0 && getVar(o, v) != 0) ? 1 : 0;
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

ScriptStep CmdSetLong(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    setVar(o, v, o.ReadOperand32());
    return ScriptStep::kNext;
}

// There is no destination variable; the root goes to F alone. The second operand limits the Newton
// steps: value 100 starts at 50 and goes 26, 14, 10, so a count of 3 gives 10 and a count of 1
// still gives 26.
ScriptStep CmdIsqrt(CScriptObject& o)
{
    const int32_t value = o.ReadOperand8();
    const int32_t count = o.ReadOperand8();
    o.accumulator = Isqrt(value, count);
    return ScriptStep::kNext;
}

ScriptStep CmdAnd(CScriptObject& o)
{
    return UpdateWithF(o, [](int32_t a, int32_t b) { return a & b; });
}

ScriptStep CmdOr(CScriptObject& o)
{
    return UpdateWithF(o, [](int32_t a, int32_t b) { return a | b; });
}

// The shift is logical, so zeros come in from the left: -1 shifted by 28 gives 15. F is unchanged.
ScriptStep CmdShr(CScriptObject& o)
{
    return Update(o, Shr);
}

// Clears in the variable the bits that are set in the operand: 13 with operand 4 gives 9.
ScriptStep CmdAndNot(CScriptObject& o)
{
    return UpdateWithF(o, [](int32_t a, int32_t b) { return a & ~b; });
}

// The most negative value stays as it is, because its negation wraps, so the result can still be
// negative.
ScriptStep CmdAbs(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    setVar(o, v, Abs(getVar(o, v)));
    return ScriptStep::kNext;
}

ScriptStep CmdMod(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    const int32_t x = o.ReadOperand8();
    if (x == 0) {
        TellMistake(o.scene, PackageMistake::kRemainderByZero, "Ignored: mod by 0");
        return ScriptStep::kNext;
    }
    setVar(o, v, Mod(getVar(o, v), x));
    return ScriptStep::kNext;
}

ScriptStep CmdXor(CScriptObject& o)
{
    return UpdateWithF(o, [](int32_t a, int32_t b) { return a ^ b; });
}

// F receives the bit in its place: a variable of 12 tested for bit 3 gives 8. Scripts have to
// compare with 0, not with 1.
ScriptStep CmdBtst(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    const int32_t n = o.ReadOperand8();
    o.accumulator = Btst(getVar(o, v), n);
    return ScriptStep::kNext;
}

ScriptStep CmdBset(CScriptObject& o)
{
    const int32_t v = o.ReadRawS8();
    const int32_t n = o.ReadOperand8();
    const int32_t b = o.ReadOperand8();
    // Other values are only warned about and still used: b = 3 at n = 2 ORs 12 into the variable.
    if (b != 0 && b != 1)
        Log(kLogWarning, "warning in bset: 3. parameter should be 0 or 1");
    o.accumulator = Bset(getVar(o, v), n, b);
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

ScriptStep CmdVersion(CScriptObject& o)
{
    o.accumulator = 6207;
    return ScriptStep::kNext;
}

// The value comes from the caller; no operand is read here.
ScriptStep CmdSetFConstant(CScriptObject& o, int32_t value)
{
    o.accumulator = value;
    return ScriptStep::kNext;
}
