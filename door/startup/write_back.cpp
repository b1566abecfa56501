/*
 * The two copies of the control record that the write-back compares
 * against (write_back.h). Each is a plain copy of od_control, taken at the
 * moment named; nothing here reads or writes a file.
 */
#include "startup/write_back.h"

namespace portico::write_back {

namespace {

ODControl read_record;
ODControl start_record;
bool have_read = false;
bool have_start = false;

}  // namespace

void note_read() {
    read_record = od_control;
    have_read = true;
}

void note_start() {
    start_record = od_control;
    have_start = true;
}

void reset() { have_read = have_start = false; }

const ODControl *as_read() { return have_read ? &read_record : nullptr; }

const ODControl *at_start() { return have_start ? &start_record : nullptr; }

}  // namespace portico::write_back
