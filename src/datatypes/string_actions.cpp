// string! search and editing: find, select, append, insert, change, swap,
// take and trim. file!, url!, tag!, email! and ref! inherit them; binary!
// and vector! inherit find and select, so the search also knows bytes and
// packed numbers.
//
// Editing first works out the text to add as one run of characters (the
// value itself when it is a plain text, else a temporary string on the
// evaluation stack holding its form), then writes /dup copies of it into the
// target in one step: the target widens once to the text's unit, room is
// opened once, and the copies are laid down by doubling. A value that shares
// the target's buffer is copied apart first, since opening room would shift
// the characters being read.
//
// An owned string tells its owner of each change, before it and after it
// (append/appended, insert/inserted, change/changed, swap/swaped,
// trim/trimmed; take/taken in series.cpp), with the position and the
// character count concerned, through series::announce: positions, counts
// and the text to add are taken once the owner's handler has run.
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/string_scans.h"
#include "datatypes/string_internal.h"
#include "runtime/actions.h"
#include "runtime/byte_copies.h"
#include "runtime/stack.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "datatypes/ownership.h"
#include "datatypes/runtime_words.h"
#include "runtime/series_tail.h"
#include "runtime/string_units.h"
#include "runtime/unicode.h"

namespace kel::string {

using detail::checked_unit;
using detail::fold;
using detail::kNoPartLimit;
using detail::refinement_argument;

// --- Elements -------------------------------------------------------------------------------

namespace detail {

namespace {
// A vector! element read as a number: sizes 1 and 2 are signed, 4 is a
// signed integer (or a 32-bit float), 8 a double.
double vector_element(const uint8_t* p, uint32_t unit, TypeId element_type) {
  if (element_type == TYPE_FLOAT || element_type == TYPE_PERCENT) {
    if (unit == 4) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  if (element_type == TYPE_CHAR) return unicode::get_char(p, unit);
  switch (unit) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: return static_cast<int16_t>(p[0] | (p[1] << 8));
    default: return static_cast<int32_t>(unicode::get_char(p, 4));
  }
}
}  // namespace

Cell element_value(const Cell* series, uint32_t position) {
  uint32_t unit = element_unit(series);
  const uint8_t* p = memory::buffer_of(series->data2)->head_ptr() + position * unit;
  switch (series->type()) {
    case TYPE_BINARY:
      return make_cell(TYPE_INTEGER, 0, p[0]);
    case TYPE_VECTOR: {
      TypeId element_type = series->data3;
      double number = vector_element(p, unit, element_type);
      if (element_type == TYPE_FLOAT || element_type == TYPE_PERCENT) {
        Cell cell = make_cell(element_type);
        cell.set_double(number);
        return cell;
      }
      if (element_type == TYPE_CHAR) return make_cell(TYPE_CHAR, 0, static_cast<uint32_t>(number));
      return make_cell(TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(number)));
    }
    default:
      return make_cell(TYPE_CHAR, 0, unicode::get_char(p, unit));
  }
}

// --- Search ---------------------------------------------------------------------------------

namespace {
enum class KeyKind : uint8_t { kChar, kBitset, kText, kNumber };

struct Key {
  KeyKind kind;
  uint32_t code_point = 0;  // kChar (folded when the search folds)
  Cell cell{};              // kBitset: the bitset; kText: the text (on the stack)
  double number = 0;        // kNumber
};

// The UTF-8 bytes of a text, as a 1-unit string pushed on the stack: the
// form in which text is sought in a binary!.
Cell* push_utf8_bytes(const Cell* text) {
  std::string bytes = to_std_string(*text);
  Cell* result = push_new(static_cast<uint32_t>(bytes.size()));
  concatenate_literal_part(result, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return result;
}

Key make_key(const Cell* series, const Cell* value) {
  bool binary = series->is(TYPE_BINARY);
  bool vector = series->is(TYPE_VECTOR);
  Key key{KeyKind::kText};
  switch (value->type()) {
    case TYPE_CHAR:
      if (vector) {
        key.kind = KeyKind::kNumber;
        key.number = value->data2;
      } else {
        key.kind = KeyKind::kChar;
        key.code_point = value->data2;
      }
      return key;
    case TYPE_BITSET:
      key.kind = KeyKind::kBitset;
      key.cell = *value;
      return key;
    case TYPE_INTEGER:
    case TYPE_FLOAT:
      if (binary || vector) {
        key.kind = KeyKind::kNumber;
        key.number = value->is(TYPE_INTEGER) ? value->int_at2() : value->as_double();
        return key;
      }
      break;
    case TYPE_BINARY:
      if (!binary) fire(ErrorId::script_invalid_arg, value);
      key.cell = *value;
      return key;
    default:
      if (is_string_like(value->type()) && !value->is(TYPE_TAG)) {
        key.cell = binary ? *push_utf8_bytes(value) : *value;
        return key;
      }
      break;
  }
  // Any other value (a tag! with its angle brackets, a word by its name, a
  // number in text) is sought as its form.
  Cell* formed = push_new(16);
  if (value->is(TYPE_TAG)) {
    concatenate_literal(formed, "<");
    concatenate(formed, value, -1, 0, Concatenate::kAppend);
    concatenate_literal(formed, ">");
  } else {
    actions::form(const_cast<Cell*>(value), formed, nullptr, kNoPartLimit);
  }
  key.cell = binary ? *push_utf8_bytes(formed) : *formed;
  return key;
}
}  // namespace

namespace {
template <class Unit, class Test>
int64_t scan_units(const uint8_t* head, int64_t from, int64_t to, Test&& test) {
  for (int64_t position = from; position < to; ++position) {
    Unit u;
    std::memcpy(&u, head + position * static_cast<int64_t>(sizeof(Unit)), sizeof u);
    if (test(static_cast<uint32_t>(u))) return position;
  }
  return to;
}

// The first position in [from, to) of a text whose character passes test,
// or to.
template <class Test>
int64_t scan_text_units(const uint8_t* head, uint32_t unit, int64_t from, int64_t to, Test&& test) {
  switch (unit) {
    case 1: return scan_units<uint8_t>(head, from, to, test);
    case 2: return scan_units<uint16_t>(head, from, to, test);
    default: return scan_units<uint32_t>(head, from, to, test);
  }
}

// The first position in [from, to) of a one-byte text whose byte b has
// (b | case_bit) == wanted, or to: case_bit 0x20 and wanted a lower-case
// letter find that letter in either case, case_bit 0 finds wanted itself.
// Eight bytes at a time: the lowest byte of the word (x | case_bit..) ^
// wanted.. holds at zero is the first (a borrow can flag a byte above a
// zero one, never one below it).
[[gnu::always_inline]] inline int64_t scan_for_byte(const uint8_t* head, int64_t from, int64_t to, uint32_t wanted,
                                                    uint32_t case_bit) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t spread = kOnes * wanted;
  const uint64_t cases = kOnes * case_bit;
  int64_t position = from;
  for (; position + 8 <= to; position += 8) {
    uint64_t x;
    std::memcpy(&x, head + position, sizeof x);
    const uint64_t d = (x | cases) ^ spread;
    const uint64_t zero = (d - kOnes) & ~d & kHighs;
    if (zero != 0) return position + (std::countr_zero(zero) >> 3);
  }
  for (; position < to; ++position)
    if ((head[position] | case_bit) == wanted) return position;
  return to;
}

// The stretch up to which scan_for_byte searches for a byte that only
// matches itself; past it the C library's search, whose start costs more
// but whose wider steps pay off.
constexpr int64_t kShortScan = 32;

// code_point is folded already when the search folds.
int64_t scan_for_char(const uint8_t* head, uint32_t unit, int64_t from, int64_t to, uint32_t code_point,
                      bool folding) {
  // One byte a character and a key that only matches itself (no letter
  // when the search folds): the C library's byte search.
  if (unit == 1 && (folding ? code_point < 0x80 && code_point - 'A' >= 26u : code_point < 0x100)) {
    if (from >= to) return to;
    if (to - from <= kShortScan) return scan_for_byte(head, from, to, code_point, 0);
    const void* found = std::memchr(head + from, static_cast<int>(code_point), static_cast<size_t>(to - from));
    return found == nullptr ? to : static_cast<const uint8_t*>(found) - head;
  }
  if (!folding) return scan_text_units(head, unit, from, to, [=](uint32_t c) { return c == code_point; });
  if (unit == 1 && code_point < 0x80) {
    // A one-byte text holds no character that folds onto ASCII but ASCII's
    // own: a letter is found in either case by its lower-case bit, any
    // other character as it is.
    if (code_point - 'A' < 26u) return scan_for_byte(head, from, to, code_point | 0x20, 0x20);
    return scan_units<uint8_t>(head, from, to, [=](uint32_t c) { return c == code_point; });
  }
  return scan_text_units(head, unit, from, to, [=](uint32_t c) { return fold(c) == code_point; });
}

int64_t scan_for_bitset(const uint8_t* head, uint32_t unit, int64_t from, int64_t to, const Cell& bitset) {
  const SeriesBuffer* bits = memory::buffer_of(bitset.data2);
  const uint8_t* bytes = bits->data() + bits->offset;
  uint32_t count = bits->used();
  bool complement = (bits->flags & series_flags::kBitsetComplement) != 0;
  return scan_text_units(head, unit, from, to, [=](uint32_t c) {
    uint32_t byte = c >> 3;
    if (byte >= count) return complement;
    return (bytes[byte] & (0x80u >> (c & 7))) != 0;
  });
}
}  // namespace

}  // namespace detail

