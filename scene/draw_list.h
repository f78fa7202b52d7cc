#pragma once

// The frame's draw command list. The script engines never draw while they run: every drawing
// request is appended here as a bit-packed command, and the level draw plays the list over the
// background once or twice per frame.
//
// Fields are packed least significant bit first into 32-bit words; a field that does not fit
// continues in bit 0 of the next word, which is assigned rather than ORed, so a word holds no
// stale bits of a longer earlier frame. The list carries no length: opcode 0 ends it.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/engine_settings.h"
#include "core/string8.h"
#include "graphics/render_state.h"

static_assert(std::endian::native == std::endian::little, "the draw list reads its words as bytes");

class CGraphics;
class CImage;
class CObjectSet;
class SceneContext;

// Every command starts with a 5-bit opcode.
namespace drawop {
enum : int32_t {
    kEnd = 0,
    kSprite = 1,
    kSpriteBlended = 2,
    kText = 3,
    kTextNumber = 4,
    kNumber = 5,
    kRect = 6,
    kFillRect = 7,
    kArc = 8,
    kFillArc = 9,
    kRoundRect = 10,
    kFillRoundRect = 11,
    kExclusion = 12,
    kClip = 13,
    kBackgroundRegion = 14,
    kLine = 15,
    kIntersectClip = 16,
    kImage = 17,
    kBlendAll = 18,
    kBlendChannel = 19,
    kLight = 20,
    kFontColors = 21,
    kReserved = 22,  // 4 bits that the player skips; nothing records it
    kBackgroundMode = 23,
    kClipSave = 24,
    kGradient = 25,
    kFade = 26,
    kEllipse = 27,
    kFillEllipse = 28,
    kImageTransformed = 29,
    kSpriteTransformed = 30,
    kTarget = 31,
};
}  // namespace drawop

// Field widths in bits.
namespace drawbits {
constexpr int kOpcode = 5;
constexpr int kWorld = 1;
constexpr int kCoordinate = 20;
constexpr int kSize = 11;
constexpr int kColor = 8;
constexpr int kSprite = 16;
constexpr int kAlign = 2;
constexpr int kFont = 5;
constexpr int kLineId = 16;
constexpr int kTextValue = 31;
constexpr int kArcStart = 31;
constexpr int kArcExtent = 12;
constexpr int kImageSlot = 10;
constexpr int kTransform = 12;  // angle, scales and pivot of the transformed commands
constexpr int kPercent = 16;
constexpr int kChannel = 16;
constexpr int kLight = 9;
constexpr int kFadeWeight = 9;
constexpr int kFontColor = 16;
constexpr int kReserved = 4;
constexpr int kBackgroundMode = 4;
constexpr int kClipSave = 1;
}  // namespace drawbits

// The range of the 20-bit position fields; a position outside it is not recorded, rather than
// recorded as a wrapped-around place.
constexpr int32_t kDrawCoordinateMin = -(1 << (drawbits::kCoordinate - 1));
constexpr int32_t kDrawCoordinateMax = (1 << (drawbits::kCoordinate - 1)) - 1;
// Scales (percent) of the transformed commands that are recorded.
constexpr int32_t kDrawScaleLimit = 1000;

class CDrawList {
public:
    // The longest command (arcs and rounded rectangles, 135 bits) spans at most six words from
    // the cursor, and the writer assigns the word after the one it writes; recorders reserve
    // them all before writing, so a command is never cut.
    static constexpr int32_t kMaxCommandWords = 7;
    // The word array: at least this many words whatever the settings ask, and never more than
    // the settings' cap, also when it grows (a runaway script then loses commands instead of
    // the machine's memory).
    static constexpr uint32_t kMinWords = 64;
    static constexpr uint32_t kMaxWords = EngineSettings::kMaxDrawListWords;
    // Zero words past the capacity, where the reader's 8-byte load at the last byte ends.
    static constexpr uint32_t kPadWords = 2;
    // Per-frame strings of virtual-machine mode; entry 0 and the last are never used.
    static constexpr int32_t kFrameStringCount = 500;

    // One per-frame string with the cached values that the text table keeps for its lines.
    struct FrameString {
        CString8 text;
        uint16_t width = 0;
        uint16_t height = 0;
        uint8_t flags = 0;  // bits 0-4: the font the cached size holds for
    };

    explicit CDrawList(SceneContext& scene);
    ~CDrawList();
    CDrawList(const CDrawList&) = delete;
    CDrawList& operator=(const CDrawList&) = delete;


    // Allocates the words (the settings' draw-list size, within kMinWords..kMaxWords) and the
    // per-frame strings, and sets the recorder state to its start values; false when the
    // memory cannot be had, which fails the engine start.
    bool Init();
    // Starts a recording pass: an empty list, cursor at word 0, no light value recorded; in
    // interpreter mode also the blend state back to 100 / 0.
    void Reset();

