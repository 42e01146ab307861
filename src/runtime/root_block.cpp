// The root block (see root_block.h).
#include "runtime/root_block.h"

#include "runtime/series_tail.h"

namespace kel::root {
namespace {
NodeId root_node = 0;
uint32_t image_base = 0;
}  // namespace

// Reserves 1000 cells for the boot image and any kept values.
void init() { root_node = memory::alloc_cells(1000); }
NodeId block() { return root_node; }
// Cell n counts from image_base, which stays 0 in this code.
Cell* cell(uint32_t n) { return memory::buffer_of(root_node)->cells() + image_base + n; }
// The value goes into a new slot at the block's tail.
Cell* keep(const Cell& value) {
  SeriesBuffer* b = memory::buffer_of(root_node);
  Cell* slot = alloc_tail(&b);
  *slot = value;
  return slot;
}

}  // namespace kel::root
