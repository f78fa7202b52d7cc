#include "audio/sound_manager.h"

#include "core/engine_file.h"
#include "core/owner_services.h"

bool CSoundManager::LoadSounds(int)
{
    // Sounds are read with the players' decoders; without them the set loads empty.
    return services_ != nullptr && CEngineFile::Exists(services_->Owner(), services_->MakePath("s.map"));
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
