// integer!: constructors, the checked arithmetic core and the actions.
//
// Arithmetic handlers read their operands from the current frame (the first
// cell is also the result). An integer on the left and a number of another
// type on the right is handed over: float!, percent! and time! to the float
// arithmetic, the compound types (pair!, points, tuple!, vector!, date!,
// money!) to their own handlers, with the operands swapped where that type
// expects itself on the left.
#include "datatypes/integer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/logic.h"
#include "datatypes/money.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/actions.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/number_parsers.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "datatypes/runtime_words.h"
#include "runtime/series_tail.h"

namespace kel::integer {

Cell* push(int32_t value) { return stack::push(make(value)); }

Cell* box(int32_t value) { return stack::set_result(make(value)); }

Cell* make_at(Cell* cell, int32_t value) {
  cell->set_type(TYPE_INTEGER);
  cell->data2 = static_cast<uint32_t>(value);
  return cell;
}

int32_t absolute_value(int32_t value) { return checked_math::absolute(value); }

// std::to_chars writes no terminating NUL, so length is taken from the end pointer; twelve chars
// hold the longest text, the eleven of -2147483648.
SignedText form_signed(int32_t value) {
  SignedText out{};
  std::to_chars_result r = std::to_chars(out.text, out.text + sizeof out.text, value);
  out.length = static_cast<int32_t>(r.ptr - out.text);
  return out;
}

// The return value is meaningful only when the answer stays an integer; on a float answer the cell
// holds it and 0 is returned.
int32_t do_math_op(int32_t left, int32_t right, int32_t op, Cell* result) {
  int32_t value = 0;
  double wide = 0.0;  // the exact result when it is not a 32-bit integer
  bool exact = true;
  switch (op) {
    case kOpAdd:
      // checked_math::add reports false when the sum leaves 32 bits, and the double sum is then
      // used; 2147483647 + 1 gives float! 2147483648.0.
      exact = checked_math::add(left, right, &value);
      wide = static_cast<double>(left) + static_cast<double>(right);
      break;
    case kOpSubtract:
      exact = checked_math::subtract(left, right, &value);
      wide = static_cast<double>(left) - static_cast<double>(right);
      break;
    case kOpMultiply:
      exact = checked_math::multiply(left, right, &value);
      wide = static_cast<double>(left) * static_cast<double>(right);
      break;
    case kOpDivide:
      // checked_math::divide runs first and raises for a zero divisor and for the minimum by -1,
      // so the left % right below never sees either case.
      value = checked_math::divide(left, right);
      // With a result cell, a quotient that is not exact turns float: 7 / 2 gives 3.5 while 6 / 2
      // stays 3; with no cell, 7 / 2 gives the truncated 3.
      if (result != nullptr && left % right != 0) {
        exact = false;
        wide = static_cast<double>(left) / static_cast<double>(right);
      }
      break;
    case kOpRemainder: value = checked_math::remainder(left, right); break;
    // The three bitwise operators cannot overflow, so exact stays true for them.
    case kOpOr: value = left | right; break;
    case kOpAnd: value = left & right; break;
    case kOpXor: value = left ^ right; break;
    default: runtime::quit(101, KEL_CALLER_ADDRESS());
  }
  if (!exact) {
    // Only add, subtract and multiply can reach this with no cell, because divide sets exact to
    // false only when a result cell exists.
    if (result == nullptr) checked_math::overflow();
    // The cell is retyped in place, so a caller must read the cell rather than the return value.
    result->set_type(TYPE_FLOAT);
    result->set_double(wide);
    return 0;
  }
  if (result != nullptr) result->data2 = static_cast<uint32_t>(value);
  return value;
}

// handler_for picks the handler by the owner's type, and that handler reads the current frame, so
// the operands must already be in the order it expects.
Cell* dispatch_math(int32_t op, const Cell& owner) {
  switch (op) {
    case kOpAdd: return actions::handler_for<Action::add>(owner)();
    case kOpSubtract: return actions::handler_for<Action::subtract>(owner)();
    case kOpMultiply: return actions::handler_for<Action::multiply>(owner)();
    case kOpDivide: return actions::handler_for<Action::divide>(owner)();
    case kOpRemainder: return actions::handler_for<Action::remainder>(owner)();
    case kOpOr: return actions::handler_for<Action::or_t>(owner)();
    case kOpAnd: return actions::handler_for<Action::and_t>(owner)();
    case kOpXor: return actions::handler_for<Action::xor_t>(owner)();
    default: runtime::quit(101, KEL_CALLER_ADDRESS());
  }
}

namespace {

[[noreturn]] void not_related(uint32_t action_symbol, TypeId type) {
  // The action word and the datatype become the two arguments of the not-related error.
  Cell action = word::make_value(action_symbol, 0, -1);
  Cell datatype = datatype::make(type);
  fire(ErrorId::script_not_related, &action, &datatype);
}

[[noreturn]] void invalid_type(const Cell& operand) {
  Cell datatype = datatype::make(operand.type());
  fire(ErrorId::script_invalid_type, &datatype);
}

// index is the argument's frame position, which the error names through call_argument_word.
[[noreturn]] void expect_argument(const Cell& argument, int index) {
  Cell call = error_value::call_word();
  Cell type = datatype::make(argument.type());
  Cell argument_word = error_value::call_argument_word(index);
  fire(ErrorId::script_expect_arg, &call, &type, &argument_word);
}

void swap_operands() {
  // Swaps the frame's first two cells in place so that the other type's handler finds itself on
  // the left.
  Cell* left = stack::arguments();
  std::swap(left[0], left[1]);
}

// A compound type that takes a number as its right operand.
Cell* hand_over_swapped(int32_t op) {
  swap_operands();
  // After the swap the frame's first cell holds the compound value, so its type chooses the
  // handler.
  return dispatch_math(op, *stack::arguments());
}

}  // namespace

Cell* do_math(int32_t op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  switch (right->type()) {
    case TYPE_CHAR:
    case TYPE_INTEGER:
      // The char or integer on the right is read through get like an integer, and the answer is
      // written into the left cell, which do_math_op may retype to float!.
      do_math_op(get(*left), get(*right), op, left);
      return left;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    // float! takes over the frame as it stands, integer still on the left.
    case TYPE_TIME: return float_type::do_math(op);
    case TYPE_VECTOR: return hand_over_swapped(op);
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
      if (op == kOpDivide) not_related(runtime_words::divide, TYPE_INTEGER);
      // From here left points at the pair or point, now the first frame cell.
      swap_operands();
      if (op == kOpSubtract) {
        // n - p is -p + n.
        actions::handler_for<Action::negate>(*left)(left);
        op = kOpAdd;
      }
      return dispatch_math(op, *left);
    case TYPE_TUPLE:
      // A tuple on the right accepts only the operators it can take with the operands swapped.
      if (op == kOpSubtract) not_related(runtime_words::subtract, TYPE_INTEGER);
      if (op == kOpDivide) not_related(runtime_words::divide, TYPE_INTEGER);
      return hand_over_swapped(op);
    case TYPE_DATE:
      // A date on the right accepts add alone; any other operator raises not-related.
      if (op != kOpAdd) not_related(runtime_words::subtract, TYPE_INTEGER);
      return hand_over_swapped(op);
    case TYPE_MONEY:
      // money! takes an integer on either side: its own handler decides.
      if (op > kOpRemainder) invalid_type(*right);
      // The frame is not swapped here, so money's handler sees the integer on the left; dispatch
      // goes through a copy of the money cell.
      return dispatch_math(op, Cell(*right));
    // Any other right operand raises invalid-type naming its datatype.
    default: invalid_type(*right);
  }
}

namespace {

// --- Conversions -------------------------------------------------------------------------

Cell* from_text(Cell* spec) {
  SeriesBuffer* buffer = string::buffer_of(spec);
  uint32_t unit = buffer->unit();
  uint32_t length = string::rs_length(spec);
  // The text starts at the series index times the unit, where unit is the number of bytes per
  // character.
  const uint8_t* text = buffer->head_ptr() + static_cast<size_t>(spec->data1) * unit;
  int32_t error = 0;
  int32_t value = number_text::scan_integer_text(text, length, unit, &error);
  // Any error reported by the scanner becomes bad to-arg naming integer! and the text.
  if (error != 0) {
    Cell type = datatype::make(TYPE_INTEGER);
    fire_bad_to_arg(&type, spec);
  }
  return box(value);
}

int hex_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  // Anything else returns -1, which from_issue treats as invalid data.
  return -1;
}

Cell* from_issue(Cell* spec) {
  std::string_view name = symbol::name(spec->data2);
  // One to eight hex digits are accepted, because eight digits fill the 32 bits.
  if (name.empty() || name.size() > 8) fire(ErrorId::script_invalid_data, spec);
  uint32_t value = 0;
  for (char c : name) {
    int digit = hex_digit(static_cast<uint8_t>(c));
    if (digit < 0) fire(ErrorId::script_invalid_data, spec);
    // Each digit shifts in four bits: "1F" gives 31, and "FFFFFFFF" gives 0xFFFFFFFF, which the
    // cast below turns into -1.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return box(static_cast<int32_t>(value));
}

Cell* from_binary(Cell* spec) {
  SeriesBuffer* buffer = memory::buffer_of(spec->data2);
  uint32_t used = buffer->used();
  uint32_t index = spec->data1;
  // At most four bytes are read from the index onward, and none when the index is at or past the
  // tail, which gives 0.
  uint32_t count = index >= used ? 0 : std::min<uint32_t>(4, used - index);
  const uint8_t* bytes = buffer->head_ptr() + index;
  uint32_t value = 0;
  // The bytes are read big-endian: #{0102} gives 258, and 01 02 03 04 05 gives 0x01020304 from the
  // first four.
  for (uint32_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return box(static_cast<int32_t>(value));
}

// A double truncated toward zero; outside the range: script type-limit.
Cell* from_double(double value) {
  // The range is checked before the cast because casting an out-of-range double to int32_t is
  // undefined behaviour.
  if (!checked_math::truncates_to_integer(value)) {
    Cell type = datatype::make(TYPE_INTEGER);
    fire(ErrorId::script_type_limit, &type);
  }
  return box(static_cast<int32_t>(value));
}

Cell* to(Cell*, Cell* spec, TypeId) {
  switch (spec->type()) {
    case TYPE_INTEGER: return box(get(*spec));
    case TYPE_CHAR: return box(get(*spec));
    case TYPE_FLOAT:
    case TYPE_PERCENT: return from_double(spec->as_double());
    // 0.5 is added before truncation, so a time whose double is 1.6 gives 2 and one whose double
    // is 1.4 gives 1.
    case TYPE_TIME: return from_double(spec->as_double() + 0.5);
    case TYPE_ISSUE: return from_issue(spec);
    case TYPE_BINARY: return from_binary(spec);
    case TYPE_DATE: return box(date::to_epoch_seconds(*spec));
    case TYPE_MONEY: return box(money::to_integer(*spec));
    default:
      // Every string-like type is parsed as decimal text; any other type raises bad to-arg.
      if (string::is_string_like(spec->type())) return from_text(spec);
      Cell type = datatype::make(TYPE_INTEGER);
      fire_bad_to_arg(&type, spec);
  }
}

Cell* make_integer(Cell* proto, Cell* spec, TypeId type) {
  // make adds logic! to to's cases, since to's switch has no logic! case: true gives 1 and false
  // gives 0.
  if (spec->is(TYPE_LOGIC)) return box(spec->data1 != 0 ? 1 : 0);
  return to(proto, spec, type);
}

// --- Text ------------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
  SignedText text = form_signed(get(*value));
  string::concatenate_literal_part(buffer, text.text, static_cast<uint32_t>(text.length));
  // Returns the remaining part budget, which can go negative: a part of 10 and the value -42 leave
  // 7.
  return part - text.length;
}

// mold ignores its flags and writes the same text as form.
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* arg, int32_t part, int32_t) {
  return form(value, buffer, arg, part);
}

// --- Comparison ------------------------------------------------------------------------------

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // Strict equality, find and same only match integer against integer, so a char or float there is
  // reported unequal (1).
  if ((op == kCmpStrictEqual || op == kCmpFind || op == kCmpSame) && !value2->is(TYPE_INTEGER))
    return 1;
  switch (value2->type()) {
    case TYPE_CHAR:
    case TYPE_INTEGER: {
      int32_t a = get(*value1), b = get(*value2);
      // The sign is computed by comparison rather than a - b, which could overflow.
      return (a > b) - (a < b);
    }
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME:
      // Every int32_t converts to a double exactly, so float!, percent! and time! compare by
      // value.
      return float_type::compare_numbers(static_cast<double>(get(*value1)), value2->as_double(), op);
    case TYPE_MONEY: return float_type::compare_mirrored(value1, value2, op);
    default: return kNotComparable;
  }
}

