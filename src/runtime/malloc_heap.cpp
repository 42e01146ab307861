// The C library's heap, set up once at start.
//
// Plans, their vectors and the other structures the runtime allocates with
// new and malloc grow the heap to tens of megabytes in a program that makes
// many plans (objects made per use, each with its methods' plans), and
// every 4 KiB page of it costs a page fault the first time it is touched:
// on a virtual machine that is more time than the instructions that fill
// it. As the series frames do (memory.cpp, kHugePageBudget), the heap's
// first kHugeHeapBytes ask for huge pages: one fault per 2 MiB, and fewer
// TLB misses over plans spread across the heap.
//
// The allocator grows its heap by moving the break, and a range asks for
// huge pages only once it is mapped, so the range is mapped first: one
// block of kHugeHeapBytes taken from the heap's top (below the mapping
// threshold, so from the break) and given back at once. Its pages are not
// touched, so it costs no memory until used; the trim threshold is set
// above it so that the allocator never gives it back (and a range mapped
// again would be of 4 KiB pages). Past it the heap grows as before, in
// 4 KiB pages: a program with a heap that large may run on a system whose
// memory is fragmented, where each huge page fault waits for the kernel to
// compact memory.
//
// Setting either threshold fixes both (the allocator no longer raises them
// as large blocks are freed): the mapping threshold is set where the
// allocator's own raising stops, so blocks up to kMostFromHeap come from
// the heap whatever was freed before.
#include "runtime/malloc_heap.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kel::malloc_heap {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeHeapBytes = size_t{30} << 20;
// The allocator refuses a mapping threshold above 32 MiB (its own limit
// for raising it).
constexpr size_t kMostFromHeap = size_t{32} << 20;
constexpr size_t kTrimThreshold = size_t{64} << 20;
bool prepared = false;
}  // namespace

void prepare() {
  if (prepared) return;
  prepared = true;
#if defined(__GLIBC__) && !defined(KEL_SANITIZE)
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMostFromHeap)) == 0) return;
  if (mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 0) return;
  void* block = std::malloc(kHugeHeapBytes);
  if (block == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + kHugeHeapBytes) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  std::free(block);
#endif
}

}  // namespace kel::malloc_heap
