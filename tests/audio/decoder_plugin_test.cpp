/*
 * Checks which plug-in libraries CDecoderPlugins takes in and how its calls reach them by index.
 * The tests load prebuilt libraries whose variants differ in descriptor, flags and answers, and
 * Calls reads the call counters out of those same libraries. Load order fixes the indexes that
 * ProbeStream returns and that FeedStream, DecodeFile and SeekFile take. The last test also sets
 * the package and data directories, which outlive it, so it resets them at its end.
 */
#include "audio/decoder_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/shared_library.h"

namespace {

std::string Plugin(int variant)
{
    return std::string(CORVELLO_TEST_PLUGIN_DIR) + "/test_plugin_" + std::to_string(variant) + ".so";
}

// The call counts of a test plug-in; the library stays loaded while the counter holds it.
class Calls {
public:
    explicit Calls(int variant) : library_(host::SharedLibrary::Open(Plugin(variant)))
    {
        // A library that does not open, or that lacks the symbol, leaves counts_ null; nothing
        // fails here.
        auto get = reinterpret_cast<int32_t* (*)()>(library_ ? library_->Symbol("testPluginCalls") : nullptr);
        counts_ = get ? get() : nullptr;
    }
    // Without counters each slot reads -1, which makes Total() -20, a sum that real counts cannot
    // give.
    int32_t operator[](int slot) const { return counts_ ? counts_[slot] : -1; }
    int32_t Total() const
    {
        int32_t sum = 0;
        for (int i = 0; i < 20; ++i)
            sum += (*this)[i];
        return sum;
    }

private:
    std::unique_ptr<host::SharedLibrary> library_;
    // Points into memory of the loaded library, so it is valid only as long as library_ is held.
    int32_t* counts_ = nullptr;
};

TEST(DecoderPlugins, OnlyAcceptableDescriptorsLoadAndTheOthersAreNeverCalled)
{
    for (int variant : {3, 4, 6}) {
        Calls calls(variant);
        // Counters may already be above zero from earlier loads in this process, so tests compare
        // against a starting value and not against 0.
        const int32_t before = calls.Total();
        CDecoderPlugins plugins;
        plugins.LoadDecoderPlugins({Plugin(variant)});
        EXPECT_EQ(plugins.Count(), 0) << variant;
        EXPECT_EQ(calls.Total(), before) << variant;
    }
}

TEST(DecoderPlugins, LoadOrderDecidesWhoTakesAStream)
{
    Calls one(1);
    Calls two(2);
    const int32_t initOne = one[0];
    const int32_t quitOne = one[1];
    {
        // The inner scope destroys the set before the quit counter in slot 1 is read below.
        CDecoderPlugins plugins;
        plugins.LoadDecoderPlugins({Plugin(1), Plugin(2)});
        ASSERT_EQ(plugins.Count(), 2);
        EXPECT_EQ(one[0], initOne + 1);
        EXPECT_EQ(plugins.Flags(0), kPluginDecodesStreams | kPluginOwnVolume | kPluginSeeks);
        EXPECT_EQ(plugins.Flags(1), kPluginDecodesStreams);
        DecoderPluginStreamInfo info{};
        const uint8_t chunk[] = {'P', 'L', 'U', 'G', 1, 2, 3};
        // Both plug-ins take data starting with PLUG, so index 0 and the rate of 8000 show that
        // the first loaded one was asked first. With the order reversed below, index 0 is variant
        // 2 and the rate is 11025.
        EXPECT_EQ(plugins.ProbeStream(chunk, sizeof chunk, &info), 0);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.sampleRate, 8000);
        const uint8_t other[] = {'N', 'O', 'P', 'E'};
        EXPECT_EQ(plugins.ProbeStream(other, sizeof other, &info), -1);
    }
    EXPECT_EQ(one[1], quitOne + 1);  // quit once as the set goes
    CDecoderPlugins reversed;
    reversed.LoadDecoderPlugins({Plugin(2), Plugin(1)});
    DecoderPluginStreamInfo info{};
    const uint8_t chunk[] = {'P', 'L', 'U', 'G'};
    EXPECT_EQ(reversed.ProbeStream(chunk, sizeof chunk, &info), 0);
    EXPECT_EQ(info.sampleRate, 11025);
}

