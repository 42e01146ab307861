// The C library's heap, where the runtime's own structures live (plans and
// their vectors, hash indexes, the records' room): how it is set up once at
// start (malloc_heap.cpp).
#pragma once

namespace kel::malloc_heap {

// Makes the first kHugeHeapBytes of the heap's growth ask for huge pages,
// and keeps that part mapped across frees. Idempotent; does nothing where
// the allocator is not the system's own (the sanitizers').
void prepare();

}  // namespace kel::malloc_heap
