// A Kel function that C++ calls again and again with the same count of
// values: sort's comparator, parse's trace callback, and (through a memo of
// such records by info node) every call_value of a function.
//
// The caller makes one record for the whole sort or parse, from the
// function cell and the count, and keeps that function reachable (an
// argument cell of its native's frame) for as long as it calls through the
// record: then none of its nodes can be freed and come back as another
// function's, so what the first call works out of its interface, its body
// and the frame it opens holds for every later call. What a body may
// change between calls (its plan, the block's cells, tracing begun or
// ended) is looked at again at each call; what the record keeps never
// covers it. The fields below the first two belong to the evaluator
// (interpreter.cpp, "Calls from C++"): callers only construct the record.
#pragma once

#include <cstdint>

#include "runtime/cell.h"
#include "runtime/stack.h"

namespace kel {

struct RepeatedCall {
  enum State : uint8_t {
    kUnprepared,  // nothing worked out yet
    kLaidOut,     // a function whose frame the fields below lay out
    kGeneral,     // any other callable, or a frame they cannot lay out: call_value's general way
  };

  RepeatedCall() = default;
  RepeatedCall(const Cell& callable, uint32_t values) : function(callable), count(values) {}

  Cell function = make_cell(TYPE_UNSET);
  uint32_t count = 0;  // the values each call gives

  State state = kUnprepared;
  // The body is a block of user code and the function carries no tracing
  // marker: when its plan stands and nothing is traced, the call opens the
  // frame from the model below and runs the plan in it at once.
  bool direct = false;
  uint32_t given = 0;     // how many of the values the frame takes
  uint32_t unfilled = 0;  // the cells laid out after them
  uint64_t falses = 0;    // bit i set: the ith of those is false (none elsewhere)
  Cell body;              // the body block, when no compiled body is attached (else unset)
  // The calls in a row whose body gave no value from its cells alone; at a
  // limit it is not asked again until the record is made anew.
  uint32_t in_place_misses = 0;
  // The function's frame with its body entered (named <anon>, its context,
  // the body's position, the return target), all but the caller's
  // arguments pointer and the values reference its context gives back.
  stack::Frame frame{};
};

}  // namespace kel
