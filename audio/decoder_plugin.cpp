/*
 * Loads decoder plug-ins from shared libraries and calls them through the function table each one
 * exports. An accepted library becomes a record holding the module, its descriptor and its
 * capability flags, and the record's place in the list is the index callers pass to the other
 * methods. Loading therefore comes first, and indices mean nothing after unloading. Lengths a
 * plug-in reports while decoding are compared with the buffers it was given before the caller gets
 * to use them.
 */
#include "audio/decoder_plugin.h"

#include "core/log.h"
#include "host/shared_library.h"

namespace {

using Call = int32_t (*)(void);
using Seek = int32_t (*)(int32_t);
using Decode = int32_t (*)(DecoderPluginBlock*);
using Probe = int32_t (*)(const uint8_t*, int32_t, DecoderPluginStreamInfo*);
using Feed = int32_t (*)(const uint8_t*, int32_t, int32_t*, DecoderPluginBlock*);

// These are positions in the descriptor's table and part of the binary contract with the plug-ins,
// so renumbering one would call the wrong function.
constexpr int kInitialise = 0;
constexpr int kQuit = 1;
constexpr int kCapabilities = 2;
constexpr int kSeekFile = 10;
constexpr int kOpenFile = 11;
constexpr int kDecodeFile = 12;
constexpr int kRewindFile = 13;
constexpr int kCloseFile = 14;
constexpr int kProbeStream = 17;
constexpr int kFeedStream = 18;
constexpr int kCloseStream = 19;

// Slots are stored under one common pointer type. Nothing checks that F matches the slot number,
// so each caller has to pair them correctly.
template <typename F>
F As(DecoderPluginSlot slot)
{
    return reinterpret_cast<F>(slot);
}

bool Acceptable(const DecoderPluginDescriptor* descriptor)
{
    if (!descriptor || descriptor->version != kDecoderPluginVersion || descriptor->kind != kDecoderPluginKind)
        return false;
    // One empty slot rejects the whole plug-in, which is why ProbeStream can call a loaded
    // plug-in's slot without a null test.
    for (const DecoderPluginSlot slot : descriptor->slots) {
        if (!slot)
            return false;
    }
    return true;
}

}  // namespace

void CDecoderPlugins::LoadDecoderPlugins(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        std::string why;
        // Checked before opening, because loading a shared library already runs its start-up code.
        // A refused plug-in is logged and the rest still load.
        if (!host::IsTrustedPluginPath(path, &why)) {
            Log(kLogWarning, "Decoder plug-in %s refused: %s", path.c_str(), why.c_str());
            continue;
        }
        std::unique_ptr<host::SharedLibrary> module = host::SharedLibrary::Open(path, &why);
        if (!module) {
            Log(kLogWarning, "Decoder plug-in %s not loaded: %s", path.c_str(), why.c_str());
            continue;
        }
        auto entry = reinterpret_cast<DecoderPluginEntry>(module->Symbol(kDecoderPluginExport));
        const DecoderPluginDescriptor* descriptor = entry ? entry() : nullptr;
        if (!Acceptable(descriptor)) {
            Log(kLogWarning, "Decoder plug-in %s has no acceptable descriptor", path.c_str());
            continue;  // the library goes with module
        }
        // Runs once the descriptor is accepted and before any other slot, including the capability
        // query below.
        As<Call>(descriptor->slots[kInitialise])();
        auto* record = new DecoderPluginRecord();
        record->flags = static_cast<uint32_t>(As<Call>(descriptor->slots[kCapabilities])());
        record->descriptor = descriptor;
        // The slot functions live in the library, so the record keeps it loaded for as long as
        // they can be called.
        record->module = std::move(module);
        list_.Add(record);
    }
}

void CDecoderPlugins::UnloadDecoderPlugins()
{
    while (!list_.IsEmpty()) {
        auto* record = static_cast<DecoderPluginRecord*>(list_.RemoveAt(0));
        if (!record)
            break;
        // The quit call has to precede the delete, which lets go of the library containing it.
        As<Call>(record->descriptor->slots[kQuit])();
        delete record;
    }
}

