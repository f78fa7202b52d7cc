// Engine code reaches the system through host/ (cmake/boundary/host_boundary.h). libmad is the
// audio decoder's declared dependency, for audio/ only.
#if !defined(CORVELLO_ENGINE_USES_MAD)
#error "<mad.h> is not for engine code: reach the system through a host/ header (libmad is declared for audio/ only)"
#endif
#include_next <mad.h>
