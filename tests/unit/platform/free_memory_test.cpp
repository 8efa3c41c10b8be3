#include "platform/free_memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace launcher::inline platform {
namespace {

// A transfer's buffers, freed when it ends, are what the next transfer takes:
// they stay in the heap while a job runs, and the job's end hands them back.
TEST(FreeMemory, TheHeapKeepsWhatIsFreedUntilItIsHandedBack) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator, or not the C library's, serves this build";
#else
  tune_allocator();
  release_free_memory();
  // 4 MiB in blocks that come from the heap, not from mappings of their own.
  constexpr std::size_t kBlock = 16 * 1024;
  constexpr std::size_t kBlocks = 256;
  constexpr std::size_t kHalf = kBlock * kBlocks / 2;
  std::vector<void*> blocks;
  blocks.reserve(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::malloc(kBlock));
    ASSERT_NE(blocks.back(), nullptr);
  }
  for (void* const block : blocks) std::free(block);

  // keepcost: the free top of the heap, which a trim gives back.
  EXPECT_GE(mallinfo2().keepcost, kHalf) << "the heap was trimmed as the blocks were freed";
  release_free_memory();
  EXPECT_LT(mallinfo2().keepcost, kHalf) << "the free top of the heap was not handed back";
#endif
}

}  // namespace
}  // namespace launcher::inline platform
