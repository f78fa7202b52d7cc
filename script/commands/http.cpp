// HTTP and network commands (escape 0xF0): the pooled HTTP workers, links to the browser, the
// body key, and the pack and unpack commands with which a script builds request bodies in its
// bytecode and takes responses apart there.
//
// Pack and unpack work at base + cursor, the cursor being a variable that is written back
// advanced. Multi-byte values are big-endian. An access outside the bytecode does nothing: a
// write answers F = -1, a read F = 0, and the cursor stays.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "net/net_state.h"
#include "scene/device_host.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

uint8_t* CodeAt(CScriptObject& o, int64_t at, int64_t length)
{
    CBuffer<u8>& code = o.script.bytecode;
    if (at < 0 || length < 0 || at + length > code.GetLength())
        return nullptr;
    return code.GetData() + at;
}

int32_t Advanced(int32_t cursor, int64_t by)
{
    return static_cast<int32_t>(static_cast<uint32_t>(cursor) + static_cast<uint32_t>(by));
}

// 18-20: a value of size bytes into dest.
ScriptStep ReadNumber(CScriptObject& o, int size)
{
    const int32_t base = o.ReadOperand24();
    const int32_t cursorVar = o.ReadRawU8();
    const int32_t dest = o.ReadRawU8();
    const int32_t cursor = getVar(o, cursorVar);
    const uint8_t* p = CodeAt(o, int64_t{base} + cursor, size);
    if (!p) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    setVar(o, dest, size == 1 ? static_cast<int8_t>(v) : static_cast<int32_t>(v));
    setVar(o, cursorVar, Advanced(cursor, size));
    o.accumulator = size;
    return ScriptStep::kNext;
}

// 22-24: the low size bytes of value.
ScriptStep WriteNumber(CScriptObject& o, int size)
{
    const int32_t value = size == 1 ? o.ReadOperand8() : size == 2 ? o.ReadOperand16() : o.ReadOperand32();
    const int32_t base = o.ReadOperand24();
    const int32_t cursorVar = o.ReadRawU8();
    const int32_t cursor = getVar(o, cursorVar);
    uint8_t* p = CodeAt(o, int64_t{base} + cursor, size);
    if (!p) {
        o.accumulator = -1;
        return ScriptStep::kNext;
    }
    for (int i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * (size - 1 - i)));
    setVar(o, cursorVar, Advanced(cursor, size));
    o.accumulator = size;
    return ScriptStep::kNext;
}

// 17: a length byte, then that many bytes of UTF-8 text into the line, cut to the line's room.
ScriptStep ReadString(CScriptObject& o)
{
    const int32_t base = o.ReadOperand24();
    const int32_t cursorVar = o.ReadRawU8();
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t cursor = getVar(o, cursorVar);
    const int64_t at = int64_t{base} + cursor;
    const uint8_t* lengthByte = CodeAt(o, at, 1);
    if (!lengthByte) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    const int32_t n = *lengthByte;
    const int32_t copied = std::clamp(o.scene.textTable.LineCapacity(line), 0, n);
    const uint8_t* text = CodeAt(o, at + 1, copied);
    if (!text) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    CString8 utf8;
    utf8.AssignBytes(text, copied);
    CString8 decoded;
    utf8.DecodeUtf8(decoded);
    o.scene.textTable.SetLine(line, decoded);
    setVar(o, cursorVar, Advanced(cursor, int64_t{n} + 1));
    o.accumulator = copied;
    return ScriptStep::kNext;
}

// 21: a length byte and the UTF-8 text, cut so that both end before end.
ScriptStep WriteString(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t base = o.ReadOperand24();
    const int32_t cursorVar = o.ReadRawU8();
    const int32_t end = o.ReadOperand8();
    const CString8 u = CString8::MakeUtf8(LineText(o, line));
    const int64_t n = u.GetLength();
    const int32_t pos = getVar(o, cursorVar);
    o.accumulator = -1;
    if (int64_t{pos} + 1 > end)
        return ScriptStep::kNext;
    int64_t room = int64_t{end} - pos;
    if (n < room)
        room = n + 1;
    uint8_t* p = CodeAt(o, int64_t{base} + pos, room);
    if (!p)
        return ScriptStep::kNext;
    p[0] = static_cast<uint8_t>(room - 1);
    if (room > 1)
        std::memcpy(p + 1, u.GetData(), static_cast<size_t>(room - 1));
    setVar(o, cursorVar, Advanced(pos, room));
    o.accumulator = static_cast<int32_t>(room - 1);
    return ScriptStep::kNext;
}

