// FreeType libraries whose allocations never fail inside FreeType: an allocation the system
// refuses is served from a reserve kept for it, and the run is told it is out of memory
// (host/out_of_memory.h), so that it ends at its next look for a stop. FreeType's own paths for a
// failed allocation inside a glyph's loading are not all safe to take.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

namespace host {

// FT_Init_FreeType's counterpart: the library with every default module, or its error.
FT_Error NewFreeTypeLibrary(FT_Library* library);
void DoneFreeTypeLibrary(FT_Library library);

}  // namespace host
