#include <algorithm>
#include <climits>

#include "core/engine_file.h"
#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/level_view.h"
#include "script/script_object.h"
#include "script/script_state.h"

CScriptObject::CScriptObject(SceneContext& scene, ScriptState& script, uint32_t pc, int32_t index)
    : scene(scene), script(script), pc(pc), ownIndex(index), bytecode_(script.bytecode)
{
    Reset();
}

CScriptObject::~CScriptObject()
{
    script.callStackBytes -= callStack.GetLength();
}

bool CScriptObject::ResizeCallStack(int32_t bytes)
{
    script.callStackBytes -= callStack.GetLength();
    const bool allocated = callStack.Allocate(bytes);
    script.callStackBytes += callStack.GetLength();
    return allocated;
}

void CScriptObject::Reset()
{
    ResizeCallStack(100);
    stackTop = 0;
    killProtection = 0;
    std::fill(std::begin(blendWeights), std::end(blendWeights), int16_t{0});
    blendWeights[0] = blendWeights[2] = blendWeights[4] = 100;
    lightValue = -1;
    const EngineSettings* settings = scene.services.GetSettings();
    const uint32_t localCount = settings ? settings->GetLocalVariableCount() : 0;
    if (localCount > INT32_MAX || !locals.Allocate(static_cast<int32_t>(localCount))) {
        scene.services.FailWith("the %d local variables of an object could not be allocated",
                                static_cast<int64_t>(localCount));
        return;
    }
    accumulator = 0;
    animFrameOffset = 0;
    animStepCounter = 0;
    sprite = 0;
    ended = 0;
    other = -1;
    activityMargin = 0;
    x = 0;
    y = 0;
    scanCursor = 0;
    returnSlot = -1;
    std::fill(std::begin(spriteBox), std::end(spriteBox), 0);
    parallax = 1024;
    recordAreaSave = 0;
    haltRun = 0;
    currentTable = -1;
    // Grid mode 0: cells of the level's tile size from the origin.
    const LevelView view = GetLevelView(scene);
    gridMode = 0;
    cellWidth = view.tileWidth;
    cellHeight = view.tileHeight;
    gridOriginX = 0;
    gridOriginY = 0;
}

namespace {

// Module offsets have 24 bits: a module starts in the first 16 MiB and is no longer than that.
constexpr int64_t kMaxScriptFileSize = int64_t{32} << 20;

int64_t ReadOffset(CEngineFile& file)
{
    return static_cast<uint32_t>(file.ReadInt(3, false)) & 0xFFFFFF;
}

// A module number the file has no module for; count 0 where the file does not tell its count.
bool NoSuchModule(SceneContext& scene, const CString8& path, int32_t m, int64_t count)
{
    const ModuleLoadState& module = scene.module;
    CString8 line = count > 0 ? CString8::Formatted("load_module %d names no module: %s holds modules 0 to %d", m,
                                                    path, count - 1)
                              : CString8::Formatted("load_module %d names no module of %s", m, path);
    if (module.requested && !module.requestPlace.IsEmpty())
        line.Append(CString8::Formatted(" (%s)", module.requestPlace));
    Log(kLogError, "%s", line);
    scene.module.failure = line;
    return false;
}

}  // namespace

