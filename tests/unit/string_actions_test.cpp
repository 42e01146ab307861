// string! actions that search and edit: append, insert and change with
// their refinements and widening, find and select, trim, sort, swap, take,
// the set operations, and the series! actions strings inherit.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "datatypes/string.h"
#include "datatypes/string_internal.h"
#include "runtime/stack.h"
#include "runtime/datatype_registry.h"
#include "string_test_helpers.h"
#include "test_support.h"
#include "runtime/upcalls.h"

namespace kel {
namespace {

using namespace string_testing;
using testing::catch_error;

// Fixture for every string action test; its stack::Guard member is built after the RuntimeTest
// base and destroyed before it, once per test.
class StringActions : public testing::RuntimeTest {
 protected:
  stack::Guard guard_;
};

// A logic! cell holding 1; when it is appended or used as a change value it forms as the text
// "true", as the expected results below show.
Cell logic_true() { return make_cell(TYPE_LOGIC, 1); }

// --- append, insert, change ------------------------------------------------------------------

struct Edit {
  // An integer count, or a position in the value (or, for change, in the target) where the range
  // ends; empty means the refinement is absent.
  std::optional<Cell> part = std::nullopt;
  // Makes part count characters of the formed block rather than whole values.
  bool only = false;
  // Repeat count: the value is added this many times, and 0 adds nothing.
  std::optional<Cell> dup = std::nullopt;
};

// Calls the string! handler for append, insert or change on a fresh ActionFrame, with the series
// and value as argument cells and each refinement as the int frame.optional gives for it, in the
// handler's order part, only, dup. The caller's target cell shares the edited series, so it reads
// the new text through its own cell, while the returned cell gives the position the action
// answers.
Cell edit(Action action, const Cell& series, const Cell& value, const Edit& options = {}) {
  ActionFrame frame;
  Cell* s = frame.arg(series);
  Cell* v = frame.arg(value);
  int part = frame.optional(options.part);
  int only = frame.optional(options.only);
  int dup = frame.optional(options.dup);
  // Any action other than append or insert goes to change.
  switch (action) {
    case Action::append: return *action_handler<Action::append>(TYPE_STRING)(s, v, part, only, dup);
    case Action::insert: return *action_handler<Action::insert>(TYPE_STRING)(s, v, part, only, dup);
    default: return *action_handler<Action::change>(TYPE_STRING)(s, v, part, only, dup);
  }
}

// One edit and its outcome; a unit is the character width a text is stored in, 1, 2 or 4.
struct EditCase {
  Action action;
  const char* target;
  uint32_t unit;
  // Where the target cell stands before the edit.
  uint32_t index;
  Cell value;
  Edit options;
  const char* expected;
  // The unit the target must be stored in afterwards, so widening is checked as well as the text.
  uint32_t expected_unit;
  const char* result;  // where the returned series stands
};

// Builds the target at its unit and index, runs the edit, then checks the whole text, the unit and
// where the answer stands. where gives the text from the index, "@" and the index, so "bc@3" is
// index 3 of "aXYbc". The trace names action, target and unit on any failure.
void run(const EditCase& c) {
  Cell target = text(c.target, c.unit, c.index);
  Cell result = edit(c.action, target, c.value, c.options);
  SCOPED_TRACE(std::string(action_word(c.action)) + " into \"" + c.target + "\" unit " + std::to_string(c.unit));
  EXPECT_EQ(whole(target), c.expected);
  EXPECT_EQ(unit_of(target), c.expected_unit);
  EXPECT_EQ(where(result), c.result);
}

// Append answers the head, "@0", even from index 1. A value in unit 2 or 4 widens a narrower
// target, and a character above the target's range does the same; a unit-4 target stays at 4 for
// 'c'. A part of 2 keeps "xy" of "xyz", dup 3 writes the value three times and dup 0 writes
// nothing. A tag is appended with its angle brackets, and a part of 2 cuts the formed "<b>" to
// "<b".
TEST_F(StringActions, AppendAddsTextAtTheTailWideningAsNeeded) {
  EditCase cases[] = {
      {Action::append, "ab", 1, 1, text("cd"), {}, "abcd", 1, "abcd@0"},
      {Action::append, "ab", 1, 0, text("€", 2), {}, "ab€", 2, "ab€@0"},
      {Action::append, "a€", 2, 0, text("😀", 4), {{}, false, integer_cell(3)}, "a€😀😀😀", 4, "a€😀😀😀@0"},
      {Action::append, "ab", 1, 0, text("xyz"), {integer_cell(2)}, "abxy", 1, "abxy@0"},
      {Action::append, "ab", 1, 0, text("xy"), {{}, false, integer_cell(3)}, "abxyxyxy", 1, "abxyxyxy@0"},
      {Action::append, "ab", 1, 0, text("xy"), {{}, false, integer_cell(0)}, "ab", 1, "ab@0"},
      {Action::append, "ab", 1, 0, text(""), {}, "ab", 1, "ab@0"},
      {Action::append, "ab", 1, 0, character(0xE9), {}, "abé", 2, "abé@0"},
      {Action::append, "ab", 1, 0, character(0xE9), {{}, false, integer_cell(2)}, "abéé", 2, "abéé@0"},
      {Action::append, "ab", 1, 0, character(0x1F600), {}, "ab😀", 4, "ab😀@0"},
      {Action::append, "ab", 4, 0, character('c'), {}, "abc", 4, "abc@0"},
      {Action::append, "é", 1, 0, text("é", 1), {}, "éé", 1, "éé@0"},
      {Action::append, "a", 1, 0, text("b", 1, 0, TYPE_TAG), {}, "a<b>", 1, "a<b>@0"},
      {Action::append, "a", 1, 0, text("b", 1, 0, TYPE_TAG), {integer_cell(2)}, "a<b", 1, "a<b@0"},
  };
  for (const EditCase& c : cases) run(c);
}

// Each value of the block is formed in turn and written with nothing between. Without /only a part
// of 2 counts values, keeping "true" and "x"; dup 2 repeats the whole formed block after ">". The
// "x" stored in unit 2 widens every result to unit 2 though its character fits in 1.
TEST_F(StringActions, AppendFormsEachValueOfABlockWithoutSeparators) {
  Cell values = block({logic_true(), text("x", 2), make_cell(TYPE_NONE)});
  EditCase cases[] = {
      {Action::append, "", 1, 0, values, {}, "truexnone", 2, "truexnone@0"},
      {Action::append, "", 1, 0, values, {integer_cell(2)}, "truex", 2, "truex@0"},
      // With /only the part counts characters, and the last value is cut.
      {Action::append, "", 1, 0, values, {integer_cell(6), true}, "truexn", 2, "truexn@0"},
      {Action::append, ">", 1, 0, values, {{}, false, integer_cell(2)}, ">truexnonetruexnone", 2,
       ">truexnonetruexnone@0"},
  };
  for (const EditCase& c : cases) run(c);
}

// Forming an integer! or char! needs those types, so the test is skipped when either is
// unregistered. A part of 3 cuts the formed "12345" to "123".
TEST_F(StringActions, AppendFormsNumbersAndCharacters) {
  if (!is_registered(TYPE_INTEGER) || !is_registered(TYPE_CHAR)) GTEST_SKIP() << "integer! or char! missing";
  EditCase cases[] = {
      {Action::append, "", 1, 0, block({integer_cell(1), text("a"), character('b')}), {}, "1ab", 1, "1ab@0"},
      {Action::append, "x", 1, 0, integer_cell(-42), {}, "x-42", 1, "x-42@0"},
      {Action::append, "x", 1, 0, integer_cell(12345), {integer_cell(3)}, "x123", 1, "x123@0"},
  };
  for (const EditCase& c : cases) run(c);
}

// Insert writes at the index and answers the position just past what it wrote: "XY" at index 1 of
// "abc" gives "aXYbc" at 3. An index past the tail, 9 here, writes at the tail and answers 4. With
// part 1 and dup 2, "x" is written twice. A unit-2 target takes 0xFF without a change of unit.
TEST_F(StringActions, InsertAddsTextAtTheIndexAndReturnsThePositionAfterIt) {
  EditCase cases[] = {
      {Action::insert, "abc", 1, 1, text("XY"), {}, "aXYbc", 1, "bc@3"},
      {Action::insert, "abc", 1, 1, text("😀", 4), {}, "a😀bc", 4, "bc@2"},
      {Action::insert, "abc", 1, 3, text("d"), {}, "abcd", 1, "@4"},
      {Action::insert, "abc", 1, 9, text("d"), {}, "abcd", 1, "@4"},
      {Action::insert, "abc", 1, 0, text("xy"), {integer_cell(1), false, integer_cell(2)}, "xxabc", 1, "abc@2"},
      {Action::insert, "a€c", 2, 2, text("é", 1), {}, "a€éc", 2, "c@3"},
      {Action::insert, "abc", 2, 1, character(0xFF), {}, "aÿbc", 2, "bc@2"},
  };
  for (const EditCase& c : cases) run(c);
}

// The value is the target's own series seen from its head; reading "abc" before writing gives "a"
// + "abc" + "bc" = "aabcbc", answered at 1 + 3 = 4. Each unit is tried.
TEST_F(StringActions, InsertingAStringIntoItselfUsesItsTextBeforeTheChange) {
  for (uint32_t unit : {1u, 2u, 4u}) {
    Cell s = text("abc", unit, 1);
    Cell head = s;
    // data1 holds the index, so this is the same series at its head.
    head.data1 = 0;
    Cell result = edit(Action::insert, s, head);
    EXPECT_EQ(whole(s), "aabcbc");
    EXPECT_EQ(result.data1, 4u);
  }
}

// Change overwrites from the index as many characters as the value has, and extra text extends the
// string: "XYZ" at 3 of "abcd" gives "abcXYZ". part sets how many go: 1 replaces "b" alone, 3
// replaces "bcd", -4 replaces none, so "X" is only inserted. With part 1 and dup 2 the "a" becomes
// "xyxy", answered at 4, the position after the written text.
TEST_F(StringActions, ChangeReplacesCharactersFromTheIndex) {
  EditCase cases[] = {
      {Action::change, "abcd", 1, 1, text("XY"), {}, "aXYd", 1, "d@3"},
      {Action::change, "abcd", 1, 1, text("XY"), {integer_cell(1)}, "aXYcd", 1, "cd@3"},
      {Action::change, "abcd", 1, 1, text("X"), {integer_cell(3)}, "aX", 1, "@2"},
      {Action::change, "abcd", 1, 1, text("X"), {integer_cell(-4)}, "aXbcd", 1, "bcd@2"},
      {Action::change, "abcd", 2, 3, text("XYZ"), {}, "abcXYZ", 2, "@6"},
      {Action::change, "abcd", 1, 1, text("😀", 4), {integer_cell(2)}, "a😀d", 4, "d@2"},
      {Action::change, "café", 1, 3, text("😀", 4), {}, "caf😀", 4, "@4"},
      {Action::change, "café", 1, 1, text("€", 2), {}, "c€fé", 2, "fé@2"},
      {Action::change, "abcd", 1, 0, text("xy"), {integer_cell(1), false, integer_cell(2)}, "xyxybcd", 1, "bcd@4"},
      {Action::change, "abc", 1, 0, block({logic_true()}), {}, "true", 1, "@4"},
  };
  for (const EditCase& c : cases) run(c);
}

// A part that is a position in the target ends the replaced range there: from index 1 to 3, "bc"
// becomes "Z". elsewhere is a separate series with the same text and is refused.
TEST_F(StringActions, ChangeUpToAPositionInTheSameString) {
  Cell s = text("abcd", 4, 1);
  Cell up_to = s;
  up_to.data1 = 3;
  // {up_to} fills Edit's first field, part.
  Cell result = edit(Action::change, s, text("Z"), {up_to});
  EXPECT_EQ(whole(s), "aZd");
  EXPECT_EQ(where(result), "d@2");
  Cell elsewhere = text("abcd", 4, 3);
  EXPECT_EQ(catch_error([&] { edit(Action::change, s, text("Z"), {elsewhere}); }),
            ErrorId::script_invalid_refine_arg);
}

// Two characters repeated 0x7FFFFFFF times make 0xFFFFFFFE, more than a signed 32-bit count holds,
// and the append is expected to raise internal_no_memory.
TEST_F(StringActions, ADupCountWhoseTotalOverflowsIsOutOfMemory) {
  EXPECT_EQ(catch_error([] { edit(Action::append, text("x"), text("ab"), {{}, false, integer_cell(0x7FFFFFFF)}); }),
            ErrorId::internal_no_memory);
}

// A series other than the value, given as part, is refused. position is the value's own series at
// index 2, so from the value's index 0 the part covers two characters.
TEST_F(StringActions, APartThatIsNotACountOrAPositionInTheValueIsRefused) {
  Cell other = text("elsewhere");
  EXPECT_EQ(catch_error([&] { edit(Action::append, text("ab"), text("xyz"), {other}); }),
            ErrorId::script_invalid_refine_arg);
  Cell value = text("xyz");
  Cell position = value;
  position.data1 = 2;
  Cell target = text("ab");
  edit(Action::append, target, value, {position});
  EXPECT_EQ(whole(target), "abxy") << "a position in the value itself counts from its index";
}

// --- find and select ------------------------------------------------------------------------

struct Find {
  std::optional<Cell> part = std::nullopt;
  bool case_sensitive = false;
  bool same = false;
  bool any = false;
  // A flag, since find passes a fixed "*" text whenever it is set.
  bool with = false;
  // A record size for the search steps; 0 is refused.
  std::optional<Cell> skip = std::nullopt;
  bool last = false;
  bool reverse = false;
  bool tail = false;
  bool match = false;
};

// Runs the string! find handler on one ActionFrame, arguments in the handler's order. only is
// always -1, the value select passes for refinements it never sets, and with is a reference to "*"
// or -1.
Cell find(const Cell& series, const Cell& value, const Find& o = {}) {
  ActionFrame frame;
  Cell* s = frame.arg(series);
  Cell* v = frame.arg(value);
  int part = frame.optional(o.part);
  int only = -1;
  int case_sensitive = frame.optional(o.case_sensitive);
  int same = frame.optional(o.same);
  int any = frame.optional(o.any);
  int with = o.with ? frame.ref(text("*")) : -1;
  int skip = frame.optional(o.skip);
  int last = frame.optional(o.last);
  int reverse = frame.optional(o.reverse);
  int tail = frame.optional(o.tail);
  int match = frame.optional(o.match);
  return *action_handler<Action::find>(TYPE_STRING)(s, v, part, only, case_sensitive, same, any, with, skip,
                                                      last, reverse, tail, match);
}

// Select takes find's parameters without the final tail and match; only, same, any and with are
// fixed at -1, so only part, case, skip, last and reverse can be set here.
Cell select(const Cell& series, const Cell& value, const Find& o = {}) {
  ActionFrame frame;
  Cell* s = frame.arg(series);
  Cell* v = frame.arg(value);
  int part = frame.optional(o.part);
  int case_sensitive = frame.optional(o.case_sensitive);
  int skip = frame.optional(o.skip);
  int last = frame.optional(o.last);
  int reverse = frame.optional(o.reverse);
  return *action_handler<Action::select>(TYPE_STRING)(s, v, part, -1, case_sensitive, -1, -1, -1, skip, last,
                                                        reverse);
}

// Matching ignores case unless case_sensitive or same is set. tail answers the position after the
// match, match accepts only a match at the index, and last searches back from the tail. reverse
// searches before the index: from 6 in "abcabc" it finds "b" at 4, from 0 nothing. skip 2 from
// index 0 tries only 0, 2 and 4, missing every X at odd places.
TEST_F(StringActions, FindWithEachRefinement) {
  // part limits the range: 2 of "abcd" holds no "c", and "cd" does not fit in 3; with reverse it
  // counts back from the index, so from 5 a part of 2 reaches index 3. A bitset finds its first
  // member with case counting, a complemented set the first non-member. A tag is sought with its
  // brackets, a file without decoration.
  struct Case {
    Cell series;
    Cell value;
    Find options;
    const char* expected;
  } cases[] = {
      {text("abc"), text("B"), {}, "bc@1"},
      {text("abc"), text("B"), {.case_sensitive = true}, "none"},
      {text("abc"), text("B"), {.same = true}, "none"},
      {text("abcd"), text("bc"), {.tail = true}, "d@3"},
      {text("abc"), text("b"), {.match = true}, "none"},
      {text("abc"), text("A"), {.match = true}, "abc@0"},
      {text("abc"), text("ab"), {.tail = true, .match = true}, "c@2"},
      {text("abcabc"), text("b"), {.last = true}, "bc@4"},
      {text("abcabc", 1, 6), text("b"), {.reverse = true}, "bc@4"},
      {text("abcabc", 1, 6), text("bc"), {.reverse = true}, "bc@4"},
      {text("abc"), text("a"), {.reverse = true}, "none"},
      {text("abc", 1, 3), text("c"), {.reverse = true, .match = true}, "none"},
      {text("abcabc"), character('C'), {}, "cabc@2"},
      {text("abcabc"), character('c'), {.tail = true}, "abc@3"},
      {text("abcabc"), character('C'), {.case_sensitive = true}, "none"},
      {text("aXbXcX"), character('X'), {.skip = integer_cell(2)}, "none"},
      {text("aXbXcX", 1, 1), character('X'), {.skip = integer_cell(2)}, "XbXcX@1"},
      {text("abcd"), text("c"), {.part = integer_cell(2)}, "none"},
      {text("abcd"), text("c"), {.part = integer_cell(3)}, "cd@2"},
      {text("abcd"), text("cd"), {.part = integer_cell(3)}, "none"},
      {text("abcd"), text("a"), {.part = integer_cell(0)}, "none"},
      {text("abcabc", 1, 5), text("a"), {.part = integer_cell(1), .reverse = true}, "none"},
      {text("abcabc", 1, 5), text("a"), {.part = integer_cell(2), .reverse = true}, "abc@3"},
      {text("abab"), text("a"), {.part = integer_cell(3), .last = true}, "ab@2"},
      {text("abc", 1, 3), text("a"), {}, "none"},
      {text(""), text("a"), {.reverse = true}, "none"},
      {text("a€😀b", 4), text("😀", 4), {}, "😀b@2"},
      {text("a€b", 2), text("€", 2), {}, "€b@1"},
      {text("xÉy", 2), text("é", 1), {}, "Éy@1"},
      {text("xÉy", 2), character(0xE9), {.case_sensitive = true}, "none"},
      {text("hello world"), bitset({' '}), {}, " world@5"},
      {text("ABC", 2), bitset({'b'}), {}, "none"},
      {text("ab€", 2), bitset({'z'}, true), {}, "€@2"},
      {text("x<b>y"), text("b", 1, 0, TYPE_TAG), {}, "<b>y@1"},
      {text("x/a.txt"), text("A.TXT", 1, 0, TYPE_FILE), {}, "a.txt@2"},
  };
  // Each case again with the series in every unit that holds its text.
  for (const Case& c : cases) {
    // The narrowest unit holding every code point: "a€😀b" needs 4, so it runs only in unit 4,
    // while "abc" runs in 1, 2 and 4.
    uint32_t widest = 1;
    for (uint32_t cp : code_points(whole(c.series))) widest = std::max(widest, unicode::unit_for(cp));
    for (uint32_t unit : {1u, 2u, 4u}) {
      if (unit < widest) continue;
      // Rebuilt with the case's own index (data1) and type, so only the unit changes.
      Cell series = text(whole(c.series), unit, c.series.data1, c.series.type());
      EXPECT_EQ(where(find(series, c.value, c.options)), c.expected)
          << "find \"" << whole(c.series) << "\"@" << c.series.data1 << " " << whole(c.value) << " unit " << unit;
    }
  }
}

// any and with raise internal_not_done, a skip of 0 is out of range, a part in another series is
// refused, and a binary! value cannot be sought in a string!.
TEST_F(StringActions, FindRefusesWildcardsABadSkipAndAForeignPart) {
  Cell s = text("abc");
  EXPECT_EQ(catch_error([&] { find(s, text("a"), {.any = true}); }), ErrorId::internal_not_done);
  EXPECT_EQ(catch_error([&] { find(s, text("a"), {.with = true}); }), ErrorId::internal_not_done);
  EXPECT_EQ(catch_error([&] { find(s, text("a"), {.skip = integer_cell(0)}); }), ErrorId::script_out_of_range);
  EXPECT_EQ(catch_error([&] { find(s, text("a"), {.part = text("abc")}); }), ErrorId::script_invalid_refine_arg);
  Cell bytes = text("ab", 1, 0, TYPE_BINARY);
  EXPECT_EQ(catch_error([&] { find(s, bytes); }), ErrorId::script_invalid_arg)
      << "a binary! is sought only in a binary!";
  Cell position = s;
  position.data1 = 2;
  EXPECT_EQ(where(find(s, text("c"), {.part = position})), "none") << "a position ends the range before it";
}

// Select answers the character after the match, or none. In "a=1;b=2" the match of "b=" ends at
// index 6, so '2', while a match of "2" ends at the tail. 'A' matches 'a' without /case and
// answers '='; /last finds the last '=', just before '2'.
TEST_F(StringActions, SelectAnswersWhatFollowsTheMatch) {
  // Stored in unit 2 though every character fits in 1.
  Cell s = text("a=1;b=2", 2);
  Cell after_key = select(s, text("b="));
  EXPECT_TRUE(after_key.is(TYPE_CHAR));
  EXPECT_EQ(after_key.data2, uint32_t{'2'});
  EXPECT_TRUE(select(s, text("2")).is(TYPE_NONE)) << "the match ends at the tail";
  EXPECT_TRUE(select(s, text("x")).is(TYPE_NONE));
  EXPECT_EQ(select(s, character('A')).data2, uint32_t{'='});
  EXPECT_TRUE(select(s, character('A'), {.case_sensitive = true}).is(TYPE_NONE));
  EXPECT_EQ(select(s, character('='), {.last = true}).data2, uint32_t{'2'});
}

// In a binary! an integer is sought as a byte value, 2 at index 1, and select answers the next
// byte, 3, as an integer! rather than a char!. Text is sought as bytes, finding "a" at 3.
TEST_F(StringActions, BinarySeriesSearchBytesAndSelectIntegers) {
  Cell bytes = text("\x01\x02\x03""a", 1, 0, TYPE_BINARY);
  EXPECT_EQ(where(find(bytes, integer_cell(2))), "\x02\x03""a@1");
  Cell next = select(bytes, integer_cell(2));
  EXPECT_TRUE(next.is(TYPE_INTEGER));
  EXPECT_EQ(next.int_at2(), 3);
  EXPECT_EQ(where(find(bytes, text("A"))), "none") << "bytes compare with case";
  EXPECT_EQ(where(find(bytes, text("a"))), "a@3");
}

// --- trim ------------------------------------------------------------------------------------

struct Trim {
  // The refinements of trim; with names the characters to remove, as text or a char!.
  bool head = false, tail = false, automatic = false, lines = false, all = false;
  std::optional<Cell> with = std::nullopt;
};

// Runs the string! trim handler on a fresh frame, refinements in the handler's order; the series
// is edited in place and read back through the caller's cell.
Cell trim(const Cell& series, const Trim& o = {}) {
  ActionFrame frame;
  Cell* s = frame.arg(series);
  int head = frame.optional(o.head);
  int tail = frame.optional(o.tail);
  int automatic = frame.optional(o.automatic);
  int lines = frame.optional(o.lines);
  int all = frame.optional(o.all);
  int with = frame.optional(o.with);
  return *action_handler<Action::trim>(TYPE_STRING)(s, head, tail, automatic, lines, all, with);
}

// With no refinement each line loses its leading and trailing space and blank lines go, while the
// line feeds ending lines stay: "  a  \n  b  \n" gives "a\nb\n". tail also drops trailing line
// feeds. lines turns each run of whitespace into one space, all removes every whitespace
// character, and with removes each character of the set wherever it is, so "zyx" leaves "--". An
// empty set removes nothing.
TEST_F(StringActions, TrimByRefinement) {
  struct Case {
    const char* text;
    Trim options;
    const char* expected;
  } cases[] = {
      {"  a  \n  b  \n", {}, "a\nb\n"},
      {"  hello  ", {}, "hello"},
      {" \t\n ", {}, ""},
      {"  a  ", {.head = true}, "a  "},
      {"  a  ", {.tail = true}, "  a"},
      {"a\n\n", {.tail = true}, "a"},
      {" a \t\n b ", {.lines = true}, "a b"},
      {" a b\tc\r\n", {.all = true}, "abc"},
      {"x-y-z", {.with = text("-")}, "xyz"},
      {"x-y-z", {.with = character('x')}, "-y-z"},
      {"x-y-z", {.with = text("zyx", 2)}, "--"},
      // A set longer than the ones kept without allocation.
      {"abcdefghijklmnopqrstu-v", {.with = text("abcdefghijklmnopqrst")}, "u-v"},
      {"a b\tc", {.with = text("")}, "a b\tc"},
      {"\xE3\x80\x80" "a\xC2\xA0", {}, "a"},
      {"a\xE2\x80\xA8" "b", {.lines = true}, "a b"},
      // Trimmed where it lies: the ends alone, the line feed that ended it kept.
      {"\t a b \r\n", {}, "a b\n"},
      {"a", {}, "a"},
      {"   ", {.head = true}, ""},
      {" \n ", {.tail = true}, ""},
      {" a \n", {.head = true}, "a \n"},
      {"\xE3\x80\x80" "a b\xC2\xA0\n\n", {}, "a b\n"},
  };
  for (const Case& c : cases) {
    // Each case runs in units 2 and 4.
    for (uint32_t unit : {2u, 4u}) {
      Cell s = text(c.text, unit);
      trim(s, c.options);
      EXPECT_EQ(whole(s), c.expected) << "trim \"" << c.text << "\" unit " << unit;
    }
  }
}

// Trim works from the index and keeps what precedes it: " x  a  " from 3 keeps " x " and trims "
// a  " to "a", giving " x a". automatic raises internal_not_done. With all and a set, only the
// set's characters go: from index 2 of "x-y-z", "-" and "z" are removed, leaving "x-y".
TEST_F(StringActions, TrimWorksFromTheIndexAndRefusesAuto) {
  Cell s = text(" x  a  ", 1, 3);
  trim(s);
  EXPECT_EQ(whole(s), " x a");
  Cell t = text("ab   c d  \n ", 1, 2);
  trim(t);
  EXPECT_EQ(whole(t), "abc d\n");
  EXPECT_EQ(catch_error([&] { trim(s, {.automatic = true}); }), ErrorId::internal_not_done);
  // The set read whole before the text is written, when it is the text.
  Cell u = text("x-y-", 1, 1);
  // The set is u itself from index 1, "-y-", so "-" and "y" are removed from the text, leaving
  // "x".
  trim(u, {.with = u});
  EXPECT_EQ(whole(u), "x");
  Cell v = text("x-y-z", 1, 2);
  trim(v, {.all = true, .with = text("-z")});
  EXPECT_EQ(whole(v), "x-y");
}

// --- sort ------------------------------------------------------------------------------------

struct Sort {
  bool case_sensitive = false;
  // A record length; compare, with skip, picks the character in each record to order by, or is a
  // function.
  std::optional<Cell> skip = std::nullopt;
  std::optional<Cell> compare = std::nullopt;
  std::optional<Cell> part = std::nullopt;
  bool all = false;
  bool reverse = false;
  // On by default, so equal characters keep their order unless it is turned off.
  bool stable = true;
};

// Runs the string! sort handler in place on one frame, refinements in the handler's order.
Cell sort(const Cell& series, const Sort& o = {}) {
  ActionFrame frame;
  Cell* s = frame.arg(series);
  int case_sensitive = frame.optional(o.case_sensitive);
  int skip = frame.optional(o.skip);
  int compare = frame.optional(o.compare);
  int part = frame.optional(o.part);
  int all = frame.optional(o.all);
  int reverse = frame.optional(o.reverse);
  int stable = frame.optional(o.stable);
  return *action_handler<Action::sort>(TYPE_STRING)(s, case_sensitive, skip, compare, part, all, reverse, stable);
}

// Without /case, "b","B" and "a","A" compare equal and keep their order, giving "aAbB"; with it
// upper case comes first. With skip 2, two-character records move as one, ordered by their first
// character; compare 2 orders by the second, so "a2b1" becomes "b1a2", and all compares whole
// records. part 2 sorts only "dc". From index 3, part -2 sorts "cb" and answers index 1. part -5
// from index 2 changes nothing and answers 0. Sorting starts at the index, so "z" stays.
TEST_F(StringActions, SortOrdersCharactersAndRecords) {
  struct Case {
    const char* text;
    uint32_t unit;
    uint32_t index;
    Sort options;
    const char* expected;
    uint32_t result_index;
  } cases[] = {
      {"dcba", 1, 0, {}, "abcd", 0},
      {"dcba", 1, 0, {.stable = false}, "abcd", 0},
      {"bBaA", 1, 0, {}, "aAbB", 0},
      {"bBaA", 2, 0, {}, "aAbB", 0},
      {"bBaA", 1, 0, {.case_sensitive = true}, "ABab", 0},
      {"bBaA", 4, 0, {.case_sensitive = true}, "ABab", 0},
      {"abcd", 1, 0, {.reverse = true}, "dcba", 0},
      {"€bAa", 2, 0, {}, "Aab€", 0},
      {"😀ba", 4, 0, {}, "ab😀", 0},
      {"éÉe", 2, 0, {}, "eéÉ", 0},
      {"b2a1", 1, 0, {.skip = integer_cell(2)}, "a1b2", 0},
      {"a2b1", 1, 0, {.skip = integer_cell(2), .compare = integer_cell(2)}, "b1a2", 0},
      {"b1a2a1", 1, 0, {.skip = integer_cell(2), .all = true}, "a1a2b1", 0},
      {"dcba", 1, 0, {.part = integer_cell(2)}, "cdba", 0},
      {"dcba", 1, 3, {.part = integer_cell(-2)}, "dbca", 1},
      {"dcba", 1, 2, {.part = integer_cell(-5)}, "dcba", 0},
      {"zdcba", 2, 1, {}, "zabcd", 1},
  };
  for (const Case& c : cases) {
    Cell s = text(c.text, c.unit, c.index);
    Cell result = sort(s, c.options);
    EXPECT_EQ(whole(s), c.expected) << "sort \"" << c.text << "\" unit " << c.unit;
    EXPECT_EQ(result.data1, c.result_index) << "sort \"" << c.text << "\"";
  }
}

// all needs skip. A skip that does not split four characters into whole records, 3, 0 or 8, is
// refused. An integer compare needs skip and cannot go with all, and 3 for records of 2 is out of
// range. A text comparator or a part in another series is refused.
TEST_F(StringActions, SortRefusesInconsistentRefinements) {
  Cell s = text("abcd");
  EXPECT_EQ(catch_error([&] { sort(s, {.all = true}); }), ErrorId::script_bad_refines);
  EXPECT_EQ(catch_error([&] { sort(s, {.skip = integer_cell(3)}); }), ErrorId::script_invalid_refine_arg);
  EXPECT_EQ(catch_error([&] { sort(s, {.skip = integer_cell(0)}); }), ErrorId::script_invalid_refine_arg);
  EXPECT_EQ(catch_error([&] { sort(s, {.skip = integer_cell(8)}); }), ErrorId::script_invalid_refine_arg);
  EXPECT_EQ(catch_error([&] { sort(s, {.compare = integer_cell(1)}); }), ErrorId::script_bad_refines);
  EXPECT_EQ(catch_error([&] { sort(s, {.skip = integer_cell(2), .compare = integer_cell(1), .all = true}); }),
            ErrorId::script_bad_refines);
  EXPECT_EQ(catch_error([&] { sort(s, {.skip = integer_cell(2), .compare = integer_cell(3)}); }),
            ErrorId::script_out_of_range);
  EXPECT_EQ(catch_error([&] { sort(s, {.compare = text("x")}); }), ErrorId::script_invalid_refine_arg);
  EXPECT_EQ(catch_error([&] { sort(s, {.part = text("abcd")}); }), ErrorId::script_invalid_refine_arg);
}

// A stand-in for the evaluator: a "function" whose data1 names a built-in
// comparison of its two arguments.
enum Comparison : uint32_t { kGreater = 1, kDifference = 2, kSecondCharGreater = 3, kHalf = 4 };
// Installed as the call_comparison upcall, it answers by the comparator's function.data1: kGreater
// a logic! of x.data2 > y.data2, kDifference the integer difference, kHalf half of it as a float!,
// and any other code, kSecondCharGreater among them, compares string::rs_abs_at(..., 1) of each
// argument. With kDifference, 'a' against '€' gives 97 - 8364 = -8267.
Cell call_builtin(RepeatedCall& comparator, const Cell& x, const Cell& y) {
  switch (comparator.function.data1) {
    case kGreater: return make_cell(TYPE_LOGIC, x.data2 > y.data2 ? 1 : 0);
    case kDifference: return integer_cell(static_cast<int32_t>(x.data2) - static_cast<int32_t>(y.data2));
    case kHalf: {
      Cell f = make_cell(TYPE_FLOAT);
      f.set_double((static_cast<double>(x.data2) - y.data2) / 2);
      return f;
    }
    default:
      return make_cell(TYPE_LOGIC, string::rs_abs_at(&x, 1) > string::rs_abs_at(&y, 1) ? 1 : 0);
  }
}

// The evaluator's own caller is put back after each test.
class UserComparators : public StringActions {
 protected:
  // Saves the caller the runtime installed, then puts call_builtin in its place.
  void SetUp() override {
    StringActions::SetUp();
    installed_ = upcalls::table.call_comparison;
    upcalls::table.call_comparison = call_builtin;
  }
  // Restores the saved caller even when a test fails, so later tests use the evaluator's own
  // caller.
  void TearDown() override { upcalls::table.call_comparison = installed_; }

