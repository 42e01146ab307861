// The native table (see natives.h).
#include "evaluator/natives.h"

#include "runtime/errors.h"

namespace kel::natives {

Entry table[kTableSize + 1];  // by number; slot 0 unused
Leaf leaves[kTableSize + 1];

void install(Native native, Entry e) { table[static_cast<uint32_t>(native)] = e; }
void install_leaf(Native native, Leaf leaf) { leaves[static_cast<uint32_t>(native)] = leaf; }

void init() {}

void no_entry() { fire(ErrorId::internal_not_done); }

}  // namespace kel::natives
