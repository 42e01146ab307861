// A plan taken over by its block's words when the block is bound again to
// another context of the same layout (plan.h).
//
// `make object!` binds its spec block in place to each new object, and
// `bind` does the same on request: a spec run once per object would
// otherwise find its plan's snapshot differing at every run and be compiled
// again until it ran from its cells for good. When the only cells that
// differ from the snapshot are words once bound to one context and now to
// another, at the same index, the plan's snapshot, instructions and method
// paths are bound to the new context alike, and the plan stands.
//
// Invariants: only words of contexts the plan reads through their cells
// (neither the global context nor the plan's local function context, whose
// words it reads by slot) are moved; no word of the old context may stay in
// the cells, so that every instruction bound to it follows the cells; the
// call sites forget their callees (their frames name the words they knew).
// The snapshot equals the cells afterwards.
//
// A move the bind walk itself reports (memory::note_moved_words: every
// word of one context in the cells moved to another, nothing else
// written) needs no comparing: holds() (plan.cpp) reads it from the log of
// changes and has move_words() take the plan over.
#include <cstring>

#include "datatypes/word.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/plan.h"

namespace kel::plan {

using interpreter::internal::same_cell;

bool detail::rebind(Plan* plan) {
  NodeId from = 0;
  NodeId to = 0;
  // Where the first word that moved lies: the words before it are looked
  // at again for being bound to the old context.
  size_t first_cover = 0;
  uint32_t first_index = 0;
  for (size_t c = 0; c < plan->covers.size(); ++c) {
    const Cover& cover = plan->covers[c];
    if (memory::node_is_free(cover.node)) return false;
    SeriesBuffer* buffer = memory::buffer_of(cover.node);
    if (buffer->unit() != sizeof(Cell) || buffer->cell_count() != cover.index + cover.count) return false;
    const Cell* live = buffer->cells() + cover.index;
    const Cell* kept = plan->snapshot.data() + cover.offset;
    for (uint32_t i = 0; i < cover.count; ++i) {
      if (same_cell(live[i], kept[i])) {
        // A word still bound to the old context: its instructions would
        // not follow the others.
        if (live[i].data1 == from && from != 0 && word::is_any_word(live[i].type())) return false;
        continue;
      }
      if (live[i].header != kept[i].header || live[i].data2 != kept[i].data2 || live[i].data3 != kept[i].data3 ||
          !word::is_any_word(live[i].type()))
        return false;
      if (from == 0) {
        from = kept[i].data1;
        to = live[i].data1;
        first_cover = c;
        first_index = i;
      } else if (kept[i].data1 != from || live[i].data1 != to) {
        return false;
      }
    }
  }
  if (from == 0 || to == 0) return false;
  for (size_t c = 0; c <= first_cover; ++c) {
    const Cover& cover = plan->covers[c];
    const Cell* live = memory::buffer_of(cover.node)->cells() + cover.index;
    const uint32_t stop = c == first_cover ? first_index : cover.count;
    for (uint32_t i = 0; i < stop; ++i)
      if (live[i].data1 == from && word::is_any_word(live[i].type())) return false;
  }
  return move_words(plan, from, to);
}

bool detail::move_words(Plan* plan, NodeId from, NodeId to) {
  using interpreter::internal::global_context;
  if (from == global_context || to == global_context || from == plan->local_context || to == plan->local_context)
    return false;
  const auto bound_elsewhere = [plan](const Cell& cell) {
    return word::is_any_word(cell.type()) && cell.data1 != global_context && cell.data1 != plan->local_context;
  };
  if (!plan->rebound_listed) {
    for (Op& op : plan->code)
      if (bound_elsewhere(op.cell)) plan->rebound.push_back(&op.cell);
    for (Cell& cell : plan->snapshot)
      if (bound_elsewhere(cell)) plan->rebound.push_back(&cell);
    plan->rebound_listed = true;
  }
  // The listed cells are words, and stay words: only their binding moves.
  for (Cell* cell : plan->rebound)
    if (cell->data1 == from) cell->data1 = to;
  for (MethodPath& method : plan->methods)
    if (method.head.data1 == from && word::is_any_word(method.head.type())) method.head.data1 = to;
  // A site keeps the callee it learnt: it is still good while the word
  // holds that very cell (same_callee), and of the word's binding it kept
  // only the context that names the frame it opens.
  for (CallSite& site : plan->calls)
    if (site.frame.word_context == from) site.frame.word_context = to;
  return true;
}

}  // namespace kel::plan
