/*
 * Checks the packed command list without playing it: recorders append fields to 32-bit words,
 * StartReading closes the list and goes back to its start, and the read calls take the fields out
 * again in the same widths. Most tests follow the order Init, Reset, record, StartReading, read
 * until opcode 0, and compare fields, raw words or the cursor. One cursor serves writing and
 * reading, so its position means the end of the list only until StartReading. Colour, font and
 * conventions come from the scene at the moment of recording.
 */
#include "scene/draw_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "graphics/graphics.h"
#include "scene/scene_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_engine_services.h"
#include "vm/machine_engine.h"

namespace {

// One expected field: its width, whether it is read with sign extension, and the value that must
// come back. Width and sign have to match what the recorder wrote, since the list itself holds no
// marks between fields.
struct Field {
    int bits;
    bool isSigned;
    int32_t value;
};

// The 46 bits that open the commands with a position. Commands that only change state, such as
// blend, light, font colours or the target, have the opcode alone in front of their own fields.
std::vector<Field> Header(int32_t opcode, int32_t world, int32_t x, int32_t y)
{
    return {{5, false, opcode}, {1, false, world}, {20, true, x}, {20, true, y}};
}

// Takes its left side by value so that a chain such as Header + sizes + kColor grows one vector
// from left to right, in the order in which the fields lie in the list.
std::vector<Field> operator+(std::vector<Field> a, const std::vector<Field>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fixture's current drawing colour and font.
const std::vector<Field> kColor = {{8, false, 10}, {8, false, 200}, {8, false, 255}};
// Together with kColor this must match what SetUp puts into the scene. It is not zero, so a text
// command that left out the font would be noticed.
constexpr int32_t kFont = 9;

// Reads the fields back one by one and then the end of the list.
void ExpectFields(CDrawList& list, const std::vector<Field>& fields)
{
    list.StartReading();
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        // ReadBits returns an unsigned number; the cast turns a sign-extended field back into the
        // negative value that the table holds.
        EXPECT_EQ(static_cast<int32_t>(list.ReadBits(f.bits, f.isSigned)), f.value)
            << "field " << i << " (" << f.bits << " bits)";
    }
    // Opcode 0 marks the end. This read must succeed rather than run out of words, which is why
    // the failure flag is checked after it.
    EXPECT_EQ(list.ReadBits(5, false), 0u) << "the list ends after the command";
    EXPECT_FALSE(list.ReadFailed());
}

class DrawListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three different values, so a recorder that swapped two channels or repeated one would
        // fail the layout checks.
        scene.draw.color[0] = 10;
        scene.draw.color[1] = 200;
        scene.draw.color[2] = 255;
        scene.text.currentFont = kFont;
        ASSERT_TRUE(list.Init());
        list.Reset();
    }

    // The opcodes of the list, skipping each command's fields by its layout.
    std::vector<int32_t> Opcodes()
    {
        std::vector<int32_t> ops;
        list.StartReading();
        for (;;) {
            const auto op = static_cast<int32_t>(list.ReadBits(5, false));
            if (op == 0 || list.ReadFailed())
                return ops;
            ops.push_back(op);
            switch (op) {
            case drawop::kBlendAll:
                // Source and destination, 16 bits each, are skipped in one read because only the
                // opcodes matter here.
                list.ReadBits(32, false);
                break;
            case drawop::kBlendChannel:
                list.ReadBits(32, false);
                list.ReadBits(16, false);
                break;
            case drawop::kLight:
                list.ReadBits(9, false);
                break;
            case drawop::kSprite:
                list.ReadBits(1 + 20 + 20, false);
                list.ReadBits(16, false);
                break;
            default:
                // The list does not store the length of a command, so after an unknown opcode the
                // start of the next one cannot be found and the walk has to stop.
                ADD_FAILURE() << "no layout for opcode " << op;
                return ops;
            }
        }
    }

    testsupport::NullEngineServices services;
    SceneContext scene{services};
    CDrawList& list = scene.drawList;
};

struct LayoutCase {
    const char* name;
    std::function<void(CDrawList&)> record;
    // The fields in the order of the list, which is not always the order of the recorder's
    // arguments: a fade stores its last argument before the one in front of it.
    std::vector<Field> fields;
};

