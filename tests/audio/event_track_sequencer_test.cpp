/*
 * Tests EventTrackSequencer from file bytes to delivered events. TrackFile and Body build a small
 * binary track file, the fixture writes it as track.bin into a temporary package directory, and
 * Open picks one track out of it by id. Each Advance then moves at most one step and collects the
 * events that fall due, which GetEvent reads by slot. Failures go to a RecordingOwner, so a test
 * can compare the message and carry on. Open has to come before Advance, and a second Open starts
 * the track again.
 */
#include "audio/event_track_sequencer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/engine_settings.h"
#include "core/owner_services.h"
#include "host/files.h"
#include "host/stop_signal.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_limit.h"
#include "tests/support/temp_dir.h"

namespace {

class RecordingOwner : public OwnerServices {
public:
    PackageFiles GetPackageFiles() const override { return PackageFiles::kSkip; }
    CString8 MakePathV(const char*, const FormatArg*, size_t) const override { return CString8(""); }
    // Keeps the message and returns, so Open has to give up by itself after reporting and answer
    // false.
    void Fail(const char* reason) override { failures.emplace_back(reason); }
    EngineSettings* GetSettings() override { return nullptr; }
    const EngineSettings* GetSettings() const override { return nullptr; }
    std::vector<std::string> failures;
};

struct Track {
    uint8_t id;
    std::vector<uint8_t> body;
};

// Lays out a six-byte header, then for each track its id, a 16-bit length with the low byte first,
// and the body. A single track 7 with body 0, 70, 0 gives 2, 1, 96, 120, 4, 0, 7, 3, 0, 0, 70, 0.
// A count of -1 writes the real number of tracks; another value lets the header disagree with the
// contents.
std::vector<uint8_t> TrackFile(const std::vector<Track>& tracks, uint8_t resolution = 96, uint8_t tempo = 120,
                               uint8_t beatsPerBar = 4, uint8_t version = 2, int count = -1)
{
    std::vector<uint8_t> f = {version, static_cast<uint8_t>(count < 0 ? tracks.size() : static_cast<size_t>(count)),
                              resolution, tempo, beatsPerBar, 0};
    for (const Track& t : tracks) {
        f.push_back(t.id);
        f.push_back(static_cast<uint8_t>(t.body.size()));
        f.push_back(static_cast<uint8_t>(t.body.size() >> 8));
        f.insert(f.end(), t.body.begin(), t.body.end());
    }
    return f;
}

// A body of events at the given ticks (each below 128 apart), event bytes 1, 2, 3, ...
std::vector<uint8_t> Body(const std::vector<int>& times)
{
    // A body is a first delay, then pairs of event byte and delay to the next event. Ticks 0, 12,
    // 24, 36, 100 become 0, 1, 12, 2, 12, 3, 12, 4, 64, 5, 0. The list must not be empty, as
    // times[0] is read at once.
    std::vector<uint8_t> b = {static_cast<uint8_t>(times[0])};
    for (size_t i = 0; i < times.size(); ++i) {
        b.push_back(static_cast<uint8_t>(i + 1));
        b.push_back(static_cast<uint8_t>(i + 1 < times.size() ? times[i + 1] - times[i] : 0));
    }
    return b;
}

class SequencerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(dir_.Path());
        host::SetDataDir("");
    }
    void TearDown() override { host::SetPackageDir(""); }
    void Put(const std::vector<uint8_t>& bytes) { dir_.Put("track.bin", bytes); }
    std::vector<int32_t> Events(const EventTrackSequencer& s)
    {
        // Stops at the -1 that follows the last event of the step; slots beyond it may still hold
        // events of an earlier step.
        std::vector<int32_t> e;
        for (int n = 0; s.GetEvent(n) != -1; ++n)
            e.push_back(s.GetEvent(n));
        return e;
    }

    testsupport::TempDir dir_;
    RecordingOwner owner_;
};

TEST_F(SequencerTest, FindsTheTrackById)
{
    // Track 7 comes last, so finding it means stepping over two others by their lengths.
    Put(TrackFile({{5, {0, 50, 0}}, {6, {0, 60, 0}}, {7, {0, 70, 0}}}));
    EventTrackSequencer s(&owner_);
    EXPECT_FALSE(s.IsActive());
    EXPECT_EQ(s.GetEvent(0), -1) << "no capacity before a track is open";
    ASSERT_TRUE(s.Open(CString8("track.bin"), 7, 16));
    EXPECT_TRUE(s.IsActive());
    EXPECT_EQ(s.Advance(0), 1);
    EXPECT_EQ(s.GetEvent(0), 70);
    EXPECT_TRUE(owner_.failures.empty());

    EventTrackSequencer missing(&owner_);
    EXPECT_FALSE(missing.Open(CString8("track.bin"), 8, 16));
    ASSERT_EQ(owner_.failures.size(), 1u);
    EXPECT_EQ(owner_.failures[0], "Error: track ID/midi channel 8 not found.");
    EXPECT_FALSE(missing.IsActive());
}

