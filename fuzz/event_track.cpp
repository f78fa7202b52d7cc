// An event-track file opened for each track id and played to its end.
#include <cstddef>
#include <cstdint>

#include "audio/event_track_sequencer.h"
#include "fuzz/package_folder.h"

// Writes the input once, then gives each id its own sequencer, stepping a clock and querying
// events after each successful Advance.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    fuzz::WritePackageFile("track.bin", data, size);
    for (int id : {0, 1, 15}) {
        EventTrackSequencer sequencer(nullptr);
        // Byte 45 passes 5; empty input has no first byte to read, so 16 stands in.
        if (!sequencer.Open(CString8("track.bin"), id, size > 0 ? data[0] % 40 : 16))
            continue;
        int ms = 0;
        // The step cap ends a track whose Advance never turns negative, with ms at most 140000.
        for (int steps = 0; steps < 20000 && sequencer.Advance(ms) >= 0; ++steps) {
            ms += 7;
            for (int n = 0; sequencer.GetEvent(n) != -1; ++n) {
            }
            (void)sequencer.GetBeatNumber(steps & 1);
            (void)sequencer.GetHalfStepNumber(steps & 2);
        }
    }
    return 0;
}
