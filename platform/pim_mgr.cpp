/*
 * Loads address-book and SIM contacts into parallel name and number arrays, then sorts, filters
 * and reads them through contactView, a list of entry indexes. A load runs over its sources twice:
 * the first pass counts and sizes the arrays, the second fills them. Sort moves names and numbers
 * together and leaves the view alone; right after a load the view is the identity, so it shows the
 * sorted order. The lookups number distinct names by comparing neighbours in the view, so they
 * need equal names side by side. The overloads taking a CEngineControl forward to the lists of its
 * context.
 */
#include "platform/pim_mgr.h"

#include <utility>

#include "core/font_code_map.h"
#include "core/log.h"
#include "core/string16.h"
#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/text_input.h"
#include "platform/win_ce_app.h"
#include "scene/loading_screen.h"

namespace {

constexpr int32_t kModeAll = 's';
constexpr int32_t kModeGeneral = 'g';
constexpr int32_t kModeVoice = 'v';
constexpr int32_t kContactsFolder = 10;

// The number slots each mode reads, in the order their entries are added.
constexpr host::PhoneKind kAllNumbers[] = {
    host::PhoneKind::Mobile, host::PhoneKind::Home,  host::PhoneKind::Work, host::PhoneKind::Home2,
    host::PhoneKind::Work2,  host::PhoneKind::Car,   host::PhoneKind::Pager, host::PhoneKind::Other,
};

// Address-book text is in the engine's code page.
CString8 ToEngineText(const std::u16string& text)
{
    CString16 wide;
    wide.AssignUnits(text.data(), static_cast<int32_t>(text.size()));
    CString8 out;
    WideToFontCodes(out, wide);
    if (out.IsNull())
        out = "";
    return out;
}

// The numbers of one contact that the mode yields, in order, empty ones left out.
std::vector<const std::u16string*> NumbersOf(const host::AddressBookContact& c, int32_t mode)
{
    // The pointers lead into c, so they hold only while the contact stays in place;
    // AddressBookPass uses them up within one loop step. An unknown mode yields none, which drops
    // the contact.
    std::vector<const std::u16string*> out;
    if (mode == kModeAll) {
        for (host::PhoneKind kind : kAllNumbers) {
            const std::u16string& n = c.numbers[static_cast<int>(kind)];
            if (!n.empty())
                out.push_back(&n);
        }
    } else if (mode == kModeVoice) {
        const std::u16string& n = c.numbers[static_cast<int>(host::PhoneKind::Mobile)];
        if (!n.empty())
            out.push_back(&n);
    } else if (mode == kModeGeneral) {
        // One entry per contact: its preferred number.
        if (!c.preferred.empty())
            out.push_back(&c.preferred);
    }
    return out;
}

// Names are compared as stored, so two long names that a load shortened to the same text count as
// one name.
bool SameName(const CString8& a, const CString8& b)
{
    return StrCompare(a.CStr(), b.CStr()) == 0;
}

void AddEntry(ContactLists& lists, CString8 name, CString8 number)
{
    const int32_t i = lists.contactCount;
    // The arrays were sized by the counting pass of this load; never write past them.
    if (i < 0 || i >= lists.contactNames.GetLength() || i >= lists.contactNumbers.GetLength() ||
        i >= lists.contactView.GetLength())
        return;
    lists.contactNames[i] = std::move(name);
    lists.contactNumbers[i] = std::move(number);
    // Both counts start at 0 and rise together during a load, so entry i gets view value i.
    lists.contactView[i] = lists.contactViewCount;
    ++lists.contactViewCount;
    ++lists.contactCount;
}

}  // namespace

void ShortenContactName(CString8& name, int32_t maxNameLength)
{
    // Lower-casing before the name is stored lets sorting and grouping ignore the case used in the
    // source.
    name.ToLower();
    if (name.GetLength() > maxNameLength) {
        // With a limit of 10, a name of 14 bytes keeps 7 and ends up 10 long. A limit of 3 or less
        // keeps nothing of the name, only the dots.
        const int32_t keep = maxNameLength - 3 > 0 ? maxNameLength - 3 : 0;
        name.SetLength(keep);
        name.Append("...");
    }
}