// Opcodes and widths are written as plain numbers here, so a changed constant in the list's header
// makes a case fail instead of moving the expectation along with it. Angles are brought into 0 to
// 3599 before they are stored: -10 becomes 3590, 7200 becomes 0 and -3601 becomes 3599.
TEST_F(DrawListTest, EveryOpcodeLayoutRoundTrips)
{
    // Sizes keep their low 11 bits, so 2049 comes back as 1, while the line reads the same width
    // as signed deltas from -1024 to 1023. Fade percentages become parts of 128 cut toward zero:
    // 100 gives 128, 50 gives 64, 33 gives 42 and -1 gives -1. Positions span -524288 to 524287,
    // the range of 20 signed bits.
    const std::vector<LayoutCase> cases = {
        {"sprite at the coordinate limits",
         [](CDrawList& l) { l.RecordSprite(1, 0xBEEF, -524288, 524287); },
         Header(1, 1, -524288, 524287) + std::vector<Field>{{16, false, 0xBEEF}}},
        {"blended sprite", [](CDrawList& l) { l.RecordSpriteBlended(0, 7, 524287, -524288); },
         Header(2, 0, 524287, -524288) + std::vector<Field>{{16, false, 7}}},
        {"transformed sprite, angle -10",
         [](CDrawList& l) { l.RecordSpriteTransformed(1, 3, 10, 20, -10, -1000, 1000, -2048, 2047); },
         Header(30, 1, 10, 20) + std::vector<Field>{{16, false, 3},
                                                    {12, false, 3590},
                                                    {12, true, -1000},
                                                    {12, true, 1000},
                                                    {12, true, -2048},
                                                    {12, true, 2047}}},
        {"image", [](CDrawList& l) { l.RecordImage(0, 1023, -5, 6); },
         Header(17, 0, -5, 6) + std::vector<Field>{{10, false, 1023}}},
        {"transformed image, angle 7200",
         [](CDrawList& l) { l.RecordImageTransformed(0, 9, 1, 2, 7200, 50, -50, 3, -4); },
         Header(29, 0, 1, 2) + std::vector<Field>{{10, false, 9},
                                                  {12, false, 0},
                                                  {12, true, 50},
                                                  {12, true, -50},
                                                  {12, true, 3},
                                                  {12, true, -4}}},
        {"transformed image, angle -3601",
         [](CDrawList& l) { l.RecordImageTransformed(0, 1, 0, 0, -3601, 100, 100, 0, 0); },
         Header(29, 0, 0, 0) + std::vector<Field>{{10, false, 1},
                                                  {12, false, 3599},
                                                  {12, true, 100},
                                                  {12, true, 100},
                                                  {12, true, 0},
                                                  {12, true, 0}}},
        {"target -1", [](CDrawList& l) { l.RecordTarget(-1); },
         {{5, false, 31}, {10, true, -1}}},
        {"text", [](CDrawList& l) { l.RecordText(1, 3, 4, 5, 2, 1, -5, -123456); },
         Header(3, 1, 4, 5) + std::vector<Field>{{2, false, 2},
                                                 {2, false, 1},
                                                 {5, false, kFont},
                                                 {16, true, -5},
                                                 {31, true, -123456}}},
        {"text with a number", [](CDrawList& l) { l.RecordText(0, 4, 0, 0, 0, 2, 32767, 1073741823); },
         Header(4, 0, 0, 0) + std::vector<Field>{{2, false, 0},
                                                 {2, false, 2},
                                                 {5, false, kFont},
                                                 {16, true, 32767},
                                                 {31, true, 1073741823}}},
        {"number", [](CDrawList& l) { l.RecordText(0, 5, 0, 0, 1, 0, 0x15, 7); },
         Header(5, 0, 0, 0) + std::vector<Field>{{2, false, 1},
                                                 {2, false, 0},
                                                 {5, false, kFont},
                                                 {16, true, 0x15},
                                                 {31, true, 7}}},
        {"rectangle outline, sizes wrap at 11 bits",
         [](CDrawList& l) { l.RecordShape(0, 6, 1, 2, 2047, 2049); },
         Header(6, 0, 1, 2) + std::vector<Field>{{11, false, 2047}, {11, false, 1}} + kColor},
        {"filled rectangle", [](CDrawList& l) { l.RecordShape(1, 7, 1, 2, 30, 40); },
         Header(7, 1, 1, 2) + std::vector<Field>{{11, false, 30}, {11, false, 40}} + kColor},
        {"exclusion", [](CDrawList& l) { l.RecordShape(0, 12, 1, 2, 30, 40); },
         Header(12, 0, 1, 2) + std::vector<Field>{{11, false, 30}, {11, false, 40}}},
        {"clip", [](CDrawList& l) { l.RecordShape(0, 13, 1, 2, 0, 40); },
         Header(13, 0, 1, 2) + std::vector<Field>{{11, false, 0}, {11, false, 40}}},
        {"background region", [](CDrawList& l) { l.RecordShape(0, 14, 8, 9, 100, 120); },
         Header(14, 0, 8, 9) + std::vector<Field>{{11, false, 100}, {11, false, 120}}},
        {"line with signed deltas", [](CDrawList& l) { l.RecordShape(0, 15, 8, 9, -1024, 1023); },
         Header(15, 0, 8, 9) + std::vector<Field>{{11, true, -1024}, {11, true, 1023}} + kColor},
        {"intersect clip", [](CDrawList& l) { l.RecordShape(1, 16, 8, 9, 5, 6); },
         Header(16, 1, 8, 9) + std::vector<Field>{{11, false, 5}, {11, false, 6}}},
        {"ellipse outline", [](CDrawList& l) { l.RecordShape(0, 27, 8, 9, 5, 6); },
         Header(27, 0, 8, 9) + std::vector<Field>{{11, false, 5}, {11, false, 6}} + kColor},
        {"filled ellipse", [](CDrawList& l) { l.RecordShape(0, 28, 8, 9, 5, 6); },
         Header(28, 0, 8, 9) + std::vector<Field>{{11, false, 5}, {11, false, 6}} + kColor},
        {"arc outline", [](CDrawList& l) { l.RecordArc(0, 8, 1, 2, 3, 4, -370, 4095); },
         Header(8, 0, 1, 2) +
             std::vector<Field>{{11, false, 3}, {11, false, 4}, {31, true, -370}, {12, false, 4095}} +
             kColor},
        {"filled arc", [](CDrawList& l) { l.RecordArc(1, 9, 1, 2, 3, 4, 1073741823, 360); },
         Header(9, 1, 1, 2) +
             std::vector<Field>{{11, false, 3}, {11, false, 4}, {31, true, 1073741823},
                                {12, false, 360}} +
             kColor},
        {"rounded rectangle outline", [](CDrawList& l) { l.RecordRoundRect(0, 10, 1, 2, 3, 4, -6, 7); },
         Header(10, 0, 1, 2) +
             std::vector<Field>{{11, false, 3}, {11, false, 4}, {31, true, -6}, {12, false, 7}} +
             kColor},
        {"filled rounded rectangle", [](CDrawList& l) { l.RecordRoundRect(0, 11, 1, 2, 3, 4, 6, 7); },
         Header(11, 0, 1, 2) +
             std::vector<Field>{{11, false, 3}, {11, false, 4}, {31, true, 6}, {12, false, 7}} +
             kColor},
        {"gradient", [](CDrawList& l) { l.RecordGradient(0, 1, 2, 3, 4, 255, 128, 1); },
         Header(25, 0, 1, 2) + std::vector<Field>{{11, false, 3}, {11, false, 4}} + kColor +
             std::vector<Field>{{8, false, 255}, {8, false, 128}, {8, false, 1}}},
        {"fade: 50 and 100 percent", [](CDrawList& l) { l.RecordFade(0, 1, 2, 3, 4, 50, 100); },
         Header(26, 0, 1, 2) + std::vector<Field>{{11, false, 3}, {11, false, 4}} + kColor +
             std::vector<Field>{{9, true, 128}, {9, true, 64}}},
        {"fade truncates toward zero", [](CDrawList& l) { l.RecordFade(0, 1, 2, 3, 4, -1, 33); },
         Header(26, 0, 1, 2) + std::vector<Field>{{11, false, 3}, {11, false, 4}} + kColor +
             std::vector<Field>{{9, true, 42}, {9, true, -1}}},
        {"blend all channels", [](CDrawList& l) { l.RecordColorTransform(50, -20); },
         {{5, false, 18}, {16, true, 50}, {16, true, -20}}},
        {"blend one channel", [](CDrawList& l) { l.RecordChannelTransform(30, 70, 2); },
         {{5, false, 19}, {16, true, 30}, {16, true, 70}, {16, false, 2}}},
        {"light value", [](CDrawList& l) { l.RecordAlpha(-200); }, {{5, false, 20}, {9, true, -200}}},
        {"font colours", [](CDrawList& l) { l.RecordFontParams(0xFFFF, 0x0F00, 0x8123); },
         {{5, false, 21}, {16, false, 0xFFFF}, {16, false, 0x0F00}, {16, false, 0x8123}}},
        {"background mode", [](CDrawList& l) { l.RecordBackgroundMode(15); },
         {{5, false, 23}, {4, false, 15}}},
        {"clip save", [](CDrawList& l) { l.RecordClipSave(1); }, {{5, false, 24}, {1, false, 1}}},
        {"clip restore", [](CDrawList& l) { l.RecordClipSave(0); }, {{5, false, 24}, {1, false, 0}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each case. The blend and light recorders skip values they believe to be
        // in force, so state left from an earlier case could make a command vanish.
        ASSERT_TRUE(list.Init());
        list.Reset();
        c.record(list);
        ExpectFields(list, c.fields);
    }
}

// The reader alone could agree with a writer that packs the wrong way round: pin the words.
TEST_F(DrawListTest, FieldsArePackedLeastSignificantBitFirst)
{
    list.RecordSprite(1, 0xABCD, 0x12345, 0x40001);
    const uint32_t* w = list.GetWords();
    // The opcode takes bits 0 to 4, the world flag bit 5 and x bits 6 to 25. That leaves six bits
    // of this word for the low part of y.
    EXPECT_EQ(w[0], 1u | (1u << 5) | (0x12345u << 6) | ((0x40001u & 0x3F) << 26));
    // The first y field straddles the words: bits 26..45.
    EXPECT_EQ(w[1], (0x40001u >> 6) | (0xABCDu << 14));
    // A sprite takes 5 + 1 + 20 + 20 + 16 = 62 bits, one full word and 30 bits of the next.
    EXPECT_EQ(list.GetWordIndex(), 1);
    EXPECT_EQ(list.GetBitIndex(), 30);
}

// RecordSprite packs its command in one 64-bit store and one 32-bit store: at every bit offset,
// over the stale words of a longer frame, it leaves the same list as the command written field
// by field, and a position out of range leaves it as it was.
TEST(DrawListSprite, TheOneStoreRecordMatchesFieldByField)
{
    // Some values are wider than their fields, and both ways of writing must cut them alike: world
    // 3 becomes 1 and sprite 0x1FFFF becomes 0xFFFF. The last two rows lie one step outside the
    // coordinate range.
    struct Sprite {
        int32_t world, sprite, x, y;
    } sprites[] = {
        {1, 0xABCD, 0x12345, 0x40001}, {0, 0, 0, 0}, {1, -1, -1, -1}, {0, 0x1FFFF, kDrawCoordinateMax, kDrawCoordinateMin},
        {3, 7, kDrawCoordinateMin, kDrawCoordinateMax}, {0, 5, kDrawCoordinateMax + 1, 0}, {1, 5, 0, kDrawCoordinateMin - 1},
    };
    testsupport::NullEngineServices services;
    SceneContext fastScene{services};
    SceneContext plainScene{services};
    CDrawList& fast = fastScene.drawList;
    CDrawList& plain = plainScene.drawList;
    ASSERT_TRUE(fast.Init());
    ASSERT_TRUE(plain.Init());
    for (const Sprite& s : sprites) {
        // The 62 bits fit into two words up to offset 2 and reach a third from offset 3 on; at
        // offset 31 they end at bit 93. Trying the 32 offsets covers both sides of that border.
        for (int offset = 0; offset < 32; ++offset) {
            for (CDrawList* list : {&fast, &plain}) {
                list->Reset();
                // Reset leaves the old words in place, so these six words of ones lie under the
                // next record. A store that merged its bits into them instead of replacing them
                // would differ from the plain list.
                for (int i = 0; i < 6; ++i)
                    list->WriteBits(0xFFFFFFFF, 32);
                list->Reset();
                list->WriteBits(0x5A5A5A5A, 32);
                // Offset 0 is left out because shifting a 32-bit value by 32 is undefined in C++.
                if (offset > 0)
                    list->WriteBits(0xA5A5A5A5u >> (32 - offset), offset);
            }
            fast.RecordSprite(s.world, s.sprite, s.x, s.y);
            // For a position out of range the plain list gets nothing, so the comparison below
            // also proves that RecordSprite left cursor and words alone.
            if (s.x >= kDrawCoordinateMin && s.x <= kDrawCoordinateMax && s.y >= kDrawCoordinateMin &&
                s.y <= kDrawCoordinateMax) {
                plain.WriteBits(drawop::kSprite, 5);
                plain.WriteBits(static_cast<uint32_t>(s.world), 1);
                plain.WriteBits(static_cast<uint32_t>(s.x), 20);
                plain.WriteBits(static_cast<uint32_t>(s.y), 20);
                plain.WriteBits(static_cast<uint32_t>(s.sprite), 16);
            }
            const std::string what = "sprite " + std::to_string(s.sprite) + " x " + std::to_string(s.x) +
                                     " offset " + std::to_string(offset);
            ASSERT_EQ(fast.GetWordIndex(), plain.GetWordIndex()) << what;
            ASSERT_EQ(fast.GetBitIndex(), plain.GetBitIndex()) << what;
            // Through the cursor's word (a later field assigns the words after it), and once
            // the list is ended, through its two closing words.
            const int32_t last = fast.GetWordIndex();
            for (int32_t w = 0; w <= last; ++w)
                ASSERT_EQ(fast.GetWords()[w], plain.GetWords()[w]) << what << " word " << w;
            fast.StartReading();
            plain.StartReading();
            // The index in last was taken before StartReading moved the cursor. The list is closed
            // by two zero words, so the comparison runs two words further than before.
            for (int32_t w = 0; w <= last + 2; ++w)
                ASSERT_EQ(fast.GetWords()[w], plain.GetWords()[w]) << what << " ended, word " << w;
        }
    }
}

// A list out of room grows on the way to the record (the growth is out of line), whether the
// sprite comes through RecordSprite or RecordSpriteInRoom's false.
TEST(DrawListSprite, RecordingInRoomDefersTheGrowth)
{
    testsupport::NullEngineServices services;
    SceneContext scene{services};
    CDrawList& list = scene.drawList;
    ASSERT_TRUE(list.Init());
    list.Reset();
    int32_t recorded = 0;
    // Sprite i carries i as its number and x, -i as its y and the low bit of i as its world flag,
    // which lets the loop at the end recompute each one without storing it.
    while (list.RecordSpriteInRoom(recorded & 1, recorded, recorded, -recorded))
        ++recorded;
    const uint32_t full = list.GetCapacity();
    // Room means space for the longest command, not just for a sprite, so the call already returns
    // false while a few words are still unused.
    EXPECT_GT(list.GetWordIndex() + CDrawList::kMaxCommandWords, static_cast<int32_t>(full));
    const int32_t index = list.GetWordIndex();
    // The position is checked before the room. A sprite that will not be recorded must not make
    // the array grow.
    list.RecordSprite(0, 7, kDrawCoordinateMin - 1, 0);
    EXPECT_EQ(list.GetCapacity(), full) << "out of range on a full list: no growth";
    EXPECT_EQ(list.GetWordIndex(), index) << "out of range on a full list: nothing recorded";
    list.RecordSprite(1, 0xBEEF, 3, 4);
    EXPECT_GT(list.GetCapacity(), full);
    // True here means that no growth was needed, not that a sprite was recorded, so a caller must
    // not count sprites by it.
    EXPECT_TRUE(list.RecordSpriteInRoom(0, 9, kDrawCoordinateMax + 1, 0)) << "out of range: nothing, in room";
    list.StartReading();
    // One more sprite than the loop counted: the last is the 0xBEEF one that made the array grow.
    // The 16-bit field is compared with i itself, so this holds only while the first array takes
    // no more than 65536 sprites.
    for (int32_t i = 0; i <= recorded; ++i) {
        const bool last = i == recorded;
        ASSERT_EQ(list.ReadBits(5, false), 1u) << i;
        ASSERT_EQ(list.ReadBits(1, false), last ? 1u : static_cast<uint32_t>(i & 1)) << i;
        ASSERT_EQ(list.ReadSigned(20), last ? 3 : i) << i;
        ASSERT_EQ(list.ReadSigned(20), last ? 4 : -i) << i;
        ASSERT_EQ(list.ReadBits(16, false), last ? 0xBEEFu : static_cast<uint32_t>(i)) << i;
    }
    EXPECT_EQ(list.ReadBits(5, false), 0u);
    EXPECT_FALSE(list.ReadFailed());
}

TEST_F(DrawListTest, ALongerEarlierFrameLeavesNoStaleBits)
{
    // Fills well over two words with mostly set bits, so whatever the short second frame failed to
    // overwrite would show as ones.
    for (int i = 0; i < 40; ++i)
        list.RecordSprite(1, 0xFFFF, -1, -1);
    list.Reset();
    // The low six bits of 0x40 are zero and go into the first word, leaving just the opcode there.
    // The rest, 0x40 >> 6 = 1, is all that the second word may hold.
    list.RecordSprite(0, 0, 0, 0x40);
    const uint32_t* w = list.GetWords();
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], 1u);
    ExpectFields(list, Header(1, 0, 0, 0x40) + std::vector<Field>{{16, false, 0}});
}

