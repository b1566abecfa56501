/*
 * Status-line internals: the line shown, the personality in force, the
 * selection by name, and the saved screen state used around refreshes, the
 * spawn and the exit.
 */
#ifndef PORTICO_KERNEL_STATUS_LINE_H
#define PORTICO_KERNEL_STATUS_LINE_H

#include <stdint.h>

namespace portico {

constexpr uint8_t NO_PERSONALITY = 0xFF;

// The status line's part of the run state (run_state.h): the line shown
// and the personality in force.
struct StatusState {
    uint8_t status_line = 8;                                       // 0 to 7 shown, 8 no status line
    void (*current_status_function)(uint8_t operation) = nullptr;  // the personality's hook
    uint8_t current_personality = NO_PERSONALITY;                  // its entry in the table
    char _ra_status = 0;                                           // EXITINFO.BBS chose the line to show
    int8_t ra_status_to_set = 0;                                   // that line
    // Saved window (left, top, right, bottom), attribute, cursor column and row.
    uint8_t user_text[7] = {};
};

extern int (*_set_personality)(const char *name);
extern char _desired_personality[33];

void store_cursor();
void restore_cursor();
void _add_key(uint16_t key);
void _remove_key(uint16_t key);
// Start-up's personality step: by name when enabled, else the default.
void personality_startup();

// The caller's age in whole years from user_birthday (MM-DD-YY), or "?"
// when the drop file carries no birth date or it is malformed. The text is
// a static string, overwritten by the next call.
const char *user_age();

// The second help row (79 characters), the default of od_help_text2.
extern const char standard_help_text2[];

}  // namespace portico

// The other built-in personalities' hooks (operation codes as for
// pdef_standard).
extern "C" void pdef_ra(uint8_t operation);
extern "C" void pdef_wildcat(uint8_t operation);
extern "C" void pdef_pcboard(uint8_t operation);

#endif
