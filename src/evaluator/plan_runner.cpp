// Running a plan (plan.h): one loop over its instructions that does the
// interpreter's work on the block, without reading its cells.
//
// The loop keeps the block it runs (Context: the block's cells for the
// interpreter to go on with, the frame that holds its position, its result
// slot, the plan) and a stack of records, one per construct it has opened
// and not yet closed: an expression with operators, a call gathering its
// arguments, an operator whose frame is open for its right operand, a
// set-word's value, a paren or branch compiled in, a function's body. A
// function called from a plan runs in the same loop: its body's plan is
// entered with a record that holds the caller's block and where to go on,
// so a call costs no C++ frame and a recursion no C++ stack.
//
// Every instruction leaves the stacks as the interpreter would at the same
// point (interpreter.cpp: the frames a call, an operator or a set-word
// opens, named by their words; the positions of the blocks; the room held
// for the frames a block run in another's frame does not open), so errors,
// exits and the stack read the same.
//
// When the plan cannot go on as compiled (a word holds another kind of
// value, an operator is gone or appears, the block was written, a
// collection freed a plan, tracing began), fall_back hands the rest to the
// interpreter: from the innermost open construct out, it finishes each one
// from the cells the interpreter's way, from the index reached; where a
// construct then ends where it was compiled to end and the plan still
// stands, the loop takes over again after it.
//
// Nothing of a plan is read after anything that may have run code or
// collected until the plan is known to stand (standing): the plan may have
// been made again or dropped. So instructions read what they need of
// themselves before they run anything, and records copy what they need
//
// This file holds the step loop itself: a table of one label per
// instruction, each a line or two, the work of the longer ones in a
// function of its own above it (step_<code>: step_call_begin for
// kCallBegin ...), and the longer work still in the Machine's functions
// they call. Those
// are kept in files by concern: plan_machine.h (the records and the
// Machine), plan_values.h (values worked out in registers: arithmetic and
// comparison), plan_calls.h and plan_calls.inc (calls and frames),
// plan_control.inc (blocks' ends, exits, falling back, the entry points)
// and plan_loops.inc (repeat, loop, reduce). They make one translation
// unit, included here: what the loop keeps (the records, the record
// stack's top) stays private to it, so the compiler keeps it in registers
// across calls and inlines the small steps, which separate units would
// cost on every call (about 1.5 % of the instructions of a recursive fib).
#include "evaluator/plan_calls.h"

#include <algorithm>

#include "datatypes/runtime_words.h"
#include "evaluator/plan_handbacks.h"

// The constructs the step loop opens and closes (one unit: see above).
#include "evaluator/plan_calls.inc"
#include "evaluator/plan_loops.inc"
#include "evaluator/plan_control.inc"
#include "evaluator/plan_select.inc"
#include "evaluator/plan_choice.inc"
#include "evaluator/plan_set_paths.inc"

