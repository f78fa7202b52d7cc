// Image slot and file commands: free images loaded from package files, painted pixel by pixel,
// scaled and cut, drawn through the draw list; file sizes and files copied into the bytecode.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/engine_file.h"
#include "core/log.h"
#include "core/record_store.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "net/exclusive_task.h"
#include "scene/draw_list.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/level_view.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// More slots than any package draws from; a larger count from a variable fails like a failed
// allocation.
constexpr int32_t kMaxImageSlots = 1 << 16;
constexpr uint32_t kImageTag = 16;
// Marks a pending exclusive task as an image download, so that LoadSlotImage, when it runs again,
// takes the result only of a task of this kind.
constexpr int32_t kTaskImageDownload = 1;

int32_t SlotCount(const CScriptObject& o)
{
    return o.scene.imageSlots.Count();
}

bool ValidSlot(const CScriptObject& o, int32_t slot)
{
    return o.scene.imageSlots.Valid(slot);
}

CImage* SlotImage(CScriptObject& o, int32_t slot)
{
    return o.scene.imageSlots.Image(slot);
}

// The search runs over the text's length rather than to its first zero byte, so a zero byte in the
// middle of a name is found too.
bool HoldsByte(const CString8& text, char byte)
{
    return std::memchr(text.CStr(), byte, static_cast<size_t>(text.GetLength())) != nullptr;
}

}  // namespace

ScriptStep CmdImageSetSlotCount(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    ImageSlots& slots = o.scene.imageSlots;
    // The table is emptied before the count is checked, so a refused count leaves no slots instead
    // of the former ones. A count of 65536 is still accepted and 65537 is not; 0 is accepted and
    // leaves the table empty.
    slots.Reset(0);
    if (n < 0 || n > kMaxImageSlots) {
        o.scene.services.FailWith("img_set_slot_count: invalid number of image slots: %d", n);
        return ScriptStep::kEndSlice;
    }
    slots.Reset(n);
    return ScriptStep::kNext;
}

ScriptStep CmdImgLoadFileName(CScriptObject& o)
{
    CString8 name;
    o.ReadStringOperand(name);
    return LoadSlotImage(o, name.IsNull() ? CString8("") : name);
}

ScriptStep CmdImgLoadFileText(CScriptObject& o)
{
    const CString8 name = LineText(o, TextLine(o.ReadOperand8()));
    return LoadSlotImage(o, name.IsNull() ? CString8("") : name);
}

// Loads into the script's current slot and answers F = 1 or F = 0. A download takes two runs: the
// first starts it, sets the exclusive task and ends the slice with F untouched; the second finds
// the resumed flag and answers the task's result without touching the slot again.
ScriptStep LoadSlotImage(CScriptObject& o, const CString8& name)
{
    SceneContext& scene = o.scene;
    // Run again after the download it started: the task's result is the answer.
    if (scene.task.resumed) {
        // The flag is used up even when the finished task was of another kind; the command then
        // goes on as a first run.
        scene.task.resumed = false;
        if (scene.task.kind == kTaskImageDownload) {
            o.accumulator = scene.task.result;
            return ScriptStep::kNext;
        }
    }
    const int32_t slot = o.script.imageSlot;
    if (!ValidSlot(o, slot))
        return EndProgram(o, "img_load_file: invalid image number: %d", slot);
    ImageSlot& entry = scene.imageSlots.At(slot);
    entry.name = name;
    CImage& image = scene.imageSlots.ImageOrNew(slot, kImageTag);
    // A slot that img_create_mutable had made paintable loses that here, so img_set_pixel ends the
    // program on a picture loaded from a file.
    entry.paintable = false;

    // A line break would reach a request, and only the part before a NUL a path: such names
    // fail as a missing file does.
    const bool refused = HoldsByte(name, 0) || HoldsByte(name, '\r') || HoldsByte(name, '\n');
    // The refused test comes first, so a name with a line break never starts a request. "http:"
    // counts anywhere in the name, while "https:" does not contain it. When StartImageDownload
    // answers 0, the name is tried as a package file below.
    if (!refused && name.Find("http:", 0) >= 0 && StartImageDownload(scene, name, slot) != 0) {
        SetExclusiveTask(scene.task, kTaskImageDownload);
        return ScriptStep::kEndSlice;
    }
    // The name is passed as an argument of "%s", not as the format itself, so a percent sign in it
    // stays plain text.
    const bool loaded =
        !refused && image.LoadFromFile(scene.services.MakePath("%s", name).CStr(), false, kImageTypeUnknown);
    if (!loaded) {
        Log(kLogError, "img_load_file: image could not be loaded: %s", name);
        // ImageOrNew has already put an image into the slot, so a failed load has to clear it;
        // otherwise later commands would find an image without a picture.
        scene.imageSlots.Clear(slot);
    }
    o.accumulator = loaded ? 1 : 0;
    return ScriptStep::kNext;
}