CWinCEPimMgr::~CWinCEPimMgr()
{
    ShutdownPoom();
    DeinitSIMManager();
}

bool CWinCEPimMgr::Init(CEngineControl* ownerControl)
{
    owner = ownerControl;
    if (!InitPoom())
        return false;
    // Set before the SIM starts: when InitSIMManager fails, Init returns false, but the address
    // book can still be loaded.
    folderId = kContactsFolder;
    return InitSIMManager();
}

bool CWinCEPimMgr::InitPoom()
{
    // The address book is the data folder's contacts file, read at every load; a missing file
    // is an empty book, so logging on cannot fail here.
    loggedOn = true;
    return true;
}

void CWinCEPimMgr::ShutdownPoom()
{
    loggedOn = false;
}

bool CWinCEPimMgr::GetPoomFolder(int32_t folder, std::vector<host::AddressBookContact>& out)
{
    if (!loggedOn || folder != kContactsFolder) {
        Log(kLogError, "CWinCEPimMgr::GetPoomFolder() failed!");
        return false;
    }
    out = host::ReadContacts(host::DataDir());
    return true;
}

bool CWinCEPimMgr::InitSIMManager()
{
    simUnavailable = false;
    if (sim.Initialize() < 0) {
        Log(kLogError, "CWinCEPimMgr::InitSIMManager() failed!");
        sim.Deinitialize();
        simUnavailable = true;
        return false;
    }
    uint32_t lowest = 0;
    uint32_t highest = 0;
    const uint32_t result = sim.QueryIndexRange(lowest, highest);
    // A failed range query does not fail the initialisation. The flag alone makes SimPass skip the
    // SIM, and the address book loads as usual.
    if (result != 0) {
        LogSimError(result);
        simUnavailable = true;
    } else {
        simLowest = lowest;
        simHighest = highest;
    }
    return true;
}

void CWinCEPimMgr::DeinitSIMManager()
{
    if (sim.IsOpen())
        sim.Deinitialize();
}

void CWinCEPimMgr::LogSimError(uint32_t code) const
{
    Log(kLogError, "CWinCEPimMgr error - %s", SimErrorText(code));
}

int32_t CWinCEPimMgr::AddressBookPass(const std::vector<host::AddressBookContact>& contacts,
                                      ContactLists* lists, int32_t maxNameLength, int32_t mode)
{
    int32_t added = 0;
    for (const host::AddressBookContact& c : contacts) {
        std::vector<const std::u16string*> numbers = NumbersOf(c, mode);
        if (numbers.empty())
            continue;
        // Counted before the test for lists, so both passes return the same number for the same
        // contacts and the arrays sized by the first fit the second.
        added += static_cast<int32_t>(numbers.size());
        if (!lists)
            continue;
        std::u16string display = c.givenName.empty() ? c.familyName : c.givenName + u" " + c.familyName;
        CString8 name = ToEngineText(display);
        ShortenContactName(name, maxNameLength);
        // Every number becomes an entry of its own under a copy of the same name; CountNumbers and
        // GetNumber later find them as one run of equal names.
        for (const std::u16string* n : numbers)
            AddEntry(*lists, name, ToEngineText(*n));
    }
    return added;
}

int32_t CWinCEPimMgr::SimPass(ContactLists* lists, int32_t maxNameLength)
{
    // The range starts out as 1..0, so without a successful query there is nothing to read.
    if (simUnavailable || !sim.IsOpen() || simLowest > simHighest)
        return 0;
    int32_t added = 0;
    // The end test sits at the bottom of the loop: with simHighest at the largest uint32_t, a test
    // of index <= simHighest would hold for every index and the loop would never end.
    for (uint32_t index = simLowest;; ++index) {
        CString8 text;
        CString8 address;
        const uint32_t result = sim.ReadEntry(index, text, address);
        if (result != kSimErrorLocationEmpty) {
            // A location that cannot be read still counts; it shows with an empty name and number.
            if (result != 0) {
                LogSimError(result);
                text = "";
                address = "";
            }
            ++added;
            if (lists) {
                if (text.IsNull())
                    text = "";
                if (address.IsNull())
                    address = "";
                ShortenContactName(text, maxNameLength);
                AddEntry(*lists, std::move(text), std::move(address));
            }
        }
        if (index == simHighest)
            break;
    }
    return added;
}

