/*
 * Holds a picture in memory as pixels, an optional palette and an optional alpha plane, and builds
 * it from nothing, from another surface or from an encoded file. The creating methods call Free
 * first, so an image holds one picture at a time, and memory is charged to the owner's budget
 * before it is allocated. Loading runs from Load through CreateFromStream, which reads the whole
 * stream into memory and has RunReader pick the decoder that fills this image. The file name, type
 * and pink flag outlast Free, which lets Reload bring the same picture back for the image cache.
 */
#include "graphics/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "core/engine_file.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/memory_stream.h"
#include "core/string8.h"
#include "core/text_codec.h"
#include "graphics/blit.h"
#include "graphics/bmp_reader.h"
#include "graphics/display.h"
#include "graphics/gif_reader.h"
#include "graphics/graphics.h"
#include "graphics/image_budget.h"
#include "graphics/image_cache.h"
#include "graphics/jpeg_image.h"
#include "graphics/pixel_format.h"
#include "graphics/png_reader.h"
#include "graphics/render_state.h"

namespace {

// Bits per pixel and format number of the owner's frame surface; before the display has a
// frame buffer, images take the screen's format. False without an owner.
bool FrameFormat(GraphicsServices* owner, int32_t* bitsPerPixel, int32_t* formatNumber)
{
    if (owner == nullptr)
        return false;
    CDisplay* display = owner->GetDisplay();
    // A frame surface with zero bits per pixel counts as not ready, so the screen depth below
    // decides instead.
    if (const Surface* frame = display != nullptr ? display->GetFrameSurface() : nullptr;
        frame != nullptr && frame->bitsPerPixel != 0) {
        *bitsPerPixel = display->GetBitsPerPixel();
        *formatNumber = frame->formatNumber;
        return true;
    }
    const int32_t format = GetScreenColorDepth();
    PixelFormat pf;
    pf.Init(format);
    *bitsPerPixel = static_cast<int32_t>(pf.bytesPerPixel * 8);
    *formatNumber = format;
    return true;
}

bool SideOk(int32_t side)
{
    // Zero and negative sides fail too, which keeps later size products positive and bounded by
    // the cap.
    return side > 0 && side <= kMaxImageSide;
}

// Palettes always hold 256 entries (zero past the count) so that no 8-bit pixel value can index
// past them.
uint32_t PaletteEntries(int32_t count)
{
    return count > 256 ? static_cast<uint32_t>(count) : 256u;
}

int64_t PaletteBytes(int32_t count)
{
    // Charges must match what AllocPalette takes: a palette of 16 colours still costs 256 entries
    // of 4 bytes, 1024 in all.
    return int64_t{PaletteEntries(count)} * static_cast<int64_t>(sizeof(uint32_t));
}

uint32_t* AllocPalette(int32_t count)
{
    return static_cast<uint32_t*>(CallocZeroed(PaletteEntries(count), sizeof(uint32_t)));
}

}  // namespace

uint32_t PinkColorKey()
{
    // Packed afresh on each call because the native value depends on the current screen colour
    // depth.
    return PackScreenRgb(255, 0, 255);
}

CImage::CImage(uint32_t tag) : tag_(tag) {}

CImage::CImage(GraphicsServices* services, uint32_t tag) : services_(services), tag_(tag) {}

CImage::~CImage()
{
    // The buffers go first, while budget_ can still take back their charges. The cache entry is
    // removed last, and only if this image is still listed, so that the cache keeps no pointer to
    // a dead image.
    Free();
    delete graphics_;
    graphics_ = nullptr;
    if (inCache_)
        if (CImageCache* cache = services_ != nullptr ? services_->GetImageCache() : nullptr)
            cache->Remove(this);
}

int32_t CImage::PitchFor(int32_t width, int32_t bitsPerPixel)
{
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and get a pitch
    // of 16. The product is formed in 64 bits so that a large width cannot overflow before the
    // division.
    const int64_t bytes = static_cast<int64_t>(width) * bitsPerPixel / 8;
    return static_cast<int32_t>((bytes + 3) & ~int64_t{3});
}

