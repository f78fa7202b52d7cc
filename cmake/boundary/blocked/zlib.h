// Engine code reaches the system through host/ (cmake/boundary/host_boundary.h). zlib is the
// engine's own declared dependency, for core/, graphics/ and net/ only.
#if !defined(CORVELLO_ENGINE_USES_ZLIB)
#error "<zlib.h> is not for engine code: reach the system through a host/ header (zlib is declared for core/, graphics/ and net/ only)"
#endif
// zlib's configuration header includes <unistd.h> itself.
#define CORVELLO_BOUNDARY_OPEN 1
#include_next <zlib.h>
#undef CORVELLO_BOUNDARY_OPEN