// --- Arithmetic actions ------------------------------------------------------------------

Cell* add() { return do_math(kOpAdd); }
Cell* subtract() { return do_math(kOpSubtract); }
Cell* multiply() { return do_math(kOpMultiply); }
Cell* divide() { return do_math(kOpDivide); }
Cell* remainder() { return do_math(kOpRemainder); }
Cell* or_t() { return do_math(kOpOr); }
Cell* and_t() { return do_math(kOpAnd); }
Cell* xor_t() { return do_math(kOpXor); }

Cell* absolute() {
  Cell* value = stack::arguments();
  // absolute_value raises for the minimum before the frame cell is changed.
  value->data2 = static_cast<uint32_t>(absolute_value(get(*value)));
  return value;
}

Cell* negate(Cell* number) {
  // checked_math::negate is given the minimum case to raise for; the cell is changed in its frame
  // and then copied to the result.
  number->data2 = static_cast<uint32_t>(checked_math::negate(get(*number)));
  return stack::set_result(*number);
}

Cell* complement(Cell* value) {
  // Flips all 32 bits: 5 gives -6.
  value->data2 = ~value->data2;
  return value;
}

// The low bit gives the parity in two's complement for negatives too: -3 is odd.
Cell* even_q(Cell* number) { return logic::box((number->data2 & 1) == 0); }
Cell* odd_q(Cell* number) { return logic::box((number->data2 & 1) != 0); }

