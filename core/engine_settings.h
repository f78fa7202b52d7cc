#pragma once

#include <cstdint>

#include "core/package_files.h"
#include "core/string8.h"

class DataStream;

// The per-package engine settings, read from "_set.bin" at start-up and at every engine
// restart. Fields the file does not carry (key layout, sound set, frame rate and the flags
// nothing sets) keep their values across loads.
class EngineSettings {
public:
    // Caps on the sizes and counts the file gives. Real packages stay far below them (a few
    // hundred objects, a few thousand globals, kilobytes of record area); beyond them a
    // hostile or damaged file would only make the engine allocate gigabytes.
    static constexpr uint32_t kMaxDrawListWords = 4u * 1024 * 1024;
    static constexpr uint32_t kMaxDecoSprites = 16384;
    static constexpr uint32_t kMaxScriptObjects = 16384;
    static constexpr uint32_t kMaxLocalVariables = 4096;
    static constexpr uint32_t kMaxWindowedGlobalsBase = 1000000;
    static constexpr uint32_t kMaxRecordAreaBytes = 64u * 1024 * 1024;
    static constexpr int32_t kMaxVmHeapWords = 16 * 1024 * 1024;
    static constexpr int32_t kMaxVmObjectIds = 1000000;

    struct LoadingBar {
        bool present = false;
        uint32_t outlineColor = 0;   // native pixels of the screen format
        uint32_t progressColor = 0;
        uint32_t troughColor = 0;
        uint32_t backgroundColor = 0;
        bool backgroundOn = false;
        int32_t inset = 0;
        uint32_t barHeight = 0;
        int32_t leftMargin = 0;
        int32_t rightMargin = 0;
        int32_t bottomMargin = 0;
    };

    EngineSettings() = default;

    // How a colour of the file (red, green, blue) becomes a pixel of the screen format: the
    // graphics layer's PackScreenRgb.
    using PackRgb = uint32_t (*)(int r, int g, int b);

    // False only when the file cannot be opened; the record then keeps its values.
    bool Load(PackageFiles files, const CString8& path, PackRgb pack);
    // Reads the fields in file order; a field beyond the end of the data reads as 0. A size
    // beyond its cap reads as 0 and is reported by LimitError.
    bool Parse(DataStream& stream, PackRgb pack);
    // Why the last file read cannot be run (a size beyond its cap, the field named), or empty.
    const CString8& LimitError() const { return limitError_; }
    // Called before the settings are read again at an engine start; on this platform it has no effect.
    void Apply() {}

    bool IsKeepAlive() const { return keepAlive_; }
    void SetKeepAlive(bool on) { keepAlive_ = on; }
    bool IsRotationEnabled() const { return rotationEnabled_; }
    bool GetCreateObjectsOnDemand() const { return createObjectsOnDemand_; }
    void GetLayoutValues(int& width, int& height) const
    {
        width = layoutWidth_;
        height = layoutHeight_;
    }
    bool IsAnyKeyTracking() const { return anyKeyTracking_; }
    uint32_t GetDrawListSize() const { return drawListSize_; }
    uint32_t GetMaxDecoSprites() const { return maxDecoSprites_; }
    uint32_t GetMaxScriptObjects() const { return maxScriptObjects_; }
    bool IsKeyBuffering() const { return keyBuffering_; }
    int32_t GetCameraOffsetY() const { return cameraOffsetY_; }
    bool IsRleDevice() const { return rleDevice_; }
    bool IsVibrationAllowed() const { return vibrationAllowed_; }
    uint32_t GetDefaultTileAttribute() const { return defaultTileAttribute_; }
    uint32_t GetRmsSize() const { return recordAreaSize_; }
    bool IsColorizeAllowed() const { return colorizeAllowed_; }
    uint32_t GetKeyLayout() const { return keyLayout_; }
    bool IsZoomed() const { return zoomed_; }
    bool UseSystemFont() const { return useSystemFont_; }
    uint32_t GetSoundSet() const { return soundSet_; }
    uint32_t GetLocalVariableCount() const { return localVariableCount_; }
    uint32_t GetWindowedGlobalsBase() const { return windowedGlobalsBase_; }
    int32_t GetVmHeapWords() const { return vmHeapWords_; }
    int32_t GetVmMaxObjectIds() const { return vmMaxObjectIds_; }
    const LoadingBar* GetLoadingBar() const { return &loadingBar_; }
    uint32_t GetFixedFrameInterval() const { return frameInterval_; }

    // Nothing in the package or the engine sets these.
    bool IsTouchScreen() const { return false; }
    bool IsSoundEnabled() const { return false; }

    // 1000 / frame rate when the virtual machine set one, else the fixed interval.
    int GetFrameInterval() const;
    void SetFramesPerSecond(int32_t fps) { framesPerSecond_ = fps; }
    int32_t GetFramesPerSecond() const { return framesPerSecond_; }
    // The virtual machine's transitions write the fixed interval when they end.
    void SetFixedFrameInterval(uint32_t ms) { frameInterval_ = ms; }

private:
    bool keepAlive_ = false;
    bool rotationEnabled_ = false;
    bool createObjectsOnDemand_ = false;
    int32_t layoutWidth_ = 0;
    int32_t layoutHeight_ = 0;
    bool anyKeyTracking_ = false;
    uint32_t drawListSize_ = 0;
    uint32_t maxDecoSprites_ = 0;
    uint32_t maxScriptObjects_ = 0;
    uint32_t frameInterval_ = 0;
    bool keyBuffering_ = false;
    int32_t cameraOffsetY_ = 0;
    bool rleDevice_ = false;
    bool vibrationAllowed_ = false;
    uint32_t defaultTileAttribute_ = 0;
    uint32_t recordAreaSize_ = 0;
    bool colorizeAllowed_ = false;
    uint32_t keyLayout_ = 0;
    bool zoomed_ = false;
    bool useSystemFont_ = false;
    uint32_t soundSet_ = 8;
    uint32_t localVariableCount_ = 0;
    uint32_t windowedGlobalsBase_ = 0;
    int32_t vmHeapWords_ = 0;
    int32_t vmMaxObjectIds_ = 0;
    LoadingBar loadingBar_;
    int32_t framesPerSecond_ = 0;
    CString8 limitError_;
};
