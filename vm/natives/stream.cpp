// Music files and internet radio on the stream player, the audio player the sound manager leaves
// free. The player decodes on its own threads; nothing here waits for it.
#include "scene/device_host.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"
#include "vm/well_known_fields.h"

namespace {

DeviceHost* Device(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    return scene ? scene->services.GetDeviceHost() : nullptr;
}

bool OpenStream(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const CString8 text = t.Machine().GetTextLine(t.StringLineOf(string));
    DeviceHost* d = Device(t);
    t.Push(d && d->StreamOpen(text) ? 1 : 0);
    return false;
}

bool CloseStream(CVMThread& t)
{
    if (DeviceHost* d = Device(t))
        d->StreamClose();
    return false;
}

bool PlayStream(CVMThread& t)
{
    if (DeviceHost* d = Device(t))
        d->StreamPlay();
    return false;
}

bool StopStream(CVMThread& t)
{
    if (DeviceHost* d = Device(t))
        d->StreamStop();
    return false;
}

// The script reads its volume back from the global object as it set it; the player clamps.
bool SetStreamVolume(CVMThread& t)
{
    const auto [volume] = PopArguments<1>(t);
    t.Machine().SetEngineField(kFieldStreamVolume, volume);
    if (DeviceHost* d = Device(t))
        d->StreamSetVolume(volume);
    return false;
}

}  // namespace

CORVELLO_NATIVE(openStream, OpenStream)
CORVELLO_NATIVE(closeStream, CloseStream)
CORVELLO_NATIVE(playStream, PlayStream)
CORVELLO_NATIVE(stopStream, StopStream)
CORVELLO_NATIVE(setStreamVolume, SetStreamVolume)
