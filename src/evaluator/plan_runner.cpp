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
// after.
#include "evaluator/plan.h"

#include <algorithm>

#include "datatypes/runtime_words.h"
#include "datatypes/typeset.h"
#include "datatypes/unset.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/loop_frame.h"
#include "evaluator/natives_families.h"
#include "runtime/collector.h"
#include "runtime/runtime.h"
#include "runtime/upcalls.h"

namespace kel::plan {

using namespace interpreter::internal;
using interpreter::call_function;
using interpreter::exiting;
using interpreter::kArgumentKindMask;
using interpreter::kPlainArgument;
using interpreter::kReturnSpec;
using interpreter::push_unfilled_cells;

namespace {

// --- What the loop keeps -----------------------------------------------------------------

// The block the loop runs: a plan's own, or a paren or branch compiled into
// it (plan, plan_node and serial are then the plan's).
struct Context {
  Cell block;  // the block value, for the interpreter to go on with
  stack::Frame* frame;  // the frame that holds the block's position
  Cell* first;          // the block's result slot
  const Plan* plan;
  uint64_t serial;
  // The values of the plan's local context on the stack, or null while its
  // function does not run. A call of that function from inside the block
  // gives the context another frame only until it returns.
  Cell* locals;
  NodeId node;
  NodeId plan_node;
  uint32_t epoch;  // the code epoch at which the plan last stood
  bool library;  // the library's own code: its frames keep their caller's position
};

enum class Kind : uint8_t { kExpression, kCall, kOperator, kSet, kParen, kBranch, kBody, kLoop, kReduce };

enum class Callee : uint8_t { kFunction, kConditional, kReturn, kNative, kRoutine };

struct Record {
  Kind kind;
  Callee callee_kind;  // kCall
  uint16_t arity;      // kCall: its arguments, as compiled
  uint32_t checked;    // kCall: arguments checked so far
  const Op* op;        // the instruction that opened it
  Cell* slot;          // where its value goes
  const Op* resume;    // where the loop goes on after it
  // kCall: what the callee's interface says; kOperator: the types of its
  // right operand.
  NodeId cache;
  uint32_t shape;
  uint32_t count;
  uint64_t types;
  Cell operation;  // kOperator: the op its word held (its function: operator_function)
  Fused fused;     // kOperator: its integer operation, when the op is the one compiled
  Cell name;  // kCall, kOperator, kSet, kBranch, kBody: the word that names the construct
  uint32_t position;  // kCall, kBranch, kBody: the call's position (after its word); kOperator: the operand's
  uint32_t end;       // the index after the construct, as compiled
  uint32_t held;      // kBody: the frames' room it holds (its body's, and a paren's it was entered for)
  // kParen, kBranch, kBody, kReduce: the block around, to go back to
  // (kBody, kReduce: the whole context; the others change only its block).
  Context outer;
  // kReduce: the machine's stacking level around (Machine::stacking_top_).
  Record* outer_stacking_top;
  // kParen: the frame it borrowed (the one at the top when it began) and
  // the position that frame had before.
  stack::Frame* borrowed;
  uint32_t saved_code_type;
  NodeId saved_code;
  uint32_t saved_code_index;
  // kLoop: the loop frame and its first cell, the iterations to run and
  // run so far, the counter's next value (repeat).
  stack::Frame* loop_frame;
  Cell* loop_first;
  int32_t iterations;
  int32_t iteration;
  uint32_t counter;
  Loop loop_kind;
  bool native_closes;  // kLoop: a native handed its iterations over: it closes its own frame
};

// The records of every running plan, innermost last. A run's records lie
// above those of the run that called it (through the interpreter or a
// native), and are gone when it returns or an error passes through it.
constexpr size_t kMaxRecords = size_t{1} << 17;
Record* records = nullptr;
Record* record_top = nullptr;  // one past the innermost record

// Every record stands for a frame or the room of one (an expression's
// record lies inside a call's, an operator's, a set-word's or a block's),
// so the frame stack's limit bounds them well below kMaxRecords.
[[gnu::always_inline]] inline Record* push_record(Kind kind, const Op* op, Cell* slot) {
  Record* record = record_top++;
  record->kind = kind;
  record->op = op;
  record->slot = slot;
  return record;
}

// What closing a construct needs of its record, copied as the record is
// popped: closing may run code (a tracer's) that pushes records where it
// lay. A record is large; copying it whole would cost more than the call.
struct Closing {
  Cell name;
  Cell* slot;
  uint32_t position;
  uint32_t end;
};
[[gnu::always_inline]] inline Closing pop_record() {
  const Record* record = --record_top;
  return {record->name, record->slot, record->position, record->end};
}

[[gnu::always_inline]] inline Cell* global_cells() { return memory::buffer_of(global_values)->cells(); }

// The values of a plan's local context on the stack while its function
// runs, else null.
[[gnu::always_inline]] inline Cell* local_values(const Plan* plan) {
  const NodeId context = plan->local_context;
  if (context == 0) return nullptr;
  const uint32_t reference = context == context::last_referenced.context ? context::last_referenced.reference
                                                                          : context::values_reference(context);
  return reference != 0 ? stack::bottom + (reference - 1) : nullptr;
}

// --- Values ----------------------------------------------------------------------------------

// A value that evaluating runs nothing: no function, op or unset.
[[gnu::always_inline]] inline bool plain(const Cell& value) {
  constexpr uint64_t kNotPlain = kCallableTypes | type_bit(TYPE_OP) | type_bit(TYPE_UNSET);
  return !in_types(kNotPlain, value.type());
}

// The value of a simple instruction (kValue, kGlobal, kLocal, kWord)
// without raising (the interpreter's peek): null when its word's context
// cannot be read now.
[[gnu::always_inline]] inline const Cell* simple_value(const Context& context, const Cell* globals,
                                                       const Op* op) {
  if (op->code == Code::kLocal && context.locals != nullptr) return context.locals + op->slot;
  if (op->code == Code::kValue) return &op->cell;
  if (op->code == Code::kGlobal) return globals + op->slot;
  return peek(op->cell);
}

// The cell a path's integer key picks from a block (the nth from its
// index), or null when the key is out of its range.
[[gnu::always_inline]] inline const Cell* picked_cell(const Cell& block, int32_t n) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(block));
  const uint32_t index = series::index_of(block);
  const uint32_t count = buffer->cell_count();
  if (n < 1 || index >= count || static_cast<uint32_t>(n) > count - index) return nullptr;
  return buffer->cells() + index + static_cast<uint32_t>(n) - 1;
}

// An operator instruction's op, as its word holds it now (null: no op now).
[[gnu::always_inline]] inline const Cell* operator_value(const Context& context, const Cell* globals,
                                                         const Op* op) {
  const Cell* value = op->access == Access::kGlobal                               ? globals + op->slot
                      : op->access == Access::kLocal && context.locals != nullptr ? context.locals + op->slot
                                                                                  : peek(op->cell);
  return value != nullptr && value->is(TYPE_OP) ? value : nullptr;
}

// An operator's integer operation on two integers: its result, by value
// (kNotShortcut for none).
[[gnu::always_inline]] inline Cell integer_cell(int32_t value) {
  return make_cell(TYPE_INTEGER, 0, static_cast<uint32_t>(value));
}
[[gnu::always_inline]] inline Cell logic_cell(bool flag) { return make_cell(TYPE_LOGIC, flag ? 1u : 0u); }

[[gnu::always_inline]] inline Cell fused_operation(Fused fused, int32_t a, int32_t b) {
  int32_t result;
  int32_t op;
  switch (fused) {
    case Fused::kAdd:
      if (!__builtin_add_overflow(a, b, &result)) return integer_cell(result);
      op = 0;
      break;
    case Fused::kSubtract:
      if (!__builtin_sub_overflow(a, b, &result)) return integer_cell(result);
      op = 1;
      break;
    case Fused::kMultiply:
      if (!__builtin_mul_overflow(a, b, &result)) return integer_cell(result);
      op = 2;
      break;
    case Fused::kEqual: return logic_cell(a == b);
    case Fused::kNotEqual: return logic_cell(a != b);
    case Fused::kLesser: return logic_cell(a < b);
    case Fused::kGreater: return logic_cell(a > b);
    case Fused::kLesserOrEqual: return logic_cell(a <= b);
    case Fused::kGreaterOrEqual: return logic_cell(a >= b);
    case Fused::kNone: return kNotShortcut;
    default: __builtin_unreachable();  // the compiler writes no other
  }
  // The exact result as a float, as the action gives it.
  Cell value = integer::make(0);
  integer::do_math_op(a, b, op, &value);
  return value;
}

// An operator's result on two values when it is done at once: on two
// integers, its fused operation (or, the op's own compiled with none, its
// integer operation); kNotShortcut when not (the op's native then runs).
[[gnu::always_inline]] inline Cell operator_result(Fused fused, const Cell& operation, const Cell& left,
                                                   const Cell& right) {
  if (!left.is(TYPE_INTEGER) || !right.is(TYPE_INTEGER)) return kNotShortcut;
  return fused != Fused::kNone ? fused_operation(fused, left.int_at2(), right.int_at2())
                               : integer_operation(operation, left.int_at2(), right.int_at2());
}

// The integer shortcut of an operator (its instruction, the op its word
// holds) on an integer left operand and its simple operand: the result,
// or kNotShortcut when the op is not the one compiled, does no integer
// operation, or the operand is no integer.
[[gnu::always_inline]] inline Cell operator_shortcut(const Context& context, const Cell* globals, const Op* op,
                                                     const Cell* value, const Cell& left) {
  if (!left.is(TYPE_INTEGER) || low_word(*value) != op->guard) return kNotShortcut;
  const Cell* right = simple_value(context, globals, op + 1);
  if (right == nullptr || !right->is(TYPE_INTEGER)) return kNotShortcut;
  return fused_operation(op->fused, left.int_at2(), right->int_at2());
}

// The cell at index of the running block (read while the plan stands).
[[gnu::always_inline]] inline const Cell& cell_at(const Context& context, uint32_t index) {
  return memory::buffer_of(context.node)->cells()[index];
}

// A one-operator kQuick expression whose operands' places the compiler
// knew (Operand), its operator a word of the global context: the first
// value at op + 2, the operator at op + 3, its operand at op + 4.
template <Operand kLeft, Operand kRight>
[[gnu::always_inline]] inline Cell known_operands(const Context& context, const Cell* globals, const Op* op) {
  static_assert(kLeft != Operand::kOther && kRight != Operand::kOther);
  if ((kLeft == Operand::kLocal || kRight == Operand::kLocal) && context.locals == nullptr) return kNotShortcut;
  const Cell* left = kLeft == Operand::kLocal ? context.locals + op[2].slot
                     : kLeft == Operand::kGlobal ? globals + op[2].slot
                                                 : &op[2].cell;
  const Cell* right = kRight == Operand::kLocal ? context.locals + op[4].slot
                      : kRight == Operand::kGlobal ? globals + op[4].slot
                                                   : &op[4].cell;
  const Op* operation = op + 3;
  const Cell& value = globals[operation->slot];
  // (A known value is an integer: the compiler saw to it.)
  if ((kLeft != Operand::kValue && !left->is(TYPE_INTEGER)) || (kRight != Operand::kValue && !right->is(TYPE_INTEGER)) ||
      low_word(value) != operation->guard)
    return kNotShortcut;
  if (op[5].code == Code::kCheckNext && operator_value(context, globals, op + 5) != nullptr) return kNotShortcut;
  return fused_operation(operation->fused, left->int_at2(), right->int_at2());
}

// first ... fifth of a block!, read in place (below).
// (Passed the context's plan and locals alone: a context passed whole to a
// call would be stored in memory by each of the many places quick_value
// is inlined in.)
Cell quick_pick(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);

