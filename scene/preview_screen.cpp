/*
 * Runs a modal loop that pages through the entries of a package file. Each pass takes the input,
 * loads and wraps the entry if its number changed, draws the frame and then gives the device its
 * turn. The state lives in the scene's preview record: the input step changes only the entry
 * number and the scroll position, and the later steps act on them. The six pictures stay loaded
 * throughout, while the file is opened again for each entry. The background buffer is released
 * during the loop and rebuilt when the user leaves.
 */
#include "scene/preview_screen.h"

#include <algorithm>
#include <cstdlib>

#include "core/engine_file.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/engine_services.h"
#include "scene/input_state.h"
#include "scene/scene_context.h"
#include "scene/splash_screen.h"

namespace {

// The order is that of the pictures in the file, because LoadPreviewImages fills the array in
// sequence. The request and shown arrays use the same indices.
enum PreviewImage : int { kPrevious, kNext, kUp, kDown, kExit, kLink, kImageCount };

constexpr int32_t kScrollStep = 10;
constexpr int32_t kTouchReach = 10;
constexpr int32_t kMargin = 2;
constexpr uint32_t kVersion = 1;

bool OpenPreview(SceneContext& scene, CEngineFile& file)
{
    return file.Open(scene.services.GetPackageFiles(), scene.services.MakePath("preview"), CEngineFile::kRead,
                     false);
}

// Skips n bytes, n up to 4 GiB (the block length is unsigned).
void SkipBytes(CEngineFile& file, uint64_t n)
{
    while (n > 0) {
        // Skip takes an int, so a long block goes in steps of at most 1 GiB; 3 GiB takes three. A
        // step that skips nothing ends the loop, so a file that is too short cannot hold it.
        const int step = static_cast<int>(std::min<uint64_t>(n, 1u << 30));
        if (file.Skip(step) <= 0)
            return;
        n -= static_cast<uint64_t>(step);
    }
}

// An absent picture measures 0 x 0.
int32_t WidthOf(CImage* image)
{
    return image != nullptr ? image->GetWidth() : 0;
}

int32_t HeightOf(CImage* image)
{
    return image != nullptr ? image->GetHeight() : 0;
}

struct Place {
    int32_t x;
    int32_t y;
};

// Gives the top left corner of a picture. Drawing and touch testing both use it, so a moved arrow
// stays touchable where it is seen. On a 240 x 320 area a 16 x 16 next arrow lies at x = 240 - 16
// - 2 = 222, y = 160 - 8 = 152.
Place PlaceOf(int image, CImage* picture, int32_t w, int32_t h)
{
    const int32_t iw = WidthOf(picture);
    const int32_t ih = HeightOf(picture);
    switch (image) {
    case kPrevious:
        return {kMargin, h / 2 - ih / 2};
    case kNext:
        return {w - iw - kMargin, h / 2 - ih / 2};
    case kUp:
        return {w / 2 - iw / 2, kMargin};
    case kDown:
        return {w / 2 - iw / 2, h - ih - kMargin};
    case kExit:
        return {w - iw - kMargin, h - ih - kMargin};
    default:
        return {kMargin, h - ih - kMargin};
    }
}

bool Held(const InputState& input, int32_t k)
{
    // A slot beyond the end of the array counts as not held; k itself must not be negative.
    return k < input.keyHeld.GetLength() && input.keyHeld.GetData()[k] != 0;
}

bool Pressed(const InputState& input, int32_t k)
{
    return k < input.keyPressed.GetLength() && input.keyPressed.GetData()[k] != 0;
}

// The entry's description wrapped into its line at the screen's width, measured in the script's
// font; the wrap measures in the default font, so that is the script's font while it runs.
void ShowEntry(SceneContext& scene)
{
    PreviewState& p = scene.preview;
    LoadPreviewFile(scene, p.entry);
    const int32_t w = scene.render.areaWidth;
    const int32_t h = scene.render.areaHeight;
    // The text keeps 4 pixels from the arrow on each side, hence the 8. With 16 pixel arrows on a
    // width of 240 it wraps at 200, and DrawPreviewScreen starts it at x = 20.
    const int32_t margin = WidthOf(p.images[kPrevious].get()) + 8 + WidthOf(p.images[kNext].get());
    int8_t& defaultFont = scene.text.fonts.defaultFont;
    const int8_t savedDefault = defaultFont;
    if (p.font >= 0 && p.font < 32)
        defaultFont = static_cast<int8_t>(p.font);
    scene.textTable.SetLine(p.descriptionLine, p.description);
    scene.textTable.WrapLineWithConstants(3, p.descriptionLine, p.descriptionLine, w - margin);
    defaultFont = savedDefault;
    // Picture, gap of 10 and text, less the screen height: 100 + 10 + 300 - 320 leaves 90 to
    // scroll. The result is negative when everything fits, and then neither scrolling nor the down
    // arrow is offered. The 10 must match the gap in DrawPreviewScreen.
    const int64_t maxScroll =
        int64_t{HeightOf(p.entryPicture.get())} + 10 + scene.textTable.LineHeight(p.descriptionLine) - h;
    p.maxScroll = static_cast<int32_t>(std::clamp<int64_t>(maxScroll, INT32_MIN, INT32_MAX));
    p.scroll = 0;
}

struct PassResult {
    bool exit = false;
    bool stylusLink = false;
};

// Gathers touches and keys into one set of requests and then applies them, so both ways of input
// obey the same limits.
PassResult TakeInput(SceneContext& scene, bool stylusLinkBefore)
{
    PreviewState& p = scene.preview;
    InputState& input = scene.input;
    bool request[kImageCount] = {};
    bool stylus = false;
    if (Held(input, 32) && input.pointerCount > 0 && input.pointerX.GetLength() > 0 &&
        input.pointerY.GetLength() > 0) {
        stylus = true;
        // Moving the point by 5 makes the reach uneven around the picture's corner: a corner at x
        // = 100 takes touches from 95 to 115. The picture's size plays no part.
        const int64_t px = int64_t{input.pointerX.GetData()[0]} - 5;
        const int64_t py = int64_t{input.pointerY.GetData()[0]} - 5;
        for (int i = 0; i < kImageCount; ++i) {
            CImage* picture = p.images[i].get();
            if (picture == nullptr)
                continue;
            const Place at = PlaceOf(i, picture, scene.render.areaWidth, scene.render.areaHeight);
            if (std::llabs(at.x - px) <= kTouchReach && std::llabs(at.y - py) <= kTouchReach)
                request[i] = true;
        }
    }
    PassResult result;
    result.stylusLink = request[kLink];
    request[kPrevious] |= Held(input, 19);
    request[kNext] |= Held(input, 20);
    request[kUp] |= Held(input, 21);
    request[kDown] |= Held(input, 22);
    request[kExit] |= Held(input, 13);
    const bool keyLink = Pressed(input, 18) || Pressed(input, 12) || Pressed(input, 16);

    // Both tests keep the entry within the list. If both directions are requested between the
    // ends, the two steps cancel out.
    if (request[kPrevious] && p.entry > 0)
        --p.entry;
    if (request[kNext] && p.entry < p.entryCount - 1)
        ++p.entry;
    if (request[kUp] && p.scroll >= kScrollStep)
        p.scroll -= kScrollStep;
    // Scrolling moves in whole steps, so it can end up to 9 past the limit: with a limit of 95 it
    // goes from 90 to 100 and stops there.
    if (request[kDown] && p.scroll < p.maxScroll)
        p.scroll += kScrollStep;
    // A touched link opens once while the stylus stays on it.
    if (keyLink || (result.stylusLink && !stylusLinkBefore))
        scene.services.GetDeviceHost()->OpenUrlFormatted(p.link);
    result.exit = request[kExit];
    // While the stylus is down the input is kept, so a touched arrow acts again in the next pass;
    // only the link waits for a new touch.
    if (!stylus)
        ClearInputKeys(input, false);
    return result;
}

void RebuildBackground(SceneContext& scene)
{
    if (scene.backgroundBuffer.Create())
        scene.backgroundBuffer.Update();
}

}  // namespace