namespace detail {
namespace {
// Whether the key's characters after its first match the text's from
// position on (the first is matched already); both in their own units.
inline bool rest_matches(const uint8_t* head, uint32_t unit, int64_t position, const uint8_t* key, uint32_t key_unit,
                         uint32_t key_length, bool folding) {
  if ((unit & key_unit) == 1) {
    // Both of a byte a character: the same bytes, or the same ASCII letter
    // in another case, decided here; a byte beyond ASCII folds as below.
    const uint8_t* at = head + position;
    for (uint32_t k = 1; k < key_length; ++k) {
      const uint32_t c = at[k];
      const uint32_t wanted = key[k];
      if (c == wanted) continue;
      if (!folding) return false;
      if ((c | wanted) < 0x80) {
        if ((c | 0x20u) != (wanted | 0x20u) || (c | 0x20u) - 'a' >= 26u) return false;
      } else if (fold(c) != fold(wanted)) {
        return false;
      }
    }
    return true;
  }
  for (uint32_t k = 1; k < key_length; ++k) {
    uint32_t c = unicode::get_char(head + (position + k) * unit, unit);
    uint32_t wanted = unicode::get_char(key + k * key_unit, key_unit);
    if (c != wanted && (!folding || fold(c) != fold(wanted))) return false;
  }
  return true;
}
}  // namespace

int64_t scan_for_text(const Cell& text, const Cell& key, bool folding, bool last) {
  SeriesBuffer* buffer = memory::buffer_of(text.data2);
  const uint32_t unit = checked_unit(buffer);
  const int64_t length = buffer->used() / unit;
  const int64_t from = text.data1;
  SeriesBuffer* key_buffer = memory::buffer_of(key.data2);
  const uint32_t key_unit = checked_unit(key_buffer);
  const int64_t key_length = int64_t{key_buffer->used() / key_unit} - key.data1;
  if (key_length <= 0) return -2;
  const int64_t last_start = length - key_length;
  if (from > last_start) return -1;
  const uint8_t* head = buffer->head_ptr();
  const uint8_t* key_head = key_buffer->head_ptr() + uint64_t{key.data1} * key_unit;
  uint32_t first = unicode::get_char(key_head, key_unit);
  if (folding) first = fold(first);
  const auto count = static_cast<uint32_t>(key_length);
  if (!last) {
    for (int64_t position = from; position <= last_start; ++position) {
      position = scan_for_char(head, unit, position, last_start + 1, first, folding);
      if (position > last_start) break;
      if (rest_matches(head, unit, position, key_head, key_unit, count, folding)) return position;
    }
    return -1;
  }
  for (int64_t position = last_start; position >= from; --position) {
    uint32_t c = unicode::get_char(head + position * unit, unit);
    if ((folding ? fold(c) : c) == first && rest_matches(head, unit, position, key_head, key_unit, count, folding))
      return position;
  }
  return -1;
}
}  // namespace detail