TEST_F(DrawListTest, AFieldEndingOnAWordBoundaryClearsTheNextWord)
{
    for (int i = 0; i < 3; ++i)
        list.WriteBits(0xFFFFFFFF, 32);
    list.Reset();
    list.WriteBits(0x5, 27);
    list.WriteBits(0x1F, 5);
    // 27 + 5 bits fill word 0 exactly, so the cursor moves on to bit 0 of word 1. No field has
    // touched that word yet and it held ones from the loop above, so it has to be cleared on
    // entry.
    EXPECT_EQ(list.GetWordIndex(), 1);
    EXPECT_EQ(list.GetBitIndex(), 0);
    // The 5 sits at the bottom and the five ones in bits 27 to 31, which gives 0xF8000005.
    EXPECT_EQ(list.GetWords()[0], 0xF8000005u);
    EXPECT_EQ(list.GetWords()[1], 0u);
}

// The position fields are 20 bits: a position they cannot carry would be drawn somewhere else.
TEST_F(DrawListTest, PositionsOutsideTheFieldRecordNothing)
{
    // Cut to 20 bits, 1048576 would come back as 0, 1048575 as -1 and 524288 as -524288. The list
    // holds the first values beyond each limit as well as far ones, and one pair with both
    // positions out of range.
    const std::vector<std::pair<int32_t, int32_t>> positions = {
        {1048576, 0}, {1048575, 0}, {0, -1048576}, {524288, 0},  {0, 524288},
        {-524289, 0}, {0, -524289}, {-1048577, 0}, {INT32_MIN, INT32_MAX}};
    for (const auto& [x, y] : positions) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        list.Reset();
        // The other arguments of these calls are valid, so the position is the only reason for
        // refusing them. The cursor must still stand at bit 0 after the whole series, which shows
        // that not even a header was written.
        list.RecordSprite(0, 1, x, y);
        list.RecordSpriteBlended(0, 1, x, y);
        list.RecordSpriteTransformed(0, 1, x, y, 0, 100, 100, 0, 0);
        list.RecordImage(0, 1, x, y);
        list.RecordImageTransformed(0, 1, x, y, 0, 100, 100, 0, 0);
        list.RecordText(0, 3, x, y, 0, 0, 1, 0);
        list.RecordShape(0, 7, x, y, 1, 1);
        list.RecordArc(0, 8, x, y, 1, 1, 0, 90);
        list.RecordRoundRect(0, 10, x, y, 1, 1, 2, 2);
        list.RecordGradient(0, x, y, 1, 1, 0, 0, 0);
        list.RecordFade(0, x, y, 1, 1, 50, 50);
        EXPECT_EQ(list.GetWordIndex(), 0);
        EXPECT_EQ(list.GetBitIndex(), 0);
    }
}

