// string! storage: the low-level routines on string cells and buffers (see
// string.h), and the helpers the string! actions share (string_internal.h).
//
// Every routine reads the unit from the buffer for each call, since any
// growth or widening may have changed it, and re-reads the buffer after each
// call that may allocate. A string's characters live from the buffer's head
// offset to its tail; the cell's index counts characters from that head.
#include "datatypes/string.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "datatypes/string_internal.h"
#include "runtime/stack.h"
#include "runtime/case_folding.h"
#include "runtime/action_slots.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "datatypes/runtime_words.h"
#include "runtime/series_tail.h"
#include "runtime/unicode.h"

namespace kel::string {

// --- Shared helpers -------------------------------------------------------------------

namespace detail {

uint32_t element_unit(const Cell* series) {
  const SeriesBuffer* buffer = memory::buffer_of(series->data2);
  if (series->is(TYPE_VECTOR) && buffer->unit() == 8) return 8;
  return checked_unit(buffer);
}

SeriesBuffer* reserve(SeriesBuffer* buffer, uint64_t extra_bytes) {
  if (uint64_t{buffer->tail} + extra_bytes <= buffer->size) return buffer;
  // expand_series moves the content to the start of the data area, so the
  // new capacity only has to hold the content and the extra bytes.
  uint64_t need = uint64_t{buffer->used()} + extra_bytes;
  uint64_t size = memory::grown_capacity(buffer->size, std::max<uint64_t>(need, 16));
  return memory::expand_series(buffer, static_cast<uint32_t>(size));
}

SeriesBuffer* widen_to(SeriesBuffer* buffer, uint32_t unit) {
  uint32_t current = checked_unit(buffer);
  if (unit <= current) return buffer;
  if (current == 1) {
    return unit == 2 ? unicode::widen_latin1_to_ucs2(buffer) : unicode::widen_latin1_to_ucs4(buffer);
  }
  return unicode::widen_ucs2_to_ucs4(buffer);
}

SeriesBuffer* open_gap(SeriesBuffer* buffer, uint32_t position, uint32_t count) {
  uint32_t unit = checked_unit(buffer);
  uint32_t length = buffer->used() / unit;
  if (position > length) position = length;
  uint64_t bytes = uint64_t{count} * unit;
  memory::check_series_size(bytes);
  buffer = reserve(buffer, bytes);
  uint8_t* at = buffer->head_ptr() + position * unit;
  std::memmove(at + bytes, at, (length - position) * unit);
  buffer->tail += static_cast<uint32_t>(bytes);
  return buffer;
}

void copy_chars(uint8_t* destination, uint32_t destination_unit, const uint8_t* source,
                uint32_t source_unit, uint32_t count) {
  if (destination_unit == source_unit) {
    std::memmove(destination, source, size_t{count} * source_unit);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    unicode::put_char(destination + i * destination_unit, destination_unit,
                      unicode::get_char(source + i * source_unit, source_unit));
  }
}

Cell* push_copy(const Cell* source, uint32_t position, uint32_t count, TypeId type) {
  uint32_t unit = checked_unit(buffer_of(source));
  Cell* copy = stack::push_slot();
  load_at(copy, count, unit);
  copy->set_type(type);
  SeriesBuffer* from = buffer_of(source);  // re-read: the allocation may have moved it
  SeriesBuffer* to = buffer_of(copy);
  std::memcpy(to->head_ptr(), from->head_ptr() + position * unit, size_t{count} * unit);
  to->tail = to->offset + count * unit;
  return copy;
}

bool is_blank(uint32_t c) {
  return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_whitespace(uint32_t c) {
  return (c >= 1 && c <= 32) || c == 0x85 || c == 0x2028 || c == 0x2029 || is_blank(c);
}

void bad_refinement_argument(Refinement refinement, const Cell* value) {
  const Cell* word = nullptr;
  switch (refinement) {
    case Refinement::kPart: word = &runtime_words::part_refinement; break;
    case Refinement::kSkip: word = &runtime_words::skip_refinement; break;
    case Refinement::kCompare: word = &runtime_words::compare_refinement; break;
  }
  // Before the runtime words exist the message names no refinement.
  Cell name = word->is(TYPE_REFINEMENT) ? *word : make_cell(TYPE_NONE);
  fire(ErrorId::script_invalid_refine_arg, &name, value);
}

int32_t part_count(const Cell* series, const Cell* part) {
  if (part->is(TYPE_INTEGER)) return part->int_at2();
  if (part->type() != series->type() || part->data2 != series->data2) {
    bad_refinement_argument(Refinement::kPart, part);
  }
  return static_cast<int32_t>(part->data1) - static_cast<int32_t>(series->data1);
}

Cell* refinement_argument(int index) { return stack::arguments() + index; }

}  // namespace detail

using detail::checked_unit;
using detail::fold;

// --- Cells --------------------------------------------------------------------------------

Cell* push(const Cell& s) { return stack::push(s); }

// --- Loading ------------------------------------------------------------------------------

Cell* load(const uint8_t* bytes, uint32_t length, Cell* cell, int32_t encoding) {
  if (cell == nullptr) cell = stack::push_slot();
  NodeId node = 0;
  switch (encoding) {
    case kEncodingUtf8:
      node = unicode::load_utf8(bytes, length, 0, nullptr, false);
      break;
    case kEncodingUtf16le: {
      // The bytes may sit at any address; the decoder reads whole 16-bit units.
      std::vector<uint16_t> units(length == 0 ? 1 : length);
      if (length) std::memcpy(units.data(), bytes, size_t{length} * 2);
      node = unicode::load_utf16le(units.data(), length, 0, false);
      break;
    }
    default:
      fire(ErrorId::internal_feature_na);
  }
  *cell = make_value(node);
  return cell;
}

Cell* load_cstr(const char* bytes, uint32_t length, int32_t encoding) {
  return load(reinterpret_cast<const uint8_t*>(bytes), length, nullptr, encoding);
}

Cell* load_in(const uint8_t* bytes, uint32_t length, const Cell* block, int32_t encoding) {
  // The new string stays on the stack until the block holds it.
  Cell* loaded = load(bytes, length, nullptr, encoding);
  Cell value = *loaded;
  Cell* cell = alloc_tail_cell(block);
  *cell = value;
  stack::pop(1);
  return cell;
}

Cell* load_utf8_strict(const uint8_t* bytes, uint32_t length) {
  Cell* cell = stack::push_slot();
  NodeId node = memory::alloc_codepoints(length == 0 ? 1 : length, 1);
  *cell = make_value(node);
  unicode::load_utf8(bytes, length, node, nullptr, false);
  return cell;
}

// --- Reading ------------------------------------------------------------------------------

uint32_t rs_length(const Cell* s) {
  uint32_t length = detail::length_from_head(buffer_of(s));
  uint32_t index = index_of(s);
  return index >= length ? 0 : length - index;
}

uint32_t rs_length_from_head(const Cell* s) { return detail::length_from_head(buffer_of(s)); }

uint8_t* rs_head(Cell* s) {
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  uint32_t length = b->used() / unit;
  if (s->data1 > length) s->data1 = length;
  return b->head_ptr() + s->data1 * unit;
}

uint8_t* rs_tail(const Cell* s) { return buffer_of(s)->tail_ptr(); }

bool rs_tail_q(const Cell* s) {
  const SeriesBuffer* b = buffer_of(s);
  return uint64_t{s->data1} * checked_unit(b) >= b->used();
}

uint32_t rs_abs_at(const Cell* s, uint32_t position) {
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  return unicode::get_char(b->head_ptr() + position * unit, unit);
}

void rs_reset(Cell* s) {
  SeriesBuffer* b = buffer_of(s);
  b->set_unit(1);
  b->tail = b->offset;
  s->data1 = 0;
}

bool rs_skip(Cell* s, int32_t n) {
  int64_t length = rs_length_from_head(s);
  int64_t position = int64_t{s->data1} + n;
  if (position >= 0 && position <= length) s->data1 = static_cast<uint32_t>(position);
  return position >= length;
}

int32_t find_char(const Cell* s, uint32_t code_point) {
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  uint32_t length = b->used() / unit;
  const uint8_t* head = b->head_ptr();
  for (uint32_t i = index_of(s); i < length; ++i) {
    if (unicode::get_char(head + i * unit, unit) == code_point) {
      return static_cast<int32_t>(i - index_of(s));
    }
  }
  return -1;
}

bool has_char(const Cell* s, uint32_t code_point, int32_t step, bool case_sensitive) {
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  uint32_t length = b->used() / unit;
  const uint8_t* head = b->head_ptr();
  uint32_t sought = case_sensitive ? code_point : fold(code_point);
  uint32_t stride = step < 1 ? 1 : static_cast<uint32_t>(step);
  for (uint64_t i = index_of(s); i < length; i += stride) {
    uint32_t c = unicode::get_char(head + i * unit, unit);
    if ((case_sensitive ? c : fold(c)) == sought) return true;
  }
  return false;
}

bool starts_with_literal(const Cell* s, const char* text) {
  size_t count = std::strlen(text);
  if (rs_length(s) < count) return false;
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  const uint8_t* p = b->head_ptr() + index_of(s) * unit;
  for (size_t i = 0; i < count; ++i) {
    if (unicode::get_char(p + i * unit, unit) != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

// --- Writing characters -------------------------------------------------------------------

SeriesBuffer* append_char(SeriesBuffer* buffer, uint32_t code_point) {
  buffer = unicode::widen_for(buffer, code_point, 127);
  uint32_t unit = checked_unit(buffer);
  uint8_t* p = alloc_tail_unit(&buffer, unit);
  unicode::put_char(p, unit, code_point);
  return buffer;
}

SeriesBuffer* overwrite_char(SeriesBuffer* buffer, uint32_t offset, uint32_t code_point) {
  buffer = unicode::widen_for(buffer, code_point, 255);
  uint32_t unit = checked_unit(buffer);
  uint32_t length = buffer->used() / unit;
  if (offset >= length) {
    offset = length;
    buffer = detail::open_gap(buffer, length, 1);
  }
  unicode::put_char(buffer->head_ptr() + offset * unit, unit, code_point);
  return buffer;
}

SeriesBuffer* insert_char(SeriesBuffer* buffer, uint32_t offset, uint32_t code_point) {
  buffer = unicode::widen_for(buffer, code_point, 255);
  uint32_t unit = checked_unit(buffer);
  uint32_t length = buffer->used() / unit;
  if (offset > length) offset = length;
  buffer = detail::open_gap(buffer, offset, 1);
  unicode::put_char(buffer->head_ptr() + offset * unit, unit, code_point);
  return buffer;
}

SeriesBuffer* poke_char(SeriesBuffer* buffer, uint32_t byte_position, uint32_t code_point) {
  uint32_t old_unit = checked_unit(buffer);
  uint32_t index = (byte_position - buffer->offset) / old_unit;
  buffer = unicode::widen_for(buffer, code_point, 255);
  uint32_t unit = buffer->unit();
  unicode::put_char(buffer->head_ptr() + index * unit, unit, code_point);
  return buffer;
}

void remove_char(Cell* s, uint32_t offset) { remove_part(s, offset, 1); }

void remove_part(Cell* s, uint32_t offset, uint32_t count) {
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  uint32_t length = b->used() / unit;
  uint64_t position = uint64_t{s->data1} + offset;
  if (position >= length || count == 0) return;
  if (count > length - position) count = static_cast<uint32_t>(length - position);
  uint8_t* at = b->head_ptr() + position * unit;
  std::memmove(at, at + size_t{count} * unit, (length - position - count) * unit);
  b->tail -= count * unit;
}

void truncate_to(SeriesBuffer* buffer, uint32_t n) {
  uint32_t unit = checked_unit(buffer);
  if (buffer->used() / unit >= n) buffer->tail = buffer->offset + n * unit;
}

SeriesBuffer* convert_width(SeriesBuffer* buffer, uint32_t from, uint32_t to) {
  if (checked_unit(buffer) != from) unicode::bad_unit();
  return detail::widen_to(buffer, to);
}

NodeId widen_copy(const SeriesBuffer* source, NodeId target, uint32_t unit) {
  NodeId source_node = source->node;
  uint32_t source_unit = checked_unit(source);
  uint32_t count = source->used() / source_unit;
  if (target == 0) {
    target = memory::alloc_codepoints(count == 0 ? 1 : count, unit);
  } else {
    SeriesBuffer* t = memory::buffer_of(target);
    t->tail = t->offset;
    t->set_unit(unit);
    detail::reserve(t, uint64_t{count} * unit);
  }
  SeriesBuffer* t = memory::buffer_of(target);
  SeriesBuffer* s = memory::buffer_of(source_node);
  detail::copy_chars(t->head_ptr(), unit, s->head_ptr(), source_unit, count);
  t->tail = t->offset + count * unit;
  return target;
}

// --- Copying text -----------------------------------------------------------------------------

void concatenate(Cell* target, const Cell* source, int32_t part, uint32_t offset, Concatenate mode) {
  if (source->data2 == 0) return;  // a symbol! whose name was never decoded
  if (mode == Concatenate::kAppend && source->data2 != target->data2) {
    // Text of the target's width added at its tail, the commonest case
    // (forming a string into a text): the bytes copied at once.
    SeriesBuffer* t = buffer_of(target);
    const uint32_t unit = t->unit();
    const SeriesBuffer* s = buffer_of(source);
    if (s->unit() == unit && (unit == 1 || unit == 2 || unit == 4)) {
      const uint64_t from = uint64_t{index_of(source)} * unit;
      if (from >= s->used()) return;
      uint64_t bytes = s->used() - from;
      if (part >= 0 && uint64_t{static_cast<uint32_t>(part)} * unit < bytes) bytes = uint64_t{static_cast<uint32_t>(part)} * unit;
      if (bytes == 0) return;
      memory::check_series_size(bytes);
      const uint32_t used = t->used();
      t = detail::reserve(t, bytes);
      // (Making room may have moved buffers: the source's is read after it.)
      std::memcpy(t->head_ptr() + used, buffer_of(source)->head_ptr() + from, bytes);
      t->tail += static_cast<uint32_t>(bytes);
      return;
    }
  }
  uint32_t count = rs_length(source);
  if (part >= 0 && static_cast<uint32_t>(part) < count) count = static_cast<uint32_t>(part);
  if (count == 0) return;

  stack::Guard guard;
  Cell from = *source;
  uint32_t from_index = index_of(source);
  // Copying a string into itself: the source is first set apart, since the
  // gap opened for it would shift or overwrite the characters being read.
  if (source->data2 == target->data2) {
    from = *detail::push_copy(source, from_index, count, TYPE_STRING);
    from_index = 0;
  }

  uint32_t source_unit = checked_unit(buffer_of(&from));
  SeriesBuffer* b = detail::widen_to(buffer_of(target), source_unit);
  uint32_t unit = b->unit();
  uint32_t length = b->used() / unit;
  uint32_t position = length;
  switch (mode) {
    case Concatenate::kAppend:
      b = detail::open_gap(b, length, count);
      break;
    case Concatenate::kInsert:
      position = std::min(offset, length);
      b = detail::open_gap(b, position, count);
      break;
    case Concatenate::kOverwrite:
      position = std::min(offset, length);
      if (uint64_t{position} + count > length) b = detail::open_gap(b, length, position + count - length);
      break;
  }
  SeriesBuffer* s = buffer_of(&from);
  detail::copy_chars(b->head_ptr() + position * unit, unit, s->head_ptr() + from_index * source_unit,
                     source_unit, count);
}

void insert_codepoints(Cell* source, Cell* target, uint32_t count) {
  uint32_t available = rs_length(source);
  if (count > available) count = available;
  if (count == 0) return;
  stack::Guard guard;
  Cell* moved = detail::push_copy(source, source->data1, count, TYPE_STRING);
  uint32_t at = target->data1;
  concatenate(target, moved, -1, at, Concatenate::kInsert);
  // Inside one buffer, an insertion before the source shifts it up.
  uint32_t offset = 0;
  if (source->data2 == target->data2 && at <= source->data1) offset = count;
  remove_part(source, offset, count);
}

void exchange_blocks(uint8_t* base, uint32_t first_length, uint32_t gap, uint32_t second_length) {
  // Three reversals exchange the ranges in place, with no scratch memory: the
  // whole stretch reversed puts them in the new order, each part reversed
  // again restores its own byte order.
  uint8_t* end = base + first_length + gap + second_length;
  std::reverse(base, end);
  std::reverse(base, base + second_length);
  std::reverse(base + second_length, base + second_length + gap);
  std::reverse(base + second_length + gap, end);
}

// --- Hexadecimal ----------------------------------------------------------------------------------

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::array<char, 2> byte_to_hex(uint8_t byte) { return {kHexDigits[byte >> 4], kHexDigits[byte & 15]}; }

std::string to_hex(int32_t value, bool trim) {
  auto bits = static_cast<uint32_t>(value);
  std::string digits(8, '0');
  for (int i = 7; i >= 0; --i, bits >>= 4) digits[static_cast<size_t>(i)] = kHexDigits[bits & 15];
  if (!trim) return digits;
  if (value == 0) return "00";
  return digits.substr(digits.find_first_not_of('0'));
}

// --- Matching ------------------------------------------------------------------------------------

bool char_in_bitset(const Cell* s, const Cell* bitset) {
  if (rs_tail_q(s)) return false;
  uint32_t code_point = rs_abs_at(s, s->data1);
  const SeriesBuffer* bits = memory::buffer_of(bitset->data2);
  uint32_t byte = code_point >> 3;
  if (byte >= bits->used()) return (bits->flags & series_flags::kBitsetComplement) != 0;
  return (bits->data()[bits->offset + byte] & (0x80u >> (code_point & 7))) != 0;
}

bool tag_delimiters(const Cell* s, const Cell* tag) {
  uint64_t closing = uint64_t{s->data1} + rs_length(tag) + 1;
  if (closing >= rs_length_from_head(s)) return false;
  return rs_abs_at(s, s->data1) == '<' && rs_abs_at(s, static_cast<uint32_t>(closing)) == '>';
}

bool match_value(const Cell* s, const Cell* value, int32_t op) {
  switch (value->type()) {
    case TYPE_CHAR: {
      if (rs_tail_q(s)) return false;
      uint32_t c = rs_abs_at(s, s->data1);
      uint32_t sought = value->data2;
      return op == kCmpStrictEqual ? c == sought : fold(c) == fold(sought);
    }
    case TYPE_TAG: {
      if (!tag_delimiters(s, value)) return false;
      Cell text = *s;
      text.data1 += 1;
      return compare_strings(&text, value, op, true) == 0;
    }
    default:
      if (!is_string_like(value->type())) return false;
      return compare_strings(s, value, op, true) == 0;
  }
}

// --- Comparison ----------------------------------------------------------------------------------

namespace {
[[gnu::always_inline]] inline TextView view_of(const Cell* s) { return text_view(s); }

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The first place from i (below count) where two texts of one byte per
// character differ, or count. Runs of eight are compared a word at a time,
// and what is left from four bytes on as its first four and its last four
// (which overlap below eight): short texts, the commonest, take no loop.
[[gnu::always_inline]] inline uint32_t first_difference(const uint8_t* a, const uint8_t* b, uint32_t i,
                                                        uint32_t count) {
  while (i + 8 <= count) {
    const uint64_t x = load8(a + i) ^ load8(b + i);
    if (x != 0) return i + (static_cast<uint32_t>(std::countr_zero(x)) >> 3);  // little-endian: lowest first
    i += 8;
  }
  if (i + 4 <= count) {
    uint32_t x = load4(a + i) ^ load4(b + i);
    if (x != 0) return i + (static_cast<uint32_t>(std::countr_zero(x)) >> 3);
    i = count - 4;
    x = load4(a + i) ^ load4(b + i);
    return x != 0 ? i + (static_cast<uint32_t>(std::countr_zero(x)) >> 3) : count;
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

// Two texts of one byte per character from their heads, over count
// characters: the order of the first place where they differ (-1, 0 when
// none, 1) and in i where comparing stopped. A byte is its code point, so
// the first differing byte settles a case-sensitive comparison; folded,
// two ASCII letters of either case may still be equal, and the search goes
// on past them. A byte above 127 that differs stops it (i at that place,
// the answer 0) for the caller's general loop, which folds with the tables.
[[gnu::always_inline]] inline int32_t compare_bytes(const uint8_t* a, const uint8_t* b, uint32_t count,
                                                    bool case_sensitive, uint32_t& i) {
  i = 0;
  for (;;) {
    i = first_difference(a, b, i, count);
    if (i == count) return 0;
    uint32_t c1 = a[i];
    uint32_t c2 = b[i];
    if (case_sensitive) return c1 > c2 ? 1 : -1;
    if ((c1 | c2) >= 0x80) return 0;
    c1 = c1 - 'a' < 26u ? c1 - ('a' - 'A') : c1;
    c2 = c2 - 'a' < 26u ? c2 - ('a' - 'A') : c2;
    if (c1 != c2) return c1 > c2 ? 1 : -1;
    ++i;
  }
}

// compare_strings' loop over characters of any width from i on, folding
// where they differ unless case_sensitive: the order of the first place
// where they still differ, 0 when none. Apart, so that the commonest texts,
// one byte a character, pay for none of its registers.
[[gnu::noinline]] int32_t compare_chars(TextView a, TextView b, uint32_t i, uint32_t count,
                                        bool case_sensitive) {
  for (; i < count; ++i) {
    uint32_t c1 = unicode::get_char(a.head + i * a.unit, a.unit);
    uint32_t c2 = unicode::get_char(b.head + i * b.unit, b.unit);
    if (c1 == c2) continue;
    if (!case_sensitive) {
      c1 = fold(c1);
      c2 = fold(c2);
    }
    if (c1 != c2) return c1 > c2 ? 1 : -1;
  }
  return 0;
}

// compare_strings for every case but the one it answers itself: two
// texts of one byte a character compared whole.
[[gnu::noinline]] int32_t compare_general(const Cell* first, const Cell* second, int32_t op, bool match) {
  if (first->data2 == second->data2 && index_of(first) == index_of(second)) {
    switch (op) {
      case kCmpSame:
      case kCmpEqual:
      case kCmpNotEqual:
      case kCmpStrictEqual:
      case kCmpFind:
        return 0;
      default:
        break;
    }
  } else if (op == kCmpSame) {
    return -1;
  }

  TextView a = view_of(first);
  TextView b = view_of(second);
  uint32_t count;
  if (match) {
    if (b.length == 0) return op == kCmpFind ? 1 : 0;
    if (b.length > a.length) return 1;
    count = b.length;
  } else {
    if (a.length != b.length) {
      bool equality = op == kCmpEqual || op == kCmpNotEqual || op == kCmpStrictEqual || op == kCmpFind;
      if (equality || b.length == 0) return 1;
    }
    count = std::min(a.length, b.length);
  }

  bool case_sensitive = op == kCmpStrictEqual || op == kCmpCaseSort;
  // Equal characters fold alike: only where they differ is folding asked.
  uint32_t i = 0;
  if ((a.unit & b.unit) == 1) {
    // The commonest texts, one byte per character on both sides.
    if (int32_t order = compare_bytes(a.head, b.head, count, case_sensitive, i)) return order;
  }
  if (i < count) {
    if (int32_t order = compare_chars(a, b, i, count, case_sensitive)) return order;
  }
  if (match || a.length == b.length) return 0;
  return a.length < b.length ? -1 : 1;
}
}  // namespace

// The commonest comparison, two texts of one byte a character compared
// whole (not in match mode), is answered here with the few registers it
// needs: the general road's, apart, are saved only on its own way. Its
// answers are compare_general's: texts of a node compared from one index
// are equal under any operator (the bytes are the same), and /same, which
// asks for that identity, goes the general way.
int32_t compare_strings(const Cell* first, const Cell* second, int32_t op, bool match) {
  const NodeId na = first->data2;
  const NodeId nb = second->data2;
  if (match || op == kCmpSame || na == 0 || nb == 0) return compare_general(first, second, op, match);
  SeriesBuffer* ba = memory::buffer_of(na);
  SeriesBuffer* bb = memory::buffer_of(nb);
  if ((ba->unit() ^ 1) | (bb->unit() ^ 1)) return compare_general(first, second, op, match);
  const uint32_t used_a = ba->used();
  const uint32_t used_b = bb->used();
  const uint32_t index_a = std::min(index_of(first), used_a);
  const uint32_t index_b = std::min(index_of(second), used_b);
  const uint32_t length_a = used_a - index_a;
  const uint32_t length_b = used_b - index_b;
  if (length_a != length_b &&
      (op == kCmpEqual || op == kCmpNotEqual || op == kCmpStrictEqual || op == kCmpFind))
    return 1;
  const uint32_t count = std::min(length_a, length_b);
  const bool case_sensitive = op == kCmpStrictEqual || op == kCmpCaseSort;
  uint32_t i;
  if (int32_t order = compare_bytes(ba->head_ptr() + index_a, bb->head_ptr() + index_b, count, case_sensitive, i))
    return order;
  if (i < count) {
    // A byte above 127 differs: the general loop folds it with the tables.
    const TextView a{ba->head_ptr() + index_a, 1, length_a};
    const TextView b{bb->head_ptr() + index_b, 1, length_b};
    if (int32_t order = compare_chars(a, b, i, count, case_sensitive)) return order;
  }
  return length_a == length_b ? 0 : length_a < length_b ? -1 : 1;
}

bool equal_texts(const Cell* first, const Cell* second) {
  if (first->data2 == second->data2 && index_of(first) == index_of(second)) return true;
  return equal_texts(view_of(first), second);
}

bool equal_texts(const TextView& a, const Cell* second) {
  const TextView b = view_of(second);
  if (a.length != b.length) return false;
  uint32_t i = 0;
  if ((a.unit & b.unit) == 1 && compare_bytes(a.head, b.head, a.length, false, i) != 0) return false;
  for (; i < a.length; ++i) {
    const uint32_t c1 = unicode::get_char(a.head + i * a.unit, a.unit);
    const uint32_t c2 = unicode::get_char(b.head + i * b.unit, b.unit);
    if (c1 != c2 && fold(c1) != fold(c2)) return false;
  }
  return true;
}

// --- Text ------------------------------------------------------------------------------------------


}  // namespace kel::string