bool CImage::Charge(int64_t bytes, int64_t* held, int32_t width, int32_t height)
{
    // Asks the budget for bytes and adds them to the caller's counter only when granted. Without a
    // budget the answer is yes and the counter stays as it was, so a later Release has nothing to
    // give back for this block.
    ImageBudget* budget = services_ != nullptr ? services_->GetImageBudget() : nullptr;
    if (budget == nullptr)
        return true;
    if (!budget->Take(bytes)) {
        // CreateFromStream reads this flag after decoding to tell a refusal by the budget from an
        // ordinary decoding failure.
        refused_ = 1;
        std::string what = label_;
        if (loading_ && loadingName_ != nullptr && *loadingName_ != '\0')
            what += (what.empty() ? "" : ", ") + std::string(ShownFileName(loadingName_));
        Log(kLogWarning, "picture refused: %s (%dx%d) would take %d bytes; pictures hold %d of their %d bytes",
            what.empty() ? std::string("a picture") : what, width, height, ChargedBytes() + bytes, budget->Used(),
            budget->Limit());
        return false;
    }
    // Remembered so that Release pays back the budget that granted the bytes, without asking the
    // owner again.
    budget_ = budget;
    *held += bytes;
    return true;
}

void CImage::Release(int64_t* held)
{
    if (budget_ != nullptr)
        budget_->Give(*held);
    *held = 0;
}

uint8_t* CImage::TakePixels(int32_t width, int32_t height, int32_t pitch, bool zeroed)
{
    // The sides are capped, so the product fits comfortably.
    const uint64_t bytes = static_cast<uint64_t>(height) * static_cast<uint64_t>(pitch);
    // AllocZeroed takes a 32-bit size, so a larger product would be cut short by the cast below.
    if (bytes == 0 || bytes > 0xFFFFFFFFull)
        return nullptr;
    if (!Charge(static_cast<int64_t>(bytes), &pixelBytes_, width, height))
        return nullptr;
    void* buffer = nullptr;
    // The two branches use different allocators. A caller that passes false must set
    // pixelsFromMalloc_, or Free would hand the buffer to the wrong release function.
    if (zeroed)
        buffer = AllocZeroed(static_cast<uint32_t>(bytes));
    else if (!memorydetail::AllocationRefused())  // counted by the test hook like the others
        buffer = std::malloc(static_cast<size_t>(bytes));
    // A charge without a buffer would count against the budget for as long as the image lives.
    if (buffer == nullptr)
        Release(&pixelBytes_);
    return static_cast<uint8_t*>(buffer);
}

bool CImage::Create(int32_t width, int32_t height, bool keyOn, int32_t bitsPerPixel,
                    int32_t formatNumber)
{
    // The old picture is dropped before the arguments are checked, so a failed call leaves the
    // image empty.
    Free();
    refused_ = 0;
    if (!SideOk(width) || !SideOk(height))
        return false;
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return false;
    surface_.width = width;
    surface_.height = height;
    surface_.extentWidth = width;
    surface_.extentHeight = height;
    surface_.bitsPerPixel = bitsPerPixel;
    surface_.formatNumber = formatNumber;
    surface_.hasColorKey = keyOn ? 1 : 0;
    // The key is stored even when keyOn is false; hasColorKey alone says whether it applies.
    surface_.colorKey = PinkColorKey();
    surface_.pitch = PitchFor(width, bitsPerPixel);
    pixels_ = TakePixels(width, height, surface_.pitch, true);
    if (pixels_ == nullptr) {
        // Clears the sizes set above, so that a failed image does not report dimensions it has no
        // pixels for.
        surface_ = Surface{};
        return false;
    }
    ownsPixels_ = true;
    surface_.pixels = pixels_;
    loaded_ = 1;
    return true;
}