// The value of the expression whose instructions start at op, worked out
// in registers when it runs nothing as things stand: a simple instruction
// whose value is plain, or a kQuick expression (a simple first value and
// operators on integers). kNotShortcut otherwise: nothing was changed.
[[gnu::always_inline]] inline Cell quick_value(const Context& context, const Cell* globals, const Op* op) {
  if (op->code == Code::kQuick && (op->flags & code_flags::kOneOperator)) [[likely]] {
    // A local and an integer (`n - 1`, `i < 10`), the commonest, before
    // the others' table.
    if (op->count == operand_pair(Operand::kLocal, Operand::kValue)) [[likely]]
      return known_operands<Operand::kLocal, Operand::kValue>(context, globals, op);
    switch (op->count) {
#define KEL_KNOWN_OPERANDS(left, right)                  \
  case operand_pair(Operand::left, Operand::right): \
    return known_operands<Operand::left, Operand::right>(context, globals, op);
      KEL_KNOWN_OPERANDS(kLocal, kLocal)
      KEL_KNOWN_OPERANDS(kLocal, kGlobal)
      KEL_KNOWN_OPERANDS(kGlobal, kValue)
      KEL_KNOWN_OPERANDS(kGlobal, kGlobal)
      KEL_KNOWN_OPERANDS(kGlobal, kLocal)
      KEL_KNOWN_OPERANDS(kValue, kLocal)
      KEL_KNOWN_OPERANDS(kValue, kGlobal)
#undef KEL_KNOWN_OPERANDS
      default: break;
    }
    // The commonest: one operator on integers (`n - 1`, `i < 10`). The op
    // its word holds is the one compiled when its header and number are
    // (the header holds the type).
    const Op* operation = op + 3;
    const Cell* left = simple_value(context, globals, op + 2);
    const Cell* value = operation->access == Access::kGlobal ? globals + operation->slot
                                                              : operator_value(context, globals, operation);
    if (left == nullptr || value == nullptr || !left->is(TYPE_INTEGER) ||
        low_word(*value) != operation->guard)
      return kNotShortcut;
    const Cell* right = simple_value(context, globals, op + 4);
    if (right == nullptr || !right->is(TYPE_INTEGER)) return kNotShortcut;
    if (op[5].code == Code::kCheckNext && operator_value(context, globals, op + 5) != nullptr) return kNotShortcut;
    return fused_operation(operation->fused, left->int_at2(), right->int_at2());
  }
  if (op->code != Code::kQuick) {
    if (op->code != Code::kValue && op->code != Code::kGlobal && op->code != Code::kLocal && op->code != Code::kWord)
      return op->code == Code::kQuickCall && (op->flags & code_flags::kPicks)
                 ? quick_pick(context.plan, context.locals, globals, op)
                 : kNotShortcut;
    const Cell* found = simple_value(context, globals, op);
    if (found == nullptr || !plain(*found)) return kNotShortcut;
    if (op[1].code == Code::kCheckNext && operator_value(context, globals, op + 1) != nullptr) return kNotShortcut;
    return *found;
  }
  const Op* first = op + 2;  // after kQuick and kExpressionBegin
  const Cell* found = simple_value(context, globals, first);
  if (found == nullptr || !plain(*found)) return kNotShortcut;
  Cell result = *found;
  const Op* at = first + 1;
  for (; at->code == Code::kOperator; at += 2) {
    const Cell* value = operator_value(context, globals, at);
    if (value == nullptr) return kNotShortcut;
    result = operator_shortcut(context, globals, at, value, result);
    if (result.is(TYPE_VALUE)) return kNotShortcut;
  }
  if (at->code == Code::kCheckNext && operator_value(context, globals, at) != nullptr) return kNotShortcut;
  return result;
}

// --- Calls -----------------------------------------------------------------------------------

// Whether a callee's plain arguments are counted in its cache's flags
// (kPlainArity): they come first, a return type after them at most. A
// callee of none counts 0 only when no argument follows in the cache.
bool arity_counted(NodeId cache, uint32_t shape, uint32_t count) {
  if ((shape & series_flags::kPlainArity) != 0 || count == 0) return true;
  const Cell* entries = memory::buffer_of(cache)->cells();
  for (uint32_t i = 0; i < count && entries[i].is(TYPE_TYPESET); ++i)
    if ((entries[i].header & kArgumentKindMask) != kReturnSpec) return false;
  return true;
}

Callee callee_kind(const Cell& callee) {
  if (callee.is(TYPE_FUNCTION)) return Callee::kFunction;
  if (conditional_arity(callee) != 0) return Callee::kConditional;
  if (is_return(callee)) return Callee::kReturn;
  if (callee.is(TYPE_ROUTINE)) return Callee::kRoutine;
  return Callee::kNative;
}

// A call site's callee as its word holds it now, when it is the one the
// site remembers and no collection ran since; else null.
// A cell's last two words (low_word has its first two), for comparing cells whole.
[[gnu::always_inline]] inline uint64_t high_word(const Cell& cell) {
  return uint64_t{cell.data2} | uint64_t{cell.data3} << 32;
}
[[gnu::always_inline]] inline bool same_callee(const CallSite* site, const Cell& callee) {
  return ((low_word(callee) ^ site->identity[0]) | (high_word(callee) ^ site->identity[1])) == 0;
}

[[gnu::always_inline]] inline const CallSite* known_callee(const Plan* plan, const Op* op, const Cell* found) {
  const CallSite* site = &plan->calls[op->slot];
  return same_callee(site, *found) ? site : nullptr;
}

// first ... fifth of a block! (a kQuickCall with kPicks at op, its word
// still holding the callee its site knows), read in place: the pick can
// neither raise nor run code, so nothing would see its frame. Only with
// room to spare for the frames and cells of the calls around: near the
// stacks' ends the calls run their way, which raises their overflow.
// kNotShortcut when it cannot be.
[[gnu::noinline]] Cell quick_pick(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  Context context;  // simple_value and operator_value read only its locals
  context.locals = locals;
  const Op* begin = op + 1;
  const Cell* found = begin->access == Access::kGlobal ? globals + begin->guard : peek(begin->cell);
  if (found == nullptr) return kNotShortcut;
  const CallSite* site = known_callee(plan, begin, found);
  if (site == nullptr || site->picks == 0 || trace::active()) return kNotShortcut;
  const Op* argument = op + (op->guard & 0xFFFF);
  const Cell* series = simple_value(context, globals, argument);
  if (series == nullptr || !series->is(TYPE_BLOCK) ||
      (argument[1].code == Code::kCheckNext && operator_value(context, globals, argument + 1) != nullptr) ||
      stack::frame_end - stack::frame_top < 4 || stack::top + 4 >= stack::value_end)
    return kNotShortcut;
  return series::pick_value(series, site->picks);
}

// What a call site learns of a callee it has not seen: false when the
// callee does not take the plain arguments the call was compiled with.
// Builds the callee's argument cache if need be (which may allocate); the
// callee is read from the slot, where the caller pushed it.
[[gnu::noinline]] bool learn_callee(const Plan* plan, const Op* op, Cell* slot) {
  const Callee kind = callee_kind(*slot);
  const uint32_t conditional = kind == Callee::kConditional ? conditional_arity(*slot) : 0;
  const CalleeShape& shape = callee_shape(*slot);
  if (!(shape.flags & series_flags::kPlainArguments)) return false;
  const uint32_t arity = (shape.flags & series_flags::kPlainArity) >> series_flags::kPlainArityShift;
  if (arity != op->count || !arity_counted(shape.cache, shape.flags, shape.count) ||
      (conditional != 0 && (!(shape.flags & series_flags::kBlockBranches) || shape.count != conditional)))
    return false;
  CallSite& site = const_cast<Plan*>(plan)->calls[op->slot];
  site.identity[0] = low_word(*slot);
  site.identity[1] = high_word(*slot);
  site.enters = false;
  site.body_epoch = 0;
  site.compiled = -1;
  site.picks = 0;
  if (kind == Callee::kFunction && !(slot->header & trace::FunctionScope::kMarkers)) {
    const Cell* info = memory::buffer_of(function::info_node(*slot))->cells();
    site.body = info[function::kInfoBody];
    const Cell code = info[function::kInfoCode];
    if (code.is(TYPE_INTEGER)) {
      site.compiled = code.int_at2();
      site.picks = static_cast<uint8_t>(upcalls::table.pick_position(site.compiled));
    }
    site.enters = !code.is(TYPE_INTEGER) && site.body.is(TYPE_BLOCK);
    if (site.enters) {
      site.library = (memory::buffer_of(series::node_of(site.body))->flags & series_flags::kLibraryCode) != 0;
      site.code_type = code_type(site.body);
      // The library's code keeps its caller's position: its frames hold none.
      const uint32_t frame_code_type = site.library ? 0 : site.code_type;
      site.frame = stack::Frame{(stack::kInterpFunc << 24) | ((op->cell.data2 & 0xFFFF) << 8) | frame_code_type |
                                    stack::kReturnTarget,
                                site.library ? 0 : series::node_of(site.body),
                                nullptr,
                                op->cell.data1,
                                function::context_of(*slot),
                                0,
                                site.library ? 0 : series::index_of(site.body)};
    }
  }
  site.cache = shape.cache;
  site.shape = shape.flags;
  site.kind = static_cast<uint32_t>(kind);
  site.count = shape.count;
  site.unfilled = interpreter::list_unfilled_cells(shape.cache, arity, &site.falses);
  site.first_types = shape.entry_bits[0];
  return true;
}

// The arguments of a call from position on, read from the cells.
uint32_t general_arguments(const Context& context, const Record& call, uint32_t position, uint32_t index) {
  const uint32_t arity = call.arity;
  for (; position < arity; ++position) {
    if (index >= memory::buffer_of(context.node)->cell_count()) missing_argument(call.name, *call.slot, position);
    Cell* slot = stack::top;
    index = expression_at(context.block, index, UINT32_MAX, false, false, slot);
    if (exiting()) return index;
    if (!typeset_has(memory::buffer_of(call.cache)->cells()[position], slot->type()))
      wrong_argument_type(call.name, *call.slot, position, slot->type());
  }
  return index;
}

// Runs a callee whose arguments are in its frame the interpreter's way
// (the frame stays open: close_plain_call closes it).
// Runs a callee of the kind given on its frame, opened with the `filled`
// cells of its `count` in the cache: a function's or routine's others are
// laid out first; a native reads its refinements from the list given.
[[gnu::always_inline]] inline void run_on_frame(Callee kind, const Cell& callee, NodeId cache, uint32_t filled,
                                                uint32_t count) {
  switch (kind) {
    case Callee::kFunction:
      if (filled < count) push_unfilled_cells(cache, filled);
      call_function(callee, function::context_of(callee));
      return;
    case Callee::kConditional: run_conditional(callee); return;
    case Callee::kRoutine:
      if (filled < count) push_unfilled_cells(cache, filled);
      upcalls::table.call_routine(callee);
      return;
    default: run_native_like(callee, kNoRefinements); return;
  }
}

void run_callee(const Record& call, const Cell& code) {
  const Cell& callee = *call.slot;
  const uint32_t filled = (call.shape & series_flags::kOnlyPlainArity) ? call.count : call.arity;
  if (trace::active()) trace::report_call(code, call.position, call.name, callee);
  run_on_frame(call.callee_kind, callee, call.cache, filled, call.count);
}

// An operator whose integer shortcut did not apply, with a simple operand
// (the instruction after op): the interpreter's operator call, its frame
// opened before the operand is evaluated. Answers the index after the
// operand.
[[gnu::noinline]] uint32_t simple_operator_call(const Context& context, const Cell& operation, const Op* op,
                                                Cell* slot) {
  const Cell held = operation;  // the operand may move the op's context
  const Cell name = op->cell;
  const uint32_t operand_index = op->index + 1;
  Cell function = operator_function(held);
  if (function.is(TYPE_NATIVE) || function.is(TYPE_ACTION)) {
    stack::top = slot + 1;
    const CalleeShape& shape = callee_shape(function);
    const uint32_t left_header = shape.entry_headers[0];
    const uint32_t right_header = shape.entry_headers[1];
    if (shape.count >= 2 && (left_header & flags::kTypeMask) == TYPE_TYPESET &&
        (right_header & flags::kTypeMask) == TYPE_TYPESET && (left_header & kArgumentKindMask) == kPlainArgument &&
        (right_header & kArgumentKindMask) == kPlainArgument) {
      const uint64_t left_types = shape.entry_bits[0];
      const uint64_t right_types = shape.entry_bits[1];
      stack::top = slot;
      stack::mark(&name, stack::kInterp);
      ++stack::top;  // the left operand becomes the first argument
      Cell* left = stack::arguments();
      if (!typeset_bits_have(left_types, left->type())) wrong_argument_type(name, function, 0, left->type());
      const Cell* operand = simple_value(context, global_cells(), op + 1);
      uint32_t index = operand_index + 1;
      if (operand != nullptr && plain(*operand)) {
        stack::push(*operand);
      } else {
        index = expression_at(context.block, operand_index, UINT32_MAX, true, false, left + 1);
        if (exiting()) return index;
      }
      left = stack::arguments();
      const Cell* right = left + 1;
      if (!typeset_bits_have(right_types, right->type())) wrong_argument_type(name, function, 1, right->type());
      if (trace::active()) trace::report_call(context.block, operand_index, name, function);
      const Cell result = left->is(TYPE_INTEGER) && right->is(TYPE_INTEGER)
                              ? integer_operation(held, left->int_at2(), right->int_at2())
                              : kNotShortcut;
      if (!result.is(TYPE_VALUE)) {
        *left = result;
        stack::top = left + 1;
      } else {
        run_native_like(function, kNoRefinements);
      }
      if (exiting()) return index;
      stack::unwind();
      if (trace::active()) trace::report_return(context.block, operand_index, index, name, stack::top[-1]);
      return index;
    }
  }
  stack::top = slot;
  collector::Root keep(&function);
  return interpreter::eval_code(function, context.block, operand_index, UINT32_MAX, true, &name, nullptr, 0, 0);
}

// --- The loop ------------------------------------------------------------------------------

