#include "platform/Memory.h"

#ifdef MP_MIMALLOC
#include <mimalloc.h>

void ConfigureHeap() { mi_option_enable(mi_option_page_reset); }

void ReturnFreeMemory() { mi_collect(true); }

#else
#include <malloc.h>

void ConfigureHeap() {}

void ReturnFreeMemory() { malloc_trim(0); }

#endif
