// context!: the namespaces behind the global environment, functions,
// natives, actions and objects: an ordered set of words with one value slot
// per word. A word value is bound by holding a context node and the index
// of its word in that context.
//
// A context is a series of two cells:
//   cell 0  the context cell: header type 14 plus flags; data1 the node of
//           its word table (a kind-2 hash table whose key block holds one
//           word! cell per word, in insertion order: data1 the context
//           the table was made for, data2 the symbol, data3 the index; a
//           stack context may hold another's table, flagged shared, until
//           it adds a word: finish_shared_words); data2 the values:
//           - heap context: node of the values block;
//           - stack context (flag kStackValues): 1 + the evaluation stack
//             index of the running call's first argument cell, or 0 while
//             no call of it runs (a stack index, never an address, so that
//             cells stay free of machine pointers).
//           data3 the context's own node, so that a copy of the cell (a
//           native's info block keeps one) still names its context.
//   cell 1  the self cell: the value that owns the context (the object for
//           object contexts), unset otherwise.
//
// Invariants: the index of a word in the key block is the index of its value;
// a heap context always has exactly one value cell per word (adding a word
// appends an unset value); words are never removed. Lookups take a case
// flag: with it two symbols match when their canonical ids are equal; the
// table is keyed by the canonical id either way.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/cell.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/values_reference.h"

