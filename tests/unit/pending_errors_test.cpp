// Errors that go to their try as pending exits: stack::raise_error leaves
// an error pending (exits::pending at kError) only when the nearest try
// frame is flagged kTakesPendingError, and otherwise throws it as fire
// does; both unwind the stacks the same way (unwind_to_try: every frame
// above the try frame and the try frame itself popped, contexts given
// back, the error pushed above the cells the raise left), and both tell
// error_goes_pending whether a catch on the way may leave the error pending.
#include <gtest/gtest.h>

#include "datatypes/error.h"
#include "runtime/errors.h"
#include "runtime/exits.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "test_support.h"

namespace kel {
namespace {

using PendingErrors = testing::RuntimeTest;

// The stacks as a raise leaves them, and how the error left the raise.
struct Outcome {
  bool thrown = false;
  uint32_t pending = 0;
  bool goes_pending = false;
  stack::Frame* frame_top = nullptr;
  Cell* arguments = nullptr;
  Cell* pushed_at = nullptr;  // where the error was pushed
  bool error_on_top = false;
};

// Opens a try frame (flagged or not), a few frames and cells above it, and
// raises an error there, with raise_error or as fire raises it.
Outcome raise_above_try(bool flagged, bool with_raise_error) {
  Outcome outcome;
  stack::Guard guard;
  stack::Frame* below = stack::frame_top;
  Cell* arguments_below = stack::arguments();
  uint32_t type = stack::kTry | (flagged ? stack::kTakesPendingError >> 24 : 0);
  stack::mark(nullptr, type);
  stack::push(testing::I(1));
  stack::mark(nullptr, stack::kNative);
  stack::push(testing::I(2));
  stack::mark(nullptr, stack::kLoop);
  stack::push(testing::I(3));
  Cell* raise_top = stack::top;
  Cell error = error_value::create(ErrorId::math_zero_divide, nullptr, nullptr, nullptr);
  try {
    if (with_raise_error) {
      stack::raise_error(error);
    } else {
      stack::unwind_to_try(error);
      throw exits::Unwind{exits::kError};
    }
  } catch (const exits::Unwind& unwind) {
    EXPECT_EQ(unwind.code, exits::kError);
    outcome.thrown = true;
  }
  outcome.pending = exits::pending;
  outcome.goes_pending = stack::error_goes_pending();
  outcome.frame_top = stack::frame_top;
  outcome.arguments = stack::arguments();
  outcome.pushed_at = stack::top - 1;
  outcome.error_on_top = stack::top == raise_top + 1 && stack::top[-1].is(TYPE_ERROR) &&
                         stack::top[-1].data1 == error.data1;
  // The try frame and all above it are gone; the arguments pointer is the
  // one the try frame saved.
  EXPECT_EQ(outcome.frame_top, below);
  EXPECT_EQ(outcome.arguments, arguments_below);
  EXPECT_EQ(runtime::system().thrown_value.data1, error.data1);
  exits::pending = 0;
  runtime::system().exit_code = 0;
  return outcome;
}

TEST_F(PendingErrors, RaiseErrorLeavesItPendingOnlyForAFlaggedTryFrame) {
  struct Case {
    bool flagged, with_raise_error;
    bool thrown, pending, goes_pending;
  } cases[] = {
      {true, true, false, true, true},    // the try native's frame: pending
      {false, true, true, false, false},  // another try frame: thrown
      {true, false, true, false, true},   // fire always throws, and tells
      {false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flagged " << c.flagged << " raise_error " << c.with_raise_error);
    Outcome outcome = raise_above_try(c.flagged, c.with_raise_error);
    EXPECT_EQ(outcome.thrown, c.thrown);
    EXPECT_EQ(outcome.pending, c.pending ? exits::kError : 0u);
    EXPECT_EQ(outcome.goes_pending, c.goes_pending);
    EXPECT_TRUE(outcome.error_on_top);
  }
}

TEST_F(PendingErrors, TheFlagLeavesTheFrameATryFrame) {
  // Kind 4 with the flag: what unwinding, find_target and the frame kind
  // readers look at stays a try frame's.
  stack::Guard guard;
  stack::mark(nullptr, stack::kTry | (stack::kTakesPendingError >> 24));
  EXPECT_EQ(stack::current_frame()->kind(), stack::kTry & stack::kKindMask);
  EXPECT_NE(stack::current_frame()->header & stack::kTakesPendingError, 0u);
  EXPECT_EQ(stack::current_frame()->header & (stack::kReturnTarget | stack::kHaltTarget), 0u);
}

}  // namespace
}  // namespace kel
