// Compiled body of the profiler's event handler, system/tools/profiler in
// tools.kel (see compiled.h): a C++ routine that does what the Kel body
// does for each event, on the blocks the Kel body uses (system/tools's
// profiling and fun-stk, its options, the anonymous functions' counter the
// body keeps), read through the body's own words. A call whose state is not
// what the routine knows (a block moved from its head or owned by an
// object, options that are no objects, a count at the integer limit, an
// end time that is no date) goes to the Kel body before anything changes.
#pragma once

namespace kel::tools_compiled {

// profiler event code offset value ref frame.
void profiler();

}  // namespace kel::tools_compiled