    // Appends the n low bits of value (1 <= n <= 32) at the cursor. Nothing is written when the
    // array cannot grow to hold them.
    void WriteBits(uint32_t value, int n);
    // Reads n bits at the cursor, sign-extended from bit n - 1 when asked. A read beyond the
    // words written gives 0, leaves the cursor and sets ReadFailed.
    uint32_t ReadBits(int n, bool isSigned)
    {
        if (n < 1 || n > 32 || cursor_ + static_cast<uint64_t>(n) > readLimitBits_) [[unlikely]]
            return FailRead();
        // The words are little-endian 32-bit units packed from bit 0, so the bit stream is the
        // byte stream: one 8-byte load at the cursor's byte holds any field of up to 57 bits.
        // The array's padding words keep that load inside it at the read limit.
        uint64_t window;
        std::memcpy(&window, reinterpret_cast<const uint8_t*>(words_.get()) + (cursor_ >> 3),
                    sizeof window);
        uint32_t value = static_cast<uint32_t>(window >> (cursor_ & 7)) & Mask(n);
        cursor_ += static_cast<uint64_t>(n);
        if (isSigned) {
            const int shift = 32 - n;
            value = static_cast<uint32_t>(static_cast<int32_t>(value << shift) >> shift);
        }
        return value;
    }
    int32_t ReadSigned(int n) { return static_cast<int32_t>(ReadBits(n, true)); }

    // Ends recording for reading: two zero words after the cursor (so opcode 0 follows the last
    // command), cursor back to word 0, and reads bounded by what was written.
    void StartReading();
    bool ReadFailed() const { return readFailed_; }

    // Recorders. Positioned ones take the world flag first and record nothing when x or y
    // lies outside kDrawCoordinateMin..kDrawCoordinateMax.
    void RecordSprite(int32_t world, int32_t sprite, int32_t x, int32_t y)
    {
        // The commonest command: header and sprite number in one write, inline, with the
        // array's growth out of line.
        if (!RecordSpriteInRoom(world, sprite, x, y)) [[unlikely]]
            RecordSpriteGrowing(world, sprite, x, y);
    }
    // RecordSprite while the array has room for a command: false, with nothing recorded, when
    // it has not (RecordSprite then grows it). A caller that tail-calls RecordSprite on false
    // keeps the growth's call, and its stack frame, off its common path.
    bool RecordSpriteInRoom(int32_t world, int32_t sprite, int32_t x, int32_t y)
    {
        if (!HasRoom(kMaxCommandWords))
            return false;
        if (InCoordinateRange(x, y))
            PutSprite(world, sprite, x, y);
        return true;
    }
    void RecordSpriteBlended(int32_t world, int32_t sprite, int32_t x, int32_t y);
    void RecordSpriteTransformed(int32_t world, int32_t sprite, int32_t x, int32_t y,
                                 int32_t angle, int32_t scaleX, int32_t scaleY, int32_t pivotX,
                                 int32_t pivotY);
    void RecordImage(int32_t world, int32_t slot, int32_t x, int32_t y);
    void RecordImageTransformed(int32_t world, int32_t slot, int32_t x, int32_t y, int32_t angle,
                                int32_t scaleX, int32_t scaleY, int32_t pivotX, int32_t pivotY);
    void RecordTarget(int32_t slot);
    // Opcodes 3, 4 and 5; the font recorded is the context's current font.
    void RecordText(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t hAlign,
                    int32_t vAlign, int32_t lineId, int32_t value);
    // Opcodes 6, 7, 12-16, 27 and 28: w and h are dx and dy for a line, right and bottom for a
    // background region.
    void RecordShape(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t w, int32_t h);
    void RecordArc(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t w, int32_t h,
                   int32_t startAngle, int32_t arcAngle);
    void RecordRoundRect(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t w,
                         int32_t h, int32_t arcWidth, int32_t arcHeight);
    void RecordGradient(int32_t world, int32_t x, int32_t y, int32_t w, int32_t h, int32_t r2,
                        int32_t g2, int32_t b2);
    void RecordFade(int32_t world, int32_t x, int32_t y, int32_t w, int32_t h,
                    int32_t colorPercent, int32_t destinationPercent);
    void RecordColorTransform(int32_t sourcePercent, int32_t destinationPercent);
    void RecordChannelTransform(int32_t sourcePercent, int32_t destinationPercent,
                                int32_t channel);
    void RecordAlpha(int32_t lightValue);
    void RecordFontParams(int32_t font, int32_t textColor, int32_t outlineColor);
    void RecordBackgroundMode(int32_t mode);
    void RecordClipSave(int32_t save);

