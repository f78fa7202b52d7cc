/*
 * Walks a name one component at a time, splitting at either slash, and refuses it at the first bad
 * part.
 */
#include "scene/package_name.h"

#include <string_view>

bool IsPackageRelativeName(const CString8& name)
{
    const std::string_view text = name.View();
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (true) {
        size_t end = text.find_first_of("/\\", start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        // A leading, doubled or trailing separator gives an empty part: "a/" yields "a", then "".
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}
