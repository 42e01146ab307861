// The plan runner's calls: a call site learning its callee, a function's
// body entered in the loop, and the quick call (kQuickCall), whose
// arguments are worked out into the callee's frame cells before anything
// is pushed.
//
// Data: a CallSite (plan.h) remembers the callee a call's word held last,
// what its interface says and the frame its body opens; a QuickCheck what a
// quick call's checks found before anything is pushed; the learnt sites
// (plan_calls.inc) what sites learnt of the callees called last, for a
// site whose word holds another function at each call.
//
// Invariants: a site is used only while the word holds the very cell it
// remembers (same_callee) and no collection ran since it learnt it; a
// quick call's checks push nothing, so a call that cannot be quick falls
// to the general instructions after it with the stacks as they were.
#pragma once

#include <bit>

#include "datatypes/ownership.h"
#include "evaluator/plan_values.h"

namespace kel::plan {
namespace {


bool arity_counted(NodeId cache, uint32_t shape, uint32_t count);
Callee callee_kind(const Cell& callee);
bool learn_callee(const Plan* plan, const Op* op, Cell* slot);
uint32_t general_arguments(const Context& context, const Record& call, uint32_t position, uint32_t index);
void run_callee(const Record& call, const Cell& code);
void refine_frame(const Plan* plan, Record& call);
uint32_t finish_refined_call(const Context& context, Record& call, uint32_t pushed, uint32_t index);
void run_refined_native(const Plan* plan, const Record& call, const Cell& code);
uint32_t simple_operator_call(const Context& context, const Cell& operation, const Op* op, Cell* slot);
const Plan* find_body_plan(const CallSite* site);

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
  const CallSite* site = &plan->calls[op->call.site];
  return same_callee(site, *found) ? site : nullptr;
}


const CallSite* learnt_callee(const Plan* plan, const Op* op, const Cell& callee);

// Set when check_quick declined a call only for its callee's being library
// code called from user code (enter_library may take it), cleared when
// looked at.
inline bool library_declined = false;

// Runs a callee of the kind given on its frame, opened with the `filled`
// cells of its `count` in the cache (the frame stays open: close_plain_call
// closes it): a function's or routine's others are laid out first, then
// the call's one entry runs it (run_on_frame); a conditional decides in
// place.
[[gnu::always_inline]] inline void run_callee_on_frame(Callee kind, const Cell& callee, NodeId cache,
                                                       uint32_t filled, uint32_t count) {
  // (A native, the commonest, straight to its entry: the kind the call
  // site keeps says what run_on_frame would find out from the type.)
  if (kind == Callee::kNative) [[likely]] {
    run_native_like(callee, kNoRefinements);
    return;
  }
  if (kind == Callee::kConditional) {
    run_conditional(callee);
    return;
  }
  if ((kind == Callee::kFunction || kind == Callee::kRoutine) && filled < count) push_unfilled_cells(cache, filled);
  run_on_frame(callee, kNoRefinements);
}

// A function's body entered in the loop: the callee in the call's slot, its
// frame open with its arguments. Answers the body's first instruction, or
// null when the body is not for the loop (the interpreter then runs the
// call: call_function).
inline const Op* Machine::enter_body(const Op* pc, Record* call) {
  const Cell& function = *call->slot;
  // What the call site learnt of the callee, while it is still the one
  // called here (the arguments may have run code that changed the site).
  const CallSite* site = &context_.plan->calls[call->op->call.site];
  if (!site->enters || !same_callee(site, function)) return nullptr;
  const Cell body = site->body;
  const NodeId node = series::node_of(body);
  const bool library = site->library;
  if (library != library_code || stack::frame_top >= stack::frame_end) return nullptr;
  const uint32_t index = series::index_of(body);
  const Plan* plan = standing_plan(node, index);
  if (plan == nullptr) return nullptr;
  if (!library) stack::set_body_position(site->code_type, node, index);
  else stack::set_return_target(true);
  return begin_body(call, site, plan, function::context_of(function), pc + pc->jump, 1, stack::current_frame(),
                    stack::arguments(), stack::top);
}

// The body of a function begun in the loop, its frame open and laid out
// (its position and return target in it, its arguments and the rest of its
// cells pushed): the function's context takes the frame's values, and the
// call's record becomes the body's, which keeps the caller's block, where
// it goes on and the frames' room the body holds (its own, and a paren's
// it was entered for). frame, arguments and first: the frame's record, its
// first argument and the top, as the caller left them (given, not read
// again: the stores before would have them read back from memory).
[[gnu::always_inline]] inline const Op* Machine::begin_body(Record* record, const CallSite* site, const Plan* plan,
                                                            NodeId context, const Op* resume, uint32_t held,
                                                            stack::Frame* frame, Cell* arguments, Cell* first) {
  context::set_values_reference(context, context::stack_reference(arguments));
  record->kind = Kind::kBody;
  record->held = held;
  copy_context(record->outer, context_);
  record->resume = resume;
  stack::frame_end -= held;
  // The body's words read the frame's arguments (the plan's local context
  // is the function's, unless the body was compiled for another).
  Cell* locals = plan->local_context == context ? arguments : local_values(plan);
  const NodeId node = series::node_of(site->body);
  context_ = Context{site->body, frame, first, plan, plan->serial, locals, node, node, memory::code_epoch, site->library};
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

// The callee the call site knows, as the call's word holds it now, or
// null.
[[gnu::always_inline]] inline const CallSite* quick_site(const Context& context, const Cell* globals, const Op* begin,
                                                         const Cell** found) {
  *found = callee_cell(context, globals, begin);
  return trace::active() ? nullptr : known_callee(context.plan, begin, *found);
}

// The cells a call of the site's callee leaves unfilled (CallSite::unfilled,
// listed), laid out from at: in place above the top, before the frame opens.
// A none and a false are each a type and three zero words (as none::value
// and logic::false_value are made): each cell is written as its two halves
// from registers, the count and list read once (a store through `at` could
// otherwise be taken to change the site, reloaded at every cell).
[[gnu::always_inline]] inline void lay_unfilled(const CallSite* site, Cell* at) {
  uint64_t falses = site->falses;
  const uint32_t count = site->unfilled;
  for (uint32_t i = 0; i < count; ++i, falses >>= 1)
    store_halves(at + i, (falses & 1) ? uint64_t{TYPE_LOGIC} : uint64_t{TYPE_NONE}, 0);
}

// The arguments of a quick call (pc), straight into the cells they take in
// the frame above slot (above the top: nothing is pushed while they are
// worked out), each checked against its type. False when one cannot be.
// kGlobalWords: global words are read at once (natives' arguments, most
// often).
// Each value is checked against its argument's typeset; but for the first,
// whose test is one shift, not when a function's site found that every one
// of them takes any value that runs nothing (CallSite::kTakesPlain), which
// plain() has made sure of. (A native's site never says so.)
template <bool kGlobalWords>
[[gnu::always_inline]] inline bool quick_arguments(const Context& context, const Cell* globals, const Op* pc,
                                                   const CallSite* site, uint32_t arity, Cell* slot,
                                                   uint32_t from = 0) {
  for (uint32_t i = from; i < arity; ++i) {
    const Op* op = pc + pc->quick_call.arguments[i];
    Cell value;
    if (kGlobalWords && op->code == Code::kGlobal) {
      // A global word's value, as quick_value reads it.
      const Cell* found = globals + op->word_slot;
      if (!plain(*found) || (op[1].code == Code::kCheckNext && operator_value(context, globals, op + 1) != nullptr))
        return false;
      value = *found;
    } else if (!kGlobalWords && op->code == Code::kQuick) {
      // (An expression first, as quick_value takes it: `n - 1`.)
      value = quick_value(context, globals, op);
      if (value.is(TYPE_VALUE)) return false;
    } else if (!kGlobalWords &&
               static_cast<uint32_t>(static_cast<uint8_t>(op->code) - static_cast<uint8_t>(Code::kValue)) <= 3u) {
      // A simple value (a value, or a word's), as quick_value reads it,
      // copied whole into its cell: built up as a value, the cell would be
      // read and written a word at a time. (A function's arguments, which
      // stay in their cells; a native's are read back at once by a leaf
      // or a write in place, and are best kept in registers.)
      const Cell* found = simple_value(context, globals, op);
      if (found == nullptr || !plain(*found) ||
          (op[1].code == Code::kCheckNext && operator_value(context, globals, op + 1) != nullptr))
        return false;
      const TypeId type = found->type();
      if (i == 0 ? !typeset_bits_have(site->first_types, type)
                 : !(site->body_entry & CallSite::kTakesPlain) &&
                       !typeset_has(memory::buffer_of(site->cache)->cells()[i], type))
        return false;
      take_result(slot + 1 + i, found);
      continue;
    } else {
      value = quick_value(context, globals, op);
      if (value.is(TYPE_VALUE)) return false;
    }
    const TypeId type = value.type();
    if (i == 0 ? !typeset_bits_have(site->first_types, type)
               : (kGlobalWords || !(site->body_entry & CallSite::kTakesPlain)) &&
                     !typeset_has(memory::buffer_of(site->cache)->cells()[i], type))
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
// kQuickBranch or kCallBranch would decide it: its value when the branch taken is one
// value read in place (kNotShortcut when not), and the decision itself
// (decided: the condition and which branch). Nothing it
// reads can raise or run code, so nothing would see the frame the body
// runs in: a call whose body gives its value this way need not open one.
// (A branch of one expression worked out in place, quick_body::kFirstComputed,
// is left to plan::body_value_in_place: looked at here, it cost the quick
// calls of every other body their registers.)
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
  const CallSite* site = known_callee(plan, begin, globals + begin->word_slot);
  if (site == nullptr || static_cast<Callee>(site->kind) != Callee::kConditional) return;
  Context context;  // quick_value reads only its locals and plan
  context.locals = locals;
  context.plan = plan;
  body.condition = quick_value(context, globals, begin + 1);
  if (body.condition.is(TYPE_VALUE) || !typeset_bits_have(site->first_types, body.condition.type())) return;
  const auto which = static_cast<natives::Native>(native::number_of(globals[begin->word_slot]));
  if (plan->quick_body & quick_body::kGuard) {
    // Only a guard taken decides the call: its return's value is the
    // call's. Not taken, the body runs as compiled.
    if (!quick_taken(which, body.condition)) return;
    const Op* close = pc + pc->quick_branch.call_end;
    const Op* returns = close + close->call_end.first_branch + 2;  // the return's kCallBegin
    const Cell* found = globals + returns->word_slot;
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
    const Op* close = pc + pc->quick_branch.call_end;
    body.value = quick_value(context, globals,
                             close + (body.taken ? close->call_end.first_branch : close->call_end.second_branch) + 1);
  }
}

// The value of a return body (Plan::return_body) worked out from the
// arguments above slot, as the body's kQuickReturn would work it out and
// return it once its frame opened: only while the return's word holds
// return and the value is of a type return takes; kNotShortcut else, its
// misses counted as value_body counts them. The function's frame would be
// the return's target and is left at once, its value the call's, so
// nothing would see it open.
[[gnu::noinline]] Cell returned_value(const CallSite* site, const Plan* plan, const Cell* globals, Cell* slot) {
  const Op* returns = plan->code.data() + 2;  // the return's kCallBegin
  const Cell* found = globals + returns->word_slot;
  const CallSite* return_site = known_callee(plan, returns, found);
  Cell value = kNotShortcut;
  if (return_site != nullptr && found->is(TYPE_NATIVE) &&
      native::number_of(*found) == static_cast<uint32_t>(natives::Native::return_)) [[likely]] {
    Context context;  // quick_value reads only its locals and plan
    context.locals = slot + 1;
    context.plan = plan;
    value = quick_value(context, globals, returns + 1);
    if (!value.is(TYPE_VALUE) && typeset_bits_have(return_site->first_types, value.type())) [[likely]]
      return value;
  }
  ++const_cast<CallSite*>(site)->leaf_misses;
  return kNotShortcut;
}

// The value of a value body (Plan::value_body) worked out from the
// arguments above slot (its frame's cells, laid out by check_quick), as
// the body's statement would work it out once its frame opened:
// kNotShortcut when it cannot be. Nothing it reads can raise or run code,
// so nothing would see the frame. Asked only when value_body_due says so.
// A body that declined kLeafMissLimit times (a division that is not exact,
// a value of another type at each call) is not worked out so again until
// its site learns its callee or finds its plan anew, as it does after
// each collection: its call site counts the misses where a native's
// counts its leaf's.
[[gnu::noinline]] Cell value_body(const CallSite* site, const Plan* plan, const Cell* globals, Cell* slot) {
  // (A return body's site is marked kValue as well: the quick call's
  // checks make no test of their own for it.)
  if (site->body_entry & CallSite::kReturns) [[unlikely]]
    return returned_value(site, plan, globals, slot);
  Context context;  // quick_value reads only its locals and plan
  context.locals = slot + 1;
  context.plan = plan;
  const Cell value = quick_value(context, globals, plan->code.data() + 1);
  if (value.is(TYPE_VALUE)) [[unlikely]]
    ++const_cast<CallSite*>(site)->leaf_misses;
  return value;
}

// The value of a quick body's branch of one expression worked out in
// place (quick_body::kFirstComputed, kSecondComputed; taken: the first),
// decided by quick_body_value from the arguments above slot, as the
// branch's statement would work it out once the frames opened, or
// kNotShortcut: as value_body (asked only when value_body_due says so, its
// misses counted alike), and as plan::body_value_in_place works it out
// for a call from C++.
[[gnu::noinline]] Cell computed_branch(const CallSite* site, const Plan* plan, const Cell* globals, Cell* slot,
                                       bool taken) {
  Context context;  // quick_value reads only its locals and plan
  context.locals = slot + 1;
  context.plan = plan;
  const Op* close = plan->code.data() + 1 + plan->code[1].quick_branch.call_end;
  const Cell value =
      quick_value(context, globals, close + (taken ? close->call_end.first_branch : close->call_end.second_branch) + 1);
  if (value.is(TYPE_VALUE)) [[unlikely]]
    ++const_cast<CallSite*>(site)->leaf_misses;
  return value;
}

// Whether a value body is to be worked out before its frame opens
// (value_body): not while it keeps declining (kLeafMissLimit misses in a
// row), only with room to spare on both stacks for the frames the call
// and its body hold (held: those its construct holds besides) and a leaf's
// own look at the room it has (near the ends, the body runs in its frame,
// where a leaf that declines for want of room has its call raise the
// overflow), and only with nothing due at the statement's safe point (a
// collection, a console interrupt). Inlined in the quick call's checks,
// which have read the stacks' ends just before: the call of value_body
// is made only when its value may be the call's.
[[gnu::always_inline]] inline bool value_body_due(const CallSite* site, Cell* slot, uint32_t held) {
  return site->leaf_misses < CallSite::kLeafMissLimit &&
         stack::frame_end - stack::frame_top >= 6 + static_cast<int64_t>(held) &&
         slot + 1 + site->room + 8 < stack::value_end && nothing_due();
}

// The write of value at the nth element of a series nobody owns (a
// block!'s cell, a string!'s char when value is a char that fits its
// width, or a binary!'s byte), done in place as poke and a set-path's last step write it when
// there is no owner to tell: the buffer's change noted (a block that is
// code loses its plan, and the runner sees it by standing()). False,
// having changed nothing, for any other series, value or index: the
// general way then raises (out of range, a value a string cannot hold),
// tells the owner, or widens the string (which allocates).
bool text_written_in_place(const Cell& series, int32_t n, const Cell& value);
[[gnu::always_inline]] inline bool written_in_place(const Cell& series, int32_t n, const Cell& value) {
  if (!series.is(TYPE_BLOCK)) [[unlikely]]
    return text_written_in_place(series, n, value);
  // (The owner's flag, ownership::series_owned's test, read from the
  // buffer written: one read of it, and no call where a large caller would
  // keep series_owned out of line.)
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(series));
  if ((buffer->flags & series_flags::kOwned) != 0) return false;
  const int64_t target = int64_t{series::index_of(series)} + (n > 0 ? int64_t{n} - 1 : int64_t{n});
  if (n == 0 || target < 0 || target >= buffer->cell_count()) return false;
  memory::note_change(buffer);
  buffer->cells()[target] = value;
  return true;
}
// written_in_place's string! and binary!, out of line so that a block's
// write keeps its registers. A binary's byte takes an integer or a char of
// at most 255, as binary::byte_value takes it (anything else raises there).
[[gnu::noinline]] bool text_written_in_place(const Cell& series, int32_t n, const Cell& value) {
  if (series.is(TYPE_BINARY)) {
    if ((!value.is(TYPE_INTEGER) && !value.is(TYPE_CHAR)) || value.data2 > 255 || ownership::series_owned(series))
      return false;
    const int64_t target = int64_t{series::index_of(series)} + (n > 0 ? int64_t{n} - 1 : int64_t{n});
    SeriesBuffer* buffer = memory::buffer_of(series::node_of(series));
    if (n == 0 || target < 0 || target >= int64_t{buffer->used()}) return false;
    memory::note_change(buffer);
    buffer->head_ptr()[target] = static_cast<uint8_t>(value.data2);
    return true;
  }
  if (!series.is(TYPE_STRING) || !value.is(TYPE_CHAR) || ownership::series_owned(series)) return false;
  const int64_t target = int64_t{series::index_of(series)} + (n > 0 ? int64_t{n} - 1 : int64_t{n});
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(series));
  const uint32_t unit = buffer->unit();
  const uint32_t code_point = value.data2;
  if (n == 0 || target < 0 || target >= series::rs_length_from_head(&series) || (code_point > 255 && unit < 4))
    return false;
  memory::note_change(buffer);
  string::poke_char(buffer, buffer->offset + static_cast<uint32_t>(target) * unit, code_point);
  return true;
}

// What a quick call's checks found before anything is pushed (check_quick):
// the call site and the callee's cell, the body's plan, and what the body
// decided at once. (The arity and the function's context are read again
// from the call and the callee where they are needed.)
struct QuickCheck {
  const CallSite* site;
  const Cell* found;
  const Plan* plan;
  QuickBody decision;
};

// quick_arguments for a call of more than one argument, called: the quick
// call's checks inline the commonest, one.
[[gnu::noinline]] bool quick_arguments_apart(const Context& context, const Cell* globals, const Op* pc,
                                             const CallSite* site, uint32_t arity, Cell* slot) {
  return quick_arguments<false>(context, globals, pc, site, arity, slot);
}

// (An argument other than a simple value, out of line: the
// check's registers stay few, and its simple values cost no more than a read.)
[[gnu::noinline]] Cell refinement_value(const Context& context, const Cell* globals, const Op* op) {
  return quick_value(context, globals, op);
}

// The refinements a quick call with refinements (pc, kRefinedCall) names
// and their arguments, laid into the frame's cells above slot over the
// cells its plain arguments (arity of them) leave unfilled, as
// refine_frame lays them out: each refinement the path names true, its
// arguments in the cells after it, each checked against its entry in the
// callee's cache. Where they go was worked out when compiled (the call's
// refined frame, quick_call.refined): its site learns only a callee that
// lays them out so. False when an argument cannot be worked out so or is
// not of its type: the general call then works them out again and raises
// what the interpreter raises. (Nothing is pushed: the cells lie above the
// top.)
[[gnu::always_inline]] inline bool quick_refinements(const Context& context, const Cell* globals, const Op* pc,
                                                     const CallSite* site, uint32_t arity, Cell* slot) {
  const RefinedFrame& refined = context.plan->refined_frames[pc->quick_call.refined];
  Cell* rest = slot + 1 + arity;
  for (uint64_t trues = refined.trues; trues != 0; trues &= trues - 1)
    rest[std::countr_zero(trues)] = logic::true_value;
  const uint32_t given = refined.arguments;
  if (given == 0) return true;
  const Cell* entries = memory::buffer_of(site->cache)->cells();
  const uint16_t* offsets = pc->quick_call.arguments + arity;
  const uint16_t* cells = refined.argument_cells;
  for (uint32_t j = 0; j < given; ++j) {
    const Op* op = pc + offsets[j];
    Cell value;
    if (static_cast<uint32_t>(static_cast<uint8_t>(op->code) - static_cast<uint8_t>(Code::kValue)) <= 3u) {
      // A simple value, as quick_value reads it.
      const Cell* found = simple_value(context, globals, op);
      if (found == nullptr || !plain(*found) ||
          (op[1].code == Code::kCheckNext && operator_value(context, globals, op + 1) != nullptr))
        return false;
      value = *found;
    } else {
      value = refinement_value(context, globals, op);
      if (value.is(TYPE_VALUE)) return false;
    }
    const uint32_t cell = cells[j];
    if (!typeset_has(entries[cell], value.type())) return false;
    slot[1 + cell] = value;
  }
  return true;
}

// The checks of a quick call (pc) that enters a function's body, its
// arguments worked out into the cells above slot (the top): false, having
// pushed nothing, when the general call is to be taken. held: the frames
// the call's construct holds besides the function's and its conditional's
// (a paren's, an operator's still to open), which must have room too.
// When the body's value is decided at once (check.decision.value), nothing
// more is to be done: the call's value is that.
// kLibrary: a library function's, from user code (enter_library).
template <bool kRefined, bool kLibrary>
[[gnu::always_inline]] inline bool Machine::check_quick(const Op* pc, uint32_t held, Cell* slot, QuickCheck& check) {
  const Op* begin = pc + 1;
  const CallSite* site = quick_site(context_, globals_, begin, &check.found);
  if (site == nullptr) [[unlikely]] {
    // Another function than last time (a function value): what a site
    // learnt of it lately, when one did.
    site = learnt_callee(context_.plan, begin, *check.found);
    if (site == nullptr) return false;
  }
  if (!site->enters || site->library != (kLibrary || library_code)) {
    // (A library function's body from user code: enter_library's to enter.)
    if (!kLibrary && site->library && site->enters) library_declined = true;
    return false;
  }
  // The function's frame, and the room of its body's and of what else it holds.
  // (Its cells' room, the unfilled ones' too, as the site worked it out.)
  if (stack::frame_top + (2 + held) > stack::frame_end || slot + 1 + site->room >= stack::value_end) return false;
  // The plan the site found last, while the epoch has not moved since (it
  // is never null then); else found again (and checked, when plans are).
  const Plan* plan = site->body_plan;
  if (site->body_epoch != memory::code_epoch || detail::checking) [[unlikely]] {
    plan = find_body_plan(site);
    if (plan == nullptr) return false;
  }
  const uint32_t arity = begin->call.arity;
  if (arity == 1) [[likely]] {
    if (!quick_arguments<false>(context_, globals_, pc, site, 1, slot)) return false;
  } else if (arity == 2) {
    if (!quick_arguments<false>(context_, globals_, pc, site, 2, slot)) return false;
  } else if (arity != 0 && !quick_arguments_apart(context_, globals_, pc, site, arity, slot)) {
    return false;
  }
  check.site = site;
  check.plan = plan;
  // The refinements and locals the call leaves unfilled take their cells
  // after the arguments at once, so that the body's words read them.
  const uint8_t entry = site->body_entry;
  if (entry & CallSite::kLays) lay_unfilled(site, slot + 1 + arity);
  // (A call with refinements leaves its refinements unfilled: its site
  // learnt its callee only with them listed, so they were laid just above.)
  if constexpr (kRefined)
    if (!quick_refinements(context_, globals_, pc, site, arity, slot)) return false;
  // A body that decides at once on a plain value (the leaves of a
  // recursion, mostly), or is one expression worked out so (an accessor, a
  // predicate): its value is the call's, and no frame opens.
  if (entry & (CallSite::kDecides | CallSite::kValue)) {
    if (entry & CallSite::kDecides) [[likely]] {
      quick_body_value(plan, globals_, slot + 1, check.decision);
      // (A call with refinements: its body decides on them, mostly, and a
      // branch of one expression taken gives its value at once.)
      if constexpr (kRefined)
        if (check.decision.decided && check.decision.value.is(TYPE_VALUE) &&
            (plan->quick_body & (check.decision.taken ? quick_body::kFirstComputed : quick_body::kSecondComputed)) &&
            value_body_due(site, slot, held))
          check.decision.value = computed_branch(site, plan, globals_, slot, check.decision.taken);
    } else if (value_body_due(site, slot, held)) {
      check.decision.value = value_body(site, plan, globals_, slot);
    }
  }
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
  // (The arity and the function's context read again where they lie, not
  // kept from the checks: held across them, each cost a store and loads.)
  const uint32_t arity = begin->call.arity;
  const Cell callee = *check.found;
  *slot = callee;
  const NodeId context = function::context_of(*slot);
  stack::top = slot + 1;
  // The reference the context gives back when the frame closes: its
  // mirror's when it was stored last (a recursion's own context).
  const uint32_t saved = context == context::last_referenced.context ? context::last_referenced.reference
                                                                      : context::values_reference(context);
  stack::Frame* frame = stack::frame_top;
  stack::open_body_frame(site->frame, saved);
  Cell* first;
  if (!(site->body_entry & CallSite::kPushes)) [[likely]] {
    first = slot + 1 + arity + site->unfilled;  // laid out by check_quick
    stack::top = first;
  } else {
    stack::top = slot + 1 + arity;
    push_unfilled_cells(site->cache, arity);
    first = stack::top;
  }
  Record* record = push_record(Kind::kBody, begin, slot);
  record->name = begin->cell;
  record->position = begin->index + 1;
  record->end = end;
  const Op* body = begin_body(record, site, plan, context, resume, 1 + held, frame, slot + 1, first);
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
      // (Past the branch's first statement when it begins the block: its
      // safe point is the one just passed.)
      return open_branch_here(branch, globals_[branch[1].word_slot], decision.condition, decision.taken);
    }
  }
  // The frame holds the body's position already: its first statement
  // would only look at the safe point.
  if ((site->body_entry & CallSite::kPastStatement) && nothing_due()) [[likely]]
    return body + 1;
  return body;
}

