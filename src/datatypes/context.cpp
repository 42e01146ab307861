// Contexts and binding (see context.h).
//
// Every lookup goes through the context's word table (hash_table's kind-2
// word lookups), except that a bind walk over a small context reads a
// symbol-indexed copy of the table made for the walk (SymbolIndex below),
// which gives the same answers. Growth keeps the one invariant that
// binding relies on: a heap context has as many value cells as words, so an
// index found in the word table is always a valid value slot. Binding
// rewrites words in place: the walk notes each block it enters as changed
// (memory::note_change), so that no plan of the evaluator outlives the
// bindings it was made with.
#include "datatypes/context.h"
#include "datatypes/context_in_line.h"

#include "datatypes/bind_replay.h"
#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/cycles.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "datatypes/runtime_words.h"
#include "runtime/series_tail.h"
#include "runtime/root_block.h"
#include "runtime/upcalls.h"
#include "runtime/collector.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kel::context {

namespace {
NodeId global_node = 0;
bool recording = false;

SeriesBuffer* series(NodeId context) { return memory::buffer_of(context); }

// The word block of a context's word table, as hash_table::get_words reads
// it (the table's record is the data of its byte series), in line: field
// lookups read it at every step.
[[gnu::always_inline]] inline SeriesBuffer* words_block(NodeId context) { return in_line::words_block(context); }

// Keeps a context reachable while it is being built: a word bound to it
// reaches its series, and through it its word table and values.
Cell* push_root(NodeId context) {
  return stack::push(word::make_value(0, context, -1));
}

// Appends one unset value to a heap context's values block.
void append_value(NodeId context) {
  SeriesBuffer* values = memory::buffer_of(cell(context)->data2);
  alloc_tail(&values);
}

}  // namespace

// --- Access -------------------------------------------------------------------

Cell* self_cell(NodeId context) { return in_line::self_cell(context); }
uint32_t word_count(NodeId context) { return in_line::word_count(context); }
Cell* word_at(NodeId context, uint32_t index) { return in_line::word_at(context, index); }
Cell* values_head(NodeId context) { return in_line::values_head(context); }
NodeId words_table(NodeId context) { return cell(context)->data1; }

Kind kind(NodeId context) {
  return static_cast<Kind>((cell(context)->header & flags::kContextKindMask) >> kKindShift);
}

bool on_stack(NodeId context) { return (cell(context)->header & flags::kStackValues) != 0; }


NodeId values_node(NodeId context) {
  Cell* c = cell(context);
  return (c->header & flags::kStackValues) ? 0 : c->data2;
}

// --- The global context -------------------------------------------------------------

NodeId global() { return global_node; }

void init_global() {
  global_node = create(kGlobalCapacity, false, false, 0, kGlobalKind);
  recording = true;
}

bool word_recording() { return recording; }

// --- Creation and copy -------------------------------------------------------------

NodeId create(uint32_t size, bool stack_flag, bool object, NodeId source, Kind kind_value) {
  if (size == 0) size = 1;
  stack::Guard guard;
  NodeId node = memory::alloc_cells(2);
  SeriesBuffer* b = series(node);
  uint32_t header = TYPE_CONTEXT | ((static_cast<uint32_t>(kind_value) << kKindShift) & flags::kContextKindMask);
  if (stack_flag) header |= flags::kStackValues;
  if (object) header |= kObjectFlag;
  b->cells()[0] = make_cell(header, 0, 0, node);
  b->cells()[1] = make_cell(TYPE_UNSET);
  b->tail = b->offset + 2 * sizeof(Cell);
  push_root(node);

  NodeId table;
  uint32_t words = 0;
  if (source != 0) {
    Cell source_cell = *cell(source);
    table = hash_table::init(size, &source_cell, hash_table::kSymbols, 2);
    cell(node)->data1 = table;
    // The copied word cells still name the source context.
    SeriesBuffer* word_block = hash_table::get_words(*cell(node));
    words = word_block->cell_count();
    for (Cell* w = word_block->cells(); w < word_block->cells_tail(); ++w) w->data1 = node;
  } else {
    table = hash_table::init(size, nullptr, hash_table::kSymbols, 0);
    cell(node)->data1 = table;
  }
  if (!stack_flag) {
    // Room for size values; one unset value per word already there.
    NodeId values = memory::alloc_unset_cells(size > words ? size : words);
    SeriesBuffer* vb = memory::buffer_of(values);
    vb->tail = vb->offset + words * sizeof(Cell);
    cell(node)->data2 = values;
  }
  return node;
}