// Gives back what a record holds when it is left without its end: the room
// each block took, and a paren's frame its position (an exit only: an
// error leaves the paren's, as the interpreter does).
void drop_record(const Record& record, bool error) {
  switch (record.kind) {
    case Kind::kParen:
      ++stack::frame_end;
      if (!error)
        stack::set_position(record.borrowed, record.saved_code_type, record.saved_code, record.saved_code_index);
      break;
    case Kind::kBody: stack::frame_end += record.held; break;
    case Kind::kBranch:
    case Kind::kLoop: ++stack::frame_end; break;  // a loop holds its body's room while it iterates
    default: break;
  }
}

// The records of a run, dropped however the run is left.
class RunGuard {
 public:
  RunGuard() : base_(record_top) {}
  ~RunGuard() {
    while (record_top > base_) drop_record(*--record_top, true);
  }
  Record* base() const { return base_; }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  Record* base_;
};

// The rest of the running block's expressions from index, the
// interpreter's way: the one under way finished first (its value, if it
// has one yet, is in the block's first cell).
void finish_expressions(const Context& context, uint32_t index) {
  if (stack::top > context.first) {
    index = general_infix(context.block, index, context.first);
    if (exiting()) return;
    if (trace::active()) trace::fire(trace::kExpr, &context.block, index, context.first, nullptr);
  }
  general_expressions(context.block, context.node, index, context.frame, context.first);
}

// Names loop frames and the frames of a reduce's expressions: <body>, as
// the natives name theirs.
Cell loop_body_word;

// Whether a counter word's value is stored in place (set_word runs no
// code for it): a word of the global context, or of the function running.
[[gnu::always_inline]] inline bool stored_in_place(const Cell& word) {
  const NodeId context = word::context_of(word);
  const int32_t index = word::index_of(word);
  if (index < 0) return false;
  if (context == global_context)
    return static_cast<uint32_t>(index) < memory::buffer_of(global_values)->cell_count();
  return context == context::last_referenced.context && context::last_referenced.reference != 0;
}

// The iterations of a loop after the one that just ended, the native's
// way (natives_control.cpp), when its plan can no longer run them: its
// frame still open above the native's, whose frame then holds the result.
void finish_loop(const Record& loop) {
  loops::LoopFrame frame(loops::LoopFrame::Adopt{}, loop.loop_frame, loop.loop_first);
  Cell* arguments = loop.slot + 1;
  const bool repeat = loop.loop_kind == Loop::kRepeat;
  const Cell body = arguments[repeat ? 2 : 1];
  uint32_t n = loop.counter + 1;
  for (int32_t i = loop.iteration + 1; i < loop.iterations; ++i, ++n) {
    if (repeat) {
      const Cell value = integer::make(static_cast<int32_t>(n));
      arguments[1] = value;
      interpreter::set_word(&arguments[0], value);
    }
    const loops::Iteration ran = loops::run_iteration(frame, body);
    if (ran == loops::Iteration::kPropagate) return;
    if (ran == loops::Iteration::kBroken) break;
  }
  frame.close_with_result();
}

// repeat's counter set to the next iteration's value, in the native's
// argument and in its word (stored in place: loop_plan and start_loop made
// sure it is; a global word's slot lies within the values, which never
// shrink).
[[gnu::always_inline]] inline void set_counter(const Record& loop, Cell* globals) {
  Cell* arguments = loop.slot + 1;
  const Cell value = integer_cell(static_cast<int32_t>(loop.counter));
  arguments[1] = value;
  const Cell& word = arguments[0];
  if (word::context_of(word) == global_context) globals[word::index_of(word)] = value;
  else if (!assign_in_place(word, value)) interpreter::set_word(&arguments[0], value);
}

// Where the loop goes when the run is over.
const Op kLeave = {Code::kLeave, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, Access::kLookup, Fused::kNone, 0, 0};

struct QuickCheck;

class Machine {
 public:
  Machine(const Plan* plan, const Cell& block, stack::Frame* frame, Cell* first)
      : context_{block,      frame,          first,      plan,
                 plan->serial, local_values(plan), series::node_of(block), plan->node,
                 memory::code_epoch, plan->library},
        globals_(global_cells()) {}

  void run(const Op* pc);
  void run_loop(Loop kind, stack::Frame* frame, Cell* first, int32_t iterations, int32_t iteration,
                uint32_t counter);

 private:
  void drive(const Op* pc);
  // Whether the plan of the block running still stands and nothing is
  // traced, after something that may have run code or collected; the
  // global values are read again (either may move them).
  [[gnu::always_inline]] bool standing() {
    globals_ = global_cells();
    if (context_.epoch == memory::code_epoch && !trace::active() && !detail::checking) [[likely]] return true;
    if (trace::active() || !stands(context_.plan_node, context_.serial)) return false;
    check_before_running(context_.plan);
    context_.epoch = memory::code_epoch;
    return true;
  }
  // The instruction to go on at after a construct that ran code: next
  // while the plan stands and the construct ended where compiled, else the
  // interpreter's way from where it ended.
  [[gnu::always_inline]] const Op* go_on(const Op* next, uint32_t index, uint32_t end) {
    if (exiting()) return leave_for_exit();
    return standing() && index == end ? next : fall_back(index);
  }

  void step_loop(const Op* pc);
  const Op* fall_back(uint32_t index);
  const Op* leave_for_exit();
  const Op* finish_block(bool checked);
  const Op* close_body(Record* record);
  // A function's body done in the loop (finish_block's work, for the
  // commonest end), its record on top: its value (at value) the call's,
  // the call closed. Closing a frame reads none of its cells, so the value
  // goes where the call's goes at once. Answers where the caller goes on.
  [[gnu::always_inline]] const Op* end_body(Record* body, const Cell* value) {
    --record_top;
    stack::frame_end += body->held;
    Cell* slot = body->slot;
    const Op* resume = body->resume;
    const uint32_t end = body->end;
    context_ = body->outer;
    stack::unwind();
    take_result(slot, value);
    stack::top = slot + 1;
    return standing() ? resume : fall_back(end);
  }
  [[gnu::always_inline]] inline const Op* enter_body(const Op* pc, Record* call);
  [[gnu::always_inline]] inline const Op* begin_body(Record* record, const CallSite* site, const Plan* plan,
                                                     NodeId context, const Op* resume, uint32_t held);
  const Op* enter_branch(const Op* branch_code, const Op* resume, Record* call, bool taken_first);
  [[gnu::noinline]] const Op* open_branch(const Op* pc, const Cell& callee, const Cell& condition, bool taken);
  [[gnu::always_inline]] inline const Op* open_branch_here(const Op* pc, const Cell& callee, const Cell& condition,
                                                           bool taken);
  [[gnu::always_inline]] inline bool check_quick(const Op* pc, uint32_t held, Cell* slot, QuickCheck& check);
  [[gnu::always_inline]] inline const Op* open_quick(const Op* pc, const QuickCheck& check, Cell* slot,
                                                     const Op* resume, uint32_t end, uint32_t held);
  [[gnu::noinline]] const Op* enter_quick(const Op* pc, const Op* resume, uint32_t end, uint32_t held);
  [[gnu::noinline]] const Op* enter_operand(const Op* pc, Cell* slot, const Cell& operation);
  // An operator with a complex operand (kOperatorBegin, its op operation)
  // begins: its frame opens with the left operand (at slot, the top's
  // last) as its first argument, checked against its type, and its record
  // keeps what its kOperatorEnd needs.
  [[gnu::always_inline]] void open_operator(const Op* pc, Cell* slot, const Cell& operation, uint64_t left_types,
                                            uint64_t right_types, Fused fused) {
    const Cell name = pc->cell;
    stack::top = slot;
    stack::mark(&name, stack::kInterp);
    ++stack::top;  // the left operand becomes the first argument
    if (!typeset_bits_have(left_types, slot->type()))
      wrong_argument_type(name, operator_function(operation), 0, slot->type());
    Record* record = push_record(Kind::kOperator, pc, slot);
    record->operation = operation;
    record->name = name;
    record->types = right_types;
    record->fused = fused;
    record->position = pc->index + 1;
    record->end = pc->end;
    record->resume = pc + pc->jump;  // after kOperatorEnd, for the interpreter finishing it
  }
  [[gnu::noinline]] const Op* run_quick(const Op* pc);
  const Op* begin_reduce(const Op* pc, Cell* slot);
  const Op* reduce_plain(const Op* pc, Cell* slot, const Plan* plan);
  const Op* end_reduce(Record* record);
  const Op* finish_reduce(uint32_t index, bool under_way);
  const Op* close_reduce(const Cell& made);
  const Op* start_loop(const Op* pc, Record* call);
  // A record an exit passes: dropped, and the block around it the one the
  // loop runs (a body's record: its caller's whole context).
  void leave_record(const Record& record) {
    drop_record(record, false);
    if (record.kind == Kind::kBody) {
      context_ = record.outer;
    } else if (record.kind == Kind::kReduce) {
      context_ = record.outer;
      set_stacking_top(record.outer_stacking_top);
    }
    else if (record.kind == Kind::kParen || record.kind == Kind::kBranch || record.kind == Kind::kLoop)
      restore_block(record);
  }
  const Op* start_iteration(Record* loop);
  const Op* next_iteration(Record* loop);
  void body_context(const Record& loop);
  const Op* end_iteration(Record* loop, bool broken, bool checked);
  const Op* body_start(Record* loop);
  const Op* finish_rest(Record* loop);
  const Op* end_loop(Record* loop);

  // A paren's or branch's record keeps the block around it: the loop's
  // context differs inside only in its block.
  // A plan's block run in the current frame from the stack top, as the
  // whole context (a function's body, a reduce's block).
  [[gnu::always_inline]] void enter_context(const Cell& block, const Plan* plan, Cell* locals, NodeId node,
                                            bool library) {
    context_ = Context{block, stack::current_frame(), stack::top, plan, plan->serial, locals, node, node,
                       memory::code_epoch, library};
  }
  [[gnu::always_inline]] void save_block(Record* record) {
    record->outer.block = context_.block;
    record->outer.node = context_.node;
    record->outer.frame = context_.frame;
    record->outer.first = context_.first;
  }
  [[gnu::always_inline]] void restore_block(const Record& record) {
    context_.block = record.outer.block;
    context_.node = record.outer.node;
    context_.frame = record.outer.frame;
    context_.first = record.outer.first;
  }

  Context context_;
  Cell* globals_;
  Record* base_ = nullptr;
  // Where the records end while a block whose expressions each leave their
  // value above the one before runs at its top level (a reduce's, or the
  // run's own when its expressions run alone): a statement there ends the
  // one before in its own way (kStatement). Null when none runs, and then
  // stacking_ false (one flag for the statements to test).
  Record* stacking_top_ = nullptr;
  bool stacking_ = false;
  void set_stacking_top(Record* top) {
    stacking_top_ = top;
    stacking_ = top != nullptr;
  }
 public:
  // One expression run alone (run_expression): the run stops at the next
  // expression of its own block, and end_ is where it stopped.
  void run_single(const Op* statement, const Cell* stacked_word) {
    single_ = true;
    first_statement_ = statement;
    stacked_word_ = stacked_word;
    run(statement);
  }
  bool single_ = false;
  const Op* first_statement_ = nullptr;
  uint32_t end_ = 0;
  // The expressions run one after another as reduce runs them
  // (run_expressions): each in a frame of its own named by stacked_word_,
  // its value left above the one before; the run stops at the end of its
  // block, or where an expression ended elsewhere than compiled (end_).
  const Cell* stacked_word_ = nullptr;
  Cell* stacked_first() const { return context_.first; }
};

// Where the last expression run alone stopped: the next one of its block,
// which the caller (reduce, any, all) most often asks for next. The plan
// is known by its serial (a plan made later has another).
struct NextStatement {
  uint64_t serial = 0;
  uint32_t index = 0;
  uint32_t offset = 0;  // of its kStatement in the plan's code
};
NextStatement next_statement_;

