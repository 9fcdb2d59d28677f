#pragma once
// platform/Memory.h: the heap: its settings, and giving its free memory back to the
// system.
//
// The server is linked with mimalloc (the C library's allocator in sanitizer builds).
// An allocator keeps memory it was given for later use; after a burst of large requests
// the process would stay near its peak resident size. Safe from any thread.

// Settings for the server's heap: free pages are given back to the system, not kept.
// Called once at start-up, before other threads exist.
void ConfigureHeap();

// Gives the free memory of the heap (the calling thread's, and what it can reach) back
// to the system.
void ReturnFreeMemory();
