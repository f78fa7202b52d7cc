/*
 * Packs a frame's drawing commands into one growing array of 32-bit words, as bit fields with no
 * gaps, and turns that array over for reading when the frame is complete. A recording method
 * checks its arguments, reserves room for a whole command, then writes the opcode and its fields
 * in a fixed order, since nothing in the stream marks where a field begins. One cursor serves
 * writing and reading, so the order is Init once, then for each frame Reset, the recording calls
 * and StartReading. Font, colour and dynamic text are taken from the scene at recording time, and
 * blend and light settings are remembered to leave out repeats.
 */
#include "scene/draw_list.h"

#include <algorithm>
#include <climits>
#include <new>

#include "core/engine_settings.h"
#include "core/log.h"
#include "graphics/graphics.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"

// No words are allocated here; Init makes the array, or Grow does when something is recorded
// before Init.
CDrawList::CDrawList(SceneContext& scene) : scene_(scene) {}

CDrawList::~CDrawList() = default;

// Returns false with capacity_ at 0 when memory runs out; the state set further down is then left
// as it was.
bool CDrawList::Init()
{
    const uint32_t size =
        std::clamp(scene_.services.GetSettings()->GetDrawListSize(), kMinWords, kMaxWords);
    // The trailing parentheses zero the words, and nothrow turns a failed allocation into the null
    // tested below.
    words_.reset(new (std::nothrow) uint32_t[size + kPadWords]());
    capacity_ = words_ ? size : 0;
    if (!words_)
        return false;
    cursor_ = 0;
    readLimitBits_ = 0;
    frameStrings_.assign(kFrameStringCount, FrameString{});
    frameStringCount_ = 0;
    // Percentages: 100 of the source and 0 of the destination draws unblended.
    std::fill(std::begin(blendSource_), std::end(blendSource_), 100);
    std::fill(std::begin(blendDestination_), std::end(blendDestination_), 0);
    lastLightValue_ = -1;
    return true;
}

// Starts a new frame in the same array. Clearing word 0 is enough, because the writer assigns each
// later word as it enters it.
void CDrawList::Reset()
{
    if (capacity_ > 0)
        words_[0] = 0;
    cursor_ = 0;
    readLimitBits_ = 0;
    // Forgets the last light value, so the first one of the new frame is recorded even if it
    // equals the previous frame's.
    lastLightValue_ = -1;
    // The frame's strings go with its commands, also when a hidden level never played them.
    frameStringCount_ = 0;
    // The virtual machine sets a blend once and keeps it over frames.
    if (!scene_.conventions.tickClearsDrawList) {
        std::fill(std::begin(blendSource_), std::end(blendSource_), 100);
        std::fill(std::begin(blendDestination_), std::end(blendDestination_), 0);
    }
}

// Makes room for count words, counted from the word the cursor stands in. On false, the old array,
// its contents and the cursor are untouched, so the caller can simply drop its command.
bool CDrawList::Grow(int32_t count)
{
    // The cursor counts bits: at bit 100 it is in word 3, so a count of 10 needs 13 words.
    const uint64_t needed = (cursor_ >> 5) + static_cast<uint64_t>(count);
    if (needed <= capacity_)
        return true;
    if (needed > kMaxWords)
        return false;
    // Doubling keeps reallocations rare: starting from 1,000 words, a need of 2,500 gives 4,000.
    // The cap below cannot go under the need, which was already checked against kMaxWords.
    uint64_t grown = std::max<uint64_t>(capacity_, kMinWords);
    while (grown < needed)
        grown *= 2;
    grown = std::min<uint64_t>(grown, kMaxWords);
    // No need to clear the new words: the writer assigns each word as it enters it.
    std::unique_ptr<uint32_t[]> larger(new (std::nothrow) uint32_t[grown + kPadWords]);
    if (!larger)
        return false;
    // The array was allocated uninitialised, so the padding after the usable words has to be
    // cleared by hand.
    std::fill_n(larger.get() + grown, kPadWords, 0u);
    // The cursor's word keeps the bits below the cursor; a list that had no words yet (used
    // before Init) starts with a clear word 0, as Reset gives one.
    if (capacity_ > 0)
        std::copy_n(words_.get(), capacity_, larger.get());
    else
        larger[0] = 0;
    words_ = std::move(larger);
    capacity_ = grown;
    return true;
}

