// The flag a copy record sets on the blocks it found unchanged
// (series_flags::kReplayChecked): every writer and every move of words
// clears it and moves memory::checked_code_writes; copies never carry it.
#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "test_support.h"

namespace kel {
namespace {

using testing::RuntimeTest;
using ReplayCheckTest = RuntimeTest;

NodeId flagged_block() {
  const NodeId node = memory::alloc_cells(4);
  memory::buffer_of(node)->flags |= series_flags::kReplayChecked;
  return node;
}

TEST_F(ReplayCheckTest, AWriterClearsTheFlagAndMovesTheCount) {
  const NodeId node = flagged_block();
  const uint64_t before = memory::checked_code_writes;
  memory::note_change(node);
  EXPECT_EQ(memory::buffer_of(node)->flags & series_flags::kReplayChecked, 0u);
  EXPECT_EQ(memory::checked_code_writes, before + 1);
  // A buffer without the flag costs the count nothing.
  memory::note_change(node);
  EXPECT_EQ(memory::checked_code_writes, before + 1);
}

TEST_F(ReplayCheckTest, AMoveOfWordsClearsTheFlag) {
  const NodeId node = flagged_block();
  const uint64_t before = memory::checked_code_writes;
  memory::note_moved_words(memory::buffer_of(node), 1, 2, 0);
  EXPECT_EQ(memory::buffer_of(node)->flags & series_flags::kReplayChecked, 0u);
  EXPECT_EQ(memory::checked_code_writes, before + 1);
}

TEST_F(ReplayCheckTest, CopiesAndFreshBuffersComeWithoutTheFlag) {
  const NodeId node = flagged_block();
  const NodeId copy = memory::copy_series(memory::buffer_of(node));
  EXPECT_EQ(memory::buffer_of(copy)->flags & series_flags::kReplayChecked, 0u);
  NodeId copies[1];
  memory::copy_series_group(&node, 1, copies);
  EXPECT_EQ(memory::buffer_of(copies[0])->flags & series_flags::kReplayChecked, 0u);
  EXPECT_EQ(memory::buffer_of(memory::alloc_cells(2))->flags & series_flags::kReplayChecked, 0u);
  // The source keeps it: nothing wrote it.
  EXPECT_NE(memory::buffer_of(node)->flags & series_flags::kReplayChecked, 0u);
}

}  // namespace
}  // namespace kel