// Goes on at index the interpreter's way, from the innermost open
// construct out, until one ends where it was compiled to end in a plan
// that stands: answers the instruction after it. Answers kLeave when the
// run's own block is done, or an exit leaves the run. Each record is
// copied before its construct goes on: the code it runs may push records
// where it lay.
const Op* Machine::fall_back(uint32_t index) {
  for (;;) {
    if (exiting()) return leave_for_exit();
    if (record_top == base_) {
      if (single_) {
        // Only the expression under way is the run's.
        end_ = stack::top > context_.first
                   ? general_infix(context_.block, index, context_.first)
                   : expression_at(context_.block, index, UINT32_MAX, false, false, context_.first);
        if (exiting()) return leave_for_exit();
        return &kLeave;
      }
      finish_expressions(context_, index);
      if (exiting()) return leave_for_exit();
      return &kLeave;
    }
    Record* record = record_top - 1;
    switch (record->kind) {
      case Kind::kExpression: {
        const Record expression = *record;
        --record_top;
        index = stack::top > expression.slot
                    ? general_infix(context_.block, index, expression.slot)
                    : expression_at(context_.block, index, UINT32_MAX, false, false, expression.slot);
        if (!exiting() && index == expression.end && standing()) return expression.resume;
        continue;
      }
      case Kind::kSet: {
        const Record set = *record;
        --record_top;
        index = stack::top > set.slot ? general_infix(context_.block, index, set.slot)
                                      : expression_at(context_.block, index, UINT32_MAX, false, false, set.slot);
        if (exiting()) continue;
        index = assign(set.name, context_.block, index, set.slot, true);
        if (!exiting() && index == set.end && standing()) return set.resume;
        continue;
      }
      case Kind::kOperator: {
        const Record op = *record;
        --record_top;
        Cell* right = op.slot + 1;
        if (stack::top <= right) {
          index = expression_at(context_.block, index, UINT32_MAX, true, false, right);
          if (exiting()) continue;
        }
        Cell* left = stack::arguments();
        right = left + 1;
        const Cell function = operator_function(op.operation);
        if (!typeset_bits_have(op.types, right->type())) wrong_argument_type(op.name, function, 1, right->type());
        if (trace::active()) trace::report_call(context_.block, op.position, op.name, function);
        const Cell result = left->is(TYPE_INTEGER) && right->is(TYPE_INTEGER)
                                ? integer_operation(op.operation, left->int_at2(), right->int_at2())
                                : kNotShortcut;
        if (!result.is(TYPE_VALUE)) {
          *left = result;
          stack::top = left + 1;
        } else {
          run_native_like(function, kNoRefinements);
          if (exiting()) continue;
        }
        stack::unwind();
        if (trace::active()) trace::report_return(context_.block, op.position, index, op.name, stack::top[-1]);
        if (index == op.end && standing()) return op.resume;
        continue;
      }
      case Kind::kCall: {
        Record call = *record;
        Cell* arguments = call.slot + 1;
        const uint32_t pushed = static_cast<uint32_t>(stack::top - arguments);
        if (pushed > call.checked) {
          // The argument under way, finished: operators may follow it now.
          index = general_infix(context_.block, index, arguments + pushed - 1);
          if (exiting()) {
            --record_top;
            continue;
          }
          const uint32_t position = pushed - 1;
          const TypeId type = arguments[position].type();
          if (position == 0 ? !typeset_bits_have(call.types, type)
                            : !typeset_has(memory::buffer_of(call.cache)->cells()[position], type))
            wrong_argument_type(call.name, *call.slot, position, type);
        }
        index = general_arguments(context_, call, pushed, index);
        if (exiting()) {
          --record_top;
          continue;
        }
        run_callee(call, context_.block);
        --record_top;
        if (exiting()) continue;
        close_plain_call(context_.block, call.position, index, call.name, call.slot);
        if (index == call.end && standing()) return call.resume;
        continue;
      }
      case Kind::kLoop: {
        finish_expressions(context_, index);
        if (exiting()) return leave_for_exit();
        stack::top = context_.first + 1;
        ++stack::frame_end;
        restore_block(*record);
        stack::clear_position(record->loop_frame);
        const Record rest = *--record_top;
        finish_loop(rest);
        if (exiting()) continue;
        if (rest.native_closes) return &kLeave;
        close_plain_call(context_.block, rest.position, rest.end, rest.name, rest.slot);
        index = rest.end;
        if (standing()) return rest.resume;
        continue;
      }
      case Kind::kReduce: {
        const uint32_t end = record->end;
        if (const Op* next = finish_reduce(index, true)) return next;
        if (exiting()) continue;
        index = end;
        continue;
      }
      case Kind::kParen:
      case Kind::kBranch:
      case Kind::kBody: {
        const uint32_t end = record->end;
        finish_expressions(context_, index);
        if (exiting()) return leave_for_exit();
        if (const Op* next = finish_block(false)) return next;
        index = end;
        continue;
      }
    }
  }
}

// A function body's end: its value becomes the call's, and the call
// closes (its record already taken off the stack). Answers where the
// caller goes on.
const Op* Machine::close_body(Record* record) {
  stack::frame_end += record->held;  // the room the body took
  context_ = record->outer;
  const Op* resume = record->resume;
  const Closing body = pop_record();
  if (trace::active() && !exiting()) {
    const Cell function = *body.slot;
    trace::report_epilog(*function::info(function, function::kInfoBody), function);
  }
  close_plain_call(context_.block, body.position, body.end, body.name, body.slot);
  if (standing()) return resume;
  return fall_back(body.end);
}

// The end of the block compiled in or entered that the innermost record
// holds (a paren, branch or body): its value goes where the construct puts
// it and the block around runs on. Answers the instruction to go on at, or
// null when the plan around no longer stands (fall_back then goes on from
// the construct's end). `checked`: the plan ran the block's end itself,
// rather than the interpreter finishing it.
const Op* Machine::finish_block(bool checked) {
  Record* record = --record_top;
  Cell* first = context_.first;
  stack::top = first + 1;
  stack::frame_end += record->kind == Kind::kBody ? record->held : 1;  // the room the block took
  const Op* resume = record->resume;
  switch (record->kind) {
    // A paren or branch was compiled into the plan that runs on. When the
    // plan ran its end (checked), it stood after whatever ran last in it;
    // only a tracer, reporting the branch's return, may run code here.
    case Kind::kParen:
      stack::set_position(record->borrowed, record->saved_code_type, record->saved_code, record->saved_code_index);
      restore_block(*record);
      if (checked) return resume;
      break;
    case Kind::kBranch: {
      put(stack::arguments(), *first);
      const Cell name = record->name;
      Cell* slot = record->slot;
      const uint32_t position = record->position;
      const uint32_t end = record->end;
      restore_block(*record);
      close_plain_call(context_.block, position, end, name, slot);
      if (checked) return trace::active() ? nullptr : resume;
      break;
    }
    default: {
      *stack::arguments() = *first;
      const Cell name = record->name;
      Cell* slot = record->slot;
      const uint32_t position = record->position;
      const uint32_t end = record->end;
      const Cell body = context_.block;
      context_ = record->outer;
      if (trace::active()) trace::report_epilog(body, *slot);
      close_plain_call(context_.block, position, end, name, slot);
      break;
    }
  }
  return standing() ? resume : nullptr;
}

// An exit is pending: the records it passes are dropped. A return or an
// exit that one of this run's function bodies takes ends that call (the
// exit unrolled the stacks to the function's frame and left the value in
// its first cell), and the run goes on after it; any other exit leaves the
// run (kLeave).
const Op* Machine::leave_for_exit() {
  const uint32_t code = exits::pending;
  if (code == exits::kBreak || code == exits::kContinue) {
    for (Record* r = record_top; r > base_;) {
      --r;
      if (r->kind != Kind::kLoop || stack::arguments() != r->loop_first) continue;
      while (record_top > r + 1) leave_record(*--record_top);
      exits::pending = 0;
      runtime::system().exit_code = 0;
      // Back on the loop's frame, as the loop natives settle there.
      stack::frame_top = r->loop_frame + 1;
      stack::arguments_ = r->loop_first;
      stack::top = r->loop_first + 1;
      body_context(*r);
      return end_iteration(r, code == exits::kBreak, false);
    }
  }
  if (code == exits::kReturn || code == exits::kExit) {
    for (Record* r = record_top; r > base_;) {
      --r;
      if (r->kind != Kind::kBody || stack::arguments() != r->slot + 1) continue;
      while (record_top > r + 1) leave_record(*--record_top);
      exits::pending = 0;
      return close_body(r);
    }
  }
  while (record_top > base_) drop_record(*--record_top, false);
  return &kLeave;
}

// A function's body entered in the loop: the callee in the call's slot, its
// frame open with its arguments. Answers the body's first instruction, or
// null when the body is not for the loop (the interpreter then runs the
// call: call_function).
inline const Op* Machine::enter_body(const Op* pc, Record* call) {
  const Cell& function = *call->slot;
  // What the call site learnt of the callee, while it is still the one
  // called here (the arguments may have run code that changed the site).
  const CallSite* site = &context_.plan->calls[call->op->slot];
  if (!site->enters || !same_callee(site, function)) return nullptr;
  const Cell body = site->body;
  const NodeId node = series::node_of(body);
  const bool library = site->library;
  if (library != library_code || stack::frame_top >= stack::frame_end) return nullptr;
  const uint32_t index = series::index_of(body);
  const Plan* plan = standing_plan(node, index);
  if (plan == nullptr) return nullptr;
  stack::set_return_target(true);
  if (!library) stack::set_position(stack::current_frame(), site->code_type, node, index);
  return begin_body(call, site, plan, function::context_of(function), pc + pc->guard, 1);
}

// The body of a function begun in the loop, its frame open and laid out
// (its position and return target in it, its arguments and the rest of its
// cells pushed): the function's context takes the frame's values, and the
// call's record becomes the body's, which keeps the caller's block, where
// it goes on and the frames' room the body holds (its own, and a paren's
// it was entered for).
[[gnu::always_inline]] inline const Op* Machine::begin_body(Record* record, const CallSite* site, const Plan* plan,
                                                            NodeId context, const Op* resume, uint32_t held) {
  Cell* arguments = stack::arguments();
  context::set_values_reference(context, context::stack_reference(arguments));
  record->kind = Kind::kBody;
  record->held = held;
  record->outer = context_;
  record->resume = resume;
  stack::frame_end -= held;
  // The body's words read the frame's arguments (the plan's local context
  // is the function's, unless the body was compiled for another).
  Cell* locals = plan->local_context == context ? arguments : local_values(plan);
  const NodeId node = series::node_of(site->body);
  enter_context(site->body, plan, locals, node, site->library);
  return plan->code.data();
}

// A kQuickCall: the callee its word holds called with the values of its
// arguments, worked out before anything is pushed, as kCallBegin, the
// arguments and kCallEnd would call it. A function whose body has a plan
// is entered (enter_quick); any other function (its body compiled to C++,
// or not planned yet), native or routine runs on its frame (run_quick).
// Each answers the instruction to go on at, or null, having changed
// nothing, when the general call is to be taken: the callee is not the one
// the call site knows or not of its kind, an argument is not plain or not
// of its type, the stacks have no room, or something is traced.

// The plan of the body a call site enters, when it stands: the one the
// site found last while the epoch has not moved since, else looked up (and
// kept by the site when it stands).
[[gnu::noinline]] const Plan* find_body_plan(const CallSite* site) {
  const Plan* plan = standing_plan(series::node_of(site->body), series::index_of(site->body));
  if (plan != nullptr) {
    CallSite* held = const_cast<CallSite*>(site);
    held->body_plan = plan;
    held->body_epoch = memory::code_epoch;
  }
  return plan;
}
[[gnu::always_inline]] inline const Plan* body_plan(const CallSite* site) {
  if (site->body_epoch == memory::code_epoch) [[likely]] {
    check_before_running(site->body_plan);
    return site->body_plan;
  }
  return find_body_plan(site);
}

// The callee the call site knows, as the call's word holds it now, or
// null.
[[gnu::always_inline]] inline const CallSite* quick_site(const Context& context, const Cell* globals, const Op* begin,
                                                         const Cell** found) {
  *found = begin->access == Access::kGlobal ? globals + begin->guard : lookup(begin->cell);
  return trace::active() ? nullptr : known_callee(context.plan, begin, *found);
}

// The cells a call of the site's callee leaves unfilled (CallSite::unfilled,
// listed), laid out from at: in place above the top, before the frame opens.
[[gnu::always_inline]] inline void lay_unfilled(const CallSite* site, Cell* at) {
  uint64_t falses = site->falses;
  for (uint32_t i = 0; i < site->unfilled; ++i, falses >>= 1) at[i] = (falses & 1) ? logic::false_value : none::value;
}

// The arguments of a quick call (pc), straight into the cells they take in
// the frame above slot (above the top: nothing is pushed while they are
// worked out), each checked against its type. False when one cannot be.
// kGlobalWords: global words are read at once (natives' arguments, most
// often).
template <bool kGlobalWords>
[[gnu::always_inline]] inline bool quick_arguments(const Context& context, const Cell* globals, const Op* pc,
                                                   const CallSite* site, uint32_t arity, Cell* slot) {
  for (uint32_t i = 0; i < arity; ++i) {
    const Op* op = pc + ((pc->guard >> (16 * i)) & 0xFFFF);
    Cell value;
    if (kGlobalWords && op->code == Code::kGlobal) {
      // A global word's value, as quick_value reads it.
      const Cell* found = globals + op->slot;
      if (!plain(*found) || (op[1].code == Code::kCheckNext && operator_value(context, globals, op + 1) != nullptr))
        return false;
      value = *found;
    } else {
      value = quick_value(context, globals, op);
      if (value.is(TYPE_VALUE)) return false;
    }
    const TypeId type = value.type();
    if (i == 0 ? !typeset_bits_have(site->first_types, type)
               : !typeset_has(memory::buffer_of(site->cache)->cells()[i], type))
      return false;
    slot[1 + i] = value;
  }
  return true;
}

// Whether a quick conditional (if, unless or either, its native's number
// which) takes its first branch on the condition given.
[[gnu::always_inline]] inline bool quick_taken(natives::Native which, const Cell& condition) {
  return which == natives::Native::unless ? !truth::lenient_true(condition) : truth::lenient_true(condition);
}