// The leaves of the handlers above (datatype_registry.h): the same answers
// from the values, declined where the handler raises (the overflow of the
// least integer).
Cell even_leaf(const Cell* arguments) { return logic::make((arguments->data2 & 1) == 0); }
Cell odd_leaf(const Cell* arguments) { return logic::make((arguments->data2 & 1) != 0); }
// (The argument's cell, its value changed, as the handler changes it in
// its frame.)
Cell with_value(const Cell* argument, int32_t value) {
  // The whole cell, header included, is copied and then only data2 is replaced.
  Cell result = *argument;
  result.data2 = static_cast<uint32_t>(value);
  return result;
}
Cell complement_leaf(const Cell* arguments) { return with_value(arguments, static_cast<int32_t>(~arguments->data2)); }
Cell negate_leaf(const Cell* arguments) {
  const int32_t value = get(*arguments);
  // An empty Cell declines the leaf; here the handler would raise overflow for the minimum.
  return value == checked_math::kMinInteger ? Cell{} : with_value(arguments, -value);
}
Cell absolute_leaf(const Cell* arguments) {
  const int32_t value = get(*arguments);
  return value == checked_math::kMinInteger ? Cell{} : with_value(arguments, value < 0 ? -value : value);
}

// add, subtract, multiply, divide and remainder on an integer and a
// number: do_math's answer for the operands it works out with no other
// datatype's handler (an integer or char on the right, in 32 bits or as
// the exact float; a float, percent or time as float! works it out),
// declined where it raises (by zero, the least integer by -1) or hands
// the operands over.
template <int32_t kOp>
Cell math_leaf(const Cell* arguments) {
  const Cell& left = arguments[0];
  const Cell& right = arguments[1];
  // A right operand that is neither integer nor char goes to float_type::math_value.
  if (!right.is(TYPE_INTEGER) && !right.is(TYPE_CHAR)) return float_type::math_value(kOp, left, right);
  const int32_t a = get(left);
  const int32_t b = get(right);
  // Cases where do_math_op would raise (by zero, or the minimum by -1) are declined.
  if ((kOp == kOpDivide || kOp == kOpRemainder) && (b == 0 || (b == -1 && a == checked_math::kMinInteger)))
    return Cell{};
  // The result starts as a copy of the left cell, so it keeps its header unless do_math_op retypes
  // it to float!, as 7 / 2 does.
  Cell result = left;
  do_math_op(a, b, kOp, &result);
  return result;
}

