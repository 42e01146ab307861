// Compiling a block into a plan (plan.h): one walk over its cells that
// parses them as the interpreter would if its words kept the values they
// have now, and lays out the instructions that do that work.
//
// It reads values and argument caches without raising anything or running
// code: a word whose value cannot be read now, a callee whose cache is not
// built yet, anything the interpreter treats apart, becomes an instruction
// that has the interpreter evaluate from the cells (kGeneric), whose end is
// the compiler's best guess. A wrong guess costs speed, never behaviour:
// the runner finds the index the interpreter reached and goes on from
// there.
//
// Instructions are laid out in the plan as the parse goes. Every jump is
// relative to the instruction that holds it, and is set once what it jumps
// over is laid out, so an instruction put in front of an expression's
// (kExpressionBegin, kQuick ...) once its end is known moves nothing that
// a jump already leads to.
#include "evaluator/plan.h"

#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/object.h"
#include "datatypes/runtime_words.h"
#include "datatypes/scalar_paths.h"
#include "datatypes/symbol.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/natives.h"
#include "evaluator/natives_families.h"
#include "runtime/datatype_registry.h"
#include "runtime/symbol_table.h"
#include "runtime/upcalls.h"

namespace kel::plan {

using namespace interpreter::internal;
using interpreter::kArgumentKindMask;
using interpreter::kPlainArgument;
using interpreter::kReturnSpec;

namespace {

// The shape of a callee as a call of it parses: its arguments, taken from
// its cache when the cache is built (none: the parse is not known).
struct Parse {
  static constexpr uint32_t kMaxKinds = 16;
  bool known = false;
  bool plain = false;  // only plain arguments before any refinement
  uint32_t arity = 0;  // the arguments before the first refinement
  // Every argument's kind in cache order up to the first refinement (plain,
  // literal, get), for callees that are not plain: the first kMaxKinds.
  uint32_t kinds[kMaxKinds];
};

Parse parse_of(const Cell& callee) {
  Parse parse;
  const Cell& cached = cells_of(function::info_node(callee))[function::kInfoCache];
  // A native's or action's interface is registered and cannot be wrong,
  // and a function's was checked when it was made: its cache is built now
  // if no call built it yet (a block compiled before its first `return`
  // ran, or one that calls a function made at run time and not called
  // yet, would otherwise leave that call to the interpreter for good).
  NodeId cache;
  if (cached.is(TYPE_BLOCK)) {
    cache = series::node_of(cached);
  } else if (callee.is(TYPE_NATIVE) || callee.is(TYPE_ACTION)) {
    cache = interpreter::argument_cache(callee);
  } else if (const std::optional<NodeId> built =
                 callee.is(TYPE_FUNCTION) ? interpreter::quiet_argument_cache(callee) : std::nullopt) {
    cache = *built;
  } else {
    return parse;
  }
  SeriesBuffer* buffer = memory::buffer_of(cache);
  parse.known = true;
  for (uint32_t i = 0; i < buffer->cell_count(); ++i) {
    const Cell& entry = buffer->cells()[i];
    if (!entry.is(TYPE_TYPESET)) break;
    const uint32_t kind = entry.header & kArgumentKindMask;
    if (kind == kReturnSpec) continue;
    if (parse.arity < Parse::kMaxKinds) parse.kinds[parse.arity] = kind;
    ++parse.arity;
  }
  parse.plain = (buffer->flags & series_flags::kPlainArguments) != 0;
  // Too many arguments to list: the call's extent is not guessed.
  if (!parse.plain && parse.arity > Parse::kMaxKinds) parse.known = false;
  return parse;
}

// The integer operation an op does on two integers, if any.
Fused fused_of(const Cell& op) {
  const TypeId source = native::op_source_type(op);
  if (source == TYPE_ACTION) {
    switch (static_cast<Action>(native::number_of(op))) {
      case Action::add: return Fused::kAdd;
      case Action::subtract: return Fused::kSubtract;
      case Action::multiply: return Fused::kMultiply;
      case Action::remainder: return Fused::kRemainder;
      case Action::divide: return Fused::kDivide;
      default: return Fused::kNone;
    }
  }
  if (source != TYPE_NATIVE) return Fused::kNone;
  switch (static_cast<natives::Native>(native::number_of(op))) {
    case natives::Native::equal_q:
    case natives::Native::strict_equal_q: return Fused::kEqual;
    case natives::Native::not_equal_q: return Fused::kNotEqual;
    case natives::Native::lesser_q: return Fused::kLesser;
    case natives::Native::greater_q: return Fused::kGreater;
    case natives::Native::lesser_or_equal_q: return Fused::kLesserOrEqual;
    case natives::Native::greater_or_equal_q: return Fused::kGreaterOrEqual;
    default: return Fused::kNone;
  }
}

// Whether a context keeps its values on the stack (a function's).
bool stack_context(NodeId context) {
  return context != 0 && (memory::buffer_of(context)->cells()->header & flags::kStackValues) != 0;
}

// Instructions that push one value and run nothing when the word's value
// is plain: the operands an kOperator takes in place.
bool simple_value(const Op& op) {
  return op.code == Code::kValue || op.code == Code::kGlobal || op.code == Code::kLocal || op.code == Code::kWord;
}

// How deep parens and branches are compiled into the plan of the block
// around them, and how long one may be: deeper or longer ones run from
// their own plans.
constexpr uint32_t kMaxInlineDepth = 6;
constexpr uint32_t kMaxInlineCells = 256;

// How deep expressions may nest in each other (a call's argument that is a
// call, a set-word's value that is a set-word ...): each level is a level
// of the compiler's recursion, on the machine stack. A block whose
// expressions nest deeper (code no one writes: each level takes a frame or
// more when it runs) is not planned and runs from its cells, where it
// meets the overflow error as it runs if it nests deeper than the frames.
constexpr uint32_t kMaxNesting = 2048;
struct TooDeep {};

// The vectors the compiler copies blocks' cells into, kept from one
// compilation to the next: a plan is compiled in a burst of small copies
// (its block, each branch, case and loop body compiled in), and a vector
// that keeps its room makes each a copy with no allocation. Compiling runs
// no code and never compiles another block, so one pool serves. A vector
// grown past kLargestSpare cells (a huge block of data) is let go.
constexpr size_t kLargestSpare = 4096;
std::vector<std::vector<Cell>> spare_cell_vectors;

std::vector<Cell> spare_cells() {
  if (spare_cell_vectors.empty()) return {};
  std::vector<Cell> cells = std::move(spare_cell_vectors.back());
  spare_cell_vectors.pop_back();
  return cells;
}

void recycle_cells(std::vector<Cell>&& cells) {
  if (cells.capacity() == 0 || cells.capacity() > kLargestSpare) return;
  cells.clear();
  spare_cell_vectors.push_back(std::move(cells));
}

class Compiler {
 public:
  Compiler(NodeId node, uint32_t index, Plan* plan) : plan_(plan), out_(plan->code), cells_(spare_cells()) {
    global_count_ = memory::buffer_of(global_values)->cell_count();
    library_ = (memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0;
    enter(node, index);
    // Most cells become one or two instructions: room made once, not as
    // the plan grows.
    out_.reserve(2 * (tail_ - std::min(index, tail_)) + 8);
    // The same for the cells the plan keeps and the lists most plans fill:
    // the blocks compiled in usually hold about as many cells again.
    plan_->snapshot.reserve(2 * (tail_ - std::min(index, tail_)) + 8);
    plan_->covers.reserve(4);
    plan_->statement_indexes.reserve(8);
    plan_->statement_code.reserve(8);
    plan_->local_context = local_context();
    if (plan_->local_context != 0) plan_->frame_cells = context::word_count(plan_->local_context);
  }

  ~Compiler() { recycle_cells(std::move(cells_)); }
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  void compile_block(uint32_t index) {
    plan_->statements = statements(index);
    plan_->quick_body = quick_body();
    if (plan_->quick_body & quick_body::kCallCondition) out_[3].flags |= code_flags::kBodyCondition;
    plan_->value_body = plan_->quick_body == 0 && value_body();
    plan_->return_body = plan_->quick_body == 0 && !plan_->value_body && return_body();
    if (plan_->quick_body & quick_body::kGuard) plan_->guard_rest = guard_rest();
    plan_->assign_body = plan_->quick_body == 0 && !plan_->value_body && !plan_->return_body && assign_body();
    // (A guard body whose rest is one expression is answered already.)
    const bool guard_alone = (plan_->quick_body & quick_body::kGuard) && plan_->guard_rest == 0;
    plan_->guarded_body = (plan_->quick_body == 0 || guard_alone) && !plan_->value_body && !plan_->return_body &&
                          !plan_->assign_body && guarded_body();
    plan_->in_place_form =
        plan_->guarded_body ? in_place_form::kGuarded
        : plan_->value_body && plan_->quick_body == 0 && out_[1].code == Code::kComputed ? in_place_form::kComputed
        : (plan_->quick_body & quick_body::kQuickBody) || plan_->value_body || plan_->return_body || plan_->assign_body
            ? in_place_form::kOther
            : in_place_form::kNone;
  }

 private:
  static Op make(Code code, uint32_t index, const Cell& cell) {
    Op op{};
    op.code = code;
    op.index = index;
    op.end = index + 1;
    op.cell = cell;
    return op;
  }
  size_t here() const { return out_.size(); }
  size_t emit(const Op& op) {
    out_.push_back(op);
    return out_.size() - 1;
  }
  // An instruction put before those laid out from at on (they move up one;
  // their jumps are relative, and none from before at leads among them yet).
  void insert(size_t at, const Op& op) { out_.insert(out_.begin() + static_cast<ptrdiff_t>(at), op); }

  // The expressions of the current block from index to its tail, then
  // kBlockEnd (kEmpty first when it has none). Answers their number.
  uint32_t statements(uint32_t index) {
    uint32_t count = 0;
    if (index >= tail_) emit(make(Code::kEmpty, index, none::value));
    while (index < tail_) {
      const size_t at = emit(make(Code::kStatement, index, cells_[index]));
      if (depth_ == 0) {
        plan_->statement_indexes.push_back(index);
        plan_->statement_code.push_back(static_cast<uint32_t>(at));
      }
      index = expression(index, true);
      out_[at].end = index;
      ++count;
    }
    emit(make(Code::kBlockEnd, index, none::value));
    return count;
  }

  // The cells compiled so far, handed to the caller to put back once a
  // nested block's are done; cells_ takes a spare vector for those.
  std::vector<Cell> take_cells() {
    std::vector<Cell> saved = std::move(cells_);
    cells_ = spare_cells();
    return saved;
  }
  void put_back_cells(std::vector<Cell>&& saved) {
    recycle_cells(std::move(cells_));
    cells_ = std::move(saved);
    block_covers_.pop_back();
  }

  // Makes a block's cells the ones compiled, from index to its tail, and
  // records them as cells the plan covers (plan.h: Cover).
  void enter(NodeId node, uint32_t index) {
    SeriesBuffer* buffer = memory::buffer_of(node);
    tail_ = buffer->cell_count();
    // The cells are copied: reading values below never allocates, but the
    // instructions copy cells out one at a time.
    cells_.assign(buffer->cells(), buffer->cells() + tail_);
    const uint32_t from = index < tail_ ? index : tail_;
    block_covers_.push_back(static_cast<uint32_t>(plan_->covers.size()));
    plan_->covers.push_back({node, from, tail_ - from, static_cast<uint32_t>(plan_->snapshot.size())});
    plan_->snapshot.insert(plan_->snapshot.end(), cells_.begin() + from, cells_.end());
  }

  // Whether a block or paren literal is compiled into this plan where it
  // runs: not too deep or long, and of the same kind of code (library or
  // user) as the block around it.
  bool inlines(const Cell& block) const {
    if (depth_ >= kMaxInlineDepth) return false;
    SeriesBuffer* buffer = memory::buffer_of(series::node_of(block));
    const uint32_t index = series::index_of(block);
    const uint32_t count = buffer->cell_count();
    if (index > count || count - index > kMaxInlineCells) return false;
    return ((buffer->flags & series_flags::kLibraryCode) != 0) == library_;
  }

  // The statements of a block or paren literal, laid out where it runs.
  void inline_block(const Cell& block) {
    const uint32_t saved_tail = tail_;
    std::vector<Cell> saved_cells = take_cells();
    ++depth_;
    enter(series::node_of(block), series::index_of(block));
    statements(series::index_of(block));
    --depth_;
    tail_ = saved_tail;
    put_back_cells(std::move(saved_cells));
  }

  // Whether a block literal holds one cell from its index.
  static bool single_cell(const Cell& block) {
    return memory::buffer_of(series::node_of(block))->cell_count() == series::index_of(block) + 1;
  }

  bool is_word_at(uint32_t index) const { return index < tail_ && cells_[index].is(TYPE_WORD); }
  const Cell* operator_word_at(uint32_t index) const {
    return index < tail_ ? operator_at(cells_[index]) : nullptr;
  }

  // A whole expression from index: its first value and the operators after
  // it. Answers the index after it. `statement`: the expression is a
  // statement of its block, its value at the block's first cell; unless
  // computed in registers (kQuick) it needs no record of its own: what
  // falls back inside it finishes it from the block's first cell
  // (finish_expressions), as a record of it would.
  uint32_t expression(uint32_t index, bool statement = false) {
    struct Level {
      explicit Level(uint32_t& nesting) : nesting_(nesting) {
        if (++nesting_ > kMaxNesting) throw TooDeep{};
      }
      ~Level() { --nesting_; }
      uint32_t& nesting_;
    } level(nesting_);
    const size_t start = here();
    uint32_t next = first(index);
    bool quick = computable(start, here());
    bool computed = quick && here() != start + 1;  // an operand more than a simple value
    uint32_t count = 0;
    while (next + 1 < tail_) {
      const Cell* operation = operator_word_at(next);
      if (operation == nullptr) break;
      Op op = make(Code::kOperator, next, cells_[next]);
      op.access = access_of(cells_[next], &op.word_slot);
      op.operation.fused = fused_of(*operation);
      op.operation.identity = low_word(*operation);
      const size_t at = emit(op);
      const uint32_t operand_end = first(next + 1);
      out_[at].end = operand_end;
      // A lit-word operand (`player = 'X`) stands for its word, bound as
      // it is: a value in the plan, so that the expression may be worked
      // out in registers. (Rebinding moves the cell's word as it moved the
      // lit-word's.)
      if (here() == at + 2 && out_[at + 1].code == Code::kLitWord) {
        out_[at + 1].code = Code::kValue;
        out_[at + 1].cell.set_type(TYPE_WORD);
      }
      // An op with no integer operation of its own but a leaf to ask
      // (`//`, an op made from max) is worked out by its steps, which ask
      // the leaf (plan_values.h: computed_operation), never by kQuick's
      // integer paths.
      const bool computes = out_[at].operation.fused != Fused::kNone || asks_leaf(*operation);
      if (out_[at].operation.fused == Fused::kNone) computed = true;
      if (here() == at + 2 && simple_value(out_[at + 1])) {
        quick = quick && runs_nothing(out_[at + 1]) && computes;
      } else {
        out_[at].code = Code::kOperatorBegin;
        out_[at].operation.shape = operator_shape(*operation);
        const bool operand_computed = computable(at + 1, here());
        Op close = make(Code::kOperatorEnd, next, cells_[next]);
        close.end = operand_end;
        const size_t closing = emit(close);
        // (Not a call with refinements: only its own step lays them out.)
        if (out_[at].operation.shape != 0 && out_[at + 1].code == Code::kQuickParen &&
            (out_[at + 4].flags & code_flags::kEnters) && !(out_[at + 4].flags & code_flags::kRefinedCall) &&
            at + 1 + out_[at + 1].jump == closing)
          out_[at].flags |= code_flags::kParenOperand;
        // The same call alone: `n * fact n - 1`, `x = cell r c`.
        if (out_[at].operation.shape != 0 && out_[at + 1].code == Code::kQuickCall &&
            (out_[at + 1].flags & code_flags::kEnters) && !(out_[at + 1].flags & code_flags::kRefinedCall) &&
            at + 1 + out_[at + 1].jump == closing) {
          out_[at].flags |= code_flags::kParenOperand;
          out_[at].operation.call_operand = 1;
        }
        // Where the expression goes on when the interpreter finished the
        // operand and the operator.
        out_[at].jump = static_cast<uint32_t>(here() - at);
        quick = quick && operand_computed && computes;
        computed = true;
      }
      next = operand_end;
      ++count;
    }
    const bool check_next = is_word_at(next);
    if (count == 0) {
      // No operators: the construct around the value holds its slot, and
      // finishes the expression the interpreter's way if an operator
      // follows after all.
      if (check_next) emit(check_next_at(next));
      return next;
    }
    if (check_next) emit(check_next_at(next));
    if (statement && !quick) return next;
    emit(make(Code::kExpressionEnd, next, cells_[index]));
    Op begin = make(Code::kExpressionBegin, index, cells_[index]);
    begin.end = next;
    insert(start, begin);
    out_[start].jump = static_cast<uint32_t>(here() - start);
    if (quick && count > 0) {
      Op quick_op = make(computed ? Code::kComputed : Code::kQuick, index, cells_[index]);
      quick_op.end = next;
      if (!computed && count == 1) {
        quick_op.flags = code_flags::kOneOperator;
        // The instructions after kQuick and kExpressionBegin: the first
        // value, the operator, its operand.
        if (out_[start + 2].access == Access::kGlobal)
          quick_op.quick.operands = operand_pair(operand_of(out_[start + 1]), operand_of(out_[start + 3]));
      }
      insert(start, quick_op);
      out_[start].jump = static_cast<uint32_t>(here() - start);
      if (computed && !lay_steps(start)) {
        // Too many steps or operands kept: the expression runs as laid out.
        out_.erase(out_.begin() + static_cast<ptrdiff_t>(start));
        out_[start].jump = static_cast<uint32_t>(here() - start);
      }
    }
    return next;
  }

  // The steps of the kQuick of computed operands at `quick` (Plan::Step),
  // walking its instructions as the interpreter would take them: false,
  // with none laid, when there are too many or too many operands are kept
  // at once.
  bool lay_steps(size_t quick) {
    const size_t first = plan_->steps.size();
    const size_t end = quick + out_[quick].jump;
    std::vector<size_t> saved;  // the kOperatorBegin of each operand kept
    size_t most_saved = 0;
    for (size_t at = quick; at < end;) {
      const Op& op = out_[at];
      const auto step = [&](Step::Kind kind) {
        plan_->steps.push_back({kind, static_cast<uint32_t>(at - quick)});
      };
      switch (op.code) {
        case Code::kParenBegin:
          at += 2;  // past its one kStatement
          continue;
        case Code::kQuickParen:  // (its paren's instructions follow)
        case Code::kQuick:
        case Code::kComputed:
        case Code::kExpressionBegin:
        case Code::kExpressionEnd:
        case Code::kBlockEnd:
          ++at;
          continue;
        case Code::kLocal: step(Step::kLocal); ++at; continue;
        case Code::kGlobal: step(Step::kGlobal); ++at; continue;
        case Code::kValue: step(Step::kValue); ++at; continue;
        case Code::kWord: step(Step::kWord); ++at; continue;
        case Code::kQuickPath: {
          // Its head word's read, then a step for each key (a paren key of
          // one path: that path's steps between kHoldPath and kPathKey).
          if (!path_steps_laid(quick, at)) step(Step::kPath);
          at += op.jump;
          continue;
        }
        case Code::kQuickCall:
          step((op.flags & code_flags::kPicks) ? Step::kPick : Step::kLeafCall);
          at += op.jump;
          continue;
        case Code::kQuickRefined:  // (computable lets in one its refined leaf answers)
          step(Step::kRefinedLeaf);
          at += op.jump;
          continue;
        case Code::kOperator:
          step(op.operation.fused == Fused::kNone ? Step::kApplySimpleLeaf : Step::kApplySimple);
          at += 2;
          continue;
        case Code::kOperatorBegin:
          step(Step::kSave);
          saved.push_back(at);
          most_saved = std::max(most_saved, saved.size());
          ++at;
          continue;
        case Code::kOperatorEnd:
          // The operator its kOperatorBegin holds, on the operand kept there.
          plan_->steps.push_back({out_[saved.back()].operation.fused == Fused::kNone ? Step::kApplyLeaf : Step::kApply,
                                  static_cast<uint32_t>(saved.back() - quick)});
          saved.pop_back();
          ++at;
          continue;
        case Code::kCheckNext: step(Step::kCheckNext); ++at; continue;
        default:
          plan_->steps.resize(first);  // (computable lets in no other)
          return false;
      }
    }
    plan_->steps.push_back({Step::kEnd, 0});
    fuse_path_operands(quick, first);
    fuse_call_operands(quick, first);
    fuse_steps(quick, first);
    const size_t count = plan_->steps.size() - first;
    if (most_saved > kMaxSavedOperands || count > UINT16_MAX) {
      plan_->steps.resize(first);
      return false;
    }
    // (Last, once no pass reads them as instruction counts: each step's
    // instruction as a byte offset, which the steps add with no multiply.)
    for (size_t i = first; i < plan_->steps.size(); ++i) plan_->steps[i].op *= static_cast<uint32_t>(sizeof(Op));
    out_[quick].quick.first_step = static_cast<uint32_t>(first);
    out_[quick].quick.steps = static_cast<uint16_t>(count);
    return true;
  }

  // The steps of the path whose kQuickPath is at `path`, in the kComputed
  // at `quick`: its head word's read, then a step for each key, a paren key
  // of one path (path_key) read by that path's own steps between a
  // kHoldPath and a kPathKey. False, with none laid, when its head is no
  // word read or a paren key is not of one path whose head is (the path is
  // then read whole, one kPath).
  bool path_steps_laid(size_t quick, size_t path) {
    const auto word_read = [&](size_t at) {
      const Code code = out_[at].code;
      return code == Code::kLocal || code == Code::kGlobal || code == Code::kWord;
    };
    // A paren key of one + or - of a local and an integer (`t/(i + 1)`):
    // one kKeyLocalOffset step.
    const auto offset_key = [&](size_t at) {
      const Op& paren = out_[at];
      if (!paren.paren_begin.expression_key) return false;
      const Op& inner = out_[at + 2];
      if (inner.code != Code::kQuick || !(inner.flags & code_flags::kOneOperator) ||
          inner.quick.operands != operand_pair(Operand::kLocal, Operand::kValue))
        return false;
      const Fused fused = out_[at + 5].operation.fused;
      return fused == Fused::kAdd || fused == Fused::kSubtract;
    };
    const Op& op = out_[path];
    const size_t last = path + op.jump - 1;  // its kGeneric
    if (!word_read(path + 1)) return false;
    for (size_t at = path + 2; at < last; ++at) {
      if (out_[at].code != Code::kParenBegin) continue;
      if (!offset_key(at) && (!out_[at].paren_begin.path_key || !word_read(at + 3))) return false;
      at += out_[at].jump - 1;
    }
    const auto push = [&](Step::Kind kind, size_t at) {
      plan_->steps.push_back({kind, static_cast<uint32_t>(at - quick)});
    };
    // A key's step by where it lies (a word written in the code, a field's
    // or an axis's name, by kKeyField).
    const auto key_kind = [&](size_t at) {
      const Code key = out_[at].code;
      return key == Code::kLocal    ? Step::kKeyLocal
             : key == Code::kGlobal ? Step::kKeyGlobal
             : key == Code::kValue  ? (out_[at].cell.is(TYPE_WORD) ? Step::kKeyField : Step::kKeyValue)
                                    : Step::kKeyWord;
    };
    // One path with no parens, from its head's instruction at `head` to
    // before `end`.
    const auto lay_plain = [&](size_t head, size_t end) {
      const Code code = out_[head].code;
      size_t at = head + 1;
      if (code == Code::kLocal && at < end && out_[at].code == Code::kValue) {
        push(Step::kLocalKeyValue, head);
        ++at;
      } else if (code == Code::kLocal && at < end && out_[at].code == Code::kLocal) {
        push(Step::kLocalKeyLocal, head);  // (the key's kKeyLocal below, skipped by it)
      } else if (code == Code::kGlobal && at < end && out_[at].code == Code::kValue &&
                 out_[at].cell.is(TYPE_INTEGER)) {
        push(Step::kGlobalPick, head);
        ++at;
      } else {
        push(code == Code::kLocal ? Step::kLocal : code == Code::kGlobal ? Step::kGlobal : Step::kWord, head);
      }
      for (; at < end; ++at) push(key_kind(at), at);
    };
    if (op.quick_path.parens == 0) {
      lay_plain(path + 1, last);
      return true;
    }
    const Code head = out_[path + 1].code;
    push(head == Code::kLocal ? Step::kLocal : head == Code::kGlobal ? Step::kGlobal : Step::kWord, path + 1);
    for (size_t at = path + 2; at < last;) {
      const Op& key = out_[at];
      if (key.code != Code::kParenBegin) {
        push(key_kind(at), at);
        ++at;
        continue;
      }
      if (offset_key(at)) {
        push(Step::kKeyLocalOffset, at);
        at += key.jump;
        continue;
      }
      const size_t inner = at + 2;  // the paren's kQuickPath, after its kStatement
      if (out_[inner].quick_path.elements == 2) {
        // A pick of one key (`board/(ln/1)`): one step reads the key and
        // steps in by it, with nothing held.
        const Code head = out_[inner + 1].code;
        const bool literal = out_[inner + 2].code == Code::kValue && out_[inner + 2].cell.is(TYPE_INTEGER);
        push(literal && head == Code::kGlobal  ? Step::kPickedKeyGlobal
             : literal && head == Code::kLocal ? Step::kPickedKeyLocal
                                               : Step::kPickedKey,
             at);
      } else {
        push(Step::kHoldPath, at);
        lay_plain(inner + 1, inner + out_[inner].jump - 1);
        push(Step::kPathKey, at);
      }
      at += key.jump;
    }
    return true;
  }

  // An operator's right operand that is a path, its steps from first on
  // (the kComputed at `quick`) those of the operand kept (kSave at its
  // kOperatorBegin), of the path's kQuickPath right after, and the kApply:
  // those made one kApplyPath, which reads the path whole, with nothing
  // kept. (An operator of no integer operation, kApplyLeaf, keeps its own.)
  void fuse_path_operands(size_t quick, size_t first) {
    std::vector<Step>& steps = plan_->steps;
    for (size_t i = first; i < steps.size(); ++i) {
      if (steps[i].kind != Step::kSave) continue;
      const size_t begin = quick + steps[i].op;  // the kOperatorBegin
      const size_t path = begin + 1;
      if (out_[begin].code != Code::kOperatorBegin || out_[path].code != Code::kQuickPath ||
          out_[path + out_[path].jump].code != Code::kOperatorEnd)
        continue;
      const size_t path_end = path + out_[path].jump;
      size_t j = i + 1;
      while (j < steps.size() && quick + steps[j].op >= path && quick + steps[j].op < path_end) ++j;
      if (j == i + 1 || j == steps.size() || steps[j].kind != Step::kApply || quick + steps[j].op != begin) continue;
      // Only a path read whole (kPath) or of a local head and one key:
      // the steps laid for a longer path read it in fewer instructions
      // than a walk of its elements.
      const Step::Kind first_kind = steps[i + 1].kind;
      const bool local_local = first_kind == Step::kLocalKeyLocal && j == i + 3;
      const bool local_pick = first_kind == Step::kLocalKeyValue && j == i + 2 && out_[path + 2].cell.is(TYPE_INTEGER);
      // (The picks' and fields' steps read their operator's word in the
      // globals with no test of where it lies: an operator word of another
      // context is read whole, as kApplyPath reads it; a field's by an
      // operator of another context keeps its own steps.)
      const bool global = out_[begin].access == Access::kGlobal;
      const bool local_field =
          global && first_kind == Step::kLocalKeyValue && j == i + 2 && out_[path + 2].cell.is(TYPE_WORD);
      if (!(first_kind == Step::kPath && j == i + 2) && !local_local && !local_pick && !local_field) continue;
      steps[i].kind = global && local_local   ? Step::kApplyLocalKeyLocal
                      : global && local_pick  ? Step::kApplyLocalPick
                      : global && local_field ? Step::kApplyLocalField
                                              : Step::kApplyPath;
      steps.erase(steps.begin() + static_cast<ptrdiff_t>(i + 1), steps.begin() + static_cast<ptrdiff_t>(j + 1));
    }
  }

  // An operator's right operand that is one quick call (a pick, or a call
  // its leaf answers), its steps from first on (the kComputed at `quick`)
  // the operand kept (kSave at its kOperatorBegin), the call's one step
  // and the kApply: those made one kApplyCall, with nothing kept. (An
  // operator of no integer operation, kApplyLeaf, keeps its own.)
  void fuse_call_operands(size_t quick, size_t first) {
    std::vector<Step>& steps = plan_->steps;
    for (size_t i = first; i + 2 < steps.size(); ++i) {
      if (steps[i].kind != Step::kSave) continue;
      const size_t begin = quick + steps[i].op;  // the kOperatorBegin
      const size_t call = begin + 1;
      if (out_[begin].code != Code::kOperatorBegin || out_[call].code != Code::kQuickCall ||
          out_[call + out_[call].jump].code != Code::kOperatorEnd)
        continue;
      if ((steps[i + 1].kind != Step::kPick && steps[i + 1].kind != Step::kLeafCall) ||
          quick + steps[i + 1].op != call || steps[i + 2].kind != Step::kApply || quick + steps[i + 2].op != begin)
        continue;
      steps[i].kind = Step::kApplyCall;
      steps.erase(steps.begin() + static_cast<ptrdiff_t>(i + 1), steps.begin() + static_cast<ptrdiff_t>(i + 3));
    }
  }

  // The steps from first on (the kComputed at `quick`) that do the work of
  // the step after them too, in its place: each keeps its count and
  // offsets, the step it does being skipped (or, a kEnd, never reached).
  void fuse_steps(size_t quick, size_t first) {
    std::vector<Step>& steps = plan_->steps;
    for (size_t i = first; i + 1 < steps.size(); ++i) {
      Step& step = steps[i];
      const Step::Kind next = steps[i + 1].kind;
      if (step.kind == Step::kLocalKeyValue && out_[quick + step.op + 1].cell.is(TYPE_INTEGER))
        step.kind = next == Step::kSave ? Step::kLocalPickSave : Step::kLocalPick;
      else if (step.kind == Step::kLocalKeyValue && out_[quick + step.op + 1].cell.is(TYPE_WORD))
        step.kind = next == Step::kSave ? Step::kLocalFieldSave : Step::kLocalField;
      else if (step.kind == Step::kApplyLocalField && next == Step::kEnd)
        step.kind = Step::kApplyLocalFieldEnd;
      else if (step.kind == Step::kApply && next == Step::kEnd)
        step.kind = Step::kApplyEnd;
      else if (step.kind == Step::kApplySimple && next == Step::kEnd)
        step.kind = Step::kApplySimpleEnd;
      else if (step.kind == Step::kApplyLocalKeyLocal && next == Step::kEnd)
        step.kind = Step::kApplyLocalKeyLocalEnd;
      else if (step.kind == Step::kApplyLocalPick && next == Step::kEnd)
        step.kind = Step::kApplyLocalPickEnd;
      else if (step.kind == Step::kApplyCall && next == Step::kEnd)
        step.kind = Step::kApplyCallEnd;
      // A local path head right before its paren key of one pick: the two
      // read in one step.
      else if (step.kind == Step::kLocal && steps[i + 1].op == step.op + 1 &&
               (next == Step::kPickedKeyLocal || next == Step::kPickedKeyGlobal))
        step.kind = next == Step::kPickedKeyLocal ? Step::kLocalPickedKeyLocal : Step::kLocalPickedKeyGlobal;
      // An operand written in the code or read in the frame: read where
      // the compiler knew it lies, with no test of its instruction's code
      // (and the operator's word in the globals, with no test of where it
      // lies: an operator of another context keeps the general step).
      if ((step.kind == Step::kApplySimple || step.kind == Step::kApplySimpleEnd) &&
          out_[quick + step.op].access == Access::kGlobal) {
        const bool end = step.kind == Step::kApplySimpleEnd;
        const Code operand = out_[quick + step.op + 1].code;
        const Op& operation = out_[quick + step.op];
        if (operand == Code::kValue && out_[quick + step.op + 1].cell.is(TYPE_WORD) &&
            (operation.operation.fused == Fused::kEqual || operation.operation.fused == Fused::kNotEqual))
          step.kind = end ? Step::kApplyWordValueEnd : Step::kApplyWordValue;
        else if (operand == Code::kValue) step.kind = end ? Step::kApplyValueEnd : Step::kApplyValue;
        else if (operand == Code::kLocal) step.kind = end ? Step::kApplyLocalEnd : Step::kApplyLocal;
      }
    }
  }

  // The look at the word at index for being an operator now, where its
  // value lies as the other words' instructions say.
  // The instruction that reads a word's value where it lies (kGlobal,
  // kLocal, or kWord looked up).
  Op word_read(uint32_t index, const Cell& word) const {
    uint32_t slot = 0;
    const Access access = access_of(word, &slot);
    Op op = make(access == Access::kGlobal  ? Code::kGlobal
                 : access == Access::kLocal ? Code::kLocal
                                            : Code::kWord,
                 index, word);
    op.word_slot = slot;
    op.access = access;
    return op;
  }

  Op check_next_at(uint32_t index) const {
    Op op = make(Code::kCheckNext, index, cells_[index]);
    op.access = access_of(cells_[index], &op.word_slot);
    return op;
  }

  // Where a simple instruction's value is, for a kQuick expression. A
  // value in the plan is known only when it is an integer: the runner
  // then need not look at its type (a plan's cells change only with it);
  // a literal of another type is told apart (kLiteral), so that the
  // integer road is not tried for it.
  static Operand operand_of(const Op& op) {
    switch (op.code) {
      case Code::kValue: return op.cell.is(TYPE_INTEGER) ? Operand::kValue : Operand::kLiteral;
      case Code::kGlobal: return Operand::kGlobal;
      case Code::kLocal: return Operand::kLocal;
      default: return Operand::kOther;
    }
  }

  // Whether the instructions from `from` to `to` are one operand that
  // quick_value works out in registers (plan_values.h: computed_operand):
  // a simple value that runs nothing now, a path or a pick read in place,
  // or a paren of one statement that is such an operand or a kQuick
  // expression.
  bool computable(size_t from, size_t to) const {
    if (from >= to) return false;
    const Op& op = out_[from];
    if (to == from + 1) return simple_value(op) && runs_nothing(op);
    if (op.code == Code::kQuickPath || (op.code == Code::kQuickCall && (op.flags & code_flags::kPicks)) ||
        leaf_operand(op) || refined_leaf_call(op))
      return from + op.jump == to;
    // A paren of one call a leaf answers (`(absolute a - b) = d`): its
    // kParenBegin's, the steps passing over the kQuickParen before it.
    if (op.code == Code::kQuickParen) return from + op.jump == to && computable(from + 1, to);
    if (op.code != Code::kParenBegin || from + op.jump != to || out_[from + 1].code != Code::kStatement ||
        out_[to - 1].code != Code::kBlockEnd)
      return false;
    const size_t inner = from + 2;
    if (out_[inner].code == Code::kQuick || out_[inner].code == Code::kComputed)
      return inner + out_[inner].jump == to - 1;
    return computable(inner, to - 1);
  }

  // A quick call of one or two arguments whose callee, a native or action
  // called by its word, answers by its leaf now (`(length? a) < 3`).
  // (Never a call with refinements: a leaf is asked with none.)
  bool leaf_operand(const Op& op) const {
    return op.code == Code::kQuickCall && !(op.flags & code_flags::kRefinedCall) && op.access != Access::kField &&
           op.quick_call.arity >= 1 &&
           op.quick_call.arity <= 2 && may_answer_at_once(callee_at(op));
  }

  // A native's call with fixed refinements (kQuickRefined) whose native,
  // the one its word holds now, answers such calls by a refined leaf
  // (`shift/left x 1`): quick_value works it out as a leaf's call
  // (plan_calls.inc: refined_leaf_value).
  bool refined_leaf_call(const Op& op) const {
    if (op.code != Code::kQuickRefined) return false;
    const Cell* value = peek(op.cell);
    return value != nullptr && value->is(TYPE_NATIVE) && natives::refined_leaf(native::number_of(*value)) != nullptr;
  }

  // The same for an expression laid out from `from` to the end so far,
  // the look at the word after it included.
  bool computable_here(size_t from) const {
    const size_t end = here() > from + 1 && out_[here() - 1].code == Code::kCheckNext ? here() - 1 : here();
    return computable(from, end);
  }

  // Whether a simple instruction's value runs nothing now.
  bool runs_nothing(const Op& op) const {
    if (op.code == Code::kValue) return true;
    return (op.code == Code::kWord || op.code == Code::kGlobal || op.code == Code::kLocal) &&
           plain_value(op.cell) != nullptr;
  }

  // Whether a function!, native! or action! value written in the code (a
  // body made by compose, `[(:g) (:f) x]`) is called as a planned call,
  // its callee read from the plan's snapshot (Access::kLiteral): not the
  // natives whose own instructions work through the word that names them
  // (conditionals, return, loops, switch, case, all and any), which the
  // interpreter takes.
  static bool literal_callee(const Cell& callee) {
    return conditional_arity(callee) == 0 && !is_return(callee) && loop_of(callee) == Loop{} &&
           !is_switch(callee) && !is_case(callee) && choice_kind(callee) == kNoChoiceNative;
  }

  // The first value of an expression at index (no operators after it).
  // Answers the index after it.
  uint32_t first(uint32_t index) {
    const Cell cell = cells_[index];
    switch (cell.type()) {
      case TYPE_WORD: {
        const Cell* value = peek(cell);
        if (value != nullptr && loop_of(*value) != Loop{}) {
          const size_t mark = here();
          const uint32_t end = loop(index, *value);
          if (end != 0) return end;
          out_.resize(mark);
        }
        if (value != nullptr && is_case(*value)) {
          const size_t mark = here();
          const uint32_t end = case_of(index, *value);
          if (end != 0) return end;
          out_.resize(mark);
        }
        if (value != nullptr && choice_kind(*value) != kNoChoiceNative) {
          const uint32_t end = choice_of(index, *value);
          if (end != 0) return end;
        }
        if (value == nullptr || !is_callable(value->type())) {
          emit(word_read(index, cell));
          return index + 1;
        }
        return call(index, *value);
      }
      case TYPE_SET_WORD:
        if (index + 1 >= tail_) return generic(index, tail_, false);
        return set_word(index);
      case TYPE_PAREN:
        if (inlines(cell)) {
          Op begin = make(Code::kParenBegin, index, cell);
          begin.paren_begin.code_type = code_type(cell);
          const size_t at = emit(begin);
          inline_block(cell);
          out_[at].jump = static_cast<uint32_t>(here() - at);
          // A paren of one function call whose arguments run nothing: the
          // call's body may be entered for it; or of one call of a native or
          // action that may answer with no frame (`(length? out) < width`),
          // answered for the whole paren (kQuickParen). (A pick read in place
          // is left to the paren: an expression of it is worked out whole.)
          const size_t statement = at + 1;
          if (out_[statement].code == Code::kStatement && out_[statement + 1].code == Code::kQuickCall &&
              statement + 1 + out_[statement + 1].jump == here() - 1 &&
              (enters_body(callee_at(out_[statement + 2])) ||
               (!(out_[statement + 1].flags & (code_flags::kPicks | code_flags::kRefinedCall)) &&
                has_leaf(callee_at(out_[statement + 2]))))) {
            Op quick = begin;
            quick.code = Code::kQuickParen;
            insert(at, quick);
            out_[at].jump = static_cast<uint32_t>(here() - at);
          }
        } else {
          emit(make(Code::kParen, index, cell));
        }
        return index + 1;
      case TYPE_GET_WORD:
        emit(make(Code::kGetWord, index, cell));
        return index + 1;
      case TYPE_LIT_WORD:
        emit(make(Code::kLitWord, index, cell));
        return index + 1;
      case TYPE_PATH: {
        if (const uint32_t called = method_call(index, cell); called != 0) return called;
        if (const uint32_t called = refined_function_call(index, cell, false); called != 0) return called;
        const uint32_t end = path_end(index);
        if (end == index + 1) quick_path(index, cell);
        const size_t refined = end > index + 1 ? refined_call(index, cell, end) : kNoRefinedCall;
        // A native's or action's refinements whose arguments run code: its
        // call the general way, from the plan.
        if (refined == kNoRefinedCall && end > index + 1)
          if (const uint32_t called = refined_function_call(index, cell, true); called != 0) return called;
        const uint32_t after = generic(index, end, true);
        if (refined != kNoRefinedCall) out_[refined].jump = static_cast<uint32_t>(here() - refined);
        return after;
      }
      case TYPE_SET_PATH:
        if (index + 1 >= tail_) return generic(index, tail_, true);
        return set_path(index);
      case TYPE_NATIVE:
      case TYPE_ACTION:
      case TYPE_FUNCTION:
        if (literal_callee(cell)) return call(index, cell);
        return generic(index, index + 1, true);
      case TYPE_ISSUE:
      case TYPE_OP:
      case TYPE_ROUTINE:
      case TYPE_GET_PATH:
      case TYPE_LIT_PATH:
        // Calls of these values written in the code, #system: rare, left to
        // the interpreter.
        return generic(index, index + 1, true);
      default:
        emit(make(Code::kValue, index, cell));
        return index + 1;
    }
  }

  // The kQuickPath in front of a path's kGeneric, when the path is a word
  // holding a block, object, map, string, binary, pair, date, time or
  // tuple now, or none or no value yet (a function's local not set yet
  // when its body is compiled, `j: s/job` before `s:` ran; a loop's word
  // that no round set yet, `entry/1` in a foreach over a series that was
  // empty: the runner looks at what it holds each time), then get-words,
  // integers or parens of one expression worked out in registers (plan.h).
  // The path's own cells are covered by the plan too: it reads them no
  // more; a paren's are covered as any block compiled in.
  static constexpr uint32_t kMaxQuickPath = 8;
  void quick_path(uint32_t index, const Cell& path) {
    const NodeId node = series::node_of(path);
    SeriesBuffer* buffer = memory::buffer_of(node);
    const uint32_t head = series::index_of(path);
    if (head >= buffer->cell_count()) return;
    const uint32_t count = buffer->cell_count() - head;
    if (count < 2 || count > kMaxQuickPath) return;
    const std::vector<Cell> elements(buffer->cells() + head, buffer->cells() + head + count);
    if (!elements[0].is(TYPE_WORD)) return;
    const Cell* value = peek(elements[0]);
    if (value == nullptr || !(value->is(TYPE_BLOCK) || value->is(TYPE_OBJECT) || value->is(TYPE_MAP) ||
                              value->is(TYPE_STRING) || value->is(TYPE_BINARY) || value->is(TYPE_NONE) ||
                              value->is(TYPE_UNSET) || scalar_paths::steps_into(value->type())))
      return;
    const size_t at = here();
    const size_t call_sites = plan_->calls.size();
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    const auto give_up = [&] {
      out_.resize(at);
      plan_->calls.resize(call_sites);
      plan_->covers.resize(covers);
      plan_->snapshot.resize(snapshot);
    };
    Op quick = make(Code::kQuickPath, index, path);
    quick.quick_path.elements = static_cast<uint16_t>(count);
    emit(quick);
    // The path's cover comes before its parens' (a series' cover before
    // those of the series in it): a copy taking the plan over pairs the
    // parens' nodes by reading the path's cells first.
    plan_->covers.push_back({node, head, count, static_cast<uint32_t>(plan_->snapshot.size())});
    plan_->snapshot.insert(plan_->snapshot.end(), elements.begin(), elements.end());
    // The object whose field the next word names, as far as it is known now.
    NodeId fields = value->is(TYPE_OBJECT) ? object::context_of(*value) : 0;
    for (uint32_t i = 0; i < count; ++i) {
      const Cell& element = elements[i];
      if (element.is(TYPE_INTEGER) && i > 0) {
        emit(make(Code::kValue, index, element));
        fields = 0;
        continue;
      }
      if (element.is(TYPE_WORD) && i > 0) {
        Op key = make(Code::kValue, index, element);
        const int32_t field = fields != 0 ? context::find_word(fields, word::symbol_of(element), true) : -1;
        key.word_slot = field >= 0 ? static_cast<uint32_t>(field) : kNoField;
        key.field_key.index = key.word_slot;
        const Cell found = field >= 0 ? context::values_head(fields)[field] : none::value;
        fields = found.is(TYPE_OBJECT) ? object::context_of(found) : 0;
        emit(key);
        continue;
      }
      if (element.is(TYPE_PAREN) && i > 0) {
        if (!paren_key(index, element)) return give_up();
        ++out_[at].quick_path.parens;
        fields = 0;
        continue;
      }
      if (!(i == 0 ? element.is(TYPE_WORD) : element.is(TYPE_GET_WORD))) return give_up();
      emit(word_read(index, element));
      // (The head's object stays known: its first key is looked for there.)
      if (i > 0) fields = 0;
    }
    out_[at].jump = static_cast<uint32_t>(here() - at + 1);  // past the kGeneric laid next
  }

  // A paren key of a path (its cell at index): laid out as a paren
  // argument is (kParenBegin, its statement, kBlockEnd), when it is one
  // expression worked out in registers, which reads it with nothing run
  // and nothing raised. False when it is not (the caller gives the path
  // up, laid out as it was).
  bool paren_key(uint32_t index, const Cell& paren) {
    if (!inlines(paren)) return false;
    Op begin = make(Code::kParenBegin, index, paren);
    begin.paren_begin.code_type = code_type(paren);
    const size_t at = emit(begin);
    inline_block(paren);
    out_[at].jump = static_cast<uint32_t>(here() - at);
    if (!computable(at, here())) return false;
    const size_t inner = at + 2;
    out_[at].paren_begin.path_key = out_[at + 1].code == Code::kStatement && out_[inner].code == Code::kQuickPath &&
                                    out_[inner].quick_path.parens == 0 &&
                                    inner + out_[inner].jump == here() - 1 && out_[here() - 1].code == Code::kBlockEnd;
    // (The shape path_or_paren_value looks for in a paren it works out.)
    const Code first = out_[inner].code;
    const bool jumps = first == Code::kQuick || first == Code::kComputed || first == Code::kQuickPath ||
                       first == Code::kQuickCall || first == Code::kParenBegin;
    const size_t inner_end = inner + (jumps ? out_[inner].jump : 1);
    out_[at].paren_begin.expression_key = !out_[at].paren_begin.path_key && out_[at + 1].code == Code::kStatement &&
                                          inner_end == here() - 1 && out_[inner_end].code == Code::kBlockEnd;
    return true;
  }

  // The kQuickRefined in front of a path's kGeneric (its jump set by the
  // caller once the kGeneric is laid), when the path is a word holding a
  // native or action now and words naming its refinements, each once, and
  // every argument of the call (to end) runs nothing when its values are
  // plain. Answers where it lies, or kNoRefinedCall, having laid out
  // nothing, when the cells are otherwise. The path's cells are covered by
  // the plan: it reads them no more.
  static constexpr size_t kNoRefinedCall = SIZE_MAX;
  size_t refined_call(uint32_t index, const Cell& path, uint32_t end) {
    const NodeId node = series::node_of(path);
    SeriesBuffer* buffer = memory::buffer_of(node);
    const uint32_t head = series::index_of(path);
    if (head >= buffer->cell_count()) return kNoRefinedCall;
    const uint32_t count = buffer->cell_count() - head;
    if (count < 2 || count > 1 + kMaxQuickArguments) return kNoRefinedCall;
    const std::vector<Cell> elements(buffer->cells() + head, buffer->cells() + head + count);
    if (!elements[0].is(TYPE_WORD)) return kNoRefinedCall;
    const Cell* value = peek(elements[0]);
    if (value == nullptr || !(value->is(TYPE_NATIVE) || value->is(TYPE_ACTION))) return kNoRefinedCall;
    const Cell callee = *value;
    // (A switch's blocks are compiled in with its call: refined_function_call.)
    if (conditional_arity(callee) != 0 || is_return(callee) || loop_of(callee) != Loop{} || is_switch(callee))
      return kNoRefinedCall;
    const Parse parse = parse_of(callee);
    if (!parse.known || !parse.plain) return kNoRefinedCall;
    // The cache's cells of each argument, as the interpreter's call pushes
    // them: the plain ones, then each refinement's in the path's order.
    const NodeId cache = interpreter::argument_cache(callee);
    const uint32_t cache_count = tail_of(cache);
    RefinedCall refined{};
    refined.native = low_word(callee);
    for (int32_t& used : refined.refinements) used = -1;
    uint32_t arity = 0;
    const auto take_arguments = [&](uint32_t from, bool plain_only) {
      for (uint32_t a = from; a < cache_count; ++a) {
        const Cell& entry = cells_of(cache)[a];
        if (!entry.is(TYPE_TYPESET)) break;
        const uint32_t kind = entry.header & kArgumentKindMask;
        if (kind == kReturnSpec) continue;
        if ((plain_only && kind != kPlainArgument) || arity >= kMaxQuickArguments) return false;
        refined.types[arity++] = static_cast<uint16_t>(a);
      }
      return true;
    };
    if (!take_arguments(0, true) || arity != parse.arity) return kNoRefinedCall;
    const NodeId context = native::context_of(callee);
    for (uint32_t p = 1; p < count; ++p) {
      if (!elements[p].is(TYPE_WORD)) return kNoRefinedCall;
      const int32_t at = context::find_word(context, word::symbol_of(elements[p]), true);
      if (at < 0 || static_cast<uint32_t>(at) >= cache_count || !cells_of(cache)[at].is(TYPE_REFINEMENT))
        return kNoRefinedCall;
      const uint32_t ordinal = interpreter::refinement_ordinal(cells_of(cache)[at]);
      if (ordinal == 0 || ordinal > std::size(refined.refinements) || refined.refinements[ordinal - 1] != -1)
        return kNoRefinedCall;
      refined.refinements[ordinal - 1] = static_cast<int32_t>(arity);
      if (!take_arguments(static_cast<uint32_t>(at) + 1, true)) return kNoRefinedCall;
    }
    if (plan_->refined.size() >= UINT16_MAX - 1) return kNoRefinedCall;
    const size_t start = here();
    const size_t call_sites = plan_->calls.size();
    const size_t operators = plan_->operators.size();
    const size_t refined_calls = plan_->refined.size();
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    Op quick = make(Code::kQuickRefined, index, elements[0]);
    quick.end = end;
    quick.quick_call.arity = static_cast<uint16_t>(arity);
    emit(quick);
    emit(word_read(index, elements[0]));
    uint32_t next = index + 1;
    bool runs_nothing = true;
    for (uint32_t i = 0; i < arity && runs_nothing; ++i) {
      if (next >= tail_) {
        runs_nothing = false;
        break;
      }
      const size_t argument = here();
      next = expression(next);
      runs_nothing = quick_argument(argument) && here() - start < UINT16_MAX;
      out_[start].quick_call.arguments[i] = static_cast<uint16_t>(argument - start);
    }
    if (!runs_nothing || next != end) {
      out_.resize(start);
      plan_->calls.resize(call_sites);
      plan_->operators.resize(operators);
      plan_->refined.resize(refined_calls);
      plan_->covers.resize(covers);
      plan_->snapshot.resize(snapshot);
      return kNoRefinedCall;
    }
    plan_->refined.push_back(refined);
    out_[start].quick_call.refined = static_cast<uint16_t>(plan_->refined.size());
    plan_->covers.push_back({node, head, count, static_cast<uint32_t>(plan_->snapshot.size())});
    plan_->snapshot.insert(plan_->snapshot.end(), elements.begin(), elements.end());
    return start;
  }

  // A path `word/field` whose word holds an object! now and whose field a
  // function: compiled as a call of the field's function (Access::kField),
  // named by the field's word as the interpreter names it. The path's cells
  // are covered by the plan. Answers the index after the call, or 0 when the
  // path is no such method call.
  uint32_t method_call(uint32_t index, const Cell& path) {
    const NodeId node = series::node_of(path);
    SeriesBuffer* buffer = memory::buffer_of(node);
    const uint32_t head = series::index_of(path);
    if (head >= buffer->cell_count() || buffer->cell_count() - head < 2 ||
        buffer->cell_count() - head > kMaxMethodPath)
      return 0;
    const uint32_t count = buffer->cell_count() - head;
    const std::vector<Cell> elements(buffer->cells() + head, buffer->cells() + head + count);
    const Cell word = elements[0];
    const Cell name = elements[1];
    if (!word.is(TYPE_WORD) || !name.is(TYPE_WORD)) return 0;
    const Cell* holder = peek(word);
    if (holder == nullptr || !holder->is(TYPE_OBJECT)) return 0;
    const NodeId context = object::context_of(*holder);
    const int32_t field = context::find_word(context, word::symbol_of(name), true);
    if (field < 0) return 0;
    const Cell callee = context::values_head(context)[field];
    if (!callee.is(TYPE_FUNCTION)) return 0;
    RefinedFrame refined{};
    if (count > 2 && !refined_frame(callee, elements, 2, &refined)) return 0;
    const uint32_t method = static_cast<uint32_t>(plan_->methods.size());
    MethodPath method_path{word, static_cast<uint32_t>(field), Access::kLookup, 0};
    method_path.access = access_of(word, &method_path.slot);
    plan_->methods.push_back(method_path);
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    plan_->covers.push_back({node, head, count, static_cast<uint32_t>(plan_->snapshot.size())});
    plan_->snapshot.insert(plan_->snapshot.end(), elements.begin(), elements.end());
    const uint32_t end = call(index, callee, &name, method, count > 2 ? &refined : nullptr);
    if (out_.back().code == Code::kGeneric && out_.back().index == index) {
      // Not compiled as a call after all: the interpreter walks the path.
      out_.pop_back();
      plan_->covers.resize(covers);
      plan_->snapshot.resize(snapshot);
      plan_->methods.pop_back();
      return 0;
    }
    return end;
  }

  // A path `word/refinement...` whose word holds a function now (or a
  // native or action: native_like) and whose other elements are words
  // naming refinements of it: compiled as a call of the word's callee with
  // those refinements (kRefinedCall), named by the word as the interpreter
  // names it. The path's cells are covered by the plan. Answers the index
  // after the call, or 0 when the path is no such call.
  uint32_t refined_function_call(uint32_t index, const Cell& path, bool native_like) {
    const NodeId node = series::node_of(path);
    SeriesBuffer* buffer = memory::buffer_of(node);
    const uint32_t head = series::index_of(path);
    if (head >= buffer->cell_count() || buffer->cell_count() - head < 2 ||
        buffer->cell_count() - head > 1 + kMaxRefinedPath)
      return 0;
    const uint32_t count = buffer->cell_count() - head;
    const std::vector<Cell> elements(buffer->cells() + head, buffer->cells() + head + count);
    const Cell word = elements[0];
    if (!word.is(TYPE_WORD)) return 0;
    const Cell* value = peek(word);
    if (value == nullptr ||
        !(native_like ? value->is(TYPE_NATIVE) || value->is(TYPE_ACTION) : value->is(TYPE_FUNCTION)))
      return 0;
    const Cell callee = *value;
    // (Conditionals, returns and loops have instructions of their own.)
    if (native_like && (conditional_arity(callee) != 0 || is_return(callee) || loop_of(callee) != Loop{})) return 0;
    RefinedFrame refined{};
    if (!refined_frame(callee, elements, 1, &refined)) return 0;
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    plan_->covers.push_back({node, head, count, static_cast<uint32_t>(plan_->snapshot.size())});
    plan_->snapshot.insert(plan_->snapshot.end(), elements.begin(), elements.end());
    const uint32_t end = call(index, callee, &word, kNoMethod, &refined);
    if (out_.back().code == Code::kGeneric && out_.back().index == index) {
      out_.pop_back();
      plan_->covers.resize(covers);
      plan_->snapshot.resize(snapshot);
      return 0;
    }
    return end;
  }

  // Where the refinements a path names (elements from `from`) and their
  // arguments lie in a function's frame (RefinedFrame): each a word naming
  // a refinement of the function once, in any order, taking plain
  // arguments only, no return type among them. False when they are not
  // (the interpreter then walks the path, raising what it raises).
  static constexpr uint32_t kMaxMethodPath = 8;
  static bool refined_frame(const Cell& function, const std::vector<Cell>& elements, size_t from,
                            RefinedFrame* refined) {
    if (elements.size() - from > kMaxRefinedPath) return false;
    const bool native_like = function.is(TYPE_NATIVE) || function.is(TYPE_ACTION);
    // (The cache built if no call built it yet, as parse_of builds it.)
    const std::optional<NodeId> built =
        native_like ? interpreter::argument_cache(function) : interpreter::quiet_argument_cache(function);
    if (!built) return false;
    const NodeId cache = *built;
    const NodeId context = native_like ? native::context_of(function) : function::context_of(function);
    const uint32_t count = tail_of(cache);
    uint32_t arguments = 0;
    for (size_t p = from; p < elements.size(); ++p) {
      if (!elements[p].is(TYPE_WORD)) return false;
      const int32_t at = context::find_word(context, word::symbol_of(elements[p]), true);
      if (at < 0 || static_cast<uint32_t>(at) >= count || static_cast<uint32_t>(at) > UINT16_MAX ||
          !cells_of(cache)[at].is(TYPE_REFINEMENT) ||
          (native_like && (interpreter::refinement_ordinal(cells_of(cache)[at]) == 0 ||
                           interpreter::refinement_ordinal(cells_of(cache)[at]) > std::size(RefinedCall{}.refinements))))
        return false;
      const uint32_t r = refined->refinements;
      for (uint32_t q = 0; q < r; ++q)
        if (refined->cells[q] == at) return false;  // named twice: the interpreter raises
      uint32_t taking = 0;
      for (uint32_t a = static_cast<uint32_t>(at) + 1; a < count; ++a) {
        const Cell entry = cells_of(cache)[a];
        if (!entry.is(TYPE_TYPESET)) break;
        // A return type after a refinement's arguments takes no cell (`/dup
        // count return: [...]`, `/with c [char!] return: [string!] /local
        // ...`): they stop there, as refinements_fit reads them. An
        // argument after it would still be the refinement's (the
        // interpreter skips the return type): such a path is left to it.
        if ((entry.header & kArgumentKindMask) == kReturnSpec) {
          uint32_t next = a + 1;
          while (next < count && cells_of(cache)[next].is(TYPE_TYPESET) &&
                 (cells_of(cache)[next].header & kArgumentKindMask) == kReturnSpec)
            ++next;
          if (next < count && cells_of(cache)[next].is(TYPE_TYPESET)) return false;
          break;
        }
        if ((entry.header & kArgumentKindMask) != kPlainArgument) return false;
        ++taking;
      }
      if (taking > UINT8_MAX || at + taking > UINT16_MAX || arguments + taking > kMaxRefinedArguments) return false;
      for (uint32_t k = 1; k <= taking; ++k)
        refined->argument_cells[arguments + k - 1] = static_cast<uint16_t>(at + k);
      refined->symbols[r] = symbol::resolve(word::symbol_of(elements[p]));
      refined->cells[r] = static_cast<uint16_t>(at);
      refined->taking[r] = static_cast<uint8_t>(taking);
      refined->refinements = static_cast<uint8_t>(r + 1);
      arguments += taking;
    }
    if (arguments > kMaxRefinedArguments) return false;
    refined->arguments = static_cast<uint8_t>(arguments);
    return true;
  }

  // A set-path and the expression of its value: the value is worked out
  // by the plan, and stored through the path the interpreter's way
  // (kSetPathEnd). One the runner may write through in place has its
  // elements laid out between its kSetPathBegin and its value (path_keys).
  uint32_t set_path(uint32_t index) {
    const Cell path = cells_[index];
    Op begin = make(Code::kSetPathBegin, index, path);
    begin.set_path.in_place = keyed_in_place(path) ? 1 : 0;
    const size_t at = emit(begin);
    if (begin.set_path.in_place && !path_keys(index, path)) out_[at].set_path.in_place = 0;
    out_[at].set_path.keys = static_cast<uint16_t>(here() - at - 1);
    out_[at].set_path.walk = out_[at].set_path.in_place ? set_walk(at) : kGeneralWalk;
    const uint32_t end = expression(index + 1);
    out_[at].end = end;
    out_[at].set_path.cell = out_[at].set_path.in_place ? set_cell(at) : kNoCell;
    Op close = out_[at];
    close.code = Code::kSetPathEnd;
    close.jump = static_cast<uint32_t>(here() - at);  // back to its kSetPathBegin
    emit(close);
    out_[at].jump = static_cast<uint32_t>(here() - at);
    return end;
  }

  // The walk of a set-path written in place (its kSetPathBegin at `at`,
  // its elements laid out after it): when its head is a word's read (a
  // local's, a global's or one looked up), kBlocksWalk when each key is a local's, a global's or
  // an integer, kLookedUpWalk when some are looked up instead (`stock/:item:`,
  // `cells/:r/:c:` in a method whose object holds item, r and c), kFieldWalk
  // when its one key is a field's word; else the general one. (A paren
  // takes the general walk.)
  SetWalk set_walk(size_t at) const {
    const size_t end = at + 1 + out_[at].set_path.keys;
    const Code head = out_[at + 1].code;
    if (end - at < 3 || (head != Code::kLocal && head != Code::kGlobal && head != Code::kWord)) return kGeneralWalk;
    if (end - at == 3 && out_[at + 2].code == Code::kValue && out_[at + 2].cell.is(TYPE_WORD)) return kFieldWalk;
    SetWalk walk = kBlocksWalk;
    for (size_t key = at + 2; key < end; ++key) {
      const Op& op = out_[key];
      if (op.code == Code::kWord) {
        walk = kLookedUpWalk;
        continue;
      }
      if (op.code != Code::kLocal && op.code != Code::kGlobal && !(op.code == Code::kValue && op.cell.is(TYPE_INTEGER)))
        return kGeneralWalk;
    }
    return walk;
  }

  // How a set-path written in place (its kSetPathBegin at `at`, its
  // value's instructions compiled up to here()) has its value read when
  // its head is a local's word and its one key a local's get-word, an
  // integer or a paren of one expression (SetCell); kNoCell for any other
  // head, keys or value.
  SetCell set_cell(size_t at) const {
    const size_t value = at + 1 + out_[at].set_path.keys;
    const Op& key = out_[at + 2];
    if (out_[at + 1].code == Code::kGlobal && value == at + 3 && key.code == Code::kValue && key.cell.is(TYPE_WORD))
      return stepped_field(at, value) ? kSteppedGlobalField : kNoCell;
    if (out_[at + 1].code != Code::kLocal || value >= here()) return kNoCell;
    if (value == at + 3 && key.code == Code::kValue && key.cell.is(TYPE_WORD))
      return stepped_field(at, value) ? kSteppedField : kNoCell;
    const bool one_key = key.code == Code::kParenBegin
                             ? key.paren_begin.expression_key && at + 2 + key.jump == value
                             : value == at + 3 && (key.code == Code::kLocal ||
                                                   (key.code == Code::kValue && key.cell.is(TYPE_INTEGER)));
    if (!one_key) return kNoCell;
    const Op& op = out_[value];
    if (value + 1 == here() && op.code == Code::kLocal) return kLocalCell;
    if (value + 1 == here() && op.code == Code::kValue &&
        !in_types(kCallableTypes | type_bit(TYPE_OP) | type_bit(TYPE_UNSET), op.cell.type()))
      return kLiteralCell;
    if (op.code == Code::kComputed && value + op.jump == here()) return kComputedCell;
    if (op.code == Code::kQuickPath && value + op.jump == here()) return kPathCell;
    if (op.code == Code::kQuickCall && !(op.flags & code_flags::kEnters) && value + op.jump == here())
      return kCallCell;
    return kNoCell;
  }

  // Whether the value of a set-path of a local's or a global's word and a
  // field's word (its kSetPathBegin at `at`, its value's instructions from
  // `value` up to here()) is that field read through the same word, one
  // operator of the global context and its operand, an integer written in
  // the code or a local's word, and nothing else (kSteppedField,
  // kSteppedGlobalField).
  bool stepped_field(size_t at, size_t value) const {
    if (value + 9 != here()) return false;
    const Op& computed = out_[value];
    const Op& path = out_[value + 2];
    const Op& head = out_[value + 3];
    const Op& field = out_[value + 4];
    const Op& operation = out_[value + 6];
    const Op& operand = out_[value + 7];
    return computed.code == Code::kComputed && value + computed.jump == here() &&
           out_[value + 1].code == Code::kExpressionBegin && path.code == Code::kQuickPath &&
           path.quick_path.elements == 2 && path.quick_path.parens == 0 && path.jump == 4 &&
           head.code == out_[at + 1].code && head.word_slot == out_[at + 1].word_slot && field.code == Code::kValue &&
           field.cell.is(TYPE_WORD) && word::symbol_of(field.cell) == word::symbol_of(out_[at + 2].cell) &&
           operation.code == Code::kOperator && operation.access == Access::kGlobal &&
           ((operand.code == Code::kValue && operand.cell.is(TYPE_INTEGER)) || operand.code == Code::kLocal) &&
           out_[value + 8].code == Code::kExpressionEnd;
  }

  // Whether a set-path is a word and one to three integers, get-words or
  // parens (`row/:j:`, `grid/:r/:c:`, `d/(i + 1)/(j + 1):`), or a word and
  // a field's word (`ev/time:`, `m/name:`), or a word and two or three of
  // these and fields' words (`game/board/:i:`, `self/pos/x:`), which the
  // runner may write through in place (Machine::set_path_in_place; a
  // field's word steps into an object there, and anything else it meets
  // goes the general way).
  static bool keyed_in_place(const Cell& path) {
    SeriesBuffer* buffer = memory::buffer_of(series::node_of(path));
    const uint32_t at = series::index_of(path);
    const uint32_t tail = buffer->cell_count();
    if (tail < at + 2 || tail > at + 4 || !buffer->cells()[at].is(TYPE_WORD)) return false;
    if (tail == at + 2 && buffer->cells()[at + 1].is(TYPE_WORD)) return true;
    for (uint32_t i = at + 1; i < tail; ++i)
      if (!buffer->cells()[i].is(TYPE_GET_WORD) && !buffer->cells()[i].is(TYPE_INTEGER) &&
          !buffer->cells()[i].is(TYPE_PAREN) && !buffer->cells()[i].is(TYPE_WORD))
        return false;
    return true;
  }

  // The elements of a set-path written in place (its cell at index), in
  // the path's order, as a path read lays its own out (quick_path): its
  // word and get-words read where they lie (kLocal, kGlobal, kWord), an
  // integer as a kValue, a field's word as a kValue holding the field's
  // index in the object the head holds now (kNoField when it holds none),
  // each paren as paren_key lays it out. The path's cells are covered by
  // the plan: the runner reads them no more. False, having laid out
  // nothing, when a paren is no expression worked out in registers.
  bool path_keys(uint32_t index, const Cell& path) {
    const size_t at = here();
    const size_t call_sites = plan_->calls.size();
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    const NodeId node = series::node_of(path);
    SeriesBuffer* buffer = memory::buffer_of(node);
    const uint32_t head = series::index_of(path);
    const std::vector<Cell> elements(buffer->cells() + head, buffer->cells() + buffer->cell_count());
    const Cell* holder = peek(elements[0]);
    const NodeId fields = holder != nullptr && holder->is(TYPE_OBJECT) ? object::context_of(*holder) : 0;
    // (Covered before its parens, as quick_path covers a path.)
    plan_->covers.push_back({node, head, static_cast<uint32_t>(elements.size()),
                             static_cast<uint32_t>(plan_->snapshot.size())});
    plan_->snapshot.insert(plan_->snapshot.end(), elements.begin(), elements.end());
    emit(word_read(index, elements[0]));
    for (size_t i = 1; i < elements.size(); ++i) {
      const Cell& element = elements[i];
      if (element.is(TYPE_GET_WORD)) {
        emit(word_read(index, element));
      } else if (element.is(TYPE_PAREN)) {
        if (paren_key(index, element) && here() - at <= UINT16_MAX) continue;
        out_.resize(at);
        plan_->calls.resize(call_sites);
        plan_->covers.resize(covers);
        plan_->snapshot.resize(snapshot);
        return false;
      } else {
        Op key = make(Code::kValue, index, element);
        const int32_t field =
            element.is(TYPE_WORD) && fields != 0 ? context::find_word(fields, word::symbol_of(element), true) : -1;
        key.word_slot = field >= 0 ? static_cast<uint32_t>(field) : kNoField;
        key.field_key.index = key.word_slot;
        emit(key);
      }
    }
    return true;
  }

  // An assignment's begin, the expression of its value and its end (of the
  // code given), the begin at *at. Answers the index after the value.
  uint32_t assignment(const Op& begin, Code end_code, size_t* at) {
    *at = emit(begin);
    const uint32_t end = expression(begin.index + 1);
    out_[*at].end = end;
    Op close = out_[*at];
    close.code = end_code;
    emit(close);
    out_[*at].jump = static_cast<uint32_t>(here() - *at);
    return end;
  }

  // A set-word and the expression of its value.
  uint32_t set_word(uint32_t index) {
    const Cell& word = cells_[index];
    Op begin = make(Code::kSetBegin, index, word);
    begin.access = access_of(word, &begin.word_slot);
    size_t at;
    const uint32_t end = assignment(begin, Code::kSetEnd, &at);
    // `x: x + 1`: its value worked out in registers and stored at once.
    // So is `x: 0` before a word, which kQuickAssignment looks at for an
    // operator: the interpreter opens no frame for the set-word there either.
    const Op& value = out_[at + 1];
    const bool simple = here() == at + 3 || (here() == at + 4 && out_[at + 2].code == Code::kCheckNext);
    // (A call its leaf may answer, `pos: next pos`, too: quick_value asks it.)
    const bool picked = value.code == Code::kQuickCall &&
                        ((value.flags & code_flags::kPicks) ? at + 1 + value.jump == here() - 1
                                                            : leaf_ends_at(at + 1, here() - 1));
    // (A word looked up is stored at once only into an object's field, when
    // the object hears no changes then: kQuickAssignment looks again.)
    // (A path or paren worked out in registers too: quick_value reads it.)
    const bool computed = (value.code == Code::kQuickPath || value.code == Code::kParenBegin) &&
                          computable(at + 1, out_[here() - 2].code == Code::kCheckNext ? here() - 2 : here() - 1);
    const bool quick = (begin.access != Access::kLookup || quiet_field(word) != nullptr) &&
                       ((simple && runs_nothing(value)) || value.code == Code::kQuick || value.code == Code::kComputed ||
                        picked || computed);
    if (quick) {
      Op quick_op = out_[at];
      quick_op.code = Code::kQuickAssignment;
      const bool stepped = steps(begin, at + 1);
      if (stepped && begin.access != Access::kLookup) quick_op.flags |= code_flags::kSteps;
      insert(at, quick_op);
      out_[at].jump = static_cast<uint32_t>(here() - at);
      if (stepped && begin.access == Access::kLookup) {
        Op field_step = out_[at];
        field_step.code = Code::kQuickFieldStep;
        field_step.flags = 0;
        insert(at, field_step);
        out_[at].jump = static_cast<uint32_t>(here() - at);
      }
    }
    return end;
  }

  // Whether the value of a set-word (its kSetBegin begin, its instructions
  // from `value`) is `x + n` or `x - n` of the word set (code_flags::kSteps,
  // or kQuickFieldStep for a word looked up): a kQuick expression of the word's
  // own place, an operator whose word is global, and an integer literal or
  // a word of a known place. A field's step may be followed by a word that
  // its kCheckNext looks at (`count: count + 1 total: ...` in a method):
  // step_field looks at it as the expression's kQuick would.
  bool steps(const Op& begin, size_t value) const {
    if (value + 5 >= here()) return false;
    const Op& quick = out_[value];
    const Op& first = out_[value + 2];
    const Op& operation = out_[value + 3];
    const Op& operand = out_[value + 4];
    const bool own_place =
        begin.access == Access::kLookup
            ? first.code == Code::kWord && first.cell.data1 == begin.cell.data1 && first.cell.data3 == begin.cell.data3
            : first.code == (begin.access == Access::kGlobal ? Code::kGlobal : Code::kLocal) &&
                  first.word_slot == begin.word_slot;
    return quick.code == Code::kQuick && (quick.flags & code_flags::kOneOperator) && own_place &&
           operation.code == Code::kOperator && operation.access == Access::kGlobal &&
           (operation.operation.fused == Fused::kAdd || operation.operation.fused == Fused::kSubtract) &&
           ((operand.code == Code::kValue && operand.cell.is(TYPE_INTEGER)) || operand.code == Code::kGlobal ||
            operand.code == Code::kLocal) &&
           (out_[value + 5].code == Code::kExpressionEnd ||
            (begin.access == Access::kLookup && value + 6 < here() && out_[value + 5].code == Code::kCheckNext &&
             out_[value + 6].code == Code::kExpressionEnd));
  }

  // A word that holds a callee: a call of its plain arguments, or the
  // interpreter's call when it takes others.
  // (A method path's call, method its Plan::methods entry, is named by the
  // field's word.)
  static constexpr uint32_t kNoMethod = UINT32_MAX;
  // A path with refinements (refined: where they go in the frame) has
  // their arguments after its own, each checked against its cache entry;
  // kRefinements lays them out in the frame.
  uint32_t call(uint32_t index, const Cell& callee, const Cell* method_name = nullptr, uint32_t method = kNoMethod,
                const RefinedFrame* refined = nullptr) {
    const Parse parse = parse_of(callee);
    if (!parse.known) return generic(index, tail_, true);
    if (!parse.plain || parse.arity > UINT16_MAX) return generic(index, arguments_end(index + 1, parse), true);
    // (A value written in the code is called as the interpreter calls it:
    // its frame named by no word.)
    const bool literal = method_name == nullptr && !cells_[index].is(TYPE_WORD);
    const Cell name = method_name != nullptr ? *method_name
                      : literal              ? word::make_value(runtime_words::angled_anon, 0, -1)
                                             : cells_[index];
    const size_t start = here();
    const size_t call_sites = plan_->calls.size();
    Op begin = make(Code::kCallBegin, index, name);
    begin.call.arity = static_cast<uint16_t>(parse.arity);
    if (method != kNoMethod) {
      begin.access = Access::kField;
      begin.word_slot = method;
    } else if (literal) {
      // Read where the block's cover keeps its cell in the snapshot: a
      // copy of the plan, or one rebound, reads its own block's.
      const Cover& cover = plan_->covers[block_covers_.back()];
      begin.access = Access::kLiteral;
      begin.word_slot = cover.offset + (index - cover.index);
    } else if (refined != nullptr) {
      begin.access = access_of(name, &begin.word_slot);  // the path's word
    } else {
      begin.access = access_of(cells_[index], &begin.word_slot);
    }
    begin.call.site = static_cast<uint32_t>(call_sites);
    plan_->calls.emplace_back();
    const size_t at = emit(begin);
    const bool conditional = conditional_arity(callee) == parse.arity && parse.arity >= 2;
    // `switch value [cases]`: its code blocks compiled in after its call's
    // end; `switch/default value [cases] [default]` its default block too
    // (the native's one refinement).
    const bool selects = is_switch(callee) && parse.arity == 2 && method == kNoMethod &&
                         (refined == nullptr || (refined->refinements == 1 && refined->arguments == 1));
    Cell cases = none::value;
    size_t cases_at = 0;  // the cases' kValue
    Cell default_block = none::value;
    uint32_t default_at = 0;
    Cell branches[2] = {none::value, none::value};  // the branches compiled in, after kCallEnd
    size_t branch_values[2] = {0, 0};               // where their kValue lie
    bool quick_condition = false;
    bool call_condition = false;  // the condition is one kQuickCall
    bool call_value = false;      // ... and a kQuickCall itself (not an operator beside a literal)
    // A conditional's condition that is one quick call of a function of Kel
    // code, nothing after it (`if wall? r c [...]`): a kCallBranch, which
    // takes the body's value when it decides at once (function_condition).
    bool function_condition = false;
    size_t condition_check = 0;  // the condition's kArgument
    bool plain_branches = conditional;  // each branch a kValue and its kArgument
    // Where each argument's instructions start, while every argument so far
    // runs nothing when its values are plain (kQuickCall below).
    size_t argument_starts[kMaxQuickArguments] = {};
    bool quick_arguments = parse.arity <= kMaxQuickArguments;
    uint32_t next = index + 1;
    for (uint32_t i = 0; i < parse.arity; ++i) {
      if (next >= tail_) {
        // The interpreter raises: too few arguments.
        out_.resize(start);
        plan_->calls.resize(call_sites);
        return generic(index, tail_, true);
      }
      const size_t argument = here();
      if (conditional && i > 0 && cells_[next].is(TYPE_BLOCK) && inlines(cells_[next]) &&
          operator_word_at(next + 1) == nullptr) {
        // A branch: pushed as the value it is (the word after it looked at
        // as the interpreter does).
        Op value = make(Code::kValue, next, cells_[next]);
        value.branch_value.frame_header =
            (stack::kInterp << 24) | ((name.data2 & 0xFFFF) << 8) | code_type(cells_[next]);
        if (is_word_at(next + 1)) {
          Op expression_begin = make(Code::kExpressionBegin, next, cells_[next]);
          expression_begin.end = next + 1;
          expression_begin.jump = 4;
          emit(expression_begin);
          branch_values[i - 1] = emit(value);
          emit(check_next_at(next + 1));
          emit(make(Code::kExpressionEnd, next + 1, cells_[next]));
        } else {
          branch_values[i - 1] = emit(value);
        }
        if (here() != argument + 1) plain_branches = false;
        branches[i - 1] = cells_[next];
        ++next;
      } else {
        const uint32_t value_at = next;
        next = expression(next);
        if (selects && i == 1 && next == value_at + 1 && cells_[value_at].is(TYPE_BLOCK) &&
            operator_word_at(next) == nullptr) {
          cases = cells_[value_at];
          cases_at = argument;
        }
        if (i == 0) {
          call_condition = (out_[argument].code == Code::kQuickCall && argument + out_[argument].jump == here() &&
                            ((out_[argument].flags & code_flags::kPicks) ||
                             (!(out_[argument].flags & code_flags::kRefinedCall) &&
                              may_answer_at_once(callee_at(out_[argument]))))) ||
                           literal_operand_condition(argument);
          call_value = call_condition && out_[argument].code == Code::kQuickCall;
          function_condition = conditional && !call_condition && calls_function(argument);
          quick_condition = out_[argument].code == Code::kQuick || out_[argument].code == Code::kComputed ||
                            call_condition || function_condition ||
                            (whole_choice(out_[argument]) && argument + out_[argument].jump == here()) ||
                            (here() == argument + 1 && simple_value(out_[argument])) ||
                            ((out_[argument].code == Code::kQuickPath || out_[argument].code == Code::kParenBegin) &&
                             computable_here(argument));
        }
        else
          plain_branches = false;
      }
      if (quick_arguments) {
        argument_starts[i] = argument;
        quick_arguments = quick_argument(argument);
        // (A pick its kCheckNext follows looks at that word itself: quick_pick.)
        if (out_[argument].code == Code::kQuickCall && (out_[argument].flags & code_flags::kPicks) &&
            argument + out_[argument].jump < here() && out_[argument + out_[argument].jump].code == Code::kCheckNext)
          out_[argument].quick_call.word_after = 1;
      }
      Op check = make(Code::kArgument, next, name);
      check.argument.position = static_cast<uint16_t>(i);
      const size_t check_at = emit(check);
      if (i == 0) condition_check = check_at;
    }
    if (plain_branches) out_[condition_check].flags |= code_flags::kBranchesFollow;
    // A function's call with refinements whose arguments (plain and the
    // refinements') all run nothing when their values are plain is a quick
    // call too (kQuickCall with kRefinedCall): its refinements' arguments
    // follow its plain ones in quick_call.arguments, in the path's order.
    // (Each refinement it names among the 64 cells after the plain
    // arguments a call site lists: RefinedFrame::trues.) A library
    // function compiled to C++ (`pad/left s 8`) is such a call too, run on
    // its frame laid out so (Machine::run_refined_compiled), not entered.
    bool quick_refined = refined != nullptr && quick_arguments && (enters_body(callee) || compiled_body(callee)) &&
                         parse.arity + refined->arguments <= kMaxQuickArguments;
    uint64_t trues = 0;
    uint32_t refined_at = 0;  // its Plan::refined_frames entry
    for (uint32_t r = 0; quick_refined && r < refined->refinements; ++r) {
      if (refined->cells[r] < parse.arity || refined->cells[r] - parse.arity >= 64) quick_refined = false;
      else trues |= uint64_t{1} << (refined->cells[r] - parse.arity);
    }
    if (refined != nullptr) {
      // The refinements' arguments, in the path's order, each checked
      // against its entry in the cache as it is pushed.
      uint32_t position = parse.arity;
      bool quick_refinements = quick_refined;
      for (uint32_t r = 0; r < refined->refinements; ++r) {
        for (uint32_t k = 1; k <= refined->taking[r]; ++k) {
          if (next >= tail_) {
            // The interpreter raises: too few arguments.
            out_.resize(start);
            plan_->calls.resize(call_sites);
            return generic(index, tail_, true);
          }
          const uint32_t value_at = next;
          const size_t argument = here();
          next = expression(next);
          if (quick_refinements) {
            argument_starts[position] = argument;
            quick_refinements = quick_argument(argument);
            // (A pick its kCheckNext follows looks at that word itself: quick_pick.)
            if (out_[argument].code == Code::kQuickCall && (out_[argument].flags & code_flags::kPicks) &&
                argument + out_[argument].jump < here() &&
                out_[argument + out_[argument].jump].code == Code::kCheckNext)
              out_[argument].quick_call.word_after = 1;
          }
          if (selects && next == value_at + 1 && cells_[value_at].is(TYPE_BLOCK) && inlines(cells_[value_at]) &&
              operator_word_at(next) == nullptr) {
            default_block = cells_[value_at];
            default_at = value_at;
          }
          Op check = make(Code::kRefinementArgument, next, name);
          check.argument.position = static_cast<uint16_t>(position++);
          check.argument.entry = static_cast<uint16_t>(refined->cells[r] + k);
          emit(check);
        }
      }
      out_[at].flags |= code_flags::kRefinedCall;
      Op refinements = make(Code::kRefinements, next, name);
      refinements.end = next;
      refinements.refinements.frame = static_cast<uint32_t>(plan_->refined_frames.size());
      refined_at = refinements.refinements.frame;
      // (A refined frame quick_call.refined can name.)
      quick_arguments = quick_refinements && refined_at <= UINT16_MAX;
      plan_->refined_frames.push_back(*refined);
      plan_->refined_frames.back().trues = trues;
      out_[at].call.refinements = static_cast<uint32_t>(emit(refinements) - at);
    }
    out_[at].end = next;
    Op close = make(Code::kCallEnd, index, name);
    close.end = next;
    if (!library_ && enters_body(callee) && library_body(callee)) close.flags |= code_flags::kLibraryCallee;
    const size_t end_at = emit(close);
    // The branches compiled in follow the call's end: kCallEnd's
    // first_branch and second_branch lead to them (0: none), its jump past
    // them.
    for (uint32_t b = 0; b < 2; ++b) {
      if (branches[b].is(TYPE_NONE)) continue;
      const uint32_t offset = static_cast<uint32_t>(here() - end_at);
      if (b == 0) out_[end_at].call_end.first_branch = offset;
      else out_[end_at].call_end.second_branch = offset;
      if (conditional) out_[branch_values[b]].branch_value.code = static_cast<uint32_t>(here() - branch_values[b]);
      inline_block(branches[b]);
    }
    // (With /default, only when its block is compiled in too.)
    const bool switch_in = cases.is(TYPE_BLOCK) && (refined == nullptr || default_block.is(TYPE_BLOCK)) &&
                           switch_blocks(end_at, callee, cases, default_block, default_at);
    out_[end_at].jump = static_cast<uint32_t>(here() - end_at);
    out_[at].jump = static_cast<uint32_t>(here() - at);
    const bool quick_branches = conditional && !branches[0].is(TYPE_NONE) &&
                                (parse.arity == 2 || !branches[1].is(TYPE_NONE)) && quick_condition &&
                                end_at - at < UINT16_MAX;
    const bool returns = is_return(callee) && parse.arity <= 1;
    // Natives called in one step: not the conditionals, returns and loops,
    // whose own instructions do their work in place.
    const bool quick_native = (callee.is(TYPE_NATIVE) || callee.is(TYPE_ACTION) || callee.is(TYPE_ROUTINE)) &&
                              conditional_arity(callee) == 0 && !is_return(callee) && loop_of(callee) == Loop{};
    if (!quick_branches && !returns && !switch_in && quick_arguments && (callee.is(TYPE_FUNCTION) || quick_native) &&
        here() - start < UINT16_MAX) {
      // A callee whose arguments run nothing: called in one step.
      Op quick = out_[at];
      quick.code = Code::kQuickCall;
      quick.flags = enters_body(callee) ? code_flags::kEnters : 0;
      // (A method's callee is read through its path, which a pick read in
      // place does not follow: never kPicks.)
      const bool by_word = method == kNoMethod && !literal;
      // (Its series a simple value or one worked out in registers: every
      // argument here is one quick_value works out.)
      // (Not a call with refinements: only its own step lays them out.)
      if (by_word && !quick_refined && parse.arity == 1 && picks(callee)) quick.flags |= code_flags::kPicks;
      if (by_word && !quick_refined && parse.arity == 2 && picks_at(callee)) quick.flags |= code_flags::kPicks;
      quick.quick_call = {};
      quick.quick_call.arity = static_cast<uint16_t>(parse.arity);
      const uint32_t given = parse.arity + (quick_refined ? refined->arguments : 0u);
      for (uint32_t i = 0; i < given; ++i)
        quick.quick_call.arguments[i] = static_cast<uint16_t>(argument_starts[i] + 1 - start);
      if (quick_refined) {
        quick.flags |= code_flags::kRefinedCall;
        quick.quick_call.refined = static_cast<uint16_t>(refined_at);
      } else if (parse.arity == 3 && pokes(callee)) {
        quick.quick_call.pokes = 1;
      } else if (parse.arity == 1 && by_word && rejoins(callee) && out_[argument_starts[0]].code == Code::kValue &&
                 out_[argument_starts[0]].cell.is(TYPE_BLOCK)) {
        quick.quick_call.rejoins = 1;
      } else if (parse.arity == 0 && by_word) {
        quick.quick_call.breaks = breaks(callee);
      }
      insert(start, quick);
      out_[start].jump = static_cast<uint32_t>(here() - start);
      return next;
    }
    if (quick_branches || returns) {
      Op quick = out_[at];
      quick.code = !quick_branches                          ? Code::kQuickReturn
                   : call_condition || function_condition ? Code::kCallBranch
                                                          : Code::kQuickBranch;
      quick.quick_branch = {};
      insert(start, quick);
      Op& inserted = out_[start];
      inserted.jump = static_cast<uint32_t>(here() - start);
      if (quick_branches) {
        // Where kQuickBranch finds the call's end and its branches' blocks
        // (everything after it moved up one).
        inserted.quick_branch.call_end = static_cast<uint32_t>(end_at + 1 - start);
        inserted.quick_branch.first_value = static_cast<uint16_t>(branch_values[0] + 1 - start);
        inserted.quick_branch.second_value =
            parse.arity == 3 ? static_cast<uint16_t>(branch_values[1] + 1 - start) : uint16_t{0};
        inserted.flags = 0;
        if (!single_cell(branches[0])) inserted.flags |= code_flags::kFirstNotSole;
        if (parse.arity == 3 && !single_cell(branches[1])) inserted.flags |= code_flags::kSecondNotSole;
        // A branch compiled into one simple value: read as quick_value reads it.
        const size_t close_at = end_at + 1;
        if (simple_branch(close_at + out_[close_at].call_end.first_branch)) inserted.flags |= code_flags::kFirstSimple;
        if (parse.arity == 3 && simple_branch(close_at + out_[close_at].call_end.second_branch))
          inserted.flags |= code_flags::kSecondSimple;
        if (return_branch(close_at + out_[close_at].call_end.first_branch, branches[0]))
          inserted.quick_branch.frameless |= kFirstReturns;
        if (parse.arity == 3 && return_branch(close_at + out_[close_at].call_end.second_branch, branches[1]))
          inserted.quick_branch.frameless |= kSecondReturns;
        if (assigning_branch(close_at + out_[close_at].call_end.first_branch, branches[0]))
          inserted.quick_branch.frameless |= kFirstAssigns;
        if (parse.arity == 3 && assigning_branch(close_at + out_[close_at].call_end.second_branch, branches[1]))
          inserted.quick_branch.frameless |= kSecondAssigns;
        if (setting_branch(close_at + out_[close_at].call_end.first_branch, branches[0]))
          inserted.quick_branch.frameless |= kFirstSetsPaths;
        if (parse.arity == 3 && setting_branch(close_at + out_[close_at].call_end.second_branch, branches[1]))
          inserted.quick_branch.frameless |= kSecondSetsPaths;
        if (value_branch(close_at + out_[close_at].call_end.first_branch))
          inserted.quick_branch.frameless |= kFirstValue;
        if (parse.arity == 3 && value_branch(close_at + out_[close_at].call_end.second_branch))
          inserted.quick_branch.frameless |= kSecondValue;
        if (leaf_branch(close_at + out_[close_at].call_end.first_branch))
          inserted.quick_branch.frameless |= kFirstLeaf;
        if (parse.arity == 3 && leaf_branch(close_at + out_[close_at].call_end.second_branch))
          inserted.quick_branch.frameless |= kSecondLeaf;
        if (decided_branch(close_at + out_[close_at].call_end.first_branch))
          inserted.quick_branch.frameless |= kFirstDecided;
        if (parse.arity == 3 && decided_branch(close_at + out_[close_at].call_end.second_branch))
          inserted.quick_branch.frameless |= kSecondDecided;
        if (call_branch(close_at + out_[close_at].call_end.first_branch, branches[0]))
          inserted.quick_branch.frameless |= kFirstCalls;
        if (parse.arity == 3 && call_branch(close_at + out_[close_at].call_end.second_branch, branches[1]))
          inserted.quick_branch.frameless |= kSecondCalls;
        if (break_branch(close_at + out_[close_at].call_end.first_branch, branches[0]))
          inserted.quick_branch.frameless |= kFirstBreaks;
        if (parse.arity == 3 && break_branch(close_at + out_[close_at].call_end.second_branch, branches[1]))
          inserted.quick_branch.frameless |= kSecondBreaks;
        uint32_t after_slot = 0;
        if (!is_word_at(next)) {
          inserted.flags |= code_flags::kNoWordAfter;
        } else if (access_of(cells_[next], &after_slot) == Access::kGlobal && after_slot < UINT16_MAX) {
          inserted.flags |= code_flags::kGlobalAfter;
          inserted.quick_branch.word_after = static_cast<uint16_t>(after_slot);
        }
      }
    }
    const bool literal_blocks = switch_in && literal_switch(end_at, refined != nullptr);
    // (A switch's value that is a call, `switch pick board i [...]`, is
    // worked out as a kCallBranch's condition is: a pick read in place or
    // a leaf's answer, quick_value's way.)
    if (switch_in && quick_condition && (!call_condition || call_value) && out_[cases_at].code == Code::kValue &&
        here() - start < UINT16_MAX && (literal_blocks || out_[end_at].select.keys != 0)) {
      // A switch decided in place (kQuickSwitch): its value worked out in
      // registers, each block it may choose one literal value; or, a
      // switch (/default too) of keys some of whose blocks run code
      // (open_switch), the block chosen entered in the switch's frame
      // opened at once.
      Op quick = out_[at];
      quick.code = Code::kQuickSwitch;
      quick.flags = is_word_at(next) ? 0 : code_flags::kNoWordAfter;
      quick.quick_branch = {};
      // A global word after it read where it lies, as a kQuickBranch's.
      uint32_t after_slot = 0;
      if (is_word_at(next) && access_of(cells_[next], &after_slot) == Access::kGlobal && after_slot < UINT16_MAX) {
        quick.flags |= code_flags::kGlobalAfter;
        quick.quick_branch.word_after = static_cast<uint16_t>(after_slot);
      }
      insert(start, quick);
      Op& inserted = out_[start];
      inserted.jump = static_cast<uint32_t>(here() - start);
      inserted.quick_branch.call_end = static_cast<uint32_t>(end_at + 1 - start);
      inserted.quick_branch.first_value = static_cast<uint16_t>(cases_at + 1 - start);
      if (!literal_blocks) inserted.quick_branch.frameless = kSwitchOpens;
    }
    return next;
  }

  // Whether each block of a switch compiled in (its kSwitchEnd at end_at,
  // the table after it, the default block's entry last when the call names
  // /default) is one literal value and nothing else, as the runner's
  // literal_block finds it.
  bool literal_switch(size_t end_at, bool defaults) const {
    const size_t entries = out_[end_at].select.count + (defaults ? 1u : 0u);
    for (size_t k = 0; k < entries; ++k)
      if (!literal_code(end_at + 1 + k + out_[end_at + 1 + k].jump)) return false;
    return entries != 0;
  }

  // Whether a block compiled in at `code` is one literal value and nothing else.
  bool literal_code(size_t code) const {
    return code + 2 < out_.size() && out_[code].code == Code::kStatement &&
           (out_[code + 1].code == Code::kValue || out_[code + 1].code == Code::kLitWord) &&
           out_[code + 2].code == Code::kBlockEnd;
  }

  // Whether a callee is a function whose body is Kel code (not compiled
  // to C++): its calls enter the body.
  // Whether a function's body is library code.
  static bool library_body(const Cell& callee) {
    const Cell body = *function::info(callee, function::kInfoBody);
    return (memory::buffer_of(series::node_of(body))->flags & series_flags::kLibraryCode) != 0;
  }

  // A function whose body is compiled to C++ (pad's, replace's).
  static bool compiled_body(const Cell& callee) {
    return callee.is(TYPE_FUNCTION) && cells_of(function::info_node(callee))[function::kInfoCode].is(TYPE_INTEGER);
  }

  static bool enters_body(const Cell& callee) {
    if (!callee.is(TYPE_FUNCTION)) return false;
    function::ready_body(callee);
    const Cell* info = cells_of(function::info_node(callee));
    return !info[function::kInfoCode].is(TYPE_INTEGER) && info[function::kInfoBody].is(TYPE_BLOCK);
  }

  // Whether a callee is a native, action, routine or compiled library
  // function that may answer a call with no frame (a leaf, as a call site learns it): a conditional on its
  // call decides at once when it does.
  // Whether the instructions at `at` are one quick call entering a
  // function's body, or `not` of one (the word `not` holding the native,
  // the call its one argument), with nothing after it up to here (a call
  // with refinements aside): the forms the runner's call_form reads.
  bool calls_function(size_t at) const {
    const auto enters = [this](size_t call) {
      return out_[call].code == Code::kQuickCall && (out_[call].flags & code_flags::kEnters) &&
             !(out_[call].flags & code_flags::kRefinedCall);
    };
    const Op& op = out_[at];
    if (op.code == Code::kQuickCall) return enters(at) && at + op.jump == here();
    if (op.code != Code::kCallBegin || op.call.arity != 1 || op.access != Access::kGlobal ||
        (op.flags & code_flags::kRefinedCall) || !enters(at + 1))
      return false;
    const Cell callee = callee_at(op);
    if (!callee.is(TYPE_NATIVE) || native::number_of(callee) != static_cast<uint32_t>(natives::Native::not_))
      return false;
    const size_t argument = at + 1 + out_[at + 1].jump;
    return argument + 2 == here() && out_[argument].code == Code::kArgument &&
           out_[argument + 1].code == Code::kCallEnd;
  }

  // Whether a kCallBranch's condition (at `at`) is a call of a function, or
  // `not` of one (calls_function when compiled): its leaf-asking readers (a
  // quick body's condition, a conditional decided with the one around it,
  // a set-word's value) would decline it at every run.
  bool function_branch(size_t at) const {
    if (out_[at].code != Code::kCallBranch) return false;
    const size_t call = out_[at + 2].code == Code::kCallBegin ? at + 3 : at + 2;
    return out_[call].code == Code::kQuickCall && (out_[call].flags & code_flags::kEnters);
  }

  static bool may_answer_at_once(const Cell& callee) {
    const uint32_t number = native::number_of(callee);
    if (callee.is(TYPE_NATIVE)) return natives::leaf(number) != nullptr;
    if (callee.is(TYPE_ROUTINE) || callee.is(TYPE_FUNCTION)) {
      // (A function's is its compiled body's: empty?'s.)
      const Cell code = cells_of(function::info_node(callee))[function::kInfoCode];
      if (!code.is(TYPE_INTEGER)) return false;
      return callee.is(TYPE_ROUTINE) ? upcalls::table.routine_leaf(code.int_at2()) != nullptr
                                     : upcalls::table.compiled_leaf(code.int_at2()) != nullptr;
    }
    return callee.is(TYPE_ACTION) && number < action_rows::kSlotsPerRow && action_rows::leafy[number];
  }

  // Whether a callee may answer a call with no frame: a native's or
  // action's leaf, or a library function compiled to C++ that has one.
  static bool has_leaf(const Cell& callee) {
    if (!callee.is(TYPE_FUNCTION)) return may_answer_at_once(callee);
    const Cell code = cells_of(function::info_node(callee))[function::kInfoCode];
    return code.is(TYPE_INTEGER) && upcalls::table.compiled_leaf(code.int_at2()) != nullptr;
  }

  // Whether an op with no integer operation of its own may still be
  // worked out in registers: it is made from a native with a leaf or from
  // a library function compiled to C++ with one, the kinds of op whose
  // leaf operator_leaf (plan_values.h) asks. An op made from a function
  // whose body is Kel code (`make op! :average`) always runs its call, so
  // an expression holding it is not tried in registers at all.
  static bool asks_leaf(const Cell& operation) {
    const TypeId source = native::op_source_type(operation);
    // (An action's leaves are by its first argument's datatype: one that
    // some datatype has, ** from power, is asked.)
    if (source == TYPE_ACTION) {
      const uint32_t slot = native::number_of(operation);
      return slot < action_rows::kSlotsPerRow && action_rows::leafy[slot];
    }
    if (source != TYPE_NATIVE && source != TYPE_FUNCTION && source != TYPE_ROUTINE) return false;
    return has_leaf(operator_function(operation));
  }

  // first ... fifth (their bodies compiled to C++).
  static bool picks(const Cell& callee) {
    if (!callee.is(TYPE_FUNCTION)) return false;
    const Cell code = cells_of(function::info_node(callee))[function::kInfoCode];
    return code.is(TYPE_INTEGER) && upcalls::table.pick_position(code.int_at2()) != 0;
  }

  // The pick action, which picks by its second argument.
  static bool picks_at(const Cell& callee) {
    return callee.is(TYPE_ACTION) && native::number_of(callee) == static_cast<uint32_t>(Action::pick);
  }

  // rejoin, its body compiled to C++ (the site still asks the routine
  // whether it is rejoin's at each call: the word may be rebound).
  static bool rejoins(const Cell& callee) {
    if (!callee.is(TYPE_FUNCTION)) return false;
    const Cell code = cells_of(function::info_node(callee))[function::kInfoCode];
    return code.is(TYPE_INTEGER) && upcalls::table.joins_block(code.int_at2());
  }

  // 1 for the break native, 2 for continue, else 0: the exits of a loop
  // taken at once (Machine::step_quick_break).
  static uint16_t breaks(const Cell& callee) {
    if (!callee.is(TYPE_NATIVE)) return 0;
    const uint32_t number = native::number_of(callee);
    return number == static_cast<uint32_t>(natives::Native::break_)      ? 1
           : number == static_cast<uint32_t>(natives::Native::continue_) ? 2
                                                                           : 0;
  }

  // The poke action, which writes at its second argument.
  static bool pokes(const Cell& callee) {
    return callee.is(TYPE_ACTION) && native::number_of(callee) == static_cast<uint32_t>(Action::poke);
  }

  // The value a call's word held when its kCallBegin was compiled (none
  // when it cannot be read).
  Cell callee_at(const Op& call) const {
    if (call.access == Access::kLiteral) return plan_->snapshot[call.word_slot];
    if (call.access == Access::kField) {
      const MethodPath& method = plan_->methods[call.word_slot];
      const Cell* holder = peek(method.head);
      if (holder == nullptr || !holder->is(TYPE_OBJECT)) return none::value;
      return context::values_head(object::context_of(*holder))[method.field];
    }
    const Cell* value = peek(call.cell);
    return value != nullptr ? *value : none::value;
  }

  // The shape of an op whose function takes two plain arguments and has
  // its interface's cache built, kept in the plan: its index + 1 (0: none,
  // the runner reads the interface).
  uint16_t operator_shape(const Cell& operation) {
    const Cell function = operator_function(operation);
    if (!function.is(TYPE_NATIVE) && !function.is(TYPE_ACTION)) return 0;
    const Cell& cached = cells_of(function::info_node(function))[function::kInfoCache];
    if (!cached.is(TYPE_BLOCK) || plan_->operators.size() >= UINT16_MAX - 1) return 0;
    const NodeId cache = series::node_of(cached);
    if (memory::buffer_of(cache)->cell_count() < 2) return 0;
    const Cell left = cells_of(cache)[0];
    const Cell right = cells_of(cache)[1];
    const auto plain = [](const Cell& entry) {
      return entry.is(TYPE_TYPESET) && (entry.header & kArgumentKindMask) == kPlainArgument;
    };
    if (!plain(left) || !plain(right)) return 0;
    plan_->operators.push_back({typeset_bits(left), typeset_bits(right)});
    return static_cast<uint16_t>(plan_->operators.size());
  }

  // Whether the plan is a quick body (Plan::quick_body): kStatement, a
  // kQuickBranch whose call ends the block, its condition a one-operator
  // kQuick expression, a simple value read in place or an expression of
  // paths or picks worked out in registers (kComputed: `a/1 = b/1`) that
  // reads the function's words by slot only (own_expression), or a
  // kCallBranch whose condition reads only the function's words, literals
  // and global words (own_condition); with the branches compiled in as one
  // simple value read in place or one expression worked out in place
  // (computed_branch).
  uint16_t quick_body() const {
    if (plan_->statements == 0 || plan_->local_context == 0 || out_.size() < 3) return 0;
    const Op& branch = out_[1];
    if (out_[0].code != Code::kStatement ||
        (branch.code != Code::kQuickBranch && branch.code != Code::kCallBranch) ||
        out_[2].access != Access::kGlobal)
      return 0;
    const auto in_place = [](const Op& op) {
      return op.code == Code::kValue || op.code == Code::kGlobal || op.code == Code::kLocal;
    };
    const bool whole = plan_->statements == 1 && 1 + branch.jump == out_.size() - 1 &&
                       out_.back().code == Code::kBlockEnd && (branch.flags & code_flags::kNoWordAfter);
    const bool guard = !whole && guard_branch(in_place);
    if (!whole && !guard) return 0;
    const Op* condition = &out_[3];
    if (branch.code == Code::kCallBranch) {
      if (function_branch(1) || !own_condition(3)) return 0;
    } else if (condition->code == Code::kQuick) {
      // One operator, its operands' places known, its word global, no word after it.
      const auto left = static_cast<Operand>(condition->quick.operands & 0xF);
      const auto right = static_cast<Operand>(condition->quick.operands >> 4);
      if (!(condition->flags & code_flags::kOneOperator) || left == Operand::kOther ||
          right == Operand::kOther || left == Operand::kLiteral || right == Operand::kLiteral ||
          condition[3].access != Access::kGlobal ||
          condition[5].code == Code::kCheckNext)
        return 0;
    } else if (condition->code == Code::kComputed) {
      if (!own_expression(3, 3 + condition->jump)) return 0;
    } else if (!in_place(*condition) || condition[1].code == Code::kCheckNext) {
      return 0;
    }
    const uint16_t call = branch.code == Code::kCallBranch ? quick_body::kCallCondition : 0;
    if (guard) return quick_body::kQuickBody | quick_body::kGuard | call;
    uint16_t form = quick_body::kQuickBody | call;
    const size_t close = 1 + branch.quick_branch.call_end;
    const uint32_t arity = out_[2].call.arity;
    for (uint32_t b = 0; b + 1 < arity; ++b) {
      const uint32_t offset = b == 0 ? out_[close].call_end.first_branch : out_[close].call_end.second_branch;
      if (offset != 0 && simple_branch(close + offset) && in_place(out_[close + offset + 1]))
        form |= b == 0 ? quick_body::kFirstInPlace : quick_body::kSecondInPlace;
      else if (offset != 0 && computed_branch(close + offset))
        form |= b == 0 ? quick_body::kFirstComputed : quick_body::kSecondComputed;
      const uint16_t not_sole = b == 0 ? code_flags::kFirstNotSole : code_flags::kSecondNotSole;
      const uint16_t simple = b == 0 ? code_flags::kFirstSimple : code_flags::kSecondSimple;
      const uint16_t in_place_value = b == 0 ? kFirstValue : kSecondValue;
      if ((branch.flags & not_sole) && !(branch.flags & simple) &&
          !(branch.quick_branch.frameless & in_place_value)) {
        form |= b == 0 ? quick_body::kFirstOpens : quick_body::kSecondOpens;
        if (branch.quick_branch.frameless & (b == 0 ? kFirstAssigns : kSecondAssigns))
          form |= quick_body::kOpensAssigns;
      }
    }
    return form;
  }

  // Whether a branch compiled in at `at` is, for a quick body, one
  // expression quick_value works out (simple_branch, value_branch) but no
  // simple value, reading the function's words by slot only
  // (own_expression: with no frame open, a word of the function looked up
  // would find the caller's).
  bool computed_branch(size_t at) const {
    if (!simple_branch(at) && !value_branch(at)) return false;
    const Op& value = out_[at + 1];
    return !simple_value(value) && own_expression(at + 1, at + 1 + value.jump);
  }

  // Whether the expression at `at` is one operator on a literal that is not
  // an integer (`ch >= #"0"`, `op = "*"`, `kind = 'word`): registers decline
  // it at every run, so its conditional is a kCallBranch, whose condition
  // asks the operator's leaf out of the loop (Machine::leaf_value).
  bool literal_operand_condition(size_t at) const {
    const Op& op = out_[at];
    if (op.code != Code::kQuick || !(op.flags & code_flags::kOneOperator) || at + op.jump != here()) return false;
    const auto literal = [](const Op& operand) {
      return operand.code == Code::kValue && !operand.cell.is(TYPE_INTEGER);
    };
    return literal(out_[at + 2]) || literal(out_[at + 4]);
  }

  // Whether a kCallBranch's condition (its kQuickCall at `at`) reads only
  // literals, global words and the words of the plan's local context (its
  // frame's cells, kLocal), so that a quick body works it out from the
  // arguments before the frame opens: no word looked up (a local word read
  // by look-up would find the caller's frame), and every callee a global
  // word's (a pick reads any other by look-up).
  bool own_condition(size_t at) const {
    const size_t end = at + out_[at].jump;
    if (out_[at].code != Code::kQuickCall || end >= here()) return false;
    for (size_t i = at; i < end; ++i) {
      const Op& op = out_[i];
      switch (op.code) {
        case Code::kWord: return false;
        case Code::kCallBegin:
          if (op.access != Access::kGlobal) return false;
          break;
        case Code::kOperator:
        case Code::kOperatorBegin:
        case Code::kCheckNext:
          if (op.access != Access::kGlobal && op.access != Access::kLocal) return false;
          break;
        default: break;
      }
    }
    return true;
  }

  // Whether the plan is a value body (Plan::value_body): its one statement
  // is one expression quick_value works out (a simple value, an expression
  // in registers, a path, a pick, a paren, an any or all, a switch decided
  // in place), up to the
  // block's end, reading its function's words by slot only
  // (own_expression). A body that reads no word of any function and is
  // one value (an accessor of an object's field or of a global, a
  // constant: its plan's local context none) is one too: it reads nothing
  // of the frame that would open, and it is never declined for its type
  // (a formula of fields may be, at every call of a site that meets the
  // methods of objects of several kinds in turn, whose misses are counted
  // anew at each).
  bool value_body() const {
    if (plan_->statements != 1 || out_.size() < 3 ||
        out_[0].code != Code::kStatement || out_.back().code != Code::kBlockEnd)
      return false;
    const size_t end = value_end(1);
    if (plan_->local_context == 0 && !(end == 2 && (out_[1].code == Code::kValue || out_[1].code == Code::kGlobal ||
                                                    out_[1].code == Code::kWord)))
      return false;
    return end != 0 && end == out_.size() - 1 && own_expression(1, end);
  }

  // Whether the plan is a return body (Plan::return_body): its one
  // statement is `return` of one expression value_body would take, up to
  // the block's end, the return's word global.
  bool return_body() const {
    if (plan_->statements != 1 || plan_->local_context == 0 || out_.size() < 7 ||
        out_[0].code != Code::kStatement || out_[1].code != Code::kQuickReturn || out_.back().code != Code::kBlockEnd)
      return false;
    const Op& call = out_[2];
    if (call.code != Code::kCallBegin || call.call.arity != 1 || call.access != Access::kGlobal) return false;
    const size_t end = value_end(3);
    return end != 0 && end + 3 == out_.size() && out_[end].code == Code::kArgument &&
           out_[end + 1].code == Code::kCallEnd && own_expression(3, end);
  }

  // Whether the plan is an assigning body (Plan::assign_body): statements
  // that each store one expression value_body would take in a word of the
  // function's (kQuickAssignment, local), then one such expression up to
  // the block's end.
  bool assign_body() const {
    if (plan_->statements < 2 || plan_->local_context == 0 || out_.empty() || out_.back().code != Code::kBlockEnd)
      return false;
    size_t at = 0;
    for (uint32_t i = 0; i + 1 < plan_->statements; ++i) {
      if (at + 2 >= out_.size() || out_[at].code != Code::kStatement) return false;
      const Op& assignment = out_[at + 1];
      if (assignment.code != Code::kQuickAssignment || assignment.access != Access::kLocal ||
          assignment.end != out_[at].end)
        return false;
      size_t next = at + 1 + assignment.jump;
      if (next >= out_.size() || !own_expression(at + 2, next)) return false;
      // (The look for an operator after the assignment, at a global word or
      // one of the function's: body_value_in_place makes it.)
      if (out_[next].code == Code::kCheckNext) {
        if (out_[next].access != Access::kGlobal && out_[next].access != Access::kLocal) return false;
        ++next;
      }
      at = next;
    }
    if (at + 1 >= out_.size() || out_[at].code != Code::kStatement) return false;
    const size_t end = value_end(at + 1);
    return end != 0 && end == out_.size() - 1 && own_expression(at + 1, end);
  }

  // Whether the plan is a guarded body (Plan::guarded_body): statements
  // that each are a guard (`if a/1 <> b/1 [return a/1 < b/1]`, the
  // condition and the returned value expressions value_body would take) or
  // an assignment assign_body would take, at least one a guard, then one
  // such expression, or the return of one, up to the block's end.
  bool guarded_body() const {
    if (plan_->statements < 2 || plan_->local_context == 0 || out_.empty() || out_.back().code != Code::kBlockEnd)
      return false;
    size_t at = 0;
    bool guarded = false;
    for (uint32_t i = 0; i + 1 < plan_->statements; ++i) {
      if (at + 2 >= out_.size() || out_[at].code != Code::kStatement) return false;
      const Op& op = out_[at + 1];
      size_t next = at + 1 + op.jump;
      if (next >= out_.size()) return false;
      if (op.code == Code::kQuickAssignment) {
        if (op.access != Access::kLocal || op.end != out_[at].end || !own_expression(at + 2, next)) return false;
      } else if (op.code == Code::kQuickBranch) {
        if (!guard_statement(at + 1)) return false;
        guarded = true;
      } else {
        return false;
      }
      // (The look for an operator after the statement, at a global word
      // or one of the function's: body_value_in_place makes it.)
      if (out_[next].code == Code::kCheckNext) {
        if (out_[next].access != Access::kGlobal && out_[next].access != Access::kLocal) return false;
        ++next;
      }
      at = next;
    }
    if (!guarded || at + 1 >= out_.size() || out_[at].code != Code::kStatement) return false;
    if (out_[at + 1].code == Code::kQuickReturn) {
      // `return a/2 < b/2` last, as a return body's.
      const Op& returns = out_[at + 2];
      if (at + 3 >= out_.size() || returns.code != Code::kCallBegin || returns.call.arity != 1 ||
          returns.access != Access::kGlobal)
        return false;
      const size_t end = value_end(at + 3);
      return end != 0 && end + 3 == out_.size() && out_[end].code == Code::kArgument &&
             out_[end + 1].code == Code::kCallEnd && own_expression(at + 3, end);
    }
    const size_t end = value_end(at + 1);
    return end != 0 && end == out_.size() - 1 && own_expression(at + 1, end);
  }

  // Whether the kQuickBranch at `at` is a guard a guarded body may hold:
  // a conditional of one block, compiled in, whose call's word is global
  // and whose condition is one expression value_body would take, the
  // block one return of one such expression.
  bool guard_statement(size_t at) const {
    const Op& branch = out_[at];
    const Op& call = out_[at + 1];
    if (call.code != Code::kCallBegin || call.access != Access::kGlobal || call.call.arity != 2) return false;
    const size_t condition_end = value_end(at + 2);
    if (condition_end == 0 || out_[condition_end].code != Code::kArgument || !own_expression(at + 2, condition_end))
      return false;
    const size_t close = at + branch.quick_branch.call_end;
    if (close >= out_.size() || out_[close].code != Code::kCallEnd || out_[close].call_end.first_branch == 0)
      return false;
    const size_t statement = close + out_[close].call_end.first_branch;
    if (statement + 4 >= out_.size() || out_[statement].code != Code::kStatement ||
        out_[statement + 1].code != Code::kQuickReturn)
      return false;
    const Op& returns = out_[statement + 2];
    if (returns.code != Code::kCallBegin || returns.call.arity != 1 || returns.access != Access::kGlobal) return false;
    const size_t value = statement + 3;
    const size_t end = value_end(value);
    return end != 0 && end + 2 < out_.size() && out_[end].code == Code::kArgument &&
           out_[end + 1].code == Code::kCallEnd && out_[end + 2].code == Code::kBlockEnd &&
           statement + 1 + out_[statement + 1].jump == end + 2 && own_expression(value, end);
  }

  // Where a guard body's (quick_body::kGuard) second and last statement
  // has its value, when that statement is one expression value_body would
  // take, up to the block's end (Plan::guard_rest); 0 else.
  uint16_t guard_rest() const {
    if (plan_->statements != 2 || out_.size() > UINT16_MAX) return 0;
    size_t at = 1 + out_[1].jump;
    // (The look past the guard's call for an operator, at a global word or
    // one of the function's: body_value_in_place makes it.)
    if (at < out_.size() && out_[at].code == Code::kCheckNext) {
      if (out_[at].access != Access::kGlobal && out_[at].access != Access::kLocal) return 0;
      ++at;
    }
    if (at + 1 >= out_.size() || out_[at].code != Code::kStatement) return 0;
    const size_t end = value_end(at + 1);
    return end != 0 && end == out_.size() - 1 && own_expression(at + 1, end) ? static_cast<uint16_t>(at + 1) : 0;
  }

  // Where the expression beginning at `at` ends, when it is one that
  // quick_value works out as a body's whole value (value_body); 0 else.
  size_t value_end(size_t at) const {
    const Op& value = out_[at];
    size_t end;
    switch (value.code) {
      case Code::kValue:
      case Code::kGlobal:
      case Code::kLocal:
      case Code::kWord: end = at + 1; break;
      case Code::kQuickCall:
        // (A pick read in place only: a call alone is most often of a
        // callee no leaf answers, `make object! [...]`, tried in vain.)
        if (!(value.flags & code_flags::kPicks)) return 0;
        end = at + value.jump;
        break;
      case Code::kQuick:
      case Code::kComputed:
      case Code::kQuickPath:
      case Code::kParenBegin:
      case Code::kChoiceBegin: end = at + value.jump; break;
      case Code::kQuickSwitch:
        // (Its word global: switch_whole reads no other. A switch some of
        // whose blocks run code gives no value so each time.)
        if (value.flags & code_flags::kNoWordAfter && at + 1 < out_.size() && out_[at + 1].access == Access::kGlobal &&
            value.quick_branch.frameless != kSwitchOpens) {
          end = at + value.jump;
          break;
        }
        return 0;
      default: return 0;
    }
    return end < out_.size() ? end : 0;
  }

  // Whether the instructions from `at` to `end` read the words of the
  // plan's local context only by slot (kLocal, or an operator's word of
  // Access::kLocal), so that they read a frame's cells before the frame
  // opens: a word of that context looked up would find the caller's
  // frame. A callee is a global word's (a pick reads any other by
  // look-up, which would raise where no frame names the call).
  bool own_expression(size_t at, size_t end) const {
    const auto bound_here = [this](const Cell& word) {
      return word::is_any_word(word.type()) && word::context_of(word) == plan_->local_context;
    };
    for (size_t i = at; i < end; ++i) {
      const Op& op = out_[i];
      switch (op.code) {
        case Code::kWord:
          if (bound_here(op.cell)) return false;
          break;
        case Code::kCallBegin:
          if (op.access != Access::kGlobal) return false;
          break;
        case Code::kOperator:
        case Code::kOperatorBegin:
        case Code::kCheckNext:
          if (op.access == Access::kField || (op.access == Access::kLookup && bound_here(op.cell))) return false;
          break;
        default: break;
      }
    }
    return true;
  }

  // Whether the body's first statement (its kQuickBranch at 1) is a guard
  // (quick_body::kGuard): a conditional of one branch, which is one return
  // of one value read in place.
  template <class InPlace>
  bool guard_branch(const InPlace& in_place) const {
    const Op& branch = out_[1];
    if (out_[2].call.arity != 2) return false;
    const size_t close = 1 + branch.quick_branch.call_end;
    const size_t at = close + out_[close].call_end.first_branch;  // the branch's kStatement
    if (out_[close].call_end.first_branch == 0 || at + 7 > here()) return false;
    const Op* code = &out_[at];
    return code[0].code == Code::kStatement && code[1].code == Code::kQuickReturn &&
           code[2].code == Code::kCallBegin && code[2].call.arity == 1 && code[2].access == Access::kGlobal &&
           in_place(code[3]) && code[4].code == Code::kArgument && code[5].code == Code::kCallEnd &&
           code[6].code == Code::kBlockEnd;
  }

  // Whether a branch (the block branch) compiled in at `at` is one quick
  // call of break or continue of no value (quick_call.breaks), from its
  // first cell to its end.
  bool break_branch(size_t at, const Cell& branch) const {
    if (at + 4 >= here() || out_[at].code != Code::kStatement || out_[at].index != series::index_of(branch))
      return false;
    const Op& quick = out_[at + 1];
    if (quick.code != Code::kQuickCall || quick.quick_call.arity != 0 || quick.quick_call.breaks == 0 ||
        (quick.flags & (code_flags::kPicks | code_flags::kEnters | code_flags::kRefinedCall)))
      return false;
    const size_t end = at + 1 + quick.jump;
    return end < here() && out_[end].code == Code::kBlockEnd;
  }

  // Whether a branch (the block branch) compiled in at `at` is one return
  // done in place (kQuickReturn), from its first cell to its end, of no
  // value (exit) or of one quick_value works out (a call entering a body
  // would be looked at in vain).
  bool return_branch(size_t at, const Cell& branch) const {
    if (at + 4 >= here() || out_[at].code != Code::kStatement || out_[at].index != series::index_of(branch))
      return false;
    const Op& quick = out_[at + 1];
    if (quick.code != Code::kQuickReturn) return false;
    const size_t end = at + 1 + quick.jump;
    if (end >= here() || out_[end].code != Code::kBlockEnd) return false;
    if (out_[at + 2].call.arity == 0) return true;
    const Op& value = out_[at + 3];
    return simple_value(value) || value.code == Code::kQuick || value.code == Code::kComputed ||
           (value.code == Code::kQuickCall && (value.flags & code_flags::kPicks));
  }

  // Whether a branch compiled in at `at` (from its block branch) is one
  // or more statements, each one kQuickAssignment of a global or local word
  // and nothing else: taken, it may be run without its frame
  // (Machine::assign_branch).
  bool assigning_branch(size_t at, const Cell& branch) const {
    if (at >= here() || out_[at].code != Code::kStatement || out_[at].index != series::index_of(branch)) return false;
    for (size_t statement = at;;) {
      if (statement + 1 >= here() || out_[statement].code != Code::kStatement) return false;
      const Op& assignment = out_[statement + 1];
      if (assignment.code != Code::kQuickAssignment ||
          (assignment.access != Access::kGlobal && assignment.access != Access::kLocal) ||
          assignment.end != out_[statement].end)
        return false;
      statement += 1 + assignment.jump;
      if (statement >= here()) return false;
      if (out_[statement].code == Code::kBlockEnd) return true;
    }
  }

  // Whether a branch compiled in at `at` (from its block branch) is one
  // or more statements, each one kQuickAssignment of a global or local word
  // or one set-path written in place whose value is one expression that
  // may be worked out in registers (`[t/:i/:j: 0]`, `[row/(c + 1): n
  // k: k + 1]`), at least one of them a set-path: taken, it may be run
  // without its frame (Machine::setting_branch). (Apart from
  // assigning_branch: a quick body, a case and a switch store only
  // assignments with no frame.)
  bool setting_branch(size_t at, const Cell& branch) const {
    if (at >= here() || out_[at].code != Code::kStatement || out_[at].index != series::index_of(branch)) return false;
    bool sets_path = false;
    for (size_t statement = at;;) {
      if (statement + 1 >= here() || out_[statement].code != Code::kStatement) return false;
      const Op& assignment = out_[statement + 1];
      if (assignment.end != out_[statement].end) return false;
      if (assignment.code == Code::kSetPathBegin) {
        if (!assignment.set_path.in_place || !frameless_set_value(statement + 2 + assignment.set_path.keys))
          return false;
        sets_path = true;
      } else if (assignment.code != Code::kQuickAssignment ||
                 (assignment.access != Access::kGlobal && assignment.access != Access::kLocal)) {
        return false;
      }
      statement += 1 + assignment.jump;
      if (statement >= here()) return false;
      if (out_[statement].code == Code::kBlockEnd) return sets_path;
    }
  }
  // Whether a set-path's value laid out at `value` is one expression
  // Machine::set_path_in_place may work out in registers, right before its
  // kSetPathEnd: a simple value, a lit-word, an expression, a path, a pick
  // or a call a leaf may answer (no call entering a body: it declines at
  // every run).
  bool frameless_set_value(size_t value) const {
    if (value >= here()) return false;
    const Op& op = out_[value];
    size_t end;
    switch (op.code) {
      case Code::kValue:
      case Code::kLocal:
      case Code::kGlobal:
      case Code::kLitWord: end = value + 1 < here() && out_[value + 1].code == Code::kCheckNext ? value + 2 : value + 1; break;
      case Code::kQuick:
      case Code::kComputed:
      case Code::kQuickPath: end = value + op.jump; break;
      case Code::kQuickCall:
        if (op.flags & code_flags::kEnters) return false;
        end = value + op.jump;
        break;
      default: return false;
    }
    return end < here() && out_[end].code == Code::kSetPathEnd;
  }

  // Whether a branch compiled in at `at` is one statement of one value
  // quick_value works out without running anything: a simple value, or an
  // expression worked out in registers (kQuick, kComputed: `[a/1 < b/1]`)
  // that ends the branch.
  bool simple_branch(size_t at) const {
    if (at + 2 >= here() || out_[at].code != Code::kStatement) return false;
    const Op& value = out_[at + 1];
    if (simple_value(value)) return out_[at + 2].code == Code::kBlockEnd;
    if (value.code != Code::kQuick && value.code != Code::kComputed) return false;
    const size_t end = at + 1 + value.jump;
    return end < here() && out_[end].code == Code::kBlockEnd;
  }

  // Whether a branch compiled in at `at` is one statement of one
  // expression quick_value works out that simple_branch leaves out (a
  // path, a pick read in place, a paren, an any or all) and nothing after
  // it: taken, its value may be worked out with no frame
  // (Machine::value_branch). (The words it reads are the running code's:
  // the conditional's frame, not open, would change no look-up.)
  bool value_branch(size_t at) const {
    if (at + 2 >= here() || out_[at].code != Code::kStatement) return false;
    const Op& value = out_[at + 1];
    switch (value.code) {
      case Code::kQuickCall:
        if (!(value.flags & code_flags::kPicks)) return false;
        break;
      case Code::kQuickPath:
      case Code::kParenBegin:
      case Code::kChoiceBegin: break;
      default: return false;
    }
    const size_t end = at + 1 + value.jump;
    return end < here() && out_[end].code == Code::kBlockEnd;
  }

  // Whether a branch compiled in at `at` is one statement of one quick
  // call of a native or action whose leaf may answer it (leaf_operand; no
  // pick, no function's body, no refinements) and nothing after it:
  // taken, the leaf is asked with no frame opened (Machine::value_branch).
  bool leaf_branch(size_t at) const {
    if (at + 2 >= here() || out_[at].code != Code::kStatement) return false;
    const Op& call = out_[at + 1];
    if (call.code != Code::kQuickCall ||
        (call.flags & (code_flags::kPicks | code_flags::kEnters | code_flags::kRefinedCall | code_flags::kBodyCondition)) ||
        !leaf_operand(call))
      return false;
    const size_t end = at + 1 + call.jump;
    return end < here() && out_[end].code == Code::kBlockEnd;
  }

  // Whether a branch compiled in at `at` (from its block branch) is one
  // statement, at the block's head, of one quick call that enters a
  // function's body (no refinements: their call has a step of its own) and
  // nothing after it: taken, the call may be checked, and its body decide
  // at once, before the conditional's frame opens (Machine::call_branch).
  bool call_branch(size_t at, const Cell& branch) const {
    if (at + 2 >= here() || out_[at].code != Code::kStatement || out_[at].index != series::index_of(branch))
      return false;
    const Op& call = out_[at + 1];
    if (call.code != Code::kQuickCall ||
        (call.flags & (code_flags::kEnters | code_flags::kRefinedCall)) != code_flags::kEnters)
      return false;
    const size_t end = at + 1 + call.jump;
    return end < here() && out_[end].code == Code::kBlockEnd;
  }

  // Whether a branch compiled in at `at` is one statement of one
  // conditional compiled to be decided in place (a kQuickBranch or
  // kCallBranch), no word after it, each branch it may take one simple
  // value (simple_branch: its kFirstSimple, kSecondSimple) or a block of
  // one cell (sole_value reads it: `['dead]`), and nothing after it:
  // taken, the inner conditional is decided and its value read with no
  // frame (Machine::decided_branch).
  bool decided_branch(size_t at) const {
    if (at + 2 >= here() || out_[at].code != Code::kStatement) return false;
    const Op& inner = out_[at + 1];
    if ((inner.code != Code::kQuickBranch && inner.code != Code::kCallBranch) ||
        !(inner.flags & code_flags::kNoWordAfter) || function_branch(at + 1))
      return false;
    const auto one_value = [&](uint16_t simple, uint16_t not_sole) {
      return (inner.flags & simple) || !(inner.flags & not_sole);
    };
    if (!one_value(code_flags::kFirstSimple, code_flags::kFirstNotSole)) return false;
    if (inner.quick_branch.second_value != 0 && !one_value(code_flags::kSecondSimple, code_flags::kSecondNotSole))
      return false;
    const size_t end = at + 1 + inner.jump;
    return end < here() && out_[end].code == Code::kBlockEnd;
  }

  // Whether the instructions of an argument, from `start` to the end laid
  // out so far, are ones quick_value works out without running anything:
  // a simple value (the word after it looked at), or a kQuick expression.
  bool quick_argument(size_t start) const {
    if (out_[start].code == Code::kQuick || out_[start].code == Code::kComputed) return true;
    // (A pick looks at the word after it itself: quick_pick.)
    if (out_[start].code == Code::kQuickCall)
      return (out_[start].flags & code_flags::kPicks) ? argument_ends_here(start) : leaf_ends_here(start);
    if (out_[start].code == Code::kQuickPath || out_[start].code == Code::kParenBegin) return computable_here(start);
    if (!simple_value(out_[start])) return false;
    return here() == start + 1 || (here() == start + 2 && out_[start + 1].code == Code::kCheckNext);
  }

  // Whether the instructions from start to the end so far are one quick
  // call (not a pick) whose leaf may answer, the word after it looked at
  // or none: quick_value works it out (plan_calls.inc: leaf_operand).
  bool leaf_ends_here(size_t start) const { return leaf_ends_at(start, here()); }
  bool leaf_ends_at(size_t start, size_t to) const {
    const Op& op = out_[start];
    if (op.code != Code::kQuickCall || (op.flags & code_flags::kPicks) || !leaf_operand(op)) return false;
    const size_t end = start + op.jump;
    return end == to || (end + 1 == to && out_[end].code == Code::kCheckNext);
  }

  // Whether an argument quick_argument takes, from start, ends where the
  // runner finds its end without reading its instructions: after a simple
  // value, or at the jump of the instruction it starts with (a kQuick, a
  // path, a paren, a pick), past a kCheckNext.
  bool argument_ends_here(size_t start) const {
    size_t after = simple_value(out_[start]) ? start + 1 : start + out_[start].jump;
    if (after < here() && out_[after].code == Code::kCheckNext) ++after;
    return after == here();
  }

  // Whether each literal argument of a loop's call (a kValue, its
  // kArgument after it, past a kCheckNext) is of a type its native takes
  // there: the runner's begin_loop_at_once takes them without a check
  // while the loop's word holds that native. The arguments are walked from
  // the kLoopBegin at begin as the runner walks them (the others each end
  // where argument_ends_here found).
  bool literals_fit(const Cell& native, size_t begin, uint32_t arity) const {
    const NodeId cache = interpreter::argument_cache(native);
    size_t at = begin + 1;
    for (uint32_t position = 0; position < arity; ++position) {
      const Op& value = out_[at];
      if (value.code == Code::kValue &&
          (position >= tail_of(cache) || !typeset_has(cells_of(cache)[position], value.cell.type())))
        return false;
      at = simple_value(value) ? at + 1 : at + value.jump;
      if (at < here() && out_[at].code == Code::kCheckNext) ++at;
      if (at >= here() || out_[at].code != Code::kArgument) return false;
      ++at;
    }
    return at < here() && out_[at].code == Code::kLoopEnd;
  }

  // The literal arguments of a loop's call (walked from its kLoopBegin at
  // begin as literals_fit walks them) that are each a kValue with its
  // kArgument right after it: the bits of loop.at_once that let the
  // runner copy them without looking at their instructions.
  uint16_t literal_arguments(size_t begin, uint32_t arity) const {
    uint16_t bits = 0;
    size_t at = begin + 1;
    for (uint32_t position = 0; position < arity && position < 3; ++position) {
      const Op& value = out_[at];
      if (value.code == Code::kValue && at + 1 < here() && out_[at + 1].code == Code::kArgument)
        bits |= static_cast<uint16_t>(kLoopLiteral << position);
      at = simple_value(value) ? at + 1 : at + value.jump;
      if (at < here() && out_[at].code == Code::kCheckNext) ++at;
      ++at;  // its kArgument
    }
    return bits;
  }

  // The loops whose blocks the runner runs itself.
  static Loop loop_of(const Cell& value) {
    if (!value.is(TYPE_NATIVE)) return Loop{};
    switch (static_cast<natives::Native>(native::number_of(value))) {
      case natives::Native::repeat: return Loop::kRepeat;
      case natives::Native::loop: return Loop::kLoop;
      case natives::Native::foreach: return Loop::kForeach;
      case natives::Native::forall: return Loop::kForall;
      case natives::Native::while_: return Loop::kWhile;
      case natives::Native::until: return Loop::kUntil;
      case natives::Native::forever: return Loop::kForever;
      default: return Loop{};
    }
  }

  // Whether the cell at index is a block literal compiled in as a loop's
  // block: no operator after it takes it as its left operand.
  bool loop_block_at(uint32_t index) const {
    return index < tail_ && cells_[index].is(TYPE_BLOCK) && inlines(cells_[index]) &&
           operator_word_at(index + 1) == nullptr;
  }

  // `repeat word count [body]`, `loop count [body]`, `foreach word series
  // [body]` (or a block of words), `forall word [body]`, `while [condition]
  // [body]`, `until [body]` or `forever [body]` with block literals
  // compiled in: the call's instructions as kCallBegin lays them out (the
  // counter word pushed as it stands), its blocks' after kLoopEnd. Answers
  // 0, having laid out nothing it keeps, when the cells are otherwise (the
  // call is then compiled as any other).
  uint32_t loop(uint32_t index, const Cell& native) {
    const Loop kind = loop_of(native);
    const Cell& name = cells_[index];
    const size_t call_sites = plan_->calls.size();
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    const auto give_up = [&] {
      plan_->calls.resize(call_sites);
      plan_->covers.resize(covers);
      plan_->snapshot.resize(snapshot);
      return 0u;
    };
    Op begin = make(Code::kLoopBegin, index, name);
    begin.loop.kind = kind;
    begin.access = access_of(name, &begin.word_slot);
    begin.loop.native = low_word(native);
    const size_t at = emit(begin);
    uint32_t next = index + 1;
    uint16_t position = 0;
    Op check = make(Code::kArgument, next, name);
    // Whether every argument is worked out in registers (loop.at_once):
    // the word and blocks are literals; the count or series must be.
    bool at_once = true;
    if (kind == Loop::kRepeat || kind == Loop::kForall) {
      // Its word, taken as it stands.
      if (next >= tail_ || !cells_[next].is(TYPE_WORD)) return 0;
      emit(make(Code::kValue, next, cells_[next]));
      check.index = next + 1;
      check.argument.position = position++;
      emit(check);
      ++next;
    }
    if (kind == Loop::kForeach) {
      // Its word or block of words, taken as it stands.
      if (next >= tail_ || !(cells_[next].is(TYPE_WORD) || cells_[next].is(TYPE_BLOCK))) return 0;
      emit(make(Code::kValue, next, cells_[next]));
      check.index = next + 1;
      check.argument.position = position++;
      emit(check);
      ++next;
    }
    if (kind == Loop::kRepeat || kind == Loop::kLoop || kind == Loop::kForeach) {
      if (next >= tail_) return give_up();
      const size_t start = here();
      next = expression(next);
      at_once = quick_argument(start) && argument_ends_here(start);
      check.index = next;
      check.argument.position = position++;
      emit(check);
    }
    // The blocks: while's condition and body, the others' body, each a
    // kValue and its kArgument (the runner's begin_at_once finds while's
    // kLoopEnd past its two so).
    Cell blocks[2];
    const uint32_t count = kind == Loop::kWhile ? 2 : 1;
    for (uint32_t b = 0; b < count; ++b) {
      if (!loop_block_at(next)) return give_up();
      blocks[b] = cells_[next];
      emit(make(Code::kValue, next, blocks[b]));
      check.index = next;
      check.argument.position = position++;
      emit(check);
      ++next;
    }
    out_[at].end = next;
    Op close = make(Code::kLoopEnd, index, name);
    close.loop.kind = kind;
    close.end = next;
    const size_t end_at = emit(close);
    out_[at].loop.at_once = at_once && literals_fit(native, at, position) ? 1 | literal_arguments(at, position) : 0;
    inline_block(blocks[0]);
    if (count == 2 && out_[at].loop.at_once != 0) {
      // while's condition, compiled in after kLoopEnd: one kQuick alone
      // is decided at the loop's start without a look at its shape.
      const size_t statement = end_at + 1;
      if (statement + 1 < here() && out_[statement].code == Code::kStatement &&
          out_[statement + 1].code == Code::kQuick && statement + 1 + out_[statement + 1].jump < here() &&
          out_[statement + 1 + out_[statement + 1].jump].code == Code::kBlockEnd)
        out_[at].loop.at_once |= kLoopQuickCondition;
    }
    if (count == 2) {
      if (here() - end_at > UINT16_MAX) return give_up();
      out_[end_at].loop.body = static_cast<uint16_t>(here() - end_at);
      inline_block(blocks[1]);
    }
    out_[end_at].jump = static_cast<uint32_t>(here() - end_at);
    out_[at].jump = static_cast<uint32_t>(here() - at);
    return next;
  }

  static bool is_switch(const Cell& value) {
    return value.is(TYPE_NATIVE) && static_cast<natives::Native>(native::number_of(value)) == natives::Native::switch_;
  }

  // The code blocks of a switch's cases compiled in after its call's end
  // (at end_at, which becomes a kSwitchEnd): a table of one kSwitchCase
  // for each, and one for the default block (a block: the call names
  // /default, the block lies at default_at in the code), then their
  // instructions. The cases are covered by the plan: the table is good
  // while they hold the blocks where they were, and so are the keys
  // worked out of their other values (switch_keys). False, nothing laid
  // out, when no block is compiled in.
  bool switch_blocks(size_t end_at, const Cell& native, const Cell& cases, const Cell& default_block,
                     uint32_t default_at) {
    const NodeId node = series::node_of(cases);
    const uint32_t from = series::index_of(cases);
    const uint32_t saved_tail = tail_;
    std::vector<Cell> saved_cells = take_cells();
    enter(node, from);
    std::vector<std::pair<uint32_t, Cell>> blocks;
    for (uint32_t at = from; at < tail_; ++at)
      if (cells_[at].is(TYPE_BLOCK) && inlines(cells_[at])) blocks.emplace_back(at, cells_[at]);
    const uint16_t keys = switch_keys(from);
    tail_ = saved_tail;
    put_back_cells(std::move(saved_cells));
    const bool defaults = default_block.is(TYPE_BLOCK);
    if ((blocks.empty() && !defaults) || blocks.size() >= UINT16_MAX - 1 || here() - end_at >= UINT16_MAX) {
      if (keys != 0) {
        plan_->switch_keys.resize(plan_->switches.back().first);
        plan_->switches.pop_back();
      }
      return false;
    }
    if (keys != 0) {
      // Each key's entry in the table below (the cases' blocks, in order).
      const SwitchKeys& range = plan_->switches[keys - 1u];
      for (uint32_t i = range.first; i < range.first + range.count; ++i) {
        SwitchKey& key = plan_->switch_keys[i];
        for (size_t k = 0; k < blocks.size(); ++k)
          if (blocks[k].first == key.block) key.slot = static_cast<uint32_t>(k);
      }
      hash_switch_keys(keys);
    }
    if (defaults) blocks.emplace_back(default_at, default_block);
    Op& close = out_[end_at];
    close.code = Code::kSwitchEnd;
    close.select = {};
    close.select.native = low_word(native);
    close.select.keys = keys;
    close.select.count = static_cast<uint16_t>(blocks.size() - (defaults ? 1 : 0));
    const size_t table = here();
    for (const auto& [at, block] : blocks) {
      Op entry = make(Code::kSwitchCase, at, block);
      emit(entry);
    }
    for (size_t k = 0; k < blocks.size(); ++k) {
      out_[table + k].jump = static_cast<uint32_t>(here() - (table + k));
      inline_block(blocks[k].second);
      out_[table + k].switch_case.shape = switch_block_shape(table + k + out_[table + k].jump, blocks[k].second);
    }
    return true;
  }

  // What a switch's block (block), just compiled in at `code`, is
  // (SwitchBlock): one literal value; one statement at its head of one
  // value quick_value works out (as a case's condition or a conditional's
  // branch in place may be) that ends it; assignments worked out in
  // registers (assigning_branch); else code.
  uint8_t switch_block_shape(size_t code, const Cell& block) const {
    if (literal_code(code)) return kLiteralBlock;
    if (code + 2 >= here() || out_[code].code != Code::kStatement || out_[code].index != series::index_of(block))
      return kCodeBlock;
    const size_t value = code + 1;
    const size_t block_end = here() - 1;
    const Op& op = out_[value];
    bool one_value = false;
    switch (op.code) {
      case Code::kGlobal:
      case Code::kLocal:
      case Code::kWord: one_value = value + 1 == block_end; break;
      case Code::kQuickCall:
        one_value = (op.flags & code_flags::kPicks) ? value + op.jump == block_end : leaf_ends_at(value, block_end);
        break;
      case Code::kQuick:
      case Code::kComputed:
      case Code::kQuickPath:
      case Code::kParenBegin:
      case Code::kChoiceBegin: one_value = value + op.jump == block_end; break;
      default: break;
    }
    if (one_value && out_[block_end].code == Code::kBlockEnd) return kValueBlock;
    return assigning_branch(code, block) ? kAssignBlock : kCodeBlock;
  }

  // The table of a switch's words, integers and chars (SwitchKeys::hashed),
  // when it has enough of them for a search in order to cost more: twice
  // as many entries as keys, each key put at the first empty entry from its
  // hash unless a key of its type and value is there already (the first in
  // the cases is the one the switch chooses).
  void hash_switch_keys(uint16_t keys) {
    constexpr uint32_t kHashedKeys = 4;
    SwitchKeys& range = plan_->switches[keys - 1u];
    uint32_t numbered = 0;
    for (uint32_t i = range.first; i < range.first + range.count; ++i)
      if (plan_->switch_keys[i].kind != SwitchKey::kText) ++numbered;
    if (numbered >= 2 && direct_switch_keys(range)) return;
    if (numbered < kHashedKeys) return;
    uint32_t bits = 1;
    while ((1u << bits) < 2 * numbered) ++bits;
    const uint32_t hashed = static_cast<uint32_t>(plan_->switch_keys.size());
    const uint32_t mask = (1u << bits) - 1;
    plan_->switch_keys.resize(hashed + mask + 1);  // each empty: type 0
    for (uint32_t i = range.first; i < range.first + range.count; ++i) {
      const SwitchKey key = plan_->switch_keys[i];
      if (key.kind == SwitchKey::kText) continue;
      for (uint32_t h = switch_hash(key.type, key.value, bits);; h = (h + 1) & mask) {
        SwitchKey& entry = plan_->switch_keys[hashed + h];
        if (entry.type == 0) {
          entry = key;
          break;
        }
        if (entry.type == key.type && entry.value == key.value) break;
      }
    }
    range.hashed = hashed;
    range.bits = bits;
  }

  // The direct table of a switch's words, integers or chars
  // (SwitchKeys::direct), when they are all of one type and their numbers
  // (an integer's taken with its sign) lie within a few times as many
  // entries as keys: each key put at its number less the lowest unless a
  // key of that number is there already (the first in the cases is the
  // one the switch chooses). False, nothing laid out, when they are not.
  bool direct_switch_keys(SwitchKeys& range) {
    constexpr int64_t kMostEntries = 1024;
    int64_t low = INT64_MAX;
    int64_t high = INT64_MIN;
    uint32_t numbered = 0;
    uint8_t type = 0;
    for (uint32_t i = range.first; i < range.first + range.count; ++i) {
      const SwitchKey& key = plan_->switch_keys[i];
      if (key.kind == SwitchKey::kText) continue;
      if (type != 0 && key.type != type) return false;
      type = key.type;
      const int64_t number = key.type == TYPE_INTEGER ? int64_t{static_cast<int32_t>(key.value)} : int64_t{key.value};
      low = std::min(low, number);
      high = std::max(high, number);
      ++numbered;
    }
    const int64_t span = high - low + 1;
    if (type == 0 || span > kMostEntries || span > 4 * int64_t{numbered} + 4) return false;
    const uint32_t direct = static_cast<uint32_t>(plan_->switch_keys.size());
    plan_->switch_keys.resize(direct + static_cast<uint32_t>(span));  // each empty: type 0
    for (uint32_t i = range.first; i < range.first + range.count; ++i) {
      const SwitchKey key = plan_->switch_keys[i];
      if (key.kind == SwitchKey::kText) continue;
      SwitchKey& entry = plan_->switch_keys[direct + (key.value - static_cast<uint32_t>(low))];
      if (entry.type == 0) entry = key;
    }
    range.direct = direct;
    range.low = static_cast<uint32_t>(low);
    range.span = static_cast<uint32_t>(span);
    range.direct_type = type;
    return true;
  }

  // The keys of the cases entered (cells_ from `from`): each value that is
  // not a block and that a switch compares by its number or its text, with
  // the block it chooses. Answers the Plan::switches entry + 1, or 0 when
  // there are too many switches to count in a kSwitchEnd.
  uint16_t switch_keys(uint32_t from) {
    if (plan_->switches.size() >= UINT16_MAX - 1) return 0;
    const uint32_t first = static_cast<uint32_t>(plan_->switch_keys.size());
    SwitchKeys range{first, 0};
    for (uint32_t at = from; at < tail_; ++at) {
      const Cell& cell = cells_[at];
      if (cell.is(TYPE_BLOCK)) continue;
      SwitchKey key{};
      const TypeId type = cell.type();
      range.types |= type < 64 ? uint64_t{1} << type : ~uint64_t{0};
      if (natives_control::keyed_by_symbol(type)) {
        key.kind = SwitchKey::kWord;
        key.value = cell.data2 == 0 ? 0 : symbol::resolve(cell.data2);
      } else if (type == TYPE_INTEGER || type == TYPE_CHAR) {
        key.kind = SwitchKey::kInteger;
        key.value = cell.data2;  // the integer, or the char's code point
      } else if (natives_control::keyed_by_text(type)) {
        key.kind = SwitchKey::kText;
      } else {
        continue;
      }
      key.type = static_cast<uint8_t>(type);
      key.at = at;
      key.block = natives_control::kNoBlock;
      key.slot = SwitchKey::kNoSlot;
      for (uint32_t b = at + 1; b < tail_; ++b) {
        if (cells_[b].is(TYPE_BLOCK)) {
          key.block = b;
          break;
        }
      }
      (key.kind == SwitchKey::kText ? range.texts : range.numbered) |= uint64_t{1} << type;
      plan_->switch_keys.push_back(key);
    }
    range.count = static_cast<uint32_t>(plan_->switch_keys.size()) - first;
    plan_->switches.push_back(range);
    return static_cast<uint16_t>(plan_->switches.size());
  }

  static bool is_case(const Cell& value) {
    return value.is(TYPE_NATIVE) && static_cast<natives::Native>(native::number_of(value)) == natives::Native::case_;
  }

  // `case [condition [code] ...]`: its conditions and code blocks compiled
  // in (kCaseBegin), when every condition is followed by a block literal
  // compiled in. Answers the index after the call, or 0 (nothing kept)
  // when the case is to be called as it stands: an empty block, a
  // condition without a block after it, or code that is not a block.
  uint32_t case_of(uint32_t index, const Cell& native) {
    const uint32_t next = index + 1;
    if (!loop_block_at(next)) return 0;
    const Cell cases = cells_[next];
    const NodeId node = series::node_of(cases);
    const uint32_t from = series::index_of(cases);
    if (from >= memory::buffer_of(node)->cell_count()) return 0;
    const size_t call_sites = plan_->calls.size();
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    const Cell& name = cells_[index];
    Op begin = make(Code::kCaseBegin, index, name);
    begin.access = access_of(name, &begin.word_slot);
    begin.select.native = low_word(native);
    begin.end = next + 1;
    if (!is_word_at(next + 1)) begin.flags |= code_flags::kNoWordAfter;
    const size_t at = emit(begin);
    emit(make(Code::kValue, next, cases));
    // The conditions, read from the case's block.
    const uint32_t saved_tail = tail_;
    std::vector<Cell> saved_cells = take_cells();
    ++depth_;
    enter(node, from);
    std::vector<size_t> tests;
    std::vector<Cell> blocks;
    std::vector<CaseCondition> kinds;
    bool fits = true;
    bool in_place = true;
    size_t stop = 0;  // the first instruction of the first condition not in place
    for (uint32_t at_condition = from; at_condition < tail_;) {
      const size_t condition = here();
      const uint32_t after = expression(at_condition);
      if (in_place && !in_place_condition(condition)) stop = condition;
      in_place = in_place && in_place_condition(condition);
      kinds.push_back(case_condition(out_[condition]));
      if (after >= tail_ || !cells_[after].is(TYPE_BLOCK) || !inlines(cells_[after])) {
        fits = false;
        break;
      }
      Op test = make(Code::kCaseTest, at_condition, cells_[after]);
      test.end = after + 1;
      tests.push_back(emit(test));
      blocks.push_back(cells_[after]);
      at_condition = after + 1;
    }
    if (fits) {
      const size_t end = emit(make(Code::kCaseEnd, tail_, none::value));
      if (in_place) stop = end;
    }
    --depth_;
    tail_ = saved_tail;
    put_back_cells(std::move(saved_cells));
    if (!fits) {
      plan_->calls.resize(call_sites);
      plan_->covers.resize(covers);
      plan_->snapshot.resize(snapshot);
      return 0;
    }
    // The code blocks, each where its test leads.
    for (size_t b = 0; b < tests.size(); ++b) {
      out_[tests[b]].jump = static_cast<uint32_t>(here() - tests[b]);
      const size_t code = here();
      inline_block(blocks[b]);
      // One statement of one value: a simple one or a lit-word alone, or an
      // expression worked out in registers.
      const Op& value = out_[code + 1];
      const bool one_value =
          out_[code].code == Code::kStatement && here() >= code + 3 && out_[here() - 1].code == Code::kBlockEnd &&
          (here() == code + 3 ? simple_value(value) || value.code == Code::kLitWord
                              : (value.code == Code::kQuick || value.code == Code::kComputed) &&
                                    code + 1 + value.jump == here() - 1);
      out_[tests[b]].case_test.in_place = one_value ? 1 : 0;
      out_[tests[b]].case_test.assigns = assigning_branch(code, blocks[b]) ? 1 : 0;
    }
    if (in_place) out_[at].flags |= code_flags::kCaseInPlace;
    out_[at + 1].case_block.first = kinds.empty() ? kOtherCondition : kinds.front();
    for (size_t b = 0; b < tests.size(); ++b)
      out_[tests[b]].case_test.next = b + 1 < kinds.size() ? kinds[b + 1] : kOtherCondition;
    // (0: none in place, or too far to say.)
    out_[at].select.count = stop > at + 2 && stop - at < UINT16_MAX ? static_cast<uint16_t>(stop - at) : 0;
    out_[at].jump = static_cast<uint32_t>(here() - at);
    return next + 1;
  }

  // any and all: which of the two a value is.
  static constexpr int kNoChoiceNative = -1;
  static int choice_kind(const Cell& value) {
    if (!value.is(TYPE_NATIVE)) return kNoChoiceNative;
    const auto number = static_cast<natives::Native>(native::number_of(value));
    return number == natives::Native::all ? 1 : number == natives::Native::any ? 0 : kNoChoiceNative;
  }

  // `any [...]` or `all [...]`: its block's expressions compiled in
  // (kChoiceBegin), each between a kChoiceNext and a kChoiceTest. Answers
  // the index after the call, or 0 (nothing laid out) when the call is to
  // be made as it stands: no block literal compiled in follows, or an empty
  // one.
  uint32_t choice_of(uint32_t index, const Cell& native) {
    const uint32_t next = index + 1;
    if (!loop_block_at(next)) return 0;
    const Cell block = cells_[next];
    const NodeId node = series::node_of(block);
    const uint32_t from = series::index_of(block);
    if (from >= memory::buffer_of(node)->cell_count()) return 0;
    const uint8_t all = static_cast<uint8_t>(choice_kind(native));
    const Cell& name = cells_[index];
    Op begin = make(Code::kChoiceBegin, index, name);
    begin.access = access_of(name, &begin.word_slot);
    begin.choice.native = low_word(native);
    begin.choice.all = all;
    begin.choice.word_after = is_word_at(next + 1) ? 1 : 0;
    begin.end = next + 1;
    const size_t at = emit(begin);
    emit(make(Code::kValue, next, block));
    // The expressions, read from the block.
    const uint32_t saved_tail = tail_;
    std::vector<Cell> saved_cells = take_cells();
    ++depth_;
    enter(node, from);
    bool in_place = true;
    bool compared = true;
    bool some_compared = false;
    for (uint32_t start = from; start < tail_;) {
      Op opening = make(Code::kChoiceNext, start, cells_[start]);
      opening.choice.all = all;
      const size_t opened = emit(opening);
      const uint32_t after = expression(start);
      const bool quick = in_place_choice(opened + 1);
      in_place = in_place && quick;
      out_[opened].choice.in_place = quick ? 1 : 0;
      out_[opened].choice.test = quick ? comparison_test(opened + 1) : 0;
      out_[opened].choice.road = choice_road_of(opened);
      compared = compared && out_[opened].choice.test != 0;
      some_compared = some_compared || out_[opened].choice.test != 0;
      out_[opened].end = after;
      Op test = make(Code::kChoiceTest, start, cells_[start]);
      test.end = after;
      test.choice.all = all;
      out_[opened].jump = static_cast<uint32_t>(emit(test) - opened);
      start = after;
    }
    Op close = make(Code::kChoiceEnd, tail_, none::value);
    close.choice.all = all;
    emit(close);
    --depth_;
    tail_ = saved_tail;
    put_back_cells(std::move(saved_cells));
    out_[at].choice.in_place = in_place ? 1 : 0;
    out_[at].choice.test = !in_place || out_[at].access != Access::kGlobal ? choice_test::kNotWhole
                           : !some_compared && !out_[at].choice.word_after ? choice_test::kWholeGeneral
                           : compared && !out_[at].choice.word_after       ? choice_test::kWholeCompared
                                                                           : choice_test::kWholeMixed;
    out_[at].jump = static_cast<uint32_t>(here() - at);
    return next + 1;
  }

  // Whether an any's or all's expression, laid out from `at` to the end so
  // far, is one value choice_value works out (plan_values.h): a case's
  // condition that is, a lit-word alone, or an any or all of such
  // expressions, with no word after its block or one that its kCheckNext
  // looks at (`any [all [a b] c]`: choice_whole declines when it holds an op).
  bool in_place_choice(size_t at) const {
    const Op& op = out_[at];
    if (op.code == Code::kLitWord)
      return here() == at + 1 || (here() == at + 2 && out_[at + 1].code == Code::kCheckNext);
    if (op.code == Code::kChoiceBegin) {
      if (!op.choice.in_place || op.access != Access::kGlobal) return false;
      const size_t after = at + op.jump;
      return op.choice.word_after ? here() == after + 1 && out_[after].code == Code::kCheckNext : after == here();
    }
    return in_place_condition(at);
  }

  // The road of an any's or all's expression (opened: its kChoiceNext,
  // its choice.in_place and choice.test set, the expression laid out to the
  // end so far): plan.h, choice_road. Not in place, a call form is told as
  // the runner's call_form tells it (plan_calls.inc), a word after it (its
  // kCheckNext) left out.
  uint8_t choice_road_of(size_t opened) const {
    const size_t at = opened + 1;
    const Op& op = out_[at];
    if (out_[opened].choice.in_place) {
      if (out_[opened].choice.test != 0) return choice_road::kCompared;
      switch (op.code) {
        case Code::kQuick: return choice_road::kQuick;
        case Code::kQuickCall: return choice_road::kPick;
        case Code::kComputed: return choice_road::kSteps;
        case Code::kLitWord: return choice_road::kLitWord;
        case Code::kQuickPath:
        case Code::kQuickRefined:
        case Code::kParenBegin:
        case Code::kChoiceBegin:
        case Code::kQuickSwitch: return choice_road::kComputedValue;
        default: return choice_road::kSimple;
      }
    }
    size_t end = here();
    if (out_[end - 1].code == Code::kCheckNext) --end;
    const auto enters_plainly = [this](size_t call) {
      return out_[call].code == Code::kQuickCall &&
             (out_[call].flags & (code_flags::kEnters | code_flags::kRefinedCall)) == code_flags::kEnters;
    };
    if (op.code == Code::kQuickCall)
      return enters_plainly(at) && at + op.jump == end ? choice_road::kCall : choice_road::kRunsCode;
    if (op.code != Code::kCallBegin || op.call.arity != 1 || !enters_plainly(at + 1)) return choice_road::kRunsCode;
    const size_t argument = at + 1 + out_[at + 1].jump;
    return argument + 2 == end && out_[argument].code == Code::kArgument && out_[argument + 1].code == Code::kCallEnd
               ? choice_road::kNegated
               : choice_road::kRunsCode;
  }

  // An any's or all's expression laid out at `at` (in place) as a
  // kChoiceNext's test (plan.h: choice_test): a kQuick of one comparison
  // whose operands are a known pair, the word after it (its kCheckNext, if
  // any) a global or a local. 0 for any other.
  uint8_t comparison_test(size_t at) const {
    const Op& op = out_[at];
    if (op.code != Code::kQuick || !(op.flags & code_flags::kOneOperator) || at + 5 >= here()) return 0;
    uint32_t pair = 0;
    while (pair < 8 && choice_test::kPairs[pair] != op.quick.operands) ++pair;
    if (pair == 8) return 0;
    const Op& operation = out_[at + 3];
    if (operation.code != Code::kOperator || operation.access != Access::kGlobal) return 0;
    uint8_t outcomes;
    switch (operation.operation.fused) {
      case Fused::kEqual: outcomes = choice_test::kEqual; break;
      case Fused::kNotEqual: outcomes = choice_test::kBelow | choice_test::kAbove; break;
      case Fused::kLesser: outcomes = choice_test::kBelow; break;
      case Fused::kGreater: outcomes = choice_test::kAbove; break;
      case Fused::kLesserOrEqual: outcomes = choice_test::kBelow | choice_test::kEqual; break;
      case Fused::kGreaterOrEqual: outcomes = choice_test::kAbove | choice_test::kEqual; break;
      default: return 0;
    }
    choice_test::After after = choice_test::kNoWordAfter;
    const Op& next = out_[at + 5];
    if (next.code == Code::kCheckNext) {
      if (next.access == Access::kGlobal) after = choice_test::kGlobalAfter;
      else if (next.access == Access::kLocal) after = choice_test::kLocalAfter;
      else return 0;
    }
    return static_cast<uint8_t>(choice_test::shape(pair, after) << 3 | outcomes);
  }

  // Whether an any or all laid out (its kChoiceBegin) is worked out whole
  // in registers when it can be (choice_whole): every expression so, its
  // word global, no word after its block.
  static bool whole_choice(const Op& op) {
    return op.code == Code::kChoiceBegin && op.choice.in_place && !op.choice.word_after &&
           op.access == Access::kGlobal;
  }

  // How a case's condition whose first instruction is op is tested
  // (CaseCondition): a comparison's operands as the kQuick says them.
  static CaseCondition case_condition(const Op& op) {
    if (op.code == Code::kQuickCall) return kCallCondition;
    if (op.code != Code::kQuick || !(op.flags & code_flags::kOneOperator)) return kOtherCondition;
    if (op.quick.operands == operand_pair(Operand::kLocal, Operand::kValue)) return kLocalInteger;
    if (op.quick.operands == operand_pair(Operand::kLocal, Operand::kLocal)) return kTwoLocals;
    return has_literal(op.quick.operands) ? kLiteralCondition : kOtherCondition;
  }

  // Whether a case's condition, laid out from `at` to the end so far, is
  // one value quick_value works out, its kCaseTest right after it
  // (plan_select.inc: condition_end finds it so).
  bool in_place_condition(size_t at) const {
    const Op& op = out_[at];
    if (op.code == Code::kQuick || op.code == Code::kComputed || op.code == Code::kQuickPath ||
        (op.code == Code::kQuickCall && (op.flags & code_flags::kPicks)))
      return at + op.jump == here();
    if (op.code == Code::kQuickCall) return leaf_ends_here(at);
    if (!simple_value(op)) return false;
    return here() == at + 1 || (here() == at + 2 && out_[at + 1].code == Code::kCheckNext);
  }

  uint32_t generic(uint32_t index, uint32_t end, bool no_infix) {
    Op op = make(Code::kGeneric, index, cells_[index]);
    op.end = end > index ? end : index + 1;
    if (no_infix) op.flags |= code_flags::kNoInfix;
    emit(op);
    return op.end;
  }

  // --- Extents of what the interpreter evaluates: guesses ------------------------

  // The end of a whole expression from index, as expression() would parse
  // it, without keeping its instructions.
  uint32_t measure_expression(uint32_t index) {
    const size_t code = here();
    const size_t call_sites = plan_->calls.size();
    const size_t covers = plan_->covers.size();
    const size_t snapshot = plan_->snapshot.size();
    const uint32_t end = expression(index);
    out_.resize(code);
    plan_->calls.resize(call_sites);
    plan_->covers.resize(covers);
    plan_->snapshot.resize(snapshot);
    return end;
  }

  // The arguments of a callee taking literal or get arguments, from index.
  uint32_t arguments_end(uint32_t index, const Parse& parse) {
    for (uint32_t i = 0; i < parse.arity; ++i) {
      const uint32_t kind = i < Parse::kMaxKinds ? parse.kinds[i] : kPlainArgument;
      if (index >= tail_) return tail_;
      if (kind == kPlainArgument) index = measure_expression(index);
      else ++index;
    }
    return index;
  }

  // A path: when it names a callee by a word, its arguments and those of
  // the refinements it names follow; any other path is one value.
  uint32_t path_end(uint32_t index) {
    const Cell& path = cells_[index];
    const NodeId path_node = series::node_of(path);
    SeriesBuffer* buffer = memory::buffer_of(path_node);
    const uint32_t head = series::index_of(path);
    if (head >= buffer->cell_count()) return index + 1;
    const Cell first_element = buffer->cells()[head];
    if (!first_element.is(TYPE_WORD)) return index + 1;
    const Cell* value = peek(first_element);
    // Words naming fields of objects lead to a method, whose refinements
    // the rest of the path names.
    uint32_t refinements = head + 1;
    while (value != nullptr && value->is(TYPE_OBJECT) && refinements < buffer->cell_count()) {
      const Cell field = buffer->cells()[refinements];
      if (!field.is(TYPE_WORD)) return index + 1;
      const NodeId context = object::context_of(*value);
      const int32_t at = context::find_word(context, word::symbol_of(field), true);
      if (at < 0) return index + 1;
      value = context::values_head(context) + at;
      ++refinements;
    }
    if (value == nullptr || !is_callable(value->type())) return index + 1;
    const Cell callee = *value;  // (building a cache may move the cells it lay in)
    const Parse parse = parse_of(callee);
    if (!parse.known) return tail_;
    uint32_t end = arguments_end(index + 1, parse);
    // Each refinement's arguments follow in the cache after it.
    const NodeId cache = series::node_of(cells_of(function::info_node(callee))[function::kInfoCache]);
    const NodeId context = callee.is(TYPE_NATIVE) || callee.is(TYPE_ACTION) ? native::context_of(callee)
                                                                             : function::context_of(callee);
    for (uint32_t p = refinements; p < memory::buffer_of(path_node)->cell_count(); ++p) {
      const Cell element = cells_of(path_node)[p];
      if (!element.is(TYPE_WORD)) return tail_;
      const int32_t at = context::find_word(context, word::symbol_of(element), true);
      if (at < 0 || static_cast<uint32_t>(at) >= tail_of(cache)) return tail_;
      for (uint32_t a = static_cast<uint32_t>(at) + 1; a < tail_of(cache); ++a) {
        const Cell entry = cells_of(cache)[a];
        if (!entry.is(TYPE_TYPESET)) break;
        const uint32_t kind = entry.header & kArgumentKindMask;
        if (kind == kReturnSpec) continue;
        if (end >= tail_) return tail_;
        end = kind == kPlainArgument ? measure_expression(end) : end + 1;
      }
    }
    return end;
  }

  // The function context most of the block's words belong to: their
  // values are read from that function's frame. (A method's body names its
  // object's fields more often than its own words: only functions'
  // contexts count.) The words counted are the block's own, the heads of
  // its paths and the words of the blocks and parens in it, a few levels
  // down: a body such as `either a/2 = b/2 [a/1 < b/1] [...]` names its
  // arguments only there.
  NodeId local_context() const { return local_context_in(cells_.data(), static_cast<uint32_t>(cells_.size())); }

 public:
  static NodeId local_context_in(const Cell* cells, uint32_t length) {
    std::vector<std::pair<NodeId, uint32_t>> counts;
    count_contexts(cells, length, 0, &counts);
    NodeId best = 0;
    uint32_t best_count = 0;
    for (const auto& [context, count] : counts) {
      if (count > best_count) {
        best = context;
        best_count = count;
      }
    }
    return best;
  }

 private:
  static constexpr uint32_t kContextScanDepth = 3;
  static void count_contexts(const Cell* cells, uint32_t count, uint32_t depth,
                             std::vector<std::pair<NodeId, uint32_t>>* counts) {
    for (uint32_t i = 0; i < count; ++i) {
      const Cell& cell = cells[i];
      if (cell.is(TYPE_WORD) || cell.is(TYPE_SET_WORD) || cell.is(TYPE_GET_WORD)) {
        count_context(cell, counts);
        continue;
      }
      const bool path = cell.is(TYPE_PATH) || cell.is(TYPE_SET_PATH) || cell.is(TYPE_GET_PATH);
      if (!path && ((!cell.is(TYPE_BLOCK) && !cell.is(TYPE_PAREN)) || depth >= kContextScanDepth)) continue;
      SeriesBuffer* buffer = memory::buffer_of(series::node_of(cell));
      const uint32_t index = series::index_of(cell);
      if (index >= buffer->cell_count()) continue;
      if (path) {
        if (buffer->cells()[index].is(TYPE_WORD)) count_context(buffer->cells()[index], counts);
        continue;
      }
      // Nothing here allocates: the nested cells are read where they lie.
      count_contexts(buffer->cells() + index, buffer->cell_count() - index, depth + 1, counts);
    }
  }
  static void count_context(const Cell& word, std::vector<std::pair<NodeId, uint32_t>>* counts) {
    const NodeId context = word::context_of(word);
    if (context == global_context || context == 0) return;
    auto found = counts->begin();
    while (found != counts->end() && found->first != context) ++found;
    if (found == counts->end()) {
      if (!stack_context(context)) return;
      counts->push_back({context, 0});
      found = counts->end() - 1;
    }
    ++found->second;
  }

  // Where a word's value is read or stored.
  Access access_of(const Cell& word, uint32_t* slot) const {
    const NodeId context = word::context_of(word);
    const int32_t index = word::index_of(word);
    if (index < 0) return Access::kLookup;
    *slot = static_cast<uint32_t>(index);
    // The global context's values never shrink: a slot within them now
    // stays within them.
    if (context == global_context && static_cast<uint32_t>(index) < global_count_) return Access::kGlobal;
    if (context != 0 && context == plan_->local_context &&
        static_cast<uint32_t>(index) < context::word_count(context))
      return Access::kLocal;
    return Access::kLookup;
  }

  Plan* plan_;
  std::vector<Op>& out_;  // the plan's instructions, laid out as the parse goes
  uint32_t tail_ = 0;
  uint32_t global_count_;
  uint32_t depth_ = 0;
  uint32_t nesting_ = 0;  // expressions under way, each in the one before (kMaxNesting)
  bool library_;
  std::vector<Cell> cells_;
  // The covers (Plan::covers) of the blocks whose cells are compiled, the
  // one of cells_ last.
  std::vector<uint32_t> block_covers_;
};

}  // namespace

NodeId local_context_of(NodeId node) {
  SeriesBuffer* buffer = memory::buffer_of(node);
  return Compiler::local_context_in(buffer->cells(), buffer->cell_count());
}

bool compile(NodeId node, uint32_t index, Plan* plan) {
  plan->code.clear();
  plan->calls.clear();
  plan->operators.clear();
  plan->refined.clear();
  plan->refined_frames.clear();
  plan->steps.clear();
  plan->covers.clear();
  plan->snapshot.clear();
  plan->statement_indexes.clear();
  plan->statement_code.clear();
  try {
    Compiler compiler(node, index, plan);
    compiler.compile_block(index);
  } catch (const TooDeep&) {
    return false;
  }
  detail::thread_code(plan->code);
  return true;
}

}  // namespace kel::plan
