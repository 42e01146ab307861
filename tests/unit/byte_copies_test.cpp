// runtime::copy_bytes against memcpy: every length up to past the short
// copies' largest class, from and to every alignment within a word, with
// the bytes around the destination left as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "runtime/byte_copies.h"

namespace kel {
namespace {

TEST(ByteCopies, CopiesEveryLengthAndAlignmentAsMemcpyDoes) {
  uint8_t source[64];
  for (uint32_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t length = 0; length <= 40; ++length) {
    for (uint32_t from = 0; from < 8; ++from) {
      for (uint32_t to = 0; to < 8; ++to) {
        uint8_t copied[64];
        uint8_t expected[64];
        std::memset(copied, 0xEE, sizeof copied);
        std::memset(expected, 0xEE, sizeof expected);
        runtime::copy_bytes(copied + to, source + from, length);
        std::memcpy(expected + to, source + from, length);
        ASSERT_EQ(0, std::memcmp(copied, expected, sizeof copied))
            << "length " << length << " from " << from << " to " << to;
      }
    }
  }
}

}  // namespace
}  // namespace kel