// Escape 0x89: free the current slot, or ask its size.
ScriptStep CmdImgFree(CScriptObject& o)
{
    const int32_t slot = o.script.imageSlot;
    if (!ValidSlot(o, slot))
        return EndProgram(o, "img_free: invalid image number: %d", slot);
    // Freeing empties the slot but leaves the table's size alone, so the same number can be loaded
    // or created again.
    o.scene.imageSlots.Clear(slot);
    return ScriptStep::kNext;
}

ScriptStep CmdImgGetSize(CScriptObject& o)
{
    const int32_t w = o.ReadRawU8();
    const int32_t h = o.ReadRawU8();
    CImage* image = SlotImage(o, o.script.imageSlot);
    // An empty slot and an image that is not loaded both give 0 by 0. The height is written last,
    // so it is what remains if both operands name one variable.
    const bool sized = image && image->IsLoaded();
    setVar(o, w, sized ? image->GetWidth() : 0);
    setVar(o, h, sized ? image->GetHeight() : 0);
    return ScriptStep::kNext;
}

ScriptStep CmdImageGetSizeRaw(CScriptObject& o)
{
    const int32_t w = o.ReadRawU8();
    const int32_t h = o.ReadRawU8();
    CImage* image = SlotImage(o, o.script.imageSlot);
    // Unlike CmdImgGetSize, this does not ask whether the image is loaded: the sides are written
    // as the image reports them, and 0 stands only for a slot without an image.
    setVar(o, w, image ? image->GetWidth() : 0);
    setVar(o, h, image ? image->GetHeight() : 0);
    return ScriptStep::kNext;
}

ScriptStep CmdImageDraw(CScriptObject& o)
{
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    const int32_t slot = o.script.imageSlot;
    // A bad slot number ends the program, but a valid slot with no image in it just draws nothing.
    if (!ValidSlot(o, slot))
        return EndProgram(o, "img_draw: invalid image number: %d", slot);
    if (CImage* image = SlotImage(o, slot))
        BufferImage(o, slot, 0, 0, image->GetWidth(), image->GetHeight(), halign, valign);
    return ScriptStep::kNext;
}

// The region is clipped to its box between a saved and a restored clip rectangle.
ScriptStep CmdImageDrawRegion(CScriptObject& o)
{
    const int32_t sx = o.ReadOperand8();
    const int32_t sy = o.ReadOperand8();
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    const int32_t halign = o.ReadOperand8();
    const int32_t valign = o.ReadOperand8();
    const int32_t slot = o.script.imageSlot;
    // A bad slot number is passed over here, where img_draw ends the program. The test stands
    // before the clip is saved, so leaving early cannot leave a save without its restore.
    if (!ValidSlot(o, slot))
        return ScriptStep::kNext;
    CDrawList& list = o.scene.drawList;
    list.RecordClipSave(1);
    // The shape gets the same size and alignment as the image after it, so that the clip box lies
    // exactly where the region is drawn. The four calls must keep this order: without the closing
    // one, later drawing would stay clipped to this box.
    BufferShape(o, 16, w, h, halign, valign);
    BufferImage(o, slot, sx, sy, w, h, halign, valign);
    list.RecordClipSave(0);
    return ScriptStep::kNext;
}

