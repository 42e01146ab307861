// The equality of two short texts of one byte a character, compared in
// line where a comparison is worked out in registers (plan_values.h) or by
// the comparison natives' leaf (natives_compare.cpp): string!'s cells as
// string.h describes them, read only (nothing here allocates, raises or
// keeps a pointer). Its answers are compare_strings' under = and ==, or
// none: what it leaves is compare_strings'.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace kel::string {

// Whether two short texts of one byte a character are equal from their
// indexes, as compare_strings finds them under = (letter case aside: ASCII
// letters folded) or, case_sensitive, under ==: 1 equal, 0 not, -1 when
// it is not answered here (a text of wider characters, or longer than a
// few words, or with no buffer; a byte above 127 where they differ, which
// only the fold tables settle). In line, for the comparisons of words
// read from a table (`a/:i == b/:j`), which are mostly of a few letters
// and mostly differ in length.
[[gnu::always_inline]] inline int32_t short_texts_equal(const Cell& first, const Cell& second, bool case_sensitive) {
  const NodeId na = first.data2;
  const NodeId nb = second.data2;
  if (na == 0 || nb == 0) return -1;
  SeriesBuffer* ba = memory::buffer_of(na);
  SeriesBuffer* bb = memory::buffer_of(nb);
  if ((ba->unit() ^ 1) | (bb->unit() ^ 1)) return -1;
  const uint32_t used_a = ba->used();
  const uint32_t used_b = bb->used();
  const uint32_t index_a = first.data1 < used_a ? first.data1 : used_a;
  const uint32_t index_b = second.data1 < used_b ? second.data1 : used_b;
  const uint32_t length = used_a - index_a;
  if (length != used_b - index_b) return 0;
  if (length > 32) return -1;
  const uint8_t* a = ba->head_ptr() + index_a;
  const uint8_t* b = bb->head_ptr() + index_b;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t c1 = a[i];
    uint32_t c2 = b[i];
    if (c1 == c2) continue;
    if (case_sensitive) return 0;
    if ((c1 | c2) >= 0x80) return -1;
    c1 = c1 - 'a' < 26u ? c1 - ('a' - 'A') : c1;
    c2 = c2 - 'a' < 26u ? c2 - ('a' - 'A') : c2;
    if (c1 != c2) return 0;
  }
  return 1;
}

}  // namespace kel::string