const DecoderPluginRecord* CDecoderPlugins::Record(int32_t index) const
{
    return static_cast<const DecoderPluginRecord*>(list_.Get(index));
}

DecoderPluginSlot CDecoderPlugins::Slot(int32_t index, int slot) const
{
    const DecoderPluginRecord* record = Record(index);
    // An index without a record gives a null slot, which the calling methods turn into a failure
    // answer or a call that does nothing.
    return record ? record->descriptor->slots[slot] : nullptr;
}

uint32_t CDecoderPlugins::Flags(int32_t index) const
{
    const DecoderPluginRecord* record = Record(index);
    return record ? record->flags : 0;
}

int32_t CDecoderPlugins::ProbeStream(const uint8_t* data, int32_t length, DecoderPluginStreamInfo* info)
{
    for (int32_t i = 0; i < list_.GetCount(); ++i) {
        if ((Flags(i) & kPluginDecodesStreams) == 0)
            continue;
        DecoderPluginStreamInfo found{};
        // The first plug-in in load order that claims the data wins. The result goes through a
        // local, so info stays untouched by plug-ins that decline.
        if (As<Probe>(Slot(i, kProbeStream))(data, length, &found) != 0) {
            if (info)
                *info = found;
            return i;
        }
    }
    return -1;
}

int32_t CDecoderPlugins::FeedStream(int32_t index, const uint8_t* data, int32_t length, int32_t* consumed, DecoderPluginBlock* block)
{
    const DecoderPluginSlot slot = Slot(index, kFeedStream);
    if (!slot || !consumed || !block)
        return -1;
    // Remembered beforehand because the plug-in receives the block itself and could change the
    // field the check relies on.
    const uint32_t bufferLength = block->bufferLength;
    *consumed = 0;
    const int32_t result = As<Feed>(slot)(data, length, consumed, block);
    // Counts the program would act on must stay inside what it handed over.
    if (*consumed < 0 || *consumed > length || block->recordedLength > bufferLength || block->bufferLength != bufferLength)
        return -1;
    // Only -1 (failure) and 1 (end) pass through; other answers become 0, meaning go on.
    // DecodeFile returns its answer unchanged.
    if (result == -1 || result == 1)
        return result;
    return 0;
}

void CDecoderPlugins::CloseStream(int32_t index)
{
    if (const DecoderPluginSlot slot = Slot(index, kCloseStream))
        As<Call>(slot)();
}

int32_t CDecoderPlugins::OpenFile(int32_t index)
{
    const DecoderPluginSlot slot = Slot(index, kOpenFile);
    // Zero means the file was not opened, so a missing plug-in looks the same as one that failed.
    return slot ? As<Call>(slot)() : 0;
}

int32_t CDecoderPlugins::DecodeFile(int32_t index, DecoderPluginBlock* block)
{
    const DecoderPluginSlot slot = Slot(index, kDecodeFile);
    if (!slot || !block)
        return -1;
    const uint32_t bufferLength = block->bufferLength;
    const int32_t result = As<Decode>(slot)(block);
    if (block->recordedLength > bufferLength || block->bufferLength != bufferLength)
        return -1;
    return result;
}

int32_t CDecoderPlugins::SeekFile(int32_t index, int32_t ms)
{
    const DecoderPluginSlot slot = Slot(index, kSeekFile);
    if (!slot || (Flags(index) & kPluginSeeks) == 0)
        return -1;
    return As<Seek>(slot)(ms);
}

void CDecoderPlugins::RewindFile(int32_t index)
{
    if (const DecoderPluginSlot slot = Slot(index, kRewindFile))
        As<Call>(slot)();
}

void CDecoderPlugins::CloseFile(int32_t index)
{
    if (const DecoderPluginSlot slot = Slot(index, kCloseFile))
        As<Call>(slot)();
}
