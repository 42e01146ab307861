// The collector: what is reachable survives with its content, what is not
// is reclaimed, buffers move under their nodes, pins hold buffers in place.
//
// The tests measure the heap as a whole (the frames a collection keeps or
// gives back, the budget to the next one, the nodes it frees), which what
// earlier tests left behind would change: each runs in a process of its
// own.
#include "runtime/collector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "evaluator/source_evaluation.h"
#include "runtime/stack.h"
#include "runtime/resource_table.h"
#include "test_support.h"

namespace kel {
namespace {

class Collector : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    collector::set_enabled(true);
  }
};

Cell text(const char* utf8) {
  Cell* s = string::push_new(8);
  string::append_utf8(s, utf8);
  Cell value = *s;
  stack::pop(1);
  return value;
}

// Each kept text reads "kept <its index>" still, its buffer under its own
// node (what compaction moved, it moved with its content and node).
void expect_kept_texts(const std::vector<Cell*>& kept) {
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(string::to_std_string(*kept[i]), "kept " + std::to_string(i));
    EXPECT_EQ(memory::buffer_of(kept[i]->data2)->node, kept[i]->data2);
  }
}

// Strings that nothing keeps, made before a value a test keeps, so that
// compaction has to move that value.
void make_garbage(int count) {
  for (int i = 0; i < count; ++i) {
    stack::Guard inner;
    text("garbage garbage garbage");
  }
}

TEST_F(Collector, UnreachableSeriesAreReclaimedAndTheirNodesReused) {
  NodeId lost;
  {
    stack::Guard guard;
    lost = text("nobody holds me").data2;
  }
  uint32_t used_before = memory::usage().nodes_used;
  collector::collect();
  EXPECT_TRUE(memory::node_is_free(lost));
  EXPECT_LT(memory::usage().nodes_used, used_before);
  // Freed nodes go back to their frame's free list and are handed out again
  // before a new node frame is made, however many other frames have free
  // nodes to give first (earlier tests leave some).
  std::vector<NodeId> taken;
  bool reused = false;
  const uint32_t frames = memory::usage().node_frames;
  while (!reused && memory::usage().node_frames == frames) {
    taken.push_back(memory::alloc_node());
    reused = taken.back() == lost;
  }
  EXPECT_TRUE(reused);
  for (NodeId n : taken) memory::free_node(n);
}

TEST_F(Collector, ReachableValuesSurviveWithTheirContent) {
  stack::Guard guard;
  make_garbage(200);
  Cell* kept = stack::push(text("kept across collections"));
  SeriesBuffer* before = memory::buffer_of(kept->data2);
  collector::collect();
  collector::collect();
  EXPECT_EQ(string::to_std_string(*kept), "kept across collections");
  EXPECT_NE(memory::buffer_of(kept->data2), before) << "the buffer slid down";
  EXPECT_EQ(memory::buffer_of(kept->data2)->node, kept->data2);
  EXPECT_FALSE(memory::buffer_of(kept->data2)->flags & series_flags::kMark);
}

TEST_F(Collector, PinnedBuffersStayPut) {
  stack::Guard guard;
  make_garbage(100);
  Cell* kept = stack::push(text("pinned"));
  Cell* after = stack::push(text("after the pin"));
  SeriesBuffer* before = memory::buffer_of(kept->data2);
  {
    Pin pin(kept->data2);
    collector::collect();
    EXPECT_EQ(memory::buffer_of(kept->data2), before);
  }
  EXPECT_EQ(string::to_std_string(*after), "after the pin");
  collector::collect();
  EXPECT_EQ(string::to_std_string(*kept), "pinned") << "the frame is still walkable after the gap";
}

