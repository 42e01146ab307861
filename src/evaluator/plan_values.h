// The plan runner's values: the value of a simple instruction, an
// operator's integer operation, and an expression worked out in registers
// (quick_value) when nothing it reads can run code.
//
// Data: instructions (plan.h) and the cells they read in place: the
// global values (globals, read again after anything that may move them),
// the running function's frame (Context::locals), the plan's own cells.
//
// Invariants: nothing here raises, allocates or runs code; a value that
// cannot be worked out so is kNotShortcut, and then nothing was changed.
#pragma once

#include <array>
#include <utility>

#include "datatypes/date.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/scalar_paths.h"
#include "datatypes/short_texts.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word_equality.h"
#include "evaluator/natives.h"
#include "evaluator/plan_machine.h"
#include "runtime/datatype_registry.h"
#include "runtime/hash_table.h"
#include "runtime/string_units.h"

namespace kel::plan {
namespace {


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
  if (op->code == Code::kLocal && context.locals != nullptr) return context.locals + op->word_slot;
  if (op->code == Code::kValue) return &op->cell;
  if (op->code == Code::kGlobal) return globals + op->word_slot;
  return peek(op->cell);
}

// simple_value of a pick's or a poke's series: a word looked up (mostly a
// field of the object whose method runs, `pick items i`) read first where
// its context's values were kept (kept_field, as peek_other reads it),
// with no call. (Tested after the other kinds, which then pay nothing.)
[[gnu::always_inline]] inline const Cell* series_value(const Context& context, const Cell* globals, const Op* op) {
  if (op->code == Code::kLocal && context.locals != nullptr) return context.locals + op->word_slot;
  if (op->code == Code::kValue) return &op->cell;
  if (op->code == Code::kGlobal) return globals + op->word_slot;
  if (op->code == Code::kWord) {
    if (const Cell* kept = kept_field(op->cell)) return kept;
  }
  return peek(op->cell);
}

// The field of an object! a word names, looked for first at the index the
// field had when compiled or where a path's key last found it (hint;
// objects made from one prototype lay their fields out alike): null when the
// object has no such field or the field has no value (the interpreter
// raises there). Neither raises nor moves anything.
// (The hint's field is read in line; any other way, a word that differs
// in letter case or a search of the word table, is searched_field's.)
[[gnu::always_inline]] inline const Cell* field_value(const Cell* context_cell, uint32_t index) {
  SeriesBuffer* values = memory::buffer_of(context::values_of(*context_cell));
  if (index >= values->cell_count()) return nullptr;
  const Cell* found = values->cells() + index;
  return found->is(TYPE_UNSET) || found->type() == TYPE_VALUE ? nullptr : found;
}
// field_at's way when the word at the hint is not the one named: a word
// there that differs in letter case, else the object's words searched.
// With a path's key written in the code (learner, a kValue), the index
// found by the search is kept in its Op::field_key for the next use.
[[gnu::noinline]] const Cell* searched_field(const Cell& object, const Cell& word, uint32_t hint,
                                             const Op* learner) {
  const NodeId context = object::context_of(object);
  const Cell* context_cell = memory::buffer_of(context)->cells();
  SeriesBuffer* words = hash_table::get_words(*context_cell);
  const uint32_t symbol = word::symbol_of(word);
  if (hint < words->cell_count() &&
      symbol::resolve(word::symbol_of(words->cells()[hint])) == symbol::resolve(symbol))
    return field_value(context_cell, hint);
  const int32_t found = context::find_word(context, symbol, true);
  if (found < 0) return nullptr;
  if (learner != nullptr && learner->code == Code::kValue)
    const_cast<Op*>(learner)->field_key.index = static_cast<uint32_t>(found);
  return field_value(memory::buffer_of(context)->cells(), static_cast<uint32_t>(found));
}
[[gnu::always_inline]] inline const Cell* field_at(const Cell& object, const Cell& word, uint32_t hint,
                                                   const Op* learner = nullptr) {
  const Cell* context_cell = memory::buffer_of(object::context_of(object))->cells();
  SeriesBuffer* words = hash_table::get_words(*context_cell);
  if (hint >= words->cell_count() || word::symbol_of(words->cells()[hint]) != word::symbol_of(word)) [[unlikely]]
    return searched_field(object, word, hint, learner);
  return field_value(context_cell, hint);
}

// The callee a method path names now (a kCallBegin of Access::kField): the
// field of the object! its head word holds; a cell of no callee (which no
// site knows) when the word holds no object! or the field is not where it
// was, and the interpreter then walks the path.
// (Also a value written in the code, Access::kLiteral: its cell in the
// snapshot. Both out of line, so that a call through a word inlines no
// more than one compare for them.)
[[gnu::noinline]] const Cell* method_callee(const Plan* plan, const Cell* locals, const Op* begin) {
  if (begin->access == Access::kLiteral) return plan->snapshot.data() + begin->word_slot;
  static constexpr Cell kNoCallee = kNotShortcut;
  const MethodPath& method = plan->methods[begin->word_slot];
  // (A global head read where it lies, as a call's global word is, and the
  // running function's own word in its frame; any other looked up.)
  const Cell* holder = method.access == Access::kGlobal                      ? global_cells() + method.slot
                       : method.access == Access::kLocal && locals != nullptr ? locals + method.slot
                                                                              : peek(method.head);
  const Cell* found =
      holder != nullptr && holder->is(TYPE_OBJECT) ? field_at(*holder, begin->cell, method.field) : nullptr;
  return found != nullptr ? found : &kNoCallee;
}

// The cell a call's word (op) holds its callee in: a global's, the running
// function's frame cell for its own words (a function held by an argument
// or a local is read there as a global function is read in the globals),
// the field of a method path's object, the value written in the code
// (its cell in the plan's snapshot), else looked up.
[[gnu::always_inline]] inline const Cell* callee_cell(const Context& context, const Cell* globals, const Op* op) {
  if (op->access == Access::kGlobal) return globals + op->word_slot;
  if (op->access == Access::kLocal && context.locals != nullptr) return context.locals + op->word_slot;
  if (op->access >= Access::kField) [[unlikely]] return method_callee(context.plan, context.locals, op);
  return lookup(op->cell);
}

// The cell a path's integer key picks from a block (the nth from its
// index), or null when the key is out of its range.
[[gnu::always_inline]] inline const Cell* picked_cell(const Cell& block, int32_t n) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(block));
  const uint32_t index = series::index_of(block);
  const uint32_t count = buffer->cell_count();
  // One test for both ends: a key below 1 is at least 2^31 less one, more
  // than any series holds, and the sum cannot wrap in 64 bits.
  const uint64_t at = uint64_t{index} + (static_cast<uint32_t>(n) - 1u);
  if (at >= count) return nullptr;
  return buffer->cells() + at;
}

// The char pick answers for a text's nth unit from its index (as
// series::pick_value reads one: none for 0 or out of range), without the
// call, the tests of the other series' kinds and the division by the unit
// (1, 2 or 4: shifted by half of it).
[[gnu::always_inline]] inline Cell picked_char(const Cell& text, int32_t n) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(text));
  const uint32_t unit = buffer->unit();
  const int64_t at = int64_t{series::index_of(text)} + (n > 0 ? int64_t{n} - 1 : int64_t{n});
  if (n == 0 || at < 0 || at >= int64_t{buffer->used() >> (unit >> 1)}) return none::value;
  return make_cell(TYPE_CHAR, 0, unicode::get_char(buffer->head_ptr() + static_cast<uint64_t>(at) * unit, unit));
}

// The integer pick answers for a binary's nth byte from its index (as
// series::pick_value reads one: none for 0 or out of range), with no call.
[[gnu::always_inline]] inline Cell picked_byte(const Cell& binary, int32_t n) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(binary));
  const int64_t at = int64_t{series::index_of(binary)} + (n > 0 ? int64_t{n} - 1 : int64_t{n});
  if (n == 0 || at < 0 || at >= int64_t{buffer->used()}) return none::value;
  return integer_cell(buffer->head_ptr()[at]);
}

// `x: x + n` or `x: x - n` (a kQuickFieldStep at op; the instructions
// after: kQuickAssignment, kSetBegin, kQuick, kExpressionBegin, x, the
// operator, n) on x's value: the sum or difference when it and the step are
// integers, the operator's word holds the op compiled and it does not
// overflow; kNotShortcut otherwise. (kSteps does the same in the runner's
// loop, where a word's own step is the hottest assignment.)
[[gnu::always_inline]] inline Cell stepped_value(const Context& context, const Cell* globals, const Op* op,
                                                 const Cell& value) {
  const Op* operation = op + 6;
  const Op* operand = op + 7;
  const Cell* step = operand->code == Code::kValue    ? &operand->cell
                     : operand->code == Code::kGlobal ? globals + operand->word_slot
                     : context.locals != nullptr      ? context.locals + operand->word_slot
                                                      : nullptr;
  int32_t result;
  if (step == nullptr || !value.is(TYPE_INTEGER) || !step->is(TYPE_INTEGER) ||
      low_word(globals[operation->word_slot]) != operation->operation.identity ||
      (operation->operation.fused == Fused::kAdd ? __builtin_add_overflow(value.int_at2(), step->int_at2(), &result)
                                                 : __builtin_sub_overflow(value.int_at2(), step->int_at2(), &result)))
    return kNotShortcut;
  return integer_cell(result);
}

[[gnu::always_inline]] inline const Cell* operator_value(const Context& context, const Cell* globals, const Op* op);

// That stepping of a quiet object's field, stored in place, the field
// marked set and the value pushed, as the assignment leaves it; false,
// with nothing changed, when it cannot be.
[[gnu::noinline]] bool step_field(const Context& context, const Cell* globals, const Op* op) {
  if (stack::frame_top >= stack::frame_end || stack::top + 1 >= stack::value_end) return false;
  // (A word after the step that holds an op now would take the sum as its
  // left operand: the instructions compiled do that.)
  if (op[8].code == Code::kCheckNext && operator_value(context, globals, op + 8) != nullptr) return false;
  Cell* target = quiet_field(op->cell);
  const Cell value = target != nullptr ? stepped_value(context, globals, op, *target) : kNotShortcut;
  if (value.is(TYPE_VALUE)) return false;
  *target = value;
  mark_field_set(op->cell);
  *stack::top++ = value;
  return true;
}

// A set-word's value stored into a quiet object's field as context::set
// would store it (the field marked set), when the word names one and
// nothing is traced: whether it was. Called by kSetEnd as it pops the
// set-word's record, which still holds the set-word as it was bound when
// its value began: that is the word stored through, not the instruction's
// cell, since code run for the value may have bound the block (and the
// instruction with it) again, as making an object from it does.
[[gnu::noinline, gnu::noipa]] bool store_quiet_field(const Cell& instruction_word, const Cell& value) {
  static_cast<void>(instruction_word);
  const Cell& word = record_top->name;
  if (value.is(TYPE_UNSET) || trace::active()) return false;
  Cell* field = quiet_field(word);
  if (field == nullptr) return false;
  *field = value;
  mark_field_set(word);
  return true;
}

// An object's field a path's word key (its instruction key_op) names: a
// key written in the code (kValue) looked for where its site last found it
// (Op::field_key), and that learnt again when it is elsewhere; a key read
// from a word by a search of the object's words.
[[gnu::always_inline]] inline const Cell* object_field(const Cell& object, const Cell& key, const Op* key_op) {
  return field_at(object, key, key_op->code == Code::kValue ? key_op->field_key.index : kNoField, key_op);
}

// One step of a kQuickPath: the value a key (its instruction key_op) picks
// from a value as the path would, when that neither raises nor runs code:
// a block's cell by an integer, an object's field by a word, a map's value
// (kept in held) by any key a map can hold (a look-up by text hashes and
// compares, nothing more). Null when the step is not one of these.
[[gnu::noinline]] const Cell* keyed_step(const Cell& value, const Cell& key, const Op* key_op, Cell* held);
[[gnu::always_inline]] inline const Cell* path_step(const Cell& value, const Cell& key, const Op* key_op,
                                                    Cell* held) {
  if (value.is(TYPE_BLOCK)) return key.is(TYPE_INTEGER) ? picked_cell(value, key.int_at2()) : nullptr;
  return keyed_step(value, key, key_op, held);
}
// path_step's steps into objects, maps, strings and binaries (a string's
// char or a binary's byte by an integer key, as pick reads it: none out of
// range), and into pairs,
// dates, times and tuples (scalar_paths.h). (A file's or url's path joins
// its key instead: the general way takes those.)
// keyed_step's step into a pair: its axis by the word last found to name
// it (`p/x`, `n/y`, the commonest) at once, with no call; by any other key
// as scalar_paths reads it. (A function of its own, called last, so that
// keyed_step's other ways keep their registers.)
[[gnu::noinline]] const Cell* pair_step(const Cell& value, const Cell& key, Cell* held) {
  if (const int32_t axis = pair::get_axis(key); axis != 0) [[likely]] {
    *held = integer_cell(axis == 1 ? pair::x_of(value) : pair::y_of(value));
    return held;
  }
  return scalar_paths::read(value, key, held) ? held : nullptr;
}
// keyed_step's step into a date: its part (`d/month`, `d/weekday`) as
// date! reads it, with no walk past the other scalars. (A function of its
// own, reached by a jump, so that keyed_step's other ways keep their
// registers; a test of the date in other_word_step cost every map's and
// object's word key two instructions.)
[[gnu::noinline]] const Cell* date_part_step(const Cell& value, const Cell& key, Cell* held) {
  return scalar_paths::read_date(value, key, held) ? held : nullptr;
}
[[gnu::noinline]] const Cell* keyed_step(const Cell& value, const Cell& key, const Op* key_op, Cell* held) {
  const TypeId type = key.type();
  if (type == TYPE_INTEGER && value.is(TYPE_STRING)) {
    *held = picked_char(value, key.int_at2());
    return held;
  }
  if (type == TYPE_INTEGER && value.is(TYPE_BINARY)) {
    *held = picked_byte(value, key.int_at2());
    return held;
  }
  const bool word = type >= TYPE_WORD && type <= TYPE_GET_WORD;  // word!, set-word!, lit-word!, get-word!
  if (value.is(TYPE_OBJECT)) return word ? object_field(value, key, key_op) : nullptr;
  if (value.is(TYPE_MAP) && map::key_type_q(type)) return map::value_at(value, key);
  // A pair's axis (pair_step), any other scalar's part (`d/year`, `c/2`)
  // as its type reads it.
  if (value.is(TYPE_PAIR)) return pair_step(value, key, held);
  if (value.is(TYPE_DATE)) return date_part_step(value, key, held);
  return scalar_paths::read(value, key, held) ? held : nullptr;
}

// path_step by a word written in the code (key_op, its kValue: a field's
// or an axis's name, `node/key`, `p/x`), the commonest keys of records and
// positions: an object's field where its site last found it (object_field's
// way) and a pair's axis by the words last found to name them (pair_step's
// first way), in line, with no call; anything else (a map's entry, a date's
// part, a word not yet known to name an axis) by path_step, out of line.
[[gnu::noinline]] const Cell* other_word_step(const Cell& value, const Op* key_op, Cell* held) {
  return path_step(value, key_op->cell, key_op, held);
}
[[gnu::always_inline]] inline const Cell* word_key_step(const Cell& value, const Op* key_op, Cell* held) {
  if (value.is(TYPE_OBJECT)) [[likely]]
    return field_at(value, key_op->cell, key_op->field_key.index, key_op);
  if (value.is(TYPE_PAIR)) {
    const uint32_t symbol = word::symbol_of(key_op->cell);
    if (symbol == pair::axis_symbols[0]) {
      *held = integer_cell(pair::x_of(value));
      return held;
    }
    if (symbol == pair::axis_symbols[1]) {
      *held = integer_cell(pair::y_of(value));
      return held;
    }
  }
  return other_word_step(value, key_op, held);
}

