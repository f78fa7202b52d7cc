// Internet radio through the player: a scripted loopback server streams MPEG audio, Ogg Vorbis
// or a plug-in's format; the headless device captures what plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_player.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/message_queue.h"
#include "host/shared_library.h"
#include "host/wave_out.h"
#include "tests/audio/player_rig.h"
#include "tests/support/libmad_reference.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tremor_reference.h"
#include "tests/support/wait_until.h"

namespace {

using playertest::ReadFixture;
using playertest::WaveData;
using testsupport::BareLibmad;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerEnd;
using Bytes = std::vector<uint8_t>;

// Where the expected samples of an MPEG or plug-in stream begin: those tests compare the capture
// with what the decoder makes of the bytes from 4096 on. The Ogg tests compare with the whole
// stream instead.
constexpr size_t kChunk = 4096;

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up as a
// failed comparison later.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Icy framing with titles in the given metadata blocks.
std::string Frame(const Bytes& audio, size_t interval, const std::vector<std::string>& texts)
{
    std::string out;
    size_t block = 0;
    // After every full interval of audio comes one block: a length byte counting units of 16
    // bytes, then the text padded with zeros. "StreamTitle='One';" is 18 bytes, so the length byte
    // is (18 + 15) / 16 = 2 and 32 - 18 = 14 zeros follow the text.
    for (size_t at = 0; at < audio.size(); at += interval) {
        const size_t n = std::min(interval, audio.size() - at);
        out.append(reinterpret_cast<const char*>(audio.data() + at), n);
        // A last piece shorter than the interval ends the stream without a block, because a block
        // comes only after a full interval.
        if (n < interval)
            break;
        // Blocks beyond the given texts are empty: their length is 0, so the single zero byte is
        // all that is sent.
        const std::string text = block < texts.size() ? texts[block] : "";
        ++block;
        const size_t length = (text.size() + 15) / 16;
        // The length must fit one byte, so a text may have at most 255 * 16 = 4080 bytes.
        out += static_cast<char>(length);
        out += text + std::string(length * 16 - text.size(), '\0');
    }
    return out;
}

// Keeps zero bytes, since the string is built from a range and not from a terminated pointer;
// binary audio can pass through Reply this way.
std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

ConnectionScript Reply(const std::string& head, const std::string& body, ServerEnd end = ServerEnd::kClose)
{
    ConnectionScript script;
    // The blank line that ends an HTTP request head: the answer is held until the player has sent
    // its whole request.
    script.waitFor = "\r\n\r\n";
    script.chunks.push_back({head + body, 0});
    script.end = end;
    return script;
}

// Gives each test a capturing device, a message queue and short network timings. A test opens a
// server's URL with Open, runs it with PlayToEnd, then compares Captured with a reference decoder.
// The statuses and titles add up over several plays, so a test that loops must clear those it
// checks.
class RadioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timings are set through a free function and outlive the fixture, so the old ones are
        // kept here and put back in TearDown.
        saved_ = GetNetStreamTimings();
        SetNetStreamTimings({20, 2000, 400, 10, 50, 200});
        host::HeadlessAudioOptions options;
        options.pace = host::HeadlessPace::Immediate;
        options.captureDir = dir_.Path();
        device_ = host::CreateHeadlessAudio(options);
        host::SetAudioDevice(device_);
    }
    void TearDown() override
    {
        // The player goes before the device it plays on is taken away. A test that never called
        // Open passes null here.
        AudioPlayerDestroy(player_);
        host::SetAudioDevice(nullptr);
        host::SetDecoderPluginPaths({});
        SetNetStreamTimings(saved_);
    }

    void Open(int port, const std::string& path = "/")
    {
        // The player is made on the first call and kept, so a loop over several servers also
        // checks that one player can be opened again after a play has ended or failed.
        if (!player_)
            player_ = AudioPlayerCreate();
        AudioPlayerSetNotifyWindow(player_, &queue_);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        // Copying char by char into UTF-16 is right only because the URL is plain ASCII. A failed
        // assertion leaves just this function; the calling test goes on.
        ASSERT_EQ(AudioPlayerOpenUrl(player_, std::u16string(url.begin(), url.end()).c_str()), 1);
    }

    // Plays until the player reports status 0; answers its lParam, collecting the statuses and
    // titles that came.
    int PlayToEnd(int timeoutMs = 120000)
    {
        EXPECT_EQ(AudioPlayerPlay(player_), 1);
        // The limit is real time on a steady clock, so a play that hangs fails the test instead of
        // blocking the run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            host::Message m;
            // Waiting at most 50 ms at a time lets the loop look at the deadline even when no
            // message comes. One message is taken per turn.
            if (!queue_.Wait(50) || !queue_.Peek(m))
                continue;
            if (m.id == host::WM_PLAYER_STATUS) {
                statuses_.push_back(static_cast<int>(m.wParam));
                // Statuses are recorded before this check, so the final stop is part of statuses_.
                // The lParam tells how the play ended: the tests here expect 0 for a normal end
                // and 1 for an error.
                if (m.wParam == kPlayerStopped)
                    return static_cast<int>(m.lParam);
            } else if (m.id == host::WM_STREAM_TITLE) {
                std::u16string title;
                // The payload holds UTF-16 units with the low byte first: the bytes 0x4F 0x00 give
                // u'O'. The bound i + 1 < size skips an odd byte at the end.
                for (size_t i = 0; i + 1 < m.payload.size(); i += 2)
                    title += static_cast<char16_t>(m.payload[i] | (m.payload[i + 1] << 8));
                titles_.push_back(title);
            }
        }
        ADD_FAILURE() << "the play did not end";
        return -1;
    }

    Bytes Captured()
    {
        // Closes the player before reading, so it has to be opened again before another play. The
        // number of openings so far picks the newest capture, which matters when one device serves
        // several plays in a test.
        AudioPlayerClose(player_);
        return WaveData(ReadFile(device_->CapturePath(device_->OpenCount())));
    }

    testsupport::TempDir dir_;
    // Held here besides being installed as the audio device, because the tests ask it for its
    // captures and openings.
    std::shared_ptr<host::HeadlessAudio> device_;
    host::MessageQueue queue_;
    // Owned by the fixture. A test that destroys it early must set it to null, or TearDown would
    // destroy it twice.
    CAudioPlayer* player_ = nullptr;
    std::vector<int> statuses_;
    std::vector<std::u16string> titles_;