NodeId make_from_words(const Cell* block, bool stack_flag, bool object, Kind kind_value) {
  NodeId block_node = block->data2;
  uint32_t from = block->data1;
  uint32_t length = memory::buffer_of(block_node)->cell_count();
  uint32_t size = from < length ? length - from : 0;
  NodeId node = create(size, stack_flag, object, 0, kind_value);
  stack::Guard guard;
  push_root(node);
  for (uint32_t i = from; i < length; ++i) {
    Cell item = memory::buffer_of(block_node)->cells()[i];
    switch (item.type()) {
      case TYPE_WORD:
      case TYPE_GET_WORD:
      case TYPE_LIT_WORD:
      case TYPE_REFINEMENT: {
        int32_t added = -1;
        hash_table::get_word_index(words_table(node), word::symbol_of(item), true, node, &added);
        break;
      }
      default:
        break;
    }
  }
  if (!stack_flag) {
    // One unset value per word; the values block was made with room for
    // every cell of the block, so this never grows it.
    uint32_t words = word_count(node);
    SeriesBuffer* vb = memory::buffer_of(cell(node)->data2);
    if (vb->size < words * sizeof(Cell)) vb = memory::expand_series(vb, words * sizeof(Cell));
    for (uint32_t i = vb->cell_count(); i < words; ++i) vb->cells()[i] = make_cell(TYPE_UNSET);
    vb->tail = vb->offset + words * sizeof(Cell);
  }
  return node;
}

NodeId copy(Cell* owner, Kind kind_value) {
  const NodeId node = copy_words(owner->data1, kind_value, true);
  owner->data1 = node;
  return node;
}

namespace {
// finish_copied_words' work, in line in copy_words (every object made
// from a layout or a prototype takes it).
[[gnu::always_inline]] inline NodeId finish_copy(const NodeId* copies, const Cell& source_cell, Kind kind_value,
                                                 bool keep_marks) {
  const uint32_t kept = source_cell.header & (kObjectFlag | flags::kStackValues);
  const bool heap = (source_cell.header & flags::kStackValues) == 0;
  const NodeId node = copies[0];
  const NodeId table = copies[1];
  const NodeId values = heap ? copies[3] : 0;
  // The context and its values start as fresh series, whatever flags the
  // source's had gathered; the word table's parts are copies.
  memory::buffer_of(node)->flags = sizeof(Cell) | series_flags::kInUse | series_flags::kFresh;
  if (heap) memory::buffer_of(values)->flags = sizeof(Cell) | series_flags::kInUse | series_flags::kFresh;
  // (A copy of a table other contexts hold is this context's alone.)
  memory::buffer_of(table)->flags &= ~series_flags::kShared;
  hash_table::Record* record = hash_table::record_of(table);
  record->block = static_cast<int32_t>(copies[2]);
  memory::buffer_of(static_cast<NodeId>(record->slots))->flags |= series_flags::kShared;
  memory::buffer_of(static_cast<NodeId>(record->flags))->flags |= series_flags::kShared;
  SeriesBuffer* words = memory::buffer_of(copies[2]);
  const uint32_t count = words->cell_count();
  const uint32_t cleared = keep_marks ? 0 : flags::kFieldSet;
  for (Cell* w = words->cells(); w < words->cells_tail(); ++w) {
    w->data1 = node;
    w->header &= ~cleared;
  }
  if (heap) {
    // One unset value per word.
    SeriesBuffer* vb = memory::buffer_of(values);
    if (vb->size < count * sizeof(Cell)) vb = memory::expand_series(vb, count * sizeof(Cell));
    vb->tail = vb->offset + count * sizeof(Cell);
    for (Cell* v = vb->cells(); v < vb->cells_tail(); ++v) *v = make_cell(TYPE_UNSET);
  }
  // A stack context's copy has no call running: no values reference.
  const uint32_t header =
      TYPE_CONTEXT | ((static_cast<uint32_t>(kind_value) << kKindShift) & flags::kContextKindMask) | kept;
  SeriesBuffer* b = series(node);
  b->tail = b->offset + 2 * sizeof(Cell);
  b->cells()[0] = make_cell(header, table, values, node);
  b->cells()[1] = make_cell(TYPE_UNSET);
  return node;
}
}  // namespace

NodeId copy_words(NodeId source, Kind kind_value, bool keep_marks) {
  const Cell source_cell = *cell(source);
  const bool heap = (source_cell.header & flags::kStackValues) == 0;
  // The context, its word table's record and words, and a heap context's
  // values, copied side by side in one step, then pointed at each other.
  // The bucket arrays are not copied: the words hash alike, so both tables
  // hold the same arrays, flagged as shared until one of them adds a word
  // and takes copies of its own (hash_table.cpp). Allocation never collects
  // (it only asks for a collection at the next safe point): nothing here
  // needs a root until it is handed back.
  const hash_table::Record* source_table = hash_table::record_of(source_cell.data1);
  const NodeId sources[4] = {source, source_cell.data1, static_cast<NodeId>(source_table->block),
                             heap ? source_cell.data2 : 0};
  NodeId copies[4] = {0, 0, 0, 0};
  memory::copy_series_group(sources, heap ? 4 : 3, copies);
  return finish_copy(copies, source_cell, kind_value, keep_marks);
}

NodeId finish_copied_words(const NodeId* copies, const Cell& source_cell, Kind kind_value, bool keep_marks) {
  return finish_copy(copies, source_cell, kind_value, keep_marks);
}

NodeId finish_shared_words(NodeId node, const Cell& source_cell, Kind kind_value) {
  const uint32_t kept = source_cell.header & (kObjectFlag | flags::kStackValues);
  memory::buffer_of(source_cell.data1)->flags |= series_flags::kShared;
  const uint32_t header =
      TYPE_CONTEXT | ((static_cast<uint32_t>(kind_value) << kKindShift) & flags::kContextKindMask) | kept;
  SeriesBuffer* b = series(node);
  b->flags = sizeof(Cell) | series_flags::kInUse | series_flags::kFresh;
  b->tail = b->offset + 2 * sizeof(Cell);
  b->cells()[0] = make_cell(header, source_cell.data1, 0, node);
  b->cells()[1] = make_cell(TYPE_UNSET);
  return node;
}

