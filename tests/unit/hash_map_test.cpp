// hash! and map!: construction, the text forms byte for byte, a hash!'s
// index kept in step through every edit (checked against a plain block
// under a long seeded run of random edits), and the map! key rules, lookup,
// storage, removal and revival, comparison, copy, reflection, extend and
// the foreach step.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "block_helpers.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/hash.h"
#include "datatypes/map.h"
#include "datatypes/series.h"
#include "runtime/cycles.h"
#include "runtime/hash_table.h"
#include "datatypes/runtime_words.h"
#include "datatypes/argument_checks.h"
#include "runtime/upcalls.h"

namespace kel {
namespace {

using namespace kel::testing;
using Hashes = RuntimeTest;
using Maps = RuntimeTest;

// Handlers take each refinement as an int in a fixed slot: kOn marks a switch refinement as given,
// kOff (-1) marks any refinement as absent, and a refinement with an argument passes the slot that
// frame.ref returns for its value.
constexpr int kOn = ActionFrame::kOn;
constexpr int kOff = -1;

// Builds a datatype! value for a type id, as /types wants when a copy is limited to some kinds.
Cell D(TypeId type) { return datatype::make(type); }
// Retypes a copy of the cell and keeps its payload, so a hash! can be read as the block it holds
// or a word can become a lit-word, get-word and so on; the caller's cell is passed by value and
// stays as it was.
Cell as(Cell value, TypeId type) { return value.set_type(type); }

// Both run make on a block of the given cells, so make_map takes keys and values alternately.
Cell make_hash(std::initializer_list<Cell> values) { return convert<Action::make>(TYPE_HASH, B(values)); }
Cell make_map(std::initializer_list<Cell> pairs) { return convert<Action::make>(TYPE_MAP, B(pairs)); }

// The index find answers on a series (none: -1), with the usual refinements.
struct FindOptions {
  bool last = false;
  bool case_sensitive = false;
  int32_t skip = 0;
  bool only = false;
};
// Calls the series type's own find handler with its refinement slots in order; of those slots only
// /only, /case, /skip and /last are ever set here. A none result becomes -1; otherwise data1 holds
// the zero-based index of the match, which is what the expectations below count in.
int64_t find_index(const Cell& series, const Cell& value, FindOptions options = {}) {
  ActionFrame frame;
  Cell* s = frame.arg(series);
  Cell* v = frame.arg(value);
  // A skip of 0 or less means /skip is not given; otherwise the count is pushed as the
  // refinement's argument.
  int skip = options.skip > 0 ? frame.ref(I(options.skip)) : kOff;
  Cell* result = handler<Action::find>(s->type())(s, v, kOff, options.only ? kOn : kOff,
                                                  options.case_sensitive ? kOn : kOff, kOff,
                                                  kOff, kOff, skip, options.last ? kOn : kOff, kOff, kOff, kOff);
  // Converting data1 directly lets the hash! and plain block answers be compared as numbers in
  // Twin::check.
  return result->is(TYPE_NONE) ? -1 : static_cast<int64_t>(result->data1);
}

// A hash! molded as the plain block it holds.
std::string mold_as_block(Cell value) { return mold(value.is(TYPE_HASH) ? as(value, TYPE_BLOCK) : value); }

// --- map! actions ----------------------------------------------------------------------

Cell select_in(const Cell& map, const Cell& key, bool case_sensitive = false) {
  // The frame owns the argument cells for the call; the handler's result is dereferenced and
  // copied out in the return statement, while the frame still lives. Only /case is set, in the
  // third refinement slot.
  ActionFrame frame;
  Cell* m = frame.arg(map);
  Cell* k = frame.arg(key);
  return *handler<Action::select>(TYPE_MAP)(m, k, kOff, kOff, case_sensitive ? kOn : kOff, kOff, kOff, kOff, kOff,
                                            kOff, kOff);
}

// find on a map! answers the key as the map stores it (a word for a, the string "B" for a lookup
// of "b"), or none when no live entry matches.
Cell find_in(const Cell& map, const Cell& key, bool case_sensitive = false) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  Cell* k = frame.arg(key);
  return *handler<Action::find>(TYPE_MAP)(m, k, kOff, kOff, case_sensitive ? kOn : kOff, kOff, kOff, kOff, kOff,
                                          kOff, kOff, kOff, kOff);
}

// The handler's result is the value that was put, as the expectation on "5" further down reads it.
Cell put_in(const Cell& map, const Cell& key, const Cell& value, bool case_sensitive = false) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  Cell* k = frame.arg(key);
  Cell* v = frame.arg(value);
  return *handler<Action::put>(TYPE_MAP)(m, k, v, case_sensitive ? kOn : kOff);
}

// remove on a map! takes the key through its /key refinement; the /part slot is left off. With the
// key missing the handler raises missing_arg, as RemoveIsCaseSensitiveAndRequiresKey shows.
void remove_key(const Cell& map, const Cell& key) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  int k = frame.ref(key);
  handler<Action::remove>(TYPE_MAP)(m, kOff, k);
}

// Counts live entries only: removed entries no longer count. The local copy exists because the
// handler takes a non-const pointer.
int32_t length_of(const Cell& map) {
  Cell m = map;
  return handler<Action::length_q>(TYPE_MAP)(&m);
}

// The path m/key is built so the handler can name it in an error; the map and key are also passed
// directly. A null value slot makes this a get.
Cell path_get(const Cell& map, const Cell& key) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  Cell* k = frame.arg(key);
  Cell* path = frame.arg(B({W("m"), key}, TYPE_PATH));
  return *handler<Action::eval_path>(TYPE_MAP)(m, k, nullptr, path, nullptr, nullptr, 0, false, false, false);
}

// The same call with a set-path and a value makes it a set; errors raised here carry this set-path
// as their first argument.
void path_set(const Cell& map, const Cell& key, const Cell& value) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  Cell* k = frame.arg(key);
  Cell* v = frame.arg(value);
  Cell* path = frame.arg(B({W("m"), key}, TYPE_SET_PATH));
  handler<Action::eval_path>(TYPE_MAP)(m, k, v, path, nullptr, nullptr, 0, false, false, false);
}

// field is a runtime word id such as words, values, body or spec.
Cell reflect_map(const Cell& map, uint32_t field) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  return *handler<Action::reflect>(TYPE_MAP)(m, static_cast<int>(field));
}

// deep turns on /deep; types, when given, is pushed as the /types argument, which limits what is
// copied deeply. The result slot starts as none.
Cell copy_map(const Cell& map, bool deep = false, const Cell* types = nullptr) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  Cell* result = frame.arg(none_cell());
  int kind = types ? frame.ref(*types) : kOff;
  return *handler<Action::copy>(TYPE_MAP)(m, result, kOff, deep ? kOn : kOff, kind);
}

// compare_value takes non-const pointers, hence the copies. It answers 0 when the maps match under
// op, kNotComparable when op does not apply to them, and a signed order for kCmpSort.
int32_t compare_maps(const Cell& a, const Cell& b, int32_t op) {
  Cell x = a;
  Cell y = b;
  return actions::compare_value(&x, &y, op);
}

// --- hash!: construction and text ----------------------------------------------------------

TEST_F(Hashes, MakeBuildsAnIndexedCopyFromTheSpec) {
  // at(source, 2) positions at b, so make copies only from there: the result [b 2] has its own
  // buffer (data2 differs) and a table (data3 is non-zero), and b is found at 0.
  Cell source = B({W("a"), I(1), W("b"), I(2)});
  Cell from_block = convert<Action::make>(TYPE_HASH, at(source, 2));
  EXPECT_TRUE(from_block.is(TYPE_HASH));
  EXPECT_NE(from_block.data2, source.data2);
  EXPECT_NE(from_block.data3, 0u);
  EXPECT_EQ(mold(from_block), "make hash! [b 2]");
  EXPECT_EQ(find_index(from_block, W("b")), 0);

  // An integer spec only reserves room: at least 10 cells, with nothing in them.
  Cell empty = convert<Action::make>(TYPE_HASH, I(10));
  EXPECT_EQ(mold(empty), "make hash! []");
  EXPECT_GE(block::buffer_of(&empty)->size / sizeof(Cell), 10u);
  EXPECT_TRUE(convert<Action::make>(TYPE_HASH, I(-3)).is(TYPE_HASH));  // below 1 counts as 1

  // Making a hash! from a hash! copies both the cells and the table, so neither pointer is shared.
  Cell copied = convert<Action::make>(TYPE_HASH, from_block);
  EXPECT_NE(copied.data2, from_block.data2);
  EXPECT_NE(copied.data3, from_block.data3);
  EXPECT_EQ(find_index(copied, I(2)), 1);

  // Anything else converts as to does.
  EXPECT_EQ(mold(convert<Action::make>(TYPE_HASH, W("x"))), "make hash! [x]");
  // A paren! converts as its contents, so the parentheses do not show in the result.
  EXPECT_EQ(mold(convert<Action::make>(TYPE_HASH, B({I(1), I(2)}, TYPE_PAREN))), "make hash! [1 2]");
}

