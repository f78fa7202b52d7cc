#pragma once

// The network settings of one run that scripts change.

#include "core/string8.h"

struct NetState {
    // Start values of a new run.
    void Reset();

    // No key is built in: the network layer takes its default from the configuration, and the
    // encrypted mode stays off until a script sets its own key.
    CString8 bodyKey;
    bool encryptBodies = false;
    // The texts of the dialog that asks to connect to the Internet.
    CString8 permissionText;
    CString8 permissionSessionText;
    CString8 permissionAlwaysText;
    CString8 permissionDenyText;
};
