// Plans as a reader sees them: the listing of what the compiler made of a
// block (kept here as golden text, so that a change to what the compiler
// makes shows up as a change to read), and the checking mode that stops a
// plan whose block was written behind its back.
#include "evaluator/plan.h"

#include <gtest/gtest.h>

#include <string>

#include "datatypes/function.h"
#include "datatypes/series.h"
#include "evaluator/source_evaluation.h"
#include "test_support.h"

namespace kel {
namespace {

using Plans = testing::RuntimeTest;
using PlansDeathTest = testing::RuntimeTest;

// The plan of the body of the function a word holds, after the source ran.
std::string body_listing(const char* source, const char* word) {
  std::string listing;
  auto error = testing::catch_error([&] {
    stack::Guard guard;
    source_evaluation::do_source(source);
    const Cell function = *source_evaluation::do_source(std::string(":") + word);
    const Cell body = memory::buffer_of(function::info_node(function))->cells()[function::kInfoBody];
    const plan::Plan* found = plan::standing_plan(series::node_of(body), series::index_of(body));
    listing = found != nullptr ? plan::dump(found) : "no plan";
  });
  return error ? "error" : listing;
}

TEST_F(Plans, ListingOfARecursiveBody) {
  EXPECT_EQ(body_listing("fib: func [n][either n < 2 [n][(fib n - 1) + (fib n - 2)]] fib 10", "fib"),
            R"(plan from 1: 1 statement, 51 instructions, 3 call sites, reads its function's frame, quick body (first in place) (second opens)
   0  statement        @1..6
   1  quick-branch     @1..6 after=50 call-end=14 first-value=10 second-value=12 second-not-sole no-word-after first-simple
   2  call-begin       @1..6  either arity=3 site=0 word=global after=50
   3  quick            @2..4 after=9 left=local right=value one-operator
   4  expression-begin @2..4 after=9
   5  local            @2  n slot=0
   6  operator         @3..4  < word=global fused=lesser
   7  value            @4  2
   8  expression-end   @5
   9  argument         @5 position=0 branches-follow
  10  value            @5  [n]
  11  argument         @6 position=1
  12  value            @6  [(fib n - 1) + (fib n - 2)]
  13  argument         @7 position=2
  14  call-end         @1..6 first-branch=15 second-branch=18 after=50
  15  statement        @1
  16  local            @1  n slot=0
  17  block-end
  18  statement        @1..3
  19  quick-paren      @1 after=33
  20  paren-begin      @1 after=33
  21  statement        @1..4
  22  quick-call       @1..4 after=32 argument=24 enters
  23  call-begin       @1..4  fib arity=1 site=1 word=global after=32
  24  quick            @2..4 after=30 left=local right=value one-operator
  25  expression-begin @2..4 after=30
  26  local            @2  n slot=0
  27  operator         @3..4  - word=global fused=subtract
  28  value            @4  1
  29  expression-end   @5
  30  argument         @5 position=0
  31  call-end         @1..4 after=32
  32  block-end
  33  operator-begin   @2..3  + after=49 word=global fused=add shape=0 paren-operand
  34  quick-paren      @3 after=48
  35  paren-begin      @3 after=48
  36  statement        @1..4
  37  quick-call       @1..4 after=47 argument=39 enters
  38  call-begin       @1..4  fib arity=1 site=2 word=global after=47
  39  quick            @2..4 after=45 left=local right=value one-operator
  40  expression-begin @2..4 after=45
  41  local            @2  n slot=0
  42  operator         @3..4  - word=global fused=subtract
  43  value            @4  2
  44  expression-end   @5
  45  argument         @5 position=0
  46  call-end         @1..4 after=47
  47  block-end
  48  operator-end     @2..3
  49  block-end
  50  block-end
)");
}

TEST_F(Plans, ListingOfABodyWithAGuardAndLocals) {
  EXPECT_EQ(body_listing("f: func [n /local a][if n < 2 [return n] a: f n - 1 a + 1] f 5", "f"),
            R"(plan from 1: 3 statements, 44 instructions, 3 call sites, reads its function's frame, quick body (guard)
   0  statement        @1..5
   1  quick-branch     @1..5 after=20 call-end=12 first-value=10 first-not-sole no-word-after
   2  call-begin       @1..5  if arity=2 site=0 word=global after=20
   3  quick            @2..4 after=9 left=local right=value one-operator
   4  expression-begin @2..4 after=9
   5  local            @2  n slot=0
   6  operator         @3..4  < word=global fused=lesser
   7  value            @4  2
   8  expression-end   @5
   9  argument         @5 position=0 branches-follow
  10  value            @5  [return n]
  11  argument         @6 position=1
  12  call-end         @1..5 first-branch=13 after=20
  13  statement        @1..2
  14  quick-return     @1..2 after=19
  15  call-begin       @1..2  return arity=1 site=1 word=global after=19
  16  local            @2  n slot=0
  17  argument         @3 position=0
  18  call-end         @1..2 after=19
  19  block-end
  20  statement        @6..10
  21  set-begin        @6..10  a: after=35 word=local slot=2
  22  quick-call       @7..10 after=33 argument=24 enters
  23  call-begin       @7..10  f arity=1 site=2 word=global after=33
  24  quick            @8..10 after=31 left=local right=value one-operator
  25  expression-begin @8..10 after=31
  26  local            @8  n slot=0
  27  operator         @9..10  - word=global fused=subtract
  28  value            @10  1
  29  check-next       @11  a word=local slot=2
  30  expression-end   @11
  31  argument         @11 position=0
  32  call-end         @7..10 after=33
  33  check-next       @11  a word=local slot=2
  34  set-end          @6..10
  35  check-next       @11  a word=local slot=2
  36  statement        @11..13
  37  quick            @11..13 after=43 left=local right=value one-operator
  38  expression-begin @11..13 after=43
  39  local            @11  a slot=2
  40  operator         @12..13  + word=global fused=add
  41  value            @13  1
  42  expression-end   @14
  43  block-end
)");
}

TEST_F(Plans, ListingOfALoop) {
  EXPECT_EQ(body_listing("g: func [n /local total][total: 0 repeat i n [total: total + i] total] g 3 g 3 g 3",
                         "g"),
            R"(plan from 1: 3 statements, 31 instructions, 0 call sites, reads its function's frame
   0  statement        @1..2
   1  quick-assignment @1..2 after=6 word=local
   2  set-begin        @1..2  total: after=6 word=local slot=2
   3  value            @2  0
   4  check-next       @3  repeat word=global
   5  set-end          @1..2
   6  check-next       @3  repeat word=global
   7  statement        @3..6
   8  loop-begin       @3..6  repeat loop=repeat word=global
   9  value            @4  i
  10  argument         @5 position=0
  11  local            @5  n slot=0
  12  argument         @6 position=1
  13  value            @6  [total: total + i]
  14  argument         @6 position=2
  15  loop-end         @3..6 after=27
  16  statement        @1..4
  17  quick-assignment @1..4 after=26 word=local steps
  18  set-begin        @1..4  total: after=26 word=local slot=2
  19  quick            @2..4 after=25 left=local right=global one-operator
  20  expression-begin @2..4 after=25
  21  local            @2  total slot=2
  22  operator         @3..4  + word=global fused=add
  23  global           @4  i
  24  expression-end   @5
  25  set-end          @1..4
  26  block-end
  27  check-next       @7  total word=local slot=2
  28  statement        @7
  29  local            @7  total slot=2
  30  block-end
)");
}

TEST_F(Plans, ListingOfAPathOfGetWords) {
  EXPECT_EQ(body_listing("cell-at: func [m i j][m/:i/:j * 2] loop 3 [cell-at [[1 2] [3 4]] 2 1]", "cell-at"),
            R"(plan from 1: 1 statement, 9 instructions, 0 call sites
   0  statement        @1..3
   1  quick-path       @1  m/:i/:j elements=3 after=6
   2  word             @1  m
   3  word             @1  :i
   4  word             @1  :j
   5  generic          @1 no-infix
   6  operator         @2..3  * word=global fused=multiply
   7  value            @3  2
   8  block-end
)");
}

// A block whose plan stands is written without memory::note_change: the
// plan must not run over the cells it no longer stands for.
TEST_F(PlansDeathTest, CheckingStopsAPlanWhoseBlockWasWrittenUnseen) {
  EXPECT_DEATH(
      {
        plan::detail::checking = true;
        testing::catch_error([] {
          stack::Guard guard;
          source_evaluation::do_source("b: [1 + 2] loop 3 [do b]");
          const Cell block = *source_evaluation::do_source("b");
          memory::buffer_of(series::node_of(block))->cells()[0] = integer::make(5);
          source_evaluation::do_source("do b");
        });
      },
      "written without memory::note_change");
}

}  // namespace
}  // namespace kel
