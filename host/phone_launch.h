// Handing a web page or a mail link to the desktop.
#pragma once

#include <functional>
#include <string>

namespace host {

// Where headless runs record the links they would have opened, one per line (CR and LF in a
// link are written as %0D and %0A so that a line is always one link).
inline constexpr const char* kOpenedLinksFileName = "opened_links.txt";

// With a display: runs `xdg-open link` through posix_spawnp (never a shell) and reaps it in the
// background; true when the program could be started. Headless (or when recordOnly is set):
// appends the link to kOpenedLinksFileName in dataDir and returns whether it was written.
bool OpenExternalLink(const std::string& link, const std::string& dataDir, bool recordOnly);

// Opens the link the way the main window's back-end does (Window::OpenLink): a display hands it
// to the desktop after calling beforeLeaving; headless, or with no main window, it is recorded.
bool OpenLink(const std::string& link, const std::string& dataDir,
              const std::function<void()>& beforeLeaving = {});

}  // namespace host