namespace kel::context {

// The kind in header bits 11-12 of the context cell.
enum Kind : uint32_t { kGlobalKind = 0, kFunctionKind = 1, kObjectKind = 2 };
constexpr uint32_t kKindShift = 11;
// Set on contexts made by the object constructors, kept by copy.
constexpr uint32_t kObjectFlag = 0x01000000;
constexpr uint32_t kGlobalCapacity = 4000;

// --- Access -------------------------------------------------------------------
// Addresses point into series buffers: re-read them after any allocation.

Cell* self_cell(NodeId context);
NodeId words_table(NodeId context);
Kind kind(NodeId context);
bool on_stack(NodeId context);
uint32_t word_count(NodeId context);
// The word cell at an index of the context's key block.
Cell* word_at(NodeId context, uint32_t index);
// The first value cell (heap values, or the running call's arguments), or
// null for a stack context with no call running.
Cell* values_head(NodeId context);
// The node of a heap context's values block (0 for a stack context).
NodeId values_node(NodeId context);

// Stack contexts: the running call's values reference (data2) and its
// encoding from the first argument cell. The evaluator stores it when a call
// starts, and the stack puts the saved one back when the call's frame is
// popped.
//
// (values_reference, set_values_reference and the last_referenced mirror
// are in runtime/values_reference.h.)
inline uint32_t stack_reference(const Cell* first_argument) {
  return static_cast<uint32_t>(first_argument - stack::bottom) + 1;
}

// --- The global context -------------------------------------------------------------

NodeId global();
// Creates the global context (kind 0, room for 4000 words) and turns word
// recording on.
void init_global();

// Word recording: while on, words, refinements and issues made from names
// by start-up code are copied to the root block so that they live as roots.
bool word_recording();

// --- Creation and copy -------------------------------------------------------------

// A new context with room for size words (0 is taken as 1). With a source
// context its words are copied in (rebound to the new context) and, for a
// heap context, one unset value is made per word.
NodeId create(uint32_t size, bool stack, bool object, NodeId source, Kind kind);
// A context holding the symbols of the word!, get-word!, lit-word! and
// refinement! values of a block from its index (case flag set, so spellings
// differing only in case add one word); set-words are not added.
NodeId make_from_words(const Cell* block, bool stack, bool object, Kind kind);
// A new context with the words of the owner's context (data1), rebound to
// it; heap values are unset (the caller copies them). The owner's data1
// takes the new node, which is also returned. owner must not live in a
// series buffer (it is written after allocating).
NodeId copy(Cell* owner, Kind kind);
// A new context of the given kind with the words of a context (rebound to
// it, their set marks cleared unless keep_marks), an unset value for each
// when it keeps its values on the heap, no values reference when on the
// stack: what an object made again from its object block starts from, and
// copy's work. The two word tables share their bucket arrays until either
// adds a word. Nothing here collects, so nothing is rooted on the way.
NodeId copy_words(NodeId source, Kind kind, bool keep_marks = false);
// copy_words' work once the source's series are copied (memory::
// copy_series_group): copies holds the copies of the context, its word
// table's record and words block, and for a heap context its values
// block, in that order; source_cell is the source's context cell. Points
// them at each other and answers the new context.
NodeId finish_copied_words(const NodeId* copies, const Cell& source_cell, Kind kind, bool keep_marks);
// A stack context that holds the word table of another (source_cell, its
// context cell) instead of a copy, made in node: a fresh block of room for
// two cells, or a copy of the source's context series. The table's record is flagged
// series_flags::kShared; the first context that adds a word to such a
// table takes a copy of its own first (find_word_in), so each context
// still sees only its own words. The shared table's word cells name the
// context they were made for, never this one: readers that hand a
// context's word cell out as a value rebind it to the context asked about
// (function reflection, the words of argument errors). What a method copy
// whose body is put off is made from: most are never called, and the
// table is what they would copy most.
NodeId finish_shared_words(NodeId node, const Cell& source_cell, Kind kind);

// --- Lookup and growth -------------------------------------------------------------

int32_t find_word(NodeId context, uint32_t symbol, bool case_insensitive);
// Looks the symbol up; when absent appends a word for it to the key block,
// writes its index to *added and answers -1. No value is added.
int32_t find_word_in(NodeId context, uint32_t symbol, bool case_insensitive, int32_t* added);
// The index of the word's symbol (case flag set), added when absent together
// with an unset value for a heap context.
int32_t add_word(NodeId context, uint32_t symbol);
// Adds the symbol with a copy of the value when it is new; nothing otherwise.
void add_field(NodeId context, uint32_t symbol, Cell value);
// Adds the symbol of every set-word! of a block from its index; true when
// the context grew.
bool add_set_words(NodeId context, const Cell* block);
// Stores a copy of the value as the symbol's value, adding the word first
// when it is absent (case flag set). Returns the slot.
Cell* put_value(NodeId context, uint32_t symbol, Cell value);
// The value cell of a symbol (case flag set); a stack context answers from
// the global context. Null when the symbol is absent.
Cell* value_slot(NodeId context, uint32_t symbol);

// The global word of a symbol, added when absent. See context.cpp for the
// treatment of case variants; with copy_flag a variant matched by case gets
// its own word cell in the root block.
Cell* add_global(uint32_t symbol, bool case_insensitive, bool copy_flag);
// add_global(symbol, false, true); while word recording is on the word is
// copied to the root block and the copy returned.
Cell* add_global_word(uint32_t symbol);
// Copies the global value of a symbol into out, adding the symbol first.
void global_value(uint32_t symbol, Cell* out);
// The global value cell of a symbol (case flag set), null when absent.
Cell* global_slot(uint32_t symbol);

// --- Binding -------------------------------------------------------------------------

// Binds one word (case flag set): on success sets its context and index
// and returns the index; otherwise leaves it alone and returns -1.
int32_t bind_word(NodeId context, Cell* word);
// Binds every word of a block and of the blocks, parens, paths and hash!
// values inside it, deeply; issue! values are left alone. With self_flag a
// word! spelled exactly "self" binds to the context with index -1 (it then
// reads as the context's owner). With add_unknown, words the context lacks
// are added to it first, so that every word ends up bound. A block met
// inside itself is walked once.
void bind(const Cell* block, NodeId context, bool self_flag, bool add_unknown = false);
// A summary of a context's words for rebind_moved: one bit per canonical
// spelling (of 64). A word whose bit is clear is certainly not one of the
// context's words.
uint64_t spelling_filter(NodeId context);
// Binds a block as bind(block, to, true) would, given that it was last
// bound so to `from`, that `to` holds the first `words` words of `from` at
// the same indexes and nothing more, and that filter is spelling_filter of
// `to`: a word bound to `from` at one of those indexes moves to `to` with
// its index, a word! `self` is bound as bind binds it, and only a word whose
// filter bit is set is looked up. Walks the blocks bind walks and notes each as changed, keeping the
// summary flag (series_flags::kMirrored) of each: the spellings and
// positions of its cells stay what they were.
//
// cells, when given, keeps between walks of one block what the walk
// entered: each block with its cells as the walk left them, and where it
// moved words. A later walk that finds every one of them as it was moves
// the words at those places alone; any other walks the blocks whole and
// records them again. Kept only from a walk that moved nothing but words
// of `from`.
struct MovedCells {
  struct Block {
    NodeId node;
    uint32_t index;   // the first cell walked
    uint32_t count;   // the cells from there to the tail
    uint32_t offset;  // where they lie in snapshot
  };
  struct Position {
    uint32_t block;  // in blocks
    uint32_t index;  // the cell's in its block
  };
  std::vector<Block> blocks;
  std::vector<Position> positions;
  std::vector<Cell> snapshot;
  bool known = false;
};
void rebind_moved(const Cell* block, NodeId from, NodeId to, uint32_t words, uint64_t filter,
                  MovedCells* cells = nullptr);
// A deep copy of the block (block::clone with deep and any_block), pushed,
// with its words bound to the context as bind without self_flag or
// add_unknown would bind them: the copy is bound while it is made, in one
// walk, since its blocks are fresh and cannot hold themselves.
Cell* copy_bound(const Cell* block, NodeId context);
// A deep copy of the block, pushed, bound as bind(copy, outer, true) and
// then bind(copy, inner, false) would bind it (an object's method made
// for another object: its body bound to the object, then to the method's
// own context), in one walk while it is made.
Cell* copy_bound_pair(const Cell* block, NodeId outer, NodeId inner);
// While one lives, copy_bound_pair with this outer context (each method of
// an object being made, copied for it) finds the outer context's words
// spread once for all the copies instead of once per copy. Nothing may add
// a word to the context while it lives; a copy made after a symbol was
// made, or the context grew, spreads them afresh as without it.
class OuterWords {
 public:
  explicit OuterWords(NodeId outer);
  ~OuterWords();
  OuterWords(const OuterWords&) = delete;
  OuterWords& operator=(const OuterWords&) = delete;