bool LoadPreviewImages(SceneContext& scene)
{
    PreviewState& p = scene.preview;
    CEngineFile file;
    if (!OpenPreview(scene, file))
        return false;
    if (static_cast<uint32_t>(file.ReadU16()) != kVersion)
        return false;
    // The number after the count is the byte length of the picture block. It is not needed here,
    // where the pictures are read in order, but LoadPreviewFile uses it to jump over them.
    p.entryCount = file.ReadU8();
    (void)file.ReadU32();
    for (auto& image : p.images) {
        image.reset();
        image = ReadStreamImage(scene, file, "preview");
    }
    return true;
}

bool LoadPreviewFile(SceneContext& scene, int32_t index)
{
    PreviewState& p = scene.preview;
    if (index < 0 || index >= p.entryCount)
        return false;
    CEngineFile file;
    if (!OpenPreview(scene, file))
        return false;
    // Passes the version (2 bytes) and the entry count (1 byte), which LoadPreviewImages has read.
    file.Skip(3);
    SkipBytes(file, file.ReadU32());
    // Each entry starts with its length, so earlier ones are skipped unread; index 2 skips two.
    // The wanted entry's own length is read and dropped.
    for (int32_t i = 0; i < index; ++i) {
        const int32_t e = file.ReadS32();
        if (e > 0)
            file.Skip(e);
    }
    (void)file.ReadS32();
    p.entryColor = ReadColor24(file);
    // The previous entry's picture goes first: one entry's picture is held at a time.
    p.entryPicture.reset();
    p.entryPicture = ReadStreamImage(scene, file, "preview");
    CString8 link("");
    CString8 description("");
    file.ReadLine(link, 1);
    file.ReadLine(description, 1);
    // A null line becomes an empty string, so the link and description are not null after a load.
    p.link = link.IsNull() ? CString8("") : link;
    p.description = description.IsNull() ? CString8("") : description;
    return true;
}

