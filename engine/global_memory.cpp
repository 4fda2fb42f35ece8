/*
 * Serves global memory from the C heap.
 */
#include "global_memory.h"

#include <cstdlib>

// Zero bytes becomes one, so null always means failure.
HGLOBAL GlobalAlloc(unsigned, std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void* GlobalLock(HGLOBAL memory) { return memory; }

bool GlobalUnlock(HGLOBAL) { return false; }  // fixed memory holds no lock count

HGLOBAL GlobalFree(HGLOBAL memory) {
  std::free(memory);
  return nullptr;
}