private:
    NetStreamTimings saved_;
};

// Four copies of the fixture, one after the other. The underrun tests cut the first 70000 bytes
// from the result, so it must stay longer than that.
Bytes LongMp3()
{
    const Bytes one = ReadFixture("cbr128_44100_stereo.mp3");
    Bytes all;
    for (int i = 0; i < 4; ++i)
        all.insert(all.end(), one.begin(), one.end());
    return all;
}

// What a radio play on the virtual clock gave: the capture, and each title and status with the
// frame (40 ms of engine time each) in which it reached the queue.
struct LockstepRun {
    Bytes capture;
    std::vector<std::pair<int, std::u16string>> titles;
    std::vector<std::pair<int, int>> statuses;
};

// The server sends the whole stream at once and closes; the reader holds 128 KiB of it, so the
// later titles come as the play frees blocks.
LockstepRun PlayRadioInLockstep(const testsupport::TempDir& dir, const std::string& body, int n)
{
    LockstepRun run;
    LoopbackServer server({Reply("ICY 200 OK\r\nicy-metaint:16000\r\n\r\n", body)});
    // Every run starts its clock at the same value, so times cannot differ between runs for that
    // reason.
    host::UseVirtualClock(1000);
    host::HeadlessAudioOptions options;
    options.pace = host::HeadlessPace::Clock;
    // Putting a file there creates the run's own folder; with one folder per run the captures
    // cannot overwrite one another.
    dir.Put("lockstep" + std::to_string(n) + "/.keep", "");
    options.captureDir = dir.File("lockstep" + std::to_string(n));
    auto device = host::CreateHeadlessAudio(options);
    host::SetAudioDevice(device);
    host::MessageQueue queue;
    CAudioPlayer* player = AudioPlayerCreate();
    AudioPlayerSetNotifyWindow(player, &queue);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    EXPECT_EQ(AudioPlayerOpenUrl(player, std::u16string(url.begin(), url.end()).c_str()), 1);
    EXPECT_EQ(AudioPlayerPlay(player), 1);
    bool stopped = false;
    // At 40 ms a frame, 2000 frames bound the play to 80 s of engine time, so a play that never
    // stops ends in a failed expectation and not in an endless loop.
    for (int frame = 0; frame < 2000 && !stopped; ++frame) {
        host::Message m;
        // The queue is emptied before the clock moves on, so the frame number is that of the step
        // in which the message arrived. Messages behind the stop in the same frame are still
        // recorded.
        while (queue.Peek(m)) {
            if (m.id == host::WM_STREAM_TITLE) {
                std::u16string title;
                for (size_t i = 0; i + 1 < m.payload.size(); i += 2)
                    title += static_cast<char16_t>(m.payload[i] | (m.payload[i + 1] << 8));
                run.titles.emplace_back(frame, title);
            } else if (m.id == host::WM_PLAYER_STATUS) {
                run.statuses.emplace_back(frame, static_cast<int>(m.wParam));
                stopped = m.wParam == kPlayerStopped;
            }
        }
        // On the virtual clock this is what moves engine time forward; the device is paced by that
        // clock too, so the play advances with these steps.
        host::Sleep(40);
    }
    EXPECT_TRUE(stopped) << n;
    // The player is destroyed while its device and the virtual clock are still in place. The local
    // pointer keeps the device alive after it is uninstalled, so its capture path can still be
    // asked for below.
    AudioPlayerDestroy(player);
    host::UseRealClock();
    host::SetAudioDevice(nullptr);
    run.capture = WaveData(ReadFile(device->CapturePath(device->OpenCount())));
    return run;
}

