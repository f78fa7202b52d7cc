#pragma once

#include <cstdint>

#include "audio/event_track_sequencer.h"

class OwnerServices;

// The sound service of the scene context: numbered sounds and music on the application's
// audio players.
class CSoundManager {
public:
    explicit CSoundManager(OwnerServices* services) : services_(services), sequencer_(services) {}
    virtual ~CSoundManager() = default;

    // Reads "s.map" and loads the sounds of the set; false when there is no sound map.
    bool LoadSounds(int soundSet);
    void OnPlayerStatus(uintptr_t wParam, intptr_t lParam);
    void StopSnd();
    // Pauses the playing players and remembers them; Resume restarts those.
    void Suspend();
    void Resume();

    bool IsSuspended() const { return suspended_; }
    // The engine's one event-track sequencer, driven by the sound commands.
    EventTrackSequencer* GetSequencer() { return &sequencer_; }

private:
    OwnerServices* services_ = nullptr;
    bool suspended_ = false;
    EventTrackSequencer sequencer_;
};
