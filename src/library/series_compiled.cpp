// Compiled bodies of rejoin, split, replace and pad (see series_compiled.h).
//
// The Kel body reduces the block, then appends the rest of the values to a
// copy of the first (a series) or to the first formed. Appending a block to
// a text forms each of its values in turn onto the text, so the routine
// forms each further value straight onto the result. It reduces the block
// onto the stack in one walk, making sure that reducing runs nothing and
// that every value it gives has a form written by C++ alone, then forms the
// values onto the result: nothing but C++ forming runs meanwhile, and the
// values on the stack stay in reach of a collection. An expression that is
// no plain value is taken the same way when the block's plan works it out
// with nothing run (an operator on integers, a path or pick read in place);
// only a block with an expression that runs code reduces in the frames the
// Kel body's reduce opens (rejoin_by_running; written from the models below
// when the frame stack has room for them). A block too long for
// the room left on the stack goes to the Kel body, which reduces into a
// block. A plan's call of rejoin marked when compiled (a literal block)
// comes in by open_rejoin, which joins a block of plain values at once as
// the routine does, else lays out those frames alone (written from models
// kept of the last statement that passed its checks, while that
// statement's cells and its callees' values are unchanged); the plan runs the
// reduce in its own loop as it runs a reduce's, values above the frames,
// and hands the values back (close_rejoin): the frames close and the
// values join as rejoin_by_running joins them, with no nested run of the
// block.
#include "library/series_compiled.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/ownership.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/string_scans.h"
#include "datatypes/word.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/runtime_words.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/natives_families.h"
#include "evaluator/plan.h"
#include "evaluator/trace.h"
#include "runtime/values_reference.h"
#include "library/compiled.h"
#include "runtime/actions.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/series_tail.h"
#include "runtime/string_buffer.h"
#include "runtime/values_reference.h"

