// Hash tables (see hash_table.h for the record, the bucket scheme and the
// kinds).
//
// Every routine here works with node ids and 0-based indexes and re-reads a
// buffer's address after anything that may allocate: growing the indexed
// block, the arrays, or a duplicate list. Comparisons go through the
// datatypes' compare handlers on copies of the cells, so a handler never
// sees a pointer into a buffer that the table is about to touch.
//
// Invariants kept by every operation:
// - occupied counts live plus deleted buckets and stays below buckets (an
//   insertion resizes first once it reaches upper), so every probe meets an
//   empty bucket;
// - hash!: a live slot names one cell index or a non-empty duplicate list;
//   the cell-to-bucket array names, for every indexed cell, the 1-based
//   bucket that holds its index (-1 for a cell that is not indexed), so a
//   cell can leave the table without its key being hashed again (its key may
//   have changed since it was put);
// - map!: the bucket of a key stays live when its entry is removed (the
//   value cell's header 0 marks the removal), and size counts live entries;
// - symbol tables: the canonical spelling of a name is always met before its
//   case variants on their common probe path (records are only appended, and
//   a resize re-inserts them in record order).
#include "runtime/hash_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "runtime/symbol_table.h"
#include "runtime/actions.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/array.h"
#include "runtime/case_folding.h"
#include "runtime/errors.h"
#include "runtime/string_units.h"
#include "runtime/series_tail.h"

namespace kel::hash_table {

namespace {

// An internal string view whose third data word, when not negative, limits
// the hashed text to that many code points.
constexpr TypeId kStringSliceType = 56;

constexpr double kLoadFactor = 0.77;
// A map! whose keys are mostly of a type compared by more than its hash
// (texts, pairs, blocks) grows when half its buckets are taken: at the load
// factor a lookup meets another key in its first bucket about a third of
// the time and walks on to compare more keys, at half far less often. Its
// buckets cost 8 bytes and 2 bits each beside the 32 bytes of each pair,
// so the room this takes is small. Keys an identity decides (integers,
// chars, words: identity_of) are told apart in their first bucket cheaply,
// so a map of them keeps the load factor and grows, and rehashes, less
// often. A few of the keys tell which (kMapKeysSampled). (A map made at a
// size keeps the load factor's count at first: only its growth takes this
// bound.)
constexpr double kMapGrowthLoad = 0.5;
constexpr size_t kMapKeysSampled = 16;

// --- Record and arrays ------------------------------------------------------------

Record* rec(NodeId table) { return reinterpret_cast<Record*>(memory::buffer_of(table)->head_ptr()); }

NodeId node_field(int32_t field) { return static_cast<NodeId>(field); }

// A map!'s arrays share one node, after its record at first (see
// map_arrays_at): the record's otherwise unused indexes and duplicates
// fields hold the byte offsets of the slot and status arrays there.
// Code that knows the kind reads them as status_of<map>, slots_of<map>.
template <bool map>
[[gnu::always_inline]] inline uint8_t* status_of(const Record* r) {
  uint8_t* head = memory::buffer_of(node_field(r->flags))->head_ptr();
  return map ? head + r->duplicates : head;
}
template <bool map>
[[gnu::always_inline]] inline int32_t* slots_of(const Record* r) {
  uint8_t* head = memory::buffer_of(node_field(r->slots))->head_ptr();
  return reinterpret_cast<int32_t*>(map ? head + r->indexes : head);
}
[[gnu::always_inline]] inline uint8_t* status_array(const Record* r) {
  return r->kind == kMap ? status_of<true>(r) : status_of<false>(r);
}
[[gnu::always_inline]] inline int32_t* slot_array(const Record* r) {
  return r->kind == kMap ? slots_of<true>(r) : slots_of<false>(r);
}
uint32_t status_bytes(const Record* r) { return (static_cast<uint32_t>(r->buckets) + 3) / 4; }
SeriesBuffer* block_buffer(const Record* r) { return memory::buffer_of(node_field(r->block)); }
Cell* block_cells(const Record* r) { return block_buffer(r)->cells(); }
uint32_t block_length(const Record* r) { return block_buffer(r)->cell_count(); }

uint32_t round_up_power_of_two(uint64_t n) {
  uint64_t p = 4;
  while (p < n) p <<= 1;
  if (p > 0x40000000u) fire(ErrorId::internal_no_memory);
  return static_cast<uint32_t>(p);
}

// A byte series of n bytes, all of them used, each set to byte.
NodeId make_filled(uint32_t n, uint8_t byte) {
  NodeId node = memory::alloc_bytes_filled(n == 0 ? 4 : n, byte);
  return node;
}
NodeId make_status(uint32_t buckets) { return make_filled((buckets + 3) / 4, 0xAA); }
// The slot array; a map!'s holds each bucket's key hash after its slots.
NodeId make_slots(uint32_t buckets, int32_t kind) { return make_filled(buckets * (kind == kMap ? 8 : 4), 0); }

// A byte series of n bytes, all of them used, left as they come.
NodeId make_unfilled(uint32_t n) {
  NodeId node = memory::alloc_bytes(n);
  SeriesBuffer* b = memory::buffer_of(node);
  b->tail = b->offset + n;
  return node;
}

// The record's room in a map!'s table node, ahead of its first arrays.
constexpr uint32_t kRecordRoom = 48;
static_assert(sizeof(Record) <= kRecordRoom);

// A map!'s arrays for the bucket count, at offset in a node of
// offset + map_arrays_bytes bytes (at 0 in a node of their own, after the
// record in the table's node): the slots, each bucket's key hash, then
// the status bits, all buckets empty. The record then names the node as
// both flags and slots, with the offsets in indexes and duplicates.
uint32_t map_arrays_bytes(uint32_t buckets) { return buckets * 8 + (buckets + 3) / 4; }
void map_arrays_at(Record* r, NodeId node, uint32_t offset, uint32_t buckets) {
  uint8_t* head = memory::buffer_of(node)->head_ptr() + offset;
  std::memset(head, 0, buckets * 8);
  std::memset(head + buckets * 8, 0xAA, (buckets + 3) / 4);
  r->flags = r->slots = static_cast<int32_t>(node);
  r->indexes = static_cast<int32_t>(offset);
  r->duplicates = static_cast<int32_t>(offset + buckets * 8);
}

// hash!: the cell-to-bucket array (int32 per cell, -1 = not indexed).
int32_t* index_array(const Record* r) {
  return reinterpret_cast<int32_t*>(memory::buffer_of(node_field(r->indexes))->head_ptr());
}
uint32_t index_length(const Record* r) { return memory::buffer_of(node_field(r->indexes))->used() / 4; }

NodeId make_index_array(uint32_t cells) {
  NodeId node = make_filled(cells * 4, 0xFF);
  memory::buffer_of(node)->set_unit(4);
  return node;
}

// Makes the cell-to-bucket array at least n entries long, new entries -1.
void ensure_index_length(NodeId table, uint32_t n) {
  Record* r = rec(table);
  uint32_t length = index_length(r);
  if (length >= n) return;
  uint32_t wanted = std::max(n, length * 2);
  SeriesBuffer* b = memory::buffer_of(node_field(r->indexes));
  if (b->offset + uint64_t{wanted} * 4 > b->size) b = memory::expand_series(b, wanted * 4);
  std::memset(b->tail_ptr(), 0xFF, wanted * 4 - b->used());
  b->tail = b->offset + wanted * 4;
}

// map!: the hash of each live bucket's key, after the slots in the slot
// array, so that a probe passes the keys of other hashes without comparing
// them and a resize places the keys without hashing them again.
[[gnu::always_inline]] inline uint32_t* key_hashes(const Record* r) {
  return reinterpret_cast<uint32_t*>(slots_of<true>(r) + r->buckets);
}

// hash!: duplicate list k (1-based) and its elements.
NodeId list_node(const Record* r, int32_t k) {
  return static_cast<NodeId>(array::pick_int(node_field(r->duplicates), static_cast<uint32_t>(k)));
}
uint32_t list_length(NodeId list) { return memory::buffer_of(list)->used() / 4; }
int32_t* list_elements(NodeId list) { return reinterpret_cast<int32_t*>(memory::buffer_of(list)->head_ptr()); }

// The first cell index a live hash! slot names.
int32_t first_index_of_slot(const Record* r, int32_t slot) {
  if (slot >= 0) return slot;
  return list_elements(list_node(r, -slot))[0];
}

// --- Rooting -------------------------------------------------------------------------

// Keeps series on the evaluation stack while more is allocated, so that a
// collection during the build keeps them; the stack top is restored on the
// way out. A table is held as a hash! cell naming it in its third word.
class StackRoots {
 public:
  StackRoots() : top_(stack::top) {}
  ~StackRoots() { stack::top = top_; }
  StackRoots(const StackRoots&) = delete;
  StackRoots& operator=(const StackRoots&) = delete;
  void table(NodeId table) { stack::push(make_cell(TYPE_HASH, 0, 0, table)); }
  void series(NodeId node) { stack::push(make_cell(TYPE_BINARY, 0, node, 0)); }

