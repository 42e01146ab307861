// The interpreter (see interpreter.h for the result placement and the exit
// protocol). Each routine here reads the block it evaluates through its node
// and an index, never through a pointer kept across an evaluation.
#include "evaluator/interpreter.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/parse.h"
#include "evaluator/plan.h"
#include "evaluator/plan_handbacks.h"

#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/native.h"
#include "datatypes/string.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/actions.h"
#include "evaluator/natives.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "evaluator/truth.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/exits.h"
#include "runtime/runtime.h"
#include "datatypes/runtime_words.h"
#include "datatypes/argument_checks.h"
#include "runtime/upcalls.h"

namespace kel::interpreter {

namespace internal {
bool library_code = false;
NodeId global_context = UINT32_MAX;
NodeId global_values = 0;
CalleeShape callee_shapes[kCalleeShapes];

// peek's words of a context neither global nor mirrored (an object's
// field, a running function's word the mirror no longer names, `self` of
// an object's code): the context cell read once and the cell found from
// it, as lookup finds it; anything else (an index past the values, an
// unresolved word) is lookup's, which raises.
const Cell* peek_other(const Cell& word) {
  if (const Cell* kept = kept_field(word)) return kept;
  const NodeId context = word::context_of(word);
  const Cell* context_cell = memory::buffer_of(context)->cells();
  const int32_t index = word::index_of(word);
  if (context_cell->header & flags::kStackValues) {
    const uint32_t reference = context::values_of(*context_cell);
    if (reference == 0) return nullptr;
    if (index >= 0) return stack::bottom + (reference - 1) + index;
  } else if (index >= 0) {
    SeriesBuffer* values = memory::buffer_of(context::values_of(*context_cell));
    if (static_cast<uint32_t>(index) < values->cell_count()) {
      keep_values(context, values);
      return values->cells() + index;
    }
  } else if (word::symbol_of(word) == runtime_words::self) {
    // (context::get's answer for it: the context's self cell.)
    return context_cell + 1;
  }
  return lookup(word);
}

}  // namespace internal

using namespace internal;

namespace {
// The current position is kept by the frames (stack.h); this holds it only
// while the overflow error of a block that could not open its frame forms.
Cell overflow_block = make_cell(TYPE_UNSET);
Cell body_word;      // names block frames: <body>
Cell set_path_word;  // names set-path frames

Cell anonymous_word() { return word::make_value(runtime_words::angled_anon, 0, -1); }

// Empties the memo of callee shapes (below).
void forget_callee_shapes();
// Empties the memo of calls from C++ (below).
void forget_prepared_calls();

// eval_block's body (below), for the call paths to inline.
void run_block(const Cell& block, bool chain);
// run_block_here's body (below), for the call paths to inline.
void block_here(const Cell& block, bool function_body = false);

// The word of the argument at a cache index, for error messages.
Cell argument_word(const Cell& callee, uint32_t index) {
  NodeId context = callee.is(TYPE_FUNCTION) || callee.is(TYPE_ROUTINE) ? function::context_of(callee)
                                                                         : native::context_of(callee);
  if (context == 0 || index >= context::word_count(context)) return anonymous_word();
  Cell word = *context::word_at(context, index);
  word.set_type(TYPE_WORD);
  // (A context may hold another's word table: context::finish_shared_words.)
  word.data1 = context;
  return word;
}

}  // namespace

void internal::missing_argument(const Cell& name, const Cell& callee, uint32_t index) {
  Cell argument = argument_word(callee, index);
  fire(ErrorId::script_no_arg, &name, &argument);
}

void internal::wrong_argument_type(const Cell& name, const Cell& callee, uint32_t index, TypeId type) {
  Cell datatype_cell = datatype::make(type);
  Cell argument = argument_word(callee, index);
  fire(ErrorId::script_expect_arg, &name, &datatype_cell, &argument);
}

Cell position() {
  if (!overflow_block.is(TYPE_UNSET)) return overflow_block;
  for (const stack::Frame* f = stack::frame_top - 1; f >= stack::frame_bottom; --f) {
    if (f->code == 0) continue;
    Cell block = make_cell(f->header & stack::kCodeTypeMask, f->code_index, f->code, 0);
    block.set_new_line((f->header & stack::kCodeNewLine) != 0);
    return block;
  }
  return make_cell(TYPE_UNSET);
}

namespace {
// sort/compare's hook: the comparison function called with two values. A
// break or throw out of the function becomes an exception here, which the
// sort lets pass.
Cell call_comparison(RepeatedCall& comparator, const Cell& first, const Cell& second) {
  Cell arguments[2] = {first, second};
  return call_repeated(comparator, arguments);
}
}  // namespace

void init() {
  collector::add_global_root(&overflow_block);
  global_context = context::global();
  global_values = context::values_node(global_context);
  body_word = word::make_value(runtime_words::angled_body, 0, -1);
  set_path_word = word::make_value(runtime_words::set_path, 0, -1);
  // The calls into Kel code that the datatypes make.
  upcalls::table.call_comparison = call_comparison;
  upcalls::table.call_value = call_value;
  upcalls::table.call_function = call_function;
  upcalls::table.eval_block = eval_block;
  upcalls::table.argument_cache = argument_cache;
  upcalls::table.open_function_frame = open_function_frame;
  upcalls::table.position = position;
  upcalls::table.raise_halt = raise_halt;
  upcalls::table.mark_evaluator_roots = parse::mark_engines;
  forget_callee_shapes();
  collector::add_sweep_hook(forget_callee_shapes);
  collector::add_sweep_hook(forget_prepared_calls);
  plan::init();
}

// --- The argument-spec cache ---------------------------------------------------------

namespace {
// Whether a cache entry is one a call fills: an argument (but `return:`) or
// a refinement.
inline bool shape_entry(const Cell& entry) {
  if (entry.is(TYPE_REFINEMENT)) return true;
  return entry.is(TYPE_TYPESET) && (entry.header & kArgumentKindMask) != kReturnSpec;
}

// The entries of the cache of a spec block (see interpreter.h), read
// without allocating, each handed to `take` in turn until it answers false
// (answers whether all were taken).
template <typename Take>
bool each_cache_entry(const Cell& spec, bool native_like, Take&& take) {
  NodeId spec_node = series::node_of(spec);
  uint32_t count = tail_of(spec_node);
  uint32_t refinements = 0;
  for (uint32_t i = series::index_of(spec); i < count; ++i) {
    Cell item = cells_of(spec_node)[i];
    switch (item.type()) {
      case TYPE_WORD:
      case TYPE_GET_WORD:
      case TYPE_LIT_WORD:
      case TYPE_SET_WORD: {
        bool is_return = item.is(TYPE_SET_WORD);
        // The only set-word an interface may hold is its return type.
        if (is_return && symbol::resolve(word::symbol_of(item)) != symbol::resolve(runtime_words::return_))
          fire(ErrorId::script_bad_func_def, &item);
        uint32_t kind = is_return ? kReturnSpec
                        : item.is(TYPE_GET_WORD) ? kGetArgument
                        : item.is(TYPE_LIT_WORD) ? kLitArgument
                                                 : kPlainArgument;
        Cell next = i + 1 < count ? cells_of(spec_node)[i + 1] : make_cell(TYPE_NONE);
        Cell types = next.is(TYPE_BLOCK) ? typeset::from_block(&next) : typeset::all_value();
        types.header = (types.header & ~kArgumentKindMask) | kind;
        if (!take(types)) return false;
        break;
      }
      case TYPE_REFINEMENT: {
        if (symbol::resolve(word::symbol_of(item)) == symbol::resolve(runtime_words::local)) {
          // The locals: /local itself and every word after it.
          int32_t locals = 1;
          for (uint32_t j = i + 1; j < count; ++j)
            if (cells_of(spec_node)[j].is(TYPE_WORD)) ++locals;
          if (!native_like && !take(integer::make(locals))) return false;
          i = count;
          break;
        }
        Cell refinement = item;
        set_refinement_ordinal(&refinement, native_like ? ++refinements : 0);
        if (!take(refinement)) return false;
        break;
      }
      default:
        break;
    }
  }
  if (native_like && refinements > 0) return take(integer::make(static_cast<int32_t>(refinements)));
  return true;
}

std::vector<Cell> cache_entries(const Cell& spec, bool native_like) {
  std::vector<Cell> entries;
  each_cache_entry(spec, native_like, [&entries](const Cell& entry) {
    entries.push_back(entry);
    return true;
  });
  return entries;
}

// Holds a native's or an action's cache entries to the interface its entry
// was registered with: the same arguments and refinements in the same order
// (names and argument kinds may differ), each argument accepting only types
// that both interfaces accept, so the entry never meets a cell its own
// interface would not pass. Answers false when the shapes differ.
bool conform_to_registered(std::vector<Cell>& entries, const std::vector<Cell>& registered) {
  size_t b = 0;
  for (Cell& mine : entries) {
    if (!shape_entry(mine)) continue;
    if (b == registered.size()) return false;
    const Cell& given = registered[b++];
    if (mine.type() != given.type()) return false;
    if (mine.is(TYPE_TYPESET)) {
      typeset::restrict_to(&mine, given);
    }
  }
  return b == registered.size();
}

// Builds the cache of a spec block: see interpreter.h. For a native or an
// action, registered is the interface registered for its number.
NodeId build_cache(const Cell& spec, bool native_like, const std::vector<Cell>* registered) {
  std::vector<Cell> entries = cache_entries(spec, native_like);
  if (registered != nullptr && !conform_to_registered(entries, *registered)) {
    Cell whole = spec;
    fire(ErrorId::script_bad_func_def, &whole);
  }
  stack::Guard guard;
  Cell* cache = block::push_only(static_cast<int32_t>(entries.size() > 0 ? entries.size() : 1));
  for (const Cell& entry : entries) block::rs_append(cache, entry);
  // The arguments a plain call takes (those before the first refinement)
  // are all evaluated ones: the interpreter's quick calls may take it.
  bool plain = true;
  SeriesBuffer* built = block::buffer_of(cache);
  for (uint32_t i = 0; i < built->cell_count() && built->cells()[i].is(TYPE_TYPESET); ++i) {
    uint32_t kind = built->cells()[i].header & kArgumentKindMask;
    if (kind != kPlainArgument && kind != kReturnSpec) plain = false;
  }
  if (plain) {
    built->flags |= series_flags::kPlainArguments;
    // The quick call reads the arguments' number here instead of walking
    // the entries, when they come first: a return type may follow them
    // (it takes no cell of the frame), but no argument after it.
    uint32_t arity = 0;
    while (arity < built->cell_count() && arity < 255 && built->cells()[arity].is(TYPE_TYPESET) &&
           (built->cells()[arity].header & kArgumentKindMask) == kPlainArgument)
      ++arity;
    uint32_t after = arity;
    while (after < built->cell_count() && built->cells()[after].is(TYPE_TYPESET) &&
           (built->cells()[after].header & kArgumentKindMask) == kReturnSpec)
      ++after;
    bool counted = after == built->cell_count() || !built->cells()[after].is(TYPE_TYPESET);
    built->flags &= ~(series_flags::kPlainArity | series_flags::kOnlyPlainArity);
    if (counted) built->flags |= arity << series_flags::kPlainArityShift;
    if (counted && after == built->cell_count()) built->flags |= series_flags::kOnlyPlainArity;
  }
  // The shape of the conditionals: plain arguments and nothing else, every
  // one after the first taking a block.
  bool branches = plain && built->cell_count() >= 2;
  for (uint32_t i = 0; branches && i < built->cell_count(); ++i) {
    const Cell& types = built->cells()[i];
    branches = types.is(TYPE_TYPESET) && (types.header & kArgumentKindMask) == kPlainArgument &&
               (i == 0 || typeset_has(types, TYPE_BLOCK));
  }
  if (branches) built->flags |= series_flags::kBlockBranches;
  return series::node_of(*cache);
}
}  // namespace

void push_unfilled_cells(NodeId cache, uint32_t from) {
  uint32_t count = tail_of(cache);
  for (uint32_t i = from; i < count; ++i) {
    const Cell entry = cells_of(cache)[i];
    if (entry.is(TYPE_TYPESET)) {
      if ((entry.header & kArgumentKindMask) != kReturnSpec) stack::push(none::value);
    } else if (entry.is(TYPE_REFINEMENT)) {
      stack::push(logic::false_value);
    } else if (entry.is(TYPE_INTEGER)) {
      stack::push(logic::false_value);  // /local, then its words
      for (int32_t k = 1; k < entry.int_at2(); ++k) stack::push(none::value);
    }
  }
}

uint32_t list_unfilled_cells(NodeId cache, uint32_t from, uint64_t* falses) {
  uint32_t cells = 0;
  uint64_t mask = 0;
  const auto add = [&](bool is_false) {
    if (cells < 64 && is_false) mask |= uint64_t{1} << cells;
    ++cells;
  };
  const uint32_t count = tail_of(cache);
  for (uint32_t i = from; i < count; ++i) {
    const Cell entry = cells_of(cache)[i];
    if (entry.is(TYPE_TYPESET)) {
      if ((entry.header & kArgumentKindMask) != kReturnSpec) add(false);
    } else if (entry.is(TYPE_REFINEMENT)) {
      add(true);
    } else if (entry.is(TYPE_INTEGER)) {
      add(true);
      for (int32_t k = 1; k < entry.int_at2(); ++k) add(false);
    }
  }
  *falses = mask;
  return cells <= 64 ? cells : UINT32_MAX;
}

namespace {
// How many of count values given a function's frame takes (*taken), and
// the cache position after the last one: push_frame_cells' walk.
uint32_t values_taken(NodeId cache, uint32_t count, bool through_refinements, uint32_t* taken) {
  *taken = 0;
  uint32_t i = 0;
  for (; i < tail_of(cache) && *taken < count; ++i) {
    const Cell entry = cells_of(cache)[i];
    if (entry.is(TYPE_TYPESET)) {
      if ((entry.header & kArgumentKindMask) == kReturnSpec) continue;
    } else if (!through_refinements || !entry.is(TYPE_REFINEMENT)) {
      break;
    }
    ++*taken;
  }
  return i;
}
}  // namespace

uint32_t push_frame_cells(NodeId cache, const Cell* given, uint32_t count, bool through_refinements) {
  uint32_t taken;
  const uint32_t i = values_taken(cache, count, through_refinements, &taken);
  for (uint32_t k = 0; k < taken; ++k) stack::push(given[k]);
  push_unfilled_cells(cache, i);
  return taken;
}

uint32_t open_function_frame(const Cell& function, const Cell& name, const Cell* given, uint32_t count,
                             bool through_refinements) {
  NodeId cache = argument_cache(function);  // built before the frame opens: building it may push
  open_call_frame(function, name, false);
  return push_frame_cells(cache, given, count, through_refinements);
}

NodeId argument_cache(const Cell& callable) {
  bool native_like = callable.is(TYPE_NATIVE) || callable.is(TYPE_ACTION);
  NodeId info = native_like ? native::info_node(callable) : function::info_node(callable);
  uint32_t slot = native_like ? native::kInfoCache : function::kInfoCache;
  Cell* cached = cells_of(info) + slot;
  if (cached->is(TYPE_BLOCK)) return series::node_of(*cached);
  const std::vector<Cell>* registered =
      native_like ? native::registered_interface(callable.type(), native::number_of(callable)) : nullptr;
  Cell spec = block::make_value(native_like ? native::interface_node(callable) : function::interface_node(callable));
  NodeId node = build_cache(spec, native_like, registered);
  cells_of(info)[slot] = block::make_value(node);
  return node;
}

bool builds_same_cache(const Cell& function, NodeId cache) {
  // (Nothing the walk does allocates or runs code: the cache stays where it is.)
  const Cell* cells = memory::buffer_of(cache)->cells();
  const uint32_t count = memory::buffer_of(cache)->cell_count();
  uint32_t taken = 0;
  const bool same = each_cache_entry(block::make_value(function::interface_node(function)), false,
                                     [cells, count, &taken](const Cell& entry) {
                                       return taken < count && same_cell(cells[taken++], entry);
                                     });
  return same && taken == count;
}

std::optional<NodeId> quiet_argument_cache(const Cell& function) {
  const Cell& cached = cells_of(function::info_node(function))[function::kInfoCache];
  if (cached.is(TYPE_BLOCK)) return series::node_of(cached);
  // What cache_entries and the typesets would raise on: a set-word other
  // than the return type's, a type block naming what is not a type.
  const NodeId spec = function::interface_node(function);
  const uint32_t count = tail_of(spec);
  for (uint32_t i = 0; i < count; ++i) {
    const Cell item = cells_of(spec)[i];
    if (item.is(TYPE_SET_WORD) && symbol::resolve(word::symbol_of(item)) != symbol::resolve(runtime_words::return_))
      return std::nullopt;
    if (!item.is(TYPE_BLOCK)) continue;
    const NodeId types = series::node_of(item);
    for (uint32_t j = series::index_of(item); j < tail_of(types); ++j) {
      const Cell type = cells_of(types)[j];
      const Cell* value = type.is(TYPE_WORD) ? peek(type) : &type;
      if (value == nullptr || !(value->is(TYPE_DATATYPE) || value->is(TYPE_TYPESET) || value->is(TYPE_WORD) ||
                                value->is(TYPE_BLOCK)))
        return std::nullopt;
    }
  }
  return argument_cache(function);
}

void register_interface(const Cell& builtin) {
  std::vector<Cell> shape;
  for (const Cell& entry : cache_entries(block::make_value(native::interface_node(builtin)), true))
    if (shape_entry(entry)) shape.push_back(entry);
  native::register_interface(builtin.type(), native::number_of(builtin), std::move(shape));
}

// --- Argument fetching ---------------------------------------------------------------

namespace {
void forget_callee_shapes() {
  for (CalleeShape& shape : callee_shapes) shape.info = UINT32_MAX;
}
}  // namespace

[[gnu::noinline]] const CalleeShape& internal::remember_shape(const Cell& callable) {
  const NodeId info = function::info_node(callable);
  const NodeId cache = cached_arguments(callable);  // may collect, emptying the memo
  CalleeShape& shape = callee_shapes[info % kCalleeShapes];
  const SeriesBuffer* buffer = memory::buffer_of(cache);
  shape.info = info;
  shape.cache = cache;
  shape.flags = buffer->flags;
  shape.count = buffer->cell_count();
  for (uint32_t i = 0; i < 2; ++i) {
    const Cell entry = i < shape.count ? cells_of(cache)[i] : none::value;
    shape.entry_headers[i] = i < shape.count ? entry.header : 0;
    shape.entry_bits[i] = entry.is(TYPE_TYPESET) ? typeset_bits(entry) : 0;
  }
  return shape;
}

namespace {

// One call being gathered. The refinement integers are filled only for
// natives and actions (fetch_arguments), so they are not cleared here.
struct Call {
  Call(const Cell& callee_, const Cell& name_, bool native_like_, bool infix_)
      : callee(callee_), name(name_), native_like(native_like_), infix(infix_) {}
  const Cell& callee;
  const Cell& name;
  bool native_like;
  bool infix;
  int32_t refinements[kMaxRefinements];
};

// Whether the cell at index is a word whose value is an op!.
inline bool operator_follows(SeriesBuffer* buffer, uint32_t index, uint32_t stop) {
  return index < stop && operator_at(buffer->cells()[index]) != nullptr;
}

// The common argument: a value that stands for itself, or a word whose
// value is no function, with no operator after it (an operator's right
// operand takes none). Its value, to be pushed without the general
// expression machinery; null for anything else.
[[gnu::always_inline]] inline const Cell* simple_argument(SeriesBuffer* buffer, uint32_t index, uint32_t stop, bool infix) {
  const Cell* simple = plain_value(buffer->cells()[index]);
  if (simple != nullptr && (infix || !operator_follows(buffer, index + 1, stop))) return simple;
  return nullptr;
}

// Fetches one argument described by a cache typeset into a new stack cell.
// The arguments of a conditional refinement that is not used are evaluated
// and dropped: check_type is then false.
uint32_t fetch_one(Call& call, const Cell& code, uint32_t index, uint32_t end, const Cell& types,
                   uint32_t cache_index, bool check_type = true) {
  uint32_t kind = types.header & kArgumentKindMask;
  NodeId node = series::node_of(code);
  uint32_t stop = limit(node, end);
  Cell* slot = stack::top;
  if (index >= stop) {
    if (kind == kLitArgument && typeset_has(types, TYPE_UNSET)) {
      stack::push(unset::value);
      return index;
    }
    missing_argument(call.name, call.callee, cache_index);
  }
  switch (kind) {
    case kGetArgument:
      if (trace::active()) trace::fire(trace::kFetch, &code, index, &cells_of(node)[index], nullptr);
      stack::push(cells_of(node)[index]);
      ++index;
      break;
    case kLitArgument: {
      Cell value = cells_of(node)[index];
      if (trace::active()) trace::fire(trace::kFetch, &code, index, &value, nullptr);
      if (value.is(TYPE_PAREN)) {
        eval_block(value, false);
        ++index;
      } else if (value.is(TYPE_GET_WORD)) {
        stack::push(*lookup(value));
        ++index;
      } else if (value.is(TYPE_GET_PATH)) {
        index = eval_path(value, code, index + 1, end, true, nullptr);
      } else {
        stack::push(value);
        ++index;
      }
      break;
    }
    default:
      if (!trace::active()) {
        if (const Cell* simple = simple_argument(memory::buffer_of(node), index, stop, call.infix)) {
          stack::push(*simple);
          ++index;
          break;
        }
      }
      index = eval_expression(code, index, end, call.infix, false);
      break;
  }
  if (exiting()) return index;
  if (check_type && !typeset_has(types, slot->type()))
    wrong_argument_type(call.name, call.callee, cache_index, slot->type());
  return index;
}

// Applies the refinements named in a path (from path_index on) to a call
// whose plain arguments are already in the frame.
uint32_t apply_path_refinements(Call& call, NodeId cache, const Cell& code, uint32_t index, uint32_t end,
                                const Cell& path, uint32_t path_index) {
  NodeId context = call.native_like ? native::context_of(call.callee) : function::context_of(call.callee);
  uint32_t path_length = tail_of(series::node_of(path));
  for (uint32_t p = series::index_of(path) + path_index; p < path_length; ++p) {
    Cell element = cells_of(series::node_of(path))[p];
    bool used = true;
    if (element.is(TYPE_GET_WORD)) {
      used = logic::value_true(*context::get(&element), false, nullptr);
    } else if (!element.is(TYPE_WORD)) {
      fire(ErrorId::script_bad_refine, &element);
    }
    int32_t at = context::find_word(context, word::symbol_of(element), true);
    uint32_t cache_count = tail_of(cache);
    if (at < 0 || static_cast<uint32_t>(at) >= cache_count || !cells_of(cache)[at].is(TYPE_REFINEMENT)) {
      Cell name = call.name;
      fire(ErrorId::script_no_refine, &name, &element);
    }
    Cell refinement = cells_of(cache)[at];
    Cell* first = nullptr;
    if (call.native_like) {
      uint32_t ordinal = refinement_ordinal(refinement);
      if (call.refinements[ordinal - 1] != -1) fire(ErrorId::script_dup_refine, &path);
      if (used) call.refinements[ordinal - 1] = static_cast<int32_t>(stack::top - stack::arguments());
    } else {
      Cell* flag = stack::arguments() + at;
      if (flag->is(TYPE_LOGIC) && logic::get(*flag)) fire(ErrorId::script_dup_refine, &path);
      *flag = logic::make(used);
      first = flag + 1;
    }
    // The refinement's arguments follow it in the cache.
    Cell* pushed_from = stack::top;
    for (uint32_t a = static_cast<uint32_t>(at) + 1; a < cache_count; ++a) {
      Cell types = cells_of(cache)[a];
      if (!types.is(TYPE_TYPESET)) break;
      if ((types.header & kArgumentKindMask) == kReturnSpec) continue;
      index = fetch_one(call, code, index, end, types, a, used);
      if (exiting()) return index;
    }
    if (!call.native_like) {
      // Move the fetched values into the cells that follow the refinement.
      uint32_t n = static_cast<uint32_t>(stack::top - pushed_from);
      for (uint32_t k = 0; k < n; ++k) first[k] = used ? pushed_from[k] : none::value;
      stack::top = pushed_from;
    } else if (!used) {
      stack::top = pushed_from;
    }
  }
  return index;
}

// Pushes the arguments of one call into the frame just opened.
uint32_t fetch_arguments(Call& call, const Cell& code, uint32_t index, uint32_t end, const Cell* path,
                         uint32_t path_index) {
  NodeId cache = argument_cache(call.callee);
  if (call.native_like)
    for (uint32_t i = 0; i < kMaxRefinements; ++i) call.refinements[i] = -1;
  bool first_argument = true;
  uint32_t count = tail_of(cache);
  for (uint32_t i = 0; i < count; ++i) {
    Cell entry = cells_of(cache)[i];
    switch (entry.type()) {
      case TYPE_TYPESET: {
        if ((entry.header & kArgumentKindMask) == kReturnSpec) break;
        if (first_argument && call.infix) {
          // The left operand is already in the frame (eval_code took it in).
          if (!typeset_has(entry, stack::arguments()->type()))
            wrong_argument_type(call.name, call.callee, i, stack::arguments()->type());
        } else {
          index = fetch_one(call, code, index, end, entry, i);
          if (exiting()) return index;
        }
        first_argument = false;
        break;
      }
      case TYPE_REFINEMENT:
      case TYPE_INTEGER:
        // The plain arguments are in. Natives and actions take nothing for
        // the refinements a plain call leaves unused; a function's frame
        // holds a cell for every word of its context.
        if (!call.native_like) push_unfilled_cells(cache, i);
        i = count;
        break;
      default:
        break;
    }
  }
  if (path != nullptr) index = apply_path_refinements(call, cache, code, index, end, *path, path_index);
  return index;
}
}  // namespace

// --- Calls ---------------------------------------------------------------------------

namespace {
// call_function's body. With declined, the compiled body is not asked for:
// the library's table gave none, or the compiled body hands this call over
// to the Kel body.
// A caller that has read the function's body, and found no compiled body
// attached, hands it over as known_body.
[[gnu::always_inline]] inline void run_function(const Cell& function, NodeId context, bool declined = false,
                                                const Cell* known_body = nullptr) {
  context::set_values_reference(context, context::stack_reference(stack::arguments()));
  stack::set_return_target(true);
  Cell body = known_body != nullptr ? *known_body : *function::info(function, function::kInfoBody);
  trace::FunctionScope tracing_scope(function);
  if (trace::active()) trace::report_prolog(body, function);
  uint32_t caught = 0;
  upcalls::CompiledBody compiled_body = nullptr;
  if (known_body == nullptr && !declined && function.is(TYPE_FUNCTION)) {
    Cell code_index = *function::info(function, function::kInfoCode);
    if (code_index.is(TYPE_INTEGER)) compiled_body = upcalls::table.compiled_body(code_index.int_at2());
  }
  if (compiled_body != nullptr) {
    compiled_body();
  } else if (body.is(TYPE_BLOCK)) {
    // The body runs in the function's frame; its value becomes the call's.
    caught = exits::catch_exits(exits::kReturn, [&]() __attribute__((always_inline)) {
      Cell* first = stack::top;
      block_here(body, true);
      if (!exiting()) *stack::arguments() = *first;
    });
  } else {
    unset::set_result();
  }
  uint32_t code = caught ? caught : exits::pending;
  if (code == exits::kReturn || code == exits::kExit) exits::pending = 0;
  else if (caught) exits::throw_unwind(caught);
  if (trace::active() && !exiting()) trace::report_epilog(body, function);
}
}  // namespace

void call_function(const Cell& function, NodeId context) { run_function(function, context); }

void call_kel_body(const Cell& function, NodeId context) { run_function(function, context, true); }

void call_compiled(const Cell& function, NodeId context, int32_t index) {
  const upcalls::CompiledBody compiled = upcalls::table.compiled_body(index);
  if (compiled == nullptr) {
    run_function(function, context, true);
    return;
  }
  context::set_values_reference(context, context::stack_reference(stack::arguments()));
  stack::set_return_target(true);
  compiled();
  const uint32_t code = exits::pending;
  if (code == exits::kReturn || code == exits::kExit) exits::pending = 0;
  // The body may have begun tracing (by running code handed to it).
  if (trace::active() && !exiting()) trace::report_epilog(*function::info(function, function::kInfoBody), function);
}

uint32_t eval_code(const Cell& callee_value, const Cell& code, uint32_t index, uint32_t end, bool infix,
                   const Cell* name, const Cell* path, uint32_t path_index, NodeId object) {
  Cell callee = callee_value;
  Cell name_word = name && name->is(TYPE_WORD) ? *name : anonymous_word();
  Cell* slot = stack::top;
  const uint32_t call_position = index;  // the call site is the cell before it
  if (trace::active()) trace::fire(trace::kOpen, &code, index - 1, &name_word, nullptr);
  if (!infix) stack::push(callee);
  // The interface is read before the frame opens, as on the quick paths: an
  // interface that turned invalid is reported from the caller's frame. (An
  // infix call's left operand sits at the top, where building the cache
  // would push its scratch cells.)
  if (!infix) argument_cache(callee);
  Call call(callee, name_word, callee.is(TYPE_NATIVE) || callee.is(TYPE_ACTION), infix);
  (void)object;
  if (!is_callable(callee.type())) runtime::quit(101, KEL_CALLER_ADDRESS());
  open_call_frame(callee, name_word);
  if (infix) ++stack::top;  // the left operand becomes the first argument
  index = fetch_arguments(call, code, index, end, path, path_index);
  if (exiting()) return index;
  if (trace::active()) trace::report_call(code, call_position, name_word, callee);
  // (A routine runs no Kel code: no exit can be pending after it.)
  run_on_frame(callee, call.refinements);
  if (exiting()) return index;
  stack::unwind();
  if (trace::active()) trace::report_return(code, call_position, index, name_word, stack::top[-1]);
  if (!infix) {
    // The result replaces the callee pushed in the slot.
    *slot = slot[1];
    stack::top = slot + 1;
  }
  return index;
}

// --- Expressions --------------------------------------------------------------------

namespace {

// A word met as an expression: its value, or the call of the function it
// names (eval_code: the general call; blocks that run often run their
// calls from their plans instead, plan.h).
[[gnu::always_inline]] inline uint32_t eval_word(const Cell& word, const Cell& code, uint32_t index, uint32_t end,
                                                 Cell* slot) {
  Cell* found = lookup(word);
  const TypeId type = found->type();
  if (!is_callable(type)) {
    if (type == TYPE_UNSET) fire(ErrorId::script_no_value, &word);
    if (type == TYPE_OP) fire(ErrorId::script_no_op_arg, &word);
    put(slot, *found);
    if (trace::active()) trace::fire(trace::kPush, &code, index, slot, nullptr);
    return index;
  }
  const Cell callee = *found;
  return eval_code(callee, code, index, end, false, &word, nullptr, 0, 0);
}
}  // namespace

namespace {

}  // namespace

uint32_t internal::assign(const Cell& set_word, const Cell& code, uint32_t index, Cell* slot, bool frame_opened) {
  Cell result = *slot;
  if (trace::active()) trace::fire(trace::kSet, &code, index, &result, &set_word);
  if (result.is(TYPE_UNSET)) fire(ErrorId::script_need_value, &set_word);
  if (!assign_in_place(set_word, result)) {
    if (!frame_opened) {
      open_assignment_frame(set_word, slot);
      frame_opened = true;
    }
    Cell word = set_word;
    context::set(&word, result);
  }
  if (frame_opened) stack::unwind();
  else stack::top = slot + 1;
  return index;
}

void internal::open_set_path_frame() { stack::mark(&set_path_word, stack::kInterp); }

namespace {
// The value of a paren key that is one literal a map may hold as a key
// (`m/("total"): n`, the way a path names a text key), which evaluates to
// itself: evaluating the paren would run nothing and raise nothing. False
// for any other paren (words, expressions, several values, none at all).
bool literal_key_of(const Cell& paren, Cell* key) {
  const NodeId node = series::node_of(paren);
  const uint32_t at = series::index_of(paren);
  if (tail_of(node) != at + 1) return false;
  const Cell literal = cells_of(node)[at];
  if (word::is_any_word(literal.type()) || !map::key_type_q(literal.type())) return false;
  *key = literal;
  return true;
}

// A set-path of a word and one key into a map (`counts/:w: n`,
// `m/name: n`, `m/("name"): n`), the commonest way to fill a map, stored as
// the path's last step stores it without the walk that keeps every level
// on the stack: the key is one a map holds, so the store neither raises nor
// runs code. False, having done nothing, for any other set-path.
bool store_in_map(const Cell& set_path, const Cell& value) {
  const NodeId node = series::node_of(set_path);
  const uint32_t at = series::index_of(set_path);
  if (tail_of(node) != at + 2 || value.is(TYPE_UNSET)) return false;
  const Cell* cells = cells_of(node);
  if (!cells[at].is(TYPE_WORD)) return false;
  const Cell map = *lookup(cells[at]);
  if (!map.is(TYPE_MAP)) return false;
  Cell key = cells[at + 1];
  if (key.is(TYPE_GET_WORD)) key = *context::get(&key);
  else if (key.is(TYPE_PAREN)) {
    if (!literal_key_of(key, &key)) return false;
  } else if (!key.is(TYPE_WORD) && !key.is(TYPE_INTEGER)) return false;
  if (!map::key_type_q(key.type())) return false;
  map::set(map, key, value, false);
  return true;
}

// A set-path from a word through blocks by integer keys (`row/3: x`,
// `grid/:r/:c: 1`), stored as the path's last step stores it without the
// walk that keeps every level on the stack. Taken only when every step
// reaches a block! (not a hash!, whose index the walk keeps) at a position
// inside it; false, having done nothing, for any other path, which the walk
// then stores or raises on as it always did.
bool store_in_block(const Cell& set_path, Cell* value) {
  const NodeId node = series::node_of(set_path);
  const uint32_t at = series::index_of(set_path);
  const uint32_t tail = tail_of(node);
  if (tail < at + 2 || tail > at + 4 || value->is(TYPE_UNSET)) return false;
  const Cell* cells = cells_of(node);
  if (!cells[at].is(TYPE_WORD)) return false;
  Cell target = *lookup(cells[at]);
  int32_t key = 0;
  for (uint32_t i = at + 1;; ++i) {
    if (!target.is(TYPE_BLOCK)) return false;
    Cell step = cells[i];
    if (step.is(TYPE_GET_WORD)) step = *context::get(&step);
    if (!step.is(TYPE_INTEGER)) return false;
    key = step.int_at2();
    const uint32_t from = series::index_of(target);
    const NodeId held = series::node_of(target);
    if (key < 1 || int64_t{from} + key > int64_t{tail_of(held)}) return false;
    if (i + 1 == tail) break;
    target = cells_of(held)[from + static_cast<uint32_t>(key) - 1];
  }
  // (The block is kept on the stack while its owner hears of the change.)
  Cell* parent = stack::push(target);
  block::poke_path_step(parent, key, value);
  return true;
}

// A set-path of a word and a field of the object it holds (`c/failed: n`,
// `acct/balance: x`), the commonest way to change an object from outside,
// stored as the object's path step stores it (object::set_field) without
// the walk that keeps every level on the stack. Taken only for an object!
// that hears no changes and has the field: the store then neither raises
// nor runs code. False, having done nothing, for any other set-path, which
// the walk stores or raises on as it always did.
bool store_in_object(const Cell& set_path, const Cell& value) {
  const NodeId node = series::node_of(set_path);
  const uint32_t at = series::index_of(set_path);
  if (tail_of(node) != at + 2 || value.is(TYPE_UNSET)) return false;
  const Cell* cells = cells_of(node);
  if (!cells[at].is(TYPE_WORD) || !cells[at + 1].is(TYPE_WORD)) return false;
  const Cell object = *lookup(cells[at]);
  if (!object.is(TYPE_OBJECT) || object::handlers_of(object) != 0) return false;
  const Cell key = cells_of(node)[at + 1];
  const int32_t index = object::field_index_of_key(object::context_of(object), key);
  if (index < 0) return false;
  object::set_field(object, static_cast<uint32_t>(index), key, value);
  return true;
}
}  // namespace

uint32_t internal::assign_path(const Cell& set_path, const Cell& code, uint32_t index, uint32_t end, Cell* slot) {
  Cell result = *slot;
  if (trace::active()) trace::fire(trace::kSet, &code, index, &result, &set_path);
  else if (store_in_map(set_path, result) || store_in_object(set_path, result) || store_in_block(set_path, &result)) {
    if (exiting()) return index;
    stack::unwind();
    put(slot, result);
    return index;
  }
  {
    stack::Guard guard;
    eval_path(set_path, code, index, end, false, &result);
  }
  if (exiting()) return index;
  stack::unwind();
  put(slot, result);
  return index;
}

void set_word(Cell* word, const Cell& value) {
  if (!assign_in_place(*word, value)) context::set(word, value);
}

namespace {

// The first value of an expression of the rarer kinds (expression_at keeps
// the common ones, and the registers their work needs, to itself): its
// value is left in the slot and the index after it answered, the operators
// after it still to come; finished when the expression is over (a
// set-path's assignment).
[[gnu::noinline]] uint32_t other_expression(Cell value, const Cell& code, uint32_t index, uint32_t end,
                                            bool quote_functions, Cell* slot, bool* finished) {
  NodeId node = series::node_of(code);
  switch (value.type()) {
    case TYPE_SET_PATH: {
      if (index >= limit(node, end)) fire(ErrorId::script_need_value, &value);
      open_set_path_frame();
      index = eval_expression(code, index, end, false, false);
      if (exiting()) return index;
      index = assign_path(value, code, index, end, slot);
      *finished = true;
      return index;
    }
    case TYPE_GET_WORD:
      put(slot, *lookup(value));
      if (trace::active()) trace::fire(trace::kPush, &code, index, slot, nullptr);
      break;
    case TYPE_LIT_WORD:
      value.set_type(TYPE_WORD);
      put(slot, value);
      if (trace::active()) trace::fire(trace::kPush, &code, index, slot, nullptr);
      break;
    case TYPE_PATH:
      index = eval_path(value, code, index, end, false, nullptr);
      break;
    case TYPE_GET_PATH:
      index = eval_path(value, code, index, end, true, nullptr);
      break;
    case TYPE_LIT_PATH:
      value.set_type(TYPE_PATH);
      series::clear_extra(&value);
      put(slot, value);
      if (trace::active()) trace::fire(trace::kPush, &code, index, slot, nullptr);
      break;
    case TYPE_ISSUE: {
      // #system [...] and #system-global [...] hold code for the compiler,
      // which the interpreter cannot run.
      uint32_t stop = limit(node, end);
      if (index < stop && cells_of(node)[index].is(TYPE_BLOCK)) {
        uint32_t symbol = symbol::resolve(word::symbol_of(value));
        if (symbol == symbol::resolve(runtime_words::system) || symbol == symbol::resolve(runtime_words::system_global))
          fire(ErrorId::internal_kel_system);
      }
      put(slot, value);
      if (trace::active()) trace::fire(trace::kPush, &code, index, slot, nullptr);
      break;
    }
    case TYPE_OP:
      fire(ErrorId::internal_not_done);
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE:
      if (quote_functions) {
        put(slot, value);
      } else {
        uint32_t stop = limit(node, end);
        index = eval_code(value, code, index < stop ? index : stop, end, false, nullptr, nullptr, 0, 0);
        if (exiting()) return index;
      }
      break;
    default:
      break;
  }
  return index;
}

// The call of an infix operator (operation, the value of the word next at
// index) with the value in the slot as its left operand, when the integer
// shortcut cannot give its result: answers the index after its right
// operand. Out of line, so that the expression evaluator keeps its
// registers for its commoner work. The op is copied out of its context
// first: the tracer, and the right operand, may move the context's values
// or rebind the word.
[[gnu::noinline]] uint32_t call_infix(const Cell& operation, const Cell& next, const Cell& code, uint32_t index,
                                      uint32_t end, Cell* slot) {
  Cell op = operation;
  const Cell name = next;
  if (trace::active()) {
    // The tracer hears of the operator's word first.
    collector::Root keep_op(&op);
    Cell fetched = name;
    trace::fire(trace::kFetch, &code, index, &fetched, nullptr);
  }
  Cell function = operator_function(op);
  stack::top = slot;
  collector::Root keep(&function);
  return eval_code(function, code, index + 1, end, true, &name, nullptr, 0, 0);
}

uint32_t infix_operators(const Cell& code, uint32_t index, uint32_t end, Cell* slot, const Cell* set_word,
                         bool assignment_frame_pending);
}  // namespace

uint32_t internal::expression_at(const Cell& code, uint32_t index, uint32_t end, bool no_infix,
                                 bool quote_functions, Cell* slot) {
  NodeId node = series::node_of(code);
  Cell value = cells_of(node)[index];
  if (trace::active()) trace::fire(trace::kFetch, &code, index, &value, nullptr);
  ++index;
  bool assigning = false;  // a set-word's value is in the slot, its operators to come
  bool assignment_frame_pending = false;  // that set-word's frame not opened yet
  if (value.is(TYPE_WORD)) {
    // The commonest expression first, ahead of the general dispatch.
    index = eval_word(value, code, index, end, slot);
    if (exiting()) return index;
  } else switch (value.type()) {
    case TYPE_PAREN:
      run_paren(value);
      if (exiting()) return index;
      break;
    case TYPE_SET_WORD: {
      if (index >= limit(node, end)) fire(ErrorId::script_need_value, &value);
      if (!trace::active()) {
        // The value's first cell gives its value without running anything
        // (the commonest assignment, `x: x + 1`): it goes into the slot and
        // the operators after it run below, as the value's own expression
        // would run them. The set-word's frame opens before the first of
        // them that calls anything: integer arithmetic that the shortcut
        // computes can neither raise nor run code, so nothing would ever
        // see the frame. The room for it is checked here all the same.
        if (const Cell* simple = plain_value(cells_of(node)[index])) {
          if (stack::frame_top >= stack::frame_end) stack::overflow(true);
          put(slot, *simple);
          ++index;
          assigning = true;
          assignment_frame_pending = true;
          break;
        }
      }
      stack::mark(&value, stack::kInterp);
      index = eval_expression(code, index, end, false, false);
      if (exiting()) return index;
      return assign(value, code, index, slot);
    }
    case TYPE_GET_WORD:
    case TYPE_LIT_WORD:
    case TYPE_SET_PATH:
    case TYPE_PATH:
    case TYPE_GET_PATH:
    case TYPE_LIT_PATH:
    case TYPE_ISSUE:
    case TYPE_OP:
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE: {
      bool finished = false;
      index = other_expression(value, code, index, end, quote_functions, slot, &finished);
      if (finished || exiting()) return index;
      break;
    }
    default:
      put(slot, value);
      if (trace::active()) trace::fire(trace::kPush, &code, index, slot, nullptr);
      break;
  }

  if (no_infix && !assigning) return index;
  return infix_operators(code, index, end, slot, assigning ? &value : nullptr, assignment_frame_pending);
}

uint32_t internal::general_infix(const Cell& code, uint32_t index, Cell* slot, const Cell* set_word,
                                 bool frame_pending) {
  return infix_operators(code, index, UINT32_MAX, slot, set_word, frame_pending);
}

namespace {
// Infix operators: while the next value is a word whose value is an op!,
// call it with the value so far as its left operand. Integer arithmetic
// and comparison on a plain right operand take a shortcut that gives the
// same result without opening a frame (tracing takes the full path). With
// a set-word, the value is then assigned to it; its frame, when still
// pending, opens before the first operator that calls anything.
uint32_t infix_operators(const Cell& code, uint32_t index, uint32_t end, Cell* slot, const Cell* set_word,
                         bool assignment_frame_pending) {
  const NodeId node = series::node_of(code);
  for (;;) {
    // One read of the buffer serves the bound check and the cells: nothing
    // is evaluated between them.
    SeriesBuffer* buffer = memory::buffer_of(node);
    uint32_t stop = buffer->cell_count() < end ? buffer->cell_count() : end;
    if (index >= stop) break;
    Cell next = buffer->cells()[index];
    const Cell* operation = operator_at(next);
    if (operation == nullptr) break;
    if (slot->is(TYPE_INTEGER) && !trace::active()) {
      uint32_t after = index + 1;
      if (after < stop) {
        Cell result = integer_shortcut(*operation, slot->int_at2(), buffer->cells()[after]);
        if (!result.is(TYPE_VALUE)) {
          *slot = result;
          index = after + 1;
          stack::top = slot + 1;
          continue;
        }
      }
    }
    if (set_word != nullptr && assignment_frame_pending) {
      open_assignment_frame(*set_word, slot);
      assignment_frame_pending = false;
    }
    index = call_infix(*operation, next, code, index, end, slot);
    if (exiting()) return index;
  }
  if (set_word != nullptr) return assign(*set_word, code, index, slot, !assignment_frame_pending);
  return index;
}
}  // namespace

uint32_t eval_expression(const Cell& code, uint32_t index, uint32_t end, bool no_infix, bool quote_functions) {
  return expression_at(code, index, end, no_infix, quote_functions, stack::top);
}

namespace {
// Enters library code or user code for the length of a block evaluation:
// library code keeps the caller's position and runs untraced.
// User code that library code evaluates (a block handed to a library
// function) is traced as it would be outside: the tracing state from before
// the library was entered comes back for it.
bool tracing_outside_library = false;

}  // namespace

bool user_tracing() { return library_code ? tracing_outside_library : trace::detail::tracing; }

void set_user_tracing(bool on) {
  if (library_code) tracing_outside_library = on;
  else trace::detail::tracing = on;
}

namespace {
// A block met with the frame stack full: the overflow error is raised with
// the block as its position (where it would stand had the frame opened).
[[gnu::noinline, noreturn]] void frame_overflow(const Cell& block, bool library) {
  struct Clear {
    ~Clear() { overflow_block = make_cell(TYPE_UNSET); }
  } clear;
  if (!library) overflow_block = block;
  stack::overflow(true);
}

class CodeKindScope {
 public:
  explicit CodeKindScope(bool library) : changes_(library != library_code) {
    if (!changes_) return;  // the same kind of code: nothing to switch
    saved_tracing_ = trace::detail::tracing;
    saved_outside_ = tracing_outside_library;
    if (library) {
      tracing_outside_library = trace::detail::tracing;
      trace::detail::tracing = false;
    } else {
      trace::detail::tracing = tracing_outside_library;
    }
    library_code = library;
  }
  ~CodeKindScope() {
    if (!changes_) return;
    // Back to user code: the tracing that library code left it (`trace
    // false` changes it); back to library code: the library's own.
    trace::detail::tracing = library_code ? tracing_outside_library : saved_tracing_;
    library_code = !library_code;
    tracing_outside_library = saved_outside_;
  }
  CodeKindScope(const CodeKindScope&) = delete;
  CodeKindScope& operator=(const CodeKindScope&) = delete;