ScriptStep CmdImageCreateMutable(CScriptObject& o)
{
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    const int32_t slot = o.script.imageSlot;
    SceneContext& scene = o.scene;
    if (!ValidSlot(o, slot))
        return EndProgram(o, "img_create_mutable: invalid image number: %d", slot);
    ImageSlot& entry = scene.imageSlots.At(slot);
    // The picture no longer comes from a file, so the name left by an earlier load is dropped.
    entry.name = "";
    CImage& image = scene.imageSlots.ImageOrNew(slot, kImageTag);
    entry.paintable = true;
    // CreateForScreen refuses sides beyond the image cap, and pictures past the engine's budget,
    // before it allocates.
    if (!image.CreateForScreen(w, h, false)) {
        scene.imageSlots.Clear(slot);
        scene.services.FailWith("img_create_mutable: image could not be created");
        return ScriptStep::kNext;
    }
    const Surface* surface = image.GetSurface();
    // Whole rows are filled, including any padding the pitch adds beyond the width, so a new
    // picture starts with all its bytes at 0xFF. The product is taken in 64 bits, so a large
    // height times pitch does not overflow.
    std::memset(surface->pixels, 0xFF, static_cast<size_t>(int64_t{surface->height} * surface->pitch));
    o.accumulator = 1;
    return ScriptStep::kNext;
}

// Paints one pixel of the current slot in the current drawing colour. A slot without an image or
// one that is not paintable ends the program, while a point outside the picture is ignored, so a
// script may paint across the edges.
ScriptStep CmdImageSetPixel(CScriptObject& o)
{
    const int32_t x = o.ReadOperand8();
    const int32_t y = o.ReadOperand8();
    const int32_t slot = o.script.imageSlot;
    CImage* image = SlotImage(o, slot);
    if (!image)
        return EndProgram(o, "img_set_pixel: invalid image number: %d", slot);
    // At is called only after SlotImage has returned an image for this slot.
    if (!o.scene.imageSlots.At(slot).paintable)
        return EndProgram(o, "img_set_pixel: only allowed on mutable images");
    // The far sides are exclusive: a picture 10 wide takes x from 0 to 9, and x = 10 paints
    // nothing and is not counted as drawing.
    if (x < 0 || y < 0 || x >= image->GetWidth() || y >= image->GetHeight())
        return ScriptStep::kNext;
    const uint8_t* rgb = o.scene.draw.color;
    image->SetPixel(x, y, PackScreenRgb(rgb[0], rgb[1], rgb[2]));
    o.scene.services.CountSpriteDrawing(1, 1, false, 0);
    return ScriptStep::kNext;
}

ScriptStep CmdImageSlotOk(CScriptObject& o)
{
    const int32_t slot = o.script.imageSlot;
    // Only the number is tested, not whether the slot holds an image. With 4 slots, 1 to 3 answer
    // 1, while 0, 4 and negative numbers answer -10.
    o.accumulator = slot > 0 && slot < SlotCount(o) ? 1 : -10;
    return ScriptStep::kNext;
}

