// Sound, web and mail, phone book and purchase natives.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "audio/sound_manager.h"
#include "core/blob_store.h"
#include "host/files.h"
#include "scene/device_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/vm/native_rig.h"
#include "vm/natives/native_support.h"

namespace {

using vmtest::NativeRig;

// Stands in the answer column for "pushes nothing". A native that really answered INT32_MIN could
// therefore not be listed in such a table.
constexpr int32_t kNone = INT32_MIN;

// Base of the fixtures below. It installs neither a sound manager nor a device, so tests on it
// directly pin what the natives do without them. A failed load in SetUp is fatal, and gtest then
// skips the test body.
struct MediaNatives : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.loaded); }

    // Every native of the list pops its arguments and pushes its answer (kNone: nothing) over a
    // marker that stays below.
    void ExpectStackEffects(std::initializer_list<std::tuple<int32_t, int32_t, int32_t>> cases)
    {
        for (const auto& [id, pops, answer] : cases) {
            std::vector<int32_t> args = {77};
            // One guard word plus one word per argument, each argument being 5. With pops 3 the
            // stack goes in as 77, 5, 5, 5, and a native that pops too many words takes the 77
            // with it.
            args.resize(static_cast<size_t>(pops) + 1, 5);
            std::vector<int32_t> expected = {77};
            if (answer != kNone)
                expected.push_back(answer);
            // The whole stack is compared, so a wrong pop count, a wrong answer and a surplus push
            // all show here. The id is printed because the cases share this line.
            EXPECT_EQ(rig.Call(id, args), expected) << id;
            EXPECT_EQ(rig.TakeFault(), "") << id;
        }
    }

    NativeRig rig;
};

// --- sound -------------------------------------------------------------------------------------

TEST_F(MediaNatives, SoundWithoutAManagerAnswersASilentDevice)
{
    // Keeps the premise explicit: if the rig began to create a manager, the table below would be
    // checking something else.
    ASSERT_EQ(rig.scene.soundManager, nullptr);
    // Each row is id, words popped, answer. Both volume getters answer 100 and isSoundPlaying
    // answers 0, while the setters still have to take their arguments off the stack.
    ExpectStackEffects({
        {native_id::constant166, 0, 1},       {native_id::playSound, 1, kNone},
        {native_id::stopSound, 1, kNone},     {native_id::isSoundPlaying, 1, 0},
        {native_id::setMusicVolume, 1, kNone}, {native_id::getMusicVolume, 0, 100},
        {native_id::setSoundLoopCount, 1, kNone}, {native_id::stopSoundFile, 1, kNone},
        {native_id::playSoundFile, 3, kNone}, {native_id::setSoundFileVolume, 1, kNone},
        {native_id::getSoundFileVolume, 0, 100}, {native_id::pauseSoundFile, 0, kNone},
        {native_id::resumeSoundFile, 0, kNone}, {native_id::constant179, 2, 0},
        {native_id::constant180, 2, 0},       {native_id::constant181, 2, 0},
        {native_id::inert182, 2, kNone},
    });
}

struct SoundNatives : MediaNatives {
    void SetUp() override
    {
        // The base comes first so that the rig is checked as loaded. A fatal failure in there
        // returns from the base SetUp alone, so the next line still runs, but the test body does
        // not.
        MediaNatives::SetUp();
        // The scene owns the manager, and the rig's services fill both constructor parameters.
        rig.scene.soundManager = std::make_unique<CSoundManager>(&rig.services, &rig.services);
    }
    // Dereferences the scene's pointer, so it may be used only after SetUp has run and while the
    // scene keeps its manager.
    CSoundManager& Manager() { return *rig.scene.soundManager; }
};

