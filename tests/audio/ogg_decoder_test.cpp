/*
 * Checks the streaming and the file-based Ogg decoders against PCM from the reference decoder,
 * byte for byte, and pins the rules of two text helpers. Stream tests mostly go through one driver
 * that loads the first bytes, calls Sync, then loops over tags, input and Decode until the data
 * runs out or an error comes back. The order matters: Sync must accept the stream before its info
 * is read, and input is given only when the decoder asks for some. What the driver gathers is then
 * compared with the reference or with the tags known to be in the fixtures.
 */
#include "audio/ogg_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tremor_reference.h"

namespace {

// A file that can't be opened gives an empty vector rather than a failure, so callers that would
// be misled by this assert that the bytes are not empty.
std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/audio/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::u16string Units(const char16_t* text)
{
    return std::u16string(text);
}

// What one run leaves behind. If Sync refuses the stream, pcm and tags stay empty and info keeps
// its zeros.
struct StreamRun {
    std::vector<uint8_t> pcm;
    int result = 0;  // the last non-zero answer of Decode, or 0
    std::vector<OggTagInfo> tags;  // every non-empty tag record, in order
    OggStreamInfo info{};
};

// Feeds the bytes as the network playback does: the first chunk to Sync, then chunks of up to
// `chunk` bytes whenever the decoder asks, into output blocks of `room` bytes.
StreamRun FeedStream(const std::vector<uint8_t>& bytes, size_t chunk, uint32_t room)
{
    StreamRun run;
    COggStreamDecoder* decoder = COggStreamDecoder::Create();
    size_t at = std::min(bytes.size(), size_t{kOggInputSpan});
    std::memcpy(decoder->InputBuffer(), bytes.data(), at);
    decoder->SetInputLength(static_cast<int32_t>(at));
    if (decoder->Sync() != 1) {
        // This value comes from the helper, not from Decode, so a refused stream can't pass for a
        // run that ended with 0.
        run.result = -100;
        COggStreamDecoder::Destroy(decoder);
        return run;
    }
    decoder->GetInfo(&run.info);
    std::vector<uint8_t> block(room);
    int idle = 0;
    for (;;) {
        OggTagInfo tags;
        // Asked before every Decode, so that tags of a later link in a chained stream are caught
        // too. A record without a title is not kept. The tests count records, so GetTags has to
        // hand out each title only once.
        decoder->GetTags(&tags);
        if (tags.title[0] != 0)
            run.tags.push_back(tags);
        if (decoder->InputLength() != 0) {
            // The smallest of three limits: the test's chunk, what is left of the file and what
            // the decoder asks for. With a chunk of 1000 and 300 bytes left, 300 are given.
            const size_t n = std::min({chunk, bytes.size() - at, static_cast<size_t>(decoder->InputLength())});
            // Zero means the file is used up. Two empty inputs are still passed on, giving the
            // decoder turns to deliver what it holds; the third request ends the run.
            if (n == 0 && ++idle > 2)
                break;
            std::memcpy(decoder->InputBuffer(), bytes.data() + at, n);
            decoder->SetInputLength(static_cast<int32_t>(n));
            at += n;
        }
        uint32_t produced = 0;
        const int result = decoder->Decode(block.data(), room, &produced);
        // Appended before the result is looked at, so PCM delivered together with an error is
        // kept.
        run.pcm.insert(run.pcm.end(), block.begin(), block.begin() + produced);
        // Only negative answers stop the run and are stored; zero and positive ones let the loop
        // go on.
        if (result < 0) {
            run.result = result;
            break;
        }
    }
    COggStreamDecoder::Destroy(decoder);
    return run;
}

// The PCM must not depend on how input and output are cut up. The chunks of 1000 and 777 bytes
// split the file at odd places, and a room of 4 bytes holds just two 16-bit mono samples per call.
TEST(OggStreamDecoder, EqualsTremorForEveryFixtureAndChunking)
{
    struct Case {
        const char* file;
        size_t chunk;
        uint32_t room;
    } cases[] = {
        {"tones_44100_stereo.ogg", 4096, 2048},
        {"tones_44100_stereo.ogg", 4096, 16384},
        {"tones_44100_stereo.ogg", 1000, 2048},
        {"tones_22050_mono.ogg", 4096, 2048},
        {"tones_22050_mono.ogg", 777, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " chunk " + std::to_string(c.chunk) + " room " + std::to_string(c.room));
        const auto bytes = ReadFixture(c.file);
        ASSERT_FALSE(bytes.empty());
        const StreamRun run = FeedStream(bytes, c.chunk, c.room);
        EXPECT_EQ(run.result, 0);
        const auto reference = testsupport::BareTremor(bytes);
        // Without this, two empty results would compare equal and the case would pass with nothing
        // decoded.
        ASSERT_FALSE(reference.empty());
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of the PCM.
        EXPECT_TRUE(run.pcm == reference) << run.pcm.size() << " bytes vs " << reference.size();
    }
}

TEST(OggStreamDecoder, InfoOfTheStream)
{
    const StreamRun stereo = FeedStream(ReadFixture("tones_44100_stereo.ogg"), 4096, 2048);
    EXPECT_EQ(stereo.info.channels, 2);
    EXPECT_EQ(stereo.info.sampleRate, 44100);
    // The nominal bitrate depends on how the fixture was encoded, so only its being set is
    // checked.
    EXPECT_GT(stereo.info.bitrateNominal, 0);
    const StreamRun mono = FeedStream(ReadFixture("tones_22050_mono.ogg"), 4096, 2048);
    EXPECT_EQ(mono.info.channels, 1);
    EXPECT_EQ(mono.info.sampleRate, 22050);
}

TEST(OggStreamDecoder, CommentsAreReadOnceWithUpperCasedNamesAndCutValues)
{
    const StreamRun stereo = FeedStream(ReadFixture("tones_44100_stereo.ogg"), 4096, 2048);
    ASSERT_EQ(stereo.tags.size(), 1u);
    EXPECT_EQ(Units(stereo.tags[0].title), u"Stereo Tones");  // written as "title="
    EXPECT_EQ(Units(stereo.tags[0].artist), u"Corvello");
    EXPECT_EQ(Units(stereo.tags[0].album), u"Fixtures");
    const StreamRun mono = FeedStream(ReadFixture("tones_22050_mono.ogg"), 4096, 2048);
    ASSERT_EQ(mono.tags.size(), 1u);
    // The value is cut to 63 units, and the cut text still ends in a terminator, as Units reads up
    // to one.
    EXPECT_EQ(Units(mono.tags[0].comment), std::u16string(63, u'x'));
    // Only the first "=" ends the name: a value's own "=" is no second comment on a later call.
    const StreamRun equals = FeedStream(ReadFixture("equals_22050_mono.ogg"), 4096, 2048);
    ASSERT_EQ(equals.tags.size(), 1u);
    EXPECT_EQ(Units(equals.tags[0].title), u"a=b=c");
    EXPECT_EQ(Units(equals.tags[0].artist), u"=x=");
}

// Two complete Ogg files are joined end to end. The decoder has to take the second file's headers
// in mid-stream, without a new Sync, and lose no PCM at the join.
TEST(OggStreamDecoder, ChainedStreamGoesOnAndYieldsTheSecondCommentsOnce)
{
    auto first = ReadFixture("tones_44100_stereo.ogg");
    const auto second = ReadFixture("tones_44100_stereo_b.ogg");
    auto chained = first;
    chained.insert(chained.end(), second.begin(), second.end());
    const StreamRun run = FeedStream(chained, 4096, 2048);
    EXPECT_EQ(run.result, 0);
    const auto reference = testsupport::BareTremor(chained);
    EXPECT_TRUE(run.pcm == reference) << run.pcm.size() << " bytes vs " << reference.size();
    ASSERT_EQ(run.tags.size(), 2u);
    EXPECT_EQ(Units(run.tags[0].title), u"Stereo Tones");
    EXPECT_EQ(Units(run.tags[1].title), u"Second Link");
    EXPECT_EQ(Units(run.tags[1].artist), u"Chain");
}

// The second link goes from 44100 Hz stereo to 22050 Hz mono. The caller has one format from
// GetInfo for the whole run, so the change must surface as an error.
TEST(OggStreamDecoder, ChainWhoseFormatChangesIsAnError)
{
    auto chained = ReadFixture("tones_44100_stereo.ogg");
    const auto mono = ReadFixture("tones_22050_mono.ogg");
    chained.insert(chained.end(), mono.begin(), mono.end());
    const StreamRun run = FeedStream(chained, 4096, 2048);
    EXPECT_EQ(run.result, kOggError);
    // The first link played whole before the error.
    const auto firstOnly = testsupport::BareTremor(ReadFixture("tones_44100_stereo.ogg"));
    EXPECT_GE(run.pcm.size(), firstOnly.size());
}

TEST(OggStreamDecoder, SyncRefusesWhatIsNotVorbis)
{
    const auto mp3 = ReadFixture("cbr128_44100_stereo.mp3");
    std::vector<uint8_t> notVorbis = mp3;
    notVorbis.resize(4096);
    auto ogg = ReadFixture("tones_44100_stereo.ogg");
    // Exactly 4096 bytes, starting one byte late, so the page's capture pattern is not at the
    // front although the rest is real Ogg data.
    std::vector<uint8_t> shifted(ogg.begin() + 1, ogg.begin() + 4097);  // no page at the start
    std::vector<uint8_t> zeros(4096, 0);
    for (const auto* bytes : {&notVorbis, &shifted, &zeros}) {
        COggStreamDecoder* decoder = COggStreamDecoder::Create();
        std::memcpy(decoder->InputBuffer(), bytes->data(), bytes->size());
        decoder->SetInputLength(static_cast<int32_t>(bytes->size()));
        EXPECT_EQ(decoder->Sync(), 0);
        // After a refusal the decoder asks for a full span of input again.
        EXPECT_EQ(decoder->InputLength(), kOggInputSpan);
        COggStreamDecoder::Destroy(decoder);
    }
}

TEST(OggStreamDecoder, LessRoomThanThePendingSamplesAnswersFullAndAsksNoInput)
{
    const auto bytes = ReadFixture("tones_44100_stereo.ogg");
    COggStreamDecoder* decoder = COggStreamDecoder::Create();
    size_t at = 0;
    std::memcpy(decoder->InputBuffer(), bytes.data(), kOggInputSpan);
    decoder->SetInputLength(kOggInputSpan);
    at = kOggInputSpan;
    ASSERT_EQ(decoder->Sync(), 1);
    // One 16-bit stereo frame takes 4 bytes, so not even a single frame fits here.
    uint8_t tiny[3];
    int result = 0;
    uint32_t produced = 0;
    // The headers take some input before any samples are pending, hence several turns. The limit
    // of 50 makes a decoder that never answers full fail the check below instead of hanging the
    // test.
    for (int turn = 0; turn < 50 && result != kOggOutputFull; ++turn) {
        if (decoder->InputLength() != 0) {
            std::memcpy(decoder->InputBuffer(), bytes.data() + at, kOggInputSpan);
            decoder->SetInputLength(kOggInputSpan);
            at += kOggInputSpan;
        }
        result = decoder->Decode(tiny, sizeof tiny, &produced);
    }
    EXPECT_EQ(result, kOggOutputFull);
    EXPECT_EQ(decoder->InputLength(), 0);
    // Asking again changes nothing: the samples stay pending and no bytes are produced.
    EXPECT_EQ(decoder->Decode(tiny, sizeof tiny, &produced), kOggOutputFull);
    EXPECT_EQ(produced, 0u);
    COggStreamDecoder::Destroy(decoder);
}

TEST(OggStreamDecoder, CorruptPagesEndInAnErrorOrTheEndNeverACrash)
{
    const auto bytes = ReadFixture("tones_44100_stereo.ogg");
    // The offsets reach from the headers to the last page. The first Vorbis page is 58 bytes long,
    // so offset 60 damages the header of the second one.
    for (size_t at : {size_t{60}, size_t{200}, size_t{5000}, size_t{9000}, bytes.size() - 20}) {
        auto bad = bytes;
        for (size_t k = at; k < at + 16 && k < bad.size(); ++k)
            bad[k] ^= 0x5A;
        // A Sync refusal is an accepted outcome too, since FeedStream reports it as a negative
        // result.
        const StreamRun run = FeedStream(bad, 4096, 2048);
        EXPECT_LE(run.result, 0);
    }
}

// The capacity counts the terminator, and text ends at the first malformed sequence, keeping what
// came before. For the four-byte case, the low bits of F0, 9F and 98 give 0, 0x7C0 and 0x18,
// together 0x07D8; the 80 that follows is then a stray continuation byte.
TEST(Utf8ToWide, TheReadersOwnRules)
{
    struct Case {
        const char* text;
        int32_t capacity;
        std::u16string expected;
    } cases[] = {
        {"abc", 64, u"abc"},
        {"abc", 3, u"ab"},               // capacity - 1 units
        {"\xC3\xA9t\xC3\xA9", 64, u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", 64, u"\u20AC"},
        {"\xF0\x9F\x98\x80", 64, std::u16string(1, char16_t(0x07D8))},  // read as a 3-byte lead; the 4th byte ends it
        {"a\x80z", 64, u"a"},            // a stray continuation byte ends the text
        {"a\xC3", 64, u"a"},             // cut short by the terminator
        {"a\xE2\x82", 64, u"a"},
        {"", 64, u""},
    };
    for (const auto& c : cases) {
        char16_t out[64];
        // Filled with a visible character so that a missing terminator can't be hidden by zeros
        // already in the buffer.
        std::fill(std::begin(out), std::end(out), u'#');
        Utf8ToWide(c.text, out, c.capacity);
        EXPECT_EQ(std::u16string(out), c.expected) << c.text;
    }
    // With room for one unit, only the terminator is written.
    char16_t one[1] = {u'#'};
    Utf8ToWide("abc", one, 1);
    EXPECT_EQ(one[0], 0);
}

TEST(StrUpperAscii, OnlyAsciiLetters)
{
    // An array, because the text is changed in place. The byte E9 lies outside ASCII and must come
    // through as it is, while the z after it is raised.
    char text[] = "title=\xE9z Az";
    StrUpperAscii(text);
    EXPECT_STREQ(text, "TITLE=\xE9Z AZ");
}

TEST(OggFileDecoder, ReadsSeeksAndTellsLikeTremor)
{
    testsupport::TempDir dir;
    const auto bytes = ReadFixture("tones_44100_stereo.ogg");
    {
        std::ofstream out(dir.Path() + "/song.ogg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Set before OpenPath, so that the bare name song.ogg is found in the temporary folder. The
    // inner block above has closed the file by then, which flushes it.
    host::SetPackageDir(dir.Path());
    host::SetDataDir("");
    COggFileDecoder* file = COggFileDecoder::OpenPath(u"song.ogg");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Channels(), 2);
    EXPECT_EQ(file->SampleRate(), 44100);
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> block(8192);
    uint32_t produced = 0;
    // A length of 4095 is refused with 1 and must consume nothing: the PCM read afterwards still
    // has to match the reference from its first byte.
    EXPECT_EQ(COggFileDecoder::Read(file, block.data(), 4095, &produced), 1);
    int result = 0;
    while ((result = COggFileDecoder::Read(file, block.data(), 8192, &produced)) == 0)
        pcm.insert(pcm.end(), block.begin(), block.begin() + produced);
    // Read answers 0 while it delivers data and 2 at the end.
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(pcm == testsupport::BareTremor(bytes));
    EXPECT_EQ(COggFileDecoder::SeekPcm(file, 22050), 1);
    EXPECT_EQ(COggFileDecoder::TellPcm(file), 22050);
    EXPECT_EQ(COggFileDecoder::Read(file, block.data(), 8192, &produced), 0);
    // Positions count frames, not bytes. Frame 22050 is half a second in and, at 4 bytes per
    // stereo frame, starts at byte 88200 of the PCM read earlier.
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + produced, pcm.begin() + 22050 * 4));
    COggFileDecoder::Close(file);

    // Calls on a null file are allowed: Read answers -2, the others 0, and Close returns quietly.
    EXPECT_EQ(COggFileDecoder::Read(nullptr, block.data(), 8192, &produced), -2);
    EXPECT_EQ(COggFileDecoder::SeekPcm(nullptr, 0), 0);
    EXPECT_EQ(COggFileDecoder::TellPcm(nullptr), 0);
    COggFileDecoder::Close(nullptr);
    EXPECT_EQ(COggFileDecoder::OpenPath(u"missing.ogg"), nullptr);
    host::SetPackageDir("");
}

}  // namespace
