// The engine's image: a Surface with the pixel, alpha and palette buffers behind it, the name and
// type it was loaded with (so the image cache can purge and reload it), and its drawing context.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/graphics_services.h"
#include "graphics/surface.h"

class CEngineFile;
class CGraphics;
class DataStream;
class ImageBudget;

// Image type numbers (the media type numbers of file extensions) that select a reader.
enum ImageType : int32_t {
    kImageTypeUnknown = -1,
    kImageTypeNone = 0,
    kImageTypePng = 4,
    kImageTypeJpeg = 5,
    kImageTypeGif = 6,
    kImageTypeBmp = 9,
};

// Largest side an image may have; anything larger is refused before allocating.
inline constexpr int32_t kMaxImageSide = 8192;

// Pink (255, 0, 255) in the screen's format: every new image's colour key.
uint32_t PinkColorKey();

class CImage {
public:
    explicit CImage(uint32_t tag = 0);
    CImage(GraphicsServices* services, uint32_t tag);
    virtual ~CImage();

    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // Creating pixels. Create, CreateWithPalette and CreateFromSurface free the image first.
    bool Create(int32_t width, int32_t height, bool keyOn, int32_t bitsPerPixel, int32_t formatNumber);
    bool CreateForScreen(int32_t width, int32_t height, bool keyOn);
    bool CreateBlank(int32_t width, int32_t height);
    // As Create (key off), for a decoder that writes every pixel: only the row padding is
    // zero-filled, which spares a pass over a large picture.
    bool CreateForDecoder(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t formatNumber);
    bool CreateWithPalette(int32_t width, int32_t height, int32_t count, bool keyOn);
    // CreateWithPalette (key off) with the pixels of CreateForDecoder.
    bool CreateWithPaletteForDecoder(int32_t width, int32_t height, int32_t count);
    // A zero-filled alpha plane of width x height bytes; false when it cannot be allocated.
    bool CreateAlpha();
    bool CreateFromSurface(const Surface& source, int32_t x, int32_t y, int32_t width, int32_t height,
                           bool borrow);

    // Releasing.
    void Free();
    void Unload();

    // Loading. The type is an ImageType number.
    bool CreateFromStream(int32_t type, DataStream* stream, const char* name, bool pinkTransparent,
                          bool releaseStream);
    bool CreateFromBuffer(int32_t type, const uint8_t* data, uint32_t size, const char* name,
                          bool pinkTransparent);
    bool CreateFromMemory(const uint8_t* data, uint32_t size, const char* name, bool pinkTransparent);
    bool Load(const char* name, bool pinkTransparent, int32_t type = kImageTypeUnknown);
    bool LoadFromFile(const char* name, bool pinkTransparent, int32_t type);
    bool Reload();
    void Touch();

    // Reads a stream to its end (false on a read error or past kMaxEncodedBytes).
    static bool ReadStream(DataStream* stream, std::vector<uint8_t>& out);
    // The most bytes a picture file may hold: many times any real package's largest picture.
    static constexpr int64_t kMaxEncodedBytes = int64_t{64} << 20;
    // False, with a warning naming the file (name) and its size, for an open picture file past
    // kMaxEncodedBytes: such a file is refused before a byte of it is read.
    static bool FileWithinCap(CEngineFile& file, std::string_view name);

    // The image type that the first bytes of a buffer announce (0 when none matches).
    static int32_t TypeFromSignature(std::span<const uint8_t> data);

