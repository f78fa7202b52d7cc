#pragma once

// RecordStore: a persistent store of numbered records in "<name>.rs" (the name lower-cased).
// The whole store is loaded into memory, changed there, and written back whole when it is
// closed after a change; the file is replaced atomically, so a failed save leaves the old file.
//
// File layout, 32-bit little-endian: record count, next record id, then per record its id, its
// data length L and L bytes, in the order the records were added.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffer.h"
#include "core/string8.h"

class RecordStore {
public:
    // Null when the store is absent (and create is false) or its file is damaged.
    static std::unique_ptr<RecordStore> openRecordStore(CString8 name, bool create);
    static bool deleteRecordStore(CString8 name);
    static CBuffer<CString8> listRecordStores();
    // A new store with no records that replaces whatever file the name has when it is saved.
    static std::unique_ptr<RecordStore> createEmpty(CString8 name);

    // Returns the new record's id.
    int addRecord(const uint8_t* data, int length);
    bool setRecord(int id, const uint8_t* data, int length);
    // Copies at most max bytes; -1 when no record has that id.
    int getRecord(int id, uint8_t* buffer, int max) const;
    int getRecordSize(int id) const;
    // Moves the record's bytes into out without a copy; the record is left empty (unsaved).
    // False when no record has that id.
    bool TakeRecord(int id, CBuffer<u8>& out);
    int GetNumRecords() const { return static_cast<int>(records.size()); }
    static int getSizeAvailable() { return 2147483647; }
    int getNextRecordId() const { return nextId; }
    bool isDirty() const { return dirty; }

    bool save();
    // Saves when changed, then drops the records; false when that save failed.
    bool closeRecordStore();

    // The file's engine name: the package folder, a backslash, the name and ".rs".
    static CString8 PathOf(const CString8& lowerName);

private:
    struct Record {
        int32_t id = 0;
        CBuffer<u8> bytes;
    };

    RecordStore(CString8 name, int nextId);
    const Record* Find(int id) const;

    CString8 name;
    std::vector<Record> records;
    int32_t nextId = 1;
    bool dirty = false;
};

// The store whose file a name is: "scores" for "scores.rs" (any case), empty for any other name.
// Scripts name a store without ".rs", so a name with it is most often a slip.
CString8 StoreOfFileName(const CString8& name);