void CDrawList::WriteBits(uint32_t value, int n)
{
    // Two words are enough for any value: 32 bits starting at bit 20 put 12 in one word and 20 in
    // the next. A width outside 1 to 32 writes nothing.
    if (n < 1 || n > 32 || !Reserve(2))
        return;
    PutBits(value, n);
}

// Ends recording and rewinds for playback. The 64 zero bits come first, so that the last command
// is followed by zeros and not by words left from an earlier frame.
void CDrawList::StartReading()
{
    WriteBits(0, 32);
    // The limit is in bits and covers the whole word the cursor reached: at bit 100 that is 4
    // words, or 128 bits. It must be worked out before the cursor goes back to 0.
    WriteBits(0, 32);
    // Whatever the writer reached (all of it unless the array could not grow) may be read.
    readLimitBits_ = capacity_ > 0 ? 32 * std::min<uint64_t>((cursor_ >> 5) + 1, capacity_) : 0;
    readFailed_ = false;
    cursor_ = 0;
}

// Reserves the largest command size up front, so the caller can write its fields without further
// checks and a command is never cut short by a full list. After true, the caller must write
// exactly the fields of that opcode.
bool CDrawList::BeginCommand(int32_t opcode)
{
    if (!Reserve(kMaxCommandWords))
        return false;
    PutBits(static_cast<uint32_t>(opcode), drawbits::kOpcode);
    return true;
}

// As BeginCommand, for commands with a position. A position out of range refuses the command
// before any bit is written; otherwise opcode, world flag, x and y go in as one packed header.
bool CDrawList::BeginPositioned(int32_t opcode, int32_t world, int32_t x, int32_t y)
{
    if (!InCoordinateRange(x, y) || !Reserve(kMaxCommandWords))
        return false;
    PutBits64(PackHeader(opcode, world, x, y), drawbits::kOpcode + drawbits::kWorld +
                                                   2 * drawbits::kCoordinate);
    return true;
}

// Copies the colour as it is now, so a later colour change does not affect commands already
// recorded.
void CDrawList::PutCurrentColor()
{
    int32_t rgb[3];
    CurrentColor(rgb);
    for (int32_t c : rgb)
        PutBits(static_cast<uint32_t>(c), drawbits::kColor);
}

namespace {

// Both limits are inclusive and negative scales are allowed. Callers drop the command when this
// fails; the scale is not clamped.
bool ScalesRecordable(int32_t scaleX, int32_t scaleY)
{
    return scaleX >= -kDrawScaleLimit && scaleX <= kDrawScaleLimit &&
           scaleY >= -kDrawScaleLimit && scaleY <= kDrawScaleLimit;
}

// Tenths of a degree, any integer, to 0..3599.
uint32_t NormalizeAngle(int32_t angle)
{
    // The remainder keeps the sign of the angle, hence the correction: -450 stays -450 and becomes
    // 3150, while 7250 gives 50.
    int32_t a = angle % 3600;
    if (a < 0)
        a += 3600;
    return static_cast<uint32_t>(a);
}

}  // namespace

// Grows the list itself before PutSprite writes the command; the sprite is dropped if the list
// cannot grow.
void CDrawList::RecordSpriteGrowing(int32_t world, int32_t sprite, int32_t x, int32_t y)
{
    // A sprite out of range records nothing, full list or not.
    if (InCoordinateRange(x, y) && Grow(kMaxCommandWords))
        PutSprite(world, sprite, x, y);
}

void CDrawList::RecordSpriteBlended(int32_t world, int32_t sprite, int32_t x, int32_t y)
{
    if (BeginPositioned(drawop::kSpriteBlended, world, x, y))
        PutBits(static_cast<uint32_t>(sprite), drawbits::kSprite);
}

void CDrawList::RecordSpriteTransformed(int32_t world, int32_t sprite, int32_t x, int32_t y,
                                        int32_t angle, int32_t scaleX, int32_t scaleY,
                                        int32_t pivotX, int32_t pivotY)
{
    // The scales are tested before the header is written, because a header once in the stream must
    // be followed by its fields.
    if (!ScalesRecordable(scaleX, scaleY) ||
        !BeginPositioned(drawop::kSpriteTransformed, world, x, y))
        return;
    PutBits(static_cast<uint32_t>(sprite), drawbits::kSprite);
    PutBits(NormalizeAngle(angle), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(scaleX), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(scaleY), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(pivotX), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(pivotY), drawbits::kTransform);
}

