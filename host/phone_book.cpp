/*
 * Reads vCard text into two kinds of phone book: contacts with numbers by kind, and a SIM card's
 * entries by location index. Both parsers take the same path: folded lines are joined, each line
 * is split into name, types and value, and the properties between BEGIN and END are gathered into
 * cards. Escapes stay in the values until a parser takes them apart, since an escaped semicolon
 * must not split a name. The SIM parser leaves its entries sorted by index, which the lookup by
 * location relies on. A file that cannot be opened gives no contacts, or a default-constructed
 * book.
 */
#include "host/phone_book.h"
#include "host/utf.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace host {

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Joins folded lines (a line starting with a space or a tab continues the previous one).
std::vector<std::string> UnfoldLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Only the one folding character goes, so "TEL:12" followed by " 34" gives "TEL:1234".
        // With no line before it, an indented line is kept as a line of its own. Blank lines are
        // skipped and do not end a fold.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
            lines.back().append(line.substr(1));
        } else if (!line.empty()) {
            lines.emplace_back(line);
        }
        // On a last line without a line end this goes one past the size, which ends the loop.
        pos = end + 1;
    }
    return lines;
}

struct Property {
    std::string name;                 // upper-case, group removed
    std::vector<std::string> types;   // lower-case TYPE values (and bare parameters)
    std::string value;                // raw, escapes kept
};

// Takes one unfolded line apart: "item1.TEL;TYPE=CELL,pref:123" gives the name "TEL", the types
// "cell" and "pref" and the value "123". False only when no unquoted colon is there; out is then
// untouched.
bool SplitProperty(const std::string& line, Property& out)
{
    // The value starts at the first ':' outside a quoted parameter value.
    bool quoted = false;
    size_t colon = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) {
        return false;
    }
    std::string head = line.substr(0, colon);
    out.value = line.substr(colon + 1);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t semi = head.find(';', start);
        parts.push_back(head.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) {
            break;
        }
        start = semi + 1;
    }
    std::string name = parts[0];
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name = name.substr(dot + 1);
    }
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    out.name = name;
    out.types.clear();
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string param = parts[i];
        size_t eq = param.find('=');
        std::string values;
        if (eq == std::string::npos) {
            values = param;  // vCard 2.1 style bare type
        } else if (Lower(param.substr(0, eq)) == "type") {
            values = param.substr(eq + 1);
        } else {
            // Parameters with a name other than TYPE say nothing about the kind of number and are
            // passed over.
            continue;
        }
        size_t s = 0;
        for (;;) {
            size_t comma = values.find(',', s);
            std::string v = values.substr(s, comma == std::string::npos ? std::string::npos : comma - s);
            // Quotes are dropped after the split at commas, so TYPE="cell,voice" gives the same
            // two types as the unquoted form.
            v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
            if (!v.empty()) {
                out.types.push_back(Lower(v));
            }
            if (comma == std::string::npos) {
                break;
            }
            s = comma + 1;
        }
    }
    return true;
}

// The type must be given in lower case, as SplitProperty stores them.
bool HasType(const Property& p, std::string_view type)
{
    return std::find(p.types.begin(), p.types.end(), type) != p.types.end();
}