// On the virtual clock a loopback stream whose server has sent its bytes plays the same samples
// and posts the same titles and statuses in the same frames on every run, however busy the
// machine.
TEST_F(RadioTest, ALoopbackStreamOnTheVirtualClockIsTheSameOnEveryRun)
{
    // The default waits: a loaded machine's server answers well within them.
    SetNetStreamTimings(NetStreamTimings{});
    const Bytes one = ReadFixture("cbr128_44100_stereo.mp3");
    // At least 300000 bytes hold at least 18 full intervals of 16000 (18 * 16000 = 288000), so
    // each of the 18 texts gets a block. The stream is also longer than the 131072 bytes the
    // reader holds, without which no title would have to wait for the play.
    Bytes mp3;
    while (mp3.size() < 300000)
        mp3.insert(mp3.end(), one.begin(), one.end());
    std::vector<std::string> texts;
    for (int i = 0; i < 18; ++i)
        texts.push_back("StreamTitle='Part " + std::to_string(i) + "';");
    const std::string body = Frame(mp3, 16000, texts);

    const LockstepRun first = PlayRadioInLockstep(dir_, body, 0);
    // The reference is made from the audio without its framing, so a metadata byte that reached
    // the decoder would show as a difference.
    EXPECT_TRUE(first.capture == BareLibmad(Bytes(mp3.begin() + kChunk, mp3.end())));
    ASSERT_EQ(first.titles.size(), texts.size());
    // The first titles come with the stream's start, the later ones as the play reaches them.
    EXPECT_EQ(first.titles.front().first, 0);
    // More than 100 frames apart is more than 4 s of engine time, which shows that the titles did
    // not all come at the start.
    EXPECT_GT(first.titles.back().first, first.titles.front().first + 100);
    ASSERT_FALSE(first.statuses.empty());
    EXPECT_EQ(first.statuses.back().second, kPlayerStopped);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const LockstepRun again = PlayRadioInLockstep(dir_, body, n);
        EXPECT_TRUE(again.capture == first.capture);
        EXPECT_EQ(again.titles, first.titles);
        EXPECT_EQ(again.statuses, first.statuses);
    }
}

