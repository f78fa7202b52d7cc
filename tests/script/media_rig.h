// A script harness for the sound, HTTP, JSON and netpackage command tests: globals, a text
// table of given slot sizes, and one object that runs a piece of bytecode.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/script/script_harness.h"

namespace mediarig {

constexpr uint8_t kEsc = 0x3F;
constexpr uint8_t kYield = 0x11;
// Where Run puts its data bytes: the code, its yield and zero bytes come first.
constexpr int32_t kDataAt = 256;

// A line's text and the size of its slot (the text, '|' and spare room).
using Lines = std::vector<std::pair<std::string, int>>;

// "text.txt" in the table's binary form: sizes, 16-bit offsets, the slots.
inline std::string TableFile(const Lines& lines)
{
    std::string block;
    std::vector<uint16_t> offsets;
    for (const auto& [text, slot] : lines) {
        offsets.push_back(static_cast<uint16_t>(block.size()));
        std::string s = text + '|';
        s.resize(static_cast<size_t>(slot), '\0');
        block += s;
    }
    offsets.push_back(static_cast<uint16_t>(block.size()));
    std::string out;
    const auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(v >> (8 * i));
    };
    u32(static_cast<uint32_t>(block.size()));
    u32(static_cast<uint32_t>(lines.size()));
    for (uint16_t o : offsets) {
        out += static_cast<char>(o & 0xFF);
        out += static_cast<char>(o >> 8);
    }
    return out + block;
}

// Little-endian bytes of an o24 or o32 operand.
inline std::vector<uint8_t> Le(uint32_t v, int n)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Concatenates byte pieces.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class MediaTest : public ::testing::Test {
protected:
    MediaTest()
    {
        h.SetGlobals(52);
        h.services.commandBudget = 100000;
    }

    // Lines 0.. of the text table; the scripts name line n by n + 2. Each table gets a file
    // of its own: the table does not load the file it holds again.
    void UseLines(const Lines& lines)
    {
        const std::string name = "text" + std::to_string(tables_++);
        std::ofstream(h.folder.Path() + "/" + name + ".txt", std::ios::binary) << TableFile(lines);
        ASSERT_TRUE(h.scene().textTable.Load(CString8(name.c_str())));
    }
    std::string Line(int32_t line)
    {
        CString8 text;
        h.scene().textTable.GetLine(line, text);
        return text.IsNull() ? std::string() : std::string(text.CStr());
    }

    // Runs code, then a yield, with data bytes at kDataAt. Returns what Run answered.
    uint8_t Run(std::vector<uint8_t> code, const std::vector<uint8_t>& data = {})
    {
        code.push_back(kYield);
        EXPECT_LE(code.size(), static_cast<size_t>(kDataAt));
        code.resize(kDataAt, 0);
        code.insert(code.end(), data.begin(), data.end());
        h.Load(code);
        return h.Object(0).Run(0);
    }
    // Runs code again over the bytecode as the last run left it.
    uint8_t RunAgain()
    {
        h.Object(0).pc = 0;
        return h.Object(0).Run(0);
    }
    std::vector<uint8_t> Data(int32_t from, int32_t n)
    {
        const CBuffer<u8>& code = h.script().bytecode;
        return {code.GetData() + kDataAt + from, code.GetData() + kDataAt + from + n};
    }
    int32_t& G(int n) { return h.script().globals.At(n); }
    int32_t& F() { return h.Object(0).accumulator; }
    uint32_t Pc() { return h.Object(0).pc; }

    ScriptHarness h;

private:
    int tables_ = 0;
};

}  // namespace mediarig