// Splits a structured value on unescaped ';' and resolves the escapes of each component.
std::vector<std::string> Components(std::string_view value)
{
    // Starts with one empty component, so callers may read the first part even when the value is
    // empty.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            // The character after a backslash is consumed here and never reaches the test for ';',
            // so "A\;B;C" gives "A;B" and "C". A backslash at the very end stands for itself.
            char e = value[++i];
            out.back().push_back(e == 'n' || e == 'N' ? '\n' : e);
        } else if (c == ';') {
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

// Resolves the same escapes as Components but keeps every ';' as text, for values that are one
// piece, such as FN and TEL.
std::string Unescape(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char e = value[++i];
            out.push_back(e == 'n' || e == 'N' ? '\n' : e);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string Trim(std::string_view s)
{
    size_t a = 0;
    size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) {
        --b;
    }
    return std::string(s.substr(a, b - a));
}

// Decimal, or hexadecimal with 0x; false for anything else or a value past 32 bits.
bool ParseNumber(std::string_view text, uint32_t& out)
{
    std::string t = Trim(text);
    int base = 10;
    size_t start = 0;
    // Needs a digit after the prefix: "0x" alone stays decimal and fails at its 'x'. Signs and
    // inner spaces fail too.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start >= t.size()) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = start; i < t.size(); ++i) {
        int d;
        char c = t[i];
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return false;
        }
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, so v is at most 32 bits wide before the next multiplication
        // and the 64-bit sum cannot overflow. out is written only on success.
        if (v > 0xFFFFFFFFull) {
            return false;
        }
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// The cards of a file, each as its properties; lines outside BEGIN/END are ignored.
std::vector<std::vector<Property>> Cards(std::string_view text)
{
    std::vector<std::vector<Property>> cards;
    bool inCard = false;
    for (const std::string& line : UnfoldLines(text)) {
        Property p;
        if (!SplitProperty(line, p)) {
            continue;
        }
        std::string v = Lower(Trim(p.value));
        if (p.name == "BEGIN" && v == "vcard") {
            // A BEGIN opens a new card even when the one before had no END, and a card still open
            // at the end of the text is kept.
            cards.emplace_back();
            inCard = true;
        } else if (p.name == "END" && v == "vcard") {
            inCard = false;
        } else if (inCard) {
            cards.back().push_back(std::move(p));
        }
    }
    return cards;
}

// Picks the slot for a number; the order of the tests decides when it has several types, so one
// marked both cell and work is Mobile. A negative result means that the number gets no slot, and a
// number without a known type goes to Other.
int SlotOf(const Property& tel)
{
    if (HasType(tel, "cell")) {
        return static_cast<int>(PhoneKind::Mobile);
    }
    if (HasType(tel, "car")) {
        return static_cast<int>(PhoneKind::Car);
    }
    if (HasType(tel, "pager")) {
        return static_cast<int>(PhoneKind::Pager);
    }
    if (HasType(tel, "work")) {
        return static_cast<int>(PhoneKind::Work);
    }
    if (HasType(tel, "home")) {
        return static_cast<int>(PhoneKind::Home);
    }
    if (HasType(tel, "fax")) {
        return -1;
    }
    return static_cast<int>(PhoneKind::Other);
}

std::string ReadWholeFile(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    // Tells only whether the file opened: an empty file is a success with empty text.
    ok = static_cast<bool>(in);
    if (!ok) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string JoinPath(const std::string& dir, const char* name)
{
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

// Makes one contact of each card, even one without a usable name or number. Slots keep the first
// number that claims them, while the preferred number is chosen apart from the slots.
std::vector<AddressBookContact> ParseContactsVCard(std::string_view text)
{
    std::vector<AddressBookContact> contacts;
    for (const auto& card : Cards(text)) {
        AddressBookContact c;
        bool haveN = false;
        std::u16string formatted;
        std::u16string firstTel;
        for (const Property& p : card) {
            if (p.name == "N") {
                std::vector<std::string> parts = Components(p.value);
                c.familyName = Utf8ToUtf16(Trim(parts[0]));
                c.givenName = parts.size() > 1 ? Utf8ToUtf16(Trim(parts[1])) : std::u16string();
                haveN = true;
            } else if (p.name == "FN") {
                formatted = Utf8ToUtf16(Trim(Unescape(p.value)));
            } else if (p.name == "TEL") {
                std::u16string number = Utf8ToUtf16(Trim(Unescape(p.value)));
                if (number.empty()) {
                    continue;
                }
                // Remembered before the slot is looked up, so a number that gets no slot can still
                // become the preferred one when none is marked "pref".
                if (firstTel.empty()) {
                    firstTel = number;
                }
                if (HasType(p, "pref") && c.preferred.empty()) {
                    c.preferred = number;
                }
                int slot = SlotOf(p);
                if (slot < 0) {
                    continue;
                }
                // A second home or work number moves to the spare slot of its kind. With three
                // work numbers the first fills Work, the second Work2, and the third is not stored
                // in a slot.
                if (!c.numbers[slot].empty()) {
                    if (slot == static_cast<int>(PhoneKind::Home)) {
                        slot = static_cast<int>(PhoneKind::Home2);
                    } else if (slot == static_cast<int>(PhoneKind::Work)) {
                        slot = static_cast<int>(PhoneKind::Work2);
                    }
                }
                if (c.numbers[slot].empty()) {
                    c.numbers[slot] = number;
                }
            }
        }
        // Without a usable N the whole formatted name goes into the family name, so the contact
        // still has something to show.
        if (!haveN || (c.givenName.empty() && c.familyName.empty())) {
            c.givenName.clear();
            c.familyName = formatted;
        } else if (c.familyName.empty()) {
            // A name of one part is shown alone, without a separating space.
            c.familyName = std::move(c.givenName);
            // A moved-from string has no specified content, so it is emptied explicitly.
            c.givenName.clear();
        }
        if (c.preferred.empty()) {
            c.preferred = firstTel;
        }
        contacts.push_back(std::move(c));
    }
    return contacts;
}

// Builds the book from entry cards and from book-wide settings, which may stand in any card; the
// last valid setting wins. Indexes may come in any order and are sorted at the end.
SimPhoneBook ParseSimVCard(std::string_view text)
{
    SimPhoneBook book;
    bool rangeGiven = false;
    uint32_t nextIndex = 1;
    for (const auto& card : Cards(text)) {
        SimEntry e;
        bool isEntry = false;
        bool indexGiven = false;
        std::u16string formatted;
        std::u16string fromN;
        for (const Property& p : card) {
            uint32_t v = 0;
            if (p.name == "X-SIM-RANGE") {
                std::string r = Trim(p.value);
                size_t dash = r.find('-');
                uint32_t lo = 0;
                uint32_t hi = 0;
                // "1-250" gives locations 1 to 250. The order of the tests matters: lo <= hi comes
                // before the unsigned subtraction, which would otherwise wrap. A range that fails
                // is ignored as if it were not given.
                if (dash != std::string::npos && ParseNumber(r.substr(0, dash), lo) &&
                    ParseNumber(r.substr(dash + 1), hi) && lo <= hi && hi - lo < kMaxSimRange) {
                    book.lowestIndex = lo;
                    book.highestIndex = hi;
                    rangeGiven = true;
                }
            } else if (p.name == "X-SIM-INIT-ERROR" && ParseNumber(p.value, v)) {
                book.initError = v;
            } else if (p.name == "X-SIM-CAPS-ERROR" && ParseNumber(p.value, v)) {
                book.capsError = v;
            } else if (p.name == "X-SIM-INDEX" && ParseNumber(p.value, v)) {
                e.index = v;
                indexGiven = true;
                isEntry = true;
            } else if (p.name == "X-SIM-ERROR" && ParseNumber(p.value, v)) {
                e.error = v;
                isEntry = true;
            } else if (p.name == "FN") {
                formatted = Utf8ToUtf16(Trim(Unescape(p.value)));
                isEntry = true;
            } else if (p.name == "N") {
                std::vector<std::string> parts = Components(p.value);
                std::string given = parts.size() > 1 ? Trim(parts[1]) : std::string();
                std::string family = Trim(parts[0]);
                // Joins given name and family name with a space, and leaves the space out when
                // either is empty.
                fromN = Utf8ToUtf16(given.empty() ? family : family.empty() ? given : given + " " + family);
                isEntry = true;
            } else if (p.name == "TEL") {
                if (e.address.empty()) {
                    e.address = Utf8ToUtf16(Trim(Unescape(p.value)));
                }
                isEntry = true;
            }
        }
        // A card that holds only the range or the book's error codes describes no location and
        // must not use up an index.
        if (!isEntry) {
            continue;
        }
        if (!indexGiven) {
            e.index = nextIndex;
        }
        // Cards without an index count on from the card before: after one with index 5 the next
        // gets 6. The first gets 1.
        nextIndex = e.index + 1;
        e.text = formatted.empty() ? fromN : formatted;
        // Replacing in place keeps each index unique, so a lookup has one answer.
        auto at = std::find_if(book.entries.begin(), book.entries.end(),
                               [&](const SimEntry& x) { return x.index == e.index; });
        if (at != book.entries.end()) {
            *at = std::move(e);  // a later card for the same location replaces the earlier
        } else {
            book.entries.push_back(std::move(e));
        }
    }
    // Read does a binary search on this order.
    std::sort(book.entries.begin(), book.entries.end(),
              [](const SimEntry& a, const SimEntry& b) { return a.index < b.index; });
    if (!rangeGiven) {
        // Lowest above highest stands for an empty range, and it remains so when there are no
        // entries or the only one is at index 0. Otherwise the range runs from 1 to the highest
        // index in use.
        book.lowestIndex = 1;
        book.highestIndex = 0;
        if (!book.entries.empty() && book.entries.back().index >= 1) {
            book.highestIndex = book.entries.back().index;
            // Holds the derived range to kMaxSimRange locations, the same limit as for a given
            // one. Only the range is cut; entries beyond it stay in the book.
            if (book.highestIndex - book.lowestIndex >= kMaxSimRange) {
                book.highestIndex = book.lowestIndex + kMaxSimRange - 1;
            }
        }
    }
    return book;
}

// Returns 0 and fills out when the location holds a readable entry. A location without an entry
// gives kSimLocationEmpty, and one whose card set an error gives that error; out is left alone in
// both cases.
uint32_t SimPhoneBook::Read(uint32_t index, SimEntry& out) const
{
    auto at = std::lower_bound(entries.begin(), entries.end(), index,
                               [](const SimEntry& e, uint32_t i) { return e.index < i; });
    if (at == entries.end() || at->index != index) {
        return kSimLocationEmpty;
    }
    if (at->error != 0) {
        return at->error;
    }
    out = *at;
    return 0;
}

// A missing file is not reported as an error: the caller gets an empty list, just as for a file
// without cards.
std::vector<AddressBookContact> ReadContacts(const std::string& dataDir)
{
    bool ok = false;
    std::string text = ReadWholeFile(JoinPath(dataDir, kContactsFileName), ok);
    return ok ? ParseContactsVCard(text) : std::vector<AddressBookContact>();
}

SimPhoneBook ReadSimPhoneBook(const std::string& dataDir)
{
    bool ok = false;
    std::string text = ReadWholeFile(JoinPath(dataDir, kSimFileName), ok);
    return ok ? ParseSimVCard(text) : SimPhoneBook();
}

}  // namespace host
