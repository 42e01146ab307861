// The memory manager: nodes, buffer sizes and placement, growth and moves.
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/collector.h"
#include "runtime/series_tail.h"
#include "test_support.h"

namespace kel {
namespace {

using testing::RuntimeTest;
using MemoryTest = RuntimeTest;

TEST_F(MemoryTest, CapacityRoundsUpToTheGrain) {
  static_assert(memory::kCapacityGrain == 8, "the table below is for a grain of 8");
  struct Case {
    uint32_t count, unit, capacity;
  } cases[] = {{0, 1, 0},  {1, 1, 8},   {7, 1, 8},  {8, 1, 8},  {9, 1, 16}, {16, 1, 16},
               {17, 1, 24}, {3, 16, 48}, {5, 4, 24}, {3, 2, 8},  {5, 2, 16}, {1, 4, 8}};
  for (const Case& c : cases) {
    SeriesBuffer* b = memory::alloc_series_buffer(c.count, c.unit, 0);
    EXPECT_EQ(b->size, c.capacity) << c.count << " x " << c.unit;
    EXPECT_EQ(b->unit(), c.unit);
    EXPECT_TRUE(b->flags & series_flags::kInUse);
    EXPECT_TRUE(b->flags & series_flags::kFresh);
  }
}

// Short buffers lie side by side with eight bytes of data each: filling
// one to its capacity and growing it past that never touches its
// neighbours, and the grown buffer keeps every byte.
TEST_F(MemoryTest, ShortBuffersGrowWithoutTouchingTheirNeighbours) {
  const uint32_t lengths[] = {1, 7, 8};
  NodeId nodes[3];
  for (int i = 0; i < 3; ++i) {
    nodes[i] = memory::alloc_bytes_filled(lengths[i], static_cast<uint8_t>('a' + i));
    ASSERT_EQ(memory::buffer_of(nodes[i])->size, 8u);
  }
  EXPECT_EQ(reinterpret_cast<uint8_t*>(memory::buffer_of(nodes[1])),
            reinterpret_cast<uint8_t*>(memory::buffer_of(nodes[0])) + sizeof(SeriesBuffer) + 8)
      << "no padding between short buffers";
  SeriesBuffer* middle = memory::buffer_of(nodes[1]);
  // Up to the capacity in place, then one byte past it.
  *alloc_tail_unit(&middle, 1) = 'y';
  EXPECT_EQ(middle, memory::buffer_of(nodes[1])) << "the eighth byte fits in place";
  *alloc_tail_unit(&middle, 1) = 'z';
  EXPECT_NE(middle->size, 8u);
  EXPECT_GE(middle->size, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(middle->head_ptr()), middle->used()), "bbbbbbbyz");
  for (int i : {0, 2}) {
    SeriesBuffer* b = memory::buffer_of(nodes[i]);
    EXPECT_EQ(b->used(), lengths[i]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->head_ptr()), b->used()),
              std::string(lengths[i], static_cast<char>('a' + i)));
  }
}

TEST_F(MemoryTest, ZeroByteRequestsStillGetRoom) {
  EXPECT_EQ(memory::buffer_of(memory::alloc_bytes(0))->size, 16u);
  EXPECT_EQ(memory::buffer_of(memory::alloc_codepoints(0, 2))->size, 16u);
  EXPECT_EQ(memory::buffer_of(memory::alloc_codepoints(0, 4))->size, 16u);
}

TEST_F(MemoryTest, OffsetMinusOneStartsInTheMiddle) {
  SeriesBuffer* b = memory::alloc_series_buffer(64, 1, -1);
  EXPECT_EQ(b->offset, 32u);
  EXPECT_EQ(b->tail, 32u);
  EXPECT_TRUE(b->flags & series_flags::kStartedInMiddle);
}

TEST_F(MemoryTest, BigThresholdDecidesTheFrameKind) {
  // Capacity + 24 header bytes reaching 2 MiB goes to a big frame of its own.
  uint32_t exact = memory::kBigThreshold - 24;
  SeriesBuffer* big = memory::alloc_series_buffer(exact, 1, 0);
  EXPECT_TRUE(big->flags & series_flags::kBig);
  SeriesBuffer* small = memory::alloc_series_buffer(exact - 16, 1, 0);
  EXPECT_FALSE(small->flags & series_flags::kBig);
}

TEST_F(MemoryTest, NodesLinkBothWaysAndAreReused) {
  NodeId a = memory::alloc_bytes(10);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(memory::buffer_of(a)->node, a);
  memory::free_node(a);
  EXPECT_TRUE(memory::node_is_free(a));
  NodeId b = memory::alloc_node();
  EXPECT_EQ(b, a) << "the last freed node is handed out first";
  memory::free_node(b);
}

