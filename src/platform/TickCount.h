#pragma once
// platform/TickCount.h: a millisecond counter for measuring intervals.
//
// Monotonic (not changed by setting the clock) and 64 bits wide, so unlike the 32-bit
// Windows counter it never wraps. Safe from any thread.

#include <cstdint>

// Milliseconds since an arbitrary fixed moment (the system's boot).
std::uint64_t TickCount();
