// A machine on the drawing fixture (objects with every well-known field of the drawing natives,
// a sprite set with a font, a picture and a text table) and a reader of what the natives
// recorded, command by command.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/graphics.h"
#include "scene/draw_list.h"
#include "tests/vm/vm_rig.h"
#include "vm/vm_thread.h"
#include "vm/machine_engine.h"

namespace vmtest {

// One recorded command: its opcode and then its fields in recording order.
struct Command {
    int32_t op = 0;
    std::vector<int32_t> fields;

    bool operator==(const Command&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Command& c)
{
    out << "{op " << c.op << ":";
    for (int32_t f : c.fields)
        out << " " << f;
    return out << "}";
}

// Field widths of each opcode after the opcode; negative widths read signed.
inline std::vector<int> Layout(int32_t op)
{
    const std::vector<int> header = {1, -20, -20};
    auto with = [&](std::vector<int> rest) {
        std::vector<int> all = header;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    switch (op) {
    case drawop::kSprite:
        return with({16});
    case drawop::kText:
    case drawop::kTextNumber:
    case drawop::kNumber:
        return with({2, 2, 5, -16, -31});
    case drawop::kRect:
    case drawop::kFillRect:
    case drawop::kEllipse:
    case drawop::kFillEllipse:
        return with({11, 11, 8, 8, 8});
    case drawop::kLine:
        return with({-11, -11, 8, 8, 8});
    case drawop::kExclusion:
    case drawop::kClip:
    case drawop::kBackgroundRegion:
    case drawop::kIntersectClip:
        return with({11, 11});
    case drawop::kImage:
        return with({10});
    case drawop::kBlendAll:
        return {-16, -16};
    case drawop::kFontColors:
        return {16, 16, 16};
    case drawop::kClipSave:
        return {1};
    case drawop::kGradient:
        return with({11, 11, 8, 8, 8, 8, 8, 8});
    case drawop::kFade:
        return with({11, 11, 8, 8, 8, -9, -9});
    case drawop::kImageTransformed:
        return with({10, 12, -12, -12, -12, -12});
    case drawop::kSpriteTransformed:
        return with({16, 12, -12, -12, -12, -12});
    case drawop::kTarget:
        return {-10};
    default:
        return {};
    }
}

// The commands of the list; a command without a layout here fails the test.
inline std::vector<Command> ReadCommands(CDrawList& list)
{
    std::vector<Command> out;
    list.StartReading();
    for (;;) {
        Command c;
        c.op = static_cast<int32_t>(list.ReadBits(drawbits::kOpcode, false));
        if (c.op == drawop::kEnd || list.ReadFailed())
            break;
        const std::vector<int> layout = Layout(c.op);
        if (layout.empty()) {
            ADD_FAILURE() << "no layout for opcode " << c.op;
            break;
        }
        for (int bits : layout)
            c.fields.push_back(static_cast<int32_t>(list.ReadBits(bits < 0 ? -bits : bits, bits < 0)));
        out.push_back(c);
    }
    EXPECT_FALSE(list.ReadFailed());
    return out;
}

// The fault recorder with a memory screen: screen-format images need a frame surface.
class ScreenServices : public FaultRecorder {
public:
    ScreenServices(int32_t width, int32_t height) : pixels_(static_cast<size_t>(width) * height)
    {
        display_.Init(reinterpret_cast<uint8_t*>(pixels_.data()), width, height, width * 2, 16, 16, true);
    }
    CDisplay* GetDisplay() override { return &display_; }

private:
    std::vector<uint16_t> pixels_;
    CDisplay display_;
};

struct DrawRig {
    static constexpr int32_t kWidth = 176;
    static constexpr int32_t kHeight = 208;

    explicit DrawRig(bool systemFont = false)
    {
        services.folder = FixtureFolder("vm_draw");
        host::SetPackageDir(services.folder);
        SetScreenColorDepth(16);
        testsupport::ScriptTableSizes sizes;
        sizes.vmHeapWords = 1 << 16;
        sizes.vmMaxObjectIds = 1024;
        sizes.systemFont = systemFont;
        testsupport::MakeScriptSettings(services.settings, sizes);
        vm.Attach(scene);
        EXPECT_TRUE(vm.LoadClassFile("allscripts1.bin"));
        scene.conventions = kMachineConventions;
        EXPECT_TRUE(scene.drawList.Init());
        scene.drawList.Reset();
        EXPECT_TRUE(scene.moduleObjectSet.LoadByName("spr", false));
        EXPECT_TRUE(scene.textTable.Load(""));
        scene.render.frameWidth = kWidth;
        scene.render.frameHeight = kHeight;
        scene.render.frameRects.assign(2, FrameRect{0, 0, kWidth, kHeight});
        thread = std::make_unique<CVMThread>(vm, 0, 0, 0, 256);
    }

    std::string TakeFault()
    {
        std::string f = services.faults.empty() ? "" : services.faults.front();
        services.faults.clear();
        return f;
    }

    // Calls the native with the arguments pushed in order; answers whether it stops the thread.
    bool Call(int32_t id, std::initializer_list<int32_t> args)
    {
        for (int32_t a : args)
            thread->Push(a);
        return thread->CallNative(id);
    }
    // A native with a result: the value it pushed (the stack must hold nothing else).
    int32_t CallForValue(int32_t id, std::initializer_list<int32_t> args)
    {
        Call(id, args);
        int32_t value = 0;
        EXPECT_EQ(thread->sp, 1) << "native " << id << " leaves one value";
        thread->Pop(value);
        return value;
    }

    int32_t NewThing() { return vm.NewObject(1); }
    // A string object on a new dynamic line holding the text.
    int32_t NewString(const char* text)
    {
        const int32_t o = NewThing();
        const int32_t line = thread->AllocTextLine();
        vm.SetTextLine(line, CString8(text));
        SetField(o, 14, line);
        return o;
    }
    // The pool offset of a constant string of the program.
    int32_t PoolOffset(const std::string& text) const
    {
        const std::vector<uint8_t>& pool = vm.Pool();
        for (size_t i = 0; i + 1 + text.size() <= pool.size(); ++i) {
            if (pool[i] == text.size() && std::equal(text.begin(), text.end(), pool.begin() + static_cast<long>(i) + 1))
                return static_cast<int32_t>(i);
        }
        ADD_FAILURE() << "no pool string " << text;
        return -1;
    }
    int32_t Field(int32_t ref, int32_t k) { return vm.GetWellKnownField(ref, k); }
    void SetField(int32_t ref, int32_t k, int32_t v) { vm.SetWellKnownField(ref, k, v); }

    std::vector<Command> Commands() { return ReadCommands(scene.drawList); }
    void NewFrame() { scene.drawList.Reset(); }

    ScreenServices services{kWidth, kHeight};
    SceneContext scene{services};
    CClassVM vm;
    std::unique_ptr<CVMThread> thread;
};

}  // namespace vmtest
