// The garbage collector (see collector.h).
#include "runtime/collector.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/stack.h"
#include "runtime/symbol_table.h"
#include "runtime/upcalls.h"
#include "runtime/values_reference.h"
#include "runtime/hash_table.h"
#include "runtime/resource_table.h"
#include "runtime/runtime.h"
#include "runtime/slot_pool.h"
#include "runtime/root_block.h"

namespace kel::collector {

namespace detail {
uint32_t cycles = 0;
}

namespace {
StressMode stress_setting = StressMode::kOff;
bool enable_word = false;
bool running = false;
using detail::cycles;
Statistics last{};
// The nodes queued for their cells to be read: a bare array whose push is
// a store and a bump in every place that marks (its growth out of line),
// and whose room stays from one cycle to the next.
class MarkStack {
 public:
  [[gnu::always_inline]] void push(NodeId node) {
    if (top_ == limit_) [[unlikely]] grow();
    *top_++ = node;
  }
  bool empty() const { return top_ == room_.data(); }
  NodeId pop() { return *--top_; }

 private:
  [[gnu::noinline]] void grow() {
    const size_t used = static_cast<size_t>(top_ - room_.data());
    room_.resize(std::max<size_t>(4096, room_.size() * 2));
    top_ = room_.data() + used;
    limit_ = room_.data() + room_.size();
  }
  std::vector<NodeId> room_;
  NodeId* top_ = nullptr;
  NodeId* limit_ = nullptr;
};
MarkStack mark_stack;
std::vector<Hook> sweep_hooks;
std::vector<Hook> mark_hooks;
std::vector<Cell*> global_roots;
// The context of the last word met in this cycle, marked since: words
// bound to it need no mark of their own. Reset when a cycle starts, as
// the marks of the cycle before are gone.
NodeId last_word_context = 0;

// Marks a node's buffer, queuing it when it holds cells: mark_node's
// work, inlined where the drain reads cells. The null node needs no test
// of its own: its slot is never a buffer's (it stays 0), so it reads as
// none.
[[gnu::always_inline]] inline bool mark(NodeId node) {
  const uintptr_t slot = memory::node_slots[node];
  if ((slot & 1) != 0 || slot == 0) return false;  // a free node, or none
  auto* b = reinterpret_cast<SeriesBuffer*>(slot);
  if (b->flags & series_flags::kMark) return false;
  b->flags |= series_flags::kMark;
  if (b->unit() == sizeof(Cell)) mark_stack.push(node);
  return true;
}

// Marks a buffer without queuing its cells.
[[gnu::always_inline]] inline void mark_only(NodeId node) {
  const uintptr_t slot = memory::node_slots[node];
  if ((slot & 1) != 0 || slot == 0) return;
  reinterpret_cast<SeriesBuffer*>(slot)->flags |= series_flags::kMark;
}

[[gnu::noinline]] void mark_table(NodeId table) {
  if (table == 0) return;
  hash_table::mark(table, [](NodeId n) { mark_node(n); });
}

// The word table of a context: its record, bucket arrays and word block.
// Every cell of the word block is a word bound to the context itself,
// which is being marked: the block's cells are not read. Inlined where
// contexts are marked: every object met has a record of its own, and the
// call cost as much as the record's marking. (The null node needs no test
// of its own: its slot stays 0.)
[[gnu::always_inline]] inline void mark_word_table(NodeId table) {
  const uintptr_t slot = memory::node_slots[table];
  if ((slot & 1) != 0 || slot == 0) return;
  auto* b = reinterpret_cast<SeriesBuffer*>(slot);
  if (b->flags & series_flags::kMark) return;
  const auto* r = reinterpret_cast<const hash_table::Record*>(b->head_ptr());
  if (r->kind != hash_table::kSymbols) [[unlikely]] {
    mark_table(table);
    return;
  }
  b->flags |= series_flags::kMark;
  mark_only(static_cast<NodeId>(r->flags));
  mark_only(static_cast<NodeId>(r->slots));
  mark_only(static_cast<NodeId>(r->block));
}

// The context cell of a context series: its word table, its values (unless
// they live on the stack) and the context itself. Inlined in the drain:
// every object met costs one, and a call saved the drain's registers each
// time.
[[gnu::always_inline]] inline void mark_context_cell(const Cell& cell) {
  mark_word_table(cell.data1);
  if ((cell.header & flags::kStackValues) == 0) mark(cell.data2);
  mark(cell.data3);
}

// What the cell of each datatype refers to, one kind per datatype: the
// table of references. Most cells of a program's data (integers, floats,
// chars, none, logic, pairs, tuples...) refer to nothing; the others are
// told apart by one byte read from the table and one indexed jump over the
// few kinds, where a switch over the datatypes themselves took a chain of
// range tests before its jump.
enum RefKind : uint8_t {
  kRefersToNothing,
  kSeries,         // data2: the series
  kKeyedSeries,    // data2 and the hash table in data3 (hash!, map!)
  kTwoSeries,      // data2 and data3 (symbol!, native!, action!)
  kContextCell,    // a context series' own cell
  kWord,           // data1: the binding
  kOperator,       // data2, data3, and data1 when made from a function
  kFunction,       // data1, data2 and data3
  kObject,         // data1 and data3
  kEvent,          // data2 when made (header flag 0x1000)
  kHandle,         // a resource table entry
};

constexpr std::array<uint8_t, 256> ref_kinds() {
  std::array<uint8_t, 256> kinds{};
  for (TypeId t : {TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH, TYPE_STRING,
                   TYPE_FILE, TYPE_URL, TYPE_TAG, TYPE_EMAIL, TYPE_REF, TYPE_BINARY, TYPE_VECTOR, TYPE_BITSET,
                   TYPE_IMAGE})
    kinds[t] = kSeries;
  kinds[TYPE_HASH] = kinds[TYPE_MAP] = kKeyedSeries;
  kinds[TYPE_SYMBOL] = kinds[TYPE_NATIVE] = kinds[TYPE_ACTION] = kTwoSeries;
  kinds[TYPE_CONTEXT] = kContextCell;
  for (TypeId t : {TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_REFINEMENT, TYPE_ISSUE})
    kinds[t] = kWord;
  kinds[TYPE_OP] = kOperator;
  kinds[TYPE_FUNCTION] = kinds[TYPE_ROUTINE] = kFunction;
  kinds[TYPE_OBJECT] = kinds[TYPE_ERROR] = kinds[TYPE_PORT] = kObject;
  kinds[TYPE_EVENT] = kEvent;
  kinds[TYPE_HANDLE] = kHandle;
  return kinds;
}
constexpr std::array<uint8_t, 256> kRefKinds = ref_kinds();

// The datatypes that refer to anything, one bit each (the table's kinds
// other than nothing): one bit test passes over the cells of the others
// before the table is read.
constexpr uint64_t referring_types() {
  uint64_t bits = 0;
  for (uint32_t t = 0; t < 64; ++t)
    if (kRefKinds[t] != kRefersToNothing) bits |= uint64_t{1} << t;
  return bits;
}
constexpr uint64_t kReferringTypes = referring_types();
static_assert(kTypeCount < 64, "one bit per datatype");

// Whether a cell's datatype may refer to anything. A type byte past the
// datatypes (never one of a value) refers to nothing in the table, so
// reading its bit modulo 64 passes it over rightly either way.
[[gnu::always_inline]] inline bool may_refer(const Cell& cell) {
  return ((kReferringTypes >> (cell.header & 63)) & 1) != 0;
}

// The context of an object or a function. A context series holds two
// cells, the context cell and the self cell; the self cell of an object's
// context is that object, which refers to nothing more than its handler
// block, and a function's is unset. Such a series is read at once, where
// queuing it cost a push, a pop and a pass of the drain's loop for its two
// cells (one per object met); any other goes on the stack. Nothing here
// reads a cell through mark_cell, so the marking never nests.
[[gnu::always_inline]] inline void mark_context_series(NodeId node) {
  const uintptr_t slot = memory::node_slots[node];
  if ((slot & 1) != 0 || slot == 0) return;
  auto* b = reinterpret_cast<SeriesBuffer*>(slot);
  if (b->flags & series_flags::kMark) return;
  b->flags |= series_flags::kMark;
  if (b->unit() != sizeof(Cell)) return;
  const Cell* cells = b->cells();
  if (b->used() == 2 * sizeof(Cell) && cells[0].type() == TYPE_CONTEXT) [[likely]] {
    const Cell& self = cells[1];
    // (The context cell names this series, marked above, as its own.)
    const Cell& context = cells[0];
    if (!may_refer(self)) {
      mark_word_table(context.data1);
      if ((context.header & flags::kStackValues) == 0) mark(context.data2);
      if (context.data3 != node) mark(context.data3);
      return;
    }
    if (self.type() == TYPE_OBJECT && self.data1 == node) {
      mark_word_table(context.data1);
      if ((context.header & flags::kStackValues) == 0) mark(context.data2);
      if (context.data3 != node) mark(context.data3);
      mark(self.data3);
      return;
    }
  }
  mark_stack.push(node);
}

// What a value refers to, by the table's kind of its datatype.
[[gnu::always_inline]] inline void mark_cell(const Cell& cell) {
  switch (kRefKinds[cell.type()]) {
    case kRefersToNothing:
      break;
    case kSeries:
      mark(cell.data2);
      break;
    case kKeyedSeries:
      mark(cell.data2);
      mark_table(cell.data3);
      break;
    case kTwoSeries:
      mark(cell.data2);
      mark(cell.data3);
      break;
    case kContextCell:
      mark_context_cell(cell);
      break;
    case kWord:
      // Neighbouring words of code mostly share their context: one marked
      // in this cycle is not looked up again.
      if (cell.data1 != last_word_context) {
        last_word_context = cell.data1;
        mark(cell.data1);
      }
      break;
    case kOperator: {
      TypeId source = (cell.header >> 16) & 0xFF;
      if (source == TYPE_FUNCTION || source == TYPE_ROUTINE) mark(cell.data1);
      mark(cell.data2);
      mark(cell.data3);
      break;
    }
    case kFunction:
      mark_context_series(cell.data1);
      mark(cell.data2);
      mark(cell.data3);
      break;
    case kObject:
      mark_context_series(cell.data1);
      mark(cell.data3);
      break;
    case kEvent:
      // A made event (header flag 0x1000) holds the node of its block of
      // face, window, offset and picked; a live one a record id.
      if (cell.header & 0x1000) mark(cell.data2);
      break;
    case kHandle:
      if (static_cast<int32_t>(cell.data3) >= 0) resource_table::mark(static_cast<int32_t>(cell.data3));
      break;
    default:
      __builtin_unreachable();
  }
}

// Reads the cells of every queued buffer until the stack is empty.
void drain() {
  while (!mark_stack.empty()) {
    NodeId node = mark_stack.pop();
    SeriesBuffer* b = memory::buffer_of(node);
    // Index-based: marking never allocates series, so the buffer stays put.
    uint32_t count = b->cell_count();
    const Cell* cells = b->cells();
    for (uint32_t i = 0; i < count; ++i)
      if (may_refer(cells[i])) mark_cell(cells[i]);
  }
}
}  // namespace

void init() {
  add_sweep_hook([] { resource_table::sweep(); });
  const char* stress = std::getenv("KEL_GC_STRESS");
  if (stress == nullptr) set_stress_mode(StressMode::kOff);
  else if (std::strcmp(stress, "evacuate") == 0) set_stress_mode(StressMode::kEvacuate);
  else set_stress_mode(stress[0] == '1' ? StressMode::kCompact : StressMode::kOff);
}

StressMode stress_mode() { return stress_setting; }

void set_stress_mode(StressMode mode) {
  stress_setting = mode;
  memory::set_stress(mode != StressMode::kOff, mode == StressMode::kEvacuate);
}

bool enabled() { return enable_word; }
void set_enabled(bool on) { enable_word = on; }
bool active() { return running; }
Statistics statistics() { return last; }

bool mark_node(NodeId node) { return mark(node); }

void mark_value(const Cell& cell) { mark_cell(cell); }

void add_sweep_hook(Hook hook) { sweep_hooks.push_back(hook); }
void add_mark_hook(Hook hook) { mark_hooks.push_back(hook); }

void add_global_root(Cell* cell) { global_roots.push_back(cell); }

Root* Root::innermost = nullptr;

Pause::Pause() : was_enabled_(enable_word) { enable_word = false; }
Pause::~Pause() { enable_word = was_enabled_; }

namespace {
void mark_roots() {
  mark_node(symbol::table());
  mark_table(symbol::index());
  // The roots the layers above hold: the global context, the running
  // scans' values, the parse engines' values.
  upcalls::table.mark_datatype_roots();
  upcalls::table.mark_lexer_roots();
  upcalls::table.mark_evaluator_roots();
  mark_node(root::block());
  mark_node(slot_pool::node());
  stack::mark_frames([](const Cell& c) { mark_value(c); }, [](NodeId n) { mark_node(n); });
  mark_value(runtime::system().thrown_value);
  for (Cell* c : global_roots) mark_value(*c);
  for (Root* r = Root::innermost; r != nullptr; r = r->previous_) mark_value(*r->cell_);
  for (Hook h : mark_hooks) h();
}
}  // namespace

void collect() {
  if (!enable_word || running) return;
  running = true;
  memory::collection_requested = false;
  last_word_context = 0;
  mark_roots();
  drain();
  for (Hook h : sweep_hooks) h();
  memory::SweepResult swept = stress_setting == StressMode::kEvacuate ? memory::evacuate()
                                                                     : memory::sweep(stress_setting == StressMode::kCompact);
  // A freed node may come back as another context: the mirror of the last
  // values reference must not outlive its context.
  context::last_referenced = {};
  memory::forget_kept_values();
  last.freed_buffers = swept.freed_buffers;
  last.freed_bytes = swept.freed_bytes;
  last.moved_bytes = swept.moved_bytes;
  memory::collect_node_frames();
  ++cycles;
  last.cycles = cycles;
  running = false;
}

}  // namespace kel::collector
