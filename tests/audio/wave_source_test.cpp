/*
 * Builds small wave files in memory, plays them through an audio player on a test rig, and
 * compares the captured samples with the bytes put in. Fmt, Ramp, Chunk and Riff make the bytes,
 * and PlayWhole runs the cycle of open, play, wait for the stop, then capture. Each test gets one
 * player, so files opened in turn within a test share its state. The matrix test takes its files
 * and expected samples from the fixtures folder instead.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/audio_player.h"
#include "tests/audio/player_rig.h"
#include "tests/support/wave_data.h"

namespace {

using testsupport::Chunk;
using testsupport::Put16;
using testsupport::Put32;

using playertest::PlayerRig;
using playertest::ReadFixture;

// The fields written take 16 bytes; the final resize then cuts or zero-pads them to formatBytes.
// With 14 the bits field is lost, with 20 four zero bytes follow it for the caller to fill in.
std::vector<uint8_t> Fmt(int tag, int channels, int rate, int avg, int align, int bits, int formatBytes = 16)
{
    std::vector<uint8_t> f;
    Put16(f, static_cast<uint32_t>(tag));
    Put16(f, static_cast<uint32_t>(channels));
    Put32(f, static_cast<uint32_t>(rate));
    Put32(f, static_cast<uint32_t>(avg));
    Put16(f, static_cast<uint32_t>(align));
    Put16(f, static_cast<uint32_t>(bits));
    f.resize(static_cast<size_t>(formatBytes), 0);
    return f;
}

std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks)
{
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    // The size field counts what follows it: the chunks plus the four bytes of "WAVE".
    Put32(v, static_cast<uint32_t>(chunks.size() + 4));
    v.insert(v.end(), {'W', 'A', 'V', 'E'});
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
// 1792 + 1, which is 1 in the low byte. Samples played from a wrong offset therefore show up in a
// comparison.
std::vector<uint8_t> Ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

class WaveSourceTest : public PlayerRig {
protected:
    void SetUp() override
    {
        // The rig comes up first because the player is given the address of its queue.
        PlayerRig::SetUp();
        player_ = AudioPlayerCreate();
        AudioPlayerSetNotifyWindow(player_, &queue_);
    }
    void TearDown() override
    {
        // The player goes before the rig, since it was handed a pointer to the rig's queue.
        AudioPlayerDestroy(player_);
        PlayerRig::TearDown();
    }
    // Opens and plays the file to its end; the samples played.
    std::vector<uint8_t> PlayWhole(const std::string& name, const std::vector<uint8_t>& file,
                                   std::pair<int, int> end = {0, 0})
    {
        // EXPECT is used because ASSERT cannot return from a function that has a value; a failed
        // open is reported and the helper carries on.
        EXPECT_EQ(player_->OpenFile(Put(name, file)), 1) << name;
        EXPECT_EQ(player_->Play(), 1);
        // Waits for the stop, so the capture below is read after the play has ended. The last
        // status must equal end, whose second number is 1 when a play ends in an error.
        EXPECT_EQ(StatusesUntilStopped().back(), end) << name;
        return Capture(device_->OpenCount());
    }

    CAudioPlayer* player_ = nullptr;
};

// PCM at 8, 16 and 24 bits, A-law, mu-law, IMA and MS ADPCM, mono and stereo, 8 to 48 kHz: each
// plays exactly the samples its reference holds.
TEST_F(WaveSourceTest, TheWaveMatrixPlaysItsReferences)
{
    const std::string folder = std::string(CORVELLO_FIXTURES_DIR) + "/audio/wave";
    std::vector<std::string> names;
    // A folder that cannot be opened leaves names empty, and the size check after the sort then
    // fails the test.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".wav") == 0 && n.find("_source") == std::string::npos)
                names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    // readdir gives no fixed order; sorting makes each run go through the files alike.
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 34u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFixture("wave/" + name + ".wav");
        const std::vector<uint8_t> reference = ReadFixture("wave/" + name + ".ref");
        const std::vector<uint8_t> played = PlayWhole(name + ".wav", file);
        EXPECT_EQ(player_->GetSourceKind(), kSourceWaveFile);
        // rfind with position 0 is a test for the prefix.
        if (name.rfind("msadpcm", 0) == 0) {
            // sox stops at the samples its "fact" counts; the player plays the last block whole.
            ASSERT_GE(played.size(), reference.size());
            EXPECT_TRUE(std::equal(reference.begin(), reference.end(), played.begin()));
        } else {
            // Checked apart from the bytes, so a difference in length is reported as two numbers.
            EXPECT_EQ(played.size(), reference.size());
            EXPECT_TRUE(played == reference);
        }
    }
}

TEST_F(WaveSourceTest, LengthsSeeksAndChunks)
{
    std::vector<uint8_t> c;
    Chunk(c, "LIST", std::vector<uint8_t>(7, 'x'));  // odd size, no pad byte
    Chunk(c, "fmt ", Fmt(1, 2, 44100, 176400, 4, 16));
    Chunk(c, "LIST", std::vector<uint8_t>(5, 'y'));  // between "fmt " and "data": slid over
    // Taken before the data chunk is added: 12 bytes of RIFF header, the chunks so far, and the 8
    // bytes of the data chunk's own id and size.
    const size_t dataStart = 12 + c.size() + 8;
    Chunk(c, "data", Ramp(176400));
    const auto file = Riff(c);
    ASSERT_EQ(player_->OpenFile(Put("a.wav", file)), 1);
    // Length counts samples per channel: 176400 bytes / 4 bytes per frame = 44100.
    EXPECT_EQ(player_->GetLength(), 44100u);
    // 176400 bytes/s x 8 / 1000 = 1411.2, cut to 1411.
    EXPECT_EQ(player_->GetFormat().bitRate, 1411);
    // 500 ms at 176400 bytes/s is 88200 bytes. The refused seek below must leave this position
    // alone, as the play after it starts here.
    ASSERT_EQ(player_->Seek(500), 1);
    EXPECT_EQ(player_->Seek(1000), 0) << "the length is 1000 ms";

    // Played after the seek: from 88200 bytes past the data start.
    ASSERT_EQ(player_->Play(), 1);
    StatusesUntilStopped();
    const std::vector<uint8_t> played = Capture(device_->OpenCount());
    ASSERT_EQ(played.size(), 88200u);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), file.begin() + static_cast<std::ptrdiff_t>(dataStart + 88200)));

    // A "data" size beyond the file is cut to the bytes there.
    std::vector<uint8_t> cut;
    Chunk(cut, "fmt ", Fmt(1, 1, 8000, 16000, 2, 16));
    Chunk(cut, "data", Ramp(1000), 1 << 30);
    EXPECT_EQ(PlayWhole("cut.wav", Riff(cut)).size(), 1000u);
    EXPECT_EQ(player_->GetLength(), 500u);
}

TEST_F(WaveSourceTest, RefusedFilesDoNotOpen)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    // Puts fmt in a file that is otherwise playable. Without data, a LIST chunk of the same size
    // takes its place, so the file is not shorter, only lacking the "data" id.
    auto with = [](std::vector<uint8_t> fmt, bool fact8 = false, bool data = true) {
        std::vector<uint8_t> c;
        Chunk(c, "fmt ", fmt);
        if (fact8)
            Chunk(c, "fact", std::vector<uint8_t>(8, 0));
        if (data)
            Chunk(c, "data", Ramp(400));
        else
            Chunk(c, "LIST", Ramp(400));
        return Riff(c);
    };
    const Case cases[] = {
        {"no data", with(Fmt(1, 1, 8000, 16000, 2, 16), false, false)},
        {"fact of size 8", with(Fmt(1, 1, 8000, 16000, 2, 16), true)},
        {"fmt under 16 bytes", with(Fmt(1, 1, 8000, 16000, 2, 16, 14))},
        {"no channels", with(Fmt(1, 0, 8000, 16000, 2, 16))},
        {"three channels", with(Fmt(1, 3, 8000, 48000, 6, 16))},
        {"rate 0", with(Fmt(1, 1, 0, 16000, 2, 16))},
        {"rate 500", with(Fmt(1, 1, 500, 1000, 2, 16))},
        {"average 0", with(Fmt(1, 1, 8000, 0, 2, 16))},
        {"PCM bits 12", with(Fmt(1, 1, 8000, 16000, 2, 12))},
        {"PCM align not channels x bits", with(Fmt(1, 2, 8000, 32000, 2, 16))},
        {"block align 0", with(Fmt(1, 1, 8000, 16000, 0, 16))},
        {"block align 8192", with(Fmt(0x11, 1, 8000, 4000, 8192, 4, 20))},
        {"IMA of 3 bits", with(Fmt(0x11, 1, 8000, 4000, 256, 3, 20))},
        {"MS ADPCM without coefficients", with(Fmt(2, 1, 8000, 4000, 256, 4, 20))},
        {"unknown tag", with(Fmt(0x55, 1, 8000, 4000, 1, 0, 18))},
        {"junk", Ramp(2000)},
    };
    for (const Case& c : cases) {
        // One player takes all the cases, so each refusal must also leave it without a source.
        EXPECT_EQ(player_->OpenFile(Put("bad.wav", c.file)), 0) << c.what;
        EXPECT_EQ(player_->GetSourceKind(), kSourceNone) << c.what;
    }
}

// A "fmt " of 16 bytes reads as 18 with no extra bytes; an IMA block with a bad step index
// ends the play with the error flag.
TEST_F(WaveSourceTest, ShortFormatAndBadBlocks)
{
    std::vector<uint8_t> c;
    Chunk(c, "fmt ", Fmt(1, 1, 8000, 8000, 1, 8, 16));
    Chunk(c, "data", Ramp(801));  // odd: no pad byte follows
    EXPECT_EQ(PlayWhole("short.wav", Riff(c)), Ramp(801));

    std::vector<uint8_t> ima;
    // One IMA mono block of 256 bytes holds a 4-byte header and 252 x 2 nibbles, plus the sample
    // in the header: 505 samples. The average is 8000 x 256 / 505 = 4055. Byte 16 gives the size
    // of the extra data, and bytes 18 and 19 hold the 505, low byte first.
    std::vector<uint8_t> fmt = Fmt(0x11, 1, 8000, 4055, 256, 4, 20);
    fmt[16] = 2;
    fmt[18] = static_cast<uint8_t>(505 & 0xFF);
    fmt[19] = static_cast<uint8_t>(505 >> 8);
    Chunk(ima, "fmt ", fmt);
    // Two blocks of 256 bytes; byte 2 of each block is its step index, and the IMA step table ends
    // at index 88.
    std::vector<uint8_t> blocks(512, 0x11);
    blocks[2] = 30;
    blocks[256 + 2] = 200;  // the second block's step index is beyond the table
    Chunk(ima, "data", blocks);
    PlayWhole("badblock.wav", Riff(ima), {0, 1});
}

}  // namespace