// or~, and~ and xor~ on an integer and an integer or char, as do_math
// works them out (they never overflow); declined for any other right
// operand, which do_math hands to another datatype or raises for.
template <int32_t kOp>
Cell bitwise_leaf(const Cell* arguments) {
  const Cell& right = arguments[1];
  // For any other right operand the leaf declines, leaving the handler to hand over or raise.
  if (!right.is(TYPE_INTEGER) && !right.is(TYPE_CHAR)) return Cell{};
  Cell result = arguments[0];
  do_math_op(get(result), get(right), kOp, &result);
  return result;
}

// power's, as power below works it out: square and multiply in 32 bits,
// the float power past an overflow, for a negative exponent or a float one.
Cell power_leaf(const Cell* arguments) {
  const Cell& exponent = arguments[1];
  Cell result = arguments[0];
  // Worked example: 3 ** 5 has bits 101, giving value 3 and factor 9, then factor 81, then value
  // 243.
  if (exponent.is(TYPE_INTEGER) && get(exponent) >= 0) {
    int32_t factor = get(result);
    int32_t value = 1;
    uint32_t bits = static_cast<uint32_t>(get(exponent));
    bool fits = true;
    while (true) {
      if ((bits & 1) != 0 && !checked_math::multiply(value, factor, &value)) {
        fits = false;
        break;
      }
      bits >>= 1;
      // The loop stops before squaring once no bits remain, so 65536 ** 1 stays an integer
      // although 65536 squared would overflow.
      if (bits == 0) break;
      if (!checked_math::multiply(factor, factor, &factor)) {
        fits = false;
        break;
      }
    }
    if (fits) return with_value(&result, value);
  } else if (!exponent.is(TYPE_INTEGER) && !exponent.is(TYPE_FLOAT)) {
    return Cell{};
  }
  // This is reached on overflow, a negative integer exponent or a float exponent, and the answer
  // is the float pow.
  const double base = static_cast<double>(get(result));
  const double power = exponent.is(TYPE_INTEGER) ? static_cast<double>(get(exponent)) : exponent.as_double();
  result.set_type(TYPE_FLOAT);
  result.set_double(std::pow(base, power));
  return result;
}

