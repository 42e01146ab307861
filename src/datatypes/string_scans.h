// Scans of a text for every place of a key at once, for callers that want
// all of them (split's delimiters): one pass over the text's bytes where
// scan_for_key (string.h) would start again at each find. The positions are
// those scan_for_key finds, in order; the text is read in place, so the
// caller's hook must not allocate while the scan runs.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kel::string {

// scan_for_key's positions of an ASCII char! key in a text of one byte a
// character, all of them from from on: each passed to take (with context),
// in order. False, having passed none, for any other text or key
// (scan_for_key then finds them one at a time).
bool scan_all_for_ascii_key(const Cell& text, uint32_t from, const Cell& key, void (*take)(void*, uint32_t),
                            void* context);

}  // namespace kel::string
