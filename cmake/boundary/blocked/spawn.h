// Engine code reaches the system through host/ (cmake/boundary/host_boundary.h).
#if !defined(CORVELLO_BOUNDARY_OPEN)
#error "<spawn.h> is not for engine code: reach the system through a host/ header"
#endif
#include_next <spawn.h>
