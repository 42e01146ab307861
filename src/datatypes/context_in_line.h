// The accessors of context.h read at every field of every object made or
// copied (its words, their count, its values, its self cell), in line, for
// the code that makes objects and copies their methods (object.cpp,
// bind_replay.cpp, context.cpp). They read what context.h's calls read,
// and the same rule holds: re-read them after anything that may allocate.
// (Elsewhere the calls are kept: taken in line in every file, they changed
// how hot loops that seldom read them were laid out.)
#pragma once

#include "datatypes/context.h"
#include "runtime/hash_table.h"

namespace kel::context::in_line {
// The word block of a context's word table, as hash_table::get_words reads
// it (the table's record is the data of its byte series).
[[gnu::always_inline]] inline SeriesBuffer* words_block(NodeId context) {
  const Cell* head = memory::buffer_of(context)->cells();
  const auto* record = reinterpret_cast<const hash_table::Record*>(memory::buffer_of(head->data1)->head_ptr());
  return memory::buffer_of(static_cast<NodeId>(record->block));
}
[[gnu::always_inline]] inline Cell* self_cell(NodeId context) { return memory::buffer_of(context)->cells() + 1; }
[[gnu::always_inline]] inline uint32_t word_count(NodeId context) { return words_block(context)->cell_count(); }
[[gnu::always_inline]] inline Cell* word_at(NodeId context, uint32_t index) {
  return words_block(context)->cells() + index;
}
[[gnu::always_inline]] inline Cell* values_head(NodeId context) {
  const Cell* c = cell(context);
  if (c->data2 == 0) return nullptr;
  if (c->header & flags::kStackValues) return stack::bottom + (c->data2 - 1);
  return memory::buffer_of(c->data2)->cells();
}
}  // namespace kel::context::in_line