int64_t scan_for_key(const Cell& text, uint32_t from, const Cell& key) {
  SeriesBuffer* buffer = memory::buffer_of(text.data2);
  if (key.is(TYPE_CHAR) && key.data2 < 0x80 && buffer->unit() == 1) {
    // An ASCII character in a one-byte text, the commonest (a delimiter, a
    // vowel): scan_for_char's search for it, folded as below, without the
    // setting up the other widths need.
    const uint32_t length = buffer->used();
    if (from >= length) return -1;
    const int64_t found = detail::scan_for_char(buffer->head_ptr(), 1, from, length, detail::fold(key.data2), true);
    return found < length ? found : -1;
  }
  const uint32_t unit = detail::element_unit(&text);
  const uint32_t length = buffer->used() / unit;
  if (from >= length) return -1;
  const uint8_t* head = buffer->head_ptr();
  const int64_t found = key.is(TYPE_CHAR) ? detail::scan_for_char(head, unit, from, length, detail::fold(key.data2), true)
                                          : detail::scan_for_bitset(head, unit, from, length, key);
  return found < length ? found : -1;
}

bool scan_all_for_ascii_key(const Cell& text, uint32_t from, const Cell& key, void (*take)(void*, uint32_t),
                            void* context) {
  SeriesBuffer* buffer = memory::buffer_of(text.data2);
  if (!(key.is(TYPE_CHAR) && key.data2 < 0x80 && buffer->unit() == 1)) return false;
  // The byte test scan_for_char makes for the folded key: a letter in
  // either case by its lower-case bit, any other byte as it is.
  const uint32_t folded = detail::fold(key.data2);
  const uint32_t case_bit = folded - 'A' < 26u ? 0x20u : 0u;
  const uint32_t wanted = folded | case_bit;
  const uint8_t* head = buffer->head_ptr();
  const int64_t length = buffer->used();
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t spread = kOnes * wanted;
  const uint64_t cases = kOnes * case_bit;
  int64_t position = from;
  // Eight bytes at a time, as scan_for_byte: every byte flagged is looked
  // at again, since a borrow can flag a byte above one that matches.
  for (; position + 8 <= length; position += 8) {
    uint64_t x;
    std::memcpy(&x, head + position, sizeof x);
    const uint64_t d = (x | cases) ^ spread;
    for (uint64_t flagged = (d - kOnes) & ~d & kHighs; flagged != 0; flagged &= flagged - 1) {
      const int64_t at = position + (std::countr_zero(flagged) >> 3);
      if ((head[at] | case_bit) == wanted) take(context, static_cast<uint32_t>(at));
    }
  }
  for (; position < length; ++position)
    if ((head[position] | case_bit) == wanted) take(context, static_cast<uint32_t>(position));
  return true;
}

namespace detail {

namespace {
Found search_from(const Cell* series, const Cell* value, const Search& options) {
  Found none;
  uint32_t length = elements_from_head(series);
  uint32_t index = series->data1;
  if (length == 0) return none;
  if (!options.reverse && index >= length) return none;
  if (options.any || options.with) fire(ErrorId::internal_not_done);
  if (index > length) index = length;

  uint32_t step = 1;
  if (options.skip >= 0) {
    Cell* size = refinement_argument(options.skip);
    if (!size->is(TYPE_INTEGER)) bad_refinement_argument(Refinement::kSkip, size);
    if (size->int_at2() < 1) fire(ErrorId::script_out_of_range, size);
    step = static_cast<uint32_t>(size->int_at2());
  }

  // The range searched: [lower, upper) of positions a match may start at.
  int64_t count = -1;
  if (options.part >= 0) {
    count = part_count(series, refinement_argument(options.part));
    if (count < 1) return none;
  }
  int64_t lower, upper, start;
  int64_t direction = 1;
  int64_t key_bound = length;  // where a text key's comparison must end
  if (options.reverse) {
    if (options.match) return none;
    upper = index;
    lower = count < 0 ? 0 : std::max<int64_t>(0, index - count);
    start = int64_t{index} - 1;
    direction = -1;
    if (start < lower) return none;
  } else {
    lower = index;
    upper = count < 0 ? length : std::min<int64_t>(length, index + count);
    key_bound = upper;
    start = index;
    if (options.last) {
      start = upper - 1;
      direction = -1;
    }
  }

  bool text_series = is_string_like(series->type());
  bool folding = text_series && !options.case_sensitive;
  Key key = make_key(series, value);
  if (key.kind == KeyKind::kChar && folding) key.code_point = fold(key.code_point);
  if (series->is(TYPE_VECTOR) && key.kind != KeyKind::kNumber) return none;

  uint32_t key_length = 1;
  uint32_t key_index = 0;
  uint32_t key_unit = 1;
  if (key.kind == KeyKind::kText) {
    key_length = rs_length(&key.cell);
    key_index = key.cell.data1;
    key_unit = checked_unit(buffer_of(&key.cell));
  }

  // The buffers do not move while the search runs: nothing below allocates.
  uint32_t unit = element_unit(series);
  const uint8_t* head = memory::buffer_of(series->data2)->head_ptr();
  const uint8_t* key_head =
      key.kind == KeyKind::kText ? buffer_of(&key.cell)->head_ptr() + key_index * key_unit : nullptr;
  auto char_at = [&](int64_t position) { return unicode::get_char(head + position * unit, unit); };

  auto matches_at = [&](int64_t position) -> bool {
    switch (key.kind) {
      case KeyKind::kChar: {
        uint32_t c = char_at(position);
        return (folding ? fold(c) : c) == key.code_point;
      }
      case KeyKind::kBitset: {
        uint32_t c = char_at(position);
        const SeriesBuffer* bits = memory::buffer_of(key.cell.data2);
        uint32_t byte = c >> 3;
        if (byte >= bits->used()) return (bits->flags & series_flags::kBitsetComplement) != 0;
        return (bits->data()[bits->offset + byte] & (0x80u >> (c & 7))) != 0;
      }
      case KeyKind::kNumber: {
        const uint8_t* p = head + position * unit;
        if (series->is(TYPE_BINARY)) return p[0] == key.number;
        return vector_element(p, unit, series->data3) == key.number;
      }
      case KeyKind::kText:
        for (uint32_t k = 0; k < key_length; ++k) {
          if (position + k >= key_bound) return false;
          uint32_t c = char_at(position + k);
          uint32_t wanted = unicode::get_char(key_head + k * key_unit, key_unit);
          if (folding ? fold(c) != fold(wanted) : c != wanted) return false;
        }
        return true;
    }
    return false;
  };

  // A character or a bitset sought forward through text, one position at a
  // time (the common find of a delimiter or of a class of characters): a
  // loop of its own per unit width, with the key's test read once.
  if (text_series && direction == 1 && step == 1 && !options.match &&
      (key.kind == KeyKind::kChar || key.kind == KeyKind::kBitset)) {
    int64_t found = key.kind == KeyKind::kChar ? scan_for_char(head, unit, start, upper, key.code_point, folding)
                                               : scan_for_bitset(head, unit, start, upper, key.cell);
    return found < upper ? Found{found, 1} : none;
  }

  // A text sought forward through text: only the positions holding its
  // first character are compared whole, and those are found by the scan.
  if (text_series && direction == 1 && step == 1 && !options.match && key.kind == KeyKind::kText &&
      key_length > 0) {
    uint32_t first = unicode::get_char(key_head, key_unit);
    if (folding) first = fold(first);
    int64_t last_start = upper - int64_t{key_length};
    for (int64_t position = start; position <= last_start; ++position) {
      position = scan_for_char(head, unit, position, last_start + 1, first, folding);
      if (position > last_start) break;
      if (matches_at(position)) return Found{position, key_length};
    }
    return none;
  }

  for (int64_t position = start; position >= lower && position < upper;
       position += direction * static_cast<int64_t>(step)) {
    if (matches_at(position)) return Found{position, key_length};
    if (options.match) break;
  }
  return none;
}
}  // namespace

Found search(const Cell* series, const Cell* value, const Search& options) {
  // The key's temporary strings are dropped after the search; an error
  // leaves the stack to the unwinding.
  Cell* top = stack::top;
  Found found = search_from(series, value, options);
  stack::top = top;
  return found;
}

}  // namespace detail

