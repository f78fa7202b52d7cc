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
#include <utility>
#include <vector>

#include "net/aes_cipher.h"
#include "net/http_worker.h"
#include "net/net_state.h"
#include "scene/device_host.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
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

}  // namespace

// A value of size bytes into dest.
ScriptStep CmdBinReadNumber(CScriptObject& o, int32_t size)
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

// The low size bytes of value.
ScriptStep CmdBinWriteNumber(CScriptObject& o, int32_t size)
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

// A length byte, then that many bytes of UTF-8 text into the line, cut to the line's room.
ScriptStep CmdBinReadStr(CScriptObject& o)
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

// A length byte and the UTF-8 text, cut so that both end before end.
ScriptStep CmdBinWriteStr(CScriptObject& o)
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

// The UTF-8 text and a line feed and carriage return, cut so that all ends before end.
ScriptStep CmdBinWriteLine(CScriptObject& o)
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

// No key is logged; an empty line turns the encrypted mode off.
ScriptStep CmdHttpSetKey(CScriptObject& o)
{
    NetState& net = o.scene.net;
    net.bodyKey = LineText(o, TextLine(o.ReadOperand8()));
    net.encryptBodies = !net.bodyKey.IsEmpty();
    return ScriptStep::kNext;
}

namespace {

// The part of [at, at + n) that lies in the bytecode: its start and length.
std::pair<int32_t, int32_t> ClampToCode(const ScriptState& script, int32_t at, int32_t n)
{
    const int64_t size = script.bytecode.GetLength();
    const int64_t start = std::clamp<int64_t>(at, 0, size);
    const int64_t end = std::clamp<int64_t>(int64_t{at} + std::max(n, 0), start, size);
    return {static_cast<int32_t>(start), static_cast<int32_t>(end - start)};
}

ScriptHttpRequest& RequestOf(CScriptObject& o, HttpWorker* worker)
{
    for (ScriptHttpRequest& r : o.script.httpRequests)
        if (r.worker == worker)
            return r;
    o.script.httpRequests.push_back({});
    o.script.httpRequests.back().worker = worker;
    return o.script.httpRequests.back();
}

// After a queued request: the body goes to [dest, dest + max) once the worker has it.
void Remember(CScriptObject& o, HttpWorker* worker, std::pair<int32_t, int32_t> dest)
{
    ScriptHttpRequest& r = RequestOf(o, worker);
    r.dest = dest.first;
    r.max = dest.second;
    r.asked = true;
    r.copied = 0;
    r.received = 0;
    r.waiting = true;
    r.refusedObject = -1;
    r.decrypt = o.scene.net.encryptBodies;
    r.key = o.scene.net.bodyKey;
}

// Copies a finished request's body into the bytecode, once, as soon as the worker is done with
// it: a request that failed or was cancelled delivers nothing. Answers the bytes copied.
int32_t DeliverBody(ScriptState& script, ScriptHttpRequest& r)
{
    if (!r.waiting || !r.worker || r.worker->IsBusy())
        return r.copied;
    HttpWorker& worker = *r.worker;
    r.waiting = false;
    r.copied = 0;
    if (worker.PeekStatus() != HttpWorker::kStatusDone)
        return 0;
    CBuffer<uint8_t>& response = worker.Response();
    const int32_t received = std::min(worker.GetReceivedLength(), response.GetLength());
    if (received <= 0)
        return 0;
    std::vector<uint8_t> plain(response.GetData(), response.GetData() + received);
    if (r.decrypt) {
        // A body that is no whole number of blocks is not delivered.
        AesCipher cipher;
        if (!cipher.Decrypt(response.GetData(), r.key.CStr(), plain.data(), received))
            return 0;
    }
    r.received = received;
    const auto region = ClampToCode(script, r.dest, std::min(r.max, received));
    if (region.second > 0)
        std::memcpy(script.bytecode.GetData() + region.first, plain.data(), static_cast<size_t>(region.second));
    r.copied = region.second;
    return r.copied;
}

// The worker's previous body is delivered before the worker takes a new request, which would
// drop it; then a refused request leaves the record to report 10.
void Refuse(CScriptObject& o, HttpWorker* worker)
{
    ScriptHttpRequest& r = RequestOf(o, worker);
    DeliverBody(o.script, r);
    r.asked = true;
    r.waiting = false;
    r.refusedObject = o.ownIndex;
}

// The selected worker when it is idle; without one the request is told of (once for the place)
// and nothing happens, as when the worker is busy.
HttpWorker* IdleWorkerFor(CScriptObject& o, const char* command)
{
    HttpWorker* worker = o.scene.services.GetSelectedHttpWorker();
    if (!worker)
        TellMistake(o.scene, PackageMistake::kNoHttpConnection,
                    "%s: no HTTP connection is selected (http_create makes them, http_select picks one): "
                    "nothing is requested", command);
    return worker && !worker->IsBusy() ? worker : nullptr;
}

// An address the connection refuses fails the request on the worker; the place is told here.
void CheckAddress(CScriptObject& o, const char* command, const CString8& url)
{
    if (const char* problem = HttpWorker::AddressProblem(url))
        TellMistake(o.scene, PackageMistake::kUnusableAddress, "%s: the address is refused (%s): the request fails",
                    command, problem);
}

}  // namespace