 private:
  Cell* top_;
};

// --- Probing ---------------------------------------------------------------------

// Where an insertion probe stopped: at the live bucket whose entry matched,
// or, when none did, at the bucket a new entry takes (the first deleted
// bucket on the path, else the empty one that ended it).
struct InsertionProbe {
  bool matched = false;
  uint32_t bucket = 0;
};

// Walks a key's probe path for an insertion, offering each live bucket's
// slot to matches(slot), or to matches(slot, bucket) when it takes both. The
// record and its arrays are read afresh at each step, so matches may compare
// through handlers that allocate; with arrays_held, matches allocates
// nothing and they are read once.
template <bool arrays_held = false, bool map = false, class Matches>
InsertionProbe probe_for_insertion(NodeId table, uint32_t hash, Matches&& matches) {
  Record* r = rec(table);
  const uint8_t* status = status_of<map>(r);
  const int32_t* slots = slots_of<map>(r);
  ProbeWalk walk(hash, static_cast<uint32_t>(r->buckets));
  int32_t first_deleted = -1;
  for (;;) {
    if constexpr (!arrays_held) {
      r = rec(table);
      status = status_of<map>(r);
      slots = slots_of<map>(r);
    }
    uint32_t state = get_status(status, walk.bucket);
    if (state == kEmpty) break;
    if (state == kDeleted) {
      if (first_deleted < 0) first_deleted = static_cast<int32_t>(walk.bucket);
    } else if constexpr (std::is_invocable_v<Matches, int32_t, uint32_t>) {
      if (matches(slots[walk.bucket], walk.bucket)) return {true, walk.bucket};
    } else if (matches(slots[walk.bucket])) {
      return {true, walk.bucket};
    }
    if (!walk.advance()) break;
  }
  return {false, first_deleted >= 0 ? static_cast<uint32_t>(first_deleted) : walk.bucket};
}

// Makes the bucket an insertion probe chose live, naming the slot (a cell
// index or an entry offset), and counts it.
template <bool map = false>
[[gnu::always_inline]] inline void claim_bucket(Record* r, uint32_t bucket, int32_t slot) {
  uint8_t* status = status_of<map>(r);
  if (get_status(status, bucket) == kEmpty) ++r->occupied;
  set_status(status, bucket, kLive);
  slots_of<map>(r)[bucket] = slot;
  ++r->size;
}

// map!: claim_bucket, also recording the key's hash.
[[gnu::always_inline]] inline void claim_map_bucket(Record* r, uint32_t bucket, int32_t slot, uint32_t hash) {
  claim_bucket<true>(r, bucket, slot);
  reinterpret_cast<uint32_t*>(slots_of<true>(r) + r->buckets)[bucket] = hash;
}

// map! keys: word kinds are looked up as set-word!.
Cell normalized_map_key(const Cell& key) {
  Cell copy = key;
  switch (key.type()) {
    case TYPE_WORD:
    case TYPE_LIT_WORD:
    case TYPE_GET_WORD:
      copy.set_type(TYPE_SET_WORD);
      break;
    default:
      break;
  }
  return copy;
}


// Two integers are equal under every comparison when their values are: the
// commonest keys are compared without the datatype's dispatch, which is the
// only way a comparison reaches code that may allocate.
bool plainly_comparable(const Cell& a, const Cell& b) { return a.is(TYPE_INTEGER) && b.is(TYPE_INTEGER); }

// Two texts of one type holding the same characters from their indexes,
// both one byte per character: the commonest match of a text key, known
// equal without the datatype's comparison (under every comparison but
// /same, which asks for one series).
bool same_narrow_text(const Cell& a, const Cell& b) {
  if (a.type() != b.type() || !hashed_as_text(a.type()) || a.data2 == 0 || b.data2 == 0) return false;
  const SeriesBuffer* x = memory::buffer_of(a.data2);
  const SeriesBuffer* y = memory::buffer_of(b.data2);
  if (x->unit() != 1 || y->unit() != 1) return false;
  uint32_t x_start = std::min(a.data1, x->used());
  uint32_t y_start = std::min(b.data1, y->used());
  uint32_t length = x->used() - x_start;
  return length == y->used() - y_start &&
         std::memcmp(x->data() + x->offset + x_start, y->data() + y->offset + y_start, length) == 0;
}

// Two keys of one word kind (word! to refinement!, which compare alike)
// under a comparison their symbols decide: the same symbol is equal under
// each, the case-insensitive ones also take one canonical symbol. /same
// asks for one binding as well and goes to the datatype.
[[gnu::always_inline]] inline bool words_decided_by_symbol(const Cell& a, const Cell& b, int32_t op) {
  return a.type() == b.type() && a.type() >= TYPE_WORD && a.type() <= TYPE_REFINEMENT &&
         (op == kCmpStrictEqual || op == kCmpEqual || op == kCmpFind);
}

// Symbol 0 names nothing (a word cell not made from a name): it hashes as
// itself rather than reading before the first record.
uint32_t resolve_symbol(uint32_t id) { return id == 0 ? 0 : symbol::resolve(id); }

// Whether keys_equal answers without the datatype's comparison, the only
// way a comparison reaches code that may allocate.
[[gnu::always_inline]] inline bool compared_inline(const Cell& a, const Cell& b, int32_t op) {
  return plainly_comparable(a, b) || words_decided_by_symbol(a, b, op);
}

[[gnu::noinline]] bool keys_equal_by_type(Cell a, Cell b, int32_t op) {
  if (op != kCmpSame && same_narrow_text(a, b)) return true;
  return actions::compare_value(&a, &b, op) == 0;
}
[[gnu::always_inline]] inline bool keys_equal(const Cell& a, const Cell& b, int32_t op) {
  if (plainly_comparable(a, b)) return a.data2 == b.data2;
  if (words_decided_by_symbol(a, b, op)) {
    if (a.data2 == b.data2) return true;
    return op != kCmpStrictEqual && resolve_symbol(a.data2) == resolve_symbol(b.data2);
  }
  return keys_equal_by_type(a, b, op);
}

// Whether two map! keys of one type and different hashes are certainly
// unequal under every comparison a map! makes: texts (equal texts have the
// same code points up to letter case, and the hash folds case), integers,
// chars and words. Keys of other types may be equal with different hashes
// (tuples of different lengths, dates in different zones): those are
// compared whatever their hashes.
[[gnu::always_inline]] inline bool hash_decides_within(TypeId type) {
  switch (type) {
    case TYPE_INTEGER:
    case TYPE_CHAR:
    case TYPE_SET_WORD:
    case TYPE_REFINEMENT:
    case TYPE_ISSUE: return true;
    default: return hashed_as_text(type);
  }
}


// Integers and words, the commonest keys, hash without the dispatch on the
// type (to what hash_value gives them).
[[gnu::always_inline]] inline uint32_t table_hash(const Cell& key) {
  if (key.is(TYPE_INTEGER)) return key.data2;
  if (key.type() >= TYPE_WORD && key.type() <= TYPE_ISSUE) return final_mix(resolve_symbol(key.data2));
  if (hashed_as_text(key.type())) return hash_string(key, false);
  return hash_value(key, false);
}

// --- Symbol records -----------------------------------------------------------------

std::string_view record_name(const Cell& record) {
  SeriesBuffer* b = memory::buffer_of(record.data3);
  return std::string_view(reinterpret_cast<const char*>(b->head_ptr()), b->used());
}

bool ascii_equal_ignoring_case(std::string_view a, const char* b) {
  for (size_t i = 0; i < a.size(); ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x >= 'A' && x <= 'Z') x |= 0x20;
    if (y >= 'A' && y <= 'Z') y |= 0x20;
    if (x != y) return false;
  }
  return true;
}

// Appends a symbol record to the table's block: the name in a byte series
// with a NUL kept past its tail. Returns the new 1-based id.
int32_t append_symbol_record(NodeId table, const char* text, uint32_t length, int32_t alias) {
  NodeId name = memory::alloc_bytes(length + 1);
  SeriesBuffer* nb = memory::buffer_of(name);
  if (length) std::memcpy(nb->data(), text, length);
  nb->data()[length] = 0;
  nb->tail = length;
  StackRoots roots;
  roots.series(name);
  SeriesBuffer* b = block_buffer(rec(table));
  Cell* cell = alloc_tail(&b);
  *cell = make_cell(TYPE_SYMBOL, static_cast<uint32_t>(alias), 0, name);
  return static_cast<int32_t>(b->cell_count());
}

// --- Resizing ------------------------------------------------------------------------

void rebuild_hash(NodeId table, uint32_t size);
void resize_pointers(NodeId table, uint32_t wanted);
bool put_hash_index(NodeId table, uint32_t index, bool may_rebuild);

// Orders distinct cell indexes as the block holds them: by marking each in
// a map of the block's cells and reading the map back (the indexes of a
// table's live keys are distinct), or by sorting when one lies past the end.
void put_in_block_order(std::vector<int32_t>& indexes, uint32_t cells) {
  std::vector<uint8_t> held(cells, 0);
  for (int32_t index : indexes) {
    if (index < 0 || static_cast<uint32_t>(index) >= cells || held[index] != 0) {
      std::sort(indexes.begin(), indexes.end());
      return;
    }
    held[index] = 1;
  }
  size_t next = 0;
  for (uint32_t i = 0; i < cells; ++i)
    if (held[i] != 0) indexes[next++] = static_cast<int32_t>(i);
}

// Kinds 1 and 2: new bucket arrays of round-up(count) buckets, every live key
// placed again in block order (so a canonical symbol stays ahead of its
// variants). Does nothing when the live keys would not fit under the bound.
void resize_cells(NodeId table, uint64_t count) {
  uint32_t buckets = round_up_power_of_two(count);
  Record* r = rec(table);
  const bool map = r->kind == kMap;
  std::vector<int32_t> live;
  live.reserve(static_cast<size_t>(r->size));
  // map!: the keys' hashes by cell index, from the old buckets.
  std::vector<uint32_t> hash_of_cell(map ? block_length(r) : 0);
  {
    const uint8_t* status = status_array(r);
    const int32_t* slots = slot_array(r);
    for (int32_t i = 0; i < r->buckets; ++i) {
      if (get_status(status, static_cast<uint32_t>(i)) != kLive) continue;
      live.push_back(slots[i]);
      if (map) hash_of_cell[static_cast<uint32_t>(slots[i])] = key_hashes(r)[i];
    }
  }
  // (The first live keys in bucket order: as good as any few.)
  const size_t sampled = map ? std::min(live.size(), kMapKeysSampled) : 0;
  size_t by_identity = 0;
  for (size_t i = 0; i < sampled; ++i)
    by_identity += identity_of(map_key_type(block_cells(r)[live[i]].type()), kCmpEqual) != Identity::kNone;
  const double load = by_identity * 2 < sampled ? kMapGrowthLoad : kLoadFactor;
  auto upper = static_cast<int32_t>(buckets * load + 0.5);
  if (static_cast<int64_t>(live.size()) >= upper) return;
  put_in_block_order(live, block_length(r));

  // The live slots are gathered: the old arrays can go.
  if (map) {
    NodeId arrays = make_unfilled(map_arrays_bytes(buckets));
    map_arrays_at(rec(table), arrays, 0, buckets);
  } else {
    NodeId status_node = make_status(buckets);
    rec(table)->flags = static_cast<int32_t>(status_node);
    NodeId slots_node = make_slots(buckets, rec(table)->kind);
    rec(table)->slots = static_cast<int32_t>(slots_node);
  }
  r = rec(table);
  r->buckets = static_cast<int32_t>(buckets);
  r->upper = upper;
  r->occupied = static_cast<int32_t>(live.size());
  uint8_t* status = status_array(r);
  int32_t* slots = slot_array(r);
  uint32_t* hashes = map ? key_hashes(r) : nullptr;
  const Cell* cells = block_cells(r);
  for (int32_t index : live) {
    uint32_t hash = map ? hash_of_cell[static_cast<uint32_t>(index)] : table_hash(cells[index]);
    ProbeWalk walk(hash, buckets);
    while (get_status(status, walk.bucket) != kEmpty) walk.advance();
    set_status(status, walk.bucket, kLive);
    slots[walk.bucket] = index;
    if (map) hashes[walk.bucket] = hash;
  }
}

// The bucket count asked for when an insertion finds occupied at the bound:
// the same count when deletions left fewer than half the buckets live,
// else more.
uint32_t grown_count(const Record* r) {
  return r->size * 2 < r->buckets ? static_cast<uint32_t>(r->buckets - 1) : static_cast<uint32_t>(r->buckets + 1);
}

// The growth of a table that reached its bound (see make_room).
[[gnu::noinline]] bool grow_for_one_more(NodeId table) {
  Record* r = rec(table);
  uint32_t n = grown_count(r);
  switch (r->kind) {
    case kHash:
      rebuild_hash(table, n);
      return true;
    case kMap:
      resize_cells(table, static_cast<uint64_t>(r->buckets) + 1);
      return false;
    case kSymbols:
      resize_cells(table, static_cast<uint64_t>(r->buckets) * 16);
      return false;
    default:
      resize_pointers(table, n);
      return false;
  }
}

// Makes room for one more key when the table reached its bound. Returns true
// when a hash! was rebuilt (every cell of its block then indexed). Every
// insertion asks, and nearly every time the answer is that there is room:
// that test is inline, the growth is not.
inline bool make_room(NodeId table) {
  Record* r = rec(table);
  if (r->occupied < r->upper) return false;
  return grow_for_one_more(table);
}

// --- hash! ------------------------------------------------------------------------

// Takes a cell out of the table through the cell-to-bucket array, without
// hashing it (its key may have changed since it was put).
void remove_hash_index(NodeId table, uint32_t index) {
  Record* r = rec(table);
  if (index >= index_length(r)) return;
  int32_t* indexes = index_array(r);
  int32_t bucket = indexes[index] - 1;
  if (bucket < 0) return;
  indexes[index] = -1;
  int32_t* slots = slot_array(r);
  int32_t slot = slots[bucket];
  if (slot < 0) {
    NodeId list = list_node(r, -slot);
    int32_t* elements = list_elements(list);
    uint32_t n = list_length(list);
    for (uint32_t i = 0; i < n; ++i) {
      if (elements[i] == static_cast<int32_t>(index)) {
        array::remove_at(list, i * 4, 4);
        --n;
        break;
      }
    }
    if (n > 0) return;
  }
  set_status(status_array(r), static_cast<uint32_t>(bucket), kDeleted);
  --r->size;
}

// Indexes cell `index` of a hash! block. With may_rebuild, a table at its
// bound is rebuilt (which indexes every cell, this one too) and true is
// returned.
bool put_hash_index(NodeId table, uint32_t index, bool may_rebuild) {
  remove_hash_index(table, index);
  if (may_rebuild && make_room(table)) return true;
  ensure_index_length(table, index + 1);
  Cell key = block_cells(rec(table))[index];
  InsertionProbe probe = probe_for_insertion(table, table_hash(key), [&](int32_t slot) {
    Record* r = rec(table);
    Cell other = block_cells(r)[first_index_of_slot(r, slot)];
    return other.type() == key.type() && keys_equal(key, other, kCmpEqual);
  });
  if (probe.matched) {
    // A duplicate key: the bucket names a list of every cell with it.
    Record* r = rec(table);
    int32_t slot = slot_array(r)[probe.bucket];
    if (slot >= 0) {
      NodeId list = array::make(4, 4);
      array::append_int(list, slot);
      r = rec(table);
      array::append_int(node_field(r->duplicates), static_cast<int32_t>(list));
      r = rec(table);
      slot = -static_cast<int32_t>(array::length(node_field(r->duplicates)));
      slot_array(r)[probe.bucket] = slot;
    }
    array::append_int(list_node(rec(table), -slot), static_cast<int32_t>(index));
    index_array(rec(table))[index] = static_cast<int32_t>(probe.bucket) + 1;
    return false;
  }
  Record* r = rec(table);
  if (get_status(status_array(r), probe.bucket) == kLive) {
    // Unreachable while occupied stays below the bucket count; a full table
    // is rebuilt larger rather than overwritten.
    rebuild_hash(table, static_cast<uint32_t>(r->buckets) * 2);
    return true;
  }
  claim_bucket(r, probe.bucket, static_cast<int32_t>(index));
  index_array(r)[index] = static_cast<int32_t>(probe.bucket) + 1;
  return false;
}

// Indexes every cell of the block again in fresh arrays sized for at least
// size keys (and at least the block's cell count, so the re-insertion never
// reaches the bound).
void rebuild_hash(NodeId table, uint32_t size) {
  Record* r = rec(table);
  uint32_t cells = block_length(r);
  uint64_t keys = std::max(size, cells);
  uint32_t buckets = round_up_power_of_two(static_cast<uint64_t>(static_cast<double>(keys) * 1.5));
  if (static_cast<int32_t>(buckets) == r->buckets) {
    std::memset(status_array(r), 0xAA, memory::buffer_of(node_field(r->flags))->used());
  } else {
    NodeId status_node = make_status(buckets);
    rec(table)->flags = static_cast<int32_t>(status_node);
    NodeId slots_node = make_slots(buckets, kHash);
    r = rec(table);
    r->slots = static_cast<int32_t>(slots_node);
  }
  r->buckets = static_cast<int32_t>(buckets);
  r->upper = static_cast<int32_t>(buckets * kLoadFactor);
  r->size = 0;
  r->occupied = 0;
  array::clear(node_field(r->duplicates));
  ensure_index_length(table, cells);
  r = rec(table);
  std::memset(index_array(r), 0xFF, index_length(r) * 4);
  for (uint32_t i = 0; i < cells; ++i) put_hash_index(table, i, false);
}

bool qualifies(int64_t distance, int64_t skip) {
  int64_t remainder = distance % skip;
  if (remainder < 0) remainder += skip;
  return remainder == 0;
}

// The arrays of a table as they are now: valid until the next allocation.
struct TableArrays {
  const uint8_t* status;
  const int32_t* slots;
  const Cell* cells;
  explicit TableArrays(NodeId table) {
    const Record* r = rec(table);
    status = status_array(r);
    slots = slot_array(r);
    cells = block_cells(r);
  }
};

// TableArrays of a hash!, whose arrays lie at the head of nodes of their own.
struct HashArrays {
  const uint8_t* status;
  const int32_t* slots;
  const Cell* cells;
  explicit HashArrays(const Record* r) {
    status = memory::buffer_of(node_field(r->flags))->head_ptr();
    slots = reinterpret_cast<const int32_t*>(memory::buffer_of(node_field(r->slots))->head_ptr());
    cells = block_cells(r);
  }
};

// find_in_hash for the commonest search: an integer, forward, one cell at a
// time, on a probe path that holds integers only. Integers compare by value
// under every mode, so the bucket holding an integer of that value is the
// only one to look at, and no comparison runs Kel code or allocates. A key
// of another type on the path (a float or char may equal the integer), or
// the value held more than once (a list of cells), goes back to the
// general walk: answers &kWalkNeeded then.
const Cell kWalkNeeded{};
[[gnu::always_inline]] inline const Cell* find_integer(NodeId table, const Cell& wanted, int32_t from) {
  const Record* r = rec(table);
  HashArrays arrays(r);
  ProbeWalk walk(table_hash(wanted), static_cast<uint32_t>(r->buckets));
  for (;;) {
    uint32_t state = get_status(arrays.status, walk.bucket);
    if (state == kEmpty) return nullptr;
    if (state == kLive) {
      int32_t slot = arrays.slots[walk.bucket];
      const Cell& key = arrays.cells[slot >= 0 ? slot : first_index_of_slot(r, slot)];
      if (!key.is(TYPE_INTEGER)) return &kWalkNeeded;
      if (key.data2 == wanted.data2) {
        if (slot < 0) return &kWalkNeeded;
        return slot >= from ? &key : nullptr;
      }
    }
    if (!walk.advance()) return nullptr;
  }
}

// The general lookup of find_in_hash: every live bucket of the probe path
// is compared through the datatypes, duplicate lists are walked.
[[gnu::noinline]] Cell* walk_hash(NodeId table, const Cell* value, int32_t from, int32_t skip, int32_t op,
                                  bool last, bool reverse) {
  // A copy: comparisons may run code that changes the cell the value came from.
  const Cell wanted = *value;
  int64_t step = skip == 0 ? 1 : std::abs(static_cast<int64_t>(skip));
  ProbeWalk walk(table_hash(wanted), static_cast<uint32_t>(rec(table)->buckets));
  int64_t best = -1;
  // The arrays are read once and again only after a comparison that went
  // through a datatype (which may allocate and move them).
  TableArrays arrays(table);
  for (;;) {
    uint32_t state = get_status(arrays.status, walk.bucket);
    if (state == kEmpty) break;
    if (state == kLive) {
      int32_t slot = arrays.slots[walk.bucket];
      Cell key = arrays.cells[slot >= 0 ? slot : first_index_of_slot(rec(table), slot)];
      bool plain = compared_inline(wanted, key, op);
      bool equal = keys_equal(wanted, key, op);
      if (!plain) arrays = TableArrays(table);
      if (equal || (slot < 0 && op != kCmpEqual)) {
        // Cells share a list when they are equal under kCmpEqual; under a
        // stricter mode (case-sensitive) each must be compared on its own.
        bool each = slot < 0 && op != kCmpEqual;
        // The cell indexes of the bucket: its slot, or its duplicate list,
        // read afresh for each cell (comparing may allocate and move it).
        uint32_t n = slot >= 0 ? 1 : list_length(list_node(rec(table), -slot));
        for (uint32_t i = 0; i < n; ++i) {
          int64_t l = slot;
          if (slot < 0) {
            NodeId list = list_node(rec(table), -slot);
            if (i >= list_length(list)) break;
            l = list_elements(list)[i];
          }
          if (each && !keys_equal(wanted, block_cells(rec(table))[l], op)) continue;
          if (reverse) {
            if (l < from && qualifies(from - l - 1, step) && l > best) best = l;
          } else if (l >= from && qualifies(l - from, step)) {
            if (last ? l > best : (best < 0 || l < best)) best = l;
          }
        }
        if (each) arrays = TableArrays(table);
      }
    }
    if (!walk.advance()) break;
  }
  if (best < 0) return nullptr;
  return block_cells(rec(table)) + best;
}

Cell* find_in_hash(NodeId table, const Cell* value, int32_t from, int32_t skip, int32_t op, bool last,
                   bool reverse) {
  if (value->is(TYPE_INTEGER) && !last && !reverse && (skip == 0 || skip == 1)) {
    const Cell* found = find_integer(table, *value, from);
    if (found != &kWalkNeeded) return const_cast<Cell*>(found);
  }
  return walk_hash(table, value, from, skip, op, last, reverse);
}

// --- map! ------------------------------------------------------------------------

// Indexes the key cell at index; returns the index of the key cell that now
// holds the key (an existing equal key, or this one).
uint32_t put_map_index(NodeId table, uint32_t index) {
  make_room(table);
  Cell key = normalized_map_key(block_cells(rec(table))[index]);
  uint32_t hash = table_hash(key);
  // Keys match only keys of their own type: of the types whose hash decides,
  // a key of another hash is passed without a look at it.
  const bool hash_decides_key = hash_decides_within(key.type());
  // Read again after a comparison through a datatype, which may allocate.
  const uint32_t* hashes = key_hashes(rec(table));
  InsertionProbe probe = probe_for_insertion<false, true>(table, hash, [&](int32_t slot, uint32_t bucket) {
    if (hash_decides_key && hashes[bucket] != hash) return false;
    Cell other = normalized_map_key(block_cells(rec(table))[slot]);
    if (other.type() != key.type()) return false;
    bool plain = compared_inline(key, other, kCmpStrictEqual);
    bool equal = keys_equal(key, other, kCmpStrictEqual);
    if (!plain) hashes = key_hashes(rec(table));
    return equal;
  });
  Record* r = rec(table);
  if (probe.matched) {
    int32_t slot = slot_array(r)[probe.bucket];
    // Putting a removed key brings its entry back: the caller stores the
    // value after it.
    if (static_cast<uint32_t>(slot) + 1 < block_length(r) && block_cells(r)[slot + 1].header == 0) ++r->size;
    return static_cast<uint32_t>(slot);
  }
  claim_map_bucket(r, probe.bucket, static_cast<int32_t>(index), hash);
  return index;
}

// The key types whose keys compare inline with keys of their own type
// (integers, set-words, refinements): a probe for one allocates nothing.
[[gnu::always_inline]] inline bool map_key_compared_inline(TypeId type) {
  return type == TYPE_INTEGER || type == TYPE_SET_WORD || type == TYPE_REFINEMENT;
}

// The key at cell i was there already, at holder: that entry takes the
// pair's value and the pair leaves the block.
void take_pair_value(SeriesBuffer* b, uint32_t holder, uint32_t i) {
  Cell* cells = b->cells();
  cells[holder + 1] = cells[i + 1];
  std::memmove(cells + i, cells + i + 2, (b->cell_count() - i - 2) * sizeof(Cell));
  b->tail -= 2 * sizeof(Cell);
}

// put_all for a map!: indexes the key cells from i on, pair by pair. A key
// equal to one indexed before gives that key its value and its pair leaves
// the block. Runs of keys that compare inline, while the table has room,
// are indexed with the arrays read once, as nothing allocates there; any
// other key goes through put_map_index.
void put_map_pairs(NodeId table, uint32_t i) {
  for (;;) {
    Record* r = rec(table);
    SeriesBuffer* b = block_buffer(r);
    uint32_t length = b->cell_count();
    if (i >= length) return;
    if (i + 1 >= length) {
      // A key without its value: the pair is completed with none.
      *alloc_tail(&b) = make_cell(TYPE_NONE);
      continue;
    }
    Cell* cells = b->cells();
    uint8_t* status = status_of<true>(r);
    int32_t* slots = slots_of<true>(r);
    auto* hashes = reinterpret_cast<uint32_t*>(slots + r->buckets);
    while (i + 1 < length && r->occupied < r->upper) {
      const Cell key = normalized_map_key(cells[i]);
      const TypeId type = key.type();
      if (!map_key_compared_inline(type)) break;
      const uint32_t hash = table_hash(key);
      ProbeWalk walk(hash, static_cast<uint32_t>(r->buckets));
      int32_t first_deleted = -1;
      int32_t holder = -1;
      for (;;) {
        const uint32_t state = get_status(status, walk.bucket);
        if (state == kEmpty) break;
        if (state == kDeleted) {
          if (first_deleted < 0) first_deleted = static_cast<int32_t>(walk.bucket);
        } else if (hashes[walk.bucket] == hash) {
          const int32_t slot = slots[walk.bucket];
          const Cell other = normalized_map_key(cells[slot]);
          if (other.type() == type && keys_equal(key, other, kCmpStrictEqual)) {
            holder = slot;
            break;
          }
        }
        if (!walk.advance()) break;
      }
      if (holder >= 0) {
        // As put_map_index: a removed key put again is live again.
        if (cells[holder + 1].header == 0) ++r->size;
        take_pair_value(b, static_cast<uint32_t>(holder), i);
        length -= 2;
        continue;
      }
      const uint32_t bucket = first_deleted >= 0 ? static_cast<uint32_t>(first_deleted) : walk.bucket;
      if (get_status(status, bucket) == kEmpty) ++r->occupied;
      set_status(status, bucket, kLive);
      slots[bucket] = static_cast<int32_t>(i);
      hashes[bucket] = hash;
      ++r->size;
      i += 2;
    }
    if (i + 1 >= length) continue;
    const uint32_t holder = put_map_index(table, i);
    if (holder != i) {
      take_pair_value(block_buffer(rec(table)), holder, i);
      continue;
    }
    i += 2;
  }
}

// put_map_index for a key known to be absent: the insertion probe's walk
// with nothing to match.
uint32_t put_new_map_index(NodeId table, uint32_t index, uint32_t hash, uint32_t vacant) {
  Record* r = rec(table);
  if (vacant != kNoBucket && r->occupied < r->upper && vacant < static_cast<uint32_t>(r->buckets) &&
      get_status(status_array(r), vacant) != kLive) {
    // The lookup that found the key absent ended there, and the buckets
    // have not changed since.
    claim_map_bucket(r, vacant, static_cast<int32_t>(index), hash);
    return index;
  }
  make_room(table);
  InsertionProbe probe = probe_for_insertion<true, true>(table, hash, [](int32_t) { return false; });
  claim_map_bucket(rec(table), probe.bucket, static_cast<int32_t>(index), hash);
  return index;
}

Cell* find_in_map(NodeId table, const Cell* value, int32_t op) {
  Probe probe;
  return probe_key(table, value, &probe, op);
}

// --- Symbol and word tables ---------------------------------------------------------

// A word table whose bucket arrays other word tables hold too (an object
// made again from its object block shares those of the object before it,
// series_flags::kShared) takes copies of its own before it writes them. A
// resize already gives it new ones. Allocation never collects: nothing
// needs a root here.
void own_buckets(NodeId table) {
  if ((memory::buffer_of(node_field(rec(table)->slots))->flags & series_flags::kShared) == 0) [[likely]] return;
  const NodeId slots = memory::copy_series(memory::buffer_of(node_field(rec(table)->slots)));
  const NodeId status = memory::copy_series(memory::buffer_of(node_field(rec(table)->flags)));
  memory::buffer_of(slots)->flags &= ~series_flags::kShared;
  memory::buffer_of(status)->flags &= ~series_flags::kShared;
  Record* r = rec(table);
  r->slots = static_cast<int32_t>(slots);
  r->flags = static_cast<int32_t>(status);
}

// Generic kind-2 insertion (filling a word table from a block): a word whose
// symbol is there already, or a record whose name is, is not added again.
uint32_t put_symbol_index(NodeId table, uint32_t index) {
  make_room(table);
  Cell key = block_cells(rec(table))[index];
  InsertionProbe probe = probe_for_insertion(table, table_hash(key), [&](int32_t slot) {
    const Cell& other = block_cells(rec(table))[slot];
    return key.is(TYPE_SYMBOL) ? other.is(TYPE_SYMBOL) && record_name(other) == record_name(key)
                               : !other.is(TYPE_SYMBOL) && other.data2 == key.data2;
  });
  if (probe.matched) return static_cast<uint32_t>(slot_array(rec(table))[probe.bucket]);
  own_buckets(table);
  claim_bucket(rec(table), probe.bucket, static_cast<int32_t>(index));
  return index;
}

// --- Pointer tables ------------------------------------------------------------------

uint32_t entry_size(const Record* r) { return static_cast<uint32_t>(r->indexes); }
Cell* entry_at(const Record* r, int32_t offset) {
  return reinterpret_cast<Cell*>(block_buffer(r)->head_ptr() + offset);
}

// Rebuilds a pointer table with round-up(wanted) buckets: live entries are
// copied, in bucket order, into a new entry block and hashed again, which
// drops the dead ones.
void resize_pointers(NodeId table, uint32_t wanted) {
  uint32_t buckets = round_up_power_of_two(wanted);
  auto upper = static_cast<int32_t>(buckets * kLoadFactor + 0.5);
  Record* r = rec(table);
  if (r->size >= upper) return;
  uint32_t size = entry_size(r);
  StackRoots roots;
  NodeId status_node = make_status(buckets);
  roots.series(status_node);
  NodeId slots_node = make_slots(buckets, rec(table)->kind);
  roots.series(slots_node);
  uint64_t entry_cells = static_cast<uint64_t>(upper) * size / 16;
  memory::check_series_size(entry_cells * sizeof(Cell));
  NodeId entries = memory::alloc_cells(static_cast<uint32_t>(entry_cells));
  r = rec(table);
  const uint8_t* old_status = status_array(r);
  const int32_t* old_slots = slot_array(r);
  uint8_t* status = memory::buffer_of(status_node)->head_ptr();
  auto* slots = reinterpret_cast<int32_t*>(memory::buffer_of(slots_node)->head_ptr());
  SeriesBuffer* target = memory::buffer_of(entries);
  int32_t live = 0;
  for (int32_t i = 0; i < r->buckets; ++i) {
    if (get_status(old_status, static_cast<uint32_t>(i)) != kLive) continue;
    const Cell* entry = entry_at(r, old_slots[i]);
    auto offset = static_cast<int32_t>(target->used());
    std::memcpy(target->tail_ptr(), entry, size);
    target->tail += size;
    ProbeWalk walk(hash_pointer(entry->data1), buckets);
    while (get_status(status, walk.bucket) != kEmpty) walk.advance();
    set_status(status, walk.bucket, kLive);
    slots[walk.bucket] = offset;
    ++live;
  }
  r->flags = static_cast<int32_t>(status_node);
  r->slots = static_cast<int32_t>(slots_node);
  r->block = static_cast<int32_t>(entries);
  r->buckets = static_cast<int32_t>(buckets);
  r->upper = upper;
  r->size = live;
  r->occupied = live;
}

// The bucket of a key in a pointer table, or -1.
int32_t find_pointer_bucket(NodeId table, NodeId key) {
  Record* r = rec(table);
  const uint8_t* status = status_array(r);
  const int32_t* slots = slot_array(r);
  ProbeWalk walk(hash_pointer(key), static_cast<uint32_t>(r->buckets));
  do {
    uint32_t state = get_status(status, walk.bucket);
    if (state == kEmpty) return -1;
    if (state == kLive && entry_at(r, slots[walk.bucket])->data1 == key) return static_cast<int32_t>(walk.bucket);
  } while (walk.advance());
  return -1;
}

}  // namespace