    // Queries.
    bool IsLoaded() const { return loaded_ != 0; }
    bool IsLoading() const { return loading_ != 0; }
    int32_t GetWidth();
    int32_t GetHeight();
    int32_t GetDisplayWidth();
    int32_t GetDisplayHeight();
    Surface* GetSurface();
    CGraphics* GetGraphics();
    uint32_t* GetPalette() const { return palette_; }
    int32_t GetPaletteCount() const { return paletteCount_; }
    uint8_t* GetAlpha() const { return alpha_; }
    void FreeAlpha();
    // Where the image's file is looked up: the file system only without services.
    PackageFiles GetPackageFiles() const
    {
        return services_ != nullptr ? services_->GetPackageFiles() : PackageFiles::kSkip;
    }
    GraphicsServices* GetServices() const { return services_; }
    const std::string& GetFileName() const { return fileName_; }
    int32_t GetImageType() const { return imageType_; }
    bool GetPinkTransparent() const { return pinkTransparent_ != 0; }
    uint32_t GetTag() const { return tag_; }
    // What the picture is to its holder ("image slot 3"), named beside its file when the
    // owner's budget refuses it.
    void SetLabel(std::string label) { label_ = std::move(label); }
    const std::string& GetLabel() const { return label_; }
    // Bytes of this image's buffers charged to the owner's budget.
    int64_t ChargedBytes() const { return pixelBytes_ + alphaBytes_ + paletteBytes_; }
    // The last create or load failed because the owner's budget had no room for it.
    bool WasRefused() const { return refused_ != 0; }
    bool IsBorrowed() const { return pixelsBorrowed_ != 0; }
    bool IsModified() const { return modified_ != 0; }
    void SetModified(bool on) { modified_ = on ? 1 : 0; }

    // The image cache's side.
    bool IsInCache() const { return inCache_ != 0; }
    void SetInCache(bool on) { inCache_ = on ? 1 : 0; }
    int32_t GetKeptWidth() const { return keptWidth_; }
    int32_t GetKeptHeight() const { return keptHeight_; }
    // Surface without touching the cache (the cache itself and the readers use it).
    Surface& RawSurface() { return surface_; }

    // Pixels, palette and key.
    void SetPixel(int32_t x, int32_t y, uint32_t value);
    int32_t GetPixel(int32_t x, int32_t y) const;
    bool SetPalette(const uint32_t* entries, int32_t count);
    void SetTransparent(bool on, uint32_t key);
    void SetTag(uint32_t tag) { tag_ = tag; }

    // Derived images (tag 16, same owner, owned by the caller).
    CImage* Scale(int32_t newWidth, int32_t newHeight);
    CImage* CopyRegion(int32_t x, int32_t y, int32_t width, int32_t height);

    // Pitch of a row of width pixels at a depth: bytes rounded up to a multiple of 4.
    static int32_t PitchFor(int32_t width, int32_t bitsPerPixel);

private:
    bool LoadTries(const char* name, bool pinkTransparent);
    bool RunReader(int32_t type, std::span<const uint8_t> data, bool pinkTransparent);
    // The zero-filled 256-entry palette of count entries; frees the image when it cannot.
    bool AttachPalette(int32_t count);
    // Charges bytes of one buffer to the owner's budget (into *held); false, with a warning
    // naming the picture, when they do not fit. Release gives *held back.
    bool Charge(int64_t bytes, int64_t* held, int32_t width, int32_t height);
    void Release(int64_t* held);
    // Pixel buffers of height x pitch bytes, charged first; null when refused or not allocated.
    uint8_t* TakePixels(int32_t width, int32_t height, int32_t pitch, bool zeroed);

    GraphicsServices* services_ = nullptr;
    std::string fileName_;
    uint8_t pinkTransparent_ = 0;
    int32_t imageType_ = 0;
    uint8_t inCache_ = 0;
    uint8_t loading_ = 0;
    uint8_t pixelsBorrowed_ = 0;
    uint8_t modified_ = 1;
    uint8_t* pixels_ = nullptr;
    bool ownsPixels_ = false;  // a borrowed buffer is never released; later own buffers are
    bool pixelsFromMalloc_ = false;  // made by CreateForDecoder
    uint8_t* alpha_ = nullptr;
    uint32_t* palette_ = nullptr;
    int32_t paletteCount_ = 0;
    Surface surface_{};
    CGraphics* graphics_ = nullptr;  // made by the first GetGraphics, deleted with the image
    uint32_t tag_ = 0;
    uint8_t loaded_ = 0;
    int32_t keptWidth_ = 0;
    int32_t keptHeight_ = 0;
    std::string label_;
    const char* loadingName_ = nullptr;  // the name CreateFromStream was given, while it runs
    ImageBudget* budget_ = nullptr;  // where the charges below were taken
    int64_t pixelBytes_ = 0;
    int64_t alphaBytes_ = 0;
    int64_t paletteBytes_ = 0;
    uint8_t refused_ = 0;
};
