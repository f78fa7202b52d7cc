// Screenshots that a headless run saved (--screenshot) against the committed goldens.
#pragma once

#include <string>

namespace golden {

// Compares the PNG file shot with tests/golden/<relativePath>: an empty string on a match,
// otherwise the first pixel that differs. With CORVELLO_UPDATE_GOLDEN=1 the golden is replaced
// by the shot instead.
std::string CompareShotWithGolden(const std::string& shot, const std::string& relativePath);

}  // namespace golden
