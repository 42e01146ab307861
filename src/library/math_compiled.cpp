// Compiled bodies of mod and modulo (see math_compiled.h).
//
// Each step of the Kel body is worked out in 64 bits; a step whose value
// does not fit 32 bits is one where the Kel arithmetic would raise or give
// a float, and the call then goes to the Kel body, which answers it its way.
// // is an op! made from modulo, so its calls take the same routine.
#include "library/math_compiled.h"

#include <cstdint>
#include <optional>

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
// Empty when a step would raise or leave the integers.
std::optional<int64_t> integer_mod(int64_t a, int64_t b) {
  if (b == 0 || (a == INT32_MIN && b == -1)) return std::nullopt;
  int64_t r = a % b;
  if (r < 0) {
    r += b;
    if (!fits(r)) return std::nullopt;
  }
  if (a == INT32_MIN) return std::nullopt;
  a = a < 0 ? -a : a;
  const int64_t a_r = a + r;
  const int64_t a_b = a + b;
  if (!fits(a_r) || !fits(a_b)) return std::nullopt;
  if (a_r == a_b) {
    // all evaluates its second condition only when the first holds.
    const int64_t r_r = r + r;
    if (!fits(r_r) || !fits(r_r - b)) return std::nullopt;
    if (r_r - b > 0) {
      if (!fits(r - b)) return std::nullopt;
      return r - b;
    }
  }
  return r;
}

bool integers(const Cell* frame) { return frame[0].is(TYPE_INTEGER) && frame[1].is(TYPE_INTEGER); }

}  // namespace

void mod() {
  const Cell* frame = stack::arguments();
  if (integers(frame)) {
    std::optional<int64_t> r = integer_mod(frame[0].int_at2(), frame[1].int_at2());
    if (r) return stack::set_last(integer::make(static_cast<int32_t>(*r)));
  }
  compiled::run_kel_body();
}

// modulo's body:
//   r: mod a absolute b
//   either any [a - r = a r + b = b] [0] [r]
void modulo() {
  const Cell* frame = stack::arguments();
  if (integers(frame)) {
    const int64_t a = frame[0].int_at2();
    const int64_t b = frame[1].int_at2();
    if (b != INT32_MIN) {
      std::optional<int64_t> r = integer_mod(a, b < 0 ? -b : b);
      // any stops at its first true condition: the second is worked out
      // only when the first fails.
      if (r && fits(a - *r)) {
        if (a - *r == a) return stack::set_last(integer::make(0));
        if (fits(*r + b)) return stack::set_last(integer::make(*r + b == b ? 0 : static_cast<int32_t>(*r)));
      }
    }
  }
  compiled::run_kel_body();
}

}  // namespace kel::math_compiled