// Continues as a float power with the base converted.
Cell* float_power(Cell* base) {
  base->set_type(TYPE_FLOAT);
  // data2 is read as a signed value to form the double before set_double overwrites the cell's
  // data.
  base->set_double(static_cast<double>(static_cast<int32_t>(base->data2)));
  return float_type::power();
}

Cell* power() {
  Cell* base = stack::arguments();
  Cell* exponent = base + 1;
  if (exponent->is(TYPE_FLOAT)) return float_power(base);
  // Any exponent other than an integer or a float raises expect-arg naming the second argument.
  if (!exponent->is(TYPE_INTEGER)) expect_argument(*exponent, 1);
  int32_t e = get(*exponent);
  if (e < 0) return float_power(base);
  // Square and multiply, low bit first; any overflow redoes it in floats.
  int32_t factor = get(*base);
  int32_t result = 1;
  uint32_t bits = static_cast<uint32_t>(e);
  while (true) {
    if ((bits & 1) != 0 && !checked_math::multiply(result, factor, &result)) return float_power(base);
    bits >>= 1;
    if (bits == 0) break;
    if (!checked_math::multiply(factor, factor, &factor)) return float_power(base);
  }
  // The base's frame cell receives the integer power.
  return make_at(base, result);
}

Cell* random(Cell* value, int seed, int secure, int) {
  // The refinement indexes are frame positions, with -1 meaning absent; seeding uses the value and
  // answers unset.
  if (seed >= 0) {
    random::seed(get(*value));
    return unset::set_result();
  }
  Cell result = *value;
  int32_t bound = get(*value);
  // A bound of 0 leaves the copied value, so random 0 answers 0.
  if (bound != 0) result.data2 = static_cast<uint32_t>(random::int_uniform(secure >= 0, bound));
  return stack::set_result(result);
}

Cell* round(Cell* value, int to, int even, int down, int half_down, int floor, int ceiling,
            int half_ceiling) {
  RoundRefinements refinements = RoundRefinements::from_handler(even, down, half_down, floor, ceiling, half_ceiling);
  // to is the frame position of the scale argument, or -1 when absent.
  refinements.scale = to >= 0 ? stack::arguments() + to : nullptr;
  return round_value(value, refinements);
}

}  // namespace

