// Paths into scalar values with no frame (see scalar_paths.h).
#include "datatypes/scalar_paths.h"

#include <algorithm>

#include "datatypes/date.h"
#include "datatypes/integer.h"
#include "datatypes/pair.h"
#include "datatypes/time.h"
#include "datatypes/tuple.h"

namespace kel::scalar_paths {

namespace {
// A pair's axis by a key as its eval_path takes it: 1 or 2 by an integer,
// x or y by any word; 0 for none.
int32_t pair_axis(const Cell& key) {
  if (key.is(TYPE_INTEGER)) {
    const int32_t n = integer::get(key);
    return n == 1 || n == 2 ? n : 0;
  }
  return pair::get_axis(key);
}

// A tuple's byte index (1-based) by an integer key in range; 0 for none.
uint32_t tuple_byte(const Cell& tuple, const Cell& key) {
  if (!key.is(TYPE_INTEGER)) return 0;
  const int32_t index = integer::get(key);
  return index >= 1 && static_cast<uint32_t>(index) <= tuple::size_of(tuple) ? static_cast<uint32_t>(index) : 0;
}
}  // namespace

bool read_date(const Cell& date, const Cell& key, Cell* out) {
  const int32_t field = date::field_of(key);
  if (field == 0) return false;
  *out = date::get_field(date, field);
  return true;
}

bool read(const Cell& value, const Cell& key, Cell* out) {
  switch (value.type()) {
    case TYPE_PAIR: {
      const int32_t axis = pair_axis(key);
      if (axis == 0) return false;
      *out = integer::make(axis == 1 ? pair::x_of(value) : pair::y_of(value));
      return true;
    }
    case TYPE_TUPLE: {
      const uint32_t index = tuple_byte(value, key);
      if (index == 0) return false;
      *out = integer::make(tuple::bytes_of(value)[index - 1]);
      return true;
    }
    case TYPE_DATE: return read_date(value, key, out);
    case TYPE_TIME: {
      const int32_t field = time_type::field_of(key);
      if (field == 0) return false;
      *out = time_type::get_field(time_type::get(value), field);
      return true;
    }
    default: return false;
  }
}

bool write(Cell* target, const Cell& key, const Cell& value) {
  if (!value.is(TYPE_INTEGER)) return false;
  if (target->is(TYPE_PAIR)) {
    const int32_t axis = pair_axis(key);
    if (axis == 0) return false;
    if (axis == 1) target->data2 = value.data2;
    else target->data3 = value.data2;
    return true;
  }
  if (target->is(TYPE_TUPLE)) {
    const uint32_t index = tuple_byte(*target, key);
    if (index == 0) return false;
    tuple::bytes_of(target)[index - 1] = static_cast<uint8_t>(std::clamp<int64_t>(integer::get(value), 0, 255));
    return true;
  }
  return false;
}

}  // namespace kel::scalar_paths
