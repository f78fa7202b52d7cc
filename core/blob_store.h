#pragma once

// Named blobs: one block of bytes per name, kept as record 1 of the record store of that name.

#include <cstdint>

#include "core/buffer.h"
#include "core/string8.h"

bool BlobStoreExists(const CString8& name);
// True when the blob is gone (or never was); false only when its file could not be removed.
bool BlobStoreDelete(const CString8& name);
// A blob of n zero bytes, replacing any blob of that name.
bool BlobStoreCreate(const CString8& name, int n);
// The blob's length, 0 when there is none.
int BlobStoreGetSize(const CString8& name);

enum BlobWriteStatus : int { kBlobWritten = 0, kBlobExists = 1, kBlobFailed = 3 };
// length bytes from data + offset. The blob is replaced whole, and only when the new one is
// safely written.
int BlobStoreWrite(const CString8& name, const uint8_t* data, int offset,
                   int length, bool overwrite);
// False for a null or empty name and for a missing or empty blob.
bool BlobStoreRead(const CString8& name, CBuffer<u8>& out);