TEST_F(SoundNatives, MusicVolumeIsClampedBeforeTheManagerKeepsIt)
{
    // Neighbouring rows expect different volumes (0, 100, 0, 100, 37, 0, 100), so a set that did
    // nothing would leave the previous value and fail.
    const std::pair<int32_t, int32_t> cases[] = {{-5, 0}, {250, 100}, {0, 0}, {100, 100}, {37, 37},
                                                 {INT32_MIN, 0}, {INT32_MAX, 100}};
    for (const auto& [set, got] : cases) {
        rig.Call(native_id::setMusicVolume, {set});
        // Reading the manager itself, besides the native getter below, shows that the stored value
        // is already in range and is not merely corrected on the way out.
        EXPECT_EQ(Manager().GetMusicVolume(), got) << set;
        EXPECT_EQ(rig.Result(native_id::getMusicVolume, {}), got) << set;
    }
}

TEST_F(SoundNatives, SoundFileVolumeReachesTheManagerAsPassed)
{
    // 150 reads back as 100 and -1 as 0. Only the native getter is compared here, so these rows do
    // not tell on which side of the manager the limit is applied.
    const std::pair<int32_t, int32_t> cases[] = {{150, 100}, {-1, 0}, {55, 55}};
    for (const auto& [set, got] : cases) {
        rig.Call(native_id::setSoundFileVolume, {set});
        EXPECT_EQ(rig.Result(native_id::getSoundFileVolume, {}), got) << set;
    }
}

TEST_F(SoundNatives, LoopCountAndTheLoopFlagOfASoundFile)
{
    // Starts from 4, a count that neither loop flag gives, so the 1 below must come from
    // playSoundFile.
    rig.Call(native_id::setSoundLoopCount, {4});
    EXPECT_EQ(Manager().GetLoopCount(), 4);
    // Any non-zero flag is one loop; the file need not exist for the flag to be taken.
    rig.Call(native_id::playSoundFile, {0, 3, 9});
    EXPECT_EQ(Manager().GetLoopCount(), 1);
    // A zero flag overwrites the count with 0. The 4 set at the start does not come back.
    rig.Call(native_id::playSoundFile, {0, 3, 0});
    EXPECT_EQ(Manager().GetLoopCount(), 0);
    // An id that names no sound counts as not playing and raises no fault.
    EXPECT_EQ(rig.Result(native_id::isSoundPlaying, {-1}), 0);
    EXPECT_EQ(rig.TakeFault(), "");
}

// --- web, mail, codecs ------------------------------------------------------------------------

class RecordingDevice : public DeviceHost {
public:
    // The first word of each record tells which device call a native took, as the two URL calls
    // carry the same kind of text.
    void OpenUrlFormatted(const CString8& url) override { calls.push_back(std::string("formatted ") + url.CStr()); }
    void OpenUrlFromString(const CString8& url) override { calls.push_back(std::string("string ") + url.CStr()); }
    bool ComposeEmail(const CString8& a, const CString8& s, const CString8& b) override
    {
        // The three texts are joined in parameter order, so a swapped argument changes the record.
        calls.push_back(std::string("mail ") + a.CStr() + "|" + s.CStr() + "|" + b.CStr());
        return true;
    }

    bool StreamOpen(const CString8& url) override
    {
        calls.push_back(std::string("open ") + url.CStr());
        // Succeeds for exactly one address, which lets a test see both answers of openStream from
        // the same device.
        return std::string(url.CStr()) == "http://radio/";
    }
    void StreamClose() override { calls.push_back("close"); }
    void StreamPlay() override { calls.push_back("play"); }
    void StreamStop() override { calls.push_back("stop"); }
    void StreamSetVolume(int32_t percent) override { calls.push_back("volume " + std::to_string(percent)); }