// --- Hashing -----------------------------------------------------------------------

namespace {
constexpr uint32_t kC1 = 0xcc9e2d51;
constexpr uint32_t kC2 = 0x1b873593;

uint32_t rotate_left(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// MurmurHash3 x86_32 fed one 32-bit block at a time, then the tail's
// bytes (fewer than four, packed as one block) mixed in without the
// block's rotation of the hash.
struct Murmur {
  uint32_t h = random::hash_seed();
  static uint32_t scramble(uint32_t k) {
    k *= kC1;
    k = rotate_left(k, 15);
    return k * kC2;
  }
  void block(uint32_t k) {
    h ^= scramble(k);
    h = rotate_left(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  void tail(uint32_t k) { h ^= scramble(k); }
  uint32_t finish(uint32_t length) { return final_mix(h ^ length); }
};

uint32_t hash_words(const Cell& value, int first, int count) {
  uint32_t words[3] = {value.data1, value.data2, value.data3};
  return murmur3(words + (first - 1), static_cast<size_t>(count) * 4);
}

// A double payload (data2-3) with -0.0 taken as 0.0, which it equals.
uint32_t hash_double(const Cell& value) {
  uint32_t words[2] = {value.data2, value.data3};
  if (words[0] == 0 && words[1] == 0x80000000u) words[1] = 0;
  return murmur3(words, 8);
}

uint32_t hash_money(const Cell& value) {
  Cell copy = value;
  copy.header &= flags::kTypeMask | 0x4000u;
  // A zero amount is zero whatever its sign bit.
  if ((copy.data1 >> 8) == 0 && copy.data2 == 0 && copy.data3 == 0) copy.header &= flags::kTypeMask;
  return murmur3(&copy, sizeof copy);
}

uint32_t hash_binary(const Cell& value) {
  SeriesBuffer* b = memory::buffer_of(value.data2);
  uint32_t used = b->used();
  uint32_t start = value.data1 < used ? value.data1 : used;
  return murmur3(b->head_ptr() + start, used - start);
}

uint32_t hash_symbol_record(const Cell& record) {
  std::string_view name = record_name(record);
  return hash_symbol_name(name.data(), static_cast<uint32_t>(name.size()));
}
}  // namespace

uint32_t murmur3(const void* bytes, size_t length) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  Murmur m;
  size_t blocks = length / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, data + i * 4, 4);
    m.block(k);
  }
  const uint8_t* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (length & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      m.tail(k);
  }
  return m.finish(static_cast<uint32_t>(length));
}