namespace kel::plan {
namespace {

// --- The instructions ----------------------------------------------------------------------
//
// Each instruction's work that is more than a line or two, one function
// per code (named after it): it takes the instruction and answers the one
// to go on at. They are inlined into the step loop, which keeps its
// threaded dispatch, but for the ones whose code would cost the loop more
// than their call: the step loop's count of instructions moves with how
// much it inlines (bench/notes.md).

// kStatement while a reduce or an expression run alone stacks its values
// (its record on top, or none): the next expression begins in place, or the
// loop is left (null) for the native to go on.
[[gnu::always_inline]] inline const Op* Machine::step_statement_stacking(const Op* pc) {
  const uint32_t index = pc->index;
  if (record_top != base_) {
    // The next expression of a reduce run in the loop (its record
    // on top): the one before is done. The native closes its frame
    // over its value and opens the next one's above it; the record
    // the next would get is the one there, its position cleared,
    // so the frame stays and only its cells move up.
    if (context_.first + 2 < stack::value_end) {
      stack::clear_position(context_.frame);
      context_.first += 1;
      stack::arguments_ = context_.first;
      stack::top = context_.first;
      ++pc;
      return pc;
    }
    const uint32_t end = record_top[-1].end;
    const Op* next = record_top[-1].kind == Kind::kReduce ? finish_reduce(index, false) : finish_rejoin(index, false);
    pc = next != nullptr ? next : exiting() ? leave_for_exit() : fall_back(end);
    return pc;
  }
  if (pc == first_statement_) {
    // An expression run alone begins as eval_expression begins one:
    // no position taken, no safe point.
    ++pc;
    return pc;
  }
  if (stacked_word_ != nullptr && stack::frame_top < stack::frame_end &&
      context_.first + 2 < stack::value_end) {
    // The expression before is done: its frame closes over its
    // value, and the next one's opens above it, as eval_next opens
    // one for each; the next begins as the first did.
    stack::unwind();
    stack::mark(stacked_word_, stack::kInterp);
    context_.frame = stack::current_frame();
    context_.first = stack::arguments();
    ++pc;
    return pc;
  }
  end_ = index;
  next_statement_ = {context_.serial, index, static_cast<uint32_t>(pc - context_.plan->code.data())};
  return nullptr;
}

// The body of a loop (its record loop) run again from its first
// statement, whose work is done here: its index the frame's, the top its
// value's cell, and its safe point passed when nothing is due there.
[[gnu::always_inline]] inline const Op* Machine::next_round(Record* loop) {
  Cell* first = loop->loop_first;
  stack::top = first;
  const Op* code = loop->body_code;
  if (code->code == Code::kStatement && !memory::collection_requested && !interpreter::halt_requested) [[likely]] {
    context_.frame->code_index = code->index;
    return code + 1;
  }
  return code->code == Code::kEmpty ? body_start(loop) : code;
}

// kBlockEnd: a block's end, with a record open: a loop's next block or its end, a function's
// body, a conditional's branch, a reduce, a paren or a rejoin's block done, or the rest
// finished the general way (finish_block).
[[gnu::always_inline]] inline const Op* Machine::step_block_end(const Op* pc) {
  Record* record = record_top - 1;
  const uint32_t end = record->end;
  if (record->kind == Kind::kLoop) {
    // (A counted loop's next iteration the step loop takes before it
    // comes here.)
    if (conditioned(record->loop_kind)) {
      if (const Op* next = next_block(record)) [[likely]] return next;
      if (record->loop_kind == Loop::kWhile) return end_while(record);
    }
    // forall's next step taken in place (forall_on's commonest case; the
    // plan stands: its body just ended). Tried here rather than with
    // foreach's in the step loop, which every while's round passes.
    else if (record->loop_kind == Loop::kForall && forall_step(*record) == Walked::kValue) [[likely]] {
      return next_round(record);
    }
    stack::top = context_.first + 1;
    // Each kind's end taken straight, the plan standing (end_iteration's
    // work without its look at the kind).
    switch (record->loop_kind) {
      case Loop::kRepeat:
      case Loop::kLoop: return end_counted(record);
      case Loop::kForeach: return walk_end(record);
      case Loop::kForall: return forall_on(record, false, true);
      default: break;
    }
    return end_phase(record, false, false, true);
  }
  if (record->kind == Kind::kBody && !trace::active()) {
    pc = end_body(record, context_.first);
    return pc;
  }
  if (record->kind == Kind::kBranch && !trace::active()) {
    // A conditional's branch done (finish_block's work): its value
    // the conditional's, the conditional's call closed. The plan
    // stood after whatever ran last in the branch.
    --record_top;
    Cell* first = context_.first;
    ++stack::frame_end;
    Cell* slot = record->slot;
    const Op* resume = record->resume;
    stack::unwind_plain();  // a conditional's frame: a native's
    Record* body = record_top - 1;
    if (resume->code == Code::kBlockEnd && record_top > base_ && body->kind == Kind::kBody) {
      // The conditional was its function body's last statement (no
      // record lies between them): the body ends with it, as its
      // kBlockEnd would end it next.
      pc = end_body(body, first);
      return pc;
    }
    restore_block(*record);
    take_result(slot, first);
    stack::top = slot + 1;
    pc = resume;
    return pc;
  }
  if (record->kind == Kind::kReduce) {
    pc = end_reduce(record);
    return pc;
  }
  if (record->kind == Kind::kParen) {
    --record_top;
    stack::top = context_.first + 1;
    ++stack::frame_end;
    stack::set_position(record->borrowed, record->saved_code_type, record->saved_code, record->saved_code_index);
    restore_block(*record);
    // The paren was compiled into the plan that runs on: the plan
    // stood after whatever ran last in it.
    pc = record->resume;
    return pc;
  }
  // (A rejoin's block, rarer than every kind above: tested after them.)
  if (record->kind == Kind::kRejoin) return end_rejoin(record);
  const Op* next = finish_block(true);
  pc = next != nullptr ? next : fall_back(end);
  return pc;
}

// kParenBegin: a paren compiled in: it runs in the frame of the construct around it,
// whose position it borrows (a kParen record).
[[gnu::always_inline]] inline const Op* Machine::step_paren_begin(const Op* pc) {
  const Cell paren = pc->cell;
  if (stack::frame_top == stack::frame_bottom || stack::frame_top >= stack::frame_end) {
    // Outside any frame, or no room: the interpreter's way.
    const uint32_t end = pc->end;
    const Op* after = pc + pc->jump;
    run_paren(paren);
    pc = go_on(after, end, end);
    return pc;
  }
  stack::Frame* frame = stack::current_frame();
  Record* record = push_record(Kind::kParen, pc, stack::top);
  record->resume = pc + pc->jump;
  record->end = pc->end;
  save_block(record);
  record->borrowed = frame;
  record->saved_code_type = frame->header & (stack::kCodeTypeMask | stack::kCodeNewLine);
  record->saved_code = frame->code;
  record->saved_code_index = frame->code_index;
  --stack::frame_end;
  const NodeId node = series::node_of(paren);
  if (!context_.library) stack::set_position(frame, pc->paren_begin.code_type, node, series::index_of(paren));
  context_.block = paren;
  context_.node = node;
  context_.frame = frame;
  context_.first = stack::top;
  ++pc;
  return pc;
}

// kWord: a word's value where it lies (kGlobal, kLocal, or looked up: kWord);
// a word that now holds a callee falls back. (One step for each code.)
template <Code kCode>
[[gnu::always_inline]] inline const Op* Machine::step_word(const Op* pc) {
  const Cell* found = kCode == Code::kGlobal                                ? globals_ + pc->word_slot
                      : kCode == Code::kLocal && context_.locals != nullptr ? context_.locals + pc->word_slot
                                                                            : lookup(pc->cell);
  if (!plain(*found)) [[unlikely]] {
    const TypeId type = found->type();
    if (type == TYPE_UNSET) fire(ErrorId::script_no_value, &pc->cell);
    if (type == TYPE_OP) fire(ErrorId::script_no_op_arg, &pc->cell);
    pc = fall_back(pc->index);  // a callee now: the interpreter calls it
    return pc;
  }
  stack::push(*found);
  ++pc;
  return pc;
}

// kOperator: an operator with a simple operand: the integer operation fused, else
// the operator's call (simple_operator_call).
[[gnu::always_inline]] inline const Op* Machine::step_operator_shortcut_or_call(const Op* pc) {
  Cell* slot = stack::top - 1;
  const Cell* value = operator_value(context_, globals_, pc);
  if (value == nullptr) {
    pc = fall_back(pc->index);  // the expression ends before it now
    return pc;
  }
  const Cell result = operator_shortcut(context_, globals_, pc, value, *slot);
  if (!result.is(TYPE_VALUE)) {
    *slot = result;
    pc += 2;
    return pc;
  }
  const uint32_t end = pc->end;
  const Op* after = pc + 2;
  const uint32_t index = simple_operator_call(context_, *value, pc, slot);
  pc = go_on(after, index, end);
  return pc;
}

// kOperatorBegin: an operator whose operand runs code: its frame opens with the left
// operand (open_operator), or its operand's quick call is tried first
// (enter_operand).
[[gnu::always_inline]] inline const Op* Machine::step_operator_begin(const Op* pc) {
  Cell* slot = stack::top - 1;
  const Cell* value = operator_value(context_, globals_, pc);
  if (value == nullptr) {
    pc = fall_back(pc->index);
    return pc;
  }
  if ((pc->flags & code_flags::kParenOperand) && low_word(*value) == pc->operation.identity) [[likely]] {
    // (Each form its own, chosen as it is called.)
    const auto enter = pc->operation.call_operand ? &Machine::enter_operand<false> : &Machine::enter_operand<true>;
    if (const Op* next = (this->*enter)(pc, slot, *value)) [[likely]] {
      pc = next;
      return pc;
    }
  }
  const Cell operation = *value;
  const Cell name = pc->cell;
  bool two_plain = false;
  uint64_t left_types = 0;
  uint64_t right_types = 0;
  // The op compiled, its interface read then: its integer operation
  // is the one compiled too.
  const bool compiled = pc->operation.shape != 0 && low_word(operation) == pc->operation.identity;
  if (compiled) [[likely]] {
    const OperatorShape& shape = context_.plan->operators[pc->operation.shape - 1u];
    two_plain = true;
    left_types = shape.left_types;
    right_types = shape.right_types;
  } else if (const Cell function = operator_function(operation);
             function.is(TYPE_NATIVE) || function.is(TYPE_ACTION)) {
    const CalleeShape& shape = callee_shape(function);
    const uint32_t left_header = shape.entry_headers[0];
    const uint32_t right_header = shape.entry_headers[1];
    two_plain = shape.count >= 2 && (left_header & flags::kTypeMask) == TYPE_TYPESET &&
                (right_header & flags::kTypeMask) == TYPE_TYPESET &&
                (left_header & kArgumentKindMask) == kPlainArgument &&
                (right_header & kArgumentKindMask) == kPlainArgument;
    left_types = shape.entry_bits[0];
    right_types = shape.entry_bits[1];
  }
  if (!two_plain) {
    // Another kind of operator: the interpreter calls it, and finishes
    // the expression.
    stack::top = slot + 1;
    const uint32_t operand = pc->index + 1;
    stack::top = slot;
    Cell function = operator_function(operation);
    KEL_NOTE_HANDBACK("operator-general", context_.block, pc->index);
    {
      // Its own scope: the dispatch jump may not leave a live root.
      collector::Root keep(&function);
      const uint32_t index =
          interpreter::eval_code(function, context_.block, operand, UINT32_MAX, true, &name, nullptr, 0, 0);
      pc = exiting() ? leave_for_exit() : fall_back(index);
    }
    return pc;
  }
  open_operator(pc, slot, operation, left_types, right_types, compiled ? pc->operation.fused : Fused::kNone);
  ++pc;
  return pc;
}

// kOperatorEnd: an operator's operand done: its result in the left operand's cell.
[[gnu::always_inline]] inline const Op* Machine::step_operator_end(const Op* pc) {
  Record* record = record_top - 1;
  Cell* left = stack::arguments();
  const Cell* right = left + 1;
  if (!typeset_bits_have(record->types, right->type()))
    wrong_argument_type(record->name, operator_function(record->operation), 1, right->type());
  if (trace::active())
    trace::report_call(context_.block, record->position, record->name, operator_function(record->operation));
  const Cell result = operator_result(record->fused, record->operation, *left, *right);
  const uint32_t end = record->end;
  bool ran = false;  // code ran (the operator's native), so the plan is looked at again
  if (!result.is(TYPE_VALUE)) {
    *left = result;
    stack::top = left + 1;
  } else {
    const Cell function = operator_function(record->operation);
    run_native_like(function, kNoRefinements);
    if (exiting()) {
      pc = leave_for_exit();
      return pc;
    }
    record = record_top - 1;
    ran = true;
  }
  --record_top;
  stack::unwind_plain();  // the operator's frame
  if (trace::active()) {
    // Copied first: the tracer's code may push records where it lay.
    const Cell name = record->name;
    trace::report_return(context_.block, record->position, end, name, stack::top[-1]);
    ran = true;
  }
  pc = !ran || standing() ? pc + 1 : fall_back(end);
  return pc;
}

// kQuickPath: a path of a word and get-words, integers, words or parens
// picked in place.
// (Not inlined: inlined, its loop over the path's elements costs the whole
// step loop registers, about 9 % of a counting loop's instructions.)
[[gnu::noinline]] const Op* Machine::step_quick_path(const Op* pc) {
  if (pc->quick_path.parens != 0) [[unlikely]] {
    Cell held;
    const Cell* found = paren_path_value(context_.plan, context_.locals, globals_, pc, &held);
    if (found != nullptr) {
      stack::push(*found);
      return pc + pc->jump;
    }
    return pc + pc->jump - 1;  // the path's kGeneric
  }
  const Cell* value = simple_value(context_, globals_, pc + 1);
  const uint32_t count = pc->quick_path.elements;
  Cell held;
  for (uint32_t i = 1; value != nullptr && i < count; ++i) {
    const Op* key_op = pc + 1 + i;
    const Cell* key = simple_value(context_, globals_, key_op);
    value = key != nullptr ? path_step(*value, *key, key_op, &held) : nullptr;
  }
  if (value != nullptr && plain(*value)) [[likely]] {
    stack::push(*value);
    pc += pc->jump;
    return pc;
  }
  // A function found: the path calls a method the plan did not compile as
  // a call, its head word holding no object when the plan was made (`p/run`
  // after `p: make proto [...]` in a function whose locals were none then).
  // Made again from the values the words hold now, as fall_back makes a
  // plan again that parses otherwise, the block calls it as a method from
  // its next run on; this run's path takes the general way, as it would.
  if (value != nullptr && is_callable(value->type()) && context_.epoch == memory::code_epoch &&
      !trace::active() && !context_.plan->library)
    detail::remake_for_values(context_.plan);
  pc += count + 1;  // the path's kGeneric
  return pc;
}

// kQuickReturn: `return value` done in place.
[[gnu::always_inline]] inline const Op* Machine::step_quick_return(const Op* pc) {
  const Op* begin = pc + 1;
  const Cell* found = begin->access == Access::kGlobal ? globals_ + begin->word_slot : lookup(begin->cell);
  const CallSite* site = known_callee(context_.plan, begin, found);
  Cell value = kNotShortcut;
  if (site != nullptr && is_return(*found) && stack::frame_top < stack::frame_end) {
    if (begin->call.arity == 0) {
      if (const Op* next = quick_return(nullptr)) return next;
    } else {
      value = quick_value(context_, globals_, begin + 1);
      if (!value.is(TYPE_VALUE) && typeset_bits_have(site->first_types, value.type())) {
        if (const Op* next = quick_return(&value)) return next;
      }
    }
  }
  ++pc;
  return pc;
}

// A conditional on a function's call (its kCallBranch) whose body was found
// never to decide at once: its step becomes one that goes straight on to
// the conditional's kCallBegin once it finds the conditional's word holds
// no op, the call entered the general way, so that it pays next to nothing
// for the road it will not take. (The plan keeps it so
// while it stands: a function that decides, called there later, is
// entered the general way too.)
[[gnu::cold]] [[gnu::noinline]] void take_plainly(const Op* branch);

// A kCallBranch on a quick call (pc) whose body runs, its checks made
// (check): the conditional's call opened first as its kCallBegin opens
// it, and the call's arguments already where they go (its frame's cells
// above the conditional's slot), the body entered from them; the branch
// then goes on as compiled, no call checked twice. A body that never
// decides at once is no more tried here (take_plainly): it would come
// here each time. (Out of line: a body that decides at once, what the
// step is for, keeps the registers to itself.)
const Op* Machine::open_checked_branch(const Op* pc, const QuickCheck& check) {
  if (!(check.site->body_entry & (CallSite::kDecides | CallSite::kValue))) take_plainly(pc);
  const Op* call = step_call_begin(pc + 1);
  Cell* slot = stack::top;
  if (check.plan->quick_body & quick_body::kOpensAssigns) [[unlikely]]
    return assign_body<0>(call, check.site, check.found, check.plan, slot, check.decision.condition,
                          check.decision.decided, check.decision.taken);
  return open_quick(call, check, slot, quick_resume<0>(call), quick_end<0>(call), 0);
}

// A kCallBranch of `not` of a function's call that declined: taken
// plainly (take_plainly) when the function's body never decides at once.
[[gnu::cold]] [[gnu::noinline]] void Machine::take_plainly_if_never_decided(const Op* pc) {
  if (never_decides(pc + 3)) take_plainly(pc);
}

// kQuickBranch: if, unless or either decided in place: the branch's value read, or
// its frame opened (open_branch). kCall: a kCallBranch, its condition a call.
// kLeaf: a kQuickBranch whose condition registers declined (step_leaf_branch).
// kLiteral (with kCall): a kCallBranch whose condition is one operator
// beside a literal that is no integer (step_literal_branch).
// kFunction (with kCall): a kCallBranch whose condition is a quick call
// of a function of Kel code (step_function_branch).
template <bool kCall, bool kLeaf, bool kLiteral, bool kFunction>
[[gnu::always_inline]] inline const Op* Machine::step_quick_branch(const Op* pc) {
  const Op* begin = pc + 1;
  const Cell* found = begin->access == Access::kGlobal ? globals_ + begin->word_slot : lookup(begin->cell);
  const CallSite* site = known_callee(context_.plan, begin, found);
  if (site == nullptr || static_cast<Callee>(site->kind) != Callee::kConditional ||
      stack::frame_top >= stack::frame_end) {
    ++pc;
    return pc;
  }
  // A condition that is a call is worked out first, when it answers with
  // nothing run and no frame: the conditional's frame, not open yet, would
  // be seen by nothing, and it raises nothing itself once its condition is
  // a value of its type.
  Cell condition;
  if constexpr (kFunction) {
    if (begin[1].code == Code::kQuickCall) {
      // The call alone: its checks made once. A body that runs is entered
      // from them (open_checked_branch).
      QuickCheck check;
      if (!check_quick<false, false>(begin + 1, 1, stack::top + 1, check)) [[unlikely]] {
        library_declined = false;
        ++pc;
        return pc;
      }
      if (check.decision.value.is(TYPE_VALUE)) return open_checked_branch(pc, check);
      condition = check.decision.value;
    } else {
      condition = function_condition(site, begin + 1);
      // (`not` of a call whose body never decides at once, likewise.)
      if (condition.is(TYPE_VALUE)) [[unlikely]] take_plainly_if_never_decided(pc);
    }
  } else {
    condition = kLiteral ? literal_condition(context_, globals_, begin + 1)
                : kCall  ? leaf_value(begin + 1)
                : kLeaf  ? quick_operator_leaf(context_, globals_, begin + 1)
                         : quick_value(context_, globals_, begin + 1);
  }
  if (condition.is(TYPE_VALUE) || !typeset_bits_have(site->first_types, condition.type())) {
    if constexpr (!kCall && !kLeaf) {
      if (condition.is(TYPE_VALUE)) return step_leaf_branch(pc);
    }
    ++pc;
    return pc;
  }
  // An operator after the call would take its value as its left operand.
  if (!(pc->flags & code_flags::kNoWordAfter)) {
    const Cell* after = (pc->flags & code_flags::kGlobalAfter) ? globals_ + pc->quick_branch.word_after
                                                                : peek(cell_at(context_, begin->end));
    if (after != nullptr && after->is(TYPE_OP)) {
      ++pc;
      return pc;
    }
  }
  const auto which = static_cast<natives::Native>(native::number_of(*found));
  const bool taken = quick_taken(which, condition);
  const Op* after = pc + pc->jump;
  if (!taken && which != natives::Native::either) {
    stack::push(none::value);
    pc = after;
    return pc;
  }
  const Op* close = pc + pc->quick_branch.call_end;
  if ((pc->flags & (taken ? code_flags::kFirstSimple : code_flags::kSecondSimple)) &&
      (!(pc->flags & (taken ? code_flags::kFirstNotSole : code_flags::kSecondNotSole)) ||
       (stack::frame_end - stack::frame_top >= 2 && nothing_due()))) {
    // The branch's value as its plan reads it (after its kStatement),
    // when it is plain: nothing runs, so no frame would be seen. A branch
    // of more than one cell (an expression worked out in registers) is
    // taken so only when its block would have had the room of its frame
    // and nothing is due at its statement's safe point: else it runs as
    // compiled, which raises the overflow or stops where the interpreter does.
    const Op* branch_code = close + (taken ? close->call_end.first_branch : close->call_end.second_branch);
    const Cell value = quick_value(context_, globals_, branch_code + 1);
    if (!value.is(TYPE_VALUE) && !trace::active()) [[likely]] {
      stack::push(value);
      pc = after;
      return pc;
    }
  }
  const Cell& branch = taken ? pc[pc->quick_branch.first_value].cell : pc[pc->quick_branch.second_value].cell;
  const uint16_t not_sole = taken ? code_flags::kFirstNotSole : code_flags::kSecondNotSole;
  if (const Cell* value = (pc->flags & not_sole) ? nullptr : sole_value(branch)) {
    stack::push(*value);
    pc = after;
    return pc;
  }
  // The frame opens with the arguments in it; the branch runs there,
  // holding the room of a frame as the interpreter's branch does. With
  // no room for both, the call is taken the general way, which raises
  // the overflow where the interpreter raises it.
  if (stack::frame_end - stack::frame_top < 2) {
    ++pc;
    return pc;
  }
  // (Out of the loop already, a kCallBranch opens it in line; a branch of
  // one return is taken without its frame by open_branch only: a look here
  // cost every branch a kCallBranch opens. A branch of assignments or of
  // one expression worked out in place, or of one call whose body may
  // decide at once, is worth the look: it saves the frame.)
  if (!kCall) pc = open_branch(pc, *found, condition, taken);
  else if (pc->quick_branch.frameless & (taken ? kFirstAssigns : kSecondAssigns))
    pc = assign_branch(pc, *found, condition, taken);
  else if (pc->quick_branch.frameless &
           (taken ? kFirstValue | kFirstDecided | kFirstCalls | kFirstSetsPaths | kFirstLeaf | kFirstBreaks
                  : kSecondValue | kSecondDecided | kSecondCalls | kSecondSetsPaths | kSecondLeaf | kSecondBreaks))
    pc = open_branch(pc, *found, condition, taken);
  else
    pc = open_branch_here(pc, *found, condition, taken);
  return pc;
}

// kCallBranch: out of the loop that runs instructions, so that the call's
// work keeps its registers to itself.
const Op* Machine::step_call_branch(const Op* pc) { return step_quick_branch<true, false>(pc); }

// A kCallBranch whose condition is one operator beside a literal that is
// no integer (`c = #"a"`, `s = "yes"`, `w = 'add`, `d > 0.5`): the road
// thread_code chose for it when the plan was made (kLiteralBranch), so
// that its condition goes to literal_condition at once, with no integer
// road tried and declined at every run, and kCallBranch's own step keeps
// its registers for the calls' conditions.
const Op* Machine::step_literal_branch(const Op* pc) { return step_quick_branch<true, false, true>(pc); }

// A kCallBranch whose condition is one quick call of a function of Kel
// code, or `not` of one (`if wall? r c [...]`, `either valid? x y [...]
// [...]`): the road thread_code chose for it (through step_refinements and
// step_case), so that a body deciding at once (a value
// body, a quick body's leaf) gives the condition with neither the
// conditional's frame nor the function's opened; any other body is
// entered by the general call, as before.
const Op* Machine::step_function_branch(const Op* pc) { return step_quick_branch<true, false, false, true>(pc); }

// A kQuickBranch whose condition is one operator on values other than two
// integers (`ka = kb` on two texts, `c < #"a"` on a char read from a
// word): the condition asked of the operator's leaf (quick_operator_leaf),
// with room for the conditional's frame and the operator's, which nothing
// would see; decided as kQuickBranch decides when it answers, else the
// conditional runs as compiled. Out of the loop, where registers declined.
const Op* Machine::step_leaf_branch(const Op* pc) {
  if (stack::frame_end - stack::frame_top < 2) return pc + 1;
  return step_quick_branch<false, true>(pc);
}

// kCallBegin: a call the general way begins: the callee checked (or learnt) and
// pushed, its frame opened, its record keeping what its arguments need.
[[gnu::always_inline]] inline const Op* Machine::step_call_begin(const Op* pc) {
  const Cell* found = callee_cell(context_, globals_, pc);
  Cell* slot = stack::top;
  const CallSite* site = known_callee(context_.plan, pc, found);
  if (site == nullptr) [[unlikely]] {
    // (A path's refinements are applied to functions, natives and actions only.)
    if (!is_callable(found->type()) || ((pc->flags & code_flags::kRefinedCall) && found->is(TYPE_ROUTINE))) {
      pc = fall_back(pc->index);  // a value now: the interpreter evaluates it
      return pc;
    }
    stack::push(*found);
    const bool fits = learn_callee(context_.plan, pc, slot);
    stack::top = slot;
    if (!fits) {
      pc = fall_back(pc->index);
      return pc;
    }
    site = &context_.plan->calls[pc->call.site];
    // (A method's callee stays in the slot, where it was pushed: learning
    // it runs no code, and its path need not be walked again.)
    found = pc->access == Access::kField ? slot : callee_cell(context_, global_cells(), pc);
  }
  stack::push(*found);
  const Callee kind = static_cast<Callee>(site->kind);
  Record* record = push_record(Kind::kCall, pc, slot);
  record->callee_kind = kind;
  record->arity = pc->call.arity;
  record->checked = 0;
  record->cache = site->cache;
  record->shape = site->shape;
  record->count = site->count;
  record->types = site->first_types;
  record->name = pc->cell;
  record->position = pc->index + 1;
  record->end = pc->end;
  record->resume = pc + pc->jump;
  open_call_frame(*slot, pc->cell);
  ++pc;
  return pc;
}

// kLoopBegin: repeat or loop begins as a call of its native (kLoopEnd starts it).
[[gnu::always_inline]] inline const Op* Machine::step_loop_begin(const Op* pc) {
  if (pc->loop.at_once) {
    if (const Op* next = begin_loop_at_once(pc)) return next;
  }
  const Cell* found = pc->access == Access::kGlobal ? globals_ + pc->word_slot : lookup(pc->cell);
  if (!(found->is(TYPE_NATIVE) && low_word(*found) == pc->loop.native)) {
    pc = fall_back(pc->index);  // no longer that loop: the interpreter takes the call
    return pc;
  }
  open_loop_call(pc, *found);
  ++pc;
  return pc;
}

// A general call whose callee has run: an exit taken, or its frame closed
// and the plan gone on after it (after) while it stands.
[[gnu::always_inline]] inline const Op* Machine::close_call(const Op* after) {
  if (exiting()) return leave_for_exit();
  const Closing call = pop_record();
  close_plain_call(context_.block, call.position, call.end, call.name, call.slot);
  return standing() ? after : fall_back(call.end);
}

// kLoopEnd: a loop's arguments done: the loop runs in the step loop (start_loop), or
// its native runs it.
[[gnu::always_inline]] inline const Op* Machine::step_loop_end(const Op* pc) {
  Record* record = record_top - 1;
  if (const Op* next = start_loop(pc, record)) {
    pc = next;
    return pc;
  }
  // The native runs the loop.
  const Op* after = pc + pc->jump;
  run_callee(*record, context_.block);
  return close_call(after);
}

// kArgument: an argument of a general call done: checked against its type (a
// conditional's branches pushed at once after its condition).
[[gnu::always_inline]] inline const Op* Machine::step_argument(const Op* pc) {
  Record* record = record_top - 1;
  const uint32_t position = pc->argument.position;
  const TypeId type = stack::top[-1].type();
  if (position == 0 ? !typeset_bits_have(record->types, type)
                    : !typeset_has(memory::buffer_of(record->cache)->cells()[position], type))
    wrong_argument_type(record->name, *record->slot, position, type);
  record->checked = position + 1;
  if ((pc->flags & code_flags::kBranchesFollow) && record->callee_kind == Callee::kConditional &&
      stack::top + record->arity < stack::value_end) {
    // A conditional's branches, pushed as their kValue push them (the
    // frame's cells stay the interpreter's): its branch arguments take
    // blocks (learn_callee). One or two, copied at once.
    const uint32_t arity = record->arity;
    Cell* top = stack::top;
    top[0] = pc[1].cell;
    if (arity == 3) top[1] = pc[3].cell;
    stack::top = top + (arity - 1);
    record->checked = arity;
    pc += 2 * arity - 1;
    return pc;
  }
  ++pc;
  return pc;
}

// kCallEnd: a general call's arguments done: a function's body entered, a
// conditional decided in place, or the callee run (run_callee).
[[gnu::always_inline]] inline const Op* Machine::step_call_end(const Op* pc) {
  Record* record = record_top - 1;
  const Op* after = pc + pc->jump;
  if (record->callee_kind == Callee::kFunction) {
    const uint32_t filled = (record->shape & series_flags::kOnlyPlainArity) ? record->count : record->arity;
    if (filled < record->count) push_unfilled_cells(record->cache, filled);
    if (!trace::active()) {
      if (const Op* body = enter_body(pc, record)) {
        pc = body;
        return pc;
      }
    }
    if (trace::active()) trace::report_call(context_.block, record->position, record->name, *record->slot);
    const Cell function = *record->slot;
    call_function(function, function::context_of(function));
  } else if (record->callee_kind == Callee::kConditional && pc->call_end.first_branch != 0 && !trace::active() &&
             stack::frame_top < stack::frame_end) {
    Cell* arguments = record->slot + 1;
    const auto which = static_cast<natives::Native>(native::number_of(*record->slot));
    const bool taken = which == natives::Native::either ? truth::strict_true(arguments[0])
                       : which == natives::Native::if_  ? truth::lenient_true(arguments[0])
                                                        : !truth::lenient_true(arguments[0]);
    if (!taken && which != natives::Native::either) {
      put(arguments, none::value);
      return close_call(after);
    }
    const Cell& branch = arguments[taken ? 1 : 2];
    if (const Cell* value = sole_value(branch)) {
      put(arguments, *value);
    } else if (taken || pc->call_end.second_branch != 0) {
      pc = enter_branch(pc + (taken ? pc->call_end.first_branch : pc->call_end.second_branch), after, record,
                        branch);
      return pc;
    } else {
      run_conditional(*record->slot);
    }
  } else {
    if (record->callee_kind == Callee::kReturn) {
      if (const Op* next = call_return(record)) return next;
    }
    run_callee(*record, context_.block);
  }
  return close_call(after);
}

// kCallEnd with kLibraryCallee: a general call, made from user code, of
// a library function written in Kel (an argument ran code: `to-integer
// form i`, `trim pick lines i`; a quick call's is enter_library's). While
// nothing is traced and the callee is the function its site knows, its
// body is entered in the loop as the interpreter's call runs it: the
// function's frame (kCallBegin's) its return target, its other cells laid
// out, then a frame <body> of its own with no position (library code keeps
// its caller's) and the switch to library code made, in a record of kind
// kLibraryBody (stack depths, errors' near and where, and the tracing
// state read the same). Any other call, or with no room for the frame
// <body> (whose overflow the interpreter raises), takes kCallEnd's own way.
const Op* Machine::step_library_call_end(const Op* pc) {
  Record* record = record_top - 1;
  if (record->callee_kind != Callee::kFunction || library_code || trace::active() ||
      stack::frame_top >= stack::frame_end)
    return call_end_out_of_line(pc);
  const CallSite* site = &context_.plan->calls[record->op->call.site];
  if (!site->enters || !site->library || !same_callee(site, *record->slot)) return call_end_out_of_line(pc);
  const uint32_t index = series::index_of(site->body);
  const Plan* plan = standing_plan(series::node_of(site->body), index);
  if (plan == nullptr) return call_end_out_of_line(pc);
  const uint32_t filled = (record->shape & series_flags::kOnlyPlainArity) ? record->count : record->arity;
  if (filled < record->count) push_unfilled_cells(record->cache, filled);
  stack::set_return_target(true);
  Cell* arguments = stack::arguments();
  stack::mark_code(loop_body_word, stack::kEval, 0, 0, index);
  stack::Frame* frame = stack::current_frame();
  const NodeId context = function::context_of(*record->slot);
  const Op* body = begin_body(record, site, plan, context, pc + pc->jump, 0, frame, arguments, stack::top);
  record->kind = Kind::kLibraryBody;
  record->saved_code_type = enter_library_code() ? 1 : 0;
  return body;
}

const Op* Machine::call_end_out_of_line(const Op* pc) { return step_call_end(pc); }

// kSetBegin: a set-word's frame opens for its value.
[[gnu::always_inline]] inline const Op* Machine::step_set_begin(const Op* pc) {
  Cell* slot = stack::top;
  stack::mark(&pc->cell, stack::kInterp);
  push_set_record(pc, slot);
  ++pc;
  return pc;
}

// kSetEnd: a set-word's value done: stored, its frame closed. (One step
// for each place of the word, kAccess: kLookup for the others.)
template <Access kAccess>
[[gnu::always_inline]] inline const Op* Machine::step_set_end(const Op* pc) {
  // The store in place needs the record's slot alone: the rest of it is
  // read (before anything runs over it) only on the general way.
  const Record* record = --record_top;
  Cell* slot = record->slot;
  const Cell value = *slot;
  Cell* target = kAccess == Access::kGlobal                                ? globals_ + pc->word_slot
                 : kAccess == Access::kLocal && context_.locals != nullptr ? context_.locals + pc->word_slot
                                                                           : nullptr;
  if (target != nullptr && !value.is(TYPE_UNSET) && !trace::active()) [[likely]] {
    *target = value;
    stack::unwind_plain();  // the set-word's frame (kSetBegin's): no function's
    ++pc;
    return pc;
  }
  return set_end_general(pc, record, value);
}

// kSetEnd's other ways (its record just popped, still as it was): a quiet
// object's field stored in place, or the interpreter's assignment.
[[gnu::noinline]] const Op* Machine::set_end_general(const Op* pc, const Record* record, const Cell& value) {
  const Cell name = record->name;
  Cell* slot = record->slot;
  const uint32_t end = record->end;
  if (pc->access == Access::kLookup && store_quiet_field(pc->cell, value)) {
    stack::unwind_plain();
    ++pc;
    return pc;
  }
  assign(name, context_.block, end, slot, true);
  pc = go_on(pc + 1, end, end);
  return pc;
}

// The value of a conditional (pc: its kQuickBranch or kCallBranch) whose
// condition is worked out in registers or answered by a leaf and whose
// branch taken is one plain value or one expression worked out in
// registers, as step_quick_branch decides it without opening its frame;
// kNotShortcut when it cannot be decided so.
[[gnu::always_inline]] inline Cell Machine::branch_in_place(const Op* pc) {
  const Op* begin = pc + 1;
  if (begin->access != Access::kGlobal) return kNotShortcut;
  const Cell* found = globals_ + begin->word_slot;
  const CallSite* site = known_callee(context_.plan, begin, found);
  if (site == nullptr || static_cast<Callee>(site->kind) != Callee::kConditional) return kNotShortcut;
  const Cell condition =
      pc->code == Code::kCallBranch ? leaf_value(begin + 1) : quick_value(context_, globals_, begin + 1);
  if (condition.is(TYPE_VALUE) || !typeset_bits_have(site->first_types, condition.type())) return kNotShortcut;
  if (!(pc->flags & code_flags::kNoWordAfter)) {
    const Cell* after = (pc->flags & code_flags::kGlobalAfter) ? globals_ + pc->quick_branch.word_after
                                                                : peek(cell_at(context_, begin->end));
    if (after != nullptr && after->is(TYPE_OP)) return kNotShortcut;
  }
  const auto which = static_cast<natives::Native>(native::number_of(*found));
  const bool taken = quick_taken(which, condition);
  if (!taken && which != natives::Native::either) return none::value;
  const uint16_t not_sole = taken ? code_flags::kFirstNotSole : code_flags::kSecondNotSole;
  if (!(pc->flags & (taken ? code_flags::kFirstSimple : code_flags::kSecondSimple))) {
    if (pc->flags & not_sole) return kNotShortcut;
    const Cell& branch = taken ? pc[pc->quick_branch.first_value].cell : pc[pc->quick_branch.second_value].cell;
    const Cell* value = sole_value(branch);
    return value != nullptr ? *value : kNotShortcut;
  }
  // A branch of more than one cell is worked out so only when nothing is
  // due at its statement's safe point.
  if ((pc->flags & not_sole) && !nothing_due()) return kNotShortcut;
  const Op* close = pc + pc->quick_branch.call_end;
  const Op* branch_code = close + (taken ? close->call_end.first_branch : close->call_end.second_branch);
  return quick_value(context_, globals_, branch_code + 1);
}

// A set-word whose value is a conditional decided in place or a pick read
// in place (thread_code: its kSetBegin, that value's kQuickBranch,
// kCallBranch or kQuickCall, maybe a kCheckNext, its kSetEnd): the value
// worked out with no frame opened and stored as kSetEnd stores it. Nothing
// that works it out can raise or run code, so the set-word's frame, and
// the conditional's or the callee's, would be seen by nothing. When it
// cannot be done so, the set-word runs as compiled: its frame opens here,
// as kSetBegin opens it. (Out of the loop: inlined, it cost the other
// steps registers.)
[[gnu::noinline]] const Op* Machine::step_set_decided(const Op* pc) {
  Cell* target = pc->access == Access::kGlobal ? globals_ + pc->word_slot
                 : context_.locals != nullptr   ? context_.locals + pc->word_slot
                                                : nullptr;
  // The room of the frames the interpreter would open: the set-word's, the
  // conditional's (or the callee's) and its branch's.
  if (target != nullptr && stack::frame_end - stack::frame_top >= 3 && stack::top + 1 < stack::value_end &&
      !trace::active()) [[likely]] {
    const Op* value_op = pc + 1;
    const Cell value = value_op->code == Code::kQuickCall ? leaf_value(value_op) : branch_in_place(value_op);
    // A word after the value that holds an op now would take it as its
    // left operand: the instructions compiled do that.
    const Op* after = value_op + value_op->jump;
    if (!value.is(TYPE_VALUE) && !value.is(TYPE_UNSET) &&
        (after->code != Code::kCheckNext || operator_value(context_, globals_, after) == nullptr)) [[likely]] {
      *target = value;
      *stack::top++ = value;
      return pc + pc->jump;
    }
  }
  return step_set_begin(pc);
}

// --- The step loop -------------------------------------------------------------------------

// The step loop's table of steps: by code, then the steps thread_code
// chooses for some instructions' shapes (Shaped), once the loop handed it
// out.
const void* const* code_steps = nullptr;

// The steps of shapes, after the codes' own in the table.
enum Shaped : uint8_t {
  // kQuickAssignment with kSteps: `x: x + n`.
  kAssignSteps = static_cast<uint8_t>(Code::kLeave) + 1,
  // kQuickAssignment of a global or local word whose value is one
  // literal, global or local word (its kSetBegin, that value's kValue,
  // kGlobal or kLocal, maybe a kCheckNext, and its kSetEnd): `x: y`.
  kAssignValue,
  kSetEndGlobal,  // kSetEnd of a global word
  kSetEndLocal,   // kSetEnd of a local word
  // kSetBegin of a global or local word whose value is one kQuickBranch
  // or kCallBranch of simple branches, or a kQuickCall that picks (maybe a
  // kCheckNext after it), and its kSetEnd: `x: either c [1] [n + 1]`,
  // `v: pick s i`.
  kSetDecided,
  kCheckNextGlobal,  // kCheckNext of a global word
  kCheckNextLocal,   // kCheckNext of a local word
  // kQuickCall with kRefinedCall, and kQuickParen of one: its refinements
  // laid out in the frame (check_quick<true>), a test no plain call makes.
  kQuickCallRefined,
  kQuickParenRefined,
  // kCallBranch whose condition is a kQuick, one operator beside a
  // literal that is no integer (Operand::kLiteral): step_literal_branch.
  kLiteralBranch,
  kShapedEnd
};

void Machine::step_loop(const Op* pc) {
  // The code of each instruction's step, by code and then by shape
  // (Shaped): thread_code lays them into the instructions (Op::step), and
  // each step jumps to the next instruction's through it (threaded: one
  // indirect jump an instruction, no table read, no bounds check).
  static const void* const kDispatch[] = {
      &&op_kStatement,
      &&op_kEmpty,
      &&op_kBlockEnd,
      &&op_kParenBegin,
      &&op_kValue,
      &&op_kGlobal,
      &&op_kLocal,
      &&op_kWord,
      &&op_kGetWord,
      &&op_kLitWord,
      &&op_kParen,
      &&op_kGeneric,
      &&op_kExpressionBegin,
      &&op_kQuick,
      &&op_kOperator,
      &&op_kOperatorBegin,
      &&op_kOperatorEnd,
      &&op_kCheckNext,
      &&op_kExpressionEnd,
      &&op_kCallBegin,
      &&op_kArgument,
      &&op_kCallEnd,
      &&op_kLoopBegin,
      &&op_kLoopEnd,
      &&op_kQuickBranch,
      &&op_kCallBranch,
      &&op_kQuickReturn,
      &&op_kQuickCall,
      &&op_kQuickParen,
      &&op_kQuickPath,
      &&op_kQuickRefined,
      &&op_kQuickAssignment,
      &&op_kSetBegin,
      &&op_kSetEnd,
      &&op_kSetPathBegin,
      &&op_kSetPathEnd,
      &&op_kRefinements,
      &&op_kRefinementArgument,
      &&op_kQuickFieldStep,
      &&op_kComputed,
      &&op_kRefinements,  // kCaseBegin, kCaseTest, kCaseEnd, kSwitchEnd, kSwitchCase,
      &&op_kRefinements,  // kQuickSwitch, kChoiceBegin, kChoiceNext, kChoiceTest,
      &&op_kRefinements,  // kChoiceEnd: step_refinements hands them on
      &&op_kRefinements,
      &&op_kRefinements,
      &&op_kRefinements,
      &&op_kRefinements,
      &&op_kRefinements,
      &&op_kRefinements,
      &&op_kRefinements,
      &&op_kLeave,
      // (The shapes' steps: Shaped.)
      &&op_assign_steps,
      &&op_assign_value,
      &&op_set_end_global,
      &&op_set_end_local,
      &&op_set_decided,
      &&op_check_next_global,
      &&op_check_next_local,
      &&op_quick_call_refined,
      &&op_quick_paren_refined,
      &&op_literal_branch,
  };
  static_assert(sizeof(kDispatch) / sizeof(kDispatch[0]) == kShapedEnd);
  if (pc == nullptr) [[unlikely]] {
    code_steps = kDispatch;
    return;
  }
  // (Each instruction's step read from the instruction itself: one jump,
  // with no table to find and read first.)
#define NEXT goto* pc->step
  NEXT;
  {
    {
      op_kLeave:
        return;

      op_kStatement: {
        const uint32_t index = pc->index;
        if (stacking_ && record_top == stacking_top_) [[unlikely]] {
          pc = step_statement_stacking(pc);
          if (pc == nullptr) return;
          NEXT;
        }
        context_.frame->code_index = index;
        stack::top = context_.first;
        // Whatever ran before this instruction was followed by a look at
        // the plan; only a collection here could have dropped it since.
        if (memory::collection_requested) [[unlikely]] {
          collector::collect();
          if (!standing()) {
            pc = fall_back(index);
            NEXT;
          }
        }
        interpreter::halt_point();
        ++pc;
        NEXT;
      }
      op_kEmpty:
        put(context_.first, unset::value);
        ++pc;
        NEXT;
      op_kBlockEnd: {
        if (record_top == base_) {
          end_ = pc->index;
          return;
        }
        Record* record = record_top - 1;
        if (record->kind == Kind::kLoop) [[likely]] {
          // The next iteration (end_iteration's commonest cases), kept
          // here, the commonest block end: the body keeps the loop frame's
          // position and its room, and its first statement sets the index.
          if (record->iteration + 1 < record->iterations) [[likely]] {
            ++record->iteration;
            ++record->counter;
            if (record->loop_kind == Loop::kRepeat) set_counter(*record, globals_);
            pc = next_round(record);
            NEXT;
          }
          // foreach's next step taken in place (walk_on's commonest case;
          // the plan stands: its body just ended).
          if (record->loop_kind == Loop::kForeach && walk_step(*record, globals_) == Walked::kValue) [[likely]] {
            pc = next_round(record);
            NEXT;
          }
        }
        pc = step_block_end(pc);
        NEXT;
      }
      op_kParenBegin:
        pc = step_paren_begin(pc);
        NEXT;
      op_kValue:
        stack::push(pc->cell);
        ++pc;
        NEXT;
      op_kGlobal:
        pc = step_word<Code::kGlobal>(pc);
        NEXT;
      op_kLocal:
        pc = step_word<Code::kLocal>(pc);
        NEXT;
      op_kWord:
        pc = step_word<Code::kWord>(pc);
        NEXT;
      op_kGetWord:
        stack::push(*lookup(pc->cell));
        ++pc;
        NEXT;
      op_kLitWord: {
        Cell word = pc->cell;
        word.set_type(TYPE_WORD);
        stack::push(word);
        ++pc;
        NEXT;
      }
      op_kParen: {
        KEL_NOTE_HANDBACK("paren", context_.block, pc->index);
        const uint32_t end = pc->end;
        const Op* after = pc + 1;
        run_paren(pc->cell);
        pc = go_on(after, end, end);
        NEXT;
      }
      op_kGeneric: {
        KEL_NOTE_HANDBACK("generic", context_.block, pc->index);
        const uint32_t end = pc->end;
        const Op* after = pc + 1;
        const uint32_t index = expression_at(context_.block, pc->index, UINT32_MAX,
                                             (pc->flags & code_flags::kNoInfix) != 0, false, stack::top);
        pc = go_on(after, index, end);
        NEXT;
      }
      op_kExpressionBegin: {
        Record* record = push_record(Kind::kExpression, pc, stack::top);
        record->resume = pc + pc->jump;
        record->end = pc->end;
        ++pc;
        NEXT;
      }
      op_kComputed: {
        // (kQuick's work, written out again: shared, by one label or one
        // helper, it cost the loop a register, a counting loop 9 % more.)
        const Cell value = computed_value(context_.plan, context_.locals, globals_, pc);
        if (!value.is(TYPE_VALUE)) {
          stack::push(value);
          pc += pc->jump;
        } else {
          ++pc;
        }
        NEXT;
      }
      op_kQuick: {
        const Cell value = quick_value(context_, globals_, pc);
        if (!value.is(TYPE_VALUE)) {
          stack::push(value);
          pc += pc->jump;
          NEXT;
        }
        const Cell text = quick_operator_leaf(context_, globals_, pc);
        if (!text.is(TYPE_VALUE)) {
          stack::push(text);
          pc += pc->jump;
        } else {
          ++pc;
        }
        NEXT;
      }
      op_kOperator:
        pc = step_operator_shortcut_or_call(pc);
        NEXT;
      op_kOperatorBegin:
        pc = step_operator_begin(pc);
        NEXT;
      op_kOperatorEnd:
        pc = step_operator_end(pc);
        NEXT;
      op_kCheckNext:
        if (operator_value(context_, globals_, pc) != nullptr) {
          pc = fall_back(pc->index);
          NEXT;
        }
        ++pc;
        NEXT;
      op_check_next_global:
        if (globals_[pc->word_slot].is(TYPE_OP)) [[unlikely]] {
          pc = fall_back(pc->index);
          NEXT;
        }
        ++pc;
        NEXT;
      op_check_next_local:
        // (With no locals, the word looked up as kCheckNext looks it up.)
        if (context_.locals == nullptr) goto op_kCheckNext;
        if (context_.locals[pc->word_slot].is(TYPE_OP)) [[unlikely]] {
          pc = fall_back(pc->index);
          NEXT;
        }
        ++pc;
        NEXT;
      op_kExpressionEnd:
        --record_top;
        ++pc;
        NEXT;
      op_kQuickPath:
        pc = step_quick_path(pc);
        NEXT;
      op_kQuickRefined: {
        if (const Op* next = run_refined(pc)) [[likely]] {
          pc = next;
          NEXT;
        }
        pc += pc->jump - 1;  // the call's kGeneric
        NEXT;
      }
      op_kQuickReturn:
        pc = step_quick_return(pc);
        NEXT;
      op_kQuickBranch:
        pc = step_quick_branch<false, false>(pc);
        NEXT;
      op_kCallBranch:
        pc = step_call_branch(pc);
        NEXT;
      op_literal_branch:
        pc = step_literal_branch(pc);
        NEXT;
      op_kQuickCall: {
        const Op* next = (pc->flags & code_flags::kEnters) ? enter_quick<0>(pc)
                                                            : run_quick(pc);
        if (next != nullptr) [[likely]] {
          pc = next;
          NEXT;
        }
        ++pc;
        NEXT;
      }
      op_quick_call_refined: {
        if (const Op* next = enter_quick<0, true>(pc)) [[likely]] {
          pc = next;
          NEXT;
        }
        ++pc;
        NEXT;
      }
      op_quick_paren_refined: {
        if (const Op* body = enter_quick<1, true>(pc + 3)) [[likely]] {
          pc = body;
          NEXT;
        }
        ++pc;
        NEXT;
      }
      op_kQuickParen: {
        // The paren's position would be seen by nothing: the body's frame
        // holds its own, and nothing is run before it (a leaf's answer,
        // which enter_quick takes, runs nothing at all).
        if (const Op* body = enter_quick<1>(pc + 3)) [[likely]] {
          pc = body;
          NEXT;
        }
        ++pc;
        NEXT;
      }
      op_kCallBegin:
        pc = step_call_begin(pc);
        NEXT;
      op_kLoopBegin:
        pc = step_loop_begin(pc);
        NEXT;
      op_kLoopEnd:
        pc = step_loop_end(pc);
        NEXT;
      op_kArgument:
        pc = step_argument(pc);
        NEXT;
      op_kCallEnd:
        pc = step_call_end(pc);
        NEXT;
      op_assign_steps: {
        // (Kept in the loop: `x: x + 1` is the commonest statement of a loop's body.)
        {
          // `x: x + n`: the word's own cell stepped, when it and the step
          // are integers and the operator's word holds the op compiled (the
          // instructions after: kSetBegin, kQuick, kExpressionBegin, x, the
          // operator, n).
          Cell* target = pc->access == Access::kGlobal ? globals_ + pc->word_slot
                         : context_.locals != nullptr   ? context_.locals + pc->word_slot
                                                        : nullptr;
          const Op* operation = pc + 5;
          const Op* operand = pc + 6;
          const Cell* step = operand->code == Code::kValue    ? &operand->cell
                             : operand->code == Code::kGlobal ? globals_ + operand->word_slot
                             : context_.locals != nullptr     ? context_.locals + operand->word_slot
                                                              : nullptr;
          const Cell& op_value = globals_[operation->word_slot];
          int32_t result;
          if (target != nullptr && step != nullptr && target->is(TYPE_INTEGER) && step->is(TYPE_INTEGER) &&
              low_word(op_value) == operation->operation.identity &&
              !(operation->operation.fused == Fused::kAdd
                    ? __builtin_add_overflow(target->int_at2(), step->int_at2(), &result)
                    : __builtin_sub_overflow(target->int_at2(), step->int_at2(), &result)) &&
              stack::frame_top < stack::frame_end && stack::top + 1 < stack::value_end) [[likely]] {
            const Cell value = integer_cell(result);
            *target = value;
            *stack::top++ = value;
            pc += pc->jump;
            NEXT;
          }
        }
        goto op_kQuickAssignment;
      }
      op_assign_value: {
        // `x: y`: the value's cell copied to the word's, when it is plain
        // and no operator follows it now; else the general way.
        const Op* value_op = pc + 2;
        const Cell* found = value_op->code == Code::kGlobal  ? globals_ + value_op->word_slot
                            : value_op->code == Code::kValue ? &value_op->cell
                            : context_.locals != nullptr     ? context_.locals + value_op->word_slot
                                                             : nullptr;
        Cell* target = pc->access == Access::kGlobal ? globals_ + pc->word_slot
                       : context_.locals != nullptr   ? context_.locals + pc->word_slot
                                                      : nullptr;
        if (found != nullptr && target != nullptr && plain(*found) && stack::frame_top < stack::frame_end &&
            stack::top + 1 < stack::value_end &&
            (value_op[1].code != Code::kCheckNext || operator_value(context_, globals_, value_op + 1) == nullptr))
            [[likely]] {
          const Cell value = *found;
          *target = value;
          *stack::top++ = value;
          pc += pc->jump;
          NEXT;
        }
        goto op_kQuickAssignment;
      }
      op_kQuickAssignment: {
        const Cell value = quick_value(context_, globals_, pc + 2);
        Cell* target = pc->access == Access::kGlobal                                ? globals_ + pc->word_slot
                       : pc->access == Access::kLocal && context_.locals != nullptr ? context_.locals + pc->word_slot
                       : pc->access == Access::kLookup                              ? quiet_field(pc->cell)
                                                                                    : nullptr;
        if (value.is(TYPE_VALUE) || value.is(TYPE_UNSET) || target == nullptr ||
            stack::frame_top >= stack::frame_end) {
          ++pc;
          NEXT;
        }
        // Stored as the interpreter's assignment stores it: put at the top.
        if (stack::top + 1 >= stack::value_end) stack::overflow(false);
        *target = value;
        if (pc->access == Access::kLookup) mark_field_set(pc->cell);
        *stack::top++ = value;
        pc += pc->jump;
        NEXT;
      }
      op_kSetBegin:
        pc = step_set_begin(pc);
        NEXT;
      op_kSetEnd:
        pc = step_set_end<Access::kLookup>(pc);
        NEXT;
      op_set_end_global:
        pc = step_set_end<Access::kGlobal>(pc);
        NEXT;
      op_set_end_local:
        pc = step_set_end<Access::kLocal>(pc);
        NEXT;
      op_kSetPathBegin:
        pc = step_set_path_begin(pc);
        NEXT;
      op_kSetPathEnd: {
        if (pc->set_path.in_place) {
          if (const Op* next = set_path_end_in_place(pc)) {
            pc = next;
            NEXT;
          }
        }
        const Closing set = pop_record();
        const uint32_t end = set.end;
        assign_path(set.name, context_.block, end, UINT32_MAX, set.slot);
        pc = go_on(pc + 1, end, end);
        NEXT;
      }
      op_kQuickFieldStep:
        pc = step_field(context_, globals_, pc) ? pc + pc->jump : pc + 1;
        NEXT;
      op_kRefinements:
        pc = step_refinements(pc);
        NEXT;
      op_kRefinementArgument:
        check_refinement_argument(record_top[-1], pc);
        ++pc;
        NEXT;
      op_set_decided:
        pc = step_set_decided(pc);
        NEXT;
    }
  }
#undef NEXT
}

const void* const* steps_of_codes() {
  if (code_steps == nullptr) {
    Machine machine{Machine::ForSteps{}};
    machine.step_loop(nullptr);
  }
  return code_steps;
}

void take_plainly(const Op* branch) {
  // (The step of a kCheckNext of the conditional's word: the kCallBranch
  // holds that word's place as its kCallBegin does. A word that holds an
  // op now falls back at the call's index, where its kCallBegin would fall
  // back; any other goes on to the kCallBegin. A label of its own in the
  // step loop cost the counting loop an instruction a round.)
  if (branch->access == Access::kGlobal)
    const_cast<Op*>(branch)->step = steps_of_codes()[kCheckNextGlobal];
  else if (branch->access == Access::kLocal)
    const_cast<Op*>(branch)->step = steps_of_codes()[kCheckNextLocal];
}
}  // namespace

void detail::thread_code(std::vector<Op>& code) {
  const void* const* steps = steps_of_codes();
  const size_t count = code.size();
  for (size_t i = 0; i < count; ++i) {
    Op& op = code[i];
    uint8_t step = static_cast<uint8_t>(op.code);
    if (op.code == Code::kQuickAssignment) {
      if (op.flags & code_flags::kSteps) {
        step = kAssignSteps;
      } else if ((op.access == Access::kGlobal || op.access == Access::kLocal) && i + 4 < count) {
        // Its kSetBegin, the value, maybe a kCheckNext, its kSetEnd, and
        // jump past that.
        const Code value = code[i + 2].code;
        const size_t end = code[i + 3].code == Code::kCheckNext ? i + 4 : i + 3;
        if ((value == Code::kValue || value == Code::kGlobal || value == Code::kLocal) &&
            code[end].code == Code::kSetEnd && op.jump == end + 1 - i)
          step = kAssignValue;
      }
    } else if (op.code == Code::kSetBegin && (op.access == Access::kGlobal || op.access == Access::kLocal) &&
               i + 2 < count) {
      // Its value, maybe a kCheckNext, its kSetEnd, and jump past that.
      // Only values that are mostly worked out so: a conditional each of
      // whose branches is one value or expression worked out in registers,
      // a pick read in place (a call whose leaf declines, or a branch that
      // runs code, would be worked out twice).
      const Op& value = code[i + 1];
      const bool branch = value.code == Code::kQuickBranch || value.code == Code::kCallBranch;
      // (A conditional on a function's call is left to its own step: the
      // leaf asked here would decline it at every run.)
      const bool function = value.code == Code::kCallBranch && i + 4 < count &&
                            (code[i + 3].code == Code::kCallBegin ||
                             (code[i + 3].code == Code::kQuickCall && (code[i + 3].flags & code_flags::kEnters)));
      const bool decided =
          function ? false
          : branch ? (value.flags & code_flags::kFirstSimple) &&
                       (code[i + 2].call.arity != 3 || (value.flags & code_flags::kSecondSimple))
                 : value.code == Code::kQuickCall && (value.flags & code_flags::kPicks) &&
                       !(value.flags & (code_flags::kEnters | code_flags::kRefinedCall));
      size_t end = i + 1 + value.jump;
      if (decided && end < count && code[end].code == Code::kCheckNext) ++end;
      if (decided && end < count && code[end].code == Code::kSetEnd && code[end].access == op.access &&
          op.jump == end + 1 - i)
        step = kSetDecided;
    } else if (op.code == Code::kSetEnd) {
      if (op.access == Access::kGlobal) step = kSetEndGlobal;
      else if (op.access == Access::kLocal) step = kSetEndLocal;
    } else if (op.code == Code::kCheckNext) {
      if (op.access == Access::kGlobal) step = kCheckNextGlobal;
      else if (op.access == Access::kLocal) step = kCheckNextLocal;
    } else if (op.code == Code::kQuickCall && (op.flags & code_flags::kRefinedCall) &&
               !(op.flags & code_flags::kEnters)) {
      // (A function's whose body is compiled to C++: step_refinements' step,
      // which hands it to step_quick_poke through step_case, as below.)
      step = static_cast<uint8_t>(Code::kRefinements);
    } else if (op.code == Code::kQuickCall && (op.flags & code_flags::kRefinedCall)) {
      step = kQuickCallRefined;  // (a function's, entered: never run_quick's)
    } else if (op.code == Code::kQuickCall && op.quick_call.arity == 3 && op.quick_call.pokes &&
               !(op.flags & (code_flags::kPicks | code_flags::kEnters | code_flags::kBodyCondition))) {
      // (step_refinements' step, which hands it to step_quick_poke through
      // step_case: a label of its own in the step loop cost the counting
      // loop an instruction a round.)
      step = static_cast<uint8_t>(Code::kRefinements);
    } else if (op.code == Code::kQuickCall && op.quick_call.arity == 1 && op.quick_call.rejoins &&
               !(op.flags & (code_flags::kPicks | code_flags::kEnters | code_flags::kBodyCondition))) {
      // (Likewise, to step_quick_poke, which takes rejoin's too.)
      step = static_cast<uint8_t>(Code::kRefinements);
    } else if (op.code == Code::kQuickCall && op.quick_call.arity == 0 && op.quick_call.breaks &&
               !(op.flags & (code_flags::kPicks | code_flags::kEnters | code_flags::kBodyCondition))) {
      // (Likewise, to step_quick_poke, which hands it to step_quick_break.)
      step = static_cast<uint8_t>(Code::kRefinements);
    } else if (op.code == Code::kQuickParen && i + 3 < count && code[i + 3].code == Code::kQuickCall &&
               (code[i + 3].flags & code_flags::kRefinedCall)) {
      step = kQuickParenRefined;
    } else if (op.code == Code::kCallEnd && (op.flags & code_flags::kLibraryCallee)) {
      step = static_cast<uint8_t>(Code::kRefinements);  // step_library_call_end, through step_case
    } else if (op.code == Code::kCallBranch && i + 2 < count && code[i + 2].code == Code::kQuick &&
               (code[i + 2].flags & code_flags::kOneOperator)) {
      // (The compiler makes such a condition a kCallBranch only beside a
      // literal that is no integer: plan_compiler.cpp, literal_operand_condition.)
      step = kLiteralBranch;
    } else if (op.code == Code::kCallBranch && i + 2 < count &&
               (code[i + 2].code == Code::kCallBegin ||
                (code[i + 2].code == Code::kQuickCall && (code[i + 2].flags & code_flags::kEnters)))) {
      // (The compiler makes a kCallBranch of a kCallBegin only for `not`
      // of such a call: calls_function.) step_refinements' step, which
      // hands it to step_function_branch through step_case: a label of its
      // own in the step loop cost the counting loop 1% for its new layout.
      step = static_cast<uint8_t>(Code::kRefinements);
    }
    op.step = steps[step];
  }
}
}  // namespace kel::plan