// Runs of live buffers between dead ones, one of them pinned: each live
// buffer keeps its content under its node, the pinned one its place, and
// the frame stays walkable for the next collection.
TEST_F(Collector, RunsOfLiveBuffersAmongDeadOnesSlideWithTheirContent) {
  stack::Guard guard;
  make_garbage(50);
  std::vector<Cell*> kept;
  for (int run = 0; run < 6; ++run) {
    for (int i = 0; i <= run; ++i) kept.push_back(stack::push(text(("kept " + std::to_string(kept.size())).c_str())));
    make_garbage(run + 1);
  }
  Cell* pinned = kept[8];
  SeriesBuffer* pinned_at = memory::buffer_of(pinned->data2);
  {
    Pin pin(pinned->data2);
    collector::collect();
    EXPECT_EQ(memory::buffer_of(pinned->data2), pinned_at);
    expect_kept_texts(kept);
  }
  make_garbage(20);
  collector::collect();
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(string::to_std_string(*kept[i]), "kept " + std::to_string(i));
}

// Objects kept only through the global context keep their word tables
// (whose word blocks the marking does not read) and their values across
// collections that move them.
TEST_F(Collector, ObjectsKeepTheirWordTablesAndValuesAcrossCollections) {
  stack::Guard guard;
  ASSERT_NE(source_evaluation::do_source(
                "kept-objects: collect [repeat i 20 [keep make object! [alpha: i beta: form i * 2]]]"),
            nullptr);
  make_garbage(100);
  collector::collect();
  make_garbage(100);
  collector::collect();
  Cell* result = source_evaluation::do_source(
      "o: pick kept-objects 7 rejoin [mold words-of o space o/alpha space o/beta space select o 'beta]");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(string::to_std_string(*result), "[alpha beta] 7 14 14");
}

TEST_F(Collector, NestingAMillionDeepIsMarkedWithoutRecursion) {
  stack::Guard guard;
  Cell* outer = block::push_only(1);
  Cell current = *outer;
  for (int i = 0; i < 1000000; ++i) {
    Cell* inner = block::push_only(1);
    block::rs_append(&current, *inner);
    current = *inner;
    stack::pop(1);
  }
  block::rs_append(&current, integer::make(42));
  collector::collect();
  Cell walk = *outer;
  int depth = 0;
  while (block::rs_head(&walk)->is(TYPE_BLOCK)) {
    walk = *block::rs_head(&walk);
    ++depth;
  }
  EXPECT_EQ(depth, 1000000);
  EXPECT_EQ(block::rs_head(&walk)->int_at2(), 42);
}

TEST_F(Collector, ABlockThatContainsItselfSurvives) {
  stack::Guard guard;
  Cell* b = block::push_only(2);
  block::rs_append(b, *b);
  block::rs_append(b, integer::make(7));
  collector::collect();
  EXPECT_EQ(block::rs_length(b), 2);
  EXPECT_EQ(block::rs_abs_at(b, 1)->int_at2(), 7);
  EXPECT_EQ(block::rs_abs_at(b, 0)->data2, b->data2);
}

TEST_F(Collector, HeldRootsAndGlobalRootsAreMarked) {
  Cell held;
  {
    stack::Guard guard;
    held = text("held by C++");
  }
  {
    collector::Root root(&held);
    collector::collect();
    EXPECT_EQ(string::to_std_string(held), "held by C++");
  }
  collector::collect();
  EXPECT_TRUE(memory::node_is_free(held.data2)) << "without the guard it is garbage";
}

TEST_F(Collector, MemoryStaysFlatWhileGarbageIsMadeAndDropped) {
  collector::collect();
  uint64_t baseline = memory::usage().os_bytes;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 5000; ++i) {
      stack::Guard guard;
      text("a short string that becomes garbage at once");
    }
    collector::safe_point();
  }
  collector::collect();
  EXPECT_LT(memory::usage().os_bytes, baseline + (8u << 20));
}