uint32_t hash_pointer(uint32_t value) { return final_mix(value); }

namespace {
// The ASCII small letters of four packed ASCII bytes raised: each byte plus
// 0x1F reaches the top bit from 'a' up, plus 0x05 from the byte after 'z'
// up, and no sum carries into the next byte (every byte is below 0x80).
uint32_t raise_ascii_smalls(uint32_t k) {
  uint32_t from_a = k + 0x1F1F1F1Fu;
  uint32_t past_z = k + 0x05050505u;
  uint32_t smalls = from_a & ~past_z & 0x80808080u;
  return k ^ (smalls >> 2);
}

// MurmurHash3 fed a byte at a time: the same hash as murmur3 of the bytes.
struct ByteMurmur {
  Murmur m;
  uint32_t pending = 0;
  uint32_t count = 0;
  void byte(uint32_t b) {
    pending |= b << (8 * (count & 3));
    if ((++count & 3) == 0) {
      m.block(pending);
      pending = 0;
    }
  }
  // A code point as its UTF-8 bytes.
  void code_point(uint32_t c) {
    if (c < 0x80) {
      byte(c);
    } else if (c < 0x800) {
      byte(0xC0 | (c >> 6));
      byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      byte(0xE0 | (c >> 12));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
    } else {
      byte(0xF0 | (c >> 18));
      byte(0x80 | ((c >> 12) & 0x3F));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
    }
  }
  uint32_t finish() {
    if ((count & 3) != 0) {
      m.tail(pending);
    }
    return m.finish(count);
  }
};

// The ASCII small letters of eight packed ASCII bytes raised, as
// raise_ascii_smalls raises four.
[[gnu::always_inline]] inline uint64_t raise_ascii_smalls8(uint64_t k) {
  const uint64_t from_a = k + 0x1F1F1F1F1F1F1F1Full;
  const uint64_t past_z = k + 0x0505050505050505ull;
  const uint64_t smalls = from_a & ~past_z & 0x8080808080808080ull;
  return k ^ (smalls >> 2);
}

// murmur3 of count ASCII bytes, upper-cased unless case_sensitive, four
// characters to a block with the state in registers: hash_string's answer
// for such a text. False, *hash untouched, at a byte outside ASCII (the
// text then goes the long way). Eight bytes are tested and raised at once
// (two blocks; the bytes are little-endian, so the low half is the first).
[[gnu::always_inline]] inline bool hash_ascii(const uint8_t* p, uint32_t count, bool case_sensitive,
                                              uint32_t* hash) {
  Murmur m;
  const uint32_t fold = case_sensitive ? 0 : 0xFFFFFFFFu;
  const uint64_t fold8 = case_sensitive ? 0 : ~uint64_t{0};
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t k;
    std::memcpy(&k, p + i, 8);
    if ((k & 0x8080808080808080ull) != 0) return false;
    k = (k & ~fold8) | (raise_ascii_smalls8(k) & fold8);
    m.block(static_cast<uint32_t>(k));
    m.block(static_cast<uint32_t>(k >> 32));
  }
  if (i + 4 <= count) {
    uint32_t k;
    std::memcpy(&k, p + i, 4);
    if ((k & 0x80808080u) != 0) return false;
    m.block((k & ~fold) | (raise_ascii_smalls(k) & fold));
    i += 4;
  }
  uint32_t k = 0;
  switch (count - i) {
    case 3: k |= static_cast<uint32_t>(p[i + 2]) << 16; [[fallthrough]];
    case 2: k |= static_cast<uint32_t>(p[i + 1]) << 8; [[fallthrough]];
    case 1: k |= p[i]; break;
    default: break;
  }
  if ((k & 0x80808080u) != 0) return false;
  // The tail block (no bytes left mixes in nothing: 0 stays 0).
  m.tail((k & ~fold) | (raise_ascii_smalls(k) & fold));
  *hash = m.finish(count);
  return true;
}
}  // namespace

uint32_t hash_string(const Cell& string, bool case_sensitive) {
  SeriesBuffer* b = memory::buffer_of(string.data2);
  uint32_t unit = b->unit();
  if (unit != 1 && unit != 2 && unit != 4) unicode::bad_unit();
  uint32_t count = unit == 1 ? b->used() : b->used() / unit;
  uint32_t start = string.data1 < count ? string.data1 : count;
  count -= start;
  if (string.type() == kStringSliceType && static_cast<int32_t>(string.data3) >= 0)
    count = std::min(count, string.data3);
  const uint8_t* p = b->head_ptr() + start * unit;
  ByteMurmur m;
  uint32_t i = 0;
  if (unit == 1) {
    // The commonest text, ASCII, four characters to a block (hash_ascii);
    // a text with a byte outside ASCII goes the long way from its start.
    uint32_t hash;
    if (hash_ascii(p, count, case_sensitive, &hash)) return hash;
    for (; i < count; ++i) m.code_point(case_sensitive ? p[i] : case_folding::to_upper_char(p[i]));
    return m.finish();
  }
  for (p += uint64_t{i} * unit; i < count; ++i, p += unit) {
    uint32_t c = unicode::get_char(p, unit);
    m.code_point(case_sensitive ? c : case_folding::to_upper_char(c));
  }
  return m.finish();
}

