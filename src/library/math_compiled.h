// Compiled bodies of mod and modulo (see compiled.h): C++ routines that give
// what the Kel bodies in core.kel give for two integers whose every step
// that would answer or keep a value (the remainder, absolute values, the
// answer) stays within 32 bits, and for two finite numbers of which one
// at least is a float (in doubles, step by step). Any other pair (money,
// chars, pairs, tuples, vectors, times, a zero divisor, an infinity or a
// NaN, a step that would raise overflow or turn into a float) goes to the
// Kel body, so every result and error of those stays the Kel body's own.
#pragma once

#include "runtime/cell.h"

namespace kel::math_compiled {

// mod a b, modulo a b: the frame holds a and b.
void mod();
void modulo();
// Their leaves (compiled.h): the answer for two integers the routine
// answers itself, else a cell of no type (declined), with no frame.
Cell mod_leaf(const Cell* arguments);
Cell modulo_leaf(const Cell* arguments);

}  // namespace kel::math_compiled