namespace {
Cell* set_result(const Cell& value) {
  *stack::arguments() = value;
  return stack::arguments();
}

detail::Search search_options(int part, int case_sensitive, int same, int any, int with, int skip,
                              int last, int reverse, int match) {
  detail::Search options;
  options.part = part;
  options.case_sensitive = case_sensitive >= 0 || same >= 0;
  options.any = any >= 0;
  options.with = with >= 0;
  options.skip = skip;
  options.last = last >= 0;
  options.reverse = reverse >= 0;
  options.match = match >= 0;
  return options;
}
}  // namespace

Cell* find(Cell* series, Cell* value, int part, int, int case_sensitive, int same, int any, int with,
           int skip, int last, int reverse, int tail, int match) {
  // A character or bitset sought in a text with no refinement, the
  // commonest find (a character in a set of them, a delimiter): the scan
  // alone, without the search's setting up.
  if ((value->is(TYPE_CHAR) || value->is(TYPE_BITSET)) && is_string_like(series->type()) &&
      (part & case_sensitive & same & any & with & skip & last & reverse & tail & match) == -1) {
    int64_t found = scan_for_key(*series, series->data1, *value);
    if (found < 0) return none::set_result();
    Cell result = *series;
    result.data1 = static_cast<uint32_t>(found);
    return set_result(result);
  }
  // A text sought in a text, forward or from the end (/last), in either
  // case: a scan for its first character and a comparison of the rest.
  if (is_string_like(value->type()) && !value->is(TYPE_TAG) && is_string_like(series->type()) &&
      (part & any & with & skip & reverse & match) == -1) {
    const int64_t found = detail::scan_for_text(*series, *value, (case_sensitive & same) == -1, last >= 0);
    if (found == -1) return none::set_result();
    if (found >= 0) {
      Cell result = *series;
      result.data1 = static_cast<uint32_t>(found) + (tail >= 0 ? rs_length(value) : 0);
      return set_result(result);
    }
  }
  detail::Found found =
      detail::search(series, value, search_options(part, case_sensitive, same, any, with, skip, last, reverse, match));
  if (found.position < 0) return none::set_result();
  Cell result = *series;
  result.data1 = static_cast<uint32_t>(found.position) + (tail >= 0 ? found.length : 0);
  return set_result(result);
}

Cell find_leaf(const Cell* arguments) {
  const Cell& series = arguments[0];
  const Cell& value = arguments[1];
  if (!is_string_like(series.type())) return Cell{};
  if (is_string_like(value.type()) && !value.is(TYPE_TAG)) {
    const int64_t found = detail::scan_for_text(series, value, true, false);
    if (found == -2) return Cell{};
    if (found < 0) return none::value;
    Cell result = series;
    result.data1 = static_cast<uint32_t>(found);
    return result;
  }
  if (!(value.is(TYPE_CHAR) || value.is(TYPE_BITSET))) return Cell{};
  const int64_t found = scan_for_key(series, series.data1, value);
  if (found < 0) return none::value;
  Cell result = series;
  result.data1 = static_cast<uint32_t>(found);
  return result;
}

Cell* select(Cell* series, Cell* value, int part, int, int case_sensitive, int same, int any, int with,
             int skip, int last, int reverse) {
  // A character or bitset sought in a text with no refinement: find's scan,
  // and the character after the one found.
  if ((value->is(TYPE_CHAR) || value->is(TYPE_BITSET)) && is_string_like(series->type()) &&
      (part & case_sensitive & same & any & with & skip & last & reverse) == -1) {
    const int64_t found = scan_for_key(*series, series->data1, *value);
    if (found < 0 || static_cast<uint64_t>(found) + 1 >= detail::elements_from_head(series))
      return none::set_result();
    return set_result(detail::element_value(series, static_cast<uint32_t>(found) + 1));
  }
  detail::Found found =
      detail::search(series, value, search_options(part, case_sensitive, same, any, with, skip, last, reverse, -1));
  if (found.position < 0) return none::set_result();
  uint64_t after = static_cast<uint64_t>(found.position) + found.length;
  if (after >= detail::elements_from_head(series)) return none::set_result();
  return set_result(detail::element_value(series, static_cast<uint32_t>(after)));
}

// --- Editing ------------------------------------------------------------------------------