void CWinCEPimMgr::LoadContactsInto(ContactLists& lists, int32_t maxNameLength, int32_t mode)
{
    std::vector<host::AddressBookContact> contacts;
    // Modes 'g' and 'v' read the address book only, 's' reads the book and the SIM, and any other
    // mode reads the SIM only.
    const bool haveBook = mode == kModeAll || mode == kModeGeneral || mode == kModeVoice;
    if (haveBook && !GetPoomFolder(folderId, contacts))
        contacts.clear();
    const bool withSim = mode != kModeGeneral && mode != kModeVoice;

    const int32_t a = AddressBookPass(contacts, nullptr, maxNameLength, mode);
    const int32_t b = withSim ? SimPass(nullptr, maxNameLength) : 0;
    const int32_t total = a + b;

    // Sized for this load: a later load may find more entries than an earlier one.
    lists.contactNames.Allocate(total);
    lists.contactNumbers.Allocate(total);
    lists.contactView.Allocate(total);

    lists.contactCount = 0;
    lists.contactViewCount = 0;
    AddressBookPass(contacts, &lists, maxNameLength, mode);
    // SIM entries follow the book's: with a = 5 the first one goes to index 5.
    lists.contactCount = a;
    lists.contactViewCount = a;
    if (withSim)
        SimPass(&lists, maxNameLength);
}

namespace PhoneBook {

void Sort(ContactLists& lists)
{
    CBuffer<CString8>& names = lists.contactNames;
    CBuffer<CString8>& numbers = lists.contactNumbers;
    const int32_t count = lists.contactCount < names.GetLength() ? lists.contactCount : names.GetLength();
    int32_t h = 1;
    // Shell sort gaps 1, 4, 13, 40 and so on. For a view count of 20 the limit is 6, so h grows to
    // 13 and the passes run with 13, 4 and 1. The view count only picks the first gap; the last
    // pass with gap 1 orders all count entries whatever it was.
    while (h <= lists.contactViewCount / 3)
        h = 3 * h + 1;
    for (; h > 0; h = (h - 1) / 3) {
        for (int32_t i = h; i < count; ++i) {
            CString8 name = std::move(names[i]);
            CString8 number = std::move(numbers[i]);
            int32_t j = i;
            // The number travels with its name through each shift. Shell sort is not stable, so
            // numbers under one name may change their order among themselves.
            while (j >= h && StrCompare(names[j - h].CStr(), name.CStr()) > 0) {
                names[j] = std::move(names[j - h]);
                numbers[j] = std::move(numbers[j - h]);
                j -= h;
            }
            names[j] = std::move(name);
            numbers[j] = std::move(number);
        }
    }
    // Equal names are neighbours now, so each change of name starts a new one: ann, ann, bob gives
    // 2.
    int32_t distinct = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i == 0 || !SameName(names[i], names[i - 1]))
            ++distinct;
    }
    lists.contactDistinctNames = distinct;
}

int32_t Filter(ContactLists& lists, const CString8& word)
{
    // The view is rebuilt from all entries, so a new word replaces the earlier filter instead of
    // narrowing it.
    lists.contactViewCount = 0;
    lists.contactDistinctNames = 0;
    const int32_t count = lists.contactCount < lists.contactNames.GetLength() ? lists.contactCount
                                                                               : lists.contactNames.GetLength();
    // The word is used as given while the names are lower-cased, so the caller passes it in lower
    // case.
    const char* pattern = word.CStr();
    for (int32_t i = 0; i < count; ++i) {
        CString8 lower = lists.contactNames[i];
        if (lower.IsNull())
            lower = "";
        lower.ToLower();
        bool match = false;
        // Only a hit at the start of a word counts. For "ann" in "joann ann" the hit at 2 follows
        // 'o' and is passed over; the search goes on from 3 and the hit at 6 follows a space.
        for (int32_t at = lower.Find(pattern, 0); at >= 0; at = lower.Find(pattern, at + 1)) {
            if (at == 0 || lower.At(at - 1) == ' ') {
                match = true;
                break;
            }
        }
        if (!match || lists.contactViewCount >= lists.contactView.GetLength())
            continue;
        lists.contactView[lists.contactViewCount++] = i;
        // Comparing with the previous entry, matching or not, is enough in a sorted list: equal
        // names match alike, so a run is counted once, at its first entry.
        if (i == 0 || !SameName(lists.contactNames[i], lists.contactNames[i - 1]))
            ++lists.contactDistinctNames;
    }
    return lists.contactDistinctNames;
}