namespace kel::series_compiled {

namespace {

constexpr uint64_t type_bit(TypeId type) { return uint64_t{1} << type; }
bool in_types(uint64_t types, TypeId type) { return type < 64 && ((types >> type) & 1) != 0; }

// Values that stand for themselves when evaluated and whose form is plain
// C++ (no object, port, error or date, which may reach Kel code or system
// settings; no block, whose values would need the same check).
constexpr uint64_t kPlainLiterals =
    type_bit(TYPE_NONE) | type_bit(TYPE_LOGIC) | type_bit(TYPE_INTEGER) | type_bit(TYPE_FLOAT) |
    type_bit(TYPE_PERCENT) | type_bit(TYPE_MONEY) | type_bit(TYPE_CHAR) | type_bit(TYPE_PAIR) |
    type_bit(TYPE_TUPLE) | type_bit(TYPE_TIME) | type_bit(TYPE_STRING) | type_bit(TYPE_FILE) |
    type_bit(TYPE_URL) | type_bit(TYPE_TAG) | type_bit(TYPE_EMAIL) | type_bit(TYPE_BINARY) |
    type_bit(TYPE_REFINEMENT) | type_bit(TYPE_DATATYPE);
// A word's value may also be a word of any kind: reducing hands it out as
// it is, and its form is its spelling.
constexpr uint64_t kPlainWordValues = kPlainLiterals | type_bit(TYPE_WORD) | type_bit(TYPE_SET_WORD) |
                                      type_bit(TYPE_LIT_WORD) | type_bit(TYPE_GET_WORD);
// First values that the result copies: text series.
constexpr uint64_t kCopiedFirst =
    type_bit(TYPE_STRING) | type_bit(TYPE_FILE) | type_bit(TYPE_URL) | type_bit(TYPE_TAG) | type_bit(TYPE_EMAIL);
// The other series among the plain values: appending to a binary is no text
// join.
constexpr uint64_t kOtherSeries = type_bit(TYPE_BINARY);

// The value a word has right now, or null when reading it would raise an
// error (an unbound word, a function's word with no call running, an index
// past the values).
[[gnu::always_inline]] inline const Cell* word_value(const Cell& word) {
  NodeId context = word::context_of(word);
  int32_t index = word::index_of(word);
  if (context == 0 || index < 0) return nullptr;
  // The context's cell read once, in place (as the interpreter's own
  // lookup reads it): its values reference, for a function's context, or
  // its values block.
  const Cell& context_cell = memory::buffer_of(context)->cells()[0];
  const uint32_t values = context::values_of(context_cell);
  if (values == 0) return nullptr;
  if ((context_cell.header & flags::kStackValues) != 0) return stack::bottom + (values - 1) + index;
  SeriesBuffer* buffer = memory::buffer_of(values);
  if (static_cast<uint32_t>(index) >= buffer->cell_count()) return nullptr;
  return buffer->cells() + index;
}

// What reducing a cell gives when that runs nothing and forms plainly, or
// null.
[[gnu::always_inline]] inline const Cell* plain_value(const Cell& cell) {
  TypeId type = cell.type();
  if (in_types(kPlainLiterals, type)) return &cell;
  if (type != TYPE_WORD) return nullptr;
  const Cell* value = word_value(cell);
  return value != nullptr && in_types(kPlainWordValues, value->type()) ? value : nullptr;
}

// Reduces the block from index from onto the stack, one cell per value
// (without the new-line markers the interpreter drops), when that runs
// nothing; false (the stack then holds part of them) otherwise, with
// *stopped the index of the expression that would run code (the tail when
// the stack had no room).
[[gnu::always_inline]] inline bool reduce_plainly(const Cell& block, uint32_t from, uint32_t* stopped) {
  uint32_t count = block::length_from_head(&block);
  *stopped = count;
  // Room for the values, the text and what forming pushes.
  constexpr uint32_t kSpare = 64;
  if (static_cast<uint64_t>(stack::value_end - stack::top) < uint64_t{count - from} + kSpare) return false;
  for (uint32_t i = from; i < count; ++i) {
    const Cell* value = plain_value(block::buffer_of(&block)->cells()[i]);
    if (value == nullptr) {
      *stopped = i;
      return false;
    }
    clear_new_line(stack::push(*value));
  }
  return true;
}

// A block with an expression that its plan does not work out with nothing
// run (a call, a value of another kind), remembered for a while: its next
// joins skip the look (which would find the same, having worked out the
// expressions before it in vain) until the entry's skips run out and the
// look is made again, an expression's value being free to change kind. An
// entry only ever sends a join the Kel body's way, which gives the same
// result: a block whose node was reused, or one that changed, costs at
// most a few slower joins.
struct QuickMiss {
  NodeId node = 0;
  uint32_t index = 0;
  uint32_t skips = 0;
};
constexpr uint32_t kQuickMisses = 256;
constexpr uint32_t kQuickMissSkips = 31;
std::array<QuickMiss, kQuickMisses> quick_misses;

// reduce_plainly's way on from the expression at index, which is no plain
// value: each expression the block's plan works out with nothing run (an
// operator on integers, a path or a pick read in place: see
// plan::quick_expression), or a plain value, pushed as reduce_plainly
// pushes them, while every value forms plainly; false otherwise (the stack
// then holds part of them). Nothing runs, so nothing raises or sees the
// frames the Kel body's reduce would open: when a later expression needs
// them, the Kel body's way evaluates the block again from its start,
// which the nothing done here leaves as it was. While tracing the tracer
// sees every step, so this takes none. (Reduce_plainly made room for a
// value of each cell.)
// Whether to skip the look this time: the block has no plan, or its entry
// says so (counted).
[[gnu::always_inline]] inline QuickMiss& quick_miss_of(const Cell& block) {
  const uint32_t key = series::node_of(block) * 0x9E3779B1U + series::index_of(block);
  return quick_misses[(key >> 24) % kQuickMisses];
}
[[gnu::always_inline]] inline bool skips_quick_look(const Cell& block) {
  // A block with no plan (one run a few times yet, a fresh copy) has none
  // to work its expressions out.
  if ((memory::buffer_of(series::node_of(block))->flags & series_flags::kPlanned) == 0) return true;
  QuickMiss& miss = quick_miss_of(block);
  if (miss.skips == 0 || miss.node != series::node_of(block) || miss.index != series::index_of(block)) return false;
  --miss.skips;
  return true;
}

// (from: where the plain values pushed before index began; each of the
// cells from there to index gave one.)
[[gnu::noinline]] bool reduce_quickly(const Cell& block, uint32_t from, uint32_t index) {
  if (trace::active()) return false;
  const NodeId node = series::node_of(block);
  const uint32_t start = series::index_of(block);
  const uint32_t count = block::length_from_head(&block);
  while (index < count) {
    const Cell& cell = block::buffer_of(&block)->cells()[index];
    // (A word's value looked up once, for both questions below.)
    const Cell* word_holds = cell.is(TYPE_WORD) ? word_value(cell) : nullptr;
    const Cell* value = cell.is(TYPE_WORD) ? (word_holds != nullptr && in_types(kPlainWordValues, word_holds->type())
                                                  ? word_holds
                                                  : nullptr)
                                           : plain_value(cell);
    if (value != nullptr) {
      clear_new_line(stack::push(*value));
      ++index;
      continue;
    }
    // An operator after a plain value (`i - 1`, `2 * n`): that value was
    // its left operand, not a value of its own. It goes back, and the
    // expression is worked out from it.
    const bool operand_back = index > from && word_holds != nullptr && word_holds->is(TYPE_OP);
    if (operand_back) {
      --index;
      --stack::top;
    }
    Cell* slot = stack::top;
    uint32_t after = 0;
    // (A word whose value is a function with a Kel body, no compiled
    // routine: a call of it runs code, which no plan works out with
    // nothing run, told at once without the plan's look. An operand taken
    // back is a plain value.)
    if ((!operand_back && word_holds != nullptr && word_holds->is(TYPE_FUNCTION) &&
         !function::info(*word_holds, function::kInfoCode)->is(TYPE_INTEGER)) ||
        !plan::quick_expression(block, index, slot, &after) || !in_types(kPlainWordValues, slot->type()) ||
        after <= index) {
      quick_miss_of(block) = QuickMiss{node, start, kQuickMissSkips};
      return false;
    }
    clear_new_line(slot);
    stack::top = slot + 1;
    index = after;
    from = index;
  }
  return true;
}

// The whole form of a value, with no /part limit.
constexpr int32_t kWholeForm = 0x7FFFFFFF;
// The longest run of fill pad makes itself; a longer one goes to its Kel body.
constexpr int64_t kLongestPad = 1 << 20;
// The longest run of fill pad writes into an integer's new text with its
// digits; a longer one is inserted into its form.
constexpr int64_t kShortPad = 4096;
}  // namespace

namespace {
// Whether the values (count of them, from values up) join by forming alone:
// each forms plainly, and the first is no binary.
bool joins_plainly(const Cell* values, uint32_t count) {
  if (count == 0 || in_types(kOtherSeries, values[0].type())) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!in_types(kPlainWordValues, values[i].type())) return false;
  return true;
}

// The room a join's copy of its first text leaves for the form of each
// value after it whose length is not worked out below, in characters: a
// short word, a float. With it a join such as rejoin ["user-" i] makes its
// copy once at the size it ends at, instead of at the first text's exact
// size and again at once for the first append.
constexpr uint32_t kFormRoom = 8;

// The magnitude of an integer, whose form its digits are (after a minus).
uint32_t magnitude_of(int32_t value) {
  return value < 0 ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// The number of decimal digits of a magnitude.
uint32_t digit_count(uint32_t magnitude) {
  uint32_t count = 1;
  if (magnitude >= 100000000) {
    count += 8;
    magnitude /= 100000000;
  }
  if (magnitude >= 10000) {
    count += 4;
    magnitude /= 10000;
  }
  if (magnitude >= 100) {
    count += 2;
    magnitude /= 100;
  }
  return magnitude >= 10 ? count + 1 : count;
}

// The number of characters of an integer's form.
uint32_t integer_form_length(int32_t value) { return digit_count(magnitude_of(value)) + (value < 0 ? 1 : 0); }

// Writes the digits of a magnitude so that they end at end, two at a time.
void write_digits(uint32_t magnitude, uint8_t* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (magnitude >= 100) {
    end -= 2;
    std::memcpy(end, kPairs + (magnitude % 100) * 2, 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    std::memcpy(end - 2, kPairs + magnitude * 2, 2);
  } else {
    end[-1] = static_cast<uint8_t>('0' + magnitude);
  }
}

// The number of bytes a value's form adds to one-byte text when C++ writes
// it straight in (form_onto's and join_exactly's fast cases): a one-byte
// string's from its index, an integer's digits and sign, an ASCII
// character's one. -1 for any other value, whose form goes through the
// action. (Every length is a uint32_t widened, so once inlined the
// compiler knows a length is no -1 and tests for it on no path.)
[[gnu::always_inline]] inline int64_t plain_form_length(const Cell& value) {
  switch (value.type()) {
    case TYPE_STRING: {
      const SeriesBuffer* buffer = memory::buffer_of(series::node_of(value));
      if (buffer->unit() != 1) return -1;
      const uint32_t from = series::index_of(value);
      return from < buffer->used() ? buffer->used() - from : 0;
    }
    case TYPE_INTEGER: return integer_form_length(integer::get(value));
    case TYPE_CHAR: return character::get(value) > 0x7F ? -1 : 1;
    default: return -1;
  }
}

// A guess at the room the form of a value with no plain length takes: a
// wide string's characters, one for a character, kFormRoom for the rest.
[[gnu::noinline]] uint64_t room_guess(const Cell& value) {
  switch (value.type()) {
    case TYPE_STRING: return string::rs_length(&value);
    case TYPE_CHAR: return 1;
    default: return kFormRoom;
  }
}

// The room the forms of values take: exact for texts, integers and
// characters (the commonest parts of a join, whose lengths cost next to
// nothing to work out), a guess for any other value. The sum stays far
// within 64 bits: count is below the stack's size.
uint64_t room_for_forms(const Cell* values, uint32_t count) {
  uint64_t room = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t length = plain_form_length(values[i]);
    room += length >= 0 ? static_cast<uint64_t>(length) : room_guess(values[i]);
  }
  return room;
}

// n bytes at the end of the join's text, which no one else has seen yet
// (no plan or summary to tell of the change): taken in place while its
// buffer has room (the commonest case, inlined into the join's loop),
// else through alloc_tail_unit, which grows it.
[[gnu::noinline]] uint8_t* grown_text_tail(Cell* text, uint32_t n) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(*text));
  return alloc_tail_unit(&buffer, n);
}
[[gnu::always_inline]] inline uint8_t* text_tail(Cell* text, uint32_t n) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(*text));
  if (uint64_t{buffer->tail} + n <= buffer->size) [[likely]] {
    uint8_t* at = buffer->tail_ptr();
    buffer->tail += n;
    return at;
  }
  return grown_text_tail(text, n);
}

