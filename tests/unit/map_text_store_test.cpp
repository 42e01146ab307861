// map!: a store's lookup of a text key (hash_table::find_text_for_store),
// which answers from the key's first bucket when it can, checked against
// the general lookup (find_map_entry with removed entries) over a seeded
// run of puts, puts under /case and removals of short keys that differ in
// letter case, collide in small tables, and include keys outside ASCII and
// of wider characters: the same entry, and for a key absent the same hash
// and the same bucket for the insertion.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "block_helpers.h"
#include "datatypes/map.h"
#include "runtime/hash_table.h"
#include "runtime/upcalls.h"

namespace kel {
namespace {

using namespace kel::testing;
using MapTextStores = RuntimeTest;

constexpr int kOn = ActionFrame::kOn;
constexpr int kOff = -1;

void put_in(const Cell& map, const Cell& key, const Cell& value, bool case_sensitive) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  Cell* k = frame.arg(key);
  Cell* v = frame.arg(value);
  handler<Action::put>(TYPE_MAP)(m, k, v, case_sensitive ? kOn : kOff);
}

void remove_key(const Cell& map, const Cell& key) {
  ActionFrame frame;
  Cell* m = frame.arg(map);
  int k = frame.ref(key);
  handler<Action::remove>(TYPE_MAP)(m, kOff, k);
}

// A short key of a few letters in either case, now and then with a byte
// outside ASCII or a wide character, or empty.
std::string random_key(std::mt19937& random) {
  static const char* const kPieces[] = {"a", "A", "b", "B", "ab", "AB", "x", "\xC3\xA9", "\xCE\xB1", "key", "KEY"};
  std::string key;
  const int pieces = static_cast<int>(random() % 4);
  for (int i = 0; i < pieces; ++i) key += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])];
  return key;
}

void expect_same_lookup(const Cell& map, const Cell& key, int32_t op, const std::string& text) {
  const NodeId table = map::table_of(map);
  uint32_t hash = 0, vacant = hash_table::kNoBucket;
  const int64_t general = hash_table::find_map_entry(table, &key, op, true, &hash, &vacant);
  uint32_t store_hash = 0, store_vacant = hash_table::kNoBucket;
  const int64_t store = hash_table::find_text_for_store(table, key, op, &store_hash, &store_vacant);
  ASSERT_EQ(store, general) << text;
  if (general < 0) {
    EXPECT_EQ(store_hash, hash) << text;
    EXPECT_EQ(store_vacant, vacant) << text;
  }
}

TEST_F(MapTextStores, TheStoresLookupAgreesWithTheGeneralOneThroughPutsRemovalsAndGrowth) {
  std::mt19937 random(176);
  for (int round = 0; round < 6; ++round) {
    Cell m = convert<Action::make>(TYPE_MAP, I(round));
    for (int step = 0; step < 400; ++step) {
      const std::string text = random_key(random);
      const Cell key = S(text.c_str());
      expect_same_lookup(m, key, kCmpEqual, text);
      expect_same_lookup(m, key, kCmpStrictEqual, text);
      switch (random() % 4) {
        case 0: remove_key(m, key); break;
        case 1: put_in(m, key, I(step), true); break;
        default: put_in(m, key, I(step), false); break;
      }
      expect_same_lookup(m, key, kCmpEqual, text);
      expect_same_lookup(m, key, kCmpStrictEqual, text);
    }
  }
}

// A store by a key stored in another case overwrites that entry; under
// /case it makes one of its own; a removed entry is revived in place.
TEST_F(MapTextStores, StoresOverwriteReviveOrAddAsTheKeysCaseAsks) {
  Cell m = convert<Action::make>(TYPE_MAP, I(0));
  put_in(m, S("Word"), I(1), false);
  put_in(m, S("WORD"), I(2), false);
  EXPECT_EQ(map::size(m), 1);
  EXPECT_EQ(mold(map::get(m, S("word"), false)), "2");
  put_in(m, S("word"), I(3), true);
  EXPECT_EQ(map::size(m), 2);
  EXPECT_EQ(mold(map::get(m, S("Word"), true)), "2");
  EXPECT_EQ(mold(map::get(m, S("word"), true)), "3");
  remove_key(m, S("Word"));
  EXPECT_EQ(map::size(m), 1);
  put_in(m, S("Word"), I(4), true);
  EXPECT_EQ(map::size(m), 2);
  EXPECT_EQ(memory::buffer_of(m.data2)->cell_count(), 4u);  // revived in place
  EXPECT_EQ(mold(map::get(m, S("Word"), true)), "4");
}

}  // namespace
}  // namespace kel
