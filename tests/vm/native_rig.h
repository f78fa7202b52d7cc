// A machine for native tests: the vm_natives package (class Thing carries every well-known field
// the natives use) and a platform stand-in that records what the natives ask of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/vm/vm_rig.h"
#include "vm/native_host.h"
#include "vm/vm_thread.h"

namespace vmtest {

class FakeNativeHost : public NativeHost {
public:
    bool LoadKeyMap(uint8_t layout) override
    {
        layouts.push_back(layout);
        return layout == 2;
    }
    bool ShowTextInput(int32_t line, int32_t maxLength, int32_t mode) override
    {
        dialogs.push_back({line, maxLength, mode});
        return true;
    }
    void SetTextInputPrompt(const CString8& text) override { prompt = text.CStr(); }
    void SetDialogLabel(int32_t which, const CString8& label) override
    {
        labels.push_back(std::to_string(which) + ":" + label.CStr());
    }
    bool GetDeviceID(CString8& out) override
    {
        if (deviceId.empty())
            return false;
        out = deviceId.c_str();
        return true;
    }
    CString8 GetLanguageName() override { return CString8(language.c_str()); }
    int64_t UtcSeconds() override { return utcSeconds; }

    std::vector<uint8_t> layouts;
    std::vector<std::vector<int32_t>> dialogs;
    std::string prompt;
    std::vector<std::string> labels;
    std::string deviceId;
    std::string language;
    int64_t utcSeconds = 0;
};

struct NativeRig : VmRig {
    static constexpr int32_t kThing = 1;

    NativeRig() : VmRig(FixtureFolder("vm_natives"))
    {
        vm.SetNativeHost(&host);
        loaded = Load();
    }

    // Calls the native on a fresh thread with the arguments pushed in order; the stack left
    // above them, and whether the native asked its thread to stop.
    std::vector<int32_t> Call(int32_t id, std::vector<int32_t> args, bool* stop = nullptr)
    {
        CVMThread t(vm, 0, 0, 0, 64);
        for (int32_t a : args)
            t.Push(a);
        const bool s = t.CallNative(id);
        if (stop)
            *stop = s;
        return std::vector<int32_t>(t.stack.begin(), t.stack.begin() + t.sp);
    }
    // The one result of a native.
    int32_t Result(int32_t id, std::vector<int32_t> args)
    {
        const std::vector<int32_t> out = Call(id, std::move(args));
        return out.size() == 1 ? out[0] : INT32_MIN;
    }

    int32_t NewThing() { return vm.NewObject(kThing); }
    // A string object on a new dynamic line.
    int32_t NewString(const char* text)
    {
        const int32_t s = NewThing();
        CVMThread t(vm, 0, 0, 0, 8);
        const int32_t line = t.AllocTextLine();
        vm.SetWellKnownField(s, 14, line);
        vm.SetTextLine(line, text);
        return s;
    }
    std::string Text(int32_t string)
    {
        return vm.GetTextLine(vm.GetWellKnownField(string, 14)).CStr();
    }

    FakeNativeHost host;
    bool loaded = false;
};

}  // namespace vmtest