// Copies n bytes (n > 0) between two buffers: a short run, the commonest
// part of a join (a separator, a word), in two overlapping moves of a
// fixed size rather than a call.
[[gnu::always_inline]] inline void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Forms a value onto the end of the join's text, as actions::form does. A
// text, an integer or an ASCII character going into one-byte text goes
// straight into the text's buffer (the bytes a string's form would copy,
// the digits an integer's would write); any other goes through the action.
[[gnu::always_inline]] inline void form_onto(Cell* value, Cell* text) {
  if (memory::buffer_of(series::node_of(*text))->unit() == 1) {
    switch (value->type()) {
      case TYPE_STRING: {
        const SeriesBuffer* source = memory::buffer_of(series::node_of(*value));
        if (source->unit() != 1 || series::node_of(*value) == series::node_of(*text)) break;
        const uint32_t from = series::index_of(*value);
        if (from >= source->used()) return;
        const uint32_t bytes = source->used() - from;
        if (bytes > memory::kMaxSeriesBytes) memory::check_series_size(bytes);
        uint8_t* at = text_tail(text, bytes);
        // (Making room may have moved buffers: the source's is read after it.)
        copy_bytes(at, memory::buffer_of(series::node_of(*value))->head_ptr() + from, bytes);
        return;
      }
      case TYPE_INTEGER: {
        // A minus for a negative number, then the digits.
        const int32_t number = integer::get(*value);
        const uint32_t length = integer_form_length(number);
        uint8_t* at = text_tail(text, length);
        if (number < 0) *at = '-';
        write_digits(magnitude_of(number), at + length);
        return;
      }
      case TYPE_CHAR: {
        const uint32_t c = character::get(*value);
        if (c > 0x7F) break;
        *text_tail(text, 1) = static_cast<uint8_t>(c);
        return;
      }
      default: break;
    }
  }
  actions::form(value, text, nullptr, kWholeForm);
}

// The commonest join, of a few one-byte strings, integers and ASCII
// characters, the first no other text (whose copy would keep its type):
// the result made at its exact size once the lengths are known, and each
// value's bytes (the string's from its index, the integer's digits, the
// character) written straight after the last. Null, having made nothing,
// for any other values.
constexpr uint32_t kExactParts = 16;
[[gnu::always_inline]] inline Cell* join_exactly(const Cell* values, uint32_t count) {
  if (count > kExactParts || (in_types(kCopiedFirst, values[0].type()) && !values[0].is(TYPE_STRING)))
    return nullptr;
  uint32_t lengths[kExactParts];
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t length = plain_form_length(values[i]);
    if (length < 0) return nullptr;
    lengths[i] = static_cast<uint32_t>(length);
    total += lengths[i];
  }
  if (total > memory::kMaxSeriesBytes) return nullptr;
  Cell* text = string::push_new(static_cast<uint32_t>(total));
  // (Making the text may have moved buffers: each value's is read after it.)
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(*text));
  uint8_t* at = buffer->head_ptr();
  for (uint32_t i = 0; i < count; ++i) {
    const Cell& value = values[i];
    const uint32_t length = lengths[i];
    if (value.is(TYPE_STRING)) {
      if (length != 0)
        copy_bytes(at, memory::buffer_of(series::node_of(value))->head_ptr() + series::index_of(value), length);
    } else if (value.is(TYPE_INTEGER)) {
      const int32_t number = integer::get(value);
      if (number < 0) *at = '-';
      write_digits(magnitude_of(number), at + length);
    } else {
      *at = static_cast<uint8_t>(character::get(value));
    }
    at += length;
  }
  buffer->tail = buffer->offset + static_cast<uint32_t>(total);
  return text;
}

// The text the body's append makes of values that join plainly: a copy of
// the first (a text) or its form, then the form of each further value,
// in a text made at the size the forms add up to. Forming runs no Kel
// code: the values stay as they are meanwhile.
Cell join_plainly(Cell* values, uint32_t count) {
  if (const Cell* exact = join_exactly(values, count)) return *exact;
  Cell* text;
  if (in_types(kCopiedFirst, values[0].type())) {
    // copy: from the index (clamped to the tail) to the tail, with room for
    // the forms that follow (the copy keeps no more than the series limit
    // allows).
    const uint64_t room = room_for_forms(values + 1, count - 1);
    uint32_t length = series::rs_length_from_head(values);
    uint32_t start = std::min(series::index_of(values[0]), length);
    const uint32_t spare = static_cast<uint32_t>(std::min<uint64_t>(room, memory::kMaxSeriesBytes));
    text = stack::push(series::copy_units_with_room(values, start, length - start, spare));
  } else {
    // (Forms past the series limit are left to raise its error as the text
    // grows past it, as they would without the guess.)
    const uint64_t room = room_for_forms(values, count);
    text = string::push_new(room <= memory::kMaxSeriesBytes ? static_cast<uint32_t>(std::max<uint64_t>(room, 16)) : 16);
    form_onto(values, text);
  }
  for (uint32_t i = 1; i < count; ++i) form_onto(values + i, text);
  return *text;
}
}  // namespace

namespace {
bool same_cell(const Cell& a, const Cell& b) {
  return a.header == b.header && a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
}

bool same_cells(const Cell* a, const Cell* b, uint32_t count) {
  uint64_t differ = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t x[2], y[2];
    std::memcpy(x, a + i, sizeof x);
    std::memcpy(y, b + i, sizeof y);
    differ |= (x[0] ^ y[0]) | (x[1] ^ y[1]);
  }
  return differ == 0;
}

