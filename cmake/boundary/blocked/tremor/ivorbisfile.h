// Engine code reaches the system through host/ (cmake/boundary/host_boundary.h). Tremor and
// libogg decode Ogg Vorbis streams, for audio/ only.
#if !defined(CORVELLO_ENGINE_USES_TREMOR)
#error "<tremor/ivorbisfile.h> is not for engine code: reach the system through a host/ header (Tremor and libogg are declared for audio/ only)"
#endif
#include_next <tremor/ivorbisfile.h>
