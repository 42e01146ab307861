// Equality (=, <>, ==) of a word of any kind but issue!, a none or a logic
// with any value, answered in registers: what the compare action of the
// first value's datatype answers (word.cpp, none.cpp, logic.cpp), with no
// dispatch and no copies. The comparison natives' leaf and the plan
// runner's expressions ask it first; any other first value is left to
// them (false).
//
// A word against a word of another kind is equal under = when their
// symbols share a canonical form (symbol::resolve, letter case folded),
// under == only when kind and symbol are the same. A word against an
// issue or a value of no word kind, a none against anything but none, a
// logic against anything but a logic: not comparable, so never equal.
#pragma once

#include "runtime/cell.h"
#include "runtime/symbol_table.h"

namespace kel::word {

// True when answered; *equal then says whether the two are equal (strict:
// ==, else = and <>, which is its negation).
[[gnu::always_inline]] inline bool equality_answered(const Cell& left, const Cell& right, bool strict, bool* equal) {
  const TypeId a = left.type();
  const TypeId b = right.type();
  if (a >= TYPE_WORD && a <= TYPE_REFINEMENT) {
    if (b < TYPE_WORD || b > TYPE_REFINEMENT) {
      *equal = false;
      return true;
    }
    const uint32_t s1 = left.data2;
    const uint32_t s2 = right.data2;
    *equal = strict ? a == b && s1 == s2 : s1 == s2 || symbol::resolve(s1) == symbol::resolve(s2);
    return true;
  }
  if (a == TYPE_NONE) {
    *equal = b == TYPE_NONE;
    return true;
  }
  if (a == TYPE_LOGIC) {
    *equal = b == TYPE_LOGIC && left.data1 == right.data1;
    return true;
  }
  return false;
}

}  // namespace kel::word
