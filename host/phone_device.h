// The machine's identity, from which the engine derives the device identity.
#pragma once

#include <string>

namespace host {

// The machine id (/etc/machine-id, else /var/lib/dbus/machine-id) without surrounding white
// space; empty when neither can be read. A path given reads that file only.
std::string ReadMachineId(const char* path = nullptr);

}  // namespace host
