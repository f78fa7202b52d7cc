// Diagnostic output, the assertion screen, the key layout and key states, random numbers, the
// drag-key mode and its touch area, and the device's identity, platform and language.
#include "core/log.h"
#include "core/random.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"
#include "vm/well_known_fields.h"

namespace {

// Upper bound on the slots a script may ask for; IsKeyHeld also checks the real length of the key
// array.
constexpr int32_t kHeldKeySlots = 35;

bool PrintlnInt(CVMThread& t)
{
    const auto [value] = PopArguments<1>(t);
    Log(kLogWarning, "println: %d", value);
    return false;
}

bool PrintlnString(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const int32_t line = t.StringLineOf(string);
    Log(kLogInfo, "println: %s", t.Machine().GetTextLine(line).CStr());
    return false;
}

// Draws the message over a cleared screen, then ends the program with it.
bool AssertionFailed(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    SceneContext* scene = t.Scene();
    const int32_t m = t.StringLineOf(string);
    // Taken before the line is wrapped below, so that the failure reason carries the message as
    // the script passed it.
    const CString8 message = t.Machine().GetTextLine(m);
    if (scene) {
        // The whole screen, whatever part of it the module's view takes.
        const int32_t w = scene->render.frameWidth;
        const int32_t h = scene->render.frameHeight;
        CDrawList& list = scene->drawList;
        // Drops what the frame has recorded so far, so that only the assertion screen remains in
        // the list.
        list.Reset();
        list.RecordShape(0, 13, 0, 0, w, h);
        list.RecordShape(0, 7, 0, 0, w, h);
        // The headline takes line 1 unless the message lives there.
        const int32_t headline = m == 1 ? 2 : 1;
        DynamicLines& lines = scene->text.dynamicLines;
        // A headline line without a name is marked as in use before its text is set. The size
        // check keeps the index inside inUse.
        if (!lines.Names(headline) && headline < static_cast<int32_t>(lines.inUse.size()))
            lines.inUse[static_cast<size_t>(headline)] = 1;
        t.Machine().SetTextLine(headline, "Assertion:");
        // A message line of 0 or less is no dynamic line: the wrap and the second text are then
        // left out and only the headline shows.
        if (m > 0)
            scene->textTable.WrapLineWithConstants(1, -m, -m, w);
        list.RecordText(0, 3, w / 2, 10, 1, 1, -headline, -32768);
        if (m > 0)
            list.RecordText(0, 3, w / 2, 25, 1, 0, -m, -32768);
        // Set before Fail, so that the flag already stands when the failure is handled.
        scene->run.renderAfterQuit = 1;
        CString8 reason("Assertion: ");
        reason.Append(message);
        scene->services.Fail(reason.CStr());
    }
    // The other natives here return false; this one returns true even without a scene, where
    // nothing is drawn and Fail is not called.
    return true;
}

// Only the low byte of the argument selects the layout, so 257 asks for layout 1. A refusal is
// logged and the script gets no answer.
bool SetKeyMapping(CVMThread& t)
{
    const auto [layout] = PopArguments<1>(t);
    if (!t.Host().LoadKeyMap(static_cast<uint8_t>(layout)))
        Log(kLogWarning, "set_key_mapping: invalid mapping table selected");
    return false;
}

// A slot outside either limit, or a missing scene, reads as 0. The stored byte is sign-extended,
// so 255 reaches the script as -1.
bool IsKeyHeld(CVMThread& t)
{
    const auto [slot] = PopArguments<1>(t);
    SceneContext* scene = t.Scene();
    int32_t held = 0;
    if (scene && slot >= 0 && slot < kHeldKeySlots && slot < scene->input.keyHeld.GetLength())
        held = static_cast<int8_t>(scene->input.keyHeld[slot]);
    t.Push(held);
    return false;
}

// Without a scene or a generator it pushes 0, because the script expects one result on the stack
// in every case.
bool NextRandom(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    MersenneTwister* random = scene ? scene->services.GetRandom() : nullptr;
    t.Push(random ? static_cast<int32_t>(random->Next()) : 0);
    return false;
}

bool ClearFields11To13(CVMThread& t)
{
    const auto [object] = PopArguments<1>(t);
    // The bounds are inclusive and the loop relies on the cleared fields having consecutive
    // numbers.
    for (int32_t k = kFieldClearedFirst; k <= kFieldClearedLast; ++k)
        t.Machine().SetWellKnownField(object, k, 0);
    return false;
}

bool GetDeviceId(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    CString8 id;
    if (!t.Host().GetDeviceID(id))
        id = "deadbeef01deadbeef01deadbeef01deadbeef01";
    t.SetStringText(string, id);
    return false;
}

bool GetPlatformVersion(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    t.SetStringText(string, "getPlatformVersion not supported");
    return false;
}

// Maker and platform fall back separately, and the maker comes first: with neither known the
// script gets "Model Windows Mobile".
bool GetPlatformName(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    CString8 platform("Windows Mobile");
    CString8 maker("Model");
    CString8 answer;
    // The same variable serves both queries; it is read only after a query returned true, so a
    // failed one leaves the default in place.
    if (t.Host().GetPlatformText(answer))
        platform = answer;
    if (t.Host().GetMakerText(answer))
        maker = answer;
    maker.Append(" ");
    maker.Append(platform);
    t.SetStringText(string, maker);
    return false;
}

// The string is looked up before the label number is checked, so a bad string reference is handled
// even when the number is neither 0 nor 1 and the label is dropped.
bool SetDialogLabel(CVMThread& t)
{
    const auto [which, string] = PopArguments<2>(t);
    const int32_t line = t.StringLineOf(string);
    if (which == 0 || which == 1)
        t.Host().SetDialogLabel(which, t.Machine().GetTextLine(line));
    return false;
}

bool GetLanguage(CVMThread& t)
{
    static constexpr struct {
        const char* name;
        const char* code;
    } kCodes[] = {
        {"German", "de_DE"},  {"French", "fr_FR"},     {"Czech", "cz_CZ"}, {"Italian", "it_IT"},
        {"Portuguese", "pt_PT"}, {"Spanish", "sp_SP"}, {"Polish", "pl_PL"},
    };
    const auto [string] = PopArguments<1>(t);
    const CString8 name = t.Host().GetLanguageName();
    // Stays in force when no name matches exactly, which covers an empty name and languages
    // outside the table.
    const char* code = "en_US";
    for (const auto& c : kCodes) {
        if (name == c.name) {
            code = c.code;
            break;
        }
    }
    t.SetStringText(string, code);
    return false;
}

bool SetDragKeyMode(CVMThread& t)
{
    const auto [mode] = PopArguments<1>(t);
    if (SceneContext* scene = t.Scene())
        scene->input.dragMode = mode;
    return false;
}

// Adds as unsigned because signed overflow is undefined in C++; 2147483647 + 1 wraps to
// -2147483648.
int32_t WrappingSum(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Moves the sprite's rectangle to the origin and stores it in the target. An origin at (100, 50)
// with a sprite left of -8 and top of -16 gives x 92 and y 34; width and height are copied
// unchanged.
bool SetTouchArea(CVMThread& t)
{
    const auto [origin, target, sprite] = PopArguments<3>(t);
    CClassVM& vm = t.Machine();
    vm.SetWellKnownField(target, kFieldRectX,
                         WrappingSum(vm.GetWellKnownField(origin, kFieldOriginX), vm.GetWellKnownField(sprite, kFieldSpriteLeft)));
    vm.SetWellKnownField(target, kFieldRectY,
                         WrappingSum(vm.GetWellKnownField(origin, kFieldOriginY), vm.GetWellKnownField(sprite, kFieldSpriteTop)));
    vm.SetWellKnownField(target, kFieldRectWidth, vm.GetWellKnownField(sprite, kFieldSpriteWidth));
    vm.SetWellKnownField(target, kFieldRectHeight, vm.GetWellKnownField(sprite, kFieldSpriteHeight));
    return false;
}

}  // namespace

CORVELLO_NATIVE(printlnInt, PrintlnInt)
CORVELLO_NATIVE(printlnString, PrintlnString)
CORVELLO_NATIVE(assertionFailed, AssertionFailed)
CORVELLO_NATIVE(set_key_mapping, SetKeyMapping)
CORVELLO_NATIVE(isKeyHeld, IsKeyHeld)
CORVELLO_NATIVE(nextRandom, NextRandom)
CORVELLO_NATIVE(clearFields11To13, ClearFields11To13)
CORVELLO_NATIVE(getDeviceId, GetDeviceId)
CORVELLO_NATIVE(getPlatformVersion, GetPlatformVersion)
CORVELLO_NATIVE(getPlatformName, GetPlatformName)
CORVELLO_NATIVE(setDialogLabel, SetDialogLabel)
CORVELLO_NATIVE(getLanguage, GetLanguage)
CORVELLO_NATIVE(setDragKeyMode, SetDragKeyMode)
CORVELLO_NATIVE(setTouchArea, SetTouchArea)