 private:
  // Null until SetUp runs.
  upcalls::CallComparison installed_ = nullptr;
};

TEST_F(UserComparators, NumbersReadTheOtherWayRoundFromBlocks) {
  // A function! cell whose data1 is the comparison code call_builtin switches on.
  auto function = [](Comparison c) { return make_cell(TYPE_FUNCTION, c); };
  struct Case {
    const char* text;
    uint32_t unit;
    Sort options;
    const char* expected;
  } cases[] = {
      // The function gets the second element first: "true" puts its first
      // argument first, as for blocks, while a positive number puts it
      // last, so that a difference orders as a comparison does.
      {"acb", 1, {.compare = function(kGreater)}, "cba"},
      {"a€b", 2, {.compare = function(kDifference)}, "ab€"},
      {"acbd", 4, {.compare = function(kHalf)}, "abcd"},
      {"acb", 1, {.compare = function(kGreater), .reverse = true}, "abc"},
      {"acb", 1, {.compare = function(kGreater), .stable = false}, "cba"},
      {"a1c3b2", 2, {.skip = integer_cell(2), .compare = function(kSecondCharGreater), .all = true}, "c3b2a1"},
  };
  for (const Case& c : cases) {
    Cell s = text(c.text, c.unit);
    sort(s, c.options);
    EXPECT_EQ(whole(s), c.expected) << c.text;
  }
  // string::comparator_result maps a comparator's answer to an order: none and false give -1, an
  // integer is negated (5 gives -5), a float gives the opposite of its sign (0.5 gives -1, 0.0
  // gives 0), and another type, here text, gives 1.
  EXPECT_EQ(string::comparator_result(make_cell(TYPE_NONE)), -1);
  EXPECT_EQ(string::comparator_result(make_cell(TYPE_LOGIC, 0)), -1);
  EXPECT_EQ(string::comparator_result(integer_cell(5)), -5);
  EXPECT_EQ(string::comparator_result(testing::float_cell(0.5)), -1);
  EXPECT_EQ(string::comparator_result(testing::float_cell(-0.5)), 1);
  EXPECT_EQ(string::comparator_result(testing::float_cell(0.0)), 0);
  EXPECT_EQ(string::comparator_result(text("x")), 1);
}

// A function comparator needs call_comparison; with it null the sort raises internal_not_done.
// ASSERT_NE stops the test before anything changes, and the caller is put back by hand afterwards.
TEST_F(StringActions, AUserComparatorNeedsTheEvaluator) {
  upcalls::CallComparison installed = upcalls::table.call_comparison;
  ASSERT_NE(installed, nullptr) << "the evaluator installs its caller at start-up";
  upcalls::table.call_comparison = nullptr;
  Cell s = text("ba");
  EXPECT_EQ(catch_error([&] { sort(s, {.compare = make_cell(TYPE_FUNCTION, 1)}); }), ErrorId::internal_not_done);
  upcalls::table.call_comparison = installed;
}

// A vector! of 32-bit integers or 64-bit floats, built by hand (vector!
// inherits find, select and sort from string!).
template <class T>
Cell vector_of(std::initializer_list<T> values, TypeId element_type) {
  // Allocates a series with room for every value at sizeof(T) bytes, copies each value's bytes to
  // the tail and advances it, then pushes a vector! cell with index 0, the node and the element
  // type.
  NodeId node = memory::alloc_series(static_cast<uint32_t>(values.size()), sizeof(T), 0);
  SeriesBuffer* b = memory::buffer_of(node);
  for (T v : values) {
    std::memcpy(b->tail_ptr(), &v, sizeof(T));
    b->tail += sizeof(T);
  }
  return *stack::push(make_cell(TYPE_VECTOR, 0, node, element_type));
}

template <class T>
std::vector<T> elements(const Cell& vector) {
  // data2 of a vector cell is its node; every used byte is copied out, used()/sizeof(T) elements.
  SeriesBuffer* b = memory::buffer_of(vector.data2);
  std::vector<T> out(b->used() / sizeof(T));
  std::memcpy(out.data(), b->head_ptr(), b->used());
  return out;
}

// find answers the index, 2 for the value 2 in {3, -1, 2, 7}, and select the element that follows,
// 2 after -1. Integers sort as signed values, -1 before 2. In the float vector, 1.0 at index 2 is
// found both as a float! and as the integer 1.
TEST_F(StringActions, VectorsSearchAndSortTheirNumbers) {
  Cell integers = vector_of<int32_t>({3, -1, 2, 7}, TYPE_INTEGER);
  EXPECT_EQ(find(integers, integer_cell(2)).data1, 2u);
  EXPECT_TRUE(find(integers, text("2")).is(TYPE_NONE)) << "text is not sought among numbers";
  Cell after = select(integers, integer_cell(-1));
  EXPECT_TRUE(after.is(TYPE_INTEGER));
  EXPECT_EQ(after.int_at2(), 2);
  sort(integers);
  EXPECT_EQ(elements<int32_t>(integers), (std::vector<int32_t>{-1, 2, 3, 7})) << "signed order";

  Cell floats = vector_of<double>({2.5, -0.5, 1.0}, TYPE_FLOAT);
  Cell one = make_cell(TYPE_FLOAT);
  one.set_double(1.0);
  EXPECT_EQ(find(floats, one).data1, 2u);
  EXPECT_EQ(find(floats, integer_cell(1)).data1, 2u);
  sort(floats, {.reverse = true});
  EXPECT_EQ(elements<double>(floats), (std::vector<double>{2.5, 1.0, -0.5}));
}

// --- swap, set operations --------------------------------------------------------------------

Cell swap(const Cell& a, const Cell& b) {
  // Runs the string! swap handler on the two cells and answers the first.
  ActionFrame frame;
  Cell* first = frame.arg(a);
  Cell* second = frame.arg(b);
  return *action_handler<Action::swap>(TYPE_STRING)(first, second);
}

// Swap exchanges the character at each cell's index: 'a' at 0 of "abc" with '€' at 1 of "x€z", and
// a widens to unit 2 to hold '€'. When either side stands at its tail nothing changes, and a
// non-series argument is refused.
TEST_F(StringActions, SwapExchangesTheFirstCharactersWideningEitherSide) {
  Cell a = text("abc");
  Cell b = text("x€z", 2, 1);
  Cell result = swap(a, b);
  EXPECT_EQ(whole(a), "€bc");
  EXPECT_EQ(unit_of(a), 2u);
  EXPECT_EQ(whole(b), "xaz");
  EXPECT_EQ(where(result), "€bc@0");

  Cell at_tail = text("q", 1, 1);
  swap(a, at_tail);
  EXPECT_EQ(whole(a), "€bc") << "nothing happens at a tail";
  EXPECT_EQ(catch_error([&] { swap(a, integer_cell(1)); }), ErrorId::script_invalid_arg);
}

// Each code is passed as the op argument of string::do_set_op, which answers a new string. Without
// case, letters differing only in case count as one and the first seen is kept: "ab" with "€A"
// keeps "a", adds "€" and widens to unit 2. exclude keeps the first's characters absent from the
// second, difference those in just one. With skip 2 records match by their first character, so
// "a2" and "a3" drop. A skip of 0 is refused.
TEST_F(StringActions, SetOperationsOnCharactersAndRecords) {
  enum : int32_t { kUnique = 8, kUnion, kIntersect, kExclude, kDifference };
  struct Case {
    int32_t op;
    Cell first;
    Cell second;
    bool case_sensitive;
    int32_t skip;
    const char* expected;
    uint32_t unit;
  } cases[] = {
      {kUnique, text("aAbB"), text(""), false, 1, "ab", 1},
      {kUnique, text("aAbB"), text(""), true, 1, "aAbB", 1},
      {kUnion, text("abc"), text("bcd"), false, 1, "abcd", 1},
      {kUnion, text("ab"), text("€A", 2), false, 1, "ab€", 2},
      {kIntersect, text("abc"), text("BCD"), false, 1, "bc", 1},
      {kIntersect, text("abc"), text("BCD"), true, 1, "", 1},
      {kExclude, text("abc"), text("bcd"), false, 1, "a", 1},
      {kDifference, text("abc"), text("bcd"), false, 1, "ad", 1},
      {kDifference, text("😀x", 4), text("x"), false, 1, "😀", 4},
      {kUnique, text("a1a2b1"), text(""), false, 2, "a1b1", 1},
      {kUnion, text("a1"), text("b2a3"), false, 2, "a1b2", 1},
      {kIntersect, text("zabc", 1, 1), text("c"), false, 1, "c", 1},
  };
  for (const Case& c : cases) {
    // Both operands are pushed on the stack, and the handler gets the pushed cells.
    Cell* first = stack::push(c.first);
    Cell* second = stack::push(c.second);
    Cell* result = string::do_set_op(first, second, c.case_sensitive, c.skip, c.op);
    EXPECT_EQ(whole(*result), c.expected) << "op " << c.op << " " << whole(c.first) << " " << whole(c.second);
    EXPECT_EQ(unit_of(*result), c.unit);
    // data2 holds the series node, so a different value means a different series.
    EXPECT_NE(result->data2, c.first.data2) << "a new string";
  }
  Cell* first = stack::push(text("ab"));
  Cell* second = stack::push(text("b"));
  EXPECT_EQ(catch_error([&] { string::do_set_op(first, second, false, 0, kUnion); }),
            ErrorId::script_invalid_refine_arg);
}

// --- Inherited series! actions ---------------------------------------------------------------

TEST_F(StringActions, TakeAnswersACharacterOrAString) {
  // take comes from series!, so the test is skipped without it. The lambda passes -1 for the
  // refinement between part and last.
  if (!is_registered(TYPE_SERIES)) GTEST_SKIP() << "series! is not registered yet";
  auto take = [](const Cell& series, std::optional<Cell> part, bool last) {
    ActionFrame frame;
    Cell* s = frame.arg(series);
    int p = frame.optional(part);
    int l = frame.optional(last);
    return *action_handler<Action::take>(TYPE_STRING)(s, p, -1, l);
  };
  // Take removes what it answers: 'a' from the head, then 'c' with last, leaving "€". A part of 2
  // answers the string! "xy", and an empty string answers none.
  Cell s = text("a€c", 2);
  Cell first = take(s, {}, false);
  EXPECT_TRUE(first.is(TYPE_CHAR));
  EXPECT_EQ(first.data2, uint32_t{'a'});
  Cell last = take(s, {}, true);
  EXPECT_EQ(last.data2, uint32_t{'c'});
  EXPECT_EQ(whole(s), "€");
  Cell two = take(text("xyz"), integer_cell(2), false);
  EXPECT_TRUE(two.is(TYPE_STRING));
  EXPECT_EQ(whole(two), "xy");
  EXPECT_TRUE(take(text(""), {}, false).is(TYPE_NONE));
}

// Each block uses its own frame and edits s in turn, so each expected text follows from the last:
// poke sets index 1 to 'b', reverse turns "b€😀" round, and remove takes the first character.
// length_q counts characters, 3, and pick at index 2 answers '€', code 0x20AC.
TEST_F(StringActions, StringsAnswerTheSeriesActions) {
  if (!is_registered(TYPE_SERIES)) GTEST_SKIP() << "series! is not registered yet";
  Cell s = text("a€😀", 4);
  {
    ActionFrame frame;
    Cell* series = frame.arg(s);
    EXPECT_EQ(action_handler<Action::length_q>(TYPE_STRING)(series), 3);
  }
  {
    ActionFrame frame;
    Cell* series = frame.arg(s);
    Cell* index = frame.arg(integer_cell(2));
    Cell picked = *action_handler<Action::pick>(TYPE_STRING)(series, 2, index);
    EXPECT_TRUE(picked.is(TYPE_CHAR));
    EXPECT_EQ(picked.data2, 0x20ACu);
  }
  {
    ActionFrame frame;
    Cell* series = frame.arg(s);
    Cell* index = frame.arg(integer_cell(1));
    Cell* value = frame.arg(character('b'));
    action_handler<Action::poke>(TYPE_STRING)(series, 1, value, index);
    EXPECT_EQ(whole(s), "b€😀");
  }
  {
    ActionFrame frame;
    Cell* series = frame.arg(s);
    action_handler<Action::reverse>(TYPE_STRING)(series, -1, -1);
    EXPECT_EQ(whole(s), "😀€b");
  }
  {
    ActionFrame frame;
    Cell* series = frame.arg(s);
    action_handler<Action::remove>(TYPE_STRING)(series, -1, -1);
    EXPECT_EQ(whole(s), "€b");
  }
}

}  // namespace
}  // namespace kel