TEST_F(DrawListTest, TransformedCommandsOutsideTheScaleRangeRecordNothing)
{
    // The limits are -1000 and 1000, both included, as the layout cases above record them. 1001
    // would still fit the signed 12-bit field, so this is a rule about scale and not about width.
    // One bad scale of the two is enough to drop the command.
    const std::vector<std::pair<int32_t, int32_t>> scales = {
        {1001, 100}, {100, 1001}, {-1001, 100}, {100, -1001}};
    for (const auto& [sx, sy] : scales) {
        list.Reset();
        list.RecordSpriteTransformed(0, 1, 0, 0, 0, sx, sy, 0, 0);
        list.RecordImageTransformed(0, 1, 0, 0, 0, sx, sy, 0, 0);
        EXPECT_EQ(list.GetWordIndex(), 0) << sx << " " << sy;
        EXPECT_EQ(list.GetBitIndex(), 0) << sx << " " << sy;
    }
}

// The opcode alone tells a reader which fields follow, so a recorder that accepted a foreign one
// would put every later command out of step. Arc and rounded rectangle have fields of equal
// widths, and still each recorder refuses the other's opcode.
TEST_F(DrawListTest, RecordersRejectOpcodesOfAnotherLayout)
{
    list.RecordShape(0, drawop::kArc, 0, 0, 1, 1);
    list.RecordShape(0, drawop::kSprite, 0, 0, 1, 1);
    list.RecordText(0, drawop::kRect, 0, 0, 0, 0, 0, 0);
    list.RecordArc(0, drawop::kRoundRect, 0, 0, 1, 1, 0, 0);
    list.RecordRoundRect(0, drawop::kArc, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(list.GetWordIndex(), 0);
    EXPECT_EQ(list.GetBitIndex(), 0);
}

TEST_F(DrawListTest, GrowingPastTheInitialSizeKeepsEveryCommand)
{
    const uint32_t initial = list.GetCapacity();
    // Four sprites of 62 bits for each word of the first array, 248 bits against 32, so the list
    // ends up needing almost eight times its first size.
    const int count = static_cast<int>(initial) * 4;
    for (int i = 0; i < count; ++i)
        list.RecordSprite(i & 1, i, i * 3 - 5000, -i);
    EXPECT_GT(list.GetCapacity(), initial);
    list.StartReading();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(list.ReadBits(5, false), 1u) << i;
        ASSERT_EQ(list.ReadBits(1, false), static_cast<uint32_t>(i & 1)) << i;
        ASSERT_EQ(list.ReadSigned(20), i * 3 - 5000) << i;
        ASSERT_EQ(list.ReadSigned(20), -i) << i;
        // The field has 16 bits and i is compared without a mask, so the first capacity must not
        // exceed 16384 words for this check to hold.
        ASSERT_EQ(list.ReadBits(16, false), static_cast<uint32_t>(i)) << i;
    }
    EXPECT_EQ(list.ReadBits(5, false), 0u);
    EXPECT_FALSE(list.ReadFailed());
}

