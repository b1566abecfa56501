/*
 * The door layer's run state: everything one run of the door sets up and
 * changes as it goes, held in one object so that a second start-up (after
 * od_noexit) begins from a fresh one as a whole instead of from a list of
 * fields to clear. Each area's part is defined next to its code. Not in it:
 * od_control (the application's record), constants, what the application
 * gives or registers before a run and keeps for the next (the command line
 * it parsed, personalities it added, option hooks), what start-up notes at
 * the end of a run for the next start to compare against, start-up's stage
 * flags (the reset runs under them), the log file and its hooks (open or
 * closed by the log alone), door.cfg's Personality (kept until a door.cfg
 * names another), memory start-up takes and the exit gives back (the line
 * stores, the directory to return to), scratch buffers, and what lives as
 * long as the process (the clock, the signal handlers, the sysop's terminal
 * and the video memory, od_printf's buffer, the seams tests replace).
 */
#ifndef PORTICO_KERNEL_RUN_STATE_H
#define PORTICO_KERNEL_RUN_STATE_H

#include "kernel/kernel.h"
#include "kernel/page_chat.h"
#include "kernel/personalities.h"
#include "kernel/reentry.h"
#include "kernel/status_line.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/config.h"
#include "startup/drop_files.h"
#include "startup/exitinfo.h"
#include "startup/startup.h"
#include "startup/write_back.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"

namespace portico {

struct RunState {
    Reentry reentry;
    KernelState kernel;
    StatusState status;
    PersonaState persona;
    ChatState chat;
    TerminalState terminal;
    screen::ScreenState screen;
    KeyState keys;
    SerialState serial;
    StartupState startup;
    ConfigState config;
    ConfigReaderState config_reader;
    drop::DropState drop;
    ExitinfoState exitinfo;
    write_back::WriteBackState write_back;
};

// The one run state, laid out by the compiler rather than built at start-up
// (run_state.cpp): it costs a start no work.
extern RunState run;

// Begins a new run from a fresh run state (a second start-up).
void reset_run_state();

}  // namespace portico

#endif
