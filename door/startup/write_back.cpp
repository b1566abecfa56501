/*
 * The two copies of the control record that the write-back compares
 * against (write_back.h). Each is a plain copy of od_control, taken at the
 * moment named (its kept part only); nothing here reads or writes a file.
 */
#include "startup/write_back.h"

#include <string.h>

#include "kernel/run_state.h"

namespace portico::write_back {

namespace {
WriteBackState &state = run.write_back;

// Copies the part of od_control that the layouts read and write (write_back.h)
// into `record`; the rest of `record` is never read, and is left untouched so
// that its pages are never brought in.
void copy_kept(ODControl &record) { memcpy((void *)&record, (const void *)&od_control, KEPT_BYTES); }
}  // namespace

void note_read() {
    copy_kept(state.read_record);
    state.have_read = true;
}

void note_start() {
    copy_kept(state.start_record);
    state.have_start = true;
}

const ODControl *as_read() { return state.have_read ? &state.read_record : nullptr; }

const ODControl *at_start() { return state.have_start ? &state.start_record : nullptr; }

}  // namespace portico::write_back
