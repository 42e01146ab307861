// string::scan_all_for_ascii_key against scan_for_key called again after
// each find: the same positions, in order, for texts whose bytes sit next
// to the key's (the eight-byte test flags a byte above a match by its
// borrow), in either case, from every start, and none for what it leaves
// to scan_for_key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datatypes/string.h"
#include "datatypes/string_scans.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "string_test_helpers.h"
#include "test_support.h"

namespace kel {
namespace {

class StringScans : public testing::RuntimeTest {
 protected:
  stack::Guard guard_;
};

// A one-byte text of these bytes (each a code point below 256), rooted on
// the stack.
Cell bytes_text(const std::vector<uint8_t>& bytes) {
  std::string utf8;
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      utf8 += static_cast<char>(b);
    } else {
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return string_testing::text(utf8, 1);
}

std::vector<uint32_t> one_at_a_time(const Cell& text, uint32_t from, const Cell& key) {
  std::vector<uint32_t> found;
  for (int64_t at = string::scan_for_key(text, from, key); at >= 0;
       at = string::scan_for_key(text, static_cast<uint32_t>(at) + 1, key))
    found.push_back(static_cast<uint32_t>(at));
  return found;
}

void take(void* context, uint32_t at) { static_cast<std::vector<uint32_t>*>(context)->push_back(at); }

TEST_F(StringScans, AllAtOnceFindsWhatScanForKeyFinds) {
  // Bytes around each key: the key, its other case, its neighbours (a
  // borrow's false flag), zero, bytes outside ASCII.
  const std::vector<uint32_t> keys = {' ', ',', 'a', 'B', 'z', '\t', 0, 0x7F, '@', '`'};
  uint32_t seed = 12345;
  for (uint32_t key_code : keys) {
    const Cell key = make_cell(TYPE_CHAR, 0, key_code);
    for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u, 131u}) {
      for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& b : bytes) {
          seed = seed * 1103515245u + 12345u;
          const uint32_t pick = (seed >> 16) % 8;
          const uint32_t choices[8] = {key_code, key_code ^ 0x20u, key_code + 1, key_code - 1, 0, 0x80, 0xE9, 'q'};
          b = static_cast<uint8_t>(choices[pick]);
        }
        const Cell text = bytes_text(bytes);
        for (uint32_t from : {0u, 1u, 3u, length / 2, length, length + 2}) {
          std::vector<uint32_t> all;
          ASSERT_TRUE(string::scan_all_for_ascii_key(text, from, key, &take, &all));
          EXPECT_EQ(all, one_at_a_time(text, from, key)) << key_code << " " << length << " " << from;
        }
      }
    }
  }
}

TEST_F(StringScans, LeavesOtherKeysAndWiderTextsToScanForKey) {
  std::vector<uint32_t> all;
  const Cell text = bytes_text({'a', ' ', 0xE9});
  EXPECT_FALSE(string::scan_all_for_ascii_key(text, 0, make_cell(TYPE_CHAR, 0, 0xE9), &take, &all));
  const Cell wide = string_testing::text("a b", 2);
  EXPECT_FALSE(string::scan_all_for_ascii_key(wide, 0, make_cell(TYPE_CHAR, 0, ' '), &take, &all));
  EXPECT_TRUE(all.empty());
}

}  // namespace
}  // namespace kel
