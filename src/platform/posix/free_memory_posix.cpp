#include "platform/free_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace launcher::platform {

void release_free_memory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace launcher::platform
