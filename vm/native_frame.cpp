// The native frame: the handle tables, the layered-sprite drawing and the file operations that
// the natives share.
#include <algorithm>
#include <climits>
#include <vector>

#include "core/blob_store.h"
#include "core/engine_file.h"
#include "core/log.h"
#include "graphics/image.h"
#include "net/json_value.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"
#include "scene/text/font.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

namespace {

// Sprite numbers are 16 bits: a layer loop with a negative mask (which never empties) stops here.
constexpr int32_t kMaxLayers = 65536;

}  // namespace

NativeHost& CVMThread::Host() const
{
    return machine_.GetNativeHost();
}

// Only logs: the native goes on after the warning, so the caller must still return a fallback such
// as 0, -1 or null.
void CVMThread::InvalidHandle(int32_t handle) const
{
    Log(kLogWarning, "invalid handle %d in native %d", handle, nativeId_);
    // The native by name and the code that called it: a number alone sends the author to the table.
    Log(kLogWarning, "native %d is %s, called %s", nativeId_, machine_.NativeName(nativeId_),
        machine_.ThreadPlace(*this, 0, true));
}

// Reads the text line held in a String's field and checks that the scene's line table knows it.
// Every failure gives 0, so callers must take 0 as "no line" and leave the text alone.
int32_t CVMThread::StringLineOf(int32_t object)
{
    // A String is an object of a class; a plain number there is most often a pool offset.
    if (CClassVM::ClassIdOf(object) == 0 && PoolStringForString(object)) [[unlikely]]
        return 0;
    const int32_t line = machine_.GetWellKnownField(object, kFieldStringLine);
    SceneContext* scene = Scene();
    if (!scene || !scene->text.dynamicLines.Names(line)) [[unlikely]] {
        // A line of 0 may mean a String that was not yet given one, which earns a clearer message;
        // the general warning follows in both cases.
        if (line == 0)
            StringWithoutLine(object);
        InvalidHandle(line);
        return 0;
    }
    return line;
}

// Returns true once it has raised a fault, which tells StringLineOf to stop. False means the
// number does not look like a pool string and the ordinary field lookup may go on.
bool CVMThread::PoolStringForString(int32_t object)
{
    // A String's reference carries its class; a plain number names no String, except the global
    // object's id, whose block may hold the fields of one.
    if (object == machine_.GetGlobalObject())
        return false;
    const std::vector<uint8_t>& pool = machine_.Pool();
    const size_t at = static_cast<size_t>(object);
    // The byte at the offset is taken as a length and the text must fit behind it: in a pool of 10
    // bytes, offset 6 allows a length of up to 3. The size test must come first, since it keeps
    // the subtraction from wrapping; a negative object turns into a huge size_t and fails there
    // too.
    if (at >= pool.size() || pool[at] > pool.size() - at - 1)
        return false;
    const CString8 text = machine_.GetPoolString(object);
    // 0 is ambiguous, being both null and the first pool offset, so its message names both
    // readings.
    if (object == 0)
        machine_.Fault(CString8::Formatted("0 is given where a String object stands: null, or the pool string \"%s\" "
                                           "at offset 0 (push @label); a String is an object whose class maps field "
                                           "14, given a line by createOrFreeString",
                                           text)
                           .CStr());
    else
        machine_.Fault(CString8::Formatted("a pool string (offset %d, \"%s\") is given where a String object stands: "
                                           "a String is an object whose class maps field 14, given a line by "
                                           "createOrFreeString",
                                           object, text)
                           .CStr());
    return true;
}

void CVMThread::StringWithoutLine(int32_t object)
{
    SceneContext* scene = Scene();
    if (!scene || CClassVM::ClassIdOf(object) == 0 || !machine_.IsValidReference(object) ||
        !machine_.IsMappedFor(object, machine_.MappedWellKnown(kFieldStringLine)))
        return;
    TellMistake(*scene, PackageMistake::kStringWithoutLine,
                "A String (an object of %s) is used before createOrFreeString gave it a text line: its text reads "
                "as empty and what is written to it is lost",
                machine_.ClassName(CClassVM::ClassIdOf(object)));
}

