/*
 * Checks a saved screenshot file against its golden, or copies it over the golden in update mode.
 * The shot is read first, so a missing screenshot is reported before a missing golden.
 */
#include "tests/support/golden_shot.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/golden_png.h"
#include "tests/support/png_file.h"

namespace golden {

std::string CompareShotWithGolden(const std::string& shot, const std::string& relativePath)
{
    const std::string path = std::string(CORVELLO_SOURCE_DIR) + "/tests/golden/" + relativePath;
    const char* update = std::getenv("CORVELLO_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        // The file is copied byte for byte without being decoded. This call sets error anew, so
        // the message returned is about the copy.
        std::filesystem::copy_file(shot, path, std::filesystem::copy_options::overwrite_existing, error);
        return error ? "cannot write " + path + ": " + error.message() : "";
    }
    testsupport::RgbImage got;
    std::string error;
    if (!testsupport::ReadPng(shot, got, &error))
        return "no screenshot " + shot + ": " + error;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> want;
    if (!ReadRgbPng(path, width, height, want))
        return "no golden " + path;
    if (width != got.width || height != got.height)
        return "size differs from " + path;
    // Indexing got.rgb by want's size relies on both holding three bytes per pixel. At width 100,
    // byte 1000 belongs to pixel 333, reported as (33, 3).
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != got.rgb[i]) {
            const size_t p = i / 3;
            return "pixel (" + std::to_string(p % static_cast<size_t>(width)) + ", " +
                   std::to_string(p / static_cast<size_t>(width)) + ") differs from " + path;
        }
    }
    return "";
}

}  // namespace golden
