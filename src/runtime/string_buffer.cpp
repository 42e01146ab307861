// String buffers (see string_buffer.h).
#include "runtime/string_buffer.h"

#include <cstring>

#include "runtime/stack.h"
#include "runtime/string_units.h"
#include "runtime/series_tail.h"
#include "runtime/unicode.h"

namespace kel::string {

namespace detail {
// Answers the buffer's code-unit width, which every reader and writer here multiplies indexes by;
// any width other than 1, 2 or 4 goes to unicode::bad_unit.
uint32_t checked_unit(const SeriesBuffer* buffer) {
  uint32_t unit = buffer->unit();
  if (unit != 1 && unit != 2 && unit != 4) unicode::bad_unit();
  return unit;
}
}  // namespace detail

using detail::checked_unit;

Cell* rs_make_at(Cell* cell, uint32_t capacity) {
  // A capacity of 0 is raised to 1, so the new string always gets storage; it starts with 1-byte
  // units.
  NodeId node = memory::alloc_codepoints(capacity == 0 ? 1 : capacity, 1);
  *cell = make_value(node);
  return cell;
}

Cell* load_at(Cell* cell, uint32_t length, uint32_t unit) {
  NodeId node = memory::alloc_codepoints(length, unit);
  *cell = make_value(node);
  return cell;
}

Cell* push_new(uint32_t capacity) {
  Cell* cell = stack::push_slot();
  return rs_make_at(cell, capacity);
}

Cell* push_ascii(const char* bytes, uint32_t count) {
  Cell* cell = stack::push_slot();
  // At least 16 units are allocated: count 3 still allocates 16, and the tail is then set to
  // offset + 3.
  load_at(cell, count < 16 ? 16 : count, 1);
  SeriesBuffer* buffer = memory::buffer_of(cell->data2);
  std::memcpy(buffer->head_ptr(), bytes, count);
  buffer->tail = buffer->offset + count;
  return cell;
}

void concatenate_literal(Cell* s, const char* text) {
  concatenate_literal_part(s, text, static_cast<uint32_t>(std::strlen(text)));
}

void concatenate_literal_part(Cell* s, const char* bytes, uint32_t count) {
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  // Growth may move the buffer: b is updated by the call, and p points into the buffer as it now
  // is.
  uint8_t* p = alloc_tail_unit(&b, count * unit);
  if (unit == 1) {
    std::memcpy(p, bytes, count);
  } else {
    // Wider units take each byte as one character, so bytes 0x80 to 0xFF become those code points.
    for (uint32_t i = 0; i < count; ++i) unicode::put_char(p + i * unit, unit, static_cast<uint8_t>(bytes[i]));
  }
}

void append_utf8(Cell* s, std::string_view utf8) {
  unicode::load_utf8_into(reinterpret_cast<const uint8_t*>(utf8.data()),
                          static_cast<uint32_t>(utf8.size()), s, false);
}

std::string to_std_string(const Cell& s) {
  SeriesBuffer* b = buffer_of(&s);
  uint32_t unit = checked_unit(b);
  std::string out;
  // Reading starts at the cell's index scaled by the unit width; an index at or past the tail
  // gives an empty string.
  const uint8_t* p = b->head_ptr() + uint64_t{index_of(&s)} * unit;
  const uint8_t* end = b->tail_ptr();
  if (p >= end) return out;
  // One byte a character at least: ASCII, the commonest text, goes in as
  // it is, the rest encoded.
  out.reserve(static_cast<size_t>(end - p) / unit);
  uint8_t bytes[4];
  for (; p < end; p += unit) {
    uint32_t c = unicode::get_char(p, unit);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The character's encoded bytes, n of them, are written into bytes and appended.
    int32_t n = unicode::encode_char(c, bytes);
    out.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
  }
  return out;
}


}  // namespace kel::string

namespace kel {

void mold_indent(Cell* buffer, int32_t level) {
  // Each level appends four spaces; a level of 0 or below appends nothing.
  for (int32_t i = 0; i < level; ++i) string::concatenate_literal(buffer, "    ");
}

}  // namespace kel