// Reads a pool string and points out a String object passed by mistake. The object tests run just
// for values beyond the pool, so an offset inside it is not questioned; the unsigned cast puts
// negative values beyond it as well. The read happens either way.
CString8 CVMThread::PoolStringArgument(int32_t offset)
{
    if (static_cast<uint32_t>(offset) >= machine_.Pool().size() && CClassVM::ClassIdOf(offset) != 0 &&
        machine_.IsValidReference(offset)) [[unlikely]] {
        if (SceneContext* scene = Scene())
            TellMistake(*scene, PackageMistake::kStringForPoolString,
                        "A String object (of %s) is given where a pool string stands (push @label): it reads as "
                        "empty",
                        machine_.ClassName(CClassVM::ClassIdOf(offset)));
    }
    return machine_.GetPoolString(offset);
}

// Text for an object without a usable line is dropped, after StringLineOf has reported why.
void CVMThread::SetStringText(int32_t object, const CString8& text)
{
    const int32_t line = StringLineOf(object);
    if (line > 0)
        machine_.SetTextLine(line, text);
}

int32_t CVMThread::AllocImageSlot()
{
    SceneContext* scene = Scene();
    if (!scene)
        return -1;
    const int32_t slot = scene->imageSlots.Allocate(kMaxImageSlots, 16u);
    if (slot < 0)
        Log(kLogWarning, "image slot table full");
    return slot;
}

// An empty slot is reported and not released, so freeing the same slot twice ends in a warning.
void CVMThread::FreeImageSlot(int32_t slot)
{
    SceneContext* scene = Scene();
    if (!scene || !scene->imageSlots.Image(slot)) {
        InvalidHandle(slot);
        return;
    }
    scene->imageSlots.Release(slot);
}

CImage* CVMThread::ImageSlot(int32_t slot)
{
    CImage* image = Scene() ? Scene()->imageSlots.Image(slot) : nullptr;
    if (!image)
        InvalidHandle(slot);
    return image;
}

// Gives out the lowest free slot. No slot below firstFreeJson is free, so the search can start
// there. With slots 0 to 2 taken the hint is 3; freeing slot 1 lowers it to 1, the next call takes
// slot 1 and sets it to 2, and the call after that skips the taken slot 2 and appends slot 3.
int32_t CVMThread::AllocJsonSlot()
{
    NativeTables& tables = Tables();
    auto& slots = tables.jsonSlots;
    size_t slot = tables.firstFreeJson;
    while (slot < slots.size() && slots[slot])
        ++slot;
    if (slot == slots.size()) {
        // The limit is tested just when the table would have to grow, so freed slots are reused
        // before the fault can occur.
        if (slot >= static_cast<size_t>(JsonValue::kMaxSlots)) {
            Machine().Fault(CString8::Formatted("more JSON objects at once than the %d a package may have",
                                                JsonValue::kMaxSlots)
                                .CStr());
            return -1;
        }
        slots.emplace_back();
    }
    slots[slot] = std::make_unique<JsonValue>();
    tables.firstFreeJson = slot + 1;
    return static_cast<int32_t>(slot);
}

void CVMThread::FreeJsonSlot(int32_t slot)
{
    if (!JsonSlot(slot))
        return;
    // The value is destroyed here, so pointers taken earlier from JsonSlot are dead. The entry
    // stays in the table, which keeps the other handles valid, and the hint may only go down, or a
    // lower free slot would be missed.
    NativeTables& tables = Tables();
    tables.jsonSlots[static_cast<size_t>(slot)].reset();
    tables.firstFreeJson = std::min(tables.firstFreeJson, static_cast<size_t>(slot));
}

// The table keeps ownership of the value returned; callers borrow it until the slot is freed. A
// bad or empty slot is reported and gives null.
JsonValue* CVMThread::JsonSlot(int32_t slot)
{
    auto& slots = Tables().jsonSlots;
    if (slot < 0 || slot >= static_cast<int32_t>(slots.size()) || !slots[static_cast<size_t>(slot)]) {
        InvalidHandle(slot);
        return nullptr;
    }
    return slots[static_cast<size_t>(slot)].get();
}

