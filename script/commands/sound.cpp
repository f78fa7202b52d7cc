// Sound commands (escape 0xC6): numbered sounds on the sound manager, and the event-track
// sequencer that scripts poll each frame to keep time with the music.
//
// Without a sound manager every sub-command still reads its operands; the effect is skipped and
// F takes the value it would have with no sound at all.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "audio/event_track_sequencer.h"
#include "audio/sound_manager.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/script_object.h"

namespace {

// Borrowed pointer: the scene keeps ownership. It is null until a manager has been created, as
// CmdSndInit does, so callers test it before use.
CSoundManager* Sound(CScriptObject& o)
{
    return o.scene.soundManager.get();
}

// The sequencer when a track plays; null without a sound manager or an open track.
EventTrackSequencer* ActiveTrack(CScriptObject& o)
{
    CSoundManager* sound = Sound(o);
    EventTrackSequencer* track = sound ? sound->GetSequencer() : nullptr;
    return track && track->IsActive() ? track : nullptr;
}

// track_advance, track_get_beat, track_get_bar: F = 0 without a sound manager, -1 without an active track.
template <typename Ask>
ScriptStep TrackQuery(CScriptObject& o, Ask ask)
{
    // The operand is taken before the manager is tested, so the script's read position moves past
    // it with or without sound.
    const int32_t arg = o.ReadOperand8();
    o.accumulator = 0;
    if (!Sound(o))
        return ScriptStep::kNext;
    EventTrackSequencer* track = ActiveTrack(o);
    o.accumulator = track ? ask(*track, arg) : -1;
    return ScriptStep::kNext;
}

}  // namespace

// F is 1 after a successful Open and also when there is no sound manager. Only a failed Open
// leaves 0, so F = 1 does not prove that a track is playing.
ScriptStep CmdTrackOpen(CScriptObject& o)
{
    CString8 name;
    o.ReadStringOperand(name);
    const int32_t track = o.ReadOperand8();
    const int32_t divisor = o.ReadOperand8();
    o.accumulator = 0;
    const CString8 path = o.scene.services.MakePath("%s", name);
    CSoundManager* sound = Sound(o);
    if (sound && !sound->GetSequencer()->Open(path, track, divisor))
        return ScriptStep::kNext;
    o.accumulator = 1;
    return ScriptStep::kNext;
}

// Splits one event into two script variables: bit 7 goes to flagVar, the low seven bits to
// valueVar. An event of 0x93 gives 128 and 19, so the flag is 0 or 128, not 0 or 1. Without an
// active track neither variable is written.
ScriptStep CmdTrackGetEvent(CScriptObject& o)
{
    const int32_t index = o.ReadOperand8();
    const int32_t flagVar = o.ReadRawU8();
    const int32_t valueVar = o.ReadRawU8();
    EventTrackSequencer* track = ActiveTrack(o);
    if (!track)
        return ScriptStep::kNext;
    const int32_t e = track->GetEvent(index);
    // -1 means there is no event at this index. Only flagVar is written, so valueVar still holds
    // its earlier number and must not be read.
    if (e == -1) {
        setVar(o, flagVar, -1);
        return ScriptStep::kNext;
    }
    setVar(o, flagVar, e & 0x80);
    setVar(o, valueVar, e & 0x7F);
    return ScriptStep::kNext;
}

ScriptStep CmdSndPlay(CScriptObject& o)
{
    const int32_t id = o.ReadOperand8();
    if (CSoundManager* sound = Sound(o))
        (void)sound->PlaySnd(id);
    return ScriptStep::kNext;
}

ScriptStep CmdSndStop(CScriptObject& o)
{
    const int32_t id = o.ReadOperand8();
    if (CSoundManager* sound = Sound(o)) {
        // -1 goes to StopSnd, which takes no number; any other id stops through StopSndById.
        if (id == -1)
            sound->StopSnd();
        else
            sound->StopSndById(id);
    }
    return ScriptStep::kNext;
}

ScriptStep CmdSndVolumeScale(CScriptObject& o)
{
    // Out-of-range operands are pulled to the nearest end: 150 becomes 100 and -5 becomes 0.
    const int32_t v = std::clamp(o.ReadOperand8(), 0, 100);
    if (CSoundManager* sound = Sound(o))
        sound->SetVolumeScale(v);
    return ScriptStep::kNext;
}

ScriptStep CmdSndSetLoops(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    if (CSoundManager* sound = Sound(o))
        sound->SetLoopCount(n);
    return ScriptStep::kNext;
}

ScriptStep CmdSndEnable(CScriptObject& o)
{
    const int32_t on = o.ReadOperand8();
    if (CSoundManager* sound = Sound(o))
        sound->SetEnabled(on != 0);
    return ScriptStep::kNext;
}

// Creates the manager once; a second run finds it in place and neither replaces it nor loads
// again. The manager is stored in the scene before LoadSounds runs, so the loading code can
// already find it there.
ScriptStep CmdSndInit(CScriptObject& o)
{
    if (!o.scene.soundManager) {
        o.scene.soundManager = std::make_unique<CSoundManager>(&o.scene.services, &o.scene.services);
        o.scene.services.LoadSounds();
    }
    return ScriptStep::kNext;
}

ScriptStep CmdSndIsPlaying(CScriptObject& o)
{
    const int32_t id = o.ReadOperand8();
    CSoundManager* sound = Sound(o);
    o.accumulator = sound && sound->IsPlaying(id) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdSndIsAllowed(CScriptObject& o)
{
    CSoundManager* sound = Sound(o);
    o.accumulator = sound && sound->IsSoundAllowed() ? 1 : 0;
    return ScriptStep::kNext;
}

// The operand is the time handed to Advance, whose result becomes F.
ScriptStep CmdTrackAdvance(CScriptObject& o)
{
    return TrackQuery(o, [](EventTrackSequencer& t, int32_t time) { return t.Advance(time); });
}

ScriptStep CmdTrackGetBeat(CScriptObject& o)
{
    return TrackQuery(o, [](EventTrackSequencer& t, int32_t mode) { return t.GetBeat(mode != 0); });
}

ScriptStep CmdTrackGetBar(CScriptObject& o)
{
    return TrackQuery(o, [](EventTrackSequencer& t, int32_t mode) { return t.GetBar(mode != 0); });
}

// The operand byte is a variable number, not a value. Without an active track that variable keeps
// its old content, and F is not touched in either case.
ScriptStep CmdTrackGetTempo(CScriptObject& o)
{
    const int32_t dest = o.ReadRawU8();
    if (EventTrackSequencer* track = ActiveTrack(o))
        setVar(o, dest, track->GetTempo());
    return ScriptStep::kNext;
}

// Has no effect unless a track is active, so a script has to open the track first and set the
// tempo afterwards.
ScriptStep CmdTrackSetTempo(CScriptObject& o)
{
    const int32_t bpm = o.ReadOperand8();
    if (EventTrackSequencer* track = ActiveTrack(o))
        track->SetTempo(bpm);
    return ScriptStep::kNext;
}