// Whether nothing is due at a statement's safe point: no collection asked
// for, no console interrupt.
[[gnu::always_inline]] inline bool nothing_due() {
  return !memory::collection_requested && !interpreter::halt_requested;
}

// A quick body (Plan::quick_body) run with the arguments at locals, as its
// kQuickBranch would decide it: its value when the branch taken is one
// value read in place (kNotShortcut when not), and the decision itself
// (decided: the condition and which branch). Nothing it reads can raise
// or run code, so nothing would see the frame the body runs in: a call
// whose body gives its value this way need not open one.
struct QuickBody {
  Cell value = kNotShortcut;
  Cell condition;
  bool decided = false;
  bool taken = false;
};
// Filled in place (not returned): a copy of the whole would read its two
// flags, just stored a byte each, with one wider load that waits for them.
[[gnu::always_inline]] inline void quick_body_value(const Plan* plan, const Cell* globals, Cell* locals,
                                                    QuickBody& body) {
  const Op* pc = plan->code.data() + 1;
  const Op* begin = pc + 1;
  const CallSite* site = known_callee(plan, begin, globals + begin->guard);
  if (site == nullptr || static_cast<Callee>(site->kind) != Callee::kConditional) return;
  Context context;  // quick_value reads only its locals and plan
  context.locals = locals;
  context.plan = plan;
  body.condition = quick_value(context, globals, begin + 1);
  if (body.condition.is(TYPE_VALUE) || !typeset_bits_have(site->first_types, body.condition.type())) return;
  const auto which = static_cast<natives::Native>(native::number_of(globals[begin->guard]));
  if (plan->quick_body & quick_body::kGuard) {
    // Only a guard taken decides the call: its return's value is the
    // call's. Not taken, the body runs as compiled.
    if (!quick_taken(which, body.condition)) return;
    const Op* close = pc + pc->slot;
    const Op* returns = close + close->jump + 2;  // the return's kCallBegin
    const Cell* found = globals + returns->guard;
    const CallSite* return_site = known_callee(plan, returns, found);
    if (return_site == nullptr || !is_return(*found) ||
        native::number_of(*found) != static_cast<uint32_t>(natives::Native::return_))
      return;
    const Cell value = quick_value(context, globals, returns + 1);
    if (value.is(TYPE_VALUE) || !typeset_bits_have(return_site->first_types, value.type())) return;
    body.value = value;
    return;
  }
  body.taken = quick_taken(which, body.condition);
  body.decided = true;
  if (!body.taken && which != natives::Native::either) {
    body.value = none::value;
  } else if (plan->quick_body & (body.taken ? quick_body::kFirstInPlace : quick_body::kSecondInPlace)) {
    const Op* close = pc + pc->slot;
    body.value = quick_value(context, globals, close + (body.taken ? close->jump : close->slot) + 1);
  }
}

// What a quick call's checks found before anything is pushed (check_quick):
// the call site and the callee's cell, the body's plan, the function's
// context and the arguments given, and what the body decided at once.
struct QuickCheck {
  const CallSite* site;
  const Cell* found;
  const Plan* plan;
  NodeId context;
  uint32_t arity;
  QuickBody decision;
};

// The checks of a quick call (pc) that enters a function's body, its
// arguments worked out into the cells above slot (the top): false, having
// pushed nothing, when the general call is to be taken. held: the frames
// the call's construct holds besides the function's and its conditional's
// (a paren's, an operator's still to open), which must have room too.
// When the body's value is decided at once (check.decision.value), nothing
// more is to be done: the call's value is that.
[[gnu::always_inline]] inline bool Machine::check_quick(const Op* pc, uint32_t held, Cell* slot, QuickCheck& check) {
  const Op* begin = pc + 1;
  const CallSite* site = quick_site(context_, globals_, begin, &check.found);
  if (site == nullptr || !site->enters || site->library != library_code) return false;
  // The function's frame, and the room of its body's and of what else it holds.
  if (stack::frame_end - stack::frame_top < static_cast<ptrdiff_t>(2 + held)) return false;
  if (slot + 1 + site->count >= stack::value_end) return false;
  const Plan* plan = body_plan(site);
  if (plan == nullptr) return false;
  const uint32_t arity = begin->count;
  if (arity == 1) [[likely]] {
    if (!quick_arguments<false>(context_, globals_, pc, site, 1, slot)) return false;
  } else if (!quick_arguments<false>(context_, globals_, pc, site, arity, slot)) {
    return false;
  }
  check.site = site;
  check.plan = plan;
  check.arity = arity;
  check.context = function::context_of(*check.found);
  // The refinements and locals the call leaves unfilled take their cells
  // after the arguments at once, so that the body's words read them.
  const uint32_t unfilled = site->unfilled;
  if (unfilled != CallSite::kUnlisted && unfilled != 0) {
    if (slot + 1 + arity + unfilled >= stack::value_end) return false;
    lay_unfilled(site, slot + 1 + arity);
  }
  // A body that decides at once on a plain value (the leaves of a
  // recursion, mostly): its value is the call's, and no frame opens.
  if (plan->quick_body && unfilled != CallSite::kUnlisted && plan->local_context == check.context)
    quick_body_value(plan, globals_, slot + 1, check.decision);
  return true;
}

// A quick call checked (check_quick) whose body runs: the function's frame
// opens above slot (the top), with the arguments already in their cells,
// and its body begins; the body's record keeps where the caller goes on
// (resume) and where the call ends (end), and holds the frames the call's
// construct holds besides (held). Answers the body's first instruction to
// run.
[[gnu::always_inline]] inline const Op* Machine::open_quick(const Op* pc, const QuickCheck& check, Cell* slot,
                                                           const Op* resume, uint32_t end, uint32_t held) {
  const Op* begin = pc + 1;
  const CallSite* site = check.site;
  const Plan* plan = check.plan;
  const uint32_t arity = check.arity;
  const NodeId context = check.context;
  const Cell callee = *check.found;
  *slot = callee;
  stack::top = slot + 1;
  // The reference the context gives back when the frame closes: its
  // mirror's when it was stored last (a recursion's own context).
  const uint32_t saved = context == context::last_referenced.context ? context::last_referenced.reference
                                                                      : context::values_reference(context);
  stack::open_body_frame(site->frame, saved);
  stack::top = slot + 1 + arity;
  if (site->unfilled != CallSite::kUnlisted) {
    stack::top += site->unfilled;  // laid out by check_quick
  } else {
    push_unfilled_cells(site->cache, arity);
  }
  Record* record = push_record(Kind::kBody, begin, slot);
  record->name = begin->cell;
  record->position = begin->index + 1;
  record->end = end;
  const Op* body = begin_body(record, site, plan, context, resume, 1 + held);
  const QuickBody& decision = check.decision;
  if (decision.decided &&
      (plan->quick_body & (decision.taken ? quick_body::kFirstOpens : quick_body::kSecondOpens))) {
    // The body's conditional decided already on a branch that runs code:
    // its frame opens for that branch at once, as the body's first
    // statement and its kQuickBranch would open it when nothing is due at
    // the statement's safe point and the branch's value is not read as it
    // stands (one cell, one simple value).
    const Op* branch = body + 1;
    if (!site->library && stack::frame_end - stack::frame_top >= 2 && nothing_due()) {
      const Op* next = open_branch_here(branch, globals_[branch[1].guard], decision.condition, decision.taken);
      // The branch's first statement has begun: its frame holds its
      // position, its value's cell is the top, and its safe point is the
      // one just passed.
      return next->code == Code::kStatement ? next + 1 : next;
    }
  }
  return body;
}

const Op* Machine::enter_quick(const Op* pc, const Op* resume, uint32_t end, uint32_t held) {
  Cell* slot = stack::top;
  QuickCheck check;
  if (!check_quick(pc, held, slot, check)) return nullptr;
  if (!check.decision.value.is(TYPE_VALUE)) {
    *slot = check.decision.value;
    stack::top = slot + 1;
    return resume;
  }
  return open_quick(pc, check, slot, resume, end, held);
}

// An operator's operand that is one call of a function (kParenOperand),
// tried before the operator's frame opens (pc: its kOperatorBegin, the op
// compiled, held by operation, its left operand at slot). When the call's
// body decides at once on a plain value, nothing runs that could see the
// operator's frame: the operator is done at once on the two values, as
// kOperatorEnd would do it. When the body is to run, the operator's frame opens as
// kOperatorBegin opens it, and the body is entered from the checks made.
// Answers the instruction to go on at, or null, having changed nothing,
// when the operator is to begin as compiled (a type it takes not, an
// operation not done at once, a call not taken quickly).
const Op* Machine::enter_operand(const Op* pc, Cell* slot, const Cell& operation) {
  const OperatorShape& shape = context_.plan->operators[pc->count - 1u];
  if (!typeset_bits_have(shape.left_types, slot->type())) return nullptr;
  const Op* paren = pc + 1;
  const Op* call = paren + 3;
  Cell* operand = slot + 1;
  QuickCheck check;
  // The call holds the paren's frame, and the room of the operator's too.
  if (!check_quick(call, 2, operand, check)) return nullptr;
  if (check.decision.value.is(TYPE_VALUE)) {
    open_operator(pc, slot, operation, shape.left_types, shape.right_types, pc->fused);
    return open_quick(call, check, operand, paren + paren->jump, paren->end, 1);
  }
  const Cell& right = check.decision.value;
  // (Only integers are done at once: their type is the one checked.)
  if (!slot->is(TYPE_INTEGER) || !right.is(TYPE_INTEGER) || !typeset_bits_have(shape.right_types, TYPE_INTEGER))
    return nullptr;
  const Cell result = operator_result(pc->fused, operation, *slot, right);
  if (result.is(TYPE_VALUE)) return nullptr;
  *slot = result;
  stack::top = operand;
  return pc + pc->jump;
}

const Op* Machine::run_quick(const Op* pc) {
  const Op* begin = pc + 1;
  const Cell* found;
  const CallSite* site = quick_site(context_, globals_, begin, &found);
  if (site == nullptr) return nullptr;
  const Callee kind = static_cast<Callee>(site->kind);
  if (kind == Callee::kConditional || kind == Callee::kReturn ||
      (kind == Callee::kFunction && site->enters && site->library == library_code &&
       standing_plan(series::node_of(site->body), series::index_of(site->body)) != nullptr))
    return nullptr;  // done in place, or entered (enter_quick)
  if (stack::frame_top >= stack::frame_end) return nullptr;
  Cell* slot = stack::top;
  if (slot + 1 + site->count >= stack::value_end) return nullptr;
  const uint32_t arity = begin->count;
  // The commonest arities worked out unrolled.
  const bool worked_out = arity == 1   ? quick_arguments<true>(context_, globals_, pc, site, 1, slot)
                          : arity == 2 ? quick_arguments<true>(context_, globals_, pc, site, 2, slot)
                                       : quick_arguments<true>(context_, globals_, pc, site, arity, slot);
  if (!worked_out) return nullptr;
  const Cell callee = *found;
  *slot = callee;
  stack::top = slot + 1;
  // The callee runs on its frame, as kCallBegin and run_callee lay it out.
  const uint32_t end = begin->end;
  const Op* after = pc + pc->jump;
  if (kind == Callee::kFunction) {
    const NodeId context = function::context_of(callee);
    stack::mark_function(begin->cell, stack::kInterpFunc, context, context::values_reference(context));
  } else {
    stack::mark(&begin->cell, stack::kInterp);
  }
  stack::top = slot + 1 + arity;
  if (callee.is(TYPE_NATIVE) && native::number_of(callee) == static_cast<uint32_t>(natives::Native::reduce))
    if (const Op* block = begin_reduce(pc, slot)) return block;
  const uint32_t filled = (site->shape & series_flags::kOnlyPlainArity) ? site->count : arity;
  if (site->compiled >= 0) {
    // A library function compiled to C++ (first, second ...), its body
    // known by the site.
    if (filled < site->count) push_unfilled_cells(site->cache, filled);
    interpreter::call_compiled(callee, function::context_of(callee), site->compiled);
  } else {
    run_on_frame(kind, callee, site->cache, filled, site->count);
  }
  if (exiting()) return leave_for_exit();
  stack::unwind();
  take_result(slot, slot + 1);
  stack::top = slot + 1;
  return standing() ? after : fall_back(end);
}

