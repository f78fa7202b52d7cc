#include "platform/sim_phonebook.h"

#include "core/string16.h"
#include "host/files.h"

namespace {

struct SimErrorName {
    uint32_t code;
    const char* text;
};

constexpr SimErrorName kSimErrors[] = {
    {0x88000060u, "SIM isn't yet ready to perform the requested operation."},
    {0x88000061u, "SIM isn't yet ready to perform the requested operation."},
    {0x88000062u, "Buffer too small."},
    {0x88000063u, "Requested Short Message Service (SMS) message is not a text message."},
    {0x88000064u, "Device doesn't have a SIM."},
    {0x88000065u, "There was a network error."},
    {0x88000066u, "Mobile error."},
    {0x88000067u, "The command is unsupported."},
    {0x88000068u, "Bad parameter."},
    {0x88000069u, "Undetermined error."},
    {0x8800006Au, "The Radio is not present."},
    {0x8800006Bu, "The Radio is off"},
    {0x88000120u, "PH-SIM PIN is required to perform this operation."},
    {0x88000121u, "PH-FSIM PIN is required to perform this operation."},
    {0x88000122u, "PH-FSIM PUK is required to perform this operation."},
    {0x88000123u, "SIM PIN is required to perform this operation."},
    {0x88000124u, "SIM PUK is required to perform this operation."},
    {0x88000125u, "Incorrect password was supplied."},
    {0x88000126u, "SIM PIN2 is required to perform this operation."},
    {0x88000127u, "SIM PUK2 is required to perform this operation."},
    {0x88000128u, "Network Personalization PIN is required to perform this operation."},
    {0x88000129u, "Network Personalization PUK is required to perform this operation."},
    {0x8800012Au, "Network Subset Personalization PIN is required to perform this operation."},
    {0x8800012Bu, "Network Subset Personalization PUK is required to perform this operation."},
    {0x8800012Cu, "Service Provider Personalization PIN is required to perform this operation."},
    {0x8800012Du, "Service Provider Personalization PUK is required to perform this operation."},
    {0x8800012Eu, "Corporate Personalization PIN is required to perform this operation."},
    {0x8800012Fu, "Corporate Personalization PUK is required to perform this operation."},
    {0x88000201u, "SIM failure was detected."},
    {0x88000202u, "SIM is busy."},
    {0x88000203u, "Inorrect SIM was inserted."},
    {0x88000204u, "SIM isn't capable of storing messages."},
    {0x88000205u, "SIM Application Toolkit is busy."},
    {0x88000206u, "SIM data download error."},
    {0x88000207u, "SIM isn't inserted into the phone."},
    {0x88000340u, "Storage memory is full."},
    {0x88000341u, "Invalid storage index was supplied."},
    {0x88000342u, "A requested storage entry was not found."},
    {0x88000343u, "Storage memory failure."},
    {0x88000344u, "Message storage on the SIM is full."},
    {0x88000345u, "Storage location is empty."},
};

void Narrow(const std::u16string& text, CString8& out)
{
    CString16 wide;
    wide.AssignUnits(text.data(), static_cast<int32_t>(text.size()));
    wide.ToNarrow(out);
}

}  // namespace

const char* SimErrorText(uint32_t code)
{
    for (const SimErrorName& e : kSimErrors) {
        if (e.code == code)
            return e.text;
    }
    return "Uknown error";
}

int32_t SimPhoneBook::Initialize()
{
    book = host::ReadSimPhoneBook(host::DataDir());
    if (static_cast<int32_t>(book.initError) < 0) {
        open = false;
        return static_cast<int32_t>(book.initError);
    }
    open = true;
    return 0;
}

void SimPhoneBook::Deinitialize()
{
    open = false;
    book = host::SimPhoneBook();
}

uint32_t SimPhoneBook::QueryIndexRange(uint32_t& lowest, uint32_t& highest) const
{
    if (!open)
        return 0x88000068u;
    if (book.capsError != 0)
        return book.capsError;
    lowest = book.lowestIndex;
    highest = book.highestIndex;
    return 0;
}

uint32_t SimPhoneBook::ReadEntry(uint32_t index, CString8& text, CString8& address) const
{
    if (!open)
        return 0x88000068u;
    host::SimEntry entry;
    uint32_t result = book.Read(index, entry);
    if (result != 0)
        return result;
    Narrow(entry.text, text);
    Narrow(entry.address, address);
    return 0;
}