TEST_F(SequencerTest, BadFilesEndTheProgram)
{
    struct Case {
        std::vector<uint8_t> file;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {TrackFile({{0, {0, 1, 0}}}, 96, 120, 4, 3),
         "Error: extracted midi data is not compatible.\nRequired version: 2\n, Found version: 3"},
        {TrackFile({{16, {0, 1, 0}}}), "Error: invalid track ID in data file: 16; searching for track: 0"},
        // The body is shorter in the file than its length says.
        {[] {
             auto f = TrackFile({{0, {0, 1, 0, 2, 0}}});
             f.resize(f.size() - 2);
             return f;
         }(),
         "Error: track ID/midi channel 0 is truncated."},
        // A track to pass over that runs past the end.
        {[] {
             auto f = TrackFile({{3, {0, 1, 0}}, {0, {0, 1, 0}}});
             // Byte 7 is the low length byte of the first track, after six header bytes and the
             // id. Saying 200 instead of 3 puts the next track at byte 209 of an 18-byte file.
             f[7] = 200;
             return f;
         }(),
         "Error: track ID/midi channel 0 is truncated."},
        {{2, 1, 96}, "Error: track ID/midi channel 0 is truncated."},
        {{}, "Error: track ID/midi channel 0 is truncated."},
    };
    for (const Case& c : cases) {
        Put(c.file);
        // The owner is shared by all cases, so it is emptied for the count of one failure to
        // belong to this file.
        owner_.failures.clear();
        EventTrackSequencer s(&owner_);
        EXPECT_FALSE(s.Open(CString8("track.bin"), 0, 16));
        ASSERT_EQ(owner_.failures.size(), 1u) << c.failure;
        EXPECT_EQ(owner_.failures[0], c.failure);
    }
    owner_.failures.clear();
    EventTrackSequencer s(&owner_);
    EXPECT_FALSE(s.Open(CString8("nothing.bin"), 0, 16));
    EXPECT_FALSE(s.Open(CString8("../track.bin"), 0, 16)) << "a path outside the package is refused";
    ASSERT_EQ(owner_.failures.size(), 2u);
    EXPECT_EQ(owner_.failures[0], "Error: could not open nothing.bin");
    EXPECT_EQ(owner_.failures[1], "Error: could not open ../track.bin");
}