// A simple instruction's value (simple_value) when it is not in its usual
// place: a local read while its function does not run, a word looked up.
// Such a word is mostly a field of the object whose method runs (`items`
// in `items/:i`), its values a heap block: read from there first, with no
// test of the global and running contexts (neither is such a context; a
// global word compiles to kGlobal and the running function's to kLocal),
// as peek_other would read it. Anything else is peek's.
[[gnu::noinline]] const Cell* looked_up_value(const Op* op) {
  const Cell& word = op->cell;
  if (const Cell* kept = kept_field(word)) return kept;
  const NodeId context = word::context_of(word);
  const int32_t index = word::index_of(word);
  if (context != 0 && index >= 0) {
    const Cell* context_cell = memory::buffer_of(context)->cells();
    if (!(context_cell->header & flags::kStackValues)) {
      SeriesBuffer* values = memory::buffer_of(context::values_of(*context_cell));
      if (static_cast<uint32_t>(index) < values->cell_count()) {
        keep_values(context, values);
        return values->cells() + index;
      }
    }
  }
  return peek(word);
}

// simple_value for the paths and operands below, the look-up kept out of line.
[[gnu::always_inline]] inline const Cell* element_value(const Cell* locals, const Cell* globals, const Op* op) {
  if (op->code == Code::kLocal && locals != nullptr) return locals + op->word_slot;
  if (op->code == Code::kGlobal) return globals + op->word_slot;
  if (op->code == Code::kValue) return &op->cell;
  return looked_up_value(op);
}

[[gnu::noinline]] Cell whole_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
[[gnu::noinline]] Cell expression_key_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* inner);

// A path's paren key of one expression (its kParenBegin at paren, whose
// expression_key is set): its value, at computed or where it lies, or null
// when it cannot be worked out in registers. The commonest keys of a grid,
// a word of the running function or of the globals alone (`grid/(y)`) and
// + or - of such a local and an integer (`t/(i + 1)`, `row/(j - 1)`), are
// worked out here with no call, as quick_value works them out (a value
// that would run code, an overflow or an op no longer the one compiled
// goes on to expression_key_value, which declines or answers alike);
// anything else is expression_key_value's.
[[gnu::always_inline]] inline const Cell* paren_key(const Plan* plan, Cell* locals, const Cell* globals,
                                                    const Op* paren, Cell* computed) {
  const Op* inner = paren + 2;  // after the paren's kStatement
  if (locals != nullptr && inner->code == Code::kQuick && (inner->flags & code_flags::kOneOperator) &&
      inner->quick.operands == operand_pair(Operand::kLocal, Operand::kValue)) [[likely]] {
    // (The kQuick, its kExpressionBegin, the local, the operator, the
    // integer: the operator's word is global, the compiler saw to it.)
    const Cell& left = locals[inner[2].word_slot];
    const Op* operation = inner + 3;
    const Fused fused = operation->operation.fused;
    int32_t result;
    if (left.is(TYPE_INTEGER) && low_word(globals[operation->word_slot]) == operation->operation.identity &&
        inner[5].code != Code::kCheckNext &&
        ((fused == Fused::kAdd && !__builtin_add_overflow(left.int_at2(), inner[4].cell.int_at2(), &result)) ||
         (fused == Fused::kSubtract && !__builtin_sub_overflow(left.int_at2(), inner[4].cell.int_at2(), &result))))
        [[likely]] {
      *computed = integer_cell(result);
      return computed;
    }
  } else if (inner->code == Code::kLocal && locals != nullptr) {
    // (A word alone: the paren's kBlockEnd right after it, no word to look at.)
    if (plain(locals[inner->word_slot])) return locals + inner->word_slot;
  } else if (inner->code == Code::kGlobal) {
    if (plain(globals[inner->word_slot])) return globals + inner->word_slot;
  }
  *computed = expression_key_value(plan, locals, globals, inner);
  return computed->is(TYPE_VALUE) ? nullptr : computed;
}
[[gnu::noinline]] const Cell* paren_path_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                               Cell* held);

// The value a path (its kQuickPath at op) reads in place, when every step
// is one path_step takes and the value found is plain (a callee found is
// called by the path: its kGeneric does that); null otherwise.
[[gnu::always_inline]] inline const Cell* plain_path_value(Cell* locals, const Cell* globals, const Op* op,
                                                           Cell* held);
[[gnu::always_inline]] inline const Cell* path_value(const Plan* plan, Cell* locals, const Cell* globals,
                                                     const Op* op, Cell* held) {
  if (op->quick_path.parens != 0) [[unlikely]]
    return paren_path_value(plan, locals, globals, op, held);
  return plain_path_value(locals, globals, op, held);
}
// path_value of a path with no parens.
[[gnu::always_inline]] inline const Cell* plain_path_value(Cell* locals, const Cell* globals, const Op* op,
                                                           Cell* held) {
  const Cell* value = element_value(locals, globals, op + 1);
  const uint32_t count = op->quick_path.elements;
  for (uint32_t i = 1; i < count; ++i) {
    if (value == nullptr) return nullptr;
    const Op* key_op = op + 1 + i;
    const Cell* key = element_value(locals, globals, key_op);
    if (key == nullptr) return nullptr;
    value = path_step(*value, *key, key_op, held);
  }
  return value != nullptr && plain(*value) ? value : nullptr;
}

// path_value of a path with paren keys: each paren's expression worked out
// in registers (whole_value), when it can be, as its key. The keys are
// worked out in turn between the steps, as the interpreter takes them;
// none of them can raise, run code or change a value, so none sees the
// steps before it or the frame the paren would have borrowed.
// A paren of one path of simple elements (`board/(ln/1)`, the commonest
// key; its kParenBegin's path_key, decided when compiled) is that path read
// here, as whole_value would read it, and the cell it finds is the key
// where it lies: the step reads it before anything could change it.
// A word and one paren key of one expression (`code/(pc + 1)`, the
// commonest) is read with no walk over the elements.
[[gnu::noinline]] const Cell* paren_path_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                               Cell* held) {
  const Cell* value = element_value(locals, globals, op + 1);
  Cell computed;
  if (op->quick_path.elements == 2 && op[2].paren_begin.expression_key) [[likely]] {
    if (value == nullptr) return nullptr;
    const Cell* key = paren_key(plan, locals, globals, op + 2, &computed);
    if (key == nullptr) return nullptr;
    value = path_step(*value, *key, op + 2, held);
    return value != nullptr && plain(*value) ? value : nullptr;
  }
  const Op* const last = op + op->jump - 1;  // the path's kGeneric
  const Op* key_op = op + 2;
  Cell inner_held;
  while (key_op != last) {
    if (value == nullptr) return nullptr;
    const Op* const at = key_op;
    const Cell* key;
    if (at->code != Code::kParenBegin) {
      key = element_value(locals, globals, at);
      ++key_op;
    } else if (at->paren_begin.path_key) {
      key = plain_path_value(locals, globals, at + 2, &inner_held);
      key_op += at->jump;
    } else if (at->paren_begin.expression_key) {
      key = paren_key(plan, locals, globals, at, &computed);
      key_op += at->jump;
    } else {
      computed = whole_value(plan, locals, globals, at);
      if (computed.is(TYPE_VALUE)) return nullptr;
      key = &computed;
      key_op += at->jump;
    }
    if (key == nullptr) return nullptr;
    value = path_step(*value, *key, at, held);
  }
  return value != nullptr && plain(*value) ? value : nullptr;
}

// An operator instruction's op, as its word holds it now (null: no op now).
[[gnu::always_inline]] inline const Cell* operator_value(const Context& context, const Cell* globals,
                                                         const Op* op) {
  const Cell* value = op->access == Access::kGlobal                               ? globals + op->word_slot
                      : op->access == Access::kLocal && context.locals != nullptr ? context.locals + op->word_slot
                                                                                  : peek(op->cell);
  return value != nullptr && value->is(TYPE_OP) ? value : nullptr;
}

// An operator's integer operation on two integers: its result, by value
// (kNotShortcut for none).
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
    // A zero divisor and the minimum by -1 raise: the action's call does.
    case Fused::kRemainder:
      if (b == 0 || (b == -1 && a == INT32_MIN)) return kNotShortcut;
      return integer_cell(a % b);
    case Fused::kDivide:
      // A division that comes out whole is an integer, one that does not
      // the exact float (below); by zero and the one that overflows raise
      // in the action.
      if (b == 0 || (b == -1 && a == INT32_MIN)) return kNotShortcut;
      if (a % b == 0) return integer_cell(a / b);
      op = kOpDivide;
      break;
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
  if (!left.is(TYPE_INTEGER) || low_word(*value) != op->operation.identity) return kNotShortcut;
  const Cell* right = simple_value(context, globals, op + 1);
  if (right == nullptr || !right->is(TYPE_INTEGER)) return kNotShortcut;
  return fused_operation(op->operation.fused, left.int_at2(), right->int_at2());
}

// The cell at index of the running block (read while the plan stands).
[[gnu::always_inline]] inline const Cell& cell_at(const Context& context, uint32_t index) {
  return memory::buffer_of(context.node)->cells()[index];
}

// The leaves of the ops operator_leaf answered for last, by the op's info
// node: the op's cell whole (a cell of no type: none), its leaf, and the
// plain types each argument takes (bit n: type id n). An op's leaf and its
// callee's interface never change once its cache is built, so an entry
// holds until the collector's sweep empties the memo (forget_learnt_callees):
// a freed op's nodes may come back as another's.
struct OperatorLeaf {
  Cell op;
  upcalls::CompiledLeaf leaf;
  uint64_t left_types;
  uint64_t right_types;
};
constexpr uint32_t kOperatorLeaves = 16;
OperatorLeaf operator_leaves[kOperatorLeaves];

void forget_operator_leaves() {
  for (OperatorLeaf& entry : operator_leaves) entry.op = kNotShortcut;
}

[[gnu::always_inline]] inline bool takes_type(uint64_t types, TypeId type) {
  return type < 64 && ((types >> type) & 1);
}

// The plain types (plain) that an argument's typeset bits (typeset_bits) take.
uint64_t plain_types(uint64_t typeset) {
  constexpr uint64_t kNotPlain = kCallableTypes | type_bit(TYPE_OP) | type_bit(TYPE_UNSET);
  uint64_t types = 0;
  for (TypeId type = 0; type < 64; ++type)
    if (typeset_bits_have(typeset, type) && !in_types(kNotPlain, type)) types |= uint64_t{1} << type;
  return types;
}

// unknown_operator_leaf's op that has a leaf: the memo's entry filled
// when its interface is read, and the leaf asked.
[[gnu::noinline]] bool remember_operator_leaf(const Cell& operation, upcalls::CompiledLeaf leaf, const Cell& left,
                                              const Cell& right, Cell* result) {
  const Cell function = operator_function(operation);
  // The interface from the callee shapes' memo, or from its cache when
  // that is built (reading it then allocates nothing); else the general
  // call builds it.
  const NodeId info = function::info_node(function);
  if (callee_shapes[info % kCalleeShapes].info != info &&
      !memory::buffer_of(info)->cells()[function::kInfoCache].is(TYPE_BLOCK))
    return false;
  const CalleeShape& shape = callee_shape(function);
  const uint32_t left_header = shape.entry_headers[0];
  const uint32_t right_header = shape.entry_headers[1];
  if (shape.count < 2 || (left_header & flags::kTypeMask) != TYPE_TYPESET ||
      (right_header & flags::kTypeMask) != TYPE_TYPESET || (left_header & kArgumentKindMask) != kPlainArgument ||
      (right_header & kArgumentKindMask) != kPlainArgument)
    return false;
  OperatorLeaf& entry = operator_leaves[operation.data3 % kOperatorLeaves];
  entry.op = operation;
  entry.leaf = leaf;
  entry.left_types = plain_types(shape.entry_bits[0]);
  entry.right_types = plain_types(shape.entry_bits[1]);
  if (!takes_type(entry.left_types, left.type()) || !takes_type(entry.right_types, right.type())) return false;
  const Cell arguments[2] = {left, right};
  const Cell value = leaf(arguments);
  if (value.is(TYPE_VALUE)) return false;
  *result = value;
  return true;
}

// The leaf of an op made from an action (+ from add, ** from power): the
// action's leaf for its first argument's datatype, as the action's call
// dispatches on it (datatype_registry.h), asked when that datatype has
// one. One function per action slot, so that the memo keeps it as it keeps
// a native's leaf.
template <uint32_t kSlot>
Cell action_operator_leaf(const Cell* arguments) {
  const LeafHandler leaf = action_leaf(arguments[0].type(), kSlot);
  return leaf != nullptr ? leaf(arguments) : Cell{};
}
template <size_t... kSlots>
constexpr std::array<upcalls::CompiledLeaf, sizeof...(kSlots)> action_operator_leaf_table(
    std::index_sequence<kSlots...>) {
  return {&action_operator_leaf<static_cast<uint32_t>(kSlots)>...};
}
constexpr auto kActionOperatorLeaves =
    action_operator_leaf_table(std::make_index_sequence<action_rows::kSlotsPerRow>());

// operator_leaf for an op not in the memo: its leaf looked up (a native's,
// an action's, a compiled library function's or a routine's). An op with
// none (made from a function of Kel code, an action no datatype has a
// leaf of) is remembered taking no types, so that it is declined at once
// while its call follows each time.
[[gnu::noinline]] bool unknown_operator_leaf(const Cell& operation, const Cell& left, const Cell& right,
                                             Cell* result) {
  const TypeId source = native::op_source_type(operation);
  upcalls::CompiledLeaf leaf = nullptr;
  if (source == TYPE_NATIVE) {
    leaf = natives::leaf(native::number_of(operation));
  } else if (source == TYPE_ACTION) {
    const uint32_t slot = native::number_of(operation);
    if (slot < action_rows::kSlotsPerRow && action_rows::leafy[slot]) leaf = kActionOperatorLeaves[slot];
  } else if (source == TYPE_FUNCTION || source == TYPE_ROUTINE) {
    // (A routine's leaf, >>'s from shift-right, by its row, as a call site finds it.)
    const Cell& code = memory::buffer_of(function::info_node(operation))->cells()[function::kInfoCode];
    leaf = !code.is(TYPE_INTEGER)      ? nullptr
           : source == TYPE_FUNCTION ? upcalls::table.compiled_leaf(code.int_at2())
                                     : upcalls::table.routine_leaf(code.int_at2());
  }
  if (leaf == nullptr) {
    OperatorLeaf& entry = operator_leaves[operation.data3 % kOperatorLeaves];
    entry.op = operation;
    entry.leaf = nullptr;
    entry.left_types = entry.right_types = 0;
    return false;
  }
  if (trace::active() || !plain(left) || !plain(right)) return false;
  return remember_operator_leaf(operation, leaf, left, right, result);
}

