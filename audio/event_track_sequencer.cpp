/*
 * Loads one track out of a small binary file and releases its event bytes step by step as the
 * script's clock moves on. LoadTrack finds the body and the header's timing values; Open then sets
 * the step size and reads the first delay. Advance turns milliseconds into ticks and moves at most
 * one step per call, and CollectEvents fills events_ for GetEvent to read. The body alternates
 * variable-length delays with single event bytes, so between steps readPosition_ rests on the next
 * event byte.
 */
#include "audio/event_track_sequencer.h"

#include <algorithm>

#include "core/engine_file.h"
#include "core/format_text.h"
#include "core/log.h"
#include "core/owner_services.h"

namespace {

constexpr int kVersion = 2;
constexpr int kHeaderBytes = 6;
constexpr int kMaxQuantityBytes = 4;

const char kCouldNotOpen[] = "Error: could not open %s";
const char kIncompatible[] =
    "Error: extracted midi data is not compatible.\nRequired version: %d\n, Found version: %d";
const char kInvalidTrackId[] = "Error: invalid track ID in data file: %d; searching for track: %d";
const char kTrackNotFound[] = "Error: track ID/midi channel %d not found.";
const char kTrackTruncated[] = "Error: track ID/midi channel %d is truncated.";
const char kTempoLow[] = "Error: tempo value (%d) is invalid.\nTempo is set to lower limit of 20 bpm.";
const char kTempoHigh[] = "Error: tempo value (%d) is invalid.\nTempo is set to upper limit of 255 bpm.";

// 255 tracks of the longest body a 16-bit length allows, and the header: no event-track file
// is larger.
constexpr int64_t kMaxFileBytes = int64_t{16} << 20;
static_assert(kMaxFileBytes >= kHeaderBytes + 255 * (1 + 2 + 0xFFFF));

// Whether the file opened, then what of it was read: the sizes inside it are checked against
// what came. A file past the cap reads as one that does not open.
bool ReadWhole(OwnerServices* owner, const CString8& path, std::vector<uint8_t>& out, bool& stopped)
{
    CEngineFile file;
    if (!file.Open(owner ? owner->GetPackageFiles() : PackageFiles::kSkip, path, CEngineFile::kRead, false))
        return false;
    const CEngineFile::ReadEnd end = file.ReadWithin(path, kMaxFileBytes, out);
    stopped = end == CEngineFile::ReadEnd::kStopped;
    return end == CEngineFile::ReadEnd::kRead || end == CEngineFile::ReadEnd::kShort;
}

}  // namespace

// The load failures end the program: the owner logs the line (channel 2) and quits.
void EventTrackSequencer::FailLoad(const char* format, int32_t a, int32_t b)
{
    char line[kLogMaxLine];
    FormatTextBounded(line, sizeof line, format, a, b);
    if (owner_)
        owner_->Fail(line);
    else
        Log(kLogError, "%s", line);
}

bool EventTrackSequencer::LoadTrack(const CString8& path, int32_t trackId)
{
    std::vector<uint8_t> file;
    bool stopped = false;
    if (!ReadWhole(owner_, path, file, stopped)) {
        // A load cut short by a stop signal is no fault of the file: the stop says why the
        // program ends.
        if (stopped)
            return false;
        char line[kLogMaxLine];
        FormatTextBounded(line, sizeof line, kCouldNotOpen, path);
        if (owner_)
            owner_->Fail(line);
        else
            Log(kLogError, "%s", line);
        return false;
    }
    if (file.empty()) {
        FailLoad(kTrackTruncated, trackId);
        return false;
    }
    if (file[0] != kVersion) {
        FailLoad(kIncompatible, kVersion, file[0]);
        return false;
    }
    if (file.size() < kHeaderBytes + 1) {
        FailLoad(kTrackTruncated, trackId);
        return false;
    }
    const int32_t count = file[1];
    const int32_t resolution = file[2];
    const int32_t tempo = file[3];
    const int32_t beatsPerBar = file[4];
    size_t at = kHeaderBytes;
    int32_t id = file[at++];
    if (id > 15) {
        FailLoad(kInvalidTrackId, id, trackId);
        return false;
    }
    // Two bytes, low byte first: 0x34 0x12 gives 0x1234. With fewer than two left it answers false
    // and does not move.
    auto readLength = [&](uint32_t& length) {
        if (at + 2 > file.size())
            return false;
        length = static_cast<uint32_t>(file[at] | file[at + 1] << 8);
        at += 2;
        return true;
    };
    int32_t passed = 0;
    // Each turn skips one unwanted track: its length, its body, then the next track's id. With
    // count 3 and the wanted id in third place, passed ends at 2; a third miss makes passed equal
    // count, which fails before anything behind the last track is taken for an id.
    while (passed < count && id != trackId) {
        uint32_t length = 0;
        if (!readLength(length)) {
            FailLoad(kTrackTruncated, trackId);
            return false;
        }
        ++passed;
        if (passed == count) {
            FailLoad(kTrackNotFound, trackId);
            return false;
        }
        // The extra byte is the next track's id, read right after the skip.
        if (at + length + 1 > file.size()) {
            FailLoad(kTrackTruncated, trackId);
            return false;
        }
        at += length;
        id = file[at++];
    }
    uint32_t length = 0;
    if (!readLength(length) || at + length > file.size()) {
        FailLoad(kTrackTruncated, trackId);
        return false;
    }
    // Members change only from here on, so a failed load leaves the earlier track and its timing
    // as they were.
    track_.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + length));
    resolution_ = resolution;
    tempo_ = tempo;
    beatsPerBar_ = beatsPerBar;
    return true;
}