namespace {
// A context about to add a word to a word table other contexts hold too
// (finish_shared_words) takes a copy of the table's record and words of
// its own, its words rebound to it, the bucket arrays shared with the
// table it leaves until either adds a word (hash_table::own_buckets). The
// table left keeps its flag: others may hold it still. Nothing here
// collects.
[[gnu::noinline]] void own_words(NodeId context) {
  const NodeId table = cell(context)->data1;
  const NodeId sources[2] = {table, static_cast<NodeId>(hash_table::record_of(table)->block)};
  NodeId copies[2] = {0, 0};
  memory::copy_series_group(sources, 2, copies);
  memory::buffer_of(copies[0])->flags &= ~series_flags::kShared;
  hash_table::Record* record = hash_table::record_of(copies[0]);
  record->block = static_cast<int32_t>(copies[1]);
  memory::buffer_of(static_cast<NodeId>(record->slots))->flags |= series_flags::kShared;
  memory::buffer_of(static_cast<NodeId>(record->flags))->flags |= series_flags::kShared;
  SeriesBuffer* words = memory::buffer_of(copies[1]);
  for (Cell* w = words->cells(); w < words->cells_tail(); ++w) w->data1 = context;
  cell(context)->data1 = copies[0];
}
}  // namespace

// --- Lookup and growth -------------------------------------------------------------

namespace {
// Contexts of at most this many words are read along instead of hashed.
constexpr uint32_t kScannedWords = 8;
}  // namespace

int32_t find_word(NodeId context, uint32_t symbol, bool case_insensitive) {
  // An object's or a function's few words are read along: cheaper than
  // hashing the symbol, and the answer is the table's, since every context
  // but the global one holds one word per spelling up to letter case (an
  // exact match is the only match).
  if (context != global_node) {
    SeriesBuffer* words = words_block(context);
    uint32_t count = words->cell_count();
    if (count <= kScannedWords) {
      const Cell* cells = words->cells();
      for (uint32_t i = 0; i < count; ++i)
        if (cells[i].data2 == symbol) return static_cast<int32_t>(i);
      if (!case_insensitive) return -1;
      // Another spelling of the word: the canonical ids are read from the
      // symbol table's records as symbol::resolve reads them, the records
      // fetched once (nothing here allocates).
      const Cell* records = memory::buffer_of(symbol::detail::table_node)->cells();
      auto canonical_of = [records](uint32_t id) -> uint32_t {
        if (id == 0) return 0;
        auto alias = static_cast<int32_t>(records[id - 1].data1);
        return alias <= 0 ? id : static_cast<uint32_t>(alias);
      };
      uint32_t canonical = canonical_of(symbol);
      for (uint32_t i = 0; i < count; ++i)
        if (canonical_of(cells[i].data2) == canonical) return static_cast<int32_t>(i);
      return -1;
    }
  }
  int32_t unused = -1;
  return hash_table::get_word_index(words_table(context), symbol, case_insensitive, 0, &unused);
}

int32_t find_word_in(NodeId context, uint32_t symbol, bool case_insensitive, int32_t* added) {
  if ((memory::buffer_of(words_table(context))->flags & series_flags::kShared) != 0) [[unlikely]] {
    const int32_t found = find_word(context, symbol, case_insensitive);
    if (found >= 0) return found;
    own_words(context);
  }
  return hash_table::get_word_index(words_table(context), symbol, case_insensitive, context, added);
}

int32_t add_word(NodeId context, uint32_t symbol) {
  int32_t added = -1;
  int32_t index = find_word_in(context, symbol, true, &added);
  if (index >= 0) return index;
  if (!on_stack(context)) append_value(context);
  return added;
}

void add_field(NodeId context, uint32_t symbol, Cell value) {
  int32_t added = -1;
  if (find_word_in(context, symbol, true, &added) >= 0) return;
  if (on_stack(context)) return;
  SeriesBuffer* values = memory::buffer_of(cell(context)->data2);
  *alloc_tail(&values) = value;
}

bool add_set_words(NodeId context, const Cell* block) {
  NodeId block_node = block->data2;
  uint32_t length = memory::buffer_of(block_node)->cell_count();
  uint32_t from = block->data1 < length ? block->data1 : length;
  uint32_t before = word_count(context);
  for (uint32_t i = from; i < length; ++i) {
    Cell item = memory::buffer_of(block_node)->cells()[i];
    if (item.is(TYPE_SET_WORD)) add_word(context, word::symbol_of(item));
  }
  return word_count(context) != before;
}

Cell* put_value(NodeId context, uint32_t symbol, Cell value) {
  int32_t index = add_word(context, symbol);
  Cell* head = values_head(context);
  if (head == nullptr) return nullptr;
  head[index] = value;
  return head + index;
}

