#pragma once
// platform/Memory.h: giving the heap's free memory back to the system.
//
// The C library's allocator keeps memory it was given for later use: after a burst of
// large requests the process would stay at its peak resident size for good. Safe from
// any thread; it takes the allocator's own locks, arena by arena, for a few milliseconds.

// Returns the free pages of every heap arena to the system.
void ReturnFreeMemory();
