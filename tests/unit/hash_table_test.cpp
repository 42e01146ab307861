// Hash tables: sizing, value hashing, hash! duplicate lists, find's short
// road and re-indexing after block edits, map! keys and their kept hashes, the symbol table and context word tables,
// node-keyed tables, the collector entry points and the pointer map.
//
// Tables are built over blocks made here cell by cell. Lookups are checked
// against a linear scan of the same block wherever an edit could leave a
// stale index behind.
#include "runtime/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "datatypes/integer.h"
#include "datatypes/symbol.h"
#include "runtime/actions.h"
#include "runtime/array.h"
#include "runtime/string_units.h"
#include "runtime/series_tail.h"
#include "test_support.h"

namespace kel {
namespace {

namespace ht = hash_table;

using HashTableTest = testing::RuntimeTest;

// --- Builders ------------------------------------------------------------------------

NodeId make_block(const std::vector<Cell>& cells) {
  // Allocates one cell more than the block holds and sets the tail as a byte offset: offset plus
  // count times sizeof(Cell). cell_count() is read back from that tail, so a block of eight
  // integers ends 8 * sizeof(Cell) bytes past its offset.
  NodeId node = memory::alloc_cells(static_cast<uint32_t>(cells.size()) + 1);
  SeriesBuffer* b = memory::buffer_of(node);
  std::copy(cells.begin(), cells.end(), b->cells());
  b->tail = b->offset + static_cast<uint32_t>(cells.size() * sizeof(Cell));
  return node;
}

std::vector<Cell> integers(std::initializer_list<int32_t> values) {
  std::vector<Cell> cells;
  for (int32_t v : values) cells.push_back(integer::make(v));
  return cells;
}

// A string of the given unit holding the code points.
Cell make_text(std::u32string_view text, uint32_t unit, TypeId type = TYPE_STRING) {
  // Room for one code point more than the text; the tail marks only text.size() units, so the
  // extra unit lies past the tail.
  NodeId node = memory::alloc_codepoints(static_cast<uint32_t>(text.size()) + 1, unit);
  SeriesBuffer* b = memory::buffer_of(node);
  // Each code point is written at byte i * unit. With unit 2, "abc" fills bytes 0, 2 and 4, and
  // the tail is offset + 6.
  for (size_t i = 0; i < text.size(); ++i) unicode::put_char(b->head_ptr() + i * unit, unit, text[i]);
  b->tail = b->offset + static_cast<uint32_t>(text.size() * unit);
  // The index, data1, starts at 0 so the whole text is the value; tests that move data1 change
  // where hashing starts.
  return make_cell(type, 0, node, 0);
}

Cell word(TypeId type, std::string_view name) { return make_cell(type, 0, symbol::make(name), 0xFFFFFFFF); }

// The buffer is looked up on each call, so the pointer is good only until the block is next
// expanded or edited.
Cell* cell_at(NodeId block, uint32_t i) { return memory::buffer_of(block)->cells() + i; }
uint32_t length_of(NodeId block) { return memory::buffer_of(block)->cell_count(); }

// Wraps the block in a block! cell, the form ht::init takes for its source, and builds a hash!
// over it. The size is at least one, so an empty block still asks for a table.
NodeId hash_over(NodeId block) {
  Cell cell = make_cell(TYPE_BLOCK, 0, block, 0);
  return ht::init(std::max<uint32_t>(length_of(block), 1), &cell, ht::kHash, 0);
}

// Index of a found cell, -1 for none.
int32_t index_of(NodeId table, Cell* found) {
  // A null answer from the table becomes -1, matching linear_find's answer for "not found".
  if (found == nullptr) return -1;
  // Subtracts from the head of the block the table holds now, not a pointer kept earlier, so the
  // index stays right after inserts have moved the buffer.
  return static_cast<int32_t>(found - memory::buffer_of(ht::block(table))->cells());
}

// Takes last and reverse before op, while ht::find takes op first; the defaults ask for a forward,
// case-insensitive first match with skip 1.
int32_t find_index(NodeId table, Cell value, int32_t from = 0, int32_t skip = 1, bool last = false,
                   bool reverse = false, int32_t op = kCmpEqual) {
  return index_of(table, ht::find(table, &value, from, skip, op, last, reverse));
}

// The answer of find by walking the block.
int32_t linear_find(NodeId block, int32_t value, int32_t from, int32_t skip, bool last, bool reverse) {
  // The value to compare against: it answers what find should answer for an integer key, walking
  // every cell in order and ignoring cells of other types.
  int32_t best = -1;
  auto n = static_cast<int32_t>(length_of(block));
  for (int32_t l = 0; l < n; ++l) {
    const Cell& c = *cell_at(block, static_cast<uint32_t>(l));
    if (!c.is(TYPE_INTEGER) || c.int_at2() != value) continue;
    if (reverse) {
      // Backward from `from`, a cell counts when it lies below `from` at a step of skip. Cells are
      // walked upward, so the last one kept is the nearest below `from`. For from 8, skip 4, it
      // keeps 7 and 3, and answers 3 only if the value is not at 7.
      if (l < from && (from - l - 1) % skip == 0) best = l;
    } else if (l >= from && (l - from) % skip == 0) {
      // Forward: only cells at from, from + skip, ... count. Without last, the first match is
      // kept; with last, every later match overwrites it.
      if (last || best < 0) best = l;
    }
  }
  return best;
}

// Every key of a hash! of integers against the linear scan, forward, last
// and backward from a few places.
void expect_hash_matches_block(NodeId table, int32_t key_range) {
  // The block is read through the table, so the check covers the cells the table is actually
  // indexing after any expansion.
  NodeId block = ht::block(table);
  auto n = static_cast<int32_t>(length_of(block));
  // The loop starts at -1 and ends at key_range, so keys missing from the block are looked up too
  // and must answer -1.
  for (int32_t key = -1; key <= key_range; ++key) {
    // Starts at the head, a third of the way in and the last cell. A reverse find from 0 must
    // always answer -1.
    for (int32_t from : {0, n / 3, n - 1}) {
      ASSERT_EQ(find_index(table, integer::make(key), from), linear_find(block, key, from, 1, false, false))
          << "key " << key << " from " << from;
      ASSERT_EQ(find_index(table, integer::make(key), from, 1, true),
                linear_find(block, key, from, 1, true, false))
          << "last: key " << key << " from " << from;
      ASSERT_EQ(find_index(table, integer::make(key), from, 1, false, true),
                linear_find(block, key, from, 1, false, true))
          << "reverse: key " << key << " from " << from;
    }
  }
}

// Inserts cells into a hash!'s block at an index and re-indexes the way the
// block actions do: refresh, then put each new cell (or rebuild when asked).
void insert_cells(NodeId table, uint32_t at, const std::vector<Cell>& cells) {
  NodeId block = ht::block(table);
  SeriesBuffer* b = memory::buffer_of(block);
  uint32_t old_length = b->cell_count();
  auto n = static_cast<uint32_t>(cells.size());
  // Grows the buffer with 64 bytes of slack once the new cells would pass its size. The buffer can
  // move, so head is read only after this step.
  if (b->tail + n * sizeof(Cell) > b->size) b = memory::expand_series(b, b->tail + n * sizeof(Cell) + 64);
  Cell* head = b->cells();
  // Shifts the old cells from `at` to the end up by n before the new cells are copied into the
  // gap.
  std::memmove(head + at + n, head + at, (old_length - at) * sizeof(Cell));
  std::copy(cells.begin(), cells.end(), head + at);
  b->tail += n * sizeof(Cell);
  // Refresh runs after the block is edited. It gets the signed change in length, the edit point
  // and the count of old cells that moved. A true answer means too many cells moved, so the table
  // is rebuilt from scratch and the new cells must not be put again.
  if (ht::refresh(table, static_cast<int32_t>(n), at, old_length - at, true)) {
    ht::rebuild(table, length_of(block));
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    bool rebuilt = false;
    // A put may trigger a rebuild that already indexes every cell. The flag stops the loop so no
    // later cell is put twice.
    ht::put_key(table, cell_at(block, at + i), &rebuilt);
    if (rebuilt) return;
  }
}

void remove_cells(NodeId table, uint32_t at, uint32_t n) {
  NodeId block = ht::block(table);
  SeriesBuffer* b = memory::buffer_of(block);
  uint32_t old_length = b->cell_count();
  // Unlike insert_cells, refresh runs while the removed cells are still in place. The count is the
  // cells after the removed range, the ones that will move down by n.
  bool too_many = ht::refresh(table, -static_cast<int32_t>(n), at, old_length - at - n, true);
  Cell* head = b->cells();
  std::memmove(head + at, head + at + n, (old_length - at - n) * sizeof(Cell));
  b->tail -= n * sizeof(Cell);
  // The rebuild is held until the tail has been shortened, so it indexes the new length and not
  // the removed cells.
  if (too_many) ht::rebuild(table, length_of(block));
}

// --- Sizing ------------------------------------------------------------------------

TEST_F(HashTableTest, BucketCountAndBoundFollowTheLoadFactor) {
  // One line of the expected sizing: the size asked for, the table kind, and the bucket count and
  // the bound on used buckets that init must give.
  struct Case {
    uint32_t size;
    int32_t kind;
    int32_t buckets, upper;
  } cases[] = {
      {0, ht::kHash, 8, 6},    {3, ht::kMap, 8, 6},        {4, ht::kHash, 8, 6},
      {5, ht::kHash, 8, 6},    {10, ht::kHash, 16, 12},    {100, ht::kMap, 256, 197},
      {1, ht::kPointers, 8, 6}, {4000, ht::kSymbols, 16384, 12615},  // symbol tables: twice the size
  };
  // For the non-symbol rows, the bound is buckets * 0.77 + 0.5, truncated;
  // MapOfTextKeysGrowsAtHalfItsBuckets computes it the same way. For 16 buckets, 12.32 + 0.5
  // truncates to 12; for 256, 197.12 + 0.5 truncates to 197; for 8, 6.16 + 0.5 truncates to 6.
  for (const Case& c : cases) {
    NodeId table = ht::init(c.size, nullptr, c.kind, 2);
    EXPECT_EQ(ht::buckets(table), c.buckets) << c.size;
    EXPECT_EQ(ht::upper(table), c.upper) << c.size;
    // A fresh table made with no source block holds no keys and starts with a stamp of zero.
    EXPECT_EQ(ht::size(table), 0);
    EXPECT_EQ(ht::record_of(table)->stamp, 0);
  }
}

// --- Probing ----------------------------------------------------------------------

// Every hash's walk sees every bucket once it is over, whatever the bucket
// count: a lookup in a table with one empty bucket left always ends.
TEST_F(HashTableTest, ProbeWalkSeesEveryBucket) {
  // Every count tried is a power of two, from 4 up to 65536, and the hashes include 0, all ones
  // and values past the bucket count.
  for (uint32_t buckets : {4u, 8u, 64u, 1024u, 65536u}) {
    for (uint32_t hash : {0u, 1u, 7u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u, 65536u * 3}) {
      std::vector<bool> seen(buckets, false);
      ht::ProbeWalk walk(hash, buckets);
      uint64_t steps = 0;
      do {
        seen[walk.bucket] = true;
        // A walk that repeated buckets forever would fail here: buckets + 16 steps is ample for
        // one that visits each bucket once.
        ASSERT_LT(++steps, uint64_t{buckets} + 16) << "the walk ends";
      } while (walk.advance());
      // After the walk stops, no bucket may be left unvisited.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << buckets << " buckets, hash " << hash;
    }
  }
}

// Hashes that agree in their low bits start at one bucket and share the
// near steps; the jumps take in their high bits, so their walks part.
TEST_F(HashTableTest, ProbeWalksOfHashesAgreeingInTheirLowBitsPart) {
  // 4096 buckets use only the low 12 bits for the start, and every hash i << 16 has its low 16
  // bits clear. All 512 walks therefore start in the same bucket.
  constexpr uint32_t kBuckets = 1u << 12;
  std::set<uint32_t> after_jumps;
  for (uint32_t i = 0; i < 512; ++i) {
    ht::ProbeWalk walk(i << 16, kBuckets);
    // Advances past every near step and seven more. Beyond that point, only the high bits of each
    // hash can set the bucket.
    for (uint32_t s = 0; s < ht::ProbeWalk::kNearSteps + 7; ++s) walk.advance();
    after_jumps.insert(walk.bucket);
  }
  // With 512 walks from one start, more than 128 distinct buckets shows that the jumps spread them
  // out.
  EXPECT_GT(after_jumps.size(), 128u) << "one bucket for all of them with no jumps";
}

// --- Hashing ----------------------------------------------------------------------

TEST_F(HashTableTest, MurmurDependsOnTheTailBytesAndTheLength) {
  const char text[] = "abcd";
  // Same bytes, lengths 3 and 4: the fourth byte and the length must both change the hash.
  EXPECT_NE(ht::murmur3(text, 3), ht::murmur3(text, 4));
  // Zero bytes against one zero byte: the contents read as equal, so only the length can tell the
  // hashes apart.
  EXPECT_NE(ht::murmur3(text, 0), ht::murmur3("\0", 1));
  // hash_pointer is the bare final mix: 0 stays 0, other values scatter.
  EXPECT_EQ(ht::hash_pointer(0), 0u);
  // Neighbouring small values must not collide.
  EXPECT_NE(ht::hash_pointer(1), ht::hash_pointer(2));
}

// A symbol name hashes as murmur3 of its bytes with the ASCII capitals
// lowered and nothing else touched (UTF-8 bytes, punctuation next to the
// letters), whatever the name's length modulo four: the hash lowers four
// bytes at a time as it reads them.
TEST_F(HashTableTest, SymbolNameHashLowersOnlyTheAsciiCapitals) {
  const std::string names[] = {"",        "A",          "Zz",         "@AZ[",       "`az{",
                               "PRINT",   "Mixed-Case", "\xC3\x89T\xC3\xA9", "\xC0\xDA\xE1\xFA", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
  for (const std::string& name : names) {
    // The expected input: a copy with only the bytes from 'A' to 'Z' lowered. Bytes above 0x7F and
    // punctuation such as '@' and '[' stay as they are.
    std::string lowered = name;
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    EXPECT_EQ(ht::hash_symbol_name(name.data(), static_cast<uint32_t>(name.size())),
              ht::murmur3(lowered.data(), lowered.size()))
        << name;
  }
}

TEST_F(HashTableTest, StringHashIgnoresUnitWidthAndCaseUnlessCaseSensitive) {
  // Each text is hashed in all three unit widths and must give a single value.
  std::u32string texts[] = {U"ABC", U"abc", U"Abc", U"\u00E9t\u00C9"};
  for (const std::u32string& text : texts) {
    uint32_t narrow = ht::hash_value(make_text(text, 1));
    EXPECT_EQ(ht::hash_value(make_text(text, 2)), narrow);
    EXPECT_EQ(ht::hash_value(make_text(text, 4)), narrow);
    // With case kept, the unit width still must not matter.
    EXPECT_EQ(ht::hash_string(make_text(text, 4), true), ht::hash_string(make_text(text, 1), true));
  }
  // The default value hash folds case across widths: "ABC" in one-byte units equals "abc" in
  // two-byte units.
  EXPECT_EQ(ht::hash_value(make_text(U"ABC", 1)), ht::hash_value(make_text(U"abc", 2)));
  // hash_string with true keeps case, so these two differ.
  EXPECT_NE(ht::hash_string(make_text(U"ABC", 1), true), ht::hash_string(make_text(U"abc", 1), true));
  // The hash is MurmurHash3 of the upper-cased text as UTF-8, whatever the
  // length modulo four and wherever the first character outside ASCII.
  const std::pair<std::u32string, std::string> folded[] = {
      {U"abc", "ABC"},
      {U"abcd", "ABCD"},
      {U"k12345", "K12345"},
      {U"a-z{`@[", "A-Z{`@["},
      {U"abcd\u00E9fgh", "ABCD\xC3\x89" "FGH"},
      {U"\u00FFx\u4E2D\U0001F600", "\xC5\xB8X\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      // Long keys, read eight bytes at a time: every length modulo eight
      // past the first eight, the letters' edges (`@AZ[` and `` `az{ ``),
      // and a character outside ASCII in the second eight or the tail.
      {U"item-12-", "ITEM-12-"},
      {U"item-12-s", "ITEM-12-S"},
      {U"item-123-sku", "ITEM-123-SKU"},
      {U"withdrawal-reqst", "WITHDRAWAL-REQST"},
      {U"@az[`AZ{~zZaA-x_y", "@AZ[`AZ{~ZZAA-X_Y"},
      {U"deposit-confirmed-at", "DEPOSIT-CONFIRMED-AT"},
      {U"deposit-caf\u00E9-menu", "DEPOSIT-CAF\xC3\x89-MENU"},
      {U"abcdefghijklmno\u00E9", "ABCDEFGHIJKLMNO\xC3\x89"},
  };
  for (const auto& [text, utf8] : folded) {
    uint32_t widest = 0;
    for (char32_t c : text) widest = std::max<uint32_t>(widest, c);
    for (uint32_t unit : {1u, 2u, 4u}) {
      // A text is tried only in widths that can hold its widest code point. A code point above
      // 0xFF cannot go in one-byte units, and 0x1F600 goes only in four-byte units.
      if ((unit == 1 && widest > 0xFF) || (unit == 2 && widest > 0xFFFF)) continue;
      // Every width of the text must hash as murmur3 of the upper-case UTF-8 bytes in the pair.
      EXPECT_EQ(ht::hash_value(make_text(text, unit)), ht::murmur3(utf8.data(), utf8.size())) << utf8;
    }
  }
  // With case kept, a long ASCII text hashes as its bytes.
  for (const std::string plain : {"Item-123-Sku", "withdrawal-reQuest", "aZ@[`{0123456789~"}) {
    std::u32string text(plain.begin(), plain.end());
    EXPECT_EQ(ht::hash_string(make_text(text, 1), true), ht::murmur3(plain.data(), plain.size())) << plain;
  }
  // Every string-like type hashes its text.
  EXPECT_EQ(ht::hash_value(make_text(U"abc", 1, TYPE_FILE)), ht::hash_value(make_text(U"abc", 1)));
}

TEST_F(HashTableTest, StringHashStartsAtTheIndexAndSurvivesAnIndexPastTheTail) {
  // "xabc" with its index moved from 0 to 1 must hash as "abc" does, even at another unit width.
  Cell whole = make_text(U"xabc", 1);
  Cell tail = whole;
  tail.data1 = 1;
  EXPECT_EQ(ht::hash_value(tail), ht::hash_value(make_text(U"abc", 2)));
  Cell past = whole;
  past.data1 = 40;  // the owner cut the string below the index
  // An index of 40 is past the four-character text, so it hashes as an empty string instead of
  // reading past the tail.
  EXPECT_EQ(ht::hash_value(past), ht::hash_value(make_text(U"", 1)));
}

TEST_F(HashTableTest, ValueHashesFollowTheType) {
  // -0.0 and 0.0 differ in their bits, but they must hash alike because they compare equal.
  Cell negative_zero = make_cell(TYPE_FLOAT);
  negative_zero.set_double(-0.0);
  Cell zero = make_cell(TYPE_FLOAT);
  zero.set_double(0.0);
  EXPECT_EQ(ht::hash_value(negative_zero), ht::hash_value(zero)) << "-0.0 equals 0.0";
  Cell one = make_cell(TYPE_FLOAT);
  one.set_double(1.0);
  EXPECT_NE(ht::hash_value(one), ht::hash_value(zero));

  // The fixed values these two types hash to.
  EXPECT_EQ(ht::hash_value(make_cell(TYPE_UNSET)), static_cast<uint32_t>(-2));
  EXPECT_EQ(ht::hash_value(make_cell(TYPE_NONE)), static_cast<uint32_t>(-1));
  EXPECT_EQ(ht::hash_value(integer::make(7)), 7u) << "an integer hashes to itself";
  // The integer -1 hashes to its bits taken as an unsigned 32-bit value.
  EXPECT_EQ(ht::hash_value(integer::make(-1)), 0xFFFFFFFFu);
  EXPECT_EQ(ht::hash_value(make_cell(TYPE_CHAR, 0, 65)), 65u);
  // A logic! hashes its value through hash_pointer and not as the value itself.
  EXPECT_EQ(ht::hash_value(make_cell(TYPE_LOGIC, 1)), ht::hash_pointer(1));

  // A tuple hashes only its bytes, as many as its header says.
  Cell tuple = make_cell(TYPE_TUPLE | (3u << 19), 0x030201);
  Cell longer = make_cell(TYPE_TUPLE | (4u << 19), 0x030201);
  // A fourth byte, even a zero one, changes the hash, so the length counts.
  EXPECT_NE(ht::hash_value(tuple), ht::hash_value(longer));
  Cell garbage = tuple;
  garbage.data2 = 99;
  // data2 lies past the three bytes, so changing it must not change the hash.
  EXPECT_EQ(ht::hash_value(tuple), ht::hash_value(garbage));

  // money!: a zero amount hashes alike whatever its sign bit; flags other
  // than the sign do not count.
  Cell money = make_cell(TYPE_MONEY, 0, 0, 0);
  Cell negative_money = make_cell(TYPE_MONEY | 0x4000, 0, 0, 0);
  // Both cells hold a zero amount and differ only in the header flag 0x4000.
  EXPECT_EQ(ht::hash_value(money), ht::hash_value(negative_money));
  Cell amount = make_cell(TYPE_MONEY, 0x100, 0, 0);
  Cell negative_amount = make_cell(TYPE_MONEY | 0x4000, 0x100, 0, 0);
  Cell flagged_amount = make_cell(TYPE_MONEY | flags::kNewLine, 0x100, 0, 0);
  // With an amount of 0x100, flag 0x4000 changes the hash, but kNewLine does not.
  EXPECT_NE(ht::hash_value(amount), ht::hash_value(negative_amount));
  EXPECT_EQ(ht::hash_value(amount), ht::hash_value(flagged_amount));
}

TEST_F(HashTableTest, WordKindsHashByTheirCanonicalSymbol) {
  Cell lower = word(TYPE_WORD, "hash-word");
  Cell upper = word(TYPE_SET_WORD, "HASH-WORD");
  Cell issue = word(TYPE_ISSUE, "hash-word");
  // Names that differ in case make different symbols. The hash must still match, because it uses
  // the canonical symbol of each.
  EXPECT_NE(lower.data2, upper.data2);
  EXPECT_EQ(ht::hash_value(lower), ht::hash_value(upper));
  // An issue! of the same name hashes like a word!.
  EXPECT_EQ(ht::hash_value(lower), ht::hash_value(issue));
}

// --- hash! ------------------------------------------------------------------------

TEST_F(HashTableTest, HashFindsFirstLastAndSkippedDuplicates) {
  // 7 sits at 0, 3 and 6: one duplicate list.
  NodeId block = make_block(integers({7, 1, 2, 7, 3, 4, 7, 5}));
  // The block holds 7, 1, 2, 3, 4 and 5: six distinct keys, with 7 kept once and its other cells
  // in a duplicate list.
  NodeId table = hash_over(block);
  EXPECT_EQ(ht::size(table), 6) << "distinct keys";
  // One find of 7 and the index expected. The rows match linear_find's rules: {1, 3} looks at 1, 4
  // and 7 and finds nothing; {8, 4, reverse} looks at 7 and 3 and answers 3; {0, 1, reverse} has
  // no cell below 0.
  struct Case {
    int32_t from, skip;
    bool last, reverse;
    int32_t expected;
  } cases[] = {
      {0, 1, false, false, 0}, {1, 1, false, false, 3}, {0, 1, true, false, 6}, {4, 1, false, false, 6},
      {0, 3, false, false, 0}, {1, 3, false, false, -1}, {0, 3, true, false, 6}, {3, 3, false, false, 3},
      {0, 2, true, false, 6},  {7, 1, false, true, 6},  {6, 1, false, true, 3}, {8, 4, false, true, 3},
      {1, 1, false, true, 0},  {0, 1, false, true, -1}, {7, 1, false, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_index(table, integer::make(7), c.from, c.skip, c.last, c.reverse), c.expected)
        << "from " << c.from << " skip " << c.skip << (c.last ? " last" : "") << (c.reverse ? " reverse" : "");
  }
  // A key met once, in the last cell.
  EXPECT_EQ(find_index(table, integer::make(5)), 7);
  // A key that is not in the block.
  EXPECT_EQ(find_index(table, integer::make(99)), -1);
}

TEST_F(HashTableTest, FindFromAnswersAsTheGeneralFindForEveryValueAndStart) {
  // Integers alone, met twice, next to a char and a float of their value,
  // and texts differing in case: the short road for integers must hand the
  // others to the general walk.
  std::vector<Cell> cells = integers({5, 7, 65, 7, 9});
  cells.push_back(make_cell(TYPE_CHAR, 0, 65));
  cells.push_back(make_text(U"Ab", 1));
  cells.push_back(make_text(U"aB", 2));
  cells.push_back(integer::make(9));
  NodeId table = hash_over(make_block(cells));
  std::vector<Cell> wanted = integers({5, 7, 9, 65, 66, -1});
  wanted.push_back(make_cell(TYPE_CHAR, 0, 65));
  wanted.push_back(make_text(U"ab", 1));
  wanted.push_back(make_text(U"AB", 4));
  for (const Cell& value : wanted) {
    // Every start from 0 up to the length, so a start one past the last cell is checked too.
    for (int32_t from = 0; from <= static_cast<int32_t>(cells.size()); ++from) {
      // The expected answer comes from the general find with kCmpFind; find_from must return the
      // same cell or null.
      int32_t general = find_index(table, value, from, 1, false, false, kCmpFind);
      EXPECT_EQ(index_of(table, ht::find_from(table, &value, from)), general)
          << "value of type " << value.type() << " from " << from;
    }
  }
}

TEST_F(HashTableTest, HashGrowsThroughManyInsertsAndResizes) {
  std::vector<Cell> cells;
  // 20 cells holding 0 to 6: seven distinct keys.
  for (int32_t i = 0; i < 20; ++i) cells.push_back(integer::make(i % 7));
  NodeId table = hash_over(make_block(cells));
  int32_t first_buckets = ht::buckets(table);
  std::vector<Cell> more;
  // 7919 is odd and not a multiple of 5, so i * 7919 mod 1000 hits every value from 0 to 999 as i
  // runs through 0..999. Together with the first 20 cells, that makes 1000 keys.
  for (int32_t i = 0; i < 3000; ++i) more.push_back(integer::make((i * 7919) % 1000));
  // All 3000 cells go in at once, so refresh may ask for a rebuild instead of 3000 puts.
  insert_cells(table, length_of(ht::block(table)), more);
  // Appending one by one through put exercises every resize on the way.
  for (int32_t i = 0; i < 500; ++i) insert_cells(table, length_of(ht::block(table)), {integer::make(1000 + i)});
  // Adding the 500 new keys 1000..1499 brings the total to 1500.
  EXPECT_GT(ht::buckets(table), first_buckets);
  // At least one bucket stays empty, so a probe for an absent key still ends.
  EXPECT_LT(ht::occupied(table), ht::buckets(table));
  EXPECT_EQ(ht::size(table), 1500);
  expect_hash_matches_block(table, 1500);
}

TEST_F(HashTableTest, HashRemoveAndReinsert) {
  // 1 sits at 0, 2 and 4, so the table holds 3 keys: 1, 2 and 3.
  NodeId block = make_block(integers({1, 2, 1, 3, 1}));
  NodeId table = hash_over(block);
  // Removing the cell that holds key 1 must leave the other two cells findable.
  ht::remove(table, cell_at(block, 0));
  EXPECT_EQ(find_index(table, integer::make(1)), 2) << "the list keeps the others";
  ht::remove(table, cell_at(block, 2));
  ht::remove(table, cell_at(block, 4));
  EXPECT_EQ(find_index(table, integer::make(1)), -1);
  // With every 1 gone, only 2 and 3 are left.
  EXPECT_EQ(ht::size(table), 2);
  ht::remove(table, cell_at(block, 4));  // a second removal changes nothing
  EXPECT_EQ(ht::size(table), 2);
  // Putting the cell back brings the key 1 back, now at index 4.
  ht::put(table, cell_at(block, 4));
  EXPECT_EQ(find_index(table, integer::make(1)), 4);
  EXPECT_EQ(ht::size(table), 3);
  // Many removals and insertions of new keys reuse deleted buckets until a
  // resize purges them.
  for (int32_t round = 0; round < 200; ++round) {
    *cell_at(block, 1) = integer::make(100 + round);
    // Cell 1 first held 2 and then each round's value. After each put only the new value is found
    // at 1, and the final size of 3 (1, 3 and 299) shows the cell's previous key was dropped.
    ht::put(table, cell_at(block, 1));  // an overwritten cell is put again
    EXPECT_EQ(find_index(table, integer::make(100 + round)), 1);
    if (round > 0) {
      EXPECT_EQ(find_index(table, integer::make(99 + round)), -1);
    }
  }
  // 200 rounds of new keys did not fill the table: used buckets, live or deleted, still leave one
  // empty.
  EXPECT_EQ(ht::size(table), 3);
  EXPECT_LT(ht::occupied(table), ht::buckets(table));
}

TEST_F(HashTableTest, HashReindexesAfterEditsInTheMiddleOfTheBlock) {
  std::vector<Cell> cells;
  // 60 cells holding 0..8, with many duplicates, so every edit shifts long duplicate lists.
  for (int32_t i = 0; i < 60; ++i) cells.push_back(integer::make(i % 9));
  NodeId table = hash_over(make_block(cells));
  // Adds 100 and 101, which are new keys, and two more 4s. The check range of 110 covers them all.
  insert_cells(table, 10, integers({4, 100, 4, 101}));
  expect_hash_matches_block(table, 110);
  // The removed range starts before the cells inserted above and ends inside them.
  remove_cells(table, 5, 7);
  expect_hash_matches_block(table, 110);
  // Inserting at the head moves every cell.
  insert_cells(table, 0, integers({8, 8, 8}));
  expect_hash_matches_block(table, 110);
  remove_cells(table, 0, 2);
  expect_hash_matches_block(table, 110);
  // Nothing moves after the removed cells, so refresh has no cells to shift.
  remove_cells(table, length_of(ht::block(table)) - 5, 5);  // at the tail
  expect_hash_matches_block(table, 110);
  // Many new cells at once: a rebuild may happen in the middle of the puts.
  std::vector<Cell> many;
  for (int32_t i = 0; i < 200; ++i) many.push_back(integer::make(i % 50));
  // 200 new cells at once, with their 50 keys repeating.
  insert_cells(table, 20, many);
  expect_hash_matches_block(table, 110);
}

TEST_F(HashTableTest, RefreshAsksForARebuildAboveItsLimit) {
  NodeId table = hash_over(make_block(integers({1, 2, 3})));
  // A count one above kRefreshLimit must answer true and leave the table untouched, since the
  // caller rebuilds.
  EXPECT_TRUE(ht::refresh(table, 1, 0, ht::kRefreshLimit + 1, true));
  EXPECT_EQ(find_index(table, integer::make(3)), 2) << "nothing changed";
  // A change of 0 over 3 cells stays within the limit, so refresh answers false.
  EXPECT_FALSE(ht::refresh(table, 0, 0, 3, true));
}

TEST_F(HashTableTest, HashMoveInsideTheBlock) {
  struct Case {
    uint32_t to, from, count;
  } cases[] = {{0, 5, 3}, {6, 1, 3}, {2, 3, 1}, {7, 0, 2}, {0, 8, 2}};
  for (const Case& c : cases) {
    // 1 sits at 1, 3 and 8, and 2 at 2 and 6, so the moves reorder duplicate lists.
    std::vector<Cell> cells = integers({0, 1, 2, 1, 4, 5, 2, 7, 1, 9});
    NodeId table = hash_over(make_block(cells));
    NodeId block = ht::block(table);
    // Move the cells in the block the way a block action would.
    std::vector<Cell> moved(cells.begin() + c.from, cells.begin() + c.from + c.count);
    // Take out the count cells and insert them at `to`, then write the whole vector over the
    // block, whose length does not change.
    cells.erase(cells.begin() + c.from, cells.begin() + c.from + c.count);
    cells.insert(cells.begin() + c.to, moved.begin(), moved.end());
    std::copy(cells.begin(), cells.end(), memory::buffer_of(block)->cells());
    // The block has already been reordered; move updates the index to match and asks for no
    // rebuild.
    EXPECT_FALSE(ht::move(table, c.to, c.from, c.count));
    SCOPED_TRACE("move " + std::to_string(c.count) + " from " + std::to_string(c.from) + " to " +
                 std::to_string(c.to));
    expect_hash_matches_block(table, 10);
    // The cell-to-bucket array followed: each cell still leaves the table.
    for (uint32_t i = 0; i < length_of(block); ++i) ht::remove(table, cell_at(block, i));
    EXPECT_EQ(ht::size(table), 0);
  }
}

TEST_F(HashTableTest, HashCaseSensitiveFindComparesEachDuplicate) {
  // "abc" and "ABC" are equal keys of one duplicate list; a strict lookup
  // must still tell them apart.
  NodeId block = make_block({make_text(U"ABC", 1), make_text(U"x", 1), make_text(U"abc", 2)});
  // "ABC" and "abc" are one key under the loose comparison, so there are two keys, not three.
  NodeId table = hash_over(block);
  EXPECT_EQ(ht::size(table), 2);
  // The loose find answers the first cell of the list.
  EXPECT_EQ(find_index(table, make_text(U"abc", 1)), 0);
  // A strict find passes over "ABC" to the "abc" stored at 2, even though that copy uses two-byte
  // units.
  EXPECT_EQ(find_index(table, make_text(U"abc", 1), 0, 1, false, false, kCmpStrictEqual), 2);
  EXPECT_EQ(find_index(table, make_text(U"ABC", 4), 0, 1, true, false, kCmpStrictEqual), 0);
  // No cell matches "Abc" exactly.
  EXPECT_EQ(find_index(table, make_text(U"Abc", 1), 0, 1, false, false, kCmpStrictEqual), -1);
}

TEST_F(HashTableTest, MutatedElementStillLeavesTheTable) {
  // The key's string is kept apart from the block so the test can edit the string after it has
  // been indexed.
  Cell text = make_text(U"key", 1);
  NodeId block = make_block({text, make_text(U"other", 1)});
  NodeId table = hash_over(block);
  // The owner changes the string after it was indexed.
  SeriesBuffer* b = memory::buffer_of(text.data2);
  // "key" becomes "Key" and is then cut to two characters, "Ke". A fresh hash now gives a new
  // value.
  b->head_ptr()[0] = 'K';
  b->tail = b->offset + 2;
  // Remove must still find the entry, so it cannot depend on hashing the text again.
  ht::remove(table, cell_at(block, 0));
  EXPECT_EQ(ht::size(table), 1);
  EXPECT_EQ(find_index(table, make_text(U"other", 1)), 1);
  // The rebuild hashes "Ke", so the loose lookup for "KE" finds cell 0.
  ht::rebuild(table, 2);
  EXPECT_EQ(find_index(table, make_text(U"KE", 1)), 0) << "a rebuild hashes the current text";
}

TEST_F(HashTableTest, RemoveRangeAndClear) {
  NodeId block = make_block(integers({1, 2, 3, 2, 5}));
  NodeId table = hash_over(block);
  // Removes cells 1 and 2, which hold 2 and 3. The 2 at index 3 stays indexed.
  ht::remove_range(table, 1, 2);
  EXPECT_EQ(find_index(table, integer::make(2)), 3);
  EXPECT_EQ(find_index(table, integer::make(3)), -1);
  EXPECT_EQ(find_index(table, integer::make(1)), 0);
  // A range that spans the whole block leaves no used buckets, deleted ones included.
  ht::remove_range(table, 0, 5);  // every cell: the table is cleared
  EXPECT_EQ(ht::size(table), 0);
  EXPECT_EQ(ht::occupied(table), 0);
  EXPECT_EQ(find_index(table, integer::make(5)), -1);
  // Re-indexes the block, whose cells are all still in place: four distinct keys, 1, 2, 3 and 5,
  // with 2 back at its first cell.
  ht::put_all(table, 0, 1);
  EXPECT_EQ(find_index(table, integer::make(2)), 1);
  EXPECT_EQ(ht::size(table), 4);
}

TEST_F(HashTableTest, CopyIsIndependentOfTheOriginal) {
  NodeId block = make_block(integers({1, 2, 1, 4}));
  NodeId table = hash_over(block);
  // The copy needs a block of its own; ht::copy binds the copied table to it.
  NodeId block_copy = memory::copy_series(memory::buffer_of(block));
  NodeId table_copy = ht::copy(table, block_copy);
  ht::remove(table, cell_at(block, 0));
  ht::remove(table, cell_at(block, 2));
  EXPECT_EQ(find_index(table, integer::make(1)), -1);
  // From 1, the copy still finds the 1 at index 2, so removals from the original did not reach it.
  EXPECT_EQ(find_index(table_copy, integer::make(1), 1), 2);
  EXPECT_EQ(ht::block(table_copy), block_copy);
  ht::remove(table_copy, cell_at(block_copy, 2));
  // Removing cell 2 from the copy leaves its own list with cell 0.
  EXPECT_EQ(find_index(table_copy, integer::make(1)), 0) << "the copy has its own duplicate list";
}

TEST_F(HashTableTest, DumpListsAliveThenDeletedKeys) {
  NodeId block = make_block(integers({1, 2}));
  NodeId table = hash_over(block);
  ht::remove(table, cell_at(block, 1));
  // Live keys come first, then removed ones, each under its header and one per line.
  EXPECT_EQ(ht::dump(table), "== Alive keys ==\n1\n\n== Deleted keys ==\n2\n");
}

// --- map! ------------------------------------------------------------------------

NodeId map_over(const std::vector<Cell>& pairs) {
  Cell cell = make_cell(TYPE_BLOCK, 0, make_block(pairs), 0);
  // A map is built from key/value pairs, and the size passed is the number of cells, not of pairs.
  return ht::init(static_cast<uint32_t>(pairs.size()), &cell, ht::kMap, 0);
}

TEST_F(HashTableTest, MapTreatsEveryWordKindAsTheSameKey) {
  // The keys are stored as set-words; the loop looks them up with four other word kinds.
  NodeId table = map_over({word(TYPE_SET_WORD, "a"), integer::make(1), word(TYPE_SET_WORD, "b"), integer::make(2)});
  for (TypeId type : {TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD}) {
    Cell key = word(type, "a");
    Cell* found = ht::find(table, &key, 0, 1, kCmpEqual, false, false);
    ASSERT_NE(found, nullptr) << datatype_name(type);
    EXPECT_EQ(index_of(table, found), 0);
    // A lookup must not change the key cell it was given.
    EXPECT_EQ(key.type(), type) << "the caller's cell keeps its type";
  }
  // Building from a block whose keys repeat as other word kinds keeps one
  // entry, with the last value.
  NodeId repeated = map_over({word(TYPE_SET_WORD, "a"), integer::make(1), word(TYPE_WORD, "a"), integer::make(2),
                              word(TYPE_LIT_WORD, "a"), integer::make(3), word(TYPE_GET_WORD, "a"), integer::make(4)});
  // The four pairs hold one word under four kinds: one key, whose value is the last one, 4.
  EXPECT_EQ(ht::size(repeated), 1);
  // Only the first pair's cells stay, with the last value written into them.
  EXPECT_EQ(length_of(ht::block(repeated)), 2u) << "duplicate pairs are cut out";
  EXPECT_EQ(cell_at(ht::block(repeated), 1)->int_at2(), 4);
}

TEST_F(HashTableTest, MapKeysAreCaseSensitiveOnInsertAndLooseOnLookup) {
  // Two pairs whose keys differ only in case.
  NodeId table = map_over({make_text(U"B", 1), integer::make(2), make_text(U"b", 1), integer::make(3)});
  EXPECT_EQ(ht::size(table), 2) << "\"B\" and \"b\" are two keys";
  Cell lower = make_text(U"b", 2);
  // A strict lookup with two-byte units finds the exact "b" pair at index 2.
  EXPECT_EQ(index_of(table, ht::find(table, &lower, 0, 1, kCmpStrictEqual, false, false)), 2);
  // Enumerating every key equal to "b" under the loose comparison.
  ht::Probe probe;
  std::set<int32_t> found;
  while (Cell* key = ht::probe_key(table, &lower, &probe, kCmpEqual)) found.insert(index_of(table, key));
  EXPECT_EQ(found, (std::set<int32_t>{0, 2}));
  // Another call with the same Probe after it ended gives null again, not a restart.
  EXPECT_EQ(ht::probe_key(table, &lower, &probe, kCmpEqual), nullptr) << "an ended probe stays ended";
}

TEST_F(HashTableTest, MapRemovalMarksTheValueAndPutRevivesIt) {
  NodeId table = map_over({integer::make(1), integer::make(10), integer::make(2), integer::make(20)});
  NodeId block = ht::block(table);
  ht::remove(table, cell_at(block, 0));
  // Removing an entry clears the header of its value cell, the cell after the key.
  EXPECT_EQ(cell_at(block, 1)->header, 0u);
  EXPECT_EQ(ht::size(table), 1);
  // A second remove of the same key must not drop the size to zero.
  ht::remove(table, cell_at(block, 0));
  EXPECT_EQ(ht::size(table), 1) << "removing a removed entry counts once";
  Cell key = integer::make(1);
  EXPECT_EQ(index_of(table, ht::find(table, &key, 0, 1, kCmpEqual, false, false)), 0)
      << "the key stays findable: the map! datatype skips removed entries";
  // Putting the key again (a new pair at the tail) answers the old key cell
  // and counts the entry as live again.
  SeriesBuffer* b = memory::buffer_of(block);
  *alloc_tail(&b) = integer::make(1);
  *alloc_tail(&b) = integer::make(11);
  // The new key cell is at index 4. Put hands back the existing key cell at 0, and the entry
  // counts as live again.
  Cell* holder = ht::put(table, cell_at(block, 4));
  EXPECT_EQ(index_of(table, holder), 0);
  EXPECT_EQ(ht::size(table), 2);
}

TEST_F(HashTableTest, MapGrowsAndKeepsEveryKey) {
  std::vector<Cell> pairs;
  // Keys are multiples of 31 and values the pair number, so each value checks which key was found.
  for (int32_t i = 0; i < 2000; ++i) {
    pairs.push_back(integer::make(i * 31));
    pairs.push_back(integer::make(i));
  }
  Cell cell = make_cell(TYPE_BLOCK, 0, make_block(pairs), 0);
  // Asking for size 4 with 4000 cells forces many resizes while the block is indexed.
  NodeId table = ht::init(4, &cell, ht::kMap, 0);  // made small: grows while filled
  EXPECT_EQ(ht::size(table), 2000);
  for (int32_t i = 0; i < 2000; ++i) {
    Cell key = integer::make(i * 31);
    Cell* found = ht::find(table, &key, 0, 1, kCmpEqual, false, false);
    ASSERT_NE(found, nullptr) << i;
    // The cell after the found key must hold the value paired with it.
    EXPECT_EQ(found[1].int_at2(), i);
  }
}

// A map of text keys that grows keeps at most half its buckets taken; one
// of integer keys keeps the load factor; one made at a size starts at the
// load factor's count (BucketCountAndBoundFollowTheLoadFactor).
TEST_F(HashTableTest, MapOfTextKeysGrowsAtHalfItsBuckets) {
  for (const bool texts : {true, false}) {
    // Size 4 gives 8 buckets with a bound of 6, as in the sizing test.
    NodeId table = ht::init(4, nullptr, ht::kMap, 0);
    EXPECT_EQ(ht::buckets(table), 8);
    EXPECT_EQ(ht::upper(table), 6);
    std::vector<Cell> keys;
    for (int32_t i = 0; i < 300; ++i) {
      std::u32string text = U"Key";
      for (char c : std::to_string(i)) text += static_cast<char32_t>(c);
      Cell key = texts ? make_text(text, 1) : integer::make(i * 7);
      // The buffer is read again before each append, since put may have moved the block.
      SeriesBuffer* b = memory::buffer_of(ht::block(table));
      *alloc_tail(&b) = key;
      *alloc_tail(&b) = integer::make(i);
      // Puts the key cell, the one before the value just added at the tail.
      ht::put(table, b->cells_tail() - 2);
      // Keeps the stored key cell, at 2 * i in the block, for the lookups below.
      keys.push_back(memory::buffer_of(ht::block(table))->cells()[2 * i]);
      if (ht::buckets(table) > 8) {
        const int32_t buckets = ht::buckets(table);
        // After growth, text keys are bounded at half the buckets. Integer keys are bounded at
        // buckets * 0.77 + 0.5, so 512 buckets give 394.24 + 0.5, truncated to 394.
        EXPECT_EQ(ht::upper(table), texts ? buckets / 2 : static_cast<int32_t>(buckets * 0.77 + 0.5)) << i;
      }
    }
    // For 300 keys: texts need a bound of at least 300, and 512 / 2 = 256 is too low, so 1024.
    // Integers at 256 buckets give 197, too low, while 512 give 394.
    EXPECT_EQ(ht::buckets(table), texts ? 1024 : 512);
    EXPECT_EQ(ht::size(table), 300);
    for (int32_t i = 0; i < 300; ++i) {
      Cell* found = ht::find(table, &keys[static_cast<size_t>(i)], 0, 1, kCmpEqual, false, false);
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found[1].int_at2(), i);
    }
  }
}

TEST_F(HashTableTest, MapKeyMutatedByItsOwnerBreaksNothingElse) {
  std::vector<Cell> pairs;
  std::vector<Cell> keys;
  for (int32_t i = 0; i < 40; ++i) {
    std::u32string text = U"key";
    // The keys are "key0" to "key39" in one-byte units; key i is at cell 2 * i.
    for (char c : std::to_string(i)) text += static_cast<char32_t>(c);
    keys.push_back(make_text(text, 1));
    pairs.push_back(keys.back());
    pairs.push_back(integer::make(i));
  }
  NodeId table = map_over(pairs);
  // Key 7's series is emptied, and key 8's index is moved past its tail.
  memory::buffer_of(keys[7].data2)->tail = memory::buffer_of(keys[7].data2)->offset;
  // Cell 16 is key 8's cell. Its index of 50 lies past the end of its text.
  cell_at(ht::block(table), 16)->data1 = 50;
  // Growth rehashes the mutated keys without harm.
  SeriesBuffer* b = memory::buffer_of(ht::block(table));
  // 100 pairs of integers force growth, which rehashes the two edited keys along with the rest.
  for (int32_t i = 0; i < 100; ++i) {
    *alloc_tail(&b) = integer::make(i);
    *alloc_tail(&b) = integer::make(i);
    // b is read again after each put, since growth can move the block.
    ht::put(table, b->cells_tail() - 2);
    b = memory::buffer_of(ht::block(table));
  }
  for (int32_t i = 0; i < 40; ++i) {
    // Keys 7 and 8 no longer hash as they were stored, so they are not looked up.
    if (i == 7 || i == 8) continue;
    Cell* found = ht::find(table, &keys[static_cast<size_t>(i)], 0, 1, kCmpEqual, false, false);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found[1].int_at2(), i);
  }
  // Cell 14 holds key 7, the emptied key. Removing it takes 40 + 100 keys down to 139.
  ht::remove(table, cell_at(ht::block(table), 14));
  EXPECT_EQ(ht::size(table), 139);
}

TEST_F(HashTableTest, MapKeysKeepTheirHashesThroughGrowthAndCopies) {
  // Text keys differing in case hash alike; the copy grows on its own.
  std::vector<Cell> pairs;
  for (int32_t i = 0; i < 30; ++i) {
    std::u32string text = U"Key";
    for (char c : std::to_string(i)) text += static_cast<char32_t>(c);
    // Even keys use one-byte units and odd keys two-byte units.
    pairs.push_back(make_text(text, i % 2 == 0 ? 1 : 2));
    pairs.push_back(integer::make(i));
  }
  NodeId table = map_over(pairs);
  NodeId block_copy = memory::copy_series(memory::buffer_of(ht::block(table)));
  NodeId copy = ht::copy(table, block_copy);
  // A separate slots series shows the copy keeps its stored hashes apart from the original's.
  EXPECT_NE(ht::record_of(copy)->slots, ht::record_of(table)->slots) << "the copy has slots and hashes of its own";
  SeriesBuffer* b = memory::buffer_of(block_copy);
  for (int32_t i = 0; i < 200; ++i) {
    *alloc_tail(&b) = integer::make(1000 + i);
    *alloc_tail(&b) = integer::make(i);
    // 200 new pairs go into the copy alone, so only the copy grows.
    ht::put(copy, b->cells_tail() - 2);
    b = memory::buffer_of(block_copy);
  }
  EXPECT_GT(ht::buckets(copy), ht::buckets(table));
  for (int32_t i = 0; i < 30; ++i) {
    // Each key is looked up with its case flipped, "kEY" in place of "Key", and in four-byte
    // units, in both the original and the copy.
    std::u32string text = U"kEY";
    for (char c : std::to_string(i)) text += static_cast<char32_t>(c);
    Cell key = make_text(text, 4);
    for (NodeId t : {table, copy}) {
      Cell* found = ht::find(t, &key, 0, 1, kCmpEqual, false, false);
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found[1].int_at2(), i);
      // The loose lookup found the key, but the exact one must not, since case differs.
      EXPECT_EQ(ht::find(t, &key, 0, 1, kCmpStrictEqual, false, false), nullptr) << "case differs";
    }
  }
}

TEST_F(HashTableTest, MapClearEmptiesTableAndPairs) {
  NodeId table = map_over({integer::make(1), integer::make(10)});
  // Clear empties both the index and the block of pairs.
  ht::clear(table);
  EXPECT_EQ(ht::size(table), 0);
  EXPECT_EQ(length_of(ht::block(table)), 0u);
  Cell key = integer::make(1);
  EXPECT_EQ(ht::find(table, &key, 0, 1, kCmpEqual, false, false), nullptr);
}

// --- Symbols and words ------------------------------------------------------------------

int32_t intern(NodeId table, std::string_view name, bool no_alias = false) {
  // Answers the symbol's id. With no_alias true, a case variant answers the symbol already stored
  // and is not added.
  return ht::get_symbol(table, name.data(), static_cast<uint32_t>(name.size()), no_alias);
}

// Ids start at 1, so the record for id n is cell n - 1 of the table's block.
Cell* symbol_record(NodeId table, int32_t id) { return cell_at(ht::block(table), static_cast<uint32_t>(id - 1)); }

TEST_F(HashTableTest, SymbolCaseVariantsAreAliasesOfTheFirstSpelling) {
  NodeId table = ht::init(16, nullptr, ht::kSymbols, 0);
  int32_t print = intern(table, "print");
  // The first symbol in a new table gets id 1.
  EXPECT_EQ(print, 1);
  EXPECT_EQ(intern(table, "print"), print);
  int32_t capital = intern(table, "Print");
  EXPECT_NE(capital, print);
  // A new spelling that differs only in case gets its own id, and its record's data1 holds the id
  // of the first spelling.
  EXPECT_EQ(static_cast<int32_t>(symbol_record(table, capital)->data1), print);
  int32_t shout = intern(table, "PRINT");
  // Every alias points to the canonical id, never to another alias.
  EXPECT_EQ(static_cast<int32_t>(symbol_record(table, shout)->data1), print) << "alias of the canonical id";
  EXPECT_EQ(intern(table, "PRINT"), shout);
  EXPECT_EQ(intern(table, "pRiNt", true), print) << "no-alias answers the existing symbol";
  // Three records: "print", "Print" and "PRINT". The no_alias call added none.
  EXPECT_EQ(ht::size(table), 3);
  // Only A-Z fold: É and é are two canonical names.
  int32_t upper_e = intern(table, "\xC3\x89t\xC3\xA9");
  int32_t lower_e = intern(table, "\xC3\xA9t\xC3\xA9");
  EXPECT_NE(upper_e, lower_e);
  EXPECT_EQ(static_cast<int32_t>(symbol_record(table, lower_e)->data1), symbol::kCanonical);
}

TEST_F(HashTableTest, SymbolRecordsHoldTheNameWithANulPastTheTail) {
  NodeId table = ht::init(16, nullptr, ht::kSymbols, 0);
  // A non-empty name and the empty name, in that order: their ids are 1 and 2.
  for (std::string_view name : {std::string_view("word"), std::string_view("")}) {
    int32_t id = intern(table, name);
    const Cell& record = *symbol_record(table, id);
    EXPECT_TRUE(record.is(TYPE_SYMBOL));
    EXPECT_EQ(static_cast<int32_t>(record.data1), symbol::kCanonical);
    EXPECT_EQ(record.data2, 0u) << "no cached string yet";
    SeriesBuffer* name_buffer = memory::buffer_of(record.data3);
    // The record's data3 names a buffer whose used bytes are exactly the name.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(name_buffer->head_ptr()), name_buffer->used()), name);
    // Past those bytes sits a zero byte, even when the name is empty.
    EXPECT_EQ(name_buffer->head_ptr()[name.size()], 0);
  }
  // The empty name must intern once; asking again returns id 2.
  EXPECT_EQ(intern(table, ""), 2) << "the empty name is interned once";
}

TEST_F(HashTableTest, SymbolTableGrowsSixteenfoldAndKeepsAliases) {
  NodeId table = ht::init(4, nullptr, ht::kSymbols, 0);
  int32_t buckets = ht::buckets(table);
  std::vector<int32_t> ids;
  // 300 canonical names, with no case variants yet.
  for (int32_t i = 0; i < 300; ++i) ids.push_back(intern(table, "name" + std::to_string(i)));
  // Filling the table grows it twice, by a factor of 16 each time.
  EXPECT_EQ(ht::buckets(table), buckets * 16 * 16);
  for (int32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(intern(table, "name" + std::to_string(i)), ids[static_cast<size_t>(i)]);
    // The upper-case variant is a new record whose data1 points to the first spelling's id.
    int32_t variant = intern(table, "NAME" + std::to_string(i));
    EXPECT_EQ(static_cast<int32_t>(symbol_record(table, variant)->data1), ids[static_cast<size_t>(i)]);
  }
  // 300 names plus 300 aliases.
  EXPECT_EQ(ht::size(table), 600);
}

// A context cell with the word table in data1.
Cell context_of(NodeId table) { return make_cell(TYPE_CONTEXT, table, 0, 0); }

TEST_F(HashTableTest, WordTableFindsAndAddsWords) {
  // Builds a symbol table used here as a context's word table.
  NodeId table = ht::init(1, nullptr, ht::kSymbols, 0);
  NodeId context = memory::alloc_cells(2);
  uint32_t foo = symbol::make("table-foo");
  uint32_t capital_foo = symbol::make("Table-Foo");
  uint32_t bar = symbol::make("table-bar");
  // -7 is a marker to show whether the call wrote the index.
  int32_t index = -7;
  // With context 0 the word is not added, -1 is returned and the index is left alone.
  EXPECT_EQ(ht::get_word_index(table, foo, true, 0, &index), -1) << "absent, not added";
  EXPECT_EQ(index, -7);
  // With a context, the absent word is added at index 0 and -1 is still returned, meaning it was
  // not found.
  EXPECT_EQ(ht::get_word_index(table, foo, true, context, &index), -1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(ht::get_word_index(table, bar, true, context, &index), -1);
  EXPECT_EQ(index, 1);
  // The second argument false asks for an exact symbol match; it now finds "table-foo" at 0.
  EXPECT_EQ(ht::get_word_index(table, foo, false, 0, nullptr), 0);
  // With true, both symbols are reduced to their canonical id, so "Table-Foo" finds "table-foo".
  EXPECT_EQ(ht::get_word_index(table, capital_foo, true, 0, nullptr), 0) << "case-insensitive: canonical ids";
  EXPECT_EQ(ht::get_word_index(table, capital_foo, false, 0, nullptr), -1) << "exact: ids differ";

  Cell ctx = context_of(table);
  const Cell& second = *ht::get_word(ctx, 1);
  EXPECT_TRUE(second.is(TYPE_WORD));
  // The word made for "table-bar" holds the context in data1, the symbol in data2 and its index in
  // data3.
  EXPECT_EQ(second.data1, context);
  EXPECT_EQ(second.data2, bar);
  EXPECT_EQ(second.data3, 1u);
  EXPECT_EQ(ht::get_words(ctx)->cell_count(), 2u);
  // The context's word list and the table's block are the same series.
  EXPECT_EQ(ht::words_node(ctx), ht::block(table));
}

TEST_F(HashTableTest, WordTableGrowsAndCopies) {
  NodeId table = ht::init(1, nullptr, ht::kSymbols, 0);
  // A two-cell series used only as the context node stored in each new word.
  NodeId context = memory::alloc_cells(2);
  std::vector<uint32_t> symbols;
  for (int32_t i = 0; i < 200; ++i) {
    symbols.push_back(symbol::make("ctx-word-" + std::to_string(i)));
    int32_t index = -1;
    ht::get_word_index(table, symbols.back(), true, context, &index);
    EXPECT_EQ(index, i);
  }
  // Starting from 1 gives 8 buckets; 200 words cause two sixteenfold growths, reaching 2048.
  EXPECT_EQ(ht::buckets(table), 8 * 16 * 16);
  Cell ctx = context_of(table);
  // Built from a context cell, the new table gets its own block with the 200 words copied.
  NodeId copied = ht::init(0, &ctx, ht::kSymbols, 2);
  EXPECT_NE(ht::block(copied), ht::block(table));
  int32_t index = -1;
  ht::get_word_index(copied, symbol::make("ctx-only-in-copy"), true, context, &index);
  // A word added to the copy takes index 200 and does not show up in the original.
  EXPECT_EQ(index, 200);
  EXPECT_EQ(ht::get_word_index(table, symbol::make("ctx-only-in-copy"), true, 0, nullptr), -1);
  for (int32_t i = 0; i < 200; ++i) {
    EXPECT_EQ(ht::get_word_index(table, symbols[static_cast<size_t>(i)], false, 0, nullptr), i);
    // Both tables still find each shared word at its old index.
    EXPECT_EQ(ht::get_word_index(copied, symbols[static_cast<size_t>(i)], false, 0, nullptr), i);
  }
}

TEST_F(HashTableTest, WordTableBuiltFromABlockSkipsRepeatedSymbols) {
  uint32_t a = symbol::make("block-a");
  uint32_t b = symbol::make("block-b");
  // Symbol a appears at 0 and 2; the second one must not make a new entry.
  NodeId words = make_block({make_cell(TYPE_WORD, 0, a, 0), make_cell(TYPE_WORD, 0, b, 1), make_cell(TYPE_WORD, 0, a, 2)});
  Cell cell = make_cell(TYPE_BLOCK, 0, words, 0);
  NodeId table = ht::init(3, &cell, ht::kSymbols, 0);
  EXPECT_EQ(ht::size(table), 2);
  // b keeps index 1, so skipping the repeated a did not shift it.
  EXPECT_EQ(ht::get_word_index(table, b, false, 0, nullptr), 1);
}

// --- Node-keyed tables ------------------------------------------------------------------

TEST_F(HashTableTest, PointerTablePutGetRemove) {
  // A pointer table that maps a node to a payload cell.
  NodeId table = ht::init(4, nullptr, ht::kPointers, 2);
  EXPECT_EQ(ht::record_of(table)->indexes, 48) << "entry of three cells";
  std::vector<NodeId> keys;
  for (int32_t i = 0; i < 100; ++i) {
    keys.push_back(memory::alloc_bytes(1));
    // put_ptr answers the entry's payload cell; the test stores the order of insertion in it.
    Cell* payload = ht::put_ptr(table, keys.back());
    payload->data1 = static_cast<uint32_t>(i);
  }
  for (int32_t i = 0; i < 100; ++i) {
    Cell* payload = ht::get_ptr(table, keys[static_cast<size_t>(i)]);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->data1, static_cast<uint32_t>(i));
    // The cell before the payload is the key cell: its header is 2 and its data1 is the key node.
    EXPECT_EQ(payload[-1].header, 2u);
    EXPECT_EQ(payload[-1].data1, keys[static_cast<size_t>(i)]);
  }
  // A second put for an existing key returns the payload already stored, with no new entry.
  EXPECT_EQ(ht::put_ptr(table, keys[3])->data1, 3u) << "an existing entry is answered";
  EXPECT_EQ(ht::size(table), 100);
  Cell* removed = ht::remove_ptr(table, keys[3]);
  ASSERT_NE(removed, nullptr);
  // Removal clears the header of the key cell, and the entry is no longer found.
  EXPECT_EQ(removed[-1].header, 0u);
  EXPECT_EQ(ht::get_ptr(table, keys[3]), nullptr);
  // Removing a missing key returns null and does not change the size.
  EXPECT_EQ(ht::remove_ptr(table, keys[3]), nullptr);
  EXPECT_EQ(ht::size(table), 99);
}

TEST_F(HashTableTest, PointerTableKeepsItsBucketCountAfterManyRemovals) {
  // Sized for 40 keys; at most six are live at any time.
  NodeId table = ht::init(40, nullptr, ht::kPointers, 1);
  int32_t buckets = ht::buckets(table);
  // Churn: keep few keys live while occupied climbs to the bound.
  std::vector<NodeId> live;
  for (int32_t i = 0; i < 1000; ++i) {
    NodeId key = memory::alloc_bytes(1);
    ht::put_ptr(table, key)->data1 = key;
    live.push_back(key);
    // Only the five most recent keys are kept, so deleted buckets pile up while the live count
    // stays small.
    if (live.size() > 5) {
      ht::remove_ptr(table, live.front());
      live.erase(live.begin());
    }
    // Deleted buckets must be cleared by a rebuild at the same size, without growing, and an empty
    // bucket must always be left.
    ASSERT_EQ(ht::buckets(table), buckets) << "after " << i << " insertions";
    ASSERT_LT(ht::occupied(table), ht::buckets(table));
  }
  // Each live key still maps to its payload after those rebuilds.
  for (NodeId key : live) EXPECT_EQ(ht::get_ptr(table, key)->data1, key) << "payload copied by the rebuild";
}

// --- Collector entry points ---------------------------------------------------------------

std::vector<NodeId> marked_nodes;
// The collector callbacks are plain functions, so what they see is kept in these file-level
// globals.
std::vector<NodeId> marked_cells;
void record_mark(NodeId node) { marked_nodes.push_back(node); }
void record_cells(NodeId node) { marked_cells.push_back(node); }
std::set<NodeId> live_nodes;
// The sweep's liveness test: a node is live only if it is in live_nodes.
bool is_live(NodeId node) { return live_nodes.count(node) != 0; }

bool was_marked(NodeId node) {
  return std::find(marked_nodes.begin(), marked_nodes.end(), node) != marked_nodes.end();
}

TEST_F(HashTableTest, MarkReachesEverySeriesOfAHash) {
  // 1 and 2 both repeat, so the table has two duplicate lists.
  NodeId block = make_block(integers({1, 1, 2, 2, 2}));
  NodeId table = hash_over(block);
  marked_nodes.clear();
  // Records every node mark passes to the callback.
  ht::mark(table, record_mark);
  const ht::Record& r = *ht::record_of(table);
  for (int32_t field : {r.indexes, r.duplicates, r.flags, r.slots, r.block})
    EXPECT_TRUE(was_marked(static_cast<NodeId>(field))) << field;
  // The table node itself is marked as well as each of its series.
  EXPECT_TRUE(was_marked(table));
  // One duplicate list per repeated key. Each list is a series that must be marked on its own.
  EXPECT_EQ(array::length(static_cast<NodeId>(r.duplicates)), 2u);
  for (uint32_t k = 1; k <= 2; ++k)
    EXPECT_TRUE(was_marked(static_cast<NodeId>(array::pick_int(static_cast<NodeId>(r.duplicates), k))));
}

TEST_F(HashTableTest, MarkReachesEverySeriesOfAMap) {
  // A map has no separate index or duplicate series to check, so only flags, slots and block are
  // tested.
  NodeId table = map_over({make_text(U"a", 1), integer::make(1), integer::make(2), integer::make(3)});
  marked_nodes.clear();
  ht::mark(table, record_mark);
  const ht::Record& r = *ht::record_of(table);
  for (int32_t field : {r.flags, r.slots, r.block}) EXPECT_TRUE(was_marked(static_cast<NodeId>(field))) << field;
  EXPECT_TRUE(was_marked(table));
}

TEST_F(HashTableTest, MarkAndSweepPointerTableKeys) {
  NodeId table = ht::init(4, nullptr, ht::kPointersChecked, 2);
  // Only this key is allocated as cells; the other three are byte series.
  NodeId kept = memory::alloc_cells(2);
  NodeId lost = memory::alloc_bytes(1);
  NodeId kept_with_lost_owner = memory::alloc_bytes(1);
  NodeId owner = memory::alloc_bytes(1);
  ht::put_ptr(table, kept);
  ht::put_ptr(table, lost);
  // The third cell of the entry, the one after the payload, names a second node tied to the key.
  ht::put_ptr(table, kept_with_lost_owner)[1].data1 = owner;  // the entry's third cell
  marked_nodes.clear();
  marked_cells.clear();
  // The key nodes go to the first callback. The cells callback is also passed, for keys that hold
  // cells.
  ht::mark(table, record_mark, record_cells);
  EXPECT_TRUE(was_marked(kept));
  EXPECT_TRUE(was_marked(lost));
  // Only `kept` holds cells, so it alone reaches the cells callback.
  EXPECT_EQ(marked_cells, std::vector<NodeId>{kept}) << "only a key holding cells";

  live_nodes = {kept, kept_with_lost_owner};
  // Entries whose key is not live are dropped, and so is one whose key is live but whose second
  // node is not.
  ht::sweep(table, is_live);
  EXPECT_NE(ht::get_ptr(table, kept), nullptr);
  EXPECT_EQ(ht::get_ptr(table, lost), nullptr);
  EXPECT_EQ(ht::get_ptr(table, kept_with_lost_owner), nullptr) << "its second node was not marked";
  // Of three entries only `kept` remains.
  EXPECT_EQ(ht::size(table), 1);
}

// --- Pointer map -------------------------------------------------------------------------

TEST(PointerMap, PutGetRemoveAndIterate) {
  // Asking for size 0 still gives 8 buckets.
  pointer_map::Map* map = pointer_map::make(0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->buckets, 8u);
  // Keys are multiples of 16. Each new put returns 0.
  for (uint32_t key = 1; key <= 1000; ++key) ASSERT_EQ(pointer_map::put(map, key * 16, key), 0);
  EXPECT_EQ(pointer_map::count(map), 1000u);
  // Putting 32 again overwrites its value and does not add to the count.
  EXPECT_EQ(pointer_map::put(map, 32, 77), 0) << "an existing key takes the new value";
  EXPECT_EQ(*pointer_map::get(map, 32), 77u);
  EXPECT_EQ(pointer_map::count(map), 1000u);
  // Removes the odd multiples of 16, leaving the multiples of 32 from 32 to 16000.
  for (uint32_t key = 1; key <= 1000; key += 2) pointer_map::remove(map, key * 16);
  EXPECT_EQ(pointer_map::get(map, 16), nullptr);
  EXPECT_EQ(pointer_map::count(map), 500u);
  std::set<uint32_t> seen;
  // next(map, nullptr) starts the walk and next(map, e) goes on after e, returning null at the
  // end.
  for (pointer_map::Entry* e = pointer_map::next(map, nullptr); e; e = pointer_map::next(map, e)) {
    // Every key left is a multiple of 32, so no removed key comes back in the walk.
    EXPECT_EQ(e->key % 32, 0u);
    seen.insert(e->key);
  }
  EXPECT_EQ(seen.size(), 500u);
  pointer_map::clear(map);
  // After clear, the walk is empty at once and no get finds a key.
  EXPECT_EQ(pointer_map::next(map, nullptr), nullptr);
  EXPECT_EQ(pointer_map::get(map, 32), nullptr);
  pointer_map::free(map);
}

TEST(PointerMap, ChurnKeepsTheBucketCount) {
  // The bucket count after make(16) is noted, so growth during churn can be caught.
  pointer_map::Map* map = pointer_map::make(16);
  uint32_t buckets = map->buckets;
  for (uint32_t key = 0; key < 5000; ++key) {
    ASSERT_EQ(pointer_map::put(map, key, key), 0);
    // Keeps the three newest keys live while thousands of keys are put and removed.
    if (key >= 3) pointer_map::remove(map, key - 3);
  }
  EXPECT_EQ(map->buckets, buckets);
  // At the end only 4997, 4998 and 4999 are left.
  EXPECT_EQ(pointer_map::count(map), 3u);
  EXPECT_EQ(*pointer_map::get(map, 4999), 4999u);
  pointer_map::free(map);
}

}  // namespace
}  // namespace kel