    // Two names, the second with two numbers, and a list size of three.
    int32_t ContactsLoad(int32_t maxLength, int32_t mode) override
    {
        calls.push_back("load " + std::to_string(maxLength) + " " + std::to_string(mode));
        // The list size (3) differs on purpose of the checks from the returned count (2): a native
        // that mixed the two up would give a visibly wrong answer.
        size = 3;
        return 2;
    }
    int32_t ContactsFilter(const CString8& word) override
    {
        calls.push_back(std::string("filter ") + word.CStr());
        // The answer is fixed and the list size is left alone, so filtering here affects only the
        // record and the returned number.
        return 1;
    }
    int32_t ContactsListSize() override { return size; }
    CString8 ContactsName(int32_t n) override { return CString8(n == 0 ? "anna" : n == 1 ? "jo" : ""); }
    // Index 0 has one number, index 1 has two, and every other index gives -1, which the natives
    // are expected to hand on.
    int32_t ContactsCountNumbers(int32_t n) override { return n == 0 ? 1 : n == 1 ? 2 : -1; }
    CString8 ContactsNumber(int32_t n, int32_t k) override
    {
        // Builds a number from the two indexes, so (1, 1) gives "+11". No index is refused here; a
        // refusal seen by a test must therefore come from the native.
        return CString8(("+" + std::to_string(n) + std::to_string(k)).c_str());
    }
    void ContactsClear() override
    {
        calls.push_back("clear");
        // Only the size falls to 0. The name and number calls would still answer, so the natives
        // have to go by the size.
        size = 0;
    }

    // Records in the order of the calls; tests compare the whole list or its last element.
    std::vector<std::string> calls;
    // Is 0 until ContactsLoad has run, so a phone book that was never loaded counts as empty.
    int32_t size = 0;
};

struct DeviceNativesMedia : MediaNatives {
    void SetUp() override
    {
        MediaNatives::SetUp();
        // The services get the address of the fixture's own member, so a test can read the records
        // directly. gtest builds a new fixture for each test, which makes calls start out empty.
        rig.services.device = &device;
    }
    RecordingDevice device;
};

TEST_F(DeviceNativesMedia, LinksAndMailGoToTheDeviceWithTheTexts)
{
    // The same URL goes through both natives. Its percent sign must reach the device unchanged on
    // either path.
    rig.Call(native_id::openUrl, {rig.NewString("http://a.b/%")});
    rig.Call(native_id::openUrlString, {rig.NewString("http://a.b/%")});
    // The third text contains the separator itself. Since the expected record is compared whole,
    // this still proves that the text arrives uncut.
    rig.Call(native_id::composeEmail, {rig.NewString("x@y"), rig.NewString("hi"), rig.NewString("a|b")});
    const std::vector<std::string> expected = {"formatted http://a.b/%", "string http://a.b/%", "mail x@y|hi|a|b"};
    EXPECT_EQ(device.calls, expected);
}

TEST_F(MediaNatives, FixedTextsAndTheirAnswers)
{
    // The one string object is reused as the target of all three natives. Its text differs from
    // each expected one, so every write is visible.
    const int32_t out = rig.NewString("old");
    // Both Facebook natives write a text, yet this one answers 0 and getFirstName answers 1; a
    // program can tell them apart by the answer.
    EXPECT_EQ(rig.Result(native_id::getSessionKey, {out}), 0);
    EXPECT_EQ(rig.Text(out), "Facebook.getSessionKey not supported");
    EXPECT_EQ(rig.Result(native_id::getFirstName, {out}), 1);
    EXPECT_EQ(rig.Text(out), "Facebook.getFirstName not supported");
    // Takes three arguments and writes to the object in the middle one, leaving just the guard
    // word and no answer.
    EXPECT_EQ(rig.Call(native_id::notSupported483, {77, 1, out, 2}), std::vector<int32_t>{77});
    EXPECT_EQ(rig.Text(out), "not supported");
}

TEST_F(MediaNatives, StatusReportsOnlyLog)
{
    // The capture has to exist before the natives run, as the log lines are their only effect
    // checked here.
    testsupport::LogCapture log;
    // The arguments are logged in the order pushed: 50, 1200, 3. The guard word must be all that
    // remains.
    EXPECT_EQ(rig.Call(native_id::updateStatus, {77, 50, 1200, 3}), std::vector<int32_t>{77});
    EXPECT_EQ(rig.Call(native_id::gameOver, {77, -1, 0, 9}), std::vector<int32_t>{77});
    EXPECT_TRUE(log.Saw(0, "updateStatus: perc: 50, score: 1200, level: 3")) << log.All();
    EXPECT_TRUE(log.Saw(0, "gameOver: perc: -1, score: 0, level: 9")) << log.All();
}

