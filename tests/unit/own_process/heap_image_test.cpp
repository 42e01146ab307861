// The heap image: a start puts the writer's heap back (the test runtime
// itself started that way), a heap written and read back is the heap it
// was, whatever was made or changed in between, and an image that does
// not hold together is refused with its reason, the heap untouched; and
// the image carries no plan.
//
// Writing an image needs the heap as a boot leaves it (no series frame
// released yet), so each test runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_heap.h"
#include "datatypes/block.h"
#include "datatypes/series.h"
#include "evaluator/source_evaluation.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "test_support.h"

namespace kel {
namespace {

using HeapImageTest = testing::RuntimeTest;

std::vector<uint8_t> heap_image() {
  std::vector<uint8_t> image;
  const char* failure = nullptr;
  EXPECT_TRUE(memory::write_heap_image(&image, 0, &failure)) << (failure ? failure : "");
  return image;
}

TEST_F(HeapImageTest, TheTestRuntimeStartedFromTheImagesHeap) {
  if (boot::kBuiltImage.bytes == nullptr) GTEST_SKIP() << "this build boots from the sources";
  EXPECT_TRUE(boot::started_from_heap());
}

TEST_F(HeapImageTest, ReadingAHeapBackUndoesWhatWasMadeAfterIt) {
  stack::Guard guard;
  Cell block = *source_evaluation::do_source("kept: [1 2 3]");
  (void)block;
  std::vector<uint8_t> image = heap_image();
  uint64_t fingerprint = memory::heap_fingerprint();
  // Made and changed after the image was taken: a new series, and the
  // block grown far past its buffer.
  NodeId made = memory::alloc_cells(1000);
  std::memset(memory::buffer_of(made)->data(), 0xAB, 1000 * sizeof(Cell));
  source_evaluation::do_source("append/dup kept 7 500");
  ASSERT_NE(memory::heap_fingerprint(), fingerprint);
  const char* failure = nullptr;
  ASSERT_TRUE(memory::read_heap_image(image.data(), image.size(), false, &failure)) << failure;
  EXPECT_EQ(memory::heap_fingerprint(), fingerprint);
  EXPECT_TRUE(memory::node_is_free(made));
  // The memory those wrote lies past the heap got back, yet is not taken
  // for memory never written: a zero-filled buffer made there is zero.
  NodeId zeros = memory::alloc_bytes_filled(16000, 0);
  const uint8_t* bytes = memory::buffer_of(zeros)->data();
  EXPECT_TRUE(std::all_of(bytes, bytes + 16000, [](uint8_t b) { return b == 0; }));
  // The runtime goes on from the heap it got back.
  Cell* length = source_evaluation::do_source("append kept 4  length? kept");
  EXPECT_EQ(integer::get(*length), 4);
}

// The fingerprint stands for what the heap holds: a buffer's bytes past its
// tail are left out, its used bytes are not, and so is every node slot,
// wherever it lies in its frame (the fingerprint reads a frame's free list
// only as far as its threading was changed, so a slot changed near the
// end of a frame, or at either side of where a step of its scan begins,
// must show).
TEST_F(HeapImageTest, TheFingerprintTakesWhatTheHeapHoldsNotItsSpareBytes) {
  stack::Guard guard;
  NodeId node = memory::alloc_bytes(64);
  SeriesBuffer* buffer = memory::buffer_of(node);
  buffer->tail = buffer->offset + 8;
  std::memset(buffer->head_ptr(), 1, 8);
  uint64_t fingerprint = memory::heap_fingerprint();
  std::memset(buffer->tail_ptr(), 0xAB, buffer->size - buffer->tail);
  EXPECT_EQ(memory::heap_fingerprint(), fingerprint);
  buffer->head_ptr()[3] = 2;
  EXPECT_NE(memory::heap_fingerprint(), fingerprint);
  buffer->head_ptr()[3] = 1;
  ASSERT_EQ(memory::heap_fingerprint(), fingerprint);
  uint64_t end = uint64_t{memory::usage().node_frames} * memory::kNodesPerFrame;
  for (uint64_t id : {end - 1, end - 2, end - 8, end - 9, end - 17, end - memory::kNodesPerFrame + 1}) {
    uintptr_t kept = memory::node_slots[id];
    memory::node_slots[id] = kept ^ 0x40;
    EXPECT_NE(memory::heap_fingerprint(), fingerprint) << "slot " << id;
    memory::node_slots[id] = kept;
  }
  EXPECT_EQ(memory::heap_fingerprint(), fingerprint);
}

// The fingerprint's sums and the decoding of an image's slots use the
// CPU's 256-bit vectors where it has them: both ways give the same
// fingerprint and the same node slots.
TEST_F(HeapImageTest, WideVectorsGiveWhatNarrowOnesGive) {
  stack::Guard guard;
  std::vector<uint8_t> image = heap_image();
  uint64_t end = uint64_t{memory::usage().node_frames} * memory::kNodesPerFrame;
  auto read_back = [&](bool wide) {
    memory::allow_wide_vectors(wide);
    const char* failure = nullptr;
    EXPECT_TRUE(memory::read_heap_image(image.data(), image.size(), false, &failure)) << (failure ? failure : "");
    return std::make_pair(memory::heap_fingerprint(),
                          std::vector<uintptr_t>(memory::node_slots, memory::node_slots + end));
  };
  auto narrow = read_back(false);
  bool wide_available = memory::allow_wide_vectors(true);
  auto wide = read_back(true);
  EXPECT_EQ(wide.first, narrow.first);
  EXPECT_TRUE(wide.second == narrow.second);
  if (!wide_available) GTEST_SKIP() << "this CPU has no 256-bit integer vectors: both ways were the narrow one";
}

// A block the evaluator planned (its buffer flagged kPlanned): writing the
// image takes the flag off the live block as a change would, and a heap put
// back holds other buffers under every node, so the block read back is
// unplanned; the code epoch moves on each time, so no plan outlives either.
TEST_F(HeapImageTest, TheImageCarriesNoPlan) {
  stack::Guard guard;
  NodeId node = source_evaluation::do_source("kept-plan: [1 2 3]")->data2;
  auto planned = [node] { return (memory::buffer_of(node)->flags & series_flags::kPlanned) != 0; };
  auto plan = [node] { memory::buffer_of(node)->flags |= series_flags::kPlanned; };
  plan();
  uint32_t epoch = memory::code_epoch;
  std::vector<uint8_t> image = heap_image();
  EXPECT_FALSE(planned());
  EXPECT_NE(memory::code_epoch, epoch);
  plan();
  epoch = memory::code_epoch;
  const char* failure = nullptr;
  ASSERT_TRUE(memory::read_heap_image(image.data(), image.size(), false, &failure)) << failure;
  EXPECT_FALSE(planned());
  EXPECT_NE(memory::code_epoch, epoch);
}

TEST_F(HeapImageTest, APinnedBufferKeepsTheHeapFromAnImage) {
  stack::Guard guard;
  NodeId node = memory::alloc_cells(4);
  Pin pin(node);
  std::vector<uint8_t> image;
  const char* failure = nullptr;
  EXPECT_FALSE(memory::write_heap_image(&image, 0, &failure));
  EXPECT_STREQ(failure, "a buffer is pinned or marked");
}

// The image's layout: a 56-byte header (counts first), a 24-byte record a
// node frame, per series frame a 32-byte record (serial, size, bytes in
// use, zero bytes before them) and its bytes padded to 8, then a u32 a
// node slot.
TEST_F(HeapImageTest, AnImageThatDoesNotHoldTogetherIsRefused) {
  std::vector<uint8_t> image = heap_image();
  uint32_t node_frames;
  std::memcpy(&node_frames, image.data() + 8, 4);
  size_t first_frame = 56 + 24 * size_t{node_frames};
  size_t slots = image.size() - size_t{node_frames} * memory::kNodesPerFrame * 4;
  auto with_u32 = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> changed = image;
    std::memcpy(changed.data() + at, &value, 4);
    return changed;
  };
  auto with_u64 = [&](size_t at, uint64_t value) {
    std::vector<uint8_t> changed = image;
    std::memcpy(changed.data() + at, &value, 8);
    return changed;
  };
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* failure;
  };
  const Case cases[] = {
      {"no bytes", {}, "the heap image is cut short"},
      {"cut inside the slots", std::vector<uint8_t>(image.begin(), image.end() - 4), "the heap image is cut short"},
      {"a byte past the slots", longer, "the heap image is cut short"},
      {"another magic number", with_u32(0, 0x12345678), "the heap image has another format"},
      {"no node frames", with_u32(8, 0), "the heap image's counts are out of range"},
      {"an active frame past the frames", with_u32(20, 300), "the heap image's counts are out of range"},
      {"a frame using more than its size", with_u64(first_frame + 8, 16),
       "a series frame of the heap image does not hold together"},
      {"a frame out of order", with_u64(first_frame, 1), "a series frame of the heap image does not hold together"},
      {"a frame's bytes a page or more past its record", with_u64(first_frame + 24, 4096),
       "a series frame of the heap image does not hold together"},
      {"a slot naming a frame it does not have", with_u32(slots + 4, 0x7F000008),
       "a node of the heap image names no buffer"},
      {"a slot naming a place past its frame's bytes", with_u32(slots + 4, 0x01FFFFF8),
       "a node of the heap image names no buffer"},
      {"a free node linking past the nodes", with_u32(slots + 4, (node_frames * memory::kNodesPerFrame + 1) << 1 | 1),
       "a free node of the heap image links outside its nodes"},
  };
  uint64_t fingerprint = memory::heap_fingerprint();
  for (const Case& c : cases) {
    const char* failure = nullptr;
    EXPECT_FALSE(memory::read_heap_image(c.bytes.data(), c.bytes.size(), false, &failure)) << c.what;
    EXPECT_STREQ(failure, c.failure) << c.what;
    EXPECT_EQ(memory::heap_fingerprint(), fingerprint) << c.what;
  }
}

}  // namespace
}  // namespace kel