// The ASCII capitals of four packed bytes lowered, every other byte (UTF-8
// lead and trail bytes included) kept: each byte's low seven bits plus
// 0x3F reach the top bit from 'A' up, plus 0x25 from the byte after 'Z' up,
// and no sum carries into the next byte.
namespace {
uint32_t lower_ascii_capitals(uint32_t k) {
  uint32_t low_bits = k & 0x7F7F7F7Fu;
  uint32_t from_a = low_bits + 0x3F3F3F3Fu;
  uint32_t past_z = low_bits + 0x25252525u;
  uint32_t capitals = from_a & ~past_z & ~k & 0x80808080u;
  return k | (capitals >> 2);
}
}  // namespace

uint32_t hash_symbol_name(const char* text, uint32_t length) {
  // murmur3 of the name with its ASCII capitals lowered, lowered as it is
  // read rather than copied first: every symbol interned hashes its name.
  Murmur m;
  uint32_t blocks = length / 4;
  for (uint32_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, text + size_t{i} * 4, 4);
    m.block(lower_ascii_capitals(k));
  }
  const auto* tail = reinterpret_cast<const uint8_t*>(text) + size_t{blocks} * 4;
  uint32_t k = 0;
  switch (length & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      m.tail(lower_ascii_capitals(k));
  }
  return m.finish(length);
}

uint32_t hash_value(const Cell& value, bool case_sensitive) {
  switch (value.type()) {
    case TYPE_UNSET: return static_cast<uint32_t>(-2);
    case TYPE_NONE: return static_cast<uint32_t>(-1);
    case TYPE_DATATYPE:
    case TYPE_LOGIC:
    case TYPE_OBJECT:
    case TYPE_ERROR:
    case TYPE_PORT: return hash_pointer(value.data1);
    // Integers and chars hash to themselves: keys near each other (counts,
    // ids, code points) take buckets near each other, and a run of keys
    // read in order reads the table in order. Keys that agree in their low
    // bits part ways in the probe's jumps (ProbeWalk).
    case TYPE_CHAR:
    case TYPE_INTEGER: return value.data2;
    case TYPE_MAP:
    case TYPE_HANDLE:
    case TYPE_EVENT: return hash_pointer(value.data2);
    case TYPE_NATIVE:
    case TYPE_ACTION: return hash_pointer(value.data3);
    case TYPE_WORD:
    case TYPE_SET_WORD:
    case TYPE_LIT_WORD:
    case TYPE_GET_WORD:
    case TYPE_REFINEMENT:
    case TYPE_ISSUE: return hash_pointer(resolve_symbol(value.data2));
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_PATH:
    case TYPE_LIT_PATH:
    case TYPE_SET_PATH:
    case TYPE_GET_PATH:
    case TYPE_HASH:
    case TYPE_IMAGE:
    case TYPE_POINT2D: return hash_words(value, 1, 2);
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: return hash_double(value);
    case TYPE_PAIR: return hash_words(value, 2, 2);
    case TYPE_OP:
    case TYPE_FUNCTION:
    case TYPE_TRIPLE:
    case TYPE_TYPESET:
    case TYPE_DATE:
    case TYPE_POINT3D: return hash_words(value, 1, 3);
    case TYPE_TUPLE: {
      uint32_t length = (value.header >> 19) & 0xF;
      return murmur3(&value.data1, std::min<uint32_t>(length, 12));
    }
    case TYPE_BINARY: return hash_binary(value);
    case TYPE_MONEY: return hash_money(value);
    case TYPE_STRING:
    case TYPE_FILE:
    case TYPE_URL:
    case TYPE_TAG:
    case TYPE_EMAIL:
    case TYPE_REF:
    case kStringSliceType: return hash_string(value, case_sensitive);
    case TYPE_SYMBOL: return hash_symbol_record(value);
    default: return 0;
  }
}

// --- Creation -------------------------------------------------------------------------

Record* record_of(NodeId table) { return rec(table); }

uint32_t bucket_count_for(uint32_t size) {
  if (size < 4) size = 4;
  return round_up_power_of_two(static_cast<uint64_t>(size / kLoadFactor));
}

NodeId init(uint32_t size, const Cell* block, int32_t kind, int32_t extra) {
  if (kind == kSymbols && extra == 2 && block != nullptr && block->is(TYPE_CONTEXT))
    return copy_word_table(*block);
  if (kind == kSymbols && size >= 4000) size *= 2;
  if (size < 4) size = 4;
  uint32_t buckets = bucket_count_for(size);

  // A map!'s table is one node at first: the record, then its arrays.
  const uint32_t bytes = kind == kMap ? kRecordRoom + map_arrays_bytes(buckets) : sizeof(Record);
  NodeId table = memory::alloc_bytes(bytes);
  {
    SeriesBuffer* b = memory::buffer_of(table);
    std::memset(b->head_ptr(), 0, sizeof(Record));
    b->tail = b->offset + bytes;
  }
  StackRoots roots;
  roots.table(table);
  {
    Record* r = rec(table);
    r->kind = kind;
    r->buckets = static_cast<int32_t>(buckets);
    r->upper = static_cast<int32_t>(buckets * kLoadFactor);
    if (kind >= kPointers) r->indexes = (extra + 1) * 16;
    if (kind == kMap) map_arrays_at(r, table, kRecordRoom, buckets);
  }
  if (kind != kMap) {
    NodeId status_node = make_status(buckets);
    rec(table)->flags = static_cast<int32_t>(status_node);
    NodeId slots_node = make_slots(buckets, kind);
    rec(table)->slots = static_cast<int32_t>(slots_node);
  }
  if (kind == kHash) {
    NodeId indexes = make_index_array(size);
    rec(table)->indexes = static_cast<int32_t>(indexes);
    NodeId duplicates = array::make(4, 4);
    rec(table)->duplicates = static_cast<int32_t>(duplicates);
  }
  if (block == nullptr || kind >= kPointers) {
    uint64_t count = kind >= kPointers ? uint64_t{size} * static_cast<uint64_t>(extra + 1) : size;
    memory::check_series_size(count * sizeof(Cell));
    NodeId cells = memory::alloc_cells(static_cast<uint32_t>(count));
    rec(table)->block = static_cast<int32_t>(cells);
    return table;
  }
  rec(table)->block = static_cast<int32_t>(block->data2);
  put_all(table, block->data1, kind == kMap ? 2 : 1);
  return table;
}

NodeId copy_word_table(const Cell& context) {
  NodeId source = context.data1;
  NodeId table = memory::copy_series(memory::buffer_of(source));
  StackRoots roots;
  roots.table(table);
  NodeId words = memory::copy_series(block_buffer(rec(table)));
  rec(table)->block = static_cast<int32_t>(words);
  // The words hash alike in both tables: the bucket arrays are shared until
  // one of them adds a word (own_buckets).
  const Record* r = rec(table);
  memory::buffer_of(node_field(r->slots))->flags |= series_flags::kShared;
  memory::buffer_of(node_field(r->flags))->flags |= series_flags::kShared;
  return table;
}

// --- Insertion and lookup ------------------------------------------------------------------

Cell* put_key(NodeId table, Cell* cell, bool* rebuilt) {
  if (rebuilt) *rebuilt = false;
  Record* r = rec(table);
  auto index = static_cast<uint32_t>(cell - block_cells(r));
  switch (r->kind) {
    case kHash: {
      bool was_rebuilt = put_hash_index(table, index, true);
      if (rebuilt) *rebuilt = was_rebuilt;
      return block_cells(rec(table)) + index;
    }
    case kMap: return block_cells(rec(table)) + put_map_index(table, index);
    case kSymbols: return block_cells(rec(table)) + put_symbol_index(table, index);
    default: return cell;
  }
}

Cell* put(NodeId table, Cell* cell) { return put_key(table, cell, nullptr); }

Cell* put_new_map_key(NodeId table, Cell* cell, uint32_t hash, uint32_t vacant) {
  auto index = static_cast<uint32_t>(cell - block_cells(rec(table)));
  return block_cells(rec(table)) + put_new_map_index(table, index, hash, vacant);
}

void put_all(NodeId table, uint32_t start, uint32_t step) {
  if (step == 0) step = 1;
  // A map!'s block holds pairs: its keys are every other cell.
  if (rec(table)->kind == kMap) return put_map_pairs(table, start);
  uint32_t i = start;
  while (i < block_length(rec(table))) {
    Record* r = rec(table);
    switch (r->kind) {
      case kHash:
        if (put_hash_index(table, i, true)) return;
        break;
      case kSymbols:
        put_symbol_index(table, i);
        break;
      default:
        return;
    }
    i += step;
  }
}

Cell* find_from(NodeId table, const Cell* value, int32_t from) {
  if (value->is(TYPE_INTEGER)) {
    const Cell* found = find_integer(table, *value, from);
    if (found != &kWalkNeeded) return const_cast<Cell*>(found);
  }
  return walk_hash(table, value, from, 1, kCmpFind, false, false);
}

Cell* find(NodeId table, const Cell* value, int32_t from, int32_t skip, int32_t op, bool last, bool reverse) {
  switch (rec(table)->kind) {
    case kHash: return find_in_hash(table, value, from, skip, op, last, reverse);
    case kMap: return find_in_map(table, value, op);
    default: return nullptr;
  }
}

Cell* probe_key(NodeId table, const Cell* value, Probe* probe, int32_t op) {
  Record* r = rec(table);
  const bool map = r->kind == kMap;
  const Cell wanted = map ? normalized_map_key(*value) : *value;
  if (probe->state == Probe::kNotStarted) {
    probe->hash = table_hash(wanted);
    probe->walk = ProbeWalk(probe->hash, static_cast<uint32_t>(r->buckets));
    probe->state = Probe::kWalking;
  } else if (probe->state == Probe::kEnded) {
    return nullptr;
  } else if (!probe->walk.advance()) {
    probe->state = Probe::kEnded;
    return nullptr;
  }
  // The arrays are read once, and again after a comparison that went
  // through a datatype (which may allocate and move them).
  TableArrays arrays(table);
  const uint32_t* hashes = map ? key_hashes(r) : nullptr;
  for (;;) {
    const uint32_t bucket = probe->walk.bucket;
    uint32_t state = get_status(arrays.status, bucket);
    if (state == kEmpty) break;
    if (state == kLive) {
      int32_t slot = arrays.slots[bucket];
      Cell key = arrays.cells[slot >= 0 ? slot : first_index_of_slot(rec(table), slot)];
      if (map) key = normalized_map_key(key);
      // A map! passes a key of another type, and one of another hash that
      // cannot equal the value.
      bool passed = map && (key.type() != wanted.type() ||
                            (hashes[bucket] != probe->hash && hash_decides_within(key.type())));
      if (!passed) {
        bool plain = compared_inline(wanted, key, op);
        if (keys_equal(wanted, key, op)) return block_cells(rec(table)) + first_index_of_slot(rec(table), slot);
        if (!plain) {
          arrays = TableArrays(table);
          if (map) hashes = key_hashes(rec(table));
        }
      }
    }
    if (!probe->walk.advance()) break;
  }
  probe->state = Probe::kEnded;
  return nullptr;
}

