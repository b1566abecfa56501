/*
 * The two copies of the control record that the write-back compares
 * against (write_back.h). Each is a plain copy of od_control, taken at the
 * moment named; nothing here reads or writes a file.
 */
#include "startup/write_back.h"

#include "kernel/run_state.h"

namespace portico::write_back {

namespace {
WriteBackState &state = run.write_back;
}  // namespace

void note_read() {
    state.read_record = od_control;
    state.have_read = true;
}

void note_start() {
    state.start_record = od_control;
    state.have_start = true;
}

const ODControl *as_read() { return state.have_read ? &state.read_record : nullptr; }

const ODControl *at_start() { return state.have_start ? &state.start_record : nullptr; }

}  // namespace portico::write_back
