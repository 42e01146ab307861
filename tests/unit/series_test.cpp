// series!: the generic series actions that block!, string! and their
// children inherit: index movement, pick and poke, remove, take, clear,
// reverse, move, copy, random and reflect.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "block_helpers.h"
#include "datatypes/series.h"
#include "datatypes/runtime_words.h"

namespace kel {
namespace {

using namespace kel::testing;
using SeriesActions = RuntimeTest;

// Builds a pair! cell with x in data2 and y in data3, as make_cell takes its data fields in order.
// Each coordinate is cast to unsigned so a negative one keeps its bits. The copy cases use it as a
// /part range such as 2x3.
Cell pair_cell(int32_t x, int32_t y) { return make_cell(TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)); }
// The code point goes in data2, the field that pick of text is checked against below.
Cell char_cell(uint32_t code_point) { return make_cell(TYPE_CHAR, 0, code_point); }

// Runs an index action (they read their frame) on a series with an optional
// integer argument; answers the resulting cell.
template <Action A>
Cell index_action(const Cell& series, const Cell* argument = nullptr) {
  // The index actions read their arguments from the frame, so the handler is called with none. The
  // series goes in first and the optional integer second. Dereferencing the answered pointer
  // copies the result out before the frame is destroyed at return.
  ActionFrame frame;
  frame.arg(series);
  if (argument) frame.arg(*argument);
  return *handler<A>(series.type())();
}

// at counts from 1 only for positive n: from index 1, at 0 stays at 1 and at -1 goes to 0. Both
// actions clamp to [0, tail]: at 10 from the head gives 9, cut to the tail 3, and skip -5 from 2
// gives -3, cut to 0.
TEST_F(SeriesActions, AtAndSkipClampToTheSeries) {
  Cell abc = B({W("a"), W("b"), W("c")});
  struct Case {
    uint32_t from;
    bool is_at;  // at (counts from 1) or skip (adds as it is)
    int32_t n;
    uint32_t index;
  } cases[] = {
      {0, true, 1, 0},  {0, true, 0, 0},   {1, true, 0, 1},   {1, true, -1, 0},  {0, true, 3, 2},
      {0, true, 10, 3}, {2, true, -10, 0}, {0, false, 2, 2},  {0, false, 3, 3},  {0, false, 4, 3},
      {2, false, -5, 0}, {2, false, -1, 1}, {1, false, 0, 1},
  };
  for (const Case& c : cases) {
    Cell n = I(c.n);
    // data1 holds the cell's index, so the result is checked as a position and not as an element.
    Cell result = c.is_at ? index_action<Action::at>(at(abc, c.from), &n)
                          : index_action<Action::skip>(at(abc, c.from), &n);
    EXPECT_EQ(result.data1, c.index) << (c.is_at ? "at " : "skip ") << c.from << " " << c.n;
  }
}

TEST_F(SeriesActions, AtAndSkipRefuseAnythingButAnInteger) {
  Cell abc = B({W("a")});
  Cell text = S("1");
  // The text "1" is refused although it reads as a number; only an integer! argument is taken.
  EXPECT_EQ(catch_error([&] { index_action<Action::at>(abc, &text); }), ErrorId::script_invalid_arg);
  EXPECT_EQ(catch_error([&] { index_action<Action::skip>(abc, &text); }), ErrorId::script_invalid_arg);
}

TEST_F(SeriesActions, NextBackHeadTailStayInsideTheSeries) {
  Cell ab = B({W("a"), W("b")});
  // next and back clamp rather than fail: next on the tail and back on the head leave the index
  // where it is.
  EXPECT_EQ(index_action<Action::next>(at(ab, 0)).data1, 1u);
  EXPECT_EQ(index_action<Action::next>(at(ab, 2)).data1, 2u);  // next at the tail
  EXPECT_EQ(index_action<Action::back>(at(ab, 0)).data1, 0u);  // back at the head
  EXPECT_EQ(index_action<Action::back>(at(ab, 2)).data1, 1u);
  EXPECT_EQ(index_action<Action::head>(at(ab, 2)).data1, 0u);
  EXPECT_EQ(index_action<Action::tail>(at(ab, 0)).data1, 2u);
}

TEST_F(SeriesActions, IndexQueriesAnswerLogicAndIntegers) {
  Cell ab = B({W("a"), W("b")});
  // index? is one-based, so the tail of a two-element block answers 3.
  EXPECT_EQ(index_action<Action::index_q>(at(ab, 2)).int_at2(), 3);  // index? tail [a b]
  EXPECT_EQ(index_action<Action::head_q>(at(ab, 0)).data1, 1u);
  EXPECT_EQ(index_action<Action::head_q>(at(ab, 1)).data1, 0u);
  EXPECT_EQ(index_action<Action::tail_q>(at(ab, 2)).data1, 1u);
  EXPECT_EQ(index_action<Action::tail_q>(at(ab, 1)).data1, 0u);
  // head? and tail? answer logic! cells whose data1 is 1 or 0.
  EXPECT_TRUE(index_action<Action::tail_q>(at(ab, 1)).is(TYPE_LOGIC));
}

TEST_F(SeriesActions, LengthIsNeverNegativeAndPullsAPastEndIndexBack) {
  Cell abc = B({I(1), I(2), I(3)});
  // An index of 7 in a three-element block, as when another reference has shortened it.
  Cell past = at(abc, 7);  // another reference shortened the series
  // length? takes the cell by pointer: for a past-end index it answers 0 and writes the tail (3)
  // back into data1.
  EXPECT_EQ(handler<Action::length_q>(TYPE_BLOCK)(&past), 0);
  EXPECT_EQ(past.data1, 3u);
  Cell middle = at(abc, 1);
  EXPECT_EQ(handler<Action::length_q>(TYPE_BLOCK)(&middle), 2);
  // From index 1, length? counts the 2 elements after the index, while rs_length with its second
  // argument true answers the whole 3.
  EXPECT_EQ(series::rs_length(&middle, true), 3);
}

TEST_F(SeriesActions, RsSkipMovesOnlyWithinTheSeries) {
  Cell ab = B({I(1), I(2)});
  // rs_skip answers whether the index ended on the tail. From 0, one step reaches 1, not the tail,
  // so it answers false.
  EXPECT_FALSE(series::rs_skip(&ab, 1));
  EXPECT_EQ(ab.data1, 1u);
  EXPECT_TRUE(series::rs_skip(&ab, 1));  // lands on the tail
  EXPECT_EQ(ab.data1, 2u);
  // Five steps from the tail would pass it, so the index stays at 2 and the answer is still true.
  EXPECT_TRUE(series::rs_skip(&ab, 5));  // would pass it: stays
  EXPECT_EQ(ab.data1, 2u);
}

// Positive n counts from the index (n 1 is the element at it), negative n counts back from before
// it, and 0 gives none. From the tail 3, -1 is c and -3 is a, while -4 would fall before the head.
TEST_F(SeriesActions, PickCountsFromTheIndexAndGivesNoneOutside) {
  Cell abc = B({W("a"), W("b"), W("c")});
  struct Case {
    uint32_t from;
    int32_t n;
    const char* expected;
  } cases[] = {
      {0, 1, "a"}, {0, 3, "c"}, {0, 0, "none"}, {0, 4, "none"}, {1, -1, "a"},
      {0, -1, "none"}, {3, -1, "c"}, {3, -3, "a"}, {3, -4, "none"}, {1, 2, "c"},
  };
  for (const Case& c : cases) {
    ActionFrame frame;
    Cell* s = frame.arg(at(abc, c.from));
    // The count is pushed into the frame as well as passed to the handler as a plain int.
    frame.arg(I(c.n));
    Cell result = *handler<Action::pick>(TYPE_BLOCK)(s, c.n, nullptr);
    EXPECT_EQ(mold(result), c.expected) << c.from << " " << c.n;
  }
}

TEST_F(SeriesActions, PickOfTextGivesCharacters) {
  Cell text = S("abc");
  // pick_value counts like pick: 2 is the second character, and the result is a char! with its
  // code point in data2.
  Cell picked = series::pick_value(&text, 2);
  ASSERT_TRUE(picked.is(TYPE_CHAR));
  EXPECT_EQ(picked.data2, static_cast<uint32_t>('b'));
}

TEST_F(SeriesActions, PokeStoresAndRefusesOutsideTheSeries) {
  Cell abc = B({W("a"), W("b"), W("c")});
  {
    ActionFrame frame;
    Cell* s = frame.arg(abc);
    Cell* value = frame.arg(W("x"));
    // poke answers the stored value and writes in place, so abc, which shares the buffer, shows
    // the change.
    Cell result = *handler<Action::poke>(TYPE_BLOCK)(s, 2, value, nullptr);
    EXPECT_EQ(mold(result), "x");
  }
  EXPECT_EQ(mold(abc), "[a x c]");
  // From the head of [a b c], 0, 4 and -1 fall outside; each raises out-of-range and the block is
  // left unchanged.
  for (int32_t n : {0, 4, -1}) {
    auto error = catch_error([&] {
      Cell x = W("x");
      series::poke_value(&abc, n, &x);
    });
    EXPECT_EQ(error, ErrorId::script_out_of_range) << n;
  }
  EXPECT_EQ(mold(abc), "[a x c]");
}

TEST_F(SeriesActions, PokeIntoTextTakesOnlyCharactersAndWidens) {
  Cell text = S("abc");
  Cell one = I(1);
  // Text takes only characters: an integer is refused before anything is written.
  EXPECT_EQ(catch_error([&] { series::poke_value(&text, 1, &one); }), ErrorId::script_invalid_arg);
  Cell wide = char_cell(0x4E2D);
  // The code point needs two bytes a unit, so the string widens; to_std_string then gives its
  // UTF-8 bytes between a and c.
  series::poke_value(&text, 2, &wide);
  EXPECT_EQ(string::to_std_string(text), "a\xE4\xB8\xAD" "c");
  // After the widening every unit of the string is 2 bytes wide.
  EXPECT_EQ(series::unit_of(&text), 2u);
}

// A series of raw units, as binary! and vector! hold them (their datatypes
// register later; the generic element access is what is tested here).
Cell raw_series(TypeId type, uint32_t unit, std::initializer_list<uint8_t> bytes, TypeId element = 0) {
  // The room is the element count plus one, in units of `unit` bytes. tail is then set to the byte
  // count given, and the element type goes into the cell's third data field, 0 when none is given.
  NodeId node = memory::alloc_series(static_cast<uint32_t>(bytes.size() / unit) + 1, unit, 0);
  SeriesBuffer* b = memory::buffer_of(node);
  std::copy(bytes.begin(), bytes.end(), b->data());
  b->tail = static_cast<uint32_t>(bytes.size());
  return make_cell(type, 0, node, element);
}

TEST_F(SeriesActions, BinaryElementsAreBytesAsIntegers) {
  // Bytes read back as integers from 0 to 255: 0xFF reads 255, not -1.
  Cell bytes = raw_series(TYPE_BINARY, 1, {0x01, 0x02, 0xFF});
  EXPECT_EQ(series::pick_value(&bytes, 2).int_at2(), 2);
  EXPECT_EQ(series::pick_value(&bytes, 3).int_at2(), 255);
  // 0x1234 does not fit a byte; it is refused, and the byte read next is still 1.
  Cell wide = I(0x1234);  // refused, not cut down to its low byte
  EXPECT_EQ(catch_error([&] { series::poke_value(&bytes, 1, &wide); }), ErrorId::script_invalid_arg);
  EXPECT_EQ(series::pick_value(&bytes, 1).int_at2(), 1);
  Cell letter = char_cell('A');
  // A char! pokes its code point, so 'A' reads back as 65.
  series::poke_value(&bytes, 2, &letter);
  EXPECT_EQ(series::pick_value(&bytes, 2).int_at2(), 65);
  Cell text = S("x");
  EXPECT_EQ(catch_error([&] { series::poke_value(&bytes, 1, &text); }), ErrorId::script_invalid_arg);
}

TEST_F(SeriesActions, VectorElementsFollowTheirElementType) {
  // Two 16-bit elements stored low byte first: 02 00 reads 2, and FF FF reads -1.
  Cell shorts = raw_series(TYPE_VECTOR, 2, {0xFF, 0xFF, 0x02, 0x00}, TYPE_INTEGER);
  EXPECT_EQ(series::pick_value(&shorts, 1).int_at2(), -1);  // 16-bit elements are signed
  EXPECT_EQ(series::pick_value(&shorts, 2).int_at2(), 2);
  Cell seven = I(7);
  series::poke_value(&shorts, 1, &seven);
  EXPECT_EQ(series::pick_value(&shorts, 1).int_at2(), 7);
  Cell fraction = float_cell(1.5);
  // An integer vector refuses a float rather than truncate it to 1.
  EXPECT_EQ(catch_error([&] { series::poke_value(&shorts, 1, &fraction); }), ErrorId::script_invalid_arg);

  // With a float element type and 4-byte units the vector holds singles; 1.5 comes back exactly as
  // a float!.
  Cell singles = raw_series(TYPE_VECTOR, 4, {0, 0, 0, 0}, TYPE_FLOAT);
  series::poke_value(&singles, 1, &fraction);
  Cell read = series::pick_value(&singles, 1);
  ASSERT_TRUE(read.is(TYPE_FLOAT));
  EXPECT_EQ(read.as_double(), 1.5);
  // A copy keeps the element type in data3 and the 2-byte unit.
  Cell copied = series::copy_units(&shorts, 0, 2);
  EXPECT_EQ(copied.data3, static_cast<uint32_t>(TYPE_INTEGER));
  EXPECT_EQ(series::unit_of(&copied), 2u);
}

// Without /part one element goes, /part 2 takes two, 0 takes none and 9 is cut to the whole block.
// At the tail nothing goes. With a key the key and the value after it go together, so removing b
// from [a 1 b 2] leaves [a 1].
TEST_F(SeriesActions, RemoveTakesOneOrAPartOrAKeyAndItsValue) {
  struct Case {
    Cell series;
    int32_t part;  // -1: no /part
    const char* key;
    const char* block_after;
  } cases[] = {
      {B({W("a"), W("b"), W("c")}), -1, nullptr, "[b c]"},
      {B({W("a"), W("b"), W("c")}), 2, nullptr, "[c]"},
      {B({W("a"), W("b"), W("c")}), 0, nullptr, "[a b c]"},
      {B({W("a"), W("b"), W("c")}), 9, nullptr, "[]"},
      {at(B({W("a"), W("b"), W("c")}), 3), -1, nullptr, "[a b c]"},
      {B({W("a"), I(1), W("b"), I(2)}), -1, "b", "[a 1]"},
      {B({W("a"), I(1), W("b"), I(2)}), -1, "a", "[b 2]"},
  };
  for (Case& c : cases) {
    ActionFrame frame;
    Cell* s = frame.arg(c.series);
    // frame.ref pushes a refinement's value and answers its slot for the handler; -1 stands for a
    // refinement not given.
    int part = c.part >= 0 ? frame.ref(I(c.part)) : -1;
    int key = c.key ? frame.ref(W(c.key)) : -1;
    Cell result = *handler<Action::remove>(TYPE_BLOCK)(s, part, key);
    EXPECT_TRUE(result.is(TYPE_BLOCK));
    // Molding from index 0 shows the whole block even when the case removed at the tail.
    EXPECT_EQ(mold(at(c.series, 0)), c.block_after);
  }
}

TEST_F(SeriesActions, RemovePartUpToAPositionAndBadParts) {
  Cell abcd = B({W("a"), W("b"), W("c"), W("d")});
  {
    ActionFrame frame;
    Cell* s = frame.arg(at(abcd, 1));
    // A position in the same block as /part removes from index 1 up to index 3: b and c go,
    // leaving [a d].
    int part = frame.ref(at(abcd, 3));
    handler<Action::remove>(TYPE_BLOCK)(s, part, -1);
  }
  EXPECT_EQ(mold(abcd), "[a d]");
  auto error = catch_error([&] {
    ActionFrame frame;
    Cell* s = frame.arg(abcd);
    // A string is neither a count nor a position, so /part refuses it.
    int part = frame.ref(S("x"));
    handler<Action::remove>(TYPE_BLOCK)(s, part, -1);
  });
  EXPECT_EQ(error, ErrorId::script_invalid_refine_arg);
  Cell missing;
  {
    ActionFrame frame;
    Cell* s = frame.arg(abcd);
    int key = frame.ref(W("zz"));
    // A key that is not in the block answers none and removes nothing.
    missing = *handler<Action::remove>(TYPE_BLOCK)(s, -1, key);
  }
  EXPECT_TRUE(missing.is(TYPE_NONE));
}

// The table covers each case. /last with part 2 takes the last two. A negative part from index 1
// takes the element before it, and -5 is cut to that one. With /last and -2 from index 1 only c is
// taken. Without /part a single value comes back rather than a block, and part 0 gives an empty
// block.
TEST_F(SeriesActions, TakeWithPartAndLast) {
  struct Case {
    Cell series;
    uint32_t from;
    bool part_given;
    int32_t part;
    bool last;
    const char* taken;
    const char* left;
  } cases[] = {
      {B({W("a"), W("b"), W("c")}), 0, true, 2, true, "[b c]", "[a]"},
      {B({W("a"), W("b")}), 0, true, 1, false, "[a]", "[b]"},
      {B({W("a"), W("b"), W("c")}), 1, true, -1, false, "[a]", "[b c]"},
      {B({W("a"), W("b"), W("c")}), 1, true, -5, false, "[a]", "[b c]"},
      {B({W("a"), W("b"), W("c")}), 1, true, -2, true, "[c]", "[a b]"},
      {B({W("a"), W("b")}), 0, true, 0, false, "[]", "[a b]"},
      {B({W("a"), W("b")}), 0, true, 9, false, "[a b]", "[]"},
      {B({W("a"), W("b")}), 0, false, 0, false, "a", "[b]"},
      {B({W("a"), W("b")}), 0, false, 0, true, "b", "[a]"},
  };
  for (Case& c : cases) {
    Cell taken;
    {
      ActionFrame frame;
      Cell* s = frame.arg(at(c.series, c.from));
      int part = c.part_given ? frame.ref(I(c.part)) : -1;
      // kOn marks /last given with no value; the third refinement slot is passed -1 in every case.
      taken = *handler<Action::take>(TYPE_BLOCK)(s, part, -1, c.last ? ActionFrame::kOn : -1);
    }
    EXPECT_EQ(mold(taken), c.taken);
    EXPECT_EQ(mold(at(c.series, 0)), c.left);
  }
}

TEST_F(SeriesActions, TakeOfAnEmptySeriesIsNoneAndThePartMayBeAPosition) {
  Cell empty = B({});
  Cell taken;
  {
    ActionFrame frame;
    Cell* s = frame.arg(empty);
    // Taking from an empty block with no /part answers none, not an empty block.
    taken = *handler<Action::take>(TYPE_BLOCK)(s, -1, -1, -1);
  }
  EXPECT_TRUE(taken.is(TYPE_NONE));
  Cell abcd = B({W("a"), W("b"), W("c"), W("d")});
  {
    ActionFrame frame;
    Cell* s = frame.arg(at(abcd, 1));
    // As with remove, a position part takes the elements between index 1 and index 3.
    int part = frame.ref(at(abcd, 3));
    taken = *handler<Action::take>(TYPE_BLOCK)(s, part, -1, -1);
  }
  EXPECT_EQ(mold(taken), "[b c]");
  EXPECT_EQ(mold(abcd), "[a d]");
}

TEST_F(SeriesActions, ClearCutsFromTheIndex) {
  Cell abc = B({W("a"), W("b"), W("c")});
  Cell tail_of = at(abc, 3);
  // Clearing at the tail changes nothing.
  handler<Action::clear>(TYPE_BLOCK)(&tail_of);
  EXPECT_EQ(mold(abc), "[a b c]");
  Cell middle = at(abc, 1);
  handler<Action::clear>(TYPE_BLOCK)(&middle);
  EXPECT_EQ(mold(abc), "[a]");
  // Index 2 is now past the tail 1; clear leaves the block as it is and raises nothing.
  Cell past = at(abc, 2);  // now past the tail: nothing to clear
  handler<Action::clear>(TYPE_BLOCK)(&past);
  EXPECT_EQ(mold(abc), "[a]");
}

// /skip reverses whole records: with skip 2, [1 2][3 4][5 6] becomes [5 6][3 4][1 2], and skip 6
// makes one record, so nothing changes. With part 4 and skip 2 only the first two records swap,
// giving [3 4 1 2 5 6].
TEST_F(SeriesActions, ReverseWholeOrPartOrByRecords) {
  struct Case {
    int32_t part;  // -1: none
    int32_t skip;  // -1: none
    const char* after;
  } cases[] = {
      {-1, -1, "[6 5 4 3 2 1]"}, {2, -1, "[2 1 3 4 5 6]"}, {-1, 2, "[5 6 3 4 1 2]"},
      {-1, 3, "[4 5 6 1 2 3]"},  {-1, 6, "[1 2 3 4 5 6]"}, {0, -1, "[1 2 3 4 5 6]"},
      {4, 2, "[3 4 1 2 5 6]"},
  };
  for (const Case& c : cases) {
    // The block is built anew for each case because reverse works in place.
    Cell numbers = B({I(1), I(2), I(3), I(4), I(5), I(6)});
    ActionFrame frame;
    Cell* s = frame.arg(numbers);
    int part = c.part >= 0 ? frame.ref(I(c.part)) : -1;
    int skip = c.skip >= 0 ? frame.ref(I(c.skip)) : -1;
    handler<Action::reverse>(TYPE_BLOCK)(s, part, skip);
    EXPECT_EQ(mold(numbers), c.after) << c.part << " " << c.skip;
  }
}

// Neither 4 nor 7 divides the six elements, so both are refused as refinement arguments. A skip of
// 0 is out of range, and a string skip is refused by type.
TEST_F(SeriesActions, ReverseRefusesSkipsThatDoNotDivideTheSeries) {
  struct Case {
    Cell skip;
    ErrorId error;
  } cases[] = {
      {I(4), ErrorId::script_invalid_refine_arg},
      {I(7), ErrorId::script_invalid_refine_arg},
      {I(0), ErrorId::script_out_of_range},
      {S("2"), ErrorId::script_invalid_refine_arg},
  };
  for (const Case& c : cases) {
    Cell numbers = B({I(1), I(2), I(3), I(4), I(5), I(6)});
    auto error = catch_error([&] {
      ActionFrame frame;
      Cell* s = frame.arg(numbers);
      int skip = frame.ref(c.skip);
      handler<Action::reverse>(TYPE_BLOCK)(s, -1, skip);
    });
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(SeriesActions, ReverseOfTextIsInherited) {
  Cell text = S("abc");
  ActionFrame frame;
  Cell* s = frame.arg(text);
  // string! reverses with the same generic handler, so "abc" becomes "cba".
  handler<Action::reverse>(TYPE_STRING)(s, -1, -1);
  EXPECT_EQ(string::to_std_string(text), "cba");
}

// move within one series: source and target positions in [a b c d].
TEST_F(SeriesActions, MoveInsideOneSeries) {
  // When the part moves, the answer carries the target's index; when nothing moves (a target
  // inside the moved part, too few units after the target, or /part 0) it keeps the source's
  // index. For example, a from 0 to 2 gives [b c a d], and /part 2 from 0 to 2 gives [c a b d].
  struct Case {
    uint32_t source;
    uint32_t target;
    int32_t part;  // -1: none
    const char* after;
    bool answers_source;
  } cases[] = {
      {0, 2, -1, "[b c a d]", false},
      {2, 0, -1, "[c a b d]", false},
      {0, 4, -1, "[b c d a]", false},
      {0, 4, 2, "[c d a b]", false},
      {3, 0, -1, "[d a b c]", false},
      {1, 1, -1, "[a b c d]", false},
      {0, 1, 2, "[a b c d]", true},   // the target lies inside the moved part
      {0, 3, 2, "[a b c d]", true},   // too few units after the target
      {0, 2, 2, "[c a b d]", false},
      {2, 0, 2, "[c d a b]", false},
      {0, 2, 0, "[a b c d]", true},
  };
  for (const Case& c : cases) {
    Cell abcd = B({W("a"), W("b"), W("c"), W("d")});
    Cell result;
    {
      ActionFrame frame;
      // Origin and target are two positions in the same block abcd.
      Cell* origin = frame.arg(at(abcd, c.source));
      Cell* target = frame.arg(at(abcd, c.target));
      int part = c.part >= 0 ? frame.ref(I(c.part)) : -1;
      result = *handler<Action::move>(TYPE_BLOCK)(origin, target, part);
    }
    EXPECT_EQ(mold(abcd), c.after) << c.source << "->" << c.target << " /part " << c.part;
    EXPECT_EQ(result.data1, c.answers_source ? c.source : c.target);
  }
}

TEST_F(SeriesActions, MoveBetweenSeries) {
  Cell abcd = B({W("a"), W("b"), W("c"), W("d")});
  Cell x = B({W("x")});
  Cell result;
  {
    ActionFrame frame;
    Cell* origin = frame.arg(abcd);
    // The target is x's tail, so /part 2 cuts a and b from abcd and appends them after x.
    Cell* target = frame.arg(at(x, 1));
    int part = frame.ref(I(2));
    result = *handler<Action::move>(TYPE_BLOCK)(origin, target, part);
  }
  EXPECT_EQ(mold(abcd), "[c d]");
  EXPECT_EQ(mold(at(x, 0)), "[x a b]");
  // The answer is a position in the target: its data2 is x's buffer.
  EXPECT_EQ(result.data2, x.data2);
  // Text of different widths moves character by character.
  Cell narrow = S("ab");
  Cell wide = S("\xE4\xB8\xAD");
  {
    ActionFrame frame;
    Cell* origin = frame.arg(narrow);
    Cell* target = frame.arg(wide);
    // Without /part the one character at narrow's index moves to the head of the wide string,
    // whatever the two strings' unit widths.
    handler<Action::move>(TYPE_STRING)(origin, target, -1);
  }
  EXPECT_EQ(string::to_std_string(narrow), "b");
  EXPECT_EQ(string::to_std_string(wide), "a\xE4\xB8\xAD");
}

TEST_F(SeriesActions, MoveRefusesMixedElementsAndNonSeriesTargets) {
  struct Case {
    Cell origin;
    Cell target;
    ErrorId error;
  } cases[] = {
      {B({W("a")}), S("x"), ErrorId::script_move_bad},
      {S("x"), B({W("a")}), ErrorId::script_move_bad},
      {B({W("a")}), I(1), ErrorId::script_expect_arg},
  };
  for (const Case& c : cases) {
    auto error = catch_error([&] {
      ActionFrame frame;
      Cell* origin = frame.arg(c.origin);
      Cell* target = frame.arg(c.target);
      // The handler is the origin's type's. A block to a string and a string to a block are both
      // refused, and an integer target is refused as an argument of the wrong type.
      handler<Action::move>(c.origin.type())(origin, target, -1);
    });
    EXPECT_EQ(error, c.error);
  }
}

// An integer part counts from the index, backwards when negative: from 2, -1 copies [b], and from
// 1, -5 is cut to [a]. A position part copies between the two indexes in either order, so 1 to 3
// and 3 to 1 both give [b c].
TEST_F(SeriesActions, CopyWithPartCountsPairsAndPositions) {
  Cell abcd = B({W("a"), W("b"), W("c"), W("d")});
  struct Case {
    uint32_t from;
    Cell part;
    const char* copied;
  } cases[] = {
      {0, pair_cell(2, 3), "[b]"},     {0, pair_cell(3, 2), "[]"},   {0, pair_cell(-1, 2), "[a b c]"},
      {1, I(-5), "[a]"},               {2, I(-1), "[b]"},            {0, I(2), "[a b]"},
      {3, I(5), "[d]"},                {1, at(abcd, 3), "[b c]"},    {3, at(abcd, 1), "[b c]"},
      {0, I(0), "[]"},
  };
  for (const Case& c : cases) {
    ActionFrame frame;
    Cell* s = frame.arg(at(abcd, c.from));
    int part = frame.ref(c.part);
    Cell copied = *handler<Action::copy>(TYPE_BLOCK)(s, s, part, -1, -1);
    EXPECT_EQ(mold(copied), c.copied) << mold(c.part);
    // Each copy gets its own buffer, never abcd's.
    EXPECT_NE(copied.data2, abcd.data2);
  }
}

// The room of a copy: exact for content, a new empty series' room for
// nothing (texts of each unit, binary, block), and the spare units asked
// for on top when the copy is a join's start.
TEST_F(SeriesActions, CopiesGetExactRoomAnEmptyOneTheRoomOfANewSeries) {
  // Content rounds up to a multiple of 8 bytes: 5 bytes of text take 8, and 5 plus 3 spare is
  // exactly 8. Spare counts in units: two 2-byte characters with 8 spare make 4 + 16 = 20, rounded
  // to 24. An empty copy takes 16, or more when asked, as 40 spare bytes take 40. Two 16-byte
  // cells take 32.
  const Cell text = S("user-");
  const Cell wide = S("\xC4\x80\xC4\x80");       // two characters of two bytes
  const Cell widest = S("\xF0\x9F\x98\x80");     // one character of four bytes
  const Cell bytes = raw_series(TYPE_BINARY, 1, {1, 2, 3});
  const Cell cells = B({W("a"), W("b")});
  struct Case {
    const Cell* from;
    uint32_t start, count, spare;
    uint32_t capacity;  // bytes
  } cases[] = {
      {&text, 0, 5, 0, 8},     {&text, 0, 0, 0, 16},    {&text, 5, 0, 0, 16},   {&text, 0, 5, 8, 16},
      {&text, 0, 5, 3, 8},     {&text, 1, 0, 3, 16},    {&text, 0, 0, 40, 40},  {&wide, 0, 2, 0, 8},
      {&wide, 0, 0, 0, 16},    {&wide, 0, 2, 8, 24},    {&widest, 0, 0, 0, 16}, {&widest, 0, 1, 8, 40},
      {&bytes, 0, 0, 0, 16},   {&bytes, 1, 2, 0, 8},    {&cells, 0, 0, 0, 16},  {&cells, 0, 2, 0, 32},
      {&cells, 1, 1, 1, 32},
  };
  for (const Case& c : cases) {
    // Without spare room the plain copy is used. The first two arms make the same call, since
    // count is already 0 in the first.
    const Cell copy = c.spare == 0 && c.count == 0 ? series::copy_units(c.from, c.start, 0)
                      : c.spare == 0               ? series::copy_units(c.from, c.start, c.count)
                                                   : series::copy_units_with_room(c.from, c.start, c.count, c.spare);
    const SeriesBuffer* buffer = memory::buffer_of(copy.data2);
    EXPECT_EQ(buffer->size, c.capacity) << mold(*c.from) << " " << c.start << " " << c.count << " " << c.spare;
    // used() is in bytes: the count times the unit width.
    EXPECT_EQ(buffer->used(), c.count * series::unit_of(c.from));
    EXPECT_EQ(buffer->unit(), series::unit_of(c.from));
  }
  // Spare room that would pass the series limit is left out: the copy is
  // made at its size.
  const Cell copy = series::copy_units_with_room(&text, 0, 5, static_cast<uint32_t>(memory::kMaxSeriesBytes));
  // Spare equal to the series limit would pass it, so the copy keeps its exact 8 bytes and still
  // holds the whole text.
  EXPECT_EQ(memory::buffer_of(copy.data2)->size, 8u);
  EXPECT_EQ(mold(copy), "\"user-\"");
}

TEST_F(SeriesActions, CopyFromPastTheTailIsEmptyAndKeepsTheNewLineFlag) {
  Cell ab = NL(B({W("a"), W("b")}));
  Cell past = at(ab, 5);
  // Index 5 is past the tail of a two-element block, so the copy is empty rather than an error.
  Cell copied = *series::copy(&past, &past, -1, -1, -1);
  EXPECT_EQ(mold(copied), "[]");
  Cell whole = ab;
  copied = *series::copy(&whole, &whole, -1, -1, -1);
  // The whole copy keeps the new-line flag of the original cell and starts at index 0.
  EXPECT_TRUE(copied.new_line());
  EXPECT_EQ(copied.data1, 0u);
  auto error = catch_error([&] {
    ActionFrame frame;
    Cell* s = frame.arg(ab);
    int part = frame.ref(S("x"));
    handler<Action::copy>(TYPE_BLOCK)(s, s, part, -1, -1);
  });
  EXPECT_EQ(error, ErrorId::script_invalid_refine_arg);
}

TEST_F(SeriesActions, RandomShufflesInPlaceAndPicksOneElement) {
  Cell numbers = B({I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)});
  {
    ActionFrame frame;
    Cell* s = frame.arg(numbers);
    // With no refinements random shuffles in place; sorting the elements back to 1 to 8 shows none
    // were lost or duplicated.
    handler<Action::random>(TYPE_BLOCK)(s, -1, -1, -1);
  }
  std::vector<int32_t> seen;
  for (uint32_t i = 0; i < 8; ++i) seen.push_back(series::element_at(&numbers, i).int_at2());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (int round = 0; round < 20; ++round) {
    ActionFrame frame;
    Cell* s = frame.arg(numbers);
    // With the fourth refinement on, random answers one of the block's elements instead of
    // shuffling.
    Cell picked = *handler<Action::random>(TYPE_BLOCK)(s, -1, -1, ActionFrame::kOn);
    ASSERT_TRUE(picked.is(TYPE_INTEGER));
    EXPECT_GE(picked.int_at2(), 1);
    EXPECT_LE(picked.int_at2(), 8);
  }
  ActionFrame frame;
  Cell* empty = frame.arg(B({}));
  // An empty block has nothing to pick, so the answer is none.
  EXPECT_TRUE(handler<Action::random>(TYPE_BLOCK)(empty, -1, -1, ActionFrame::kOn)->is(TYPE_NONE));
}

TEST_F(SeriesActions, RandomSeededByASeriesRepeatsItsShuffle) {
  // Each call seeds from the same text first (the first refinement on), so the two shuffles of 1
  // to 9 that follow must mold alike.
  auto shuffled_after_seed = [] {
    Cell seed = S("seed text");
    {
      ActionFrame frame;
      Cell* s = frame.arg(seed);
      handler<Action::random>(TYPE_STRING)(s, ActionFrame::kOn, -1, -1);
    }
    Cell numbers = B({I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9)});
    ActionFrame frame;
    Cell* s = frame.arg(numbers);
    handler<Action::random>(TYPE_BLOCK)(s, -1, -1, -1);
    return mold(numbers);
  };
  EXPECT_EQ(shuffled_after_seed(), shuffled_after_seed());
}

TEST_F(SeriesActions, ReflectKnowsOnlyTheOwner) {
  Cell block = B({I(1)});
  // A plain block has no owner, so reflect answers none; the body field raises not-done.
  Cell owner = *series::reflect(&block, static_cast<int>(runtime_words::owned));
  EXPECT_TRUE(owner.is(TYPE_NONE));
  EXPECT_EQ(catch_error([&] { series::reflect(&block, static_cast<int>(runtime_words::body)); }),
            ErrorId::internal_not_done);
}

TEST_F(SeriesActions, TheGenericHandlersAreInheritedByEverySeriesType) {
  for (TypeId type : {TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_SET_PATH, TYPE_STRING}) {
    // Every series type listed resolves pick and at to the very functions in series, compared as
    // addresses.
    EXPECT_EQ(reinterpret_cast<void*>(handler<Action::pick>(type)), reinterpret_cast<void*>(&series::pick)) << type;
    EXPECT_EQ(reinterpret_cast<void*>(handler<Action::at>(type)), reinterpret_cast<void*>(&series::at)) << type;
  }
  EXPECT_TRUE(is_registered(TYPE_SERIES));
  // series! itself is registered, but has no make handler of its own.
  EXPECT_EQ(handler<Action::make>(TYPE_SERIES), nullptr);
}

}  // namespace
}  // namespace kel