    // Plays the whole list onto the frame's graphics context; sprites come from objectSet.
    void Play(CGraphics* graphics, CObjectSet* objectSet);
    // Opcode 17: the slot's image at (x, y), around the exclusion rectangle.
    void DrawImage(CGraphics* graphics, int32_t slot, int32_t x, int32_t y);
    // Opcode 29: the slot's whole image turned and scaled about the pivot placed at (x, y).
    void DrawImageTransformed(CGraphics* graphics, int32_t slot, int32_t x, int32_t y,
                              int32_t angle, int32_t scaleX, int32_t scaleY, int32_t pivotX,
                              int32_t pivotY);

    // Per-frame string i (1..kFrameStringCount - 2 in use), or null for any other index.
    FrameString* GetFrameString(int32_t index);
    int32_t GetFrameStringCount() const { return frameStringCount_; }

    // Something was recorded since the last Reset (while the list is written).
    bool HasCommands() const { return cursor_ != 0; }
    int32_t GetWordIndex() const { return static_cast<int32_t>(cursor_ >> 5); }
    int32_t GetBitIndex() const { return static_cast<int32_t>(cursor_ & 31); }
    uint32_t GetCapacity() const { return static_cast<uint32_t>(capacity_); }
    const uint32_t* GetWords() const { return words_.get(); }

    // The level's view borders, which positions of view commands are drawn against (sprite and
    // system-font drawing read them too).
    int32_t ViewBorderLeft() const;
    int32_t ViewBorderTop() const;

private:
    static uint32_t Mask(int n) { return 0xFFFFFFFFu >> (32 - n); }

    // The caller has made sure that the cursor's word and the next one exist. The next word is
    // assigned, so it holds nothing of an earlier frame once the cursor enters it.
    void PutBits(uint32_t value, int n)
    {
        uint32_t* at = words_.get() + (cursor_ >> 5);
        const uint64_t bits = uint64_t{at[0]} | (uint64_t{value & Mask(n)} << (cursor_ & 31));
        at[0] = static_cast<uint32_t>(bits);
        at[1] = static_cast<uint32_t>(bits >> 32);
        cursor_ += static_cast<uint64_t>(n);
    }
    // The same for up to 64 bits (value holds no bits above n); three words must exist. The
    // low two words go in one 64-bit store and the third takes what the shift pushed past them.
    void PutBits64(uint64_t value, int n)
    {
        // The cursor is read once: the stores below may alias it as far as the compiler knows.
        const uint64_t cursor = cursor_;
        uint32_t* at = words_.get() + (cursor >> 5);
        const unsigned __int128 shifted = static_cast<unsigned __int128>(value) << (cursor & 31);
        const uint64_t low = uint64_t{at[0]} | static_cast<uint64_t>(shifted);
        std::memcpy(at, &low, sizeof low);
        at[2] = static_cast<uint32_t>(shifted >> 64);
        cursor_ = cursor + static_cast<uint64_t>(n);
    }
    // A sprite command whose room is reserved.
    void PutSprite(int32_t world, int32_t sprite, int32_t x, int32_t y)
    {
        constexpr int kHeaderBits =
            drawbits::kOpcode + drawbits::kWorld + 2 * drawbits::kCoordinate;
        PutBits64(PackHeader(drawop::kSprite, world, x, y) |
                      (uint64_t{static_cast<uint32_t>(sprite) & Mask(drawbits::kSprite)}
                       << kHeaderBits),
                  kHeaderBits + drawbits::kSprite);
    }
    [[gnu::cold]] void RecordSpriteGrowing(int32_t world, int32_t sprite, int32_t x, int32_t y);
    // Opcode and position header, 46 bits.
    static uint64_t PackHeader(int32_t opcode, int32_t world, int32_t x, int32_t y)
    {
        return (uint64_t{static_cast<uint32_t>(opcode)} & Mask(drawbits::kOpcode)) |
               (uint64_t{static_cast<uint32_t>(world)} & Mask(drawbits::kWorld)) << 5 |
               (uint64_t{static_cast<uint32_t>(x)} & Mask(drawbits::kCoordinate)) << 6 |
               (uint64_t{static_cast<uint32_t>(y)} & Mask(drawbits::kCoordinate)) << 26;
    }
    static bool InCoordinateRange(int32_t x, int32_t y)
    {
        return x >= kDrawCoordinateMin && x <= kDrawCoordinateMax && y >= kDrawCoordinateMin &&
               y <= kDrawCoordinateMax;
    }

