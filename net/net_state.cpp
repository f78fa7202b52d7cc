/*
 * Puts the settings back to a run's start values, with English dialog texts and encryption off.
 */
#include "net/net_state.h"

void NetState::Reset()
{
    permissionText = "The application is requesting your permission to connect to the Internet.";
    permissionSessionText = "Authorize For This Session";
    permissionAlwaysText = "Authorize Always";
    permissionDenyText = "Deny";
    encryptBodies = false;
    bodyKey = "";
}
