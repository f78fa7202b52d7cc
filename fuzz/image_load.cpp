// The image loader: type detection by the first bytes, and by the file name's extension when an
// image is loaded from the package, then the decoder the type picks. The input's length picks
// the name (and so the extension) and the options, so seeds stay plain image files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "fuzz/package_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static const char* const names[] = {"pic.png", "pic.gif", "pic.bmp", "pic.jpg", "PIC.JPEG", "pic", "pic.mid", "pic.PNG"};
    const size_t pick = size ^ (size >> 3);
    SetScreenColorDepth(pick & 0x10 ? 24 : 16);
    const bool pink = (pick & 0x20) != 0;
    {
        CImage image;
        image.CreateFromMemory(data, static_cast<uint32_t>(size), "memory", pink);
    }
    const char* name = names[pick & 7];
    fuzz::WritePackageFile(std::string(name).c_str(), data, size);
    CImage image;
    image.Load(name, pink);
    return 0;
}