TEST_F(MemoryTest, ManyNodesSpanSeveralFramesWithDistinctIds) {
  std::set<NodeId> seen;
  for (int i = 0; i < 25000; ++i) seen.insert(memory::alloc_node());
  EXPECT_EQ(seen.size(), 25000u);
  EXPECT_EQ(seen.count(0), 0u);
  EXPECT_GE(memory::usage().node_frames, 3u);
  for (NodeId n : seen) memory::free_node(n);
}

TEST_F(MemoryTest, ResizeAbandonsTheOldBufferAndKeepsTheNode) {
  NodeId node = memory::alloc_bytes_filled(20, 0xAB);
  SeriesBuffer* old = memory::buffer_of(node);
  SeriesBuffer* fresh = memory::expand_series(old, 200);
  EXPECT_EQ(memory::buffer_of(node), fresh);
  EXPECT_EQ(fresh->node, node);
  EXPECT_EQ(fresh->used(), 20u);
  EXPECT_GE(fresh->size, 200u);
  EXPECT_EQ(fresh->head_ptr()[19], 0xAB);
  EXPECT_EQ(old->node, 0u);
  EXPECT_FALSE(old->flags & series_flags::kInUse);
}

TEST_F(MemoryTest, ExpandMovesContentToTheStart) {
  NodeId node = memory::alloc_series(64, 1, -1);
  SeriesBuffer* b = memory::buffer_of(node);
  std::memcpy(b->tail_ptr(), "hello", 5);
  b->tail += 5;
  b = memory::expand_series(b, 0);
  EXPECT_EQ(b->offset, 0u);
  EXPECT_EQ(std::memcmp(b->head_ptr(), "hello", 5), 0);
  EXPECT_EQ(b->size, 128u) << "size 0 means twice the capacity";
}

TEST_F(MemoryTest, CopySeriesGetsSameCapacityFlagsAndContent) {
  NodeId node = memory::alloc_codepoints(10, 2);
  SeriesBuffer* b = memory::buffer_of(node);
  b->tail = 6;
  std::memcpy(b->data(), "a\0b\0c\0", 6);
  NodeId copy = memory::copy_series(b);
  SeriesBuffer* c = memory::buffer_of(copy);
  EXPECT_EQ(c->size, b->size);
  EXPECT_EQ(c->unit(), 2u);
  EXPECT_EQ(c->used(), 6u);
  EXPECT_EQ(std::memcmp(c->head_ptr(), b->head_ptr(), 6), 0);
  EXPECT_EQ(c->node, copy);
}

// A group of copies and fresh cell series made in one step: the copies as
// copy_series makes them, the fresh series empty with room for their cells
// (one at least), every buffer linked to its node, all side by side.
TEST_F(MemoryTest, GroupOfCopiesAndFreshCellsLiesSideBySide) {
  NodeId text = memory::alloc_bytes(20);
  SeriesBuffer* t = memory::buffer_of(text);
  std::memcpy(t->data(), "method", 6);
  t->tail = 6;
  NodeId cells = memory::alloc_unset_cells(3);
  memory::buffer_of(cells)->tail = 3 * sizeof(Cell);
  const NodeId sources[2] = {text, cells};
  const uint32_t counts[3] = {5, 0, 2};
  NodeId copies[2] = {0, 0};
  NodeId fresh[3] = {0, 0, 0};
  memory::copy_series_group_with_cells(sources, 2, counts, 3, copies, fresh);
  for (int i = 0; i < 2; ++i) {
    SeriesBuffer* from = memory::buffer_of(sources[i]);
    SeriesBuffer* to = memory::buffer_of(copies[i]);
    EXPECT_NE(copies[i], sources[i]);
    EXPECT_EQ(to->node, copies[i]);
    EXPECT_EQ(to->size, from->size);
    EXPECT_EQ(to->unit(), from->unit());
    EXPECT_EQ(to->used(), from->used());
    EXPECT_EQ(std::memcmp(to->head_ptr(), from->head_ptr(), from->used()), 0);
  }
  const uint32_t room[3] = {5, 1, 2};
  for (int i = 0; i < 3; ++i) {
    SeriesBuffer* b = memory::buffer_of(fresh[i]);
    EXPECT_EQ(b->node, fresh[i]);
    EXPECT_EQ(b->unit(), sizeof(Cell));
    EXPECT_EQ(b->size, room[i] * sizeof(Cell)) << i;
    EXPECT_EQ(b->used(), 0u);
    EXPECT_TRUE(b->flags & series_flags::kInUse);
    EXPECT_TRUE(b->flags & series_flags::kFresh);
  }
  // In the order given, each right after the one before.
  std::vector<SeriesBuffer*> laid = {memory::buffer_of(copies[0]), memory::buffer_of(copies[1]),
                                     memory::buffer_of(fresh[0]), memory::buffer_of(fresh[1]),
                                     memory::buffer_of(fresh[2])};
  for (size_t i = 1; i < laid.size(); ++i)
    EXPECT_EQ(reinterpret_cast<uint8_t*>(laid[i]),
              reinterpret_cast<uint8_t*>(laid[i - 1]) + sizeof(SeriesBuffer) + laid[i - 1]->size)
        << i;
  // (Their cells written, as the contract asks of the caller.)
  for (int i = 0; i < 3; ++i) {
    SeriesBuffer* b = memory::buffer_of(fresh[i]);
    for (uint32_t k = 0; k < room[i]; ++k) b->cells()[k] = make_cell(TYPE_UNSET);
  }
}