// asked_leaf's call of the leaf (below).
[[gnu::noinline]] bool called_leaf(const OperatorLeaf& known, const Cell& left, const Cell& right, Cell* result) {
  if (trace::active() || !takes_type(known.left_types, left.type()) || !takes_type(known.right_types, right.type()))
    return false;
  const Cell arguments[2] = {left, right};
  const Cell value = known.leaf(arguments);
  if (value.is(TYPE_VALUE)) return false;
  *result = value;
  return true;
}
// An op made from a native with a leaf (natives.h), or from a library
// function compiled to C++ with one (//'s modulo, compiled.h), on any two
// values: the leaf's answer in result, when it gives one. The leaf is
// asked only for plain values its callee's arguments take, and only while
// nothing is traced (a call the tracer would report), with the callee's
// interface read without allocating (the general call builds it): the call
// would give the same answer and could neither raise nor run code, so
// nothing would see the frame the operator's call would open.
[[gnu::always_inline]] inline bool asked_leaf(const Cell& operation, const Cell& left, const Cell& right,
                                              Cell* result) {
  const OperatorLeaf& known = operator_leaves[operation.data3 % kOperatorLeaves];
  if (((low_word(known.op) ^ low_word(operation)) |
       ((known.op.data2 ^ operation.data2) | uint64_t{known.op.data3 ^ operation.data3} << 32)) != 0) [[unlikely]]
    return unknown_operator_leaf(operation, left, right, result);
  // (//, the commonest, on two integers: its leaf's first answer in
  // line. The leaf's call needs registers saved around it, the answer
  // none.)
  if (known.leaf == upcalls::table.modulo_leaf && left.is(TYPE_INTEGER) && right.is(TYPE_INTEGER) &&
      !trace::active() && takes_type(known.left_types, TYPE_INTEGER) && takes_type(known.right_types, TYPE_INTEGER)) {
    int32_t quick;
    if (integer::quick_modulo(left.int_at2(), right.int_at2(), &quick)) [[likely]] {
      *result = integer_cell(quick);
      return true;
    }
  }
  return called_leaf(known, left, right, result);
}
[[gnu::noinline]] bool operator_leaf(const Cell& operation, const Cell& left, const Cell& right, Cell* result) {
  return asked_leaf(operation, left, right, result);
}

bool float_operation(Fused fused, const Cell& operation, const Cell& left, const Cell& right, Cell* result);
bool other_operation(Fused fused, const Cell& operation, const Cell& left, const Cell& right, Cell* result);

// =, <> or == (an equality fused, its op's native telling == apart) with a
// word, none or logic first, answered as its native's compare would
// (word_equality.h): false for anything else. (`player = 'X`,
// `board/:i <> '_`, the commonest comparisons of symbols.) A second value
// that is a function or an op is not an operand yet: the word that holds
// it (compiled as a value's operand when it held a value) now calls it,
// which the general evaluation does.
[[gnu::always_inline]] inline bool word_operation(Fused fused, const Cell& operation, const Cell& left,
                                                  const Cell& right, Cell* result) {
  if (fused != Fused::kEqual && fused != Fused::kNotEqual) return false;
  const bool strict = native::number_of(operation) == static_cast<uint32_t>(natives::Native::strict_equal_q);
  bool equal;
  if (!word::equality_answered(left, right, strict, &equal)) return false;
  // (A function or an op is never equal to a word, none or logic: only an
  // answer of unequal needs the check.)
  if (!equal && !plain(right)) [[unlikely]] return false;
  *result = logic_cell(equal != (fused == Fused::kNotEqual));
  return true;
}

// other_operation's first answers, in line where it is asked at once:
// two chars compared by code point, two words by symbol for an equality;
// false for anything else.
[[gnu::always_inline]] inline bool chars_or_words(TypeId type, Fused fused, const Cell& operation, const Cell& left,
                                                  const Cell& right, Cell* result) {
  if (type == TYPE_CHAR) {
    *result = fused_operation(fused, static_cast<int32_t>(left.data2), static_cast<int32_t>(right.data2));
    return true;
  }
  if (type == TYPE_WORD && fused <= Fused::kNotEqual) {
    const uint32_t s1 = left.data2;
    const uint32_t s2 = right.data2;
    const bool equal =
        s1 == s2 || (native::number_of(operation) != static_cast<uint32_t>(natives::Native::strict_equal_q) &&
                     symbol::resolve(s1) == symbol::resolve(s2));
    *result = logic_cell(equal != (fused == Fused::kNotEqual));
    return true;
  }
  return false;
}
// A one-operator kQuick expression (op) on values other than two integers
// (`op = "+"`, `name < other`, `x * 0.5`, an integer sum that overflows):
// float_operation's answer (below) when one is a float, else its native's
// or action's leaf's (operator_leaf), worked out in registers, by
// other_operation (below), which answers two chars, words or strings
// first; kNotShortcut when there is none. Tried only where quick_value declined,
// out of line, so that the integer paths keep their registers.
Cell chain_operator_leaf(const Context& context, const Cell* globals, const Op* op);
[[gnu::noinline]] inline Cell quick_operator_leaf(const Context& context, const Cell* globals, const Op* op) {
  if (op->code != Code::kQuick) return kNotShortcut;
  if (!(op->flags & code_flags::kOneOperator)) return chain_operator_leaf(context, globals, op);
  const Op* operation = op + 3;
  const Cell* left = simple_value(context, globals, op + 2);
  if (left == nullptr) return kNotShortcut;
  const Cell* value = operation->access == Access::kGlobal ? globals + operation->word_slot
                                                            : operator_value(context, globals, operation);
  if (value == nullptr || low_word(*value) != operation->operation.identity) return kNotShortcut;
  const Cell* right = simple_value(context, globals, op + 4);
  if (right == nullptr) return kNotShortcut;
  if (op[5].code == Code::kCheckNext && operator_value(context, globals, op + 5) != nullptr) return kNotShortcut;
  Cell answer;
  // (Two chars or two words compared, the commonest here (`c = #"a"`,
  // `p = 'x`), in line: other_operation's answer with no call.)
  const Fused fused = operation->operation.fused;
  const TypeId type = left->type();
  if (type == right->type() && fused >= Fused::kEqual && fused <= Fused::kGreaterOrEqual &&
      chars_or_words(type, fused, *value, *left, *right, &answer))
    return answer;
  return other_operation(fused, *value, *left, *right, &answer) ? answer : kNotShortcut;
}

// A condition of one operator beside a literal that is no integer (op, its
// kQuick: `c = #"a"`, `s <> "yes"`, `w = 'add`, `d > 0.5`), as
// quick_operator_leaf answers it, its road chosen when compiled: the
// integer road, which such a literal declines at every run, is not tried.
// Two chars by a comparison (the commonest: text scanned a char at a
// time) and one word beside the same word by = or <> are answered here as
// other_operation answers them; anything else is other_operation's. An
// operator whose word is not global, or a word after the expression, is
// quick_operator_leaf's. kNotShortcut when there is no answer: the
// conditional runs as compiled.
[[gnu::always_inline]] inline Cell literal_condition(const Context& context, const Cell* globals, const Op* op) {
  const Op* operation = op + 3;
  if (operation->access != Access::kGlobal || op[5].code == Code::kCheckNext) [[unlikely]]
    return quick_operator_leaf(context, globals, op);
  const Cell* left = simple_value(context, globals, op + 2);
  const Cell* right = simple_value(context, globals, op + 4);
  const Cell& value = globals[operation->word_slot];
  if (left == nullptr || right == nullptr || low_word(value) != operation->operation.identity) return kNotShortcut;
  const Fused fused = operation->operation.fused;
  const TypeId type = left->type();
  if (type == right->type() && fused >= Fused::kEqual && fused <= Fused::kGreaterOrEqual) {
    if (type == TYPE_CHAR)
      return fused_operation(fused, static_cast<int32_t>(left->data2), static_cast<int32_t>(right->data2));
    // (The same symbol is equal by = and == alike; other_operation tells
    // the rest apart.)
    if (type == TYPE_WORD && fused <= Fused::kNotEqual && left->data2 == right->data2)
      return logic_cell(fused == Fused::kEqual);
  }
  Cell answer;
  return other_operation(fused, value, *left, *right, &answer) ? answer : kNotShortcut;
}

// A one-operator kQuick expression whose operands' places the compiler
// knew (Operand), its operator a word of the global context: the first
// value at op + 2, the operator at op + 3, its operand at op + 4.
template <Operand kLeft, Operand kRight>
[[gnu::always_inline]] inline Cell known_operands(const Context& context, const Cell* globals, const Op* op) {
  static_assert(kLeft != Operand::kOther && kRight != Operand::kOther);
  if ((kLeft == Operand::kLocal || kRight == Operand::kLocal) && context.locals == nullptr) return kNotShortcut;
  const Cell* left = kLeft == Operand::kLocal ? context.locals + op[2].word_slot
                     : kLeft == Operand::kGlobal ? globals + op[2].word_slot
                                                 : &op[2].cell;
  const Cell* right = kRight == Operand::kLocal ? context.locals + op[4].word_slot
                      : kRight == Operand::kGlobal ? globals + op[4].word_slot
                                                   : &op[4].cell;
  const Op* operation = op + 3;
  const Cell& value = globals[operation->word_slot];
  // (A known value is an integer: the compiler saw to it.)
  if ((kLeft != Operand::kValue && !left->is(TYPE_INTEGER)) || (kRight != Operand::kValue && !right->is(TYPE_INTEGER)) ||
      low_word(value) != operation->operation.identity)
    return kNotShortcut;
  if (op[5].code == Code::kCheckNext && operator_value(context, globals, op + 5) != nullptr) return kNotShortcut;
  return fused_operation(operation->operation.fused, left->int_at2(), right->int_at2());
}