namespace {
// The characters a value adds to a text: a cell whose text from its index
// is to be added, and how many of its characters. The cell is the value
// itself or a temporary string pushed on the stack.
struct Text {
  Cell cell;
  uint32_t count;
};

// Forms value into the string, keeping at most limit characters of what it
// adds (limit < 0: all).
void form_cut(Cell* into, const Cell* value, int64_t limit) {
  uint32_t before = rs_length_from_head(into);
  Cell* copy = stack::push(*value);
  actions::form(copy, into, nullptr, kNoPartLimit);
  stack::pop(1);
  if (limit >= 0 && rs_length_from_head(into) - before > limit) {
    truncate_to(buffer_of(into), before + static_cast<uint32_t>(limit));
  }
}

Text text_of(const Cell* value, int32_t part, bool only, const Cell* target) {
  TypeId type = value->type();
  if (is_string_like(type) && type != TYPE_TAG) {
    uint32_t count = rs_length(value);
    if (part >= 0 && static_cast<uint32_t>(part) < count) count = static_cast<uint32_t>(part);
    if (value->data2 != target->data2) return {*value, count};
    return {*detail::push_copy(value, value->data1, count, TYPE_STRING), count};
  }

  Cell* text = push_new(16);
  switch (type) {
    case TYPE_CHAR:
      if (part != 0) append_char(buffer_of(text), value->data2);
      break;
    case TYPE_TAG:
      // The angle brackets count towards /part like the text between them.
      concatenate_literal(text, "<");
      concatenate(text, value, -1, 0, Concatenate::kAppend);
      concatenate_literal(text, ">");
      if (part >= 0) truncate_to(buffer_of(text), static_cast<uint32_t>(part));
      break;
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: {
      NodeId block = value->data2;
      uint32_t first = value->data1;
      uint32_t cells = memory::buffer_of(block)->cell_count();
      uint32_t last = first > cells ? first : cells;
      if (!only && part >= 0 && uint64_t{first} + part < last) last = first + static_cast<uint32_t>(part);
      int64_t budget = only ? part : -1;  // with /only, /part counts characters
      for (uint32_t i = first; i < last; ++i) {
        if (budget == 0) break;
        // Re-read the cell each round: forming may allocate and move blocks.
        Cell element = memory::buffer_of(block)->cells()[i];
        uint32_t before = rs_length_from_head(text);
        form_cut(text, &element, budget);
        if (budget > 0) budget -= rs_length_from_head(text) - before;
      }
      break;
    }
    default:
      form_cut(text, value, part);
  }
  return {*text, rs_length(text)};
}

// Writes copies of text's first count characters at position: opening room
// for them (insert) or over the characters there (the tail moving when the
// write passes it). Returns the position just past the copies.
uint32_t put_text(Cell* target, uint32_t position, const Text& text, uint32_t copies, bool insert) {
  uint64_t total = uint64_t{text.count} * copies;
  if (total > 0x7FFFFFFF) fire(ErrorId::internal_no_memory);
  if (total == 0) return position;
  SeriesBuffer* b = detail::widen_to(buffer_of(target), checked_unit(buffer_of(&text.cell)));
  uint32_t unit = b->unit();
  uint32_t length = b->used() / unit;
  if (position > length) position = length;
  memory::check_series_size(uint64_t{total} * unit);
  if (insert) {
    b = detail::open_gap(b, position, static_cast<uint32_t>(total));
  } else if (position + total > length) {
    b = detail::open_gap(b, length, static_cast<uint32_t>(position + total - length));
  }
  SeriesBuffer* s = buffer_of(&text.cell);
  uint32_t source_unit = checked_unit(s);
  uint8_t* at = b->head_ptr() + position * unit;
  detail::copy_chars(at, unit, s->head_ptr() + text.cell.data1 * source_unit, source_unit, text.count);
  if (copies > 1) fill_pattern(at, text.count * unit, copies);
  return position + static_cast<uint32_t>(total);
}

// The /part argument of append and insert: an integer! count, or a position
// in the value's own series (counted from the value's index).
int32_t value_part(const Cell* value, int part) {
  if (part < 0) return -1;
  const Cell* argument = refinement_argument(part);
  if (argument->is(TYPE_INTEGER)) return std::max(0, argument->int_at2());
  if (argument->type() == value->type() && argument->data2 == value->data2) {
    return std::max(0, static_cast<int32_t>(argument->data1) - static_cast<int32_t>(value->data1));
  }
  detail::bad_refinement_argument(detail::Refinement::kPart, argument);
}

// The /dup count (1 without /dup; below 0 counts as 0, as for blocks and
// binaries: no copies are written).
int32_t dup_count(int dup) {
  if (dup < 0) return 1;
  const Cell* argument = refinement_argument(dup);
  if (!argument->is(TYPE_INTEGER)) fire(ErrorId::script_invalid_arg, argument);
  return std::max(0, argument->int_at2());
}

void clamp_index(Cell* series) {
  uint32_t length = rs_length_from_head(series);
  if (series->data1 > length) series->data1 = length;
}

// The characters an append or insert adds (for the owner's notification).
int32_t added_count(Cell* series, const Cell* value, int part, int only, int dup) {
  stack::Guard guard;
  Text text = text_of(value, value_part(value, part), only >= 0, series);
  int64_t copies = dup_count(dup);
  return static_cast<int32_t>(std::min<int64_t>(int64_t{text.count} * copies, 0x7FFFFFFF));
}
}  // namespace

uint32_t insert_value(Cell* target, const Cell* value, int32_t part, bool only, int32_t count, bool at_tail) {
  clamp_index(target);
  uint32_t position = at_tail ? rs_length_from_head(target) : target->data1;
  if (count <= 0) return position;
  // A character, or count copies of it (a padding), written in place: no
  // string is made to carry it. The target widens as for the string that
  // would have carried it, which keeps one byte a character for ASCII only.
  if (value->is(TYPE_CHAR)) {
    if (part == 0) return position;
    uint32_t code_point = value->data2;
    uint32_t carrier_unit = code_point <= 0x7F ? 1 : code_point <= 0xFFFF ? 2 : 4;
    SeriesBuffer* b = detail::widen_to(buffer_of(target), carrier_unit);
    uint32_t unit = b->unit();
    b = detail::open_gap(b, position, static_cast<uint32_t>(count));
    uint8_t* at = b->head_ptr() + position * unit;
    if (unit == 1) {
      std::memset(at, static_cast<int>(code_point), static_cast<uint32_t>(count));
    } else {
      for (int32_t i = 0; i < count; ++i) unicode::put_char(at + i * unit, unit, code_point);
    }
    return position + static_cast<uint32_t>(count);
  }
  // text_of may push a string carrying the text: dropped once it is put
  // (an error leaves the stack to the unwinding).
  Cell* top = stack::top;
  Text text = text_of(value, part, only, target);
  uint32_t after = put_text(target, position, text, static_cast<uint32_t>(count), true);
  stack::top = top;
  return after;
}

