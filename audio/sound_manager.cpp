#include "audio/sound_manager.h"

#include "core/engine_file.h"
#include "platform/engine_control.h"

bool CSoundManager::LoadSounds(int)
{
    // Sounds are read with the players' decoders; without them the set loads empty.
    return CEngineFile::Exists(owner_, owner_->MakePath("s.map"));
}

void CSoundManager::OnPlayerStatus(uintptr_t, intptr_t) {}

void CSoundManager::StopSnd() {}

void CSoundManager::Suspend()
{
    suspended_ = true;
}

void CSoundManager::Resume()
{
    suspended_ = false;
}
