// Plays one timing track of an event-track file ("extracted midi data") against a clock the
// script supplies: each due step hands over the event bytes that fell due. It makes no sound.
#pragma once

#include <cstdint>
#include <vector>

#include "core/string8.h"

class OwnerServices;

class EventTrackSequencer {
public:
    static constexpr int32_t kEventCapacity = 32;
    static constexpr int32_t kMinTempo = 20;
    static constexpr int32_t kMaxTempo = 255;

    explicit EventTrackSequencer(OwnerServices* owner) : owner_(owner) {}

    // Loads track id of the file and starts it; a bad file logs, ends the program and answers
    // false.
    bool Open(const CString8& path, int32_t trackId, int32_t divisor);
    // The count of events that fell due, 0 when the track is ahead of the clock, -1 at its end.
    int32_t Advance(int32_t ms);
    int32_t GetEvent(int32_t n) const;
    int32_t GetTempo() const { return tempo_; }
    void SetTempo(int32_t bpm);
    int32_t GetBeatNumber(bool inBar) const;
    int32_t GetHalfStepNumber(bool inCycle) const;
    // The script commands' names for the two numbers.
    int32_t GetBar(bool inBar) const { return GetBeatNumber(inBar); }
    int32_t GetBeat(bool inCycle) const { return GetHalfStepNumber(inCycle); }
    void SetDivisor(int32_t divisor);
    bool IsActive() const { return active_; }
    void SetActive(bool active) { active_ = active; }

    bool LoadTrack(const CString8& path, int32_t trackId);
    int32_t CollectEvents(int64_t t);

    int32_t GetStep() const { return step_; }
    int32_t GetHalfStep() const { return halfStep_; }
    int64_t GetSongPosition() const { return songPosition_; }
    bool IsEndOfTrack() const { return endOfTrack_; }

private:
    // The next variable-length quantity of the body; running out of body ends the track.
    int64_t ReadQuantity();
    void FailLoad(const char* format, int32_t a, int32_t b = 0);

    OwnerServices* owner_ = nullptr;
    std::vector<uint8_t> track_;
    uint32_t readPosition_ = 0;
    int32_t tempo_ = 0;
    int32_t beatsPerBar_ = 0;
    int32_t resolution_ = 0;
    int32_t divisor_ = 1;
    int32_t step_ = 1;
    int32_t halfStep_ = 0;
    // Ticks, in 64 bits so that long songs keep advancing.
    int64_t nextEventTime_ = 0;
    int64_t songPosition_ = 0;
    int64_t stepPosition_ = 0;
    int32_t eventCapacity_ = 0;
    int32_t events_[kEventCapacity] = {};
    bool endOfTrack_ = false;
    bool active_ = false;
};
