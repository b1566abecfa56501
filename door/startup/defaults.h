/*
 * The door layer's default texts, which start-up stores in the text
 * pointers of od_control on every start; everything else reads the texts
 * through od_control.
 */
#ifndef PORTICO_STARTUP_DEFAULTS_H
#define PORTICO_STARTUP_DEFAULTS_H

namespace portico::defaults {

// Puts the default text in every text pointer of od_control (od_after_chat
// to od_continue), whatever the application set before.
void set_texts();

}  // namespace portico::defaults

#endif
