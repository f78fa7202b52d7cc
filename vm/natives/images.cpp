// Image natives: handles of image slots, images loaded from package files or decoded from byte
// arrays, scaled and blank images, and the two captured screens of a screen transition.

#include <memory>
#include <vector>

#include "core/log.h"
#include "graphics/display.h"
#include "graphics/image.h"
#include "scene/engine_services.h"
#include "vm/natives/draw_support.h"

using namespace drawnatives;

namespace {

// The engine's own images (slots the scripts fill) and screen-format images.
constexpr uint32_t kSlotImageTag = 16;
constexpr uint32_t kScreenImageTag = 0;

// Accepts 1 up to and including kMaxImageSide; zero and negative sides are refused before any
// picture is touched.
bool SideInRange(int32_t side) { return side >= 1 && side <= kMaxImageSide; }

// Brings the script object's fields in line with its slot. Call it only once the slot holds the
// new picture, because it also marks the image as loaded.
void StoreSize(CVMThread& t, int32_t image, int32_t width, int32_t height)
{
    SetField(t, image, kFieldImageWidth, width);
    SetField(t, image, kFieldImageHeight, height);
    SetField(t, image, kFieldImageLoaded, 1);
}

// With a nonzero second argument the object gets a fresh slot and reads as 0 x 0 and not loaded
// until another native fills it. With zero the slot is given back.
bool CreateOrFreeImage(CVMThread& t)
{
    const auto [image, create] = PopArguments<2>(t);
    if (create != 0) {
        SetField(t, image, kFieldImageHandle, t.AllocImageSlot());
        SetField(t, image, kFieldImageWidth, 0);
        SetField(t, image, kFieldImageHeight, 0);
        SetField(t, image, kFieldImageLoaded, 0);
        return false;
    }
    const int32_t handle = Field(t, image, kFieldImageHandle);
    // Only a handle that still names a slot is freed. The object's own fields are not changed
    // here, the handle included.
    if (t.ImageSlot(handle))
        t.FreeImageSlot(handle);
    return false;
}

// Pushes 1 once the slot holds the decoded file, otherwise 0. On failure the object's size and
// loaded fields stay as they were, matching the old picture that is kept.
bool LoadImage(CVMThread& t)
{
    const auto [image, name] = PopArguments<2>(t);
    SceneContext* scene = t.Machine().Scene();
    const int32_t handle = Field(t, image, kFieldImageHandle);
    if (!scene || !t.ImageSlot(handle)) {
        t.Push(0);
        return false;
    }
    const CString8 file = t.GetStringArgument(name, false);
    // The name is recorded before the load is tried, so the slot carries the new name even when
    // the load fails. A name with an embedded NUL is then refused, since a C string path would end
    // at that point.
    scene->imageSlots.At(handle).name = file;
    // The name is a file name, never a format; the host confines the path it makes. A new
    // image takes the pixels, so that a failed load leaves the old one whole.
    const bool loaded = file.IndexOf('\0') < 0 && scene->imageSlots.Renew(handle, kSlotImageTag, [&](CImage& picture) {
        return picture.LoadFromFile(scene->services.MakePath("%s", file).CStr(), true, kImageTypeUnknown);
    });
    if (!loaded) {
        t.Push(0);
        return false;
    }
    // The picture is fetched from the slot only after Renew, which has put a new image there.
    CImage* picture = scene->imageSlots.Image(handle);
    StoreSize(t, image, picture->GetWidth(), picture->GetHeight());
    t.Push(1);
    return false;
}

// Decodes a script byte array into the object's slot and pushes 1, or 0 when there is no slot or
// the bytes do not decode.
bool CreateImageFromBytes(CVMThread& t)
{
    const auto [image, array] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    SceneContext* scene = vm.Scene();
    const int32_t length = vm.GetArrayLength(array);
    // The decoder reads from a private copy of the array. A zero or negative length gives an empty
    // buffer and skips the copy.
    std::vector<uint8_t> bytes(static_cast<size_t>(length > 0 ? length : 0));
    if (!bytes.empty())
        vm.CopyFromByteArray(array, 0, bytes.data(), length);
    const int32_t handle = Field(t, image, kFieldImageHandle);
    if (!scene || !t.ImageSlot(handle)) {
        t.Push(0);
        return false;
    }
    if (!scene->imageSlots.Renew(handle, kSlotImageTag, [&](CImage& picture) {
            return picture.CreateFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), "buffer", true);
        })) {
        t.Push(0);
        return false;
    }
    CImage* decoded = scene->imageSlots.Image(handle);
    StoreSize(t, image, decoded->GetWidth(), decoded->GetHeight());
    t.Push(1);
    return false;
}

