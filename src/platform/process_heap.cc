#include "platform/process_heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VARUDARA_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARUDARA_OWN_ALLOCATOR 1
#endif
#endif

namespace platform {

#if defined(VARUDARA_OWN_ALLOCATOR)

// The sanitizer's allocator has a heap layout of its own.
bool PrepareShortProcessHeap(size_t) { return false; }

#else

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// The stretch of heap kept out of use (see below); held here so that it stays
// reachable for leak checkers.
void* lead_block = nullptr;

}  // namespace

bool PrepareShortProcessHeap(size_t bytes) {
  if (bytes == 0 || bytes > (size_t{1} << 30) || lead_block != nullptr) return false;
  // One heap: a search thread reuses what the main thread freed instead of
  // starting an arena of its own.
  (void)mallopt(M_ARENA_MAX, 1);
  // Large blocks come from the heap (and so from its huge pages), and freed
  // memory stays for the next block instead of going back to the system.
  (void)mallopt(M_MMAP_THRESHOLD, 256 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 512 << 20);

  const size_t span = bytes + kHugePage;
  void* block = std::malloc(span);
  if (block == nullptr) return false;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + span) & ~(kHugePage - 1);
  bool asked = false;
  if (end > first) {
    asked = madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
  }
  std::free(block);  // back to the top of the heap, kept by the trim threshold
  if (asked && first - start > 64) {
    // The stretch below the first huge page boundary can only have small
    // pages: one block that is never touched keeps later blocks out of it.
    // It is address space only, and the process is short.
    lead_block = std::malloc(first - start - 64);
  }
  return asked;
}

#endif

void ReturnFreeHeapPages() {
#if !defined(VARUDARA_OWN_ALLOCATOR)
  (void)malloc_trim(0);
#endif
}

}  // namespace platform
