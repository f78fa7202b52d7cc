// The package's sounds through the engine's sound manager: numbered sounds on the music player,
// named sound files on the sound-file player. Without a manager the actions do nothing and the
// queries answer a silent device's values.
#include <algorithm>

#include "audio/sound_manager.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"

namespace {

CSoundManager* Manager(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    return scene ? scene->soundManager.get() : nullptr;
}

bool PlaySound(CVMThread& t)
{
    const auto [id] = PopArguments<1>(t);
    if (CSoundManager* m = Manager(t))
        m->PlaySnd(id);
    return false;
}

// -1 alone means whatever plays; other negative ids reach the manager, which ignores them.
bool StopSound(CVMThread& t)
{
    const auto [id] = PopArguments<1>(t);
    if (CSoundManager* m = Manager(t)) {
        if (id == -1)
            m->StopSnd();
        else
            m->StopSndById(id);
    }
    return false;
}

bool IsSoundPlaying(CVMThread& t)
{
    const auto [id] = PopArguments<1>(t);
    CSoundManager* m = Manager(t);
    t.Push(m && m->IsPlaying(id) ? 1 : 0);
    return false;
}

// The manager keeps a music volume as given, so the range is enforced here.
bool SetMusicVolume(CVMThread& t)
{
    const auto [volume] = PopArguments<1>(t);
    if (CSoundManager* m = Manager(t))
        m->SetMusicVolume(std::clamp(volume, 0, 100));
    return false;
}

bool GetMusicVolume(CVMThread& t)
{
    CSoundManager* m = Manager(t);
    t.Push(m ? m->GetMusicVolume() : 100);
    return false;
}

bool SetSoundLoopCount(CVMThread& t)
{
    const auto [count] = PopArguments<1>(t);
    if (CSoundManager* m = Manager(t))
        m->SetLoopCount(count);
    return false;
}

bool StopSoundFile(CVMThread& t)
{
    const auto [unused] = PopArguments<1>(t);
    if (CSoundManager* m = Manager(t))
        m->StopSoundFile(unused);
    return false;
}

bool PlaySoundFile(CVMThread& t)
{
    const auto [nameOffset, volume, loop] = PopArguments<3>(t);
    const CString8 name = t.PoolStringArgument(nameOffset);
    if (CSoundManager* m = Manager(t))
        m->PlaySoundFile(name, volume, loop != 0 ? 1 : 0);
    return false;
}

// The manager clamps the sound-file volume itself.
bool SetSoundFileVolume(CVMThread& t)
{
    const auto [volume] = PopArguments<1>(t);
    if (CSoundManager* m = Manager(t))
        m->SetSoundFileVolume(volume);
    return false;
}

bool GetSoundFileVolume(CVMThread& t)
{
    CSoundManager* m = Manager(t);
    t.Push(m ? m->GetSoundFileVolume() : 100);
    return false;
}

bool PauseSoundFile(CVMThread& t)
{
    if (CSoundManager* m = Manager(t))
        m->PauseSoundFile();
    return false;
}

bool ResumeSoundFile(CVMThread& t)
{
    if (CSoundManager* m = Manager(t))
        m->ResumeSoundFile();
    return false;
}

}  // namespace

CORVELLO_NATIVE(playSound, PlaySound)
CORVELLO_NATIVE(stopSound, StopSound)
CORVELLO_NATIVE(isSoundPlaying, IsSoundPlaying)
CORVELLO_NATIVE(setMusicVolume, SetMusicVolume)
CORVELLO_NATIVE(getMusicVolume, GetMusicVolume)
CORVELLO_NATIVE(setSoundLoopCount, SetSoundLoopCount)
CORVELLO_NATIVE(stopSoundFile, StopSoundFile)
CORVELLO_NATIVE(playSoundFile, PlaySoundFile)
CORVELLO_NATIVE(setSoundFileVolume, SetSoundFileVolume)
CORVELLO_NATIVE(getSoundFileVolume, GetSoundFileVolume)
CORVELLO_NATIVE(pauseSoundFile, PauseSoundFile)
CORVELLO_NATIVE(resumeSoundFile, ResumeSoundFile)