 private:
  bool changes_;
  bool saved_tracing_ = false;
  bool saved_outside_ = false;
};

void run_block_of_other_kind(const Cell& block, bool chain, bool library);
}  // namespace

// CodeKindScope's work for library code entered from user code, and its
// undoing, apart: the plan runner's record of the body keeps what is given
// back (the tracing state from outside the library, as it was).
bool internal::enter_library_code() {
  const bool saved = tracing_outside_library;
  tracing_outside_library = trace::detail::tracing;
  trace::detail::tracing = false;
  library_code = true;
  return saved;
}

void internal::leave_library_code(bool saved) {
  trace::detail::tracing = tracing_outside_library;
  library_code = false;
  tracing_outside_library = saved;
}

namespace {

// The expressions of a block from index on, each evaluated into first in
// the frame given, whose code index follows them; an empty block gives
// unset. Returns at once while an exit is pending. Tracing sees each
// expression's value and the block's end. Every expression starts at a
// safe point, which also takes a console interrupt. An empty block has
// none: a tracer's or handler's empty body would otherwise add one per
// event; a loop over an empty body takes its own (eval_block_in_frame).
// A block that has a plan runs it while nothing is traced (plan.h); an
// empty block, which has nothing to plan, gives unset at once. A function's
// whole body (function_body, run in its frame) has its plan end the run at
// once on a return that leaves the function (plan::run_function_body).
[[gnu::always_inline]] inline void run_expressions(const Cell& block, NodeId node, uint32_t index,
                                                   stack::Frame* frame, Cell* first, bool function_body = false) {
  if (index >= tail_of(node)) {
    put(first, unset::value);
    if (trace::active()) trace::fire(trace::kExit, &block, tail_of(node), first, nullptr);
    return;
  }
  if (!trace::active()) {
    if (const plan::Plan* plan = plan::of(node, index)) {
      if (function_body) plan::run_function_body(plan, block, frame, first);
      else plan::run(plan, block, frame, first);
      return;
    }
  }
  general_expressions(block, node, index, frame, first);
}
}  // namespace

void internal::general_expressions(const Cell& block, NodeId node, uint32_t index, stack::Frame* frame,
                                   Cell* first) {
  while (index < tail_of(node)) {
    frame->code_index = index;
    stack::top = first;
    collector::safe_point();
    halt_point();
    KEL_NOTE_HANDBACK("unplanned", block, index);
    index = expression_at(block, index, UINT32_MAX, false, false, first);
    if (exiting()) return;
    if (trace::active()) trace::fire(trace::kExpr, &block, index, first, nullptr);
  }
  if (trace::active()) trace::fire(trace::kExit, &block, tail_of(node), first, nullptr);
}

namespace {

// The body of eval_block, inlined into the hot paths that evaluate a block
// (function bodies and conditional branches). Parens go through eval_block:
// a copy inlined there too made the expression evaluator larger and slower.
[[gnu::always_inline]] inline void run_block(const Cell& block, bool chain) {
  NodeId node = series::node_of(block);
  bool library = (memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0;
  if (library != library_code) {
    run_block_of_other_kind(block, chain, library);
    return;
  }
  uint32_t index = series::index_of(block);
  if (stack::frame_top >= stack::frame_end) frame_overflow(block, library);
  // The frame of user code records the position; library code keeps its
  // caller's.
  if (library) stack::mark_code(body_word, stack::kEval, 0, 0, index);
  else stack::mark_code(body_word, stack::kEval, block.type() | (block.new_line() ? stack::kCodeNewLine : 0), node, index);
  Cell* first = stack::arguments();
  if (trace::active()) trace::fire(trace::kEnter, &block, index, nullptr, nullptr);
  run_expressions(block, node, index, stack::current_frame(), first);
  if (exiting()) return;
  if (chain) stack::unwind_last();
  else stack::unwind();
}

// A block run in the frame at the top, which its caller opened and closes
// (a function's body in the function's frame, a branch in the frame of
// its conditional, a loop body in the loop's frame): eval_block(block,
// false) without a frame of its own. The result lands in the cell at the
// top, the top just above it. The frame carries the block's position
// while it runs (none for library code, which keeps its caller's); a
// frame that lives on after the block clears it (clear_position). The
// check for room counts the frame the block no longer opens, so deep
// recursion meets the overflow error where it always did, and the
// room is held while the block runs. Tracing and a
// change between library and user code take eval_block's way, whose
// frames the tracer reports.
}  // namespace

namespace {
[[gnu::always_inline]] inline void block_here(const Cell& block, bool function_body) {
  NodeId node = series::node_of(block);
  bool library = (memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0;
  if (library != library_code || trace::active()) {
    // (A change of kind straight to its frame: eval_block would find the
    // change and come to the same place one call later.)
    if (library != library_code) run_block_of_other_kind(block, false, library);
    else eval_block(block, false);
    return;
  }
  uint32_t index = series::index_of(block);
  if (stack::frame_top >= stack::frame_end) frame_overflow(block, library);
  FrameRoomTaken room;
  stack::Frame* frame = stack::current_frame();
  if (!library) stack::set_position(frame, block.type() | (block.new_line() ? stack::kCodeNewLine : 0), node, index);
  Cell* first = stack::top;
  run_expressions(block, node, index, frame, first, function_body);
  if (exiting()) return;
  stack::top = first + 1;
}
}  // namespace

void internal::run_block_here(const Cell& block) { block_here(block); }

void eval_block(const Cell& block, bool chain) { run_block(block, chain); }

// A paren met as a value (an expression, an argument, an operand):
// eval_block(paren, false), run in the frame at the top, which takes the
// paren's position while it runs and has its own back after. Library code
// keeps the position it finds. The room of the frame the paren no longer
// opens is held while it runs, as for run_block_here. An error thrown out
// of the paren leaves the frame's position as the paren's: the frames that
// live on after an exception passes (a loop's) give their position up.
void internal::run_paren(const Cell& paren) {
  if (stack::frame_top == stack::frame_bottom) {
    eval_block(paren, false);
    return;
  }
  stack::Frame* frame = stack::current_frame();
  const uint32_t saved_code_type = frame->header & (stack::kCodeTypeMask | stack::kCodeNewLine);
  const NodeId saved_code = frame->code;
  const uint32_t saved_code_index = frame->code_index;
  block_here(paren);
  // The frame's position back (an exit on its way through may have closed
  // the frame: its record is then written and never read).
  stack::set_position(frame, saved_code_type, saved_code, saved_code_index);
}

void run_branch(const Cell& branch) {
  Cell* arguments = stack::arguments();
  if (const Cell* value = sole_value(branch)) {
    put(arguments, *value);
    return;
  }
  Cell* first = stack::top;
  block_here(branch);
  if (!exiting()) put(arguments, *first);
}

void eval_block_in_frame(const Cell& block) {
  if (series::index_of(block) >= tail_of(series::node_of(block))) {
    // An empty block has no expression to start at a safe point: a loop
    // over one takes it here, so that it stays interruptible.
    collector::safe_point();
    halt_point();
  }
  block_here(block);
}

namespace {
// A block of library code met in user code, or the other way round: it runs
// with the kind of code switched for its length (the same kind, the
// commonest case, needs no switch).
[[gnu::noinline]] void run_block_of_other_kind(const Cell& block, bool chain, bool library) {
  CodeKindScope code_kind(library);
  run_block(block, chain);
}
}  // namespace

namespace {
// The value of the expression at index when it is one value that runs
// nothing with no operator after it (`reduce [none none]`, the commonest
// expression handed over one by one): nothing could see a frame or raise,
// so eval_next pushes it at once. Null otherwise.
[[gnu::always_inline]] inline const Cell* plain_expression(NodeId node, uint32_t index) {
  SeriesBuffer* buffer = memory::buffer_of(node);
  const uint32_t tail = buffer->cell_count();
  if (index >= tail) return nullptr;
  const Cell* cells = buffer->cells();
  const Cell* value = plain_value(cells[index]);
  if (value == nullptr || (index + 1 < tail && operator_at(cells[index + 1]) != nullptr)) return nullptr;
  return value;
}
}  // namespace

uint32_t eval_next(const Cell& block, uint32_t index) {
  NodeId node = series::node_of(block);
  if (!trace::active() && stack::frame_top < stack::frame_end && stack::top + 1 < stack::value_end) {
    if (const Cell* value = plain_expression(node, index)) {
      *stack::top = *value;
      ++stack::top;
      return index + 1;
    }
  }
  stack::mark(&body_word, stack::kInterp);
  if (index >= tail_of(node)) {
    put(stack::arguments(), unset::value);
  } else {
    // A block reduced or tested again and again (reduce, any, all ...) runs
    // its expressions from its plan.
    uint32_t after = 0;
    if (!trace::active() && plan::run_expression(block, index, stack::current_frame(), stack::arguments(), &after))
      index = after;
    else
      index = eval_expression(block, index, UINT32_MAX, false, false);
    if (exiting()) return index;
  }
  stack::unwind();
  return index;
}

uint32_t eval_stacked(const Cell& block, uint32_t index, Cell* values, uint32_t* after) {
  if (trace::active()) return 0;
  // Plain values pushed at once, as eval_next pushes them; from the first
  // other expression on, the block's plan runs the rest.
  const NodeId node = series::node_of(block);
  // Plain values pushed from the block's head are its first expressions:
  // the run the plan goes on with is counted as a run of the block, so that
  // a block that begins with one (`rejoin ["total: " n]`) gets its plan.
  const bool from_head = index == series::index_of(block);
  uint32_t count = 0;
  for (;;) {
    if (index >= tail_of(node)) {
      *after = index;
      return count;
    }
    if (stack::frame_top >= stack::frame_end || values + count + 1 >= stack::value_end) break;
    const Cell* value = plain_expression(node, index);
    if (value == nullptr) break;
    values[count++] = *value;
    ++index;
  }
  stack::top = values + count;
  return count + plan::run_expressions(block, index, body_word, values + count, after, from_head);
}

// --- Paths -----------------------------------------------------------------------------

namespace {
// Values that live in the cell itself: setting one of their fields changes
// a copy, which must be stored back where it came from.
bool is_value_type(TypeId type) {
  switch (type) {
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TUPLE:
    case TYPE_MONEY:
    case TYPE_EVENT:  // its type code
      return true;
    default:
      return false;
  }
}

// After a set-path: levels holds [value0 element1 value1 ... elementN valueN]
// (valueN the value set). From the deepest level up, a value-type level that
// the set changed is stored into its parent by the element that reached it,
// and a value-type first level back into the path's word.
void write_back_levels(const Cell& head, Cell* levels, uint32_t steps) {
  for (uint32_t k = steps - 1; k >= 1; --k) {
    Cell* changed = levels + 2 * k;
    if (!is_value_type(changed->type())) return;
    Cell* parent = levels + 2 * (k - 1);
    Cell* element = levels + 2 * k - 1;
    ActionHandler<Action::eval_path> handler = action_handler<Action::eval_path>(parent->type());
    if (handler == nullptr) return;
    Cell* top = stack::top;
    Cell path_cell = none::value;
    handler(parent, element, changed, &path_cell, nullptr, nullptr, static_cast<int32_t>(k), false, false, true);
    stack::top = top;
  }
  if (is_value_type(levels->type())) *lookup(head) = *levels;
}

// The element at `failing` (its value `element`, a paren evaluated) met a
// value of `type` that takes no path: the error shows the path up to that
// value and the path cut after the element, both as paths.
[[noreturn]] void path_does_not_apply(const Cell& path, uint32_t head, uint32_t failing, const Cell& element,
                                      TypeId type) {
  Cell* reached = block::push_only(static_cast<int32_t>(failing - head));
  Cell* cut = block::push_only(static_cast<int32_t>(failing - head + 1));
  for (uint32_t k = head; k < failing; ++k) {
    Cell item = cells_of(series::node_of(path))[k];
    block::rs_append(reached, item);
    block::rs_append(cut, item);
  }
  block::rs_append(cut, element);
  reached->set_type(TYPE_PATH);
  cut->set_type(TYPE_PATH);
  Cell datatype_cell = datatype::make(type);
  fire(ErrorId::script_bad_path_type, cut, &datatype_cell, reached);
}
}  // namespace

uint32_t eval_path(const Cell& path, const Cell& code, uint32_t index, uint32_t end, bool get,
                   const Cell* value, bool case_sensitive) {
  NodeId node = series::node_of(path);
  uint32_t length = tail_of(node);
  uint32_t at = series::index_of(path);
  if (at >= length) fire(ErrorId::script_empty_path);
  Cell* slot = stack::top;
  Cell head = cells_of(node)[at];
  if (trace::active()) trace::fire(trace::kEnter, &path, at, nullptr, nullptr);
  if (trace::active()) trace::fire(trace::kFetch, &path, at, &head, nullptr);
  if (!head.is(TYPE_WORD)) fire(ErrorId::script_word_first, &path);
  Cell current = *lookup(head);
  if (current.is(TYPE_UNSET)) fire(ErrorId::script_unset_path, &path, &head);
  if (is_callable(current.type())) {
    if (value != nullptr) fire(ErrorId::script_invalid_path_set, &path);
    if (get) fire(ErrorId::script_invalid_path_get, &path);
    return eval_code(current, code, index, end, false, &head, &path, 1, 0);
  }
  stack::push(current);  // the value reached so far, kept reachable
  for (uint32_t i = at + 1; i < length; ++i) {
    Cell element = cells_of(node)[i];
    if (element.is(TYPE_PAREN)) {
      stack::Guard guard;
      eval_block(element, false);
      if (exiting()) return index;
      element = *stack::get_top();
    } else if (element.is(TYPE_GET_WORD)) {
      element = *context::get(&element);
    }
    if (element.is(TYPE_UNSET)) fire(ErrorId::script_invalid_path, &path, &element);
    bool last = i + 1 == length;
    Cell* parent = stack::get_top();
    Cell element_copy = element;
    Cell* element_cell = stack::push(element_copy);
    Cell path_copy = path;
    Cell* path_cell = stack::push(path_copy);
    Cell* set_cell = nullptr;
    if (last && value != nullptr) set_cell = stack::push(*value);
    ActionHandler<Action::eval_path> handler = action_handler<Action::eval_path>(parent->type());
    if (handler == nullptr) path_does_not_apply(path, at, i, element_copy, parent->type());
    Cell* reached = handler(parent, element_cell, set_cell, path_cell, nullptr, nullptr,
                            static_cast<int32_t>(i - at), case_sensitive, get, last);
    Cell result = reached ? *reached : none::value;
    stack::top = parent;
    if (!get && value == nullptr && is_callable(result.type()) && !last) {
      // A method call: the rest of the path refines it.
      stack::top = slot;
      return eval_code(result, code, index, end, false, &element_copy, &path, i - at + 1, object::context_of(*parent));
    }
    if (!get && value == nullptr && is_callable(result.type()) && last) {
      stack::top = slot;
      return eval_code(result, code, index, end, false, &element_copy, nullptr, 0, object::context_of(*parent));
    }
    if (value != nullptr) {
      // A set-path keeps every level and its element on the stack, so that
      // a value-type level changed in place can be written back (below).
      stack::top = element_cell + 1;
      stack::push(result);
      continue;
    }
    *parent = result;
    stack::top = parent + 1;
  }
  if (value != nullptr) {
    write_back_levels(head, slot, length - at - 1);
    put(slot, *value);
    return index;
  }
  put(slot, *stack::get_top());
  if (trace::active()) trace::fire(trace::kPush, &path, length, slot, nullptr);
  if (trace::active()) trace::fire(trace::kExit, &path, length, slot, nullptr);
  return index;
}

// --- Calls from C++ ---------------------------------------------------------------

namespace {
// A function that C++ calls with values, as worked out before its frame
// opens (runtime/repeated_call.h): what the frame takes of the values given,
// the cells it lays out after them, and the frame's record with the body
// entered. Natives call the same function again and again (sort's
// comparator, parse's callback, a change handler): a native that knows it
// will keeps one record for the whole run (call_repeated); every other
// call_value of a function finds its record in a memo, one entry per info
// node modulo its size, trusted only for the very function cell and count
// it was made for. A cache never changes once built; the memo is emptied
// before any node can be freed and come back as another function's (a
// sweep hook), and a record a native keeps is for a function it keeps
// reachable.
using PreparedCall = RepeatedCall;
constexpr uint32_t kInPlaceMissLimit = 16;
constexpr uint32_t kPreparedCalls = 8;
PreparedCall prepared_calls[kPreparedCalls];

void forget_prepared_calls() {
  for (PreparedCall& call : prepared_calls) call.function = make_cell(TYPE_UNSET);
}

// Works out the call of a function with count values as push_frame_cells
// lays its frame out, into the record; false, the record left for the
// general way, when more than 64 cells follow the values given.
[[gnu::noinline]] bool prepare(PreparedCall& call) {
  const Cell function = call.function;
  const NodeId cache = argument_cache(function);  // may collect, emptying the memo
  uint32_t given;
  const uint32_t i = values_taken(cache, call.count, false, &given);
  uint64_t falses = 0;
  const uint32_t unfilled = list_unfilled_cells(cache, i, &falses);
  if (unfilled == UINT32_MAX) {
    call.state = PreparedCall::kGeneral;
    return false;
  }
  const bool compiled = function::info(function, function::kInfoCode)->is(TYPE_INTEGER);
  const Cell body = compiled ? make_cell(TYPE_UNSET) : *function::info(function, function::kInfoBody);
  call.state = PreparedCall::kLaidOut;
  call.given = given;
  call.unfilled = unfilled;
  call.falses = falses;
  call.body = body;
  call.in_place_misses = 0;
  call.direct = body.is(TYPE_BLOCK) && (function.header & trace::FunctionScope::kMarkers) == 0 &&
                (memory::buffer_of(series::node_of(body))->flags & series_flags::kLibraryCode) == 0;
  // The frame as mark_function opens it, named <anon>, and as
  // run_planned_body then marks it: the return target, the body's position.
  const Cell name = anonymous_word();
  const NodeId node = call.direct ? series::node_of(body) : 0;
  call.frame = stack::Frame{(stack::kFunction << 24) | ((name.data2 & 0xFFFF) << 8) | stack::kReturnTarget |
                                (call.direct ? code_type(body) : 0),
                            node,
                            nullptr,
                            name.data1,
                            function::context_of(function),
                            0,
                            call.direct ? series::index_of(body) : 0};
  return true;
}

[[gnu::noinline]] PreparedCall* prepare_call(const Cell& function, uint32_t count) {
  PreparedCall made(function, count);
  if (!prepare(made)) return nullptr;
  // (Stored after the cache is built: building it may empty the memo.)
  PreparedCall& call = prepared_calls[function::info_node(function) % kPreparedCalls];
  call = made;
  return &call;
}

[[gnu::always_inline]] inline PreparedCall* prepared_call(const Cell& function, uint32_t count) {
  PreparedCall& call = prepared_calls[function::info_node(function) % kPreparedCalls];
  if (same_cell(call.function, function) && call.count == count) [[likely]]
    return &call;
  return prepare_call(function, count);
}

// The end of run_planned_body's work, once the body's plan has run (or an
// exit left it): a return or exit that the body's run did not end itself
// is taken here, any other exit passes on.
[[gnu::always_inline]] inline void end_planned_body(uint32_t caught, const Cell& function, const Cell& body) {
  const uint32_t code = caught ? caught : exits::pending;
  if (code == exits::kReturn || code == exits::kExit) exits::pending = 0;
  else if (caught) exits::throw_unwind(caught);
  // (The body may have begun tracing.)
  if (trace::active() && !exiting()) trace::report_epilog(body, function);
}

// run_function's work for a body that has a plan standing, user code run
// from user code with nothing traced and no tracing marker on the function
// (whose scope would change the tracing flag): the body's plan run in the
// frame at once, without the checks run_function and block_here make on
// the way to it for the calls that need them. False, with nothing done,
// for any other body: run_function then runs it (its first runs, before it
// has a plan, among them, so that they count as runs toward one).
[[gnu::always_inline]] inline bool run_planned_body(const Cell& function, NodeId context, const Cell& body) {
  if (!body.is(TYPE_BLOCK) || trace::active() || (function.header & trace::FunctionScope::kMarkers) != 0)
    return false;
  const NodeId node = series::node_of(body);
  const uint32_t index = series::index_of(body);
  if ((memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0 || library_code) return false;
  const plan::Plan* plan = plan::standing_plan(node, index);
  if (plan == nullptr || index >= tail_of(node)) return false;
  context::set_values_reference(context, context::stack_reference(stack::arguments()));
  stack::set_return_target(true);
  const uint32_t caught = exits::catch_exits(exits::kReturn, [&]() __attribute__((always_inline)) {
    if (stack::frame_top >= stack::frame_end) frame_overflow(body, false);
    FrameRoomTaken room;
    stack::Frame* frame = stack::current_frame();
    stack::set_position(frame, code_type(body), node, index);
    Cell* first = stack::top;
    plan::run_function_body(plan, body, frame, first);
    if (exiting()) return;
    stack::top = first + 1;
    *stack::arguments() = *first;
  });
  end_planned_body(caught, function, body);
  return true;
}

// call_value's way for a body that gives its value from its frame's cells
// alone (plan::body_value_in_place: a quick body deciding on a value in
// place, a value body; `func [a b] [a/1 < b/1]`, `func [a b] [either a/1 =
// b/1 [a/3 < b/3] [a/1 < b/1]]`): the cells laid out above the top as the
// frame would hold them (the function's slot below them left free), and
// no frame opened, for nothing that reads them can raise, run code or
// allocate. Only under the conditions run_planned_body takes the plan on
// (user code from user code, nothing traced, no tracing marker on the
// function), with room to spare on both stacks for the frames the body
// would open, and nothing due at its first statement's safe point. False,
// having changed nothing, when the body runs its frame (a miss counted).
[[gnu::always_inline]] inline bool value_in_place(PreparedCall& prepared, const Cell* arguments, Cell* result) {
  // (prepared.direct: a block body of user code, no tracing marker; the
  // frame's model holds the body's position and the function's context.)
  if (!prepared.direct || prepared.in_place_misses >= kInPlaceMissLimit ||
      (trace::active() | library_code | memory::collection_requested | halt_requested))
    return false;
  const uint32_t given = prepared.given;
  const uint32_t unfilled = prepared.unfilled;
  Cell* const top_at = stack::top;
  Cell* const cells = top_at + 1;
  const NodeId node = prepared.frame.code;
  const uint32_t index = prepared.frame.code_index;
  const plan::Plan* plan = nullptr;
  if (stack::frame_end - stack::frame_top >= 8 && cells + given + unfilled + 8 < stack::value_end)
    plan = plan::standing_plan(node, index);
  if (plan == nullptr || index >= tail_of(node) || plan->local_context != prepared.frame.function_context ||
      plan->in_place_form == plan::in_place_form::kNone) {
    ++prepared.in_place_misses;
    return false;
  }
  const uint64_t falses = prepared.falses;
  if (given == 2 && unfilled == 0) [[likely]] {
    // (A comparator's two values: the loops' set-up cost more than the copies.)
    cells[0] = arguments[0];
    cells[1] = arguments[1];
  } else {
    for (uint32_t i = 0; i < given; ++i) cells[i] = arguments[i];
    for (uint32_t i = 0; i < unfilled; ++i) cells[given + i] = ((falses >> i) & 1) != 0 ? logic::false_value : none::value;
  }
  // The cells held while the value is worked out: a leaf's arguments go
  // above the top.
  stack::top = cells + given + unfilled;
  const Cell value = plan::body_value_in_place(plan, cells);
  stack::top = top_at;
  if (value.is(TYPE_VALUE)) {
    ++prepared.in_place_misses;
    return false;
  }
  prepared.in_place_misses = 0;
  *result = value;
  return true;
}

// Lays out the values and the cells after them above the top, as pushes
// would (the caller checked the room).
[[gnu::always_inline]] inline void lay_out_cells(const PreparedCall& prepared, const Cell* arguments) {
  Cell* cell = stack::top;
  for (uint32_t i = 0; i < prepared.given; ++i) *cell++ = arguments[i];
  const uint64_t falses = prepared.falses;
  for (uint32_t i = 0; i < prepared.unfilled; ++i)
    *cell++ = ((falses >> i) & 1) != 0 ? logic::false_value : none::value;
  stack::top = cell;
}

// Closes what a call from C++ opened once its body ended with no exit
// pending: the function's frame (and any frame a return left open above
// it) gives its context its values reference back, and the stacks are
// given back as stack::Guard gives them back on a normal return.
[[gnu::always_inline]] inline void close_call(Cell* arguments_at, Cell* top_at, stack::Frame* frame_at) {
  if (stack::frame_top == frame_at + 1) [[likely]] {
    // The function's own frame, the only one left open.
    if (frame_at->function_context) stack::restore_frame_values(frame_at);
  } else {
    for (stack::Frame* f = stack::frame_top; f > frame_at;) {
      --f;
      if (f->kind() == stack::kFunction && f->function_context) stack::restore_frame_values(f);
    }
  }
  stack::arguments_ = arguments_at;
  stack::top = top_at;
  stack::frame_top = frame_at;
}

[[noreturn]] void raise_pending() {
  const uint32_t code = exits::pending;
  exits::pending = 0;
  exits::throw_unwind(code);
}

// call_prepared's way for a body whose plan stands, run from user code
// with nothing traced (prepared.direct: no tracing marker, user code), when
// both stacks have room for the slot, the frame, its cells and the frame
// the body's run keeps free: what push, mark_function, the pushes and
// run_planned_body do, with the frame's record copied from the model.
// Null when it does not apply, having changed nothing.
[[gnu::always_inline]] inline const plan::Plan* direct_plan(const PreparedCall& prepared) {
  if (!prepared.direct || trace::active() || library_code) return nullptr;
  if (stack::frame_end - stack::frame_top < 2 ||
      stack::top + 1 + prepared.given + prepared.unfilled >= stack::value_end)
    return nullptr;
  const plan::Plan* plan = plan::standing_plan(prepared.frame.code, prepared.frame.code_index);
  if (plan == nullptr || prepared.frame.code_index >= tail_of(prepared.frame.code)) return nullptr;
  return plan;
}

[[gnu::noinline]] Cell run_direct(const PreparedCall& prepared, const plan::Plan* plan, const Cell* arguments) {
  const Cell function = prepared.function;
  const Cell body = prepared.body;
  const NodeId context = prepared.frame.function_context;
  Cell* const arguments_at = stack::arguments();
  Cell* const top_at = stack::top;
  stack::Frame* const frame_at = stack::frame_top;
  Cell* slot = stack::top++;
  *slot = function;
  stack::open_body_frame(prepared.frame, context::values_reference(context));
  lay_out_cells(prepared, arguments);
  context::set_values_reference(context, context::stack_reference(stack::arguments()));
  const uint32_t caught = exits::catch_exits(exits::kReturn, [&]() __attribute__((always_inline)) {
    FrameRoomTaken room;
    Cell* first = stack::top;
    plan::run_function_body(plan, body, frame_at, first);
    if (exiting()) return;
    stack::top = first + 1;
    *stack::arguments() = *first;
  });
  end_planned_body(caught, function, body);
  if (exiting()) raise_pending();
  const Cell result = slot[1];
  close_call(arguments_at, top_at, frame_at);
  return result;
}

// call_prepared's way once no value came from the cells alone: the frame
// laid out from the values and the record, the body run as a plain call
// runs it. The stacks are given back as stack::Guard gives them back on a
// normal return (an error or exit passing leaves them to whoever catches
// it).
[[gnu::noinline]] Cell call_prepared_in_frame(PreparedCall& prepared, const Cell* arguments) {
  if (const plan::Plan* plan = direct_plan(prepared)) return run_direct(prepared, plan, arguments);
  // Copied: a call inside may replace the memo's entry.
  const Cell function = prepared.function;
  const uint32_t given = prepared.given;
  const uint32_t unfilled = prepared.unfilled;
  const uint64_t falses = prepared.falses;
  const Cell body = prepared.body;
  Cell* const arguments_at = stack::arguments();
  Cell* const top_at = stack::top;
  stack::Frame* const frame_at = stack::frame_top;
  Cell* slot = stack::push(function);
  const NodeId context = function::context_of(function);
  stack::mark_function(anonymous_word(), stack::kFunction, context, context::values_reference(context));
  if (stack::top + given + unfilled < stack::value_end) [[likely]] {
    // Room for every cell: written without a check each.
    lay_out_cells(prepared, arguments);
  } else {
    for (uint32_t i = 0; i < given; ++i) stack::push(arguments[i]);
    for (uint32_t i = 0; i < unfilled; ++i) stack::push(((falses >> i) & 1) != 0 ? logic::false_value : none::value);
  }
  if (!run_planned_body(function, context, body)) run_function(function, context, false, body.is(TYPE_UNSET) ? nullptr : &body);
  if (exiting()) raise_pending();
  const Cell result = slot[1];
  close_call(arguments_at, top_at, frame_at);
  return result;
}

// call_value's way for a function it has worked out. (Apart from the
// frame's way, whose registers this, run at every comparison of a sort,
// would otherwise save and restore.)
[[gnu::noinline]] Cell call_prepared(PreparedCall& prepared, const Cell* arguments) {
  Cell in_place;
  if (value_in_place(prepared, arguments, &in_place)) return in_place;
  return call_prepared_in_frame(prepared, arguments);
}
}  // namespace

namespace {
[[gnu::noinline]] Cell call_any_value(const Cell& callable, const Cell* arguments, uint32_t count);
}  // namespace

Cell call_value(const Cell& callable, const Cell* arguments, uint32_t count) {
  if (callable.is(TYPE_FUNCTION)) {
    if (PreparedCall* prepared = prepared_call(callable, count)) return call_prepared(*prepared, arguments);
  }
  return call_any_value(callable, arguments, count);
}

Cell call_repeated(RepeatedCall& call, const Cell* arguments) {
  if (call.state == RepeatedCall::kLaidOut) [[likely]]
    return call_prepared(call, arguments);
  if (call.state == RepeatedCall::kUnprepared && call.function.is(TYPE_FUNCTION) && prepare(call))
    return call_prepared(call, arguments);
  call.state = RepeatedCall::kGeneral;
  return call_any_value(call.function, arguments, call.count);
}

namespace {
// call_value's general way: natives, actions, routines, and a function
// whose frame the memo does not lay out.
Cell call_any_value(const Cell& callable, const Cell* arguments, uint32_t count) {
  stack::Guard guard;
  Cell* slot = stack::push(callable);
  Cell name = anonymous_word();
  const TypeId type = callable.type();
  if (type != TYPE_NATIVE && type != TYPE_ACTION && type != TYPE_FUNCTION && type != TYPE_ROUTINE)
    fire(ErrorId::script_invalid_arg, &callable);
  // A function's or routine's interface is read before the frame opens
  // (building it may push).
  const bool native_like = type == TYPE_NATIVE || type == TYPE_ACTION;
  const NodeId cache = native_like ? 0 : argument_cache(callable);
  open_call_frame(callable, name, false);
  int32_t refinements[kMaxRefinements];
  for (int32_t& refinement : refinements) refinement = -1;
  if (native_like) {
    for (uint32_t i = 0; i < count; ++i) stack::push(arguments[i]);
  } else if (type == TYPE_FUNCTION) {
    push_frame_cells(cache, arguments, count);
  } else {
    // The routine's entry trusts its frame: each argument is checked here.
    uint32_t given = 0;
    for (uint32_t i = 0; i < tail_of(cache); ++i) {
      Cell entry = cells_of(cache)[i];
      if (!entry.is(TYPE_TYPESET) || (entry.header & kArgumentKindMask) == kReturnSpec) continue;
      Cell* argument = stack::push(given < count ? arguments[given] : none::value);
      ++given;
      if (!typeset_has(entry, argument->type())) wrong_argument_type(name, callable, i, argument->type());
    }
  }
  // A native's entry checks its arguments' types itself, here (the values
  // come from C++, not from a call whose arguments were checked).
  if (type == TYPE_NATIVE) natives::call(native::number_of(callable), true, refinements);
  else run_on_frame(callable, refinements);
  if (exiting()) {
    uint32_t code = exits::pending;
    exits::pending = 0;
    exits::throw_unwind(code);
  }
  Cell result = slot[1];
  return result;
}
}  // namespace

// --- Console interrupts ----------------------------------------------------------------

void raise_halt() {
  stack::Frame* target = stack::halt_target();
  if (target == nullptr) return;
  halt_requested = 0;
  // What the catch receives is what `halt` throws: the word halt-request
  // under the name console.
  Cell value, name;
  word::make_at(symbol::make("halt-request"), &value);
  word::make_at(symbol::make("console"), &name);
  stack::throw_halt(target, value, name);
}

// --- Loops -----------------------------------------------------------------------------

LoopOutcome run_loop_body(const Cell& body) {
  Cell* first = stack::arguments();
  stack::top = first;
  stack::Frame* frame = stack::current_frame();
  uint32_t caught = exits::catch_exits(exits::kBreak, [&] { eval_block_in_frame(body); });
  stack::clear_position(frame);  // the loop's frame lives on
  uint32_t code = caught ? caught : exits::pending;
  if (caught == exits::kBreak || caught == exits::kContinue) runtime::system().exit_code = 0;
  switch (code) {
    case 0:
      return LoopOutcome::kNext;
    case exits::kBreak:
      exits::pending = 0;
      return LoopOutcome::kBreak;
    case exits::kContinue:
      exits::pending = 0;
      return LoopOutcome::kNext;
    default:
      if (caught) exits::throw_unwind(caught);
      return LoopOutcome::kPropagate;
  }
}

}  // namespace kel::interpreter