// The statement lay_out_reduce last passed, and what it found: its block
// and index, its five cells (the words' spellings and bindings), and where
// each of its three callees' words has its value (a context's values
// block, which stays that context's) with the value it held. While the
// cells and the values are still those, the statement passes again with
// no word looked up: its frames are the same but for the pointers to the
// stack and empty?'s values reference, read now. (Empty values node: no
// statement passed yet, or a callee's word was not bound in a context's
// values.)
void model_frames(const Cell* cells, stack::Frame* frames);
struct PassedStatement {
  NodeId node = 0;
  uint32_t at = 0;
  Cell cells[5]{};
  NodeId values[3]{};
  uint32_t indexes[3]{};
  Cell callees[3]{};
  bool one_context = false;   // the three values nodes are one
  uint32_t past_indexes = 0;  // past the greatest of the indexes
  stack::Frame frames[5]{};  // models of the frames (model_frames)
};
PassedStatement passed;

// The callees' value cells (if, empty?, reduce) as passed holds them, in
// values: false when one no longer lies there. Their words mostly lie in
// one context's values (passed.one_context): its buffer is found once,
// and one test of its length covers all three.
bool passed_values(const Cell** values) {
  if (!passed.one_context) [[unlikely]] {
    for (uint32_t i = 0; i < 3; ++i) {
      SeriesBuffer* buffer = memory::buffer_of(passed.values[i]);
      if (passed.indexes[i] >= buffer->cell_count()) return false;
      values[i] = buffer->cells() + passed.indexes[i];
    }
  } else {
    SeriesBuffer* buffer = memory::buffer_of(passed.values[0]);
    if (passed.past_indexes > buffer->cell_count()) return false;
    const Cell* cells = buffer->cells();
    values[0] = cells + passed.indexes[0];
    values[1] = cells + passed.indexes[1];
    values[2] = cells + passed.indexes[2];
  }
  uint64_t differ = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    uint64_t x[2], y[2];
    std::memcpy(x, values[i], sizeof x);
    std::memcpy(y, passed.callees + i, sizeof y);
    differ |= (x[0] ^ y[0]) | (x[1] ^ y[1]);
  }
  return differ == 0;
}

// Notes the statement (its cells at at of node) that passed, with its
// callees' values (if, empty?, reduce), when each word lies in a context's
// values; else nothing is noted, and the next call checks in full.
void note_passed(NodeId node, uint32_t at, const Cell* cells, const Cell* const* callees) {
  passed.values[0] = 0;
  static constexpr uint32_t kCallees[3] = {0, 1, 3};  // their cells in the statement
  PassedStatement noted;
  noted.node = node;
  noted.at = at;
  std::memcpy(static_cast<void*>(noted.cells), cells, sizeof noted.cells);
  for (uint32_t i = 0; i < 3; ++i) {
    const Cell& word = cells[kCallees[i]];
    const NodeId context = word::context_of(word);
    const int32_t index = word::index_of(word);
    if (context == 0 || index < 0 || context::on_stack(context)) return;
    const NodeId values = context::values_node(context);
    SeriesBuffer* buffer = memory::buffer_of(values);
    if (static_cast<uint32_t>(index) >= buffer->cell_count() || buffer->cells() + index != callees[i]) return;
    noted.values[i] = values;
    noted.indexes[i] = static_cast<uint32_t>(index);
    noted.callees[i] = *callees[i];
  }
  noted.one_context = noted.values[0] == noted.values[1] && noted.values[1] == noted.values[2];
  noted.past_indexes = std::max({noted.indexes[0], noted.indexes[1], noted.indexes[2]}) + 1;
  model_frames(noted.cells, noted.frames);
  passed = noted;
}

// lay_out_reduce's frames (models of them, for cells: the statement's
// cells) and cells (the callees' values, then the block), written straight:
// the caller has made sure of room for them. A model's fields that depend
// on the stack (the arguments each frame saves, empty?'s values reference)
// are written here.
void model_frames(const Cell* cells, stack::Frame* frames) {
  static const Cell body_word = word::make_value(runtime_words::angled_body, 0, -1);
  using stack::Frame;
  auto header = [](const Cell& word, uint32_t type) { return (type << 24) | ((word.data2 & 0xFFFF) << 8); };
  frames[0] = Frame{header(body_word, stack::kInterp), 0, nullptr, body_word.data1, 0, 0, 0};
  frames[1] = Frame{header(cells[0], stack::kInterp), 0, nullptr, cells[0].data1, 0, 0, 0};
  frames[2] = Frame{header(cells[1], stack::kInterpFunc), 0, nullptr, cells[1].data1, 0, 0, 0};
  frames[3] = Frame{header(cells[2], stack::kInterp), 0, nullptr, cells[2].data1, 0, 0, 0};
  frames[4] = Frame{header(cells[3], stack::kInterp), 0, nullptr, cells[3].data1, 0, 0, 0};
}
void lay_out_frames(const stack::Frame* models, const Cell& if_native, const Cell& empty_function,
                    const Cell& reduce_native, const Cell& block) {
  stack::Frame* frame = stack::frame_top;
  Cell* const arguments = stack::arguments_;
  Cell* const at = stack::top;
  const NodeId empty_context = function::context_of(empty_function);
  std::memcpy(static_cast<void*>(frame), models, 5 * sizeof(stack::Frame));
  frame[0].saved_arguments = arguments;
  at[0] = if_native;
  frame[1].saved_arguments = at;
  at[1] = empty_function;
  frame[2].saved_arguments = at + 1;
  frame[2].function_context = empty_context;
  frame[2].saved_values = context::values_reference(empty_context);
  frame[3].saved_arguments = at + 2;
  at[2] = reduce_native;
  frame[4].saved_arguments = at + 2;
  at[3] = block;
  stack::frame_top = frame + 5;
  stack::arguments_ = at + 3;
  stack::top = at + 4;
}

