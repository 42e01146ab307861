// pair!: construction, componentwise arithmetic with its move to point2D!,
// axis access and text (see pair.h for the cell and the arithmetic rules).
#include "datatypes/pair.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/point2d.h"
#include "datatypes/point3d.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/checked_math.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "runtime/series_tail.h"

namespace kel::pair {

namespace {

// Raised by make and to when a spec cannot become a pair: the error names pair! as the target type
// and passes the spec as given.
[[noreturn]] void bad_to_arg(const Cell* spec) {
  Cell type = datatype::make(TYPE_PAIR);
  fire_bad_to_arg(&type, spec);
}

// The error names the datatype of the offending value, not the value itself.
[[noreturn]] void invalid_type(const Cell& value) {
  Cell type = datatype::make(value.type());
  fire(ErrorId::script_invalid_type, &type);
}

// The double is narrowed to single precision first and its bits are then copied with memcpy, which
// avoids reading a float through an integer type.
uint32_t float_bits(double value) {
  float single = static_cast<float>(value);
  uint32_t bits;
  std::memcpy(&bits, &single, sizeof bits);
  return bits;
}

// A point2D! cell: x in data1, y in data2, each a single-precision float.
Cell point(double x, double y) { return make_cell(TYPE_POINT2D, float_bits(x), float_bits(y), 0); }

// Only a one-character name can match, so xx or x1 is never an axis; letter - 32 is the upper-case
// form of a lower-case ASCII letter ('x' is 120, 'X' is 88).
bool is_text_axis(const Cell& word, char letter) {
  std::string_view name = symbol::name(word::symbol_of(word));
  return name.size() == 1 && (name[0] == letter || name[0] == letter - 32);
}

// The signed axes are stored as their two's-complement bits; data1 and the header are left as they
// were.
void set_axes(Cell* cell, int32_t x, int32_t y) {
  cell->data2 = static_cast<uint32_t>(x);
  cell->data3 = static_cast<uint32_t>(y);
}

}  // namespace

// --- Constructors and helpers -------------------------------------------------------

Cell* set_cell(Cell* cell, int32_t x, int32_t y) {
  // data1 is cleared because a pair keeps its axes only in data2 and data3.
  cell->set_type(TYPE_PAIR);
  cell->data1 = 0;
  set_axes(cell, x, y);
  return cell;
}

Cell* push(int32_t x, int32_t y) { return stack::push(make(x, y)); }

// The header is saved because point() builds a whole new cell. Every non-type header bit is then
// restored. Axes beyond 2^24 lose precision in the float: 16777217 becomes 16777216.
void to_point2d(Cell* cell) {
  uint32_t header = cell->header;
  *cell = point(x_of(*cell), y_of(*cell));
  cell->header = (header & ~flags::kTypeMask) | TYPE_POINT2D;
}

// Integers pass through unchanged. A float must satisfy truncates_to_integer, and the cast then
// truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
int32_t get_coordinate(const Cell& number) {
  if (number.is(TYPE_INTEGER)) return integer::get(number);
  double value = number.as_double();
  if (!checked_math::truncates_to_integer(value)) fire(ErrorId::script_invalid_arg, &number);
  return static_cast<int32_t>(value);
}

// Each slot holds the last symbol id found to name that axis. A script that uses both x and X
// makes the slot switch between them, and each switch costs a name read in learn_axis.
uint32_t axis_symbols[2] = {0, 0};

// On a match, the slot is overwritten so that the same word hits the cached id in get_axis next
// time. Any other word leaves both slots alone and gives 0.
int32_t learn_axis(const Cell& word) {
  const uint32_t symbol = word::symbol_of(word);
  int32_t axis = 0;
  if (is_text_axis(word, 'x')) axis = 1;
  else if (is_text_axis(word, 'y')) axis = 2;
  if (axis != 0) axis_symbols[axis - 1] = symbol;
  return axis;
}

// --- Arithmetic -----------------------------------------------------------------------

Cell* do_math(int32_t op) {
  // The left operand is frame slot 0. It is changed in place and returned as the result, so the
  // caller's result is that slot.
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  int32_t rx, ry;
  switch (right->type()) {
    // An integer applies to both axes: 3x4 + 2 gives 5x6.
    case TYPE_INTEGER: rx = ry = integer::get(*right); break;
    case TYPE_PAIR:
      rx = x_of(*right);
      ry = y_of(*right);
      break;
    case TYPE_FLOAT:
    case TYPE_PERCENT: {
      double f = right->as_double();
      // With multiply and divide, a float gives a point even when it is whole: 3x4 * 0.5 gives the
      // point (1.5, 2.0), and 3x4 * 2.0 gives (6.0, 8.0). Division by 0.0 or by infinity follows
      // IEEE rules.
      if (op == kOpMultiply || op == kOpDivide) {
        // A fraction never leaves a pair a pair.
        if (std::isnan(f) || (op == kOpMultiply && std::isinf(f))) fire(ErrorId::script_invalid_arg, right);
        double x = x_of(*left), y = y_of(*left);
        *left = op == kOpMultiply ? point(x * f, y * f) : point(x / f, y / f);
        return left;
      }
      // For the other operators the float is truncated: 3x4 + 1.9 acts as 3x4 + 1 and gives 4x5.
      // NaN and infinity are refused here so that get_coordinate never sees them.
      if (!std::isfinite(f)) fire(ErrorId::script_invalid_arg, right);
      rx = ry = get_coordinate(*right);
      break;
    }
    // A point2D! on the right turns the left into a point as well, and the operation is dispatched
    // again with both operands as points.
    case TYPE_POINT2D:
      to_point2d(left);
      return integer::dispatch_math(op, *left);
    default: invalid_type(*right);
  }
  // do_math_op reports through these cells. The test below treats anything other than an integer
  // left there as a component that left the integers.
  Cell x_result = integer::make(0), y_result = integer::make(0);
  int32_t x = integer::do_math_op(x_of(*left), rx, op, &x_result);
  int32_t y = integer::do_math_op(y_of(*left), ry, op, &y_result);
  if (x_result.is(TYPE_INTEGER) && y_result.is(TYPE_INTEGER)) {
    set_axes(left, x, y);
    return left;
  }
  // A component stopped being an integer: the whole operation again in
  // floating point, on the operands as they were.
  *right = make(rx, ry);
  to_point2d(left);
  to_point2d(right);
  return integer::dispatch_math(op, *left);
}

// Each arithmetic action is a thin entry into do_math with its operator constant.
Cell* add() { return do_math(kOpAdd); }
Cell* subtract() { return do_math(kOpSubtract); }
Cell* multiply() { return do_math(kOpMultiply); }
Cell* divide() { return do_math(kOpDivide); }
Cell* remainder() { return do_math(kOpRemainder); }
Cell* or_t() { return do_math(kOpOr); }
Cell* and_t() { return do_math(kOpAnd); }
Cell* xor_t() { return do_math(kOpXor); }

// The subtraction is done in unsigned arithmetic so that negating -2147483648 wraps instead of
// being signed overflow.
Cell* negate(Cell* pair) {
  // Two's complement: the minimum integer stays itself.
  set_axes(pair, static_cast<int32_t>(0u - pair->data2), static_cast<int32_t>(0u - pair->data3));
  return pair;
}

// Unlike negate, this handler takes its pair from frame slot 0 rather than from an argument.
Cell* absolute() {
  Cell* pair = stack::arguments();
  set_axes(pair, integer::absolute_value(x_of(*pair)), integer::absolute_value(y_of(*pair)));
  return pair;
}

// The part and skip arguments are ignored, so the result is always a swap of the two axes: 3x4
// becomes 4x3.
Cell* reverse(Cell* pair, int, int) {
  std::swap(pair->data2, pair->data3);
  return pair;
}

namespace {

// One axis rounded as an integer with integer!'s rules, in a frame of its
// own (the integer rounding writes the frame's result cell).
int32_t round_axis(int32_t value, RoundRefinements refinements, const Cell* scale) {
  stack::Guard guard;
  stack::mark_native(nullptr);
  Cell* cell = stack::push(integer::make(value));
  // The scale is pushed into the same frame as the value, after it, and rounding reads it through
  // refinements.scale.
  if (scale != nullptr) refinements.scale = stack::push(*scale);
  Cell* result = integer::round_value(cell, refinements);
  // A float scale can make integer rounding give a float. That float is truncated toward zero, and
  // a result outside 32 bits raises an overflow: rounding 7 to 2.5 gives 7.5, which becomes 7.
  if (result->is(TYPE_INTEGER)) return integer::get(*result);
  double rounded = std::trunc(result->as_double());
  if (!checked_math::truncates_to_integer(rounded)) checked_math::overflow();
  return static_cast<int32_t>(rounded);
}

}  // namespace

Cell* round(Cell* value, int to, int even, int down, int half_down, int floor, int ceiling, int half_ceiling) {
  RoundRefinements refinements = RoundRefinements::from_handler(even, down, half_down, floor, ceiling, half_ceiling);
  // to is the index of the scale among the frame's arguments and is negative when /to is absent.
  // In that case a none cell is kept but is never passed on.
  Cell scale = to >= 0 ? stack::arguments()[to] : make_cell(TYPE_NONE);
  if (scale.is(TYPE_MONEY)) {
    Cell call = error_value::call_word();
    Cell money = datatype::make(TYPE_MONEY);
    fire(ErrorId::script_not_related, &call, &money);
  }
  // A pair or a point as the scale gives each axis its own (a point's as
  // floats, whose results are truncated like any float result).
  Cell x_scale = scale, y_scale = scale;
  // A pair scale gives each axis its own integer scale: with 10x5, x is rounded to a multiple of
  // 10 and y to a multiple of 5.
  if (scale.is(TYPE_PAIR)) {
    x_scale = integer::make(x_of(scale));
    y_scale = integer::make(y_of(scale));
  } else if (scale.is(TYPE_POINT2D)) {
    x_scale = float_type::make(point2d::x_of(scale));
    y_scale = float_type::make(point2d::y_of(scale));
  } else if (scale.is(TYPE_POINT3D)) {
    x_scale = float_type::make(point3d::x_of(scale));
    y_scale = float_type::make(point3d::y_of(scale));
  }
  const Cell* xs = to >= 0 ? &x_scale : nullptr;
  const Cell* ys = to >= 0 ? &y_scale : nullptr;
  int32_t x = round_axis(x_of(*value), refinements, xs);
  int32_t y = round_axis(y_of(*value), refinements, ys);
  set_axes(value, x, y);
  return value;
}

Cell* random(Cell* value, int seed, int secure, int) {
  // With /seed, x xor y becomes the seed, so 3x5 and 5x3 seed the generator alike, and the result
  // is unset.
  if (seed >= 0) {
    kel::random::seed(x_of(*value) ^ y_of(*value));
    return stack::set_result(make_cell(TYPE_UNSET));
  }
  int32_t x = x_of(*value), y = y_of(*value);
  // A zero axis stays 0 rather than being passed to int_uniform. Other axes are drawn with
  // int_uniform's rules, secure when /secure is given.
  if (x != 0) x = kel::random::int_uniform(secure >= 0, x);
  if (y != 0) y = kel::random::int_uniform(secure >= 0, y);
  set_axes(value, x, y);
  return value;
}

// --- Construction -----------------------------------------------------------------------

Cell* make(Cell*, Cell* spec, TypeId) {
  // This handler also serves to, as registered in init.
  switch (spec->type()) {
    // An integer sets both axes: 5 gives 5x5.
    case TYPE_INTEGER: return stack::set_result(make(integer::get(*spec), integer::get(*spec)));
    case TYPE_FLOAT: {
      int32_t n = get_coordinate(*spec);
      return stack::set_result(make(n, n));
    }
    case TYPE_PAIR: return stack::set_result(*spec);
    // Each single-precision axis must truncate to an integer: the point (1.7, -2.5) gives 1x-2.
    case TYPE_POINT2D: {
      float x, y;
      std::memcpy(&x, &spec->data1, sizeof x);
      std::memcpy(&y, &spec->data2, sizeof y);
      if (!checked_math::truncates_to_integer(x) || !checked_math::truncates_to_integer(y))
        fire(ErrorId::script_invalid_arg, spec);
      return stack::set_result(make(static_cast<int32_t>(x), static_cast<int32_t>(y)));
    }
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: {
      SeriesBuffer* buffer = block::buffer_of(spec);
      // data1 is the block's head index. count is the number of cells from the head to the tail,
      // and 0 when the head lies past the tail.
      uint32_t count = buffer->cell_count() > spec->data1 ? buffer->cell_count() - spec->data1 : 0;
      const Cell* values = buffer->cells() + spec->data1;
      auto number = [](const Cell& v) { return v.is(TYPE_INTEGER) || v.is(TYPE_FLOAT); };
      // The spec needs at least two numbers at its head, and any cells after them are ignored: [3
      // 4.9 "a"] gives 3x4.
      if (count < 2 || !number(values[0]) || !number(values[1])) fire(ErrorId::syntax_malconstruct, spec);
      Cell first = values[0], second = values[1];
      return stack::set_result(make(get_coordinate(first), get_coordinate(second)));
    }
    case TYPE_STRING: {
      Cell loaded = make_cell(TYPE_UNSET);
      // The string is scanned as source text, and only a text that loads as a pair is accepted:
      // "3x4" gives 3x4. Otherwise the error names the loaded value when the scan found a type,
      // and the string itself when it did not.
      TypeId loaded_type = word::scan_text(string::to_std_string(*spec), &loaded);
      if (loaded_type == TYPE_PAIR && loaded.is(TYPE_PAIR)) return stack::set_result(loaded);
      bad_to_arg(loaded_type != 0 ? &loaded : spec);
    }
    default: bad_to_arg(spec);
  }
}

// --- Text, comparison, access ----------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
  // The text is x, then the letter x, then y. The return value is part less the characters
  // written: 12x-3 writes 5 characters, so a part of 100 returns 95.
  integer::SignedText x = integer::form_signed(x_of(*value));
  integer::SignedText y = integer::form_signed(y_of(*value));
  string::concatenate_literal_part(buffer, x.text, static_cast<uint32_t>(x.length));
  string::concatenate_literal_part(buffer, "x", 1);
  string::concatenate_literal_part(buffer, y.text, static_cast<uint32_t>(y.length));
  return part - x.length - y.length - 1;
}

