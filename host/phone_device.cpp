/*
 * Gives the machine's id as text, taken from the path given or from the first of two system files
 * that yields one, with white space cut from both ends.
 */
#include "host/phone_device.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace host {

namespace {

std::string ReadTrimmed(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t a = 0;
    size_t b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) {
        --b;
    }
    return text.substr(a, b - a);
}

}  // namespace

std::string ReadMachineId(const char* path)
{
    if (path != nullptr) {
        return ReadTrimmed(path);
    }
    std::string id = ReadTrimmed("/etc/machine-id");
    // A first file that exists but holds only white space counts as empty too, so the second is
    // tried.
    return id.empty() ? ReadTrimmed("/var/lib/dbus/machine-id") : id;
}

}  // namespace host