// The largest file the format allows (255 tracks of the longest body) loads its last track; a
// file past that cap fails as one that does not open, with a warning naming it and its size,
// before anything of it is read.
TEST_F(SequencerTest, FilesPastTheLargestATrackFileCanBeAreRefused)
{
    // That makes 6 + 255 * (3 + 65535) = 16712196 bytes, just under the limit of 16777216 that the
    // warning below names.
    std::vector<Track> tracks;
    for (int id = 0; id < 255; ++id)
        tracks.push_back({static_cast<uint8_t>(id), std::vector<uint8_t>(0xFFFF, 0)});
    // The body is otherwise zeros, which would read as a long run of events at tick 0. One event,
    // 99, followed by a delay of 127 ticks makes the first step deliver exactly one.
    tracks.back().body[1] = 99;
    tracks.back().body[2] = 0x7F;  // the next event is far off
    Put(TrackFile(tracks));
    EventTrackSequencer largest(&owner_);
    ASSERT_TRUE(largest.Open(CString8("track.bin"), 254, 16));
    EXPECT_EQ(largest.Advance(0), 1);
    EXPECT_EQ(largest.GetEvent(0), 99);
    EXPECT_TRUE(owner_.failures.empty());

    // One byte past the limit, and 3 GiB, a size that does not fit in a signed 32-bit integer.
    for (const int64_t size : {int64_t{16} << 20 | 1, int64_t{3} << 30}) {
        SCOPED_TRACE(size);
        Put(TrackFile({{0, {0, 1, 0}}}));
        // Only the length grows; the start stays a valid track file, so nothing but the size can
        // cause the refusal.
        ASSERT_EQ(::truncate(dir_.File("track.bin").c_str(), static_cast<off_t>(size)), 0);
        owner_.failures.clear();
        testsupport::LogCapture log;
        // With 64 MiB to spare, an attempt to hold the 3 GiB file in memory could not succeed.
        EXPECT_TRUE(testsupport::RunWithMemoryHeadroom(uint64_t{64} << 20, [this] {
            EventTrackSequencer s(&owner_);
            return !s.Open(CString8("track.bin"), 0, 16);
        }));
        EventTrackSequencer s(&owner_);
        EXPECT_FALSE(s.Open(CString8("track.bin"), 0, 16));
        EXPECT_EQ(owner_.failures, std::vector<std::string>{"Error: could not open track.bin"});
        EXPECT_TRUE(log.Saw(kLogWarning, "the file \"track.bin\" is " + std::to_string(size) +
                                             " bytes, more than the 16777216 such a file may have: it is not read"))
            << log.All();
    }

    // A load that a stop signal cuts short is no fault of the file: nothing is told.
    Put(TrackFile({{0, {0, 1, 0}}}));
    owner_.failures.clear();
    host::RaiseStopFlag(SIGTERM);
    EventTrackSequencer stopped(&owner_);
    const bool opened = stopped.Open(CString8("track.bin"), 0, 16);
    // The flag is lowered before the checks, so a failed one cannot leave it raised for later
    // loads.
    host::RaiseStopFlag(0);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(stopped.IsActive());
    EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(SequencerTest, TrackCountZeroTakesTheFirstTrack)
{
    // The header says zero tracks though one with id 9 follows. Asking for track 3 still opens it,
    // so the id is not compared in this case.
    Put(TrackFile({{9, {0, 42, 0}}}, 96, 120, 4, 2, 0));
    EventTrackSequencer s(&owner_);
    ASSERT_TRUE(s.Open(CString8("track.bin"), 3, 16));
    EXPECT_EQ(s.Advance(0), 1);
    EXPECT_EQ(s.GetEvent(0), 42);
}

TEST_F(SequencerTest, StepsCollectTheEventsBelowTheStepMinusHalfAStep)
{
    Put(TrackFile({{0, Body({0, 12, 24, 36, 100})}}));
    EventTrackSequencer s(&owner_);
    ASSERT_TRUE(s.Open(CString8("track.bin"), 0, 16));
    // A bar is 96 * 4 = 384 ticks, and 16 steps to the bar make 24 ticks each.
    EXPECT_EQ(s.GetStep(), 24);
    EXPECT_EQ(s.GetHalfStep(), 12);
    // Advance(0) takes a step on each call, without a clock to hold it back. The limit is the step
    // position less half a step, here 24 - 12 = 12, and an event on the limit itself waits.
    EXPECT_EQ(s.Advance(0), 1);  // step 24: below 12
    EXPECT_EQ(Events(s), (std::vector<int32_t>{1}));
    EXPECT_EQ(s.Advance(0), 2);  // step 48: 12 and 24; 36 waits
    EXPECT_EQ(Events(s), (std::vector<int32_t>{2, 3}));
    // Step 72 has the limit 60, which lets in the event at 36.
    EXPECT_EQ(s.Advance(0), 1);
    EXPECT_EQ(Events(s), (std::vector<int32_t>{4}));
    EXPECT_EQ(s.Advance(0), 0);  // step 96: 100 waits
    // The limit is now 120 - 12 = 108, so the event at 100 is due.
    EXPECT_EQ(s.Advance(0), 1);  // step 120: 100
    EXPECT_EQ(Events(s), (std::vector<int32_t>{5}));
    EXPECT_TRUE(s.IsEndOfTrack());
    EXPECT_EQ(s.Advance(0), -1);
    // A new open starts again.
    ASSERT_TRUE(s.Open(CString8("track.bin"), 0, 16));
    EXPECT_EQ(s.Advance(0), 1);
}

TEST_F(SequencerTest, TheClockHoldsTheSteps)
{
    Put(TrackFile({{0, Body({0, 100, 200})}}));
    EventTrackSequencer s(&owner_);
    ASSERT_TRUE(s.Open(CString8("track.bin"), 0, 4));  // step 96
    // The argument is song time in milliseconds: 1000 * 120 * 96 / 60000 = 192 ticks. The steps
    // follow one per call until they are level with that, at 96 and 192.
    EXPECT_EQ(s.Advance(1000), 1);
    EXPECT_EQ(s.GetSongPosition(), 192);
    EXPECT_EQ(s.Advance(1000), 1);  // step 192: level with the clock
    // Not yet the end of the track, which would be -1: the event at 200 is still to come, but the
    // clock has not moved.
    EXPECT_EQ(s.Advance(1000), 0);
    EXPECT_EQ(s.Advance(1000), 0);
    // Numbers count from 1: 192 / 96 + 1 = 3 beats, and 192 / 48 + 1 = 5 half steps. The true form
    // wraps the count, so the fifth half step reads as 1.
    EXPECT_EQ(s.GetBeatNumber(false), 3);
    EXPECT_EQ(s.GetBeatNumber(true), 3);
    EXPECT_EQ(s.GetHalfStepNumber(false), 5);
    EXPECT_EQ(s.GetHalfStepNumber(true), 1);
    // GetBar gives the beat number and GetBeat the half-step number, whatever their names suggest.
    EXPECT_EQ(s.GetBar(true), s.GetBeatNumber(true));
    EXPECT_EQ(s.GetBeat(false), s.GetHalfStepNumber(false));
}

TEST_F(SequencerTest, ALongSongKeepsAdvancing)
{
    Put(TrackFile({{0, Body({0, 100})}}));
    EventTrackSequencer s(&owner_);
    ASSERT_TRUE(s.Open(CString8("track.bin"), 0, 4));
    // 200 s at 120 bpm and resolution 96: the product passes 2^31.
    EXPECT_GE(s.Advance(200000), 0);
    // 200000 * 120 * 96 = 2304000000, and divided by 60000 that is 38400 ticks, or 400 whole
    // beats. The next beat is number 401, the first of its bar.
    EXPECT_EQ(s.GetSongPosition(), 38400);
    EXPECT_EQ(s.GetBeatNumber(false), 401);
    EXPECT_EQ(s.GetBeatNumber(true), 1);
}

TEST_F(SequencerTest, AtMostThirtyEventsAStep)
{
    std::vector<int> times(40, 0);
    Put(TrackFile({{0, Body(times)}}));
    EventTrackSequencer s(&owner_);
    ASSERT_TRUE(s.Open(CString8("track.bin"), 0, 16));
    EXPECT_EQ(s.Advance(0), 30);
    EXPECT_EQ(s.GetEvent(29), 30);
    EXPECT_EQ(s.GetEvent(30), -1);
    // The ten events that found no room are kept for the next step and not dropped.
    EXPECT_EQ(s.Advance(0), 10);
    EXPECT_EQ(s.GetEvent(0), 31);
    EXPECT_EQ(s.GetEvent(10), -1);
    EXPECT_EQ(s.GetEvent(29), 30) << "past the -1: what the earlier step left";
    // Slots 0 to 31 can be read. Slot 30 took the -1 after the full step, and slot 31 lies beyond
    // even that.
    EXPECT_EQ(s.GetEvent(31), 0) << "never written";
    EXPECT_EQ(s.GetEvent(32), -1);
    EXPECT_EQ(s.GetEvent(-1), -1);
}

TEST_F(SequencerTest, TempoIsClampedWithALogLine)
{
    testsupport::LogCapture log;
    Put(TrackFile({{0, Body({0})}}));
    EventTrackSequencer s(&owner_);
    ASSERT_TRUE(s.Open(CString8("track.bin"), 0, 16));
    EXPECT_EQ(s.GetTempo(), 120);
    // The limits are 20 and 255; the log line quotes the value asked for, not the one set.
    s.SetTempo(10);
    EXPECT_EQ(s.GetTempo(), 20);
    EXPECT_TRUE(log.Saw(kLogError, "Error: tempo value (10) is invalid.\nTempo is set to lower limit of 20 bpm."));
    s.SetTempo(300);
    EXPECT_EQ(s.GetTempo(), 255);
    EXPECT_TRUE(log.Saw(kLogError, "Error: tempo value (300) is invalid.\nTempo is set to upper limit of 255 bpm."));
    s.SetTempo(77);
    EXPECT_EQ(s.GetTempo(), 77);
}

TEST_F(SequencerTest, ZeroDivisorsAndShortBodiesStayDefined)
{
    // Resolution, beats per bar and steps per bar are all zero, and each would be a divisor. The
    // step falls back to 1 and the numbers to 1.
    Put(TrackFile({{0, {}}}, 0, 120, 0));
    EventTrackSequencer s(&owner_);
    ASSERT_TRUE(s.Open(CString8("track.bin"), 0, 0));
    EXPECT_EQ(s.GetStep(), 1);
    EXPECT_EQ(s.GetBeatNumber(true), 1);
    EXPECT_EQ(s.GetBeatNumber(false), 1);
    EXPECT_EQ(s.GetHalfStepNumber(true), 1);
    EXPECT_EQ(s.Advance(100), -1) << "an empty body is the end of the track";

    // In turn: a delay with no event, a delay byte with its top bit set and nothing after it, an
    // event with no delay after it, and such a cut delay after a complete event. Each must run out
    // as an end of track.
    for (const std::vector<uint8_t>& body :
         {std::vector<uint8_t>{5}, std::vector<uint8_t>{0x81}, std::vector<uint8_t>{0, 9},
          std::vector<uint8_t>{0, 1, 0x81}}) {
        Put(TrackFile({{0, body}}));
        EventTrackSequencer t(&owner_);
        ASSERT_TRUE(t.Open(CString8("track.bin"), 0, 16));
        int steps = 0;
        // The cap of 100 turns a track that never ends into a failed check instead of a hang.
        while (t.Advance(0) >= 0 && steps < 100)
            ++steps;
        EXPECT_LT(steps, 100);
    }
    EXPECT_TRUE(owner_.failures.empty());
}

}  // namespace