// A pair molds exactly as it forms; the mold flags and indent are ignored.
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* arg, int32_t part, int32_t) {
  return form(value, buffer, arg, part);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // A point2D! on the right is compared by point2D!'s handler against a copy of the left made into
  // a point. If no such handler is registered, the values are not comparable.
  if (value2->is(TYPE_POINT2D)) {
    auto point_compare = action_handler<Action::compare>(TYPE_POINT2D);
    if (point_compare == nullptr) return kNotComparable;
    Cell as_point = *value1;
    to_point2d(&as_point);
    return point_compare(&as_point, value2, op);
  }
  if (!value2->is(TYPE_PAIR)) return kNotComparable;
  // Ordering is by x first and then by y: 1x9 < 2x0 and 2x1 < 2x3. The op argument is not used for
  // two pairs.
  int32_t x1 = x_of(*value1), x2 = x_of(*value2);
  if (x1 != x2) return x1 < x2 ? -1 : 1;
  int32_t y1 = y_of(*value1), y2 = y_of(*value2);
  if (y1 != y2) return y1 < y2 ? -1 : 1;
  return 0;
}

Cell* pick(Cell* pair, int32_t index, Cell* boxed) {
  // The boxed selector is used when one is given, and the integer index otherwise. Words x and y
  // or integers 1 and 2 select an axis; anything else raises an error.
  Cell selector = boxed != nullptr ? *boxed : integer::make(index);
  int32_t axis = 0;
  if (word::is_any_word(selector.type())) {
    axis = get_axis(selector);
    if (axis == 0) fire(ErrorId::script_cannot_use, &selector, pair);
  } else if (selector.is(TYPE_INTEGER)) {
    axis = integer::get(selector);
    if (axis != 1 && axis != 2) fire(ErrorId::script_out_of_range, &selector);
  } else {
    fire(ErrorId::script_out_of_range, &selector);
  }
  return stack::set_result(integer::make(axis == 1 ? x_of(*pair) : y_of(*pair)));
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool) {
  int32_t axis = 0;
  if (element->is(TYPE_INTEGER)) {
    int32_t n = integer::get(*element);
    if (n == 1 || n == 2) axis = n;
  } else {
    // Only 1, 2, x or y can select an axis; p/3 or p/z raise invalid-path.
    axis = get_axis(*element);
  }
  if (axis == 0) fire(ErrorId::script_invalid_path, path, element);
  // A null value means a read, which pushes the axis as an integer!.
  if (value == nullptr) return stack::push(integer::make(axis == 1 ? x_of(*parent) : y_of(*parent)));
  if (!value->is(TYPE_INTEGER)) invalid_type(*value);
  // The owner of the cell is told of the change once ownership exists.
  if (axis == 1) parent->data2 = value->data2;
  else parent->data3 = value->data2;
  return stack::push(*value);
}

