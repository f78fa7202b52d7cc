// File and record-store natives: the size of a package file, and one blob per record store,
// written from a byte array, deleted, or probed for room.
#include "core/blob_store.h"
#include "net/netpack.h"
#include "scene/engine_services.h"
#include "vm/native_tables.h"
#include "vm/natives/data_support.h"

namespace {

using namespace vmdata;

// TestRms creates and deletes a store under this name, so it must not hold data worth keeping.
constexpr const char* kProbeStore = "testRMS";

// The text of a String argument; false after the handle rule.
bool NameOf(CVMThread& t, int32_t string, CString8& name)
{
    const int32_t line = t.StringLineOf(string);
    if (line <= 0)
        return false;
    name = t.Machine().GetTextLine(line);
    return true;
}

// A string reference that names no line gives -1 without a file lookup.
bool GetFileSize(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    CString8 name;
    t.Push(NameOf(t, string, name) ? t.GetFileLength(name) : -1);
    return false;
}

bool DeleteRecordStore(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    CString8 name;
    // The deletion is tried only with a valid name; a bad reference and a failed deletion both
    // answer 0.
    t.Push(NameOf(t, string, name) && t.DeleteBlob(name) ? 1 : 0);
    return false;
}

bool DeleteAllStores(CVMThread& /*t*/)
{
    DeleteAllRecordStores();
    return false;
}

bool WriteRecordStore(CVMThread& t)
{
    const auto [string, array, start, count] = PopArguments<4>(t);
    CClassVM& vm = t.Machine();
    CString8 name;
    // A bad or empty name is only remembered here, so that the array checks below still run and
    // raise their faults first.
    const bool named = NameOf(t, string, name) && !name.IsEmpty();
    const int32_t length = ByteArrayLength(vm, array);
    if (length < 0) {
        t.Push(kBlobFailed);
        return false;
    }
    // The sum is taken in 64 bits so that large arguments cannot overflow past the check. With a
    // length of 10, start 4 and count 6 pass, while count 7 faults.
    if (start < 0 || count < 0 || int64_t{start} + count > length) {
        vm.Fault("length exceeds array src array length");
        t.Push(kBlobFailed);
        return false;
    }
    t.Push(named ? t.SaveByteArrayToBlob(name, array, start, count) : kBlobFailed);
    return false;
}

bool TestRms(CVMThread& t)
{
    const auto [count] = PopArguments<1>(t);
    // Sizes outside 0 to kMaxNativeBytes are answered with 0 before the store is touched.
    if (count < 0 || count > kMaxNativeBytes) {
        t.Push(0);
        return false;
    }
    const bool created = BlobStoreCreate(kProbeStore, count);
    // Runs whether or not the creation succeeded, so that the probe leaves no store behind; the
    // answer was saved beforehand.
    BlobStoreDelete(kProbeStore);
    t.Push(created ? 1 : 0);
    return false;
}

}  // namespace

CORVELLO_NATIVE(getFileSize, GetFileSize)
CORVELLO_NATIVE(deleteRecordStore, DeleteRecordStore)
CORVELLO_NATIVE(deleteAllRecordStores, DeleteAllStores)
CORVELLO_NATIVE(writeRecordStore, WriteRecordStore)
CORVELLO_NATIVE(testRMS, TestRms)
