// Evaluation at the ends of the stacks: with the value stack or the frame
// stack filled to within a few cells or frames of its end, each kind of
// write the evaluator makes (a value pushed, an expression's result put in
// its slot, an assignment, an operator's frame, a call's frame and
// arguments, a paren's or branch's room, a loop, reduce and compose, apply,
// do, try, catch, parse, a sort comparator, a change handler, a tracer)
// either works or raises stack-overflow. Nothing is written past the
// stack's end nor below its top, and the stacks are left as they were: the
// frames' room given back, no function's values left on the stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/symbol.h"
#include "evaluator/interpreter.h"
#include "evaluator/source_evaluation.h"
#include "evaluator/trace.h"
#include "runtime/cycles.h"
#include "runtime/stack.h"
#include "test_support.h"

namespace kel {
namespace {

using testing::catch_error;
using StackLimits = testing::RuntimeTest;

// What the snippets use; each snippet sets the words it changes first, so
// that every run of it gives the same value.
constexpr const char* kDefinitions = R"kel(
    x: 5
    f1: func [n] [n + 1]
    down: func [n] [either n > 0 [down n - 1] [0]]
    watched: make object! [v: 0 on-change*: func [word old new] [new]]
    silent: func [event code offset value ref frame] []
)kel";

struct Snippet {
  const char* what;
  const char* source;
};
const Snippet kSnippets[] = {
    {"a value", "7"},
    {"a word", "x"},
    {"an assignment", "y: 1"},
    {"an assignment stepping its word", "y: 1 y: y + 1"},
    {"an operator done at once", "x + 1 * 2"},
    {"an operator called", "\"a\" < \"b\""},
    {"an assignment of an operator called", "y: \"a\" < \"b\""},
    {"a native", "add x 1"},
    {"a function", "f1 x"},
    {"a function in an operand", "1 + f1 x"},
    {"a refinement", "copy/part [1 2 3] 2"},
    {"parens", "((((x + (f1 1)))))"},
    {"a branch", "either x > 0 [f1 x] [0]"},
    {"a branch of one value", "if x > 0 [x]"},
    {"a loop", "y: 0 repeat i 3 [y: y + i] y"},
    {"a short reduce", "reduce [1 x x + 1]"},
    {"a long reduce", "reduce [1 2 3 4 5 6 7 8 9 10 x f1 x]"},
    {"compose", "compose/deep [a (x) [(f1 x)]]"},
    {"apply", "apply :f1 [x]"},
    {"do", "do [x + 1]"},
    {"try", "try [f1 x]"},
    {"catch", "catch [throw x]"},
    {"parse", "y: 0 parse [1 2] [some [integer! (y: y + 1)]] y"},
    {"a sort comparator", "sort/compare [3 1 2] func [a b] [a < b]"},
    {"a change handler", "watched/v: x"},
    {"a recursion", "down 40"},
    {"a tracer", "do/trace [f1 x + 1] :silent"},
};

// The outcome of a snippet: the mold of its value, or "error <id>" for an
// error it raised or gave.
std::string run_snippet(const Cell& block) {
  std::string out;
  auto error = catch_error([&] {
    stack::Guard guard;
    Cell* result = stack::top;
    interpreter::eval_block(block, false);
    // (try gives the error it caught as its value.)
    out = result->is(TYPE_ERROR) ? std::string("error ") + error_info(error_value::id_of(*result)).word
                                 : testing::mold(*result);
  });
  if (error) return std::string("error ") + error_info(*error).word;
  return out;
}

// The cells below the top that every fill leaves, each of its own value.
constexpr long kKeptCells = 16;
void push_kept_cells() {
  for (long i = 0; i < kKeptCells; ++i) stack::push(integer::make(static_cast<int32_t>(1000 + i)));
}

// The stacks' state that a run must leave as it found it.
struct Soundness {
  Cell* top = stack::top;
  Cell* arguments = stack::arguments();
  stack::Frame* frame_top = stack::frame_top;
  stack::Frame* frame_end = stack::frame_end;
  Cell* value_end = stack::value_end;
  uint32_t cycles = cycles::size();
};

void expect_sound(const Soundness& before, const char* what, long room) {
  EXPECT_EQ(stack::top, before.top) << what << ", room " << room;
  EXPECT_EQ(stack::arguments(), before.arguments) << what << ", room " << room;
  EXPECT_EQ(stack::frame_top, before.frame_top) << what << ", room " << room;
  EXPECT_EQ(stack::frame_end, before.frame_end) << what << ", room " << room << ": a frame's room not given back";
  EXPECT_EQ(stack::value_end, before.value_end) << what << ", room " << room;
  EXPECT_EQ(cycles::size(), before.cycles) << what << ", room " << room;
  EXPECT_FALSE(trace::active()) << what << ", room " << room;
}

// Runs every snippet (three times each: its block is planned on the third
// run) with the room `fill` leaves, for each room from 0 to max_room: that
// many cells that a push may take, or frames besides the one of the try
// that each run is caught by.
// Each run must give the value it gives with all the room, or
// stack-overflow; nothing past the value stack's end may be written.
template <class Fill>
void run_at_every_room(long max_room, Fill&& fill) {
  stack::Guard outer;
  source_evaluation::do_source(kDefinitions);
  std::vector<Cell*> blocks;
  for (const Snippet& snippet : kSnippets) blocks.push_back(source_evaluation::load(snippet.source));
  std::vector<std::string> expected;
  for (Cell* block : blocks) expected.push_back(run_snippet(*block));
  const NodeId f1_context = function::context_of(*context::global_slot(symbol::make("f1")));
  for (size_t s = 0; s < blocks.size(); ++s) {
    ASSERT_EQ(expected[s].rfind("error", 0), std::string::npos) << kSnippets[s].what << ": " << expected[s];
    for (long room = 0; room <= max_room; ++room) {
      stack::Guard guard;
      fill(room);
      const Soundness before;
      // The cells just below the top, which a run must leave as they are
      // however it ends (the overflow error too is made above them).
      std::vector<Cell> below(before.top - kKeptCells, before.top);
      for (int run = 0; run < 3; ++run) {
#if !defined(__SANITIZE_ADDRESS__)
        // Past the end only the making of the overflow error may write.
        // (The sanitizer build has those cells poisoned but then: any other
        // write there is reported where it happens.)
        Cell* past = stack::value_end;
        const Cell sentinel = integer::make(0x5EA1ED);
        for (uint32_t i = 0; i < stack::kErrorRoom; ++i) past[i] = sentinel;
#endif
        const std::string got = run_snippet(*blocks[s]);
        if (got != expected[s]) {
          EXPECT_EQ(got, "error stack-overflow") << kSnippets[s].what << ", room " << room;
        }
        expect_sound(before, kSnippets[s].what, room);
        EXPECT_EQ(std::memcmp(below.data(), before.top - kKeptCells, kKeptCells * sizeof(Cell)), 0)
            << kSnippets[s].what << ", room " << room << ": a cell below the top was written";
        EXPECT_EQ(context::values_reference(f1_context), 0u) << kSnippets[s].what << ", room " << room;
#if !defined(__SANITIZE_ADDRESS__)
        for (uint32_t i = 0; got == expected[s] && i < stack::kErrorRoom; ++i) {
          EXPECT_EQ(std::memcmp(past + i, &sentinel, sizeof(Cell)), 0)
              << kSnippets[s].what << ", room " << room << ": written past the stack's end";
        }
#endif
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // With all the room again, every snippet gives its value.
  for (size_t s = 0; s < blocks.size(); ++s) EXPECT_EQ(run_snippet(*blocks[s]), expected[s]) << kSnippets[s].what;
}

TEST_F(StackLimits, EveryWriteNearTheValueStacksEndWorksOrOverflows) {
  run_at_every_room(120, [](long room) {
    int32_t i = 0;
    while (stack::value_end - stack::top > room + 1) stack::push(integer::make(++i));
  });
}

TEST_F(StackLimits, EveryFrameNearTheFrameStacksEndWorksOrOverflows) {
  run_at_every_room(60, [](long room) {
    while (stack::frame_end - stack::frame_top > room + 1) stack::mark_native(nullptr);
    push_kept_cells();
  });
}

TEST_F(StackLimits, BothStacksNearlyFull) {
  run_at_every_room(40, [](long room) {
    while (stack::value_end - stack::top > 2 * room + 1 + kKeptCells) stack::push(integer::make(1));
    while (stack::frame_end - stack::frame_top > room + 1) stack::mark_native(nullptr);
    push_kept_cells();
  });
}

}  // namespace
}  // namespace kel