TEST_F(MediaNatives, Base64BothWays)
{
    // The lengths cover each padding case. One byte, 'f' (0x66), splits into the six-bit values 25
    // and 32, hence "Zg" and two padding signs; two bytes need one sign and three bytes none.
    const struct {
        const char* text;
        const char* base64;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"Hello, World", "SGVsbG8sIFdvcmxk"}};
    for (const auto& c : cases) {
        const int32_t source = rig.NewString(c.text);
        // Both targets start with a text that no case expects, so a native that left its target
        // alone would fail.
        const int32_t encoded = rig.NewString("x");
        const int32_t decoded = rig.NewString("x");
        rig.Call(native_id::encodeBase64, {source, encoded});
        EXPECT_EQ(rig.Text(encoded), c.base64) << c.text;
        // Decodes what the encoder has just written rather than the literal, which makes this a
        // round trip as well.
        rig.Call(native_id::decodeBase64, {encoded, decoded});
        EXPECT_EQ(rig.Text(decoded), c.text) << c.text;
    }
}

// --- stream player ----------------------------------------------------------------------------

TEST_F(DeviceNativesMedia, StreamPlayerCallsAndTheVolumeKeptAsPassed)
{
    EXPECT_EQ(rig.Result(native_id::openStream, {rig.NewString("http://radio/")}), 1);
    // The failed open does not block the calls that follow: play and stop are still expected to
    // reach the device.
    EXPECT_EQ(rig.Result(native_id::openStream, {rig.NewString("missing.mp3")}), 0);
    EXPECT_EQ(rig.Call(native_id::playStream, {77}), std::vector<int32_t>{77});
    EXPECT_EQ(rig.Call(native_id::stopStream, {77}), std::vector<int32_t>{77});
    EXPECT_EQ(rig.Call(native_id::setStreamVolume, {77, 150}), std::vector<int32_t>{77});
    // The volume is kept in engine field 70 as 150, and the device gets the same 150. Unlike the
    // music volume, it is not limited to 100.
    EXPECT_EQ(rig.vm.GetEngineField(70), 150);
    EXPECT_EQ(rig.Call(native_id::closeStream, {77}), std::vector<int32_t>{77});
    const std::vector<std::string> expected = {"open http://radio/", "open missing.mp3", "play", "stop", "volume 150",
                                               "close"};
    EXPECT_EQ(device.calls, expected);
}

TEST_F(MediaNatives, StreamWithoutAPlayer)
{
    EXPECT_EQ(rig.Result(native_id::openStream, {rig.NewString("http://radio/")}), 0);
    // Without a device the calls still clear their arguments, and the two constants answer 1 and
    // 100 regardless.
    ExpectStackEffects({{native_id::closeStream, 0, kNone},
                        {native_id::playStream, 0, kNone}, {native_id::stopStream, 0, kNone},
                        {native_id::setStreamVolume, 1, kNone}, {native_id::constant365, 0, 1},
                        {native_id::constant366, 0, 100}});
}

// --- phone book -------------------------------------------------------------------------------