bool EventTrackSequencer::Open(const CString8& path, int32_t trackId, int32_t divisor)
{
    if (!LoadTrack(path, trackId))
        return false;
    readPosition_ = 0;
    endOfTrack_ = false;
    stepPosition_ = 0;
    songPosition_ = 0;
    eventCapacity_ = kEventCapacity;
    // The step depends on the resolution just loaded. endOfTrack_ must be cleared before the first
    // delay is read, because an empty body sets it again there.
    SetDivisor(divisor);
    nextEventTime_ = ReadQuantity();
    active_ = true;
    return true;
}

// Each byte carries seven bits, highest group first, and a set top bit announces another byte:
// 0x81 0x00 gives 1 << 7 | 0 = 128. At most four bytes are taken, so a value stays within 28 bits.
int64_t EventTrackSequencer::ReadQuantity()
{
    int64_t value = 0;
    for (int i = 0; i < kMaxQuantityBytes; ++i) {
        if (readPosition_ >= track_.size()) {
            endOfTrack_ = true;
            return value;
        }
        const uint8_t b = track_[readPosition_++];
        value = value << 7 | (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
    }
    return value;
}

void EventTrackSequencer::SetDivisor(int32_t divisor)
{
    divisor_ = std::max(divisor, 1);
    // Four beats split by the divisor: resolution 96 and divisor 16 give a step of 24 ticks and a
    // half step of 12. The floor of 1 keeps steps moving and GetHalfStepNumber from dividing by
    // zero.
    step_ = std::max(4 * resolution_ / divisor_, 1);
    halfStep_ = step_ >> 1;
}

int32_t EventTrackSequencer::Advance(int32_t ms)
{
    if (endOfTrack_)
        return -1;
    // Minutes times beats per minute times ticks per beat: 500 ms at 120 bpm and resolution 96 is
    // 96 ticks. It is worked out afresh from the whole time, so rounding does not build up, and a
    // new tempo rescales the entire position.
    songPosition_ = static_cast<int64_t>(ms) * tempo_ * resolution_ / 60000;
    // At position 0 the step is always taken, which lets the events at the very start out. A
    // caller that has fallen behind catches up one step per call.
    if (songPosition_ != 0 && stepPosition_ >= songPosition_)
        return 0;
    stepPosition_ += step_;
    return CollectEvents(stepPosition_);
}

int32_t EventTrackSequencer::CollectEvents(int64_t t)
{
    events_[0] = -1;
    // Looking half a step back rounds events to the nearest step. With step 24 the first call (t =
    // 24) takes times below 12, the second (t = 48) times 12 to 35, and that second call runs once
    // the clock has passed 24.
    const int64_t limit = t - halfStep_;
    int32_t n = 0;
    // At most 30 events go out per step, leaving room for the closing -1. Later ones keep their
    // time and come with the next step.
    while (nextEventTime_ < limit && n < eventCapacity_ - 2) {
        if (readPosition_ >= track_.size()) {
            endOfTrack_ = true;
            break;
        }
        events_[n++] = track_[readPosition_++];
        // With at most one byte left there is no room for a delay and another event, so the track
        // ends here. The event just stored still counts; Advance answers -1 from the next call on.
        if (static_cast<int64_t>(readPosition_) >= static_cast<int64_t>(track_.size()) - 1) {
            endOfTrack_ = true;
            break;
        }
        nextEventTime_ += ReadQuantity();
        if (endOfTrack_)
            break;
    }
    events_[n] = -1;
    return n;
}

int32_t EventTrackSequencer::GetEvent(int32_t n) const
{
    // The capacity is 0 until Open succeeds, so before that every index answers -1. Entries behind
    // the first -1 may be left over from earlier steps.
    if (n < 0 || n >= eventCapacity_)
        return -1;
    return events_[n];
}

void EventTrackSequencer::SetTempo(int32_t bpm)
{
    if (bpm < kMinTempo) {
        Log(kLogError, kTempoLow, bpm);
        tempo_ = kMinTempo;
    } else if (bpm > kMaxTempo) {
        Log(kLogError, kTempoHigh, bpm);
        tempo_ = kMaxTempo;
    } else {
        tempo_ = bpm;
    }
}

int32_t EventTrackSequencer::GetBeatNumber(bool inBar) const
{
    if (resolution_ == 0 || (inBar && beatsPerBar_ == 0))
        return 1;
    // Both counts start at 1. At 480 ticks with resolution 96 and 4 beats per bar, q is 5: beat 6
    // of the song, beat 2 of its bar.
    const int64_t q = songPosition_ / resolution_;
    return static_cast<int32_t>(inBar ? q % beatsPerBar_ + 1 : q + 1);
}

int32_t EventTrackSequencer::GetHalfStepNumber(bool inCycle) const
{
    // Doubling the position counts half steps: 480 ticks with step 24 give h = 40, so 41 overall
    // and, with divisor 16, 40 % 16 + 1 = 9 in the cycle.
    const int64_t h = 2 * songPosition_ / step_;
    return static_cast<int32_t>(inCycle ? h % divisor_ + 1 : h + 1);
}
