// The host's vCard reader: the address book and the SIM phone book from any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/phone_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    host::ParseContactsVCard(text);
    const host::SimPhoneBook sim = host::ParseSimVCard(text);
    // One entry per location, in ascending order, and a range no wider than the cap.
    for (size_t i = 1; i < sim.entries.size(); ++i) {
        if (sim.entries[i - 1].index >= sim.entries[i].index)
            std::abort();
    }
    if (sim.highestIndex >= sim.lowestIndex && sim.highestIndex - sim.lowestIndex >= host::kMaxSimRange)
        std::abort();
    host::SimEntry entry;
    for (uint32_t index = 0; index < 8; ++index)
        sim.Read(index, entry);
    return 0;
}
