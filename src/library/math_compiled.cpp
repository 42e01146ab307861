// Compiled bodies of mod and modulo (see math_compiled.h).
//
// Each step of the Kel body is worked out in 64 bits; a step whose value
// does not fit 32 bits is one where the Kel arithmetic would raise or give
// a float, and the call then goes to the Kel body, which answers it its way.
// A float on either side (beside a float or an integer) is worked out the
// same way in doubles, as float!'s arithmetic and tolerant equality give
// each step.
// // is an op! made from modulo, so its calls take the same routine.
#include "library/math_compiled.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "library/compiled.h"
#include "runtime/stack.h"

namespace kel::math_compiled {

namespace {

bool fits(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// The body of mod on two integers, step by step:
//   r: a % b
//   if r < 0 [r: r + b]
//   a: absolute a
//   either all [a + r = (a + b) r + r - b > 0] [r - b] [r]
// Empty when a step would raise, or when the value it answers would leave
// the integers (Kel's integer arithmetic then gives a float). The sums the
// body only compares may leave them: worked out as floats, they stay
// whole numbers far below 2^53, which compare as exactly as the 64-bit
// sums here (near-equality's tolerance is a few units in the last place,
// far below 1 at these magnitudes).
std::optional<int64_t> integer_mod(int64_t a, int64_t b) {
  if (b == 0 || (a == INT32_MIN && b == -1)) return std::nullopt;
  int64_t r = a % b;
  if (r < 0) {
    r += b;
    if (!fits(r)) return std::nullopt;
  }
  if (a == INT32_MIN) return std::nullopt;
  a = a < 0 ? -a : a;
  // all evaluates its second condition only when the first holds.
  if (a + r == a + b && r + r - b > 0) {
    if (!fits(r - b)) return std::nullopt;
    return r - b;
  }
  return r;
}

// modulo's body on two integers:
//   r: mod a absolute b
//   either any [a - r = a r + b = b] [0] [r]
// (any stops at its first true condition; both are comparisons only, so
// neither's sum need stay within the integers, as above.)
std::optional<int64_t> integer_modulo(int64_t a, int64_t b) {
  if (b == INT32_MIN) return std::nullopt;  // absolute b would leave the integers
  std::optional<int64_t> r = integer_mod(a, b < 0 ? -b : b);
  if (!r) return std::nullopt;
  if (a - *r == a || *r + b == b) return 0;
  return r;
}

bool integers(const Cell* frame) { return frame[0].is(TYPE_INTEGER) && frame[1].is(TYPE_INTEGER); }

// Two numbers of which one at least is a float, as doubles: false for
// anything else, and for a value the float steps below leave to the Kel
// body (an infinity or a NaN, a zero divisor, the least integer, whose
// absolute value is no integer).
bool float_operands(const Cell* frame, double* a, double* b) {
  const TypeId left = frame[0].type();
  const TypeId right = frame[1].type();
  if ((left != TYPE_FLOAT && left != TYPE_INTEGER) || (right != TYPE_FLOAT && right != TYPE_INTEGER) ||
      (left == TYPE_INTEGER && right == TYPE_INTEGER))
    return false;
  if ((left == TYPE_INTEGER && frame[0].int_at2() == INT32_MIN) ||
      (right == TYPE_INTEGER && frame[1].int_at2() == INT32_MIN))
    return false;
  *a = left == TYPE_FLOAT ? frame[0].as_double() : static_cast<double>(frame[0].int_at2());
  *b = right == TYPE_FLOAT ? frame[1].as_double() : static_cast<double>(frame[1].int_at2());
  return std::isfinite(*a) && std::isfinite(*b) && *b != 0.0;
}

// The body of mod with a float on either side, step by step as above: the
// remainder a float (float!'s remainder is fmod), every sum a float, and
// = float!'s tolerant equality (near_equal), as the Kel operators give
// them. (An integer beside a float takes part as its double, exactly.)
double float_mod(double a, double b) {
  double r = std::fmod(a, b);
  if (r < 0) r = r + b;
  a = std::fabs(a);
  if (float_type::near_equal(a + r, a + b) && r + r - b > 0) return r - b;
  return r;
}

// modulo's body with a float on either side: the remainder of mod, or the
// integer 0 when it is negligible beside a or b.
Cell float_modulo(double a, double b) {
  const double r = float_mod(a, std::fabs(b));
  if (float_type::near_equal(a - r, a) || float_type::near_equal(r + b, b)) return integer::make(0);
  return float_type::make(r);
}

}  // namespace

void mod() {
  const Cell* frame = stack::arguments();
  if (integers(frame)) {
    std::optional<int64_t> r = integer_mod(frame[0].int_at2(), frame[1].int_at2());
    if (r) return stack::set_last(integer::make(static_cast<int32_t>(*r)));
  }
  double a, b;
  if (float_operands(frame, &a, &b)) return stack::set_last(float_type::make(float_mod(a, b)));
  compiled::run_kel_body();
}

void modulo() {
  const Cell* frame = stack::arguments();
  if (integers(frame)) {
    std::optional<int64_t> r = integer_modulo(frame[0].int_at2(), frame[1].int_at2());
    if (r) return stack::set_last(integer::make(static_cast<int32_t>(*r)));
  }
  double a, b;
  if (float_operands(frame, &a, &b)) return stack::set_last(float_modulo(a, b));
  compiled::run_kel_body();
}

Cell mod_leaf(const Cell* arguments) {
  if (!integers(arguments)) {
    double a, b;
    return float_operands(arguments, &a, &b) ? float_type::make(float_mod(a, b)) : Cell{};
  }
  int32_t quick;
  if (integer::floor_remainder(arguments[0].int_at2(), arguments[1].int_at2(), &quick)) return integer::make(quick);
  std::optional<int64_t> r = integer_mod(arguments[0].int_at2(), arguments[1].int_at2());
  return r ? integer::make(static_cast<int32_t>(*r)) : Cell{};
}

Cell modulo_leaf(const Cell* arguments) {
  if (!integers(arguments)) {
    double a, b;
    return float_operands(arguments, &a, &b) ? float_modulo(a, b) : Cell{};
  }
  const int32_t divisor = arguments[1].int_at2();
  int32_t quick;
  if (integer::quick_modulo(arguments[0].int_at2(), divisor, &quick)) return integer::make(quick);
  std::optional<int64_t> r = integer_modulo(arguments[0].int_at2(), arguments[1].int_at2());
  return r ? integer::make(static_cast<int32_t>(*r)) : Cell{};
}

}  // namespace kel::math_compiled
