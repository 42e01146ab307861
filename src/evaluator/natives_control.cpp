// Conditionals and loops: if, unless, either, any, all, while, until, loop,
// repeat, forever, switch and case.
//
// Each entry reads its arguments from the current native frame and leaves
// its result in the frame's first cell. Two truth tests serve them: the
// lenient one (if, unless, any, all) in which only none and false are
// falsy, and the strict one (either, while, until, case) that refuses an
// unset value with script no-return.
//
// Every loop opens one loop frame above its arguments and runs each
// iteration in it (evaluator/loop_frame.h): an iteration ends done,
// continued, broken, or left by an exit that belongs to someone further
// out, in which case the loop returns at once without touching the stacks.
// From the third iteration on, a loop whose blocks have plans hands the
// rest to them (evaluator/plan.h: finish_loop, finish_while), which run it
// the same way without coming back here for each block.
#include <cmath>
#include <cstdint>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/actions.h"
#include "runtime/datatype_registry.h"
#include "evaluator/interpreter.h"
#include "evaluator/loop_frame.h"
#include "evaluator/native_arguments.h"
#include "evaluator/natives.h"
#include "evaluator/natives_families.h"
#include "evaluator/plan.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "evaluator/truth.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/exits.h"
#include "runtime/runtime.h"
#include "runtime/symbol_table.h"
#include "datatypes/runtime_words.h"
#include "datatypes/argument_checks.h"

