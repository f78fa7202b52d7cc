/*
 * Turns the package's binary settings file into the fields that the getters hand out. Load opens
 * the file and hands it to Parse as a plain DataStream, which knows a value only by its position:
 * skipped bytes and optional blocks must be consumed exactly, or the later fields shift. The sizes
 * are held to their caps once the whole layout is read. An oversized one becomes 0 and leaves a
 * message in limitError_, yet Parse still returns true, so a caller has to ask LimitError too.
 */
#include "core/engine_settings.h"

#include "core/data_stream.h"
#include "core/engine_file.h"

namespace {

uint32_t ReadColour(DataStream& stream, EngineSettings::PackRgb pack)
{
    // Separate statements fix the order red, green, blue; as arguments of one call the reads could
    // run in any order.
    const int r = stream.ReadU8();
    const int g = stream.ReadU8();
    const int b = stream.ReadU8();
    return pack(r, g, b);
}

void SkipText(DataStream& stream)
{
    // The length byte comes first, so a text takes 1 to 256 bytes of the stream.
    const int length = stream.ReadU8();
    for (int i = 0; i < length; ++i)
        stream.ReadU8();
}

// A size beyond its cap becomes 0 (nothing is allocated for it) and the first one is named.
template <typename T>
T Capped(T value, T cap, const char* field, CString8& error)
{
    // The cap itself is allowed: 16384 sprites stay, 16385 become 0.
    if (value <= cap)
        return value;
    if (error.IsEmpty())
        error.Format("the settings file \"_set.bin\" gives %s %u, beyond the limit of %u", field,
                     static_cast<uint32_t>(value), static_cast<uint32_t>(cap));
    return 0;
}

}  // namespace

bool EngineSettings::Load(PackageFiles files, const CString8& path, PackRgb pack)
{
    CEngineFile file;
    if (!file.Open(files, path, CEngineFile::kRead, false))
        return false;
    const bool parsed = Parse(file, pack);
    file.Close();
    return parsed;
}

bool EngineSettings::Parse(DataStream& s, PackRgb pack)
{
    // Capped writes only into an empty message, so one left by an earlier load would hide a new
    // one.
    limitError_ = "";
    rotationEnabled_ = s.ReadU8() != 0;
    createObjectsOnDemand_ = s.ReadU8() != 0;  // the byte at offset 32 decides
    rleDevice_ = s.ReadU8() != 0;
    vibrationAllowed_ = s.ReadU8() != 0;
    drawListSize_ = s.ReadU32();
    maxDecoSprites_ = s.ReadU32();
    maxScriptObjects_ = s.ReadU32();
    frameInterval_ = s.ReadU32();
    keyBuffering_ = s.ReadU8() != 0;
    cameraOffsetY_ = s.ReadS32();
    defaultTileAttribute_ = s.ReadU32();
    colorizeAllowed_ = s.ReadU8() != 0;
    s.ReadU8();
    zoomed_ = s.ReadU8() != 0;
    createObjectsOnDemand_ = s.ReadU8() != 0;
    s.ReadU8();
    localVariableCount_ = s.ReadU32();
    windowedGlobalsBase_ = s.ReadU32();
    recordAreaSize_ = s.ReadU32();
    s.ReadU32();
    s.ReadU32();

    // Without its flag the loading bar keeps the values it had.
    loadingBar_.present = s.ReadU8() != 0;
    if (loadingBar_.present) {
        loadingBar_.outlineColor = ReadColour(s, pack);
        loadingBar_.progressColor = ReadColour(s, pack);
        loadingBar_.troughColor = ReadColour(s, pack);
        loadingBar_.backgroundColor = ReadColour(s, pack);
        loadingBar_.backgroundOn = s.ReadU8() != 0;
        loadingBar_.inset = s.ReadS32();
        loadingBar_.leftMargin = s.ReadS32();
        loadingBar_.rightMargin = s.ReadS32();
        loadingBar_.bottomMargin = s.ReadS32();
        loadingBar_.barHeight = s.ReadU32();
    }

    useSystemFont_ = s.ReadU8() != 0;
    // When its flag is set, this block is 12 fixed bytes and two length-prefixed texts, none of
    // them kept.
    if (s.ReadU8() != 0) {
        s.ReadU32();
        s.ReadU32();
        for (int i = 0; i < 4; ++i)
            s.ReadU8();
        SkipText(s);
        SkipText(s);
    }
    s.ReadU8();
    keepAlive_ = s.ReadU8() != 0;
    // These four bytes are in the file only when the flag before them is set.
    if (keepAlive_)
        s.ReadU32();
    anyKeyTracking_ = s.ReadU8() != 0;
    layoutWidth_ = s.ReadS32();
    layoutHeight_ = s.ReadS32();
    for (int i = 0; i < 3; ++i)
        s.ReadS32();
    vmHeapWords_ = s.ReadS32();
    vmMaxObjectIds_ = s.ReadS32();
    s.ReadU8();

    // The order of these calls decides which field is named: if drawListSize and vmHeapWords are
    // both too large, the message tells of drawListSize.
    drawListSize_ = Capped(drawListSize_, kMaxDrawListWords, "drawListSize", limitError_);
    maxDecoSprites_ = Capped(maxDecoSprites_, kMaxDecoSprites, "maxDecoSprites", limitError_);
    maxScriptObjects_ = Capped(maxScriptObjects_, kMaxScriptObjects, "maxScriptObjects", limitError_);
    localVariableCount_ = Capped(localVariableCount_, kMaxLocalVariables, "localVariableCount", limitError_);
    windowedGlobalsBase_ = Capped(windowedGlobalsBase_, kMaxWindowedGlobalsBase, "windowedGlobalsBase", limitError_);
    recordAreaSize_ = Capped(recordAreaSize_, kMaxRecordAreaBytes, "recordAreaSize", limitError_);
    vmHeapWords_ = Capped(vmHeapWords_, kMaxVmHeapWords, "vmHeapWords", limitError_);
    vmMaxObjectIds_ = Capped(vmMaxObjectIds_, kMaxVmObjectIds, "vmMaxObjectIds", limitError_);
    return true;
}

int EngineSettings::GetFrameInterval() const
{
    // The division drops the fraction: 30 frames a second give 33 ms, and a rate above 1000 gives
    // 0.
    if (framesPerSecond_ >= 1)
        return 1000 / framesPerSecond_;
    return static_cast<int>(frameInterval_);
}