TEST_F(DeviceNativesMedia, PhoneBookReadsByTheListSize)
{
    EXPECT_EQ(rig.Result(native_id::loadPhoneBook, {103, 20}), 2);
    // The native takes the mode first and the maximum length second, while the device takes them
    // the other way round: {103, 20} arrives as 20, 103.
    EXPECT_EQ(device.calls.back(), "load 20 103");
    EXPECT_EQ(rig.Result(native_id::phoneBookSize, {}), 3);
    const int32_t out = rig.NewString("old");
    const struct {
        int32_t n;
        int32_t answer;
        const char* text;
    } names[] = {{0, 1, "anna"}, {1, 1, "jo"}, {2, 1, ""}, {-1, 1, ""}, {3, 0, ""}, {INT32_MAX, 0, ""}};
    for (const auto& c : names) {
        // A successful round overwrites the target, so its text is put back each time; otherwise a
        // refused index could not be seen to leave it untouched.
        rig.vm.SetTextLine(rig.vm.GetWellKnownField(out, 14), "old");
        EXPECT_EQ(rig.Result(native_id::phoneBookName, {c.n, out}), c.answer) << c.n;
        EXPECT_EQ(rig.Text(out), c.answer ? c.text : "old") << c.n;
    }
    EXPECT_EQ(rig.Result(native_id::phoneBookNumberCount, {1}), 2);
    // The count is not checked against the list size. The -1 is the device's own answer handed
    // through.
    EXPECT_EQ(rig.Result(native_id::phoneBookNumberCount, {5}), -1);
    EXPECT_EQ(rig.Result(native_id::phoneBookNumber, {1, 1, out}), 1);
    EXPECT_EQ(rig.Text(out), "+11");
    EXPECT_EQ(rig.Result(native_id::filterPhoneBook, {rig.NewString("an")}), 1);
    EXPECT_EQ(device.calls.back(), "filter an");
    rig.Call(native_id::clearPhoneBook, {});
    EXPECT_EQ(rig.Result(native_id::phoneBookSize, {}), 0);
    // After the clear, index 0 is no longer below the size. The device would still give "+00", so
    // the unchanged text proves that the native did not ask or did not store it.
    rig.vm.SetTextLine(rig.vm.GetWellKnownField(out, 14), "old");
    EXPECT_EQ(rig.Result(native_id::phoneBookNumber, {0, 0, out}), 0);
    EXPECT_EQ(rig.Text(out), "old");
}

TEST_F(MediaNatives, PhoneBookWithoutContacts)
{
    const int32_t out = rig.NewString("old");
    EXPECT_EQ(rig.Result(native_id::loadPhoneBook, {118, 10}), 0);
    EXPECT_EQ(rig.Result(native_id::phoneBookSize, {}), 0);
    EXPECT_EQ(rig.Result(native_id::phoneBookName, {0, out}), 0);
    EXPECT_EQ(rig.Result(native_id::phoneBookNumber, {0, 0, out}), 0);
    // The count answers -1 here where the other phone book natives answer 0, so callers can tell
    // "no such entry" from an entry without numbers.
    EXPECT_EQ(rig.Result(native_id::phoneBookNumberCount, {0}), -1);
    EXPECT_EQ(rig.Text(out), "old");
}

// --- purchases --------------------------------------------------------------------------------

struct PurchaseNatives : MediaNatives {
    void SetUp() override
    {
        MediaNatives::SetUp();
        // Has to come before any blob access, so that the store works in this fixture's own
        // directory and no test finds the purchases of another.
        host::SetPackageDir(dir.Path());
    }
    void PutBlob(const std::vector<uint8_t>& bytes)
    {
        // A fatal failure here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(BlobStoreWrite(CString8("purchases"), bytes.data(), 0, static_cast<int>(bytes.size()), true),
                  kBlobWritten);
    }
    std::vector<uint8_t> Blob()
    {
        CBuffer<u8> out;
        // A missing blob gives an empty vector, the same as a blob of no bytes, so the two cannot
        // be told apart through this helper.
        if (!BlobStoreRead(CString8("purchases"), out))
            return {};
        return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetLength());
    }
    // A purchase object whose item name is text.
    int32_t NewPurchase(const char* name, int32_t state = 0)
    {
        const int32_t p = rig.NewThing();
        // Field 51 holds the name object and field 53 the state, the two fields the purchase tests
        // depend on.
        rig.vm.SetWellKnownField(p, 51, rig.NewString(name));
        rig.vm.SetWellKnownField(p, 53, state);
        return p;
    }
    // Reads through the native, while other tests call the machine's GetPurchaseValue directly.
    int32_t Value(const char* name) { return rig.Result(native_id::getPurchaseValue, {rig.NewString(name)}); }

    testsupport::TempDir dir;
};