// Like Create, but the pixels are left uninitialised to save clearing memory that the decoder is
// about to write. The decoder must therefore fill every visible pixel. 24-bit images are not
// accepted here.
bool CImage::CreateForDecoder(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t formatNumber)
{
    Free();
    refused_ = 0;
    if (!SideOk(width) || !SideOk(height) ||
        (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32))
        return false;
    const int32_t pitch = PitchFor(width, bitsPerPixel);
    uint8_t* buffer = TakePixels(width, height, pitch, false);
    if (buffer == nullptr)
        return false;
    // Only the padding after each row is cleared, as no decoder pixel lands there. At 16 bits a
    // width of 5 uses 10 bytes of a 12-byte pitch, so 2 bytes per row are zeroed.
    const size_t used = static_cast<size_t>(width) * (bitsPerPixel / 8);
    if (used < static_cast<size_t>(pitch))
        for (int32_t y = 0; y < height; ++y)
            std::memset(buffer + static_cast<size_t>(y) * pitch + used, 0, pitch - used);
    surface_.width = width;
    surface_.height = height;
    surface_.extentWidth = width;
    surface_.extentHeight = height;
    surface_.bitsPerPixel = bitsPerPixel;
    surface_.formatNumber = formatNumber;
    surface_.colorKey = PinkColorKey();
    surface_.pitch = pitch;
    surface_.pixels = pixels_ = buffer;
    ownsPixels_ = true;
    pixelsFromMalloc_ = true;
    loaded_ = 1;
    return true;
}

bool CImage::CreateForScreen(int32_t width, int32_t height, bool keyOn)
{
    int32_t bitsPerPixel = 0;
    int32_t formatNumber = 0;
    // Without an owner this returns before Create runs, so the picture already held stays in
    // place.
    if (!FrameFormat(services_, &bitsPerPixel, &formatNumber))
        return false;
    return Create(width, height, keyOn, bitsPerPixel, formatNumber);
}

bool CImage::CreateBlank(int32_t width, int32_t height)
{
    return CreateForScreen(width, height, false);
}

bool CImage::CreateWithPalette(int32_t width, int32_t height, int32_t count, bool keyOn)
{
    // An 8-bit pixel can name at most 256 colours. A bad count empties the image, just as a
    // failure inside Create does.
    if (count < 0 || count > 256) {
        Free();
        return false;
    }
    if (!Create(width, height, keyOn, 8, 8))
        return false;
    return AttachPalette(count);
}

bool CImage::CreateWithPaletteForDecoder(int32_t width, int32_t height, int32_t count)
{
    if (count < 0 || count > 256) {
        Free();
        return false;
    }
    if (!CreateForDecoder(width, height, 8, 8))
        return false;
    return AttachPalette(count);
}

// Gives a newly created 8-bit image its zeroed palette. It overwrites palette_ without freeing it,
// so it may only follow a create call that has gone through Free. On failure the pixels are freed
// as well, so that no 8-bit image is left without a colour table.
bool CImage::AttachPalette(int32_t count)
{
    if (!Charge(PaletteBytes(count), &paletteBytes_, surface_.width, surface_.height)) {
        Free();
        return false;
    }
    palette_ = AllocPalette(count);
    if (palette_ == nullptr) {
        Free();
        return false;
    }
    paletteCount_ = count;
    surface_.palette = palette_;
    surface_.paletteCount = count;
    return true;
}

bool CImage::CreateAlpha()
{
    // The previous plane is gone even if the new one cannot be made.
    FreeAlpha();
    if (!SideOk(surface_.width) || !SideOk(surface_.height))
        return false;
    // One byte per pixel with no row padding: the stride is the width, not surface_.pitch. A 5 by
    // 2 image has 10 alpha bytes.
    const uint64_t bytes = static_cast<uint64_t>(surface_.width) * static_cast<uint64_t>(surface_.height);
    if (!Charge(static_cast<int64_t>(bytes), &alphaBytes_, surface_.width, surface_.height))
        return false;
    alpha_ = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(bytes)));
    if (alpha_ == nullptr)
        Release(&alphaBytes_);
    return alpha_ != nullptr;
}

