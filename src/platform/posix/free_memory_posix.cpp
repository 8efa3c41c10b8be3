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
  // Fixed thresholds: the allocator would otherwise raise them to the size of
  // the largest block freed so far.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Without this, fixing the threshold above leaves trimming at its default
  // of 128 KiB: the heap's top would go back to the system each time a
  // transfer frees its buffers (a shrink that every CPU must hear of) and be
  // faulted in again by the next. What a job leaves free is handed back by
  // release_free_memory when it ends.
  (void)::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace launcher::inline platform