// A collection that leaves little alive waits for the floor's bytes before
// the next is requested, so that what start-up left alive is not walked
// again after every few megabytes; one that leaves more alive than the
// floor waits for at least as many bytes as it left.
TEST_F(Collector, TheNextCollectionWaitsForTheFloorOrForWhatTheLastLeftAlive) {
  auto bytes_until_requested = [] {
    uint64_t made = 0;
    while (!memory::collection_requested) {
      stack::Guard inner;
      memory::alloc_bytes(4000);
      made += 4000;
    }
    return made;
  };
  collector::collect();
  ASSERT_LT(memory::usage().series_bytes_used, memory::kMinCollectionBudget / 2);
  const uint64_t after_little = bytes_until_requested();
  EXPECT_GE(after_little, memory::kMinCollectionBudget * 99 / 100);
  EXPECT_LE(after_little, memory::kMinCollectionBudget);

  stack::Guard guard;
  const std::string chunk(4000, 'k');
  Cell* kept = block::push_only(0);
  const int count = static_cast<int>(memory::kMinCollectionBudget * 3 / 2 / 4000);
  for (int i = 0; i < count; ++i) {
    stack::Guard inner;
    const Cell kept_text = text(chunk.c_str());
    block::rs_append(kept, kept_text);
  }
  collector::collect();
  const uint64_t alive = memory::usage().series_bytes_used;
  ASSERT_GT(alive, memory::kMinCollectionBudget * 3 / 2);
  EXPECT_GE(bytes_until_requested(), alive * 99 / 100);
  EXPECT_EQ(block::rs_length(kept), count);
  collector::collect();
}

// A few buffers kept among the garbage of many frames end up together in
// the frames before them, with their content and under their nodes, and
// the frames they were made in empty; a pinned buffer keeps its place and
// with it its frame.
TEST_F(Collector, BuffersKeptThinlyAcrossFramesGatherInEarlierFrames) {
  auto frames_holding_buffers = [] {
    uint32_t count = 0;
    for (uint32_t i = 0; i < memory::series_frame_count(); ++i) {
      const memory::SeriesFrameView frame = memory::series_frame_at(i);
      count += frame.allocation != frame.start ? 1 : 0;
    }
    return count;
  };
  collector::collect();
  stack::Guard guard;
  const uint32_t holding_before = frames_holding_buffers();
  std::vector<Cell*> kept;
  Cell* pinned = nullptr;
  for (int i = 0; i < 3000; ++i) {
    {
      stack::Guard inner;
      for (int j = 0; j < 10; ++j) memory::alloc_bytes(1000);
    }
    kept.push_back(stack::push(text(("kept " + std::to_string(i)).c_str())));
    if (i == 2000) pinned = kept.back();
  }
  ASSERT_GE(frames_holding_buffers(), holding_before + 10) << "the garbage filled many frames";
  SeriesBuffer* pinned_at = memory::buffer_of(pinned->data2);
  Pin pin(pinned->data2);
  collector::collect();
  EXPECT_EQ(memory::buffer_of(pinned->data2), pinned_at);
  expect_kept_texts(kept);
  // The kept buffers (some 120 KB) gather in the first frame of garbage
  // (the frames before it had no room for them), but for the pinned one,
  // which holds its frame.
  EXPECT_LE(frames_holding_buffers(), holding_before + 2);
  collector::collect();
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(string::to_std_string(*kept[i]), "kept " + std::to_string(i));
}

TEST_F(Collector, LongLivedBuffersAmongGarbageDoNotHoldEverMoreFrames) {
  // Each round leaves one buffer alive among garbage of varied sizes, the
  // way a long run keeps making words whose names live for good. Compaction keeps
  // such buffers in the frames they were made in (or gathers them in
  // earlier ones), so allocation must go on filling those frames rather
  // than map new ones (it once settled on the first, nearly full frame and
  // so made a new frame at every fill).
  collector::collect();
  stack::Guard guard;
  uint32_t frames_before = memory::series_frame_count();
  uint32_t seed = 12345;
  auto next_size = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return 16 + (seed >> 16) % 4000;
  };
  for (int round = 0; round < 400; ++round) {
    for (int i = 0; i < 300; ++i) {
      stack::Guard inner;
      memory::alloc_bytes(next_size());
    }
    stack::push(make_cell(TYPE_BINARY, 0, memory::alloc_bytes(next_size()), 0));
    collector::safe_point();
  }
  collector::collect();
  EXPECT_LE(memory::series_frame_count(), frames_before + 4);
}