// The requests on the selected worker. Without one the status is -1 and the other commands do
// nothing.
ScriptStep CmdHttpGet(CScriptObject& o)
{
    const CString8 url = LineText(o, TextLine(o.ReadOperand8()));
    const int32_t dest = o.ReadOperand24();
    const int32_t max = o.ReadOperand8();
    HttpWorker* worker = IdleWorkerFor(o, "http_get");
    if (!worker)
        return ScriptStep::kNext;
    CheckAddress(o, "http_get", url);
    if (UnsafeForRequest(url)) {
        Refuse(o, worker);
        return ScriptStep::kNext;
    }
    DeliverBody(o.script, RequestOf(o, worker));
    const auto region = ClampToCode(o.script, dest, max);
    if (worker->Get(o.ownIndex, url, nullptr, region.second) == 0)
        Remember(o, worker, region);
    return ScriptStep::kNext;
}

ScriptStep CmdHttpPost(CScriptObject& o)
{
    const CString8 url = LineText(o, TextLine(o.ReadOperand8()));
    const int32_t body = o.ReadOperand24();
    const int32_t length = o.ReadOperand8();
    const int32_t dest = o.ReadOperand24();
    const int32_t max = o.ReadOperand8();
    HttpWorker* worker = IdleWorkerFor(o, "http_post");
    if (!worker)
        return ScriptStep::kNext;
    CheckAddress(o, "http_post", url);
    const CBuffer<u8>& code = o.script.bytecode;
    const bool bodyInCode = length >= 0 && body >= 0 && int64_t{body} + length <= code.GetLength();
    if (UnsafeForRequest(url) || !bodyInCode) {
        Refuse(o, worker);
        return ScriptStep::kNext;
    }
    DeliverBody(o.script, RequestOf(o, worker));
    // The body travels from the worker's own copy; enciphered here when the mode is on, so
    // that the bytecode may change while it is sent.
    CBuffer<uint8_t>& staged = worker->RequestBody();
    const NetState& net = o.scene.net;
    if (net.encryptBodies && length > 0) {
        const int32_t padded = AesCipher::PaddedLength(length);
        if (padded < 0 || !staged.Allocate(padded)) {
            Refuse(o, worker);
            return ScriptStep::kNext;
        }
        AesCipher cipher;
        cipher.Encrypt(code.GetData() + body, net.bodyKey.CStr(), staged.GetData(), length, padded);
    } else if (length > 0) {
        staged.Assign(code.GetData() + body, length);
    } else {
        staged.Free();
    }
    const auto region = ClampToCode(o.script, dest, max);
    if (worker->Post(o.ownIndex, url, nullptr, staged.GetLength(), nullptr, region.second) == 0)
        Remember(o, worker, region);
    return ScriptStep::kNext;
}

