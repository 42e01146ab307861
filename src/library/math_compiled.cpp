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
#include "datatypes/integer_modulo.h"
#include "library/compiled.h"
#include "runtime/stack.h"

namespace kel::math_compiled {

using mod_arithmetic::integer_mod;
using mod_arithmetic::integer_modulo;

namespace {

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

void modulo() {
  const Cell* frame = stack::arguments();
  if (integers(frame)) {
    std::optional<int64_t> r = integer_modulo(frame[0].int_at2(), frame[1].int_at2());
    if (r) return stack::set_last(integer::make(static_cast<int32_t>(*r)));
  }
  compiled::run_kel_body();
}

Cell mod_leaf(const Cell* arguments) {
  if (!integers(arguments)) return Cell{};
  std::optional<int64_t> r = integer_mod(arguments[0].int_at2(), arguments[1].int_at2());
  return r ? integer::make(static_cast<int32_t>(*r)) : Cell{};
}


}  // namespace kel::math_compiled
