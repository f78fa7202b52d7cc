#pragma once

// Font files of the desktop, found through fontconfig (host-internal).

#include <string>

namespace host {

// The file of the installed face that best matches the name (empty: a sans-serif face), or
// empty when fontconfig finds none.
std::string MatchFaceFile(const std::string& face, bool bold, bool italic);

}  // namespace host
