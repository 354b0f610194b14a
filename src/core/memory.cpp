#include <cstdlib>

#include "services.h"

namespace core {

// Callers always pass 1 as the second argument; blocks are single objects.
// A request for 0 bytes still gives a distinct block, so a null result
// always means the allocation failed.
void* MemAlloc(ViUInt32 size, ViUInt32 /*one*/) {
  return std::malloc(size == 0 ? 1 : size);
}

void MemFree(void* block) {
  std::free(block);
}

}  // namespace core
