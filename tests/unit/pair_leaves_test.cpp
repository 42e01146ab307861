// pair!'s arithmetic answered with no frame: pair::integer_axes and the
// leaves of add, subtract, multiply and divide built on it. Each either
// declines or gives exactly the cell the action's handler leaves, for
// pairs and integers on the right, at the ends of the integer range, for
// divisions exact and not, by zero, and for operands it leaves alone.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "datatypes/pair.h"
#include "literal_helpers.h"
#include "runtime/datatype_registry.h"

namespace kel {
namespace {

using namespace literal_testing;

class PairLeavesTest : public LiteralTest {};

Cell P(int32_t x, int32_t y) { return pair::make(x, y); }

int32_t math_op(Action action) {
  switch (action) {
    case Action::add: return kOpAdd;
    case Action::subtract: return kOpSubtract;
    case Action::multiply: return kOpMultiply;
    default: return kOpDivide;
  }
}

struct Case {
  Action action;
  Cell left;
  Cell right;
  bool answered;  // whether the leaf gives an answer (else the handler's way)
};

TEST_F(PairLeavesTest, LeavesAnswerAsTheHandlersOrDecline) {
  const Case cases[] = {
      {Action::add, P(1, 2), P(3, 4), true},
      {Action::add, P(1, 2), I(-5), true},
      {Action::subtract, P(1, 2), P(3, -4), true},
      {Action::subtract, P(-2147483647 - 1, 0), I(0), true},
      {Action::multiply, P(3, -4), I(-2), true},
      {Action::multiply, P(3, 4), P(0, 5), true},
      {Action::divide, P(8, -6), I(2), true},
      {Action::divide, P(8, 6), P(-4, 3), true},
      // Axes that leave the integers: the handler redoes it as a point.
      {Action::add, P(2147483647, 0), P(1, 0), false},
      {Action::subtract, P(0, -2147483647 - 1), I(1), false},
      {Action::multiply, P(65536, 1), I(65536), false},
      {Action::divide, P(7, 4), I(2), false},
      {Action::divide, P(8, 7), P(2, 2), false},
      {Action::divide, P(-2147483647 - 1, 2), I(-1), false},
      // Raised by the handler, declined here.
      {Action::divide, P(8, 8), I(0), false},
      {Action::divide, P(8, 8), P(2, 0), false},
      // Other right operands: the handler's own ways.
      {Action::add, P(1, 2), F(1.5), false},
      {Action::multiply, P(1, 2), F(0.5), false},
      {Action::add, P(1, 2), S("1"), false},
  };
  for (const Case& c : cases) {
    const LeafHandler leaf = action_leaf(TYPE_PAIR, static_cast<uint32_t>(c.action));
    ASSERT_NE(leaf, nullptr);
    const Cell arguments[2] = {c.left, c.right};
    const Cell answer = leaf(arguments);
    Cell direct;
    const bool answered = pair::integer_axes(math_op(c.action), c.left, c.right, &direct);
    const std::string where = mold(c.left) + " " + mold(c.right);
    EXPECT_EQ(answered, c.answered) << where;
    EXPECT_EQ(!answer.is(TYPE_VALUE), c.answered) << where;
    if (!c.answered) continue;
    EXPECT_EQ(typed_mold(answer), math(c.action, c.left, c.right)) << where;
    EXPECT_EQ(typed_mold(direct), typed_mold(answer)) << where;
  }
}

TEST_F(PairLeavesTest, RemainderAndTheBitwiseActionsHaveNoLeaf) {
  for (Action action : {Action::remainder, Action::and_t, Action::or_t, Action::xor_t})
    EXPECT_EQ(action_leaf(TYPE_PAIR, static_cast<uint32_t>(action)), nullptr);
  Cell unused;
  EXPECT_FALSE(pair::integer_axes(kOpRemainder, P(7, 7), I(2), &unused));
}

}  // namespace
}  // namespace kel
