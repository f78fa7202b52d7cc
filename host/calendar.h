#pragma once

// The wall clock and the operating system's time-zone rules.

#include <cstdint>
#include <ctime>

namespace host {

// Seconds since 1970-01-01 UTC. Under the virtual clock: a fixed date (2011-01-01 00:00 UTC)
// plus the virtual ticks, so a run sees the same dates every time.
int64_t WallClockSeconds();

constexpr int64_t kVirtualWallClockStart = 1293840000;

// Seconds east of UTC in effect at a UTC instant.
int32_t UtcOffsetAt(int64_t utcSeconds);

// Seconds east of UTC for a local date and time, given as its seconds counted as if it were
// UTC; the zone's rules decide whether daylight time applies.
int32_t UtcOffsetOfLocal(int64_t localSeconds);

}  // namespace host
