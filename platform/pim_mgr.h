#pragma once

// The phone's contacts for the scripts: CWinCEPimMgr reads the address book and the SIM phone
// book (on Linux the vCard files of host/phone_book.h) into the engine context's contact lists;
// the PhoneBook operations sort, filter and read those lists.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/buffer.h"
#include "core/string8.h"
#include "platform/contact_lists.h"
#include "platform/sim_phonebook.h"

class CEngineControl;
class EngineContext;

// The lists of an engine context.
ContactLists& ContactListsOf(EngineContext* context);

// Writes one text line (CTextTable::SetLine of the engine context, clipped to the line).
using TextLineWriter = std::function<void(int32_t line, const CString8& text)>;

class CWinCEPimMgr {
public:
    CWinCEPimMgr() = default;
    virtual ~CWinCEPimMgr();
    CWinCEPimMgr(const CWinCEPimMgr&) = delete;
    CWinCEPimMgr& operator=(const CWinCEPimMgr&) = delete;

    bool Init(CEngineControl* owner);
    bool InitPoom();
    bool InitSIMManager();
    void ShutdownPoom();
    void DeinitSIMManager();

    // Fills the owner's context lists: sets inputBlocked and shows the loading screen around
    // the load.
    void LoadContacts(int32_t maxNameLength, int32_t mode);
    // The load itself, into any lists: both passes over the address book and the SIM.
    void LoadContactsInto(ContactLists& lists, int32_t maxNameLength, int32_t mode);

    void LogSimError(uint32_t code) const;

    bool IsSimUnavailable() const { return simUnavailable; }
    CEngineControl* GetOwner() const { return owner; }

private:
    // The address book's contacts folder; false (logged) for any other folder or before logon.
    bool GetPoomFolder(int32_t folder, std::vector<host::AddressBookContact>& out);
    // Both passes count the entries; with lists they also add them.
    int32_t AddressBookPass(const std::vector<host::AddressBookContact>& contacts, ContactLists* lists,
                            int32_t maxNameLength, int32_t mode);
    int32_t SimPass(ContactLists* lists, int32_t maxNameLength);

    CEngineControl* owner = nullptr;
    bool loggedOn = false;
    int32_t folderId = 0;
    SimPhoneBook sim;
    uint32_t simLowest = 1;
    uint32_t simHighest = 0;
    bool simUnavailable = false;
};

// The display name rule: lower-cased, and past maxNameLength bytes cut to maxNameLength - 3
// bytes followed by "...".
void ShortenContactName(CString8& name, int32_t maxNameLength);

namespace PhoneBook {

// On the engine context of owner (any object of the engine control).
int32_t Load(CEngineControl* owner, int32_t maxNameLength, int32_t mode);
void Sort(CEngineControl* owner);
int32_t Filter(CEngineControl* owner, const CString8& word);
int32_t FindName(CEngineControl* owner, int32_t n);
CString8 GetName(CEngineControl* owner, int32_t n);
bool CopyNames(CEngineControl* owner, int32_t n, int32_t count, int32_t firstLine, int32_t firstNumberLine);
int32_t CountNumbers(CEngineControl* owner, int32_t n);
CString8 GetNumber(CEngineControl* owner, int32_t n, int32_t k);
bool CopyNumber(CEngineControl* owner, int32_t n, int32_t k, int32_t line);
// The virtual machine's clear: frees the arrays, view and entry counts 0.
void Clear(CEngineControl* owner);

// The same on given lists.
void Sort(ContactLists& lists);
int32_t Filter(ContactLists& lists, const CString8& word);
int32_t FindName(ContactLists& lists, int32_t n);
CString8 GetName(ContactLists& lists, int32_t n);
bool CopyNames(ContactLists& lists, int32_t n, int32_t count, int32_t firstLine, int32_t firstNumberLine,
               const TextLineWriter& write);
int32_t CountNumbers(ContactLists& lists, int32_t n);
CString8 GetNumber(ContactLists& lists, int32_t n, int32_t k);
bool CopyNumber(ContactLists& lists, int32_t n, int32_t k, int32_t line, const TextLineWriter& write);
void Clear(ContactLists& lists);

}  // namespace PhoneBook
