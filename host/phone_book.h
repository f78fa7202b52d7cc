// The phone's address book and SIM phone book, kept on Linux as vCard 3.0 files in the data
// folder. The engine reads both through these records; the host knows nothing of the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The address book: one vCard per contact. N gives the two name parts (given name shown first,
// then the family name); a name of one part, or FN when N is missing, is the family name alone. Each TEL lands in one number slot
// chosen by its TYPE list (see PhoneKind); TYPE=pref marks the contact's preferred number.
inline constexpr const char* kContactsFileName = "contacts.vcf";

// The SIM phone book: one vCard per SIM location, FN (or N) the entry's text and the first TEL
// its address. Extensions:
//   X-SIM-INDEX:n          the location (default: one past the previous card's, from 1)
//   X-SIM-ERROR:0x88000065 the result code with which reading this location fails
// and, on a card of its own, the state of the SIM manager:
//   X-SIM-RANGE:lo-hi      the phone-book index range (default 1 to the highest index given)
//   X-SIM-INIT-ERROR:code  the manager does not start (negative code)
//   X-SIM-CAPS-ERROR:code  the capability query fails with code
// Locations inside the range without a card read as empty (0x88000345).
inline constexpr const char* kSimFileName = "sim.vcf";

// Number slots of an address-book contact. A TEL of TYPE cell is Mobile, car Car, pager Pager,
// work Work (a second one Work2), home Home (a second one Home2); a TEL of another or no type
// (fax excepted) is Other. A number that finds its slot taken is dropped.
enum class PhoneKind : int { Mobile, Home, Work, Home2, Work2, Car, Pager, Other };
inline constexpr int kPhoneKindCount = 8;

struct AddressBookContact {
    std::u16string givenName;
    std::u16string familyName;
    std::u16string numbers[kPhoneKindCount];  // empty where the contact has none
    std::u16string preferred;                 // the TEL marked pref, else the first TEL
};

struct SimEntry {
    uint32_t index = 0;
    uint32_t error = 0;  // non-zero: reading the location fails with this code
    std::u16string text;
    std::u16string address;
};

inline constexpr uint32_t kSimLocationEmpty = 0x88000345u;

struct SimPhoneBook {
    uint32_t initError = 0;  // non-zero: the manager cannot be started
    uint32_t capsError = 0;  // non-zero: the index range cannot be queried
    uint32_t lowestIndex = 1;
    uint32_t highestIndex = 0;
    std::vector<SimEntry> entries;  // ascending index, one per location

    // Reads one location: 0 with out filled, kSimLocationEmpty, or the location's error code.
    uint32_t Read(uint32_t index, SimEntry& out) const;
};

// The largest index range a SIM file may declare; a wider X-SIM-RANGE is ignored.
inline constexpr uint32_t kMaxSimRange = 10000;

std::vector<AddressBookContact> ParseContactsVCard(std::string_view text);
SimPhoneBook ParseSimVCard(std::string_view text);

// Read the files from the data folder; a missing or unreadable file gives an empty book with no
// errors, so the phone services start without them.
std::vector<AddressBookContact> ReadContacts(const std::string& dataDir);
SimPhoneBook ReadSimPhoneBook(const std::string& dataDir);

}  // namespace host