// At the cap the array cannot grow: a command that might not fit is dropped whole, so the list
// still reads back command by command and ends where it should.
TEST_F(DrawListTest, ACommandThatCannotGrowTheArrayIsDroppedWhole)
{
    int32_t recorded = 0;
    for (;;) {
        // RecordArc returns nothing, so a dropped command is noticed by the cursor standing still.
        // Word and bit index are joined into one bit position for that.
        const int32_t before = list.GetWordIndex() * 32 + list.GetBitIndex();
        // An arc takes 46 + 89 = 135 bits. The mask keeps x between 0 and 524287, so a position
        // out of range can never be what stops the loop.
        list.RecordArc(0, drawop::kFillArc, recorded & 0x7FFFF, 1, 2, 3, -1, 4095);
        if (list.GetWordIndex() * 32 + list.GetBitIndex() == before)
            break;
        ++recorded;
    }
    EXPECT_EQ(list.GetCapacity(), CDrawList::kMaxWords);
    EXPECT_GT(list.GetWordIndex() + CDrawList::kMaxCommandWords,
              static_cast<int32_t>(CDrawList::kMaxWords));
    // A sprite needs only 62 bits but is refused as well, because the room asked for is that of
    // the longest command. The end check after the loop would find its opcode if it had been
    // recorded.
    list.RecordSprite(0, 1, 2, 3);
    list.StartReading();
    for (int32_t i = 0; i < recorded; ++i) {
        ASSERT_EQ(list.ReadBits(5, false), static_cast<uint32_t>(drawop::kFillArc)) << i;
        list.ReadBits(1, false);
        ASSERT_EQ(list.ReadBits(20, false), static_cast<uint32_t>(i & 0x7FFFF)) << i;
        list.ReadBits(20, false);
        // Both 11-bit sizes in one read; the 24 bits further down are the three colour bytes.
        list.ReadBits(22, false);
        ASSERT_EQ(list.ReadSigned(31), -1) << i;
        list.ReadBits(12, false);
        list.ReadBits(24, false);
    }
    EXPECT_EQ(list.ReadBits(5, false), 0u);
    EXPECT_FALSE(list.ReadFailed());
}

