// Compiled body of rejoin (see compiled.h): a C++ routine that gives what
// the Kel body in series.kel gives for the blocks it is sure of, those whose
// values reduce without running anything (values that stand for themselves
// and words bound to such values) and join into a text: a first value that
// is a string, file, url, tag or email (copied) or no series at all
// (formed), and further values whose form runs no Kel code. Every other
// block (parens, paths, calls, operators, a word without a value, a first
// value that is a block or binary, a nested block) goes to the Kel body,
// so every error and every other result stays the Kel body's own.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kel::stack {
struct Frame;
}  // namespace kel::stack

namespace kel::series_compiled {

// rejoin block: the frame holds the block.
void rejoin();
// rejoin's work for a plan that reduces the block in its own loop (the
// routine running, its frame open): as upcalls::OpenRejoin answers.
int32_t open_rejoin();
// The end of such a rejoin, as upcalls::CloseRejoin does it.
void close_rejoin(stack::Frame* frame, Cell* values, uint32_t count, Cell* at);
// split series dlm: every call (the series a text, the delimiter a string,
// char or bitset), through the find and copy of the series' datatype.
void split();
// replace series pattern value /all /deep /case: a text series that no
// object owns, with a pattern and a value that stand for themselves and
// form without Kel code (a function value, which the Kel body calls at
// every match, a rule, a list or binary series go to the Kel body).
void replace();
// pad str n /left /with c: a string no object owns, or a value whose form
// runs no Kel code (formed first), padded as the Kel body's insert/dup
// pads it; runs of fill past a million characters and a length that
// overflows go to the Kel body.
void pad();

}  // namespace kel::series_compiled
