// The plan runner's machine: what it keeps while it runs a plan, and the
// class that runs it (plan.h has the instructions; plan_runner.cpp the
// step loop over them; plan_calls.cpp, plan_control.cpp and plan_loops.cpp
// the constructs it opens and closes).
//
// Data: a Context is the block the loop runs (its cells for the
// interpreter to go on with, the frame that holds its position, its result
// slot, the plan, the values of the plan's local context on the stack).
// A Record is a construct opened and not yet closed (an expression with
// operators, a call gathering its arguments, an operator whose frame is
// open for its right operand, a set-word, a paren or branch compiled in, a
// function's body, a loop, a reduce run in the loop); the records of every
// running plan lie on one stack (records .. record_top), innermost last.
//
// Invariants: every record stands for a frame or the room of one, so the
// frame stack's limit bounds the records. A body's or reduce's record
// keeps the whole context around it; a paren's, branch's or loop's only
// the block, frame and first cell (the plan is the same). Nothing of a
// plan is read after anything that may have run code or collected until
// Machine::standing says the plan still stands (it may have been made
// again or dropped).
#pragma once

#include <type_traits>

#include "datatypes/block.h"
#include "datatypes/runtime_words.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "datatypes/unset.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/loop_frame.h"
#include "evaluator/natives_families.h"
#include "evaluator/plan.h"
#include "evaluator/truth.h"
#include "runtime/collector.h"
#include "runtime/runtime.h"
#include "runtime/symbol_table.h"
#include "runtime/upcalls.h"

