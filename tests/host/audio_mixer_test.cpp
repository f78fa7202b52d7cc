/*
 * Checks the audio mixer sample by sample against a separate model of the mix. Pcm16 turns
 * generated samples into the bytes a voice is fed, AddVoice adds each resampled source to a 32-bit
 * sum, and Saturate clips that sum to the expected 16-bit output. The mixer tests call Mix
 * themselves and look at the callbacks straight afterwards, while the SDL test lets a device do
 * the mixing and compares the file it leaves. Blocks and the bytes they point to are locals of
 * each test, so they must outlive their playing.
 */
#include "host/audio_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

// Collects the blocks a voice gives back. The block is pushed before the count rises, so a thread
// that sees the new count also sees the push; the vector has no lock of its own.
struct Done {
    std::atomic<int> count{0};
    std::vector<host::WaveBlock*> order;
    static void Callback(void* context, host::WaveBlock* block)
    {
        auto* self = static_cast<Done*>(context);
        self->order.push_back(block);
        self->count.fetch_add(1);
    }
};

// Writes the low byte first. Going through uint16_t keeps the bit pattern of negative samples:
// -30000 is 0x8AD0 and becomes D0 8A.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s)));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

// The test's own model of the mix: output frame j of a voice reads source frame
// floor(j x step / 2^16) and interpolates from the frame before it by the fraction.
void AddVoice(std::vector<int32_t>& mix, const std::vector<int16_t>& source, int channels, int rate,
              int deviceRate = 44100)
{
    // A 16.16 fixed-point number of source frames per output frame, rounded down: 8000 Hz gives
    // 524288000 / 44100 = 11888. Output frame 6 then lies at 71328, which is source frame 1 with
    // fraction 5792.
    const uint64_t step = (static_cast<uint64_t>(rate) << 16) / static_cast<uint64_t>(deviceRate);
    const uint64_t frames = source.size() / static_cast<size_t>(channels);
    for (uint64_t j = 0;; ++j) {
        const uint64_t idx = (j * step) >> 16;
        const int64_t frac = static_cast<int64_t>((j * step) & 0xFFFF);
        if (idx >= frames)
            break;
        // The sum only grows, so a voice shorter than one already added leaves the longer tail as
        // it was.
        if (mix.size() < 2 * (j + 1))
            mix.resize(2 * (j + 1), 0);
        for (int c = 0; c < 2; ++c) {
            const int sc = channels == 1 ? 0 : c;
            const int64_t cur = source[idx * static_cast<uint64_t>(channels) + static_cast<uint64_t>(sc)];
            // Source frame 0 has no predecessor and is used as its own. At the device rate the
            // fraction is always 0, so the output runs one frame behind: output frames 0, 1 and 2
            // are source frames 0, 0 and 1.
            const int64_t prev =
                source[(idx > 0 ? idx - 1 : 0) * static_cast<uint64_t>(channels) + static_cast<uint64_t>(sc)];
            // The product can pass 32 bits, hence int64_t. The shift rounds down, not towards
            // zero: halfway from 0 to -1 gives -1, and the mixer must round the same way for the
            // exact comparison to hold.
            mix[2 * j + static_cast<uint64_t>(c)] += static_cast<int32_t>(prev + (((cur - prev) * frac) >> 16));
        }
    }
}

// The same seed gives the same samples, from -5192 to 11191. Two such voices sum to 22382 at most,
// so comparisons built on them stay clear of clipping.
std::vector<int16_t> Tone(size_t n, int seed)
{
    std::vector<int16_t> v(n);
    uint32_t state = static_cast<uint32_t>(seed);
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        v[i] = static_cast<int16_t>(static_cast<int32_t>((state >> 8) & 0x3FFF) - 0x2000 + 3000);
    }
    return v;
}

