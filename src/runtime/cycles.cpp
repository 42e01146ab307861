// The cycle stack (see cycles.h): a fixed array of 1000 node ids.
#include "runtime/cycles.h"

#include "runtime/string_buffer.h"
#include "runtime/errors.h"

namespace kel::cycles {

// Emptied before raising, so the Entry destructors that run during the unwinding see a size no
// greater than their depth and pop nothing.
void detail::too_deep() {
  count = 0;
  fire(ErrorId::internal_too_deep);
}

NodeId node_of(const Cell& value) {
  TypeId type = value.type();
  // Object!, error! and port! values keep the node a walk pushes in data1; every other type is
  // taken to keep it in data2.
  return type == TYPE_OBJECT || type == TYPE_ERROR || type == TYPE_PORT ? value.data1 : value.data2;
}

const char* ellipsis(const Cell& value, bool mold) {
  if (!mold) return "...";
  switch (value.type()) {
    case TYPE_BLOCK:
    case TYPE_HASH: return "[...]";
    case TYPE_PAREN: return "(...)";
    case TYPE_MAP: return "#[...]";
    case TYPE_OBJECT: return "make object! [...]";
    default: return "...";
  }
}

bool detect(const Cell& value, Cell* output, int32_t* remaining, bool mold) {
  if (!find(node_of(value))) return false;
  const char* text = ellipsis(value, mold);
  string::concatenate_literal(output, text);
  // Counts the bytes of the ellipsis, e.g. 5 for "[...]" or 18 for "make object! [...]"; that
  // count is what *remaining loses.
  int32_t length = 0;
  while (text[length]) ++length;
  *remaining -= length;
  return true;
}

}  // namespace kel::cycles
