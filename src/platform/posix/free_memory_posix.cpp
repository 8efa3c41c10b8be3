#include "platform/free_memory.hpp"

// Any C library header says which library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace launcher::inline platform {

void release_free_memory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void tune_allocator() {
#if defined(__GLIBC__)
  (void)::mallopt(M_ARENA_MAX, 1);
  // A fixed threshold: the allocator would otherwise raise it to the size of
  // the largest block freed so far.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace launcher::inline platform