namespace {

// p must lie within 0..contactViewCount - 1; nothing is checked here. The reference points into
// contactNames and does not outlive a new load or Clear.
const CString8& NameAt(ContactLists& lists, int32_t p)
{
    return lists.contactNames[lists.contactView[p]];
}

}  // namespace

// Turns the number of a distinct name into the view position of its first entry. With ann, ann,
// bob in the view, n = 1 gives 2, and n = 2 or a negative n gives -1.
int32_t FindName(ContactLists& lists, int32_t n)
{
    int32_t counter = 0;
    for (int32_t p = 0; p < lists.contactViewCount; ++p) {
        if (p > 0 && !SameName(NameAt(lists, p), NameAt(lists, p - 1)))
            ++counter;
        if (counter == n)
            return p;
    }
    return -1;
}

CString8 GetName(ContactLists& lists, int32_t n)
{
    if (lists.contactViewCount < 1 || n < 0)
        return CString8("");
    const int32_t p = FindName(lists, n);
    if (p < 0)
        return CString8("");
    return NameAt(lists, p);
}

int32_t CountNumbers(ContactLists& lists, int32_t n)
{
    const int32_t first = FindName(lists, n);
    if (first < 0)
        return -1;
    // The run has at least the entry at first, so a name that exists gives 1 or more and -1 is
    // left to mean no such name.
    int32_t p = first + 1;
    while (p < lists.contactViewCount && SameName(NameAt(lists, p), NameAt(lists, first)))
        ++p;
    return p - first;
}

namespace {

// The view position of number k of name n, or -1.
int32_t NumberPosition(ContactLists& lists, int32_t n, int32_t k)
{
    const int32_t first = FindName(lists, n);
    // Comparing k with the remaining length keeps first + k from overflowing for a huge k.
    if (first < 0 || k < 0 || k >= lists.contactViewCount - first)
        return -1;
    const int32_t p = first + k;
    // Past the name's last number the position belongs to another name. In a sorted view equal
    // names at both ends mean the whole stretch is one name.
    return SameName(NameAt(lists, p), NameAt(lists, first)) ? p : -1;
}

}  // namespace

CString8 GetNumber(ContactLists& lists, int32_t n, int32_t k)
{
    const int32_t p = NumberPosition(lists, n, k);
    if (p < 0)
        return CString8("");
    return lists.contactNumbers[lists.contactView[p]];
}

bool CopyNumber(ContactLists& lists, int32_t n, int32_t k, int32_t line, const TextLineWriter& write)
{
    const int32_t p = NumberPosition(lists, n, k);
    if (p < 0)
        return false;
    write(line, lists.contactNumbers[lists.contactView[p]]);
    return true;
}

bool CopyNames(ContactLists& lists, int32_t n, int32_t count, int32_t firstLine, int32_t firstNumberLine,
               const TextLineWriter& write)
{
    if (lists.contactViewCount < 1 || n < 0)
        return false;
    const int32_t first = FindName(lists, n);
    if (first < 0)
        return false;
    int32_t written = 0;
    // Running out of names before count still returns true, and the text lines left over are not
    // touched.
    for (int32_t p = first; p < lists.contactViewCount && written < count; ++p) {
        if (p > first && SameName(NameAt(lists, p), NameAt(lists, p - 1)))
            continue;
        const int32_t entry = lists.contactView[p];
        write(firstLine + written, lists.contactNames[entry]);
        if (firstNumberLine != -1)
            write(firstNumberLine + written, lists.contactNumbers[entry]);
        ++written;
    }
    return true;
}

void Clear(ContactLists& lists)
{
    lists.contactNames.Free();
    lists.contactNumbers.Free();
    lists.contactView.Free();
    lists.contactViewCount = 0;
    lists.contactCount = 0;
}

}  // namespace PhoneBook

// The engine side: the lists of the owner's context, and the manager of the application object.

