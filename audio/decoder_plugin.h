// Decoder plug-ins: shared libraries that export "mapGetDecoder", answering a descriptor with a
// table of plain C functions. A plug-in may decode a network stream format that is neither MPEG
// audio nor Ogg Vorbis, and may play a file. Only libraries the user named load (see
// host/shared_library.h): they run native code inside the program.
//
// The interface, for plug-in authors (C, 64-bit): the descriptor is {uint32 0x0101, uint32 2,
// uint32 reserved, 20 function pointers}; every slot must be set. Slots:
//   0 initialise, 1 quit, 2 capabilities (flags: 2 streams, 4 own volume, 8 seek): int32 (void)
//   10 seek the file to ms: int32 (int32 ms), the new position in ms or -1
//   11 open the file, 13 rewind, 14 close, 19 close the stream: int32 (void)
//   12 decode the file into a block: int32 (DecoderPluginBlock*): -1 error, 1 end, else go on
//   17 probe a stream chunk: int32 (const uint8_t*, int32 length, DecoderPluginStreamInfo*)
//   18 feed stream bytes: int32 (const uint8_t*, int32 length, int32* consumed, DecoderPluginBlock*)
//   3..9, 15, 16 are not called.
// A decode or feed writes PCM into block->data and sets block->recordedLength.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/ptr_array.h"

namespace host {
class SharedLibrary;
}

extern "C" {

struct DecoderPluginBlock {
    uint8_t* data;
    uint32_t bufferLength;
    uint32_t recordedLength;
};

struct DecoderPluginStreamInfo {
    int32_t channels;
    int32_t sampleRate;
    int32_t bitsPerSample;
    int32_t kbitPerSecond;
};

typedef void (*DecoderPluginSlot)(void);

struct DecoderPluginDescriptor {
    uint32_t version;  // 0x0101
    uint32_t kind;     // 2
    uint32_t reserved;
    DecoderPluginSlot slots[20];
};

typedef const DecoderPluginDescriptor* (*DecoderPluginEntry)(void);
}

constexpr uint32_t kDecoderPluginVersion = 0x0101;
constexpr uint32_t kDecoderPluginKind = 2;
constexpr int32_t kDecoderPluginSlots = 20;
constexpr const char* kDecoderPluginExport = "mapGetDecoder";

constexpr uint32_t kPluginDecodesStreams = 2;
constexpr uint32_t kPluginOwnVolume = 4;
constexpr uint32_t kPluginSeeks = 8;

struct DecoderPluginRecord {
    std::unique_ptr<host::SharedLibrary> module;
    const DecoderPluginDescriptor* descriptor = nullptr;
    uint32_t flags = 0;  // slot 2's answer, taken once at load
};

// The plug-ins one player loaded, in load order.
class CDecoderPlugins {
public:
    CDecoderPlugins() = default;
    ~CDecoderPlugins() { UnloadDecoderPlugins(); }
    CDecoderPlugins(const CDecoderPlugins&) = delete;
    CDecoderPlugins& operator=(const CDecoderPlugins&) = delete;

    // Loads the allowed libraries in the given order; a library that is not trusted, has no
    // export or answers an unacceptable descriptor is freed and never called.
    void LoadDecoderPlugins(const std::vector<std::string>& paths);
    void UnloadDecoderPlugins();

    int32_t Count() const { return list_.GetCount(); }
    uint32_t Flags(int32_t index) const;

    // The first plug-in that decodes streams and takes the chunk: its index and the stream's
    // info; -1 when none does.
    int32_t ProbeStream(const uint8_t* data, int32_t length, DecoderPluginStreamInfo* info);
    // Slot 18. -1 error (also for a consumed count outside 0..length or a recorded length above
    // the buffer), 1 end of stream, 0 go on.
    int32_t FeedStream(int32_t index, const uint8_t* data, int32_t length, int32_t* consumed, DecoderPluginBlock* block);
    void CloseStream(int32_t index);

    // The file slots: open (0 failure), decode (-1 error, also for a recorded length above the
    // buffer; 1 end), seek (ms, -1 failure), rewind, close.
    int32_t OpenFile(int32_t index);
    int32_t DecodeFile(int32_t index, DecoderPluginBlock* block);
    int32_t SeekFile(int32_t index, int32_t ms);
    void RewindFile(int32_t index);
    void CloseFile(int32_t index);

private:
    const DecoderPluginRecord* Record(int32_t index) const;
    DecoderPluginSlot Slot(int32_t index, int slot) const;

    CPtrArray list_;
};
