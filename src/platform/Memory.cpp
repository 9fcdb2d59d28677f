#include "platform/Memory.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under AddressSanitizer or ThreadSanitizer the heap is the sanitizer's. The C library's
// own allocator, which malloc_trim walks, is then not set up before the threads start,
// and two threads that trim at once race in its set-up: there is nothing of it to give
// back anyway.
void ReturnFreeMemory() {}
#else
void ReturnFreeMemory() { malloc_trim(0); }
#endif