TEST(DecoderPlugins, FeedAndDecodeAnswers)
{
    CDecoderPlugins plugins;
    plugins.LoadDecoderPlugins({Plugin(1), Plugin(5)});
    ASSERT_EQ(plugins.Count(), 2);
    uint8_t out[8];
    DecoderPluginBlock block{out, sizeof out, 0};
    const uint8_t data[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    // A value no call should return, so an unwritten count would show.
    int32_t consumed = -5;
    EXPECT_EQ(plugins.FeedStream(0, data, sizeof data, &consumed, &block), 0);
    // Ten bytes are offered but the block holds eight, so eight are consumed and the caller keeps
    // the other two.
    EXPECT_EQ(consumed, 8);
    EXPECT_EQ(block.recordedLength, 8u);
    const uint8_t end[] = {'E', 'N', 'D'};
    block.recordedLength = 0;
    EXPECT_EQ(plugins.FeedStream(0, end, sizeof end, &consumed, &block), 1);
    // Counts beyond what the plug-in was given are errors, never used.
    block.recordedLength = 0;
    EXPECT_EQ(plugins.FeedStream(1, data, sizeof data, &consumed, &block), -1);
    EXPECT_EQ(plugins.DecodeFile(1, &block), -1);
    block.recordedLength = 0;
    EXPECT_EQ(plugins.DecodeFile(0, &block), 0);
    EXPECT_EQ(block.recordedLength, sizeof out);
    EXPECT_EQ(plugins.SeekFile(0, 1500), 1500);
    EXPECT_EQ(plugins.SeekFile(1, 1500), -1);  // no seek flag
    // Only indexes 0 and 1 exist; one past the loaded set answers -1.
    EXPECT_EQ(plugins.FeedStream(7, data, sizeof data, &consumed, &block), -1);
}

TEST(DecoderPlugins, UntrustedPathsAreRefused)
{
    namespace fs = std::filesystem;
    const fs::path base = fs::path(CORVELLO_TEST_PLUGIN_DIR).parent_path() / "test-plugin-places";
    // Clears what an interrupted run left, since copy_file fails when its target exists.
    fs::remove_all(base);
    fs::create_directories(base / "shared");
    fs::create_directories(base / "data");
    fs::create_directories(base / "package");
    // The copies are all of variant 1, which loads from its usual place, so a refusal comes from
    // the location or the mode bits and not from the contents.
    fs::copy_file(Plugin(1), base / "shared" / "p.so");
    fs::copy_file(Plugin(1), base / "data" / "p.so");
    fs::copy_file(Plugin(1), base / "package" / "p.so");
    fs::copy_file(Plugin(1), base / "open.so");
    ::chmod((base / "shared").c_str(), 0775);
    ::chmod((base / "open.so").c_str(), 0666);
    host::SetPackageDir((base / "package").string());
    host::SetDataDir((base / "data").string());
    struct Case {
        std::string path;
        bool trusted;
    } cases[] = {
        {Plugin(1), true},
        {"test_plugin_1.so", false},
        {(base / "missing.so").string(), false},
        {base.string(), false},
        {(base / "shared" / "p.so").string(), false},
        {(base / "data" / "p.so").string(), false},
        {(base / "package" / "p.so").string(), false},
        {(base / "open.so").string(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::IsTrustedPluginPath(c.path), c.trusted) << c.path;
        // Loading must agree with the path check: a refused path leaves the set empty.
        CDecoderPlugins plugins;
        plugins.LoadDecoderPlugins({c.path});
        EXPECT_EQ(plugins.Count(), c.trusted ? 1 : 0) << c.path;
    }
    host::SetPackageDir("");
    host::SetDataDir("");
    fs::remove_all(base);
}

}  // namespace
