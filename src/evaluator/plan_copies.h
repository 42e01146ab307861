// Plans taken over by copies of a function's body (plan_copies.cpp): the
// families of copies, and what plan.cpp asks of them.
#pragma once

#include <cstdint>

#include "evaluator/plan.h"
#include "runtime/memory.h"

namespace kel::plan::copies {

// Whether any copy was ever noted: until then a block's first run looks
// for no family.
extern bool noted;

// `copy` was made from `source` (function::body_copied): it joins the
// family of source (source's own family when it is itself a copy).
void note(NodeId copy, NodeId source);

// A block's first run from index (first), or its third, when it is due to
// be compiled: when it is a copy whose family has a plan it can take over
// (at a first run, only a plan that runs a loop, or one a spare plan
// taken over from the same plan before is at hand for), that plan made for its
// own cells (not yet in the table: no serial, not listed, not armed). Else
// null, with *compile_now set at a first run when the family has no plan
// yet and its copies' first runs make a third run of its code: the block is
// to be compiled now.
Plan* take_over(NodeId node, uint32_t index, bool first, bool* compile_now);

// A block was compiled: when it is a copy, its family takes its plan over
// from now on, unless the family has one already.
void compiled(NodeId node);

// A plan of a freed block, no longer listed nor in the table and never
// to run again: kept for a later take-over to fill, or deleted.
void recycle(Plan* plan);

// The collector's sweep (plan.cpp: sweep): entries whose nodes are about to
// be freed go.
void sweep();

}  // namespace kel::plan::copies
