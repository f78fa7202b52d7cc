#pragma once

// Names that scripts and package files give for files and stores.

#include "core/string8.h"

// One or more plain components ('/' or '\' between them) under the package or data folder: not
// empty, no NUL, no leading separator, no empty, "." or ".." component. Anything else is
// treated like a name that does not exist.
bool IsPackageRelativeName(const CString8& name);