TEST_F(Hashes, ToIndexesTheBlockConversionOfAnyValue) {
  struct Case {
    Cell spec;
    const char* molded;
  } cases[] = {
      {B({W("a"), W("b")}), "make hash! [a b]"},
      {B({I(1)}, TYPE_PATH), "make hash! [1]"},
      {I(7), "make hash! [7]"},
      {make_map({W("k"), I(1)}), "make hash! [\n    k: 1\n]"},
  };
  // Each spec is turned into a block first; the map!'s body carries a new-line marker before each
  // pair, which is why its hash! molds on separate lines.
  for (const Case& c : cases) {
    Cell h = convert<Action::to>(TYPE_HASH, c.spec);
    EXPECT_TRUE(h.is(TYPE_HASH));
    EXPECT_NE(h.data3, 0u);
    EXPECT_EQ(mold(h), c.molded);
  }
  // The table built by to answers the lookup: q is the second cell.
  Cell h = convert<Action::to>(TYPE_HASH, B({W("p"), W("q")}));
  EXPECT_EQ(find_index(h, W("q")), 1);
}

TEST_F(Hashes, MoldWritesMakeHashBeforeTheBlockAndFormIsTheBlockForm) {
  // NL sets the new-line marker on a cell, so mold breaks the line before it and indents by four
  // spaces.
  Cell h = make_hash({NL(W("a")), I(1), NL(W("b")), I(2)});
  EXPECT_EQ(mold(make_hash({W("a"), I(1)})), "make hash! [a 1]");
  EXPECT_EQ(mold(h), "make hash! [\n    a 1\n    b 2\n]");
  // With the second argument true (only) the make hash! wrapper and the brackets are left out;
  // form gives the same text.
  EXPECT_EQ(mold_with(make_hash({W("a"), I(1)}), true, false, false), "a 1");
  EXPECT_EQ(form(make_hash({W("a"), I(1)})), "a 1");
  int32_t left = 0;
  // With a limit of 13 the text reaches "make hash! [a", exactly 13 characters, and no further
  // value starts; the closing bracket is still written, so the 14-character result leaves left at
  // 13 - 14 = -1.
  EXPECT_EQ(mold_with(make_hash({W("a"), I(1)}), false, false, false, 13, &left), "make hash! [a]");
  EXPECT_EQ(left, -1);

  // A hash! inside itself molds as the cycle text alone.
  Cell self = make_hash({I(1)});
  {
    ActionFrame frame;
    Cell* s = frame.arg(self);
    Cell* v = frame.arg(self);
    // The switch in the fourth slot keeps the appended hash! as one cell instead of spreading its
    // contents, so the hash! now holds itself.
    handler<Action::append>(TYPE_HASH)(s, v, kOff, kOn, kOff);
  }
  EXPECT_EQ(mold(self), "make hash! [1 [...]]");
}

TEST_F(Hashes, RegistersUnderBlockWithoutShufflingArithmeticOrPorts) {
  // The actions listed first have no entry for hash!, so they are not reachable through it.
  EXPECT_TRUE(is_registered(TYPE_HASH));
  for (Action unsupported : {Action::random, Action::set_path, Action::add, Action::xor_t, Action::create,
                             Action::delete_, Action::open, Action::write})
    EXPECT_EQ(action_entry(TYPE_HASH, unsupported), nullptr);
  // These entries are the block!'s own handlers, shared by identity.
  for (Action inherited : {Action::put, Action::insert, Action::remove, Action::form, Action::compare,
                           Action::poke, Action::modify})
    EXPECT_EQ(action_entry(TYPE_HASH, inherited), action_entry(TYPE_BLOCK, inherited));
  // find and select ask the table first; sort indexes the cells again.
  for (Action own : {Action::find, Action::select, Action::sort})
    EXPECT_NE(action_entry(TYPE_HASH, own), action_entry(TYPE_BLOCK, own));
}

// --- hash!: lookups and copies ------------------------------------------------------------

TEST_F(Hashes, FindSelectAndPutAnswerFromTheTable) {
  Cell h = make_hash({W("a"), I(1), W("b"), I(2)});
  // Lookup ignores case by default: B matches b at 2, and only /case refuses it.
  EXPECT_EQ(find_index(h, W("b")), 2);
  EXPECT_EQ(find_index(h, W("B")), 2);
  EXPECT_EQ(find_index(h, W("B"), {.case_sensitive = true}), -1);
  ActionFrame frame;
  Cell* s = frame.arg(h);
  Cell* k = frame.arg(W("c"));
  Cell* v = frame.arg(I(3));
  // put with a key not yet present adds key and value at the tail, so the table must learn c at 4
  // and 3 at 5.
  handler<Action::put>(TYPE_HASH)(s, k, v, kOff);
  EXPECT_EQ(find_index(h, W("c")), 4);
  EXPECT_EQ(find_index(h, I(3)), 5);
}

TEST_F(Hashes, CopyGivesTheCopyATableOfItsOwn) {
  // index is where the copy starts and part is the /part count; the deep case checks that the copy
  // still gets a fresh table.
  Cell h = make_hash({W("a"), I(1), W("b"), I(2)});
  struct Case {
    uint32_t index;
    int32_t part;  // -1: no /part
    bool deep;
    const char* molded;
  } cases[] = {
      {0, -1, false, "make hash! [a 1 b 2]"},
      {2, -1, false, "make hash! [b 2]"},
      {0, 3, false, "make hash! [a 1 b]"},
      {0, -1, true, "make hash! [a 1 b 2]"},
  };
  for (const Case& c : cases) {
    ActionFrame frame;
    Cell* s = frame.arg(at(h, c.index));
    Cell* result = frame.arg(none_cell());
    int part = c.part >= 0 ? frame.ref(I(c.part)) : kOff;
    // From index 0 with /part 3 the copy holds [a 1 b]; from index 2 it holds [b 2].
    Cell copy = *handler<Action::copy>(TYPE_HASH)(s, result, part, c.deep ? kOn : kOff, kOff);
    EXPECT_EQ(mold(copy), c.molded);
    EXPECT_NE(copy.data3, 0u);
    EXPECT_NE(copy.data3, h.data3);
    // b is the third cell of each copy made from the head, and the first cell of the copy that
    // starts at b.
    EXPECT_EQ(find_index(copy, W("b")), c.index == 2 ? 0 : 2);
    // Editing the copy leaves the original's index alone.
    Cell z = W("z");
    // Positions here are one-based: the copy's first cell becomes z, which its own table must then
    // find at 0. The original must not see it (checked after the loop).
    series::poke_value(&copy, 1, &z);
    EXPECT_EQ(find_index(copy, W("z")), 0);
  }
  EXPECT_EQ(find_index(h, W("z")), -1);
  EXPECT_EQ(find_index(h, W("a")), 0);
}

