// Every opcode of the instruction table (tools/classasm/opcodes.txt) decoded in step: a method
// made of the values the instruction pops, the instruction with zero or neutral operands, and a
// yield; the thread must stop on that yield, so the instruction advanced pc by its own length.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/vm/vm_rig.h"
#include "vm/vm_thread.h"

namespace {

using vmtest::VmRig;

struct Row {
    int opcode = 0;
    std::string mnemonic;
    int operandBytes = 0;
};

int OperandBytes(const std::string& operands)
{
    if (operands == "-")
        return 0;
    const std::string kind = operands.substr(0, operands.find(':'));
    static const std::map<std::string, int> sizes = {
        {"u8", 1},  {"s8", 1},  {"u16", 2}, {"s16", 2}, {"s32", 4}, {"j8", 4},
        {"j16", 4}, {"j32", 4}, {"r8", 1},  {"r16", 2}, {"r32", 4}, {"switch", 4},
    };
    return sizes.at(kind);
}

std::vector<Row> OpcodeTable()
{
    std::ifstream in(std::string(CORVELLO_SOURCE_DIR) + "/tools/classasm/opcodes.txt");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        // Comments, and the lines that name ranges of undefined opcodes.
        if (line.empty() || line[0] < '0' || line[0] > '9')
            continue;
        std::istringstream words(line);
        Row r;
        std::string operands;
        words >> r.opcode >> r.mnemonic >> operands;
        r.operandBytes = OperandBytes(operands);
        rows.push_back(r);
    }
    return rows;
}

