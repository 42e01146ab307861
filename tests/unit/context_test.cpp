// Contexts: creation, lookup with and without case, growth, copy, deep
// binding of blocks, and reading and writing word values.
#include "datatypes/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "runtime/cycles.h"
#include "datatypes/runtime_words.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/hash_table.h"
#include "word_helpers.h"

namespace kel {
namespace {

using testing::block_of;
using testing::catch_error;
using testing::cell_at;
using testing::global_word;
using testing::loose_word;
using ContextTest = testing::RuntimeTest;

// A heap context holding the given words, in order.
NodeId context_with(std::initializer_list<const char*> names, context::Kind kind = context::kObjectKind) {
  // Reserves one slot per name, with both flags false and kind defaulting to object, as in the
  // empty context checked below, which is off the stack.
  NodeId ctx = context::create(static_cast<uint32_t>(names.size()), false, false, 0, kind);
  // Each name gets the next index in order, so names[i] sits at index i unless two names match
  // ignoring case; in that case the later one keeps the earlier index.
  for (const char* name : names) context::add_word(ctx, symbol::make(name));
  return ctx;
}

TEST_F(ContextTest, ANewContextIsEmptyWithAnUnsetSelf) {
  NodeId ctx = context::create(0, false, true, 0, context::kObjectKind);
  EXPECT_EQ(context::word_count(ctx), 0u);
  EXPECT_TRUE(context::self_cell(ctx)->is(TYPE_UNSET));
  EXPECT_EQ(context::kind(ctx), context::kObjectKind);
  EXPECT_FALSE(context::on_stack(ctx));
  // An object-kind context carries kObjectFlag in its own cell's header; the kind is read back
  // through context::kind as well.
  EXPECT_NE(context::cell(ctx)->header & context::kObjectFlag, 0u);
  EXPECT_TRUE(context::cell(ctx)->is(TYPE_CONTEXT));
}

TEST_F(ContextTest, AddingAWordTwiceKeepsOneIndexAndOneValue) {
  NodeId ctx = context_with({"ctx-a", "ctx-b"});
  // Re-adding a held word returns its existing index and appends nothing. The uppercase spelling
  // lands on index 1 too, because add_word matches without regard to case.
  EXPECT_EQ(context::add_word(ctx, symbol::make("ctx-b")), 1);
  EXPECT_EQ(context::add_word(ctx, symbol::make("CTX-B")), 1) << "adding is case-insensitive";
  EXPECT_EQ(context::word_count(ctx), 2u);
  // The values buffer keeps one cell per word, so the two duplicate adds grow neither the word
  // list nor the values.
  EXPECT_EQ(memory::buffer_of(context::values_node(ctx))->cell_count(), 2u);
}

TEST_F(ContextTest, FindingWordsExactlyOrIgnoringCase) {
  NodeId ctx = context_with({"ctx-find"});
  uint32_t lower = symbol::make("ctx-find");
  uint32_t upper = symbol::make("CTX-FIND");
  // The third argument chooses case-insensitive matching when true. The exact lookup of the
  // lowercase symbol and the loose lookup of the uppercase one both reach index 0.
  EXPECT_EQ(context::find_word(ctx, lower, false), 0);
  EXPECT_EQ(context::find_word(ctx, upper, true), 0);
  // With exact matching, the uppercase symbol is a different word, and a miss answers -1.
  EXPECT_EQ(context::find_word(ctx, upper, false), -1);
  EXPECT_EQ(context::find_word(ctx, symbol::make("ctx-missing"), true), -1);
}

TEST_F(ContextTest, FindWordInAddsTheMissingWordAndAnswersMinusOne) {
  NodeId ctx = context_with({"ctx-x"});
  // Seeded with a value find_word_in cannot produce, so the check below shows the out-parameter
  // was written.
  int32_t added = -7;
  // A missing word is appended, and the call still answers -1. The caller learns the new index
  // (here 1) only through the out-parameter.
  EXPECT_EQ(context::find_word_in(ctx, symbol::make("ctx-y"), true, &added), -1);
  EXPECT_EQ(added, 1);
  Cell* word_cell = context::word_at(ctx, 1);
  // An added word cell points back at its context in data1, holds the symbol in data2 and holds
  // its own index in data3.
  EXPECT_EQ(word_cell->data1, ctx);
  EXPECT_EQ(word_cell->data2, symbol::make("ctx-y"));
  EXPECT_EQ(word_cell->data3, 1u);
  // The second lookup finds the word that the first lookup added and answers its index.
  EXPECT_EQ(context::find_word_in(ctx, symbol::make("ctx-y"), true, &added), 1);
}

TEST_F(ContextTest, AContextGrowsFarPastItsFirstCapacity) {
  // Capacity 2 is far below the 500 words added, so the word table and the values buffer must both
  // grow many times over.
  NodeId ctx = context::create(2, false, false, 0, context::kObjectKind);
  std::vector<uint32_t> symbols;
  for (int i = 0; i < 500; ++i) {
    symbols.push_back(symbol::make("ctx-grow-" + std::to_string(i)));
    // ASSERT stops the loop at the first wrong index. Indices must follow insertion order through
    // every growth step.
    ASSERT_EQ(context::add_word(ctx, symbols.back()), i);
    // put_value finds the slot by symbol, so each value follows its word even after the buffers
    // are moved by growth.
    context::put_value(ctx, symbols.back(), integer::make(i * 10));
  }
  EXPECT_EQ(context::word_count(ctx), 500u);
  EXPECT_EQ(memory::buffer_of(context::values_node(ctx))->cell_count(), 500u) << "one value per word";
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(context::find_word(ctx, symbols[i], false), i);
    // Reads back through value_slot after all growth, for example the word at index 42 holds 420.
    ASSERT_EQ(integer::get(*context::value_slot(ctx, symbols[i])), i * 10);
  }
}

TEST_F(ContextTest, MakeFromWordsTakesEveryWordKindButSetWordsOnceEach) {
  // Words, a case variant, set-, get-, lit-words, a refinement, an issue and an integer. Only
  // ctx-a (with CTX-A folded onto it), ctx-c, ctx-d and ctx-e become words: the set-word, the
  // issue and the integer add nothing.
  Cell spec = block_of({loose_word("ctx-a"), loose_word("CTX-A"), loose_word("ctx-b", TYPE_SET_WORD),
                        loose_word("ctx-c", TYPE_GET_WORD), loose_word("ctx-d", TYPE_LIT_WORD),
                        loose_word("ctx-e", TYPE_REFINEMENT), loose_word("ctx-f", TYPE_ISSUE),
                        integer::make(1)});
  NodeId ctx = context::make_from_words(&spec, false, false, context::kFunctionKind);
  ASSERT_EQ(context::word_count(ctx), 4u);
  const char* expected[] = {"ctx-a", "ctx-c", "ctx-d", "ctx-e"};
  // Names are checked in spec order, which shows the skipped cells leave no gaps in the indices.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(symbol::name(context::word_at(ctx, i)->data2), expected[i]);
  EXPECT_EQ(memory::buffer_of(context::values_node(ctx))->cell_count(), 4u);
  // Each value of a context built from a spec starts unset.
  EXPECT_TRUE(context::values_head(ctx)[3].is(TYPE_UNSET));
}

TEST_F(ContextTest, AStackContextHasNoValuesUntilACallRuns) {
  Cell spec = block_of({loose_word("ctx-arg")});
  // The first flag true makes the context live on the stack, so it has no heap values buffer.
  NodeId ctx = context::make_from_words(&spec, true, false, context::kFunctionKind);
  EXPECT_TRUE(context::on_stack(ctx));
  EXPECT_EQ(context::values_head(ctx), nullptr);
  Cell word_cell = *context::word_at(ctx, 0);
  // Without a running call there is no slot to read or write. Reading and writing raise different
  // errors, and both are pinned here.
  EXPECT_EQ(catch_error([&] { context::get(&word_cell); }), ErrorId::script_not_in_context);
  EXPECT_EQ(catch_error([&] { context::set(&word_cell, integer::make(1)); }), ErrorId::script_not_defined);

  // A running call: the values are the arguments on the stack.
  stack::Guard guard;
  // The pushed cell stands as the call's first argument, so word index 0 reads it.
  Cell* argument = stack::push(integer::make(5));
  // Saved so the context can be detached from the stack again before the guard pops the argument.
  uint32_t saved = context::values_reference(ctx);
  // Pointing the values reference at the stack slot makes values_head address the pushed argument.
  // Word 0 then resolves to 5.
  context::set_values_reference(ctx, context::stack_reference(argument));
  EXPECT_EQ(integer::get(*context::get(&word_cell)), 5);
  context::set(&word_cell, integer::make(6));
  // set writes through to the stack cell itself, not into a copy.
  EXPECT_EQ(integer::get(*argument), 6);
  // Restoring the saved reference puts the context back in its no-call state, with no values head
  // again.
  context::set_values_reference(ctx, saved);
  EXPECT_EQ(context::values_head(ctx), nullptr);
}

TEST_F(ContextTest, CopyRebindsTheWordsToTheNewContext) {
  NodeId source = context_with({"ctx-p", "ctx-q"});
  context::put_value(source, symbol::make("ctx-p"), integer::make(1));
  // The owner cell holds the context in data1; copy replaces that field with the new context.
  Cell owner = make_cell(TYPE_OBJECT, source, 0, 0);
  NodeId copy = context::copy(&owner, context::kObjectKind);
  EXPECT_NE(copy, source);
  EXPECT_EQ(owner.data1, copy);
  ASSERT_EQ(context::word_count(copy), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    // Each copied word cell is rebound: data1 names the copy while the symbol is kept.
    EXPECT_EQ(context::word_at(copy, i)->data1, copy);
    EXPECT_EQ(context::word_at(copy, i)->data2, context::word_at(source, i)->data2);
  }
  // The source held 1 at index 0, but copy gives fresh unset values and copies none of them.
  EXPECT_TRUE(context::values_head(copy)[0].is(TYPE_UNSET)) << "values are the caller's to copy";
  context::add_word(copy, symbol::make("ctx-r"));
  // A word added to the copy does not show up in the source, so the two word lists are not shared
  // storage.
  EXPECT_EQ(context::word_count(source), 2u) << "the copy's table is its own";
}

TEST_F(ContextTest, AWordAlreadyHeldGrowsNoTableAtItsBound) {
  // A copy's table is at its bound and shares its buckets: setting one of
  // its own words (any spelling) must neither grow nor unshare them, and a
  // new word must still find room.
  NodeId source = context_with({"ctx-b0", "ctx-b1", "ctx-b2", "ctx-b3", "ctx-b4", "ctx-b5"});
  // Adds words until the table's occupied count reaches its upper bound. New names continue the
  // series by current count, so with 6 words the next one is ctx-b6.
  while (hash_table::occupied(context::words_table(source)) < hash_table::upper(context::words_table(source)))
    context::add_word(source, symbol::make("ctx-b" + std::to_string(context::word_count(source))));
  const uint32_t held = context::word_count(source);
  Cell owner = make_cell(TYPE_OBJECT, source, 0, 0);
  NodeId copy = context::copy(&owner, context::kObjectKind);
  const NodeId table = context::words_table(copy);
  // Bucket count before the re-adds, to show that they trigger no growth.
  const int32_t buckets = hash_table::buckets(table);
  ASSERT_EQ(hash_table::occupied(table), hash_table::upper(table));
  // Held words return their indices, 1 and 3, even in another case. The bucket count stays as it
  // was.
  EXPECT_EQ(context::add_word(copy, symbol::make("ctx-b1")), 1);
  EXPECT_EQ(context::add_word(copy, symbol::make("CTX-B3")), 3);
  EXPECT_EQ(hash_table::buckets(table), buckets);
  EXPECT_EQ(context::word_count(copy), held);
  const uint32_t fresh = symbol::make("ctx-b-new");
  int32_t added = -1;
  // A new word in a full table must force growth. find_word_in answers -1 and reports the new
  // index, equal to the former word count.
  EXPECT_EQ(context::find_word_in(copy, fresh, true, &added), -1);
  EXPECT_EQ(added, static_cast<int32_t>(held));
  EXPECT_GT(hash_table::buckets(table), buckets);
  for (uint32_t i = 0; i < held; ++i)
    EXPECT_EQ(context::find_word(copy, context::word_at(source, i)->data2, false), static_cast<int32_t>(i));
  EXPECT_EQ(context::find_word(copy, fresh, false), static_cast<int32_t>(held));
  EXPECT_EQ(context::find_word(source, fresh, false), -1) << "the source's table keeps its words";
}

TEST_F(ContextTest, BindingANestedBlockBindsKnownWordsAtEveryLevel) {
  NodeId ctx = context_with({"bind-foo", "bind-bar", "bind-baz"});
  // A word already bound by the global_word helper, whose symbol ctx does not hold, so bind must
  // leave its binding alone.
  Cell outside = global_word("bind-other");
  Cell paren = block_of({loose_word("bind-baz", TYPE_GET_WORD)}, TYPE_PAREN);
  Cell path = block_of({loose_word("bind-bar"), loose_word("bind-foo", TYPE_REFINEMENT)}, TYPE_PATH);
  Cell inner = block_of({loose_word("bind-bar", TYPE_SET_WORD), paren, path});
  // The lit-word is in upper case, and the issue has a spelling that ctx holds. These probe case
  // folding and the kinds bind skips.
  Cell outer = block_of({loose_word("BIND-FOO", TYPE_LIT_WORD), inner, outside, loose_word("bind-foo", TYPE_ISSUE)});

  // Binds every matching word through nested blocks, parens and paths. The last argument is false
  // here; with true the self word is bound as well, as shown further down.
  context::bind(&outer, ctx, false);

  struct Expect {
    const Cell* cell;
    uint32_t index;
  };
  // The expected context index per cell. BIND-FOO folds to 0, the set-word bind-bar to 1, the
  // paren's get-word to 2, and the path's word and refinement to 1 and 0.
  const Expect bound[] = {
      {&cell_at(outer, 0), 0}, {&cell_at(inner, 0), 1}, {&cell_at(paren, 0), 2},
      {&cell_at(path, 0), 1},  {&cell_at(path, 1), 0},
  };
  for (const Expect& e : bound) {
    EXPECT_EQ(e.cell->data1, ctx) << symbol::name(e.cell->data2);
    EXPECT_EQ(e.cell->data3, e.index) << symbol::name(e.cell->data2);
  }
  EXPECT_EQ(cell_at(outer, 2).data1, outside.data1) << "an unknown word keeps its binding";
  EXPECT_EQ(cell_at(outer, 2).data3, outside.data3);
  // The issue's data1 stays 0 although ctx holds bind-foo.
  EXPECT_EQ(cell_at(outer, 3).data1, 0u) << "issues are never bound";
  // Without the add flag, binding never grows the context.
  EXPECT_EQ(context::word_count(ctx), 3u);
}

TEST_F(ContextTest, BindingCanAddTheWordsTheContextLacks) {
  NodeId ctx = context_with({"bind-known"});
  Cell block = block_of({loose_word("bind-known"), loose_word("bind-new"), loose_word("bind-new", TYPE_SET_WORD)});
  // The trailing true lets bind add missing words. bind-new is appended at index 1, and its
  // set-word form binds to that same word.
  context::bind(&block, ctx, false, true);
  EXPECT_EQ(context::word_count(ctx), 2u);
  EXPECT_EQ(cell_at(block, 1).data1, ctx);
  EXPECT_EQ(cell_at(block, 1).data3, 1u);
  EXPECT_EQ(cell_at(block, 2).data3, 1u) << "both spellings share the added word";
  // The added word also gets a value cell, keeping one value per word.
  EXPECT_EQ(memory::buffer_of(context::values_node(ctx))->cell_count(), 2u);
}

TEST_F(ContextTest, SpellingsThatDifferByCaseBindToOneWord) {
  NodeId ctx = context_with({"bind-case"});
  Cell block = block_of({loose_word("bind-case"), loose_word("Bind-Case")});
  context::bind(&block, ctx, false);
  EXPECT_EQ(cell_at(block, 0).data3, 0u);
  EXPECT_EQ(cell_at(block, 1).data3, 0u);
  EXPECT_EQ(cell_at(block, 1).data1, ctx);
}

TEST_F(ContextTest, ABlockThatContainsItselfBindsWithoutLooping) {
  NodeId ctx = context_with({"bind-loop"});
  Cell block = block_of({loose_word("bind-loop")});
  // The block now holds itself. A walk without cycle tracking would recurse forever here.
  append_value(&block, block);
  context::bind(&block, ctx, false);
  EXPECT_EQ(cell_at(block, 0).data1, ctx);
  // The cycle stack is pushed per block entered and must be fully popped after the walk.
  EXPECT_EQ(cycles::size(), 0u) << "the walk leaves the cycle stack as it found it";
}

TEST_F(ContextTest, NestingDeeperThanTheCycleStackIsRefused) {
  NodeId ctx = context_with({"bind-deep"});
  Cell block = block_of({loose_word("bind-deep")});
  // Wraps the block kCapacity + 5 times, deeper than the cycle stack can record.
  for (uint32_t i = 0; i < cycles::kCapacity + 5; ++i) block = block_of({block});
  // bind raises internal_too_deep instead of overflowing the cycle stack.
  EXPECT_EQ(catch_error([&] { context::bind(&block, ctx, false); }), ErrorId::internal_too_deep);
  // Even when bind raises, the cycle stack is left empty.
  EXPECT_EQ(cycles::size(), 0u);
}

TEST_F(ContextTest, SelfReadsAsTheOwnerOfTheContext) {
  NodeId ctx = context_with({"self-field"});
  *context::self_cell(ctx) = integer::make(99);
  // The self cell was set to 99 directly. Binding with the third argument true then ties the plain
  // word self to that cell.
  Cell block = block_of({loose_word("self"), loose_word("self", TYPE_GET_WORD)});
  context::bind(&block, ctx, true);
  EXPECT_EQ(cell_at(block, 0).data1, ctx);
  // Self is bound with index -1, read as signed, which get resolves to the self cell and not to a
  // word slot.
  EXPECT_EQ(static_cast<int32_t>(cell_at(block, 0).data3), -1);
  EXPECT_EQ(integer::get(*context::get(&cell_at(block, 0))), 99);
  // The get-word spelled self does not get this binding; only the plain word form does.
  EXPECT_NE(cell_at(block, 1).data1, ctx) << "only a word! spelled self is special";
}

TEST_F(ContextTest, ReadingAnUnresolvedWordRaisesNoValue) {
  NodeId ctx = context_with({"get-x"});
  // Index -1 marks the word as unresolved in ctx. get looks up get-y there, finds nothing, and
  // raises script_no_value.
  Cell word_cell = word::make_value(symbol::make("get-y"), ctx, -1);
  EXPECT_EQ(catch_error([&] { context::get(&word_cell); }), ErrorId::script_no_value);
  Cell unbound = loose_word("get-z");
  // Index 0 with no context means there is no slot at all, a different error from a word ctx
  // lacks.
  unbound.data3 = 0;
  EXPECT_EQ(catch_error([&] { context::get(&unbound); }), ErrorId::script_not_defined)
      << "a word bound to no context has no slot";
}

TEST_F(ContextTest, SettingAWordMissingFromItsContextAddsIt) {
  NodeId ctx = context_with({"set-a"});
  Cell word_cell = word::make_value(symbol::make("set-new"), ctx, -1);
  // set adds a missing word to its context, here at index 1. It also writes that index back into
  // the word cell, so later reads go straight to the slot.
  context::set(&word_cell, integer::make(42));
  EXPECT_EQ(word_cell.data3, 1u);
  EXPECT_EQ(context::word_count(ctx), 2u);
  EXPECT_EQ(integer::get(*context::get(&word_cell)), 42);
}

TEST_F(ContextTest, AssigningAnObjectFieldMarksItsWord) {
  NodeId object = context_with({"field-a", "field-b"}, context::kObjectKind);
  NodeId plain = context_with({"field-a"}, context::kGlobalKind);
  Cell in_object = word::make_value(symbol::make("field-b"), object, 1);
  Cell in_plain = word::make_value(symbol::make("field-a"), plain, 0);
  // Both assignments go through set; only the object-kind context marks the assigned word's cell.
  context::set(&in_object, integer::make(1));
  context::set(&in_plain, integer::make(1));
  // Only the word written (index 1) gets kFieldSet. Its untouched sibling and the word of the
  // global-kind context stay unmarked.
  EXPECT_EQ(context::word_at(object, 0)->header & flags::kFieldSet, 0u);
  EXPECT_NE(context::word_at(object, 1)->header & flags::kFieldSet, 0u);
  EXPECT_EQ(context::word_at(plain, 0)->header & flags::kFieldSet, 0u);
}

TEST_F(ContextTest, AddSetWordsReportsWhetherTheContextGrew) {
  NodeId ctx = context_with({"sw-a"});
  Cell block = block_of({loose_word("sw-a", TYPE_SET_WORD), loose_word("sw-b"), loose_word("sw-c", TYPE_SET_WORD)});
  // Answers true because sw-c was added. sw-a was held already, and sw-b is a plain word, so it is
  // ignored.
  EXPECT_TRUE(context::add_set_words(ctx, &block));
  EXPECT_EQ(context::word_count(ctx), 2u) << "only set-words are added";
  // A second pass finds every set-word held and reports no growth.
  EXPECT_FALSE(context::add_set_words(ctx, &block));
  Cell past_tail = block;
  // A block cell's data1 is its index, so 99 starts past the last cell and the walk sees nothing.
  past_tail.data1 = 99;
  EXPECT_FALSE(context::add_set_words(ctx, &past_tail)) << "an index past the tail adds nothing";
}

TEST_F(ContextTest, AddFieldKeepsTheFirstValue) {
  NodeId ctx = context_with({});
  uint32_t field = symbol::make("af-field");
  context::add_field(ctx, field, integer::make(1));
  // The second add_field of the same symbol keeps the first value, 1, and does not overwrite it.
  context::add_field(ctx, field, integer::make(2));
  EXPECT_EQ(integer::get(*context::value_slot(ctx, field)), 1);
}

TEST_F(ContextTest, SetIntegerResolvesAnUnresolvedWord) {
  NodeId ctx = context_with({"si-a", "si-b"});
  Cell word_cell = word::make_value(symbol::make("si-b"), ctx, -1);
  // set_integer resolves the unresolved index by looking up si-b, writes 1 back to the word, and
  // stores 7 in values slot 1.
  context::set_integer(ctx, &word_cell, 7);
  EXPECT_EQ(word_cell.data3, 1u);
  EXPECT_EQ(integer::get(context::values_head(ctx)[1]), 7);
}

TEST_F(ContextTest, GlobalCaseVariantsShareTheCanonicalValue) {
  uint32_t lower = symbol::make("glob-var");
  uint32_t upper = symbol::make("Glob-Var");
  Cell lower_word = global_word("glob-var");
  // The lowercase spelling is the canonical global word and now holds 3.
  context::set(&lower_word, integer::make(3));
  // An exact lookup of the mixed-case spelling adds a word cell of its own. Its data3 still points
  // at the lowercase word's value slot.
  Cell* variant = context::add_global(upper, false, false);
  EXPECT_EQ(variant->data2, upper) << "an exact lookup adds the variant's own word";
  EXPECT_EQ(variant->data3, lower_word.data3) << "whose index names the canonical slot";
  Cell read;
  // Reading through the variant's symbol yields the canonical value, 3.
  context::global_value(upper, &read);
  EXPECT_EQ(integer::get(read), 3);
  // The call with both flags true finds the same variant. The lowercase symbol answers its own
  // word, not a variant.
  Cell* copied = context::add_global(upper, true, true);
  EXPECT_EQ(copied->data2, upper);
  EXPECT_EQ(copied->data3, lower_word.data3);
  EXPECT_EQ(context::add_global(lower, true, true)->data2, lower);
}

TEST_F(ContextTest, PutValueAndValueSlotUseTheGlobalContextForStackContexts) {
  uint32_t name = symbol::make("pv-global");
  // The value is placed in the global context, not in the function context looked up below.
  context::put_value(context::global(), name, integer::make(11));
  Cell spec = block_of({loose_word("pv-arg")});
  NodeId function_context = context::make_from_words(&spec, true, false, context::kFunctionKind);
  // A stack context has no values of its own, so value_slot falls back to the global context and
  // finds 11 there.
  ASSERT_NE(context::value_slot(function_context, name), nullptr);
  EXPECT_EQ(integer::get(*context::value_slot(function_context, name)), 11);
  // A symbol with no global word yields a null slot and no error.
  EXPECT_EQ(context::value_slot(context::global(), symbol::make("pv-absent")), nullptr);
}


// Two trees of blocks alike, cell for cell, compared as bind leaves them.
void expect_same_cells(const Cell& a, const Cell& b) {
  // data2 of a block cell names its series node, so both counts come from the buffers behind a and
  // b.
  const uint32_t count = memory::buffer_of(a.data2)->cell_count();
  ASSERT_EQ(count, memory::buffer_of(b.data2)->cell_count());
  for (uint32_t i = 0; i < count; ++i) {
    const Cell& x = memory::buffer_of(a.data2)->cells()[i];
    const Cell& y = memory::buffer_of(b.data2)->cells()[i];
    // Headers must match before the data fields mean the same thing. ASSERT stops at the first
    // mismatch, since the later cells would be misaligned.
    ASSERT_EQ(x.header, y.header) << i;
    // Only blocks and parens are walked into. Paths and all other cells compare by their three
    // data words.
    if (x.is(TYPE_BLOCK) || x.is(TYPE_PAREN)) {
      expect_same_cells(x, y);
      continue;
    }
    EXPECT_EQ(x.data1, y.data1) << i << " " << symbol::name(x.data2);
    EXPECT_EQ(x.data2, y.data2) << i;
    EXPECT_EQ(x.data3, y.data3) << i << " " << symbol::name(x.data2);
  }
}

// A spec-like tree: set-words and words of the layout, self, a global
// word, a word the old context gained after the layout, and the layout's
// spelling bound elsewhere in a nested block.
Cell moved_tree(NodeId from, NodeId elsewhere) {
  // A word of the layout's spelling bound by hand to another context at index 0.
  Cell stray = loose_word("mv-y");
  stray.data1 = elsewhere;
  stray.data3 = 0;
  Cell late = loose_word("mv-late");
  Cell inner = block_of({loose_word("mv-x"), loose_word("self"), stray, loose_word("mv-late")}, TYPE_PAREN);
  Cell tree = block_of({loose_word("mv-x", TYPE_SET_WORD), global_word("mv-global"), inner,
                        loose_word("MV-Y", TYPE_SET_WORD), loose_word("self"), late});
  // bind rebinds every word from holds, including the stray one, and binds self with the third
  // argument true. mv-late stays loose since from lacks it.
  context::bind(&tree, from, true);
  return tree;
}

TEST_F(ContextTest, MovingBindingsBindsAsBindWould) {
  NodeId from = context_with({"mv-x", "mv-y"});
  NodeId elsewhere = context_with({"mv-other"});
  // Both trees bound to `from` alike, then the stray word of each set
  // apart (bind bound it too) and `from` given a word the layout lacks.
  Cell by_bind = moved_tree(from, elsewhere);
  Cell by_move = moved_tree(from, elsewhere);
  for (const Cell* tree : {&by_bind, &by_move}) {
    Cell inner = cell_at(*tree, 2);
    // inner is a copy of the paren cell, but cell_at reaches into the buffer it shares with the
    // tree, so this write lands in the tree itself.
    cell_at(inner, 2).data1 = elsewhere;
    cell_at(inner, 2).data3 = 0;
  }
  // from gains mv-late at index 2, past the two-word layout. The loose mv-late cells are then
  // bound to it by bind_word.
  context::add_word(from, symbol::make("mv-late"));
  for (const Cell* tree : {&by_bind, &by_move}) {
    Cell inner = cell_at(*tree, 2);
    context::bind_word(from, &cell_at(*tree, 5));
    context::bind_word(from, &cell_at(inner, 3));
  }
  // A new context with the same two-word layout as from's start, and no mv-late.
  NodeId to = context_with({"mv-x", "mv-y"});
  context::bind(&by_bind, to, true);
  // Moves only words bound to from within its first 2 indices, using to's spelling filter. The
  // result must match a full bind to to.
  context::rebind_moved(&by_move, from, to, 2, context::spelling_filter(to));
  expect_same_cells(by_bind, by_move);
  EXPECT_EQ(cell_at(by_move, 0).data1, to);
  // The stray word bound elsewhere still has a layout spelling, so it is looked up and bound to
  // to, as bind would.
  EXPECT_EQ(cell_at(cell_at(by_move, 2), 2).data1, to) << "a layout spelling bound elsewhere is looked up";
  // mv-late lies past the layout and to lacks it, so it keeps its binding to from.
  EXPECT_EQ(cell_at(by_move, 5).data1, from) << "a word the new context lacks stays where it was";
  EXPECT_EQ(cycles::size(), 0u);
}

// A method's body: a word of the object and one of the function that
// shares an object field's spelling, self, a refinement and a get-word of
// the object's words, a global word, and a nested paren holding them again.
TEST_F(ContextTest, CopyBoundPairBindsAsBindingToTheObjectThenTheFunction) {
  NodeId object = context_with({"bp-x", "bp-y"});
  NodeId function = context_with({"bp-y", "bp-arg"}, context::kFunctionKind);
  Cell inner = block_of({loose_word("bp-arg"), loose_word("self"), loose_word("bp-x", TYPE_GET_WORD)}, TYPE_PAREN);
  Cell body = block_of({loose_word("bp-x", TYPE_SET_WORD), loose_word("bp-y"), global_word("bp-global"), inner,
                        loose_word("self"), loose_word("bp-x", TYPE_REFINEMENT), loose_word("bp-arg")});
  // Deep clone, so the two binds below change only the clone and leave body untouched.
  Cell by_walks = *block::clone(&body, true, true);
  root::keep(by_walks);
  context::bind(&by_walks, object, true);
  // Binding to the object first and then to the function lets the function's bp-y override the
  // object's field of that spelling.
  context::bind(&by_walks, function, false);
  // copy_bound_pair must give in one call what clone, bind to object, and bind to function give in
  // three steps.
  Cell by_pair = *context::copy_bound_pair(&body, object, function);
  root::keep(by_pair);
  expect_same_cells(by_walks, by_pair);
  EXPECT_EQ(cell_at(by_pair, 1).data1, function) << "the function's word wins over the object's field";
  EXPECT_EQ(cell_at(by_pair, 4).data1, object);
  // self in the copy is tied to the object but carries kUnresolved as its index.
  EXPECT_EQ(cell_at(by_pair, 4).data3, word::kUnresolved);
  EXPECT_NE(cell_at(body, 0).data1, object) << "the source is left as it was";
  EXPECT_EQ(cycles::size(), 0u);
}

// A body copied for an object, then the copy copied for the next object,
// and so on (objects made from objects made so): each copy is bound as
// copying the last one by the walk binds it, also once the copy in hand
// had a word of the object bound elsewhere, a global word bound to
// another context, or a nested block changed.
TEST_F(ContextTest, CopiesOfCopiesBindAsTheWalkBindsThem) {
  // Fresh contexts each round, so no round's copy can reach the contexts of the round before it.
  const auto object_words = [] { return context_with({"cc-x", "cc-y"}); };
  const auto function_words = [] { return context_with({"cc-arg", "cc-t"}, context::kFunctionKind); };
  NodeId elsewhere = context_with({"cc-x", "cc-global"});
  NodeId other_object = context_with({"cc-x"});
  Cell inner = block_of({loose_word("cc-arg"), loose_word("self"), loose_word("cc-x", TYPE_GET_WORD)}, TYPE_PAREN);
  Cell body = block_of({loose_word("cc-t", TYPE_SET_WORD), loose_word("cc-y"), global_word("cc-global"), inner,
                        loose_word("self"), loose_word("cc-x")});
  root::keep(body);
  // The source is copied a few times first, as a prototype's methods are
  // for the first objects made from it; then each copy is copied in turn.
  Cell last = body;
  for (int round = 0; round < 12; ++round) {
    // The first three rounds copy the untouched body. From round 3 on, each round copies the
    // previous round's result.
    if (round < 3) last = body;
    if (round == 5) {
      // A word the walk binds, bound elsewhere in the copy in hand.
      context::bind(&last, other_object, false);
      EXPECT_EQ(cell_at(last, 5).data1, other_object);
    } else if (round == 7) {
      // A global word (the walk leaves it) bound elsewhere.
      Cell global = global_word("cc-global");
      global.data1 = elsewhere;
      // Index 1 is where cc-global sits in elsewhere. The global cell thus points at a real slot
      // of a context neither pair member holds.
      global.data3 = 1;
      memory::buffer_of(last.data2)->cells()[2] = global;
    } else if (round == 9) {
      Cell nested = cell_at(last, 3);
      // Adds a layout word to the nested paren as its fourth cell. The paren cell copy still
      // shares the buffer, so the tree sees the change.
      append_value(&nested, loose_word("cc-y"));
    }
    NodeId object = object_words();
    NodeId function = function_words();
    Cell by_walks = *block::clone(&last, true, true);
    root::keep(by_walks);
    context::bind(&by_walks, object, true);
    context::bind(&by_walks, function, false);
    Cell by_pair = *context::copy_bound_pair(&last, object, function);
    root::keep(by_pair);
    expect_same_cells(by_walks, by_pair);
    // cc-x is bound to the new object even when the copy in hand had it bound to other_object.
    EXPECT_EQ(cell_at(by_pair, 5).data1, object) << round;
    EXPECT_EQ(cell_at(by_pair, 0).data1, function) << round;
    if (round >= 7) {
      // From round 7 on, the cell keeps the elsewhere binding through every later copy.
      EXPECT_EQ(cell_at(by_pair, 2).data1, elsewhere) << "a word neither context has stays where it was";
    }
    if (round >= 9) {
      EXPECT_EQ(cell_at(cell_at(by_pair, 3), 3).data1, object) << "the word written in is bound";
    }
    // The next round copies this result, building a chain of copies.
    last = by_pair;
  }
  EXPECT_EQ(cycles::size(), 0u);
}

TEST_F(ContextTest, MovingAgainReplaysTheLastWalkUntilACellChanges) {
  NodeId first = context_with({"mv-x", "mv-y"});
  // Passing first twice makes the stray word start bound to first itself.
  Cell by_bind = moved_tree(first, first);
  Cell by_move = moved_tree(first, first);
  // Carries what rebind_moved learned in one round into the next, letting later rounds replay the
  // last walk.
  context::MovedCells record;
  NodeId from = first;
  for (int round = 0; round < 4; ++round) {
    NodeId to = context_with({"mv-x", "mv-y"});
    if (round == 2) {
      // A word of the layout written into a nested block of both trees.
      for (const Cell* tree : {&by_bind, &by_move}) {
        Cell inner = cell_at(*tree, 2);
        // Appends mv-y as the paren's fifth cell in both trees at once, so a recorded walk no
        // longer matches the tree.
        append_value(&inner, loose_word("mv-y"));
      }
    }
    context::bind(&by_bind, to, true);
    // Each round moves from the previous round's context to a fresh one, comparing the result with
    // a full bind.
    context::rebind_moved(&by_move, from, to, 2, context::spelling_filter(to), &record);
    expect_same_cells(by_bind, by_move);
    if (round >= 2) {
      EXPECT_EQ(cell_at(cell_at(by_move, 2), 4).data1, to) << "the word written in is bound";
    }
    // The next round moves from this round's target.
    from = to;
  }
  // After the rounds, the record holds a known walk.
  EXPECT_TRUE(record.known);
}

// Every word of the list at its index, and none of the others, looked up
// by hashing (the word table's own lookup, whatever the context's size).
void expect_hashed_words(NodeId ctx, const std::vector<uint32_t>& present, const std::vector<uint32_t>& absent) {
  ASSERT_EQ(context::word_count(ctx), present.size());
  for (size_t i = 0; i < present.size(); ++i) {
    int32_t unused = -1;
    // Queries the table directly (case-insensitive, 0) and through find_word. Both must give the
    // index, so the table and the word list agree.
    EXPECT_EQ(hash_table::get_word_index(context::words_table(ctx), present[i], true, 0, &unused),
              static_cast<int32_t>(i));
    EXPECT_EQ(context::find_word(ctx, present[i], true), static_cast<int32_t>(i));
  }
  for (uint32_t symbol : absent) {
    int32_t unused = -1;
    // Every absent symbol must miss both the table and find_word.
    EXPECT_EQ(hash_table::get_word_index(context::words_table(ctx), symbol, true, 0, &unused), -1);
    EXPECT_EQ(context::find_word(ctx, symbol, true), -1);
  }
}

// Contexts made one from the other as objects made again are (a few words,
// which lookups read along, and more, which they hash) hold one set of
// bucket arrays until one of them adds a word: the one adding takes its
// own, and the others still find exactly their words.
TEST_F(ContextTest, ContextsCopiedForObjectsMadeAgainShareBucketsUntilOneAddsAWord) {
  // Runs once with 3 and once with 12 words, covering both lookup paths named above.
  for (const uint32_t count : {3u, 12u}) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) words.push_back(symbol::make("cw-" + std::to_string(i)));
    NodeId source = context::create(count, false, true, 0, context::kObjectKind);
    for (uint32_t symbol : words) context::add_word(source, symbol);
    // A chain: first is copied from source, and second from first.
    const NodeId first = context::copy_words(source, context::kObjectKind);
    const NodeId second = context::copy_words(first, context::kObjectKind);
    // A copy of the kind an object's copy or a rebound method starts from.
    Cell owner = make_cell(TYPE_OBJECT, source, 0, 0);
    const NodeId third = context::copy(&owner, context::kObjectKind);
    // The hash record's slots identify the bucket arrays, so equal slots mean shared arrays.
    const auto slots_of = [](NodeId ctx) { return hash_table::record_of(context::words_table(ctx))->slots; };
    EXPECT_EQ(slots_of(first), slots_of(source));
    EXPECT_EQ(slots_of(second), slots_of(source));
    EXPECT_EQ(slots_of(third), slots_of(source));