Cell* value_slot(NodeId context, uint32_t symbol) {
  if (on_stack(context)) context = global_node;
  int32_t index = find_word(context, symbol, true);
  if (index < 0) return nullptr;
  return values_head(context) + index;
}

// A case variant (Print when print exists) gets its own word in the global
// context, but that word's index names the value slot of its canonical
// spelling, so both spellings read and write one variable. Its own value
// cell is still appended, keeping one value per word.
Cell* add_global(uint32_t symbol, bool case_insensitive, bool copy_flag) {
  int32_t added = -1;
  // (The global context's table is never held by another.)
  int32_t index = hash_table::get_word_index(words_table(global_node), symbol, case_insensitive, global_node, &added);
  if (index >= 0) {
    Cell* found = word_at(global_node, static_cast<uint32_t>(index));
    if (case_insensitive && copy_flag && word::symbol_of(*found) != symbol) {
      Cell variant = *found;
      variant.data2 = symbol;
      return root::keep(variant);
    }
    return found;
  }
  if (symbol::get_alias(symbol) > 0) {
    int32_t canonical = find_word(global_node, symbol, true);
    if (canonical >= 0) word_at(global_node, static_cast<uint32_t>(added))->data3 = static_cast<uint32_t>(canonical);
  }
  append_value(global_node);
  return word_at(global_node, static_cast<uint32_t>(added));
}

Cell* add_global_word(uint32_t symbol) {
  Cell* word_cell = add_global(symbol, false, true);
  if (recording) return root::keep(Cell(*word_cell));
  return word_cell;
}

void global_value(uint32_t symbol, Cell* out) {
  Cell* found = add_global(symbol, true, false);
  int32_t index = word::index_of(*found);
  *out = values_head(global_node)[index];
}

Cell* global_slot(uint32_t symbol) { return value_slot(global_node, symbol); }

// --- Binding -------------------------------------------------------------------------

int32_t bind_word(NodeId context, Cell* word_cell) {
  int32_t index = find_word(context, word::symbol_of(*word_cell), true);
  if (index < 0) return -1;
  word_cell->data1 = context;
  word_cell->data3 = static_cast<uint32_t>(index);
  return index;
}

namespace {
// A bind walk meets most words many times and most of them are not the
// context's (a function body names far more globals than locals), so it
// does not ask the word table once per occurrence: it first spreads the
// context's words into an array indexed by canonical symbol, and each
// occurrence is one read. A stamp per entry tells this walk's entries from
// older ones, so nothing is cleared between walks. Two words of one
// canonical spelling (only the global context keeps case variants apart)
// are marked, and a word of that spelling is looked up in the table as
// before, so the answer is always the one the word table gives.
class SymbolIndex {
 public:
  static constexpr int32_t kAbsent = -1;
  static constexpr int32_t kAsk = -2;

  // Fills the array from the context's words; false (nothing filled) when
  // a walk is already using it or the context is too large to be worth it.
  bool fill(NodeId context) {
    if (busy_) return false;
    uint32_t words = word_count(context);
    if (words > kLargestFilled) return false;
    busy_ = true;
    ++stamp_;
    if (stamp_ == 0) {
      for (Entry& entry : entries_) entry.stamp = 0;
      stamp_ = 1;
    }
    // Binding makes no symbols: every symbol a walk meets has an entry,
    // and its canonical id is read from the symbol table as it is now.
    reserve(symbol::count());
    symbol_records_ = memory::buffer_of(symbol::detail::table_node)->cells();
    // Filling allocates nothing in the series heap: the word cells stay put.
    const Cell* word_cells = hash_table::get_words(*cell(context))->cells();
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t canonical = canonical_of(word::symbol_of(word_cells[i]));
      if (canonical == 0) continue;
      reserve(canonical);
      Entry& entry = entries_[canonical];
      if (entry.stamp == stamp_) {
        entry.index = kAsk;
      } else {
        entry = {stamp_, static_cast<int32_t>(i)};
      }
    }
    return true;
  }
  void release() { busy_ = false; }
  // Whether the entries filled still answer as a fill would now: no symbol
  // made since (the records read stay put, every symbol has an entry).
  bool current() const {
    return symbol_records_ == memory::buffer_of(symbol::detail::table_node)->cells() &&
           entries_.size() > symbol::count();
  }

  // The word's index in the context, kAbsent, or kAsk (look it up). Every
  // symbol has an entry (fill reserved them), and the canonical id is read
  // straight from the symbol table's records, as symbol::resolve reads it.
  int32_t find(uint32_t symbol) const {
    if (symbol == 0 || symbol >= entries_.size()) [[unlikely]] return symbol == 0 ? kAsk : kAbsent;
    auto alias = static_cast<int32_t>(symbol_records_[symbol - 1].data1);
    uint32_t canonical = alias <= 0 ? symbol : static_cast<uint32_t>(alias);
    const Entry& entry = entries_[canonical];
    return entry.stamp == stamp_ ? entry.index : kAbsent;
  }
  // A word the walk added to the context (its spelling was absent); adding
  // it allocated, so the symbol table's records are found again.
  void added(uint32_t symbol, int32_t index) {
    symbol_records_ = memory::buffer_of(symbol::detail::table_node)->cells();
    uint32_t canonical = canonical_of(symbol);
    if (canonical == 0) return;
    reserve(canonical);
    entries_[canonical] = {stamp_, index};
  }

