// Short byte copies: the bytes of a word, a piece of a split, a key or a
// short string appended, moved between two buffers that never overlap.
// Most such copies are a few bytes, and the C library's memcpy spends
// more on its call and its dispatch on the size than on the bytes; up to
// 16 bytes are moved here in two overlapping loads and stores of their
// size class, anything longer by memcpy. Nothing here allocates.
#pragma once

#include <cstdint>
#include <cstring>

namespace kel::runtime {

// memcpy(to, from, bytes) for ranges that do not overlap.
[[gnu::always_inline]] inline void copy_bytes(uint8_t* to, const uint8_t* from, uint64_t bytes) {
  if (bytes > 16) {
    std::memcpy(to, from, bytes);
  } else if (bytes >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + bytes - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + bytes - 8, &b, 8);
  } else if (bytes >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + bytes - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + bytes - 4, &b, 4);
  } else if (bytes != 0) {
    const uint8_t first = from[0];
    const uint8_t middle = from[bytes / 2];
    const uint8_t last = from[bytes - 1];
    to[0] = first;
    to[bytes / 2] = middle;
    to[bytes - 1] = last;
  }
}

}  // namespace kel::runtime
