/*
 * Saves the scripts' byte area and a run of text table lines into one record of a named store, and
 * reads them back in the same order. Both directions take the area size, the line count and the
 * character width from the current state, so these must match between save and load for the bytes
 * to line up. A small reader walks the loaded record without passing its end. Progress is shown
 * along the way, and the early exits after it has begun switch the loading screen off again.
 */
#include "script/record_area.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_settings.h"
#include "core/log.h"
#include "core/record_store.h"
#include "scene/engine_services.h"
#include "scene/loading_screen.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

constexpr uint32_t kMagic = 0xDEADBEEFu;
constexpr int32_t kRecordId = 1;

CString8 StoreName(const SceneContext& scene, const CString8& name)
{
    if (!name.IsEmpty())
        return name;
    return CString8::Formatted("store%d", scene.run.runningPackageId);
}

// The record does not store this width. "AB" written with 2 is A, B, B, 0; read with 1 it still
// gives "AB", but the leftover B, 0 is then taken as the next line's length, 66.
int32_t UnitSize(const SceneContext& scene)
{
    const EngineSettings* settings = scene.services.GetSettings();
    return settings && settings->UseSystemFont() ? 2 : 1;
}

// The area copy carries on from 15, and the later steps show 50, 80 and up to 95.
void BeginProgress(SceneContext& scene)
{
    scene.loading.loadingScreenShown = true;
    for (int32_t percent : {0, 5, 10, 15})
        ShowLoadingProgress(scene, percent);
}

// The progress text stays switched on; the other parts go.
void EndProgress(SceneContext& scene)
{
    LoadingScreenState& s = scene.loading;
    s.loadingScreenShown = false;
    s.loadingBarShown = false;
    s.loadingAnimationShown = false;
    s.loadingBackgroundShown = false;
}

void ShowAreaProgress(SceneContext& scene, int64_t i, int64_t size)
{
    // Gives at most five updates: size 1000 has a step of 201 and shows 15, 18, 21, 24 and 27. The
    // + 1 keeps the divisor above 0 for sizes below 5.
    if (size > 0 && i % (size / 5 + 1) == 0)
        ShowLoadingProgress(scene, static_cast<int32_t>(15 + 15 * i / size));
}