void CDrawList::RecordImage(int32_t world, int32_t slot, int32_t x, int32_t y)
{
    if (BeginPositioned(drawop::kImage, world, x, y))
        PutBits(static_cast<uint32_t>(slot), drawbits::kImageSlot);
}

void CDrawList::RecordImageTransformed(int32_t world, int32_t slot, int32_t x, int32_t y,
                                       int32_t angle, int32_t scaleX, int32_t scaleY,
                                       int32_t pivotX, int32_t pivotY)
{
    // Same layout as the transformed sprite, with an image slot in place of the sprite number.
    if (!ScalesRecordable(scaleX, scaleY) ||
        !BeginPositioned(drawop::kImageTransformed, world, x, y))
        return;
    PutBits(static_cast<uint32_t>(slot), drawbits::kImageSlot);
    PutBits(NormalizeAngle(angle), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(scaleX), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(scaleY), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(pivotX), drawbits::kTransform);
    PutBits(static_cast<uint32_t>(pivotY), drawbits::kTransform);
}

void CDrawList::RecordTarget(int32_t slot)
{
    if (BeginCommand(drawop::kTarget))
        PutBits(static_cast<uint32_t>(slot), drawbits::kImageSlot);
}

void CDrawList::RecordText(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t hAlign,
                           int32_t vAlign, int32_t lineId, int32_t value)
{
    if (opcode != drawop::kText && opcode != drawop::kTextNumber && opcode != drawop::kNumber)
        return;
    // Tested ahead of the text copy so that a command that cannot be recorded does not use up a
    // frame string. The cursor does not move in between, so BeginPositioned below passes the same
    // tests and its result needs no check.
    if (!InCoordinateRange(x, y) || !Reserve(kMaxCommandWords))
        return;
    // In virtual-machine mode the text of a dynamic line travels with the list, so that the
    // machine may change or free the line before the frame is played.
    if (scene_.conventions.worldDrawPositions && lineId < 0) {
        // Entry 0 stays unused: its negated index would be 0, which does not read as a dynamic
        // line.
        if (frameStringCount_ <= 0)
            frameStringCount_ = 1;
        // frameStringCount_ is the next free entry, and the last usable one is kFrameStringCount -
        // 2, the same bound GetFrameString applies. Past it only this text is skipped; later
        // commands still record.
        if (frameStringCount_ + 1 >= kFrameStringCount) {
            Log(kLogWarning, "More than %d string drawn per frame. Skipping drawing now",
                kFrameStringCount);
            return;
        }
        CopyDynamicLine(lineId == INT32_MIN ? INT32_MAX : -lineId,
                        frameStrings_[static_cast<size_t>(frameStringCount_)]);
        // The command now refers to the copy: the first string of a frame is recorded as -1, the
        // second as -2.
        lineId = -frameStringCount_;
        ++frameStringCount_;
    }
    BeginPositioned(opcode, world, x, y);
    PutBits(static_cast<uint32_t>(hAlign), drawbits::kAlign);
    PutBits(static_cast<uint32_t>(vAlign), drawbits::kAlign);
    PutBits(static_cast<uint32_t>(CurrentFont()), drawbits::kFont);
    PutBits(static_cast<uint32_t>(lineId), drawbits::kLineId);
    PutBits(static_cast<uint32_t>(value), drawbits::kTextValue);
}

void CDrawList::RecordShape(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t w,
                            int32_t h)
{
    // Only the drawn shapes carry a colour; clip, exclusion and region commands end after their
    // size. Any other opcode is refused before a bit is written.
    bool colored = false;
    switch (opcode) {
    case drawop::kRect:
    case drawop::kFillRect:
    case drawop::kLine:
    case drawop::kEllipse:
    case drawop::kFillEllipse:
        colored = true;
        break;
    case drawop::kExclusion:
    case drawop::kClip:
    case drawop::kBackgroundRegion:
    case drawop::kIntersectClip:
        break;
    default:
        return;
    }
    if (!BeginPositioned(opcode, world, x, y))
        return;
    // A line's w and h are signed, a region's its right and bottom.
    if (opcode != drawop::kLine && opcode != drawop::kBackgroundRegion)
        CheckShapeSize(scene_, w, h);
    PutBits(static_cast<uint32_t>(w), drawbits::kSize);
    PutBits(static_cast<uint32_t>(h), drawbits::kSize);
    if (colored)
        PutCurrentColor();
}

