// The datatype registry: inheritance resolved at registration, the type
// name table. Test types use ids far above the real ones.
#include "runtime/datatype_registry.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kel {
namespace {

// Two separate functions, so the checks below can tell by address which handler a type ended up
// with.
Cell* parent_make(Cell* proto, Cell*, TypeId) { return proto; }
Cell* child_make(Cell* proto, Cell*, TypeId) { return proto; }
int32_t parent_compare(Cell*, Cell*, int32_t) { return 0; }

TEST(Registry, ChildInheritsWhatItMarksAndParentAnswers) {
  DatatypeRecord parent(240, 0, "parent!");
  parent.handle<Action::make>(parent_make).handle<Action::compare>(parent_compare);
  register_datatype(parent);

  // The child marks make, compare and append as inherited, and the parent only handles the first
  // two; so append resolves to the parent's empty entry.
  DatatypeRecord child(241, 240, "child!");
  child.inherit(Action::make).inherit(Action::compare).inherit(Action::append);
  register_datatype(child);

  // Having its own make handler, and marking nothing inherited, keeps the parent's compare from
  // reaching this type.
  DatatypeRecord own(242, 240, "own!");
  own.handle<Action::make>(child_make);  // compare left unsupported
  register_datatype(own);

  EXPECT_EQ(action_handler<Action::make>(241), parent_make);
  EXPECT_EQ(action_handler<Action::compare>(241), parent_compare);
  EXPECT_EQ(action_entry(241, Action::append), nullptr) << "inherits 0 where the parent has 0";
  EXPECT_EQ(action_handler<Action::make>(242), child_make);
  EXPECT_EQ(action_entry(242, Action::compare), nullptr);
}

Cell* parent_negate(Cell* value) { return value; }
Cell* child_negate(Cell* value) { return value; }
Cell parent_leaf(const Cell*) { return Cell{}; }

// A leaf goes with its handler: a child inheriting the handler inherits
// its leaf, one with a handler of its own has none but its own.
TEST(Registry, LeafGoesWithItsHandler) {
  // The parent registers a handler and a leaf for negate; a child inheriting the handler should
  // get this leaf too.
  DatatypeRecord parent(246, 0, "leafy!");
  parent.handle<Action::negate>(parent_negate).leaf<Action::negate>(parent_leaf);
  register_datatype(parent);

  DatatypeRecord heir(247, 246, "heir!");
  heir.inherit(Action::negate);
  register_datatype(heir);

  DatatypeRecord own(248, 246, "own-leaf!");
  own.handle<Action::negate>(child_negate);
  register_datatype(own);

  const auto slot = static_cast<uint32_t>(Action::negate);
  EXPECT_EQ(action_leaf(246, slot), parent_leaf);
  EXPECT_EQ(action_leaf(247, slot), parent_leaf);
  // Its own negate handler came with no leaf, so the parent's leaf must not show through.
  EXPECT_EQ(action_leaf(248, slot), nullptr);
  // Leaves are per action: the parent has none for make.
  EXPECT_EQ(action_leaf(246, static_cast<uint32_t>(Action::make)), nullptr);
  EXPECT_TRUE(action_rows::leafy[slot]);
}

TEST(Registry, InheritWithoutParentStaysUnsupported) {
  DatatypeRecord orphan(243, 0, "orphan!");
  // With parent 0 there is nothing to inherit from, so form stays null.
  orphan.inherit_rest();
  register_datatype(orphan);
  EXPECT_EQ(action_entry(243, Action::form), nullptr);
}

TEST(Registry, HighestIdOnlyGrows) {
  register_datatype(DatatypeRecord(245, 0, "high!"));
  // A greater-or-equal check, since other tests in this process may register higher ids such as
  // 248.
  EXPECT_GE(highest_registered_type(), 245u);
  TypeId highest = highest_registered_type();
  register_datatype(DatatypeRecord(239, 0, "low!"));
  EXPECT_EQ(highest_registered_type(), highest);
}

TEST(Registry, TypeNamesKeepTheirLengthWithoutTheBang) {
  // Booting registers the real types, whose names the checks below read.
  testing::boot();
  EXPECT_STREQ(type_name(TYPE_LOGIC).name, "logic!");
  // The length counts "logic" without its bang: 5, not 6.
  EXPECT_EQ(type_name(TYPE_LOGIC).length, 5u);
  EXPECT_STREQ(datatype_name(TYPE_POINT3D), "point3D!");
  EXPECT_STREQ(datatype_name(TYPE_EVENT), "event!");
  EXPECT_EQ(datatype_name(0), nullptr);
  EXPECT_STREQ(action_word(Action::even_q), "even?");
  EXPECT_EQ(action_word(Action::eval_path), nullptr);
}

}  // namespace
}  // namespace kel
