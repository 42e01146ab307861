// Copies of a function's body made for a new function, told to the layer
// that keeps plans of blocks.
//
// `func` copies its body literal for each function it makes (function.cpp:
// push) and `make` copies each method of its prototype for the new object
// (object.cpp: rebind_function): deep copies, bound anew. The evaluator
// sets the hook at start-up (plan.cpp: init), so that a copy may take over
// the plan of a block of its family instead of being compiled again
// (plan_copies.cpp). Nothing is told while it is unset.
#pragma once

#include "runtime/memory.h"

namespace kel::function {

extern void (*body_copied)(NodeId copy, NodeId source);

inline void note_body_copy(NodeId copy, NodeId source) {
  if (body_copied != nullptr) body_copied(copy, source);
}

}  // namespace kel::function