void CDrawList::RecordArc(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t w,
                          int32_t h, int32_t startAngle, int32_t arcAngle)
{
    if ((opcode != drawop::kArc && opcode != drawop::kFillArc) ||
        !BeginPositioned(opcode, world, x, y))
        return;
    CheckShapeSize(scene_, w, h);
    PutBits(static_cast<uint32_t>(w), drawbits::kSize);
    PutBits(static_cast<uint32_t>(h), drawbits::kSize);
    PutBits(static_cast<uint32_t>(startAngle), drawbits::kArcStart);
    PutBits(static_cast<uint32_t>(arcAngle), drawbits::kArcExtent);
    PutCurrentColor();
}

void CDrawList::RecordRoundRect(int32_t world, int32_t opcode, int32_t x, int32_t y, int32_t w,
                                int32_t h, int32_t arcWidth, int32_t arcHeight)
{
    // The corner sizes use the arc angle fields, so this command has the same bit layout as an
    // arc.
    if ((opcode != drawop::kRoundRect && opcode != drawop::kFillRoundRect) ||
        !BeginPositioned(opcode, world, x, y))
        return;
    CheckShapeSize(scene_, w, h);
    PutBits(static_cast<uint32_t>(w), drawbits::kSize);
    PutBits(static_cast<uint32_t>(h), drawbits::kSize);
    PutBits(static_cast<uint32_t>(arcWidth), drawbits::kArcStart);
    PutBits(static_cast<uint32_t>(arcHeight), drawbits::kArcExtent);
    PutCurrentColor();
}

void CDrawList::RecordGradient(int32_t world, int32_t x, int32_t y, int32_t w, int32_t h,
                               int32_t r2, int32_t g2, int32_t b2)
{
    if (!BeginPositioned(drawop::kGradient, world, x, y))
        return;
    CheckShapeSize(scene_, w, h);
    PutBits(static_cast<uint32_t>(w), drawbits::kSize);
    PutBits(static_cast<uint32_t>(h), drawbits::kSize);
    // The current colour is the gradient's first colour; the one passed in follows it directly as
    // the second.
    PutCurrentColor();
    PutBits(static_cast<uint32_t>(r2), drawbits::kColor);
    PutBits(static_cast<uint32_t>(g2), drawbits::kColor);
    PutBits(static_cast<uint32_t>(b2), drawbits::kColor);
}

void CDrawList::RecordFade(int32_t world, int32_t x, int32_t y, int32_t w, int32_t h,
                           int32_t colorPercent, int32_t destinationPercent)
{
    if (!BeginPositioned(drawop::kFade, world, x, y))
        return;
    CheckShapeSize(scene_, w, h);
    PutBits(static_cast<uint32_t>(w), drawbits::kSize);
    PutBits(static_cast<uint32_t>(h), drawbits::kSize);
    // The destination weight is stored before the colour weight, the reverse of the parameter
    // order. 50 percent becomes 64, and 33 becomes 42.
    PutCurrentColor();
    // Percent to 1/128, truncating toward zero; 64 bits so that no percent overflows.
    PutBits(static_cast<uint32_t>(static_cast<int64_t>(destinationPercent) * 128 / 100),
            drawbits::kFadeWeight);
    PutBits(static_cast<uint32_t>(static_cast<int64_t>(colorPercent) * 128 / 100),
            drawbits::kFadeWeight);
}

// Sets the blend of all three channels, and records nothing when all of them already have these
// values.
void CDrawList::RecordColorTransform(int32_t sourcePercent, int32_t destinationPercent)
{
    const auto s = static_cast<int16_t>(sourcePercent);
    const auto d = static_cast<int16_t>(destinationPercent);
    bool same = true;
    for (int c = 0; c < 3; ++c)
        same = same && blendSource_[c] == s && blendDestination_[c] == d;
    if (same || !BeginCommand(drawop::kBlendAll))
        return;
    PutBits(static_cast<uint32_t>(sourcePercent), drawbits::kPercent);
    PutBits(static_cast<uint32_t>(destinationPercent), drawbits::kPercent);
    // Remembered only once the command is in the list, so a call dropped for lack of room is not
    // mistaken for a repeat next time.
    std::fill(std::begin(blendSource_), std::end(blendSource_), s);
    std::fill(std::begin(blendDestination_), std::end(blendDestination_), d);
}

