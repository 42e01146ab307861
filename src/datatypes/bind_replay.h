// Bound copies made again the way the last one was bound (bind_replay.cpp):
// what context.cpp's copy_bound_in asks of them.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace kel::context::replay {

// A deep copy of the block (pushed) bound to outer and inner (0: none) as
// the last copy of the same block learnt was bound, when the block's cells
// and both contexts' words are what they were then; else null, nothing
// pushed nor made. held: nonzero while an OuterWords holds outer, the
// same for all its copies (the outer context gains no word meanwhile).
Cell* copy(const Cell* block, NodeId outer, NodeId inner, bool self_flag, uint64_t held);

// The method's function (a function! value whose body is a block) made
// again for the object whose context is outer, as object.cpp makes it (a
// copy of its context; a copy of its body bound to outer with self, then
// to that copy, as the last copy learnt of the same body was bound), in
// one step, when copy would answer for the body; else false, nothing made.
bool copy_method(const Cell& function, NodeId outer, uint64_t held, Cell* made);

// Most of the methods copied for a new object are never called: a copy
// whose record can be frozen (see bind_replay.cpp: Frozen) gets its
// context and info block at once, and in its info block's body cell a
// marker (function::is_deferred_body) naming the object its body is bound
// to. The body is made, exactly as the copy would have made it then, the
// first time anything reads it: function::info's body cell and the plan
// runner's direct reads ask this. Allocates; collects nothing.
void make_deferred_body(const Cell& function);

// The body whose head block is head, made from a record (copy,
// copy_method or make_deferred_body) and holding still exactly the cells
// it was made with: a number naming what it was made from, the same for
// every body made from it (they differ in their nodes alone), with
// *nodes: the contexts its words were bound to (outer, inner, 0 for none),
// then its blocks' nodes in the record's order. Else 0 (not known, or
// changed since). Allocates nothing on the heap of series.
uint64_t made_shape(NodeId head, std::vector<NodeId>* nodes);

// The block of the record's source that a block nested in a body made
// from a record (a block or paren the body holds, at any depth) was made
// from, while it holds still the cells it was made with; else 0. A hint
// for the families of plans (plan_copies.cpp), which compare the cells.
NodeId nested_source(NodeId node);

// A copy of the block was just made and bound by the walk (no hash! in it):
// noted, and at the block's second copy learnt, for the copies after.
void learn(const Cell* block, const Cell* copy, NodeId outer, NodeId inner, bool self_flag);

}  // namespace kel::context::replay