// Little-endian reads over the record; a read past its end gives 0 and says so.
class RecordReader {
public:
    explicit RecordReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // Byte can move at_ beyond the end, so that is tested first; otherwise the unsigned
    // subtraction would wrap to a huge remainder.
    bool Has(size_t n) const { return at_ <= bytes_.size() && n <= bytes_.size() - at_; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t{Byte()} << (8 * k);
        return v;
    }
    uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : (++at_, 0); }
    // With fewer than two bytes left, neither out nor the position changes.
    bool U16(uint32_t& out)
    {
        if (!Has(2))
            return false;
        out = uint32_t{bytes_[at_]} | uint32_t{bytes_[at_ + 1]} << 8;
        at_ += 2;
        return true;
    }
    // count units of unitSize bytes, the first byte of each the character; stops at the end.
    CString8 Units(uint32_t count, int32_t unitSize)
    {
        std::string text;
        // A length larger than what is left gives a shortened text, not a failure.
        for (uint32_t i = 0; i < count && Has(static_cast<size_t>(unitSize)); ++i) {
            text.push_back(static_cast<char>(bytes_[at_]));
            at_ += static_cast<size_t>(unitSize);
        }
        CString8 out;
        out.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
        return out;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

int32_t RecordAreaBytes(const SceneContext& scene, const ScriptState& script)
{
    int64_t size = script.recordAreaSizeOverride;
    // An override of 0 means none is set. With 500 in the settings and an area of 300 bytes the
    // result is 300; a negative override gives 0.
    if (size == 0) {
        const EngineSettings* settings = scene.services.GetSettings();
        size = settings ? int64_t{settings->GetRmsSize()} : 0;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(size, 0, script.recordArea.GetLength()));
}

bool LoadRmsStrings(CScriptObject& object, const CString8& name)
{
    SceneContext& scene = object.scene;
    ScriptState& script = object.script;
    EngineServices& services = scene.services;
    BeginProgress(scene);
    // Cleared before the store is opened, so that each failure exit below leaves zeros and not the
    // old contents.
    if (script.recordArea.GetLength() > 0)
        std::memset(script.recordArea.GetData(), 0, static_cast<size_t>(script.recordArea.GetLength()));

    std::unique_ptr<RecordStore> store = RecordStore::openRecordStore(StoreName(scene, name), false);
    if (!store || store->GetNumRecords() == 0) {
        scene.loading.loadingScreenShown = false;
        return false;
    }
    const int32_t count = script.rmsStringCount;
    // With no lines to load, an empty text table is no obstacle; a save demands a filled one in
    // any case.
    if (count != 0 && scene.textTable.GetLineCount() == 0) {
        services.FailWith("When trying to load rms strings, the text file MUST be loaded before rms access.");
        scene.loading.loadingScreenShown = false;
        return false;
    }
    // A negative size becomes an empty record, whose first read gives 0 and so fails the magic
    // test.
    std::vector<uint8_t> record(static_cast<size_t>(std::max(store->getRecordSize(kRecordId), 0)));
    if (!record.empty())
        store->getRecord(kRecordId, record.data(), static_cast<int>(record.size()));
    RecordReader in(record);
    if (in.U32() != kMagic) {
        scene.loading.loadingScreenShown = false;
        return false;
    }
    // Steps over the stored area size and line count.
    in.U32();
    in.U32();
    const int32_t size = RecordAreaBytes(scene, script);
    uint8_t* area = script.recordArea.GetData();
    // Saved with 100 bytes and loaded with 80, the last 20 area bytes would be read as line
    // lengths and text. A record that ends early fills the rest with 0.
    for (int32_t i = 0; i < size; ++i) {
        area[i] = in.Byte();
        ShowAreaProgress(scene, i, size);
    }

    const int32_t unit = UnitSize(scene);
    CString8 previous("");
    for (int32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (in.U16(length))
            previous = in.Units(length, unit);
        scene.textTable.SetLine(static_cast<int32_t>(int64_t{script.rmsFirstLine} + i), previous);
        if (i % (count / 5 + 1) == 0)
            ShowLoadingProgress(scene, 50);
    }
    ShowLoadingProgress(scene, 80);
    store->closeRecordStore();
    for (int32_t percent : {85, 90, 95})
        ShowLoadingProgress(scene, percent);
    EndProgress(scene);
    return true;
}

bool rmsStoreData(CScriptObject& object, const CString8& name)
{
    SceneContext& scene = object.scene;
    ScriptState& script = object.script;
    EngineServices& services = scene.services;
    BeginProgress(scene);
    std::unique_ptr<RecordStore> store = RecordStore::openRecordStore(StoreName(scene, name), true);
    if (!store) {
        Log(kLogError, "rmsStoreData error!");
        scene.loading.loadingScreenShown = false;
        return false;
    }
    if (scene.textTable.GetLineCount() == 0) {
        services.FailWith("Text MUST be completely loaded before rms access.");
        scene.loading.loadingScreenShown = false;
        return false;
    }

    // A negative count would turn into a huge vector size in the cast below.
    const int32_t count = std::max(script.rmsStringCount, 0);
    std::vector<CString8> lines(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        scene.textTable.GetLine(static_cast<int32_t>(int64_t{script.rmsFirstLine} + i), lines[static_cast<size_t>(i)]);

    const int32_t size = RecordAreaBytes(scene, script);
    const int32_t unit = UnitSize(scene);
    std::vector<uint8_t> record;
    Put32(record, kMagic);
    Put32(record, static_cast<uint32_t>(size));
    Put32(record, static_cast<uint32_t>(count));
    const uint8_t* area = script.recordArea.GetData();
    for (int32_t i = 0; i < size; ++i) {
        record.push_back(area[i]);
        ShowAreaProgress(scene, i, size);
    }
    for (int32_t i = 0; i < count; ++i) {
        const CString8& line = lines[static_cast<size_t>(i)];
        const char* text = line.IsEmpty() ? "" : line.CStr();
        // The length field has 16 bits, so a line of 70000 characters is stored as its first
        // 65535.
        const uint32_t length = static_cast<uint32_t>(std::min<int32_t>(line.GetLength(), 0xFFFF));
        record.push_back(static_cast<uint8_t>(length));
        record.push_back(static_cast<uint8_t>(length >> 8));
        for (uint32_t k = 0; k < length; ++k) {
            record.push_back(static_cast<uint8_t>(text[k]));
            if (unit == 2)
                record.push_back(k + 1 < length ? static_cast<uint8_t>(text[k + 1]) : 0);
        }
        // The same step rule as for the area: at most five updates however many lines there are.
        if (i % (count / 5 + 1) == 0)
            ShowLoadingProgress(scene, 50);
    }

    // Loads read record 1, so the save writes record 1 whatever else the store holds.
    const int length = static_cast<int>(record.size());
    // A negative size is taken to mean that record 1 does not exist yet.
    if (store->getRecordSize(kRecordId) >= 0)
        store->setRecord(kRecordId, record.data(), length);
    else
        store->addRecord(record.data(), length);
    ShowLoadingProgress(scene, 80);
    // The result of save is what the caller gets. On failure the explicit close is left out, but
    // the progress still runs to its end and the loading screen is taken down.
    const bool saved = store->save();
    if (saved)
        store->closeRecordStore();
    for (int32_t percent : {85, 90, 95})
        ShowLoadingProgress(scene, percent);
    EndProgress(scene);
    return saved;
}
