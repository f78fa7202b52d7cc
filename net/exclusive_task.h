#pragma once

// The exclusive task (a download or the text-input dialog) that holds the scripts while it runs.

#include <cstdint>

#include "core/string8.h"

struct ExclusiveTask {
    // Start values of a new run.
    void Reset()
    {
        pending = false;
        resumed = false;
        result = 0;
        kind = 0;
        url = "";
        blobName = "";
        packageId = 0;
        pendingNativeId = 0;
        savedThreadIndex = -1;
    }

    // A task runs; the scripts wait.
    bool pending = false;
    // The task has ended and handed control back to the command that started it.
    bool resumed = false;
    // 1 image download, 2 netpackage download, 3 named-blob download, 4 text input; the
    // machine's natives add 6 module load and 7 fade-out.
    int32_t kind = 0;
    int32_t result = 0;
    int32_t packageId = 0;
    CString8 url;
    CString8 blobName;
    // The machine's native that waits for the task, and the index of the table thread it
    // blocked (-1: the callback thread).
    int32_t pendingNativeId = 0;
    int32_t savedThreadIndex = -1;
};

// Starts a task of the kind: the scheduler runs it instead of the scripts until it ends.
inline void SetExclusiveTask(ExclusiveTask& task, int32_t kind)
{
    task.kind = kind;
    task.pending = true;
}