ContactLists& ContactListsOf(EngineContext* context)
{
    return context->contacts;
}

void CWinCEPimMgr::LoadContacts(int32_t maxNameLength, int32_t mode)
{
    EngineContext* context = owner != nullptr ? owner->GetContext() : nullptr;
    if (context == nullptr)
        return;
    // The load holds up the frame: the loading screen is up while the lists fill (its bar is
    // drawn only while it is up), unless someone else raised it.
    context->input.inputBlocked = true;
    LoadingScreenState& loading = context->loading;
    const bool raised = !loading.loadingScreenShown;
    loading.loadingScreenShown = true;
    ShowLoadingProgress(*context, 0);
    LoadContactsInto(ContactListsOf(context), maxNameLength, mode);
    ShowLoadingProgress(*context, 100);
    if (raised)
        loading.loadingScreenShown = false;
    context->input.inputBlocked = false;
    loading.loadingBarShown = false;
}

namespace PhoneBook {

namespace {

// With no owner or no context, the functions below answer as they do when nothing is found: 0, -1,
// false or an empty text.
EngineContext* ContextOf(CEngineControl* owner)
{
    return owner != nullptr ? owner->GetContext() : nullptr;
}

}  // namespace

int32_t Load(CEngineControl* owner, int32_t maxNameLength, int32_t mode)
{
    EngineContext* context = ContextOf(owner);
    if (context == nullptr)
        return 0;
    context->loading.progressTextShown = false;
    context->input.inputBlocked = true;
    // Without a manager the lists keep what they held, and are sorted and counted again below.
    if (theApp != nullptr && theApp->pimMgr)
        theApp->pimMgr->LoadContacts(maxNameLength, mode);
    // Sorting also sets contactDistinctNames, which the load leaves alone and which is the result
    // here; the log line gives the number of entries instead.
    Sort(ContactListsOf(context));
    Log(kLogInfo, "Loaded %d contacts", context->contacts.contactCount);
    context->input.inputBlocked = false;
    return context->contacts.contactDistinctNames;
}

void Sort(CEngineControl* owner)
{
    if (EngineContext* context = ContextOf(owner))
        Sort(ContactListsOf(context));
}

int32_t Filter(CEngineControl* owner, const CString8& word)
{
    EngineContext* context = ContextOf(owner);
    return context != nullptr ? Filter(ContactListsOf(context), word) : 0;
}

int32_t FindName(CEngineControl* owner, int32_t n)
{
    EngineContext* context = ContextOf(owner);
    return context != nullptr ? FindName(ContactListsOf(context), n) : -1;
}

CString8 GetName(CEngineControl* owner, int32_t n)
{
    EngineContext* context = ContextOf(owner);
    return context != nullptr ? GetName(ContactListsOf(context), n) : CString8("");
}

bool CopyNames(CEngineControl* owner, int32_t n, int32_t count, int32_t firstLine, int32_t firstNumberLine)
{
    EngineContext* context = ContextOf(owner);
    if (context == nullptr)
        return false;
    return CopyNames(ContactListsOf(context), n, count, firstLine, firstNumberLine,
                     [context](int32_t line, const CString8& text) { WriteTextLine(&context->textTable, line, text); });
}

int32_t CountNumbers(CEngineControl* owner, int32_t n)
{
    EngineContext* context = ContextOf(owner);
    return context != nullptr ? CountNumbers(ContactListsOf(context), n) : -1;
}

CString8 GetNumber(CEngineControl* owner, int32_t n, int32_t k)
{
    EngineContext* context = ContextOf(owner);
    return context != nullptr ? GetNumber(ContactListsOf(context), n, k) : CString8("");
}

bool CopyNumber(CEngineControl* owner, int32_t n, int32_t k, int32_t line)
{
    EngineContext* context = ContextOf(owner);
    if (context == nullptr)
        return false;
    return CopyNumber(ContactListsOf(context), n, k, line,
                      [context](int32_t l, const CString8& text) { WriteTextLine(&context->textTable, l, text); });
}

void Clear(CEngineControl* owner)
{
    if (EngineContext* context = ContextOf(owner))
        Clear(ContactListsOf(context));
}

}  // namespace PhoneBook