void CDrawList::RecordChannelTransform(int32_t sourcePercent, int32_t destinationPercent,
                                       int32_t channel)
{
    // Scripts pass any byte as the channel; only red, green and blue exist.
    if (channel < 0 || channel > 2)
        return;
    const auto s = static_cast<int16_t>(sourcePercent);
    const auto d = static_cast<int16_t>(destinationPercent);
    // Compares just this channel. If channel 1 is changed to 50/50 here, a later
    // RecordColorTransform of 100/0 is still recorded, because that channel differs.
    if ((blendSource_[channel] == s && blendDestination_[channel] == d) ||
        !BeginCommand(drawop::kBlendChannel))
        return;
    PutBits(static_cast<uint32_t>(sourcePercent), drawbits::kPercent);
    PutBits(static_cast<uint32_t>(destinationPercent), drawbits::kPercent);
    PutBits(static_cast<uint32_t>(channel), drawbits::kChannel);
    blendSource_[channel] = s;
    blendDestination_[channel] = d;
}

void CDrawList::RecordAlpha(int32_t lightValue)
{
    // A repeated value costs no command. -1 stands for nothing recorded yet.
    if (lightValue == lastLightValue_ || !BeginCommand(drawop::kLight))
        return;
    PutBits(static_cast<uint32_t>(lightValue), drawbits::kLight);
    lastLightValue_ = lightValue;
}

// Not compared with earlier values, so every call that finds room adds a command.
void CDrawList::RecordFontParams(int32_t font, int32_t textColor, int32_t outlineColor)
{
    if (!BeginCommand(drawop::kFontColors))
        return;
    PutBits(static_cast<uint32_t>(font), drawbits::kFontColor);
    PutBits(static_cast<uint32_t>(textColor), drawbits::kFontColor);
    PutBits(static_cast<uint32_t>(outlineColor), drawbits::kFontColor);
}

void CDrawList::RecordBackgroundMode(int32_t mode)
{
    if (BeginCommand(drawop::kBackgroundMode))
        PutBits(static_cast<uint32_t>(mode), drawbits::kBackgroundMode);
}

void CDrawList::RecordClipSave(int32_t save)
{
    if (BeginCommand(drawop::kClipSave))
        PutBits(static_cast<uint32_t>(save), drawbits::kClipSave);
}

// Takes the positive index, that is the negated line id of a recorded text. Null for entry 0, for
// entries the recorder never fills, and before Init has made the table.
CDrawList::FrameString* CDrawList::GetFrameString(int32_t index)
{
    if (index < 1 || index >= kFrameStringCount - 1 ||
        static_cast<size_t>(index) >= frameStrings_.size())
        return nullptr;
    return &frameStrings_[static_cast<size_t>(index)];
}

int32_t CDrawList::CurrentFont() const
{
    return scene_.text.currentFont;
}

void CDrawList::CurrentColor(int32_t rgb[3]) const
{
    for (int c = 0; c < 3; ++c)
        rgb[c] = scene_.draw.color[c];
}

void CDrawList::CopyDynamicLine(int32_t line, FrameString& entry) const
{
    const DynamicLines& dynamic = scene_.text.dynamicLines;
    // A line that does not exist gives an empty text and must not index the arrays below. All four
    // fields are set in either case, because entries are reused from frame to frame without being
    // cleared.
    if (!dynamic.Names(line)) {
        entry.text = "";
        entry.width = kWidthUnknown;
        entry.height = 0;
        entry.flags = 0;
        return;
    }
    entry.text = dynamic.texts[static_cast<size_t>(line)];
    entry.width = dynamic.widths[static_cast<size_t>(line)];
    entry.height = dynamic.heights[static_cast<size_t>(line)];
    entry.flags = dynamic.flags[static_cast<size_t>(line)];
}

// The level's view borders and camera.
int32_t CDrawList::ViewBorderLeft() const
{
    return scene_.map.borders.left;
}

int32_t CDrawList::ViewBorderTop() const
{
    return scene_.map.borders.top;
}

// Read from the map at each call and not stored, so a camera move shows in the next call.
int32_t CDrawList::CameraX() const
{
    return scene_.map.cameraX;
}

int32_t CDrawList::CameraY() const
{
    return scene_.map.cameraY;
}
