// The machine of the vm_data fixture for native calls: objects whose field 1 is a String's line,
// a JSON object's slot or a buffer's slot, and whose field 2 is a buffer's position. Writes go to
// a fresh data folder; reads find the fixture's files behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/files.h"
#include "scene/scene_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/vm/vm_rig.h"
#include "vm/vm_thread.h"

namespace vmtest {

// Native ids by name, as the tests call them.
namespace id {
inline constexpr int32_t kArrayCopy = 19, kGetFileSize = 191, kDeleteRecordStore = 192, kDeleteAll = 193,
                         kWriteRecordStore = 194, kTestRms = 195;
inline constexpr int32_t kCreateString = 210, kLength = 211, kWidth = 212, kHeight = 213, kToInt = 214,
                         kFromInt = 215, kFromConstant = 216, kFromBytes = 217, kCopy = 218, kAppend = 219,
                         kAppendChar = 220, kCharAt = 221, kCompare = 222, kInsert = 223, kIndexOf = 224,
                         kDeleteChars = 225, kSubstring = 226, kReplace = 227;
inline constexpr int32_t kRecode = 228, kDecodeUtf8 = 229, kWrap = 230, kWrapIndented = 231, kTruncate = 232,
                         kDecodeHtml = 233, kToUtf8Bytes = 234, kAddConstant = 235, kGetConstant = 236,
                         kHashCode = 237, kSha1Hex = 238;
inline constexpr int32_t kCreateJson = 240, kJsonClear = 241, kParseString = 242, kParseBytes = 243,
                         kSetString = 244, kJsonToString = 245, kGetMember = 246, kSetMember = 247,
                         kGetElement = 248, kAppendElement = 249, kArraySize = 250, kJsonToUtf8 = 251,
                         kSetInt = 252;
inline constexpr int32_t kOpenReadBuffer = 290, kOpenReadBufferPool = 291, kSetReadBytes = 292,
                         kReadLength = 293, kReadInt = 294, kSkip = 295, kReadBytes = 296, kReadString = 297,
                         kSetWriteBuffer = 300, kSaveWriteBuffer = 301, kWriteInt = 302, kWriteBytes = 303,
                         kWriteString = 304;
}  // namespace id

// Marks a native that pushed nothing.
inline constexpr int32_t kNoResult = INT32_MIN + 7;

struct DataRig : ::testing::Test {
    void SetUp() override
    {
        host::SetDataDir(data.Path());
        // As the engine's start does (the other records start at their defaults).
        rig.scene.levelFlags.Reset();
        rig.scene.module.Reset();
        rig.scene.text.Reset();
        rig.scene.loading.Reset();
        ASSERT_TRUE(rig.Load());
    }
    void TearDown() override { host::SetDataDir(""); }

    // Calls the native with the arguments pushed in order; its result, or kNoResult.
    int32_t Call(int32_t native, std::initializer_list<int32_t> args)
    {
        const int32_t base = thread.sp;
        for (int32_t a : args)
            thread.Push(a);
        thread.CallNative(native);
        int32_t result = kNoResult;
        if (thread.sp == base + 1)
            thread.Pop(result);
        EXPECT_EQ(thread.sp, base) << "native " << native << " left the stack unbalanced";
        thread.sp = base;
        return result;
    }

    int32_t NewObject() { return vm.NewObject(1); }
    int32_t Field(int32_t object, int32_t word) { return vm.getField(object, word); }
    void SetField(int32_t object, int32_t word, int32_t v) { vm.setField(object, word, v); }

    // A String holding the text (written through the line, as the natives write it).
    int32_t Str(const std::string& text)
    {
        const int32_t s = NewObject();
        Call(id::kCreateString, {s, 1});
        vm.SetTextLine(Field(s, 1), CString8(text.c_str()));
        return s;
    }
    std::string Text(int32_t string)
    {
        const CString8 t = vm.GetTextLine(Field(string, 1));
        return std::string(t.CStr(), static_cast<size_t>(t.GetLength()));
    }
    int32_t Json()
    {
        const int32_t j = NewObject();
        Call(id::kCreateJson, {j, 1});
        return j;
    }
    int32_t Bytes(const std::vector<uint8_t>& bytes)
    {
        const int32_t a = vm.NewArray(static_cast<int32_t>(bytes.size()), 1);
        vm.CopyToByteArray(a, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
        return a;
    }
    std::vector<uint8_t> ArrayBytes(int32_t array)
    {
        std::vector<uint8_t> out(static_cast<size_t>(vm.GetArrayLength(array)));
        vm.CopyFromByteArray(array, 0, out.data(), static_cast<int32_t>(out.size()));
        return out;
    }
    // The offset of a pool string of the fixture, by its text.
    int32_t Pool(const std::string& text)
    {
        const auto& pool = vm.Pool();
        for (size_t at = 0; at < pool.size(); at += 1 + size_t{pool[at]}) {
            if (std::string(pool.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                             pool.begin() + static_cast<std::ptrdiff_t>(at + 1 + pool[at])) == text)
                return static_cast<int32_t>(at);
        }
        ADD_FAILURE() << "no pool string " << text;
        return -1;
    }

    testsupport::TempDir data;
    VmRig rig{FixtureFolder("vm_data")};
    CClassVM& vm = rig.vm;
    CVMThread thread{vm, 0, 0, 0, 256};
};

}  // namespace vmtest