ScriptStep CmdHttpStatus(CScriptObject& o)
{
    const int32_t codeVar = o.ReadRawU8();
    const int32_t lengthVar = o.ReadRawU8();
    HttpWorker* worker = o.scene.services.GetSelectedHttpWorker();
    if (!worker) {
        o.accumulator = -1;
        return ScriptStep::kNext;
    }
    ScriptHttpRequest& r = RequestOf(o, worker);
    if (!r.asked) {
        const int32_t status = worker->PeekStatus();
        TellMistake(o.scene, PackageMistake::kHttpNoRequest,
                    "http_status: the selected connection has had no request since http_create (http_get or "
                    "http_post makes one): it answers %d%s",
                    status, status == HttpWorker::kStatusFailed ? ", as for a request that failed" : "");
    }
    if (r.refusedObject == o.ownIndex && !worker->IsBusy()) {
        r.refusedObject = -1;
        o.accumulator = HttpWorker::kStatusFailed;
        return ScriptStep::kNext;
    }
    o.accumulator = worker->GetStatus(o.ownIndex);
    if (o.accumulator == HttpWorker::kStatusDone) {
        setVar(o, codeVar, worker->GetResponseCode());
        setVar(o, lengthVar, DeliverBody(o.script, r));
    }
    return ScriptStep::kNext;
}

void DeliverHttpBodies(ScriptState& script)
{
    for (ScriptHttpRequest& r : script.httpRequests)
        DeliverBody(script, r);
}

ScriptStep CmdHttpAddHeader(CScriptObject& o)
{
    const CString8 name = LineText(o, TextLine(o.ReadOperand8()));
    const CString8 value = LineText(o, TextLine(o.ReadOperand8()));
    HttpWorker* worker = o.scene.services.GetSelectedHttpWorker();
    if (worker && !UnsafeForRequest(name) && !UnsafeForRequest(value))
        worker->AddRequestHeader(name, value);
    return ScriptStep::kNext;
}

ScriptStep CmdHttpGetHeader(CScriptObject& o)
{
    const CString8 name = LineText(o, TextLine(o.ReadOperand8()));
    const int32_t dest = TextLine(o.ReadOperand8());
    HttpWorker* worker = o.scene.services.GetSelectedHttpWorker();
    if (!worker)
        return ScriptStep::kNext;
    CString8 value("");
    o.accumulator = worker->GetResponseHeader(name, value);
    if (o.accumulator < 0 || value.IsNull())
        value = "";
    o.scene.textTable.SetLine(dest, value);
    return ScriptStep::kNext;
}

ScriptStep CmdHttpCancel(CScriptObject& o)
{
    if (HttpWorker* worker = o.scene.services.GetSelectedHttpWorker())
        worker->Cancel();
    return ScriptStep::kNext;
}

ScriptStep CmdHttpSelect(CScriptObject& o)
{
    (void)o.scene.services.SelectHttpWorker(o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdHttpCreate(CScriptObject& o)
{
    EngineServices& services = o.scene.services;
    const int32_t count = o.ReadOperand8();
    if (count > HttpWorker::kMaxWorkers) {
        services.FailWith("http_create %d: more HTTP connections than the %d a package may have", count,
                          HttpWorker::kMaxWorkers);
        return ScriptStep::kEndSlice;
    }
    // The old workers' threads have ended when this returns: their records go with them.
    services.DeleteHttpWorkers();
    o.script.httpRequests.clear();
    services.CreateHttpWorkers(count);
    return ScriptStep::kNext;
}

ScriptStep CmdHttpReserved99(CScriptObject& o)
{
    (void)o.ReadOperand8();
    (void)o.ReadOperand16();
    o.accumulator = 0;
    return ScriptStep::kNext;
}

ScriptStep CmdHttpReserved125(CScriptObject& o)
{
    CString8 ignored;
    o.ReadStringOperand(ignored);
    o.scene.textTable.SetLine(TextLine(o.ReadOperand8()), CString8(""));
    o.accumulator = 0;
    return ScriptStep::kNext;
}

ScriptStep CmdLinkOpen(CScriptObject& o)
{
    o.scene.services.GetDeviceHost()->OpenUrlFormatted(LineText(o, TextLine(o.ReadOperand8())));
    return ScriptStep::kNext;
}

ScriptStep CmdLinkOpenString(CScriptObject& o)
{
    o.scene.services.GetDeviceHost()->OpenUrlFromString(LineText(o, TextLine(o.ReadOperand8())));
    return ScriptStep::kNext;
}

