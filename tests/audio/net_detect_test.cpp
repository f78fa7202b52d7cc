/*
 * Tests the helpers that tell what kind of stream has arrived and what title it carries. MPEG
 * detection runs on the start of real fixture files, ID3 titles on tags built in memory by Id3,
 * and Ogg titles on a filled-in OggTagInfo. Both title sources follow the same rule: artist, dash,
 * title, or the title alone when the artist is empty. The delays between reconnect attempts are
 * checked against a fixed table.
 */
#include "audio/net_detect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/audio/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds an ID3v2.3 tag with a title and an artist frame. An empty text leaves its frame out
// altogether, which is how the cases below get a tag without an artist or without a title.
std::vector<uint8_t> Id3(const std::string& title, const std::string& artist)
{
    std::vector<uint8_t> body;
    auto frame = [&](const char* id, const std::string& text) {
        if (text.empty())
            return;
        // The frame size counts the text encoding byte in front of the text, hence the 1. After
        // the size come two flag bytes and that encoding byte, all zero.
        const uint32_t size = static_cast<uint32_t>(text.size() + 1);
        body.insert(body.end(), id, id + 4);
        body.insert(body.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 0, 0, 0});
        body.insert(body.end(), text.begin(), text.end());
    };
    frame("TIT2", title);
    frame("TPE1", artist);
    const uint32_t size = static_cast<uint32_t>(body.size());
    // The tag size uses 7 bits per byte, unlike the plain 32-bit frame sizes. Two texts of 254
    // characters make 2 * 265 = 530 bytes, stored as 0, 0, 4, 18 because 4 * 128 + 18 = 530.
    std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F), uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

TEST(NetDetect, MpegIsFoundByTwoFramesInARow)
{
    const auto mp3 = ReadFixture("cbr128_44100_stereo.mp3");
    std::vector<uint8_t> chunk(mp3.begin(), mp3.begin() + 4096);
    MpegFrameHeader header;
    EXPECT_TRUE(DetectMpegStream(chunk.data(), 4096, &header));
    EXPECT_EQ(header.sampleRate, 44100);
    EXPECT_EQ(header.channels, 2);
    // One frame alone (its successor not inside the chunk) is not enough.
    EXPECT_FALSE(DetectMpegStream(chunk.data(), header.frameLength + 4, &header));
    const auto ogg = ReadFixture("tones_44100_stereo.ogg");
    EXPECT_FALSE(DetectMpegStream(ogg.data(), 4096, &header));
    EXPECT_FALSE(DetectMpegStream(chunk.data(), 4, &header));
    // MPEG behind an Ogg page's capture pattern is still MPEG (tested first by the player).
    std::vector<uint8_t> both{'O', 'g', 'g', 'S', 0, 2};
    // The first MPEG header now sits at offset 6, so detection has to search forward and not just
    // test the first bytes.
    both.insert(both.end(), chunk.begin(), chunk.end());
    EXPECT_TRUE(DetectMpegStream(both.data(), static_cast<int32_t>(both.size()), &header));
}

TEST(NetDetect, Id3StationTitles)
{
    struct Case {
        std::string title;
        std::string artist;
        std::u16string expected;
    } cases[] = {
        {"Song", "Band", u"Band - Song"},
        {"Song", "", u"Song"},
        {"", "Band", u""},
        {std::string(254, 't'), std::string(254, 'a'), std::u16string(254, u'a') + u" - " + std::u16string(254, u't')},
    };
    for (const auto& c : cases) {
        const auto tag = Id3(c.title, c.artist);
        EXPECT_EQ(Id3StationTitle(tag.data(), static_cast<int32_t>(tag.size())), c.expected);
    }
    const uint8_t none[] = {'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Id3StationTitle(none, sizeof none), u"");
}

TEST(NetDetect, OggTitlesAndReconnectDelays)
{
    OggTagInfo tags{};
    EXPECT_EQ(OggStreamTitle(tags), u"");
    // copy writes no terminator; the title ends because the structure was zero-filled above.
    std::u16string(u"Song").copy(tags.title, 4);
    EXPECT_EQ(OggStreamTitle(tags), u"Song");
    std::u16string(u"Band").copy(tags.artist, 4);
    EXPECT_EQ(OggStreamTitle(tags), u"Band - Song");
    // The delay doubles with each attempt until 32000 would pass the limit of 30000, where it
    // stays.
    const int expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};  // the default timings
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ReconnectDelayMs(i), expected[i]);
}

}  // namespace
