// The collector's marking: the contexts of objects are read where they are
// met when their self cell is their own object, and queued whole when it is
// anything else; a block wider than the mark stack's first room queues all
// its series; the freed-buffer count of a cycle counts every dead buffer.
//
// The tests collect and count freed buffers, which what earlier tests left
// behind would change: each runs in a process of its own.
#include "runtime/collector.h"

#include <gtest/gtest.h>

#include <string>

#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "evaluator/source_evaluation.h"
#include "runtime/stack.h"
#include "test_support.h"

namespace kel {
namespace {

class CollectorMarking : public testing::RuntimeTest {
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

void make_garbage(int count) {
  for (int i = 0; i < count; ++i) {
    stack::Guard inner;
    text("garbage garbage garbage");
  }
}

// The self cell of an object's context (cell 1 of the context series).
Cell* self_cell_of(const Cell& object) { return memory::buffer_of(object::context_of(object))->cells() + 1; }

TEST_F(CollectorMarking, AContextWhoseSelfCellHoldsAnotherValueHasItMarked) {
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

TEST_F(CollectorMarking, ABlockOfManySeriesQueuesThemAll) {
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

TEST_F(CollectorMarking, TheFreedBufferCountCountsEveryDeadBuffer) {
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