// A bulk value (a load, a decode) whose making let the collection fall due
// counts as live: the collection waits for as many bytes again, once per
// cycle, so loads whose results are dropped at once still get collected.
TEST_F(Collector, ABulkValueDefersTheCollectionItMadeDueOnce) {
  auto make_bytes = [](uint64_t total) {
    for (uint64_t made = 0; made < total; made += 4096) memory::alloc_bytes(4096);
  };
  collector::collect();
  const uint32_t cycles = collector::statistics().cycles;
  stack::Guard guard;
  memory::BulkMark mark = memory::bulk_mark();
  // Half as much again as the floor: the collection falls due in the bulk.
  make_bytes(memory::kMinCollectionBudget * 3 / 2);
  ASSERT_TRUE(memory::collection_requested);
  memory::take_bulk_as_live(mark);
  EXPECT_FALSE(memory::collection_requested);
  collector::safe_point();
  EXPECT_EQ(collector::statistics().cycles, cycles);
  // A second bulk in the same cycle is not taken as live.
  mark = memory::bulk_mark();
  make_bytes(memory::kMinCollectionBudget * 13 / 8);
  ASSERT_TRUE(memory::collection_requested);
  memory::take_bulk_as_live(mark);
  EXPECT_TRUE(memory::collection_requested);
  collector::safe_point();
  EXPECT_EQ(collector::statistics().cycles, cycles + 1);
  // Nor is one whose collection fell due before it began.
  make_bytes(64u << 20);
  ASSERT_TRUE(memory::collection_requested);
  mark = memory::bulk_mark();
  make_bytes(1u << 20);
  memory::take_bulk_as_live(mark);
  EXPECT_TRUE(memory::collection_requested);
}

TEST_F(Collector, BulkValuesDroppedAtOnceStillGetCollected) {
  collector::collect();
  uint64_t baseline = memory::usage().os_bytes;
  for (int round = 0; round < 40; ++round) {
    memory::BulkMark mark = memory::bulk_mark();
    {
      stack::Guard guard;
      for (int i = 0; i < 3000; ++i) memory::alloc_bytes(4096);
    }
    memory::take_bulk_as_live(mark);
    collector::safe_point();
  }
  collector::collect();
  EXPECT_LT(memory::usage().os_bytes, baseline + (64u << 20));
}

TEST_F(Collector, NodeFramesThatEmptyStayWhileTheNextCycleWouldFillThemAgain) {
  // A program that makes and drops many short-lived series empties whole
  // node frames at every collection; giving their pages back and faulting
  // them in again right after once took a good part of such a run.
  // The garbage fills the nodes the frames have free (however many the
  // boot left in use) and then three whole frames, which the collection
  // empties.
  collector::collect();
  uint32_t free_nodes = 0;
  for (const memory::NodeFrameView& frame : memory::node_frame_views()) free_nodes += frame.capacity - frame.used;
  for (uint32_t i = 0; i < free_nodes + 3 * memory::kNodesPerFrame; ++i) {
    stack::Guard guard;
    text("garbage");
  }
  uint32_t frames_full = memory::usage().node_frames;
  collector::collect();
  EXPECT_EQ(memory::usage().node_frames, frames_full) << "the cycle handed out as many nodes as they hold";
  collector::collect();
  EXPECT_LT(memory::usage().node_frames, frames_full) << "a cycle that hands out none releases them";
}

TEST_F(Collector, PausedCollectionsDoNothing) {
  NodeId lost;
  {
    stack::Guard guard;
    lost = text("survives a paused collection").data2;
  }
  {
    collector::Pause pause;
    collector::collect();
    EXPECT_FALSE(memory::node_is_free(lost));
  }
  collector::collect();
  EXPECT_TRUE(memory::node_is_free(lost));
}