// Settings may ask for no words at all; the list still has room and grows from there.
TEST_F(DrawListTest, InitWithoutASizeStillGivesTheMinimum)
{
    EXPECT_EQ(list.GetCapacity(), CDrawList::kMinWords);
}

// The two zero words that end the list used to land past the array when the cursor sat in its
// last word.
TEST_F(DrawListTest, EndingTheListInTheLastWordGrowsTheArray)
{
    // The index of the last word. The loop fills the words before it with full 32-bit fields, so
    // the cursor arrives at its bit 0 and two more bits keep it inside that word.
    const auto last = static_cast<int32_t>(list.GetCapacity()) - 1;
    for (int32_t i = 0; i < last; ++i)
        list.WriteBits(static_cast<uint32_t>(i) * 2654435761u, 32);
    list.WriteBits(0x3, 2);
    ASSERT_EQ(list.GetWordIndex(), last);
    list.StartReading();
    // The closing words follow the cursor's word, where the array has none left, so StartReading
    // itself must grow it and keep the content. The next loop checks the old words.
    EXPECT_GT(list.GetCapacity(), static_cast<uint32_t>(last) + 1);
    for (int32_t i = 0; i < last; ++i)
        ASSERT_EQ(list.ReadBits(32, false), static_cast<uint32_t>(i) * 2654435761u);
    EXPECT_EQ(list.ReadBits(2, false), 0x3u);
    // Two bits of the last word are used. The 30 left and the two closing words make 94 zero bits,
    // enough for these two reads of 32 without a failure.
    EXPECT_EQ(list.ReadBits(32, false), 0u);
    EXPECT_EQ(list.ReadBits(32, false), 0u);
    EXPECT_FALSE(list.ReadFailed());
}

// A command cut by the end of what was written ends reading instead of running off the array.
TEST_F(DrawListTest, ReadsStopAtTheWordsWritten)
{
    list.WriteBits(drawop::kArc, 5);
    list.WriteBits(0, 1);
    list.WriteBits(0x7FFFF, 20);
    list.WriteBits(0x7FFFF, 20);
    // 5 + 1 + 20 + 20 = 46 bits are written, which puts the cursor at bit 14 of word 1.
    ASSERT_EQ(list.GetWordIndex(), 1);
    list.StartReading();
    // Opcode and header end in word 1; the two zero words reach into word 3, which may be read
    // whole (128 bits). The arc's colour ends at bit 135.
    EXPECT_EQ(list.ReadBits(5, false), static_cast<uint32_t>(drawop::kArc));
    list.ReadBits(1, false);
    EXPECT_EQ(list.ReadSigned(20), 0x7FFFF);
    EXPECT_EQ(list.ReadSigned(20), 0x7FFFF);
    list.ReadBits(11, false);
    list.ReadBits(11, false);
    list.ReadBits(31, false);
    list.ReadBits(12, false);
    list.ReadBits(8, false);
    list.ReadBits(8, false);
    // The six reads before this took 11 + 11 + 31 + 12 + 8 + 8 = 81 bits, so reading stands at bit
    // 127 with a single bit left.
    EXPECT_FALSE(list.ReadFailed());
    const int32_t word = list.GetWordIndex();
    const int32_t bit = list.GetBitIndex();
    // Eight bits are asked for and one is there. The read returns 0, sets the flag and leaves the
    // cursor where it was, rather than handing out part of a field.
    EXPECT_EQ(list.ReadBits(8, false), 0u);
    EXPECT_TRUE(list.ReadFailed());
    EXPECT_EQ(list.GetWordIndex(), word);
    EXPECT_EQ(list.GetBitIndex(), bit);
    // The one bit asked for here is still within the words, so only the remembered failure can
    // refuse it.
    EXPECT_EQ(list.ReadBits(1, false), 0u) << "a failed read stays failed";
}

TEST_F(DrawListTest, NothingCanBeReadBeforeReadingStarts)
{
    list.RecordSprite(0, 1, 0, 0);
    list.Reset();
    // The sprite's bits may still lie in the array, but without StartReading there is nothing that
    // may be read. The 0 looks like an end mark; only ReadFailed tells the two apart.
    EXPECT_EQ(list.ReadBits(5, false), 0u);
    EXPECT_TRUE(list.ReadFailed());
}

struct RedundancyCase {
    const char* name;
    std::function<void(CDrawList&)> record;
    // The opcodes that must remain after skipping: 18 sets the blend of the three channels at
    // once, 19 that of one channel and 20 the light value.
    std::vector<int32_t> opcodes;
};

