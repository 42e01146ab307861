// Bound copies made again the way the last one was bound.
//
// `make proto [...]` copies each method's body of the prototype for the new
// object and binds the copy to the object and to the method's new context
// (context::copy_bound_pair), and `func` copies its body literal bound to
// the new function's context (context::copy_bound): a walk over every cell
// of the copy, looking each word up in both contexts. Objects made from one
// prototype, or functions made by one `func`, copy the same body again and
// again into contexts whose words are those of the last: the walk then
// binds the same cells to the same indexes, only in other contexts.
//
// So the walk's outcome is learnt at a body's third copy (a record): the
// body's blocks, in the order the clone copies them (depth first, a block
// before the blocks in it, each with the block and cell holding it), their
// cells as they were, the words of both contexts (their symbols, in order),
// and each word cell the walk bound (its block, its place, which context,
// its index). A later copy of the same block, while every one of its blocks
// holds the cells recorded and both contexts hold the words recorded, is
// made from the record: each block as block::clone_deep makes it, from the
// recorded cells, with those word cells patched, since the walk would bind
// exactly those, the same way, what it binds depending on nothing else. A body holding a hash! (which the copy
// shares and the walk binds again as bind does) is never learnt.
//
// The cells the walk bound are compared by kind and spelling alone: it
// binds them by spelling, whatever they were bound to, so a body whose
// words were since bound elsewhere (a block inside it run as `make self
// [...]` binds it to each object it makes) is still made from its record.
// So is a body whose other words alone were bound elsewhere since, each
// still of its kind and spelling (a func written in an object's block,
// which every make binds to the new object first): the walk leaves those
// as they stand, so the record takes them from the body (rebound_only).
// A copy made from a record, or by the walk at learning, is noted by its
// node (a lineage): copied in its turn (an object made from an object made
// so), it is made from the same record while its blocks hold what such a
// copy holds (the recorded cells, the bound ones by spelling, the nested
// blocks its own, at their heads).
//
// The contexts a copy is bound to are new (a function's own, an object
// being made): no cell of a live body is bound to one yet, which learning
// checks, so a word the walk bound is told from one it left by its context.
//
// Records are few (kRecords, by the body's node, two to a set so that two
// bodies copied in turn, the methods of one prototype, do not take each
// other's place at every object): a body learnt holds its place until
// another body of its set copied a third time takes the one learnt longer
// ago, and an entry left over from a freed node is harmless, since a
// record is only ever compared.
//
// Every block made from a record carries series_flags::kMadeAsRecorded
// until something writes or rebinds it, and the bodies made lately are
// noted by head node with the record's snapshot they came from
// (Record::shape): made_shape tells the plans' families (plan_copies.cpp)
// which nodes such a body holds, and that its cells are the snapshot's with
// only those in their places.
//
// The nested blocks and parens of a body made from a record are noted by
// node with the source's block each was made from (nested_source), a hint
// for the plans' families, trusted only while the block still carries
// kMadeAsRecorded.
//
// A method copied for a new object may get its body only when something
// first reads it (Frozen, make_deferred_body): its info block's body cell
// holds a marker meanwhile. Nothing reads that cell but function::info
// and the callers of function::ready_body (function.h), which make the
// body first; so no reader sees a body other than the copy made at once
// would have been.
#include "datatypes/bind_replay.h"


#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "datatypes/body_copies.h"
#include "datatypes/context.h"
#include "datatypes/context_in_line.h"
#include "datatypes/function.h"
#include "datatypes/none.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/stack.h"