TEST_F(Collector, EvaluationSurvivesCollectionsAtEverySafePoint) {
  // The whole environment (functions, contexts, symbols) is reachable.
  for (int i = 0; i < 3; ++i) collector::collect();
  auto error = testing::catch_error([] {
    stack::Guard guard;
    Cell* r = source_evaluation::do_source("b: [] repeat-me: 0 append b 1 append b 2 length? b");
    EXPECT_EQ(r->int_at2(), 2);
  });
  EXPECT_EQ(error, std::nullopt);
}

int releases = 0;
void count_release(void*) { ++releases; }

TEST_F(Collector, ResourcesOfUnreachableHandlesAreReleasedOnce) {
  static uint32_t type = resource_table::register_type(0, count_release);
  int object = 0;
  int32_t slot = resource_table::allocate(&object, type);
  Cell handle = make_cell(TYPE_HANDLE, 1, 0, static_cast<uint32_t>(slot));
  releases = 0;
  {
    collector::Root root(&handle);
    collector::collect();
    EXPECT_EQ(releases, 0) << "a reachable handle keeps its resource";
  }
  collector::collect();
  EXPECT_EQ(releases, 1);
  collector::collect();
  EXPECT_EQ(releases, 1) << "released exactly once";
}

// --- The evacuating stress setting -------------------------------------------------

// Dead buffers whose nodes lie in several node frames, between live ones:
// every dead node goes back to its own frame's free list (the sweep keeps
// a frame's list at hand while it frees a run), each frame's count of
// nodes in use follows, and the nodes freed are handed out again, each
// once, before any new frame is made.
TEST_F(Collector, DeadNodesOfSeveralFramesGoBackToTheirOwnFrames) {
  collector::collect();
  stack::Guard guard;
  const uint32_t used_before = memory::usage().nodes_used;
  std::vector<Cell*> kept;
  std::vector<NodeId> dropped;
  constexpr uint32_t kMade = 3 * memory::kNodesPerFrame;
  for (uint32_t i = 0; i < kMade; ++i) {
    if (i % 61 == 0) {
      kept.push_back(stack::push(text(("kept " + std::to_string(kept.size())).c_str())));
      continue;
    }
    stack::Guard inner;
    dropped.push_back(text("dropped").data2);
  }
  std::set<uint32_t> frames_touched;
  for (NodeId node : dropped) frames_touched.insert(node / memory::kNodesPerFrame);
  ASSERT_GE(frames_touched.size(), 3u);
  const uint32_t frames = memory::usage().node_frames;
  collector::collect();
  for (NodeId node : dropped) ASSERT_TRUE(memory::node_is_free(node)) << node;
  EXPECT_EQ(memory::usage().nodes_used, used_before + kept.size());
  uint32_t in_use = 0;
  uint32_t free_nodes = 0;
  for (const memory::NodeFrameView& frame : memory::node_frame_views()) {
    in_use += frame.used;
    free_nodes += frame.capacity - frame.used;
  }
  EXPECT_EQ(in_use, memory::usage().nodes_used);
  expect_kept_texts(kept);
  // Every free node of every frame is handed out once before a new frame.
  const uint32_t live_frames = memory::usage().node_frames;
  EXPECT_LE(live_frames, frames);
  std::set<NodeId> handed;
  for (uint32_t i = 0; i < free_nodes; ++i) {
    stack::Guard inner;
    ASSERT_TRUE(handed.insert(text("again").data2).second);
  }
  EXPECT_EQ(memory::usage().node_frames, live_frames);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_FALSE(handed.count(kept[i]->data2));
}

// Under the poisoning stress setting the sweep's runs fill what they free:
// live buffers after long dead runs keep their content, and a second
// collection walks the frame they left.
TEST_F(Collector, LiveBuffersAfterLongDeadRunsKeepTheirContentUnderPoisoning) {
  collector::set_stress_mode(collector::StressMode::kCompact);
  stack::Guard guard;
  std::vector<Cell*> kept;
  for (int run = 0; run < 40; ++run) {
    make_garbage(run * 7);
    kept.push_back(stack::push(text(("after " + std::to_string(run)).c_str())));
  }
  collector::collect();
  make_garbage(100);
  collector::collect();
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(string::to_std_string(*kept[i]), "after " + std::to_string(i));
  collector::set_stress_mode(collector::StressMode::kOff);
}

