// Compiled body of the profiler's event handler, system/tools/profiler in
// tools.kel (see compiled.h): a C++ routine that does what the Kel body
// does for each event, on the blocks the Kel body uses (system/tools's
// profiling and fun-stk, its options, the anonymous functions' counter the
// body keeps), read through the body's own words. A call whose state is not
// what the routine knows (a block moved from its head or owned by an
// object, options that are no objects, a count at the integer limit, an
// end time that is no date) goes to the Kel body before anything changes.
#pragma once

#include "runtime/cell.h"

namespace kel::tools_compiled {

// profiler event code offset value ref frame.
void profiler();
// The same for do/trace, which calls it with the event, value and ref
// alone (upcalls::EventHandler) and no frame: false (nothing changed) when
// the Kel body must take the event.
bool profiler_event(const Cell& tracer, const Cell* reported);

}  // namespace kel::tools_compiled