bool LoadScriptModule(SceneContext& scene, ScriptState& script, int32_t m)
{
    EngineServices& services = scene.services;
    const CString8 path = services.MakePath("allscripts%d.bin", 1);
    CEngineFile file;
    if (!file.Open(services.GetPackageFiles(), path, CEngineFile::kRead, false)) {
        Log(kLogError, "could not open %s", path);
        return false;
    }
    auto corrupt = [&] {
        Log(kLogError, "script file \"%s\" is corrupt.", path);
        return false;
    };
    if (!file.WithinCap(services, path, kMaxScriptFileSize))
        return false;
    const int64_t fileLength = file.Length();
    // The module's offset entry and its record must lie inside the file, and its length may
    // not claim more bytes than the file still holds: nothing is allocated for a bad claim.
    if (fileLength < 5)
        return corrupt();
    const int8_t headerA = static_cast<int8_t>(file.ReadS8());
    const int8_t headerB = static_cast<int8_t>(file.ReadS8());
    const int64_t first = ReadOffset(file);
    // The count of modules is not stored. Where module 0's record starts right behind the offset
    // table (O(0) of 3 or more, as the package builder writes it), the table holds O(0) / 3
    // entries: a number past them would have its offset read from module 0's bytes.
    const int64_t count = first >= 3 ? first / 3 : 0;
    if (m < 0 || (count > 0 && m >= count))
        return NoSuchModule(scene, path, m, count);
    const int64_t entry = 2 + 3 * int64_t{m};
    if (entry + 3 > fileLength)
        return corrupt();
    script.headerA = headerA;
    script.headerB = headerB;
    if (m > 0)
        file.Skip(3 * (m - 1));
    const int64_t offset = m > 0 ? ReadOffset(file) : first;
    const int64_t skip = offset - 3 - 3 * int64_t{m} + 2 * int64_t{m};
    if (skip > 0)
        file.Skip(static_cast<int>(skip));
    const int64_t record = std::max(offset + 2 + 2 * int64_t{m}, entry + 3);
    if (record + 5 > fileLength)
        return corrupt();
    const int64_t length = file.ReadU32();
    file.ReadU8();
    if (length > fileLength - (record + 5) || length > INT32_MAX)
        return corrupt();

    services.DeleteHttpWorkers();
    script.httpRequests.clear();
    if (!script.bytecode.Allocate(static_cast<int32_t>(length)))
        return false;
    if (length > 0 && file.Read(script.bytecode.GetData(), static_cast<int>(length)) != length)
        return corrupt();
    script.loadedModule = m;
    // Another package's scripts (a netpackage started) have names of their own.
    if (script.scriptsFileSize != fileLength)
        script.names.Forget();
    script.scriptsFileSize = fileLength;
    return true;
}

CString8 ScriptPlace(SceneContext& scene, ScriptState& script, int32_t object, uint32_t pc)
{
    script.names.Load(scene.services, script.scriptsFileSize);
    const std::string_view source = script.names.Module(script.loadedModule);
    // A pc past the module's code (a jump out of it) lies on no line of it.
    const ScriptNames::SourceLine line = pc < static_cast<uint32_t>(script.bytecode.GetLength())
                                             ? script.names.Line(script.loadedModule, pc)
                                             : ScriptNames::SourceLine{};
    CString8 place = CString8::Formatted("in object %d at pc=%04x of module %d", object, pc, script.loadedModule);
    if (line.file.empty()) {
        if (!source.empty())
            place.Append(CString8::Formatted(" (%s)", source));
    } else if (line.file == source || source.empty()) {
        place.Append(CString8::Formatted(" (%s:%d)", line.file, line.line));
    } else {
        // A library's code: its own file, and the module that holds a copy of it.
        place.Append(CString8::Formatted(" (%s:%d, assembled with %s)", line.file, line.line, source));
    }
    return place;
}

bool CScriptObject::init(SceneContext& scene, ScriptState& script)
{
    Log(kLogInfo, "CScriptObject.init1");
    script.DeleteScriptObjects();
    if (!LoadScriptModule(scene, script, 0))
        return false;
    // The camera starts at (0, 0) with the level's state.
    Log(kLogInfo, "CScriptObject.init2");
    if (!CreateObjects(scene, script))
        return false;
    Log(kLogInfo, "CScriptObject.init3");
    // The module loader loads every resource at the first module load.
    std::fill(std::begin(scene.module.nameHashes), std::end(scene.module.nameHashes), -1);
    if (!scene.drawList.Init()) {
        Log(kLogError, "Unable to allocate the draw list");
        return false;
    }
    Log(kLogInfo, "CScriptObject.init5");
    Log(kLogInfo, "CScriptObject.init6");
    scene.run.levelPresent = true;
    return true;
}
