// An engine owner that offers nothing: for code that needs a scene context but no running
// engine (benchmarks, fuzz targets, unit tests of one scene object). Header-only, so that
// fuzz/ and bench/ can use it without the test libraries.
#pragma once

#include "core/engine_settings.h"
#include "scene/engine_services.h"
#include "tests/support/folder_path.h"

namespace testsupport {

class NullEngineServices : public EngineServices {
public:
    PackageFiles GetPackageFiles() const override { return PackageFiles::kSkip; }
    CString8 MakePathV(const char*, const FormatArg*, size_t) const override { return CString8(""); }
    void Fail(const char*) override {}
    EngineSettings* GetSettings() override { return &settings; }
    const EngineSettings* GetSettings() const override { return &settings; }

    CDisplay* GetDisplay() override { return nullptr; }
    RenderState* GetRenderState() override { return nullptr; }
    CImageCache* GetImageCache() override { return nullptr; }
    ImageBudget* GetImageBudget() override { return imageBudget; }
    void CountImagePixels(int32_t) override {}

    void RequestQuit(int32_t) override {}
    bool IsQuitting() const override { return false; }
    uint32_t GetTickCount() const override { return 0; }
    MersenneTwister* GetRandom() override { return nullptr; }
    void CreateHttpWorkers(int32_t) override {}
    bool SelectHttpWorker(int32_t) override { return false; }
    HttpWorker* GetSelectedHttpWorker() override { return nullptr; }
    void DeleteHttpWorkers() override {}
    void ProcessInputQueue() override {}
    void AddImagesDrawn(int32_t n) override { imagesDrawn += n; }
    int32_t RunExclusiveTask() override { return -1; }
    SceneContext* GetSceneContext() override { return nullptr; }
    CWinCETextRenderer* GetTextRenderer() override { return nullptr; }
    void CountTextChars(int32_t n) override { textChars += n; }

    EngineSettings settings;
    ImageBudget* imageBudget = nullptr;  // none: images are not counted
    int32_t imagesDrawn = 0;
    int32_t textChars = 0;
};

}  // namespace testsupport
