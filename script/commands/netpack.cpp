// Netpackage and storage commands (escape 0xC8): installed packages (download, install, list,
// inspect, remove, start), named blobs, free storage and the labels of the text-input dialog.
//
// The two downloads are exclusive tasks: the command starts one and ends its object's slice;
// when the task has ended the scheduler runs the same command again, which takes the result.

#include <algorithm>
#include <cstdint>

#include "core/blob_store.h"
#include "core/log.h"
#include "core/record_store.h"
#include "host/files.h"
#include "net/exclusive_task.h"
#include "net/netpack.h"
#include "scene/device_host.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

constexpr int32_t kReserveBlockSize = 51200;
// What one package may reserve, and the room a reserve leaves free on the disk of the data
// folder: a script cannot fill the disk, nor spend a frame writing gigabytes.
constexpr int64_t kMaxReservedStorage = 64 << 20;
constexpr int64_t kReserveFreeMargin = 16 << 20;
constexpr int32_t kTaskNetpackDownload = 2;
constexpr int32_t kTaskNamedDownload = 3;
// The kind-2 result of a package that was not installed.
constexpr int32_t kNetpackNotInstalled = 2;

ScriptStep BlobDownload(CScriptObject& o, const CString8& url, const CString8& name)
{
    ExclusiveTask& task = o.scene.task;
    if (task.resumed) {
        task.resumed = false;
        if (task.kind == kTaskNamedDownload) {
            o.accumulator = task.result;
            return ScriptStep::kNext;
        }
    }
    o.accumulator = 0;
    if (UnsafeForRequest(url) || UnsafeForRequest(name))
        return ScriptStep::kNext;
    StartNamedDownload(o.scene, url, name);
    SetExclusiveTask(task, kTaskNamedDownload);
    return ScriptStep::kEndSlice;
}

CString8 ReserveBlockName(int32_t k)
{
    return CString8::Formatted("block%d", k);
}

ScriptStep BlobDelete(CScriptObject& o, const CString8& name)
{
    o.accumulator = BlobStoreDelete(name) ? 1 : 0;
    return ScriptStep::kNext;
}

}  // namespace