 private:
  bool holds_ = false;
};

// An object's method copied for the object being made (outer), made at
// once when the walk that binds its body was learnt (bind_replay.cpp) and
// still holds: a new function of the method's interface and flags, a copy
// of its context, a body copy bound as copy_bound_pair(body, outer, the
// new context) binds it. False (nothing made) otherwise: the caller makes
// it the long way. Nothing collects meanwhile; made must not live in a
// series buffer.
bool copy_method(const Cell& function, NodeId outer, Cell* made);

// --- Reading and writing ------------------------------------------------------------

// The address of the word's value cell. Raises script no-value for an
// unresolved word (other than self), not-in-context for a function context
// with no call running, not-defined for a word bound to no context.
Cell* get(const Cell* word);
// Stores a copy of the value as the word's value in the context, resolving
// (and if need be adding) the word first when its index is -1. Raises
// not-defined for a function context with no call running. Returns the
// slot (null for a stack context).
Cell* set_in(Cell* word, Cell value, NodeId context, bool notify);
// set_in on the word's own context with notification.
Cell* set(Cell* word, Cell value);
// Resolves the word's index (exact match) when it is -1, then stores an
// integer! n there.
void set_integer(NodeId context, Cell* word, int32_t n);

// Registers context! (id 14, no actions).
void init();

}  // namespace kel::context
