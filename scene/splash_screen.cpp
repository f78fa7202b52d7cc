/*
 * Plays a splash file: after a skipped 16-bit field and a count byte come that many pairs of a
 * background colour and a PNG picture. ShowSplashFile reads a pair, waits until the picture before
 * it has had its time, then has DrawSplashScreen fill, draw and present the frame. Reading before
 * waiting lets the load time fall inside the previous picture's hold. The readers share the stream
 * position, so the colour must be read before its picture.
 */
#include "scene/splash_screen.h"

#include <algorithm>
#include <vector>

#include "core/data_stream.h"
#include "core/engine_file.h"
#include "core/log.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "host/files.h"
#include "scene/engine_services.h"
#include "scene/package_name.h"
#include "scene/scene_context.h"

namespace {

// The bytes of a picture are read in steps, so a length field that claims more than the file
// holds never sizes an allocation.
constexpr int32_t kReadStep = 64 * 1024;

void DrawCentred(CGraphics& graphics, CImage* image, int32_t w, int32_t h)
{
    if (image == nullptr)
        return;
    graphics.DrawImage(image, w / 2 - image->GetWidth() / 2, h / 2 - image->GetHeight() / 2, 0);
}

}  // namespace

uint32_t ReadColor24(DataStream& stream)
{
    // Separate statements fix the order of the reads, which a single expression would leave open.
    // Bytes 12 34 56 (hex) give 0x123456.
    const uint32_t b0 = stream.ReadU8();
    const uint32_t b1 = stream.ReadU8();
    const uint32_t b2 = stream.ReadU8();
    return b0 << 16 | b1 << 8 | b2;
}

std::unique_ptr<CImage> ReadStreamImage(SceneContext& scene, CEngineFile& file, const char* source)
{
    const int32_t length = file.ReadS32();
    if (length <= 0)
        return nullptr;
    if (length > kMaxStreamImageBytes || length > file.FullLength()) {
        Log(kLogWarning, "%s: a picture of %d bytes is corrupt: the file holds %d bytes, a picture at most %d",
            source, length, file.FullLength(), kMaxStreamImageBytes);
        // Entries of the archive or a package cannot seek; they end within Length bytes.
        if (!file.Seek(0, CEngineFile::SeekOrigin::End))
            file.Skip(file.Length());
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    while (static_cast<int32_t>(bytes.size()) < length) {
        // The last step takes what is left: 150000 bytes come as 65536, 65536 and 18928. A short
        // read drops the picture.
        const int32_t step = std::min(kReadStep, length - static_cast<int32_t>(bytes.size()));
        const size_t at = bytes.size();
        bytes.resize(at + static_cast<size_t>(step));
        const int got = file.Read(bytes.data() + at, step);
        if (got < step)
            return nullptr;
    }
    auto image = std::make_unique<CImage>(&scene.services, 0u);
    image->SetLabel(source);
    if (!image->CreateFromBuffer(kImageTypePng, bytes.data(), static_cast<uint32_t>(bytes.size()), "streamImage",
                                 false))
        return nullptr;
    return image;
}

void DrawSplashScreen(SceneContext& scene, CImage* image, uint32_t color)
{
    CDisplay* display = scene.services.GetDisplay();
    Surface* frame = display != nullptr ? display->GetFrameSurface() : nullptr;
    if (frame == nullptr)
        return;
    const int32_t w = scene.render.areaWidth;
    const int32_t h = scene.render.areaHeight;
    {
        // The inner block ends the CGraphics object before the frame is presented.
        CGraphics graphics(frame);
        graphics.SetClip(0, 0, w, h);
        graphics.SetNativeColor(color);
        graphics.FillRect(0, 0, w, h);
        DrawCentred(graphics, image, w, h);
    }
    display->PresentWithTint();
}

void ShowSplashFile(SceneContext& scene, const CString8& name, int32_t ms)
{
    EngineServices& services = scene.services;
    CEngineFile file;
    if (!IsPackageRelativeName(name) ||
        !file.Open(services.GetPackageFiles(), services.MakePath("%s.spl", name.CStr()), CEngineFile::kRead,
                                     false))
        return;
    DeviceHost& device = *services.GetDeviceHost();
    // A negative ms means no hold, instead of turning into a huge unsigned wait.
    const uint32_t hold = static_cast<uint32_t>(std::max(ms, 0));
    (void)file.ReadU16();
    const int32_t count = file.ReadU8();
    const std::string source = std::string(name.CStr()) + ".spl";
    std::unique_ptr<CImage> image;
    uint32_t color = 0;
    bool shown = false;
    uint32_t shownAt = 0;
    // One pass more than there are pictures: with two readable ones, passes 0 and 1 read and show,
    // and pass 2 waits out the second picture's time.
    for (int32_t k = 0; k <= count; ++k) {
        if (k < count) {
            color = ReadColor24(file);
            // The old picture is freed before the next is read, so the two are not held at once.
            image.reset();
            image = ReadStreamImage(scene, file, source.c_str());
            if (!image)
                continue;
        }
        // Unsigned differences: the tick count may wrap while a picture is up.
        while (shown && services.GetTickCount() - shownAt < hold) {
            // Each turn of the wait runs the modal pump; when that returns false or the program
            // quits, the remaining pictures are dropped.
            if (!device.ModalPass() || services.IsQuitting())
                return;
        }
        DrawSplashScreen(scene, image.get(), color);
        shown = true;
        shownAt = services.GetTickCount();
    }
}
