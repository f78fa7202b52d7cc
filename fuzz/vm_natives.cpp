// The natives: sequences of calls (native id, then its argument words) on a machine with the
// assembled vm_natives class file and a few objects, strings, arrays, slots and buffers. Blocking
// natives are resumed as the tick would resume them; natives that quit or fault leave the machine
// running on, as a hostile script would.
//
// Input: records of [id: 2 bytes] [count: 1 byte] then count argument bytes; an argument byte
// below 0xF0 picks a prepared value, 0xF0 and above takes the next four bytes as the word.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "audio/sound_manager.h"
#include "core/random.h"
#include "fuzz/folder_services.h"
#include "fuzz/package_folder.h"
#include "graphics/image.h"
#include "host/system_font.h"
#include "net/json_value.h"
#include "scene/level.h"
#include "scene/scene_context.h"
#include "scene/text/system_font.h"
#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/vm_thread.h"
#include "vm/machine_engine.h"
#include "vm/well_known_fields.h"

namespace {

class Services : public fuzz::FolderServices {
public:
    explicit Services(const std::string& folder) : FolderServices(folder, 1 << 14, 512) {}
    void Fail(const char*) override { ++failures; }
    MersenneTwister* GetRandom() override { return &random_; }

    int failures = 0;

private:
    MersenneTwister random_;
};

const std::vector<uint8_t>& ClassFile()
{
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(CORVELLO_FUZZ_CLASS_FILE, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

constexpr size_t kMaxCalls = 64;
constexpr int32_t kThing = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string& folder = fuzz::WritePackageFile("data.bin", reinterpret_cast<const uint8_t*>("0123"), 4);
    static Services services(folder);
    SceneContext scene(services);
    // The sound natives act on a manager without players.
    scene.soundManager = std::make_unique<CSoundManager>(&services, &services);
    CClassVM vm;
    vm.Attach(scene);
    if (!vm.LoadClassImage(ClassFile()))
        __builtin_trap();

    // Prepared values: numbers at the edges, objects, strings, arrays and slots.
    CVMThread thread(vm, 0, 0, 0, 256);
    std::vector<int32_t> values = {0, 1, -1, 2, 3, 4, 16, 34, 35, 100, 3600, 65536, INT32_MIN, INT32_MAX, 1 << 20, -65536};
    for (int i = 0; i < 3; ++i) {
        const int32_t s = vm.NewObject(kThing);
        const int32_t line = thread.AllocTextLine();
        vm.SetWellKnownField(s, kFieldStringLine, line);
        vm.SetTextLine(line, i == 0 ? "data.bin" : "some text");
        values.push_back(s);
        values.push_back(line);
    }
    values.push_back(vm.NewObject(kThing));
    values.push_back(vm.NewArray(12, 1));
    values.push_back(vm.NewArray(9, 4));
    values.push_back(thread.AllocImageSlot());
    // The drawing natives: a frame, its screen areas, a draw list in the machine's mode, a
    // picture in a second image slot and a system font; sizes, scales and positions at the
    // recorders' limits.
    scene.conventions = kMachineConventions;
    scene.render.frameWidth = 176;
    scene.render.frameHeight = 208;
    scene.render.frameRects.assign(2, FrameRect{0, 0, 176, 208});
    scene.drawList.Init();
    const int32_t picture = thread.AllocImageSlot();
    if (picture >= 0)
        scene.imageSlots.Image(picture)->Create(8, 6, false, 16, 16);
    values.push_back(picture);
    host::UseSystemFontTestFace(true);
    scene.text.fonts.Set(1, std::make_unique<CSystemFont>(scene, 12));
    scene.text.fonts.count = 2;
    for (int32_t v : {1000, 1001, -1001, 2047, 2048, 8192, 8193, 1023, 524287, 524288, 499})
        values.push_back(v);
    values.push_back(thread.AllocJsonSlot());
    values.push_back(thread.AllocByteBuffer(8));
    // The data natives: a JSON object over a parsed document (given as its own member when the
    // same value is picked twice), a buffer object whose read position lies inside its bytes and
    // one whose positions lie far outside, and a byte array of JSON text.
    const int32_t json = vm.NewObject(kThing);
    const int32_t slot = thread.AllocJsonSlot();
    if (JsonValue* doc = thread.JsonSlot(slot))
        doc->Parse(CString8("{\"a\":[1,{\"b\":\"x\"}],\"n\":-5}"));
    vm.SetWellKnownField(json, kFieldJsonSlot, slot);
    values.push_back(json);
    for (int32_t position : {5, INT32_MAX - 1}) {
        const int32_t buffer = vm.NewObject(kThing);
        const int32_t bytes = thread.AllocByteBuffer(12);
        vm.SetWellKnownField(buffer, kFieldReadSlot, bytes);
        vm.SetWellKnownField(buffer, kFieldReadPosition, position);
        vm.SetWellKnownField(buffer, kFieldWriteSlot, bytes);
        vm.SetWellKnownField(buffer, kFieldWritePosition, position);
        values.push_back(buffer);
    }
    const CString8 text("{\"k\":[true,null]}");
    const int32_t textArray = vm.NewArray(text.GetLength(), 1);
    vm.CopyToByteArray(textArray, 0, reinterpret_cast<const uint8_t*>(text.GetData()), text.GetLength());
    values.push_back(textArray);

    // A small map for the cell, camera and remapping natives; the level reads remapping tables
    // from the machine's byte arrays.
    MachineEngine engine(vm);
    scene.UseScriptEngine(engine);
    // The machine's start makes the draw list that the recording natives write to.
    if (!scene.drawList.Init())
        __builtin_trap();
    scene.render.areaWidth = 176;
    scene.render.areaHeight = 208;
    LevelState& level = scene.map;
    level.mapWidth = level.strideWidth = 7;
    level.mapHeight = level.strideHeight = 5;
    level.tileWidth = 16;
    level.tileHeight = 8;
    level.base.wordCells.assign(35, 0x8001);
    level.botlay.cellsAreBytes = true;
    level.botlay.byteCells.assign(35, 0x81);
    level.attributes.assign(35, -2);
    const int32_t remap = vm.NewArray(6, 1);
    const uint8_t remapBytes[6] = {0, 255, 4, 9, 1, 200};
    vm.CopyToByteArray(remap, 0, remapBytes, 6);
    values.push_back(remap);
    // The HTTP natives run without workers, so without network: a request object on connection
    // slot 1, which names no worker here.
    const int32_t request = vm.NewObject(kThing);
    vm.SetWellKnownField(request, kFieldConnectionSlot, 1);
    values.push_back(request);

    size_t pos = 0;
    for (size_t calls = 0; calls < kMaxCalls && pos + 3 <= size; ++calls) {
        const int32_t id = (data[pos] | data[pos + 1] << 8) % (kLastNativeId + 2);
        const size_t count = data[pos + 2] % 16;
        pos += 3;
        std::vector<int32_t> args;
        for (size_t i = 0; i < count && pos < size; ++i) {
            const uint8_t pick = data[pos++];
            if (pick >= 0xF0 && pos + 4 <= size) {
                args.push_back(static_cast<int32_t>(data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16 |
                                                    static_cast<uint32_t>(data[pos + 3]) << 24));
                pos += 4;
            } else {
                args.push_back(values[pick % values.size()]);
            }
        }
        thread.sp = 0;
        for (int32_t a : args)
            thread.Push(a);
        if (thread.CallNative(id) && scene.task.pending) {
            scene.task.pending = false;
            scene.task.resumed = true;
            thread.CallNative(id);
        }
        scene.task.Reset();
        for (size_t i = 0; i + 1 < args.size(); i += 2)
            (void)scene.level.GetCellIndex(args[i], args[i + 1], 0);
    }
    return 0;
}