void Le(std::vector<uint8_t>& out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A class file of one class (4 words) and one method at code 0 (4 locals, the receiver).
std::vector<uint8_t> Image(const std::vector<uint8_t>& code)
{
    std::vector<uint8_t> f = {'K', 'B', 'I', 'N', 0, 0};
    Le(f, 4, 4);   // globals
    Le(f, 0, 4);   // start
    Le(f, 0, 4);   // pool
    Le(f, 1, 2);   // classes
    Le(f, 0, 2);
    Le(f, 4, 2);
    Le(f, 0, 4);
    Le(f, 1, 2);   // one virtual table of one slot
    Le(f, 1, 2);
    Le(f, 1, 2);
    Le(f, 0, 2);   // event map
    Le(f, 0, 2);   // well-known map
    Le(f, 1, 2);   // methods
    Le(f, 0, 4);
    Le(f, 4, 2);
    Le(f, 1, 1);
    Le(f, 0, 1);
    Le(f, static_cast<uint32_t>(code.size()), 4);
    f.insert(f.end(), code.begin(), code.end());
    return f;
}

TEST(OpcodeTable, EachInstructionAdvancesByItsLength)
{
    const std::vector<Row> rows = OpcodeTable();
    ASSERT_EQ(rows.size(), 117u);
    // Instructions that leave the method or move pc themselves are covered by the interpreter's
    // own tests.
    const std::vector<int> skipped = {100, 101, 102, 103, 104, 105, 110, 111, 112, 122, 134, 135, 136, 162, 250};
    for (const Row& row : rows) {
        if (std::find(skipped.begin(), skipped.end(), row.opcode) != skipped.end())
            continue;
        SCOPED_TRACE(row.mnemonic);
        VmRig rig;
        CClassVM& vm = rig.vm;
        // The values each instruction pops, made before the image is known: objects and
        // arrays are made in a first load and the method pushes their references.
        ASSERT_TRUE(vm.LoadClassImage(Image({250})));
        const int32_t object = vm.NewObject(1);
        const int32_t array = vm.NewArray(4, 4);
        std::vector<int32_t> pushed;
        const int op = row.opcode;
        if ((op >= 1 && op <= 5) || (op >= 20 && op <= 42) || (op >= 170 && op <= 187))
            pushed = {5, 3};
        else if ((op >= 6 && op <= 8) || (op >= 53 && op <= 58) || op == 62 || op == 63 ||
                 (op >= 73 && op <= 75) || op == 86 || op == 87 || op == 150 || op == 151 ||
                 op == 210 || op == 211 || (op >= 130 && op <= 132))
            pushed = {2};
        else if (op == 65)
            pushed = {1, 2, 3};
        else if (op == 80 || op == 81 || op == 154 || op == 155 || op == 200 || op == 201)
            pushed = {object};
        else if (op == 82 || op == 83)
            pushed = {1, object};
        else if (op >= 90 && op <= 92)
            pushed = {array, 0};
        else if (op >= 93 && op <= 95)
            pushed = {1, array, 0};
        else if (op == 96 || op == 133)
            pushed = {array};
        std::vector<uint8_t> code;
        for (int32_t v : pushed) {
            code.push_back(142);  // push_32
            Le(code, static_cast<uint32_t>(v), 4);
        }
        const int32_t at = static_cast<int32_t>(code.size());
        code.push_back(static_cast<uint8_t>(op));
        // Operand 1 names the first field, class, global word and local; a jump of 0 goes on.
        const bool one = op >= 80 && op <= 87 ? true : (op == 120 || op == 121 || op == 154 || op == 155 || op == 200 || op == 201);
        for (int i = 0; i < row.operandBytes; ++i)
            code.push_back(static_cast<uint8_t>(i == 0 && one ? 1 : 0));
        code.push_back(250);
        const int32_t yieldAt = at + 1 + row.operandBytes;

        // The objects keep their references across the second load of the same runtime size.
        std::vector<uint8_t> image = Image(code);
        ASSERT_TRUE(vm.LoadClassImage(image));
        ASSERT_EQ(vm.NewObject(1), object);
        ASSERT_EQ(vm.NewArray(4, 4), array);
        CVMThread t(vm, object, 0, 0, 32);
        t.Push(object);
        t.Push(-2);
        t.Push(0);
        t.Push(1);
        t.fp = t.sp;
        t.sp += 4;
        vm.RunThread(t);
        EXPECT_EQ(t.pc, yieldAt + 1) << row.opcode;
        EXPECT_EQ(rig.TakeFault(), "") << row.opcode;
    }
}

// An instruction whose operand the end of the code cuts off faults as a bad operand, whatever
// its operand's kind, and the thread stops.
TEST(OpcodeTable, AnOperandCutOffByTheEndOfTheCodeIsABadOperand)
{
    int checked = 0;
    for (const Row& row : OpcodeTable()) {
        for (int kept = 0; kept < row.operandBytes; ++kept) {
            SCOPED_TRACE(row.mnemonic + " with " + std::to_string(kept) + " operand bytes");
            ++checked;
            VmRig rig;
            std::vector<uint8_t> code = {static_cast<uint8_t>(row.opcode)};
            code.resize(static_cast<size_t>(1 + kept), 0);
            ASSERT_TRUE(rig.vm.LoadClassImage(Image(code)));
            CVMThread t(rig.vm, 0, 0, 0, 32);
            for (int i = 0; i < 8; ++i)
                t.Push(0);  // what the instruction pops
            t.fp = t.sp;
            rig.vm.RunThread(t);
            EXPECT_EQ(rig.TakeFault(), kBadOperandFault);
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

// Values that make each conditional jump taken (none for jmp).
std::vector<int32_t> TakenBy(int op)
{
    if (op <= 52)
        return {};
    if (op <= 55)
        return {0};  // jz
    if (op <= 58)
        return {7};  // jnz
    switch ((op - 170) / 3) {
    case 0: return {3, 3};  // eq
    case 1: return {5, 3};  // ne
    case 2: return {3, 5};  // lt
    case 3: return {3, 3};  // le
    case 4: return {5, 3};  // gt
    default: return {5, 5};  // ge
    }
}

// Each j and r form jumps by its most negative and its most positive offset and lands on a
// yield; the bytes between are undefined opcodes, so a wrong target faults. A j field's bytes
// beyond the offset's width are ignored. The 32-bit forms at their limits leave the code: an
// undefined opcode.
TEST(OpcodeTable, JumpFormsAtTheirLimits)
{
    constexpr uint8_t kUndefined = 9;
    constexpr uint8_t kYield = 250;
    for (int op : {50, 51, 52, 53, 54, 55, 56, 57, 58, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180,
                   181, 182, 183, 184, 185, 186, 187}) {
        const bool jField = op <= 58;
        const int form = jField ? (op - 50) % 3 : (op - 170) % 3;
        const int width = form == 0 ? 1 : form == 1 ? 2 : 4;
        const int fieldBytes = jField ? 4 : width;
        const int64_t lowest = form == 0 ? INT8_MIN : form == 1 ? INT16_MIN : INT32_MIN;
        const int64_t highest = form == 0 ? INT8_MAX : form == 1 ? INT16_MAX : INT32_MAX;
        for (const int64_t offset : {lowest, highest}) {
            SCOPED_TRACE(std::to_string(op) + " by " + std::to_string(offset));
            std::vector<uint8_t> instr;
            for (int32_t v : TakenBy(op)) {
                instr.push_back(142);  // push_32
                Le(instr, static_cast<uint32_t>(v), 4);
            }
            instr.push_back(static_cast<uint8_t>(op));
            Le(instr, static_cast<uint32_t>(offset), width);
            while (static_cast<int>(instr.size()) < static_cast<int>(TakenBy(op).size()) * 5 + 1 + fieldBytes)
                instr.push_back(0xA5);  // the rest of a j field
            const bool leaves = form == 2;
            const int64_t distance = leaves ? 0 : offset < 0 ? -offset : offset;
            std::vector<uint8_t> code;
            int32_t start = 0;
            int64_t target = 0;
            if (leaves) {
                code = instr;
                code.push_back(kYield);
            } else if (offset < 0) {
                // The yield first, then the gap, then the jump whose end lies |offset| past it.
                code.push_back(kYield);
                code.resize(static_cast<size_t>(distance) - instr.size(), kUndefined);
                start = static_cast<int32_t>(code.size());
                code.insert(code.end(), instr.begin(), instr.end());
                code.push_back(kUndefined);
                target = 0;
            } else {
                code = instr;
                code.resize(code.size() + static_cast<size_t>(distance), kUndefined);
                target = static_cast<int64_t>(code.size());
                code.push_back(kYield);
            }
            VmRig rig;
            CClassVM& vm = rig.vm;
            ASSERT_TRUE(vm.LoadClassImage(Image(code)));
            const int32_t object = vm.NewObject(1);
            CVMThread t(vm, object, 0, 0, 32);
            t.Push(object);
            t.Push(-2);
            t.Push(0);
            t.Push(1);
            t.fp = t.sp;
            t.sp += 4;
            t.pc = start;
            vm.RunThread(t);
            if (leaves) {
                EXPECT_EQ(rig.TakeFault(), "undefined OpCode called");
            } else {
                EXPECT_EQ(rig.TakeFault(), "");
                EXPECT_EQ(t.pc, target + 1);
            }
        }
    }
}

}  // namespace