// reduce_as_body_does's frames laid out up to the reduce's, the reduce's
// native and the block pushed in it (a plan then runs the reduce in its own
// loop, open_rejoin): false, having laid out nothing, when a word of the
// statement no longer holds the callee the body was written for. room:
// the caller has made sure of room for the frames and cells (else each
// raises the overflow where it would).
bool lay_out_reduce(const Cell& function, compiled::BodyWord& if_word, const Cell& statement, const Cell& block,
                    bool room = false) {
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(statement));
  const uint32_t at = series::index_of(statement);
  if (at + 5 > buffer->cell_count()) return false;
  if (room && passed.node == series::node_of(statement) && passed.at == at && passed.values[0] != 0 &&
      same_cells(buffer->cells() + at, passed.cells, 5)) {
    const Cell* callees[3];
    if (passed_values(callees)) {
      lay_out_frames(passed.frames, *callees[0], *callees[1], *callees[2], block);
      return true;
    }
  }
  const Cell if_name = buffer->cells()[at];
  const Cell empty_name = buffer->cells()[at + 1];
  const Cell set_word = buffer->cells()[at + 2];
  const Cell reduce_name = buffer->cells()[at + 3];
  const Cell argument = buffer->cells()[at + 4];
  if (!empty_name.is(TYPE_WORD) || !set_word.is(TYPE_SET_WORD) || !reduce_name.is(TYPE_WORD) ||
      !argument.is(TYPE_WORD) || word::symbol_of(set_word) != word::symbol_of(argument))
    return false;
  static compiled::BodyWord empty_word("empty?", TYPE_WORD);
  static compiled::BodyWord reduce_word("reduce", TYPE_WORD);
  // The empty? function last found attached: whether a function is the
  // attached one depends on it alone (attaching is done at start-up).
  static Cell attached_empty{};
  const Cell* if_value = if_word.value(function);
  const Cell* empty_value = empty_word.value(function);
  const Cell* reduce_value = reduce_word.value(function);
  const NodeId node = series::node_of(statement);
  if (if_value == nullptr || empty_value == nullptr || reduce_value == nullptr || !if_word.found_at(node, at) ||
      !empty_word.found_at(node, at + 1) || !reduce_word.found_at(node, at + 3) || !if_value->is(TYPE_NATIVE) ||
      native::number_of(*if_value) != static_cast<uint32_t>(natives::Native::if_) || !reduce_value->is(TYPE_NATIVE) ||
      native::number_of(*reduce_value) != static_cast<uint32_t>(natives::Native::reduce) ||
      !(same_cell(*empty_value, attached_empty) || compiled::is_attached_function(*empty_value, "empty?")))
    return false;
  attached_empty = *empty_value;
  if (room) {
    const Cell cells[5] = {if_name, empty_name, set_word, reduce_name, argument};
    const Cell* const callees[3] = {if_value, empty_value, reduce_value};
    note_passed(node, at, cells, callees);
  }
  const Cell if_native = *if_value;
  const Cell empty_function = *empty_value;
  const Cell reduce_native = *reduce_value;
  static const Cell body_word = word::make_value(runtime_words::angled_body, 0, -1);
  stack::mark(&body_word, stack::kInterp);
  stack::push(if_native);
  stack::mark(&if_name, stack::kInterp);
  stack::push(empty_function);
  const NodeId empty_context = function::context_of(empty_function);
  stack::mark_function(empty_name, stack::kInterpFunc, empty_context, context::values_reference(empty_context));
  stack::mark(&set_word, stack::kInterp);
  stack::push(reduce_native);
  stack::mark(&reduce_name, stack::kInterp);
  stack::push(block);
  return true;
}

// The body's first statement, `if empty? block: reduce block [return
// block]`, evaluated up to its reduce as the interpreter evaluates it, and
// the reduce run: the frames the interpreter opens on the way (eval_next's
// <body>, if's, empty?'s, the set-word's, reduce's) and the cells it pushes
// are laid out as it lays them out, so that errors, exits and the stack's
// depth read the same inside the values reduced. Reduce runs as the native
// runs up to making its block; the values then move down to values (the
// stack's top when rejoin began) and stay there, the top past them, their
// count in *count: the block the body would store in its argument is made
// only when something reads it (when the values do not join by forming
// alone). What follows the reduce decides nothing: a block with a value to
// reduce reduces to a block that is not empty, so empty? answers false and
// if runs nothing. False, having done nothing, while tracing (the tracer
// sees each step), for a block too long to reduce onto the stack, or when
// a word of the statement no longer holds the callee the body was written
// for.
bool reduce_as_body_does(const Cell& function, compiled::BodyWord& if_word, const Cell& statement, const Cell& block,
                         Cell* values, uint32_t* count) {
  if (trace::active() || block::rs_length(&block) > natives_eval::kStackedReduceCells) return false;
  stack::Frame* const frames = stack::frame_top;
  // (With room for the frames, as the plan's way has, they are written
  // from the models of the statement that passed last; the caller made
  // sure of room for their cells.)
  if (!lay_out_reduce(function, if_word, statement, block, stack::frame_top + 6 < stack::frame_end)) return false;
  // reduce with no /into, as a plain call leaves it, of a block short
  // enough for the native to reduce onto the stack.
  Cell* const reduced = stack::top;
  const uint32_t n = natives_eval::reduce_onto_stack(block);
  if (interpreter::exiting()) return true;
  while (stack::frame_top > frames) stack::unwind();
  // Unwinding wrote no cell: the values still lie above the frames' cells.
  std::memmove(values, reduced, n * sizeof(Cell));
  stack::top = values + n;
  *count = n;
  return true;
}
}  // namespace

namespace {
void rejoin_by_running(const Cell& block, uint32_t from, Cell* values);

// The words of the Kel body that rejoin_by_running evaluates from: its
// first statement (the reduce) and its append.
compiled::BodyWord& if_word() {
  static compiled::BodyWord word("if", TYPE_WORD);
  return word;
}
compiled::BodyWord& append_word() {
  static compiled::BodyWord word("append", TYPE_WORD);
  return word;
}

// The joined reduced values (count of them from values, the top past
// them), or the block the body reduced (empty, or with a value the join
// takes from the body's append) as the body answers it: the call's value
// set, the top back at values. on_stack: the values were never a block,
// which the body's append reads, so one is made for it.
void join_reduced(Cell* values, uint32_t count, bool on_stack, const Cell& statement) {
  if (joins_plainly(values, count)) {
    const Cell result = join_plainly(values, count);
    stack::top = values;
    return stack::set_last(result);
  }
  if (on_stack) {
    // The block the body's set-word stores, which its append reads (an
    // empty one the body answers as it is).
    NodeId node = memory::alloc_cells(count > 0 ? count : 1);
    SeriesBuffer* buffer = memory::buffer_of(node);
    std::memcpy(buffer->data(), values, count * sizeof(Cell));
    buffer->tail = count * sizeof(Cell);
    stack::arguments()[0] = block::make_value(node);
    if (count == 0) {
      stack::top = values;
      return;
    }
  }
  stack::top = values;
  interpreter::eval_next(statement, series::index_of(statement));
  if (interpreter::exiting()) return;
  const Cell result = stack::top[-1];
  stack::top = values;
  stack::set_last(result);
}
}  // namespace

void rejoin() {
  const Cell block = stack::arguments()[0];
  uint32_t from = series::index_of(block);
  if (from >= block::length_from_head(&block)) {
    // Reducing gives a new empty block, which rejoin answers as it is.
    Cell empty;
    block::make_at(&empty, 1);
    stack::set_last(empty);
    return;
  }
  // The reduced values stay on the stack, where a collection sees them,
  // while the text is made; they leave it at the end (an error leaves it
  // to the frame that catches it, which drops the values above it).
  Cell* values = stack::top;
  uint32_t stopped;
  if (reduce_plainly(block, from, &stopped) ||
      (stopped < block::length_from_head(&block) && !skips_quick_look(block) && reduce_quickly(block, from, stopped))) {
    // Every value reduce_plainly gives forms plainly: only a binary first
    // value (appended to, not joined as text) is left to the Kel body.
    const auto count = static_cast<uint32_t>(stack::top - values);
    if (!in_types(kOtherSeries, values[0].type())) {
      const Cell result = join_plainly(values, count);
      stack::top = values;
      return stack::set_last(result);
    }
  }
  stack::top = values;
  rejoin_by_running(block, from, values);
}