 private:
  // The global context is bound word by word: spreading its thousands of
  // words would cost more than the walk saves.
  static constexpr uint32_t kLargestFilled = 1024;

  // An entry is this walk's when its stamp is the walk's; the stamp and the
  // index lie side by side, so a lookup reads one place.
  struct Entry {
    uint32_t stamp;
    int32_t index;
  };

  static uint32_t canonical_of(uint32_t symbol) { return symbol == 0 ? 0 : symbol::resolve(symbol); }
  void reserve(uint32_t canonical) {
    if (canonical < entries_.size()) return;
    size_t size = std::max<size_t>(size_t{canonical} + 1, size_t{symbol::count()} + 1);
    entries_.resize(size, Entry{0, kAbsent});
  }

  std::vector<Entry> entries_;
  uint32_t stamp_ = 0;
  bool busy_ = false;
  const Cell* symbol_records_ = nullptr;  // the symbol table's records while filled
};

SymbolIndex symbol_index;

// The word's index in the context, through the filled array when there is one.
inline int32_t find_for_bind(NodeId context, uint32_t symbol, const SymbolIndex* filled) {
  if (filled != nullptr) {
    int32_t index = filled->find(symbol);
    if (index != SymbolIndex::kAsk) return index;
  }
  return find_word(context, symbol, true);
}

// Binds a word cell to the context when the context has its word; false,
// the cell unchanged, when it has not.
inline bool bind_known(Cell* cell, NodeId context, const SymbolIndex* filled) {
  int32_t index = find_for_bind(context, word::symbol_of(*cell), filled);
  if (index < 0) return false;
  cell->data1 = context;
  cell->data3 = static_cast<uint32_t>(index);
  return true;
}

void bind_series(NodeId block_node, uint32_t from, NodeId context, bool self_flag, bool add_unknown,
                 SymbolIndex* filled) {
  if (cycles::find(block_node)) return;
  cycles::Entry entry(block_node);
  // Only a nested walk and adding a word may allocate (and move the
  // block's cells): the buffer is read again after either.
  // The cells are held between those calls (binding changes no block's
  // length).
  SeriesBuffer* buffer = memory::buffer_of(block_node);
  // Rebinding rewrites the words in place: code planned from this block no
  // longer stands for it. Once per block, not per word.
  memory::note_change(buffer);
  Cell* cells = buffer->cells();
  uint32_t count = buffer->cell_count();
  uint32_t self = runtime_words::self;
  for (uint32_t i = from; i < count; ++i) {
    Cell* cell = cells + i;
    TypeId type = cell->type();
    if (series::is_block_kind(type)) {
      bind_series(cell->data2, cell->data1, context, self_flag, add_unknown, filled);
      buffer = memory::buffer_of(block_node);
      cells = buffer->cells();
      count = buffer->cell_count();
      continue;
    }
    if (type < TYPE_WORD || type > TYPE_REFINEMENT) continue;
    uint32_t symbol = word::symbol_of(*cell);
    if (self_flag && type == TYPE_WORD && symbol == self) {
      cell->data1 = context;
      cell->data3 = word::kUnresolved;
    } else if (!bind_known(cell, context, filled) && add_unknown) {
      int32_t index = add_word(context, symbol);
      if (filled != nullptr) filled->added(symbol, index);
      buffer = memory::buffer_of(block_node);
      cells = buffer->cells();
      count = buffer->cell_count();
      cell = cells + i;
      cell->data1 = context;
      cell->data3 = static_cast<uint32_t>(index);
    }
  }
}
}  // namespace

void bind(const Cell* block, NodeId context, bool self_flag, bool add_unknown) {
  if (!symbol_index.fill(context)) {
    bind_series(block->data2, block->data1, context, self_flag, add_unknown, nullptr);
    return;
  }
  // A walk that ends in an error (a block nested too deeply) frees the array too.
  struct Release {
    ~Release() { symbol_index.release(); }
  } release;
  bind_series(block->data2, block->data1, context, self_flag, add_unknown, &symbol_index);
}

