// The planned flag of a block and the code epoch (memory::note_change):
// whatever changes a block's cells (their number, their order, their
// contents, their new-line markers or their bindings) takes the flag off
// the block's buffer and advances the epoch, so that a plan compiled from
// the block is never run for cells it was not made from; reading a block,
// running it and copying it leave both alone; and no copy of a flagged
// block carries the flag (nor does the heap image: own_process/
// heap_image_test.cpp).
//
// Each case runs its setup as Kel source, flags the buffer of the block
// its word names (b unless the case names another) directly, as the
// evaluator does when it plans the block, then runs its source.
#include <gtest/gtest.h>

#include <vector>

#include "datatypes/series.h"
#include "evaluator/source_evaluation.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "test_support.h"

namespace kel {
namespace {

using CodeStamp = testing::RuntimeTest;

// Runs Kel source; false when it raised an error.
bool run(const char* source) {
  return !testing::catch_error([&] {
    stack::Guard guard;
    source_evaluation::do_source(source);
  });
}

// The node of the series a word of the global context holds (0 when it
// holds none).
NodeId node_of(const char* word) {
  NodeId node = 0;
  testing::catch_error([&] {
    stack::Guard guard;
    Cell value = *source_evaluation::do_source(word);
    if (series::is_series_kind(value.type())) node = value.data2;
  });
  return node;
}

bool planned(NodeId node) { return (memory::buffer_of(node)->flags & series_flags::kPlanned) != 0; }
void plan(NodeId node) { memory::buffer_of(node)->flags |= series_flags::kPlanned; }

struct Case {
  const char* setup;
  const char* source;
  const char* flagged = "b";
};

// Sets the flag on the case's block and runs its source; answers whether
// the flag is still there and whether the epoch stayed where it was.
struct Outcome {
  bool flag_kept;
  bool epoch_kept;
};
Outcome run_flagged(const Case& c) {
  EXPECT_TRUE(run(c.setup)) << c.setup;
  NodeId node = node_of(c.flagged);
  EXPECT_NE(node, 0u) << c.setup;
  if (node == 0) return {true, true};
  plan(node);
  uint32_t epoch = memory::code_epoch;
  EXPECT_TRUE(run(c.source)) << c.source;
  return {planned(node), memory::code_epoch == epoch};
}

TEST_F(CodeStamp, EveryWriterOfABlockTakesItsPlanAway) {
  const char* plain = "b: [1 2 3]  c: [4 5 6]";
  const Case cases[] = {
      // The number of cells: insertions and growth.
      {plain, "append b 4"},
      {plain, "append/only b [x]"},
      {plain, "append/dup b 0 10"},
      {plain, "append b b"},
      {plain, "insert b 0"},
      {plain, "insert/part tail b [7 8 9] 2"},
      {plain, "insert/only b [x]"},
      {plain, "repend b [4]"},
      {plain, "reduce/into [4] b"},
      {plain, "compose/into [(4)] b"},
      {plain, "transcode/into \"4 5\" b"},
      {plain, "collect/into [keep 4] b"},
      {plain, "extract/into [7 8 9 10] 2 b"},
      {plain, "alter b 4"},
      // The number of cells: removals.
      {plain, "clear b"},
      {plain, "clear next b"},
      {plain, "remove b"},
      {plain, "remove/part b 2"},
      {plain, "remove find b 2"},
      {plain, "take b"},
      {plain, "take/last b"},
      {plain, "take/part b 2"},
      {plain, "alter b 1"},
      {plain, "remove-each x b [x = 1]"},
      {"b: reduce [1 none 2 none]", "trim b"},
      {plain, "trim b"},
      // The order of cells.
      {plain, "reverse b"},
      {"b: [3 1 2]", "sort b"},
      {"b: [3 1 2]", "sort/reverse b"},
      {"b: [3 1 2]", "sort/compare b func [x y] [x < y]"},
      // A comparison that fails still lays down the order found so far.
      {"b: [3 1 2]", "attempt [sort/compare b func [x y] [1 / 0]]"},
      {plain, "random b"},
      {plain, "swap b c"},
      {plain, "swap c b"},
      {plain, "move b c"},
      {plain, "move c b"},
      {plain, "move/part b tail b 2"},
      // The contents of cells.
      {plain, "poke b 1 9"},
      {plain, "b/1: 9"},
      {"b: [k 1]", "b/k: 2"},
      {"b: [k 1]", "put b 'k 2"},
      {"b: [k 1]", "put b 'z 2"},
      // A set-path stores the changed pair back into the block.
      {"b: [1 2x3]", "b/2/x: 5"},
      {plain, "change b 7"},
      {plain, "change/part b [7 8] 1"},
      {plain, "change/part b 7 2"},
      {plain, "change/only b [x]"},
      {plain, "replace b 2 9"},
      {plain, "replace/all b 2 9"},
      {plain, "set-slot-quiet b 9"},
      {plain, "new-line b true"},
      {plain, "new-line/all b true"},
      {plain, "new-line/skip b true 2"},
      // The bindings of words: the block, and every block nested in it.
      {"b: [x y]  o: make object! [x: 1]", "bind b o"},
      {"inner: [x]  b: reduce [inner]  o: make object! [x: 1]", "bind b o", "inner"},
      {"b: [x: 1]", "make object! b"},
      // The parse dialect's own insertions and removals.
      {plain, "parse b [to end insert 4]"},
      {plain, "parse b [remove skip to end]"},
      {plain, "parse b [change integer! 9 to end]"},
      {plain, "parse b [collect into c [keep skip] to end]", "c"},
      // Blocks of other kinds.
      {"b: make hash! [k 1 z 2]", "b/k: 3"},
      {"b: make hash! [k 1 z 2]", "remove b"},
      {"b: to paren! [1 2]", "append b 3"},
      {"b: to path! [a b]", "append b 'c"},
      {"b: to path! [a b]", "poke b 1 'z"},
  };
  for (const Case& c : cases) {
    Outcome outcome = run_flagged(c);
    EXPECT_FALSE(outcome.flag_kept) << c.source << " (setup " << c.setup << ")";
    EXPECT_FALSE(outcome.epoch_kept) << c.source << " (setup " << c.setup << ")";
  }
}

TEST_F(CodeStamp, ReadingRunningAndCopyingABlockKeepItsPlan) {
  const char* plain = "b: [1 2 3]  o: make object! [x: 1]";
  const Case cases[] = {
      {plain, "copy b"},
      {plain, "copy/deep b"},
      {plain, "pick b 1"},
      {plain, "b/1"},
      {plain, "first b"},
      {plain, "find b 2"},
      {plain, "select b 2"},
      {plain, "length? b"},
      {plain, "index? next b"},
      {plain, "mold b"},
      {plain, "form b"},
      {plain, "new-line? b"},
      {plain, "equal? b copy b"},
      {plain, "sort copy b"},
      {plain, "reverse copy b"},
      {plain, "append copy b 4"},
      {plain, "bind copy b o"},
      {plain, "random/only b"},
      {plain, "unique b"},
      {plain, "extract b 2"},
      {plain, "reduce b"},
      {plain, "foreach x b [x]"},
      {plain, "c: b  forall c [c/1]"},
      {plain, "remove-each x copy b [x = 1]"},
      {plain, "parse b [some integer!]"},
      {plain, "to paren! b"},
      {"b: [1 + 2]", "do b"},
      {"b: [x + 1]  f: func [x] b", "f 1"},
  };
  for (const Case& c : cases) {
    Outcome outcome = run_flagged(c);
    EXPECT_TRUE(outcome.flag_kept) << c.source << " (setup " << c.setup << ")";
    EXPECT_TRUE(outcome.epoch_kept) << c.source << " (setup " << c.setup << ")";
  }
}

TEST_F(CodeStamp, NoCopyOfAPlannedBlockCarriesTheFlag) {
  // Each source gives a copy of b, or of a block nested in it.
  const char* sources[] = {
      "copy b",
      "copy/part b 2",
      "copy/deep b",
      "first copy/deep reduce [b]",
      "make block! b",
      "to paren! b",
      "to block! b",
      "take/part b 2",
      "copy make hash! b",
  };
  for (const char* source : sources) {
    ASSERT_TRUE(run("b: [1 2 3]"));
    NodeId node = node_of("b");
    plan(node);
    ASSERT_TRUE(run((std::string("copied: ") + source).c_str())) << source;
    NodeId copied = node_of("copied");
    ASSERT_NE(copied, 0u) << source;
    EXPECT_NE(copied, node) << source;
    EXPECT_FALSE(planned(copied)) << source;
  }
}

TEST_F(CodeStamp, ACopiedBufferGoesWithoutTheFlag) {
  stack::Guard guard;
  NodeId node = memory::alloc_cells(4);
  stack::push(make_cell(TYPE_BLOCK, 0, node, 0));
  plan(node);
  NodeId copied = memory::copy_series(memory::buffer_of(node));
  EXPECT_TRUE(planned(node));
  EXPECT_FALSE(planned(copied));
}

// The mirrored flag (a routine's summary of a block) goes with the same
// writers as the planned one, but a data block losing it is no change of
// code: the epoch stays.
TEST_F(CodeStamp, AWriterTakesTheMirroredFlagAndLeavesTheEpoch) {
  for (const char* source : {"append b 4", "poke b 1 0", "clear b", "reverse b", "take b"}) {
    ASSERT_TRUE(run("b: [1 2 3]"));
    NodeId node = node_of("b");
    memory::buffer_of(node)->flags |= series_flags::kMirrored;
    // A collection frees the planned blocks earlier tests left behind now,
    // not in the middle of the writer, where freeing a plan moves the epoch.
    collector::collect();
    uint32_t epoch = memory::code_epoch;
    ASSERT_TRUE(run(source)) << source;
    EXPECT_EQ(memory::buffer_of(node)->flags & series_flags::kMirrored, 0u) << source;
    EXPECT_EQ(memory::code_epoch, epoch) << source;
  }
  ASSERT_TRUE(run("b: [1 2 3]"));
  NodeId node = node_of("b");
  memory::buffer_of(node)->flags |= series_flags::kMirrored;
  ASSERT_TRUE(run("copied: copy b  first b"));
  EXPECT_NE(memory::buffer_of(node)->flags & series_flags::kMirrored, 0u);
  EXPECT_EQ(memory::buffer_of(node_of("copied"))->flags & series_flags::kMirrored, 0u);
}

}  // namespace
}  // namespace kel