TEST_F(DrawListTest, RedundantBlendAndLightCommandsAreSkipped)
{
    const std::vector<RedundancyCase> cases = {
        {"the state after a reset is not recorded",
         [](CDrawList& l) {
             // After a reset the recorder takes 100 / 0 for each channel and a light value of -1
             // as being in force, so none of these three adds a bit.
             l.RecordColorTransform(100, 0);
             l.RecordChannelTransform(100, 0, 1);
             l.RecordAlpha(-1);
         },
         {}},
        {"two identical colour transforms",
         [](CDrawList& l) {
             l.RecordColorTransform(50, 10);
             l.RecordColorTransform(50, 10);
         },
         {18}},
        {"a channel differs, so the old values are recorded again",
         [](CDrawList& l) {
             l.RecordChannelTransform(40, 0, 1);
             // Two channels already stand at 100 / 0, but channel 1 is at 40 / 0. A single
             // differing channel is enough to record the whole transform.
             l.RecordColorTransform(100, 0);
         },
         {19, 18}},
        {"the same channel twice, then another channel",
         [](CDrawList& l) {
             l.RecordChannelTransform(40, 0, 2);
             l.RecordChannelTransform(40, 0, 2);
             // The values are those of the call before but the channel is another one: the
             // comparison is made for each channel by itself.
             l.RecordChannelTransform(40, 0, 0);
         },
         {19, 19}},
        {"all channels set one by one, then all at once",
         [](CDrawList& l) {
             for (int c = 0; c < 3; ++c)
                 l.RecordChannelTransform(70, 30, c);
             // The loop has brought the three channels to 70 / 30, so this transform would change
             // nothing, even though it was never recorded in this form.
             l.RecordColorTransform(70, 30);
         },
         {19, 19, 19}},
        {"the same light value twice",
         [](CDrawList& l) {
             l.RecordAlpha(5);
             l.RecordAlpha(5);
             // -1 is skipped only while it is in force; after the 5 it is a change and must be
             // recorded to end the light value.
             l.RecordAlpha(-1);
         },
         {20, 20}},
        // A script passes any byte as the channel; the three-entry state is not indexed by it.
        {"channels outside red, green and blue",
         [](CDrawList& l) {
             l.RecordChannelTransform(50, 0, 3);
             l.RecordChannelTransform(50, 0, -1);
             l.RecordChannelTransform(50, 0, 127);
         },
         {}},
    };
    for (const RedundancyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(list.Init());
        list.Reset();
        c.record(list);
        EXPECT_EQ(Opcodes(), c.opcodes);
    }
}

// In interpreter mode every pass starts from 100 / 0 again.
TEST_F(DrawListTest, ResetForgetsTheBlendAndLightInInterpreterMode)
{
    list.RecordColorTransform(50, 50);
    list.RecordAlpha(7);
    // The commands recorded so far are gone with this, so had the recorder kept 50 / 50 and 7 as
    // being in force, the two calls below would add nothing and playback would never learn of
    // them.
    list.Reset();
    list.RecordColorTransform(50, 50);
    list.RecordAlpha(7);
    EXPECT_EQ(Opcodes(), (std::vector<int32_t>{18, 20}));
}

}  // namespace

namespace {

TEST_F(DrawListTest, TheFontFieldIsTheCurrentFontMaskedToFiveBits)
{
    // The low five bits of -1 are all ones, so the field reads back as 31.
    scene.text.currentFont = -1;
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, 4, 0);
    ExpectFields(list, Header(3, 0, 0, 0) + std::vector<Field>{{2, false, 0},
                                                               {2, false, 0},
                                                               {5, false, 31},
                                                               {16, true, 4},
                                                               {31, true, 0}});
}

// The machine sets a blend once; the next frame's reset keeps it, so it is not recorded again.
TEST_F(DrawListTest, VirtualMachineModeKeepsTheBlendStateOverResets)
{
    scene.conventions = kMachineConventions;
    list.RecordColorTransform(50, 50);
    list.RecordAlpha(3);
    list.Reset();
    list.RecordColorTransform(50, 50);
    list.RecordAlpha(3);
    // The blend recorded before the reset is still taken as in force, so no 18 appears. The light
    // value is forgotten in this mode too and is recorded a second time.
    EXPECT_EQ(Opcodes(), (std::vector<int32_t>{20}));
}

TEST_F(DrawListTest, VirtualMachineTextsTravelAsPerFrameStrings)
{
    scene.conventions = kMachineConventions;
    // A negative text number is replaced by the negated number of a string copied for this frame:
    // -7 becomes -1, and the same -7 further down gets a copy of its own and becomes -2. Numbers
    // from 0 up, such as the 12, pass through unchanged.
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, -7, 0);
    list.RecordText(0, drawop::kTextNumber, 0, 0, 0, 0, 12, 5);
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, -7, 0);
    ExpectFields(list, Header(3, 0, 0, 0) +
                           std::vector<Field>{{2, false, 0}, {2, false, 0}, {5, false, kFont},
                                              {16, true, -1}, {31, true, 0}} +
                           Header(4, 0, 0, 0) +
                           std::vector<Field>{{2, false, 0}, {2, false, 0}, {5, false, kFont},
                                              {16, true, 12}, {31, true, 5}} +
                           Header(3, 0, 0, 0) +
                           std::vector<Field>{{2, false, 0}, {2, false, 0}, {5, false, kFont},
                                              {16, true, -2}, {31, true, 0}});
    ASSERT_NE(list.GetFrameString(1), nullptr);
    EXPECT_EQ(list.GetFrameString(1)->width, 0xFFFF) << "a copied line is not measured yet";
    // Number 0 is not given out, so the first copy is number 1. The other null check looks at the
    // last entry, which two texts do not reach.
    EXPECT_EQ(list.GetFrameString(0), nullptr);
    EXPECT_EQ(list.GetFrameString(CDrawList::kFrameStringCount - 1), nullptr);
}