// The table does not grow here: its size is the limit, and an entry is 0 when free and 1 when
// taken.
int32_t CVMThread::AllocHttpConnection()
{
    auto& slots = Tables().httpConnections;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == 0) {
            slots[i] = 1;
            return static_cast<int32_t>(i);
        }
    }
    machine_.Fault("Maximum number of HttpConnections already created");
    return -1;
}

void CVMThread::FreeHttpConnection(int32_t slot)
{
    auto& slots = Tables().httpConnections;
    if (slot < 0 || slot >= static_cast<int32_t>(slots.size())) {
        InvalidHandle(slot);
        return;
    }
    // Clearing a slot that is already free passes silently, unlike with JSON slots; just an index
    // outside the table is reported.
    slots[static_cast<size_t>(slot)] = 0;
}

// A plain question, so a bad slot gives false without a warning.
bool CVMThread::IsHttpConnection(int32_t slot) const
{
    const auto& slots = Tables().httpConnections;
    return slot >= 0 && slot < static_cast<int32_t>(slots.size()) && slots[static_cast<size_t>(slot)] != 0;
}

// Returns a slot with a zero-filled buffer of the given size, or -1 when the size is out of range
// or the memory cannot be had.
int32_t CVMThread::AllocByteBuffer(int32_t size)
{
    if (size < 0 || size > kMaxNativeBytes)
        return -1;
    auto& buffers = Tables().byteBuffers;
    size_t slot = 0;
    // A slot counts as free while its buffer is empty; there is no separate mark. A slot obtained
    // with size 0 is therefore not reserved, and a second call before it is filled gives the same
    // one.
    while (slot < buffers.size() && buffers[slot].GetLength() > 0)
        ++slot;
    if (slot == buffers.size())
        buffers.emplace_back();
    if (size >= 1 && !buffers[slot].Allocate(size))
        return -1;
    if (size >= 1)
        std::fill_n(buffers[slot].GetData(), size, u8{0});
    return static_cast<int32_t>(slot);
}

void CVMThread::FreeByteBuffer(int32_t slot)
{
    CBuffer<u8>* buffer = ByteBuffer(slot);
    if (buffer)
        buffer->Free();
}

// Serves two requests: -1 asks for a free slot, any other value for the font that starts with that
// sprite. Both give -1 when there is none.
int32_t CVMThread::FindFontSlot(int32_t firstSprite)
{
    SceneContext* scene = Scene();
    if (!scene)
        return -1;
    FontTable& fonts = scene->text.fonts;
    if (firstSprite == -1) {
        const int32_t slot = fonts.FirstFree();
        // The lookup below stops at count, so count must reach past the slot handed out: with
        // count 2 and free slot 4 it becomes 5. It is not lowered here.
        if (slot >= 0 && slot + 1 > fonts.count)
            fonts.count = static_cast<int8_t>(slot + 1);
        return slot;
    }
    for (int32_t i = 0; i < fonts.count; ++i) {
        const CFont* font = fonts.Get(i);
        if (font && font->GetFirstSprite() == firstSprite)
            return i;
    }
    return -1;
}

void CVMThread::DrawImageSlot(int32_t slot, int32_t x, int32_t y, int32_t hAnchor, int32_t vAnchor)
{
    CImage* image = ImageSlot(slot);
    SceneContext* scene = Scene();
    if (!image || !scene)
        return;
    // 64-bit values keep the anchor arithmetic from overflowing when a script passes a position
    // near the int32 limits.
    const int64_t w = image->GetWidth();
    const int64_t h = image->GetHeight();
    int64_t left = x;
    int64_t top = y;
    // Anchor 1 centres the image on x and 2 puts its right edge there; other values keep x as the
    // left edge. For x 100 and width 31 this gives 85, 69 and 100. The vertical anchor works
    // alike.
    if (hAnchor == 1)
        left -= w / 2;
    else if (hAnchor == 2)
        left -= w;
    if (vAnchor == 1)
        top -= h / 2;
    else if (vAnchor == 2)
        top -= h;
    // Positions outside the draw list's range are dropped by the recorder; the clamp keeps them
    // outside it.
    scene->drawList.RecordImage(scene->draw.flag, slot, static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX)),
                                static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)));
}