// One walk with the arrays and the block read once (no comparison runs
// code), comparing stored hashes and the keys' type bytes only, the symbols
// as well for kBySymbol.
int64_t walk_identity_key(NodeId table, const Cell* value, uint32_t wanted_hash, Identity identity, bool removed_too,
                          uint32_t* vacant) {
  if (vacant != nullptr) *vacant = kNoBucket;
  const TypeId type = map_key_type(value->type());
  const uint32_t data = value->data2;
  const Record* r = rec(table);
  const uint8_t* status = status_of<true>(r);
  const int32_t* slots = slots_of<true>(r);
  const auto* hashes = reinterpret_cast<const uint32_t*>(slots + r->buckets);
  SeriesBuffer* block = block_buffer(r);
  const Cell* cells = block->cells();
  const uint32_t length = block->cell_count();
  // A key stored once at most (an integer, a char, a word under /case: the
  // table's insertions match keys strictly, and for these the match is
  // the value or the symbol itself) ends the walk at its entry, removed
  // or not: no other entry can be equal. (A removed key put again lives
  // again in its entry.) Words ignoring case may have an entry per
  // spelling: their walk goes on.
  int64_t removed = -1;
  int32_t first_deleted = -1;
  ProbeWalk walk(wanted_hash, static_cast<uint32_t>(r->buckets));
  for (;;) {
    const uint32_t state = get_status(status, walk.bucket);
    if (state == kLive) {
      if (hashes[walk.bucket] == wanted_hash) {
        const auto slot = static_cast<uint32_t>(slots[walk.bucket]);
        const Cell& key = cells[slot];
        if (map_key_type(key.type()) == type && (identity != Identity::kBySymbol || key.data2 == data)) {
          if (slot + 1 < length && cells[slot + 1].header != 0) return slot;
          if (identity == Identity::kBySymbol || type == TYPE_INTEGER || type == TYPE_CHAR) [[likely]]
            return removed_too ? static_cast<int64_t>(slot) : int64_t{-1};
          if (removed < 0) removed = slot;
        }
      }
    }
    if (!walk.pass(state, first_deleted, vacant)) break;
  }
  return removed_too ? removed : -1;
}

namespace {

// find_map_entry for the other keys, and for every key under /same.
// (noipa, as find_identity_key: its arguments stay as they come, so that
// the dispatch jumps to it.)
[[gnu::noipa]] int64_t find_general_entry(NodeId table, const Cell* value, int32_t op, bool removed_too,
                                          uint32_t* hash, uint32_t* vacant);

// find_map_entry for a key identity_of names: the first bucket of the walk
// looked at here, where the key mostly is, or an empty bucket.
[[gnu::noipa]] int64_t find_identity_key(NodeId table, const Cell* value, Identity identity, bool removed_too,
                                         uint32_t* hash, uint32_t* vacant) {
  const TypeId type = map_key_type(value->type());
  const uint32_t key_hash = identity_hash(type, value->data2);
  if (hash != nullptr) *hash = key_hash;
  const int64_t first = first_bucket_entry(table, *value, type, identity, key_hash);
  if (first >= 0) return first;
  if (first == kAbsent) {
    if (vacant != nullptr) *vacant = key_hash & static_cast<uint32_t>(rec(table)->buckets - 1);
    return -1;
  }
  return walk_identity_key(table, value, key_hash, identity, removed_too, vacant);
}

// Where a text's characters from its index start in its buffer (past the
// buffer's offset) and how many there are, when it holds one byte a
// character; a length of kWideText otherwise.
constexpr uint32_t kWideText = UINT32_MAX;
struct NarrowText {
  uint32_t start;
  uint32_t length;
};
[[gnu::always_inline]] inline NarrowText narrow_text(const Cell& text) {
  if (text.data2 == 0) return {0, kWideText};
  const SeriesBuffer* b = memory::buffer_of(text.data2);
  if (b->unit() != 1) return {0, kWideText};
  const uint32_t start = std::min(text.data1, b->used());
  return {b->offset + start, b->used() - start};
}
// Short keys, the commonest, compared without a call: from four to eight
// bytes as their first four and last four (which overlap below eight),
// up to 24 eight at a time and the last eight (which may overlap too).
[[gnu::always_inline]] inline bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t count) {
  if (count > 8) {
    if (count > 24) return std::memcmp(a, b, count) == 0;
    uint64_t differ = 0;
    for (uint32_t i = 0; i + 8 < count; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      differ |= x ^ y;
    }
    uint64_t x, y;
    std::memcpy(&x, a + count - 8, 8);
    std::memcpy(&y, b + count - 8, 8);
    return (differ | (x ^ y)) == 0;
  }
  if (count >= 4) {
    uint32_t a_head, b_head, a_tail, b_tail;
    std::memcpy(&a_head, a, 4);
    std::memcpy(&b_head, b, 4);
    std::memcpy(&a_tail, a + count - 4, 4);
    std::memcpy(&b_tail, b + count - 4, 4);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
  }
  // Below four, the first, middle and last byte cover them all (one-letter
  // keys are common: a character made a text).
  if (count == 0) return true;
  const uint32_t last = count - 1;
  return ((a[0] ^ b[0]) | (a[count >> 1] ^ b[count >> 1]) | (a[last] ^ b[last])) == 0;
}

// find_text_key's road for the keys its own walk does not decide: a text
// of wider units or with a byte outside ASCII, or a stored key of the
// wanted hash that only the datatype's comparison can tell (a wide one, or
// one that is neither the same bytes nor the same ASCII letters in another
// case). A stored key of its type and hash is nearly always equal, and
// equal texts of one byte a character are known equal by their bytes under
// each such comparison; other texts go through the datatype's comparison,
// which runs no code of the program and leaves the table as it is, but
// may allocate: the arrays are read afresh at each step.
[[gnu::noinline]] int64_t find_text_key_compared(NodeId table, const Cell* value, int32_t op, bool removed_too,
                                                 uint32_t* hash, uint32_t* vacant) {
  if (vacant != nullptr) *vacant = kNoBucket;
  const Cell wanted = *value;
  // A text of one byte a character (most keys) is read once, here and
  // again only after a comparison through the datatype, which may allocate.
  NarrowText wanted_text = narrow_text(wanted);
  uint32_t wanted_hash;
  if (wanted_text.length == kWideText ||
      !hash_ascii(memory::buffer_of(wanted.data2)->data() + wanted_text.start, wanted_text.length, false,
                  &wanted_hash))
    wanted_hash = hash_string(wanted, false);
  if (hash != nullptr) *hash = wanted_hash;
  int64_t removed = -1;
  int32_t first_deleted = -1;
  ProbeWalk walk(wanted_hash, static_cast<uint32_t>(rec(table)->buckets));
  for (;;) {
    // (r is read again after a comparison through the datatype.)
    const Record* r = rec(table);
    const uint8_t* arrays = memory::buffer_of(node_field(r->slots))->head_ptr();
    const uint32_t state = get_status(arrays + r->duplicates, walk.bucket);
    if (state == kLive) {
      const auto* slots = reinterpret_cast<const int32_t*>(arrays + r->indexes);
      if (static_cast<uint32_t>(slots[r->buckets + walk.bucket]) == wanted_hash) {
        const auto slot = static_cast<uint32_t>(slots[walk.bucket]);
        const Cell key = block_cells(r)[slot];
        if (key.type() == wanted.type()) {
          // (same_narrow_text's test, inlined: a key of the wanted hash is
          // met about once a lookup, a miss meets none.)
          bool equal = false;
          if (wanted_text.length != kWideText) {
            const NarrowText key_text = narrow_text(key);
            equal = key_text.length == wanted_text.length &&
                    same_bytes(memory::buffer_of(wanted.data2)->data() + wanted_text.start,
                               memory::buffer_of(key.data2)->data() + key_text.start, key_text.length);
          }
          if (!equal) {
            equal = keys_equal_by_type(wanted, key, op);
            wanted_text = narrow_text(wanted);
            r = rec(table);
          }
          if (equal) {
            SeriesBuffer* block = block_buffer(r);
            if (slot + 1 < block->cell_count() && block->cells()[slot + 1].header != 0) return slot;
            if (removed < 0) removed = slot;
          }
        }
      }
    }
    if (!walk.pass(state, first_deleted, vacant)) break;
  }
  return removed_too ? removed : -1;
}

// Two texts of as many bytes that are the same but for the letter case of
// ASCII letters. With a text all of ASCII on one side this is the
// datatype's equality ignoring case: no character outside ASCII changes
// case to or from one inside it, so a byte outside ASCII on the other side
// makes them unequal, as it makes this test.
[[gnu::always_inline]] inline bool same_ignoring_ascii_case(const uint8_t* a, const uint8_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = a[i], y = b[i];
    if (x == y) continue;
    const uint32_t lowered = x | 0x20u;
    if (lowered != (y | 0x20u) || lowered < 'a' || lowered > 'z') return false;
  }
  return true;
}

// What a text key's walk knows of a stored key of its type and hash.
enum class TextMatch : uint8_t { kEqual, kUnequal, kCompare };

// A stored key (key, of the wanted key's type) measured against the wanted
// text of one byte a character, all of it ASCII (wanted, count bytes):
// equal when its bytes are the same, or under a comparison ignoring case
// the same ASCII letters in another case; unequal, under /case, when it is
// of one byte a character too and not the same bytes; else only the
// datatype's comparison can tell. Reads only: nothing moves.
[[gnu::always_inline]] inline TextMatch match_ascii_text(const Cell& key, const uint8_t* wanted, uint32_t count,
                                                         bool strict) {
  if (key.data2 == 0) return TextMatch::kCompare;
  SeriesBuffer* b = memory::buffer_of(key.data2);
  if (b->unit() != 1) return TextMatch::kCompare;
  const uint32_t used = b->used();
  const uint32_t start = std::min(key.data1, used);
  if (used - start != count) return strict ? TextMatch::kUnequal : TextMatch::kCompare;
  const uint8_t* bytes = b->head_ptr() + start;
  if (same_bytes(wanted, bytes, count)) return TextMatch::kEqual;
  if (strict) return TextMatch::kUnequal;
  return same_ignoring_ascii_case(wanted, bytes, count) ? TextMatch::kEqual : TextMatch::kCompare;
}

// find_map_entry for a text key (hashed_as_text) under a comparison other
// than /same. The commonest such key, a text of one byte a character all
// of ASCII, is hashed and looked up here in one walk that holds the arrays
// and the pair block, as nothing it does allocates: a stored key is looked
// at only when its type and stored hash are the wanted key's, and decided
// by its bytes (match_ascii_text). Any other key, and a stored key the
// bytes cannot decide, go to find_text_key_compared, which walks from the
// start again (nothing has changed). kRead: a read's lookup (no hash, no
// vacant bucket, no removed entry asked for), which keeps fewer registers.
template <bool kRead>
[[gnu::always_inline]] inline int64_t text_key_walk_hashed(NodeId table, const Cell* value, int32_t op,
                                                           bool removed_too, uint32_t* hash, uint32_t* vacant,
                                                           const uint8_t* wanted, uint32_t count,
                                                           uint32_t wanted_hash);
template <bool kRead>
[[gnu::always_inline]] inline int64_t text_key_walk(NodeId table, const Cell* value, int32_t op, bool removed_too,
                                                    uint32_t* hash, uint32_t* vacant) {
  if (!kRead && vacant != nullptr) *vacant = kNoBucket;
  if (value->data2 == 0) return find_text_key_compared(table, value, op, removed_too, hash, vacant);
  SeriesBuffer* text = memory::buffer_of(value->data2);
  if (text->unit() != 1) return find_text_key_compared(table, value, op, removed_too, hash, vacant);
  const uint32_t used = text->used();
  const uint32_t start = std::min(value->data1, used);
  const uint8_t* wanted = text->head_ptr() + start;
  const uint32_t count = used - start;
  uint32_t wanted_hash;
  if (!hash_ascii(wanted, count, false, &wanted_hash))
    return find_text_key_compared(table, value, op, removed_too, hash, vacant);
  if (!kRead && hash != nullptr) *hash = wanted_hash;
  return text_key_walk_hashed<kRead>(table, value, op, removed_too, hash, vacant, wanted, count, wanted_hash);
}

// text_key_walk's walk, the wanted text's bytes (wanted, count) hashed
// (wanted_hash).
template <bool kRead>
[[gnu::always_inline]] inline int64_t text_key_walk_hashed(NodeId table, const Cell* value, int32_t op,
                                                           bool removed_too, uint32_t* hash, uint32_t* vacant,
                                                           const uint8_t* wanted, uint32_t count,
                                                           uint32_t wanted_hash) {
  const TypeId type = value->type();
  const bool strict = op == kCmpStrictEqual;
  const Record* r = rec(table);
  const uint8_t* status = status_of<true>(r);
  const int32_t* slots = slots_of<true>(r);
  const auto* hashes = reinterpret_cast<const uint32_t*>(slots + r->buckets);
  SeriesBuffer* block = block_buffer(r);
  int64_t removed = -1;
  int32_t first_deleted = -1;
  ProbeWalk walk(wanted_hash, static_cast<uint32_t>(r->buckets));
  for (;;) {
    const uint32_t state = get_status(status, walk.bucket);
    if (state == kLive && hashes[walk.bucket] == wanted_hash) {
      const auto slot = static_cast<uint32_t>(slots[walk.bucket]);
      const Cell* cells = block->cells();
      const Cell& key = cells[slot];
      if (key.type() == type) {
        const TextMatch match = match_ascii_text(key, wanted, count, strict);
        if (match == TextMatch::kCompare) [[unlikely]]
          return find_text_key_compared(table, value, op, removed_too, hash, vacant);
        if (match == TextMatch::kEqual) {
          if (slot + 1 < block->cell_count() && cells[slot + 1].header != 0) return slot;
          if (removed < 0) removed = slot;
        }
      }
    }
    if (kRead) {
      if (state == kEmpty || !walk.advance()) break;
    } else if (!walk.pass(state, first_deleted, vacant)) {
      break;
    }
  }
  return !kRead && removed_too ? removed : -1;
}