// A kComputed, a path, a paren (below).
Cell computed_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
Cell computed_steps(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
Cell choice_whole(const Context& context, const Cell* globals, const Op* op);
// A switch decided in place (kQuickSwitch; plan_select.inc).
Cell switch_whole(const Context& context, const Cell* globals, const Op* op);

// first ... fifth of a block!, read in place (below); a quick body's
// condition that is a call (code_flags::kBodyCondition) and a call a leaf
// answers (`not tail? s` as an argument or a condition) too.
// (Passed the context's plan and locals alone: a context passed whole to a
// call would be stored in memory by each of the many places quick_value
// is inlined in.)
Cell quick_pick(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
// quick_pick's way for a pick (a kQuickCall with kPicks), for a caller
// that knows it is one.
Cell pick_in_place(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);

// A quick call of a native or action answered by its leaf (plan_calls.inc).
Cell leaf_call(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
// A native's call with fixed refinements (kQuickRefined) answered by its
// refined leaf (plan_calls.inc).
Cell refined_leaf_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);

// A quick call that is an operator's operand (kApplyCall): a pick read in
// place (pick_in_place), else its leaf's answer (leaf_call).
[[gnu::always_inline]] inline Cell call_operand(const Plan* plan, Cell* locals, const Cell* globals,
                                                const Op* call) {
  // (A pick straight to its own way: quick_pick would test its flag again.)
  return (call->flags & code_flags::kPicks) ? pick_in_place(plan, locals, globals, call)
                                            : leaf_call(plan, locals, globals, call);
}

// The codes computed_value works out: a kComputed expression, a path, a
// paren, an any or all of expressions worked out so, a switch decided in
// place (a value body's), a native's call with fixed refinements its
// refined leaf answers, a lit-word's word (one bit each, for one test).
constexpr uint64_t kComputedCodes = uint64_t{1} << static_cast<uint8_t>(Code::kComputed) |
                                    uint64_t{1} << static_cast<uint8_t>(Code::kLitWord) |
                                    uint64_t{1} << static_cast<uint8_t>(Code::kQuickPath) |
                                    uint64_t{1} << static_cast<uint8_t>(Code::kQuickRefined) |
                                    uint64_t{1} << static_cast<uint8_t>(Code::kParenBegin) |
                                    uint64_t{1} << static_cast<uint8_t>(Code::kChoiceBegin) |
                                    uint64_t{1} << static_cast<uint8_t>(Code::kQuickSwitch);
static_assert(static_cast<uint8_t>(Code::kLeave) < 64);

// The operand pairs other than (kLocal, kValue) whose places the compiler
// knows, each worked out by its own known_operands: one list for every
// switch over them, so a pair added is taken everywhere.
#define KEL_OTHER_KNOWN_PAIRS(X) \
  X(kLocal, kLocal) X(kLocal, kGlobal) X(kGlobal, kValue) X(kGlobal, kGlobal) \
  X(kGlobal, kLocal) X(kValue, kLocal) X(kValue, kGlobal)

// A lit-word alone (op, its kLitWord: an argument, `select m 'name`): its
// word, as the runner pushes it, unless the word after it holds an
// operator now (kNotShortcut).
[[gnu::always_inline]] inline Cell lit_word_value(const Context& context, const Cell* globals, const Op* op) {
  if (op[1].code == Code::kCheckNext && operator_value(context, globals, op + 1) != nullptr) return kNotShortcut;
  Cell word = op->cell;
  word.set_type(TYPE_WORD);
  return word;
}

// The value of the expression whose instructions start at op, worked out
// in registers when it runs nothing as things stand: a simple instruction
// whose value is plain, or a kQuick expression (a simple first value and
// operators on integers). kNotShortcut otherwise: nothing was changed.
[[gnu::always_inline]] inline Cell quick_value(const Context& context, const Cell* globals, const Op* op) {
  if (op->code == Code::kQuick && (op->flags & code_flags::kOneOperator)) [[likely]] {
    // A local and an integer (`n - 1`, `i < 10`), the commonest, before
    // the others' table.
    if (op->quick.operands == operand_pair(Operand::kLocal, Operand::kValue)) [[likely]]
      return known_operands<Operand::kLocal, Operand::kValue>(context, globals, op);
    switch (op->quick.operands) {
#define KEL_KNOWN_OPERANDS(left, right)                  \
  case operand_pair(Operand::left, Operand::right): \
    return known_operands<Operand::left, Operand::right>(context, globals, op);
      KEL_OTHER_KNOWN_PAIRS(KEL_KNOWN_OPERANDS)
#undef KEL_KNOWN_OPERANDS
      default: break;
    }
    // The commonest: one operator on integers (`n - 1`, `i < 10`). The op
    // its word holds is the one compiled when its header and number are
    // (the header holds the type).
    const Op* operation = op + 3;
    const Cell* left = simple_value(context, globals, op + 2);
    const Cell* value = operation->access == Access::kGlobal ? globals + operation->word_slot
                                                              : operator_value(context, globals, operation);
    if (left == nullptr || value == nullptr || !left->is(TYPE_INTEGER) ||
        low_word(*value) != operation->operation.identity)
      return kNotShortcut;
    const Cell* right = simple_value(context, globals, op + 4);
    if (right == nullptr || !right->is(TYPE_INTEGER)) return kNotShortcut;
    if (op[5].code == Code::kCheckNext && operator_value(context, globals, op + 5) != nullptr) return kNotShortcut;
    return fused_operation(operation->operation.fused, left->int_at2(), right->int_at2());
  }
  if (op->code != Code::kQuick) {
    if (op->code != Code::kValue && op->code != Code::kGlobal && op->code != Code::kLocal && op->code != Code::kWord)
      return op->code == Code::kQuickCall ? quick_pick(context.plan, context.locals, globals, op)
             : (uint64_t{1} << static_cast<uint8_t>(op->code)) & kComputedCodes
                 ? computed_value(context.plan, context.locals, globals, op)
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

// quick_value of a kQuick expression of more than one operator (op, its
// kQuick: `r * 9 + c + 1`, an index worked out from a row and a column),
// the same answer by the same tests, with the value so far an integer held
// in a register while each operator is +, - or * on two integers: an op a
// global word holds is the one compiled when its first two words are (the
// header holds the type), so no type is tested apart. Anything else (a
// first value that is no integer, an overflow, another operation) as
// quick_value takes it.
[[gnu::always_inline]] inline Cell operator_chain(const Context& context, const Cell* globals, const Op* op) {
  const Cell* found = simple_value(context, globals, op + 2);
  const Op* at = op + 3;  // after kQuick, kExpressionBegin and the first value
  if (found == nullptr || !found->is(TYPE_INTEGER) || at->code != Code::kOperator) [[unlikely]]
    return quick_value(context, globals, op);
  int32_t value = found->int_at2();
  do {
    const Cell* operation =
        at->access == Access::kGlobal ? globals + at->word_slot : operator_value(context, globals, at);
    if (operation == nullptr || low_word(*operation) != at->operation.identity) return kNotShortcut;
    const Cell* right = simple_value(context, globals, at + 1);
    if (right == nullptr || !right->is(TYPE_INTEGER)) return kNotShortcut;
    const Fused fused = at->operation.fused;
    const int32_t b = right->int_at2();
    at += 2;
    int32_t result;
    if (fused == Fused::kAdd && !__builtin_add_overflow(value, b, &result)) [[likely]] {
      value = result;
    } else if (fused == Fused::kMultiply && !__builtin_mul_overflow(value, b, &result)) {
      value = result;
    } else if (fused == Fused::kSubtract && !__builtin_sub_overflow(value, b, &result)) {
      value = result;
    } else {
      // (A comparison, a division, a remainder or an overflow: its answer
      // as quick_value's loop has it, which takes no operator after one
      // that is no integer.)
      const Cell answer = fused_operation(fused, value, b);
      if (!answer.is(TYPE_INTEGER)) {
        if (answer.is(TYPE_VALUE) || at->code == Code::kOperator) return kNotShortcut;
        if (at->code == Code::kCheckNext && operator_value(context, globals, at) != nullptr) return kNotShortcut;
        return answer;
      }
      value = answer.int_at2();
    }
  } while (at->code == Code::kOperator);
  if (at->code == Code::kCheckNext && operator_value(context, globals, at) != nullptr) return kNotShortcut;
  return integer_cell(value);
}

// --- Computed operands -----------------------------------------------------------------------
//
// An operand of an expression worked out in registers may be more than a
// simple value: a path read in place (kQuickPath), a pick read in place (a
// kQuickCall with kPicks), or a paren of one such expression. Nothing they
// read can raise or run code, so nothing would see the frames the general
// way opens for them (the paren's position, an operator's frame): their
// values are the ones the general way finds. Anything else (a key out of
// range, a value of another type, an operator no longer the one compiled)
// gives kNotShortcut, and the instructions after run the general way.

// An operator on two values one of which is a float: with a float or an
// integer beside it, by + - * / or an ordering, as float!'s handlers work
// them out (IEEE arithmetic, which raises nothing, the result a float! in
// the left cell, as the handler leaves it; an ordering false with a NaN,
// as C++'s is); anything else (an equality of floats, tolerant
// or strict by its native; a percent or a time beside it) asked of the op's
// native's or action's leaf. Out of line: the texts' and chars' ways keep
// their registers.
[[gnu::noinline]] bool float_operation(Fused fused, const Cell& operation, const Cell& left, const Cell& right,
                                       Cell* result) {
  const TypeId left_type = left.type();
  const TypeId right_type = right.type();
  if ((left_type != TYPE_FLOAT && left_type != TYPE_INTEGER) ||
      (right_type != TYPE_FLOAT && right_type != TYPE_INTEGER))
    return operator_leaf(operation, left, right, result);
  const double a = left_type == TYPE_FLOAT ? left.as_double() : static_cast<double>(left.int_at2());
  const double b = right_type == TYPE_FLOAT ? right.as_double() : static_cast<double>(right.int_at2());
  double value;
  switch (fused) {
    case Fused::kAdd: value = a + b; break;
    case Fused::kSubtract: value = a - b; break;
    case Fused::kMultiply: value = a * b; break;
    case Fused::kDivide: value = a / b; break;
    case Fused::kLesser: *result = logic_cell(a < b); return true;
    case Fused::kGreater: *result = logic_cell(a > b); return true;
    case Fused::kLesserOrEqual: *result = logic_cell(a <= b); return true;
    case Fused::kGreaterOrEqual: *result = logic_cell(a >= b); return true;
    // (A remainder too, which calls fmod: a call here cost the others the
    // registers it saves.)
    default: return operator_leaf(operation, left, right, result);
  }
  *result = left;
  result->set_type(TYPE_FLOAT);
  result->set_double(value);
  return true;
}

// An operator on a pair and a pair or an integer (`pos + d`, `p - q`,
// `size * 2`, `p = q`), as pair!'s handlers and the comparisons work it
// out, with no leaf looked up and no call: + - * and an exact / by
// integer_axes (the left cell with its axes changed), two pairs compared
// by x, then y. Anything else declined (an axis that leaves the integers,
// which pair! redoes as a point; a division by zero; a pair beside an
// integer compared), and so is any of it while tracing, as the leaves are.
[[gnu::noinline]] bool pair_operation(Fused fused, const Cell& left, const Cell& right, Cell* result) {
  if (trace::active()) [[unlikely]] return false;
  switch (fused) {
    case Fused::kAdd: return pair::integer_axes(kOpAdd, left, right, result);
    case Fused::kSubtract: return pair::integer_axes(kOpSubtract, left, right, result);
    case Fused::kMultiply: return pair::integer_axes(kOpMultiply, left, right, result);
    case Fused::kDivide: return pair::integer_axes(kOpDivide, left, right, result);
    default: break;
  }
  if (fused < Fused::kEqual || fused > Fused::kGreaterOrEqual || !right.is(TYPE_PAIR)) return false;
  const int32_t x1 = pair::x_of(left), x2 = pair::x_of(right);
  const int32_t y1 = pair::y_of(left), y2 = pair::y_of(right);
  const int32_t a = x1 != x2 ? x1 : y1;
  const int32_t b = x1 != x2 ? x2 : y2;
  *result = fused_operation(fused, a, b);
  return true;
}
// An operator on a date and a date or an integer (`d + 1`, `due - today`,
// `d <= stop`), as date!'s handlers and the comparisons work it out, with
// no leaf looked up and no call: a date and a number of days added or
// subtracted and two dates' days between by date::quick_math, two dates
// compared by date::order (= and == alike: the comparison is tolerant of
// the times for both). Anything else declined (a result outside the
// calendar, which raises; a time added), and so is any of it while
// tracing, as the leaves are.
[[gnu::noinline]] bool date_operation(Fused fused, const Cell& left, const Cell& right, Cell* result) {
  if (trace::active()) [[unlikely]] return false;
  switch (fused) {
    case Fused::kAdd: return date::quick_math(kOpAdd, left, right, result);
    case Fused::kSubtract: return date::quick_math(kOpSubtract, left, right, result);
    default: break;
  }
  if (fused < Fused::kEqual || fused > Fused::kGreaterOrEqual || !right.is(TYPE_DATE)) return false;
  *result = fused_operation(fused, date::order(left, right, kCmpEqual), 0);
  return true;
}
// other_operation's answer once two values of one type compared and a
// float beside a number have been tried: an equality of a word, none or
// logic by word_operation (an equality of words of two kinds), a pair's
// arithmetic and comparison by pair_operation, a date's by date_operation,
// anything else asked of the op's native's or action's leaf. (Out of line: the commonest ways before
// keep their registers. The pairs' way here rather than in other_operation:
// a test there re-laid the step loop's code, which calls it.)
[[gnu::noinline]] bool mixed_operation(Fused fused, const Cell& operation, const Cell& left, const Cell& right,
                                       Cell* result) {
  if (word_operation(fused, operation, left, right, result)) return true;
  if (left.is(TYPE_PAIR) && pair_operation(fused, left, right, result)) return true;
  if (left.is(TYPE_DATE) && date_operation(fused, left, right, result)) return true;
  return operator_leaf(operation, left, right, result);
}

// A comparison of two strings: string!'s comparison's order of them, as
// the comparison natives' leaf asks it (compare_texts), with no leaf
// looked up and no call: answers the same, raises nothing, allocates
// nothing. Declined while tracing, as the leaf is.
[[gnu::noinline]] bool string_operation(Fused fused, const Cell& operation, const Cell& left, const Cell& right,
                                        Cell* result) {
  if (trace::active()) [[unlikely]] return false;
  // (Fused from kEqual on, in its order, as the comparisons' codes.)
  static constexpr int32_t kCodes[] = {kCmpEqual, kCmpNotEqual, kCmpLesser, kCmpGreater, kCmpLesserOrEqual,
                                       kCmpGreaterOrEqual};
  static_assert(static_cast<int>(Fused::kGreaterOrEqual) - static_cast<int>(Fused::kEqual) == 5);
  const uint32_t at = static_cast<uint32_t>(fused) - static_cast<uint32_t>(Fused::kEqual);
  const int32_t code = fused == Fused::kEqual && native::number_of(operation) ==
                                                     static_cast<uint32_t>(natives::Native::strict_equal_q)
                           ? kCmpStrictEqual
                           : kCodes[at];
  // (An equality of short texts, the commonest, its bytes compared here;
  // what they leave is compare_strings'.)
  if (at <= 1) [[likely]] {
    const int32_t equal = string::short_texts_equal(left, right, code == kCmpStrictEqual);
    if (equal >= 0) [[likely]] {
      *result = logic_cell((equal != 0) == (fused == Fused::kEqual));
      return true;
    }
  }
  const int32_t order = string::compare_strings(&left, &right, code, false);
  bool answer;
  switch (fused) {
    case Fused::kNotEqual: answer = order != 0; break;
    case Fused::kLesser: answer = order < 0; break;
    case Fused::kGreater: answer = order > 0; break;
    case Fused::kLesserOrEqual: answer = order <= 0; break;
    case Fused::kGreaterOrEqual: answer = order >= 0; break;
    default: answer = order == 0; break;
  }
  *result = logic_cell(answer);
  return true;
}

// computed_operation on values other than two integers. Two floats, or a
// float beside a number, by float_operation (arithmetic on floats in a
// loop); two values of one type compared, the commonest in conditions,
// answered with no registers saved: two chars by code point, case and all, as the
// comparison natives compare them (two picks of strings compared); two
// words by symbol for an equality, as word_equality.h answers (one symbol
// is equal under = and ==; two differ under == and, folded, may match
// under = and <>); two strings by string_operation. Anything else by
// mixed_operation (an equality of words of two kinds, none or
// logic by word_operation; a pair's operations; the op's leaf).
// (A char, a word or a string is never a float, and a float never a word,
// none or logic, so the order changes no answer.)
[[gnu::noinline]] bool other_operation(Fused fused, const Cell& operation, const Cell& left, const Cell& right,
                                       Cell* result) {
  const TypeId type = left.type();
  if (type == right.type()) {
    if (type == TYPE_FLOAT) return float_operation(fused, operation, left, right, result);
    if (fused >= Fused::kEqual && fused <= Fused::kGreaterOrEqual) {
      if (chars_or_words(type, fused, operation, left, right, result)) return true;
      if (type == TYPE_STRING) return string_operation(fused, operation, left, right, result);
    }
  } else if (type == TYPE_FLOAT || right.is(TYPE_FLOAT)) {
    return float_operation(fused, operation, left, right, result);
  }
  return mixed_operation(fused, operation, left, right, result);
}

// An operator (its instruction op) done on two values when it is the op
// compiled and they are integers, or its native's leaf answers for them:
// false when not.
[[gnu::always_inline]] inline bool computed_operation(const Context& context, const Cell* globals, const Op* op,
                                                      const Cell& left, const Cell& right, Cell* result) {
  const Cell* value = op->access == Access::kGlobal ? globals + op->word_slot : operator_value(context, globals, op);
  if (value == nullptr || low_word(*value) != op->operation.identity) return false;
  if (!left.is(TYPE_INTEGER) || !right.is(TYPE_INTEGER)) [[unlikely]]
    return other_operation(op->operation.fused, *value, left, right, result);
  *result = fused_operation(op->operation.fused, left.int_at2(), right.int_at2());
  return !result->is(TYPE_VALUE);
}

// computed_operation of an operator whose word the compiler found in the
// global context (a step laid so only for such a word): read there, with
// no test of where it lies.
[[gnu::always_inline]] inline bool global_operation(const Cell* globals, const Op* op, const Cell& left,
                                                    const Cell& right, Cell* result) {
  const Cell& value = globals[op->word_slot];
  if (low_word(value) != op->operation.identity) return false;
  if (!left.is(TYPE_INTEGER) || !right.is(TYPE_INTEGER)) [[unlikely]]
    return other_operation(op->operation.fused, value, left, right, result);
  *result = fused_operation(op->operation.fused, left.int_at2(), right.int_at2());
  return !result->is(TYPE_VALUE);
}

// kApplyLocalPick and kinds like it: the cell of the local block at at[2]
// that an integer key picks, the operator at `at` applied to left and it.
// kOtherKinds when the head is no block or the key no integer (read as
// kApplyPath reads it), kDeclined when the key is out of range or the
// operator declines (not worked out in registers).
enum class PickedOperation : uint8_t { kDone, kDeclined, kOtherKinds };
[[gnu::always_inline]] inline PickedOperation local_pick_operation(const Cell* globals, const Cell* locals,
                                                                   const Op* at, const Cell& key,
                                                                   const Cell& left, Cell* result) {
  const Cell& head = locals[at[2].word_slot];
  if (!head.is(TYPE_BLOCK) || !key.is(TYPE_INTEGER)) [[unlikely]] return PickedOperation::kOtherKinds;
  const Cell* right = picked_cell(head, key.int_at2());
  if (right == nullptr || !global_operation(globals, at, left, *right, result)) return PickedOperation::kDeclined;
  return PickedOperation::kDone;
}

// computed_operation of an operand kept and the value after it (kApply:
// `a/1 = b/1`, `s/:i < s/:j`): two chars or two words compared in line,
// as other_operation compares them, with no call.
[[gnu::always_inline]] inline bool kept_operation(const Context& context, const Cell* globals, const Op* op,
                                                  const Cell& left, const Cell& right, Cell* result) {
  const Cell* value = op->access == Access::kGlobal ? globals + op->word_slot : operator_value(context, globals, op);
  if (value == nullptr || low_word(*value) != op->operation.identity) return false;
  if (!left.is(TYPE_INTEGER) || !right.is(TYPE_INTEGER)) [[unlikely]] {
    const Fused fused = op->operation.fused;
    const TypeId type = left.type();
    if (type == right.type() && fused >= Fused::kEqual && fused <= Fused::kGreaterOrEqual &&
        chars_or_words(type, fused, *value, left, right, result))
      return true;
    return other_operation(fused, *value, left, right, result);
  }
  *result = fused_operation(op->operation.fused, left.int_at2(), right.int_at2());
  return !result->is(TYPE_VALUE);
}

// = or <> (its instruction op, fused so; == its op's native telling it
// apart) on a word and the word written after it (op + 1), when its word
// holds the op compiled: the answer in result, as other_operation gives it
// for two words (one symbol is equal under = and ==; two differ under ==
// and, folded, may match under = and <>). False for anything else, left
// to computed_operation. (Its steps are laid only for an operator word
// of the global context.)
[[gnu::always_inline]] inline bool word_value_operation(const Cell* globals, const Op* op, const Cell& left,
                                                        Cell* result) {
  if (!left.is(TYPE_WORD)) [[unlikely]] return false;
  const Cell& operation = globals[op->word_slot];
  if (low_word(operation) != op->operation.identity) [[unlikely]] return false;
  const uint32_t s1 = left.data2;
  const uint32_t s2 = op[1].cell.data2;
  const bool equal = s1 == s2 || (native::number_of(operation) != static_cast<uint32_t>(natives::Native::strict_equal_q) &&
                                  symbol::resolve(s1) == symbol::resolve(s2));
  *result = logic_cell(equal != (op->operation.fused == Fused::kNotEqual));
  return true;
}

// An operator with no integer operation of its own (its instruction op:
// `//`, an op made from max or from a library function compiled with a
// leaf) done on two values, when its word holds the op compiled and the
// op's leaf answers for them (operator_leaf): false when not, and the
// expression then runs its instructions, which call the op.
// (An operator word of the global context, the commonest, is read with
// no call: the leaf's quick answers then need no registers saved.)
[[gnu::noinline]] bool other_leaf_operation(const Context& context, const Cell* globals, const Op* op,
                                            const Cell& left, const Cell& right, Cell* result) {
  const Cell* value = operator_value(context, globals, op);
  if (value == nullptr || low_word(*value) != op->operation.identity) return false;
  return asked_leaf(*value, left, right, result);
}
[[gnu::noinline]] bool leaf_operation(const Context& context, const Cell* globals, const Op* op, const Cell& left,
                                      const Cell& right, Cell* result) {
  if (op->access != Access::kGlobal) [[unlikely]] return other_leaf_operation(context, globals, op, left, right, result);
  const Cell& value = globals[op->word_slot];
  if (low_word(value) != op->operation.identity) return false;
  return asked_leaf(value, left, right, result);
}

// quick_operator_leaf of a kQuick expression of more than one operator
// (op, its kQuick: `x * 0.5 + dx`, `n // 10 + 1`, a product that leaves
// the integers, `a * b + c`), which quick_value declines once a value is
// no integer: each operator applied in turn, left to right, as the
// expression's steps apply one to a simple operand (kApplySimple: two
// integers by its fused operation, other values by other_operation; an op
// of no integer operation of its own, kApplySimpleLeaf, by its leaf), each
// its word's op the one compiled and each operand plain. kNotShortcut when
// one declines (the expression's instructions then run the general way,
// from the start: nothing here raised or changed anything).
// (Out of line and only where quick_value declined: the integer chains
// keep their way and registers.)
// Only integers, floats and chars are taken, on either side of each
// operator: the values of other kinds (pairs, tuples, texts, logic) would
// have their leaves asked to decline at each run, as many ops have none
// for them, and the general way then does the work anyway.
[[gnu::always_inline]] inline bool chain_operand(const Cell& value) {
  constexpr uint64_t kTaken = type_bit(TYPE_INTEGER) | type_bit(TYPE_FLOAT) | type_bit(TYPE_CHAR);
  return in_types(kTaken, value.type());
}
[[gnu::noinline]] Cell chain_operator_leaf(const Context& context, const Cell* globals, const Op* op) {
  const Cell* found = simple_value(context, globals, op + 2);
  if (found == nullptr || !chain_operand(*found)) return kNotShortcut;
  Cell value = *found;
  const Op* at = op + 3;  // after kQuick, kExpressionBegin and the first value
  for (; at->code == Code::kOperator; at += 2) {
    const Cell* right = simple_value(context, globals, at + 1);
    if (right == nullptr || !chain_operand(value) || !chain_operand(*right)) return kNotShortcut;
    const Cell* operation =
        at->access == Access::kGlobal ? globals + at->word_slot : operator_value(context, globals, at);
    if (operation == nullptr || low_word(*operation) != at->operation.identity) return kNotShortcut;
    const Fused fused = at->operation.fused;
    Cell result;
    if (fused == Fused::kNone) {
      if (!operator_leaf(*operation, value, *right, &result)) return kNotShortcut;
    } else if (value.is(TYPE_INTEGER) && right->is(TYPE_INTEGER)) {
      result = fused_operation(fused, value.int_at2(), right->int_at2());
      if (result.is(TYPE_VALUE)) return kNotShortcut;
    } else if (value.is(TYPE_FLOAT) || right->is(TYPE_FLOAT)) {
      // (other_operation's first way for a float beside anything, asked at once.)
      if (!float_operation(fused, *operation, value, *right, &result)) return kNotShortcut;
    } else if (!other_operation(fused, *operation, value, *right, &result)) {
      return kNotShortcut;
    }
    value = result;
  }
  if (at->code == Code::kCheckNext && operator_value(context, globals, at) != nullptr) return kNotShortcut;
  return value;
}

// computed_value's work for a path or a paren worked out in registers
// whole (a set-word's value, an argument), the look at the word after it
// included; an any or all (whole_choice) and a switch decided in
// place (switch_whole) handed on at once; a refined native's call
// (kQuickRefined) told from a paren where the paren's shape fails
// (path_or_paren_value), so that a plain paren pays no test for it. (A small function of its own
// that only chooses, so that a choice's way pays for none of the registers
// and frame a path's or a paren's work needs: each way a tail call.)
[[gnu::noinline]] Cell path_or_paren_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
[[gnu::noinline]] Cell path_whole(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
[[gnu::noinline]] Cell path_of_elements(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
[[gnu::noinline, gnu::noipa]] Cell path_through_blocks(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
// An any or all worked out whole in registers, by the way its compiler
// chose (choice.test, choice_test::Whole): one of the functions below,
// taken from a table by that byte, with no test of it (a tail call).
using WholeChoice = Cell (*)(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
extern const WholeChoice kWholeChoices[4];
[[gnu::always_inline]] inline Cell whole_choice(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  return kWholeChoices[op->choice.test](plan, locals, globals, op);
}
[[gnu::noinline]] Cell switch_in_registers(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
[[gnu::noinline]] Cell whole_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  // (From kQuickSwitch on, the codes of the mask are kQuickSwitch and
  // kChoiceBegin: one test for both keeps a path's and a paren's way as
  // it was.)
  static_assert(Code::kChoiceBegin > Code::kQuickSwitch && Code::kQuickPath < Code::kQuickSwitch &&
                Code::kParenBegin < Code::kQuickSwitch && Code::kComputed < Code::kQuickSwitch);
  if (op->code >= Code::kQuickSwitch) [[unlikely]]
    return op->code == Code::kChoiceBegin ? whole_choice(plan, locals, globals, op)
                                          : switch_in_registers(plan, locals, globals, op);
  // (A path, the commonest, straight to its own work: path_whole's of a
  // word and one key, path_through_blocks' of more keys and no parens
  // (`m/:i/:k`; a head or step of another kind goes the general way from
  // there), path_of_elements' of any other.)
  // (The commonest tested first: its two counts are compared as one.)
  if (op->code == Code::kQuickPath) {
    if (op->quick_path.elements == 2 && op->quick_path.parens == 0) return path_whole(plan, locals, globals, op);
    return op->quick_path.parens == 0 ? path_through_blocks(plan, locals, globals, op)
                                      : path_of_elements(plan, locals, globals, op);
  }
  return path_or_paren_value(plan, locals, globals, op);
}
[[gnu::noinline]] Cell switch_in_registers(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  Context context;  // switch_whole reads only its plan and locals
  context.locals = locals;
  context.plan = plan;
  return switch_whole(context, globals, op);
}
// path_or_paren_value's work for a path (its kQuickPath at op), apart, so
// that it pays for none of the registers a paren's work needs: the value
// the path reads, kNotShortcut when it cannot be read in place or the word
// after it holds an op now. A path of a word and one key, the commonest
// (`mem/:pc`, `cfg/step`), is read here with no loop; any other is
// path_of_elements' (a tail call: the commonest pays for none of its
// registers and frame).
// (found: the plain cell the path's walk found, or null.)
[[gnu::always_inline]] inline Cell path_read(Cell* locals, const Cell* globals, const Op* op, const Cell* found) {
  if (found == nullptr) return kNotShortcut;
  const Op* after = op + op->jump;
  if (after->code == Code::kCheckNext) {
    Context context;  // operator_value reads only its locals
    context.locals = locals;
    if (operator_value(context, globals, after) != nullptr) return kNotShortcut;
  }
  return *found;
}
// path_whole's way for any path of a word and one key whose head or key
// is looked up (or whose word after it is).
[[gnu::noinline]] Cell path_whole_keyed(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
// path_whole's way for a head that is no block, head and key found where
// they lie: a date's or a tuple's part and the like (the commonest other
// heads are path_whole_here's).
[[gnu::noinline]] Cell path_whole_other(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                        const Cell* head, const Cell* key) {
  static_cast<void>(plan);
  Cell held;
  const Cell* found = keyed_step(*head, *key, op + 2, &held);
  if (found != nullptr && !plain(*found)) return kNotShortcut;
  return path_read(locals, globals, op, found);
}
// path_whole's way for a pair's part (pair_step), a string's char and a
// binary's byte, and for what path_whole_field and path_whole_entry leave (an object's field
// by a word held in a variable or lying elsewhere in the object, a map's
// key of another kind), read as keyed_step reads them but with no call of
// it on the way.
[[gnu::noinline]] Cell path_whole_here(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                       const Cell* head, const Cell* key) {
  static_cast<void>(plan);
  Cell held;
  const Cell* found;
  const TypeId type = key->type();
  switch (head->type()) {
    case TYPE_MAP:
      found = map::key_type_q(type) ? map::value_at(*head, *key) : keyed_step(*head, *key, op + 2, &held);
      break;
    case TYPE_OBJECT:
      found = type >= TYPE_WORD && type <= TYPE_GET_WORD
                  ? object_field(*head, *key, op + 2)
                  : nullptr;
      break;
    case TYPE_PAIR: found = pair_step(*head, *key, &held); break;
    default:  // a string or a binary
      if (type != TYPE_INTEGER) {
        found = keyed_step(*head, *key, op + 2, &held);
        break;
      }
      held = head->is(TYPE_BINARY) ? picked_byte(*head, key->int_at2()) : picked_char(*head, key->int_at2());
      return path_read(locals, globals, op, &held);
  }
  if (found != nullptr && !plain(*found)) return kNotShortcut;
  return path_read(locals, globals, op, found);
}
// A simple instruction's value when it lies where no look-up is needed (a
// running function's local, a global, a value written in the code); null
// for a word looked up, which path_whole_keyed reads.
[[gnu::always_inline]] inline const Cell* lying_value(const Cell* locals, const Cell* globals, const Op* op) {
  if (op->code == Code::kLocal) return locals != nullptr ? locals + op->word_slot : nullptr;
  if (op->code == Code::kGlobal) return globals + op->word_slot;
  return op->code == Code::kValue ? &op->cell : nullptr;
}
// A word looked up (kWord) whose context keeps its values in a heap block,
// the field of the object whose method runs mostly (`items` in
// `items/:i`, `grid` in `grid/:y/:x`): its cell there, read as
// looked_up_value reads it first; null for any other instruction or word
// (a context whose values are on the stack, `self`, an index past the
// values), which looked_up_value reads its own way.
[[gnu::always_inline]] inline const Cell* heap_word_value(const Op* op) {
  if (op->code != Code::kWord) return nullptr;
  const Cell& word = op->cell;
  const NodeId context = word::context_of(word);
  const int32_t index = word::index_of(word);
  if (context == 0 || index < 0) return nullptr;
  const Cell* context_cell = memory::buffer_of(context)->cells();
  if (context_cell->header & flags::kStackValues) return nullptr;
  SeriesBuffer* values = memory::buffer_of(context::values_of(*context_cell));
  return static_cast<uint32_t>(index) < values->cell_count() ? values->cells() + index : nullptr;
}
// A path's head or key where it lies (lying_value) or, a word looked up,
// where a heap context keeps it (heap_word_value); null for any other,
// which looked_up_value reads.
[[gnu::always_inline]] inline const Cell* placed_value(const Cell* locals, const Cell* globals, const Op* op) {
  if (const Cell* lying = lying_value(locals, globals, op)) return lying;
  return heap_word_value(op);
}
// The cell the word after a path (its kCheckNext, after) names where it
// lies, a global or a running function's local; null for a word looked up.
[[gnu::always_inline]] inline const Cell* lying_word_after(const Op* after, Cell* locals, const Cell* globals) {
  if (after->access == Access::kGlobal) return globals + after->word_slot;
  return after->access == Access::kLocal && locals != nullptr ? locals + after->word_slot : nullptr;
}
// path_whole's way for an object's field by a word written in the code
// (`node/left`, `o/total`), the commonest head but a block: the field read
// where the site last found it (Op::field_key) with no frame and no call,
// the word after the path looked at as path_whole looks at it. A word
// elsewhere in the object is path_whole_here's (a tail call: it searches
// and learns the field's place again); a word after it looked up (a field
// of the object whose method runs: `pick world/grid y + 1`) is read by
// path_read as path_whole_here reads it, with the field already found
// (path_whole_keyed would read head and key again from the start).
[[gnu::noinline]] Cell path_whole_field(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                        const Cell* head, const Cell* key) {
  if (!key->is(TYPE_WORD) || op[2].code != Code::kValue) [[unlikely]]
    return path_whole_here(plan, locals, globals, op, head, key);
  const Cell* context_cell = memory::buffer_of(object::context_of(*head))->cells();
  SeriesBuffer* words = hash_table::get_words(*context_cell);
  const uint32_t hint = op[2].field_key.index;
  if (hint >= words->cell_count() || word::symbol_of(words->cells()[hint]) != word::symbol_of(*key)) [[unlikely]]
    return path_whole_here(plan, locals, globals, op, head, key);
  const Cell* found = field_value(context_cell, hint);
  if (found == nullptr || !plain(*found)) return kNotShortcut;
  const Op* after = op + op->jump;
  if (after->code != Code::kCheckNext) return *found;
  const Cell* next = lying_word_after(after, locals, globals);
  if (next != nullptr) return next->is(TYPE_OP) ? kNotShortcut : *found;
  return path_read(locals, globals, op, found);
}
// path_whole's way for a map's entry by a key a map holds (`colour/:v`,
// `counts/:w`, `cfg/name`): map::value_at's cell, read as
// path_whole_here reads it (a word after it looked up, by path_read) but
// with no choosing among the other heads on the way; any other key is
// path_whole_here's.
[[gnu::noinline]] Cell path_whole_entry(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                        const Cell* head, const Cell* key) {
  if (!map::key_type_q(key->type())) [[unlikely]]
    return path_whole_here(plan, locals, globals, op, head, key);
  const Cell* found = map::value_at(*head, *key);
  if (!plain(*found)) return kNotShortcut;
  const Op* after = op + op->jump;
  if (after->code != Code::kCheckNext) return *found;
  const Cell* next = lying_word_after(after, locals, globals);
  if (next != nullptr) return next->is(TYPE_OP) ? kNotShortcut : *found;
  return path_read(locals, globals, op, found);
}
// path_whole's way for a binary's byte by an integer (`data/:i`, the
// commonest key of a byte buffer): picked_byte's integer, the word after
// the path looked at as path_whole_entry looks at it; any other key is
// path_whole_here's.
[[gnu::noinline]] Cell path_whole_byte(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                       const Cell* head, const Cell* key) {
  if (!key->is(TYPE_INTEGER)) [[unlikely]]
    return path_whole_here(plan, locals, globals, op, head, key);
  const Cell byte = picked_byte(*head, key->int_at2());
  const Op* after = op + op->jump;
  if (after->code != Code::kCheckNext) return byte;
  const Cell* next = lying_word_after(after, locals, globals);
  if (next != nullptr) return next->is(TYPE_OP) ? kNotShortcut : byte;
  return path_read(locals, globals, op, &byte);
}
// path_whole's read of a path of one key by its head's type, for any head
// but a block: an object's field, a map's entry, a pair's part and a
// string's char or a binary's byte each by its own way, anything else by
// path_whole_other.
using HeadRead = Cell (*)(const Plan*, Cell*, const Cell*, const Op*, const Cell*, const Cell*);
constexpr std::array<HeadRead, 256> kHeadReads = [] {
  std::array<HeadRead, 256> reads{};
  for (HeadRead& read : reads) read = path_whole_other;
  reads[TYPE_OBJECT] = path_whole_field;
  reads[TYPE_MAP] = path_whole_entry;
  reads[TYPE_PAIR] = path_whole_here;
  reads[TYPE_STRING] = path_whole_here;
  reads[TYPE_BINARY] = path_whole_byte;
  return reads;
}();
static_assert(flags::kTypeMask == 0xFF, "a type indexes kHeadReads");
[[gnu::noinline, gnu::noipa]] Cell path_through_blocks(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
[[gnu::noinline]] Cell path_whole_heap_head(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
// The commonest path, a block's cell by an integer (`dist/:v`, `row/2`),
// head and key lying in place and the word after it (if any) a global or
// a local, read with no call at all, so that it saves no registers and
// opens no frame; a head of another type read by its own way
// (kHeadReads); a head looked up is path_whole_heap_head's, anything else
// looked up path_whole_keyed's, which reads it again from the start
// (nothing here changed anything).
[[gnu::noinline]] Cell path_whole(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  if (op->quick_path.elements != 2 || op->quick_path.parens != 0) [[unlikely]]
    return path_of_elements(plan, locals, globals, op);
  const Cell* head = lying_value(locals, globals, op + 1);
  const Cell* key = lying_value(locals, globals, op + 2);
  if (head == nullptr || key == nullptr) [[unlikely]]
    return path_whole_heap_head(plan, locals, globals, op);
  // (Any other head straight to its own read, by one jump through
  // kHeadReads: no head pays for the tests of another's.)
  if (!head->is(TYPE_BLOCK)) return kHeadReads[head->type()](plan, locals, globals, op, head, key);
  // (A block by anything but an integer: no step path_step takes.)
  if (!key->is(TYPE_INTEGER)) return kNotShortcut;
  const Cell* found = picked_cell(*head, key->int_at2());
  if (found == nullptr || !plain(*found)) return kNotShortcut;
  const Op* after = op + op->jump;
  if (after->code != Code::kCheckNext) return *found;
  const Cell* next = lying_word_after(after, locals, globals);
  if (next != nullptr) return next->is(TYPE_OP) ? kNotShortcut : *found;
  return path_whole_keyed(plan, locals, globals, op);
}
// path_whole's way for a head looked up: a word whose context keeps its
// values in a heap block (heap_word_value: the field of the object whose
// method runs, `items` in `items/:i`, the commonest), its key lying in
// place, read as path_whole reads a head lying in place (the same lines:
// shared, they cost path_whole's road registers and a frame); anything
// else looked up is path_whole_keyed's, which reads it from the start.
[[gnu::noinline]] Cell path_whole_heap_head(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  const Cell* head = heap_word_value(op + 1);
  const Cell* key = lying_value(locals, globals, op + 2);
  if (head == nullptr || key == nullptr) [[unlikely]]
    return path_whole_keyed(plan, locals, globals, op);
  if (!head->is(TYPE_BLOCK)) return kHeadReads[head->type()](plan, locals, globals, op, head, key);
  if (!key->is(TYPE_INTEGER)) return kNotShortcut;
  const Cell* found = picked_cell(*head, key->int_at2());
  if (found == nullptr || !plain(*found)) return kNotShortcut;
  const Op* after = op + op->jump;
  if (after->code != Code::kCheckNext) return *found;
  const Cell* next = lying_word_after(after, locals, globals);
  if (next != nullptr) return next->is(TYPE_OP) ? kNotShortcut : *found;
  return path_whole_keyed(plan, locals, globals, op);
}
// A path of a word and two or more keys with no parens (`t/:i/:j`,
// `grid/:y/:x`, `m/2/3`), the head and each key lying in place or a field
// of the object whose method runs (placed_value): while each step is a
// block by an integer, the cells picked in turn with no call and no walk
// over the elements' kinds, the word after it looked at as path_whole
// looks at it. A step of any other kind, or anything else looked up,
// is path_other_steps' (a tail call, so that the walk through blocks saves
// no registers and opens no frame), which goes on from the step the walk
// stopped at; a key out of range is kNotShortcut, as path_step has it. A
// head looked up is path_through_field_blocks' first (a tail call too),
// which walks from it the same way.
[[gnu::noinline, gnu::noipa]] Cell path_other_steps(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                                    const Cell* found, const Op* key_op);
[[gnu::noinline, gnu::noipa]] Cell path_through_field_blocks(const Plan* plan, Cell* locals, const Cell* globals,
                                                             const Op* op);
// path_through_blocks' walk from its head's value (found, not null).
[[gnu::always_inline]] inline Cell blocks_walk(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                               const Cell* found) {
  const Op* key_op = op + 2;
  const Op* const end = op + 1 + op->quick_path.elements;
  do {
    const Cell* key = placed_value(locals, globals, key_op);
    if (key == nullptr || !found->is(TYPE_BLOCK) || !key->is(TYPE_INTEGER)) [[unlikely]]
      return path_other_steps(plan, locals, globals, op, found, key_op);
    found = picked_cell(*found, key->int_at2());
    if (found == nullptr) return kNotShortcut;
  } while (++key_op != end);
  if (!plain(*found)) return kNotShortcut;
  const Op* after = op + op->jump;
  if (after->code != Code::kCheckNext) return *found;
  const Cell* next = lying_word_after(after, locals, globals);
  if (next != nullptr) return next->is(TYPE_OP) ? kNotShortcut : *found;
  return path_other_steps(plan, locals, globals, op, nullptr, op + 2);
}
[[gnu::noinline, gnu::noipa]] Cell path_through_blocks(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  const Cell* found = lying_value(locals, globals, op + 1);
  if (found == nullptr) [[unlikely]]
    return path_through_field_blocks(plan, locals, globals, op);
  return blocks_walk(plan, locals, globals, op, found);
}
// path_through_blocks' way for a head looked up: a word whose context
// keeps its values in a heap block (heap_word_value: the field of the
// object whose method runs, `grid` in `grid/:y/:x`) read in line and
// walked from as path_through_blocks walks; any other read by
// path_other_steps (nothing here changed anything).
[[gnu::noinline, gnu::noipa]] Cell path_through_field_blocks(const Plan* plan, Cell* locals, const Cell* globals,
                                                             const Op* op) {
  const Cell* found = heap_word_value(op + 1);
  if (found == nullptr) [[unlikely]]
    return path_other_steps(plan, locals, globals, op, nullptr, op + 2);
  return blocks_walk(plan, locals, globals, op, found);
}
// path_through_blocks' way for anything but blocks by integers lying in
// place (an object's fields, `line/product/price`; a map's entries,
// `adj/:v/1`): the walk goes on from the step it stopped at (found, the
// value so far, and key_op, the key to step in by), since nothing it did
// changed anything, each step as path_step takes it, an object's field by
// a word written in the code read in line where its site last found it.
// A head looked up (found null) is read first. The value found is
// path_read's, as for a path of one key.
[[gnu::noinline, gnu::noipa]] Cell path_other_steps(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                                    const Cell* found, const Op* key_op) {
  static_cast<void>(plan);
  Cell held;
  if (found == nullptr) {
    found = element_value(locals, globals, op + 1);
    key_op = op + 2;
  }
  const Op* const end = op + 1 + op->quick_path.elements;
  for (; found != nullptr && key_op != end; ++key_op) {
    const Cell* key = element_value(locals, globals, key_op);
    if (key == nullptr) return kNotShortcut;
    found = found->is(TYPE_OBJECT) && key->is(TYPE_WORD) && key_op->code == Code::kValue
                ? field_at(*found, *key, key_op->field_key.index, key_op)
                : path_step(*found, *key, key_op, &held);
  }
  if (found != nullptr && !plain(*found)) return kNotShortcut;
  return path_read(locals, globals, op, found);
}
// element_value of a path's head, a word looked up (kWord) read in line
// where a heap context keeps its value (the field of the object whose
// method runs, `items` in `items/:i`, the commonest such head), as
// looked_up_value reads it; any other looked up by it.
[[gnu::always_inline]] inline const Cell* head_value(const Cell* locals, const Cell* globals, const Op* op) {
  if (op->code == Code::kLocal && locals != nullptr) return locals + op->word_slot;
  if (op->code == Code::kGlobal) return globals + op->word_slot;
  if (op->code == Code::kValue) return &op->cell;
  if (const Cell* field = heap_word_value(op)) return field;
  return looked_up_value(op);
}
// (Head and key read as head_value reads them, a key looked up too,
// `stock/:item` in a method whose object holds item, then read as
// path_whole reads them: each head type by its own way, kHeadReads, a
// block's cell in line, with no general step on the way.)
[[gnu::noinline]] Cell path_whole_keyed(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  const Cell* head = head_value(locals, globals, op + 1);
  if (head == nullptr) return kNotShortcut;
  const Cell* key = head_value(locals, globals, op + 2);
  if (key == nullptr) return kNotShortcut;
  if (!head->is(TYPE_BLOCK)) return kHeadReads[head->type()](plan, locals, globals, op, head, key);
  if (!key->is(TYPE_INTEGER)) return kNotShortcut;
  const Cell* found = picked_cell(*head, key->int_at2());
  if (found == nullptr || !plain(*found)) return kNotShortcut;
  return path_read(locals, globals, op, found);
}
// A word and one paren key of one expression (`code/(pc + 1)`, the
// commonest paren) is read here with the key worked out in line, as
// expression_key_value works it out; any other path as path_value reads it.
[[gnu::noinline]] Cell path_of_elements(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  Cell held;
  if (op->quick_path.elements == 2 && op[2].code == Code::kParenBegin && op[2].paren_begin.expression_key) {
    const Cell* found = element_value(locals, globals, op + 1);
    if (found == nullptr) return kNotShortcut;
    // (A local and an integer, `prev/(j + 1)`, the commonest, in line;
    // any other as expression_key_value works it out.)
    Cell computed;
    const Cell* key = paren_key(plan, locals, globals, op + 2, &computed);
    if (key == nullptr) return kNotShortcut;
    found = path_step(*found, *key, op + 2, &held);
    if (found != nullptr && !plain(*found)) return kNotShortcut;
    return path_read(locals, globals, op, found);
  }
  // (A path of blocks by integers, the commonest with no parens, at once;
  // a head of another kind, an object's or a map's, goes the general way
  // with no failed first try.)
  if (op->quick_path.parens == 0) {
    const Cell* head = lying_value(locals, globals, op + 1);
    if (head != nullptr && head->is(TYPE_BLOCK)) return path_through_blocks(plan, locals, globals, op);
  }
  return path_read(locals, globals, op, path_value(plan, locals, globals, op, &held));
}
[[gnu::noinline]] Cell path_or_paren_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  Context context;  // operator_value reads only its locals; the steps and quick_pick its plan
  context.locals = locals;
  context.plan = plan;
  Cell value;
  {
    // A paren (kParenBegin, its kStatement) of one expression: quick_value's.
    // (A paren the compiler did not lay out for this, a return's, may hold
    // more: its general instructions run it.)
    const Op* inner = op + 2;
    const Op* inner_end = inner + (inner->code == Code::kQuick || inner->code == Code::kComputed ||
                                           inner->code == Code::kQuickPath || inner->code == Code::kQuickCall ||
                                           inner->code == Code::kParenBegin || inner->code == Code::kQuickRefined
                                       ? inner->jump
                                       : 1);
    if (op[1].code != Code::kStatement || inner_end != op + op->jump - 1 || inner_end->code != Code::kBlockEnd)
        [[unlikely]] {
      // (A refined native's call, kQuickRefined, followed by its word's
      // read and never by a kStatement, told from a paren only here, so
      // that a paren's way pays no test for it; so is a lit-word.)
      if (op->code == Code::kQuickRefined) return refined_leaf_value(plan, locals, globals, op);
      if (op->code == Code::kLitWord) return lit_word_value(context, globals, op);
      return kNotShortcut;
    }
    // (A call a leaf answers, which quick_value leaves to its caller.)
    value = inner->code == Code::kQuickCall && !(inner->flags & code_flags::kPicks)
                ? leaf_call(plan, locals, globals, inner)
                : quick_value(context, globals, inner);
    if (value.is(TYPE_VALUE)) return value;
  }
  const Op* after = op + op->jump;
  if (after->code == Code::kCheckNext && operator_value(context, globals, after) != nullptr) return kNotShortcut;
  return value;
}
// A path's paren key of one expression (expression_key; inner, its first
// instruction after the kStatement): its value worked out in registers as
// path_or_paren_value works a paren's out, a call a leaf answers too; no
// word follows it in the path to look at. kNotShortcut when it cannot be.
[[gnu::noinline]] Cell expression_key_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* inner) {
  Context context;  // quick_value reads only its plan and locals
  context.locals = locals;
  context.plan = plan;
  return inner->code == Code::kQuickCall && !(inner->flags & code_flags::kPicks)
             ? leaf_call(plan, locals, globals, inner)
             : quick_value(context, globals, inner);
}
// An expression of an any or all worked out in registers, as the native's
// quick_expression works it out (a comparison of two strings asked of its
// operator's leaf too), or a lit-word alone, which the native pushes with
// no frame; kNotShortcut when it cannot be.
inline Cell choice_value(const Context& context, const Cell* globals, const Op* op) {
  if (op->code == Code::kQuick) [[likely]] {
    Cell value = quick_value(context, globals, op);
    if (value.is(TYPE_VALUE) && (op->flags & code_flags::kOneOperator)) value = quick_operator_leaf(context, globals, op);
    return value;
  }
  // (A call, a pick or an expression of paths or picks, straight to what
  // quick_value hands it to.)
  if (op->code == Code::kQuickCall) return quick_pick(context.plan, context.locals, globals, op);
  if (op->code == Code::kComputed) return computed_steps(context.plan, context.locals, globals, op);
  if (op->code == Code::kLitWord) return lit_word_value(context, globals, op);
  return quick_value(context, globals, op);
}

// One expression of an any or all worked out in registers, in the loop
// over them: a comparison whose operands' places the compiler knew
// (`nr >= 1`, `c = col`), the commonest, worked out here with no call; on
// values other than two integers, its operator's leaf asked at once (the
// integer road declined already), as it is for a literal of another type
// than integer (Operand::kLiteral). An expression of steps goes to
// computed_steps, anything else to choice_value.
[[gnu::always_inline]] inline Cell choice_part(const Context& context, const Cell* globals, const Op* op) {
  // (An expression of steps first, as before: its way pays for no test.)
  if (op->code == Code::kComputed) return computed_steps(context.plan, context.locals, globals, op);
  if (op->code == Code::kQuick && (op->flags & code_flags::kOneOperator)) [[likely]] {
    Cell value;
    switch (op->quick.operands) {
#define KEL_KNOWN_OPERANDS(left, right)                                       \
  case operand_pair(Operand::left, Operand::right):                          \
    value = known_operands<Operand::left, Operand::right>(context, globals, op); \
    break;
      KEL_KNOWN_OPERANDS(kLocal, kValue)
      KEL_OTHER_KNOWN_PAIRS(KEL_KNOWN_OPERANDS)
#undef KEL_KNOWN_OPERANDS
      default:
        // (A literal that is no integer beside the operator: its leaf's
        // road only, as the compiler decided, by literal_condition, which
        // answers two chars or the same word in line, as a conditional's
        // condition on a literal is answered; the rest as
        // quick_operator_leaf answers them.)
        return has_literal(op->quick.operands) ? literal_condition(context, globals, op)
                                               : choice_value(context, globals, op);
    }
    return value.is(TYPE_VALUE) ? quick_operator_leaf(context, globals, op) : value;
  }
  // (A call or a pick, `not tail? s`, `first s`, straight to quick_pick,
  // and a path, a paren or an inner any or all straight to computed_value,
  // as choice_value would hand them on: through it they paid for the
  // registers its inlined ways save, which none of them uses.)
  if (op->code == Code::kQuickCall) return quick_pick(context.plan, context.locals, globals, op);
  if ((uint64_t{1} << static_cast<uint8_t>(op->code)) & kComputedCodes)
    return computed_value(context.plan, context.locals, globals, op);
  return choice_value(context, globals, op);
}

// A kChoiceNext's comparison (choice.test, plan.h: choice_test; part, its
// kQuick) of the pair kLeft, kRight with a word after it of kind kAfter:
// 1 when true, 0 when false, -1 when it cannot be answered so (operands
// that are not two integers or two chars now, the operator's word holding
// another value, the word after it an op now, no frame for a local), which
// choice_part then works out as known_operands and quick_operator_leaf
// would, having changed nothing. The same checks as theirs, with no value
// made and no dispatch on the comparison: its true outcomes are the
// test's low bits.
template <Operand kLeft, Operand kRight, choice_test::After kAfter>
[[gnu::always_inline]] inline int compared_operands(const Cell* locals, const Cell* globals, const Op* part,
                                                    uint8_t test) {
  if ((kLeft == Operand::kLocal || kRight == Operand::kLocal || kAfter == choice_test::kLocalAfter) &&
      locals == nullptr)
    return -1;
  const Cell* left = kLeft == Operand::kLocal    ? locals + part[2].word_slot
                     : kLeft == Operand::kGlobal ? globals + part[2].word_slot
                                                 : &part[2].cell;
  const Cell* right = kRight == Operand::kLocal    ? locals + part[4].word_slot
                      : kRight == Operand::kGlobal ? globals + part[4].word_slot
                                                   : &part[4].cell;
  const Op* operation = part + 3;
  // (A known value is an integer: the compiler saw to it. Two chars are
  // compared by code point, as other_operation compares them.)
  if constexpr (kLeft == Operand::kValue || kRight == Operand::kValue) {
    if (!(kLeft == Operand::kValue ? right : left)->is(TYPE_INTEGER)) return -1;
  } else if (!left->is(TYPE_INTEGER) || !right->is(TYPE_INTEGER)) {
    if (!left->is(TYPE_CHAR) || !right->is(TYPE_CHAR)) return -1;
  }
  if (low_word(globals[operation->word_slot]) != operation->operation.identity) return -1;
  if (kAfter != choice_test::kNoWordAfter) {
    const Cell* after = kAfter == choice_test::kGlobalAfter ? globals + part[5].word_slot : locals + part[5].word_slot;
    if (after->is(TYPE_OP)) return -1;
  }
  const int32_t a = left->int_at2();
  const int32_t b = right->int_at2();
  return (test >> ((a > b) - (a < b) + 1)) & 1;
}
// Which of compared_operands' shapes a test is.
[[gnu::always_inline]] inline int compared(const Cell* locals, const Cell* globals, const Op* part, uint8_t test) {
  switch (test >> 3) {
#define KEL_COMPARED_AFTER(left, right, index)                                                             \
  case choice_test::shape(index, choice_test::kNoWordAfter):                                               \
    return compared_operands<Operand::left, Operand::right, choice_test::kNoWordAfter>(locals, globals, part, \
                                                                                       test);            \
  case choice_test::shape(index, choice_test::kGlobalAfter):                                               \
    return compared_operands<Operand::left, Operand::right, choice_test::kGlobalAfter>(locals, globals, part, \
                                                                                       test);            \
  case choice_test::shape(index, choice_test::kLocalAfter):                                                \
    return compared_operands<Operand::left, Operand::right, choice_test::kLocalAfter>(locals, globals, part, \
                                                                                      test);
    KEL_COMPARED_AFTER(kLocal, kValue, 0)
    KEL_COMPARED_AFTER(kLocal, kLocal, 1)
    KEL_COMPARED_AFTER(kLocal, kGlobal, 2)
    KEL_COMPARED_AFTER(kGlobal, kValue, 3)
    KEL_COMPARED_AFTER(kGlobal, kGlobal, 4)
    KEL_COMPARED_AFTER(kGlobal, kLocal, 5)
    KEL_COMPARED_AFTER(kValue, kLocal, 6)
    KEL_COMPARED_AFTER(kValue, kGlobal, 7)
#undef KEL_COMPARED_AFTER
    default: __builtin_unreachable();  // the compiler writes no other
  }
}
static_assert(choice_test::kPairs[0] == operand_pair(Operand::kLocal, Operand::kValue) &&
              choice_test::kPairs[1] == operand_pair(Operand::kLocal, Operand::kLocal) &&
              choice_test::kPairs[2] == operand_pair(Operand::kLocal, Operand::kGlobal) &&
              choice_test::kPairs[3] == operand_pair(Operand::kGlobal, Operand::kValue) &&
              choice_test::kPairs[4] == operand_pair(Operand::kGlobal, Operand::kGlobal) &&
              choice_test::kPairs[5] == operand_pair(Operand::kGlobal, Operand::kLocal) &&
              choice_test::kPairs[6] == operand_pair(Operand::kValue, Operand::kLocal) &&
              choice_test::kPairs[7] == operand_pair(Operand::kValue, Operand::kGlobal));

// The expressions of an any or all (op, its kChoiceBegin) from the one at
// next (its kChoiceNext, one at least) on, each worked out in registers as
// choice_part works it out, but a comparison marked by the compiler (its
// kChoiceNext's choice.test) tested as compared tests it, and one it
// declines asked of its operator's leaf at once, as choice_part would ask
// it after known_operands declined on the same checks. kNotShortcut when
// an expression has no value so.
[[gnu::always_inline]] inline Cell marked_parts(const Context& context, const Cell* globals, const Op* op,
                                                const Op* next) {
  const bool all = op->choice.all != 0;
  Cell value = none::value;
  for (; next->code == Code::kChoiceNext; next += next->jump + 1) {
    const Op* part = next + 1;
    if (const uint8_t test = next->choice.test; test != 0) {
      const int answer = compared(context.locals, globals, part, test);
      if (answer >= 0) {
        if ((answer != 0) != all) return all ? none::value : logic_cell(true);
        value = logic_cell(all);
        continue;
      }
      value = quick_operator_leaf(context, globals, part);
    } else {
      value = choice_part(context, globals, part);
    }
    if (value.is(TYPE_VALUE)) return kNotShortcut;
    if (truth::lenient_true(value) != all) return all ? none::value : value;
  }
  return all ? value : none::value;
}

// An any or all (its kChoiceBegin at op) whose expressions are each one
// value worked out in registers, decided so (a comparison of two strings
// asked of its operator's leaf too): kNotShortcut when its word holds
// another value now, the word after its block holds an op now (or was
// laid out with no kCheckNext to look at it), tracing is on, or the frames
// it and an expression around it would open have no room (the general way
// raises there). Nothing it reads can raise or run code, so nothing would
// see those frames. (Its word global and its expressions each worked out
// so, the compiler saw to: whole_choice's table sends any other to
// no_whole_choice.)
[[gnu::always_inline]] inline bool choice_declined(const Cell* globals, const Op* op) {
  return trace::active() || stack::frame_end - stack::frame_top < 3 ||
         low_word(globals[op->word_slot]) != op->choice.native;
}
// The ways, each called with the plan and the frame alone, so that no
// caller sets a Context up for it, and each paying for its own tests
// alone: choice_in_registers takes a choice with no comparison marked and
// no word after its block (choice_test::kWholeGeneral), choices_compared
// one of marked comparisons alone, which saves no registers, and
// choices_mixed any other.
[[gnu::noinline]] Cell no_whole_choice(const Plan*, Cell*, const Cell*, const Op*) { return kNotShortcut; }
[[gnu::noinline]] Cell choices_mixed(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  if (choice_declined(globals, op)) return kNotShortcut;
  Context context;  // choice_value reads only its plan and locals
  context.locals = locals;
  context.plan = plan;
  if (op->choice.word_after) {
    const Op* after = op + op->jump;
    if (after->code != Code::kCheckNext || operator_value(context, globals, after) != nullptr) return kNotShortcut;
  }
  return marked_parts(context, globals, op, op + 2);
}
[[gnu::noinline]] Cell choice_in_registers(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  if (choice_declined(globals, op)) return kNotShortcut;
  Context context;  // choice_value reads only its plan and locals
  context.locals = locals;
  context.plan = plan;
  const bool all = op->choice.all != 0;
  Cell value = none::value;
  for (const Op* next = op + 2; next->code == Code::kChoiceNext; next += next->jump + 1) {
    const Op* part = next + 1;
    value = choice_part(context, globals, part);
    if (value.is(TYPE_VALUE)) return kNotShortcut;
    if (truth::lenient_true(value) != all) return all ? none::value : value;
  }
  return all ? value : none::value;
}
// choices_compared's way on from the comparison at declined (its
// kChoiceNext), which compared declined as things stand: that one asked of
// its operator's leaf, as marked_parts asks it, the rest worked out as
// marked_parts works them out. (No word follows the block: choices_compared
// is not chosen then.)
[[gnu::noinline]] Cell choices_declined(const Plan* plan, Cell* locals, const Cell* globals, const Op* op,
                                        const Op* declined) {
  Context context;
  context.locals = locals;
  context.plan = plan;
  const Cell value = quick_operator_leaf(context, globals, declined + 1);
  if (value.is(TYPE_VALUE)) return kNotShortcut;
  const bool all = op->choice.all != 0;
  if (truth::lenient_true(value) != all) return all ? none::value : value;
  const Op* next = declined + declined->jump + 1;
  if (next->code != Code::kChoiceNext) return all ? value : none::value;
  return marked_parts(context, globals, op, next);
}
// An any or all of comparisons of two integers alone (choice_test::
// kWholeCompared), no word after its block, declined as the others
// decline, else each tested as compared tests it: a true one decides any,
// a false one all, whose last is a true one. The first compared declines
// as things stand hands the rest to choices_declined (a tail call), which
// does not test it again.
[[gnu::noinline]] Cell choices_compared(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  if (choice_declined(globals, op)) return kNotShortcut;
  const bool all = op->choice.all != 0;
  const Op* next = op + 2;
  do {
    const int answer = compared(locals, globals, next + 1, next->choice.test);
    if (answer < 0) [[unlikely]]
      return choices_declined(plan, locals, globals, op, next);
    if ((answer != 0) != all) return all ? none::value : logic_cell(true);
    next += next->jump + 1;
  } while (next->code == Code::kChoiceNext);
  return all ? logic_cell(true) : none::value;
}
constexpr WholeChoice kWholeChoices[4] = {no_whole_choice, choice_in_registers, choices_compared, choices_mixed};
static_assert(choice_test::kNotWhole == 0 && choice_test::kWholeGeneral == 1 && choice_test::kWholeCompared == 2 &&
              choice_test::kWholeMixed == 3);
[[gnu::noinline]] Cell choice_whole(const Context& context, const Cell* globals, const Op* op) {
  return whole_choice(context.plan, context.locals, globals, op);
}

// computed_steps' kKeyLocalOffset (at: the paren key's kParenBegin; the
// local at at + 4, the operator at at + 5, the integer at at + 6): the cell
// value's step by the key `local + n` or `local - n` picks, a block's cell
// at once; anything else (a local that is no integer, an op no longer the
// one compiled, an overflow) with the key as paren_key works it out past
// its own ways, which these tests declined. Null when there is none to
// read in place. (Out of line: in the steps' loop its registers cost the
// other steps theirs.)
[[gnu::noinline]] const Cell* offset_step(const Plan* plan, Cell* locals, const Cell* globals, const Op* at,
                                          const Cell& value, Cell* held) {
  const Op* operation = at + 5;
  const Cell* local = locals != nullptr ? locals + at[4].word_slot : nullptr;
  int32_t n;
  if (local == nullptr || !local->is(TYPE_INTEGER) ||
      low_word(globals[operation->word_slot]) != operation->operation.identity ||
      (operation->operation.fused == Fused::kAdd ? __builtin_add_overflow(local->int_at2(), at[6].cell.int_at2(), &n)
                                                 : __builtin_sub_overflow(local->int_at2(), at[6].cell.int_at2(), &n)))
      [[unlikely]] {
    const Cell key = expression_key_value(plan, locals, globals, at + 2);
    return key.is(TYPE_VALUE) ? nullptr : path_step(value, key, at, held);
  }
  if (value.is(TYPE_BLOCK)) [[likely]] return picked_cell(value, n);
  return path_step(value, integer_cell(n), at, held);
}

// quick_value's work for a kComputed expression (op), by its steps
// (Plan::Step), each jumping to the next one's code (threaded, as the step
// loop is): the last is kEnd. The value so far is kept where it lies (a
// cell read in place, or the last operator's result), not copied at each
// step. A path or a paren worked out whole goes to whole_value.
// (computed_value only chooses, with no frame of its own: a path, a paren,
// an any or all or a switch, whose work needs none of the steps' registers
// and frame, goes to whole_value at once.)
[[gnu::noinline]] Cell computed_steps(const Plan* plan, Cell* locals, const Cell* globals, const Op* op);
[[gnu::noinline]] Cell computed_value(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  if (op->code != Code::kComputed) [[unlikely]] return whole_value(plan, locals, globals, op);
  return computed_steps(plan, locals, globals, op);
}
[[gnu::noinline]] Cell computed_steps(const Plan* plan, Cell* locals, const Cell* globals, const Op* op) {
  static const void* const kSteps[] = {&&kLocal, &&kGlobal, &&kValue,        &&kWord,      &&kPath, &&kPick,
                                       &&kSave,  &&kApply,  &&kApplySimple, &&kCheckNext, &&kKeyLocal,
                                       &&kKeyGlobal, &&kKeyValue, &&kKeyWord, &&kLocalKeyValue, &&kLocalPick,
                                       &&kLocalPickSave, &&kApplyEnd, &&kApplySimpleEnd, &&kLeafCall,
                                       &&kApplyLeaf, &&kApplySimpleLeaf, &&kHoldPath, &&kPathKey, &&kGlobalPick,
                                       &&kLocalKeyLocal, &&kApplyPath, &&kApplyLocalKeyLocal,
                                       &&kApplyLocalPick, &&kPickedKey, &&kPickedKeyGlobal, &&kPickedKeyLocal, &&kApplyValue, &&kApplyValueEnd,
                                       &&kApplyLocal, &&kApplyLocalEnd, &&kApplyWordValue,
                                       &&kApplyWordValueEnd, &&kLocalPickedKeyLocal, &&kLocalPickedKeyGlobal,
                                       &&kApplyLocalKeyLocalEnd, &&kApplyLocalPickEnd, &&kApplyCall,
                                       &&kApplyCallEnd, &&kKeyLocalOffset, &&kKeyField, &&kLocalField,
                                       &&kLocalFieldSave, &&kApplyLocalField, &&kApplyLocalFieldEnd, &&kRefinedLeaf, &&kEnd};
  static_assert(sizeof(kSteps) / sizeof(kSteps[0]) == Step::kEnd + 1);
  Context context;  // operator_value reads only its locals; quick_pick its plan
  context.locals = locals;
  context.plan = plan;
  const Step* step = plan->steps.data() + op->quick.first_step;
  Cell saved[kMaxSavedOperands];
  uint32_t depth = 0;
  Cell result;  // the last operator's or pick's
  Cell held;    // a map's value a path read
  const Cell* value = nullptr;
  const Cell* key;  // a path's key
  Cell outer;       // the value a paren key's path steps into (kHoldPath)
  // (A step's op is a byte offset from op.)
  const auto instruction = [op](const Step* at_step) {
    return reinterpret_cast<const Op*>(reinterpret_cast<const char*>(op) + at_step->op);
  };
  const Op* at = instruction(step);
#define KEL_NEXT_STEP         \
  do {                        \
    ++step;                   \
    at = instruction(step);   \
    goto* kSteps[step->kind]; \
  } while (false)
// Past the next step too, whose work a fused step did.
#define KEL_SKIP_STEP         \
  do {                        \
    step += 2;                \
    at = instruction(step);   \
    goto* kSteps[step->kind]; \
  } while (false)
  goto* kSteps[step->kind];
kLocal:
  value = locals != nullptr ? locals + at->word_slot : looked_up_value(at);
  goto read;
kGlobal:
  value = globals + at->word_slot;
  goto read;
kWord:
  value = looked_up_value(at);
read:
  if (value == nullptr || !plain(*value)) return kNotShortcut;
  KEL_NEXT_STEP;
kValue:
  value = &at->cell;
  KEL_NEXT_STEP;
kPath:
  value = path_value(plan, locals, globals, at, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
kPick:
  // (Laid for a pick alone: quick_pick's choosing skipped.)
  result = pick_in_place(plan, locals, globals, at);
  if (result.is(TYPE_VALUE)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
kLeafCall:
  result = leaf_call(plan, locals, globals, at);
  if (result.is(TYPE_VALUE)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
kRefinedLeaf:
  result = refined_leaf_value(plan, locals, globals, at);
  if (result.is(TYPE_VALUE)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
kSave:
  saved[depth++] = *value;
  KEL_NEXT_STEP;
kApply:
  --depth;
  if (!kept_operation(context, globals, at, saved[depth], *value, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
kApplySimple: {
  const Cell* right = element_value(locals, globals, at + 1);
  if (right == nullptr || !computed_operation(context, globals, at, *value, *right, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
}
kApplyLeaf:
  --depth;
  if (!leaf_operation(context, globals, at, saved[depth], *value, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
// kApplySimple of an operand written in the code, or of a local of the
// running function (while it runs; else as kApplySimple reads it).
// (These and the other steps named for their operand, the picks' too,
// are laid only for an operator word of the global context:
// global_operation reads it there.)
kApplyValue:
  if (!global_operation(globals, at, *value, at[1].cell, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
// kApplyValue of = or <> and a word: a word beside it (the commonest, a
// symbol read from a block or a frame) compared as other_operation
// compares two words, with no call and no test of the other kinds.
kApplyWordValue:
  if (!word_value_operation(globals, at, *value, &result)) [[unlikely]] goto kApplyValue;
  value = &result;
  KEL_NEXT_STEP;
kApplyLocal:
  if (locals == nullptr) [[unlikely]] goto kApplySimple;
  if (!global_operation(globals, at, *value, locals[at[1].word_slot], &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
kApplySimpleLeaf: {
  const Cell* right = element_value(locals, globals, at + 1);
  if (right == nullptr || !leaf_operation(context, globals, at, *value, *right, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
}
kCheckNext:
  if (operator_value(context, globals, at) != nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
// A path's key (its head read by kLocal, kGlobal or kWord above): the
// value it picks. (That value is not tested for a callee, which the path
// would call: nothing steps into one, and an expression's paths are
// operands, taken only by an operator on integers, so one found gives
// kNotShortcut there.)
kKeyLocal:
  if (locals != nullptr) [[likely]] {
    key = locals + at->word_slot;
    goto step_in;
  }
kKeyWord:
  key = looked_up_value(at);
  if (key == nullptr) return kNotShortcut;
  goto step_in;
kKeyValue:
  key = &at->cell;
  goto step_in;
kLocalKeyValue:
  // kLocal and the kKeyValue after it (the key's instruction the next
  // one), stepped in here: sharing step_in with the other keys cost their
  // steps an instruction each.
  value = locals != nullptr ? locals + at->word_slot : looked_up_value(at);
  if (value == nullptr || !plain(*value)) return kNotShortcut;
  value = path_step(*value, at[1].cell, at + 1, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
// A word key written in the code (kKeyField, after any head or key) and a
// local head with one (kLocalField; kLocalFieldSave, the kSave after it
// done here and skipped): an object's field or a pair's axis read in line
// (a local read while its function does not run: as kLocalKeyValue reads
// it).
kKeyField:
  value = word_key_step(*value, at, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
kLocalField:
  if (locals == nullptr) [[unlikely]] goto kLocalKeyValue;
  value = word_key_step(locals[at->word_slot], at + 1, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
kLocalFieldSave:
  if (locals == nullptr) [[unlikely]] {
    value = looked_up_value(at);
    if (value == nullptr || !plain(*value)) return kNotShortcut;
    value = path_step(*value, at[1].cell, at + 1, &held);
  } else {
    value = word_key_step(locals[at->word_slot], at + 1, &held);
  }
  if (value == nullptr) return kNotShortcut;
  saved[depth++] = *value;
  KEL_SKIP_STEP;
kKeyLocalOffset:
  value = offset_step(plan, locals, globals, at, *value, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
kKeyGlobal:
  key = globals + at->word_slot;
step_in:
  value = path_step(*value, *key, at, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
// kLocalKeyValue whose key is an integer: a block's cell picked at once,
// anything else (a map, an object, a local read while its function does
// not run) as kLocalKeyValue takes it.
kLocalPick:
  if (locals != nullptr && locals[at->word_slot].is(TYPE_BLOCK)) [[likely]] {
    value = picked_cell(locals[at->word_slot], at[1].cell.int_at2());
    if (value == nullptr) return kNotShortcut;
    KEL_NEXT_STEP;
  }
  goto kLocalKeyValue;
kLocalPickSave:
  if (locals != nullptr && locals[at->word_slot].is(TYPE_BLOCK)) [[likely]] {
    value = picked_cell(locals[at->word_slot], at[1].cell.int_at2());
  } else {
    value = locals != nullptr ? locals + at->word_slot : looked_up_value(at);
    if (value == nullptr || !plain(*value)) return kNotShortcut;
    value = path_step(*value, at[1].cell, at + 1, &held);
  }
  if (value == nullptr) return kNotShortcut;
  saved[depth++] = *value;
  KEL_SKIP_STEP;
// A global head and its integer key: a block's cell picked at once,
// anything else as kGlobal and kKeyValue take it.
kGlobalPick:
  value = globals + at->word_slot;
  if (value->is(TYPE_BLOCK)) [[likely]] {
    value = picked_cell(*value, at[1].cell.int_at2());
  } else {
    if (!plain(*value)) return kNotShortcut;
    value = path_step(*value, at[1].cell, at + 1, &held);
  }
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
// A paren key of one path: the value so far copied aside (it may be the
// held map value, which the key's own steps may overwrite), the key's path
// read by the steps after, then its value, when plain (a callee there would
// be called by the paren), the key stepped in by.
kHoldPath:
  outer = *value;
  KEL_NEXT_STEP;
kPathKey:
  if (!plain(*value)) return kNotShortcut;
  value = path_step(outer, *value, at, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
// A paren key of one pick (at its kParenBegin; the pick's head at at + 3,
// its key at at + 4): the key read as kHoldPath, the pick's steps and
// kPathKey read it, its own map value kept apart (so that the value so far,
// which may be the held one, needs no copy), and the value so far stepped
// into by it. A block's cell picked by an integer, the commonest, at once.
// A local head and the kPickedKeyLocal or kPickedKeyGlobal right after
// it (its paren at at + 1): the head read as kLocal reads it, then the
// key's step worked out here, the step after skipped (a local read while
// its function does not run: by the two steps, in turn).
kLocalPickedKeyLocal:
  if (locals == nullptr) [[unlikely]] goto kLocal;
  value = locals + at->word_slot;
  if (!plain(*value)) return kNotShortcut;
  ++step;
  ++at;
  key = locals + at[3].word_slot;
  goto picked_key;
kLocalPickedKeyGlobal:
  if (locals == nullptr) [[unlikely]] goto kLocal;
  value = locals + at->word_slot;
  if (!plain(*value)) return kNotShortcut;
  ++step;
  ++at;
kPickedKeyGlobal:
  key = globals + at[3].word_slot;
  goto picked_key;
kPickedKeyLocal:
  if (locals == nullptr) [[unlikely]] goto kPickedKey;
  key = locals + at[3].word_slot;
picked_key:
  // (key the pick's head here, its key an integer written in the code.)
  if (key->is(TYPE_BLOCK)) [[likely]] {
    key = picked_cell(*key, at[4].cell.int_at2());
    if (key == nullptr || !plain(*key)) return kNotShortcut;
    value = path_step(*value, *key, at, &held);
    if (value == nullptr) return kNotShortcut;
    KEL_NEXT_STEP;
  }
  goto kPickedKey;
kPickedKey: {
  const Cell* head = element_value(locals, globals, at + 3);
  const Cell* inner_key = element_value(locals, globals, at + 4);
  if (head == nullptr || inner_key == nullptr) return kNotShortcut;
  Cell inner_held;
  const Cell* picked;
  if (head->is(TYPE_BLOCK) && inner_key->is(TYPE_INTEGER)) [[likely]] {
    picked = picked_cell(*head, inner_key->int_at2());
  } else {
    if (!plain(*head)) return kNotShortcut;
    picked = path_step(*head, *inner_key, at + 4, &inner_held);
  }
  if (picked == nullptr || !plain(*picked)) return kNotShortcut;
  value = path_step(*value, *picked, at, &held);
  if (value == nullptr) return kNotShortcut;
  KEL_NEXT_STEP;
}
// A local head and a local key (the kKeyLocal after, skipped): a block's
// cell picked by an integer at once, anything else as the two steps take
// it (a local read while its function does not run: by them, in turn).
kLocalKeyLocal:
  if (locals != nullptr) [[likely]] {
    const Cell& head = locals[at->word_slot];
    const Cell& local_key = locals[at[1].word_slot];
    if (head.is(TYPE_BLOCK) && local_key.is(TYPE_INTEGER)) [[likely]] {
      value = picked_cell(head, local_key.int_at2());
    } else {
      if (!plain(head)) return kNotShortcut;
      value = path_step(head, local_key, at + 1, &held);
    }
    if (value == nullptr) return kNotShortcut;
    KEL_SKIP_STEP;
  }
  goto kLocal;
// An operator whose right operand is a path (at its kOperatorBegin, the
// path's kQuickPath next): the value so far copied first (it may be the
// held map value, or the last result, which the path's read may write),
// the path read whole as path_value reads it, the operator applied.
kApplyPath: {
  const Cell left = *value;
  value = path_value(plan, locals, globals, at + 1, &held);
  if (value == nullptr || !computed_operation(context, globals, at, left, *value, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
}
// kApplyPath of `local/:local` and `local/2` (the head at at + 2, the key
// at at + 3): a block's cell picked by an integer at once, the operator
// applied to it; anything else read as kApplyPath reads it. (The cell
// picked is no value the operator writes: the value so far is not copied.)
kApplyLocalKeyLocal:
  if (locals != nullptr) [[likely]] {
    key = locals + at[3].word_slot;
    goto apply_pick;
  }
  goto kApplyPath;
kApplyLocalPick:
  if (locals == nullptr) [[unlikely]] goto kApplyPath;
  key = &at[3].cell;
apply_pick:
  if (const PickedOperation done = local_pick_operation(globals, locals, at, *key, *value, &result);
      done != PickedOperation::kDone) [[unlikely]] {
    if (done == PickedOperation::kOtherKinds) goto kApplyPath;
    return kNotShortcut;
  }
  value = &result;
  KEL_NEXT_STEP;
// kApplyPath of `local/word` (the head at at + 2, the key at at + 3): the
// field or axis read as kLocalField reads it (into a cell of its own: the
// value so far may be the one held), the operator applied to it; a local
// read while its function does not run as kApplyPath reads it. (The
// field found is not tested for a callee, which the path would call: the
// operator declines any value that is not plain.)
kApplyLocalField: {
  if (locals == nullptr) [[unlikely]] goto kApplyPath;
  Cell right_held;
  const Cell* right = word_key_step(locals[at[2].word_slot], at + 3, &right_held);
  if (right == nullptr || !global_operation(globals, at, *value, *right, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
}
kApplyLocalFieldEnd: {
  if (locals == nullptr) [[unlikely]] goto kApplyPath;
  Cell right_held;
  const Cell* right = word_key_step(locals[at[2].word_slot], at + 3, &right_held);
  if (right == nullptr || !global_operation(globals, at, *value, *right, &result)) return kNotShortcut;
  return result;
}
// The two when the kEnd follows: the result answered (anything else as
// kApplyPath takes it, which goes on to the kEnd).
kApplyLocalKeyLocalEnd:
  if (locals == nullptr) [[unlikely]] goto kApplyPath;
  key = locals + at[3].word_slot;
  goto apply_pick_end;
kApplyLocalPickEnd:
  if (locals == nullptr) [[unlikely]] goto kApplyPath;
  key = &at[3].cell;
apply_pick_end:
  if (const PickedOperation done = local_pick_operation(globals, locals, at, *key, *value, &result);
      done != PickedOperation::kDone) [[unlikely]] {
    if (done == PickedOperation::kOtherKinds) goto kApplyPath;
    return kNotShortcut;
  }
  return result;
// An operator on the value so far and the quick call right after it (at
// its kOperatorBegin): the value so far copied first (the call's answer
// goes where the last result was), the call worked out as the kPick or
// kLeafCall step works it out, the operator applied as kApply applies it.
kApplyCall: {
  const Cell left = *value;
  const Cell right = call_operand(plan, locals, globals, at + 1);
  if (right.is(TYPE_VALUE) || !kept_operation(context, globals, at, left, right, &result)) return kNotShortcut;
  value = &result;
  KEL_NEXT_STEP;
}
kApplyCallEnd: {
  const Cell left = *value;
  const Cell right = call_operand(plan, locals, globals, at + 1);
  if (right.is(TYPE_VALUE) || !kept_operation(context, globals, at, left, right, &result)) return kNotShortcut;
  return result;
}
kApplyEnd:
  if (!kept_operation(context, globals, at, saved[depth - 1], *value, &result)) return kNotShortcut;
  return result;
kApplySimpleEnd: {
  const Cell* right = element_value(locals, globals, at + 1);
  if (right == nullptr || !computed_operation(context, globals, at, *value, *right, &result)) return kNotShortcut;
  return result;
}
kApplyValueEnd:
  if (!global_operation(globals, at, *value, at[1].cell, &result)) return kNotShortcut;
  return result;
kApplyWordValueEnd:
  if (!word_value_operation(globals, at, *value, &result)) [[unlikely]] goto kApplyValueEnd;
  return result;
kApplyLocalEnd:
  if (locals == nullptr) [[unlikely]] goto kApplySimpleEnd;
  if (!global_operation(globals, at, *value, locals[at[1].word_slot], &result)) return kNotShortcut;
  return result;
kEnd:
  return *value;
#undef KEL_NEXT_STEP
#undef KEL_SKIP_STEP
}

}  // namespace
}  // namespace kel::plan
