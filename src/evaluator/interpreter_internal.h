// What the interpreter's two evaluators share: the general one, which
// reads a block's cells as it goes (interpreter.cpp), and the plan runner
// (plan_runner.cpp). Word lookups, the datatype masks the evaluators test
// cells against, the memo of callee shapes, the integer shortcut of the
// infix operators and the in-place assignment. Nothing here keeps a
// pointer into a buffer past the call it is used in.
#pragma once

#include <cstdint>
#include <cstring>

#include "datatypes/argument_checks.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/trace.h"
#include "evaluator/truth.h"
#include "runtime/actions.h"
#include "runtime/cell.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/upcalls.h"

namespace kel::interpreter::internal {

// The cells of a block from its buffer head (the block's own index is
// added by the caller) and the number of cells.
inline Cell* cells_of(NodeId node) { return memory::buffer_of(node)->cells(); }
inline uint32_t tail_of(NodeId node) { return memory::buffer_of(node)->cell_count(); }
inline uint32_t limit(NodeId node, uint32_t end) {
  uint32_t tail = tail_of(node);
  return end < tail ? end : tail;
}

// Sets of datatypes as bit masks, tested with one shift: the interpreter
// asks these of nearly every cell it meets.
static_assert(kTypeCount < 64, "type masks hold every datatype");
constexpr uint64_t type_bit(TypeId type) { return uint64_t{1} << type; }
[[gnu::always_inline]] inline bool in_types(uint64_t types, TypeId type) { return (types >> (type & 63)) & 1; }
constexpr uint64_t kCallableTypes =
    type_bit(TYPE_NATIVE) | type_bit(TYPE_ACTION) | type_bit(TYPE_FUNCTION) | type_bit(TYPE_ROUTINE);

[[gnu::always_inline]] inline bool is_callable(TypeId type) { return in_types(kCallableTypes, type); }

// Two cells the same to the bit, compared as two words with no branch: a
// memo's key against a callee, a plan's snapshot against its block, where
// most cells are as they were.
[[gnu::always_inline]] inline bool same_cell(const Cell& a, const Cell& b) {
  uint64_t x[2];
  uint64_t y[2];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// A value is left at `slot`, with the top just above it. A slot at the
// stack's last cell is the stack running out, as a push there would be:
// an expression's result slot is the top when its frame opened, and a
// frame reserves no cell.
[[gnu::always_inline]] inline void put(Cell* slot, const Cell& value) {
  if (slot + 1 >= stack::value_end) [[unlikely]] stack::overflow(false);
  *slot = value;
  stack::top = slot + 1;
}

// The global context and its values block, whose node never changes once
// made (UINT32_MAX: no context, before the runtime is set up).
// Whether the block being evaluated is the library's own code
// (interpreter::in_library_code).
extern bool library_code;

// The switch from user code into library code and back that a block of
// the other kind makes (interpreter.cpp's CodeKindScope), for a library
// function's body a plan enters from user code with nothing traced: enter
// answers what leave is to be given back.
bool enter_library_code();
void leave_library_code(bool saved);

extern NodeId global_context;
extern NodeId global_values;

// The value cell of a bound word, read straight from its context: the
// interpreter's most frequent operation. Anything unusual (an unbound word,
// a function context not running, an index past the values) goes through
// context::get, which raises the right error.
[[gnu::always_inline]] inline Cell* lookup(const Cell& word) {
  NodeId context = word::context_of(word);
  int32_t index = word::index_of(word);
  if (context == global_context) {
    // The global context, most words' home: its values block is known, so
    // the lookup skips reading the context cell. Each read on the way waits
    // on the one before, and lookups lie on the interpreter's longest chain
    // of such reads.
    SeriesBuffer* values = memory::buffer_of(global_values);
    if (static_cast<uint32_t>(index) < values->cell_count()) return values->cells() + index;
    return context::get(&word);
  }
  if (context == context::last_referenced.context && context::last_referenced.reference != 0 && index >= 0) {
    // The running function's own words, mostly: the mirror of its
    // reference spares reading the context cell, as above.
    return stack::bottom + (context::last_referenced.reference - 1) + index;
  }
  if (context != 0 && index >= 0) {
    const Cell* context_cell = memory::buffer_of(context)->cells();
    if (context_cell->header & flags::kStackValues) {
      uint32_t reference = context::values_of(*context_cell);
      if (reference != 0) return stack::bottom + (reference - 1) + index;
    } else {
      SeriesBuffer* values = memory::buffer_of(context::values_of(*context_cell));
      if (static_cast<uint32_t>(index) < values->cell_count()) return values->cells() + index;
    }
  }
  return context::get(&word);
}

// The cell of a word of the heap context whose cells are kept
// (memory::kept_values: the object whose method runs, mostly), found with
// no look at the context: null for any other word, an index past the
// values then kept (a field added since) or below them (`self`).
[[gnu::always_inline]] inline Cell* kept_field(const Cell& word) {
  const memory::KeptValues& kept = memory::kept_values;
  if (word::context_of(word) != kept.context) return nullptr;
  const uint32_t index = static_cast<uint32_t>(word::index_of(word));
  return index < kept.count ? kept.values + index : nullptr;
}
// Keeps where the cells of a heap context lie (its values' buffer given),
// for kept_field to find its next words there.
[[gnu::always_inline]] inline void keep_values(NodeId context, SeriesBuffer* values) {
  memory::kept_values = {context, values->cell_count(), values->cells()};
}

// The value of a word when its context can be read right now (a function
// context whose function is not running has no values), else null.
// (A word of any other context, an object's field mostly, out of line:
// inlined, its reads cost the plan runner's loops registers.)
const Cell* peek_other(const Cell& word);
[[gnu::always_inline]] inline const Cell* peek(const Cell& word) {
  NodeId context = word::context_of(word);
  if (context == global_context) return lookup(word);
  if (context == context::last_referenced.context)
    return context::last_referenced.reference != 0 ? lookup(word) : nullptr;
  if (context == 0) return nullptr;
  return peek_other(word);
}

// The argument cache of a callee whose cache is built: read in place.
inline NodeId cached_arguments(const Cell& callable) {
  // Natives and actions keep their info node and cache where functions do.
  static_assert(native::kInfoCache == function::kInfoCache);
  const Cell& cached = cells_of(function::info_node(callable))[function::kInfoCache];
  return cached.is(TYPE_BLOCK) ? series::node_of(cached) : argument_cache(callable);
}

// What a quick call reads of its callee's argument cache, remembered by
// the callee's info node for the callees called last: the cache, its
// flags and length, and the headers and type words (typeset_bits) of its
// first two entries, the typesets the first arguments are checked against
// (a header of 0: no such entry). Read through the callee's info block
// and the cache's buffer, these are a chain of half a dozen loads, each
// waiting on the one before, on every call. A cache never changes once
// built, and the memo is emptied before every sweep, so an entry never
// outlives the nodes it names (a freed info node may come back as
// another callee's).
struct CalleeShape {
  NodeId info;
  NodeId cache;
  uint32_t flags;
  uint32_t count;
  uint32_t entry_headers[2];
  uint64_t entry_bits[2];
};
constexpr uint32_t kCalleeShapes = 256;
extern CalleeShape callee_shapes[kCalleeShapes];

// Fills the memo's entry for a callee, building its cache if need be.
const CalleeShape& remember_shape(const Cell& callable);

// The shape of a callee's argument cache, which is built if need be. The
// entry is only good until the next call or safe point: callers copy what
// they need.
[[gnu::always_inline]] inline const CalleeShape& callee_shape(const Cell& callable) {
  const NodeId info = function::info_node(callable);
  const CalleeShape& shape = callee_shapes[info % kCalleeShapes];
  if (shape.info == info) [[likely]] return shape;
  return remember_shape(callable);
}

constexpr uint32_t kMaxRefinements = 32;

// Values that evaluate to themselves: everything but words, paths, parens
// and function values (which the expression evaluator must see).
constexpr uint64_t kEvaluatedTypes = type_bit(TYPE_WORD) | type_bit(TYPE_SET_WORD) | type_bit(TYPE_GET_WORD) |
                                     type_bit(TYPE_LIT_WORD) | type_bit(TYPE_PATH) | type_bit(TYPE_SET_PATH) |
                                     type_bit(TYPE_GET_PATH) | type_bit(TYPE_LIT_PATH) | type_bit(TYPE_PAREN) |
                                     kCallableTypes | type_bit(TYPE_OP) | type_bit(TYPE_ISSUE);
[[gnu::always_inline]] inline bool stands_for_itself(TypeId type) { return !in_types(kEvaluatedTypes, type); }

// The op! value of a word, or null when the cell is no word bound to one.
[[gnu::always_inline]] inline const Cell* operator_at(const Cell& cell) {
  if (!cell.is(TYPE_WORD)) return nullptr;
  const Cell* value = peek(cell);
  return value != nullptr && value->is(TYPE_OP) ? value : nullptr;
}

// The value a code cell gives without running anything: the cell itself
// when it stands for itself, the value of a word whose value is no
// function, op or unset (evaluating it can raise nothing); else null.
[[gnu::always_inline]] inline const Cell* plain_value(const Cell& cell) {
  if (stands_for_itself(cell.type())) return &cell;
  if (!cell.is(TYPE_WORD)) return nullptr;
  const Cell* found = peek(cell);
  constexpr uint64_t kNotPlain = kCallableTypes | type_bit(TYPE_OP) | type_bit(TYPE_UNSET);
  if (found == nullptr || in_types(kNotPlain, found->type())) return nullptr;
  return found;
}

// The shortcut of the infix look-ahead: an operator made from add,
// subtract or multiply, or from one of the comparison natives, applied to an
// integer left operand and a right operand that is an integer literal or a
// word holding an integer. The result comes back by value (in registers: a
// cell built in memory piece by piece and then read whole would stall the
// load), and a cell of no type (TYPE_VALUE) when the shortcut does not
// apply: the operator then runs through the general call.
constexpr Cell kNotShortcut = {0, 0, 0, 0};

[[gnu::always_inline]] inline Cell integer_operation(const Cell& operation, int32_t a, int32_t b) {
  TypeId source = native::op_source_type(operation);
  if (source == TYPE_ACTION) {
    int32_t op;
    int32_t sum;
    bool overflow;
    switch (static_cast<Action>(native::number_of(operation))) {
      case Action::add: op = 0; overflow = __builtin_add_overflow(a, b, &sum); break;
      case Action::subtract: op = 1; overflow = __builtin_sub_overflow(a, b, &sum); break;
      case Action::multiply: op = 2; overflow = __builtin_mul_overflow(a, b, &sum); break;
      default: return kNotShortcut;
    }
    if (!overflow) return integer::make(sum);
    // The exact result as a float, as the action gives it.
    Cell value = integer::make(0);
    integer::do_math_op(a, b, op, &value);
    return value;
  }
  if (source != TYPE_NATIVE) return kNotShortcut;
  bool holds;
  switch (static_cast<natives::Native>(native::number_of(operation))) {
    case natives::Native::equal_q:
    case natives::Native::strict_equal_q: holds = a == b; break;
    case natives::Native::not_equal_q: holds = a != b; break;
    case natives::Native::lesser_q: holds = a < b; break;
    case natives::Native::greater_q: holds = a > b; break;
    case natives::Native::lesser_or_equal_q: holds = a <= b; break;
    case natives::Native::greater_or_equal_q: holds = a >= b; break;
    default: return kNotShortcut;
  }
  return logic::make(holds);
}

[[gnu::always_inline]] inline Cell integer_shortcut(const Cell& operation, int32_t left, const Cell& right_cell) {
  const Cell* right = &right_cell;
  if (right->is(TYPE_WORD)) {
    right = peek(right_cell);
    if (right == nullptr) return kNotShortcut;
  }
  if (!right->is(TYPE_INTEGER)) return kNotShortcut;
  return integer_operation(operation, left, right->int_at2());
}

// The cell a word bound to a quiet object's field (an object! with no
// change handlers) names, where context::set would store its value; null
// for any other word. A store there marks the field set (mark_field_set),
// as context::set does: nothing it does can raise or run code.
inline Cell* quiet_field(const Cell& word) {
  const NodeId context = word::context_of(word);
  const int32_t index = word::index_of(word);
  if (context == 0 || index < 0) return nullptr;
  const Cell* head = memory::buffer_of(context)->cells();
  if ((head->header & flags::kStackValues) || head->data2 == 0 ||
      ((head->header & flags::kContextKindMask) >> context::kKindShift) != context::kObjectKind ||
      !object::is_object_kind(head[1].type()) || object::handlers_of(head[1]) != 0)
    return nullptr;
  SeriesBuffer* values = memory::buffer_of(head->data2);
  if (static_cast<uint32_t>(index) >= values->cell_count()) return nullptr;
  return values->cells() + index;
}
inline void mark_field_set(const Cell& word) {
  const Cell* head = memory::buffer_of(word::context_of(word))->cells();
  hash_table::get_word(*head, static_cast<uint32_t>(word::index_of(word)))->header |= flags::kFieldSet;
}

// A set-word's assignment done in place when the word's values are at hand:
// a word of the global context within its values, or a word of the
// function running now (its values on the stack). Answers false, having
// done nothing, for any other word, which context::set takes (an object's
// field may have change handlers to hear of it, an unbound word raises).
[[gnu::always_inline]] inline bool assign_in_place(const Cell& word, const Cell& value) {
  NodeId context = word::context_of(word);
  int32_t index = word::index_of(word);
  if (index < 0) return false;
  if (context == global_context) {
    SeriesBuffer* values = memory::buffer_of(global_values);
    if (static_cast<uint32_t>(index) >= values->cell_count()) return false;
    values->cells()[index] = value;
    return true;
  }
  if (context == context::last_referenced.context) {
    if (context::last_referenced.reference == 0) return false;
    stack::bottom[context::last_referenced.reference - 1 + index] = value;
    return true;
  }
  // (A running function's word the mirror no longer names: a callee
  // returned since its reference was stored.)
  if (const uint32_t reference = context::mirror_reference(context)) {
    stack::bottom[reference - 1 + index] = value;
    return true;
  }
  if (Cell* field = quiet_field(word)) {
    *field = value;
    mark_field_set(word);
    return true;
  }
  return false;
}

// No refinement used: what a plain call hands a native or an action.
constexpr int32_t kNoRefinements[kMaxRefinements] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Runs a native or an action on the arguments in the current frame.
inline void run_native_like(const Cell& callee, const int32_t* refinements) {
  if (callee.is(TYPE_NATIVE)) {
    natives::call(native::number_of(callee), false, refinements);
  } else {
    action_entries::Entry entry = action_entries::entry(native::number_of(callee));
    if (entry == nullptr) fire(ErrorId::internal_not_done);
    entry(refinements);
  }
}

// --- The pieces of a call ---------------------------------------------------------------

// The frame of a call of callee, opened above the callee in the call's slot
// (the top), named by the call's word: a function's frame also records its
// context and the values reference that context gives back when the frame
// closes. Every call that gathers its arguments in its frame opens it here:
// the interpreter's (eval_code), a plan's general and quick calls, apply's;
// and, not interpreted (a frame the stack shows as C++'s own), the calls
// C++ makes with values (call_value, open_function_frame).
[[gnu::always_inline]] inline void open_call_frame(const Cell& callee, const Cell& name, bool interpreted = true) {
  if (callee.is(TYPE_FUNCTION)) {
    const NodeId context = function::context_of(callee);
    stack::mark_function(name, interpreted ? stack::kInterpFunc : stack::kFunction, context,
                         context::values_reference(context));
  } else {
    stack::mark(&name, interpreted ? stack::kInterp : stack::kNative);
  }
}

// Runs a callee on its frame, every cell of which is laid out (its
// arguments checked, the cells of the refinements and locals it was given
// none for in place): a native or action with its refinements (frame
// indexes, or -1), a routine through its entry, a function's body in the
// frame. The one entry of a call whose arguments are in place, whichever
// way they were worked out. Its result is left in the frame's first cell.
[[gnu::always_inline]] inline void run_on_frame(const Cell& callee, const int32_t* refinements) {
  switch (callee.type()) {
    case TYPE_FUNCTION: interpreter::call_function(callee, function::context_of(callee)); return;
    case TYPE_ROUTINE: upcalls::table.call_routine(callee); return;
    default: run_native_like(callee, refinements); return;
  }
}

// The room of one frame record taken for as long as a block runs in a frame
// it borrows (run_block_here), and given back however the block is left:
// recursion meets the overflow error where it would with the frame.
struct FrameRoomTaken {
  FrameRoomTaken() { --stack::frame_end; }
  ~FrameRoomTaken() { ++stack::frame_end; }
  FrameRoomTaken(const FrameRoomTaken&) = delete;
  FrameRoomTaken& operator=(const FrameRoomTaken&) = delete;
};

// The position fields a frame takes while it runs a block of user code.
[[gnu::always_inline]] inline uint32_t code_type(const Cell& block) {
  return block.type() | (block.new_line() ? stack::kCodeNewLine : 0);
}

// A block run in the frame its caller opened; a paren evaluated as a value
// (interpreter.cpp).
void run_block_here(const Cell& block);
void run_paren(const Cell& paren);

// The general evaluator from a point on, reading the cells (interpreter.cpp):
// what a plan's steps go back to when the block they were compiled from
// has changed or parses differently now. Each answers the index after
// what it evaluated.
//
// One expression from index into slot (eval_expression with the slot the
// caller has in hand: reading it back from the stack's global would wait on
// the caller's store).
uint32_t expression_at(const Cell& code, uint32_t index, uint32_t end, bool no_infix, bool quote_functions,
                       Cell* slot);
// The infix operators from index on, the value so far in slot; with
// set_word, the value then assigned to it (its frame still to open when
// frame_pending).
uint32_t general_infix(const Cell& code, uint32_t index, Cell* slot, const Cell* set_word = nullptr,
                       bool frame_pending = false);
// The expressions of a block from index on (none when index is at its
// tail), each into first in the frame given, as a block's run goes on.
void general_expressions(const Cell& block, NodeId node, uint32_t index, stack::Frame* frame, Cell* first);
// The end of a set-word's expression: its value (in the slot, the frame the
// set-word opened still on the stack) is stored in the word, and the frame
// closed. The assignment's value is the expression's value. With
// frame_opened false, the expression ran nothing that could see the frame,
// which is opened only if storing the value can run code (an object's
// field with change handlers).
uint32_t assign(const Cell& set_word, const Cell& code, uint32_t index, Cell* slot, bool frame_opened = true);

// A set-path's assignment, as assign's: its frame (open_set_path_frame)
// opened before its value was evaluated into slot; the value stored through
// the path, the frame closed, the value the expression's.
void open_set_path_frame();
uint32_t assign_path(const Cell& set_path, const Cell& code, uint32_t index, uint32_t end, Cell* slot);

// The closing of a call of plain arguments: the frame closed, the return
// reported, and the result moved into the slot the callee held (where
// eval_code leaves it).
// A call's result, just stored by its callee, copied to where the call's
// value goes, in two 8-byte halves: a callee most often stores a cell as
// the two registers it was returned in, and one 16-byte load of two such
// stores cannot be served from them, so it waits until they reach the
// cache. The halves pass through general registers, so that they are not
// merged into one vector load again.
[[gnu::always_inline]] inline void take_result(Cell* to, const Cell* from) {
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, from, sizeof low);
  std::memcpy(&high, reinterpret_cast<const uint8_t*>(from) + sizeof low, sizeof high);
  asm("" : "+r"(low), "+r"(high));
  std::memcpy(to, &low, sizeof low);
  std::memcpy(reinterpret_cast<uint8_t*>(to) + sizeof low, &high, sizeof high);
}

[[gnu::always_inline]] inline void close_plain_call(const Cell& code, uint32_t call_position, uint32_t index,
                                                    const Cell& name, Cell* slot) {
  stack::unwind();
  if (trace::active()) trace::report_return(code, call_position, index, name, stack::top[-1]);
  take_result(slot, slot + 1);
  stack::top = slot + 1;
}

// The value of a block that holds one value and nothing else: a value that
// stands for itself, or a word whose value is no function. Evaluating such
// a block can raise nothing and run nothing, so its frame would never be
// seen: the value is its result. Null for any other block, while tracing
// (the tracer sees the block evaluated) and while the frame stack is full
// (opening the frame would overflow).
[[gnu::always_inline]] inline const Cell* sole_value(const Cell& block) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(block));
  uint32_t index = series::index_of(block);
  if (buffer->cell_count() != index + 1 || stack::frame_top >= stack::frame_end || trace::active())
    return nullptr;
  return plain_value(buffer->cells()[index]);
}