// reduce of a short block run in the loop, its frame open with the block
// in it (slot: the call's): the block's plan runs its expressions as the
// native would (natives_eval.cpp, reduce_rest), each in the <body> frame
// the native opens for it (one frame whose cells kStatement moves up),
// its value left above the one before; its kBlockEnd makes the block of
// them (end_reduce). Answers the block's first expression,
// or null, having changed nothing, when the native is to run it: no plan,
// too long for the stack, or no room.
const Op* Machine::begin_reduce(const Op* pc, Cell* slot) {
  const Cell block = slot[1];
  if (!block.is(TYPE_BLOCK)) return nullptr;
  const NodeId node = series::node_of(block);
  const uint32_t index = series::index_of(block);
  const SeriesBuffer* buffer = memory::buffer_of(node);
  const uint32_t tail = buffer->cell_count();
  if (index >= tail || tail - index > static_cast<uint32_t>(natives_eval::kStackedReduceCells) ||
      ((buffer->flags & series_flags::kLibraryCode) != 0) != library_code)
    return nullptr;
  if (stack::frame_top >= stack::frame_end || slot + 4 >= stack::value_end) return nullptr;
  const Plan* plan = of(node, index);
  if (plan == nullptr || plan->statement_indexes.empty() || plan->statement_indexes[0] != index) return nullptr;
  if (plan->statement_indexes.size() == tail - index) return reduce_plain(pc, slot, plan);
  const Op* begin = pc + 1;
  Record* record = push_record(Kind::kReduce, pc, slot);
  record->name = begin->cell;
  record->position = begin->index + 1;
  record->end = begin->end;
  record->resume = pc + pc->jump;
  record->outer = context_;
  record->outer_stacking_top = stacking_top_;
  set_stacking_top(record_top);
  stack::top = slot + 2;
  stack::mark(&loop_body_word, stack::kInterp);
  enter_context(block, plan, local_values(plan), node, plan->library);
  globals_ = global_cells();
  // Its first expression begins as the native's first would: no position
  // taken, no safe point.
  return plan->code.data() + plan->statement_code[0] + 1;
}

// reduce of a block of one-cell expressions, each a plain value, its
// frame open (slot: the call's): the values pushed at once, as the native
// pushes them (interpreter::eval_stacked: nothing they run could see a
// frame), and the call closed over the block made of them. Null, having
// changed nothing, when one is not a plain value now or an operator
// follows it.
const Op* Machine::reduce_plain(const Op* pc, Cell* slot, const Plan* plan) {
  Context context;  // simple_value and operator_value read only its locals
  context.locals = local_values(plan);
  Cell* values = slot + 2;
  uint32_t count = 0;
  for (const Op* op = plan->code.data() + plan->statement_code[0]; op->code != Code::kBlockEnd;) {
    if (op->code != Code::kStatement) return nullptr;
    ++op;
    if (op->code != Code::kValue && op->code != Code::kGlobal && op->code != Code::kLocal &&
        op->code != Code::kWord)
      return nullptr;
    const Cell* value = simple_value(context, globals_, op);
    if (value == nullptr || !plain(*value) || values + count + 1 >= stack::value_end) return nullptr;
    ++op;
    if (op->code == Code::kCheckNext) {
      if (operator_value(context, globals_, op) != nullptr) return nullptr;
      ++op;
    }
    values[count++] = *value;
  }
  stack::top = values + count;
  const Cell made = natives_eval::reduce_rest(slot[1], UINT32_MAX, values, count);
  *stack::arguments() = made;
  stack::unwind();
  take_result(slot, slot + 1);
  stack::top = slot + 1;
  return standing() ? pc + pc->jump : fall_back(pc[1].end);
}

// The kBlockEnd of a reduce run in the loop (its record on top): the block
// is made of the values and the call closes over it.
const Op* Machine::end_reduce(Record* record) {
  const uint32_t end = record->end;
  const Op* next = finish_reduce(UINT32_MAX, false);
  return next != nullptr ? next : fall_back(end);
}

// The rest of a reduce run in the loop (its record on top) from index, the
// native's way: the expression under way finished first (under_way), the
// frame of the last closed over its value, then the others one by one, and
// the call closed. Answers where the plan goes on after the call, or null
// when it no longer stands or an exit is pending (the record then still on
// top, for leave_for_exit).
const Op* Machine::finish_reduce(uint32_t index, bool under_way) {
  Cell* first = context_.first;
  const Cell block = context_.block;
  if (under_way) {
    index = stack::top > first ? general_infix(block, index, first)
                               : expression_at(block, index, UINT32_MAX, false, false, first);
    if (exiting()) return nullptr;
  }
  stack::unwind();
  Cell* values = record_top[-1].slot + 2;
  const uint32_t count = static_cast<uint32_t>(first - values) + 1;
  const Cell made = natives_eval::reduce_rest(block, index, values, count);
  if (exiting()) return nullptr;
  return close_reduce(made);
}

// A reduce run in the loop done (its record on top, taken off): the block
// made, at the top of the native's frame, becomes the call's value, as the
// native's would, and the block around runs on. Answers where, or null
// when its plan no longer stands.
const Op* Machine::close_reduce(const Cell& made) {
  const Record* record = --record_top;
  *stack::arguments() = made;
  stack::unwind();
  Cell* slot = record->slot;
  take_result(slot, slot + 1);
  stack::top = slot + 1;
  const Op* resume = record->resume;
  context_ = record->outer;
  set_stacking_top(record->outer_stacking_top);
  return standing() ? resume : nullptr;
}

// A conditional's branch compiled in, run in the conditional's frame (open,
// its arguments in it: the branches' blocks in the third and fourth cells
// from its slot). Answers the branch's first instruction.
const Op* Machine::enter_branch(const Op* branch_code, const Op* resume, Record* call, bool taken_first) {
  const Cell branch = call->slot[taken_first ? 2 : 3];
  call->kind = Kind::kBranch;
  save_block(call);
  call->resume = resume;
  --stack::frame_end;
  stack::Frame* frame = stack::current_frame();
  const NodeId node = series::node_of(branch);
  if (!context_.library) stack::set_position(frame, code_type(branch), node, series::index_of(branch));
  context_.block = branch;
  context_.node = node;
  context_.frame = frame;
  context_.first = stack::top;
  return branch_code;
}

// A kQuickBranch whose branch taken runs code: the conditional's frame
// opens with its arguments in it (the condition worked out and the
// branches' blocks), and the branch compiled in runs there.
const Op* Machine::open_branch(const Op* pc, const Cell& callee, const Cell& condition, bool taken) {
  return open_branch_here(pc, callee, condition, taken);
}
// (Inlined where a quick call opens its body's branch.)
[[gnu::always_inline]] inline const Op* Machine::open_branch_here(const Op* pc, const Cell& callee,
                                                                  const Cell& condition, bool taken) {
  const Op* begin = pc + 1;
  const Op* close = pc + pc->slot;
  Cell* slot = stack::top;
  const Cell name = begin->cell;
  const Op* branch_code = close + (taken ? close->jump : close->slot);
  if (slot + 4 < stack::value_end) [[likely]] {
    // Room for the callee and its arguments: written at once (the frame's
    // room was looked at by kQuickBranch), the frame with the branch's
    // position in it (enter_branch's work, done here in one go).
    const Cell& branch = taken ? pc[pc->count].cell : pc[pc->guard].cell;
    const NodeId node = series::node_of(branch);
    slot[0] = callee;
    stack::top = slot + 1;
    if (context_.library)
      stack::open_frame((stack::kInterp << 24) | ((name.data2 & 0xFFFF) << 8), name.data1, 0, 0);
    else
      stack::open_frame((stack::kInterp << 24) | ((name.data2 & 0xFFFF) << 8) | code_type(branch), name.data1, node,
                        series::index_of(branch));
    slot[1] = condition;
    slot[2] = pc[pc->count].cell;
    if (pc->guard != 0) {
      slot[3] = pc[pc->guard].cell;
      stack::top = slot + 4;
    } else {
      stack::top = slot + 3;
    }
    Record* record = push_record(Kind::kBranch, begin, slot);
    record->name = name;
    record->position = begin->index + 1;
    record->end = begin->end;
    save_block(record);
    record->resume = pc + pc->jump;
    --stack::frame_end;
    context_.block = branch;
    context_.node = node;
    context_.frame = stack::current_frame();
    context_.first = stack::top;
    return branch_code;
  } else {
    // Pushed one by one, so that the overflow is raised where the
    // interpreter raises it.
    stack::push(callee);
    stack::mark(&name, stack::kInterp);
    stack::push(condition);
    stack::push(pc[pc->count].cell);
    if (pc->guard != 0) stack::push(pc[pc->guard].cell);
  }
  Record* record = push_record(Kind::kCall, begin, slot);
  record->name = name;
  record->position = begin->index + 1;
  record->end = begin->end;
  return enter_branch(branch_code, pc + pc->jump, record, taken);
}

// repeat or loop, its arguments in the native's frame (the record of its
// call on top): the loop frame opens above and the first iteration begins,
// as the native does it. Answers the body's first instruction, or where to
// go on when no iteration runs; null when the native is to run it itself.
const Op* Machine::start_loop(const Op* pc, Record* call) {
  Cell* arguments = call->slot + 1;
  const Loop kind = static_cast<Loop>(pc->count);
  if (trace::active() || (kind == Loop::kRepeat && !stored_in_place(arguments[0]))) return nullptr;
  Cell* count = &arguments[kind == Loop::kRepeat ? 1 : 0];
  natives_control::coerce_count(count);
  const int32_t iterations = count->int_at2();
  const Op* after = pc + pc->jump;
  if (iterations <= 0) {
    none::set_result();
    const Closing done = pop_record();
    close_plain_call(context_.block, done.position, done.end, done.name, done.slot);
    return standing() ? after : fall_back(done.end);
  }
  stack::mark_loop(&loop_body_word);
  call->kind = Kind::kLoop;
  call->loop_kind = kind;
  call->loop_frame = stack::current_frame();
  call->loop_first = stack::arguments();
  call->iterations = iterations;
  call->iteration = 0;
  call->counter = 1;
  call->native_closes = false;
  call->op = pc;
  call->resume = after;
  save_block(call);
  return start_iteration(call);
}

// The loop's body as the block the loop runs.
void Machine::body_context(const Record& loop) {
  const Cell& body = loop.slot[loop.loop_kind == Loop::kRepeat ? 3 : 2];
  context_.block = body;
  context_.node = series::node_of(body);
  context_.frame = loop.loop_frame;
  context_.first = loop.loop_first;
}

// A loop's first iteration (its record on top): the body becomes the
// block the loop runs, until the loop ends.
const Op* Machine::start_iteration(Record* loop) {
  body_context(*loop);
  return next_iteration(loop);
}

// An iteration of a loop (its record on top, the body the block running):
// the counter set (repeat) and the body entered in the loop frame, as
// run_iteration does.
const Op* Machine::next_iteration(Record* loop) {
  if (loop->loop_kind == Loop::kRepeat) set_counter(*loop, globals_);
  stack::top = loop->loop_first;
  if (stack::frame_top >= stack::frame_end) {
    // No room to hold: the overflow is raised as the native's body would
    // raise it, near the body (the block around is the running one again
    // once the record is a call's).
    const Cell body = context_.block;
    loop->kind = Kind::kCall;
    restore_block(*loop);
    run_block_here(body);
  }
  --stack::frame_end;
  if (!context_.library)
    stack::set_position(loop->loop_frame, code_type(context_.block), context_.node, series::index_of(context_.block));
  return body_start(loop);
}

// The body's first instruction.
const Op* Machine::body_start(Record* loop) {
  const Op* code = loop->native_closes ? loop->op : loop->op + 1;
  if (code->code == Code::kEmpty) [[unlikely]] {
    // An empty body has no expression to start at a safe point.
    collector::safe_point();
    interpreter::halt_point();
    if (!standing()) {
      ++stack::frame_end;
      stack::clear_position(loop->loop_frame);
      restore_block(*loop);
      return finish_rest(loop);
    }
  }
  return code;
}

// An iteration's end (the body done, continued or broken; the body the
// block running): the next iteration begins or the loop closes, the loop
// frame giving up the body's position. Between two iterations nothing
// runs that could see the frame (the counter is stored in place), so the
// body keeps its position and room across them. `checked`: nothing ran
// since the plan was last seen to stand (the body's end).
const Op* Machine::end_iteration(Record* loop, bool broken, bool checked) {
  if (broken || (!checked && !standing()) || ++loop->iteration >= loop->iterations) {
    ++stack::frame_end;
    stack::clear_position(loop->loop_frame);
    restore_block(*loop);
    if (broken || loop->iteration >= loop->iterations) return end_loop(loop);
    return finish_rest(loop);  // the plan no longer stands: the rest of the loop the native's way
  }
  ++loop->counter;
  if (loop->loop_kind == Loop::kRepeat) set_counter(*loop, globals_);
  stack::top = loop->loop_first;
  return body_start(loop);
}

// The rest of a loop the native's way (its record on top, its block the
// one around it again), when its plan can no longer run it.
const Op* Machine::finish_rest(Record* loop) {
  (void)loop;
  const Record rest = *--record_top;
  finish_loop(rest);
  if (exiting()) return leave_for_exit();
  if (rest.native_closes) return &kLeave;
  close_plain_call(context_.block, rest.position, rest.end, rest.name, rest.slot);
  return fall_back(rest.end);
}

// A loop's end: the loop frame closes, its result the native's, and the
// native's call closes.
const Op* Machine::end_loop(Record* loop) {
  const bool native_closes = loop->native_closes;
  const Op* resume = loop->resume;
  const Closing done = pop_record();
  stack::unwind_last();
  if (native_closes) return &kLeave;
  close_plain_call(context_.block, done.position, done.end, done.name, done.slot);
  return standing() ? resume : fall_back(done.end);
}