namespace {
// Symbol ids come in runs (the spellings of one script lie side by side):
// they are mixed before their bit is taken.
inline uint64_t spelling_bit(uint32_t canonical) { return uint64_t{1} << ((canonical * 0x9E3779B1u) >> 26); }

// The read-only state of a rebind_moved walk. Nothing in the walk
// allocates: the symbol table's records are read once.
struct MovedBinding {
  NodeId from;
  NodeId to;
  uint32_t words;
  uint64_t filter;
  uint32_t self;
  const Cell* records;
  // The blocks walked that only moved words, noted together once the walk
  // is over (memory::note_moved_blocks).
  std::vector<memory::MovedBlock>* moved;
};

std::vector<memory::MovedBlock> moved_blocks;

inline uint32_t canonical_in(const Cell* records, uint32_t id) {
  if (id == 0) return 0;
  auto alias = static_cast<int32_t>(records[id - 1].data1);
  return alias <= 0 ? id : static_cast<uint32_t>(alias);
}

// What one walk records for the next (MovedCells): each block it entered
// with its cells as the walk left them, and where it moved words.
struct Recording {
  MovedCells* cells;
  bool moved_only;
};

void move_series(NodeId block_node, uint32_t from, const MovedBinding& walk, Recording* recording) {
  if (cycles::find(block_node)) return;
  cycles::Entry entry(block_node);
  // Nothing in the walk allocates: the cells stay put. The block is noted
  // as changed once its walk is over (before anything runs); a block where
  // the walk only moved words from one context to the other is noted with
  // the others that did, once the whole walk is over.
  Cell* cells = memory::buffer_of(block_node)->cells();
  const uint32_t count = memory::buffer_of(block_node)->cell_count();
  const uint32_t start = from < count ? from : count;
  uint32_t block = 0;
  if (recording != nullptr) {
    block = static_cast<uint32_t>(recording->cells->blocks.size());
    recording->cells->blocks.push_back({block_node, start, count - start, 0});
  }
  const auto note = [recording, block](uint32_t i) {
    if (recording == nullptr) return;
    recording->cells->positions.push_back({block, i});
  };
  bool moved_only = true;
  for (uint32_t i = start; i < count; ++i) {
    Cell* cell = cells + i;
    const TypeId type = cell->type();
    if (type < TYPE_WORD || type > TYPE_REFINEMENT) {
      if (series::is_block_kind(type)) move_series(cell->data2, cell->data1, walk, recording);
      continue;
    }
    const uint32_t symbol = cell->data2;
    if (type == TYPE_WORD && symbol == walk.self) {
      if (cell->data1 != walk.from || cell->data3 != word::kUnresolved) moved_only = false;
      cell->data1 = walk.to;
      cell->data3 = word::kUnresolved;
      note(i);
      continue;
    }
    if (cell->data1 == walk.from) {
      if (cell->data3 < walk.words) {
        cell->data1 = walk.to;
          note(i);
        continue;
      }
      // A word of the old context that the new one lacks stays bound to
      // it: the plans of the block must see that.
      moved_only = false;
    }
    if ((walk.filter & spelling_bit(canonical_in(walk.records, symbol))) == 0) continue;
    int32_t index = find_word(walk.to, symbol, true);
    if (index < 0) continue;
    cell->data1 = walk.to;
    cell->data3 = static_cast<uint32_t>(index);
    moved_only = false;
  }
  if (recording != nullptr) {
    std::vector<Cell>& snapshot = recording->cells->snapshot;
    recording->cells->blocks[block].offset = static_cast<uint32_t>(snapshot.size());
    snapshot.insert(snapshot.end(), cells + start, cells + count);
    if (!moved_only) recording->moved_only = false;
  }
  SeriesBuffer* buffer = memory::buffer_of(block_node);
  if (moved_only) {
    // The bindings changed all the same: a copy record's check of the
    // block goes (note_change, below, clears it for any other change).
    buffer->flags &= ~series_flags::kMadeAsRecorded;
    if (buffer->flags & series_flags::kReplayChecked) [[unlikely]] {
      buffer->flags &= ~series_flags::kReplayChecked;
      ++memory::checked_code_writes;
    }
    walk.moved->push_back({block_node, start});
  } else {
    const uint32_t mirrored = buffer->flags & series_flags::kMirrored;
    memory::note_change(buffer);
    buffer->flags |= mirrored;
  }
}
}  // namespace

uint64_t spelling_filter(NodeId context) {
  const Cell* records = memory::buffer_of(symbol::detail::table_node)->cells();
  uint64_t filter = 0;
  SeriesBuffer* words = hash_table::get_words(*cell(context));
  const Cell* cells = words->cells();
  const uint32_t count = words->cell_count();
  for (uint32_t i = 0; i < count; ++i) filter |= spelling_bit(canonical_in(records, cells[i].data2));
  return filter;
}

namespace {
// Whether every block the last walk entered holds the cells it left there:
// the walk would then move the words it moved, and nothing else.
bool unchanged_since(const MovedCells& known) {
  for (const MovedCells::Block& block : known.blocks) {
    if (memory::node_is_free(block.node)) return false;
    SeriesBuffer* buffer = memory::buffer_of(block.node);
    // A block a copy record has checked (series_flags::kReplayChecked) or
    // made (kMadeAsRecorded) takes the walk, which clears the flag as it
    // moves the block's words.
    if ((buffer->flags & (series_flags::kUnitMask | series_flags::kReplayChecked | series_flags::kMadeAsRecorded)) !=
            sizeof(Cell) ||
        buffer->cell_count() != block.index + block.count)
      return false;
    // (A block entered with no cells left has nothing to compare, and the
    // snapshot may then hold no storage at all.)
    if (block.count != 0 && std::memcmp(buffer->cells() + block.index, known.snapshot.data() + block.offset,
                                        size_t{block.count} * sizeof(Cell)) != 0)
      return false;
  }
  return true;
}

// The walk of an unchanged block tree: the words at the positions moved
// (the snapshot following), each block noted as a move.
void move_known(MovedCells& known, NodeId from, NodeId to) {
  for (const MovedCells::Position& position : known.positions) {
    const MovedCells::Block& block = known.blocks[position.block];
    memory::buffer_of(block.node)->cells()[position.index].data1 = to;
    known.snapshot[block.offset + (position.index - block.index)].data1 = to;
  }
  // Every block walked is noted, moved or not: a plan over several of them
  // learns so that none still holds a word of `from`.
  moved_blocks.clear();
  for (const MovedCells::Block& block : known.blocks) moved_blocks.push_back({block.node, block.index});
  memory::note_moved_blocks(moved_blocks.data(), moved_blocks.size(), from, to);
}
}  // namespace