void CImage::FreeAlpha()
{
    FreeBlock(alpha_);
    alpha_ = nullptr;
    Release(&alphaBytes_);
}

// Makes this image a copy of part of a surface, or with borrow a view onto it. Borrowed pixels are
// neither charged nor freed here, so the source must outlive the view, and writes through the view
// change the source.
bool CImage::CreateFromSurface(const Surface& source, int32_t x, int32_t y, int32_t width,
                               int32_t height, bool borrow)
{
    // This runs before the source is read, so source must not be this image's own surface.
    Free();
    refused_ = 0;
    // The copied region is the intersection of the asked rectangle with the source.
    int64_t x0 = x, y0 = y;
    // Summed in 64 bits so that a large offset plus width cannot wrap. With x = -10, width = 50
    // and a source 100 wide, x0 becomes 0 and x1 is 40, so 40 columns remain.
    int64_t x1 = x0 + width, y1 = y0 + height;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > source.width) x1 = source.width;
    if (y1 > source.height) y1 = source.height;
    if (x1 <= x0 || y1 <= y0 || source.pixels == nullptr)
        return false;
    const int32_t w = static_cast<int32_t>(x1 - x0);
    const int32_t h = static_cast<int32_t>(y1 - y0);
    const int32_t bpp = source.bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    // The side cap guards allocation, so a view, which allocates no pixels, may be larger.
    if (!borrow && (!SideOk(w) || !SideOk(h)))
        return false;
    const int32_t bytesPerPixel = bpp / 8;
    const uint8_t* origin = source.pixels + static_cast<int64_t>(y0) * source.pitch + x0 * bytesPerPixel;

    surface_.width = w;
    surface_.height = h;
    surface_.extentWidth = w;
    surface_.extentHeight = h;
    surface_.bitsPerPixel = bpp;
    surface_.formatNumber = source.formatNumber;
    surface_.hasColorKey = source.hasColorKey;
    surface_.colorKey = PinkColorKey();

    if (borrow) {
        // The borrowed rows keep the source's own stride.
        surface_.pitch = source.pitch;
        pixels_ = const_cast<uint8_t*>(origin);
        ownsPixels_ = false;
        pixelsBorrowed_ = 1;
    } else {
        surface_.pitch = PitchFor(w, bpp);
        pixels_ = TakePixels(w, h, surface_.pitch, true);
        if (pixels_ == nullptr) {
            surface_ = Surface{};
            return false;
        }
        ownsPixels_ = true;
        const size_t rowBytes = static_cast<size_t>(w) * bytesPerPixel;
        // Copied row by row because the two pitches can differ; only the visible bytes move, and
        // the padding stays zero.
        for (int32_t row = 0; row < h; ++row)
            std::memcpy(pixels_ + static_cast<size_t>(row) * surface_.pitch,
                        origin + static_cast<int64_t>(row) * source.pitch, rowBytes);
    }
    surface_.pixels = pixels_;
    // An 8-bit copy keeps the source's palette: without it every draw would read a missing table.
    if (bpp == 8 && source.palette != nullptr && source.paletteCount > 0) {
        // SetPalette makes its own copy, so even a borrowing image owns its palette. At most 256
        // entries are taken.
        if (!SetPalette(source.palette, source.paletteCount > 256 ? 256 : source.paletteCount)) {
            Free();
            return false;
        }
    }
    loaded_ = 1;
    return true;
}