TEST_F(RadioTest, IcyMp3PlaysLikeLibmadAfterTheDetectionChunkWithEachTitleOnce)
{
    // The empty second block and those after the third text must neither post a title nor repeat
    // the last one, so exactly "One" and "Two" are expected.
    const Bytes mp3 = LongMp3();
    LoopbackServer server({Reply("ICY 200 OK\r\nicy-metaint:16000\r\n\r\n",
                                 Frame(mp3, 16000, {"StreamTitle='One';", "", "StreamTitle='Two';"}))});
    // The escaped blank in the path has to reach the server unchanged; the request line is checked
    // for it below.
    Open(server.Port(), "/live%20a");
    EXPECT_EQ(PlayToEnd(), 0);
    EXPECT_EQ(statuses_, (std::vector<int>{kPlayerOpening, kPlayerPlaying, kPlayerStopped}));
    EXPECT_EQ(titles_, (std::vector<std::u16string>{u"One", u"Two"}));
    ASSERT_EQ(server.Requests().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the header lines after it open.
    EXPECT_EQ(server.Requests()[0].rfind("GET /live%20a HTTP/1.0\r\n", 0), 0u);
    const Bytes captured = Captured();
    const Bytes expected = BareLibmad(Bytes(mp3.begin() + kChunk, mp3.end()));
    EXPECT_EQ(captured.size(), expected.size());
    EXPECT_TRUE(captured == expected);
}

// The title is posted once per stream, whole: a value's own "=" starts no second comment.
TEST_F(RadioTest, OggRadioPlaysLikeTremorAndPostsItsTitle)
{
    const struct {
        const char* file;
        const char16_t* title;
    } cases[] = {
        {"tones_44100_stereo.ogg", u"Corvello - Stereo Tones"},
        {"equals_22050_mono.ogg", u"=x= - a=b=c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Fixture and player serve both cases, so the first file's title would otherwise be found
        // in the second case.
        titles_.clear();
        const Bytes ogg = ReadFixture(c.file);
        LoopbackServer server({Reply("HTTP/1.0 200 OK\r\n\r\n", Text(ogg))});
        Open(server.Port());
        EXPECT_EQ(PlayToEnd(), 0);
        EXPECT_EQ(titles_, std::vector<std::u16string>{c.title});
        const Bytes captured = Captured();
        // The whole file is the reference: the Ogg decoder also gets the first 4096 bytes, which
        // hold the headers it cannot do without.
        const Bytes expected = testsupport::BareTremor(ogg);
        EXPECT_EQ(captured.size(), expected.size());
        EXPECT_TRUE(captured == expected);
    }
}

TEST_F(RadioTest, AChainWhoseRateChangesEndsWithAnError)
{
    // Two complete Ogg streams in one body, the second with another rate and channel count. The
    // first can play, but the play as a whole must report 1.
    Bytes chained = ReadFixture("tones_44100_stereo.ogg");
    const Bytes mono = ReadFixture("tones_22050_mono.ogg");
    chained.insert(chained.end(), mono.begin(), mono.end());
    LoopbackServer server({Reply("HTTP/1.0 200 OK\r\n\r\n", Text(chained))});
    Open(server.Port());
    EXPECT_EQ(PlayToEnd(), 1);
}

TEST_F(RadioTest, AnId3TagAtTheStartNamesTheStation)
{
    // A tag header of 10 bytes: the mark, version 3, a revision, flags and a size of 30, which
    // does not count the header itself.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30};
    for (const auto& [id, text] : {std::pair<std::string, std::string>{"TIT2", "Song"}, {"TPE1", "Band"}}) {
        tag.insert(tag.end(), id.begin(), id.end());
        // Four size bytes, two flag bytes and the text encoding byte. The size counts the encoding
        // byte, so "Song" gives 5. A frame is thus 4 + 7 + 4 = 15 bytes, and two frames make the
        // 30 in the tag header.
        tag.insert(tag.end(), {0, 0, 0, static_cast<uint8_t>(text.size() + 1), 0, 0, 0});
        tag.insert(tag.end(), text.begin(), text.end());
    }
    ASSERT_EQ(tag.size(), 40u);
    Bytes stream = tag;
    const Bytes mp3 = LongMp3();
    stream.insert(stream.end(), mp3.begin(), mp3.end());
    LoopbackServer server({Reply("HTTP/1.0 200 OK\r\n\r\n", Text(stream))});
    Open(server.Port());
    EXPECT_EQ(PlayToEnd(), 0);
    // The performer comes first in the name although its frame comes second in the tag.
    EXPECT_EQ(player_->GetNetReader().GetStationName(), u"Band - Song");
}

TEST_F(RadioTest, FailuresEndWithAnError)
{
    Bytes noise(70000);
    uint32_t seed = 3;
    for (auto& b : noise) {
        // The unsigned product wraps, which is well defined, and the seed is fixed, so the noise
        // is the same on every run.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>((seed >> 24) & 0x7F);  // no 0xFF: no MPEG sync
    }
    const Bytes ogg = ReadFixture("tones_44100_stereo.ogg");
    struct Case {
        const char* what;
        ConnectionScript script;
    } cases[] = {
        {"404", Reply("HTTP/1.0 404 Not Found\r\n\r\n", "")},
        {"unknown format", Reply("HTTP/1.0 200 OK\r\n\r\n", Text(noise))},
        {"Ogg shorter than a chunk", Reply("HTTP/1.0 200 OK\r\n\r\n", Text(Bytes(ogg.begin(), ogg.begin() + 3000)))},
        {"closed at once", ConnectionScript{"", {}, ServerEnd::kClose}},
    };
    // Each case has its own server but the same player, so a failed play must also leave the
    // player fit for the next open.
    for (const auto& c : cases) {
        LoopbackServer server({c.script});
        statuses_.clear();
        Open(server.Port());
        EXPECT_EQ(PlayToEnd(), 1) << c.what;
        EXPECT_EQ(statuses_.back(), kPlayerStopped) << c.what;
    }
}

TEST_F(RadioTest, RedirectToASecondServerPlays)
{
    const Bytes mp3 = LongMp3();
    // The target is built first because its port goes into the other server's Location header.
    LoopbackServer target({Reply("HTTP/1.0 200 OK\r\n\r\n", Text(mp3))});
    LoopbackServer first({Reply("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(target.Port()) + "/x\r\n\r\n", "")});
    Open(first.Port());
    EXPECT_EQ(PlayToEnd(), 0);
    EXPECT_TRUE(Captured() == BareLibmad(Bytes(mp3.begin() + kChunk, mp3.end())));
}

TEST_F(RadioTest, AnUnderrunOnAStationReconnectsAndRestoresPlaying)
{
    const Bytes mp3 = LongMp3();
    // The first connection sends part of the stream and falls silent; the second sends it all.
    LoopbackServer server({Reply("ICY 200 OK\r\nicy-name:Station\r\n\r\n", Text(Bytes(mp3.begin(), mp3.begin() + 70000)), ServerEnd::kHold),
                           Reply("ICY 200 OK\r\nicy-name:Station\r\n\r\n", Text(mp3))});
    Open(server.Port());
    EXPECT_EQ(PlayToEnd(), 0);
    EXPECT_EQ(server.Accepted(), 2);
    // The second opening and playing pair is the reconnect; no stop is reported between the two
    // connections.
    EXPECT_EQ(statuses_, (std::vector<int>{kPlayerOpening, kPlayerPlaying, kPlayerOpening, kPlayerPlaying, kPlayerStopped}));
}

TEST_F(RadioTest, AnUnderrunWithoutAStationNameEnds)
{
    const Bytes mp3 = LongMp3();
    LoopbackServer server({Reply("HTTP/1.0 200 OK\r\n\r\n", Text(Bytes(mp3.begin(), mp3.begin() + 70000)), ServerEnd::kHold)});
    Open(server.Port());
    // Running dry without a station name counts as a normal end, so the answer is 0 and not 1.
    EXPECT_EQ(PlayToEnd(), 0);
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(RadioTest, StopDuringConnectAndPrebufferReturns)
{
    // The second and third values are raised to 60000, so that no wait runs out by itself within
    // the 20 s allowed below and only the stop can explain an early return.
    SetNetStreamTimings({20, 60000, 60000, 10, 50, 200});
    // The first server accepts and never answers; the second sends a complete head but just three
    // bytes of body, so the play waits for more data.
    for (const auto& script : {ConnectionScript{"", {}, ServerEnd::kHold}, Reply("HTTP/1.0 200 OK\r\n\r\n", "abc", ServerEnd::kHold)}) {
        LoopbackServer server({script});
        Open(server.Port());
        ASSERT_EQ(AudioPlayerPlay(player_), 1);
        // Once the server has the connection the play thread waits in it (its connect clears the
        // reader's stop flag first).
        ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Accepted() > 0; }));
        const auto start = std::chrono::steady_clock::now();
        AudioPlayerStop(player_);
        // Real time, generous for a loaded machine: without the stop the wait would last 60 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(AudioPlayerGetStatus(player_), kPlayerStopped);
    }
}

TEST_F(RadioTest, PluginStreamsAndTheirVolume)
{
    Bytes stream = {'P', 'L', 'U', 'G'};
    for (int i = 0; stream.size() < 3 * kChunk + 1000; ++i)
        stream.push_back(static_cast<uint8_t>(i * 7));
    // The stream grows to 3 * 4096 + 1000 = 13288 bytes, so 13288 - 4096 = 9192 bytes are expected
    // to play.
    const Bytes played(stream.begin() + kChunk, stream.end());
    for (int variant : {1, 2}) {
        host::SetDecoderPluginPaths({std::string(CORVELLO_TEST_PLUGIN_DIR) + "/test_plugin_" + std::to_string(variant) + ".so"});
        // The old player is destroyed and the pointer cleared so that Open makes a new one after
        // the plug-in path was changed.
        AudioPlayerDestroy(player_);
        player_ = nullptr;
        LoopbackServer server({Reply("HTTP/1.0 200 OK\r\n\r\n", Text(stream))});
        Open(server.Port());
        // Set between opening and playing. With plug-in 2 the samples must come out changed but
        // equal in number, which is why the length is checked for both plug-ins and equality for
        // the first alone.
        player_->SetSoftwareVolume(true, 128);
        EXPECT_EQ(PlayToEnd(), 0) << variant;
        const Bytes captured = Captured();
        ASSERT_EQ(captured.size(), played.size()) << variant;
        // Plug-in 1 applies its own volume: its output plays as it came.
        EXPECT_EQ(captured == played, variant == 1) << variant;
    }
}

TEST_F(RadioTest, OggFilesOpenAsFilesAndPlayWhole)
{
    const Bytes ogg = ReadFixture("tones_44100_stereo.ogg");
    {
        // The inner block closes the stream, so the file is complete on disk before the player
        // opens it.
        std::ofstream out(dir_.Path() + "/song.ogg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
    }
    host::SetPackageDir(dir_.Path());
    // Made directly, since Open takes only a server's port; TearDown still destroys it. PlayToEnd
    // works the same for files, as it needs just player_ and queue_.
    player_ = AudioPlayerCreate();
    AudioPlayerSetNotifyWindow(player_, &queue_);
    // The sound files' open: neither WAVE nor MPEG, so the Ogg decoder takes it.
    ASSERT_EQ(AudioPlayerOpen(player_, u"song.ogg"), 1);
    EXPECT_EQ(player_->GetSourceKind(), kSourceOggFile);
    EXPECT_EQ(PlayToEnd(), 0);
    EXPECT_TRUE(Captured() == testsupport::BareTremor(ogg));
    // A failed open does not fall back to the file opened before: the player is left with no
    // source.
    EXPECT_EQ(AudioPlayerOpen(player_, u"missing.ogg"), 0);
    EXPECT_EQ(player_->GetSourceKind(), kSourceNone);
    host::SetPackageDir("");
}

}  // namespace