void Machine::run(const Op* pc) {
  RunGuard guard;
  base_ = guard.base();
  if (single_) set_stacking_top(base_);
  drive(pc);
}

// A loop a native hands over (finish_loop): its record the run's first.
void Machine::run_loop(Loop kind, stack::Frame* frame, Cell* first, int32_t iterations, int32_t iteration,
                       uint32_t counter) {
  RunGuard guard;
  base_ = guard.base();
  Record* loop = push_record(Kind::kLoop, context_.plan->code.data(), frame->saved_arguments - 1);
  loop->loop_kind = kind;
  loop->loop_frame = frame;
  loop->loop_first = first;
  loop->iterations = iterations;
  loop->iteration = iteration;
  loop->counter = counter;
  loop->native_closes = true;
  loop->resume = &kLeave;
  save_block(loop);
  drive(start_iteration(loop));
}

// Runs instructions from pc until the run is over. A return, exit, break
// or continue that arrives as an exception (from C++ code that called Kel
// code) goes to the body or loop of this run that takes it, if any.
void Machine::drive(const Op* pc) {
  for (;;) {
    const uint32_t caught = exits::catch_exits(exits::kBreak, [&]() { step_loop(pc); });
    if (caught == 0) return;
    if (caught == exits::kThrow) exits::throw_unwind(caught);
    // A return, exit, break or continue that arrived as an exception (from
    // C++ code that called Kel code): one of this run's bodies or loops may
    // take it.
    exits::pending = caught;
    pc = leave_for_exit();
    if (pc == &kLeave) {
      if (exits::pending == 0) return;
      exits::pending = 0;
      exits::throw_unwind(caught);
    }
  }
}

void Machine::step_loop(const Op* pc) {
  // Each instruction jumps to the next one's code through this table
  // (threaded: one indirect jump an instruction, no bounds check).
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
      &&op_kQuickReturn,
      &&op_kQuickCall,
      &&op_kQuickParen,
      &&op_kQuickPath,
      &&op_kQuickAssignment,
      &&op_kSetBegin,
      &&op_kSetEnd,
      &&op_kLeave,
  };
  static_assert(sizeof(kDispatch) / sizeof(kDispatch[0]) == static_cast<size_t>(Code::kLeave) + 1);
#define NEXT goto* kDispatch[static_cast<uint8_t>(pc->code)]
  NEXT;
  {
    {
      op_kLeave:
        return;
      op_kStatement: {
        const uint32_t index = pc->index;
        if (stacking_ && record_top == stacking_top_) [[unlikely]] {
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
              NEXT;
            }
            const uint32_t end = record_top[-1].end;
            const Op* next = finish_reduce(index, false);
            pc = next != nullptr ? next : exiting() ? leave_for_exit() : fall_back(end);
            NEXT;
          }
          if (pc == first_statement_) {
            // An expression run alone begins as eval_expression begins one:
            // no position taken, no safe point.
            ++pc;
            NEXT;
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
            NEXT;
          }
          end_ = index;
          next_statement_ = {context_.serial, index, static_cast<uint32_t>(pc - context_.plan->code.data())};
          return;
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
        const uint32_t end = record->end;
        if (record->kind == Kind::kLoop) {
          if (record->iteration + 1 < record->iterations) [[likely]] {
            // The next iteration (end_iteration's commonest case): the body
            // keeps the loop frame's position and its room, and its first
            // statement sets the index.
            ++record->iteration;
            ++record->counter;
            if (record->loop_kind == Loop::kRepeat) set_counter(*record, globals_);
            stack::top = record->loop_first;
            pc = record->native_closes ? record->op : record->op + 1;
            if (pc->code == Code::kEmpty) [[unlikely]] pc = body_start(record);
            NEXT;
          }
          stack::top = context_.first + 1;
          pc = end_iteration(record, false, true);
          NEXT;
        }
        if (record->kind == Kind::kBody && !trace::active()) {
          pc = end_body(record, context_.first);
          NEXT;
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
            NEXT;
          }
          restore_block(*record);
          take_result(slot, first);
          stack::top = slot + 1;
          pc = resume;
          NEXT;
        }
        if (record->kind == Kind::kReduce) {
          pc = end_reduce(record);
          NEXT;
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
          NEXT;
        }
        const Op* next = finish_block(true);
        pc = next != nullptr ? next : fall_back(end);
        NEXT;
      }
      op_kParenBegin: {
        const Cell paren = pc->cell;
        if (stack::frame_top == stack::frame_bottom || stack::frame_top >= stack::frame_end) {
          // Outside any frame, or no room: the interpreter's way.
          const uint32_t end = pc->end;
          const Op* after = pc + pc->jump;
          run_paren(paren);
          pc = go_on(after, end, end);
          NEXT;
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
        if (!context_.library) stack::set_position(frame, pc->slot, node, series::index_of(paren));
        context_.block = paren;
        context_.node = node;
        context_.frame = frame;
        context_.first = stack::top;
        ++pc;
        NEXT;
      }
      op_kValue:
        stack::push(pc->cell);
        ++pc;
        NEXT;
      op_kGlobal:
      op_kLocal:
      op_kWord: {
        const Cell* found = pc->code == Code::kGlobal                                ? globals_ + pc->slot
                            : pc->code == Code::kLocal && context_.locals != nullptr ? context_.locals + pc->slot
                                                                                     : lookup(pc->cell);
        if (!plain(*found)) [[unlikely]] {
          const TypeId type = found->type();
          if (type == TYPE_UNSET) fire(ErrorId::script_no_value, &pc->cell);
          if (type == TYPE_OP) fire(ErrorId::script_no_op_arg, &pc->cell);
          pc = fall_back(pc->index);  // a callee now: the interpreter calls it
          NEXT;
        }
        stack::push(*found);
        ++pc;
        NEXT;
      }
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
        const uint32_t end = pc->end;
        const Op* after = pc + 1;
        run_paren(pc->cell);
        pc = go_on(after, end, end);
        NEXT;
      }
      op_kGeneric: {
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
      op_kQuick: {
        const Cell value = quick_value(context_, globals_, pc);
        if (!value.is(TYPE_VALUE)) {
          stack::push(value);
          pc += pc->jump;
        } else {
          ++pc;
        }
        NEXT;
      }
      op_kOperator: {
        Cell* slot = stack::top - 1;
        const Cell* value = operator_value(context_, globals_, pc);
        if (value == nullptr) {
          pc = fall_back(pc->index);  // the expression ends before it now
          NEXT;
        }
        const Cell result = operator_shortcut(context_, globals_, pc, value, *slot);
        if (!result.is(TYPE_VALUE)) {
          *slot = result;
          pc += 2;
          NEXT;
        }
        const uint32_t end = pc->end;
        const Op* after = pc + 2;
        const uint32_t index = simple_operator_call(context_, *value, pc, slot);
        pc = go_on(after, index, end);
        NEXT;
      }
      op_kOperatorBegin: {
        Cell* slot = stack::top - 1;
        const Cell* value = operator_value(context_, globals_, pc);
        if (value == nullptr) {
          pc = fall_back(pc->index);
          NEXT;
        }
        if ((pc->flags & code_flags::kParenOperand) && low_word(*value) == pc->guard) [[likely]] {
          if (const Op* next = enter_operand(pc, slot, *value)) [[likely]] {
            pc = next;
            NEXT;
          }
        }
        const Cell operation = *value;
        const Cell name = pc->cell;
        bool two_plain = false;
        uint64_t left_types = 0;
        uint64_t right_types = 0;
        // The op compiled, its interface read then: its integer operation
        // is the one compiled too.
        const bool compiled = pc->count != 0 && low_word(operation) == pc->guard;
        if (compiled) [[likely]] {
          const OperatorShape& shape = context_.plan->operators[pc->count - 1u];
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
          {
            // Its own scope: the dispatch jump may not leave a live root.
            collector::Root keep(&function);
            const uint32_t index =
                interpreter::eval_code(function, context_.block, operand, UINT32_MAX, true, &name, nullptr, 0, 0);
            pc = exiting() ? leave_for_exit() : fall_back(index);
          }
          NEXT;
        }
        open_operator(pc, slot, operation, left_types, right_types, compiled ? pc->fused : Fused::kNone);
        ++pc;
        NEXT;
      }
      op_kOperatorEnd: {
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
            NEXT;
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
        NEXT;
      }
      op_kCheckNext:
        if (operator_value(context_, globals_, pc) != nullptr) {
          pc = fall_back(pc->index);
          NEXT;
        }
        ++pc;
        NEXT;
      op_kExpressionEnd:
        --record_top;
        ++pc;
        NEXT;
      op_kQuickPath: {
        const Cell* value = simple_value(context_, globals_, pc + 1);
        const uint32_t count = pc->count;
        for (uint32_t i = 1; value != nullptr && i < count; ++i) {
          const Cell* key = simple_value(context_, globals_, pc + 1 + i);
          value = key != nullptr && key->is(TYPE_INTEGER) && value->is(TYPE_BLOCK)
                      ? picked_cell(*value, key->int_at2())
                      : nullptr;
        }
        if (value != nullptr && plain(*value)) [[likely]] {
          stack::push(*value);
          pc += pc->jump;
          NEXT;
        }
        pc += count + 1;  // the path's kGeneric
        NEXT;
      }
      op_kQuickReturn: {
        const Op* begin = pc + 1;
        const Cell* found = begin->access == Access::kGlobal ? globals_ + begin->guard : lookup(begin->cell);
        const CallSite* site = known_callee(context_.plan, begin, found);
        Cell value = kNotShortcut;
        if (site != nullptr && is_return(*found) && stack::frame_top < stack::frame_end) {
          if (begin->count == 0) {
            if (stack::return_value(nullptr)) {
              pc = leave_for_exit();
              NEXT;
            }
          } else {
            value = quick_value(context_, globals_, begin + 1);
            if (!value.is(TYPE_VALUE) && typeset_bits_have(site->first_types, value.type()) &&
                stack::return_value(&value)) {
              pc = leave_for_exit();
              NEXT;
            }
          }
        }
        ++pc;
        NEXT;
      }
      op_kQuickBranch: {
        const Op* begin = pc + 1;
        const Cell* found = begin->access == Access::kGlobal ? globals_ + begin->guard : lookup(begin->cell);
        const CallSite* site = known_callee(context_.plan, begin, found);
        if (site == nullptr || static_cast<Callee>(site->kind) != Callee::kConditional ||
            stack::frame_top >= stack::frame_end) {
          ++pc;
          NEXT;
        }
        const Cell condition = quick_value(context_, globals_, begin + 1);
        if (condition.is(TYPE_VALUE) || !typeset_bits_have(site->first_types, condition.type())) {
          ++pc;
          NEXT;
        }
        // An operator after the call would take its value as its left operand.
        if (!(pc->flags & code_flags::kNoWordAfter)) {
          const Cell* after = (pc->flags & code_flags::kGlobalAfter) ? globals_ + pc->spare
                                                                      : peek(cell_at(context_, begin->end));
          if (after != nullptr && after->is(TYPE_OP)) {
            ++pc;
            NEXT;
          }
        }
        const auto which = static_cast<natives::Native>(native::number_of(*found));
        const bool taken = quick_taken(which, condition);
        const Op* after = pc + pc->jump;
        if (!taken && which != natives::Native::either) {
          stack::push(none::value);
          pc = after;
          NEXT;
        }
        const Op* close = pc + pc->slot;
        if (pc->flags & (taken ? code_flags::kFirstSimple : code_flags::kSecondSimple)) {
          // The branch's value as its plan reads it (after its kStatement),
          // when it is plain: nothing runs, so no frame would be seen.
          const Op* branch_code = close + (taken ? close->jump : close->slot);
          const Cell value = quick_value(context_, globals_, branch_code + 1);
          if (!value.is(TYPE_VALUE) && !trace::active()) [[likely]] {
            stack::push(value);
            pc = after;
            NEXT;
          }
        }
        const Cell& branch = taken ? pc[pc->count].cell : pc[pc->guard].cell;
        const uint8_t not_sole = taken ? code_flags::kFirstNotSole : code_flags::kSecondNotSole;
        if (const Cell* value = (pc->flags & not_sole) ? nullptr : sole_value(branch)) {
          stack::push(*value);
          pc = after;
          NEXT;
        }
        // The frame opens with the arguments in it; the branch runs there,
        // holding the room of a frame as the interpreter's branch does. With
        // no room for both, the call is taken the general way, which raises
        // the overflow where the interpreter raises it.
        if (stack::frame_end - stack::frame_top < 2) {
          ++pc;
          NEXT;
        }
        pc = open_branch(pc, *found, condition, taken);
        NEXT;
      }
      op_kQuickCall: {
        const Op* next = (pc->flags & code_flags::kEnters) ? enter_quick(pc, pc + pc->jump, pc[1].end, 0)
                                                            : run_quick(pc);
        if (next != nullptr) [[likely]] {
          pc = next;
          NEXT;
        }
        ++pc;
        NEXT;
      }
      op_kQuickParen: {
        // The paren's position would be seen by nothing: the body's frame
        // holds its own, and nothing is run before it.
        if (const Op* body = enter_quick(pc + 3, pc + pc->jump, pc->end, 1)) [[likely]] {
          pc = body;
          NEXT;
        }
        ++pc;
        NEXT;
      }
      op_kCallBegin: {
        const Cell* found = pc->access == Access::kGlobal ? globals_ + pc->guard : lookup(pc->cell);
        Cell* slot = stack::top;
        const CallSite* site = known_callee(context_.plan, pc, found);
        if (site == nullptr) [[unlikely]] {
          if (!is_callable(found->type())) {
            pc = fall_back(pc->index);  // a value now: the interpreter evaluates it
            NEXT;
          }
          stack::push(*found);
          const bool fits = learn_callee(context_.plan, pc, slot);
          stack::top = slot;
          if (!fits) {
            pc = fall_back(pc->index);
            NEXT;
          }
          site = &context_.plan->calls[pc->slot];
          found = pc->access == Access::kGlobal ? global_cells() + pc->guard : lookup(pc->cell);
        }
        stack::push(*found);
        const Callee kind = static_cast<Callee>(site->kind);
        Record* record = push_record(Kind::kCall, pc, slot);
        record->callee_kind = kind;
        record->arity = pc->count;
        record->checked = 0;
        record->cache = site->cache;
        record->shape = site->shape;
        record->count = site->count;
        record->types = site->first_types;
        record->name = pc->cell;
        record->position = pc->index + 1;
        record->end = pc->end;
        record->resume = pc + pc->jump;
        if (kind == Callee::kFunction) {
          const NodeId context = function::context_of(*slot);
          stack::mark_function(pc->cell, stack::kInterpFunc, context, context::values_reference(context));
        } else {
          stack::mark(&pc->cell, stack::kInterp);
        }
        ++pc;
        NEXT;
      }
      op_kLoopBegin: {
        const Cell* found = pc->access == Access::kGlobal ? globals_ + pc->slot : lookup(pc->cell);
        if (!(found->is(TYPE_NATIVE) && low_word(*found) == pc->guard)) {
          pc = fall_back(pc->index);  // no longer that loop: the interpreter takes the call
          NEXT;
        }
        Cell* slot = stack::top;
        stack::push(*found);
        const CalleeShape& shape = callee_shape(*slot);  // a native's cache is built once, with it
        Record* record = push_record(Kind::kCall, pc, slot);
        record->callee_kind = Callee::kNative;
        record->arity = static_cast<uint16_t>(static_cast<Loop>(pc->count) == Loop::kRepeat ? 3 : 2);
        record->checked = 0;
        record->cache = shape.cache;
        record->shape = shape.flags;
        record->count = shape.count;
        record->types = shape.entry_bits[0];
        record->name = pc->cell;
        record->position = pc->index + 1;
        record->end = pc->end;
        record->resume = pc + pc->jump;
        stack::mark(&pc->cell, stack::kInterp);
        ++pc;
        NEXT;
      }
      op_kLoopEnd: {
        Record* record = record_top - 1;
        if (const Op* next = start_loop(pc, record)) {
          pc = next;
          NEXT;
        }
        // The native runs the loop.
        const Op* after = pc + pc->jump;
        run_callee(*record, context_.block);
        if (exiting()) {
          pc = leave_for_exit();
          NEXT;
        }
        const Closing call = pop_record();
        close_plain_call(context_.block, call.position, call.end, call.name, call.slot);
        pc = standing() ? after : fall_back(call.end);
        NEXT;
      }
      op_kArgument: {
        Record* record = record_top - 1;
        const uint32_t position = pc->count;
        const TypeId type = stack::top[-1].type();
        if (position == 0 ? !typeset_bits_have(record->types, type)
                          : !typeset_has(memory::buffer_of(record->cache)->cells()[position], type))
          wrong_argument_type(record->name, *record->slot, position, type);
        record->checked = position + 1;
        if ((pc->flags & code_flags::kBranchesFollow) && record->callee_kind == Callee::kConditional &&
            stack::top + record->arity < stack::value_end) {
          // A conditional's branches, pushed as their kValue push them: its
          // branch arguments take blocks (learn_callee).
          const uint32_t arity = record->arity;
          for (uint32_t i = 1; i < arity; ++i) *stack::top++ = pc[2 * i - 1].cell;
          record->checked = arity;
          pc += 2 * arity - 1;
          NEXT;
        }
        ++pc;
        NEXT;
      }
      op_kCallEnd: {
        Record* record = record_top - 1;
        const Op* after = pc + pc->guard;
        if (record->callee_kind == Callee::kFunction) {
          const uint32_t filled = (record->shape & series_flags::kOnlyPlainArity) ? record->count : record->arity;
          if (filled < record->count) push_unfilled_cells(record->cache, filled);
          if (!trace::active()) {
            if (const Op* body = enter_body(pc, record)) {
              pc = body;
              NEXT;
            }
          }
          if (trace::active()) trace::report_call(context_.block, record->position, record->name, *record->slot);
          const Cell function = *record->slot;
          call_function(function, function::context_of(function));
        } else if (record->callee_kind == Callee::kConditional && pc->jump != 0 && !trace::active() &&
                   stack::frame_top < stack::frame_end) {
          Cell* arguments = record->slot + 1;
          const auto which = static_cast<natives::Native>(native::number_of(*record->slot));
          const bool taken = which == natives::Native::either ? truth::strict_true(arguments[0])
                             : which == natives::Native::if_  ? truth::lenient_true(arguments[0])
                                                              : !truth::lenient_true(arguments[0]);
          if (!taken && which != natives::Native::either) {
            put(arguments, none::value);
          } else if (const Cell* value = sole_value(arguments[taken ? 1 : 2])) {
            put(arguments, *value);
          } else if (taken || pc->slot != 0) {
            pc = enter_branch(pc + (taken ? pc->jump : pc->slot), after, record, taken);
            NEXT;
          } else {
            run_conditional(*record->slot);
          }
        } else {
          run_callee(*record, context_.block);
        }
        if (exiting()) {
          pc = leave_for_exit();
          NEXT;
        }
        const Closing call = pop_record();
        close_plain_call(context_.block, call.position, call.end, call.name, call.slot);
        pc = standing() ? after : fall_back(call.end);
        NEXT;
      }
      op_kQuickAssignment: {
        if (pc->flags & code_flags::kSteps) {
          // `x: x + n`: the word's own cell stepped, when it and the step
          // are integers and the operator's word holds the op compiled (the
          // instructions after: kSetBegin, kQuick, kExpressionBegin, x, the
          // operator, n).
          Cell* target = pc->access == Access::kGlobal ? globals_ + pc->slot
                         : context_.locals != nullptr   ? context_.locals + pc->slot
                                                        : nullptr;
          const Op* operation = pc + 5;
          const Op* operand = pc + 6;
          const Cell* step = operand->code == Code::kValue    ? &operand->cell
                             : operand->code == Code::kGlobal ? globals_ + operand->slot
                             : context_.locals != nullptr     ? context_.locals + operand->slot
                                                              : nullptr;
          const Cell& op_value = globals_[operation->slot];
          int32_t result;
          if (target != nullptr && step != nullptr && target->is(TYPE_INTEGER) && step->is(TYPE_INTEGER) &&
              low_word(op_value) == operation->guard &&
              !(operation->fused == Fused::kAdd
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
        const Cell value = quick_value(context_, globals_, pc + 2);
        Cell* target = pc->access == Access::kGlobal                                ? globals_ + pc->slot
                       : pc->access == Access::kLocal && context_.locals != nullptr ? context_.locals + pc->slot
                                                                                    : nullptr;
        if (value.is(TYPE_VALUE) || value.is(TYPE_UNSET) || target == nullptr ||
            stack::frame_top >= stack::frame_end) {
          ++pc;
          NEXT;
        }
        // Stored as the interpreter's assignment stores it: put at the top.
        if (stack::top + 1 >= stack::value_end) stack::overflow(false);
        *target = value;
        *stack::top++ = value;
        pc += pc->jump;
        NEXT;
      }
      op_kSetBegin: {
        Cell* slot = stack::top;
        stack::mark(&pc->cell, stack::kInterp);
        Record* record = push_record(Kind::kSet, pc, slot);
        record->name = pc->cell;
        record->end = pc->end;
        record->resume = pc + pc->jump;
        ++pc;
        NEXT;
      }
      op_kSetEnd: {
        const Closing set = pop_record();
        const Cell value = *set.slot;
        Cell* target = pc->access == Access::kGlobal                                ? globals_ + pc->slot
                       : pc->access == Access::kLocal && context_.locals != nullptr ? context_.locals + pc->slot
                                                                                    : nullptr;
        if (target != nullptr && !value.is(TYPE_UNSET) && !trace::active()) {
          *target = value;
          stack::unwind();
          ++pc;
          NEXT;
        }
        const uint32_t end = set.end;
        assign(set.name, context_.block, end, set.slot, true);
        pc = go_on(pc + 1, end, end);
        NEXT;
      }
    }
  }
#undef NEXT
}

// The records' room, made at the first run.
[[gnu::noinline]] void allocate_records() {
  records = static_cast<Record*>(::operator new(sizeof(Record) * kMaxRecords));
  record_top = records;
  loop_body_word = word::make_value(runtime_words::angled_body, 0, -1);
}

}  // namespace