// A frame's strings go with its commands when the list is reset, also when the list was never
// played (a level still hidden): frames of a few strings each never add up to the limit.
TEST_F(DrawListTest, StringsOfFramesNeverPlayedDoNotAddUp)
{
    testsupport::LogCapture log;
    scene.conventions = kMachineConventions;
    for (int frame = 0; frame < 4; ++frame) {
        list.Reset();
        // Four frames of 300 would make 1200 strings, well over the limit, if Reset did not drop
        // them. The count of 301 includes the unused number 0.
        for (int i = 0; i < 300; ++i)
            list.RecordText(0, drawop::kText, i, 0, 0, 0, -1, 0);
        EXPECT_EQ(list.GetFrameStringCount(), 301) << frame;
    }
    EXPECT_FALSE(log.Saw("string drawn per frame")) << log.All();
}

TEST_F(DrawListTest, The499thPerFrameStringIsDroppedWithItsMessage)
{
    testsupport::LogCapture log;
    scene.conventions = kMachineConventions;
    // 498 strings are the most a frame takes, although the message speaks of 500, so the log must
    // still be without it after this loop.
    for (int i = 0; i < 498; ++i)
        list.RecordText(0, drawop::kText, i, 0, 0, 0, -1, 0);
    EXPECT_FALSE(log.Saw("More than 500 string drawn per frame. Skipping drawing now"));
    const int32_t word = list.GetWordIndex();
    const int32_t bit = list.GetBitIndex();
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, -1, 0);
    EXPECT_TRUE(log.Saw("More than 500 string drawn per frame. Skipping drawing now"));
    // The command is dropped along with its string: had it been recorded without one, playback
    // would meet a text that refers to no copy.
    EXPECT_EQ(list.GetWordIndex(), word);
    EXPECT_EQ(list.GetBitIndex(), bit);
    // Lines of the text table and the rest of the list still record.
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, 3, 0);
    list.RecordSprite(0, 1, 0, 0);
    // The text takes 46 + 2 + 2 + 5 + 16 + 31 = 102 bits and the sprite 62, so the cursor has
    // moved 164 bits on.
    EXPECT_GT(list.GetWordIndex() * 32 + list.GetBitIndex(), word * 32 + bit + 100);
}

TEST(DrawListInit, TheWordArrayKeepsWithinItsLimits)
{
    // Pairs of the size asked for in the settings and the capacity expected. Requests of 0 and 1
    // are raised to the minimum, 70000 is taken as it is, and the largest size that the settings
    // allow gives the list's own maximum.
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {0, CDrawList::kMinWords},
        {1, CDrawList::kMinWords},
        {70000, 70000},
        {EngineSettings::kMaxDrawListWords, CDrawList::kMaxWords},
    };
    for (const auto& [asked, given] : sizes) {
        testsupport::NullEngineServices services;
        // The size stands in bytes 4 to 7 with its lowest byte first: 70000 is 0x11170 and is laid
        // out as 0x70, 0x11, 0x01, 0x00.
        uint8_t bytes[8] = {0, 0, 0, 0, static_cast<uint8_t>(asked), static_cast<uint8_t>(asked >> 8),
                            static_cast<uint8_t>(asked >> 16), static_cast<uint8_t>(asked >> 24)};
        MemoryStream stream(bytes, sizeof bytes, false);
        services.settings.Parse(stream, PackScreenRgb);
        // Checked before the list is made, so a size lost in parsing is not mistaken for a wrong
        // limit in Init. Parsing has to come first, as Init takes its size from the settings.
        ASSERT_EQ(services.settings.GetDrawListSize(), asked);
        SceneContext scene(services);
        ASSERT_TRUE(scene.drawList.Init());
        EXPECT_EQ(scene.drawList.GetCapacity(), given) << asked;
    }
}

}  // namespace

namespace {

// A list that was never given its words (Init not run) grows them on the first command instead
// of writing through a null or too small array; what it records reads back whole.
TEST(DrawListInit, RecordingBeforeInitGrowsTheWords)
{
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    CDrawList& list = scene.drawList;
    ASSERT_EQ(list.GetCapacity(), 0u);
    // Reset has to work on a list without a single word, since it runs here before anything has
    // given the list its array.
    list.Reset();
    // 100 sprites of 62 bits come to 6200 bits, which need 194 words.
    for (int32_t i = 0; i < 100; ++i)
        list.RecordSprite(i & 1, i, i * 3, -i);
    list.StartReading();
    // The first growth starts from nothing and must still reach the minimum that Init would have
    // given.
    EXPECT_GE(list.GetCapacity(), CDrawList::kMinWords);
    for (int32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(list.ReadBits(drawbits::kOpcode, false), static_cast<uint32_t>(drawop::kSprite));
        EXPECT_EQ(list.ReadBits(drawbits::kWorld, false), static_cast<uint32_t>(i & 1));
        EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), i * 3);
        EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), -i);
        EXPECT_EQ(list.ReadBits(drawbits::kSprite, false), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), 0u);
    EXPECT_FALSE(list.ReadFailed());
}

// The machine's dynamic lines travel in per-frame strings, which exist before Init as well.
TEST(DrawListInit, AMachineTextBeforeInitGetsItsFrameString)
{
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    scene.conventions = kMachineConventions;
    CDrawList& list = scene.drawList;
    list.Reset();
    list.RecordText(0, drawop::kText, 0, 0, 0, 0, -7, 0);
    // The -7 became copy number 1 as it does after Init. A width of 0xFFFF marks a line that has
    // not been measured.
    ASSERT_NE(list.GetFrameString(1), nullptr);
    EXPECT_EQ(list.GetFrameString(1)->width, 0xFFFF);
}

}  // namespace