// Escape 0xD7: parameters, scaling and region copies.
ScriptStep CmdImgSetParams(CScriptObject& o)
{
    // The four values stay with the script until the next call replaces them; img_params_ready
    // looks at the last two.
    for (int i = 0; i < 4; ++i)
        o.script.imageParams[i] = o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdImgParamsReady(CScriptObject& o)
{
    int32_t* params = o.script.imageParams;
    (void)o.ReadOperand8();
    // The operand before this is read only to move past it. Any value but 0 counts as set,
    // negative ones too, and the first two parameters have no say.
    o.accumulator = params[2] != 0 && params[3] != 0 ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdImgNameOp(CScriptObject& o)
{
    CString8 ignored;
    // The string has to be read although it is not used, or the next command would be looked for
    // inside it.
    o.ReadStringOperand(ignored);
    o.accumulator = 0;
    return ScriptStep::kNext;
}

ScriptStep CmdImgScale(CScriptObject& o)
{
    const int32_t slot = o.ReadOperand8();
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    if (CImage* image = SlotImage(o, slot)) {
        // The slot comes from an operand here, not from the script's current slot. The old picture
        // is replaced only once a scaled one exists, so a failed scaling leaves the slot as it
        // was.
        std::unique_ptr<CImage> scaled(image->Scale(w, h));
        if (scaled)
            o.scene.imageSlots.Put(slot, std::move(scaled));
    }
    return ScriptStep::kNext;
}

ScriptStep CmdImgCopyRegion(CScriptObject& o)
{
    const int32_t dst = o.ReadOperand8();
    const int32_t src = o.ReadOperand8();
    const int32_t x = o.ReadOperand8();
    const int32_t y = o.ReadOperand8();
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    CImage* image = SlotImage(o, src);
    // Both slots are checked before anything is released, so a missing source leaves the picture
    // in the target slot alone.
    if (!image || !ValidSlot(o, dst))
        return ScriptStep::kNext;
    // Another slot's picture goes first, so that copies put in turn into one slot need room for
    // one; dst may be src, whose picture goes once the copy is made.
    if (dst != src)
        o.scene.imageSlots.Release(dst);
    std::unique_ptr<CImage> copy(image->CopyRegion(x, y, w, h));
    o.scene.imageSlots.Put(dst, std::move(copy));
    return ScriptStep::kNext;
}

ScriptStep CmdFileGetSize(CScriptObject& o)
{
    const int32_t dest = o.ReadRawU8();
    CString8 name = LineText(o, TextLine(o.ReadOperand8()));
    // Bars are taken out of the name before the file is looked up; file_read_to_code passes its
    // name on unchanged.
    name.RemoveChar('|');
    CEngineFile file;
    // A file that cannot be opened gives 0, the same as an empty one.
    setVar(o, dest, OpenScriptFile(o, name.IsNull() ? CString8("") : name, file) ? file.Length() : 0);
    return ScriptStep::kNext;
}

ScriptStep CmdFileReadToCode(CScriptObject& o)
{
    const int32_t pos = o.ReadOperand24();
    CString8 name;
    o.ReadStringOperand(name);
    return ReadFileToCode(o, pos, name);
}

namespace {

// A store is read by its name: the store's own file, "NAME.rs", reads as the file it is.
void CheckStoreFileName(CScriptObject& o, const CString8& name)
{
    const CString8 store = StoreOfFileName(name);
    if (store.IsEmpty())
        return;
    TellMistake(o.scene, PackageMistake::kStoreFileRead,
                "file_read_to_code: %s is the file of record store \"%s\", read whole (8 header bytes, then each "
                "record's id and length before its data): name the store, \"%s\", to read the data of its record 1",
                name, store, store);
}

}  // namespace

// Copies a whole file to pos, or nothing: F = 0 means that it could not be opened, would not fit
// or is empty.
ScriptStep ReadFileToCode(CScriptObject& o, int32_t pos, const CString8& name)
{
    o.accumulator = 0;
    CEngineFile file;
    if (!OpenScriptFile(o, name, file))
        return ScriptStep::kNext;
    // The hint is given only for a file that did open, and the read goes on after it.
    CheckStoreFileName(o, name);
    const int64_t length = file.Length();
    CBuffer<u8>& code = o.script.bytecode;
    // The whole file must land inside the bytecode.
    if (pos < 0 || length < 0 || int64_t{pos} + length > code.GetLength())
        return ScriptStep::kNext;
    int64_t got = 0;
    while (got < length) {
        // One read may bring fewer bytes than asked for, so each round continues behind what has
        // already arrived.
        const int n = file.Read(code.GetData() + pos + got, static_cast<int>(length - got));
        if (n <= 0)
            break;
        got += n;
    }
    o.accumulator = static_cast<int32_t>(length);
    return ScriptStep::kNext;
}