    // Every later read fails too.
    uint32_t FailRead()
    {
        readFailed_ = true;
        readLimitBits_ = 0;
        return 0;
    }
    // Makes sure words cursor .. cursor + count - 1 exist, doubling the array; false when it
    // cannot grow that far. The growth is out of line.
    bool Reserve(int32_t count) { return HasRoom(count) || Grow(count); }
    bool HasRoom(int32_t count) const
    {
        return (cursor_ >> 5) + static_cast<uint64_t>(count) <= capacity_;
    }
    bool Grow(int32_t count);
    // Reserves a whole command; positioned ones also check the position.
    bool BeginCommand(int32_t opcode);
    bool BeginPositioned(int32_t opcode, int32_t world, int32_t x, int32_t y);
    void PutCurrentColor();

    // The fields of one command after its position header.
    struct DrawCommand {
        int32_t index = 0;  // sprite, image slot, line id or target slot
        int32_t w = 0;      // also dx of a line, right of a background region
        int32_t h = 0;      // also dy of a line, bottom of a background region
        int32_t rgb[3] = {};
        int32_t rgb2[3] = {};
        int32_t hAlign = 0;
        int32_t vAlign = 0;
        int32_t font = 0;
        int32_t value = 0;
        int32_t arcStart = 0;   // or the corner arc width
        int32_t arcExtent = 0;  // or the corner arc height
        int32_t angle = 0;
        int32_t scaleX = 0;
        int32_t scaleY = 0;
        int32_t pivotX = 0;
        int32_t pivotY = 0;
        int32_t bottomDestination = 0;
        int32_t bottomColor = 0;
        int32_t source = 0;
        int32_t destination = 0;
        int32_t channel = 0;
        int32_t textColor = 0;
        int32_t outlineColor = 0;
    };
    DrawCommand ReadCommandFields(int32_t op);
    // The size, colours, arc and fade of the commands that PlayShape draws, in their order.
    void ReadShapeFields(int32_t op, DrawCommand& c);
    void PlayCommand(int32_t op, const DrawCommand& c, CGraphics* g, CObjectSet* objectSet,
                     int32_t x, int32_t y);
    // Rectangles, gradients, fades, ellipses, arcs, rounded rectangles and lines: the clip, the
    // colour, then the plain or blended form.
    void PlayShape(int32_t op, const DrawCommand& c, CGraphics* g, int32_t x, int32_t y);
    // The exclusion rectangle and the clip: set, intersected, saved and restored.
    void PlayClip(int32_t op, const DrawCommand& c, int32_t x, int32_t y);
    // The blend weights of all three channels or of one.
    void PlayBlend(int32_t op, const DrawCommand& c);
    // Draws into the slot's image from here on; nothing for an empty slot.
    void BeginImageTarget(int32_t slot);
    // Back to the frame with the target size and drawing bounds it had.
    void EndImageTarget();
    CImage* SlotImage(int32_t slot) const;
    void SetFontColors(uint32_t font, uint32_t textColor, uint32_t outlineColor);
    int32_t CameraX() const;
    int32_t CameraY() const;

    int32_t CurrentFont() const;
    void CurrentColor(int32_t rgb[3]) const;
    // The dynamic line's text and cached values, as the engine holds them.
    void CopyDynamicLine(int32_t line, FrameString& entry) const;

    SceneContext& scene_;

    std::unique_ptr<uint32_t[]> words_;
    // 64-bit, so that the compiler knows that no store into the words changes them and keeps
    // them in registers over a run of writes.
    uint64_t capacity_ = 0;
    uint64_t cursor_ = 0;     // bits from the start of word 0
    uint64_t readLimitBits_ = 0;  // reads end at or before this bit
    bool readFailed_ = false;

    // Sized from the start: a text recorded before Init still has its slot.
    std::vector<FrameString> frameStrings_ = std::vector<FrameString>(kFrameStringCount);
    int32_t frameStringCount_ = 0;

    // Recorder state, only to skip redundant commands; the player keeps its own. Percent.
    int16_t blendSource_[3] = {100, 100, 100};
    int16_t blendDestination_[3] = {0, 0, 0};
    int32_t lastLightValue_ = -1;

    // During playback: the frame's graphics (not owned) and an image target's (owned), with
    // the frame's target size and drawing bounds to return to.
    CGraphics* frameGraphics_ = nullptr;
    std::unique_ptr<CGraphics> targetGraphics_;
    int32_t savedTargetWidth_ = 0;
    int32_t savedTargetHeight_ = 0;
    FrameRect savedBounds_;
};

// Narrows (x, y, w, h) to the clip rectangle, when there is one, and to the drawing bounds, and
// sets the result as the graphics' clip; true when at least 1 x 1 is left.
bool IntersectAndSetClip(CGraphics* graphics, const RenderState& render, int32_t x, int32_t y,
                         int32_t w, int32_t h);
