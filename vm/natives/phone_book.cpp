// The phone's contacts: the platform loads, sorts and filters them; these natives hand it the
// script's arguments and copy names and numbers into string objects.
#include "scene/device_host.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"

namespace {

DeviceHost* Device(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    return scene ? scene->services.GetDeviceHost() : nullptr;
}

bool LoadPhoneBook(CVMThread& t)
{
    const auto [kind, maxNameLength] = PopArguments<2>(t);
    DeviceHost* d = Device(t);
    t.Push(d ? d->ContactsLoad(maxNameLength, kind) : 0);
    return false;
}

bool PhoneBookSize(CVMThread& t)
{
    DeviceHost* d = Device(t);
    t.Push(d ? d->ContactsListSize() : 0);
    return false;
}

bool ClearPhoneBook(CVMThread& t)
{
    if (DeviceHost* d = Device(t))
        d->ContactsClear();
    return false;
}

bool FilterPhoneBook(CVMThread& t)
{
    const auto [word] = PopArguments<1>(t);
    const CString8 text = t.Machine().GetTextLine(t.StringLineOf(word));
    DeviceHost* d = Device(t);
    t.Push(d ? d->ContactsFilter(text) : 0);
    return false;
}

// The bound is the list size, not the number of names: a name number past the names but below
// the size answers 1 with the empty text.
bool PhoneBookName(CVMThread& t)
{
    const auto [n, destination] = PopArguments<2>(t);
    DeviceHost* d = Device(t);
    const bool inList = d && n < d->ContactsListSize();
    if (inList)
        t.SetStringText(destination, d->ContactsName(n));
    t.Push(inList ? 1 : 0);
    return false;
}

bool PhoneBookNumberCount(CVMThread& t)
{
    const auto [n] = PopArguments<1>(t);
    DeviceHost* d = Device(t);
    t.Push(d ? d->ContactsCountNumbers(n) : -1);
    return false;
}

bool PhoneBookNumber(CVMThread& t)
{
    const auto [n, k, destination] = PopArguments<3>(t);
    DeviceHost* d = Device(t);
    const bool inList = d && n < d->ContactsListSize();
    if (inList)
        t.SetStringText(destination, d->ContactsNumber(n, k));
    t.Push(inList ? 1 : 0);
    return false;
}

}  // namespace

CORVELLO_NATIVE(loadPhoneBook, LoadPhoneBook)
CORVELLO_NATIVE(phoneBookSize, PhoneBookSize)
CORVELLO_NATIVE(clearPhoneBook, ClearPhoneBook)
CORVELLO_NATIVE(filterPhoneBook, FilterPhoneBook)
CORVELLO_NATIVE(phoneBookName, PhoneBookName)
CORVELLO_NATIVE(phoneBookNumberCount, PhoneBookNumberCount)
CORVELLO_NATIVE(phoneBookNumber, PhoneBookNumber)