namespace kel::context::replay {

namespace {

// Contexts with more words than this are not recorded (comparing their
// words would cost what the walk's look-ups do).
constexpr uint32_t kLargestContext = 256;
constexpr uint32_t kRecordSets = 64;
constexpr uint32_t kRecords = kRecordSets * 2;
// A body's copies made by the walk before the one learnt (a node freed and
// given to another body is not taken for a body copied again).
constexpr uint32_t kSightings = 3;

struct Block {
  NodeId node;
  uint32_t index;   // the cell the clone copies from
  uint32_t count;   // cells copied
  uint32_t total;   // the block's cells from its head
  uint32_t offset;  // into the snapshot
  uint32_t parent;  // the block holding it (its ordinal; the first block: none)
  uint32_t place;   // its cell in the parent
  uint32_t first_special;  // its cells in Record::specials, in cell order
  uint32_t specials;
};

// A cell of a block recorded that a copy of the body may hold otherwise
// than the source held it: a word the walk bound (the copy's is bound to
// the copy's own contexts) or a nested block (the copy's is its own).
struct Special {
  uint32_t cell;   // in the block (from the copied index)
  uint32_t child;  // the nested block's ordinal, or kWordCell
};
constexpr uint32_t kWordCell = 0xFFFFFFFFu;

struct Patch {
  uint32_t block;  // in the order the clone copies blocks
  uint32_t cell;   // in the copy (from its head)
  uint32_t index;  // the word's index (data3) as the walk set it
  bool inner;      // bound to the inner context, else the outer
};

struct Frozen;

struct Record {
  NodeId source = 0;     // the body learnt (0: none)
  NodeId candidate = 0;  // a body copied since, not learnt yet
  uint32_t sightings = 0;  // the candidate's copies so far
  bool self_flag = false;
  bool has_inner = false;
  std::vector<Block> blocks;
  std::vector<Cell> snapshot;
  std::vector<uint32_t> outer_words;
  std::vector<uint32_t> inner_words;
  std::vector<Patch> patches;
  std::vector<Special> specials;
  // The ordinals of the blocks held as a block or paren (not a path): the
  // ones a native may run (note_nested_sources).
  std::vector<uint32_t> nested;
  // What a method's copy allocates: the info block's cells, then each
  // block's (copy_method hands them to the group copy as they stand).
  std::vector<uint32_t> method_counts;
  // What a method copy whose body is put off is made from (see Frozen):
  // its index in the pool, 0 for none.
  uint32_t frozen = 0;
  bool frozen_tried = false;
  // put_off's answer while it copies whole, and the copies made whole
  // since it last asked the frozen body.
  bool whole = false;
  uint32_t whole_copies = 0;
  // Counts the learnings of this slot: a frozen body names the one it
  // came from, for the lineage of the copies made from it.
  uint64_t generation = 0;
  // Names the snapshot standing now (shape_clock, moved with generation),
  // unique across records: bodies made from one snapshot, at once, put
  // off or whole, are alike but for their nodes (made_shape).
  uint64_t shape = 0;
  // memory::checked_code_writes when unchanged last found the blocks
  // holding the snapshot and flagged them (0: not since learnt).
  uint64_t checked_writes = 0;
  // When it was last learnt (record_clock): of a set's two, the one learnt
  // longer ago is learnt over (nothing is written at each copy made).
  uint64_t learnt_at = 0;
};

// A learnt method body frozen for copies of it made later (Record's
// blocks, snapshot and patches as they stood): a method copied for a new
// object gets its context and info block at once, and its body only when
// something first reads it (make_deferred_body). The record may be learnt
// anew meanwhile; the frozen body stays what the copy would have been
// made from. What its cells name besides the blocks the copy makes and
// the words the walk binds (a text, a word of another context) is kept
// alive by the collector's mark hook while the frozen body lives, as the
// copy made at once would have kept it.
struct Frozen {
  uint32_t uses = 0;     // method copies whose bodies are made from it
  bool current = false;  // its record stands for it still
  // The copies put off and those of them whose bodies were made (halved
  // now and then: the recent ones count; see put_off).
  uint32_t put_offs = 0;
  uint32_t made = 0;
  std::vector<uint32_t> block_counts;  // each block's cells, for the group allocation
  std::vector<Cell> named;  // the snapshot's cells that name a series or context (see above)
  std::vector<Block> blocks;
  std::vector<Cell> snapshot;
  std::vector<Patch> patches;
  std::vector<uint32_t> nested;
  std::vector<uint32_t> outer_words;
  std::vector<uint32_t> inner_words;
  bool has_inner = false;
  NodeId source = 0;  // the body learnt, for the family of plans
  uint32_t slot = 0;  // the record it came from and its generation
  uint64_t generation = 0;
  uint64_t shape = 0;  // the record's shape it was frozen from
};

Record records[kRecords];
// By record: the snapshot's cells (their offsets, in order) that
// rebound_only last found words bound elsewhere, the rest as recorded.
// (Kept aside: a record's fields are read at every copy.)
std::vector<uint32_t> loose_cells[kRecords];

// The frozen bodies, by index (0: none); a body is freed once no record
// stands for it and no copy is to be made from it.
std::vector<std::unique_ptr<Frozen>> frozen_pool(1);
std::vector<uint32_t> free_frozen;

// What the frozen bodies name, kept alive (see Frozen).
bool mark_hooked = false;
void mark_frozen() {
  for (const std::unique_ptr<Frozen>& frozen : frozen_pool)
    if (frozen)
      for (const Cell& cell : frozen->named) collector::mark_value(cell);
}

// Whether a copy of the method is put off. Putting off costs a copy whose
// body is then read about a seventh of the copy more (a second allocation
// of a group, the marker's way), and saves most of the copy of one never
// read. A method read soon on most new objects (called on each: its
// bodies made about as often as put off, the most recent counting) is
// copied whole, one copy in kProbe put off still to see whether that
// changes.
constexpr uint32_t kProbe = 256;
[[gnu::always_inline]] inline bool put_off(const Frozen& frozen) { return frozen.put_offs < 16 || frozen.made * 5 < frozen.put_offs * 3; }

// Moves whenever a record's or a frozen body's word lists are written or
// freed (see same_outer_words).
uint64_t words_learnt = 0;

// A frozen body's record learnt another (used false) or a copy made from
// it or dropped (used true).
void let_go_frozen(uint32_t index, bool used) {
  Frozen& frozen = *frozen_pool[index];
  if (used) --frozen.uses;
  else frozen.current = false;
  if (frozen.uses == 0 && !frozen.current) {
    frozen_pool[index].reset();
    free_frozen.push_back(index);
    ++words_learnt;  // its word lists go
  }
}
// The nodes of the blocks a replay made so far, by ordinal (a method's
// copy: its info block first).
std::vector<NodeId> nodes;

uint64_t record_clock = 0;
// Hands out Record::shape.
uint64_t shape_clock = 0;

// The bodies made from a record's snapshot lately, by head node, for
// made_shape: a hint only (made_shape trusts an entry only while each of
// the body's blocks still carries series_flags::kMadeAsRecorded), so an
// entry overwritten or left over from a freed node costs nothing but a
// miss.
struct MadeBody {
  NodeId head = 0;
  uint32_t slot = 0;    // the record
  uint32_t frozen = 0;  // the frozen body it was made from (0: the record's snapshot)
  NodeId outer = 0;
  NodeId inner = 0;
  uint64_t shape = 0;
};
constexpr uint32_t kMadeBodies = 256;
MadeBody made_bodies[kMadeBodies];

MadeBody& made_body_slot(NodeId head) { return made_bodies[(head * 2654435761u) >> 24 & (kMadeBodies - 1)]; }

// Entries of bodies the collection frees go, so that an entry names the
// body its head node has held since it was made (nodes are freed only by
// the sweep).
bool made_bodies_swept = false;
void sweep_made_bodies() {
  for (MadeBody& made : made_bodies)
    if (made.head != 0 && !collector::is_marked(made.head)) made = MadeBody{};
}

void note_made(NodeId head, uint32_t slot, uint32_t frozen, NodeId outer, NodeId inner, uint64_t shape) {
  if (!made_bodies_swept) [[unlikely]] {
    made_bodies_swept = true;
    collector::add_sweep_hook(sweep_made_bodies);
  }
  made_body_slot(head) = MadeBody{head, slot, frozen, outer, inner, shape};
}

// The first of the two records a body's node may be learnt in.
Record* record_set(NodeId node) { return records + 2 * ((node * 2654435761u) >> 26 & (kRecordSets - 1)); }

// The record learnt for the body, else one of its set (whose source is
// another body's or none).
Record& record_for(NodeId node) {
  Record* set = record_set(node);
  return set[1].source == node ? set[1] : set[0];
}

// Where the body is learnt: the record learnt for it or following it
// already, else the one of its set learnt longer ago.
Record& record_to_learn(NodeId node) {
  Record* set = record_set(node);
  for (int way = 0; way < 2; ++way)
    if (set[way].source == node) return set[way];
  for (int way = 0; way < 2; ++way)
    if (set[way].candidate == node) return set[way];
  return set[1].learnt_at < set[0].learnt_at ? set[1] : set[0];
}

bool is_word(TypeId type) { return type >= TYPE_WORD && type <= TYPE_REFINEMENT; }

// The blocks clone_into copies inside a block (deep, any block).
bool is_nested(TypeId type) {
  return type == TYPE_BLOCK || type == TYPE_PAREN || (type >= TYPE_PATH && type <= TYPE_GET_PATH);
}

// The symbols of a context's words, in order.
bool words_of(NodeId context, std::vector<uint32_t>* out) {
  out->clear();
  SeriesBuffer* words = hash_table::get_words(*context::cell(context));
  const uint32_t count = words->cell_count();
  if (count > kLargestContext) return false;
  const Cell* cells = words->cells();
  for (uint32_t i = 0; i < count; ++i) out->push_back(cells[i].data2);
  return true;
}

bool same_words(NodeId context, const std::vector<uint32_t>& known) {
  SeriesBuffer* words = hash_table::get_words(*context::cell(context));
  if (words->cell_count() != known.size()) return false;
  const Cell* cells = words->cells();
  for (size_t i = 0; i < known.size(); ++i)
    if (cells[i].data2 != known[i]) return false;
  return true;
}

// Learning: the source's blocks and the copy's, side by side in the order
// the clone made them. False when the copy cannot be told apart from the
// source (a source cell bound to either context already).
struct Learner {
  Record* record;
  NodeId outer;
  NodeId inner;

