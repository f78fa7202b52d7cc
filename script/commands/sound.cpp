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

void ReadOperands8(CScriptObject& o, int n)
{
    for (int i = 0; i < n; ++i)
        (void)o.ReadOperand8();
}

ScriptStep TrackOpen(CScriptObject& o)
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

// 49, 51, 52: F = 0 without a sound manager, -1 without an active track.
template <typename Ask>
ScriptStep TrackQuery(CScriptObject& o, Ask ask)
{
    const int32_t arg = o.ReadOperand8();
    o.accumulator = 0;
    if (!Sound(o))
        return ScriptStep::kNext;
    EventTrackSequencer* track = ActiveTrack(o);
    o.accumulator = track ? ask(*track, arg) : -1;
    return ScriptStep::kNext;
}

ScriptStep TrackGetEvent(CScriptObject& o)
{
    const int32_t index = o.ReadOperand8();
    const int32_t flagVar = o.ReadRawU8();
    const int32_t valueVar = o.ReadRawU8();
    EventTrackSequencer* track = ActiveTrack(o);
    if (!track)
        return ScriptStep::kNext;
    const int32_t e = track->GetEvent(index);
    if (e == -1) {
        setVar(o, flagVar, -1);
        return ScriptStep::kNext;
    }
    setVar(o, flagVar, e & 0x80);
    setVar(o, valueVar, e & 0x7F);
    return ScriptStep::kNext;
}

}  // namespace

ScriptStep CmdSound(CScriptObject& o)
{
    switch (o.ReadRawU8()) {
    case 0: {  // snd_play
        const int32_t id = o.ReadOperand8();
        if (CSoundManager* sound = Sound(o))
            (void)sound->PlaySnd(id);
        return ScriptStep::kNext;
    }
    case 1: {  // snd_stop
        const int32_t id = o.ReadOperand8();
        if (CSoundManager* sound = Sound(o)) {
            if (id == -1)
                sound->StopSnd();
            else
                sound->StopSndById(id);
        }
        return ScriptStep::kNext;
    }
    case 2: {  // snd_volume_scale
        const int32_t v = std::clamp(o.ReadOperand8(), 0, 100);
        if (CSoundManager* sound = Sound(o))
            sound->SetVolumeScale(v);
        return ScriptStep::kNext;
    }
    case 3: {  // snd_set_loops
        const int32_t n = o.ReadOperand8();
        if (CSoundManager* sound = Sound(o))
            sound->SetLoopCount(n);
        return ScriptStep::kNext;
    }
    case 4: {  // snd_enable
        const int32_t on = o.ReadOperand8();
        if (CSoundManager* sound = Sound(o))
            sound->SetEnabled(on != 0);
        return ScriptStep::kNext;
    }
    case 5:
    case 144:
    case 145:
    case 146:
    case 151:
        ReadOperands8(o, 1);
        return ScriptStep::kNext;
    case 6:
        o.accumulator = 0;
        return ScriptStep::kNext;
    case 7:  // snd_init
        if (!o.scene.soundManager) {
            o.scene.soundManager = std::make_unique<CSoundManager>(&o.scene.services, &o.scene.services);
            o.scene.services.LoadSounds();
        }
        return ScriptStep::kNext;
    case 8: {  // snd_is_playing
        const int32_t id = o.ReadOperand8();
        CSoundManager* sound = Sound(o);
        o.accumulator = sound && sound->IsPlaying(id) ? 1 : 0;
        return ScriptStep::kNext;
    }
    case 16: {  // snd_is_allowed
        CSoundManager* sound = Sound(o);
        o.accumulator = sound && sound->IsSoundAllowed() ? 1 : 0;
        return ScriptStep::kNext;
    }
    case 32:
    case 33:
    case 148:
    case 149:
    case 150:
        ReadOperands8(o, 3);
        return ScriptStep::kNext;
    case 48:
        return TrackOpen(o);
    case 49:  // track_advance
        return TrackQuery(o, [](EventTrackSequencer& t, int32_t time) { return t.Advance(time); });
    case 50:
        return TrackGetEvent(o);
    case 51:  // track_get_beat
        return TrackQuery(o, [](EventTrackSequencer& t, int32_t mode) { return t.GetBeat(mode != 0); });
    case 52:  // track_get_bar
        return TrackQuery(o, [](EventTrackSequencer& t, int32_t mode) { return t.GetBar(mode != 0); });
    case 53: {  // track_get_tempo
        const int32_t dest = o.ReadRawU8();
        if (EventTrackSequencer* track = ActiveTrack(o))
            setVar(o, dest, track->GetTempo());
        return ScriptStep::kNext;
    }
    case 54: {  // track_set_tempo
        const int32_t bpm = o.ReadOperand8();
        if (EventTrackSequencer* track = ActiveTrack(o))
            track->SetTempo(bpm);
        return ScriptStep::kNext;
    }
    default:  // every value without a row, 147 among them, reads nothing
        return ScriptStep::kNext;
    }
}
