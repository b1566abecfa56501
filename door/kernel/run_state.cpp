/*
 * The one instance of the door layer's run state and its reset. What each
 * part means is said where the part is defined; this file only holds them.
 */
#include "kernel/run_state.h"

namespace portico {

// GCC lays the run state out at build time, and constinit holds it to
// that; clang 14 cannot evaluate libstdc++'s string constructor at compile
// time, so its builds (the fuzzers) construct the few strings at load.
#if defined(__clang__)
RunState run;
#else
constinit RunState run;
#endif

void reset_run_state() { run = RunState(); }

}  // namespace portico