class Evacuation : public Collector {
 protected:
  void SetUp() override {
    Collector::SetUp();
    previous_ = collector::stress_mode();
    collector::set_stress_mode(collector::StressMode::kEvacuate);
  }
  void TearDown() override { collector::set_stress_mode(previous_); }

 private:
  collector::StressMode previous_ = collector::StressMode::kOff;
};

TEST_F(Evacuation, EveryCollectionMovesReachableBuffersWithTheirContent) {
  stack::Guard guard;
  Cell* kept = stack::push(text("kept across evacuations"));
  for (int i = 0; i < 5; ++i) {
    SeriesBuffer* before = memory::buffer_of(kept->data2);
    collector::collect();
    EXPECT_NE(memory::buffer_of(kept->data2), before) << "collection " << i;
    EXPECT_EQ(memory::buffer_of(kept->data2)->node, kept->data2);
  }
  EXPECT_EQ(string::to_std_string(*kept), "kept across evacuations");
}

TEST_F(Evacuation, APointerKeptAcrossACollectionFaults) {
  stack::Guard guard;
  Cell* kept = stack::push(text("moved away"));
  for (int i = 0; i < 2; ++i) {  // from a frame made before the ring, then within it
    const volatile uint8_t* stale = memory::buffer_of(kept->data2)->head_ptr();
    collector::collect();
    EXPECT_DEATH(static_cast<void>(*stale), "") << "collection " << i;
  }
  EXPECT_EQ(string::to_std_string(*kept), "moved away");
}

TEST_F(Evacuation, PinnedBuffersStayWhileTheirNeighboursMove) {
  stack::Guard guard;
  Cell* pinned = stack::push(text("pinned"));
  Cell* neighbour = stack::push(text("neighbour"));
  collector::collect();
  SeriesBuffer* pinned_at = memory::buffer_of(pinned->data2);
  SeriesBuffer* neighbour_at = memory::buffer_of(neighbour->data2);
  {
    Pin pin(pinned->data2);
    collector::collect();
    EXPECT_EQ(memory::buffer_of(pinned->data2), pinned_at);
    EXPECT_NE(memory::buffer_of(neighbour->data2), neighbour_at);
    collector::collect();
    EXPECT_EQ(memory::buffer_of(pinned->data2), pinned_at);
  }
  collector::collect();
  EXPECT_NE(memory::buffer_of(pinned->data2), pinned_at) << "unpinned, it moves again";
  EXPECT_EQ(string::to_std_string(*pinned), "pinned");
  EXPECT_EQ(string::to_std_string(*neighbour), "neighbour");
}

TEST_F(Evacuation, ABufferThatAGrowthAbandonsIsPoisoned) {
  stack::Guard guard;
  Cell* grown = stack::push(text("short"));
  SeriesBuffer* old = memory::buffer_of(grown->data2);
  const uint8_t* stale = old->data();
  string::append_utf8(grown, std::string(old->size + 1, 'x'));
  ASSERT_NE(memory::buffer_of(grown->data2), old);
  EXPECT_EQ(stale[0], 0xDD);
  EXPECT_EQ(string::to_std_string(*grown).substr(0, 6), "shortx");
}

TEST_F(Evacuation, TheRingComesRoundWithoutGrowingTheMemoryHeld) {
  // A big buffer whose pages are never touched: each move costs address
  // space only, so the ring comes round after a few hundred collections.
  stack::Guard guard;
  constexpr uint32_t kBig = 256u << 20;
  NodeId node = memory::alloc_bytes(kBig);
  stack::push(make_cell(TYPE_BINARY, 0, node, 0));
  memory::buffer_of(node)->data()[0] = 0x5A;
  memory::buffer_of(node)->data()[kBig - 1] = 0xA5;
  collector::collect();
  uint64_t held = memory::usage().os_bytes;
  bool came_round = false;
  for (int i = 0; i < 1000 && !came_round; ++i) {
    SeriesBuffer* before = memory::buffer_of(node);
    collector::collect();
    came_round = memory::buffer_of(node) < before;
  }
  EXPECT_TRUE(came_round);
  collector::collect();
  EXPECT_EQ(memory::buffer_of(node)->data()[0], 0x5A);
  EXPECT_EQ(memory::buffer_of(node)->data()[kBig - 1], 0xA5);
  EXPECT_LE(memory::usage().os_bytes, held + (8u << 20));
}