namespace {
// Characters that fit the target's unit written at its tail in place, as
// put_text would write them from a carrier string of the same characters:
// the target needs no widening for them, so only room is made.
// (Nobody watches the target: there is nobody to tell.)
[[gnu::always_inline]] inline Cell* append_in_place(Cell* series, SeriesBuffer* target, const uint32_t* code_points,
                                                    uint32_t count) {
  const uint32_t unit = target->unit();
  const uint32_t used = target->used();
  target = detail::reserve(target, uint64_t{count} * unit);
  uint8_t* at = target->head_ptr() + used;
  for (uint32_t i = 0; i < count; ++i) unicode::put_char(at + i * unit, unit, code_points[i]);
  target->tail += count * unit;
  Cell result = *series;
  result.data1 = 0;
  return set_result(result);
}

// A char or an integer appended whole to a string nobody watches, written
// at its tail at once (the char when the string's unit holds it, as the
// carrier insert_value would widen it to does): what insert_value writes,
// without the carrier string an integer's form would take. Null when the
// value is not one of those.
[[gnu::noinline]] Cell* append_scalar(Cell* series, const Cell* value) {
  SeriesBuffer* target = buffer_of(series);
  const uint32_t unit = target->unit();
  if (unit != 1 && unit != 2 && unit != 4) return nullptr;
  if (value->is(TYPE_CHAR)) {
    const uint32_t code_point = value->data2;
    const uint32_t carrier_unit = code_point <= 0x7F ? 1 : code_point <= 0xFFFF ? 2 : 4;
    if (carrier_unit > unit) return nullptr;
    return append_in_place(series, target, &code_point, 1);
  }
  if (value->is(TYPE_INTEGER)) {
    // (integer!'s form writes just these ASCII characters.)
    const integer::SignedText text = integer::form_signed(value->int_at2());
    uint32_t code_points[sizeof text.text];
    const uint32_t count = static_cast<uint32_t>(text.length);
    for (uint32_t i = 0; i < count; ++i) code_points[i] = static_cast<uint8_t>(text.text[i]);
    return append_in_place(series, target, code_points, count);
  }
  return nullptr;
}

// A string of the same width inserted whole into another string nobody
// watches (a padding, a prefix), at the target's index clamped to its tail
// as clamp_index leaves it: the characters after it moved up and the
// value's copied in, as insert_value would do it. Null, having changed
// nothing, when the widths differ.
[[gnu::noinline]] Cell* insert_string(Cell* series, const Cell* value) {
  SeriesBuffer* target = buffer_of(series);
  const uint32_t unit = target->unit();
  const uint32_t value_used = buffer_of(value)->used();
  if (unit != buffer_of(value)->unit() || !(unit == 1 || unit == 2 || unit == 4)) return nullptr;
  // (unit is 1, 2 or 4: a shift by its half, 0, 1 or 2, divides by it.)
  const uint32_t shift = unit >> 1;
  const uint32_t used = target->used();
  const uint32_t position = std::min(series->data1, used >> shift);
  series->data1 = position;
  uint32_t added = 0;
  const uint64_t from = uint64_t{value->data1} << shift;
  if (from < value_used) {
    const uint32_t bytes = value_used - static_cast<uint32_t>(from);
    memory::check_series_size(bytes);
    target = detail::reserve(target, bytes);
    // (Making room may have moved buffers: the value's is read after it.)
    uint8_t* at = target->head_ptr() + (uint64_t{position} << shift);
    std::memmove(at + bytes, at, used - (position << shift));
    runtime::copy_bytes(at, buffer_of(value)->head_ptr() + from, bytes);
    target->tail += bytes;
    added = bytes >> shift;
  }
  Cell result = *series;
  result.data1 = position + added;
  return set_result(result);
}

// append and insert: the owner hears of the characters the value gives now;
// the text and the position (the live tail for append, the index clamped to
// it for insert) are then taken afresh.
Cell* add_text(Cell* series, Cell* value, int part, int only, int dup, bool at_tail) {
  if (at_tail && part < 0 && dup < 0 && value->is(TYPE_STRING) && value->data2 != series->data2 &&
      !ownership::series_owned(*series)) {
    // A string of the same width appended whole to a string nobody watches,
    // the commonest edit of all: its characters copied in at once, as
    // insert_value would copy them.
    SeriesBuffer* target = buffer_of(series);
    const uint32_t unit = target->unit();
    const uint32_t value_used = buffer_of(value)->used();
    if (unit == buffer_of(value)->unit() && (unit == 1 || unit == 2 || unit == 4)) {
      const uint64_t from = uint64_t{value->data1} * unit;
      if (from < value_used) {
        const uint32_t bytes = value_used - static_cast<uint32_t>(from);
        memory::check_series_size(bytes);
        const uint32_t used = target->used();
        target = detail::reserve(target, bytes);
        // (Making room may have moved buffers: the value's is read after it.)
        runtime::copy_bytes(target->head_ptr() + used, buffer_of(value)->head_ptr() + from, bytes);
        target->tail += bytes;
      }
      Cell result = *series;
      result.data1 = 0;
      return set_result(result);
    }
  }
  if (at_tail && part < 0 && dup < 0 && (value->is(TYPE_CHAR) || value->is(TYPE_INTEGER)) &&
      !ownership::series_owned(*series))
    if (Cell* result = append_scalar(series, value)) return result;
  clamp_index(series);
  uint32_t after;
  if (!ownership::series_owned(*series)) {
    // Nobody to tell: the common case of building a string stays lean.
    after = insert_value(series, value, value_part(value, part), only >= 0, dup_count(dup), at_tail);
  } else {
    uint32_t position = at_tail ? rs_length_from_head(series) : series->data1;
    int32_t added = added_count(series, value, part, only, dup);
    series::Stretch stretch = series::announce(*series, at_tail ? runtime_words::append : runtime_words::insert,
                                               value, position, 0, added);
    clamp_index(series);
    stretch.start = at_tail ? rs_length_from_head(series) : series->data1;
    after = insert_value(series, value, value_part(value, part), only >= 0, dup_count(dup), at_tail);
    stretch.part = static_cast<int32_t>(after > stretch.start ? after - stretch.start : 0);
    series::announce_done(*series, at_tail ? runtime_words::appended : runtime_words::inserted, value, stretch);
  }
  Cell result = *series;
  result.data1 = at_tail ? 0 : std::min(after, rs_length_from_head(series));
  return set_result(result);
}
}  // namespace

