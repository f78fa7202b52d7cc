/*
 * Resolves letter spacing, giving a null font the default too.
 */
#include "scene/text/font.h"

int32_t CFont::GetSpacing(const CFont* font, int32_t defaultSpacing)
{
    return font != nullptr && font->spacing_ != kSpacingUnset ? font->spacing_ : defaultSpacing;
}
