#pragma once

// Mistakes of a package that the run survives: the engine gives the result it defines (0 for a
// division by zero, nothing drawn for a sprite the set lacks) and goes on. Each is told as a
// warning once for every place of the package's code that makes it, with the place, not every
// time it happens: a line a frame would bury the rest of the log, and silence would leave the
// author guessing.

#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "core/string8.h"
#include "core/told_once.h"
#include "scene/script_engine.h"

class SceneContext;

enum class PackageMistake : uint8_t {
    kDivisionByZero,
    kRemainderByZero,
    kInvalidSprite,
    kNegativeSize,
    kTextCut,
    kNoTileSet,
    kNoHttpConnection,
    kUnusableAddress,
    kJsonSyntax,
    kTextLineOutside,
    kStoreFileRead,
    kVariableOutside,
    kStoreNameWithExtension,
    kStringWithoutLine,
    kStringForPoolString,
    kNoCamera,
    kCameraNeverPlaced,
    kJsonSlotOutside,
    kJsonNotAnObject,
    kHttpNoRequest,
    kNotANetpackage,
};

// Mistakes whose only sign would be a command that quietly does nothing, or answers as if the
// network had failed: told on the console without --verbose too ("corvello: TEXT (PLACE)").
constexpr bool ShownWithoutVerbose(PackageMistake kind)
{
    switch (kind) {
    case PackageMistake::kStringWithoutLine:
    case PackageMistake::kStringForPoolString:
    case PackageMistake::kNoCamera:
    case PackageMistake::kCameraNeverPlaced:
    case PackageMistake::kStoreNameWithExtension:
    case PackageMistake::kJsonSyntax:
    case PackageMistake::kJsonSlotOutside:
    case PackageMistake::kJsonNotAnObject:
    case PackageMistake::kHttpNoRequest:
    case PackageMistake::kNotANetpackage:
        return true;
    default:
        return false;
    }
}

// The places where each mistake has been told.
class PackageMistakes {
public:
    // True the first time the mistake is seen at the place; where no code of the package runs
    // (placed false), the first time it is seen there at all. A place told before only looks.
    bool First(PackageMistake kind, bool placed, const CodePlaceKey& key)
    {
        const int32_t what = static_cast<int32_t>(kind) << 1 | (placed ? 1 : 0);
        return placed ? told_.First({what, key.a, key.b, key.c, key.d}) : told_.First({what, 0, 0, 0, 0});
    }
    // The places told of so far, every mistake together.
    size_t Told() const { return told_.Size(); }

private:
    ToldOnce<5> told_;
};

namespace mistakedetail {
// The first time the mistake is made at the place where the package's code runs now (or, where
// none runs, the first time at all). A repeat costs the place's key and one look in the table.
bool FirstAtRunningPlace(SceneContext& scene, PackageMistake kind);
bool FirstAt(SceneContext& scene, PackageMistake kind, const CodePlaceKey& key);
// Tells "text (place)" with the place where the package's code runs now, or text alone; shown:
// on the console also without --verbose.
[[gnu::cold]] void TellAtRunningPlace(SceneContext& scene, const CString8& text, bool shown = false);
[[gnu::cold]] void Tell(const CString8& text, const CString8& place, bool shown = false);
}  // namespace mistakedetail

// Tells "text (place)" the first time the mistake is made where the package's code runs now;
// the text and the place are formatted only then.
template <typename... Args>
void TellMistake(SceneContext& scene, PackageMistake kind, const char* format, const Args&... args)
{
    if (mistakedetail::FirstAtRunningPlace(scene, kind)) [[unlikely]]
        mistakedetail::TellAtRunningPlace(scene, CString8::Formatted(format, args...), ShownWithoutVerbose(kind));
}

// The same for a mistake seen after the code that made it has run (a module load the code
// asked for): at the place it ran then.
template <typename... Args>
void TellMistakeAt(SceneContext& scene, PackageMistake kind, const CodePlaceKey& key, const CString8& place,
                   const char* format, const Args&... args)
{
    if (mistakedetail::FirstAt(scene, kind, key)) [[unlikely]]
        mistakedetail::Tell(CString8::Formatted(format, args...), place, ShownWithoutVerbose(kind));
}

// A sprite recorded that the module's object set does not hold (CheckSpriteHeld asks).
[[gnu::cold]] void TellInvalidSprite(SceneContext& scene, int32_t sprite);
// A shape recorded with a negative width or height, which the list keeps as its low 11 bits.
void CheckShapeSize(SceneContext& scene, int32_t w, int32_t h);
