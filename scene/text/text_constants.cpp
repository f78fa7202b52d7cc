/*
 * Keeps named texts in a fixed run of key and value slots and puts them in place of "$(name)"
 * references; apart from that, it reads a table of named numbers from the package. Adding and
 * looking up both walk from slot 0 and take the first empty key as the end of the used slots, so a
 * gap would hide what follows it. Expansion does one lookup per reference. The reader fills a
 * local table and hands it over only after the last entry was read.
 */
#include "scene/text/text_constants.h"

#include "core/engine_file.h"
#include "core/log.h"
#include "core/owner_services.h"

void TextConstantsFile::Clear()
{
    names.Free();
    values.Free();
    count = 0;
}

int32_t CTextConstants::SlotCount() const
{
    // The shorter buffer sets the bound, so an index from this range is valid in both.
    const int32_t n = keys_.GetLength() < values_.GetLength() ? keys_.GetLength() : values_.GetLength();
    return n < kSlots ? n : kSlots;
}

bool CTextConstants::Add(const CString8& key, const CString8& value)
{
    const int32_t slots = SlotCount();
    for (int32_t i = 0; i < slots; ++i) {
        if (keys_[i].IsEmpty()) {
            keys_[i] = key;
            values_[i] = value;
            return true;
        }
        if (StringEquals(keys_[i], key))
            return true;
    }
    return false;
}

void CTextConstants::Lookup(CString8& value, const CString8& key) const
{
    const int32_t slots = SlotCount();
    for (int32_t i = 0; i < slots && !keys_[i].IsEmpty(); ++i) {
        if (StringEquals(keys_[i], key)) {
            value = values_[i];
            return;
        }
    }
    value = key;
}

void CTextConstants::Expand(CString8& text) const
{
    CString8 result("");
    int32_t p = 0;
    // With X = "12", "a$(X)b" gives open = 1 and close = 4: "a" and "12" are appended, p becomes
    // 5, and the tail "b" follows the loop.
    for (;;) {
        const int32_t open = text.Find("$(", p);
        if (open < 0)
            break;
        const int32_t close = text.Find(")", open + 2);
        if (close < 0)
            break;
        result.Append(text.Substring(p, open - p));
        CString8 value;
        Lookup(value, text.Substring(open + 2, close - open - 2));
        result.Append(value);
        p = close + 1;
    }
    // No complete reference was found, so the text stays as it is, an unclosed "$(" included.
    if (p == 0)
        return;
    result.Append(text.SubstringFrom(p));
    text = result.IsNull() ? CString8("") : result;
}

bool CTextConstants::Load(OwnerServices* services, TextConstantsFile& out)
{
    out.Clear();
    CEngineFile file;
    const CString8 path = services ? services->MakePath("%s", "txtConsts.con") : CString8("txtConsts.con");
    const PackageFiles files = services ? services->GetPackageFiles() : PackageFiles::kSkip;
    if (!file.Open(files, path, CEngineFile::kRead | CEngineFile::kQuiet, false))
        return false;
    const int64_t size = file.Length();
    // The check below multiplies in 64 bits, so a huge count cannot wrap round and reach the
    // allocation.
    const uint32_t count = file.ReadU32();
    // Every entry takes at least its length and its value: six bytes.
    if (file.GetReadCount() != 4 || static_cast<int64_t>(count) * 6 > size - 4)
        return false;
    if (count == 0)
        return true;
    TextConstantsFile loaded;
    if (!loaded.names.Allocate(static_cast<int32_t>(count)) || !loaded.values.Allocate(static_cast<int32_t>(count)))
        return false;
    // Each name is what DataStream::ReadString (2, 1) reads, with its length checked against
    // the bytes left before the name is made.
    int64_t left = size - 4;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t length = file.ReadU16();
        // Here left still includes this entry's length field, and the 4 reserves room for its
        // value: with left = 9, a name of 3 bytes just fits.
        if (file.GetReadCount() != 2 || length + 4 > left - 2)
            return false;
        CString8 name;
        if (length > 0) {
            name.SetLength(length);
            if (name.GetLength() != length ||
                file.Read(reinterpret_cast<uint8_t*>(name.GetData()), length) != length)
                return false;
        }
        const int32_t value = file.ReadS32();
        if (file.GetReadCount() != 4)
            return false;
        left -= 6 + length;
        loaded.names[static_cast<int32_t>(i)] = name;
        loaded.values[static_cast<int32_t>(i)] = value;
    }
    loaded.count = static_cast<int32_t>(count);
    out = std::move(loaded);
    return true;
}
