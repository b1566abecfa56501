/*
 * The door layer's default texts, which start-up stores in the text
 * pointers of od_control on every start. Only start-up and its tests use
 * these names; everything else reads the texts through od_control.
 */
#ifndef PORTICO_STARTUP_DEFAULTS_H
#define PORTICO_STARTUP_DEFAULTS_H

namespace portico::defaults {

extern const char *const after_chat;
extern const char *const after_shell;
extern const char *const before_chat;
extern const char *const before_shell;
extern const char *const chat_reason;
extern const char *const day[7];
extern const char *const hanging_up;
extern const char *const help_text;
extern const char *const help_text2;
extern const char *const inactivity_timeout;
extern const char *const inactivity_warning;
extern const char *const month[12];
extern const char *const no_keyboard;
extern const char *const no_sysop;
extern const char *const no_response;
extern const char *const no_time;
extern const char *const offline;
extern const char *const paging;
extern const char *const press_key;
extern const char *const sending_rip;
extern const char *const status_line[3];
extern const char *const sysop_next;
extern const char *const time_left;
extern const char *const time_warning;
extern const char *const want_chat;
extern const char *const continue_prompt;

}  // namespace portico::defaults

#endif
