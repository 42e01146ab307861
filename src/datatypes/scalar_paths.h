// Paths into scalar values read and written with no frame and no stack:
// `p/x`, `p/2`, `d/year`, `t/minute`, `c/3` on a pair!, date!, time! or
// tuple!, as each type's eval_path handler reads or writes them, for the
// plan runner's paths (plan_values.h: keyed_step; plan_set_paths.inc).
//
// Each answers only where the handler would succeed: a selector the type
// does not know, a byte out of range, a value the field cannot take, is
// declined (false, nothing changed), and the general path then raises
// exactly what it always raised. Nothing here raises, allocates or runs
// code; a word selector is told apart by its symbol id (the types' own
// memos of the ids that name their fields), not by its name's text.
#pragma once

#include "runtime/cell.h"

namespace kel::scalar_paths {

// Whether a value is one of the scalar types these paths step into.
inline bool steps_into(TypeId type) {
  return type == TYPE_PAIR || type == TYPE_DATE || type == TYPE_TIME || type == TYPE_TUPLE;
}

// The value the key picks from a scalar value, into out (which may be the
// value's own cell: it is written last), as the type's eval_path would
// push it; false when the value is no such scalar or the key picks nothing.
bool read(const Cell& value, const Cell& key, Cell* out);
// read's answer for a date! value (`d/month`, `d/weekday`, `d/3`).
bool read_date(const Cell& date, const Cell& key, Cell* out);

// The key's part of the scalar value in target (a variable's own cell)
// set to value, as the type's eval_path sets it: a pair's axis to an
// integer, a tuple's byte to an integer (clamped to a byte, as ever);
// false, with nothing changed, for anything else (a date's or time's
// fields, which renormalise and may raise, go the general way).
bool write(Cell* target, const Cell& key, const Cell& value);

}  // namespace kel::scalar_paths