namespace kel::natives_control {

namespace {

using namespace native_arguments;

Cell body_word;  // names loop frames: <body>
Cell case_word;  // the word need-value names for an unfinished case

// Accepted argument types, for entries called with check_types.
Cell block_types;
Cell count_types;
Cell word_types;

void check_block(int index) { check_arg_type(block_types, index, argument(index)); }

inline uint32_t tail_of(const Cell& block) { return block::buffer_of(&block)->cell_count(); }
inline Cell cell_at(const Cell& block, uint32_t index) { return block::buffer_of(&block)->cells()[index]; }

using truth::lenient_true;
using truth::strict_true;

using loops::Iteration;
using loops::LoopFrame;
using loops::run_iteration;

// --- Conditionals ------------------------------------------------------------------

void if_(bool check_types, const int32_t*) {
  if (check_types) check_block(1);
  if (!lenient_true(*argument(0))) {
    none::set_result();
    return;
  }
  interpreter::run_branch(*argument(1));
}

void unless(bool check_types, const int32_t*) {
  if (check_types) check_block(1);
  if (lenient_true(*argument(0))) {
    none::set_result();
    return;
  }
  interpreter::run_branch(*argument(1));
}

void either(bool check_types, const int32_t*) {
  if (check_types) {
    check_block(1);
    check_block(2);
  }
  interpreter::run_branch(strict_true(*argument(0)) ? *argument(1) : *argument(2));
}

// any and all evaluate one expression at a time, each in a frame of its
// own above the arguments; the value lands in the cell that was the top.
// An expression its block's plan works out in registers (`m/:k`,
// `a > 0`, `x`) needs no frame: nothing it reads could see one or raise.
uint32_t next_condition(const Cell& conditions, uint32_t index, Cell* slot) {
  uint32_t after = 0;
  if (!trace::active() && slot + 1 < stack::value_end && plan::quick_expression(conditions, index, slot, &after)) {
    stack::top = slot + 1;
    return after;
  }
  return interpreter::eval_next(conditions, index);
}

// From the value in slot of the expression before index on: any's first
// truthy value, or all's first falsy one, decides; the block's end gives
// none (any) or the last value (all). The native's own way and the way a
// plan that began the block finishes it (finish_choice).
void go_on_choice(const Cell& conditions, uint32_t index, Cell* slot, bool all) {
  for (;;) {
    if (lenient_true(*slot) != all) {
      if (all) none::set_result();
      else stack::set_last(*slot);
      return;
    }
    if (index >= tail_of(conditions)) break;
    stack::top = slot;
    index = next_condition(conditions, index, slot);
    if (interpreter::exiting()) return;
  }
  if (all) stack::set_last(*slot);
  else none::set_result();
}

void choose_by(bool all, bool check_types) {
  if (check_types) check_block(0);
  Cell conditions = *argument(0);
  Cell* slot = stack::top;
  uint32_t index = series::index_of(conditions);
  if (index >= tail_of(conditions)) {
    none::set_result();
    return;
  }
  index = next_condition(conditions, index, slot);
  if (interpreter::exiting()) return;
  go_on_choice(conditions, index, slot, all);
}

void any(bool check_types, const int32_t*) { choose_by(false, check_types); }

void all(bool check_types, const int32_t*) { choose_by(true, check_types); }

// --- Loops ---------------------------------------------------------------------------

void while_(bool check_types, const int32_t*) {
  if (check_types) {
    check_block(0);
    check_block(1);
  }
  Cell condition = *argument(0);
  Cell body = *argument(1);
  LoopFrame loop(&body_word);
  for (uint32_t i = 0;; ++i) {
    // Once the condition and the body have plans, the plans run the rest
    // of the loop.
    if (i >= 2) {
      const plan::Plan* condition_plan = plan::loop_plan(condition, nullptr);
      const plan::Plan* body_plan = condition_plan != nullptr ? plan::loop_plan(body, nullptr) : nullptr;
      if (body_plan != nullptr) {
        plan::finish_while(condition_plan, body_plan, loop.frame(), loop.first());
        return;
      }
    }
    Iteration tested = run_iteration(loop, condition);
    if (tested == Iteration::kPropagate) return;
    if (tested != Iteration::kDone) fire(ErrorId::throw__while_cond);
    if (!strict_true(loop.result())) break;
    Iteration ran = run_iteration(loop, body);
    if (ran == Iteration::kPropagate) return;
    if (ran == Iteration::kBroken) break;
  }
  // while gives unset however it ended, a break/return value included.
  loop.close();
  unset::set_result();
}

void until(bool check_types, const int32_t*) {
  if (check_types) check_block(0);
  Cell body = *argument(0);
  LoopFrame loop(&body_word);
  for (uint32_t i = 0;; ++i) {
    if (i >= 2) {
      if (const plan::Plan* body_plan = plan::loop_plan(body, nullptr)) {
        plan::finish_loop(body_plan, plan::Loop::kUntil, loop.frame(), loop.first(), 0, 0, 0);
        return;
      }
    }
    Iteration ran = run_iteration(loop, body);
    if (ran == Iteration::kPropagate) return;
    if (ran == Iteration::kBroken) break;
    if (ran == Iteration::kContinued) continue;  // nothing to test
    if (strict_true(loop.result())) break;
  }
  loop.close_with_result();
}

void loop(bool check_types, const int32_t*) {
  if (check_types) {
    check_arg_type(count_types, 0, argument(0));
    check_block(1);
  }
  coerce_count(argument(0));
  int32_t count = argument(0)->int_at2();
  if (count <= 0) {
    none::set_result();
    return;
  }
  Cell body = *argument(1);
  LoopFrame frame(&body_word);
  for (int32_t i = 0; i < count; ++i) {
    // Once the body has a plan, the plan runs the rest of the loop.
    if (i >= 2) {
      if (const plan::Plan* body_plan = plan::loop_plan(body, nullptr)) {
        plan::finish_loop(body_plan, plan::Loop::kLoop, frame.frame(), frame.first(), count, i, 0);
        return;
      }
    }
    Iteration ran = run_iteration(frame, body);
    if (ran == Iteration::kPropagate) return;
    if (ran == Iteration::kBroken) break;
  }
  frame.close_with_result();
}

// The counter is the native's own count cell: the body may assign to the
// word without changing the iterations or the word's next value.
void repeat(bool check_types, const int32_t*) {
  if (check_types) {
    check_arg_type(word_types, 0, argument(0));
    check_arg_type(count_types, 1, argument(1));
    check_block(2);
  }
  coerce_count(argument(1));
  int32_t count = argument(1)->int_at2();
  if (count <= 0) {
    none::set_result();
    return;
  }
  Cell body = *argument(2);
  Cell* word = argument(0);
  Cell* counter = argument(1);
  LoopFrame frame(&body_word);
  // The counter's value is made anew each round rather than read back
  // from its cell: a cell written in part and then read whole makes the
  // read wait until the write has reached the cache.
  uint32_t n = 1;
  for (int32_t i = 0; i < count; ++i, ++n) {  // unsigned: the step after the last may pass INT32_MAX
    // Once the body has a plan, the plan runs the rest of the loop.
    if (i >= 2) {
      if (const plan::Plan* body_plan = plan::loop_plan(body, word)) {
        plan::finish_loop(body_plan, plan::Loop::kRepeat, frame.frame(), frame.first(), count, i, n);
        return;
      }
    }
    const Cell value = integer::make(static_cast<int32_t>(n));
    *counter = value;
    interpreter::set_word(word, value);
    Iteration ran = run_iteration(frame, body);
    if (ran == Iteration::kPropagate) return;
    if (ran == Iteration::kBroken) break;
  }
  frame.close_with_result();
}

void forever(bool check_types, const int32_t*) {
  if (check_types) check_block(0);
  Cell body = *argument(0);
  LoopFrame frame(&body_word);
  for (uint32_t i = 0;; ++i) {
    if (i >= 2) {
      if (const plan::Plan* body_plan = plan::loop_plan(body, nullptr)) {
        plan::finish_loop(body_plan, plan::Loop::kForever, frame.frame(), frame.first(), 0, 0, 0);
        return;
      }
    }
    Iteration ran = run_iteration(frame, body);
    if (ran == Iteration::kPropagate) return;
    if (ran == Iteration::kBroken) break;
  }
  frame.close_with_result();
}

// --- Selection -------------------------------------------------------------------------

// Whether a case value matches: the same datatype, and equal as equal? sees
// it (so 1 never matches 1.0).
bool case_matches(const Cell& value, const Cell& candidate) {
  if (candidate.type() != value.type()) return false;
  Cell left = value;
  Cell right = candidate;
  return actions::compare_value(&left, &right, kCmpEqual) == 0;
}

// The index in cases of the block a switch on value runs: kNoChoice when
// no value matches, kNoBlock when the one that does has no block after it.
// Words, integers and chars are matched where the cells lie: that neither
// allocates nor runs code.
uint32_t choose(const Cell& value, const Cell& cases) {
  // A block value matches nothing: blocks in the cases are the code.
  if (value.is(TYPE_BLOCK)) return kNoChoice;
  SeriesBuffer* b = block::buffer_of(&cases);
  const Cell* cells = b->cells();
  const uint32_t tail = b->cell_count();
  uint32_t index = series::index_of(cases);
  if (keyed_by_text(value.type())) {
    // Texts compared as their datatype's compare would, without going
    // through it: neither allocates nor runs code.
    const TypeId type = value.type();
    for (; index < tail; ++index)
      if (cells[index].type() == type && string::equal_texts(&value, &cells[index])) break;
    if (index == tail) return kNoChoice;
    for (; index < tail; ++index)
      if (cells[index].is(TYPE_BLOCK)) return index;
    return kNoBlock;
  }
  // A word, an integer or a char (a dispatch loop's switch, a scanner's)
  // is compared by its number: words of one kind match whatever their
  // letter case (as word!'s compare has it), integers by value, chars by
  // code point (char!'s compare folds no case).
  const bool word_kind = value.type() >= TYPE_WORD && value.type() <= TYPE_REFINEMENT;
  if (word_kind || value.is(TYPE_INTEGER) || value.is(TYPE_CHAR)) {
    const TypeId type = value.type();
    const uint32_t wanted = value.data2;  // the integer, the code point or the word's symbol
    auto canonical_of = [](uint32_t symbol) { return symbol == 0 ? 0 : symbol::resolve(symbol); };
    const uint32_t canonical = word_kind ? canonical_of(wanted) : 0;
    for (; index < tail; ++index) {
      const Cell& candidate = cells[index];
      if (candidate.type() != type) continue;
      if (candidate.data2 == wanted || (word_kind && canonical_of(candidate.data2) == canonical)) break;
    }
    if (index == tail) return kNoChoice;
  } else {
    // (Compared the general way: the cells read again after each.)
    while (index < tail_of(cases) && !case_matches(value, cell_at(cases, index))) ++index;
    if (index >= tail_of(cases)) return kNoChoice;
    b = block::buffer_of(&cases);
    cells = b->cells();
  }
  // Several values may share the block that follows them.
  for (; index < b->cell_count(); ++index)
    if (cells[index].is(TYPE_BLOCK)) return index;
  return kNoBlock;
}

void switch_(bool check_types, const int32_t* refinements) {
  int32_t default_at = refinements[0];
  if (check_types) {
    check_block(1);
    if (default_at >= 0) check_block(default_at);
  }
  const Cell cases = *argument(1);
  const uint32_t chosen = choose(*argument(0), cases);
  if (chosen == kNoBlock) {
    none::set_result();
    return;
  }
  if (chosen != kNoChoice) {
    Cell code = cell_at(cases, chosen);
    interpreter::eval_block(code, true);
    return;
  }
  if (default_at >= 0) {
    Cell fallback = *argument(default_at);
    interpreter::eval_block(fallback, true);
    return;
  }
  none::set_result();
}

// A case condition from index, evaluated into first in the case's frame:
// from the block's plan when it has one (a case run again and again, each
// time inside a loop, tests its conditions the planned way), else by the
// interpreter. Answers the index after it.
// A condition worked out in registers (`x = 0`, `it/stock < 5`, `true`)
// needs no run of the plan at all: nothing it reads could see the frame.
uint32_t case_condition(const Cell& cases, uint32_t index, Cell* first) {
  uint32_t after = 0;
  if (!trace::active()) {
    if (first + 1 < stack::value_end && plan::quick_expression(cases, index, first, &after)) {
      stack::top = first + 1;
      return after;
    }
    if (plan::run_expression(cases, index, stack::current_frame(), first, &after)) return after;
  }
  return interpreter::eval_expression(cases, index, UINT32_MAX, false, false);
}

// The conditions are evaluated in a frame of their own (named <anon>); its
// first cell holds each condition, then the value of the chosen code.
// From index on (tested: the condition before index has its value in
// first already), the frame <anon> open; the frame closes, the result the
// case's.
void go_on_case(const Cell& cases, uint32_t index, Cell* first, bool test_all, bool tested) {
  bool matched = false;
  while (tested || index < tail_of(cases)) {
    if (!tested) {
      if (test_all) matched = false;
      stack::top = first;
      index = case_condition(cases, index, first);
      if (interpreter::exiting()) return;
    }
    tested = false;
    if (index >= tail_of(cases)) fire(ErrorId::script_need_value, &case_word);
    if (!strict_true(*first)) {
      ++index;  // the value after a falsy condition is skipped unevaluated
      continue;
    }
    Cell code = cell_at(cases, index);
    stack::top = first;
    if (code.is(TYPE_BLOCK)) {
      interpreter::eval_block(code, false);
      ++index;
    } else {
      index = interpreter::eval_expression(cases, index, UINT32_MAX, false, false);
    }
    if (interpreter::exiting()) return;
    if (!test_all) {
      stack::unwind_last();
      return;
    }
    matched = true;
  }
  stack::unwind_last();
  // case/all answers none when the last condition tested was falsy.
  if (!matched) none::set_result();
}

void case_(bool check_types, const int32_t* refinements) {
  if (check_types) check_block(0);
  bool test_all = refinements[0] != -1;
  Cell cases = *argument(0);
  uint32_t index = series::index_of(cases);
  if (index >= tail_of(cases)) {
    none::set_result();
    return;
  }
  stack::mark(nullptr, stack::kNative);
  go_on_case(cases, index, stack::arguments(), test_all, false);
}

}  // namespace

void coerce_count(Cell* count) {
  if (!count->is(TYPE_FLOAT)) return;
  double value = count->as_double();
  int32_t whole;
  if (std::isnan(value)) whole = 0;
  else if (value >= 2147483647.0) whole = INT32_MAX;
  else if (value <= -2147483648.0) whole = INT32_MIN;
  else whole = static_cast<int32_t>(value);  // truncation toward zero
  uint32_t flags = count->header & ~flags::kTypeMask;
  *count = integer::make(whole);
  count->header |= flags;
}

uint32_t switch_choice(const Cell& value, const Cell& cases) { return choose(value, cases); }

bool keyed_by_text(TypeId type) {
  // (Every text datatype that takes string!'s compare: the others compare
  // their own way.)
  static const auto text_compare = action_handler<Action::compare>(TYPE_STRING);
  return string::is_string_like(type) && action_handler<Action::compare>(type) == text_compare;
}

void finish_case(const Cell& cases, uint32_t index, Cell* first) { go_on_case(cases, index, first, false, true); }

void finish_choice(const Cell& conditions, uint32_t index, Cell* slot, bool all, bool tested) {
  if (!tested) {
    stack::top = slot;
    index = next_condition(conditions, index, slot);
    if (interpreter::exiting()) return;
  }
  go_on_choice(conditions, index, slot, all);
}

void init() {
  body_word = word::make_value(runtime_words::angled_body, 0, -1);
  case_word = word::make_value(runtime_words::case_, 0, -1);
  block_types = typeset_of({{TYPE_BLOCK}});
  count_types = typeset_of({{TYPE_INTEGER, TYPE_FLOAT}});
  word_types = typeset_of({{TYPE_WORD}});

  using natives::Native;
  natives::install(Native::if_, if_);
  natives::install(Native::unless, unless);
  natives::install(Native::either, either);
  natives::install(Native::any, any);
  natives::install(Native::all, all);
  natives::install(Native::while_, while_);
  natives::install(Native::until, until);
  natives::install(Native::loop, loop);
  natives::install(Native::repeat, repeat);
  natives::install(Native::forever, forever);
  natives::install(Native::switch_, switch_);
  natives::install(Native::case_, case_);
}

}  // namespace kel::natives_control