// The plan's way in (upcalls::OpenRejoin): the routine's own way while the
// block joins with nothing run, else the body's reduce laid out as
// reduce_as_body_does lays it out, for the plan to run the reduce.
int32_t open_rejoin() {
  const Cell block = stack::arguments()[0];
  const uint32_t from = series::index_of(block);
  if (!block.is(TYPE_BLOCK) || from >= block::length_from_head(&block)) return 0;
  Cell* values = stack::top;
  uint32_t stopped;
  if (reduce_plainly(block, from, &stopped) ||
      (stopped < block::length_from_head(&block) && !skips_quick_look(block) && reduce_quickly(block, from, stopped))) {
    const auto count = static_cast<uint32_t>(stack::top - values);
    // (Reducing ran nothing: the routine takes a binary first value again.)
    if (in_types(kOtherSeries, values[0].type())) {
      stack::top = values;
      return 0;
    }
    const Cell result = join_plainly(values, count);
    stack::top = values;
    stack::set_last(result);
    return 1;
  }
  stack::top = values;
  const Cell& function = compiled::running_function();
  Cell reducing;
  const uint32_t cells = block::length_from_head(&block) - from;
  // (The append is looked for when the values are joined.)
  // (No room for the frames: the routine lays them out, up to the one
  // that overflows, as the body would.) The plan opens one more.
  if (static_cast<uint64_t>(stack::value_end - stack::top) < uint64_t{cells} + 64 ||
      stack::frame_top + 6 >= stack::frame_end || !if_word().position(function, &reducing) ||
      block::rs_length(&block) > natives_eval::kStackedReduceCells)
    return 0;
  return lay_out_reduce(function, if_word(), reducing, block, true) ? 2 : 0;
}

void close_rejoin(stack::Frame* frame, Cell* values, uint32_t count, Cell* at) {
  while (stack::frame_top > frame) stack::unwind();
  // Unwinding wrote no cell: the values still lie above the frames' cells.
  std::memmove(at, values, count * sizeof(Cell));
  stack::top = at + count;
  if (joins_plainly(at, count)) {
    // (The commonest end, which needs no statement of the body.)
    const Cell result = join_plainly(at, count);
    stack::top = at;
    return stack::set_last(result);
  }
  Cell statement;
  if (!append_word().position(compiled::running_function(), &statement)) {
    // (The body lost its append while the block ran: it joins the values
    // reduced, which stand for themselves no more than they did.)
    NodeId node = memory::alloc_cells(count > 0 ? count : 1);
    SeriesBuffer* buffer = memory::buffer_of(node);
    std::memcpy(buffer->data(), at, count * sizeof(Cell));
    buffer->tail = count * sizeof(Cell);
    stack::arguments()[0] = block::make_value(node);
    stack::top = at;
    return compiled::run_kel_body();
  }
  join_reduced(at, count, true, statement);
}

namespace {
// rejoin of a block whose reducing runs code, or whose values do not join
// by forming alone (kept out of the plain way's code, whose registers it
// would take).
[[gnu::noinline]] void rejoin_by_running(const Cell& block, uint32_t from, Cell* values) {
  // Expressions to run: the body's own first statement reduces the block
  // (if empty? block: reduce block [return block], so that the reduce runs
  // in the frames it runs in there and its errors are the body's), when
  // the stack has room for a value of each cell; then the values join here
  // when they join by forming alone, else by the body's own append
  // statement.
  const Cell& function = compiled::running_function();
  Cell reducing;
  Cell statement;
  const uint32_t cells = block::length_from_head(&block) - from;
  if (static_cast<uint64_t>(stack::value_end - stack::top) < uint64_t{cells} + 64 ||
      !if_word().position(function, &reducing) || !append_word().position(function, &statement))
    return compiled::run_kel_body();
  uint32_t count = 0;
  const bool on_stack = reduce_as_body_does(function, if_word(), reducing, block, values, &count);
  if (!on_stack) {
    interpreter::eval_next(reducing, series::index_of(reducing));
    if (interpreter::exiting()) return;
    const Cell reduced = stack::arguments()[0];
    stack::top = values;
    if (!reduced.is(TYPE_BLOCK) || series::index_of(reduced) >= block::length_from_head(&reduced))
      return stack::set_last(reduced);
    count = block::length_from_head(&reduced) - series::index_of(reduced);
    // (Room for them was made sure of above: a value for each cell at most.)
    const Cell* reduced_cells = block::buffer_of(&reduced)->cells() + series::index_of(reduced);
    std::copy(reduced_cells, reduced_cells + count, values);
    stack::top = values + count;
  } else if (interpreter::exiting()) {
    return;
  }
  join_reduced(values, count, on_stack, statement);
}
}  // namespace

// --- split ------------------------------------------------------------------------------------
//
// The Kel body:
//   step: either string? dlm [length? dlm] [1]
//   pieces: make block! 8
//   if zero? step [return append pieces copy series]
//   forever [
//       if tail? series [append pieces copy ""  break]
//       delimiter: any [find series dlm  tail series]
//       append pieces copy/part series delimiter
//       if tail? delimiter [break]
//       series: skip delimiter step
//   ]
//   pieces
// The routine does the same with the find and copy the actions do: it
// counts the pieces first, then makes the block at its final size and the
// pieces into it, so that splitting a long text holds the pieces and one
// block, not the blocks a growing block leaves behind. find and copy of a
// text run no Kel code and raise nothing for these arguments.

namespace {
// find series key: the position found, or -1. The action leaves its
// result in the frame's first cell.
int64_t find_in(const Cell& series, const Cell& key, bool case_sensitive) {
  Cell at = series;
  Cell sought = key;
  Cell* found = actions::handler_for<Action::find>(at)(&at, &sought, -1, -1, case_sensitive ? 0 : -1, -1, -1, -1,
                                                       -1, -1, -1, -1, -1);
  return found->is(TYPE_NONE) ? -1 : static_cast<int64_t>(series::index_of(*found));
}
}  // namespace

namespace {
// The pieces of the text from position on: how many there are (an empty
// one after a last delimiter among them), each one passed to take. The
// body's loop, with find as the action does it (a character or a bitset
// through find's own scan, without the action's setting up at every
// piece). The walk reads the text through its cell at every piece, so take
// may allocate.
template <class Take>
uint64_t walk_pieces(const Cell& text, const Cell& delimiter, uint32_t step, uint32_t position, Take&& take) {
  const uint32_t length = series::rs_length_from_head(&text);
  uint64_t count = 0;
  for (;;) {
    ++count;
    if (position >= length) {
      take(length, length, true);
      return count;
    }
    int64_t found;
    if (delimiter.is(TYPE_CHAR) || delimiter.is(TYPE_BITSET)) {
      found = string::scan_for_key(text, position, delimiter);
    } else {
      Cell from = text;
      from.data1 = position;
      found = find_in(from, delimiter, false);
    }
    if (found < 0) {
      take(position, length, false);
      return count;
    }
    take(position, static_cast<uint32_t>(found), false);
    position = static_cast<uint32_t>(found) + step;
  }
}
}  // namespace