Cell* append(Cell* series, Cell* value, int part, int only, int dup) {
  return add_text(series, value, part, only, dup, true);
}

Cell* insert(Cell* series, Cell* value, int part, int only, int dup) {
  if (part < 0 && dup < 0 && value->is(TYPE_STRING) && value->data2 != series->data2 &&
      !ownership::series_owned(*series))
    if (Cell* result = insert_string(series, value)) return result;
  return add_text(series, value, part, only, dup, false);
}

Cell* change(Cell* series, Cell* value, int part, int only, int dup) {
  clamp_index(series);
  int32_t copies = dup_count(dup);
  int64_t replaced = part >= 0 ? detail::part_count(series, refinement_argument(part)) : 0;

  stack::Guard guard;
  series::Stretch stretch;
  if (ownership::series_owned(*series)) {
    int64_t added;
    {
      stack::Guard measuring;
      added = int64_t{text_of(value, -1, only >= 0, series).count} * copies;
    }
    int64_t told = std::min<int64_t>(std::max(replaced, added), 0x7FFFFFFF);
    stretch = series::announce(*series, runtime_words::change, value, series->data1, replaced, told);
    // The owner may have changed the string or the value: both are read
    // anew below.
    clamp_index(series);
  }
  uint32_t index = series->data1;
  Text text = text_of(value, -1, only >= 0, series);
  uint32_t after;
  if (part >= 0) {
    replaced = std::clamp<int64_t>(replaced, 0, rs_length(series));
    uint64_t added = uint64_t{text.count} * static_cast<uint32_t>(copies);
    // The replaced stretch first takes the size of what replaces it.
    if (added < static_cast<uint64_t>(replaced)) {
      remove_part(series, static_cast<uint32_t>(added), static_cast<uint32_t>(replaced - added));
    } else if (added > static_cast<uint64_t>(replaced)) {
      if (added > 0x7FFFFFFF) fire(ErrorId::internal_no_memory);
      detail::open_gap(buffer_of(series), index + static_cast<uint32_t>(replaced),
                       static_cast<uint32_t>(added - replaced));
    }
  }
  after = put_text(series, index, text, static_cast<uint32_t>(copies), false);
  stretch.start = index;
  series::announce_done(*series, runtime_words::changed, value, stretch);
  Cell result = *series;
  result.data1 = std::min(after, rs_length_from_head(series));
  return set_result(result);
}

Cell* swap(Cell* series1, Cell* series2) {
  if (!is_string_like(series2->type()) && !series2->is(TYPE_BINARY)) {
    fire(ErrorId::script_invalid_arg, series2);
  }
  if (rs_tail_q(series1) || rs_tail_q(series2)) return set_result(*series1);
  series::SwapStretches stretches = series::announce_swap(*series1, *series2);
  series::Stretch first = stretches.first, second = stretches.second;
  if (stretches.ready()) {
    uint32_t first_char = rs_abs_at(series1, first.start);
    uint32_t second_char = rs_abs_at(series2, second.start);
    // A byte holds no code point above 255.
    if ((series1->is(TYPE_BINARY) && second_char > 255) || (series2->is(TYPE_BINARY) && first_char > 255)) {
      fire(ErrorId::script_invalid_arg, series2);
    }
    SeriesBuffer* b1 = buffer_of(series1);
    poke_char(b1, b1->offset + first.start * b1->unit(), second_char);
    SeriesBuffer* b2 = buffer_of(series2);
    poke_char(b2, b2->offset + second.start * b2->unit(), first_char);
  }
  series::announce_swapped(*series1, *series2, stretches);
  return set_result(*series1);
}

Cell* take(Cell* series, int part, int deep, int last) {
  auto series_take = action_handler<Action::take>(TYPE_SERIES);
  if (series_take == nullptr) actions::unsupported(*series);
  Cell taken = *series_take(series, part, deep, last);
  if (part < 0 && !taken.is(TYPE_NONE)) taken = detail::element_value(&taken, taken.data1);
  return set_result(taken);
}

// --- trim ---------------------------------------------------------------------------------