void CImage::Free()
{
    // The buffer must go back to the allocator it came from, so this test has to run before the
    // two flags are cleared. Borrowed pixels match neither branch and are simply let go.
    if (ownsPixels_ && pixelsFromMalloc_)
        std::free(pixels_);
    else if (ownsPixels_)
        FreeBlock(pixels_);
    Release(&pixelBytes_);
    pixels_ = nullptr;
    ownsPixels_ = false;
    pixelsFromMalloc_ = false;
    FreeAlpha();
    FreeBlock(palette_);
    Release(&paletteBytes_);
    palette_ = nullptr;
    paletteCount_ = 0;
    // The surface holds copies of the pixel and palette pointers, which would dangle if it were
    // not reset along with them.
    surface_ = Surface{};
    loaded_ = 0;
}

void CImage::Unload()
{
    Free();
}

int32_t CImage::GetWidth()
{
    // A zero width on a cached image can mean its picture was unloaded, so the cache is told of
    // the use before the size is read. With a width present the cache is left alone.
    if (inCache_ && surface_.width == 0)
        Touch();
    return surface_.width;
}

int32_t CImage::GetHeight()
{
    if (inCache_ && surface_.height == 0)
        Touch();
    return surface_.height;
}

int32_t CImage::GetDisplayWidth()
{
    // Free resets the extent too, so an unloaded image falls through to GetWidth and its cache
    // check.
    return surface_.extentWidth != 0 ? surface_.extentWidth : GetWidth();
}

int32_t CImage::GetDisplayHeight()
{
    return surface_.extentHeight != 0 ? surface_.extentHeight : GetHeight();
}

Surface* CImage::GetSurface()
{
    // Touched before the address is handed out, because the caller goes on to read the pixels. The
    // pointer refers to this image's own member, and the pixels behind it last only until the next
    // Free.
    if (inCache_)
        Touch();
    return &surface_;
}

CGraphics* CImage::GetGraphics()
{
    if (inCache_)
        Touch();
    // Callers draw through it at once: no memory for it fails the run (std::bad_alloc), as any
    // allocation of a frame does.
    if (graphics_ == nullptr)
        graphics_ = new CGraphics(this);
    return graphics_;
}

void CImage::Touch()
{
    if (inCache_)
        if (CImageCache* cache = services_ != nullptr ? services_->GetImageCache() : nullptr)
            cache->Touch(this);
}

void CImage::SetPixel(int32_t x, int32_t y, uint32_t value)
{
    // Points outside the image are ignored, so callers need not clip.
    if (x < 0 || y < 0 || x >= surface_.width || y >= surface_.height || surface_.pixels == nullptr)
        return;
    uint8_t* p = surface_.pixels + static_cast<int64_t>(y) * surface_.pitch;
    switch (surface_.bitsPerPixel) {
    case 16: {
        // Copied bytewise because a row address need not be aligned for a wider store.
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(p + x * 2, &v, 2);
        break;
    }
    case 24:
        p += x * 3;
        // Lowest byte first: the value 0x112233 is stored as 33, 22, 11. GetPixel reassembles it
        // in the same order.
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        break;
    case 32:
        std::memcpy(p + x * 4, &value, 4);
        break;
    // 8-bit images are left unchanged here, and GetPixel answers -1 for them.
    default:
        break;
    }
}

int32_t CImage::GetPixel(int32_t x, int32_t y) const
{
    // Outside the image the result is -1. A 32-bit pixel with all its bits set gives the same
    // number, so at that depth the result alone does not tell the two apart.
    if (x < 0 || y < 0 || x >= surface_.width || y >= surface_.height || surface_.pixels == nullptr)
        return -1;
    const uint8_t* p = surface_.pixels + static_cast<int64_t>(y) * surface_.pitch;
    switch (surface_.bitsPerPixel) {
    case 16: {
        uint16_t v;
        std::memcpy(&v, p + x * 2, 2);
        return v;
    }
    case 24:
        p += x * 3;
        return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    case 32: {
        uint32_t v;
        std::memcpy(&v, p + x * 4, 4);
        return static_cast<int32_t>(v);
    }
    default:
        return -1;
    }
}

