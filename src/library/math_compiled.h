// Compiled bodies of mod and modulo (see compiled.h): C++ routines that give
// what the Kel bodies in core.kel give for two integers whose every step
// (the remainder, the sums and differences the bodies compare, absolute
// values) stays within 32 bits. Any other pair (floats, money, chars,
// pairs, tuples, vectors, times, a zero divisor, a step that would raise
// overflow or turn into a float) goes to the Kel body, so every result and
// error of those stays the Kel body's own.
#pragma once

namespace kel::math_compiled {

// mod a b, modulo a b: the frame holds a and b.
void mod();
void modulo();

}  // namespace kel::math_compiled