    const uint32_t added = symbol::make("cw-added");
    const uint32_t later = symbol::make("cw-later");
    // second appends the word at index count and must stop sharing the arrays.
    EXPECT_EQ(context::add_word(second, added), static_cast<int32_t>(count));
    EXPECT_NE(slots_of(second), slots_of(source)) << "the context adding a word takes arrays of its own";
    std::vector<uint32_t> grown = words;
    grown.push_back(added);
    // second finds its added word; first and source, still sharing the old arrays, do not.
    expect_hashed_words(second, grown, {later});
    expect_hashed_words(first, words, {added, later});
    expect_hashed_words(source, words, {added, later});

    // The context the arrays were first made for adds a word too.
    EXPECT_EQ(context::add_word(source, later), static_cast<int32_t>(count));
    std::vector<uint32_t> other = words;
    other.push_back(later);
    expect_hashed_words(source, other, {added});
    expect_hashed_words(first, words, {added, later});
    expect_hashed_words(second, grown, {later});
    // third still holds the original arrays, so it finds only the first count words.
    expect_hashed_words(third, words, {added, later});
    // third adds the same symbol second added, at the same index, in arrays of its own.
    EXPECT_EQ(context::add_word(third, added), static_cast<int32_t>(count));
    expect_hashed_words(third, grown, {later});
    expect_hashed_words(first, words, {added, later});
    // The values buffer grew with the word, count + 1 cells.
    EXPECT_EQ(memory::buffer_of(context::values_node(second))->cell_count(), count + 1) << "one value per word";
  }
}

}  // namespace
TEST_F(ContextTest, ContextsHoldingAnotherStackContextsTableTakeTheirOwnWhenEitherAddsAWord) {
  for (const uint32_t count : {2u, 12u}) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) words.push_back(symbol::make("sw-" + std::to_string(i)));
    // A stack function context with count words, the table later contexts will share.
    NodeId source = context::create(count, true, false, 0, context::kFunctionKind);
    for (uint32_t symbol : words) context::add_word(source, symbol);
    // As a method copy whose body is put off is made: a copy of the
    // context series alone.
    const auto holding = [&](NodeId from) {
      // The context cell is read before copy_series_group, as finish_shared_words needs it to
      // build the copy.
      const Cell from_cell = *context::cell(from);
      NodeId node = 0;
      // Copies the one series node; the node receiving the copy is written through the
      // out-parameter.
      memory::copy_series_group(&from, 1, &node);
      // Builds a context on the copied series that keeps the words table of from and takes the
      // given kind.
      return context::finish_shared_words(node, from_cell, context::kFunctionKind);
    };
    const NodeId first = holding(source);
    const NodeId second = holding(first);
    EXPECT_TRUE(context::on_stack(first));
    EXPECT_EQ(context::kind(second), context::kFunctionKind);
    // Both first and second, the copy of a copy, hold the source's table node itself.
    EXPECT_EQ(context::words_table(first), context::words_table(source));
    EXPECT_EQ(context::words_table(second), context::words_table(source));
    EXPECT_EQ(context::find_word(second, words.back(), false), static_cast<int32_t>(count - 1));
    // Re-adding a held word answers its index and keeps the shared table.
    EXPECT_EQ(context::add_word(second, words[0]), 0) << "a word held already adds nothing";
    EXPECT_EQ(context::words_table(second), context::words_table(source));

    const uint32_t added = symbol::make("sw-added");
    const uint32_t later = symbol::make("sw-later");
    EXPECT_EQ(context::add_word(second, added), static_cast<int32_t>(count));
    // Adding a new word gives second a table of its own.
    EXPECT_NE(context::words_table(second), context::words_table(source));
    // Each word cell of second, old ones included, now points back to second.
    for (uint32_t i = 0; i <= count; ++i) EXPECT_EQ(context::word_at(second, i)->data1, second);
    std::vector<uint32_t> grown = words;
    grown.push_back(added);
    expect_hashed_words(second, grown, {later});
    expect_hashed_words(first, words, {added, later});
    expect_hashed_words(source, words, {added, later});

    // The context the table was made for adds a word: the others keep it as it was.
    EXPECT_EQ(context::add_word(source, later), static_cast<int32_t>(count));
    std::vector<uint32_t> other = words;
    other.push_back(later);
    expect_hashed_words(source, other, {added});
    expect_hashed_words(first, words, {added, later});
    expect_hashed_words(second, grown, {later});
    // A copy of a context holding a shared table has a table of its own.
    const NodeId copied = context::copy_words(first, context::kFunctionKind, true);
    EXPECT_EQ(context::add_word(copied, added), static_cast<int32_t>(count));
    expect_hashed_words(copied, grown, {later});
    expect_hashed_words(first, words, {added, later});
    // source moved to a new table when it grew, so first's table is now a different node.
    EXPECT_EQ(context::words_table(first) != context::words_table(source), true);
  }
}

}  // namespace kel
