// pair!: two signed 32-bit integers written NxM (width x height, column x
// row), the sizes and positions of images and of the GUI.
//
// Cell: type 37; data1 unused; data2 x, data3 y (two's complement).
// Arithmetic is componentwise integer arithmetic (add, subtract, multiply,
// divide, remainder, or~, and~, xor~) with an integer!, a pair!, or a
// float!/percent! truncated toward zero; the moment a component result is
// no longer an integer (an overflow, a division that is not exact) the
// whole operation is redone in floating point as a point2D!, so
// 2147483647x0 + 1x0 is the point (2147483648.0, 0.0), never a wrapped
// pair. A float multiplier or divisor gives a point2D! at once. An integer
// on the left arrives here from integer!'s arithmetic with the operands
// swapped (n - p as -p + n).
#pragma once

#include <cstdint>
#include <climits>

#include "datatypes/word.h"
#include "runtime/cell.h"
#include "runtime/checked_math.h"

namespace kel::pair {

inline Cell make(int32_t x, int32_t y) {
  return make_cell(TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}
inline int32_t x_of(const Cell& pair) { return static_cast<int32_t>(pair.data2); }
inline int32_t y_of(const Cell& pair) { return static_cast<int32_t>(pair.data3); }

// The lexer's constructor: sets the cell to the pair (new-line flag kept).
Cell* set_cell(Cell* cell, int32_t x, int32_t y);
// Pushes a new pair! on the evaluation stack.
Cell* push(int32_t x, int32_t y);
// Converts the pair in the cell, in place, into a point2D! (each axis
// rounded to single precision).
void to_point2d(Cell* cell);
// The integer, or the float truncated toward zero (script invalid-arg when
// it is not finite or leaves the 32-bit range).
int32_t get_coordinate(const Cell& number);
// The symbols last found to name each axis (x or X, y or Y): a path's
// selector is mostly the very word it was the time before, told apart by
// its id with no look at its name (ids never change once interned), in
// line, so that a path's step into a pair costs no call.
extern uint32_t axis_symbols[2];
// get_axis of a word whose id is not the one remembered: its name read.
int32_t learn_axis(const Cell& word);
// 1 for the word x, 2 for y (any letter case); 0 for any other word.
inline int32_t get_axis(const Cell& word) {
  if (!word::is_any_word(word.type())) return 0;
  const uint32_t symbol = word::symbol_of(word);
  if (symbol == axis_symbols[0]) return 1;
  if (symbol == axis_symbols[1]) return 2;
  return learn_axis(word);
}

// The arithmetic worker: slot 0 (a pair) := slot 0 op slot 1 of the frame.
Cell* do_math(int32_t op);

// do_math's answer for a pair and an integer or a pair on the right when
// every axis stays an integer (kOpAdd, kOpSubtract and kOpMultiply in 32
// bits, kOpDivide when each axis divides exactly): true, the left cell with
// its axes changed in result, as do_math changes its frame's. False, with
// nothing written, for anything else: another right operand or operator,
// an axis that leaves the integers (do_math redoes it all as a point), a
// division by zero or of the least integer by -1 (which raise). Raises
// nothing: the arithmetic actions' leaves and the plans answer with it.
inline bool integer_axes(int32_t op, const Cell& left, const Cell& right, Cell* result) {
  int32_t bx, by;
  if (right.is(TYPE_PAIR)) {
    bx = x_of(right);
    by = y_of(right);
  } else if (right.is(TYPE_INTEGER)) {
    bx = by = static_cast<int32_t>(right.data2);
  } else {
    return false;
  }
  const int32_t ax = x_of(left);
  const int32_t ay = y_of(left);
  int32_t x, y;
  switch (op) {
    case kOpAdd:
      if (__builtin_add_overflow(ax, bx, &x) || __builtin_add_overflow(ay, by, &y)) return false;
      break;
    case kOpSubtract:
      if (__builtin_sub_overflow(ax, bx, &x) || __builtin_sub_overflow(ay, by, &y)) return false;
      break;
    case kOpMultiply:
      if (__builtin_mul_overflow(ax, bx, &x) || __builtin_mul_overflow(ay, by, &y)) return false;
      break;
    case kOpDivide:
      if (bx == 0 || by == 0 || (bx == -1 && ax == INT32_MIN) || (by == -1 && ay == INT32_MIN) || ax % bx != 0 ||
          ay % by != 0)
        return false;
      x = ax / bx;
      y = ay / by;
      break;
    default: return false;
  }
  *result = left;
  result->data2 = static_cast<uint32_t>(x);
  result->data3 = static_cast<uint32_t>(y);
  return true;
}

// Action handlers.
Cell* make(Cell* proto, Cell* spec, TypeId type);
Cell* random(Cell* value, int seed, int secure, int only);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_sensitive, bool get, bool tail);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* absolute();
Cell* add();
Cell* divide();
Cell* multiply();
Cell* negate(Cell* pair);
Cell* remainder();
Cell* round(Cell* value, int to, int even, int down, int half_down, int floor, int ceiling,
            int half_ceiling);
Cell* subtract();
Cell* and_t();
Cell* or_t();
Cell* xor_t();
Cell* pick(Cell* pair, int32_t index, Cell* boxed);
Cell* reverse(Cell* pair, int part, int skip);

// Registers pair! (id 37, no parent).
void init();

}  // namespace kel::pair
