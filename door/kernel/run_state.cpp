/*
 * The one instance of the door layer's run state and its reset. What each
 * part means is said where the part is defined; this file only holds them.
 */
#include "kernel/run_state.h"

namespace portico {

constinit RunState run;

void reset_run_state() { run = RunState(); }

}  // namespace portico