namespace {

// The leaves of add, subtract, multiply and divide (datatype_registry.h):
// do_math's answer where every axis stays an integer (integer_axes),
// declined where do_math would leave the integers, raise or hand over.
template <int32_t kOp>
Cell math_leaf(const Cell* arguments) {
  Cell result;
  // A default Cell{} is the leaf's way of declining. The full handler then takes the operation,
  // including errors and the switch to a point.
  return integer_axes(kOp, arguments[0], arguments[1], &result) ? result : Cell{};
}

}  // namespace

void init() {
  // pair! is registered with no parent. Leaves exist only for add, subtract, multiply and divide,
  // so remainder and the bitwise actions always run do_math.
  DatatypeRecord record(TYPE_PAIR, 0, "pair!");
  record.handle<Action::make>(make)
      .handle<Action::random>(random)
      .handle<Action::to>(make)
      .handle<Action::form>(form)
      .handle<Action::mold>(mold)
      .handle<Action::eval_path>(eval_path)
      .handle<Action::compare>(compare)
      .handle<Action::absolute>(absolute)
      .handle<Action::add>(add)
      .leaf<Action::add>(math_leaf<kOpAdd>)
      .handle<Action::divide>(divide)
      .leaf<Action::divide>(math_leaf<kOpDivide>)
      .handle<Action::multiply>(multiply)
      .leaf<Action::multiply>(math_leaf<kOpMultiply>)
      .handle<Action::negate>(negate)
      .handle<Action::remainder>(remainder)
      .handle<Action::round>(round)
      .handle<Action::subtract>(subtract)
      .leaf<Action::subtract>(math_leaf<kOpSubtract>)
      .handle<Action::and_t>(and_t)
      .handle<Action::or_t>(or_t)
      .handle<Action::xor_t>(xor_t)
      .handle<Action::pick>(pick)
      .handle<Action::reverse>(reverse);
  register_datatype(record);
}

}  // namespace kel::pair