// The arity of if and unless (2) and of either (3), whose own work a
// quick call does in place; 0 for any other callee.
[[gnu::always_inline]] inline uint32_t conditional_arity(const Cell& callee) {
  if (!callee.is(TYPE_NATIVE)) return 0;
  switch (static_cast<natives::Native>(native::number_of(callee))) {
    case natives::Native::if_:
    case natives::Native::unless: return 2;
    case natives::Native::either: return 3;
    default: return 0;
  }
}

// if, unless and either, their arguments in the frame: the branch taken
// runs in the conditional's frame, and the result goes to its first cell.
[[gnu::always_inline]] inline void run_conditional(const Cell& callee) {
  auto which = static_cast<natives::Native>(native::number_of(callee));
  Cell* arguments = stack::arguments();
  bool taken = which == natives::Native::either ? truth::strict_true(arguments[0])
               : which == natives::Native::if_  ? truth::lenient_true(arguments[0])
                                                : !truth::lenient_true(arguments[0]);
  if (!taken && which != natives::Native::either) {
    put(arguments, none::value);
    return;
  }
  run_branch(taken ? arguments[1] : arguments[2]);
}

// Whether a callee is return or exit.
[[gnu::always_inline]] inline bool is_return(const Cell& callee) {
  if (!callee.is(TYPE_NATIVE)) return false;
  auto which = static_cast<natives::Native>(native::number_of(callee));
  return which == natives::Native::return_ || which == natives::Native::exit;
}

// The function an op! is made from: the op's cell with its source type.
// Built field by field from the op's fields: a copy of the whole cell read
// back from the two halves it was just stored as would wait on the stores.
[[gnu::always_inline]] inline Cell operator_function(const Cell& op) {
  Cell function;
  function.header = (op.header & ~flags::kTypeMask & ~flags::kOpTypeMask) | native::op_source_type(op);
  function.data1 = op.data1;
  function.data2 = op.data2;
  function.data3 = op.data3;
  return function;
}

// The frame a set-word opens for its expression, at the slot that takes
// the value (the value may be in it already).
[[gnu::always_inline]] inline void open_assignment_frame(const Cell& set_word, Cell* slot) {
  Cell* top = stack::top;
  stack::top = slot;
  stack::mark(&set_word, stack::kInterp);
  stack::top = top;
}

// The errors of an argument: none where one was due, or one of a type its
// typeset refuses (index: its position in the callee's argument cache).
[[noreturn]] void missing_argument(const Cell& name, const Cell& callee, uint32_t index);
[[noreturn]] void wrong_argument_type(const Cell& name, const Cell& callee, uint32_t index, TypeId type);

}  // namespace kel::interpreter::internal