namespace {
// The end of each piece but an empty last one, in order. The first few lie
// in place (the commonest split); the others go in chunks that stay where
// they are made: an array grown by doubling would copy all of them at each
// step and hold both copies meanwhile, for millions of pieces more than
// the 4 bytes a piece that the chunks take.
class PieceEnds {
 public:
  void push(uint32_t end) {
    if (size_ < kInPlace) {
      in_place_[size_++] = end;
      return;
    }
    const uint64_t at = size_ - kInPlace;
    // Each slot is written before it is read: a chunk is not zeroed (64 KB
    // of zeroes a split of a line of 40 words would pay for nothing).
    if (at % kChunk == 0) chunks_.push_back(std::make_unique_for_overwrite<uint32_t[]>(kChunk));
    chunks_.back()[at % kChunk] = end;
    ++size_;
  }
  uint64_t size() const { return size_; }
  uint32_t operator[](uint64_t i) const {
    if (i < kInPlace) return in_place_[i];
    return chunks_[(i - kInPlace) / kChunk][(i - kInPlace) % kChunk];
  }

 private:
  static constexpr uint64_t kInPlace = 32;
  static constexpr uint64_t kChunk = 16384;
  uint32_t in_place_[kInPlace];
  std::vector<std::unique_ptr<uint32_t[]>> chunks_;
  uint64_t size_ = 0;
};
}  // namespace

namespace {
// The delimiters scan_all_for_ascii_key finds, each a piece's end.
struct AsciiDelimiters {
  PieceEnds* ends;
  uint64_t count;
  uint32_t last;
  static void take(void* context, uint32_t at) {
    auto* self = static_cast<AsciiDelimiters*>(context);
    self->ends->push(at);
    ++self->count;
    self->last = at;
  }
};
}  // namespace

void split() {
  Cell* frame = stack::arguments();
  const Cell text = frame[0];
  Cell delimiter = frame[1];
  uint32_t step = 1;
  if (delimiter.is(TYPE_STRING)) {
    uint32_t length = series::rs_length_from_head(&delimiter);
    uint32_t index = series::index_of(delimiter);
    step = length - std::min(index, length);
    // A text of one character is found where that character is, in any
    // case, as the character itself is: the search for a character is the
    // quicker one.
    if (step == 1) {
      SeriesBuffer* buffer = series::buffer_of(&delimiter);
      delimiter = make_cell(TYPE_CHAR, 0, string::get_char(buffer->head_ptr() + uint64_t{index} * buffer->unit(),
                                                           buffer->unit()));
    }
  }
  Cell pieces;
  if (step == 0) {
    const uint32_t length = series::rs_length_from_head(&text);
    block::make_at(&pieces, 8);
    uint32_t start = std::min(series::index_of(text), length);
    block::rs_append(&pieces, series::copy_units(&text, start, length - start));
    return stack::set_last(pieces);
  }
  // The pieces are found first, so that the block is made at its final
  // size: a block grown as the pieces come would leave the buffers it
  // outgrew behind it, as much again as the block. Where each piece ends
  // is kept (PieceEnds: where the next one starts follows), so the text is
  // walked once.
  PieceEnds ends;
  bool ends_empty = false;
  const uint32_t first = static_cast<uint32_t>(series::index_of(text));
  uint64_t count;
  AsciiDelimiters found{&ends, 0, 0};
  if (string::scan_all_for_ascii_key(text, first, delimiter, &AsciiDelimiters::take, &found)) {
    // Every delimiter at once (a character a piece ends at, step 1): the
    // pieces walk_pieces would find, the last one up to the tail or, after
    // a delimiter at the tail, empty.
    count = found.count + 1;
    const uint32_t length = series::rs_length_from_head(&text);
    const uint32_t rest = found.count != 0 ? found.last + 1 : first;
    if (rest >= length) ends_empty = true;
    else ends.push(length);
  } else {
    count = walk_pieces(text, delimiter, step, first, [&](uint32_t, uint32_t end, bool empty_last) {
      if (empty_last) ends_empty = true;
      else ends.push(end);
    });
  }
  frame[0] = text;
  memory::check_series_size(count * sizeof(Cell));
  block::make_at(&pieces, static_cast<int32_t>(std::max<uint64_t>(count, 8)));
  // The block stays on the stack while the pieces are made.
  Cell* held = stack::push(pieces);
  uint32_t start = first;
  for (uint64_t i = 0; i < ends.size(); ++i) {
    const uint32_t end = ends[i];
    const Cell piece = series::copy_units(&text, start, end - start);
    // The block was made with room for every piece: each goes at its tail,
    // its buffer read again after the piece's allocation.
    SeriesBuffer* b = memory::buffer_of(held->data2);
    if (b->room() >= sizeof(Cell)) [[likely]] {
      *b->cells_tail() = piece;
      b->tail += sizeof(Cell);
    } else {
      block::rs_append(held, piece);
    }
    start = end + step;
  }
  if (ends_empty) {
    Cell empty;
    string::rs_make_at(&empty, 0);
    block::rs_append(held, empty);
  }
  frame[0] = text;
  pieces = *held;
  stack::pop(1);
  stack::set_last(pieces);
}

// --- replace ----------------------------------------------------------------------------------
//
// The Kel body, for a text series and a pattern that is no rule (a block or
// bitset), walks the series with find and change (the parse way is taken
// only for /deep on a list or for a rule): a pattern that is no text, or a
// tag, is looked for as its formed text; the match is as long as the
// pattern; each match is changed to the value and the search goes on after
// it, once or, with /all, to the end; an empty pattern changes nothing.
// The routine takes the texts that no change handler owns, patterns and
// values whose form runs no Kel code, and a value that is no function
// (which the body calls at every match); every other call goes to the Kel
// body.

