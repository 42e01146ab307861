// float!: texts, tolerant comparison, arithmetic, conversions and rounding.
//
// The pretty? option is one process-wide flag read by form_float; nothing
// else here keeps state. Every text is built in a buffer returned by value,
// so forming a value while forming another is safe.
#include "datatypes/float.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/money.h"
#include "datatypes/string.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/actions.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/number_parsers.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "datatypes/runtime_words.h"
#include "runtime/string_units.h"
#include "runtime/series_tail.h"

namespace kel::float_type {

namespace {
// Set only by set_pretty and read only by form_float; it holds for every value formed in the
// process until it is set again.
bool pretty_flag = false;

// Below this magnitude two doubles are equal whatever their bits, and
// pretty? forms a value as zero.
constexpr double kEqualityEpsilon = 2.220446049250313e-16;
// How many units in the last place two doubles (or floats, in near_equal32) may lie apart and
// still compare equal. For example, 1e10 and the next double above it differ by about 1.9e-6, far
// above the epsilon, but are 1 step apart on the ordered scale, so they are equal.
constexpr uint64_t kUlpTolerance = 10;
}  // namespace

Cell* push(double value) { return stack::push(make(value)); }

Cell* set_result(double value) { return stack::set_result(make(value)); }

bool nan_q(double value) { return std::isnan(value); }

void set_pretty(bool on) { pretty_flag = on; }

bool pretty() { return pretty_flag; }

// --- Text ------------------------------------------------------------------------------------

namespace {

// The text is copied into the zero-filled buffer, so it ends in a NUL without one being written;
// the text must fit the buffer.
FloatText literal(std::string_view text) {
  FloatText out{};
  text.copy(out.text, text.size());
  out.length = static_cast<int32_t>(text.size());
  return out;
}

// The printf "%.<precision>g" text.
FloatText g_format(double value, int precision) {
  FloatText out{};
  // When general_plain fills the text, that text is used as it is and to_chars is not called.
  if (general_plain(value, precision, &out)) return out;
  // One byte is kept back from to_chars so that the NUL written after the text always fits.
  std::to_chars_result r = std::to_chars(out.text, out.text + sizeof out.text - 1, value,
                                         std::chars_format::general, precision);
  out.length = static_cast<int32_t>(r.ptr - out.text);
  out.text[out.length] = '\0';
  return out;
}

int32_t exponent_index(const FloatText& text) {
  for (int32_t i = 0; i < text.length; ++i)
    if (text.text[i] == 'e') return i;
  return -1;
}

// A text that shows all the digits a double has and ends in 01 or 99 is
// most likely the noise of the last binary digit.
bool looks_noisy(const FloatText& text) {
  int32_t e = exponent_index(text);
  // A text counts as long when its digits before any exponent run past 16 characters, or past 17
  // when it starts with "0", as in "0.1000000000000000001".
  bool long_text = e >= 0 ? e > 16 : text.length > (text.text[0] == '0' ? 17 : 16);
  if (!long_text) return false;
  int32_t end = e >= 0 ? e : text.length;
  if (end < 2) return false;
  std::string_view last(text.text + end - 2, 2);
  return last == "01" || last == "99";
}

// "1e+020" becomes "1e20", "1e-005" "1e-5".
void shorten_exponent(FloatText& text) {
  int32_t e = exponent_index(text);
  if (e < 0) return;
  // read runs ahead of write so that the '+' and leading zeros of the exponent are dropped while
  // the rest is copied down in place.
  int32_t read = e + 1, write = e + 1;
  if (read < text.length && text.text[read] == '+') ++read;
  if (read < text.length && text.text[read] == '-') text.text[write++] = text.text[read++];
  while (read < text.length - 1 && text.text[read] == '0') ++read;
  while (read < text.length) text.text[write++] = text.text[read++];
  text.length = write;
  text.text[write] = '\0';
}

void insert_at(FloatText& text, int32_t position, std::string_view piece) {
  // The tail from position on moves right by the piece's size before the piece is copied into the
  // gap; the caller must leave room in the buffer for the longer text.
  std::copy_backward(text.text + position, text.text + text.length,
                     text.text + text.length + piece.size());
  piece.copy(text.text + position, piece.size());
  text.length += static_cast<int32_t>(piece.size());
  text.text[text.length] = '\0';
}

}  // namespace

FloatText form_float(double value, FormKind kind) {
  // NaN and the infinities have fixed texts, and no pretty rule or suffix is applied to them.
  if (std::isnan(value)) return literal("1.#NaN");
  if (std::isinf(value)) return literal(value < 0 ? "-1.#INF" : "1.#INF");
  bool percent = kind == kFormPercent32 || kind == kFormPercent;
  if (pretty_flag && std::fabs(value) < kEqualityEpsilon)
    return literal(percent ? "0%" : kind == kFormPoint ? "0" : "0.0");

  bool single = kind == kFormFloat32 || kind == kFormPercent32 || kind == kFormPoint;
  // Single-precision kinds (float32, percent32, point) get 7 significant digits, percent 13 and
  // float 16; time is formed by form_buffer with 6.
  FloatText text = kind == kFormTime ? form_buffer(value, 6, false)
                                     : g_format(value, single ? 7 : kind == kFormPercent ? 13 : 16);
  // Under pretty?, a text that ends in 01 or 99 at full length is formed again with fewer digits:
  // 5 for float32, time and point, 14 for the others.
  if (pretty_flag && looks_noisy(text)) {
    bool short_kind = kind == kFormFloat32 || kind == kFormTime || kind == kFormPoint;
    text = g_format(value, short_kind ? 5 : 14);
  }
  shorten_exponent(text);
  if (percent) {
    insert_at(text, text.length, "%");
  } else if (kind == kFormFloat32 || kind == kFormFloat) {
    if (std::find(text.text, text.text + text.length, '.') == text.text + text.length) {
      int32_t e = exponent_index(text);
      insert_at(text, e >= 0 ? e : text.length, ".0");
    }
  }
  return text;
}

// --- Comparison ----------------------------------------------------------------------------

namespace {

// The double's bits on one ordered scale: -0.0 and 0.0 meet at 0, and one
// step of the scale is one unit in the last place.
int64_t ordered_bits(double value) {
  // Negative doubles have their sign-magnitude bits turned around below zero, so the scale is
  // monotonic. For example, -0.0 has bits equal to the int64 minimum and maps to 0, the same as
  // 0.0, and the smallest negative subnormal maps to -1.
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
}

int32_t ordered_bits32(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? std::numeric_limits<int32_t>::min() - bits : bits;
}

template <class T>
uint64_t distance(T a, T b) {
  // Both values are cast to uint64_t before subtracting, so the difference wraps instead of
  // overflowing a signed type, even across the whole range.
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
               : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN equal a NaN with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// NaN equals nothing, not even itself. An infinity equals only the same infinity, which the ==
// test catches. Any other pair is equal when it is closer than the epsilon or at most
// kUlpTolerance steps apart.
bool near_equal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  if (std::isinf(a) || std::isinf(b)) return false;
  if (std::fabs(a - b) < kEqualityEpsilon) return true;
  return distance(ordered_bits(a), ordered_bits(b)) <= kUlpTolerance;
}

bool near_equal32(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  if (std::isinf(a) || std::isinf(b)) return false;
  if (std::fabs(static_cast<double>(a) - static_cast<double>(b)) < kEqualityEpsilon) return true;
  // The float scale fits in int32_t but is widened so that distance subtracts in 64 bits.
  int64_t da = ordered_bits32(a), db = ordered_bits32(b);
  return distance(da, db) <= kUlpTolerance;
}

int32_t compare_numbers(double a, double b, int32_t op) {
  bool unordered = std::isnan(a) || std::isnan(b);
  switch (op) {
    case kCmpEqual:
    // Both equal and not-equal answer 0 for near-equal values, so the operator's sense is left to
    // the caller. Strict-equal uses exact ==, under which 0.0 and -0.0 still match, while same
    // needs identical bits.
    case kCmpNotEqual: return near_equal(a, b) ? 0 : 1;
    case kCmpStrictEqual: return a == b ? 0 : 1;
    case kCmpSame: return same_bits(a, b) ? 0 : 1;
    // Answers that make both operators of a pair false.
    case kCmpLesser:
    case kCmpLesserOrEqual:
      // With a NaN operand, the lesser pair answers 1 and the greater pair -1, so NaN < 1 and NaN
      // > 1 both come out false.
      if (unordered) return 1;
      break;
    case kCmpGreater:
    case kCmpGreaterOrEqual:
      if (unordered) return -1;
      break;
    default:
      if (unordered) return 0;
  }
  // The ordered answer is -1, 0 or 1 from the two comparisons, for example 2.5 against 1.0 gives
  // 1.
  return (a > b) - (a < b);
}

int32_t compare_mirrored(Cell* value1, Cell* value2, int32_t op) {
  // The other datatype's compare handler is asked with the operands swapped, so the ordered
  // operators are mirrored and its answer is negated. For example, 1.5 < $2 asks money! whether $2
  // > 1.5.
  ActionHandler<Action::compare> handler = action_handler<Action::compare>(value2->type());
  if (handler == nullptr) return kNotComparable;
  int32_t mirrored = op;
  switch (op) {
    case kCmpLesser: mirrored = kCmpGreater; break;
    case kCmpLesserOrEqual: mirrored = kCmpGreaterOrEqual; break;
    case kCmpGreater: mirrored = kCmpLesser; break;
    case kCmpGreaterOrEqual: mirrored = kCmpLesserOrEqual; break;
    default: break;
  }
  // The handler works on copies, so the caller's cells are never changed by it.
  Cell left = *value2;
  Cell right = *value1;
  int32_t answer = handler(&left, &right, mirrored);
  // kNotComparable is passed through unnegated, so a refusal stays a refusal.
  return answer == kNotComparable ? answer : -answer;
}

namespace {

// money! cannot hold every double: magnitudes from 1e17 on and non-zero
// ones below 1e-5 are ordered here, by sign, before money! is asked.
int32_t compare_with_money(Cell* value1, Cell* value2, int32_t op) {
  double x = value1->as_double();
  // A NaN is compared with 0.0 by the float rules, so it gets the NaN answers whatever the money
  // value is.
  if (std::isnan(x)) return compare_numbers(x, 0.0, op);
  double magnitude = std::fabs(x);
  if (magnitude >= 1e17) return x > 0 ? 1 : -1;
  if (magnitude != 0.0 && magnitude < 1e-5) {
    Cell zero = make(0.0);
    // A tiny non-zero value is treated as zero against the money. Only when the money is zero does
    // the sign decide: 1e-6 against $0 answers 1.
    int32_t zero_against_money = compare_mirrored(&zero, value2, op);
    if (zero_against_money != 0) return zero_against_money;
    return x > 0 ? 1 : -1;
  }
  return compare_mirrored(value1, value2, op);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // Strict-equal, same and find need the same datatype, so 1.0 against the integer 1 answers 1
  // (not equal) under them, while plain equal converts the integer to a double.
  if ((op == kCmpStrictEqual || op == kCmpSame || op == kCmpFind) && value1->type() != value2->type())
    return 1;
  double b;
  switch (value2->type()) {
    case TYPE_INTEGER: b = static_cast<double>(integer::get(*value2)); break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: b = value2->as_double(); break;
    case TYPE_MONEY: return compare_with_money(value1, value2, op);
    default: return kNotComparable;
  }
  return compare_numbers(value1->as_double(), b, op);
}

}  // namespace

// --- Arithmetic --------------------------------------------------------------------------

namespace {

// fire does not return, so the callers below go no further after an invalid operand.
[[noreturn]] void invalid_type(const Cell& operand) {
  Cell datatype = datatype::make(operand.type());
  fire(ErrorId::script_invalid_type, &datatype);
}

[[noreturn]] void expect_argument(const Cell& argument, int index) {
  Cell call = error_value::call_word();
  Cell type = datatype::make(argument.type());
  // The argument is named from the current call's spec by its 0-based index.
  Cell argument_word = error_value::call_argument_word(index);
  fire(ErrorId::script_expect_arg, &call, &type, &argument_word);
}

double number_of(const Cell& cell) {
  // Integers and chars hold an integer payload, so they go through integer::get; the other numeric
  // types keep a double.
  return cell.is(TYPE_INTEGER) || cell.is(TYPE_CHAR) ? static_cast<double>(integer::get(cell))
                                                     : cell.as_double();
}

}  // namespace

double modulo(double x, double y, int32_t op) {
  switch (op) {
    case kOpAdd: return x + y;
    case kOpSubtract: return x - y;
    case kOpMultiply: return x * y;
    case kOpDivide: return x / y;
    case kOpRemainder: return std::fmod(x, y);
    default: {
      Cell call = error_value::call_word();
      Cell type = datatype::make(TYPE_FLOAT);
      fire(ErrorId::script_cannot_use, &call, &type);
    }
  }
}

Cell* do_math(int32_t op) {
  // The result is written over the left argument's slot on the stack, which is what the handler
  // returns.
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  TypeId left_type = left->type();
  switch (right->type()) {
    case TYPE_TUPLE:
    case TYPE_MONEY:
      // Both take a number on the left themselves.
      return integer::dispatch_math(op, Cell(*right));
    case TYPE_VECTOR:
      // The operands are swapped so that the vector is first and integer::dispatch_math reaches
      // the vector's own math.
      std::swap(left[0], left[1]);
      return integer::dispatch_math(op, *left);
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
      // A time cannot be combined with pairs or points.
      if (left_type == TYPE_TIME) invalid_type(*right);
      // Subtract and divide are refused here, because swapping the operands would change their
      // result.
      if (op == kOpSubtract || op == kOpDivide) {
        Cell action = word::make_value(op == kOpSubtract ? runtime_words::subtract : runtime_words::divide, 0, -1);
        Cell datatype = datatype::make(right->type());
        fire(ErrorId::script_not_related, &action, &datatype);
      }
      // Add and multiply work on the swapped operands, so the pair or point handles a number on
      // its right.
      std::swap(left[0], left[1]);
      return integer::dispatch_math(op, *left);
    case TYPE_CHAR:
      // A char is taken only with a float on the left, so 1.5 + #"a" works and a percent or time
      // with a char raises.
      if (left_type != TYPE_FLOAT) invalid_type(*right);
      break;
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: break;
    default: invalid_type(*right);
  }
  double result = modulo(number_of(*left), number_of(*right), op);
  // An integer on the left gives float!; otherwise the left's type stays. Mixing time with a
  // non-time gives time! in either order: 1.5 + 1:00 is a time, and 50% + 1.5 stays a percent.
  TypeId result_type = left_type == TYPE_INTEGER ? TYPE_FLOAT : left_type;
  if ((left_type == TYPE_TIME) != right->is(TYPE_TIME)) result_type = TYPE_TIME;
  left->set_type(result_type);
  left->set_double(result);
  return left;
}

// This applies the same operand rules as do_math but never raises and never hands work to another
// datatype. It answers an empty cell to decline, including for ops outside add..remainder, and
// leaves the caller's cells untouched.
Cell math_value(int32_t op, const Cell& left, const Cell& right) {
  const TypeId left_type = left.type();
  switch (right.type()) {
    case TYPE_CHAR:
      if (left_type != TYPE_FLOAT) return Cell{};
      break;
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: break;
    default: return Cell{};
  }
  if (op < kOpAdd || op > kOpRemainder) return Cell{};
  TypeId result_type = left_type == TYPE_INTEGER ? TYPE_FLOAT : left_type;
  if ((left_type == TYPE_TIME) != right.is(TYPE_TIME)) result_type = TYPE_TIME;
  Cell result = left;
  result.set_type(result_type);
  result.set_double(modulo(number_of(left), number_of(right), op));
  return result;
}

Cell* power() {
  Cell* base = stack::arguments();
  Cell* exponent = base + 1;
  // Only integer and float exponents are taken; anything else raises expect-arg naming the second
  // argument (index 1). The base cell keeps its type, so a percent base gives a percent.
  if (!exponent->is(TYPE_INTEGER) && !exponent->is(TYPE_FLOAT)) expect_argument(*exponent, 1);
  base->set_double(std::pow(base->as_double(), number_of(*exponent)));
  return base;
}

// --- Rounding ----------------------------------------------------------------------------

namespace {

// The integral value v rounds to under the refinements.
double integral(double v, const RoundRefinements& r) {
  double magnitude = std::fabs(v);
  // down truncates toward zero, floor goes toward minus infinity and ceiling toward plus infinity;
  // these are checked first, in that order.
  if (r.down) return std::copysign(std::floor(magnitude), v);
  if (r.floor) return std::floor(v);
  if (r.ceiling) return std::ceil(v);
  // Without those, the value rounds to the nearest integer. For example, 2.3 gives 2 and -2.7
  // gives -3. Only an exact .5 reaches the half rules below.
  double half = std::floor(magnitude) + 0.5;
  if (magnitude > half) return std::copysign(std::ceil(magnitude), v);
  if (magnitude < half) return std::copysign(std::floor(magnitude), v);
  if (r.even)
    return std::copysign(std::fmod(magnitude, 2.0) >= 1.0 ? std::ceil(magnitude) : std::floor(magnitude), v);
  if (r.half_down) return std::copysign(std::floor(magnitude), v);
  // half_down goes toward zero and half_ceiling goes up (-2.5 gives -2). By default a half goes
  // away from zero (-2.5 gives -3).
  if (r.half_ceiling) return std::ceil(v);
  return std::copysign(std::ceil(magnitude), v);
}

}  // namespace

Cell* round_value(Cell* value, const RoundRefinements& refinements) {
  const Cell* scale = refinements.scale;
  bool percent_value = value->is(TYPE_PERCENT);
  // With no scale, values step by 1, and percents by 0.01 so that they round to whole percents.
  double step = percent_value ? 0.01 : 1.0;
  if (scale != nullptr) {
    switch (scale->type()) {
      case TYPE_INTEGER: step = std::fabs(static_cast<double>(integer::get(*scale))); break;
      case TYPE_FLOAT:
      case TYPE_PERCENT:
      case TYPE_TIME: step = std::fabs(scale->as_double()); break;
      case TYPE_MONEY: {
        Cell call = error_value::call_word();
        Cell type = datatype::make(TYPE_MONEY);
        fire(ErrorId::script_not_related, &call, &type);
      }
      // The argument index passed is the scale's offset from the handler's first argument.
      default: expect_argument(*scale, static_cast<int>(scale - stack::arguments()));
    }
    // For a percent value the scale counts in percent units: a scale of 5 becomes a step of 0.05.
    if (percent_value) step /= 100.0;
  }
  double x = value->as_double();
  // A scale below the value's precision (or no scale at all) leaves it as it is.
  if (!std::isfinite(x) || !(step > 0.0) || std::ldexp(std::fabs(x), -53) > step)
    return stack::set_result(*value);

  double result;
  if (step >= 1.0) {
    result = integral(x / step, refinements) * step;
    // An infinite product means the rounded value no longer fits a double, which raises overflow.
    if (std::isinf(result)) checked_math::overflow();
  } else {
    // The reciprocal of a scale keeps decimal steps exact (0.1 has no exact
    // double, 10.0 has); a subnormal scale has no finite reciprocal and is
    // divided by directly.
    double reciprocal = 1.0 / step;
    if (std::isfinite(reciprocal))
      result = integral(x * reciprocal, refinements) / reciprocal;
    else
      result = integral(x / step, refinements) * step;
  }

  // A scale decides the result's type: round/to 2.6 1 gives the integer 3. The integer conversion
  // raises on values out of range, showing the float result.
  TypeId result_type = scale != nullptr ? scale->type() : value->type();
  if (result_type == TYPE_INTEGER) {
    Cell shown = make(result);
    return stack::set_result(integer::make(checked_math::truncate_to_integer(result, shown)));
  }
  return stack::set_result(make(result, result_type));
}

// --- Conversions ---------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_to_arg(TypeId target, const Cell* spec) {
  Cell type = datatype::make(target);
  fire_bad_to_arg(&type, spec);
}

// The first min(8, length) bytes from the index as a big-endian number,
// whose 64 bits are the double's bit pattern.
double from_binary(const Cell* spec) {
  SeriesBuffer* buffer = memory::buffer_of(spec->data2);
  uint32_t used = buffer->used();
  uint32_t index = spec->data1;
  // An index at or past the tail reads no bytes, giving 0.0. Fewer than 8 bytes fill only the low
  // bits, so a short binary gives a value with the leading bits zero.
  uint32_t count = index >= used ? 0 : std::min<uint32_t>(8, used - index);
  const uint8_t* bytes = buffer->head_ptr() + index;
  uint64_t bits = 0;
  for (uint32_t i = 0; i < count; ++i) bits = (bits << 8) | bytes[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// [m e]: m x 10^e, correctly rounded from m's decimal digits (so [3 -1]
// gives 0.3, not 3 x 0.1).
double from_block(TypeId target, const Cell* spec) {
  SeriesBuffer* buffer = memory::buffer_of(spec->data2);
  uint32_t count = buffer->cell_count();
  uint32_t index = spec->data1;
  // Exactly two values must remain from the index, and each must be an integer or a float;
  // otherwise bad-to-arg is raised.
  if (index >= count || count - index != 2) bad_to_arg(target, spec);
  Cell mantissa = buffer->cells()[index];
  Cell exponent_cell = buffer->cells()[index + 1];
  for (const Cell& c : {mantissa, exponent_cell})
    if (!c.is(TYPE_INTEGER) && !c.is(TYPE_FLOAT)) bad_to_arg(target, spec);
  // A float exponent is truncated to an integer and raises when it does not fit one.
  int64_t exponent = exponent_cell.is(TYPE_INTEGER)
                         ? integer::get(exponent_cell)
                         : checked_math::truncate_to_integer(exponent_cell.as_double(), exponent_cell);

  std::string text;
  if (mantissa.is(TYPE_INTEGER)) {
    text = integer::form_signed(integer::get(mantissa)).view();
  } else {
    // A float mantissa becomes "0." followed by its digits, and its digit position is added to the
    // exponent, so the whole value is parsed once from decimal text.
    Digits digits = to_digits(mantissa.as_double(), 0, false);
    // Zero, the infinities and NaN stay what they are at any scale.
    if (digits.position >= kZeroPosition) return mantissa.as_double();
    if (digits.negative) text += '-';
    text += "0.";
    text += digits.view();
    exponent += digits.position;
  }
  // Beyond this every mantissa overflows or vanishes.
  exponent = std::clamp<int64_t>(exponent, -100000, 100000);
  int32_t remainder = 0;
  // Parsing the decimal text with the exponent gives one correctly rounded double, instead of
  // multiplying two rounded values.
  return parse(text.data(), text.data() + text.size(), static_cast<int32_t>(exponent), &remainder);
}

// The text from the string's index as code points (any unit).
struct TextSpan {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t unit;
};
TextSpan text_of(const Cell* spec) {
  SeriesBuffer* buffer = string::buffer_of(spec);
  uint32_t unit = buffer->unit();
  // The span starts at the string's index, counted in code units of the buffer's width.
  return {buffer->head_ptr() + static_cast<size_t>(spec->data1) * unit, string::rs_length(spec), unit};
}

bool is_space(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// to percent! of a text reads one number the way source text would: an
// integer, a float or a percent, with blanks around it.
double percent_from_text(const Cell* spec) {
  TextSpan text = text_of(spec);
  uint32_t first = 0, last = text.length;
  while (first < last && is_space(unicode::get_char(text.bytes + first * text.unit, text.unit))) ++first;
  while (last > first && is_space(unicode::get_char(text.bytes + (last - 1) * text.unit, text.unit))) --last;
  const uint8_t* start = text.bytes + first * text.unit;
  uint32_t length = last - first;
  if (length == 0) bad_to_arg(TYPE_PERCENT, spec);
  int32_t error = 0;
  // A trailing % marks a percent, and the number before it is scanned as a float. Text without %
  // is tried as an integer first and then as a float, and any failure raises bad-to-arg.
  if (unicode::get_char(start + (length - 1) * text.unit, text.unit) == '%') {
    double value = number_text::scan_float_text(start, length - 1, text.unit, &error, -2);
    if (error != 0) bad_to_arg(TYPE_PERCENT, spec);
    return value;
  }
  int32_t integer_value = number_text::scan_integer_text(start, length, text.unit, &error);
  if (error == 0) return integer_value;
  error = 0;
  double value = number_text::scan_float_text(start, length, text.unit, &error);
  if (error != 0) bad_to_arg(TYPE_PERCENT, spec);
  return value;
}

double float_from_text(const Cell* spec) {
  TextSpan text = text_of(spec);
  int32_t error = 0;
  // An empty text raises bad-to-arg instead of giving 0.0.
  double value = text.length == 0 ? 0.0 : number_text::scan_float_text(text.bytes, text.length, text.unit, &error);
  if (text.length == 0 || error != 0) bad_to_arg(TYPE_FLOAT, spec);
  return value;
}

Cell* make_float(Cell*, Cell* spec, TypeId type) {
  // Make and to share this handler; any target type other than percent! gives float!.
  TypeId target = type == TYPE_PERCENT ? TYPE_PERCENT : TYPE_FLOAT;
  double value;
  switch (spec->type()) {
    case TYPE_CHAR:
    case TYPE_INTEGER: value = static_cast<double>(integer::get(*spec)); break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: value = spec->as_double(); break;
    // Strings and other string-like types are read as text. A binary gives a bit pattern, and a
    // block, paren or hash gives a mantissa and exponent pair.
    case TYPE_MONEY: value = money::to_float(*spec); break;
    case TYPE_BINARY: value = from_binary(spec); break;
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH: value = from_block(target, spec); break;
    default:
      if (!string::is_string_like(spec->type())) bad_to_arg(target, spec);
      value = target == TYPE_PERCENT ? percent_from_text(spec) : float_from_text(spec);
  }
  return stack::set_result(make(value, target));
}

// --- Actions -----------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
  FloatText text = form_float(value->as_double(), kFormFloat);
  string::concatenate_literal_part(buffer, text.text, static_cast<uint32_t>(text.length));
  // Each handler answers the part budget it was given, minus the characters it wrote.
  return part - text.length;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t part, int32_t) {
  FloatText text = form_buffer(value->as_double(), 0, true);
  string::concatenate_literal_part(buffer, text.text, static_cast<uint32_t>(text.length));
  return part - text.length;
}

Cell* random(Cell* value, int seed, int secure, int) {
  double x = value->as_double();
  if (seed >= 0) {
    // With the seed refinement, the seed comes from the cell's data2 and data3 xor-ed together,
    // and unset is returned instead of a number.
    random::seed(static_cast<int32_t>(value->data2 ^ value->data3));
    return unset::set_result();
  }
  double result;
  if (secure >= 0) {
    double r1 = random::rand_secure();
    double r2 = random::rand_secure();
    // The secure form draws two values and combines them into one fraction of x. The plain form
    // scales x by one rand() over 2147483647. Either way the result keeps the value's type, so a
    // percent gives a percent.
    result = (r2 + r1 / 2147483647.0) / (2147483648.0 / x);
  } else {
    result = x * (random::rand() / 2147483647.0);
  }
  return stack::set_result(make(result, value->type()));
}

Cell* absolute() {
  Cell* value = stack::arguments();
  // The top bit of data3 is cleared in place with no arithmetic, so no value raises an error here,
  // NaN included.
  value->data3 &= 0x7FFFFFFFu;
  return value;
}

Cell* negate(Cell* number) {
  // Subtracting from 0.0 turns 0.0 into 0.0, not -0.0.
  number->set_double(0.0 - number->as_double());
  return stack::set_result(*number);
}

// Parity of the value truncated toward zero, exact for every finite double
// (from 2^53 on every double is even).
bool odd(const Cell& number) {
  double x = number.as_double();
  // NaN and the infinities have no parity and raise out-of-range.
  if (!std::isfinite(x)) fire(ErrorId::script_out_of_range, &number);
  // For example, -3.7 truncates to -3, and fmod gives -1, so the value is odd.
  return std::fmod(std::trunc(x), 2.0) != 0.0;
}
Cell* even_q(Cell* number) { return logic::box(!odd(*number)); }
Cell* odd_q(Cell* number) { return logic::box(odd(*number)); }

Cell* add() { return do_math(kOpAdd); }
Cell* subtract() { return do_math(kOpSubtract); }
Cell* multiply() { return do_math(kOpMultiply); }
Cell* divide() { return do_math(kOpDivide); }
Cell* remainder() { return do_math(kOpRemainder); }

// The leaves of the arithmetic handlers (datatype_registry.h), which
// percent! inherits with them (and time! its remainder's): IEEE arithmetic
// raises nothing, so they decline only the operands do_math hands to
// another datatype or raises on. (Operators on floats are worked out with
// no frame through them: plan_values.h.)
template <int32_t kOp>
Cell math_leaf(const Cell* arguments) {
  // percent! and time! inherit these leaves, so the result type follows the same left-type and
  // time rules as in do_math.
  return math_value(kOp, arguments[0], arguments[1]);
}
// power's on an exponent it takes (pow raises nothing either).
Cell power_leaf(const Cell* arguments) {
  const Cell& exponent = arguments[1];
  // The leaf declines an exponent it does not take, where power raises expect-arg.
  if (!exponent.is(TYPE_INTEGER) && !exponent.is(TYPE_FLOAT)) return Cell{};
  Cell result = arguments[0];
  result.set_double(std::pow(result.as_double(), number_of(exponent)));
  return result;
}

Cell* round(Cell* value, int to, int even, int down, int half_down, int floor, int ceiling,
            int half_ceiling) {
  RoundRefinements refinements = RoundRefinements::from_handler(even, down, half_down, floor, ceiling, half_ceiling);
  // to is the scale argument's offset among the handler's arguments, or negative when no scale was
  // given.
  refinements.scale = to >= 0 ? stack::arguments() + to : nullptr;
  return round_value(value, refinements);
}

}  // namespace

void init() {
  // float! is registered with no parent type. Each arithmetic action gets both a handler and a
  // leaf, except absolute and negate, which have only a handler.
  DatatypeRecord record(TYPE_FLOAT, 0, "float!");
  record.handle<Action::make>(make_float)
      .handle<Action::random>(random)
      .handle<Action::to>(make_float)
      .handle<Action::form>(form)
      .handle<Action::mold>(mold)
      .handle<Action::compare>(compare)
      .handle<Action::absolute>(absolute)
      .handle<Action::add>(add)
      .leaf<Action::add>(math_leaf<kOpAdd>)
      .handle<Action::divide>(divide)
      .leaf<Action::divide>(math_leaf<kOpDivide>)
      .handle<Action::multiply>(multiply)
      .leaf<Action::multiply>(math_leaf<kOpMultiply>)
      .handle<Action::negate>(negate)
      .handle<Action::power>(power)
      .leaf<Action::power>(power_leaf)
      .handle<Action::remainder>(remainder)
      .leaf<Action::remainder>(math_leaf<kOpRemainder>)
      .handle<Action::round>(round)
      .handle<Action::subtract>(subtract)
      .leaf<Action::subtract>(math_leaf<kOpSubtract>)
      .handle<Action::even_q>(even_q)
      .handle<Action::odd_q>(odd_q);
  register_datatype(record);
}

}  // namespace kel::float_type
