#pragma once

// The SIM phone book as the SIM manager presents it: start, capability query (the index range)
// and the reading of one location. On Linux the manager is the SIM file of the data folder.

#include <cstdint>

#include "core/string8.h"
#include "host/phone_book.h"

// Result codes of the SIM manager.
inline constexpr uint32_t kSimErrorLocationEmpty = 0x88000345u;

// The text logged after "CWinCEPimMgr error - " for a SIM manager result code.
const char* SimErrorText(uint32_t code);

class SimPhoneBook {
public:
    // Starts the manager from the data folder's SIM file; a negative result means it did not
    // start. No file: a SIM without entries.
    int32_t Initialize();
    void Deinitialize();
    bool IsOpen() const { return open; }

    // The index range (kind 8); 0 or the failure code.
    uint32_t QueryIndexRange(uint32_t& lowest, uint32_t& highest) const;

    // Reads one location of the SIM's own phone book: 0 with the entry's text (its name) and
    // address (its number) narrowed to their low bytes, kSimErrorLocationEmpty, or another
    // failure code.
    uint32_t ReadEntry(uint32_t index, CString8& text, CString8& address) const;

private:
    bool open = false;
    host::SimPhoneBook book;
};