Cell* round_value(Cell* value, const RoundRefinements& refinements) {
  const Cell* scale = refinements.scale;
  // A money! scale is refused before anything else.
  if (scale != nullptr && scale->is(TYPE_MONEY)) {
    Cell call = error_value::call_word();
    Cell type = datatype::make(TYPE_MONEY);
    fire(ErrorId::script_not_related, &call, &type);
  }
  // The minimum has no positive counterpart to round: it stays as it is,
  // whatever the scale.
  if (static_cast<int32_t>(value->data2) == INT32_MIN) return stack::set_result(*value);
  if (scale != nullptr) {
    switch (scale->type()) {
      case TYPE_INTEGER: break;
      case TYPE_FLOAT:
      case TYPE_PERCENT:
      case TYPE_TIME:
        value->set_type(TYPE_FLOAT);
        value->set_double(static_cast<double>(static_cast<int32_t>(value->data2)));
        return float_type::round_value(value, refinements);
      // The argument index passed is the scale's offset in the frame.
      default: expect_argument(*scale, static_cast<int>(scale - stack::arguments()));
    }
  }
  // 64 bits hold every magnitude here, the minimum's included; only a
  // result outside the 32-bit range is refused.
  int64_t number = get(*value);
  // The scale's sign is ignored, and a zero scale leaves the value unchanged.
  int64_t step = scale != nullptr ? std::llabs(get(*scale)) : 1;
  if (step == 0) return stack::set_result(*value);
  int64_t magnitude = std::llabs(number);
  int64_t quotient = magnitude / step;
  int64_t rest = magnitude % step;
  // Worked example: -7 to 2 has magnitude 7, quotient 3, rest 1, down 6 and up 8; that is a tie,
  // so the default and /even (odd quotient) choose 8 and give -8, while /half-down and /ceiling
  // give -6 and /floor gives -8.
  if (rest == 0) return stack::set_result(*value);
  bool positive = number > 0;
  int64_t down = magnitude - rest;
  int64_t distance_up = step - rest;
  int64_t up = magnitude + distance_up;
  int64_t chosen;
  // /down, /floor and /ceiling decide before any tie handling; the nearer multiple wins otherwise.
  if (refinements.down) {
    chosen = down;
  } else if (refinements.floor) {
    chosen = positive ? down : up;
  } else if (refinements.ceiling) {
    chosen = positive ? up : down;
  } else if (rest < distance_up) {
    chosen = down;
  } else if (rest > distance_up) {
    chosen = up;
  } else if (refinements.even) {
    chosen = (quotient & 1) != 0 ? up : down;
  } else if (refinements.half_down) {
    chosen = down;
  } else if (refinements.half_ceiling) {
    chosen = positive ? up : down;
  } else {
    chosen = up;
  }
  // checked_math::narrow refuses results beyond 32 bits: 2147483647 rounded to 10 would be
  // 2147483650.
  int32_t result = checked_math::narrow(positive ? chosen : -chosen);
  value->data2 = static_cast<uint32_t>(result);
  return stack::set_result(*value);
}

void init() {
  DatatypeRecord record(TYPE_INTEGER, 0, "integer!");
  // round, make, random, to, form, mold and compare register a handler only; every other action
  // here also registers a leaf.
  record.handle<Action::make>(make_integer)
      .handle<Action::random>(random)
      .handle<Action::to>(to)
      .handle<Action::form>(form)
      .handle<Action::mold>(mold)
      .handle<Action::compare>(compare)
      .handle<Action::absolute>(absolute)
      .leaf<Action::absolute>(absolute_leaf)
      .handle<Action::add>(add)
      .leaf<Action::add>(math_leaf<kOpAdd>)
      .handle<Action::divide>(divide)
      .leaf<Action::divide>(math_leaf<kOpDivide>)
      .handle<Action::multiply>(multiply)
      .leaf<Action::multiply>(math_leaf<kOpMultiply>)
      .handle<Action::negate>(negate)
      .leaf<Action::negate>(negate_leaf)
      .handle<Action::power>(power)
      .leaf<Action::power>(power_leaf)
      .handle<Action::remainder>(remainder)
      .leaf<Action::remainder>(math_leaf<kOpRemainder>)
      .handle<Action::round>(round)
      .handle<Action::subtract>(subtract)
      .leaf<Action::subtract>(math_leaf<kOpSubtract>)
      .handle<Action::even_q>(even_q)
      .leaf<Action::even_q>(even_leaf)
      .handle<Action::odd_q>(odd_q)
      .leaf<Action::odd_q>(odd_leaf)
      .handle<Action::and_t>(and_t)
      .leaf<Action::and_t>(bitwise_leaf<kOpAnd>)
      .handle<Action::complement>(complement)
      .leaf<Action::complement>(complement_leaf)
      .handle<Action::or_t>(or_t)
      .leaf<Action::or_t>(bitwise_leaf<kOpOr>)
      .handle<Action::xor_t>(xor_t)
      .leaf<Action::xor_t>(bitwise_leaf<kOpXor>);
  register_datatype(record);
}

}  // namespace kel::integer