namespace {
// The plan of a block whose expression at index is to run alone, and
// where that expression's kStatement lies in it; null when the block has
// no plan that stands (or is due one) or none of its expressions begins
// there. The block's runs are counted at its first expression.
const Plan* expression_plan(const Cell& block, uint32_t index, uint32_t* offset) {
  const NodeId node = series::node_of(block);
  const uint32_t start = series::index_of(block);
  if (((memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0) != library_code) return nullptr;
  const Plan* plan = index == start ? of(node, start) : standing_plan(node, start);
  if (plan == nullptr) return nullptr;
  if (next_statement_.serial == plan->serial && next_statement_.index == index) {
    *offset = next_statement_.offset;
  } else if (index == start && !plan->statement_indexes.empty() && plan->statement_indexes[0] == start) {
    *offset = plan->statement_code[0];
  } else {
    const std::vector<uint32_t>& indexes = plan->statement_indexes;
    const auto found = std::lower_bound(indexes.begin(), indexes.end(), index);
    if (found == indexes.end() || *found != index) return nullptr;
    *offset = plan->statement_code[static_cast<size_t>(found - indexes.begin())];
  }
  return plan;
}
}  // namespace

uint32_t run_expressions(const Cell& block, uint32_t index, const Cell& word, Cell* values, uint32_t* after) {
  // The block's run is counted (at its first expression) once: without a
  // plan, the expression is evaluated here, as eval_next evaluates it.
  uint32_t offset;
  const Plan* plan = expression_plan(block, index, &offset);
  stack::top = values;
  stack::mark(&word, stack::kInterp);
  if (plan == nullptr) {
    *after = interpreter::eval_expression(block, index, UINT32_MAX, false, false);
    if (!interpreter::exiting()) stack::unwind();
    return 1;
  }
  if (records == nullptr) [[unlikely]] allocate_records();
  Machine machine(plan, block, stack::current_frame(), stack::arguments());
  machine.run_single(plan->code.data() + offset, &word);
  *after = machine.end_;
  const uint32_t count = static_cast<uint32_t>(machine.stacked_first() - values) + 1;
  if (interpreter::exiting()) return count;
  stack::unwind();
  return count;
}

bool run_expression(const Cell& block, uint32_t index, stack::Frame* frame, Cell* first, uint32_t* after) {
  uint32_t offset;
  const Plan* plan = expression_plan(block, index, &offset);
  if (plan == nullptr) return false;
  if (records == nullptr) [[unlikely]] allocate_records();
  Machine machine(plan, block, frame, first);
  machine.run_single(plan->code.data() + offset, nullptr);
  *after = machine.end_;
  return true;
}

const Plan* loop_plan(const Cell& body, const Cell* counter_word) {
  if (trace::active() || (counter_word != nullptr && !stored_in_place(*counter_word))) return nullptr;
  const NodeId node = series::node_of(body);
  if (((memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0) != library_code) return nullptr;
  return standing_plan(node, series::index_of(body));
}

void finish_loop(const Plan* body_plan, Loop kind, stack::Frame* frame, Cell* first, int32_t iterations,
                 int32_t iteration, uint32_t counter) {
  if (records == nullptr) [[unlikely]] allocate_records();
  const Cell body = frame->saved_arguments[kind == Loop::kRepeat ? 2 : 1];
  Machine machine(body_plan, body, frame, first);
  machine.run_loop(kind, frame, first, iterations, iteration, counter);
}

void run(const Plan* plan, const Cell& block, stack::Frame* frame, Cell* first) {
  if (records == nullptr) [[unlikely]] allocate_records();
  Machine machine(plan, block, frame, first);
  machine.run(plan->code.data());
}

}  // namespace kel::plan
