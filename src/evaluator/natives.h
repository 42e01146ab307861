// The native table: the built-in functions whose bodies are runtime
// routines, reached by number (1 to 107; 120 slots). A native! value keeps
// its table index, never an address.
//
// Calling convention of every native entry: the caller opens a native frame,
// pushes the argument cells in spec order (the plain arguments, then the
// arguments of the refinements that are used), and calls the entry with the
// check-types flag and one integer per refinement in spec order: -1 when the
// refinement is not used, otherwise the frame index of its first argument
// cell (any value but -1 for a refinement without arguments). The entry
// leaves its result in the frame's first cell.
//
// Action entries (the 62 action words) follow the same convention without
// the check flag: they read the frame, call the datatype's handler and store
// the result.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/native_numbers.h"

namespace kel::natives {

using Entry = void (*)(bool check_types, const int32_t* refinements);

// Installs an entry for a native number. Each family of natives installs
// its entries from its own init function; numbers without an entry raise
// internal not-done when called.
void install(Native native, Entry entry);
void init();

// The entry of a native number (1..120), or null.
Entry entry(uint32_t number);

// Calls a native number in a frame already holding its arguments.
void call(uint32_t number, bool check_types, const int32_t* refinements);

// A native's leaf: its answer worked out from its plain arguments' values
// alone (no refinement used, the types checked), with no frame. Declared by
// the family that installs the native, beside its entry, only where, for
// the values it answers, the native can neither raise, allocate, change a
// value, run code, trace nor look at its frame. It answers a cell of type
// 0 for values it leaves to the entry.
using Leaf = Cell (*)(const Cell* arguments);
void install_leaf(Native native, Leaf leaf);
extern Leaf leaves[kTableSize + 1];  // by number, as the entries
// The leaf of a native number (1..kTableSize), or null.
[[gnu::always_inline]] inline Leaf leaf(uint32_t number) { return leaves[number]; }

// A native's leaf for a call with refinements (`shift/left x 1`): as a
// leaf, with the refinements as the entry takes them (the frame index of a
// used one's first argument, counted in arguments; -1 when unused). Asked
// only by calls whose refinements are fixed words, with every argument's
// type checked.
using RefinedLeaf = Cell (*)(const Cell* arguments, const int32_t* refinements);
void install_refined_leaf(Native native, RefinedLeaf leaf);
extern RefinedLeaf refined_leaves[kTableSize + 1];  // by number, as the entries
[[gnu::always_inline]] inline RefinedLeaf refined_leaf(uint32_t number) { return refined_leaves[number]; }

}  // namespace kel::natives

namespace kel::action_entries {

using Entry = void (*)(const int32_t* refinements);

void init();
// The entries by slot (slot 0 and 8 null); read inline: every action call
// goes through it.
extern const Entry table[63];
// The entry of an action slot (1..62); null for slot 8.
[[gnu::always_inline]] inline Entry entry(uint32_t slot) { return slot >= 1 && slot <= 62 ? table[slot] : nullptr; }

}  // namespace kel::action_entries
