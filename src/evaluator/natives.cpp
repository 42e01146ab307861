// The native table (see natives.h).
#include "evaluator/natives.h"

#include "runtime/errors.h"

namespace kel::natives {

namespace {
Entry table[kTableSize + 1];  // by number; slot 0 unused
}

// As static storage these start null, so a number with no installed leaf reads null; leaf() and
// refined_leaf() index without a range check.
Leaf leaves[kTableSize + 1];
RefinedLeaf refined_leaves[kTableSize + 1];

void install(Native native, Entry e) { table[static_cast<uint32_t>(native)] = e; }
void install_leaf(Native native, Leaf leaf) { leaves[static_cast<uint32_t>(native)] = leaf; }
void install_refined_leaf(Native native, RefinedLeaf leaf) { refined_leaves[static_cast<uint32_t>(native)] = leaf; }

void init() {}

// Number 0 and numbers past kTableSize answer null without reading the table, and a number never
// installed answers null too.
Entry entry(uint32_t number) { return number >= 1 && number <= kTableSize ? table[number] : nullptr; }

void call(uint32_t number, bool check_types, const int32_t* refinements) {
  Entry e = entry(number);
  if (e == nullptr) fire(ErrorId::internal_not_done);
  e(check_types, refinements);
}

}  // namespace kel::natives