namespace {
using CodePoints = std::vector<uint32_t>;

CodePoints read_from_index(const Cell* s) {
  uint32_t count = rs_length(s);
  CodePoints chars(count);
  for (uint32_t i = 0; i < count; ++i) chars[i] = rs_abs_at(s, s->data1 + i);
  return chars;
}

// Replaces the characters from the index with chars, which came from them
// and so fit the unit.
void write_from_index(Cell* s, const CodePoints& chars) {
  SeriesBuffer* b = buffer_of(s);
  uint32_t unit = checked_unit(b);
  uint8_t* at = b->head_ptr() + s->data1 * unit;
  for (size_t i = 0; i < chars.size(); ++i) unicode::put_char(at + i * unit, unit, chars[i]);
  b->tail = b->offset + (s->data1 + static_cast<uint32_t>(chars.size())) * unit;
}

CodePoints trimmed_lines(const CodePoints& chars) {
  CodePoints result;
  bool pending_space = false;
  for (uint32_t c : chars) {
    if (detail::is_whitespace(c)) {
      pending_space = !result.empty();
      continue;
    }
    if (pending_space) result.push_back(' ');
    pending_space = false;
    result.push_back(c);
  }
  return result;
}

CodePoints trimmed_ends(const CodePoints& chars, bool head, bool tail) {
  size_t first = 0;
  size_t end = chars.size();
  bool both = !head && !tail;
  if (head || both) {
    while (first < end && detail::is_whitespace(chars[first])) ++first;
  }
  bool line_feed_at_end = false;
  if (tail || both) {
    while (end > first && detail::is_whitespace(chars[end - 1])) {
      if (chars[end - 1] == '\n') line_feed_at_end = true;
      --end;
    }
  }
  if (!both) return CodePoints(chars.begin() + static_cast<std::ptrdiff_t>(first),
                               chars.begin() + static_cast<std::ptrdiff_t>(end));

  // Inside the text, blanks at the start of a line and just before a line
  // feed go too.
  CodePoints result;
  bool line_start = false;
  for (size_t i = first; i < end; ++i) {
    uint32_t c = chars[i];
    if (c == '\n') {
      while (!result.empty() && detail::is_blank(result.back())) result.pop_back();
      result.push_back(c);
      line_start = true;
      continue;
    }
    if (line_start && detail::is_blank(c)) continue;
    line_start = false;
    result.push_back(c);
  }
  if (line_feed_at_end) result.push_back('\n');
  return result;
}

// trimmed_ends done in the buffer, when its result is a stretch of the
// text (with the line feed that ended it, when one did): the blanks of the
// ends alone go, as with /head or /tail, or when no line feed lies between
// the ends. False (nothing changed) otherwise.
bool trim_ends_in_place(Cell* s, bool head, bool tail) {
  SeriesBuffer* b = buffer_of(s);
  const uint32_t unit = checked_unit(b);
  uint8_t* at = b->head_ptr() + uint64_t{s->data1} * unit;
  const uint32_t count = rs_length(s);
  auto char_at = [&](uint32_t i) { return unicode::get_char(at + uint64_t{i} * unit, unit); };
  // (ASCII, the common case, decided here: none of it past the space is
  // whitespace.)
  auto whitespace = [](uint32_t c) { return c <= ' ' ? c >= 1 : c >= 0x80 && detail::is_whitespace(c); };
  const bool both = !head && !tail;
  uint32_t first = 0;
  uint32_t end = count;
  if (head || both) {
    while (first < end && whitespace(char_at(first))) ++first;
  }
  bool line_feed_at_end = false;
  if (tail || both) {
    while (end > first && whitespace(char_at(end - 1))) {
      if (char_at(end - 1) == '\n') line_feed_at_end = true;
      --end;
    }
  }
  if (both) {
    if (unit == 1) {
      if (end > first && std::memchr(at + first, '\n', end - first) != nullptr) return false;
    } else {
      for (uint32_t i = first; i < end; ++i)
        if (char_at(i) == '\n') return false;
    }
  }
  const uint32_t kept = end - first;
  if (first > 0 && kept > 0) std::memmove(at, at + uint64_t{first} * unit, uint64_t{kept} * unit);
  uint32_t length = kept;
  if (both && line_feed_at_end) unicode::put_char(at + uint64_t{length++} * unit, unit, '\n');
  b->tail = b->offset + (s->data1 + length) * unit;
  return true;
}

// Removes, from the index on, every character in set (of count code
// points), moving the kept ones down in the buffer: what is kept came from
// the buffer, so it fits the unit, and the write position never passes the
// read position.
void remove_set_in_place(Cell* s, const uint32_t* set, size_t count) {
  SeriesBuffer* b = buffer_of(s);
  const uint32_t unit = checked_unit(b);
  uint8_t* at = b->head_ptr() + uint64_t{s->data1} * unit;
  const uint32_t length = rs_length(s);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t c = unicode::get_char(at + uint64_t{i} * unit, unit);
    if (std::find(set, set + count, c) != set + count) continue;
    if (kept != i) unicode::put_char(at + uint64_t{kept} * unit, unit, c);
    ++kept;
  }
  b->tail = b->offset + (s->data1 + kept) * unit;
}

// The characters trim/all and trim/with take away: whitespace, or those
// of the /with argument. A short set is kept in place, with no allocation.
class TrimSet {
 public:
  explicit TrimSet(int with) {
    if (with < 0) {
      fill({'\t', '\n', '\r', ' '});
      return;
    }
    const Cell* argument = refinement_argument(with);
    if (argument->is(TYPE_CHAR) || argument->is(TYPE_INTEGER)) {
      fill({argument->data2});
    } else if (is_string_like(argument->type()) || argument->is(TYPE_BINARY)) {
      const uint32_t count = rs_length(argument);
      if (count > std::size(short_)) {
        long_ = read_from_index(argument);
        chars_ = long_.data();
      } else {
        for (uint32_t i = 0; i < count; ++i) short_[i] = rs_abs_at(argument, argument->data1 + i);
      }
      count_ = count;
    } else {
      fire(ErrorId::script_invalid_arg, argument);
    }
  }
  TrimSet(const TrimSet&) = delete;
  TrimSet& operator=(const TrimSet&) = delete;
  const uint32_t* data() const { return chars_; }
  size_t size() const { return count_; }

 private:
  void fill(std::initializer_list<uint32_t> chars) {
    std::copy(chars.begin(), chars.end(), short_);
    count_ = chars.size();
  }
  uint32_t short_[16];
  CodePoints long_;
  const uint32_t* chars_ = short_;
  size_t count_ = 0;
};
}  // namespace

Cell* trim(Cell* series, int head, int tail, int automatic, int lines, int all, int with) {
  clamp_index(series);
  series::Stretch stretch = series::announce(*series, runtime_words::trim, nullptr, series->data1, series::kToTail);
  // Trimming reads from the index to the live tail, wherever the owner left it.
  clamp_index(series);
  if (all < 0 && with < 0 && automatic < 0 && lines < 0 && trim_ends_in_place(series, head >= 0, tail >= 0)) {
    series::announce_done(*series, runtime_words::trimmed, nullptr, stretch);
    return set_result(*series);
  }
  if (all >= 0 || with >= 0) {
    // The set is read whole before the series is written: it may be the
    // series itself.
    const TrimSet set(with);
    remove_set_in_place(series, set.data(), set.size());
    series::announce_done(*series, runtime_words::trimmed, nullptr, stretch);
    return set_result(*series);
  }
  CodePoints chars = read_from_index(series);
  if (automatic >= 0) {
    fire(ErrorId::internal_not_done);
  } else if (lines >= 0) {
    chars = trimmed_lines(chars);
  } else {
    chars = trimmed_ends(chars, head >= 0, tail >= 0);
  }
  write_from_index(series, chars);
  series::announce_done(*series, runtime_words::trimmed, nullptr, stretch);
  return set_result(*series);
}

}  // namespace kel::string