// 134: the UTF-8 text and a line feed and carriage return, cut so that all ends before end.
ScriptStep WriteLine(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t base = o.ReadOperand24();
    const int32_t cursorVar = o.ReadRawU8();
    const int32_t end = o.ReadOperand8();
    const CString8 u = CString8::MakeUtf8(LineText(o, line));
    const int64_t n = u.GetLength();
    const int32_t pos = getVar(o, cursorVar);
    o.accumulator = -1;
    if (int64_t{pos} + 2 > end)
        return ScriptStep::kNext;
    int64_t room = int64_t{end} - pos;
    if (n + 1 < room)
        room = n + 2;
    uint8_t* p = CodeAt(o, int64_t{base} + pos, room);
    if (!p)
        return ScriptStep::kNext;
    if (room > 2)
        std::memcpy(p, u.GetData(), static_cast<size_t>(room - 2));
    p[room - 2] = 0x0A;
    p[room - 1] = 0x0D;
    setVar(o, cursorVar, Advanced(pos, room));
    o.accumulator = static_cast<int32_t>(room);
    return ScriptStep::kNext;
}

void ReadOperands8(CScriptObject& o, int n)
{
    for (int i = 0; i < n; ++i)
        (void)o.ReadOperand8();
}

// 139: no key is logged; an empty line turns the encrypted mode off.
ScriptStep SetBodyKey(CScriptObject& o)
{
    NetState& net = o.scene.net;
    net.bodyKey = LineText(o, TextLine(o.ReadOperand8()));
    net.encryptBodies = !net.bodyKey.IsEmpty();
    return ScriptStep::kNext;
}

// 128-133, 137, 138: the requests on the selected worker.
ScriptStep RunHttpRequestCommand(CScriptObject& o, int value)
{
    EngineServices& services = o.scene.services;
    switch (value) {
    case 128:  // http_get
        ReadOperands8(o, 1);
        (void)o.ReadOperand24();
        ReadOperands8(o, 1);
        return ScriptStep::kNext;
    case 129:  // http_post
        ReadOperands8(o, 1);
        (void)o.ReadOperand24();
        ReadOperands8(o, 1);
        (void)o.ReadOperand24();
        ReadOperands8(o, 1);
        return ScriptStep::kNext;
    case 130:  // http_status
        (void)o.ReadRawU8();
        (void)o.ReadRawU8();
        o.accumulator = -1;
        return ScriptStep::kNext;
    case 131:  // http_add_header
        ReadOperands8(o, 2);
        return ScriptStep::kNext;
    case 132:  // http_get_header
        ReadOperands8(o, 1);
        o.scene.textTable.SetLine(TextLine(o.ReadOperand8()), CString8(""));
        o.accumulator = -1;
        return ScriptStep::kNext;
    case 137:  // http_select
        (void)services.SelectHttpWorker(o.ReadOperand8());
        return ScriptStep::kNext;
    case 138: {  // http_create
        const int32_t count = o.ReadOperand8();
        services.DeleteHttpWorkers();
        services.CreateHttpWorkers(count);
        return ScriptStep::kNext;
    }
    default:  // 133 http_cancel
        return ScriptStep::kNext;
    }
}

}  // namespace

ScriptStep CmdHttp(CScriptObject& o)
{
    const int value = o.ReadRawU8();
    switch (value) {
    case 17:  // bin_read_str
        return ReadString(o);
    case 18:  // bin_read_byte
        return ReadNumber(o, 1);
    case 19:  // bin_read_short
        return ReadNumber(o, 2);
    case 20:  // bin_read_int
        return ReadNumber(o, 4);
    case 21:  // bin_write_str
        return WriteString(o);
    case 22:  // bin_write_byte
        return WriteNumber(o, 1);
    case 23:  // bin_write_short
        return WriteNumber(o, 2);
    case 24:  // bin_write_int
        return WriteNumber(o, 4);
    case 134:  // bin_write_line
        return WriteLine(o);
    case 96:
        ReadOperands8(o, 2);
        return ScriptStep::kNext;
    case 97:
        return ScriptStep::kNext;
    case 98:
        o.accumulator = 2;
        return ScriptStep::kNext;
    case 99:
    case 100:
        (void)o.ReadOperand8();
        (void)o.ReadOperand16();
        o.accumulator = 0;
        return ScriptStep::kNext;
    case 124:
        ReadOperands8(o, 3);
        return ScriptStep::kNext;
    case 125: {
        CString8 ignored;
        o.ReadStringOperand(ignored);
        o.scene.textTable.SetLine(TextLine(o.ReadOperand8()), CString8(""));
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    case 126:  // link_open
        o.scene.services.GetDeviceHost()->OpenUrlFormatted(LineText(o, TextLine(o.ReadOperand8())));
        return ScriptStep::kNext;
    case 127:  // link_open_string
        o.scene.services.GetDeviceHost()->OpenUrlFromString(LineText(o, TextLine(o.ReadOperand8())));
        return ScriptStep::kNext;
    case 128:  // http_get
    case 129:  // http_post
    case 130:  // http_status
    case 131:  // http_add_header
    case 132:  // http_get_header
    case 133:  // http_cancel
    case 137:  // http_select
    case 138:  // http_create
        return RunHttpRequestCommand(o, value);
    case 139:  // http_set_key
        return SetBodyKey(o);
    default:  // every other value, 135 and 136 among them, reads nothing
        return ScriptStep::kNext;
    }
}