// (Inlined where a quick call opens its body's branch.)
[[gnu::always_inline]] inline const Op* Machine::open_branch_here(const Op* pc, const Cell& callee,
                                                                  const Cell& condition, bool taken) {
  const Op* begin = pc + 1;
  Cell* slot = stack::top;
  const Cell name = begin->cell;
  // The branch's block and frame as its kValue keeps them.
  const Op* value = pc + (taken ? pc->quick_branch.first_value : pc->quick_branch.second_value);
  const Op* branch_code = value + value->branch_value.code;
  if (slot + 4 < stack::value_end) [[likely]] {
    // Room for the callee and its arguments: written at once (the frame's
    // room was looked at by kQuickBranch), the frame with the branch's
    // position in it (enter_branch's work, done here in one go).
    const Cell& branch = value->cell;
    const NodeId node = series::node_of(branch);
    const uint32_t index = series::index_of(branch);
    const bool library = context_.library;
    slot[0] = callee;
    stack::top = slot + 1;
    if (library)
      stack::open_frame(value->branch_value.frame_header & ~(stack::kCodeTypeMask | stack::kCodeNewLine), name.data1,
                        0, 0);
    else
      stack::open_frame(value->branch_value.frame_header, name.data1, node, index);
    slot[1] = condition;
    slot[2] = pc[pc->quick_branch.first_value].cell;
    if (pc->quick_branch.second_value != 0) {
      slot[3] = pc[pc->quick_branch.second_value].cell;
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
    // The frame holds the branch's position already: its first statement
    // would only look at the safe point (past_first_statement).
    if (!library && branch_code->code == Code::kStatement && branch_code->index == index && nothing_due()) [[likely]]
      return branch_code + 1;
    return branch_code;
  } else {
    // Pushed one by one, so that the overflow is raised where the
    // interpreter raises it.
    stack::push(callee);
    stack::mark(&name, stack::kInterp);
    stack::push(condition);
    stack::push(pc[pc->quick_branch.first_value].cell);
    if (pc->quick_branch.second_value != 0) stack::push(pc[pc->quick_branch.second_value].cell);
  }
  Record* record = push_record(Kind::kCall, begin, slot);
  record->name = name;
  record->position = begin->index + 1;
  record->end = begin->end;
  return enter_branch(branch_code, pc + pc->jump, record, taken);
}
}  // namespace
}  // namespace kel::plan