namespace kel::plan {
namespace {

// (The names the runner takes from the interpreter, for all its files.)
using namespace interpreter::internal;
using interpreter::call_function;
using interpreter::exiting;
using interpreter::kArgumentKindMask;
using interpreter::kPlainArgument;
using interpreter::kReturnSpec;
using interpreter::push_unfilled_cells;

// --- What the loop keeps -----------------------------------------------------------------

// The block the loop runs: a plan's own, or a paren or branch compiled into
// it (plan, plan_node and serial are then the plan's).
// The forms of a condition that calls a function of Kel code
// (plan_calls.inc: call_form): none, the call alone, `not` of it.
enum class CallForm : uint8_t { kNone, kCall, kNegated };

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

// A context copied whole (a body's record keeps its caller's): in four
// 16-byte moves and one of 8. Left to itself the compiler copies its 72
// bytes with a string instruction, whose start costs more than the moves.
static_assert(sizeof(Context) == 72 && std::is_trivially_copyable_v<Context>);
[[gnu::always_inline]] inline void copy_context(Context& to, const Context& from) {
  auto* target = reinterpret_cast<unsigned char*>(&to);
  const auto* source = reinterpret_cast<const unsigned char*>(&from);
  __builtin_memcpy(target, source, 16);
  __builtin_memcpy(target + 16, source + 16, 16);
  __builtin_memcpy(target + 32, source + 32, 16);
  __builtin_memcpy(target + 48, source + 48, 16);
  __builtin_memcpy(target + 64, source + 64, 8);
}

// (kLibraryBody: a library function's body entered from user code, which
// runs in a frame <body> of its own above the function's, as the
// interpreter runs a block of the other kind, with the switch to library
// code made for it; its end, an exit or an error through it switches back.)
enum class Kind : uint8_t {
  kExpression,
  kCall,
  kOperator,
  kSet,
  kParen,
  kBranch,
  kBody,
  kLoop,
  kReduce,
  kCase,
  kChoice,
  kLibraryBody,
  kRejoin
};

enum class Callee : uint8_t { kFunction, kConditional, kReturn, kNative, kRoutine };

struct Record {
  Kind kind;
  Callee callee_kind;  // kCall
  uint16_t arity;      // kCall: its arguments, as compiled; kChoice: 1 for all, 0 for any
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
  // kBody: the frames' room it holds (its body's, and a paren's it was
  // entered for); kCase: 1 while its chosen code block runs, else 0;
  // kChoice: 1 while an expression runs in its frame <body> (no room held).
  uint32_t held;
  // kParen, kBranch, kBody, kReduce, kCase, kChoice: the block around, to go back to
  // (kBody, kReduce: the whole context; the others change only its block).
  Context outer;
  // kReduce: the machine's stacking level around (Machine::stacking_top_).
  Record* outer_stacking_top;
  union {
    // kParen: the frame it borrowed (the one at the top when it began) and
    // the position that frame had before. kLibraryBody: saved_code_type
    // keeps what leave_library_code gives back.
    stack::Frame* borrowed;
    // kRejoin: the top of the frames
    // when the rejoin's frame was the last; the frames its Kel body's
    // reduce runs in lie above it.
    stack::Frame* joined_frames;
  };
  uint32_t saved_code_type;
  NodeId saved_code;
  uint32_t saved_code_index;
  // kLoop: the loop frame and its first cell, the iterations to run and
  // run so far, the counter's next value (repeat) or the values a step
  // takes (foreach).
  stack::Frame* loop_frame;
  union {
    Cell* loop_first;
    // kRejoin: the slot of the rejoin call whose block it reduces.
    // (Sharing the cells of the other kinds keeps the record's layout,
    // which the loop's code reads at fixed offsets.)
    Cell* joined;
  };
  int32_t iterations;
  int32_t iteration;
  uint32_t counter;
  Loop loop_kind;
  bool native_closes;  // kLoop: a native handed its iterations over: it closes its own frame
  // kLoop: the block running is the body (else while's condition); for
  // the rest the native's way, the block to run next.
  bool in_body;
  uint8_t body_at;      // kLoop: where its body lies from its slot (while's condition at 1)
  const Op* body_code;  // kLoop: the body's first instruction
  const Op* condition_code;  // kLoop of while: the condition's first instruction
  // kLoop of a while its native handed over: its condition and body run
  // from plans of their own, the machine's context taking each one's plan
  // in turn (the condition's first): what the context keeps of each.
  // kCallCondition when its condition is one call of a function of Kel
  // code, or `not` of one (while_call_condition), else 1; 0 when not handed.
  uint8_t separate_plans;
  static constexpr uint8_t kCallCondition = 2;
  struct {
    const Plan* plan;
    uint64_t serial;
    Cell* locals;
    NodeId node;
    uint32_t epoch;  // the code epoch at which it last stood
  } plans[2];
};

// The records of every running plan, innermost last. A run's records lie
// above those of the run that called it (through the interpreter or a
// native), and are gone when it returns or an error passes through it.
constexpr size_t kMaxRecords = size_t{1} << 17;
extern Record* records;
extern Record* record_top;  // one past the innermost record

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

// The record of a set-word or set-path (its instruction op) whose value goes
// to slot, named by its cell.
[[gnu::always_inline]] inline void push_set_record(const Op* op, Cell* slot) {
  Record* record = push_record(Kind::kSet, op, slot);
  record->name = op->cell;
  record->end = op->end;
  record->resume = op + op->jump;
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

[[gnu::always_inline]] inline Cell integer_cell(int32_t value) {
  return make_cell(TYPE_INTEGER, 0, static_cast<uint32_t>(value));
}
[[gnu::always_inline]] inline Cell logic_cell(bool flag) { return make_cell(TYPE_LOGIC, flag ? 1u : 0u); }

// The records' room, made at the first run (plan_control.cpp).
void allocate_records();

// Gives back what a record holds when it is left without its end: the room
// each block took, and a paren's frame its position (an exit only: an
// error leaves the paren's, as the interpreter does).
void drop_record(const Record& record, bool error);

// The iterations of a loop after the one that just ended, the native's
// way, when its plan can no longer run them (plan_loops.cpp). A
// conditioned loop goes on with the block in_body names.
void finish_loop_as_native(const Record& loop);

// What a conditioned loop does after the block that just ran in it (its
// record loop, the loop frame's position given up): true when the loop
// ends; else in_body names the block it runs next. Raises as the native
// raises: a break or continue in while's condition, an unset condition.
bool conditioned_ends(Record& loop, bool broken, bool continued);

// A loop's frame closed as its native closes it, its result the native's.
[[gnu::always_inline]] inline void close_loop_frame(Loop kind) {
  if (kind == Loop::kWhile) {
    // while gives unset however it ended, a break/return value included.
    stack::unwind();
    unset::set_result();
    return;
  }
  stack::unwind_last();
}


// Names loop frames and the frames of a reduce's expressions: <body>, as
// the natives name theirs.
extern Cell loop_body_word;
// The header of a loop frame named so (stack::Frame), made with it.
extern uint32_t loop_frame_header;

// Whether a counter word's value is stored in place (set_word runs no
// code for it): a word of the global context, or of a function running
// (the one its reference was stored for last, or one mirrored now).
[[gnu::always_inline]] inline bool stored_in_place(const Cell& word) {
  const NodeId context = word::context_of(word);
  const int32_t index = word::index_of(word);
  if (index < 0) return false;
  if (context == global_context)
    return static_cast<uint32_t>(index) < memory::buffer_of(global_values)->cell_count();
  if (context == context::last_referenced.context) return context::last_referenced.reference != 0;
  return context::mirror_reference(context) != 0;
}

// The cell a word's value is stored in when stored_in_place says it is
// (the global values' cell, or a running function's stack cell), else
// null. Good until anything runs or allocates.
[[gnu::always_inline]] inline Cell* in_place_cell(const Cell& word) {
  const NodeId context = word::context_of(word);
  const int32_t index = word::index_of(word);
  if (index < 0) return nullptr;
  if (context == global_context) {
    SeriesBuffer* values = memory::buffer_of(global_values);
    return static_cast<uint32_t>(index) < values->cell_count() ? values->cells() + index : nullptr;
  }
  const uint32_t reference = context == context::last_referenced.context ? context::last_referenced.reference
                                                                          : context::mirror_reference(context);
  return reference != 0 ? stack::bottom + (reference - 1 + static_cast<uint32_t>(index)) : nullptr;
}

// A cell written as its two halves (low_word's, then data2 and data3), in
// two stores.
[[gnu::always_inline]] inline void store_halves(Cell* cell, uint64_t low, uint64_t high) {
  auto* words = reinterpret_cast<unsigned char*>(cell);
  __builtin_memcpy(words, &low, 8);
  __builtin_memcpy(words + 8, &high, 8);
}

// repeat's counter set to the next iteration's value, in the native's
// argument and in its word (stored in place: loop_plan and start_loop made
// sure it is; a global word's slot lies within the values, which never
// shrink).
[[gnu::always_inline]] inline void set_counter(const Record& loop, Cell* globals) {
  Cell* arguments = loop.slot + 1;
  // (Written as the cell's two halves, each from a register: a cell made
  // whole goes through memory, once for each of its two places.)
  const uint64_t low = low_word(integer_cell(0));
  const uint64_t high = loop.counter;  // data2 the integer, data3 zero
  store_halves(&arguments[1], low, high);
  const Cell& word = arguments[0];
  if (word::context_of(word) == global_context) {
    store_halves(&globals[word::index_of(word)], low, high);
    return;
  }
  const Cell value = integer_cell(static_cast<int32_t>(loop.counter));
  if (!assign_in_place(word, value)) interpreter::set_word(&arguments[0], value);
}


// The step loop's code of each code (its label's address), by code: an
// instruction's step unless thread_code chooses another for its shape.
const void* const* steps_of_codes();

// Where the loop goes when the run is over.
extern const Op kLeave;

// Where the last expression run alone stopped: the next one of its block,
// which the caller (reduce, any, all) most often asks for next. The plan
// is known by its serial (a plan made later has another).
struct NextStatement {
  uint64_t serial = 0;
  uint32_t index = 0;
  uint32_t offset = 0;  // of its kStatement in the plan's code
};
extern NextStatement next_statement_;


struct QuickCheck;
// What Machine::cell_set did with a set-path of a local's cell.
enum CellSet { kCellDeclined = 0, kCellWritten = 1, kCellWalk = 2 };

class Machine {
 public:
  Machine(const Plan* plan, const Cell& block, stack::Frame* frame, Cell* first)
      : context_{block,      frame,          first,      plan,
                 plan->serial, local_values(plan), series::node_of(block), plan->node,
                 memory::code_epoch, plan->library},
        globals_(global_cells()) {}

  // A machine that runs nothing: its step loop, given no instruction,
  // only hands out the steps of the codes (steps_of_codes).
  struct ForSteps {};
  explicit Machine(ForSteps) : context_{}, globals_(nullptr) {}
  friend const void* const* steps_of_codes();

  void run(const Op* pc);
  void run_loop(Loop kind, stack::Frame* frame, Cell* first, int32_t iterations, int32_t iteration,
                uint32_t counter);
  void run_while(const Plan* body_plan, stack::Frame* frame, Cell* first);

 private:
  // Inlined into run, run_loop and run_while: a C++ frame less for the
  // unwinder to walk, twice, for every error raised inside a run.
  [[gnu::always_inline]] inline void drive(const Op* pc);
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
  // standing() where nothing has run since the loop last looked (a body's
  // end: its last instruction looked after whatever it ran, and closing
  // frames runs nothing), so the global values it read then are where
  // they were: only the plan around, which the body's run may have
  // written, is looked at again.
  [[gnu::always_inline]] bool still_standing() {
    if (context_.epoch == memory::code_epoch && !trace::active() && !detail::checking) [[likely]] return true;
    return standing();
  }
  // The instruction to go on at after a construct that ran code: next
  // while the plan stands and the construct ended where compiled, else the
  // interpreter's way from where it ended.
  [[gnu::always_inline]] const Op* go_on(const Op* next, uint32_t index, uint32_t end) {
    if (exiting()) return leave_for_exit();
    return standing() && index == end ? next : fall_back(index);
  }

  // Runs instructions from pc until the run is left; with no pc, sets
  // steps_of_codes and returns.
  void step_loop(const Op* pc);
  // The step loop's instructions (plan_runner.cpp): each answers the one to go on at.
  [[gnu::always_inline]] inline const Op* step_statement_stacking(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_block_end(const Op* pc);
  [[gnu::always_inline]] inline const Op* next_round(Record* loop);
  [[gnu::always_inline]] inline const Op* step_paren_begin(const Op* pc);
  template <Code kCode>
  [[gnu::always_inline]] inline const Op* step_word(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_operator_shortcut_or_call(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_operator_begin(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_operator_end(const Op* pc);
  [[gnu::noinline]] const Op* step_quick_path(const Op* pc);
  [[gnu::noinline]] const Op* step_set_path_begin(const Op* pc);
  [[gnu::noinline]] const Op* set_path_framed(const Op* pc);
  // Set-paths written in place (plan_set_paths.inc).
  [[gnu::noinline]] const Op* set_path_in_place(const Op* pc);
  [[gnu::noinline]] const Op* set_path_end_in_place(const Op* pc);
  [[gnu::noinline]] bool written_through(const Op* pc, const Cell* value);
  bool written_by_walk(const Op* pc, const Cell* slot);
  [[gnu::always_inline]] inline Cell set_path_value(const Op* pc);
  [[gnu::always_inline]] inline CellSet cell_set(const Op* pc, Cell* value);
  [[gnu::always_inline]] inline bool field_stepped(const Op* pc, Cell* value);
  [[gnu::always_inline]] inline int set_path_frameless(const Op* pc, Cell* value);
  [[gnu::noinline]] const Op* setting_branch(const Op* pc, const Cell& callee, const Cell& condition, bool taken);
  [[gnu::always_inline]] inline const Op* step_quick_return(const Op* pc);
  template <bool kCall, bool kLeaf, bool kLiteral = false, bool kFunction = false>
  [[gnu::always_inline]] inline const Op* step_quick_branch(const Op* pc);
  [[gnu::noinline]] const Op* step_call_branch(const Op* pc);
  [[gnu::noinline]] const Op* step_literal_branch(const Op* pc);
  [[gnu::noinline]] const Op* step_function_branch(const Op* pc);
  [[gnu::always_inline]] inline Cell function_condition(const CallSite* conditional, const Op* call);
  [[gnu::always_inline]] inline Cell decided_call(const Op* call, Cell* slot, uint32_t held);
  [[gnu::always_inline]] inline bool never_decides(const Op* call);
  [[gnu::cold]] [[gnu::noinline]] void take_plainly_if_never_decided(const Op* pc);
  [[gnu::noinline]] const Op* open_checked_branch(const Op* pc, const QuickCheck& check);
  [[gnu::noinline]] Cell call_form_value(CallForm form, const Op* at, Cell* slot, uint32_t held);
  [[gnu::noinline]] Cell while_call_condition(const Record* loop, const Op* call);
  [[gnu::noinline]] Cell handed_condition(const Record* loop);
  [[gnu::noinline]] Cell separate_condition(const Record* loop);
  [[gnu::noinline]] const Op* step_leaf_branch(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_call_begin(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_loop_begin(const Op* pc);
  [[gnu::always_inline]] inline const Op* close_call(const Op* after);
  [[gnu::always_inline]] inline const Op* step_loop_end(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_argument(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_call_end(const Op* pc);
  [[gnu::always_inline]] inline const Op* step_set_begin(const Op* pc);
  template <Access kAccess>
  [[gnu::always_inline]] inline const Op* step_set_end(const Op* pc);
  [[gnu::noinline]] const Op* set_end_general(const Op* pc, const Record* record, const Cell& value);
  [[gnu::noinline]] const Op* step_set_decided(const Op* pc);
  [[gnu::always_inline]] inline Cell branch_in_place(const Op* pc);
  const Op* fall_back(uint32_t index);
  // case compiled in (plan_select.inc).
  // (One entry for them all, reached through step_refinements: a label
  // of their own in the step loop cost its other instructions registers.
  // step_refinements calls step_quick_switch itself.)
  [[gnu::noinline]] const Op* step_case(const Op* pc);
  [[gnu::noinline]] const Op* step_case_begin(const Op* pc);
  [[gnu::noinline]] const Op* step_case_test(const Op* pc);
  [[gnu::noinline]] const Op* assign_case(const Op* pc, const Cell& native, const Op* test);
  [[gnu::noinline]] const Op* step_case_end();
  [[gnu::noinline]] const Op* step_switch_end(const Op* pc);
  [[gnu::noinline]] const Op* step_quick_switch(const Op* pc);
  const Op* open_switch(const Op* pc, const Cell& native, const CallSite* site, const Cell& value);
  [[gnu::noinline]] const Op* block_in_place(const Op* entry, const Op* code, Cell* value);
  template <bool kAll>
  [[gnu::always_inline]] inline const Op* case_in_place(const Op* pc, const Cell* found, const Op** from);
  [[gnu::noinline]] const Op* leading_in_place(const Op* pc, const Cell* found);
  [[gnu::always_inline]] inline void open_case(const Op* pc, const Cell& native);
  [[gnu::always_inline]] inline const Op* enter_case_code(const Op* pc);
  [[gnu::noinline]] const Op* close_case(const Cell& value);
  [[gnu::noinline]] const Op* fall_back_case(uint32_t index);
  // any and all compiled in (plan_choice.inc).
  [[gnu::noinline]] const Op* step_choice(const Op* pc);
  // kCallEnd with kLibraryCallee (reached through step_case), and
  // kCallEnd's own step out of line for it.
  [[gnu::noinline]] const Op* step_library_call_end(const Op* pc);
  [[gnu::noinline]] const Op* call_end_out_of_line(const Op* pc);
  const Op* choice_in_place(const Op* pc, const Op** from);
  [[gnu::always_inline]] inline Cell choice_call_value(CallForm form, const Op* next, Cell* slot, uint32_t held);
  void open_choice(const Op* pc, const Cell& native);
  [[gnu::noinline]] const Op* begin_choice(const Op* pc);
  [[gnu::noinline]] const Op* choice_next(const Op* pc);
  [[gnu::noinline]] const Op* choice_test(const Op* pc);
  [[gnu::noinline]] const Op* choice_end(const Op* pc);
  const Op* choice_tested(const Op* test);
  [[gnu::noinline]] const Op* close_choice(const Cell& value);
  [[gnu::noinline]] const Op* fall_back_choice(uint32_t index);
  const Op* leave_for_exit();
  [[gnu::noinline]] const Op* break_at_once(bool continued);
  [[gnu::noinline]] const Op* return_at_once(const Cell* value);
  [[gnu::noinline]] const Op* return_from_run(const Cell* value);
  [[gnu::noinline]] const Op* quick_return(const Cell* value);
  [[gnu::noinline]] const Op* call_return(const Record* call);
  [[gnu::noinline]] const Op* branch_return(const Op* pc, bool taken);
  [[gnu::noinline]] const Op* branch_break(const Op* pc, bool taken);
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
    copy_context(context_, body->outer);
    // The body's function frame, which records its context, closed as
    // stack::unwind_function closes it but for the top it would set: the
    // result's cell sets it below.
    const stack::Frame* frame = --stack::frame_top;
    stack::arguments_ = frame->saved_arguments;
    stack::restore_frame_values(frame);
    take_result(slot, value);
    stack::top = slot + 1;
    return still_standing() ? resume : fall_back(end);
  }
  [[gnu::always_inline]] inline const Op* enter_body(const Op* pc, Record* call);
  [[gnu::always_inline]] inline const Op* begin_body(Record* record, const CallSite* site, const Plan* plan,
                                                     NodeId context, const Op* resume, uint32_t held,
                                                     stack::Frame* frame, Cell* arguments, Cell* first);
  [[gnu::always_inline]] inline const Op* enter_branch(const Op* branch_code, const Op* resume, Record* call,
                                                       const Cell& branch);
  // The same, the branches' blocks pushed: the third and fourth cells from
  // the call's slot.
  const Op* enter_branch(const Op* branch_code, const Op* resume, Record* call, bool taken_first) {
    const Cell branch = call->slot[taken_first ? 2 : 3];
    return enter_branch(branch_code, resume, call, branch);
  }
  [[gnu::noinline]] const Op* open_branch(const Op* pc, const Cell& callee, const Cell& condition, bool taken);
  const Op* value_branch(const Op* pc, bool taken);
  [[gnu::noinline]] const Op* decided_branch(const Op* pc, bool taken);
  [[gnu::noinline]] const Op* call_branch(const Op* pc, const Cell& callee, const Cell& condition, bool taken);
  [[gnu::noinline]] const Op* assign_branch(const Op* pc, const Cell& callee, const Cell& condition, bool taken);
  [[gnu::always_inline]] inline bool assign_quick(const Context& context, const Op* op, Cell* value);
  [[gnu::always_inline]] inline const Op* assign_statements(const Context& context, const Op* statement,
                                                            Cell* value);
  // (The checks' fields handed one by one, not their struct: a struct
  // handed whole keeps the callers' checks in memory unless the compiler
  // splits it, which it may stop doing as the body changes.)
  template <uint32_t kHeld>
  [[gnu::noinline]] const Op* assign_body(const Op* pc, const CallSite* site, const Cell* found, const Plan* plan,
                                          Cell* slot, Cell condition, bool decided, bool taken);
  [[gnu::always_inline]] inline const Op* open_branch_here(const Op* pc, const Cell& callee, const Cell& condition,
                                                           bool taken);
  // (kRefined: a call with refinements, kRefinedCall, whose step is its own.)
  template <bool kRefined = false, bool kLibrary = false>
  [[gnu::always_inline]] inline bool check_quick(const Op* pc, uint32_t held, Cell* slot, QuickCheck& check);
  [[gnu::always_inline]] inline const Op* open_quick(const Op* pc, const QuickCheck& check, Cell* slot,
                                                     const Op* resume, uint32_t end, uint32_t held);
  // (One for each construct a quick call is entered from, by the frames it
  // holds besides: a call's none, a paren's one, three instructions before
  // the call's kQuickCall, pc.)
  template <uint32_t kHeld, bool kRefined = false>
  [[gnu::noinline]] const Op* enter_quick(const Op* pc);
  template <bool kInParen>
  [[gnu::noinline]] const Op* enter_operand(const Op* pc, Cell* slot, const Cell& operation);
  [[gnu::noinline]] const Op* operand_in_frame(const Op* pc, Cell* slot, const Cell& operation, const Cell& right);
  // An operator with a complex operand (kOperatorBegin, its op operation)
  // begins: its frame opens with the left operand (at slot, the top's
  // last) as its first argument, checked against its type (unless the
  // caller has: left_checked), and its record keeps what its kOperatorEnd
  // needs.
  [[gnu::always_inline]] void open_operator(const Op* pc, Cell* slot, const Cell& operation, uint64_t left_types,
                                            uint64_t right_types, Fused fused, bool left_checked = false) {
    const Cell name = pc->cell;
    stack::top = slot;
    stack::mark(&name, stack::kInterp);
    ++stack::top;  // the left operand becomes the first argument
    if (!left_checked && !typeset_bits_have(left_types, slot->type()))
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
  [[gnu::noinline]] const Op* poke_at_once(const Op* pc, const CallSite* site);
  [[gnu::noinline]] const Op* step_quick_poke(const Op* pc);
  [[gnu::noinline]] const Op* step_quick_break(const Op* pc, const CallSite* site, const Cell* found);
  [[gnu::noinline]] const Op* rejoin_quickly(const Op* pc, const CallSite* site, const Cell& found);
  [[gnu::noinline]] const Op* enter_library(const Op* pc);
  template <bool kAppends = false>
  [[gnu::always_inline]] inline const Op* run_plain_native(const Op* pc, const CallSite* site, const Cell& found);
  [[gnu::noinline]] const Op* run_append(const Op* pc, const CallSite* site, const Cell& found);
  [[gnu::always_inline]] inline Cell leaf_value(const Op* pc);
  [[gnu::noinline]] const Op* run_refined(const Op* pc);
  [[gnu::noinline]] const Op* run_refined_compiled(const Op* pc, const CallSite* site, const Cell& found);
  [[gnu::noinline]] const Op* run_refined_learnt(const Op* pc);
  [[gnu::noinline]] const Op* step_refinements(const Op* pc);
  [[gnu::noinline]] const Op* step_refined_call(const Op* pc);
  const Op* begin_reduce(const Op* pc, Cell* slot);
  const Op* begin_rejoin(const Op* pc, Cell* slot, int32_t compiled);
  [[gnu::noinline]] const Op* reduce_for_rejoin(const Op* pc, Cell* slot, stack::Frame* frames);
  const Op* close_rejoin(const Cell& block, uint32_t index, Cell* values, uint32_t count);
  [[gnu::noinline]] const Op* end_rejoin(Record* record);
  [[gnu::noinline]] const Op* finish_rejoin(uint32_t index, bool under_way);
  bool end_rejoin_call(Cell* slot);
  const Op* reduce_plain(const Op* pc, Cell* slot, const Plan* plan);
  const Op* end_reduce(Record* record);
  const Op* finish_reduce(uint32_t index, bool under_way);
  const Op* close_reduce(const Cell& made);
  const Op* start_loop(const Op* pc, Record* call);
  template <bool kRoomTaken>
  [[gnu::always_inline]] inline const Op* open_loop(const Op* pc, Record* call);
  template <bool kRoomTaken, Loop kKind>
  [[gnu::always_inline]] inline const Op* open_loop_of(const Op* pc, Record* call, const Cell* condition);
  [[gnu::noinline]] const Op* begin_loop_at_once(const Op* pc);
  template <Loop kKind>
  [[gnu::noinline]] const Op* begin_at_once(const Op* pc);
  // A record an exit passes: dropped, and the block around it the one the
  // loop runs (a body's record: its caller's whole context).
  void leave_record(const Record& record) {
    drop_record(record, false);
    if (record.kind == Kind::kBody || record.kind == Kind::kLibraryBody) {
      context_ = record.outer;
    } else if (record.kind == Kind::kReduce || record.kind == Kind::kRejoin) {
      context_ = record.outer;
      set_stacking_top(record.outer_stacking_top);
    }
    else if (record.kind == Kind::kParen || record.kind == Kind::kBranch || record.kind == Kind::kLoop ||
             record.kind == Kind::kCase || record.kind == Kind::kChoice)
      restore_block(record);
  }
  template <bool kRoomTaken = false, bool kPositioned = false>
  [[gnu::always_inline]] inline const Op* start_iteration(Record* loop);
  template <bool kRoomTaken>
  [[gnu::noinline]] const Op* start_while(Record* loop);
  template <bool kRoomTaken, bool kPositioned = false>
  [[gnu::always_inline]] inline const Op* next_iteration(Record* loop);
  [[gnu::always_inline]] inline void body_context(Record& loop);
  const Op* end_iteration(Record* loop, bool broken, bool checked);
  const Op* end_counted(Record* loop);
  [[gnu::noinline]] const Op* next_counted(Record* loop);
  const Op* end_while(Record* loop);
  const Op* end_phase(Record* loop, bool broken, bool continued, bool checked);
  // A while whose native handed it over: the plan of the block that runs
  // now (loop.in_body) becomes the context's, the other's last standing
  // epoch kept.
  [[gnu::always_inline]] void take_plan(Record& loop) {
    const int to = loop.in_body ? 1 : 0;
    if (context_.serial == loop.plans[to].serial) return;
    loop.plans[1 - to].epoch = context_.epoch;
    context_.plan = loop.plans[to].plan;
    context_.serial = loop.plans[to].serial;
    context_.plan_node = loop.plans[to].node;
    context_.locals = loop.plans[to].locals;
    context_.epoch = loop.plans[to].epoch;
  }
  template <bool kRoomTaken = false>
  [[gnu::always_inline]] inline const Op* first_walk_step(Record* loop);
  const Op* walk_on(Record* loop, bool broken, bool checked);
  const Op* walk_end(Record* loop);
  const Op* forall_on(Record* loop, bool broken, bool checked);
  // A conditioned loop's block done, the commonest way (end_phase's work,
  // its record on top, the plan seen to stand): the next block to run, the
  // loop going on; null when the loop ends or raises (end_phase then).
  [[gnu::always_inline]] const Op* next_block(Record* loop) {
    const Cell& value = *loop->loop_first;
    switch (loop->loop_kind) {
      case Loop::kWhile: {
        if (loop->in_body) {
          // The condition next: one worked out in registers is decided at
          // once, its block not entered (nothing it reads can raise or run
          // code, so nothing would see its position), its value where the
          // block's would be.
          const Cell condition = quick_condition(loop);
          if (!condition.is(TYPE_VALUE)) [[likely]] {
            *loop->loop_first = condition;
            if (condition.is(TYPE_UNSET) || !truth::lenient_true(condition)) {
              loop->in_body = false;
              return nullptr;  // the loop ends (end_phase)
            }
            return round_again(loop);
          }
          // (One on values other than two integers, out of line.)
          if (const Op* next = declined_round(loop)) [[unlikely]] return next;
        }
        // The condition ends the loop when falsy; the body always goes on.
        else if (value.is(TYPE_UNSET) || !truth::lenient_true(value)) return nullptr;
        loop->in_body = !loop->in_body;
        const Cell& block = loop->slot[loop->in_body ? 2 : 1];
        context_.block = block;
        context_.node = series::node_of(block);
        if (loop->separate_plans) {
          take_plan(*loop);
          if (!standing()) {
            // The plan of the block to run next no longer stands.
            ++stack::frame_end;
            stack::clear_position(loop->loop_frame);
            restore_block(*loop);
            return finish_rest(loop);
          }
        }
        if (!context_.library)
          stack::set_position(loop->loop_frame, code_type(block), context_.node, series::index_of(block));
        break;
      }
      case Loop::kUntil:
        if (value.is(TYPE_UNSET) || truth::lenient_true(value)) return nullptr;
        break;
      default:
        break;
    }
    stack::top = loop->loop_first;
    const Op* code = loop->in_body ? loop->body_code : loop->condition_code;
    return code->code == Code::kEmpty ? body_start(loop) : past_first_statement(code);
  }
  // A while's condition compiled in as one statement worked out in
  // registers (kQuick), worked out: kNotShortcut when it is not one, it
  // cannot be worked out so, or its statement's safe point has something
  // to do.
  [[gnu::always_inline]] inline Cell quick_condition(const Record* loop);
  [[gnu::noinline]] Cell other_condition(const Record* loop);
  [[gnu::noinline]] Cell declined_condition(const Record* loop);
  [[gnu::noinline]] const Op* declined_round(Record* loop);
  // A while's body again, from its first statement (its condition just
  // decided in registers, its value where the block's would be).
  [[gnu::always_inline]] const Op* round_again(Record* loop) {
    context_.frame->code_index = series::index_of(context_.block);
    stack::top = loop->loop_first;
    const Op* code = loop->body_code;
    return code->code == Code::kEmpty ? body_start(loop) : past_first_statement(code);
  }
  // The first instruction of a block the loop just entered, its frame
  // holding the block's position and the top its value's cell: past its
  // first statement when that statement begins there and nothing is due
  // at its safe point, for it would have nothing to do.
  [[gnu::always_inline]] const Op* past_first_statement(const Op* code) {
    if (code->code == Code::kStatement && !context_.library && code->index == series::index_of(context_.block) &&
        !memory::collection_requested && !interpreter::halt_requested) [[likely]]
      return code + 1;
    return code;
  }
  const Op* body_start(Record* loop);
  [[gnu::always_inline]] inline const Op* block_start(Record* loop);
  const Op* finish_rest(Record* loop);
  [[gnu::always_inline]] inline const Op* end_loop(Record* loop);
  [[gnu::noinline]] const Op* end_loop_closing(Record* loop);
  [[gnu::noinline]] const Op* resume_if_standing(const Op* resume, uint32_t end);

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
  // The run's block is the whole body of the function whose frame it runs
  // in (run_function_body): a return leaving that function ends the run.
  bool function_run_ = false;
  const Op* first_statement_ = nullptr;
  uint32_t end_ = 0;
  // The expressions run one after another as reduce runs them
  // (run_expressions): each in a frame of its own named by stacked_word_,
  // its value left above the one before; the run stops at the end of its
  // block, or where an expression ended elsewhere than compiled (end_).
  const Cell* stacked_word_ = nullptr;
  Cell* stacked_first() const { return context_.first; }
};

}  // namespace
}  // namespace kel::plan