// Clips once, after all voices are summed. Clipping after each voice would differ: 30000 + 30000 -
// 30000 is 30000 here, but would come out as 2767.
std::vector<int16_t> Saturate(const std::vector<int32_t>& mix)
{
    std::vector<int16_t> out(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
    return out;
}

TEST(AudioMixerTest, TwoVoicesMixAsTheModelSays)
{
    host::AudioMixer mixer;
    Done doneA, doneB;
    host::WaveResult result;
    auto a = mixer.Open({1, 8000, 16}, &Done::Callback, &doneA, result);
    ASSERT_TRUE(a);
    auto b = mixer.Open({2, 22050, 16}, &Done::Callback, &doneB, result);
    ASSERT_TRUE(b);
    const auto srcA = Tone(1000, 1);
    const auto srcB = Tone(2 * 1500, 2);
    auto bytesA = Pcm16(srcA);
    auto bytesB = Pcm16(srcB);
    // Blocks of odd sizes: the resampler reads across block ends.
    host::WaveBlock blocksA[2] = {{bytesA.data(), 602, nullptr}, {bytesA.data() + 602, 1398, nullptr}};
    // At four bytes a frame these hold 1000, 1 and 499 frames, so interpolation has to cross a
    // block that is a single frame long.
    host::WaveBlock blocksB[3] = {{bytesB.data(), 4000, nullptr},
                                  {bytesB.data() + 4000, 4, nullptr},
                                  {bytesB.data() + 4004, 1996, nullptr}};
    for (auto& blk : blocksA)
        ASSERT_TRUE(a->Write(&blk));
    for (auto& blk : blocksB)
        ASSERT_TRUE(b->Write(&blk));

    std::vector<int32_t> model;
    AddVoice(model, srcA, 1, 8000);
    AddVoice(model, srcB, 2, 22050);
    const auto expected = Saturate(model);
    // Room for 100 frames past the end, filled with 1 so that samples Mix leaves unwritten fail
    // the silence check.
    std::vector<int16_t> out(expected.size() + 2 * 100, 1);
    // Mixed in uneven pieces, as a device's callbacks would ask.
    size_t at = 0;
    // The model is 5513 frames long and the buffer 5613. After 1, 1023 and 4096 frames, the 5000
    // is cut to the 493 left and the last call asks for 0 frames.
    for (int piece : {1, 1023, 4096, 5000, 1000000}) {
        const int frames = std::min<int>(piece, static_cast<int>((out.size() - at) / 2));
        mixer.Mix(out.data() + at, frames);
        at += 2 * static_cast<size_t>(frames);
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(expected.size()), out.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(doneA.count.load(), 2);
    EXPECT_EQ(doneB.count.load(), 3);
    EXPECT_EQ(doneB.order[1], &blocksB[1]);
    // Positions count source frames at the voice's own rate, not the 5513 device frames played.
    EXPECT_EQ(a->Position(), 1000u);
    EXPECT_EQ(b->Position(), 1500u);
}

TEST(AudioMixerTest, VolumesFormatsAndSaturation)
{
    host::AudioMixer mixer;
    Done done;
    host::WaveResult result;
    // 8-bit, 24-bit and 32-bit sources at the device rate are read as their top 16 bits.
    std::vector<uint8_t> eight = {0xC0, 0x40};
    // Low byte first: 00 34 12 is 0x123400, whose top 16 bits are 0x1234. The 8-bit samples above
    // are unsigned around 0x80, so 0xC0 becomes 0x4000.
    std::vector<uint8_t> twentyFour = {0x00, 0x34, 0x12, 0xFF, 0xCC, 0xED};
    std::vector<uint8_t> thirtyTwo = {0, 0, 0x00, 0x40};
    auto v8 = mixer.Open({2, 44100, 8}, &Done::Callback, &done, result);
    host::WaveBlock b8{eight.data(), 2, nullptr};
    v8->Write(&b8);
    int16_t out[4];
    mixer.Mix(out, 2);
    EXPECT_EQ(out[0], 0x4000);
    EXPECT_EQ(out[1], -0x4000);
    EXPECT_EQ(out[2], 0);
    v8.reset();

    auto v24 = mixer.Open({2, 44100, 24}, &Done::Callback, &done, result);
    host::WaveBlock b24{twentyFour.data(), 6, nullptr};
    v24->Write(&b24);
    mixer.Mix(out, 1);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], static_cast<int16_t>(0xEDCC));
    v24.reset();

    auto v32 = mixer.Open({1, 44100, 32}, &Done::Callback, &done, result);
    host::WaveBlock b32{thirtyTwo.data(), 4, nullptr};
    // The low word is the left volume and the high word the right. Voice and device volumes
    // multiply: 0x4000 at full and then half is 0x2000 on the left, while the right stays muted
    // although the device has it at full.
    v32->SetVolume(0x0000FFFFu);  // right muted
    mixer.SetVolume(0xFFFF8000u); // device left at half
    v32->Write(&b32);
    mixer.Mix(out, 1);
    EXPECT_EQ(out[0], 0x2000);
    EXPECT_EQ(out[1], 0);
    v32.reset();
    // The same mixer plays the next part, which needs full volume to reach the limits.
    mixer.SetVolume(host::kFullVolume);

    // Two loud voices saturate instead of wrapping.
    auto loud = Pcm16({30000, -30000});
    auto x = mixer.Open({2, 44100, 16}, &Done::Callback, &done, result);
    auto y = mixer.Open({2, 44100, 16}, &Done::Callback, &done, result);
    host::WaveBlock bx{loud.data(), 4, nullptr}, by{loud.data(), 4, nullptr};
    x->Write(&bx);
    y->Write(&by);
    mixer.Mix(out, 1);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

TEST(AudioMixerTest, PauseResetAndRefusedFormats)
{
    host::AudioMixer mixer;
    Done done;
    host::WaveResult result = host::WaveResult::Ok;
    EXPECT_FALSE(mixer.Open({3, 44100, 16}, &Done::Callback, &done, result));
    EXPECT_EQ(result, host::WaveResult::BadFormat);
    EXPECT_FALSE(mixer.Open({2, 44100, 12}, &Done::Callback, &done, result));
    auto v = mixer.Open({1, 44100, 16}, &Done::Callback, &done, result);
    auto pcm = Pcm16({100, 200, 300, 400});
    host::WaveBlock b1{pcm.data(), 4, nullptr}, b2{pcm.data() + 4, 4, nullptr};
    v->Write(&b1);
    v->Write(&b2);
    // A paused voice consumes nothing: the mix is silent, no block comes back, and after Restart
    // the first sample is still 100.
    v->Pause();
    int16_t out[8];
    mixer.Mix(out, 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(done.count.load(), 0);
    v->Restart();
    mixer.Mix(out, 1);
    EXPECT_EQ(out[0], 100);
    v->Reset();
    EXPECT_EQ(done.count.load(), 2) << "a reset gives every block back before it returns";
    EXPECT_EQ(v->Position(), 0u);
    mixer.Mix(out, 4);
    EXPECT_EQ(out[0], 0);
}

// The SDL device through SDL's disk driver: its file holds what the callback mixed.
TEST(SdlAudioTest, DiskDriverOutputIsTheReferenceMix)
{
    testsupport::TempDir dir;
    const std::string file = dir.File("disk.raw");
    // SDL reads these when its audio starts, so they must be set before the device is created.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    std::string error;
    auto audio = host::CreateSdlAudio(error);
    // Put back to the dummy driver before the assertion can leave the test, so a device opened
    // later in this process does not write to the disk file.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(audio) << error;
    // Holds the mix until both voices have all their blocks, so that they start on the same output
    // frame as in the model.
    audio->HoldMixing(true);

    Done doneA, doneB;
    host::WaveResult result;
    auto a = audio->Open({1, 8000, 16}, &Done::Callback, &doneA, result);
    auto b = audio->Open({2, 44100, 16}, &Done::Callback, &doneB, result);
    ASSERT_TRUE(a && b);
    const auto srcA = Tone(2000, 5);
    const auto srcB = Tone(2 * 6000, 6);
    auto bytesA = Pcm16(srcA);
    auto bytesB = Pcm16(srcB);
    host::WaveBlock blocksA[2] = {{bytesA.data(), 2000, nullptr}, {bytesA.data() + 2000, 2000, nullptr}};
    host::WaveBlock blocksB[2] = {{bytesB.data(), 16384, nullptr}, {bytesB.data() + 16384, 24000 - 16384, nullptr}};
    for (auto& blk : blocksA)
        a->Write(&blk);
    for (auto& blk : blocksB)
        b->Write(&blk);
    audio->HoldMixing(false);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return doneA.count.load() >= 2 && doneB.count.load() >= 2; }));
    EXPECT_EQ(doneA.count.load(), 2);
    EXPECT_EQ(doneB.count.load(), 2);
    // A few more device buffers of silence behind the voices (a device buffer is a few KiB): the
    // voices' last samples are in the file however slowly the device's thread runs.
    const auto fileSize = [&file] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        return ec ? 0 : size;
    };
    const auto sizeAtTheEnd = fileSize();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return fileSize() >= sizeAtTheEnd + (256 << 10); }));
    // Voices go before the device that opened them, and the device before its file is read.
    a.reset();
    b.reset();
    audio.reset();

    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    std::vector<int32_t> model;
    AddVoice(model, srcA, 1, 8000);
    AddVoice(model, srcB, 2, 44100);
    const auto expected = Saturate(model);
    // The device played silence until the hold ended.
    size_t start = 0;
    // Steps by whole frames so left and right stay aligned. This relies on the mix not starting
    // with a zero frame: with seeds 5 and 6 the first left sample is 2928 + 4542 = 7470.
    while (start + 1 < samples.size() && samples[start] == 0 && samples[start + 1] == 0)
        start += 2;
    // Stops the test here if the file is too short, as the comparison below would read past its
    // end.
    ASSERT_GE(samples.size(), start + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin() + static_cast<long>(start)));
}

}  // namespace