namespace {
// Whether a value is a series held in the target's own buffer: a change
// to the target changes it too, so the walk that changes as it goes sees
// it changed from one match to the next, and replace_all would not.
bool shares_text(const Cell& value, const Cell& target) {
  return (string::is_string_like(value.type()) || value.is(TYPE_BINARY)) &&
         series::node_of(value) == series::node_of(target);
}

// replace/all, with the result the body's walk gives: every match of the
// pattern in the text from its index on, each search going on after the
// last match. Changing each match in place would move the whole rest of the
// text once per match, time that grows with the square of the text when
// the value is not as long as the pattern. So the new text from the first
// match on is built once, at the tail of a scratch string: the stretch
// before each match copied, the value put at the tail by change (it forms
// the value as a change in the text would, whatever the text's type), and
// the rest after the last match; then one change/part puts it in place of
// that stretch. The matches are those of the original text, as in the walk:
// a search there goes on after the value it has put, in the original rest.
void replace_all(const Cell& target, const Cell& pattern, const Cell& value, uint32_t size, bool case_sensitive) {
  int64_t first = find_in(target, pattern, case_sensitive);
  if (first < 0) return;
  const uint32_t length = series::rs_length_from_head(&target);
  Cell* scratch = string::push_new(length - static_cast<uint32_t>(first));
  Cell position = target;
  uint32_t from = static_cast<uint32_t>(first);
  int64_t found = first;
  while (found >= 0) {
    Cell stretch = target;
    stretch.data1 = from;
    string::concatenate_part(scratch, &stretch, static_cast<int32_t>(static_cast<uint32_t>(found) - from));
    Cell at_tail = *scratch;
    at_tail.data1 = series::rs_length_from_head(scratch);
    Cell put = value;
    actions::handler_for<Action::change>(at_tail)(&at_tail, &put, -1, -1, -1);
    from = static_cast<uint32_t>(found) + size;
    if (from >= length) break;
    position.data1 = from;
    found = find_in(position, pattern, case_sensitive);
  }
  if (from < length) {
    Cell rest = target;
    rest.data1 = from;
    string::concatenate_part(scratch, &rest, static_cast<int32_t>(length - from));
  }
  // The /part argument of change, read by its index in the frame.
  Cell* part = stack::push(integer::make(static_cast<int32_t>(length - static_cast<uint32_t>(first))));
  const int part_index = static_cast<int>(part - stack::arguments());
  Cell at = target;
  at.data1 = static_cast<uint32_t>(first);
  Cell put = *scratch;
  actions::handler_for<Action::change>(at)(&at, &put, part_index, -1, -1);
}
}  // namespace

void replace() {
  Cell* frame = stack::arguments();
  const Cell target = frame[0];
  Cell pattern = frame[1];
  const Cell value = frame[2];
  const bool all = frame[3].is(TYPE_LOGIC) && frame[3].data1 != 0;
  const bool case_sensitive = frame[5].is(TYPE_LOGIC) && frame[5].data1 != 0;
  if (!string::is_string_like(target.type()) || !in_types(kPlainLiterals, pattern.type()) ||
      !in_types(kPlainLiterals, value.type()) || ownership::series_owned(target))
    return compiled::run_kel_body();
  Cell* base = stack::top;
  if (!string::is_string_like(pattern.type()) || pattern.is(TYPE_TAG)) {
    Cell* formed = string::push_new(16);
    actions::form(&pattern, formed, nullptr, kWholeForm);
    pattern = *formed;
  }
  uint32_t pattern_length = series::rs_length_from_head(&pattern);
  uint32_t size = pattern_length - std::min(series::index_of(pattern), pattern_length);
  if (size != 0 && all && !shares_text(pattern, target) && !shares_text(value, target)) {
    replace_all(target, pattern, value, size, case_sensitive);
  } else if (size != 0) {
    // The /part argument of change, read by its index in the frame.
    Cell* part = stack::push(integer::make(static_cast<int32_t>(size)));
    const int part_index = static_cast<int>(part - stack::arguments());
    Cell position = target;
    for (;;) {
      int64_t found = find_in(position, pattern, case_sensitive);
      if (found < 0) break;
      position.data1 = static_cast<uint32_t>(found);
      Cell at = position;
      Cell put = value;
      Cell* after = actions::handler_for<Action::change>(at)(&at, &put, part_index, -1, -1);
      position = *after;
      if (!all) break;
    }
  }
  stack::top = base;
  frame[0] = target;
  stack::set_last(target);
}

void pad() {
  Cell* frame = stack::arguments();
  // The frame: str n /left /with c.
  Cell text = frame[0];
  const bool left = frame[2].is(TYPE_LOGIC) && frame[2].data1 != 0;
  const Cell fill = frame[4].is(TYPE_CHAR) ? frame[4] : character::make(' ');
  if (text.is(TYPE_STRING) ? ownership::series_owned(text) : !in_types(kPlainLiterals, text.type()))
    return compiled::run_kel_body();
  if (!frame[1].is(TYPE_INTEGER)) return compiled::run_kel_body();
  if (text.is(TYPE_INTEGER) && character::get(fill) <= 0x7F) {
    // An integer padded with an ASCII fill (a column of numbers): its
    // digits and the fill written at once into the new text, which is
    // what its form padded in place holds.
    const int32_t number = integer::get(text);
    const uint32_t length = integer_form_length(number);
    const int64_t count = int64_t{frame[1].int_at2()} - length;
    // (Out of integer range, the Kel body's subtraction raises.)
    if (count <= kShortPad && count >= INT32_MIN) {
      const uint32_t padding = count > 0 ? static_cast<uint32_t>(count) : 0;
      Cell* formed = string::push_new(length + padding);
      SeriesBuffer* buffer = memory::buffer_of(series::node_of(*formed));
      uint8_t* at = buffer->head_ptr();
      uint8_t* digits = left ? at + padding : at;
      std::memset(left ? at : at + length, static_cast<int>(character::get(fill)), padding);
      if (number < 0) *digits = '-';
      write_digits(magnitude_of(number), digits + length);
      buffer->tail = buffer->offset + length + padding;
      text = *formed;
      stack::top = formed;
      frame[0] = text;
      return stack::set_last(text);
    }
  }
  Cell* base = stack::top;
  if (!text.is(TYPE_STRING)) {
    Cell* formed = string::push_new(16);
    actions::form(&text, formed, nullptr, kWholeForm);
    text = *formed;
  }
  const uint32_t length = series::rs_length_from_head(&text);
  const int64_t count = int64_t{frame[1].int_at2()} - (length - std::min(series::index_of(text), length));
  // Out of integer range, the subtraction raises, and a long run of fill
  // may run out of room: both are the Kel body's to report.
  if (count > kLongestPad || count < INT32_MIN) {
    stack::top = base;
    return compiled::run_kel_body();
  }
  SeriesBuffer* buffer = memory::buffer_of(series::node_of(text));
  if (count > 0 && buffer->unit() == 1 && character::get(fill) <= 0x7F) {
    // One-byte text and an ASCII fill (the commonest padding): the text
    // moves up past the fill's room, as insert opens it, and the fill is
    // written there.
    const uint32_t used = buffer->used();
    const uint32_t position = left ? std::min(series::index_of(text), used) : used;
    alloc_tail_unit(&buffer, static_cast<uint32_t>(count));
    uint8_t* at = buffer->head_ptr() + position;
    std::memmove(at + count, at, used - position);
    std::memset(at, static_cast<int>(character::get(fill)), static_cast<size_t>(count));
  } else if (count > 0) {
    // insert/dup at the text's place, or at its tail, as the Kel body's
    // insert does it to a string nobody watches (checked above, or made
    // here): the copies of the fill written in place.
    Cell at = text;
    if (!left) at.data1 = series::rs_length_from_head(&text);
    string::insert_value(&at, &fill, -1, false, static_cast<int32_t>(count), false);
  }
  stack::top = base;
  text.data1 = 0;
  frame[0] = text;
  stack::set_last(text);
}

}  // namespace kel::series_compiled