// Groups made while the node frame they take from runs out part way
// through a group: every node handed out once, none of them free, each
// buffer on its own node, and the frames' counts up by exactly the nodes
// taken.
TEST_F(MemoryTest, GroupsTakeDistinctNodesAcrossTheEndOfANodeFrame) {
  NodeId text = memory::alloc_bytes(8);
  memory::buffer_of(text)->tail = 3;
  const NodeId sources[1] = {text};
  const uint32_t counts[6] = {1, 2, 1, 3, 1, 2};
  std::set<NodeId> handed;
  bool split = false;
  const uint32_t used_before = memory::usage().nodes_used;
  uint32_t taken = 0;
  // (What the process's earlier tests left in the node frames decides
  // where the first groups land, so the rounds go on until a group has
  // crossed a frame's end, up to the nodes of several frames.)
  for (uint32_t round = 0; round < 6000 || (!split && taken < 8 * memory::kNodesPerFrame); ++round) {
    const uint32_t fresh = 1 + round % 6;
    NodeId copy = 0;
    NodeId made[6] = {};
    memory::copy_series_group_with_cells(sources, 1, counts, fresh, &copy, made);
    taken += 1 + fresh;
    ASSERT_TRUE(handed.insert(copy).second) << copy;
    ASSERT_EQ(memory::buffer_of(copy)->node, copy);
    for (uint32_t i = 0; i < fresh; ++i) {
      ASSERT_TRUE(handed.insert(made[i]).second) << made[i];
      ASSERT_FALSE(memory::node_is_free(made[i]));
      SeriesBuffer* b = memory::buffer_of(made[i]);
      ASSERT_EQ(b->node, made[i]);
      for (uint32_t k = 0; k < b->size / sizeof(Cell); ++k) b->cells()[k] = make_cell(TYPE_UNSET);
      if (made[i] / memory::kNodesPerFrame != made[0] / memory::kNodesPerFrame) split = true;
    }
  }
  EXPECT_TRUE(split) << "no group's fresh nodes came from two frames";
  EXPECT_EQ(handed.count(0), 0u);
  EXPECT_EQ(memory::usage().nodes_used, used_before + taken);
}

TEST_F(MemoryTest, SeriesFramesStayInAddressOrder) {
  // Fill enough to force several new frames.
  for (int i = 0; i < 40; ++i) memory::alloc_series_buffer(200000, 1, 0);
  uint32_t count = memory::series_frame_count();
  ASSERT_GE(count, 2u);
  for (uint32_t i = 1; i < count; ++i)
    EXPECT_LT(memory::series_frame_at(i - 1).start, memory::series_frame_at(i).start);
}

TEST_F(MemoryTest, UnsetCellsAreUnset) {
  NodeId node = memory::alloc_unset_cells(4);
  Cell* cells = reinterpret_cast<Cell*>(memory::buffer_of(node)->data());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cells[i].type(), TYPE_UNSET);
}

// A zero-filled buffer is filled only where its frame was written before:
// one made where a collection freed buffers full of other bytes is zero,
// as is one made past everything written, and another fill byte is always
// written.
TEST_F(MemoryTest, ZeroFilledBuffersAreZeroWhereverTheyAreMade) {
  collector::set_enabled(true);
  collector::collect();
  auto all = [](NodeId node, uint32_t count, uint8_t byte) {
    const uint8_t* bytes = memory::buffer_of(node)->data();
    return std::all_of(bytes, bytes + count, [byte](uint8_t b) { return b == byte; });
  };
  // Garbage: unrooted buffers full of 0xAB, freed by the collection.
  for (int i = 0; i < 64; ++i) memory::alloc_bytes_filled(4000, 0xAB);
  collector::collect();
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(all(memory::alloc_bytes_filled(4000, 0), 4000, 0)) << i;
  EXPECT_TRUE(all(memory::alloc_bytes_filled(50000, 0), 50000, 0));
  EXPECT_TRUE(all(memory::alloc_bytes_filled(3000, 0x5A), 3000, 0x5A));
}