TEST_F(Hashes, SortAndTrimIndexTheReorderedCellsAgain) {
  // The two none cells are there for trim to remove; the words and numbers are interleaved so that
  // the sort below has to move them.
  Cell h = make_hash({I(5), none_cell(), W("c"), I(1), none_cell(), W("a"), I(3), W("b")});
  {
    ActionFrame frame;
    Cell* s = frame.arg(h);
    handler<Action::trim>(TYPE_HASH)(s, kOff, kOff, kOff, kOff, kOff, kOff);
  }
  // trim has dropped both nones, and the table must follow the shorter block.
  EXPECT_EQ(mold(h), "make hash! [5 c 1 a 3 b]");
  {
    ActionFrame frame;
    Cell* s = frame.arg(h);
    handler<Action::sort>(TYPE_HASH)(s, kOff, kOff, kOff, kOff, kOff, kOff, kOff);
  }
  // The default sort puts integers before words, so each value has moved and must be indexed
  // again.
  EXPECT_EQ(mold(h), "make hash! [1 3 5 a b c]");
  const char* words[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(find_index(h, W(words[i])), 3 + i);
  EXPECT_EQ(find_index(h, I(5)), 2);
  // The nones left with trim, so the index holds no entry for none.
  EXPECT_EQ(find_index(h, none_cell()), -1);

  // A negative /part sorts the cells before the index: they are re-indexed.
  {
    ActionFrame frame;
    // Positioned at a (index 3) with /part -3, the sort covers the three cells before the
    // position, [1 3 5], and the reverse switch in the seventh slot turns them into [5 3 1]; the
    // words after the position are not touched.
    Cell* s = frame.arg(at(h, 3));
    int part = frame.ref(I(-3));
    int reverse = kOn;
    handler<Action::sort>(TYPE_HASH)(s, kOff, kOff, kOff, part, kOff, reverse, kOff);
  }
  EXPECT_EQ(mold(h), "make hash! [5 3 1 a b c]");
  EXPECT_EQ(find_index(h, I(1)), 2);
  EXPECT_EQ(find_index(h, I(5)), 0);
}

// A comparison function stand-in: orders integers until its budget of calls
// runs out, then raises an error, as a user function might midway through a
// sort.
int comparisons_left = 0;
// Each call spends one comparison before comparing; once the budget falls below zero it raises
// script_invalid_arg on the first value. With a budget of 30 the 31st call raises. Ordering is a
// plain less-than on the integers, answered as a logic!.
Cell failing_comparison(RepeatedCall&, const Cell& first, const Cell& second) {
  if (--comparisons_left < 0) fire(ErrorId::script_invalid_arg, &first);
  return logic_cell(first.int_at2() < second.int_at2());
}

TEST_F(Hashes, SortInterruptedByAnErrorLeavesTheIndexTrue) {
  // The runtime calls user comparison functions through this upcall; the old entry is kept so it
  // can be restored straight after the sort.
  upcalls::CallComparison saved = upcalls::table.call_comparison;
  upcalls::table.call_comparison = failing_comparison;
  Cell h = make_hash({});
  for (int32_t n = 0; n < 40; ++n) {
    // 17 and 40 share no factor, so n = 0..39 yields each of 0..39 exactly once in a scrambled
    // order: 0, 17, 34, 11, 28, 5, ...
    Cell value = I((n * 17) % 40);
    ActionFrame frame;
    Cell* s = frame.arg(h);
    Cell* v = frame.arg(value);
    handler<Action::append>(TYPE_HASH)(s, v, kOff, kOff, kOff);
  }
  std::string before = mold(h);
  comparisons_left = 30;
  auto error = catch_error([&] {
    ActionFrame frame;
    Cell* s = frame.arg(h);
    // A function! in the compare slot makes sort go through call_comparison, and so through the
    // budget above.
    int compare = frame.ref(make_cell(TYPE_FUNCTION));
    handler<Action::sort>(TYPE_HASH)(s, kOff, kOff, compare, kOff, kOff, kOff, kOff);
  });
  upcalls::table.call_comparison = saved;
  EXPECT_EQ(error, ErrorId::script_invalid_arg);
  // The text differs from the text before the sort, so cells had moved when the error struck; the
  // index must match them all the same.
  EXPECT_NE(mold(h), before);  // the sort got some way before the error
  Cell plain = as(h, TYPE_BLOCK);
  // The same cells retyped as a plain block are found by walking them; each of the 40 values must
  // sit where the table says.
  for (int32_t n = 0; n < 40; ++n) EXPECT_EQ(find_index(h, I(n)), find_index(plain, I(n))) << n;
}

TEST_F(Hashes, TakeOfAPartGivesAHashWhoseTableSeesDeepCopies) {
  Cell inner = B({I(1)});
  Cell h = make_hash({inner, W("x"), W("y")});
  ActionFrame frame;
  Cell* s = frame.arg(h);
  int part = frame.ref(I(2));
  // take/part 2 with the switch in the third slot set (the slot the random edits below leave off)
  // takes [[1] x] out as a new hash!; its inner block is a copy, not the original.
  Cell taken = *handler<Action::take>(TYPE_HASH)(s, part, kOn, kOff);
  ASSERT_TRUE(taken.is(TYPE_HASH));
  EXPECT_EQ(mold(taken), "make hash! [[1] x]");
  Cell copy_of_inner = block::buffer_of(&taken)->cells()[0];
  EXPECT_NE(copy_of_inner.data2, inner.data2);
  // With /only and /case the table of the taken hash! must locate the copied block itself, not the
  // block it was copied from.
  EXPECT_EQ(find_index(taken, copy_of_inner, {.case_sensitive = true, .only = true}), 0);
  EXPECT_EQ(find_index(taken, W("x")), 1);
  // The source hash! keeps only y, and its index must place y at 0 after the cells before it are
  // gone.
  EXPECT_EQ(mold(h), "make hash! [y]");
  EXPECT_EQ(find_index(h, W("y")), 0);
}

// --- hash!: the index against a plain block under random edits -------------------------------

// A hash! and a plain block that receive the same edits: after each one,
// find on the hash! (from its table) must answer what find on the block
// (by walking it) answers.
class Twin {
 public:
  // A fixed seed makes the whole run, and any failure in it, repeat exactly.
  explicit Twin(uint32_t seed) : random_(seed) {
    hash_ = make_hash({});
    plain_ = B({});
  }

  // Small pools keep values repeating and colliding: words and strings that differ only in case,
  // none, and integers 0 to 5. Cases 3 and 4 both give integers, so they come up twice as often.
  Cell pick_value() {
    static const char* const kWords[] = {"a", "b", "A", "c"};
    static const char* const kTexts[] = {"x", "X", "y"};
    switch (draw(5)) {
      case 0: return W(kWords[draw(4)]);
      case 1: return S(kTexts[draw(3)]);
      case 2: return none_cell();
      default: return I(static_cast<int32_t>(draw(6)));
    }
  }
  // A value, or (spread when inserted) a block of two.
  Cell pick_insertion() { return draw(4) == 0 ? B({pick_value(), pick_value()}) : pick_value(); }

  // The plain block's length serves both twins; check confirms the contents, and so the lengths,
  // agree.
  uint32_t length() { return block::buffer_of(&plain_)->cell_count(); }
  // draw(0) answers 0 instead of taking a modulo by zero.
  uint32_t draw(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }
  // The range includes the tail, so edits can also happen at the end.
  uint32_t draw_index() { return draw(length() + 1); }

  // Runs the edit on both with the series positioned at index.
  template <class Edit>
  void edit(uint32_t index, Edit&& edit) {
    // The hash! gets the edit first, then the plain block, each through its own frame and from the
    // same index; the frame is handed to the edit for its extra arguments.
    for (Cell* series : {&hash_, &plain_}) {
      ActionFrame frame;
      Cell* s = frame.arg(at(*series, index));
      edit(s, frame);
    }
  }

  void random_edit(std::string* trail) {
    uint32_t index = draw_index();
    // Insertions weigh more, so the blocks grow long enough for the tables
    // to be resized and rebuilt along the way.
    uint32_t kind = draw(17);
    // kind runs 0 to 16; 13 to 16 fold onto 0 and 1 (13 and 15 to append, 14 and 16 to insert), so
    // each of insert and append gets 3 chances in 17, while 12 falls to the default, put.
    switch (kind >= 13 ? kind % 2 : kind) {
      case 0: {
        Cell value = pick_insertion();
        *trail = "insert " + mold(value);
        edit(index, [&](Cell* s, ActionFrame& f) {
          Cell* v = f.arg(value);
          // A block of two drawn by pick_insertion is spread into the series, two cells at once.
          handler<Action::insert>(s->type())(s, v, kOff, kOff, kOff);
        });
        break;
      }
      case 1: {
        Cell value = pick_insertion();
        // The /dup count ranges from 0 to 2.
        int32_t count = static_cast<int32_t>(draw(3));
        *trail = "append/dup " + mold(value);
        edit(index, [&](Cell* s, ActionFrame& f) {
          Cell* v = f.arg(value);
          int dup = f.ref(I(count));
          handler<Action::append>(s->type())(s, v, kOff, kOff, dup);
        });
        break;
      }
      case 2: {
        // A /part of 0 is drawn as well, so removals that remove nothing are exercised.
        int32_t part = static_cast<int32_t>(draw(4));
        *trail = "remove/part " + std::to_string(part);
        edit(index, [&](Cell* s, ActionFrame& f) {
          int p = f.ref(I(part));
          handler<Action::remove>(s->type())(s, p, kOff);
        });
        break;
      }
      case 3: {
        Cell value = pick_insertion();
        // part ranges from -1 to 2; -1 means change without /part.
        int32_t part = static_cast<int32_t>(draw(4)) - 1;
        *trail = "change " + mold(value) + " part " + std::to_string(part);
        edit(index, [&](Cell* s, ActionFrame& f) {
          Cell* v = f.arg(value);
          int p = part >= 0 ? f.ref(I(part)) : kOff;
          handler<Action::change>(s->type())(s, v, p, kOff, kOff);
        });
        break;
      }
      case 4: {
        // poke needs an existing cell, so an empty series skips this step; the trail keeps the
        // previous edit's text.
        if (length() == 0) return;
        Cell value = pick_value();
        // poke positions are one-based from the head, 1 to length.
        auto position = static_cast<int32_t>(draw(length()) + 1);
        *trail = "poke " + std::to_string(position) + " " + mold(value);
        edit(0, [&](Cell* s, ActionFrame& f) {
          Cell* v = f.arg(value);
          handler<Action::poke>(s->type())(s, position, v, nullptr);
        });
        break;
      }
      case 5: {
        // Case sensitivity and direction are each chosen by a coin; sort starts at the drawn
        // index.
        bool reverse = draw(2) == 0;
        bool case_sensitive = draw(2) == 0;
        *trail = "sort";
        edit(index, [&](Cell* s, ActionFrame&) {
          handler<Action::sort>(s->type())(s, case_sensitive ? kOn : kOff, kOff, kOff, kOff, kOff,
                                           reverse ? kOn : kOff, kOn);
        });
        break;
      }
      case 6: {
        // The /part count ranges from 0 to 4.
        int32_t part = static_cast<int32_t>(draw(5));
        *trail = "reverse/part " + std::to_string(part);
        edit(index, [&](Cell* s, ActionFrame& f) {
          int p = f.ref(I(part));
          handler<Action::reverse>(s->type())(s, p, kOff);
        });
        break;
      }
      case 7: {
        // take/part counts range from 0 to 3, taken from the tail when last is set.
        int32_t part = static_cast<int32_t>(draw(4));
        bool last = draw(2) == 0;
        *trail = "take/part " + std::to_string(part);
        // The hash! result lands in taken[0] and the block result in taken[1], in the order edit
        // visits them; both are molded as blocks so they can be compared.
        std::string taken[2];
        int which = 0;
        edit(index, [&](Cell* s, ActionFrame& f) {
          int p = f.ref(I(part));
          Cell result = *handler<Action::take>(s->type())(s, p, kOff, last ? kOn : kOff);
          taken[which++] = mold_as_block(result);
          // A hash! result must come with a working table of its own: every cell in it is found
          // through that table with /only and /case.
          if (result.is(TYPE_HASH))
            for (uint32_t i = 0; i < block::buffer_of(&result)->cell_count(); ++i) {
              Cell cell = block::buffer_of(&result)->cells()[i];
              EXPECT_GE(find_index(result, cell, {.case_sensitive = true, .only = true}), 0) << *trail;
            }
        });
        EXPECT_EQ(taken[0], taken[1]) << *trail;
        break;
      }
      case 8: {
        uint32_t target = draw_index();
        // The count ranges from 1 to 3; the target may be anywhere from head to tail.
        int32_t part = static_cast<int32_t>(draw(3)) + 1;
        *trail = "move " + std::to_string(index) + " -> " + std::to_string(target);
        edit(index, [&](Cell* s, ActionFrame& f) {
          // The target is taken from the twin's own series, so it points into the same buffer as
          // s.
          Cell* t = f.arg(at(*s, target));
          int p = f.ref(I(part));
          handler<Action::move>(s->type())(s, t, p);
        });
        break;
      }
      case 9: {
        // Only one draw in eight clears.
        if (draw(8) != 0) return;  // clearing often would keep the blocks tiny
        *trail = "clear";
        edit(index, [&](Cell* s, ActionFrame&) { handler<Action::clear>(s->type())(s); });
        break;
      }
      case 10: {
        uint32_t other = draw_index();
        *trail = "swap";
        edit(index, [&](Cell* s, ActionFrame& f) {
          // swap exchanges the cell at the drawn index with the cell at the other position of the
          // same series.
          Cell* t = f.arg(at(*s, other));
          handler<Action::swap>(s->type())(s, t);
        });
        break;
      }
      case 11: {
        *trail = "trim";
        edit(index, [&](Cell* s, ActionFrame&) {
          handler<Action::trim>(s->type())(s, kOff, kOff, kOff, kOff, kOff, kOff);
        });
        break;
      }
      // put reaches here only from kind 12: it replaces the value after the key when the key is
      // present and appends the pair otherwise.
      default: {
        Cell key = pick_value();
        Cell value = pick_value();
        *trail = "put " + mold(key) + " " + mold(value);
        edit(index, [&](Cell* s, ActionFrame& f) {
          Cell* k = f.arg(key);
          Cell* v = f.arg(value);
          handler<Action::put>(s->type())(s, k, v, kOff);
        });
        break;
      }
    }
  }

  // Compares the contents and the answers of find for every value of the
  // pool, from a few positions, with and without /case, /last and /skip.
  void check(const std::string& trail) {
    // Contents are compared first; an assertion failure here returns before the finds, which would
    // all be off.
    ASSERT_EQ(mold_as_block(hash_), mold(plain_)) << trail;
    std::vector<Cell> pool = {W("a"), W("b"), W("c"), W("A"), S("x"), S("X"), S("y"), none_cell()};
    // The integers match pick_value's range, so every value that can be stored is asked for.
    for (int32_t n = 0; n < 6; ++n) pool.push_back(I(n));
    for (const Cell& value : pool) {
      // From the head, the middle (integer halving) and the tail, where every find must answer -1.
      for (uint32_t from : {0u, length() / 2, length()}) {
        // Four option sets: none, /case, /last, and /skip 2, which only considers every second
        // cell.
        for (FindOptions options : {FindOptions{}, FindOptions{.case_sensitive = true}, FindOptions{.last = true},
                                    FindOptions{.skip = 2}}) {
          ASSERT_EQ(find_index(at(hash_, from), value, options), find_index(at(plain_, from), value, options))
              << trail << " / find " << mold(value) << " from " << from << " in " << mold(plain_);
        }
      }
    }
  }

 private:
  std::mt19937 random_;
  Cell hash_;
  Cell plain_;
};

TEST_F(Hashes, EveryEditKeepsFindOnTheHashEqualToFindOnAPlainBlock) {
  // 1500 steps are run from this seed.
  Twin twin(20240611);
  std::string trail;
  for (int step = 0; step < 1500; ++step) {
    twin.random_edit(&trail);
    twin.check("step " + std::to_string(step) + ": " + trail);
    // Stop at the first fatal failure, so the message names the edit that broke the index.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// --- map!: construction ------------------------------------------------------------------

TEST_F(Maps, MakeAndToBuildFromPairsNumbersAndMaps) {
  Cell m = make_map({W("a"), I(1), S("B"), I(2)});
  EXPECT_TRUE(m.is(TYPE_MAP));
  // A string key and a word key give two entries.
  EXPECT_EQ(length_of(m), 2);
  EXPECT_EQ(mold(convert<Action::to>(TYPE_MAP, B({NL(W("a")), NL(I(1))}, TYPE_PAREN))), "#[\n    a: 1\n]");
  // Positioned at 1, make starts past the 9, so k 1 is the only pair.
  EXPECT_EQ(mold(convert<Action::make>(TYPE_MAP, at(B({I(9), W("k"), I(1)}), 1))), "#[\n    k: 1\n]");
  // A hash! spec is read as its pairs.
  EXPECT_EQ(length_of(convert<Action::make>(TYPE_MAP, make_hash({W("h"), I(1)}))), 1);

  // An integer spec reserves room: two cells per entry (key and value), so 10 entries need at
  // least 20 cells, and 0 still leaves room for one pair.
  Cell sized = convert<Action::make>(TYPE_MAP, I(10));
  EXPECT_EQ(length_of(sized), 0);
  EXPECT_GE(memory::buffer_of(sized.data2)->size / sizeof(Cell), 20u);
  EXPECT_GE(memory::buffer_of(convert<Action::make>(TYPE_MAP, I(0)).data2)->size / sizeof(Cell), 2u);
  // A float spec gives an empty map.
  EXPECT_EQ(mold(convert<Action::make>(TYPE_MAP, float_cell(2.5))), "#[]");

  // Making from a map copies it into a new buffer whose entries are strictly equal to the
  // source's.
  Cell copied = convert<Action::make>(TYPE_MAP, m);
  EXPECT_NE(copied.data2, m.data2);
  EXPECT_EQ(compare_maps(copied, m, kCmpStrictEqual), 0);
  EXPECT_EQ(compare_maps(convert<Action::to>(TYPE_MAP, m), m, kCmpEqual), 0);
}

TEST_F(Maps, BadSpecsRaiseTheirErrors) {
  struct Case {
    Action action;
    Cell spec;
    ErrorId error;
  } cases[] = {
      {Action::make, B({W("a")}), ErrorId::script_invalid_arg},
      {Action::to, B({W("a"), I(1), W("b")}), ErrorId::script_invalid_arg},
      {Action::make, I(-1), ErrorId::script_out_of_range},
      {Action::to, I(3), ErrorId::script_bad_to_arg},
      {Action::make, S("x"), ErrorId::script_bad_to_arg},
      {Action::to, W("x"), ErrorId::script_bad_to_arg},
      {Action::make, B({I(1)}, TYPE_PATH), ErrorId::script_bad_to_arg},
      {Action::make, B({B({I(1)}), I(2)}), ErrorId::script_invalid_path},
  };
  // Odd blocks give invalid_arg, a negative size out_of_range, an integer under to bad_to_arg
  // (only make reads it as a size), and a block as a key invalid_path.
  for (const Case& c : cases) {
    auto error = catch_error([&] {
      if (c.action == Action::make) convert<Action::make>(TYPE_MAP, c.spec);
      else convert<Action::to>(TYPE_MAP, c.spec);
    });
    EXPECT_EQ(error, c.error) << mold(c.spec);
  }
}

TEST_F(Maps, AKeyMetTwiceKeepsItsLaterValue) {
  // While building, a lit-word 'a is the same key as a and replaces its value in a's first place
  // and spelling, but A, differing only in case, stays a key of its own: 3 entries.
  Cell m = make_map({W("a"), I(1), W("b"), I(2), W("A"), I(3), as(W("a"), TYPE_LIT_WORD), I(4)});
  EXPECT_EQ(length_of(m), 3);
  EXPECT_EQ(mold(m), "#[\n    a: 4\n    b: 2\n    A: 3\n]");
}

TEST_F(Maps, MakeAtBuildsAMapOverALiteralsPairs) {
  // Strings, issues and 3D points may be keys; blocks, none and logic values may not.
  EXPECT_TRUE(map::key_type_q(TYPE_STRING));
  EXPECT_TRUE(map::key_type_q(TYPE_ISSUE));
  EXPECT_TRUE(map::key_type_q(TYPE_POINT3D));
  EXPECT_FALSE(map::key_type_q(TYPE_BLOCK));
  EXPECT_FALSE(map::key_type_q(TYPE_NONE));
  EXPECT_FALSE(map::key_type_q(TYPE_LOGIC));

  // Words of any kind mold as set-words, as the get-word :y does here.
  Cell pairs = B({NL(W("x")), I(1), NL(as(W("y"), TYPE_GET_WORD)), S("two")});
  Cell m;
  // The last argument is a capacity hint; with pairs given the map holds exactly those two
  // entries.
  map::make_at(&m, &pairs, 0);
  EXPECT_EQ(map::size(m), 2);
  EXPECT_EQ(mold(m), "#[\n    x: 1\n    y: \"two\"\n]");
  // The flat switch puts all entries on one line.
  EXPECT_EQ(mold_with(m, false, false, true), "#[x: 1 y: \"two\"]");

  Cell empty;
  // With no pairs the map is empty but has room for at least 6 cells.
  map::make_at(&empty, nullptr, 6);
  EXPECT_EQ(map::size(empty), 0);
  EXPECT_GE(memory::buffer_of(empty.data2)->size / sizeof(Cell), 6u);
  // The guard puts the stack back when the scope ends; the pushed cell shares the map's buffer and
  // table.
  stack::Guard guard;
  Cell* pushed = map::push(m);
  EXPECT_TRUE(pushed->is(TYPE_MAP));
  EXPECT_EQ(pushed->data2, m.data2);
  EXPECT_EQ(pushed->data3, m.data3);
}

// --- map!: keys, lookup, storage ----------------------------------------------------------

TEST_F(Maps, LookupIgnoresCaseAndWordKindUnlessAskedForCase) {
  Cell m = make_map({W("a"), I(1), S("B"), I(2)});
  // Without /case, case and word kind do not matter: A, :a and a: all find a, and "b" finds "B".
  EXPECT_EQ(mold(path_get(m, W("a"))), "1");
  EXPECT_EQ(mold(select_in(m, W("A"))), "1");
  EXPECT_EQ(mold(select_in(m, as(W("a"), TYPE_GET_WORD))), "1");
  EXPECT_EQ(mold(select_in(m, as(W("a"), TYPE_SET_WORD))), "1");
  EXPECT_EQ(mold(select_in(m, S("b"))), "2");
  // With /case, "b" no longer finds "B" nor A find a; a block asked for is none, not an error.
  EXPECT_EQ(mold(select_in(m, S("b"), true)), "none");
  EXPECT_EQ(mold(select_in(m, W("A"), true)), "none");
  EXPECT_EQ(mold(select_in(m, W("a"), true)), "1");
  EXPECT_EQ(mold(select_in(m, B({}), true)), "none");  // no block can be a key

  // find hands back the stored key itself (the word a, the string "B"), not the key asked for.
  Cell found = find_in(m, W("a"));
  EXPECT_TRUE(found.is(TYPE_WORD));
  EXPECT_EQ(mold(found), "a");
  EXPECT_EQ(mold(find_in(m, S("b"))), "\"B\"");
  EXPECT_EQ(mold(find_in(m, W("zz"))), "none");
  EXPECT_EQ(mold(path_get(m, W("c"))), "none");
}

TEST_F(Maps, WordKindsAreOneKeyAndRefinementsAndIssuesStayApart) {
  Cell m = make_map({W("a"), I(0)});
  int32_t n = 0;
  // Each word kind lands on the same entry, so the length stays 1 and the last value, 4, wins.
  for (TypeId kind : {TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD}) {
    put_in(m, as(W("a"), kind), I(++n));
    EXPECT_EQ(length_of(m), 1);
  }
  EXPECT_EQ(mold(select_in(m, W("a"))), "4");
  // Under /case a refinement and an issue with the same spelling are keys apart from the word and
  // from each other: three entries.
  put_in(m, as(W("a"), TYPE_REFINEMENT), I(5), true);
  put_in(m, as(W("a"), TYPE_ISSUE), I(6), true);
  EXPECT_EQ(length_of(m), 3);
  EXPECT_EQ(mold(m), "#[\n    a: 4\n    /a 5\n    #a 6\n]");
}

TEST_F(Maps, PathSetAddsOverwritesAndKeepsNoneValues) {
  Cell m = make_map({W("a"), I(1), S("B"), I(2)});
  // The new key c is added; a lookup of C finds it without /case.
  path_set(m, W("c"), I(3));
  EXPECT_EQ(length_of(m), 3);
  EXPECT_EQ(mold(path_get(m, W("C"))), "3");
  // The case-insensitive set reaches the stored "B" and overwrites it, keeping its spelling.
  path_set(m, S("b"), I(20));  // overwrites "B"
  EXPECT_EQ(length_of(m), 3);
  EXPECT_EQ(mold(select_in(m, S("B"))), "20");
  // Setting none keeps the entry with none as its value; it is not removed, so the length stays 3.
  path_set(m, W("a"), none_cell());
  EXPECT_EQ(length_of(m), 3);
  EXPECT_EQ(mold(m), "#[\n    a: none\n    \"B\" 20\n    c: 3\n]");

  // put/case finds no "b" spelled exactly so and adds a fourth entry, leaving "B" as it was.
  EXPECT_EQ(mold(put_in(m, S("b"), I(5), true)), "5");  // /case: a new key
  EXPECT_EQ(length_of(m), 4);
  EXPECT_EQ(mold(select_in(m, S("b"), true)), "5");
  EXPECT_EQ(mold(select_in(m, S("B"), true)), "20");
}

TEST_F(Maps, AKeyThatCannotBeAKeyRaisesInvalidPathNamingThePath) {
  Cell m = make_map({W("a"), I(1)});
  // The block cannot be a key; put passes no path, so the error's first argument is none and its
  // second names the refused type.
  auto error = catch_error([&] { put_in(m, B({I(1)}), I(2)); });
  EXPECT_EQ(error, ErrorId::script_invalid_path);
  EXPECT_TRUE(error_value::argument(last_error(), 1).is(TYPE_NONE));
  EXPECT_EQ(mold(error_value::argument(last_error(), 2)), "block!");

  // Through a path set the error names the set-path instead, and the map stays untouched.
  error = catch_error([&] { path_set(m, logic_cell(true), I(2)); });
  EXPECT_EQ(error, ErrorId::script_invalid_path);
  EXPECT_TRUE(error_value::argument(last_error(), 1).is(TYPE_SET_PATH));
  EXPECT_EQ(mold(error_value::argument(last_error(), 2)), "logic!");
  EXPECT_EQ(length_of(m), 1);
}

TEST_F(Maps, TextKeysArePrivateCopies) {
  // The map keeps its own copy of a text key.
  Cell key = S("key");
  Cell m = make_map({key, I(1)});
  // Editing the caller's string does not move the stored key.
  string::append_utf8(&key, "-changed");
  EXPECT_EQ(mold(select_in(m, S("key"))), "1");
  EXPECT_EQ(mold(select_in(m, key)), "none");

  // Neither does editing a key handed out by find or reflect.
  Cell found = find_in(m, S("KEY"));
  string::append_utf8(&found, "!");
  Cell words = reflect_map(m, runtime_words::words);
  Cell listed = block::buffer_of(&words)->cells()[0];
  string::append_utf8(&listed, "?");
  EXPECT_EQ(mold(select_in(m, S("key"))), "1");
  EXPECT_EQ(mold(m), "#[\n    \"key\" 1\n]");

  // A key added by a path set is copied as well.
  Cell added = S("late");
  path_set(m, added, I(2));
  string::append_utf8(&added, "r");
  EXPECT_EQ(mold(select_in(m, S("late"))), "2");
}

TEST_F(Maps, NegativeZeroAndZeroAreOneKey) {
  // 0.0 and -0.0 compare equal, so the put finds the first entry and overwrites it.
  Cell m = make_map({float_cell(0.0), I(1)});
  put_in(m, float_cell(-0.0), I(2));
  EXPECT_EQ(length_of(m), 1);
  EXPECT_EQ(mold(select_in(m, float_cell(0.0))), "2");
}

// --- map!: removal and revival -------------------------------------------------------------

TEST_F(Maps, RemoveIsCaseSensitiveAndRequiresKey) {
  Cell m = make_map({W("a"), I(1), S("B"), I(2)});
  // remove matches case exactly but ignores word kind: A and "b" remove nothing, 'a removes a.
  remove_key(m, W("A"));
  EXPECT_EQ(length_of(m), 2);
  remove_key(m, S("b"));
  EXPECT_EQ(length_of(m), 2);
  remove_key(m, as(W("a"), TYPE_LIT_WORD));
  EXPECT_EQ(length_of(m), 1);
  remove_key(m, W("a"));  // removed already
  EXPECT_EQ(length_of(m), 1);
  // remove with no /key raises missing_arg.
  EXPECT_EQ(catch_error([&] {
              ActionFrame frame;
              Cell* s = frame.arg(m);
              handler<Action::remove>(TYPE_MAP)(s, kOff, kOff);
            }),
            ErrorId::script_missing_arg);
}

TEST_F(Maps, RemovedEntriesAreSkippedEverywhereAndRevivedInPlace) {
  Cell m = make_map({W("a"), I(1), W("b"), I(2), W("c"), I(3)});
  // The entry is only marked removed: every lookup, mold, reflect and comparison skips it.
  remove_key(m, W("b"));
  EXPECT_EQ(length_of(m), 2);
  EXPECT_EQ(mold(select_in(m, W("b"))), "none");
  EXPECT_EQ(mold(find_in(m, W("b"))), "none");
  EXPECT_EQ(mold(path_get(m, W("b"))), "none");
  EXPECT_EQ(mold(m), "#[\n    a: 1\n    c: 3\n]");
  EXPECT_EQ(mold(reflect_map(m, runtime_words::words)), "[a c]");
  EXPECT_EQ(mold(reflect_map(m, runtime_words::values)), "[1 3]");
  EXPECT_EQ(compare_maps(m, make_map({W("c"), I(3), W("a"), I(1)}), kCmpEqual), 0);

  // A set of B (case ignored) revives the removed entry in its old slot with its stored spelling
  // b, so the buffer still holds 3 pairs, 6 cells.
  path_set(m, W("B"), I(22));  // revives the entry where it was
  EXPECT_EQ(length_of(m), 3);
  EXPECT_EQ(mold(m), "#[\n    a: 1\n    b: 22\n    c: 3\n]");
  EXPECT_EQ(memory::buffer_of(m.data2)->cell_count(), 6u);
}

TEST_F(Maps, ALiveEntryWinsOverARemovedOneEqualToTheKey) {
  // make keeps keys that differ only in case apart, giving two entries.
  Cell m = make_map({S("k"), I(1), S("K"), I(2)});  // two keys, equal apart from case
  EXPECT_EQ(length_of(m), 2);
  // After "k" is removed, the case-insensitive select finds the live "K".
  remove_key(m, S("k"));
  EXPECT_EQ(mold(select_in(m, S("k"))), "2");
  // The put overwrites the live "K" rather than reviving "k", so one entry remains.
  put_in(m, S("k"), I(3));
  EXPECT_EQ(length_of(m), 1);
  EXPECT_EQ(mold(m), "#[\n    \"K\" 3\n]");
}

TEST_F(Maps, ClearEmptiesTheMapForNewEntries) {
  Cell m = make_map({W("a"), I(1), W("b"), I(2)});
  Cell cleared = m;
  // clear empties the map in place: the returned cell holds the same buffer.
  EXPECT_EQ(handler<Action::clear>(TYPE_MAP)(&cleared)->data2, m.data2);
  EXPECT_EQ(length_of(m), 0);
  EXPECT_EQ(mold(m), "#[]");
  EXPECT_EQ(mold(select_in(m, W("a"))), "none");
  path_set(m, W("b"), I(5));
  EXPECT_EQ(mold(m), "#[\n    b: 5\n]");
}

TEST_F(Maps, ManyKeysSurviveGrowthRemovalAndReinsertion) {
  // Starting from a size of 0, the 2000 puts force the table to grow repeatedly.
  Cell m = convert<Action::make>(TYPE_MAP, I(0));
  for (int32_t i = 0; i < 2000; ++i) put_in(m, I(i), I(i * 2));
  EXPECT_EQ(length_of(m), 2000);
  // Even keys are removed; odd keys must still answer twice their value.
  for (int32_t i = 0; i < 2000; i += 2) remove_key(m, I(i));
  EXPECT_EQ(length_of(m), 1000);
  for (int32_t i = 0; i < 2000; ++i)
    ASSERT_EQ(mold(select_in(m, I(i))), i % 2 ? std::to_string(i * 2) : "none") << i;
  // Every fourth key, 0, 4, ... 1996, is revived with a negative value: 1000 + 500 = 1500 live,
  // and the buffer still holds 2000 pairs, 4000 cells, since revived entries reuse their slots.
  for (int32_t i = 0; i < 2000; i += 4) put_in(m, I(i), I(-i));
  EXPECT_EQ(length_of(m), 1500);
  EXPECT_EQ(mold(select_in(m, I(1996))), "-1996");
  EXPECT_EQ(memory::buffer_of(m.data2)->cell_count(), 4000u);  // revived in place
}

// A new key is indexed without a second probe of the table: text keys that
// differ only in case stay one key under put, and become two under put/case,
// through every growth of the table.
TEST_F(Maps, TextKeysDifferingInCaseStayOneKeyThroughGrowthUnlessPutWithCase) {
  Cell m = convert<Action::make>(TYPE_MAP, I(0));
  // 3000 lowercase keys are put, through many growths of the table.
  for (int32_t i = 0; i < 3000; ++i) put_in(m, S(("k" + std::to_string(i)).c_str()), I(i));
  // The uppercase puts for every multiple of 3 ignore case, so they overwrite k0, k3, ... with -i
  // and add no key: still 3000.
  for (int32_t i = 0; i < 3000; i += 3) put_in(m, S(("K" + std::to_string(i)).c_str()), I(-i));
  EXPECT_EQ(length_of(m), 3000);
  // Under /case each even i adds K{i} as a new key: 1500 more, 4500 in all.
  for (int32_t i = 0; i < 3000; i += 2) put_in(m, S(("K" + std::to_string(i)).c_str()), I(i + 1), true);
  EXPECT_EQ(length_of(m), 4500);
  for (int32_t i = 0; i < 3000; ++i) {
    std::string lower = "k" + std::to_string(i);
    std::string upper = "K" + std::to_string(i);
    // For i = 6: k6 holds -6 (overwritten above), K6 holds 7 (added under /case); for i = 7 there
    // is no K7.
    ASSERT_EQ(mold(select_in(m, S(lower.c_str()), true)), std::to_string(i % 3 ? i : -i)) << i;
    ASSERT_EQ(mold(select_in(m, S(upper.c_str()), true)), i % 2 ? "none" : std::to_string(i + 1)) << i;
    // Resizing places the keys again in the order the map holds them: the
    // key put first is still the one a case-insensitive lookup meets first.
    ASSERT_EQ(mold(select_in(m, S(upper.c_str()))), std::to_string(i % 3 ? i : -i)) << i;
  }
  // k3000 was never put.
  EXPECT_EQ(mold(select_in(m, S("k3000"))), "none");
}

// --- map!: text ----------------------------------------------------------------------------

TEST_F(Maps, MoldAndFormLayOutEntriesByteForByte) {
  // Each case gives the value, the only switch and the flat switch; nested maps indent a further
  // four spaces per level.
  Cell ab = make_map({W("a"), I(1), W("b"), I(2)});
  Cell nested = make_map({W("outer"), make_map({W("inner"), B({I(1), I(2)})}), W("x"), S("y")});
  struct Case {
    Cell value;
    bool only;
    bool flat;
    const char* molded;
  } cases[] = {
      {ab, false, false, "#[\n    a: 1\n    b: 2\n]"},
      {ab, false, true, "#[a: 1 b: 2]"},
      {ab, true, false, "a: 1\nb: 2"},
      {ab, true, true, "a: 1 b: 2"},
      {make_map({}), false, false, "#[]"},
      {make_map({}), false, true, "#[]"},
      {make_map({W("a"), I(1)}), false, true, "#[a: 1]"},
      {nested, false, false, "#[\n    outer: #[\n        inner: [1 2]\n    ]\n    x: \"y\"\n]"},
      {nested, false, true, "#[outer: #[inner: [1 2]] x: \"y\"]"},
      {B({W("m"), make_map({W("k"), I(1)})}), false, false, "[m #[\n    k: 1\n]]"},
      {B({NL(make_map({W("k"), I(1)}))}), false, false, "[\n    #[\n        k: 1\n    ]\n]"},
  };
  // A map inside a block without a new-line marker stays on the block's line, but its own entries
  // are still broken out unless flat is set.
  for (const Case& c : cases) EXPECT_EQ(mold_with(c.value, c.only, false, c.flat), c.molded);
  // form gives the entries without brackets, one pair per line; text keys and values keep their
  // quotes.
  EXPECT_EQ(form(ab), "a: 1\nb: 2");
  EXPECT_EQ(form(make_map({S("k"), S("v")})), "\"k\" \"v\"");
  EXPECT_EQ(form(make_map({})), "");
}

TEST_F(Maps, MoldStopsWritingEntriesOnceThePartLimitRunsOut) {
  // left ends as the limit minus the length of the text returned: 5 - 7 = -2 for "#[a: 1]". The
  // entry under way when the limit is crossed is finished, no further entry starts, and the
  // closing bracket is still written.
  Cell m = make_map({W("a"), I(1), W("b"), I(2)});
  int32_t left = 0;
  EXPECT_EQ(mold_with(m, false, false, true, 5, &left), "#[a: 1]");
  EXPECT_EQ(left, -2);
  // Here the limit of 2 runs out before any entry starts, and "#[\n]" is 4 characters: 2 - 4 = -2.
  EXPECT_EQ(mold_with(m, false, false, false, 2, &left), "#[\n]");
  EXPECT_EQ(left, -2);
  // form_part writes "a: 1", 4 characters against a limit of 3: -1.
  EXPECT_EQ(form_part(m, 3, &left), "a: 1");
  EXPECT_EQ(left, -1);
}

TEST_F(Maps, AMapInsideItselfMoldsAsTheCycleText) {
  Cell m = make_map({W("a"), I(1)});
  // The map now holds itself under self.
  path_set(m, W("self"), m);
  EXPECT_EQ(mold_with(m, false, false, true), "#[a: 1 self: #[...]]");
  EXPECT_EQ(form(m), "a: 1\nself: #[...]");
  // Molding and forming leave nothing behind in the cycle tracker.
  EXPECT_EQ(cycles::size(), 0u);
}

// --- map!: reflection ----------------------------------------------------------------------

TEST_F(Maps, ReflectGivesWordsValuesAndABodyOfOnePairPerLine) {
  Cell m = make_map({W("a"), I(1), S("B"), I(2)});
  // c is added last, so it is listed last.
  path_set(m, W("c"), I(3));
  EXPECT_EQ(mold(reflect_map(m, runtime_words::words)), "[a \"B\" c]");
  Cell words = reflect_map(m, runtime_words::words);
  // The word a is listed as a plain word!.
  EXPECT_TRUE(block::buffer_of(&words)->cells()[0].is(TYPE_WORD));
  EXPECT_EQ(mold(reflect_map(m, runtime_words::values)), "[1 2 3]");
  EXPECT_EQ(mold(reflect_map(m, runtime_words::body)), "[\n    a: 1\n    \"B\" 2\n    c: 3\n]");
  // spec is not implemented for maps and raises internal_not_done.
  EXPECT_EQ(catch_error([&] { reflect_map(m, runtime_words::spec); }), ErrorId::internal_not_done);

  // make block! and to block! of a map give its body.
  EXPECT_EQ(mold(convert<Action::to>(TYPE_BLOCK, m)), "[\n    a: 1\n    \"B\" 2\n    c: 3\n]");
  EXPECT_EQ(mold(convert<Action::make>(TYPE_BLOCK, make_map({}))), "[]");
}

// --- map!: comparison ----------------------------------------------------------------------

TEST_F(Maps, MapsCompareByTheirLiveEntriesInAnyOrder) {
  // Cases cover order, case, a differing value, a missing entry, identity and kCmpFind.
  Cell m = make_map({W("a"), I(1), S("B"), I(2)});
  struct Case {
    Cell other;
    int32_t op;
    bool equal;
  } cases[] = {
      {make_map({S("B"), I(2), W("a"), I(1)}), kCmpEqual, true},
      {make_map({S("b"), I(2), W("A"), I(1)}), kCmpEqual, true},
      {make_map({S("b"), I(2), W("A"), I(1)}), kCmpStrictEqual, false},
      {make_map({S("B"), I(2), W("a"), I(1)}), kCmpStrictEqual, true},
      {make_map({S("B"), I(2), W("a"), I(9)}), kCmpEqual, false},
      {make_map({W("a"), I(1)}), kCmpEqual, false},
      {make_map({S("B"), I(2), W("a"), I(1)}), kCmpSame, false},
      {m, kCmpSame, true},
      {make_map({S("B"), I(2), W("a"), I(1)}), kCmpFind, true},
  };
  // kCmpEqual ignores order and case; kCmpStrictEqual respects case; kCmpSame matches only the
  // very same map.
  for (const Case& c : cases) EXPECT_EQ(compare_maps(m, c.other, c.op) == 0, c.equal) << mold(c.other);
  EXPECT_EQ(compare_maps(make_map({}), make_map({}), kCmpEqual), 0);
  Cell block = B({});
  // A map is not comparable with a block, nor by ordering ops such as kCmpLesser.
  EXPECT_EQ(compare_maps(m, block, kCmpEqual), kNotComparable);
  EXPECT_EQ(compare_maps(m, make_map({}), kCmpLesser), kNotComparable);
  Cell other = make_map({});
  // kCmpSort gives a non-zero order between different maps, and the opposite order when the
  // operands are swapped.
  int32_t order = compare_maps(m, other, kCmpSort);
  EXPECT_NE(order, 0);
  EXPECT_EQ(compare_maps(other, m, kCmpSort), -order);
}

TEST_F(Maps, MapsHoldingThemselvesCompareWithoutEndlessRecursion) {
  Cell a = make_map({W("x"), I(1)});
  // Each map holds itself under me, so a naive walk of the values would recurse endlessly.
  path_set(a, W("me"), a);
  Cell b = make_map({W("x"), I(1)});
  path_set(b, W("me"), b);
  EXPECT_EQ(compare_maps(a, b, kCmpEqual), 0);
  // The comparison leaves the cycle tracker empty.
  EXPECT_EQ(cycles::size(), 0u);
}

// --- map!: copy ----------------------------------------------------------------------------

TEST_F(Maps, CopyIsIndependentAndCopiesValuesDeeplyOrByType) {
  Cell inner = B({I(1)});
  Cell text = S("t");
  Cell m = make_map({W("b"), inner, W("s"), text, W("n"), I(5)});
  // The removed n is not carried into the copies: each has 2 entries.
  remove_key(m, W("n"));

  // A plain copy gets its own buffer and table but shares the value series: the block inside is
  // the same block.
  Cell shallow = copy_map(m);
  EXPECT_NE(shallow.data2, m.data2);
  EXPECT_NE(shallow.data3, m.data3);
  EXPECT_EQ(length_of(shallow), 2);
  put_in(shallow, W("new"), I(1));
  EXPECT_EQ(length_of(m), 2);
  EXPECT_EQ(mold(select_in(m, W("new"))), "none");
  EXPECT_EQ(select_in(shallow, W("b")).data2, inner.data2);

  // /deep copies both the block and the string.
  Cell deep = copy_map(m, true);
  EXPECT_NE(select_in(deep, W("b")).data2, inner.data2);
  EXPECT_NE(select_in(deep, W("s")).data2, text.data2);
  EXPECT_EQ(mold(deep), "#[\n    b: [1]\n    s: \"t\"\n]");

  Cell string_type = D(TYPE_STRING);
  // With /types string! only the string is copied; the block is shared still.
  Cell typed = copy_map(m, false, &string_type);
  EXPECT_EQ(select_in(typed, W("b")).data2, inner.data2);
  EXPECT_NE(select_in(typed, W("s")).data2, text.data2);
}

TEST_F(Maps, DeepCopyOfAMapHoldingItselfRaisesNoCycle) {
  // Maps are copied inside a deep copy when /types asks for them.
  Cell kinds = make_cell(TYPE_TYPESET);
  // With block! and map! in /types the deep copy follows maps it meets, whether held directly or
  // through a block.
  typeset_add(kinds, TYPE_BLOCK);
  typeset_add(kinds, TYPE_MAP);
  Cell direct = make_map({W("a"), I(1)});
  path_set(direct, W("me"), direct);
  Cell through_block = make_map({W("a"), I(1)});
  path_set(through_block, W("list"), B({}));
  Cell list = select_in(through_block, W("list"));
  block::rs_append(&list, through_block);
  for (const Cell& m : {direct, through_block}) {
    // Each kind of cycle raises internal_no_cycle, and the tracker is left empty afterwards.
    EXPECT_EQ(catch_error([&] { copy_map(m, true, &kinds); }), ErrorId::internal_no_cycle) << mold(m);
    EXPECT_EQ(cycles::size(), 0u);
  }
  // Without the map kind a deep copy does not reach the map again.
  EXPECT_EQ(catch_error([&] { copy_map(through_block, true); }), std::nullopt);
}

// --- map!: extend and foreach ----------------------------------------------------------------

TEST_F(Maps, ExtendAddsOrReplacesEachPair) {
  Cell m = make_map({W("a"), I(1), S("B"), I(2)});
  Cell pairs = B({S("b"), I(20), W("c"), I(3), W("A"), I(10)});
  // Without /case, "b" overwrites "B" keeping its spelling, A overwrites a, and c is new.
  map::extend(&m, &pairs, false);
  EXPECT_EQ(mold(m), "#[\n    a: 10\n    \"B\" 20\n    c: 3\n]");
  Cell cased = B({S("b"), I(5)});
  // With /case, "b" is a new key: 4 entries.
  map::extend(&m, &cased, true);
  EXPECT_EQ(length_of(m), 4);
  remove_key(m, W("c"));
  Cell revive = B({W("c"), I(30)});
  // Extending with a removed key revives it: back to 4 entries.
  map::extend(&m, &revive, false);
  EXPECT_EQ(mold(select_in(m, W("c"))), "30");
  EXPECT_EQ(length_of(m), 4);
  Cell from_map = make_map({W("z"), I(26)});
  // A map! source is read as its pairs.
  map::extend(&m, &from_map, false);
  EXPECT_EQ(mold(select_in(m, W("z"))), "26");
}

TEST_F(Maps, ExtendRefusesOddBlocksAndBadKeysLeavingTheMapAlone) {
  Cell m = make_map({W("a"), I(1)});
  Cell odd = B({W("b")});
  // An odd block is refused with invalid_arg.
  EXPECT_EQ(catch_error([&] { map::extend(&m, &odd, false); }), ErrorId::script_invalid_arg);
  Cell bad = B({W("b"), I(2), B({}), I(3)});
  // The bad key comes after a good pair; since the map is unchanged afterwards, b 2 was not added
  // before the bad key was met. No path is involved, so the first error argument is none.
  EXPECT_EQ(catch_error([&] { map::extend(&m, &bad, false); }), ErrorId::script_invalid_path);
  EXPECT_TRUE(error_value::argument(last_error(), 1).is(TYPE_NONE));
  EXPECT_EQ(mold(m), "#[\n    a: 1\n]");
}

TEST_F(Maps, ForeachStepGivesKeysAndValuesOfLiveEntries) {
  // gone is removed, so the walk must skip it.
  Cell m = make_map({W("a"), I(1), S("s"), I(2), W("gone"), I(0), W("c"), I(3)});
  remove_key(m, W("gone"));
  Cell k = W("k");
  Cell v = W("v");
  Cell words = B({k, v});
  Cell iterator = m;
  std::vector<std::string> seen;
  // Each step takes the next live entry and advances the iterator; at the end it answers false and
  // leaves the words set to none.
  while (map::foreach_next(&words, &iterator, 2)) {
    Cell* key = context::get(&k);
    Cell* value = context::get(&v);
    seen.push_back(mold(*key) + " " + mold(*value));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a 1", "\"s\" 2", "c 3"}));
  EXPECT_TRUE(context::get(&k)->is(TYPE_NONE));
  EXPECT_TRUE(context::get(&v)->is(TYPE_NONE));

  // Three words take key, value, key; the leftover at the end takes none.
  Cell x = W("x");
  Cell three = B({k, v, x});
  Cell from_start = m;
  // The walk is one flat sequence a 1 "s" 2 c 3: the first step sets k = a, v = 1, x = "s", and
  // the second sets k = 2, v = c, x = 3.
  EXPECT_TRUE(map::foreach_next(&three, &from_start, 3));
  EXPECT_TRUE(context::get(&k)->is(TYPE_WORD));
  EXPECT_EQ(mold(*context::get(&x)), "\"s\"");
  EXPECT_TRUE(map::foreach_next(&three, &from_start, 3));
  EXPECT_EQ(mold(*context::get(&k)), "2");
  EXPECT_EQ(mold(*context::get(&v)), "c");
  EXPECT_EQ(mold(*context::get(&x)), "3");
  // Nothing is left, so the step answers false and k is set to none.
  EXPECT_FALSE(map::foreach_next(&three, &from_start, 3));
  EXPECT_EQ(mold(*context::get(&k)), "none");

  Cell not_words = B({I(1), v});
  Cell again = m;
  // A non-word in the word block raises invalid_arg.
  EXPECT_EQ(catch_error([&] { map::foreach_next(&not_words, &again, 2); }), ErrorId::script_invalid_arg);
}

TEST_F(Maps, CApiGetsAndSetsUnderTheSameRules) {
  Cell m = make_map({});
  // The C-level set and get follow the same key rules: case is ignored unless asked for, so the
  // uppercase set below overwrites and the size stays 1.
  map::set(m, S("Content-Type"), S("text/html"), false);
  EXPECT_EQ(mold(map::get(m, S("content-type"), false)), "\"text/html\"");
  EXPECT_EQ(mold(map::get(m, S("content-type"), true)), "none");
  map::set(m, S("CONTENT-TYPE"), S("text/plain"), false);
  EXPECT_EQ(map::size(m), 1);
  Cell datatype = D(TYPE_BLOCK);
  Cell path = B({W("m"), W("k")}, TYPE_SET_PATH);
  EXPECT_EQ(catch_error([&] {
              Cell key = datatype;
              // A datatype! cannot be a key; the error names the path it was given, molded as
              // m/k:.
              map::normalize_key(&key, &path);
            }),
            ErrorId::script_invalid_path);
  EXPECT_EQ(mold(error_value::argument(last_error(), 1)), "m/k:");
}

TEST_F(Maps, RegistersWithItsOwnSlotsOnly) {
  // map! has select and path handlers of its own, and no entries for series actions.
  EXPECT_TRUE(is_registered(TYPE_MAP));
  EXPECT_NE(action_entry(TYPE_MAP, Action::select), nullptr);
  EXPECT_NE(action_entry(TYPE_MAP, Action::eval_path), nullptr);
  for (Action none : {Action::append, Action::insert, Action::pick, Action::poke, Action::random, Action::at,
                      Action::sort, Action::take})
    EXPECT_EQ(action_entry(TYPE_MAP, none), nullptr);
}

}  // namespace
}  // namespace kel