namespace {

// Calls f(sprite) for each layer the mask selects: bit i selects first + i, the mask shifted
// arithmetically, so a negative mask keeps selecting every further layer.
template <typename F>
void ForEachLayer(const CVMThread& thread, int32_t first, int32_t n, int32_t mask, F&& f)
{
    // Shifting a negative mask right keeps its sign bit, so it does not reach 0 and n alone would
    // end the loop. A mask of 0 or more runs out after at most 31 rounds and needs no cut.
    if (mask < 0 && n > kMaxLayers) {
        Log(kLogWarning, "layer count %d cut to %d in native %d", n, kMaxLayers, thread.NativeId());
        n = kMaxLayers;
    }
    // With first 40, n 4 and mask 5 (binary 101), f gets sprites 40 and 42, and the loop ends
    // after bit 2 because the mask is then 0. The sprite number is added as unsigned, so an
    // extreme first wraps instead of overflowing.
    for (int32_t i = 0; i < n && mask != 0; ++i, mask >>= 1) {
        if (mask & 1)
            f(static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(i)));
    }
}

}  // namespace

void CVMThread::DrawLayeredSprite(int32_t first, int32_t n, int32_t x, int32_t y, int32_t mask)
{
    SceneContext* scene = Scene();
    if (!scene)
        return;
    // Read once before the loop, so the layers of one call share the same flag.
    const int32_t world = scene->draw.flag;
    ForEachLayer(*this, first, n, mask, [&](int32_t sprite) {
        CheckSpriteHeld(*scene, sprite);
        scene->drawList.RecordSprite(world, sprite, x, y);
    });
}

void CVMThread::DrawLayeredSpriteTransformed(int32_t first, int32_t n, int32_t x, int32_t y, int32_t mask,
                                             int32_t angle, int32_t scaleX, int32_t scaleY, int32_t anchorX,
                                             int32_t anchorY)
{
    SceneContext* scene = Scene();
    if (!scene)
        return;
    const int32_t world = scene->draw.flag;
    ForEachLayer(*this, first, n, mask, [&](int32_t sprite) {
        CheckSpriteHeld(*scene, sprite);
        scene->drawList.RecordSpriteTransformed(world, sprite, x, y, angle, scaleX, scaleY, anchorX, anchorY);
    });
}

// Stores the layer selection in the object together with the box that encloses the selected
// sprites. The box is computed once, here, so a later change to the selection fields alone leaves
// it stale.
void CVMThread::SetLayeredSprite(int32_t object, int32_t first, int32_t n, int32_t mask)
{
    machine_.SetWellKnownField(object, kFieldSpriteFirst, first);
    machine_.SetWellKnownField(object, kFieldSpriteCount, n);
    machine_.SetWellKnownField(object, kFieldSpriteMask, mask);
    // The box starts inside out, so the first sprite replaces every edge. If no sprite counts,
    // these starting values are what gets stored: left and top 16777215, width and height
    // -33554430.
    int64_t left = 16777215;
    int64_t top = 16777215;
    int64_t right = -16777215;
    int64_t bottom = -16777215;
    if (SceneContext* scene = Scene()) {
        const CObjectSet& set = scene->moduleObjectSet;
        ForEachLayer(*this, first, n, mask, [&](int32_t sprite) {
            // A mask may select numbers beyond the object set; they must be skipped before the set
            // is asked for their size.
            if (sprite < 0 || sprite >= set.SpriteCount())
                return;
            const int32_t w = set.SpriteWidth(sprite);
            const int32_t h = set.SpriteHeight(sprite);
            // An empty sprite shows nothing, yet its offset could still widen the box.
            if (w == 0 || h == 0)
                return;
            const int64_t ox = set.SpriteOffsetX(sprite);
            const int64_t oy = set.SpriteOffsetY(sprite);
            left = std::min(left, ox);
            top = std::min(top, oy);
            // Sprites at offset 0 with width 10 and offset -4 with width 8 give left -4 and right
            // 10, so a width of 14.
            right = std::max(right, ox + w);
            bottom = std::max(bottom, oy + h);
        });
    }
    auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    machine_.SetWellKnownField(object, kFieldSpriteWidth, narrow(right - left));
    machine_.SetWellKnownField(object, kFieldSpriteHeight, narrow(bottom - top));
    machine_.SetWellKnownField(object, kFieldSpriteLeft, narrow(left));
    machine_.SetWellKnownField(object, kFieldSpriteTop, narrow(top));
}

