// Counting the code a plan hands to the interpreter, for a build made to
// find out which constructs still run the general way (cmake
// -DKEL_HANDBACKS=ON; the Makefile's `make HANDBACKS=1` builds one in
// build-handbacks). Each hand-back is noted under a key that says where the
// plan gave up (an instruction evaluated from the cells, a fall back, an
// operator called the general way, a paren not compiled in, a block left
// without a plan) and what the code there is (a path's head's value and
// its keys' kinds, a word's value's type, a callee's name); at exit the
// keys are listed on the standard error, the most frequent first, each
// with the code of its first occurrence. In any other build the notes are
// compiled out: the step loop pays nothing for them.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kel::plan::handbacks {

#ifdef KEL_HANDBACKS
// Notes one hand-back of the code at index in block (a block, paren or
// path cell) under where (a static string).
void note(const char* where, const Cell& block, uint32_t index);
#define KEL_NOTE_HANDBACK(where, block, index) ::kel::plan::handbacks::note(where, block, index)
#else
#define KEL_NOTE_HANDBACK(where, block, index) ((void)0)
#endif

}  // namespace kel::plan::handbacks