bool CImage::SetPalette(const uint32_t* entries, int32_t count)
{
    if (count < 0)
        return false;
    // The new charge is kept apart from paletteBytes_, which still counts the old palette. Both
    // are charged for a moment, so replacing a palette needs budget for the two together.
    int64_t held = 0;
    if (!Charge(PaletteBytes(count), &held, surface_.width, surface_.height))
        return false;
    uint32_t* copy = AllocPalette(count);
    if (copy == nullptr) {
        Release(&held);
        return false;
    }
    // Null entries give a palette of zeros.
    if (entries != nullptr && count > 0)
        std::memcpy(copy, entries, static_cast<size_t>(count) * sizeof(uint32_t));
    // The old table goes only once the new one is filled. A failure above therefore keeps the old
    // palette, and entries may point into it.
    FreeBlock(palette_);
    Release(&paletteBytes_);
    paletteBytes_ = held;
    palette_ = copy;
    paletteCount_ = count;
    surface_.palette = palette_;
    surface_.paletteCount = count;
    return true;
}

void CImage::SetTransparent(bool on, uint32_t key)
{
    surface_.hasColorKey = on ? 1 : 0;
    // Switching transparency off leaves the stored key untouched.
    if (on)
        SetColorKey(surface_, key);
}

// Returns a new image that the caller owns, sampled by nearest lower source pixel. Null means only
// that a side was below 1; if the buffer cannot be made, an empty image comes back instead. Pixel
// values are copied as they are, without conversion between formats.
CImage* CImage::Scale(int32_t newWidth, int32_t newHeight)
{
    if (newWidth < 1 || newHeight < 1)
        return nullptr;
    auto* scaled = new CImage(services_, 16);
    scaled->SetLabel(label_);
    if (!scaled->CreateForScreen(newWidth, newHeight, true))
        return scaled;
    const int32_t srcW = surface_.width;
    const int32_t srcH = surface_.height;
    // Source coordinate = floor(i * src / new), carried incrementally.
    const int32_t stepY = srcH / newHeight, remY = srcH % newHeight;
    // From 5 columns to 3, the step is 1 and the remainder 2. The error runs 2, then 4, which
    // carries one column and leaves 1, so columns 0, 1 and 3 are read. The remainder is below
    // newWidth, so one carry per step is enough.
    const int32_t stepX = srcW / newWidth, remX = srcW % newWidth;
    int32_t sy = 0, errY = 0;
    for (int32_t j = 0; j < newHeight; ++j) {
        int32_t sx = 0, errX = 0;
        for (int32_t i = 0; i < newWidth; ++i) {
            scaled->SetPixel(i, j, static_cast<uint32_t>(GetPixel(sx, sy)));
            sx += stepX;
            errX += remX;
            if (errX >= newWidth) {
                errX -= newWidth;
                ++sx;
            }
        }
        sy += stepY;
        errY += remY;
        if (errY >= newHeight) {
            errY -= newHeight;
            ++sy;
        }
    }
    return scaled;
}

CImage* CImage::CopyRegion(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (inCache_)
        Touch();
    // 64-bit sums keep a large offset from wrapping round and passing the bounds test.
    const int64_t right = static_cast<int64_t>(x) + width;
    const int64_t bottom = static_cast<int64_t>(y) + height;
    if (x < 0 || y < 0 || right > GetWidth() || bottom > GetHeight()) {
        static const char* const kMessage = "the region to be copied exceeds the bounds of the source image";
        if (services_ != nullptr)
            services_->Fail(kMessage);  // logs the message and ends the program
        else
            Log(kLogError, kMessage);
        return nullptr;
    }
    auto* copy = new CImage(services_, 16);
    copy->SetLabel(label_);
    // A zero or negative size gets past the bounds test and is refused here, so the caller
    // receives an empty image, not null.
    if (!copy->CreateForScreen(width, height, true))
        return copy;
    for (int32_t i = 0; i < width; ++i)
        for (int32_t j = 0; j < height; ++j)
            copy->SetPixel(i, j, static_cast<uint32_t>(GetPixel(x + i, y + j)));
    return copy;
}