void rebind_moved(const Cell* block, NodeId from, NodeId to, uint32_t words, uint64_t filter, MovedCells* cells) {
  if (cells != nullptr && cells->known && unchanged_since(*cells)) {
    move_known(*cells, from, to);
    return;
  }
  moved_blocks.clear();
  const MovedBinding walk{from, to, words, filter, runtime_words::self,
                          memory::buffer_of(symbol::detail::table_node)->cells(), &moved_blocks};
  if (cells == nullptr) {
    move_series(block->data2, block->data1, walk, nullptr);
    memory::note_moved_blocks(moved_blocks.data(), moved_blocks.size(), from, to);
    return;
  }
  cells->blocks.clear();
  cells->positions.clear();
  cells->snapshot.clear();
  cells->known = false;
  Recording recording{cells, true};
  move_series(block->data2, block->data1, walk, &recording);
  cells->known = recording.moved_only;
  memory::note_moved_blocks(moved_blocks.data(), moved_blocks.size(), from, to);
}

namespace {
// The binding of a copy being made: the cells of each block as the clone
// copies it. The nested block!, paren! and path values are copied (and
// handed over) in their turn; a hash! is not copied, so the copy shares it
// with the source, and the copy is then walked again as bind walks it.
//
// A copy bound to two contexts (an object's method copied for another
// object: to the object, then to the method's own context) takes the inner
// context's words first, then `self` as the outer's owner, then the outer
// context's words, as the two binds one after the other would.
struct CopyBinding {
  NodeId outer;
  NodeId inner;  // 0: none
  const SymbolIndex* outer_filled;
  const SymbolIndex* inner_filled;
  bool self_flag;
  bool walk_again;
};

void bind_copied(void* data, NodeId node) {
  auto* binding = static_cast<CopyBinding*>(data);
  SeriesBuffer* buffer = memory::buffer_of(node);
  Cell* cells = buffer->cells();
  uint32_t count = buffer->cell_count();
  uint32_t self = runtime_words::self;
  for (uint32_t i = 0; i < count; ++i) {
    Cell* cell = cells + i;
    TypeId type = cell->type();
    if (type == TYPE_HASH) binding->walk_again = true;
    if (type < TYPE_WORD || type > TYPE_REFINEMENT) continue;
    if (binding->inner != 0 && bind_known(cell, binding->inner, binding->inner_filled)) continue;
    if (binding->self_flag && type == TYPE_WORD && word::symbol_of(*cell) == self) {
      cell->data1 = binding->outer;
      cell->data3 = word::kUnresolved;
      continue;
    }
    bind_known(cell, binding->outer, binding->outer_filled);
  }
}

// A second array for the walk that binds a copy to two contexts at once:
// each needs its own.
SymbolIndex inner_index;

// The outer context of an OuterWords, its words spread by the first copy
// bound to it (held_filled), and what it was like then: its words and the
// symbols there were.
SymbolIndex held_index;
NodeId held_outer = 0;
// Each OuterWords' own (never 0), for what a replay checked of its words.
uint64_t held_serial = 0;
bool held_filled = false;
uint32_t held_words = 0;
uint32_t held_symbols = 0;

// The spread words of the outer context, when an OuterWords holds it: spread
// now at its first copy, or again when it grew or a symbol was made since.
const SymbolIndex* outer_held(NodeId outer) {
  if (outer != held_outer) return nullptr;
  if (held_filled && word_count(outer) == held_words && symbol::count() == held_symbols && held_index.current())
    return &held_index;
  if (held_filled) held_index.release();
  held_filled = held_index.fill(outer);
  if (!held_filled) return nullptr;
  held_words = word_count(outer);
  held_symbols = symbol::count();
  return &held_index;
}

Cell* copy_bound_in(const Cell* block, NodeId outer, NodeId inner, bool self_flag) {
  // A body copied before into contexts of the same words is bound as the
  // walk bound it then (bind_replay.cpp).
  if (Cell* made = replay::copy(block, outer, inner, self_flag, outer == held_outer ? held_serial : 0)) return made;
  const SymbolIndex* held = outer_held(outer);
  bool outer_filled = held == nullptr && symbol_index.fill(outer);
  bool inner_filled = inner != 0 && inner_index.fill(inner);
  struct Release {
    bool outer;
    bool inner;
    void now() {
      if (outer) symbol_index.release();
      if (inner) inner_index.release();
      outer = inner = false;
    }
    ~Release() { now(); }
  } release{outer_filled, inner_filled};
  CopyBinding binding{outer, inner, held != nullptr ? held : outer_filled ? &symbol_index : nullptr,
                      inner_filled ? &inner_index : nullptr, self_flag, false};
  Cell* copy = block::clone_deep(block, bind_copied, &binding);
  if (binding.walk_again) {
    // A hash! is shared with the source, not copied: bound as bind binds it.
    release.now();
    bind(copy, outer, self_flag);
    if (inner != 0) bind(copy, inner, false);
  } else {
    replay::learn(block, copy, outer, inner, self_flag);
  }
  return copy;
}
}  // namespace