// A read's walk past the first bucket (find_text_entry's), the wanted
// text's bytes hashed: apart, so that the first bucket's look pays for none
// of its registers.
[[gnu::noinline]] int64_t text_read_walk(NodeId table, const Cell* value, int32_t op, const uint8_t* wanted,
                                         uint32_t count, uint32_t wanted_hash) {
  return text_key_walk_hashed<true>(table, value, op, false, nullptr, nullptr, wanted, count, wanted_hash);
}

[[gnu::noipa]] int64_t find_text_key(NodeId table, const Cell* value, int32_t op, bool removed_too, uint32_t* hash,
                                     uint32_t* vacant) {
  return text_key_walk<false>(table, value, op, removed_too, hash, vacant);
}
}  // namespace

// Only a dispatch, so that no road pays for another's registers.
int64_t find_map_entry(NodeId table, const Cell* value, int32_t op, bool removed_too, uint32_t* hash,
                       uint32_t* vacant) {
  const TypeId type = map_key_type(value->type());
  const Identity identity = identity_of(type, op);
  if (identity != Identity::kNone) return find_identity_key(table, value, identity, removed_too, hash, vacant);
  if (hashed_as_text(type) && op != kCmpSame) return find_text_key(table, value, op, removed_too, hash, vacant);
  return find_general_entry(table, value, op, removed_too, hash, vacant);
}

namespace {
// What the first bucket of a text key's walk tells (first_text_look): the
// key cell index of its live entry; kAbsent when that bucket is empty, so
// that no entry, live or removed, has the key and an insertion takes the
// bucket; kWalk when only the walk from there can tell (the hash, the bytes
// and the bucket are then as below); kNotNarrow when the text is not of one
// byte a character all of ASCII (nothing else is set): the long way.
constexpr int64_t kNotNarrow = -3;
struct TextLook {
  const uint8_t* wanted;  // the text's bytes from its index
  uint32_t count;
  uint32_t hash;
  uint32_t bucket;  // the first bucket of its walk
};
[[gnu::always_inline]] inline int64_t first_text_look(NodeId table, const Cell& value, int32_t op, TextLook* look) {
  if (value.data2 == 0) return kNotNarrow;
  SeriesBuffer* text = memory::buffer_of(value.data2);
  if (text->unit() != 1) return kNotNarrow;
  const uint32_t used = text->used();
  const uint32_t start = std::min(value.data1, used);
  look->wanted = text->head_ptr() + start;
  look->count = used - start;
  if (!hash_ascii(look->wanted, look->count, false, &look->hash)) return kNotNarrow;
  const Record* r = rec(table);
  const uint8_t* arrays = memory::buffer_of(node_field(r->slots))->head_ptr();
  const uint32_t bucket = look->hash & static_cast<uint32_t>(r->buckets - 1);
  look->bucket = bucket;
  const uint32_t state = get_status(arrays + r->duplicates, bucket);
  if (state == kEmpty) return kAbsent;
  const auto* slots = reinterpret_cast<const uint32_t*>(arrays + r->indexes);
  if (state == kLive && slots[static_cast<uint32_t>(r->buckets) + bucket] == look->hash) {
    const uint32_t slot = slots[bucket];
    SeriesBuffer* block = block_buffer(r);
    const Cell* key = block->cells() + slot;
    if (key->type() == value.type() &&
        match_ascii_text(*key, look->wanted, look->count, op == kCmpStrictEqual) == TextMatch::kEqual &&
        slot + 1 < block->cell_count() && key[1].header != 0)
      return slot;
  }
  return kWalk;
}

// A store's walk past the first bucket (find_text_for_store's), the wanted
// text's bytes hashed: removed entries and the vacant bucket reported as
// find_map_entry reports them.
[[gnu::noinline]] int64_t text_store_walk(NodeId table, const Cell* value, int32_t op, const TextLook& look,
                                          uint32_t* vacant) {
  *vacant = kNoBucket;
  return text_key_walk_hashed<false>(table, value, op, true, nullptr, vacant, look.wanted, look.count, look.hash);
}
}  // namespace

// A text of a byte a character, all of ASCII, its first bucket looked at
// first, as first_bucket_entry looks at an integer's: an empty one tells
// that no key equals it, a live one of its key decides it when its bytes
// do; anything else takes the walk from that bucket (text_read_walk), with
// the hash made here.
int64_t find_text_entry(NodeId table, const Cell& value, int32_t op) {
  if (op == kCmpSame) return find_general_entry(table, &value, op, false, nullptr, nullptr);
  TextLook look;
  const int64_t first = first_text_look(table, value, op, &look);
  if (first >= 0 || first == kAbsent) return first;
  if (first == kNotNarrow) return text_key_walk<true>(table, &value, op, false, nullptr, nullptr);
  return text_read_walk(table, &value, op, look.wanted, look.count, look.hash);
}

int64_t find_text_for_store(NodeId table, const Cell& value, int32_t op, uint32_t* hash, uint32_t* vacant) {
  TextLook look;
  const int64_t first = first_text_look(table, value, op, &look);
  if (first >= 0) return first;
  if (first == kAbsent) {
    *hash = look.hash;
    *vacant = look.bucket;
    return -1;
  }
  if (first == kNotNarrow) return find_text_key(table, &value, op, true, hash, vacant);
  *hash = look.hash;
  return text_store_walk(table, &value, op, look, vacant);
}

namespace {
int64_t find_general_entry(NodeId table, const Cell* value, int32_t op, bool removed_too, uint32_t* hash,
                           uint32_t* vacant) {
  const Cell wanted = normalized_map_key(*value);
  if (vacant != nullptr) *vacant = kNoBucket;
  // Where the walk ended, the first deleted bucket on it first: the bucket
  // an insertion takes when the walk met no equal key.
  int64_t first_deleted = -1;
  auto ended = [&](const ProbeWalk& walk, bool at_empty) {
    if (vacant == nullptr) return;
    if (first_deleted >= 0) *vacant = static_cast<uint32_t>(first_deleted);
    else if (at_empty) *vacant = walk.bucket;
  };
  const TypeId type = wanted.type();
  const uint32_t wanted_hash = table_hash(wanted);
  if (hash != nullptr) *hash = wanted_hash;
  const bool hash_decides = hash_decides_within(type);
  if (map_key_compared_inline(type) && (op == kCmpEqual || op == kCmpStrictEqual || op == kCmpFind)) {
    // The commonest keys, integers and words: no comparison allocates, the
    // arrays and the block are read once.
    const Record* r = rec(table);
    const uint8_t* status = status_of<true>(r);
    const int32_t* slots = slots_of<true>(r);
    const auto* hashes = reinterpret_cast<const uint32_t*>(slots + r->buckets);
    SeriesBuffer* block = block_buffer(r);
    const Cell* cells = block->cells();
    const uint32_t length = block->cell_count();
    int64_t removed = -1;
    ProbeWalk walk(wanted_hash, static_cast<uint32_t>(r->buckets));
    for (;;) {
      const uint32_t state = get_status(status, walk.bucket);
      if (state == kEmpty) {
        ended(walk, true);
        break;
      }
      if (state == kDeleted && first_deleted < 0) first_deleted = walk.bucket;
      if (state == kLive && hashes[walk.bucket] == wanted_hash) {
        const int32_t slot = slots[walk.bucket];
        const Cell key = normalized_map_key(cells[slot]);
        if (key.type() == type && keys_equal(wanted, key, op)) {
          if (static_cast<uint32_t>(slot) + 1 < length && cells[slot + 1].header != 0) return slot;
          if (removed < 0) removed = slot;
        }
      }
      if (!walk.advance()) {
        ended(walk, false);
        break;
      }
    }
    return removed_too ? removed : -1;
  }
  // The arrays are read once, and again after a comparison that went
  // through a datatype (which may allocate and move them).
  const Record* r = rec(table);
  TableArrays arrays(table);
  const uint32_t* hashes = key_hashes(r);
  int64_t removed = -1;
  ProbeWalk walk(wanted_hash, static_cast<uint32_t>(r->buckets));
  for (;;) {
    const uint32_t state = get_status(arrays.status, walk.bucket);
    if (state == kEmpty) {
      ended(walk, true);
      break;
    }
    if (state == kDeleted && first_deleted < 0) first_deleted = walk.bucket;
    if (state == kLive && (!hash_decides || hashes[walk.bucket] == wanted_hash)) {
      const int32_t slot = arrays.slots[walk.bucket];
      const Cell key = normalized_map_key(arrays.cells[slot]);
      if (key.type() == type) {
        const bool plain = compared_inline(wanted, key, op);
        if (keys_equal(wanted, key, op)) {
          r = rec(table);
          const uint32_t length = block_length(r);
          if (static_cast<uint32_t>(slot) + 1 < length && block_cells(r)[slot + 1].header != 0) return slot;
          if (removed < 0) removed = slot;
        }
        if (!plain) {
          r = rec(table);
          arrays = TableArrays(table);
          hashes = key_hashes(r);
        }
      }
    }
    if (!walk.advance()) {
      ended(walk, false);
      break;
    }
  }
  return removed_too ? removed : -1;
}
}  // namespace

// --- Removal ----------------------------------------------------------------------------

void remove(NodeId table, Cell* key) {
  Record* r = rec(table);
  auto index = static_cast<uint32_t>(key - block_cells(r));
  if (r->kind == kHash) {
    remove_hash_index(table, index);
  } else if (r->kind == kMap) {
    if (index + 1 >= block_length(r)) return;
    Cell& value = block_cells(r)[index + 1];
    if (value.header == 0) return;  // removed already
    value.header = 0;
    --r->size;
  }
}

void remove_range(NodeId table, uint32_t start, uint32_t count) {
  Record* r = rec(table);
  uint32_t length = block_length(r);
  if (start == 0 && count >= length) {
    clear(table);
    return;
  }
  uint32_t end = count > length - std::min(start, length) ? length : start + count;
  if (r->kind == kHash) {
    for (uint32_t i = start; i < end; ++i) remove_hash_index(table, i);
  } else if (r->kind == kMap) {
    for (uint32_t i = start; i < end; i += 2) remove(table, block_cells(rec(table)) + i);
  }
}

void clear(NodeId table) {
  Record* r = rec(table);
  std::memset(status_array(r), 0xAA, status_bytes(r));
  r->size = 0;
  r->occupied = 0;
  switch (r->kind) {
    case kHash:
      std::memset(index_array(r), 0xFF, index_length(r) * 4);
      array::clear(node_field(r->duplicates));
      break;
    case kMap:
    case kPointers:
    case kPointersChecked: {
      SeriesBuffer* b = block_buffer(r);
      b->tail = b->offset;
      break;
    }
    default:
      break;
  }
}

NodeId copy(NodeId table, NodeId block) {
  NodeId result = memory::copy_series(memory::buffer_of(table));
  StackRoots roots;
  roots.table(result);
  rec(result)->block = static_cast<int32_t>(block);
  if (rec(result)->kind == kMap) {
    // One node of arrays: the copied record's own node when they follow
    // the record, else a copy of theirs.
    NodeId arrays = node_field(rec(result)->slots);
    arrays = arrays == table ? result : memory::copy_series(memory::buffer_of(arrays));
    rec(result)->flags = rec(result)->slots = static_cast<int32_t>(arrays);
    return result;
  }
  NodeId status = memory::copy_series(memory::buffer_of(node_field(rec(result)->flags)));
  rec(result)->flags = static_cast<int32_t>(status);
  NodeId slots = memory::copy_series(memory::buffer_of(node_field(rec(result)->slots)));
  rec(result)->slots = static_cast<int32_t>(slots);
  if (rec(result)->kind == kHash) {
    NodeId indexes = memory::copy_series(memory::buffer_of(node_field(rec(result)->indexes)));
    rec(result)->indexes = static_cast<int32_t>(indexes);
    NodeId duplicates = memory::copy_series(memory::buffer_of(node_field(rec(result)->duplicates)));
    rec(result)->duplicates = static_cast<int32_t>(duplicates);
    uint32_t lists = array::length(duplicates);
    for (uint32_t k = 1; k <= lists; ++k) {
      NodeId list = memory::copy_series(memory::buffer_of(list_node(rec(result), static_cast<int32_t>(k))));
      array::poke_int(duplicates, k, static_cast<int32_t>(list));
    }
  }
  return result;
}