// ---- Loading ----

bool CImage::ReadStream(DataStream* stream, std::vector<uint8_t>& out)
{
    out.clear();
    if (stream == nullptr)
        return false;
    constexpr int kBlock = 64 * 1024;
    for (;;) {
        const size_t used = out.size();
        // Checked before each read, so the buffer can pass the cap by at most one block, and the
        // next round then rejects it. This also limits streams whose length was not checked
        // beforehand.
        if (used > static_cast<size_t>(kMaxEncodedBytes))
            return false;
        out.resize(used + kBlock);
        const int got = stream->Read(out.data() + used, kBlock);
        if (got <= 0) {
            out.resize(used);
            // Zero is the normal end of the stream and a negative count is an error. An empty
            // stream therefore succeeds with no bytes, and the decoder has to judge them.
            return got == 0;
        }
        out.resize(used + static_cast<size_t>(got));
    }
}

int32_t CImage::TypeFromSignature(std::span<const uint8_t> data)
{
    auto starts = [&](std::initializer_list<uint8_t> sig) {
        // The length test comes first so that short data is never read past its end.
        return data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin());
    };
    if (starts({0x89, 0x50, 0x4E, 0x47}))
        return kImageTypePng;
    if (starts({'B', 'M'}))
        return kImageTypeBmp;
    if (starts({0xFF, 0xD8, 0xFF}))
        return kImageTypeJpeg;
    if (starts({'G', 'I', 'F'}))
        return kImageTypeGif;
    return kImageTypeNone;
}

// Hands the bytes to the reader for the type, which writes into this image. The pink flag reaches
// only the PNG and BMP readers.
bool CImage::RunReader(int32_t type, std::span<const uint8_t> data, bool pinkTransparent)
{
    switch (type) {
    case kImageTypePng: {
        PngDecoder decoder;
        return decoder.Decode(*this, data, pinkTransparent);
    }
    case kImageTypeGif: {
        CGifFile gif;
        return gif.Decode(*this, data);
    }
    case kImageTypeBmp:
        return DecodeWindowsBmp(*this, data, pinkTransparent);
    case kImageTypeJpeg:
        return DecodeJpeg(*this, data);
    default:
        return false;
    }
}

bool CImage::CreateFromStream(int32_t type, DataStream* stream, const char* name, bool pinkTransparent,
                              bool releaseStream)
{
    Free();
    Log(kLogTrace, "CImage::CreateFromStream mime=%d", type);
    refused_ = 0;
    // Kept as a plain pointer so that Charge can name the picture if it refuses it. It is cleared
    // at the end because the text belongs to the caller.
    loadingName_ = name;
    // This flag and the type are stored for Reload, even if the decoding fails.
    pinkTransparent_ = pinkTransparent ? 1 : 0;
    imageType_ = type;
    loading_ = 1;
    bool ok = false;
    const bool known = type == kImageTypePng || type == kImageTypeGif || type == kImageTypeBmp ||
                       type == kImageTypeJpeg;
    std::vector<uint8_t> bytes;
    if (known && ReadStream(stream, bytes))
        ok = RunReader(type, bytes, pinkTransparent);
    // Only a refusal by the budget empties the image; after other failures whatever the decoder
    // left stays in place.
    if (!ok && refused_)
        Free();
    // Reached for unknown types and failed reads as well, so a stream handed over is deleted on
    // every normal return.
    if (releaseStream)
        delete stream;
    loading_ = 0;
    loadingName_ = nullptr;
    return ok;
}