Cell* copy_bound(const Cell* block, NodeId context) { return copy_bound_in(block, context, 0, false); }

Cell* copy_bound_pair(const Cell* block, NodeId outer, NodeId inner) {
  return copy_bound_in(block, outer, word_count(inner) == 0 ? 0 : inner, true);
}

bool copy_method(const Cell& function, NodeId outer, Cell* made) {
  return replay::copy_method(function, outer, outer == held_outer ? held_serial : 0, made);
}

OuterWords::OuterWords(NodeId outer) {
  if (held_outer != 0) return;
  holds_ = true;
  held_outer = outer;
  ++held_serial;
  held_filled = false;
}

OuterWords::~OuterWords() {
  if (!holds_) return;
  if (held_filled) held_index.release();
  held_filled = false;
  held_outer = 0;
}

// --- Reading and writing ------------------------------------------------------------

Cell* get(const Cell* word_cell) {
  NodeId context = word::context_of(*word_cell);
  int32_t index = word::index_of(*word_cell);
  if (index < 0) {
    if (context != 0 && word::symbol_of(*word_cell) == runtime_words::self) return self_cell(context);
    fire(ErrorId::script_no_value, word_cell);
  }
  // A word made without a context (a refinement, or a bare cell) has no slot.
  if (context == 0) fire(ErrorId::script_not_defined, word_cell);
  Cell* head = values_head(context);
  if (head == nullptr) fire(ErrorId::script_not_in_context, word_cell);
  if (!on_stack(context) && static_cast<uint32_t>(index) >= memory::buffer_of(values_node(context))->cell_count())
    fire(ErrorId::script_no_value, word_cell);
  return head + index;
}

namespace {
// The rarer ways of set_in, kept out of its common path: a word not bound
// to an index yet takes (or adds) its word in the context, and an object
// with change handlers hears of the assignment (object.h) or, quietly,
// keeps its ownership of the field's value in step.
[[gnu::noinline]] void bind_to_index(Cell* word_cell, NodeId context) {
  uint32_t symbol = word::symbol_of(*word_cell);
  int32_t index = find_word(context, symbol, false);
  if (index < 0) index = add_word(context, symbol);
  word_cell->data1 = context;
  word_cell->data3 = static_cast<uint32_t>(index);
}

[[gnu::noinline]] Cell* set_heard_field(const Cell* word_cell, Cell value, NodeId context, uint32_t index,
                                        Cell self, bool notify) {
  Cell word_value = *word_cell;
  if (notify) {
    object::set_field(self, index, word_value, value);
  } else {
    word_at(context, index)->header |= flags::kFieldSet;
    object::store_field(self, index, word_value, value);
  }
  return values_head(context) + index;
}
}  // namespace

Cell* set_in(Cell* word_cell, Cell value, NodeId context, bool notify) {
  if (context == 0) fire(ErrorId::script_not_defined, word_cell);
  if (word::index_of(*word_cell) < 0) bind_to_index(word_cell, context);
  auto index = static_cast<uint32_t>(word::index_of(*word_cell));
  // The context's first cell says where its values are (values_head),
  // read once: an object's field is set at every assignment of its methods.
  const Cell* head_cell = cell(context);
  if (head_cell->data2 == 0) fire(ErrorId::script_not_defined, word_cell);
  if (head_cell->header & flags::kStackValues) {
    Cell* slot = stack::bottom + (head_cell->data2 - 1) + index;
    *slot = value;
    return slot;
  }
  SeriesBuffer* values = memory::buffer_of(head_cell->data2);
  if (index >= values->cell_count()) fire(ErrorId::script_not_defined, word_cell);
  if (((head_cell->header & flags::kContextKindMask) >> kKindShift) == kObjectKind) {
    const Cell& self = head_cell[1];
    if (object::is_object_kind(self.type()) && object::handlers_of(self) != 0)
      return set_heard_field(word_cell, value, context, index, self, notify);
    // A quiet object's field is marked as set; marking moves no buffer.
    hash_table::get_word(*head_cell, index)->header |= flags::kFieldSet;
  }
  values->cells()[index] = value;
  return values->cells() + index;
}

Cell* set(Cell* word_cell, Cell value) { return set_in(word_cell, value, word::context_of(*word_cell), true); }

void set_integer(NodeId context, Cell* word_cell, int32_t n) {
  if (word::index_of(*word_cell) < 0) {
    int32_t index = find_word(context, word::symbol_of(*word_cell), false);
    if (index < 0) fire(ErrorId::script_not_defined, word_cell);
    word_cell->data3 = static_cast<uint32_t>(index);
  }
  Cell* head = values_head(context);
  if (head == nullptr) fire(ErrorId::script_not_defined, word_cell);
  head[word::index_of(*word_cell)] = integer::make(n);
}

void init() {
  upcalls::table.mark_datatype_roots = [] { collector::mark_node(global()); };
  DatatypeRecord record(TYPE_CONTEXT, 0, "context!");
  register_datatype(record);
}

}  // namespace kel::context
