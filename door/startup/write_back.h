/*
 * What the write-back compares against: the control record as the BBS's
 * file gave it (right after the drop-file or EXITINFO.BBS reader) and as
 * start-up handed it to the door (after door.cfg's settings). A field the
 * door did not change since either of those goes back to the BBS exactly as
 * the BBS wrote it; only a field changed during the call (the time used,
 * what the sysop changed) is written anew. The formats themselves are
 * drop_files.cpp's and exitinfo.cpp's; this file holds only the two
 * records and the rule.
 */
#ifndef PORTICO_STARTUP_WRITE_BACK_H
#define PORTICO_STARTUP_WRITE_BACK_H

#include <assert.h>
#include <stddef.h>

#include "portico.h"

namespace portico::write_back {

// How much of the control record the two copies keep: the caller's, the
// system's and the door's own fields, up to the configuration keyword tables.
// Every field a drop file or EXITINFO.BBS carries lies in that part; what
// follows (keyword and colour tables, hooks, paths, the reserved space) is
// the toolkit's own and no layout reads it, so copying it would only cost
// the pages it lies in, at every start.
inline constexpr size_t KEPT_BYTES = offsetof(ODControl, od_cfg_text);

// The two records of this run: the write-back's part of the run state
// (kernel/run_state.h).
struct WriteBackState {
    ODControl read_record{};
    ODControl start_record{};
    bool have_read = false;
    bool have_start = false;
};

// Notes od_control as a reader of the BBS's file has just left it.
void note_read();
// Notes od_control as start-up hands it to the door.
void note_start();

// The records noted; null when not noted in this run.
const ODControl *as_read();
const ODControl *at_start();

// The same field of another copy of the control record: `field` points
// into od_control and its `size` bytes lie in the kept part.
template <class T>
const T *field_in(const ODControl &record, const T *field, size_t size = sizeof(T)) {
    size_t offset = (size_t)((const char *)field - (const char *)&od_control);
    assert(offset + size <= KEPT_BYTES);
    (void)size;
    return (const T *)((const char *)&record + offset);
}

// Whether the door changed what `render` makes of the record: what it
// gives for od_control now differs both from what it gives for the record
// as read and from what it gives at the start (when those were noted).
template <class Render>
bool changed(Render render) {
    auto now = render(od_control);
    if (as_read() != nullptr && render(*as_read()) == now) return false;
    if (at_start() != nullptr && render(*at_start()) == now) return false;
    return true;
}

}  // namespace portico::write_back

#endif