// Marking: the contexts of objects are read where they are met when their
// self cell is their own object, and queued whole when it is anything else;
// a block wider than the mark stack's first room queues all its series; the
// freed-buffer count of a cycle counts every dead buffer.

// The self cell of an object's context (cell 1 of the context series).
Cell* self_cell_of(const Cell& object) { return memory::buffer_of(object::context_of(object))->cells() + 1; }

TEST_F(Collector, AContextWhoseSelfCellHoldsAnotherValueHasItMarked) {
  stack::Guard guard;
  Cell* result = source_evaluation::do_source("make object! [name: rejoin [\"kept\" \"-object\"]]");
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->is(TYPE_OBJECT));
  Cell* object = stack::push(*result);
  // A self cell that is a text of its own, then one that is another object
  // which nothing else holds: each is reached only through the context.
  *self_cell_of(*object) = text("only the self cell holds me");
  make_garbage(200);
  collector::collect();
  EXPECT_EQ(string::to_std_string(*self_cell_of(*object)), "only the self cell holds me");

  {
    stack::Guard inner;
    Cell* other = source_evaluation::do_source("make object! [inside: rejoin [\"other\" \"-object\"]]");
    ASSERT_NE(other, nullptr);
    *self_cell_of(*object) = *other;
  }
  make_garbage(200);
  collector::collect();
  make_garbage(200);
  collector::collect();
  const Cell other = *self_cell_of(*object);
  ASSERT_TRUE(other.is(TYPE_OBJECT));
  // The other object's context, word table and values came through whole.
  const Cell& context = memory::buffer_of(object::context_of(other))->cells()[0];
  ASSERT_TRUE(context.is(TYPE_CONTEXT));
  EXPECT_FALSE(memory::node_is_free(context.data1));
  SeriesBuffer* values = memory::buffer_of(context.data2);
  bool found = false;
  for (uint32_t i = 0; i < values->cell_count(); ++i)
    if (values->cells()[i].is(TYPE_STRING)) found = string::to_std_string(values->cells()[i]) == "other-object";
  EXPECT_TRUE(found);
}

TEST_F(Collector, ABlockOfManySeriesQueuesThemAll) {
  stack::Guard guard;
  constexpr int kWide = 50000;
  Cell* wide = block::push_only(kWide);
  for (int i = 0; i < kWide; ++i) {
    stack::Guard inner;
    Cell* item = block::push_only(2);
    block::rs_append(item, integer::make(i));
    block::rs_append(item, text(("item " + std::to_string(i)).c_str()));
    block::rs_append(wide, *item);
  }
  make_garbage(500);
  collector::collect();
  make_garbage(500);
  collector::collect();
  ASSERT_EQ(block::rs_length(wide), static_cast<uint32_t>(kWide));
  for (int i = 0; i < kWide; i += 997) {
    Cell* item = block::rs_abs_at(wide, static_cast<uint32_t>(i));
    ASSERT_TRUE(item->is(TYPE_BLOCK));
    EXPECT_EQ(block::rs_abs_at(item, 0)->int_at2(), i);
    EXPECT_EQ(string::to_std_string(*block::rs_abs_at(item, 1)), "item " + std::to_string(i));
  }
}

TEST_F(Collector, TheFreedBufferCountCountsEveryDeadBuffer) {
  collector::collect();
  make_garbage(3000);
  collector::collect();
  EXPECT_GE(collector::statistics().freed_buffers, 3000u);
  // A collection right after another finds nothing more to free.
  collector::collect();
  EXPECT_EQ(collector::statistics().freed_buffers, 0u);
}

}  // namespace
}  // namespace kel