// Builds a blob in the stored layout: a 32-bit count, then for each entry a 16-bit name length,
// the name bytes and a 32-bit value, low byte first. {"a", 1} gives 4 + 2 + 1 + 4 = 11 bytes. A
// count given explicitly may disagree with the entries, which is how damaged blobs are made.
std::vector<uint8_t> Entries(std::initializer_list<std::pair<std::string, int32_t>> entries, uint32_t count = UINT32_MAX)
{
    std::vector<uint8_t> b;
    auto u32 = [&b](uint32_t v) {
        // Lowest byte first: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // UINT32_MAX means "use the real number of entries", so that count itself cannot be written
    // through this function.
    u32(count == UINT32_MAX ? static_cast<uint32_t>(entries.size()) : count);
    for (const auto& [name, value] : entries) {
        b.push_back(static_cast<uint8_t>(name.size()));
        b.push_back(static_cast<uint8_t>(name.size() >> 8));
        b.insert(b.end(), name.begin(), name.end());
        // A negative value is stored as two's complement, so -3 becomes FD FF FF FF.
        u32(static_cast<uint32_t>(value));
    }
    return b;
}

TEST_F(PurchaseNatives, ConstantsAndInertOnes)
{
    const int32_t s = rig.NewString("x");
    EXPECT_EQ(rig.Call(native_id::inertText370, {77, s}), std::vector<int32_t>{77});
    EXPECT_EQ(rig.Call(native_id::inertText371, {77, s}), std::vector<int32_t>{77});
    EXPECT_EQ(rig.Call(native_id::inertText372, {77, s, s}), std::vector<int32_t>{77});
    ExpectStackEffects({
        {native_id::constant373, 0, 1}, {native_id::constant375, 0, 0}, {native_id::constant376, 2, 1},
        {native_id::inert378, 1, kNone}, {native_id::inert380, 5, kNone}, {native_id::inert381, 1, kNone},
        {native_id::constant382, 1, 1},
    });
}

TEST_F(PurchaseNatives, WithoutTheBlobEveryValueIsZeroAndAConsumeWritesFifteenBytes)
{
    EXPECT_EQ(Value("sword"), 0);
    EXPECT_EQ(Value(""), 0);
    const int32_t p = NewPurchase("sword");
    // The second argument is a limit compared with the purchase's reference. Passing the reference
    // itself shows that an equal limit is enough.
    EXPECT_EQ(rig.Result(native_id::consumePurchase, {p, p}), 1);
    // Count 1, length 5, the name and a zero value: 4 + 2 + 5 + 4 = 15 bytes.
    EXPECT_EQ(Blob(), (std::vector<uint8_t>{1, 0, 0, 0, 5, 0, 's', 'w', 'o', 'r', 'd', 0, 0, 0, 0}));
}

TEST_F(PurchaseNatives, ValuesAndTheFirstEntryOfANameCounts)
{
    // Names match whole and by case: "gold" takes 7 from the first entry and never the later 9,
    // while "GOLD" and "gol" find nothing and give 0.
    PutBlob(Entries({{"gold", 7}, {"Gold", -3}, {"gold", 9}, {"", 4}}));
    const std::pair<const char*, int32_t> cases[] = {{"gold", 7}, {"Gold", -3}, {"GOLD", 0}, {"gol", 0}, {"", 0}};
    for (const auto& [name, value] : cases)
        EXPECT_EQ(Value(name), value) << name;
}

TEST_F(PurchaseNatives, ConsumeMovesTheItemLastAndDropsItsOtherEntries)
{
    PutBlob(Entries({{"a", 1}, {"bb", 2}, {"a", 3}, {"ccc", 4}}));
    EXPECT_EQ(rig.Result(native_id::consumePurchase, {NewPurchase("a"), INT32_MAX}), 1);
    // Both entries of "a" go and one with the value 0 is appended, so the count falls from 4 to 3
    // and the others keep their order.
    EXPECT_EQ(Blob(), Entries({{"bb", 2}, {"ccc", 4}, {"a", 0}}));
    // Again with the value already 0: the count stays the number of entries.
    EXPECT_EQ(rig.Result(native_id::consumePurchase, {NewPurchase("bb"), INT32_MAX}), 1);
    EXPECT_EQ(Blob(), Entries({{"ccc", 4}, {"a", 0}, {"bb", 0}}));
}

TEST_F(PurchaseNatives, ALimitBelowTheReferenceChangesNothing)
{
    PutBlob(Entries({{"a", 1}}));
    const int32_t p = NewPurchase("a");
    // One below the reference is already too low. The answer is 0 and the stored bytes stay as
    // they were.
    EXPECT_EQ(rig.Result(native_id::consumePurchase, {p, p - 1}), 0);
    EXPECT_EQ(rig.Result(native_id::consumePurchase, {p, INT32_MIN}), 0);
    EXPECT_EQ(Blob(), Entries({{"a", 1}}));
}

// Regression: the rewrite went through a buffer only 255 bytes longer than the old blob and cut
// a longer one short.
TEST_F(PurchaseNatives, ALongNameIsStoredWhole)
{
    // The new blob needs 4 + 7 + 306 = 317 bytes, more than the old 11 plus 255. The length 300
    // also needs the high byte of its 16-bit field.
    const std::string name(300, 'n');
    PutBlob(Entries({{"a", 1}}));
    rig.vm.SetPurchaseValue(CString8(name.c_str()), 12);
    EXPECT_EQ(Blob(), Entries({{"a", 1}, {name, 12}}));
    EXPECT_EQ(rig.vm.GetPurchaseValue(CString8(name.c_str())), 12);
}

// Regression: a name whose length does not fit the entry's 16 bits would write a wrong blob.
TEST_F(PurchaseNatives, ANameTooLongForAnEntryWritesNothing)
{
    testsupport::LogCapture log;
    PutBlob(Entries({{"a", 1}}));
    // One more than 16 bits can hold; the low 16 bits of 65536 are 0, so a stored length would
    // claim no name at all.
    const std::string name(65536, 'n');
    rig.vm.SetPurchaseValue(CString8(name.c_str()), 12);
    EXPECT_EQ(Blob(), Entries({{"a", 1}}));
    EXPECT_TRUE(log.Saw("SetPurchaseValue: name of 65536 bytes not stored")) << log.All();
}

// A count above the entries present names empty entries with the value 0 past the data; a set
// keeps them (they are no entry of its name), and a cut entry keeps the bytes it has.
TEST_F(PurchaseNatives, EntriesACountNamesPastTheDataStayEmpty)
{
    const std::vector<uint8_t> cut = [] {
        // The header promises two entries. The second claims five name bytes but ends after two,
        // so it is read as "go" with the value 0.
        std::vector<uint8_t> b = Entries({{"sword", 1}}, 2);
        b.insert(b.end(), {5, 0, 'g', 'o'});
        return b;
    }();
    // Each case gives a blob, the name to set to 0 and the bytes expected afterwards. Setting
    // "gold" keeps both empty entries and makes four, while setting the empty name replaces both
    // by one.
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        const char* set;
        std::vector<uint8_t> after;
    } cases[] = {
        {"count 3, one entry", Entries({{"sword", 1}}, 3), "gold",
         Entries({{"sword", 1}, {"", 0}, {"", 0}, {"gold", 0}})},
        {"count 3, one entry, the empty name set", Entries({{"sword", 1}}, 3), "", Entries({{"sword", 1}, {"", 0}})},
        {"a cut entry", cut, "x", Entries({{"sword", 1}, {"go", 0}, {"x", 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutBlob(c.blob);
        // The intact first entry has to be readable both before and after the rewrite, whatever
        // follows it.
        EXPECT_EQ(Value("sword"), 1);
        rig.vm.SetPurchaseValue(CString8(c.set), 0);
        EXPECT_EQ(Blob(), c.after);
        EXPECT_EQ(Value("sword"), 1);
    }
    PutBlob(Entries({{"sword", 1}}, 3));
    rig.vm.SetPurchaseValue(CString8("gold"), 0);
    // 4 for the count, 11 for "sword", 6 for each of two empty entries and 10 for "gold" make 37.
    EXPECT_EQ(Blob().size(), 37u);
}

// Regression: a count far above the entries present walked (and wrote back) that many empty
// entries. The rewrite keeps as many as 255 more bytes than the old blob hold.
TEST_F(PurchaseNatives, ACountFarAboveTheEntriesKeepsWhatTheRewriteHasRoomFor)
{
    testsupport::LogCapture log;
    std::vector<uint8_t> blob = Entries({{"a", 1}, {"b", 2}}, 1000000000u);
    // The blob is now 4 + 7 + 7 + 1 = 19 bytes.
    blob.push_back(3);  // the start of a cut entry: an empty name
    PutBlob(blob);
    EXPECT_EQ(Value("a"), 1);
    EXPECT_EQ(Value("b"), 2);
    EXPECT_EQ(Value(""), 0);
    rig.vm.SetPurchaseValue(CString8("c"), 5);
    // 19 bytes + 255: the entries a, b, the cut one and c take 31, leaving room for 40 more.
    std::vector<uint8_t> expected = Entries({{"a", 1}, {"b", 2}});
    // The count is 2 real entries, 41 empty ones (the cut one and 40 more) and the new one: 44. It
    // fits the lowest count byte, and the other three are already 0.
    expected[0] = 44;
    // An empty entry is six zero bytes. 274 - 31 leaves 243 bytes, and 243 / 6 gives the 40
    // further entries.
    expected.resize(expected.size() + 41 * 6, 0);
    const std::vector<uint8_t> c = Entries({{"c", 5}});
    // Skips the four count bytes of the helper's blob, as only the entry itself belongs at the
    // end.
    expected.insert(expected.end(), c.begin() + 4, c.end());
    EXPECT_EQ(Blob(), expected);
    EXPECT_LE(Blob().size(), blob.size() + 255);
    EXPECT_EQ(Value("c"), 5);
    // 1000000000 counted entries less the 2 real and 41 kept empty ones leaves 999999957.
    EXPECT_TRUE(log.Saw("SetPurchaseValue: 999999957 empty entries past the end of the blob dropped")) << log.All();
}

TEST_F(PurchaseNatives, ListenersAndTheirEvents)
{
    const int32_t listener = rig.NewThing();
    // With state 2 the listener is stored in field 56 but no event is queued; the purchase in
    // state 1 below gets both.
    const int32_t idle = NewPurchase("x", 2);
    EXPECT_EQ(rig.Call(native_id::setPurchaseListener, {77, idle, listener, 9}), (std::vector<int32_t>{77, 0}));
    EXPECT_EQ(rig.vm.GetWellKnownField(idle, 56), listener);
    EXPECT_TRUE(rig.vm.QueuedWords().empty());

    const int32_t bought = NewPurchase("x", 1);
    EXPECT_EQ(rig.Result(native_id::setPurchaseListener, {bought, listener, 9}), 0);
    EXPECT_EQ(rig.vm.GetWellKnownField(bought, 56), listener);
    rig.Call(native_id::notifyListener24, {listener});
    rig.Call(native_id::notifyListener21, {listener});
    // Each event reads as a number of words, those words, an event number and the listener. The
    // first is 2, then 1 and the purchase, then 22; the other two carry one word each before 24
    // and 21. Nothing drains the queue in between, so all three stand in call order.
    const std::vector<int32_t> expected = {2, 1, bought, 22, listener, 1, 1, 24, listener, 1, 2, 21, listener};
    const auto words = rig.vm.QueuedWords();
    EXPECT_EQ(std::vector<int32_t>(words.begin(), words.end()), expected);
    EXPECT_EQ(rig.TakeFault(), "");
}

}  // namespace