ScriptStep CmdAppDownload(CScriptObject& o)
{
    const CString8 url = LineText(o, TextLine(o.ReadOperand8()));
    const int32_t id = o.ReadOperand8();
    ExclusiveTask& task = o.scene.task;
    if (task.resumed) {
        o.accumulator = task.result;
        task.resumed = false;
        if (task.kind == kTaskNetpackDownload) {
            if (!task.refusal.IsEmpty())
                TellMistake(o.scene, PackageMistake::kNotANetpackage, "app_download: %s: nothing is installed, F = %d",
                            task.refusal, o.accumulator);
            return ScriptStep::kNext;
        }
    }
    if (url.IsEmpty()) {
        AutoInstallNetpacks(o.scene.services);
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    o.accumulator = 0;
    if (UnsafeForRequest(url)) {
        o.accumulator = kNetpackNotInstalled;
        return ScriptStep::kNext;
    }
    // A download that receives nothing leaves the result as it is: it starts as "not installed".
    task.result = kNetpackNotInstalled;
    task.refusal = "";
    if (StartNetpackDownload(o.scene, url, id) != 0) {
        o.accumulator = kNetpackNotInstalled;
        return ScriptStep::kNext;
    }
    SetExclusiveTask(task, kTaskNetpackDownload);
    return ScriptStep::kEndSlice;
}

ScriptStep CmdAppStart(CScriptObject& o)
{
    const int32_t id = o.ReadOperand8();
    o.accumulator = 0;
    if (id >= 0 && !GetNetpackName(id).IsEmpty()) {
        o.scene.run.runningPackageId = id;
        o.scene.run.restartRequested = true;
        o.accumulator = 1;
        return ScriptStep::kEndSlice;
    }
    o.scene.services.FailWith("app_start: Could not start netpackage with id: %d", id);
    NetpackIndex index;
    ReadNetpackIndex(index);
    Log(kLogError, "There are %d netpackages installed:", static_cast<int32_t>(index.size()));
    for (const NetpackEntry& e : index)
        Log(kLogError, "%s with id: %d", e.name, e.id);
    return ScriptStep::kEndSlice;
}

// The low byte of each listed id, 4 bytes apart; the bytes between stay. Stops at the end of
// the index and at the end of the bytecode.
ScriptStep CmdAppListIds(CScriptObject& o)
{
    const int32_t offset = o.ReadOperand24();
    const int32_t start = o.ReadOperand8();
    const int32_t n = o.ReadOperand8();
    o.accumulator = 0;
    NetpackIndex index;
    ReadNetpackIndex(index);
    CBuffer<u8>& code = o.script.bytecode;
    const auto count = static_cast<int64_t>(index.size());
    for (int64_t i = 0; i < n && i < count; ++i) {
        const int64_t entry = int64_t{start} + i;
        const int64_t at = int64_t{offset} + 4 * i;
        if (entry < 0 || entry >= count || at < 0 || at >= code.GetLength())
            break;
        code.GetData()[at] = static_cast<u8>(index[static_cast<size_t>(entry)].id);
        ++o.accumulator;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdStorageReserve(CScriptObject& o)
{
    const int32_t amount = o.ReadOperand8();
    if (amount < 0) {
        int32_t k = 0;
        while (BlobStoreExists(ReserveBlockName(k))) {
            BlobStoreDelete(ReserveBlockName(k));
            ++k;
        }
        o.accumulator = k + 1;
        return ScriptStep::kNext;
    }
    int64_t granted = std::min<int64_t>(amount, kMaxReservedStorage);
    if (const int64_t free = host::DataFolderFreeBytes(); free >= 0)
        granted = std::clamp<int64_t>(free - kReserveFreeMargin, 0, granted);
    if (granted < amount)
        Log(kLogWarning, "storage_reserve: %d bytes asked for, %d reserved", amount,
            static_cast<int32_t>(granted));
    // The blocks reach the disk together, with one sync: 64 MiB are 1,311 blocks.
    host::SaveBatch batch;
    int32_t rest = static_cast<int32_t>(granted);
    for (int32_t k = 0; rest > 0; ++k) {
        const int32_t size = std::min(rest, kReserveBlockSize);
        if (!BlobStoreCreate(ReserveBlockName(k), size))
            break;
        rest -= size;
    }
    // Storage that ran out (a full disk, the stores' quota) answers 0; the blocks written stay.
    o.accumulator = batch.Commit() && rest == 0 ? static_cast<int32_t>(granted) : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdSetDialogLabel(CScriptObject& o)
{
    const int32_t which = o.ReadOperand8();
    const int32_t line = TextLine(o.ReadOperand8());
    if (which == 0 || which == 1)
        o.scene.services.GetDeviceHost()->SetDialogLabel(which, LineText(o, line));
    return ScriptStep::kNext;
}

ScriptStep CmdAppRemove(CScriptObject& o)
{
    o.accumulator = RemoveNetpack(o.ReadOperand8()) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdAppIsInstalled(CScriptObject& o)
{
    o.accumulator = GetNetpackName(o.ReadOperand8()).IsEmpty() ? 0 : 1;
    return ScriptStep::kNext;
}

ScriptStep CmdAppCount(CScriptObject& o)
{
    NetpackIndex index;
    ReadNetpackIndex(index);
    o.accumulator = static_cast<int32_t>(index.size());
    return ScriptStep::kNext;
}

ScriptStep CmdStorageFree(CScriptObject& o)
{
    o.accumulator = RecordStore::getSizeAvailable();
    return ScriptStep::kNext;
}

ScriptStep CmdBlobDownload(CScriptObject& o)
{
    const CString8 url = LineText(o, TextLine(o.ReadOperand8()));
    CString8 name;
    o.ReadStringOperand(name);
    return BlobDownload(o, url, name);
}

ScriptStep CmdBlobDownloadText(CScriptObject& o)
{
    const CString8 url = LineText(o, TextLine(o.ReadOperand8()));
    const CString8 name = LineText(o, TextLine(o.ReadOperand8()));
    return BlobDownload(o, url, name);
}

ScriptStep CmdBlobDelete(CScriptObject& o)
{
    CString8 name;
    o.ReadStringOperand(name);
    return BlobDelete(o, name);
}

ScriptStep CmdBlobDeleteText(CScriptObject& o)
{
    return BlobDelete(o, LineText(o, TextLine(o.ReadOperand8())));
}

ScriptStep CmdAppVersion(CScriptObject& o)
{
    o.accumulator = GetNetpackVersion(o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdAppName(CScriptObject& o)
{
    const int32_t id = o.ReadOperand8();
    const int32_t line = TextLine(o.ReadOperand8());
    const CString8 name = GetNetpackName(id);
    o.scene.textTable.SetLine(line, name);
    o.accumulator = name.IsEmpty() ? 0 : 1;
    return ScriptStep::kNext;
}

ScriptStep CmdAppSize(CScriptObject& o)
{
    o.accumulator = GetNetpackSize(o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdStorageClear(CScriptObject&)
{
    DeleteAllRecordStores();
    return ScriptStep::kNext;
}

ScriptStep CmdAppExtra(CScriptObject& o)
{
    o.accumulator = GetNetpackExtraValue(o.ReadOperand8());
    return ScriptStep::kNext;
}