bool CImage::CreateFromBuffer(int32_t type, const uint8_t* data, uint32_t size, const char* name,
                              bool pinkTransparent)
{
    // These bytes do not come from a package file, so the name of an earlier one must not remain.
    fileName_.clear();
    // The stream takes its length as an int. Passing no stream still runs the usual reset and then
    // fails in ReadStream.
    if (data == nullptr || size > 0x7FFFFFFFu)
        return CreateFromStream(type, nullptr, name, pinkTransparent, false);
    auto* stream = new MemoryStream(const_cast<uint8_t*>(data), static_cast<int>(size), false);
    return CreateFromStream(type, stream, name, pinkTransparent, true);
}

bool CImage::CreateFromMemory(const uint8_t* data, uint32_t size, const char* name, bool pinkTransparent)
{
    // Null data returns before anything is freed, whereas CreateFromBuffer would empty the image.
    if (data == nullptr)
        return false;
    return CreateFromBuffer(TypeFromSignature({data, size}), data, size, name, pinkTransparent);
}

bool CImage::Load(const char* name, bool pinkTransparent, int32_t type)
{
    Free();
    fileName_ = name != nullptr ? name : "";
    // The extension is consulted only if the caller gave no type. If it settles nothing either,
    // LoadTries attempts each format in turn.
    if (type == kImageTypeUnknown)
        type = MediaTypeFromExtension(CString8(fileName_.c_str()));
    if (type != kImageTypeUnknown) {
        loading_ = 1;
        auto* file = new CEngineFile();
        // Until CreateFromStream takes the file over, each early return has to delete it and clear
        // loading_ itself.
        if (!file->Open(GetPackageFiles(), CString8(fileName_.c_str()), CEngineFile::kRead, false)) {
            delete file;
            loading_ = 0;
            return false;
        }
        if (!FileWithinCap(*file, fileName_)) {
            delete file;
            loading_ = 0;
            return false;
        }
        return CreateFromStream(type, file, fileName_.c_str(), pinkTransparent, true);
    }
    return LoadTries(fileName_.c_str(), pinkTransparent);
}

bool CImage::FileWithinCap(CEngineFile& file, std::string_view name)
{
    // Checked before any of the file is read; a file of exactly the cap is accepted.
    const int64_t size = file.FullLength();
    if (size <= kMaxEncodedBytes)
        return true;
    Log(kLogWarning, "picture file %s is %d bytes, more than the %d a picture file may have", ShownFileName(name),
        size, kMaxEncodedBytes);
    return false;
}

bool CImage::LoadTries(const char* name, bool pinkTransparent)
{
    // The name points into fileName_, which each attempt assigns again through Load, so the loop
    // works from its own copy.
    const std::string kept = name;
    // Each attempt opens the file anew and passes a definite type, so Load does not come back
    // here. The type that succeeds is left in imageType_, and Reload can then go straight to it.
    for (int32_t tryType : {kImageTypeGif, kImageTypePng, kImageTypeBmp, kImageTypeJpeg})
        if (LoadFromFile(kept.c_str(), pinkTransparent, tryType))
            return true;
    return false;
}

bool CImage::LoadFromFile(const char* name, bool pinkTransparent, int32_t type)
{
    return Load(name, pinkTransparent, type);
}

bool CImage::Reload()
{
    // Copied because Load assigns fileName_ while still reading from the pointer it was given.
    const std::string name = fileName_;
    const bool ok = Load(name.c_str(), pinkTransparent_ != 0, imageType_);
    if (!ok && inCache_) {
        // Cleared along with the removal, so that the destructor does not remove the image again
        // and the getters stop touching the cache for it.
        inCache_ = 0;
        if (CImageCache* cache = services_ != nullptr ? services_->GetImageCache() : nullptr)
            cache->Remove(this);
        return false;
    }
    // An image outside the cache gets here even after a failed load, and then records whatever
    // size the surface has left.
    keptWidth_ = surface_.width;
    keptHeight_ = surface_.height;
    return ok;
}
