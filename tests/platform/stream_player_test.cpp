/*
 * Drives the stream player calls, which take no player argument, against a fixture that publishes
 * its own app object through the global theApp. Each test then checks the effect on the player
 * held by that app, or on the audio device's volume. Setup must create the player and set theApp
 * before any call, and teardown undoes both.
 */
#include <gtest/gtest.h>

#include "audio/audio_player.h"
#include "core/string8.h"
#include "host/wave_out.h"
#include "platform/win_ce_app.h"
#include "platform/window_proc.h"

namespace {

class StreamPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.streamPlayer = AudioPlayerCreate();
        theApp = &app_;
    }
    void TearDown() override
    {
        AudioPlayerDestroy(app_.streamPlayer);
        app_.streamPlayer = nullptr;
        theApp = nullptr;
    }

    CWinCEApp app_;
};

TEST_F(StreamPlayerTest, VolumeIsAPercentOfFullScaleOnBothChannels)
{
    // Out-of-range percents clamp to 0 or 100, and fractions are dropped: 50 percent of 65535 is
    // 32767.5, giving 32767.
    const std::pair<int32_t, uint32_t> cases[] = {
        {50, 32767}, {150, 65535}, {-5, 0}, {100, 65535}, {0, 0}, {1, 655}, {INT32_MAX, 65535}, {INT32_MIN, 0},
    };
    for (const auto& [percent, level] : cases) {
        StreamPlayerSetVolume(percent);
        // The low and high 16 bits each hold one channel's level.
        EXPECT_EQ(host::AudioDevice()->Volume(), level | (level << 16)) << "the device-wide volume: " << percent;
    }
}

TEST_F(StreamPlayerTest, OpenDoublesPercentSignsAndNeedsAStream)
{
    EXPECT_TRUE(StreamPlayerOpen(CString8("http://radio.test/a%20b?q=%41")));
    EXPECT_EQ(app_.streamPlayer->GetNetReader().GetUrl(), u"http://radio.test/a%%20b?q=%%41");
    EXPECT_EQ(app_.streamPlayer->GetSourceKind(), kSourceNetStream);
    StreamPlayerPlay();
    StreamPlayerStop();
    EXPECT_EQ(app_.streamPlayer->GetStatus(), kPlayerStopped);
    // Closing straight from playing, without a stop first, must also end in the stopped state.
    StreamPlayerPlay();
    StreamPlayerClose();
    EXPECT_EQ(app_.streamPlayer->GetSourceKind(), kSourceNone);
    EXPECT_EQ(app_.streamPlayer->GetStatus(), kPlayerStopped);

    EXPECT_FALSE(StreamPlayerOpen(CString8("ftp://radio.test/")));
    EXPECT_EQ(app_.streamPlayer->GetSourceKind(), kSourceNone);
    EXPECT_EQ(AudioPlayerPlay(app_.streamPlayer), 0) << "nothing to play";
}

TEST_F(StreamPlayerTest, ControlsDoNothingWithoutAPlayer)
{
    AudioPlayerDestroy(app_.streamPlayer);
    // Cleared because TearDown destroys this pointer again; null makes that second call harmless.
    app_.streamPlayer = nullptr;
    EXPECT_FALSE(StreamPlayerOpen(CString8("http://radio.test/")));
    StreamPlayerPlay();
    StreamPlayerStop();
    StreamPlayerClose();
    StreamPlayerSetVolume(50);
    theApp = nullptr;
    EXPECT_FALSE(StreamPlayerOpen(CString8("http://radio.test/")));
    StreamPlayerSetVolume(50);

    // The facade takes null players too.
    AudioPlayerDestroy(nullptr);
    AudioPlayerPlay(nullptr);
    EXPECT_EQ(AudioPlayerOpenUrl(nullptr, u"http://x/"), 0);
}

}  // namespace