// --- Re-indexing after block edits --------------------------------------------------------

namespace {
// Applies a renumbering of the cells of [low, high) to the stored indexes:
// single slots directly, each duplicate list once (a list may hold several
// of the renumbered cells, and a renumbered index may equal one still to be
// renumbered, so the lists are rewritten as a whole).
template <class Renumber>
void renumber_range(NodeId table, uint32_t low, uint32_t high, Renumber renumber) {
  Record* r = rec(table);
  high = std::min(high, index_length(r));
  const int32_t* indexes = index_array(r);
  int32_t* slots = slot_array(r);
  std::vector<int32_t> lists;
  for (uint32_t i = low; i < high; ++i) {
    int32_t bucket = indexes[i] - 1;
    if (bucket < 0) continue;
    int32_t slot = slots[bucket];
    if (slot >= 0) slots[bucket] = static_cast<int32_t>(renumber(static_cast<uint32_t>(slot)));
    else lists.push_back(-slot);
  }
  std::sort(lists.begin(), lists.end());
  lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
  for (int32_t k : lists) {
    NodeId list = list_node(r, k);
    int32_t* elements = list_elements(list);
    uint32_t n = list_length(list);
    for (uint32_t i = 0; i < n; ++i) {
      auto e = static_cast<uint32_t>(elements[i]);
      if (e >= low && e < high) elements[i] = static_cast<int32_t>(renumber(e));
    }
  }
}
}  // namespace

bool refresh(NodeId table, int32_t delta, uint32_t from, uint32_t count, bool shift) {
  if (count > kRefreshLimit) return true;
  if (rec(table)->kind != kHash || delta == 0) return false;
  if (delta > 0) {
    auto n = static_cast<uint32_t>(delta);
    ensure_index_length(table, from + n + count);
    renumber_range(table, from, from + count, [n](uint32_t i) { return i + n; });
    if (shift) {
      int32_t* indexes = index_array(rec(table));
      std::memmove(indexes + from + n, indexes + from, count * 4);
      std::memset(indexes + from, 0xFF, n * 4);
    }
    return false;
  }
  auto n = static_cast<uint32_t>(-delta);
  for (uint32_t i = from; i < from + n; ++i) remove_hash_index(table, i);
  renumber_range(table, from + n, from + n + count, [n](uint32_t i) { return i - n; });
  if (shift) {
    Record* r = rec(table);
    uint32_t length = index_length(r);
    if (from + n < length) {
      int32_t* indexes = index_array(r);
      uint32_t moved = std::min(count, length - (from + n));
      std::memmove(indexes + from, indexes + from + n, moved * 4);
      uint32_t cleared_from = from + moved, cleared_to = std::min(length, from + n + moved);
      if (cleared_to > cleared_from) std::memset(indexes + cleared_from, 0xFF, (cleared_to - cleared_from) * 4);
    }
  }
  return false;
}

bool move(NodeId table, uint32_t to, uint32_t from, uint32_t count) {
  if (rec(table)->kind != kHash || count == 0 || to == from) return false;
  uint32_t low = std::min(from, to), high = std::max(from, to) + count;
  if (high - low > kRefreshLimit) return true;
  auto renumber = [=](uint32_t i) {
    if (i >= from && i < from + count) return to + (i - from);
    uint32_t rest = i < from ? i : i - count;  // position among the cells that stayed
    return rest < to ? rest : rest + count;
  };
  ensure_index_length(table, high);
  renumber_range(table, low, high, renumber);
  int32_t* indexes = index_array(rec(table));
  std::vector<int32_t> old(indexes + low, indexes + high);
  for (uint32_t i = low; i < high; ++i) indexes[renumber(i)] = old[i - low];
  return false;
}

void rebuild(NodeId table, uint32_t size) { rebuild_hash(table, size); }

// --- Symbols and words --------------------------------------------------------------------

int32_t get_symbol(NodeId table, const char* text, uint32_t length, bool no_alias) {
  make_room(table);
  std::string_view name(text, length);
  uint32_t hash = hash_symbol_name(text, length);
  const Cell* records = block_cells(rec(table));

  // The bucket where a new record goes: the first deleted one on the path,
  // else the empty one that ended the probe.
  uint32_t target = 0;
  // Comparing names allocates nothing: the arrays are held for the probes.
  if (!no_alias) {
    InsertionProbe exact =
        probe_for_insertion<true>(table, hash, [&](int32_t slot) { return record_name(records[slot]) == name; });
    if (exact.matched) return slot_array(rec(table))[exact.bucket] + 1;
    target = exact.bucket;
  }
  InsertionProbe variant = probe_for_insertion<true>(table, hash, [&](int32_t slot) {
    std::string_view other = record_name(records[slot]);
    return other.size() == length && ascii_equal_ignoring_case(other, text);
  });
  int32_t variant_of = -1;
  if (variant.matched) {
    // The canonical id, even if the first match met were a variant.
    int32_t slot = slot_array(rec(table))[variant.bucket];
    auto alias = static_cast<int32_t>(records[slot].data1);
    variant_of = alias > 0 ? alias : slot + 1;
    if (no_alias) return variant_of;
  } else if (no_alias) {
    target = variant.bucket;
  }

  int32_t id = append_symbol_record(table, text, length, variant_of > 0 ? variant_of : symbol::kCanonical);
  claim_bucket(rec(table), target, id - 1);
  return id;
}

int32_t get_word_index(NodeId table, uint32_t symbol, bool case_insensitive, NodeId context, int32_t* index) {
  if (context != 0 && rec(table)->occupied >= rec(table)->upper) {
    // A word the table holds already adds nothing, so it grows only for a
    // new one: a context copied for a new object is at its bound, and the
    // set-words of `make proto [...]` are mostly the prototype's own.
    // (At the bound a probe still meets an empty bucket.)
    const int32_t held = get_word_index(table, symbol, case_insensitive, 0, nullptr);
    if (held >= 0) return held;
    make_room(table);
  }
  uint32_t canonical = resolve_symbol(symbol);
  // Comparing two symbols allocates nothing, and every context lookup
  // comes here: the arrays are held for the probe.
  const Cell* words = block_cells(rec(table));
  InsertionProbe probe = probe_for_insertion<true>(table, hash_pointer(canonical), [&](int32_t slot) {
    uint32_t other = words[slot].data2;
    return other == symbol || (case_insensitive && resolve_symbol(other) == canonical);
  });
  if (probe.matched) return slot_array(rec(table))[probe.bucket];
  if (context == 0) return -1;

  SeriesBuffer* b = block_buffer(rec(table));
  auto position = static_cast<int32_t>(b->cell_count());
  Cell* word = alloc_tail(&b);
  *word = make_cell(TYPE_WORD, context, symbol, static_cast<uint32_t>(position));
  own_buckets(table);
  claim_bucket(rec(table), probe.bucket, position);
  if (index) *index = position;
  return -1;
}

// --- Pointer tables --------------------------------------------------------------------------

Cell* put_ptr(NodeId table, NodeId key) {
  int32_t bucket = find_pointer_bucket(table, key);
  if (bucket >= 0) {
    Record* r = rec(table);
    return entry_at(r, slot_array(r)[bucket]) + 1;
  }
  make_room(table);
  Record* r = rec(table);
  uint32_t size = entry_size(r);
  SeriesBuffer* b = block_buffer(r);
  auto offset = static_cast<int32_t>(b->used());
  uint8_t* place = alloc_tail_unit(&b, size);
  std::memset(place, 0, size);
  auto* entry = reinterpret_cast<Cell*>(place);
  entry->header = 2;
  entry->data1 = key;

  // The key is not in the table (looked up above): the probe only finds
  // the bucket for it.
  InsertionProbe probe = probe_for_insertion(table, hash_pointer(key), [](int32_t) { return false; });
  r = rec(table);
  claim_bucket(r, probe.bucket, offset);
  return entry_at(r, offset) + 1;
}

Cell* get_ptr(NodeId table, NodeId key) {
  int32_t bucket = find_pointer_bucket(table, key);
  if (bucket < 0) return nullptr;
  Record* r = rec(table);
  return entry_at(r, slot_array(r)[bucket]) + 1;
}

Cell* remove_ptr(NodeId table, NodeId key) {
  int32_t bucket = find_pointer_bucket(table, key);
  if (bucket < 0) return nullptr;
  Record* r = rec(table);
  set_status(status_array(r), static_cast<uint32_t>(bucket), kDeleted);
  --r->size;
  Cell* entry = entry_at(r, slot_array(r)[bucket]);
  entry->header = 0;
  return entry + 1;
}

// --- Collector support -----------------------------------------------------------------------

void mark(NodeId table, MarkNode mark_node, MarkNode mark_cells) {
  mark_node(table);
  Record* r = rec(table);
  if (r->kind == kHash) {
    mark_node(node_field(r->indexes));
    mark_node(node_field(r->duplicates));
    uint32_t lists = array::length(node_field(r->duplicates));
    for (uint32_t k = 1; k <= lists; ++k) mark_node(list_node(r, static_cast<int32_t>(k)));
  }
  // A map!'s arrays are one node, its record's own at first.
  if (node_field(r->flags) != table) mark_node(node_field(r->flags));
  if (r->slots != r->flags) mark_node(node_field(r->slots));
  mark_node(node_field(r->block));
  if (r->kind < kPointers) return;
  const uint8_t* status = status_array(r);
  const int32_t* slots = slot_array(r);
  for (int32_t i = 0; i < r->buckets; ++i) {
    if (get_status(status, static_cast<uint32_t>(i)) != kLive) continue;
    NodeId key = entry_at(r, slots[i])->data1;
    if (key == 0) continue;
    mark_node(key);
    if (mark_cells && memory::buffer_of(key)->unit() == sizeof(Cell)) mark_cells(key);
  }
}

void sweep(NodeId table, IsMarked is_marked) {
  Record* r = rec(table);
  if (r->kind < kPointers) return;
  uint8_t* status = status_array(r);
  const int32_t* slots = slot_array(r);
  for (int32_t i = 0; i < r->buckets; ++i) {
    if (get_status(status, static_cast<uint32_t>(i)) != kLive) continue;
    Cell* entry = entry_at(r, slots[i]);
    bool dead = !is_marked(entry->data1);
    if (!dead && r->kind == kPointersChecked && entry[2].data1 != 0) dead = !is_marked(entry[2].data1);
    if (!dead) continue;
    set_status(status, static_cast<uint32_t>(i), kDeleted);
    entry->header = 0;
    entry->data1 = 0;
    --r->size;
  }
}

// --- Diagnostics and counters ---------------------------------------------------------------

std::string dump(NodeId table) {
  std::string alive = "== Alive keys ==\n", deleted = "== Deleted keys ==\n";
  Record* r = rec(table);
  for (int32_t i = 0; i < r->buckets; ++i) {
    r = rec(table);
    uint32_t state = get_status(status_array(r), static_cast<uint32_t>(i));
    if (state == kEmpty) continue;
    int32_t slot = slot_array(r)[i];
    std::string line;
    if (r->kind >= kPointers) {
      line = "node " + std::to_string(entry_at(r, slot)->data1);
    } else {
      int32_t index = first_index_of_slot(r, slot);
      if (index < 0 || static_cast<uint32_t>(index) >= block_length(r)) continue;
      Cell key = block_cells(r)[index];
      line = key.is(TYPE_SYMBOL) ? std::string(record_name(key)) : actions::mold_to_string(key, false);
    }
    (state == kLive ? alive : deleted) += line + "\n";
  }
  return alive + "\n" + deleted;
}

int32_t size(NodeId table) { return rec(table)->size; }
int32_t buckets(NodeId table) { return rec(table)->buckets; }
int32_t upper(NodeId table) { return rec(table)->upper; }
int32_t occupied(NodeId table) { return rec(table)->occupied; }
NodeId block(NodeId table) { return node_field(rec(table)->block); }

}  // namespace kel::hash_table