// Pushes nothing, so a script sees success only through the destination's fields. Two objects may
// share a slot, which is why handles are compared and not object references.
bool ScaleImage(CVMThread& t)
{
    const auto [source, destination, width, height] = PopArguments<4>(t);
    SceneContext* scene = t.Machine().Scene();
    const int32_t s = Field(t, source, kFieldImageHandle);
    const int32_t d = Field(t, destination, kFieldImageHandle);
    CImage* from = t.ImageSlot(s);
    if (!scene || !from || !t.ImageSlot(d))
        return false;
    // The sides are checked before the destination is freed, so a size out of range leaves its
    // picture intact. A failure in Scale itself comes later, when a separate destination has
    // already been emptied.
    if (!SideInRange(width) || !SideInRange(height)) {
        Log(kLogWarning, "scaleImage: size %d x %d refused", width, height);
        return false;
    }
    // Another slot's picture goes first, so that copies put in turn into one slot need room for
    // one; the source may be the destination, whose picture goes once the copy is made.
    if (d != s)
        scene->imageSlots.At(d).image->Free();
    // The unique_ptr owns the copy from here, so the early return below releases it; Put then
    // hands it to the slot.
    std::unique_ptr<CImage> scaled(from->Scale(width, height));
    if (!scaled || !scaled->IsLoaded()) {
        Log(kLogWarning, "scaleImage: size %d x %d refused", width, height);
        return false;
    }
    scene->imageSlots.Put(d, std::move(scaled));
    // Stores the requested size, which both sides have passed the range check for.
    StoreSize(t, destination, width, height);
    return false;
}

// Makes an empty screen-format picture in the object's slot. Like ScaleImage it pushes no result
// and only logs a refused size.
bool CreateBlankImage(CVMThread& t)
{
    const auto [image, width, height] = PopArguments<3>(t);
    SceneContext* scene = t.Machine().Scene();
    const int32_t handle = Field(t, image, kFieldImageHandle);
    if (!scene || !t.ImageSlot(handle))
        return false;
    if (!SideInRange(width) || !SideInRange(height)) {
        Log(kLogWarning, "createBlankImage: size %d x %d refused", width, height);
        return false;
    }
    // The slot's picture goes first (it is replaced in any case).
    scene->imageSlots.At(handle).image->Free();
    // The new image is built outside the slot and put in only after CreateForScreen succeeds, so a
    // half-made picture never gets there.
    std::unique_ptr<CImage> blank = scene->imageSlots.NewImage(handle, kScreenImageTag);
    if (!blank->CreateForScreen(width, height, false)) {
        Log(kLogWarning, "createBlankImage: size %d x %d refused", width, height);
        return false;
    }
    scene->imageSlots.Put(handle, std::move(blank));
    StoreSize(t, image, width, height);
    return false;
}

// Prepares a transition: it raises the capture flag, clears both ready flags and the state field,
// and makes two blank images of display size. No pixels are copied here.
bool CaptureTransitionScreens(CVMThread& t)
{
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    RenderState& render = scene->render;
    render.transitionCapture = true;
    render.transitionToReady = false;
    render.transitionFromReady = false;
    t.Machine().SetEngineField(kFieldTransitionState, 0);
    // Both old screens are released before new ones are made, so at most one pair is held at a
    // time.
    render.transitionFrom.reset();
    render.transitionTo.reset();
    CDisplay* display = scene->services.GetDisplay();
    // Without a display both sides are 0, and the images are still created, so the two pointers
    // are set either way.
    const int32_t width = display ? display->GetWidth() : 0;
    const int32_t height = display ? display->GetHeight() : 0;
    for (std::unique_ptr<CImage>* screen : {&render.transitionFrom, &render.transitionTo}) {
        *screen = std::make_unique<CImage>(&scene->services, kScreenImageTag);
        (*screen)->CreateBlank(width, height);
    }
    return false;
}

// Records type and duration as given and marks the transition active. The arguments are popped
// even when there is no scene, which keeps the stack balanced.
bool StartTransition(CVMThread& t)
{
    const auto [type, duration] = PopArguments<2>(t);
    if (SceneContext* scene = t.Machine().Scene()) {
        RenderState& render = scene->render;
        render.transitionType = type;
        render.transitionDuration = duration;
        render.transitionActive = true;
        // The start is reset to 0 rather than set to a time, so nothing of an earlier transition's
        // start remains.
        render.transitionStart = 0;
    }
    return false;
}

}  // namespace

CORVELLO_NATIVE(createOrFreeImage, CreateOrFreeImage)
CORVELLO_NATIVE(loadImage, LoadImage)
CORVELLO_NATIVE(createImageFromBytes, CreateImageFromBytes)
CORVELLO_NATIVE(scaleImage, ScaleImage)
CORVELLO_NATIVE(createBlankImage, CreateBlankImage)
CORVELLO_NATIVE(captureTransitionScreens, CaptureTransitionScreens)
CORVELLO_NATIVE(startTransition, StartTransition)