  bool block(NodeId source_node, uint32_t index, NodeId copy_node, uint32_t parent, uint32_t place) {
    SeriesBuffer* source = memory::buffer_of(source_node);
    if (source->unit() != sizeof(Cell)) return false;
    const uint32_t total = source->cell_count();
    const uint32_t count = index > total ? 0 : total - index;
    SeriesBuffer* copy = memory::buffer_of(copy_node);
    if (copy->cell_count() != count) return false;
    const auto ordinal = static_cast<uint32_t>(record->blocks.size());
    record->blocks.push_back(
        {source_node, index, count, total, static_cast<uint32_t>(record->snapshot.size()), parent, place, 0, 0});
    const Cell* from = source->cells() + index;
    record->snapshot.insert(record->snapshot.end(), from, from + count);
    std::vector<Special> specials;
    for (uint32_t i = 0; i < count; ++i) {
      // Re-read: the vectors above may have grown, never the series.
      const Cell& kept = memory::buffer_of(source_node)->cells()[index + i];
      const Cell& made = memory::buffer_of(copy_node)->cells()[i];
      const TypeId type = kept.type();
      if (is_nested(type)) {
        const auto child = static_cast<uint32_t>(record->blocks.size());
        if (made.type() != type || !block(kept.data2, kept.data1, made.data2, ordinal, i)) return false;
        specials.push_back({i, child});
        continue;
      }
      if (!is_word(type)) continue;
      if (kept.data1 == outer || (inner != 0 && kept.data1 == inner)) return false;
      bool bound = true;
      if (made.data1 == outer) record->patches.push_back({ordinal, i, made.data3, false});
      else if (inner != 0 && made.data1 == inner) record->patches.push_back({ordinal, i, made.data3, true});
      else bound = false;
      if (bound) specials.push_back({i, kWordCell});
    }
    Block& noted = record->blocks[ordinal];
    noted.first_special = static_cast<uint32_t>(record->specials.size());
    noted.specials = static_cast<uint32_t>(specials.size());
    record->specials.insert(record->specials.end(), specials.begin(), specials.end());
    return true;
  }
};

// The cells a record's block holds now, from its index; null when its node
// was freed or its buffer is no longer the block of cells it recorded (its
// length changed), which no comparison with the snapshot can pass.
const Cell* recorded_cells(const Block& block) {
  if (memory::node_is_free(block.node)) return nullptr;
  SeriesBuffer* buffer = memory::buffer_of(block.node);
  if (buffer->unit() != sizeof(Cell) || buffer->cell_count() != block.total) return nullptr;
  return buffer->cells() + block.index;
}

// Whether every block recorded holds the cells it held. A record found so
// flags its blocks kReplayChecked, which every writer of them (and every
// rebinding) clears, moving memory::checked_code_writes: while the count
// is the one of its last check and each block still carries the flag, no
// cell of them has changed since, and they are not compared again. (A
// block freed and its node given to another buffer comes without the flag.)
bool unchanged(Record& record) {
  if (record.checked_writes == memory::checked_code_writes) {
    bool flagged = true;
    for (const Block& block : record.blocks)
      if (memory::node_is_free(block.node) ||
          (memory::buffer_of(block.node)->flags & series_flags::kReplayChecked) == 0) {
        flagged = false;
        break;
      }
    if (flagged) return true;
  }
  for (const Block& block : record.blocks) {
    const Cell* cells = recorded_cells(block);
    if (cells == nullptr) return false;
    if (block.count != 0 &&
        std::memcmp(cells, record.snapshot.data() + block.offset, size_t{block.count} * sizeof(Cell)) != 0)
      return false;
  }
  for (const Block& block : record.blocks) memory::buffer_of(block.node)->flags |= series_flags::kReplayChecked;
  record.checked_writes = memory::checked_code_writes;
  return true;
}

// Whether every block recorded holds the cells it held but for words bound
// since to other contexts, alike in kind and spelling: a func's body
// written in an object's block, which each make of the object binds to the
// new object before the func runs. The walk leaves such a word as it finds
// it (it binds by spelling alone, and this spelling is none of the
// contexts' words), so the copy takes it as it stands now: the snapshot is
// brought up to date. The frozen body made from the old snapshot is let
// go (a copy put off from it would hold the old bindings), as a learning
// anew would. The cells found so are kept (loose_cells): the next time,
// those alone are looked at one by one, the cells between compared whole.
// (The blocks are not flagged as unchanged flags them: the make that binds
// them again takes the walk for a flagged block.)
bool rebound_at_loose(Record& record, NodeId outer, bool* moved_any) {
  const std::vector<uint32_t>& loose = loose_cells[&record - records];
  const uint32_t* next = loose.data();
  const uint32_t* const end = next + loose.size();
  bool moved = false;
  for (const Block& block : record.blocks) {
    const Cell* cells = recorded_cells(block);
    if (cells == nullptr) return false;
    const Cell* known = record.snapshot.data() + block.offset;
    uint32_t from = 0;
    for (; next != end && *next < block.offset + block.count; ++next) {
      const uint32_t at = *next - block.offset;
      if (at > from && std::memcmp(cells + from, known + from, size_t{at - from} * sizeof(Cell)) != 0) return false;
      const Cell& held = cells[at];
      const Cell& kept = known[at];
      if (held.header != kept.header || held.data2 != kept.data2 || held.data1 == outer) return false;
      moved = moved || held.data1 != kept.data1 || held.data3 != kept.data3;
      from = at + 1;
    }
    if (block.count > from &&
        std::memcmp(cells + from, known + from, size_t{block.count - from} * sizeof(Cell)) != 0)
      return false;
  }
  *moved_any = moved;
  if (!moved) return true;
  next = loose.data();
  for (const Block& block : record.blocks) {
    const Cell* cells = memory::buffer_of(block.node)->cells() + block.index;
    Cell* known = record.snapshot.data() + block.offset;
    for (; next != end && *next < block.offset + block.count; ++next) {
      const uint32_t at = *next - block.offset;
      known[at].data1 = cells[at].data1;
      known[at].data3 = cells[at].data3;
    }
  }
  return true;
}

// The record's snapshot about to be replaced: the frozen body made from it
// let go, and a new generation for the copies made from the next one.
void let_go_old_snapshot(Record& record) {
  if (record.frozen != 0) let_go_frozen(record.frozen, false);
  record.frozen = 0;
  record.frozen_tried = false;
  record.whole = false;
  record.whole_copies = 0;
  ++record.generation;
  record.shape = ++shape_clock;
}

[[gnu::noinline]] bool rebound_only(Record& record, NodeId outer) {
  std::vector<uint32_t>& loose = loose_cells[&record - records];
  bool moved = false;
  if (!loose.empty() && rebound_at_loose(record, outer, &moved)) {
    if (moved) let_go_old_snapshot(record);
    return true;
  }
  loose.clear();
  for (const Block& block : record.blocks) {
    const Cell* cells = recorded_cells(block);
    if (cells == nullptr) return false;
    const Cell* known = record.snapshot.data() + block.offset;
    for (uint32_t i = 0; i < block.count; ++i) {
      const Cell& held = cells[i];
      const Cell& kept = known[i];
      if (held.header != kept.header || held.data2 != kept.data2) return false;
      if (held.data1 == kept.data1 && held.data3 == kept.data3) continue;
      if (!is_word(held.type()) || held.data1 == outer) return false;
      loose.push_back(block.offset + i);
    }
  }
  for (const Block& block : record.blocks) {
    if (block.count != 0)
      std::memcpy(record.snapshot.data() + block.offset, memory::buffer_of(block.node)->cells() + block.index,
                  size_t{block.count} * sizeof(Cell));
  }
  let_go_old_snapshot(record);
  return true;
}

// Whether a block tree holds what the record's source held but for the
// words the walk bound, whose kind and spelling alone count (the walk
// binds them by spelling, whatever they are bound to): a copy of it is
// then made and bound as the record makes one. With own, the tree is the
// source's own blocks (their words since bound elsewhere, as running
// `make self [...]` in a method binds the block's words to each object it
// makes); else it is a copy of the source, made by the walk or from the
// record (node, its head), whose nested blocks are its own, at their heads,
// compared in their turn.
bool same_as_copy(const Record& record, NodeId node, bool own) {
  const auto blocks = static_cast<uint32_t>(record.blocks.size());
  if (nodes.size() < blocks) nodes.resize(blocks);
  nodes[0] = node;
  for (uint32_t ordinal = 0; ordinal < blocks; ++ordinal) {
    const Block& block = record.blocks[ordinal];
    if (own) nodes[ordinal] = block.node;
    if (memory::node_is_free(nodes[ordinal])) return false;
    SeriesBuffer* buffer = memory::buffer_of(nodes[ordinal]);
    if (buffer->unit() != sizeof(Cell) || buffer->cell_count() != (own ? block.total : block.count)) return false;
    const Cell* cells = buffer->cells() + (own ? block.index : 0);
    const Cell* known = record.snapshot.data() + block.offset;
    uint32_t from = 0;
    for (uint32_t s = 0; s < block.specials; ++s) {
      const Special& special = record.specials[block.first_special + s];
      const uint32_t at = special.cell;
      if (at > from && std::memcmp(cells + from, known + from, size_t{at - from} * sizeof(Cell)) != 0) return false;
      const Cell& held = cells[at];
      if (held.header != known[at].header) return false;
      if (special.child == kWordCell) {
        if (held.data2 != known[at].data2) return false;
      } else if (own) {
        if (std::memcmp(&held, known + at, sizeof(Cell)) != 0) return false;
      } else {
        if (held.data1 != 0 || held.data3 != 0 || held.data2 == 0) return false;
        nodes[special.child] = held.data2;
      }
      from = at + 1;
    }
    if (block.count > from &&
        std::memcmp(cells + from, known + from, size_t{block.count - from} * sizeof(Cell)) != 0)
      return false;
  }
  return true;
}

// Copies made from a record, or by the walk for a record's source, by the
// copy's node: the record a copy of the copy may be made from. An entry
// is only a hint (same_as_copy decides): one overwritten or left over
// from a freed node costs a walk, nothing else.
struct Lineage {
  NodeId copy = 0;
  uint32_t record = 0;
};
constexpr uint32_t kLineages = 512;
Lineage lineages[kLineages];

Lineage& lineage_for(NodeId node) { return lineages[(node * 2654435761u) >> 23 & (kLineages - 1)]; }

void note_lineage(NodeId copy, const Record& record) {
  Lineage& lineage = lineage_for(copy);
  lineage.copy = copy;
  lineage.record = static_cast<uint32_t>(&record - records);
}

// Copies the walk made of a body no record stood for, by node: a copy of
// one of them (`copy obj` of a copy, `make self [...]` run by a method of
// an object made so) is learnt at once, as the body's third copy would
// be, since its family has been copied before. A copy the walk makes of
// such a copy is not noted in turn: a family whose copies keep failing
// their record is learnt every other copy at most.
constexpr uint32_t kWalkedCopies = 256;
NodeId walked_copies[kWalkedCopies];

NodeId& walked_slot(NodeId node) { return walked_copies[(node * 2654435761u) >> 24 & (kWalkedCopies - 1)]; }

// The outer words a replay found in the context an OuterWords holds (its
// serial): the other methods of the same object compare their records'
// with these, not with the context's table again. They are a record's
// or frozen body's word list, named where it lies: it stands while
// words_learnt stays.
uint64_t checked_held = 0;
uint64_t checked_learnt = 0;
const std::vector<uint32_t>* checked_words = nullptr;

[[gnu::always_inline]] inline bool same_outer_words(NodeId outer, const std::vector<uint32_t>& known,
                                                    uint64_t held) {
  if (held != 0 && held == checked_held && checked_learnt == words_learnt)
    return &known == checked_words ||
           (known.size() == checked_words->size() &&
            std::memcmp(known.data(), checked_words->data(), known.size() * sizeof(uint32_t)) == 0);
  if (!same_words(outer, known)) return false;
  if (held != 0) {
    checked_held = held;
    checked_learnt = words_learnt;
    checked_words = &known;
  }
  return true;
}

}  // namespace

namespace {
// Whether the record stands for a copy of the block bound to outer and to
// an inner context holding inner_words' words (0: none).
const Record* ready_record(const Cell* block, NodeId outer, NodeId inner_words, bool self_flag, uint64_t held) {
  Record* record = &record_for(block->data2);
  bool own = true;
  if (record->source != block->data2 || record->blocks.empty() || record->blocks[0].index != block->data1) {
    // A copy of a body learnt (an object made from an object made so):
    // copied as its source is, while it holds what a copy of it holds.
    const Lineage& lineage = lineage_for(block->data2);
    if (lineage.copy != block->data2 || block->data1 != 0) return nullptr;
    record = &records[lineage.record];
    if (record->source == 0 || record->blocks.empty()) return nullptr;
    own = false;
  }
  if (record->self_flag != self_flag || record->has_inner != (inner_words != 0)) return nullptr;
  if (!same_outer_words(outer, record->outer_words, held) ||
      (inner_words != 0 && !same_words(inner_words, record->inner_words)))
    return nullptr;
  if (!own) {
    if (!same_as_copy(*record, block->data2, false)) return nullptr;
  } else if (!unchanged(*record)) {
    // A record whose words were found bound elsewhere before looks at
    // those first (they are most often moved again: see rebound_only).
    if (loose_cells[record - records].empty() ? !same_as_copy(*record, 0, true) && !rebound_only(*record, outer)
                              : !rebound_only(*record, outer) && !same_as_copy(*record, 0, true))
      return nullptr;
  }
  return record;
}

// By node, in a range as large as the node slots' reserved at the first
// body made from a record (pages are touched only where entries are): the
// source's block each nested block or paren of such a body was made from.
// Never cleared: an entry is trusted only while its node's buffer carries
// series_flags::kMadeAsRecorded, which a node given to another buffer
// comes without, and which fill_blocks sets only as it writes the entry
// anew (nested_source).
NodeId* nested_sources = nullptr;
bool nested_sources_refused = false;

// (Refused: copies' nested blocks are compiled each their own.)
bool reserve_nested_sources() {
  if (nested_sources == nullptr && !nested_sources_refused) {
    nested_sources = static_cast<NodeId*>(memory::reserve_node_table(sizeof(NodeId)));
    nested_sources_refused = nested_sources == nullptr;
  }
  return nested_sources != nullptr;
}

// The record's blocks made again in the nodes given (fresh, empty, one
// per block, by ordinal): each as block::clone_deep makes it (its cells
// from the source's index, at its exact size, one cell at least), patched,
// and named by its cell in the block holding it (that block made before
// it).
template <typename Shape>
[[gnu::always_inline]] inline void fill_blocks(const Shape& record, NodeId outer, NodeId inner,
                                               const NodeId* made_nodes) {
  const Patch* patch = record.patches.data();
  const Patch* const patches_end = patch + record.patches.size();
  const Cell* const snapshot = record.snapshot.data();
  const NodeId contexts[2] = {outer, inner};
  const Block* const blocks = record.blocks.data();
  const auto count = static_cast<uint32_t>(record.blocks.size());
  for (uint32_t ordinal = 0; ordinal < count; ++ordinal) {
    const Block& known = blocks[ordinal];
    SeriesBuffer* buffer = memory::buffer_of(made_nodes[ordinal]);
    Cell* cells = buffer->cells();
    if (known.count != 0) std::memcpy(cells, snapshot + known.offset, size_t{known.count} * sizeof(Cell));
    buffer->tail = known.count * sizeof(Cell);
    buffer->flags |= series_flags::kMadeAsRecorded;
    for (; patch != patches_end && patch->block == ordinal; ++patch) {
      Cell& cell = cells[patch->cell];
      cell.data1 = contexts[patch->inner];
      cell.data3 = patch->index;
    }
    if (ordinal == 0) continue;
    Cell& holder = memory::buffer_of(made_nodes[known.parent])->cells()[known.place];
    holder.data1 = 0;
    holder.data2 = made_nodes[ordinal];
    holder.data3 = 0;
  }
}

// Each nested block or paren of a body just made (Shape::nested) noted
// with the source's block it was made from (nested_sources).
template <typename Shape>
[[gnu::always_inline]] inline void note_nested_sources(const Shape& shape, const NodeId* made_nodes) {
  if (nested_sources == nullptr) return;
  for (const uint32_t ordinal : shape.nested) nested_sources[made_nodes[ordinal]] = shape.blocks[ordinal].node;
}
}  // namespace

Cell* copy(const Cell* block, NodeId outer, NodeId inner, bool self_flag, uint64_t held) {
  const Record* found = ready_record(block, outer, inner, self_flag, held);
  if (found == nullptr) return nullptr;
  const Record& record = *found;
  // The blocks are made one by one, the first named at once by a cell on
  // the stack; nothing collects until they are all filled (allocation only
  // asks for a collection).
  Cell* made = stack::push_slot();
  *made = none::value;
  const auto blocks = static_cast<uint32_t>(record.blocks.size());
  if (nodes.size() < blocks) nodes.resize(blocks);
  for (uint32_t ordinal = 0; ordinal < blocks; ++ordinal)
    nodes[ordinal] = memory::alloc_cells(std::max(record.blocks[ordinal].count, 1u));
  fill_blocks(record, outer, inner, nodes.data());
  note_nested_sources(record, nodes.data());
  *made = make_cell(block->type(), 0, nodes[0], 0);
  note_lineage(nodes[0], record);
  note_made(nodes[0], static_cast<uint32_t>(found - records), 0, outer, inner, record.shape);
  return made;
}

namespace {
// Whether a snapshot cell names no series nor context the collector must
// keep (a word of the global context or none, or a value held in its cell).
bool names_nothing(const Cell& cell) {
  const TypeId type = cell.type();
  if (type >= TYPE_WORD && type <= TYPE_ISSUE) return cell.data1 == 0 || cell.data1 == context::global();
  switch (type) {
    case TYPE_UNSET:
    case TYPE_NONE:
    case TYPE_LOGIC:
    case TYPE_CHAR:
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_PAIR:
    case TYPE_PERCENT:
    case TYPE_TUPLE:
    case TYPE_TIME:
      return true;
    default:
      return false;
  }
}

// The record's body frozen for copies put off, made at its first such
// copy; 0 when the body cannot be (see Frozen).
uint32_t frozen_of(Record& record) {
  if (!record.frozen_tried) {
    record.frozen_tried = true;
    auto frozen = std::make_unique<Frozen>();
    for (const Block& block : record.blocks) {
      const Cell* known = record.snapshot.data() + block.offset;
      const Special* special = record.specials.data() + block.first_special;
      const Special* const specials_end = special + block.specials;
      for (uint32_t i = 0; i < block.count; ++i) {
        if (special != specials_end && special->cell == i) {
          ++special;
          continue;
        }
        if (!names_nothing(known[i])) frozen->named.push_back(known[i]);
      }
    }
    if (!mark_hooked) {
      mark_hooked = true;
      collector::add_mark_hook(mark_frozen);
    }
    frozen->current = true;
    frozen->block_counts.assign(record.method_counts.begin() + 1, record.method_counts.end());
    frozen->blocks = record.blocks;
    frozen->snapshot = record.snapshot;
    frozen->patches = record.patches;
    frozen->nested = record.nested;
    frozen->outer_words = record.outer_words;
    frozen->inner_words = record.inner_words;
    frozen->has_inner = record.has_inner;
    frozen->source = record.source;
    frozen->slot = static_cast<uint32_t>(&record - records);
    frozen->generation = record.generation;
    frozen->shape = record.shape;
    uint32_t index;
    if (!free_frozen.empty()) {
      index = free_frozen.back();
      free_frozen.pop_back();
      frozen_pool[index] = std::move(frozen);
    } else {
      index = static_cast<uint32_t>(frozen_pool.size());
      frozen_pool.push_back(std::move(frozen));
    }
    record.frozen = index;
  }
  return record.frozen;
}

// The frozen body of each method copy whose body is put off (its index in
// the pool, 0 for none), by the node of its info block, in a range as
// large as the node slots' reserved at the first such copy (pages are
// touched only where entries are); the nodes listed, for the sweep.
uint32_t* deferred = nullptr;
void sweep_deferred();
bool deferred_refused = false;
std::vector<NodeId> deferred_nodes;

// (Refused: every copy is made whole, as before.)
bool reserve_deferred() {
  if (deferred == nullptr && !deferred_refused) {
    deferred = static_cast<uint32_t*>(memory::reserve_node_table(sizeof(uint32_t)));
    deferred_refused = deferred == nullptr;
    if (deferred != nullptr) collector::add_sweep_hook(sweep_deferred);
  }
  return deferred != nullptr;
}

// Drops the entries of info blocks the collection frees (and of bodies
// made since), before their nodes can come back as others'.
void sweep_deferred() {
  size_t kept = 0;
  for (const NodeId node : deferred_nodes) {
    const uint32_t index = deferred[node];
    if (index == 0) continue;
    if (collector::is_marked(node)) {
      deferred_nodes[kept++] = node;
    } else {
      deferred[node] = 0;
      let_go_frozen(index, true);
    }
  }
  deferred_nodes.resize(kept);
}

// A copy of the method for outer whose body is put off: its context and
// its info block made in one step, the info block's body cell naming the
// object the body will be bound to. The context holds the method's word
// table, not a copy (context::finish_shared_words): nothing but adding a
// word tells the two apart, and most such copies are never called.
[[gnu::always_inline]] inline void defer_method(const Cell& function, const Cell& source_cell, NodeId outer,
                                                uint32_t frozen, Cell* made) {
  static constexpr uint32_t kCounts[2] = {2, function::kInfoCells};
  NodeId made_nodes[2];
  memory::alloc_cell_group(kCounts, 2, made_nodes);
  const NodeId context = context::finish_shared_words(made_nodes[0], source_cell, context::kFunctionKind);
  const NodeId info = made_nodes[1];
  *made = make_cell(TYPE_FUNCTION | (function.header & 0x0600), context, function.data2, info);
  *context::in_line::self_cell(context) = *made;
  SeriesBuffer* info_buffer = memory::buffer_of(info);
  Cell* info_cells_at = info_buffer->cells();
  for (uint32_t i = 0; i < function::kInfoCells; ++i) info_cells_at[i] = make_cell(TYPE_UNSET);
  info_buffer->tail = function::kInfoCells * sizeof(Cell);
  info_cells_at[function::kInfoBody] = make_cell(TYPE_OBJECT | function::kDeferredBody, outer, 0, 0);
  deferred[info] = frozen;
  Frozen& body = *frozen_pool[frozen];
  ++body.uses;
  if (++body.put_offs > 4096) {
    body.put_offs /= 2;
    body.made /= 2;
  }
  deferred_nodes.push_back(info);
}

// A method whose body is put off copied for another object: put off in
// its turn, from the same frozen body, while both contexts hold the words
// it was frozen for (the copy the body would be is a copy of that body).
bool copy_deferred(const Cell& function, NodeId outer, uint64_t held, Cell* made) {
  if (deferred == nullptr || deferred[function.data3] == 0) return false;
  const uint32_t index = deferred[function.data3];
  const Frozen& frozen = *frozen_pool[index];
  const NodeId source_context = function.data1;
  const Cell source_cell = *context::cell(source_context);
  if ((source_cell.header & flags::kStackValues) == 0) return false;
  const bool has_inner = context::in_line::word_count(source_context) != 0;
  if (has_inner != frozen.has_inner) return false;
  if (!same_outer_words(outer, frozen.outer_words, held) ||
      (has_inner && !same_words(source_context, frozen.inner_words)))
    return false;
  defer_method(function, source_cell, outer, index, made);
  return true;
}
}  // namespace

void make_deferred_body(const Cell& function) {
  const NodeId info = function.data3;
  Cell* const info_cells = memory::buffer_of(info)->cells();
  const Cell marker = info_cells[function::kInfoBody];
  if (!function::is_deferred_body(marker)) return;
  const uint32_t index = deferred[info];
  deferred[info] = 0;
  Frozen& body = *frozen_pool[index];
  const auto blocks = static_cast<uint32_t>(body.blocks.size());
  if (nodes.size() < blocks) [[unlikely]] nodes.resize(blocks);
  NodeId* const made_nodes = nodes.data();
  // The blocks in one step, as the copy would have made them. Nothing
  // collects until the body is whole: allocation only asks for a
  // collection, and moves no buffer (info_cells stands).
  memory::alloc_cell_group(body.block_counts.data(), blocks, made_nodes);
  fill_blocks(body, marker.data1, body.has_inner ? function.data1 : 0, made_nodes);
  note_nested_sources(body, made_nodes);
  const NodeId head = made_nodes[0];
  info_cells[function::kInfoBody] = make_cell(TYPE_BLOCK, 0, head, 0);
  const Record& record = records[body.slot];
  if (record.generation == body.generation && record.source == body.source) note_lineage(head, record);
  note_made(head, body.slot, index, marker.data1, body.has_inner ? function.data1 : 0, body.shape);
  const NodeId source = body.source;
  ++body.made;
  // The copy no longer needs its frozen body (let_go_frozen's common case
  // inline: a body its record still stands for stays).
  if (--body.uses == 0 && !body.current) {
    frozen_pool[index].reset();
    free_frozen.push_back(index);
    ++words_learnt;  // its word lists go
  }
  function::note_body_copy(head, source);
}

bool copy_method(const Cell& function, NodeId outer, uint64_t held, Cell* made) {
  const Cell body = memory::buffer_of(function.data3)->cells()[0];
  if (function::is_deferred_body(body)) return copy_deferred(function, outer, held, made);
  if (!body.is(TYPE_BLOCK)) return false;
  const NodeId source_context = function.data1;
  const Cell source_cell = *context::cell(source_context);
  // A function's context keeps its values on the stack: there is no
  // values block to copy along.
  if ((source_cell.header & flags::kStackValues) == 0) return false;
  const bool has_inner = context::in_line::word_count(source_context) != 0;
  // The new context holds the words of the method's: its look-ups are
  // those of the method's context.
  const Record* found = ready_record(&body, outer, has_inner ? source_context : 0, true, held);
  if (found == nullptr) return false;
  // Most methods of a new object are never called: the body is made when
  // first read.
  Record& learnt = records[found - records];
  if (!learnt.whole || ++learnt.whole_copies >= kProbe) {
    learnt.whole_copies = 0;
    const uint32_t frozen = reserve_deferred() ? frozen_of(learnt) : 0;
    learnt.whole = frozen == 0 || !put_off(*frozen_pool[frozen]);
    if (!learnt.whole) {
      defer_method(function, source_cell, outer, frozen, made);
      return true;
    }
  }
  const Record& record = *found;
  // The context's three series (as context::copy_words copies them), the
  // info block and the body's blocks, in one step. Nothing collects until
  // the function is whole: allocation only asks for a collection.
  const hash_table::Record* source_table = hash_table::record_of(source_cell.data1);
  const NodeId sources[3] = {source_context, source_cell.data1, static_cast<NodeId>(source_table->block)};
  NodeId copies[3];
  const auto blocks = static_cast<uint32_t>(record.blocks.size());
  if (nodes.size() < blocks + 1) nodes.resize(blocks + 1);
  memory::copy_series_group_with_cells(sources, 3, record.method_counts.data(), blocks + 1, copies, nodes.data());
  const NodeId context = context::finish_copied_words(copies, source_cell, context::kFunctionKind, true);
  const NodeId info = nodes[0];
  const NodeId* body_nodes = nodes.data() + 1;
  fill_blocks(record, outer, has_inner ? context : 0, body_nodes);
  note_nested_sources(record, body_nodes);
  // The function as function::push makes it for the method's interface,
  // the new context and the body copy.
  *made = make_cell(TYPE_FUNCTION | (function.header & 0x0600), context, function.data2, info);
  *context::in_line::self_cell(context) = *made;
  SeriesBuffer* info_buffer = memory::buffer_of(info);
  Cell* info_cells = info_buffer->cells();
  for (uint32_t i = 0; i < function::kInfoCells; ++i) info_cells[i] = make_cell(TYPE_UNSET);
  info_buffer->tail = function::kInfoCells * sizeof(Cell);
  info_cells[function::kInfoBody] = make_cell(body.type(), 0, body_nodes[0], 0);
  note_lineage(body_nodes[0], record);
  note_made(body_nodes[0], static_cast<uint32_t>(found - records), 0, outer, has_inner ? context : 0, record.shape);
  return true;
}

namespace {
// Whether the blocks from head still hold what fill_blocks made of the
// shape (each carrying series_flags::kMadeAsRecorded, which every writer
// and rebinding clears), head being the body made_body_slot notes: its
// nested blocks read from their places in the blocks holding them.
// nodes: outer, inner, then the blocks by ordinal.
template <typename Shape>
bool holds_as_made(const Shape& shape, NodeId head, NodeId outer, NodeId inner, std::vector<NodeId>* nodes) {
  const auto blocks = static_cast<uint32_t>(shape.blocks.size());
  nodes->resize(size_t{blocks} + 2);
  NodeId* const slots = nodes->data();
  slots[0] = outer;
  slots[1] = inner;
  for (uint32_t ordinal = 0; ordinal < blocks; ++ordinal) {
    const Block& block = shape.blocks[ordinal];
    const NodeId node =
        ordinal == 0 ? head : memory::buffer_of(slots[2 + block.parent])->cells()[block.place].data2;
    if (node == 0 || memory::node_is_free(node)) return false;
    const SeriesBuffer* buffer = memory::buffer_of(node);
    if ((buffer->flags & series_flags::kMadeAsRecorded) == 0 || buffer->cell_count() != block.count) return false;
    slots[2 + ordinal] = node;
  }
  return true;
}
}  // namespace

uint64_t made_shape(NodeId head, std::vector<NodeId>* nodes) {
  const MadeBody& made = made_body_slot(head);
  if (made.head != head || made.shape == 0) return 0;
  if (made.frozen != 0 && made.frozen < frozen_pool.size()) {
    const Frozen* frozen = frozen_pool[made.frozen].get();
    if (frozen != nullptr && frozen->shape == made.shape)
      return holds_as_made(*frozen, head, made.outer, made.inner, nodes) ? made.shape : 0;
  }
  const Record& record = records[made.slot];
  if (record.shape != made.shape || record.source == 0) return 0;
  return holds_as_made(record, head, made.outer, made.inner, nodes) ? made.shape : 0;
}

NodeId nested_source(NodeId node) {
  if (nested_sources == nullptr || (memory::buffer_of(node)->flags & series_flags::kMadeAsRecorded) == 0) return 0;
  return nested_sources[node];
}

void learn(const Cell* block, const Cell* copy, NodeId outer, NodeId inner, bool self_flag) {
  Record& record = record_to_learn(block->data2);
  const bool walked_copy = walked_slot(block->data2) == block->data2;
  if (record.candidate != block->data2) {
    record.candidate = block->data2;
    record.sightings = walked_copy ? kSightings - 1 : 0;
  }
  if (++record.sightings < kSightings) {
    if (!walked_copy) walked_slot(copy->data2) = copy->data2;
    return;
  }
  record.source = 0;
  ++words_learnt;  // its word lists are written below
  let_go_old_snapshot(record);
  record.checked_writes = 0;
  record.blocks.clear();
  record.snapshot.clear();
  record.patches.clear();
  record.specials.clear();
  record.nested.clear();
  loose_cells[&record - records].clear();
  record.self_flag = self_flag;
  record.has_inner = inner != 0;
  if (!words_of(outer, &record.outer_words)) return;
  if (inner != 0 && !words_of(inner, &record.inner_words)) return;
  Learner learner{&record, outer, inner};
  if (!learner.block(block->data2, block->data1, copy->data2, 0, 0)) {
    record.blocks.clear();
    return;
  }
  // In the order the clone makes the blocks (a block's patches after a
  // block in it were noted after that block's).
  std::stable_sort(record.patches.begin(), record.patches.end(),
                   [](const Patch& a, const Patch& b) { return a.block < b.block; });
  record.nested.clear();
  if (reserve_nested_sources()) {
    for (uint32_t ordinal = 1; ordinal < record.blocks.size(); ++ordinal) {
      const Block& nested = record.blocks[ordinal];
      const TypeId type = record.snapshot[record.blocks[nested.parent].offset + nested.place].type();
      if (type == TYPE_BLOCK || type == TYPE_PAREN) record.nested.push_back(ordinal);
    }
  }
  record.method_counts.assign(1, function::kInfoCells);
  for (const Block& noted : record.blocks) record.method_counts.push_back(noted.count);
  record.source = block->data2;
  record.learnt_at = ++record_clock;
  note_lineage(copy->data2, record);
}

}  // namespace kel::context::replay