namespace {

// The package file of a script's name, opened for reading; false when it cannot be.
bool OpenPackageFile(const CVMThread& thread, const CString8& name, CEngineFile& file)
{
    SceneContext* scene = thread.Scene();
    if (!scene || name.IsEmpty())
        return false;
    // The name goes in as an argument of "%s", so a percent sign in it is not read as a format.
    return file.Open(scene->services.GetPackageFiles(), scene->services.MakePath("%s", name), CEngineFile::kRead, false);
}

}  // namespace

int32_t CVMThread::GetFileLength(const CString8& name)
{
    CEngineFile file;
    if (!OpenPackageFile(*this, name, file))
        return -1;
    return file.Length();
}

bool CVMThread::DeleteBlob(const CString8& name)
{
    return BlobStoreDelete(name);
}

// Loads a stored blob or a package file into a byte buffer and returns its slot, or -1. The slot
// is taken with size 0, so it still counts as free and the early failures have nothing to give
// back.
int32_t CVMThread::LoadFileToByteBuffer(const CString8& name)
{
    const int32_t slot = AllocByteBuffer(0);
    if (slot < 0)
        return -1;
    CBuffer<u8>& buffer = Tables().byteBuffers[static_cast<size_t>(slot)];
    SceneContext* scene = Scene();
    // In this mode a blob hides a package file of the same name. If the blob is too large or
    // cannot be read the load fails; it does not fall back to the file.
    if (scene && scene->services.GetPackageFiles() == PackageFiles::kSearchFirst && BlobStoreExists(name)) {
        if (BlobStoreGetSize(name) <= kMaxNativeBytes && BlobStoreRead(name, buffer))
            return slot;
        // Emptying the buffer returns the slot, which a partly read blob would otherwise keep
        // taken.
        buffer.Free();
        return -1;
    }
    CEngineFile file;
    if (!OpenPackageFile(*this, name, file))
        return -1;
    const int length = file.Length();
    if (length < 0 || length > kMaxNativeBytes) {
        return -1;
    }
    // An empty file is a success: the slot comes back with nothing in it.
    if (length > 0) {
        // A short read counts as a failure, so a script does not get a buffer with a missing tail.
        if (!buffer.Allocate(length) || file.Read(buffer.GetData(), length) != length) {
            buffer.Free();
            return -1;
        }
    }
    return slot;
}

int32_t CVMThread::SaveByteArrayToBlob(const CString8& name, int32_t array, int32_t start, int32_t count)
{
    // Validity is tested first, then class id 0, which tells an array from an object of a class.
    // Anything else gets length -1 and ends in the same fault as a bad range.
    const bool isArray = machine_.IsValidReference(array) && CClassVM::ClassIdOf(array) == 0;
    const int32_t length = isArray ? machine_.GetArrayLength(array) : -1;
    // The sum is 64-bit: start 2147483647 with count 1 would wrap to a negative int32 and slip
    // past the length test. A range ending exactly at the length is allowed.
    if (length < 0 || start < 0 || count < 0 || int64_t{start} + count > length) {
        machine_.Fault("length exceeds array src array length");
        return kBlobFailed;
    }
    // The range is copied out of the machine first, since the blob store takes plain memory. The
    // checks above make count fit the array, and a count of 0 still goes on to the write.
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    machine_.CopyFromByteArray(array, start, bytes.data(), count);
    return BlobStoreWrite(name, bytes.data(), 0, count, true);
}