void FreePreviewImages(SceneContext& scene)
{
    PreviewState& p = scene.preview;
    for (auto& image : p.images)
        image.reset();
    p.entryPicture.reset();
}

void DrawPreviewScreen(SceneContext& scene)
{
    CDisplay* display = scene.services.GetDisplay();
    Surface* frame = display != nullptr ? display->GetFrameSurface() : nullptr;
    if (frame == nullptr)
        return;
    PreviewState& p = scene.preview;
    const int32_t w = scene.render.areaWidth;
    const int32_t h = scene.render.areaHeight;
    {
        // The inner block ends the life of the graphics object before the frame is presented.
        CGraphics graphics(frame);
        graphics.SetNativeColor(p.entryColor);
        graphics.SetClip(0, 0, w, h);
        graphics.FillRect(0, 0, w, h);
        CImage* picture = p.entryPicture.get();
        if (picture != nullptr)
            graphics.DrawImage(picture, w / 2 - picture->GetWidth() / 2, -p.scroll, 0);
        // At full scroll the text's last row meets the bottom of the screen, as this offset uses
        // the same sum as maxScroll.
        scene.textTable.PrintLine(&graphics, p.font, WidthOf(p.images[kPrevious].get()) + 4,
                                  -p.scroll + HeightOf(picture) + 10, 0, 0, p.descriptionLine,
                                  CTextTable::kNoNumber);
        graphics.SetClip(0, 0, w, h);
        // Listed in the order of PreviewImage, unlike the drawing order below, which puts the exit
        // picture on top.
        const bool shown[kImageCount] = {p.entry > 0, p.entry < p.entryCount - 1, p.scroll > 0,
                                         p.scroll < p.maxScroll, true, true};
        for (int i : {kPrevious, kNext, kUp, kDown, kLink, kExit}) {
            CImage* image = p.images[i].get();
            if (image == nullptr || !shown[i])
                continue;
            const Place at = PlaceOf(i, image, w, h);
            graphics.DrawImage(image, at.x, at.y, 0);
        }
    }
    display->PresentWithTint();
}

bool RunPreviewScreen(SceneContext& scene, int32_t font, int32_t line)
{
    PreviewState& p = scene.preview;
    EngineServices& services = scene.services;
    p.descriptionLine = line;
    ClearInputKeys(scene.input, false);
    scene.backgroundBuffer.Release();
    p.entry = 0;
    p.font = font;
    if (!LoadPreviewImages(scene)) {
        // The frames after a refused screen scroll the background as before.
        RebuildBackground(scene);
        return false;
    }
    // No entry has the number -1, so the first pass loads entry 0 before anything is drawn.
    int32_t loaded = -1;
    bool stylusLinkBefore = false;
    DeviceHost& device = *services.GetDeviceHost();
    while (true) {
        if (services.IsQuitting())
            return true;
        if (Held(scene.input, 30) || Held(scene.input, 32)) {
            const PassResult pass = TakeInput(scene, stylusLinkBefore);
            stylusLinkBefore = pass.stylusLink;
            if (pass.exit)
                break;
        } else {
            // Lifting the stylus lets the next touch open the link again.
            stylusLinkBefore = false;
        }
        if (p.entry != loaded) {
            loaded = p.entry;
            ShowEntry(scene);
        }
        DrawPreviewScreen(scene);
        if (!device.ModalPass())
            return true;
    }
    FreePreviewImages(scene);
    ClearInputKeys(scene.input, false);
    RebuildBackground(scene);
    return true;
}