// The collection budget counts buffers in steps of 16 bytes of capacity,
// coarser than their capacity's own steps: short texts of 1 and of 16
// bytes bring the next collection as near, one of 17 bytes nearer.
TEST_F(MemoryTest, ShortBuffersCountAlikeAgainstTheCollectionBudget) {
  collector::set_enabled(true);
  auto buffers_until_requested = [](uint32_t bytes) {
    collector::collect();
    EXPECT_FALSE(memory::collection_requested);
    uint64_t made = 0;
    while (!memory::collection_requested) {
      memory::alloc_bytes(bytes);
      ++made;
    }
    return made;
  };
  const uint64_t one = buffers_until_requested(1);
  EXPECT_EQ(buffers_until_requested(8), one);
  EXPECT_EQ(buffers_until_requested(16), one);
  EXPECT_LT(buffers_until_requested(17), one);
  collector::collect();
}

// Memory kept outside the frames for series (plans) brings the next
// collection nearer as series bytes do: half the budget's buffers made,
// the rest of it counted that way requests the collection.
TEST_F(MemoryTest, MemoryKeptForSeriesCountsAgainstTheCollectionBudget) {
  collector::set_enabled(true);
  collector::collect();
  uint64_t made = 0;
  while (!memory::collection_requested) {
    memory::alloc_bytes(4000);
    ++made;
  }
  collector::collect();
  for (uint64_t i = 0; i < made / 2; ++i) memory::alloc_bytes(4000);
  EXPECT_FALSE(memory::collection_requested);
  memory::count_kept_for_series(uint64_t{4096} * (made / 2 + 2));
  EXPECT_TRUE(memory::collection_requested);
  collector::collect();
}

TEST_F(MemoryTest, PinCountsNest) {
  NodeId node = memory::alloc_bytes(4);
  {
    Pin a(node);
    Pin b(node);
    EXPECT_EQ(memory::buffer_of(node)->pins, 2u);
  }
  EXPECT_EQ(memory::buffer_of(node)->pins, 0u);
}

// --- Sizes and growth: computed in 64 bits, checked against the one series
// limit; growth near the limit takes the limit, not the bare request. These
// call the sizing functions with big numbers; nothing is allocated.

constexpr uint64_t kLimit = memory::kMaxSeriesBytes;

TEST_F(MemoryTest, GrowthDoublesOrTakesWhatIsNeededUpToTheLimit) {
  struct Case {
    uint64_t current, needed, grown;
  } cases[] = {
      {64, 65, 128},                        // doubling
      {64, 1000, 1000},                     // more than twice: what is needed
      {0, 1, 1},                            // an empty buffer grows at all
      {0x30000000, 0x30000001, 0x60000000}, // 768 MiB doubles to 1.5 GiB
      // Near the limit the capacity stops at the limit, so that the next
      // requests find room instead of each costing a copy of everything.
      {0x40000000, 0x40000001, kLimit},     // 1 GiB: twice would pass the limit
      {0x70000000, 0x70000010, kLimit},
      {0x7FFFFFE0, kLimit, kLimit},         // exactly the limit is allowed
      {kLimit, kLimit, kLimit},
  };
  for (const Case& c : cases) {
    std::optional<ErrorId> error = testing::catch_error([&] {
      EXPECT_EQ(memory::grown_capacity(c.current, c.needed), c.grown) << c.current << " for " << c.needed;
    });
    EXPECT_EQ(error, std::nullopt) << c.current << " for " << c.needed;
  }
}

TEST_F(MemoryTest, SizesPastTheSeriesLimitAreOutOfMemory) {
  // Sizes that a 32-bit computation would wrap to something small.
  for (uint64_t needed : {kLimit + 1, uint64_t{0x80000000}, uint64_t{0x100000000} + 16, uint64_t{1} << 40}) {
    EXPECT_EQ(testing::catch_error([&] { memory::grown_capacity(0x40000000, needed); }),
              ErrorId::internal_no_memory)
        << needed;
    EXPECT_EQ(testing::catch_error([&] { memory::check_series_size(needed); }), ErrorId::internal_no_memory)
        << needed;
  }
  EXPECT_EQ(testing::catch_error([] { memory::check_series_size(kLimit); }), std::nullopt);
  // A buffer already at the limit cannot take one byte more.
  EXPECT_EQ(testing::catch_error([] { memory::grown_capacity(kLimit, kLimit + 1); }), ErrorId::internal_no_memory);
}

TEST_F(MemoryTest, ResizingWithoutASizeGrowsAnEmptyBuffer) {
  // 0 asks for the next growth step, which an empty buffer must take too.
  SeriesBuffer* empty = memory::alloc_series_buffer(0, sizeof(Cell), 0);
  ASSERT_EQ(empty->size, 0u);
  SeriesBuffer* grown = memory::expand_series(empty, 0);
  EXPECT_GE(grown->size, sizeof(Cell));
}

}  // namespace
}  // namespace kel
